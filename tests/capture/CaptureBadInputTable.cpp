// Bad inputs to the command-line leveler, run as scripts/run.sh FILE runs the
// program: "--capture --novideo --inputPath=<FILE> --outputPath=<name>-leveled.wav
// --measurementsPath=<name>-leveled.csv", in a working directory that already
// holds an earlier run's two files. Each row is one case: its files, how its
// options differ from that command, the exit code and the whole of standard
// error. Where the run fails, every file that was there before is still there
// byte for byte, and no file was added.
//
// A new case is a new row of the table below; the helpers above it make files.
#include "../app/StandaloneProcess.h"

#include "ScopedProcessState.h"
#include "TestSignals.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace capture_bad_input_table
{
namespace
{
//==============================================================================
// Files for the rows.

// A 997 Hz tone at -12 dBFS as a 32-bit float WAV.
void writeTone (const juce::File& file, int channels, double sampleRate, double seconds)
{
    const auto interleaved = testsignals::sine (channels, sampleRate, 997.0, -12.0, seconds);
    const int frames = (int) interleaved.size() / channels;
    juce::AudioBuffer<float> buffer (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (c, i, interleaved[(size_t) (i * channels + c)]);

    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, (unsigned) channels, 32, {}, 0));
    stream.release();
    writer->writeFromAudioSampleBuffer (buffer, 0, frames);
}

// A 32-bit float WAV whose data chunk declares seconds of silence, held as a
// hole in the file: a long input that takes no room on the disk.
void writeSparseSilence (const juce::File& file, int channels, int sampleRate, double seconds)
{
    const auto frames = (juce::uint32) (seconds * sampleRate);
    const auto dataBytes = frames * (juce::uint32) channels * 4u;
    juce::MemoryOutputStream header;
    header.write ("RIFF", 4);
    header.writeInt ((int) (36u + dataBytes));
    header.write ("WAVEfmt ", 8);
    header.writeInt (16);
    header.writeShort (3); // float
    header.writeShort ((short) channels);
    header.writeInt (sampleRate);
    header.writeInt (sampleRate * channels * 4);
    header.writeShort ((short) (channels * 4));
    header.writeShort (32);
    header.write ("data", 4);
    header.writeInt ((int) dataBytes);
    ASSERT_TRUE (file.replaceWithData (header.getData(), header.getDataSize()));
    ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), (off_t) (header.getDataSize() + dataBytes)), 0);
}

void symbolicLink (const juce::File& folder, const char* name, const char* target)
{
    ASSERT_EQ (::symlink (target, folder.getChildFile (name).getFullPathName().toRawUTF8()), 0) << name;
}

void hardLink (const juce::File& folder, const char* name, const char* existing)
{
    ASSERT_EQ (::link (folder.getChildFile (existing).getFullPathName().toRawUTF8(),
                       folder.getChildFile (name).getFullPathName().toRawUTF8()),
               0)
        << name;
}

//==============================================================================
struct BadInput
{
    const char* name;  // the case's test name: letters, digits and underscores
    const char* input; // FILE, in the working directory; "in.wav" (a 1.5 s stereo tone) is always there
    // Options that take the place of run.sh's option of the same name, or are added.
    std::vector<std::string> options;
    int exitCode;
    // The whole of standard error: one line. "$DIR" stands for the working
    // directory, in options too.
    std::string error;
    // Makes the case's own files in the working directory.
    std::function<void (const juce::File& folder)> prepare = {};
    // Options added as they are, after all the others (an option given twice).
    std::vector<std::string> appended = {};
    // The most bytes any file the program writes may hold, as on a full disk; 0: no limit.
    rlim_t fileSizeLimit = 0;
    // Environment variables the program is started with.
    std::vector<std::pair<const char*, std::string>> environment = {};
    // The most address space the program may map; 0: no limit.
    rlim_t addressSpaceLimit = 0;
};

