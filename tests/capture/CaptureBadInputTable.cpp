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

#include "ClaimingAudioFiles.h"
#include "OpusTestFile.h"
#include "ScopedProcessState.h"
#include "TestSignals.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace capture_bad_input_table
{
namespace
{
//==============================================================================
// Files for the rows.

// A 997 Hz tone at -12 dBFS.
juce::AudioBuffer<float> toneBuffer (int channels, double sampleRate, double seconds)
{
    const auto interleaved = testsignals::sine (channels, sampleRate, 997.0, -12.0, seconds);
    const int frames = (int) interleaved.size() / channels;
    juce::AudioBuffer<float> buffer (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (c, i, interleaved[(size_t) (i * channels + c)]);
    return buffer;
}

void writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, (unsigned) buffer.getNumChannels(), 32, {}, 0));
    stream.release();
    writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

// The tone as a 32-bit float WAV.
void writeTone (const juce::File& file, int channels, double sampleRate, double seconds)
{
    writeFloatWav (file, toneBuffer (channels, sampleRate, seconds), sampleRate);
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

// Special files at an output path: a device node, a FIFO with a reader, and
// an immutable file (where the file system allows the flag).
void deviceNode (const juce::File& folder, const char* name, mode_t type, unsigned major, unsigned minor)
{
    ASSERT_EQ (::mknod (folder.getChildFile (name).getFullPathName().toRawUTF8(), type | 0644, makedev (major, minor)), 0)
        << name;
}

// Reads a FIFO to its end on a thread of its own, as a program downstream of
// the leveler would; takeAll() gives the bytes once the program has ended.
// The reader holds a writing end of its own until then, so that it never
// waits for ever when no program opens the FIFO (or one put a file in its place).
struct FifoReader
{
    static inline std::thread reader;
    static inline std::string bytes;
    static inline int ownWriter = -1;

    static void start (const juce::File& folder, const char* name)
    {
        const auto path = folder.getChildFile (name).getFullPathName().toStdString();
        ASSERT_EQ (::mkfifo (path.c_str(), 0644), 0) << name;
        const int in = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ownWriter = ::open (path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_TRUE (in >= 0 && ownWriter >= 0) << name;
        ::fcntl (in, F_SETFL, ::fcntl (in, F_GETFL) & ~O_NONBLOCK);
        bytes.clear();
        reader = std::thread ([in]
                              {
                                  char buffer[1 << 16];
                                  for (ssize_t got; (got = ::read (in, buffer, sizeof (buffer))) > 0;)
                                      bytes.append (buffer, (size_t) got);
                                  ::close (in);
                              });
    }

    static std::string takeAll()
    {
        ::close (ownWriter);
        ownWriter = -1;
        if (reader.joinable())
            reader.join();
        return bytes;
    }
};

bool setImmutable (const juce::File& file, bool immutable)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    bool ok = fd >= 0 && ::ioctl (fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ::ioctl (fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (fd >= 0)
        ::close (fd);
    return ok;
}

// The type of what stands at a path, without following a link.
mode_t typeAt (const juce::File& folder, const char* name)
{
    struct stat info {};
    return ::lstat (folder.getChildFile (name).getFullPathName().toRawUTF8(), &info) == 0 ? (info.st_mode & S_IFMT) : 0;
}

//==============================================================================
// Files for the readers' rows: headers and last pages that claim more than the
// file holds, depths, rates and sample values.

void writeLongVorbis (const juce::File& file, juce::int64 claimed = 3600 * 48000)
{
    juce::OggVorbisAudioFormat vorbis;
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (vorbis.createWriterFor (stream.get(), 48000.0, 2, 16, {}, 5));
    ASSERT_NE (writer, nullptr);
    stream.release();
    writer->writeFromAudioSampleBuffer (toneBuffer (2, 48000.0, 5.0), 0, 5 * 48000);
    writer.reset();
    testsupport::claimAnHour (file, 0, claimed);
}

void writeLongOpus (const juce::File& file)
{
    ASSERT_TRUE (testsupport::writeOpus (file, toneBuffer (2, 48000.0, 5.0)));
    testsupport::claimAnHour (file, 312); // the encoder's pre-skip
}

// A mono 0.5 s tone of integer samples of a depth that is not whole bytes, in
// frames of the given size.
void writeOddDepthWav (const juce::File& file, int bits, int frameBytes)
{
    testsupport::writeIntegerWav (file, toneBuffer (1, 48000.0, 0.5), bits, frameBytes);
}

// The stereo tone with 0.1 s of +-3e38 from 0.5 s.
void writeHugeSamples (const juce::File& file)
{
    auto samples = toneBuffer (2, 48000.0, 1.5);
    for (int c = 0; c < 2; ++c)
        for (int i = 24000; i < 24000 + 4800; ++i)
            samples.setSample (c, i, i % 2 == 0 ? 3.0e38f : -3.0e38f);
    writeFloatWav (file, samples, 48000.0);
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
    // Checks (and undoes) what prepare made, once the program has ended.
    std::function<void (const juce::File& folder)> after = {};
    // The most address space the program may map; 0: no limit.
    rlim_t addressSpaceLimit = 0;
    // Why the row cannot run in a sanitiser's build, where it is skipped with
    // this reason; nullptr: it runs there too.
    const char* notUnderSanitiser = nullptr;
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

    // Special files and odd bytes at the output paths. A device or a FIFO is
    // written as it is and stays what it was; a link stays a link.
    { "OutputToACharacterDevice", "in.wav", { "--outputPath=null" }, 0, "",
      [] (const juce::File& f) { deviceNode (f, "null", S_IFCHR, 1, 3); }, {}, 0, {},
      [] (const juce::File& f) { EXPECT_EQ (typeAt (f, "null"), S_IFCHR); } },
    { "MeasurementsToACharacterDevice", "in.wav", { "--measurementsPath=null" }, 0, "",
      [] (const juce::File& f) { deviceNode (f, "null", S_IFCHR, 1, 3); }, {}, 0, {},
      [] (const juce::File& f) { EXPECT_EQ (typeAt (f, "null"), S_IFCHR); } },
    { "OutputIntoAFifo", "in.wav", { "--outputPath=pipe.wav" }, 0, "",
      [] (const juce::File& f) { FifoReader::start (f, "pipe.wav"); }, {}, 0, {},
      [] (const juce::File& f)
      {
          const auto got = FifoReader::takeAll();
          EXPECT_EQ (typeAt (f, "pipe.wav"), S_IFIFO);
          // A WAV whose header gives the length of all the samples that follow.
          EXPECT_EQ (got.substr (0, 4), "RIFF");
          const auto data = got.find ("data");
          ASSERT_NE (data, std::string::npos);
          std::uint32_t size = 0;
          std::memcpy (&size, got.data() + data + 4, 4);
          EXPECT_EQ (size, 72000u * 2u * 4u);
          EXPECT_EQ (got.size(), data + 8 + size);
      } },
    { "OutputThroughASymbolicLinkToAnotherFile", "in.wav", { "--outputPath=link.wav" }, 0, "",
      [] (const juce::File& f)
      {
          f.getChildFile ("old.wav").replaceWithText ("an older file");
          symbolicLink (f, "link.wav", "old.wav");
      },
      {}, 0, {},
      [] (const juce::File& f)
      {
          EXPECT_EQ (typeAt (f, "link.wav"), S_IFLNK);
          EXPECT_EQ (f.getChildFile ("old.wav").loadFileAsString().substring (0, 4), "RIFF");
      } },
    { "OutputOverABlockDevice", "in.wav", { "--outputPath=disk" }, 1,
      "Capture output is a block device, not a file, a character device or a FIFO: $DIR/disk\n",
      [] (const juce::File& f) { deviceNode (f, "disk", S_IFBLK, 7, 200); } },
    // The second file cannot replace its old one: the first is put back.
    { "MeasurementsImmutable", "in.wav", {}, 1, "Capture measurements could not replace $DIR/in-leveled.csv\n",
      [] (const juce::File& f)
      {
          if (! setImmutable (f.getChildFile ("in-leveled.csv"), true))
              GTEST_SKIP() << "the file system here keeps no immutable flag";
      },
      {}, 0, {}, [] (const juce::File& f) { setImmutable (f.getChildFile ("in-leveled.csv"), false); } },
    { "OutputPathNotUtf8", "in.wav", { "--outputPath=caf\xe9.wav" }, 1,
      "Capture option is not UTF-8 text: --outputPath=caf\\xE9.wav (file names and texts are read as UTF-8)\n" },

    // Option values that would leave the output unleveled: clamped with a
    // line, or refused before the first block.
    { "SampleRateZero", "in.wav", { "--sampleRate=0" }, 0,
      "Capture option --sampleRate: 0 is outside 4000 .. 2822400; 4000 is used.\n" },
    { "SampleRateNegative", "in.wav", { "--sampleRate=-44100,1" }, 0,
      "Capture option --sampleRate: -44100 is outside 4000 .. 2822400; 4000 is used.\n" },
    { "SampleRateInfinite", "in.wav", { "--sampleRate=inf" }, 0,
      "Capture option --sampleRate: inf is outside 4000 .. 2822400; 2822400 is used.\n" },
    { "ExportWithoutItsPath", "in.wav", { "--export=1,0.5" }, 1,
      "Capture option --export needs the file to export to: --exportPath=<file>\n" },
    { "ExportIntoACharacterDevice", "in.wav", { "--export=1,0.5", "--exportPath=null" }, 1,
      "Capture --exportPath=null is not a regular file; the export writes files only.\n",
      [] (const juce::File& f) { deviceNode (f, "null", S_IFCHR, 1, 3); } },
    { "UnknownCaptureView", "in.wav", { "--captureView=bogus,0.5" }, 1, "Unknown capture view: bogus\n" },
    { "TargetBeyondTheFloats", "in.wav", { "--targetLoudnessV2=-1e308" }, 0,
      "Capture option --targetLoudnessV2: -1e308 is outside -60 .. 0; -60 is used.\n" },
    { "TargetAboveTheFloats", "in.wav", { "--targetLoudnessV2=1e39" }, 0,
      "Capture option --targetLoudnessV2: 1e39 is outside -60 .. 0; 0 is used.\n" },
    { "CeilingRampBeyondTheFloats", "in.wav", { "--limiterCeiling=-1e308,0.2,1" }, 0,
      "Capture option --limiterCeiling: -1e308 is outside -40 .. 0; -40 is used.\n" },
    // Readers: what a file holds is read, never what its header or last page
    // claims; depths, rates and sample values the leveler cannot take.
    { "Rf64DeclaringMoreThanItHolds", "rf64.wav", {}, 0,
      "Capture input is cut short: $DIR/rf64.wav holds 24000 of the 2000000000 frames its header declares; only those "
      "are leveled.\n",
      [] (const juce::File& f) { testsupport::writeRf64 (f.getChildFile ("rf64.wav")); } },
    { "AiffDeclaringMoreThanItHolds", "long.aiff", {}, 0,
      "Capture input is cut short: $DIR/long.aiff holds 48000 of the 2000000000 frames its header declares; only those "
      "are leveled.\n",
      [] (const juce::File& f) { testsupport::writeLongAiff (f.getChildFile ("long.aiff")); } },
    { "VorbisWhoseLastPageClaimsAnHour", "long.ogg", {}, 0,
      "Capture input is cut short: $DIR/long.ogg holds 240192 of the 172800000 frames its header declares; only those "
      "are leveled.\n",
      [] (const juce::File& f) { writeLongVorbis (f.getChildFile ("long.ogg")); } },
    { "VorbisWhoseLastPageClaimsMoreThan32Bits", "long.ogg", {}, 0,
      "Capture input is cut short: $DIR/long.ogg holds 240192 of the 4295207296 frames its header declares; only those "
      "are leveled.\n",
      [] (const juce::File& f) { writeLongVorbis (f.getChildFile ("long.ogg"), (1ll << 32) + 240000); } },
    { "OpusWhoseLastPageClaimsAnHour", "long.opus", {}, 0,
      "Capture input is cut short: $DIR/long.opus holds 240648 of the 172800000 frames its header declares; only those "
      "are leveled.\n",
      [] (const juce::File& f) { writeLongOpus (f.getChildFile ("long.opus")); } },
    { "TwelveBitSamplesInThreeByteFrames", "odd.wav", {}, 1,
      "Capture input has 12-bit samples in 3-byte frames, which cannot be read: $DIR/odd.wav\n",
      [] (const juce::File& f) { writeOddDepthWav (f.getChildFile ("odd.wav"), 12, 3); } },
    { "TwelveBitAiff", "b12.aiff", {}, 1,
      "Capture input has 12-bit samples in 2-byte frames, which cannot be read: $DIR/b12.aiff\n",
      [] (const juce::File& f) { testsupport::writeLongAiff (f.getChildFile ("b12.aiff"), 12); } },
    { "HugeFloatSamples", "huge.wav", {}, 0,
      "Capture input holds 9600 NaN, infinite or larger than +120 dBFS samples: $DIR/huge.wav; they are leveled as "
      "silence.\n",
      [] (const juce::File& f) { writeHugeSamples (f.getChildFile ("huge.wav")); } },
    { "SampleRate1Hz", "r1.wav", {}, 1,
      "Capture input has a sample rate of 1 Hz, outside the 4000 to 2822400 Hz the leveler handles: $DIR/r1.wav\n",
      [] (const juce::File& f) { writeTone (f.getChildFile ("r1.wav"), 1, 1.0, 1.5); } },
    { "SampleRate100Hz", "r100.wav", {}, 1,
      "Capture input has a sample rate of 100 Hz, outside the 4000 to 2822400 Hz the leveler handles: $DIR/r100.wav\n",
      [] (const juce::File& f) { writeTone (f.getChildFile ("r100.wav"), 1, 100.0, 1.5); } },
    { "SampleRate10MHz", "r10M.wav", {}, 1,
      "Capture input has a sample rate of 10000000 Hz, outside the 4000 to 2822400 Hz the leveler handles: "
      "$DIR/r10M.wav\n",
      [] (const juce::File& f) { writeTone (f.getChildFile ("r10M.wav"), 1, 1.0e7, 0.01); } },
    { "SampleRateLargestInt", "r2G.wav", {}, 1,
      "Capture input has a sample rate of 2147483647 Hz, outside the 4000 to 2822400 Hz the leveler handles: "
      "$DIR/r2G.wav\n",
      [] (const juce::File& f) { writeTone (f.getChildFile ("r2G.wav"), 1, 2147483647.0, 1.0e-5); } },
    { "SampleRateLowestHandled", "r4k.wav", {}, 0, "",
      [] (const juce::File& f) { writeTone (f.getChildFile ("r4k.wav"), 1, 4000.0, 1.5); } },
    { "SampleRateHighestHandled", "r2M.wav", {}, 0, "",
      [] (const juce::File& f) { writeTone (f.getChildFile ("r2M.wav"), 1, 2822400.0, 0.5); } },

    // Inputs longer than the memory the machine can give: refused before reading.
    // The hour of silence lies beside the working directory, so that the
    // comparison of its files does not read it.
    { "LongerThanTheAddressSpace", "../hour.wav", { "--inputPath=$DIR/../hour.wav" }, 1,
      "Capture input of 1:00:00 in 2 channels needs about 1.6 GiB of memory, more than this machine can give: "
      "$DIR/../hour.wav\n",
      [] (const juce::File& f) { writeSparseSilence (f.getSiblingFile ("hour.wav"), 2, 48000, 3600.0); }, {}, 0, {},
      {}, (rlim_t) 1536 << 20,
      "the sanitiser's own allocator and shadow memory live in the limited address space and run out first" },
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

// Every file under the folder (links followed) with its bytes; a device node
// or FIFO, which reading would drain or block on, by its type and number.
std::map<std::string, juce::MemoryBlock> filesIn (const juce::File& folder)
{
    std::map<std::string, juce::MemoryBlock> files;
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, true))
    {
        auto& bytes = files[file.getRelativePathFrom (folder).toStdString()];
        struct stat info {};
        if (::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && ! S_ISREG (info.st_mode))
        {
            const auto identity = "special " + std::to_string (info.st_mode) + " " + std::to_string (info.st_rdev);
            bytes.append (identity.data(), identity.size());
        }
        else
        {
            file.loadFileAsData (bytes);
        }
    }
    return files;
}

class CaptureBadInput : public ::testing::TestWithParam<BadInput>
{
};

TEST_P (CaptureBadInput, EndsAsTheTableSays)
{
    const auto& row = GetParam();
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    if (row.notUnderSanitiser != nullptr)
        GTEST_SKIP() << row.notUnderSanitiser;
#endif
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
    if (IsSkipped())
        return;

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
    if (row.after)
        row.after (folder);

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