const BadInput table[] = {
    // Two of the run's files that are one file: refused before anything is written.
    { "MeasurementsOverTheInput", "in.wav", { "--measurementsPath=in.wav" }, 1,
      "Capture --measurementsPath=in.wav is the same file as --inputPath=$DIR/in.wav; nothing is written.\n" },
    { "MeasurementsOverTheOutput", "in.wav", { "--measurementsPath=$DIR/in-leveled.wav" }, 1,
      "Capture --measurementsPath=$DIR/in-leveled.wav is the same file as --outputPath=$DIR/in-leveled.wav; nothing is written.\n" },
    { "OutputThroughASymbolicLinkToTheInput", "in.wav", { "--outputPath=link.wav" }, 1,
      "Capture --outputPath=link.wav is the same file as --inputPath=$DIR/in.wav; nothing is written.\n",
      [] (const juce::File& f) { symbolicLink (f, "link.wav", "in.wav"); } },
    { "MeasurementsAsAHardLinkOfTheOutput", "in.wav", { "--measurementsPath=hard.csv" }, 1,
      "Capture --measurementsPath=hard.csv is the same file as --outputPath=$DIR/in-leveled.wav; nothing is written.\n",
      [] (const juce::File& f) { hardLink (f, "hard.csv", "in-leveled.wav"); } },
    { "ExportAndMeasurementsOneNewFile", "in.wav", { "--measurementsPath=sub/../new.csv", "--exportPath=new.csv" }, 1,
      "Capture --exportPath=new.csv is the same file as --measurementsPath=sub/../new.csv; nothing is written.\n",
      [] (const juce::File& f) { f.getChildFile ("sub").createDirectory(); } },
    { "MeasurementsThroughALinkToTheNewOutput", "in.wav",
      { "--outputPath=new.wav", "--measurementsPath=later.csv" }, 1,
      "Capture --measurementsPath=later.csv is the same file as --outputPath=new.wav; nothing is written.\n",
      [] (const juce::File& f) { symbolicLink (f, "later.csv", "new.wav"); } },

    // A write that fails at the end (a full disk): the old files both stay.
    { "OutputWriteFails", "in.wav", {}, 1, "Capture output could not be written: $DIR/in-leveled.wav\n", {}, {}, 300000 },
    // The measurements are always smaller than the WAV: the writer's test seam
    // gives their rows a full disk.
    { "MeasurementsWriteFails", "in.wav", {}, 1, "Capture measurements could not be written: $DIR/in-leveled.csv\n", {}, {},
      0, { { "ORLEK_TEST_MEASUREMENTS_DISK_FULL", "1" } } },

    // Options the run would pass over.
    { "OptionWithOneDash", "in.wav", { "-targetLoudnessV2=-23" }, 1,
      "Capture options begin with \"--\": -targetLoudnessV2=-23 (nearest known: --targetLoudnessV2)\n" },
    { "OptionWithoutDashes", "in.wav", { "targetLoudnessV2=-23" }, 1,
      "Capture options begin with \"--\": targetLoudnessV2=-23 (nearest known: --targetLoudnessV2)\n" },

    // Options settled one way of two: the run goes on and says which value it uses.
    { "ParameterGivenTwice", "in.wav", { "--targetLoudnessV2=-23" }, 0,
      "Capture option --targetLoudnessV2=-23 is overridden by --targetLoudnessV2=-16 from 0 s; --targetLoudnessV2=-16 is used.\n",
      {}, { "--targetLoudnessV2=-16" } },
    { "OlderParameterIdBesideItsTwin", "in.wav", { "--targetLoudnessV2=-16" }, 0,
      "Capture option --targetLoudnessV2=-16 is overridden by --targetLoudness=-30 from 0 s; --targetLoudness=-30 is used.\n",
      {}, { "--targetLoudness=-30" } },
    { "OutputGivenTwice", "in.wav", {}, 0,
      "Capture option --outputPath is given more than once; the first, --outputPath=$DIR/in-leveled.wav, is used.\n",
      {}, { "--outputPath=other.wav" } },

    // Inputs longer than the memory the machine can give: refused before reading.
    // The hour of silence lies beside the working directory, so that the
    // comparison of its files does not read it.
    { "LongerThanTheAddressSpace", "../hour.wav", { "--inputPath=$DIR/../hour.wav" }, 1,
      "Capture input of 1:00:00 in 2 channels needs about 1.6 GiB of memory, more than this machine can give: "
      "$DIR/../hour.wav\n",
      [] (const juce::File& f) { writeSparseSilence (f.getSiblingFile ("hour.wav"), 2, 48000, 3600.0); }, {}, 0, {},
      (rlim_t) 1536 << 20 },
};

// A failed case is named by its row.
void PrintTo (const BadInput& row, std::ostream* os)
{
    *os << row.name;
}

//==============================================================================
std::string replaced (std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find (from); at != std::string::npos; at = text.find (from, at + to.size()))
        text.replace (at, from.size(), to);
    return text;
}

std::string optionName (const std::string& argument)
{
    return argument.substr (0, argument.find ('='));
}

// Every file under the folder (links followed) with its bytes.
std::map<std::string, juce::MemoryBlock> filesIn (const juce::File& folder)
{
    std::map<std::string, juce::MemoryBlock> files;
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, true))
        file.loadFileAsData (files[file.getRelativePathFrom (folder).toStdString()]);
    return files;
}

class CaptureBadInput : public ::testing::TestWithParam<BadInput>
{
};

TEST_P (CaptureBadInput, EndsAsTheTableSays)
{
    const auto& row = GetParam();
    StandaloneProcess process;
    const auto folder = process.workingDirectory;
    const auto dir = folder.getFullPathName().toStdString();

    writeTone (folder.getChildFile ("in.wav"), 2, 48000.0, 1.5);

    // An earlier run's files, which a failed run must leave as they are.
    const auto base = folder.getChildFile (row.input).getFileNameWithoutExtension();
    const auto output = folder.getChildFile (base + "-leveled.wav");
    const auto measurements = folder.getChildFile (base + "-leveled.csv");
    output.replaceWithText ("an earlier run's leveled audio");
    measurements.replaceWithText ("0,1.000000,1.000000,1.000000,1.000000,1.000000\n");

    if (row.prepare)
        row.prepare (folder);
    ASSERT_FALSE (HasFatalFailure());

    std::vector<std::string> arguments { "--capture", "--novideo",
                                         "--inputPath=" + folder.getChildFile (row.input).getFullPathName().toStdString(),
                                         "--outputPath=" + output.getFullPathName().toStdString(),
                                         "--measurementsPath=" + measurements.getFullPathName().toStdString() };
    for (const auto& option : row.options)
    {
        const auto given = replaced (option, "$DIR", dir);
        const auto same = std::find_if (arguments.begin(), arguments.end(), [&given] (const std::string& a)
                                        { return optionName (a) == optionName (given); });
        if (same != arguments.end())
            *same = given;
        else
            arguments.push_back (given);
    }
    for (const auto& option : row.appended)
        arguments.push_back (replaced (option, "$DIR", dir));

    const auto before = filesIn (folder);

    {
        std::optional<testsupport::ScopedFileSizeLimit> limit;
        if (row.fileSizeLimit > 0)
            limit.emplace (row.fileSizeLimit);
        std::optional<testsupport::ScopedAddressSpaceLimit> addressSpace;
        if (row.addressSpaceLimit > 0)
            addressSpace.emplace (row.addressSpaceLimit);
        std::vector<std::unique_ptr<testsupport::ScopedEnvironment>> environment;
        for (const auto& [name, value] : row.environment)
            environment.push_back (std::make_unique<testsupport::ScopedEnvironment> (name, value));
        process.start (arguments); // the program keeps the limit and the environment it started with
    }
    const auto result = process.finish (false, 120.0);

    EXPECT_EQ (result.exitCode, row.exitCode) << result.err;
    EXPECT_EQ (result.err, replaced (row.error, "$DIR", dir));

    if (row.exitCode != 0)
    {
        const auto after = filesIn (folder);
        for (const auto& [name, bytes] : before)
        {
            const auto kept = after.find (name);
            ASSERT_NE (kept, after.end()) << name << " was removed";
            EXPECT_TRUE (kept->second == bytes) << name << " was changed";
        }
        for (const auto& [name, bytes] : after)
            EXPECT_TRUE (before.count (name) > 0) << name << " was added";
    }
}

INSTANTIATE_TEST_SUITE_P (Table, CaptureBadInput, ::testing::ValuesIn (table),
                          [] (const ::testing::TestParamInfo<BadInput>& row) { return std::string (row.param.name); });
} // namespace
} // namespace capture_bad_input_table
