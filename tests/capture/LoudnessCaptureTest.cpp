// Capture mode as a user runs it: the built program with "--capture" on a
// generated input, checked by its exit code, standard error and the files it
// leaves (WAV, measurements, video, screenshot).
#include "../app/StandaloneProcess.h"

#include "OpusTestFile.h"
#include "ReferenceMeter.h"
#include "TestSignals.h"
#include "TestTimeScale.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <regex>
#include <csignal>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>
#include "ScopedProcessState.h"

extern char** environ;

namespace loudness_capture_test
{

namespace
{
constexpr double rate = 48000.0;

juce::File writeWav (const juce::File& file, const std::vector<float>& interleaved, int channels, double sampleRate)
{
    const int frames = (int) interleaved.size() / channels;
    juce::AudioBuffer<float> buffer (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (c, i, interleaved[(size_t) (i * channels + c)]);

    file.deleteFile(); // an output stream would append to it
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, (unsigned) channels, 32, {}, 0));
    stream.release();
    writer->writeFromAudioSampleBuffer (buffer, 0, frames);
    return file;
}

std::unique_ptr<juce::AudioFormatReader> readWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (file.createInputStream().release(), true));
}

// The whole output of a program run through an argument vector.
std::string runProgram (std::vector<std::string> arguments)
{
    juce::TemporaryFile out;
    std::vector<char*> argv;
    for (auto& a : arguments)
        argv.push_back (a.data());
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, out.getFile().getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int error = posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    if (error != 0)
        return {};
    int status = 0;
    waitpid (pid, &status, 0);
    return out.getFile().loadFileAsString().toStdString();
}

bool haveProgram (const char* name)
{
    return ! runProgram ({ "sh", "-c", std::string ("command -v ") + name + " || true" }).empty();
}

using testsupport::ScopedEnvironment;

class LoudnessCapture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        tempRun = process.workingDirectory.getSiblingFile ("temp-run");
        tempRun.createDirectory();
        input = writeWav (process.workingDirectory.getChildFile ("in.wav"),
                          testsignals::sine (2, rate, 997.0, -12.0, seconds), 2, rate);
    }
    void TearDown() override { tempRun.deleteRecursively(); }

    StandaloneProcess::Result capture (std::vector<std::string> arguments, double timeout = 120.0)
    {
        // The generated input unless the case names its own (an option given
        // twice is said so on standard error).
        if (std::none_of (arguments.begin(), arguments.end(), [] (const std::string& a) { return a.rfind ("--inputPath=", 0) == 0; }))
            arguments.push_back ("--inputPath=in.wav");
        const ScopedEnvironment temp ("ORLEK_TEMP_RUN", tempRun.getFullPathName().toStdString());
        return process.run (arguments, timeout);
    }

    juce::File file (const char* name) const { return process.workingDirectory.getChildFile (name); }

    static constexpr double seconds = 1.5;
    StandaloneProcess process;
    juce::File tempRun, input;
};

TEST_F (LoudnessCapture, WritesAlignedWavMeasurementsVideoAndScreenshot)
{
    const auto result = capture ({ "--captureName=take1", "--outputPath=out.wav", "--measurementsPath=m.csv",
                                   "--screenshot" });
    ASSERT_EQ (result.exitCode, 0) << result.err;

    const auto reader = readWav (file ("out.wav"));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, (juce::int64) (seconds * rate));
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_TRUE (reader->usesFloatingPointData);
    EXPECT_EQ (reader->bitsPerSample, 32u);

    juce::StringArray rows;
    rows.addLines (file ("m.csv").loadFileAsString().trimEnd());
    ASSERT_GT (rows.size(), 10);
    const std::regex row (R"(^\d+,\d+\.\d{6},\d+\.\d{6},\d+\.\d{6},\d+\.\d{6},\d+\.\d{6}$)");
    for (int i = 0; i < rows.size(); ++i)
    {
        ASSERT_TRUE (std::regex_match (rows[i].toStdString(), row)) << rows[i];
        ASSERT_EQ (rows[i].upToFirstOccurrenceOf (",", false, false).getIntValue(), i);
    }

    const auto screenshot = juce::ImageFileFormat::loadFrom (file ("agents").getChildFile ("Gainwright.png"));
    EXPECT_TRUE (screenshot.isValid());

    const auto video = tempRun.getChildFile ("tmp.take1.mkv");
    ASSERT_TRUE (video.existsAsFile());
    if (! haveProgram ("ffprobe"))
        GTEST_SKIP() << "ffprobe is not installed";
    const auto frames = runProgram ({ "ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                                      "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0",
                                      video.getFullPathName().toStdString() });
    EXPECT_EQ (std::atoi (frames.c_str()), (int) std::ceil (seconds * 60.0));
}

TEST_F (LoudnessCapture, RefusalsEndWithOneLineAndExitCodeOne)
{
    file ("out.wav").replaceWithText ("old");
    writeWav (file ("empty.wav"), {}, 2, rate);

    struct Case
    {
        std::vector<std::string> arguments;
        std::string error;
    };
    const Case cases[] = {
        { { "--capture", "--capturePreset=nope", "--outputPath=out.wav" }, "Capture preset not found: nope\n" },
        { { "--capture", "--inputPath=none.wav", "--outputPath=out.wav" }, "Capture input cannot be read: none.wav\n" },
        { { "--capture", "--sidechainPath=in.wav", "--outputPath=out.wav" }, "sidechain" },
        { { "--capture", "--outputPath=missing/out.wav" }, "Capture output folder does not exist" },
        { { "--captureName=../up", "--outputPath=out.wav" }, "Capture name refused" },
        { { "--capture", "--outputPath=out.wav", "--measurementsPath=missing/m.csv" },
          "Capture measurements folder does not exist" },
        { { "--capture", "--outputPath=out.wav", "--measurementsPath=." }, "Capture measurements is a folder" },
        { { "--capture", "--inputPath=empty.wav", "--outputPath=out.wav" }, "Capture input holds no audio: empty.wav\n" },
    };

    for (const auto& c : cases)
    {
        auto arguments = c.arguments;
        arguments.push_back ("--novideo");
        const auto result = capture (arguments);
        EXPECT_EQ (result.exitCode, 1) << c.error;
        EXPECT_NE (result.err.find (c.error), std::string::npos) << result.err;
        EXPECT_EQ (std::count (result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_EQ (file ("out.wav").loadFileAsString(), "old") << c.error;
    }
    EXPECT_EQ (tempRun.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

// A WAV cut short is leveled as far as it goes, with one line saying so.
TEST_F (LoudnessCapture, AWavCutShortIsLeveledAsFarAsItGoes)
{
    juce::MemoryBlock bytes;
    input.loadFileAsData (bytes);
    const int framesLeft = (int) (seconds * rate) / 2;
    file ("cut.wav").replaceWithData (bytes.getData(), bytes.getSize() - (size_t) ((int) (seconds * rate) - framesLeft) * 8);

    const auto result = capture ({ "--capture", "--novideo", "--inputPath=cut.wav", "--outputPath=out.wav" });
    EXPECT_EQ (result.exitCode, 0);
    EXPECT_EQ (result.err, "Capture input is cut short: cut.wav holds " + std::to_string (framesLeft) + " of the "
                               + std::to_string ((int) (seconds * rate))
                               + " frames its header declares; only those are leveled.\n");
    const auto reader = readWav (file ("out.wav"));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, framesLeft);
}

// The input is read in every format a file can be loaded in, Opus included.
TEST_F (LoudnessCapture, ReadsOpusInputAsFileLoadingDoes)
{
    juce::AudioBuffer<float> samples (2, (int) (seconds * rate));
    const auto sine = testsignals::sine (2, rate, 997.0, -12.0, seconds);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < samples.getNumSamples(); ++i)
            samples.setSample (c, i, sine[(size_t) (2 * i + c)]);
    ASSERT_TRUE (testsupport::writeOpus (file ("in.opus"), samples));

    const auto result = capture ({ "--capture", "--novideo", "--inputPath=in.opus", "--outputPath=out.wav" });
    EXPECT_EQ (result.exitCode, 0) << result.err;
    EXPECT_EQ (result.err, "");
    const auto reader = readWav (file ("out.wav"));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, 48000.0);
    EXPECT_NEAR ((double) reader->lengthInSamples, seconds * rate, 1000.0);
}

// A parameter option that could not be what the user meant ends the run before
// anything is written; a value outside its range is used at the range's end,
// and said so.
TEST_F (LoudnessCapture, ParameterOptionsAreCheckedBeforeTheRun)
{
    struct Case
    {
        const char* option;
        int exitCode;
        std::string error;
    };
    const Case cases[] = {
        { "--targetLoudnessV2=abc", 1, "Capture option --targetLoudnessV2=abc: \"abc\" is not a number\n" },
        { "--targetLoudnessV3=-23", 1, "Unknown capture option: --targetLoudnessV3=-23 (nearest known: --targetLoudnessV2)\n" },
        { "--targetLoudnessV2=5", 0, "Capture option --targetLoudnessV2: 5 is outside -60 .. 0; 0 is used.\n" },
    };

    for (const auto& c : cases)
    {
        file ("out.wav").replaceWithText ("old");
        const auto result = capture ({ "--capture", "--novideo", "--outputPath=out.wav", c.option });
        EXPECT_EQ (result.exitCode, c.exitCode) << c.option;
        EXPECT_EQ (result.err, c.error);
        EXPECT_EQ (readWav (file ("out.wav")) != nullptr, c.exitCode == 0) << c.option;
    }
}

// An unknown view is refused before the first block, so that no run ends with
// part of its output unleveled.
TEST_F (LoudnessCapture, UnknownCaptureViewIsRefusedBeforeTheBlocks)
{
    const auto result = capture ({ "--capture", "--novideo", "--outputPath=out.wav", "--captureView=Nowhere,0.5" });
    EXPECT_EQ (result.exitCode, 1);
    EXPECT_EQ (result.err, "Unknown capture view: Nowhere\n");
    EXPECT_FALSE (file ("out.wav").exists());
}

// The blocks from the terminate action's time on are never processed: the
// output there is the input itself, bit for bit and in its place, to the end.
TEST_F (LoudnessCapture, TerminateEndsTheBlocksEarlyAndKeepsTheWav)
{
    const auto result = capture ({ "--capture", "--novideo", "--outputPath=out.wav", "--terminate=1,0.5" });
    EXPECT_EQ (result.exitCode, 0);
    EXPECT_EQ (result.err, "");
    const auto reader = readWav (file ("out.wav"));
    ASSERT_NE (reader, nullptr);
    const int length = (int) (seconds * rate);
    ASSERT_EQ (reader->lengthInSamples, (juce::int64) length);

    juce::AudioBuffer<float> output (2, length), in (2, length);
    reader->read (&output, 0, length, 0, true, true);
    const auto inputReader = readWav (input);
    ASSERT_NE (inputReader, nullptr);
    inputReader->read (&in, 0, length, 0, true, true);

    // Whether output sample k is input sample k + shift (silence past the
    // input's end) for every k of the stretch.
    const auto isRawInput = [&] (int from, int to, int shift)
    {
        for (int k = from; k < to; ++k)
            for (int c = 0; c < 2; ++c)
                if (output.getSample (c, k) != (k + shift < length ? in.getSample (c, k + shift) : 0.0f))
                    return false;
        return true;
    };

    // Past the stop (0.5 s and the block that was running then).
    const int from = (int) (0.75 * rate);
    int shift = -1;
    for (int s = 0; s < length && shift < 0; ++s)
        if (isRawInput (from, length, s))
            shift = s;
    ASSERT_GE (shift, 0) << "the blocks after 0.5 s were processed";
    EXPECT_EQ (shift, 0) << "the rest is the input moved by " << shift << " samples";

    // The blocks before the stop were processed: their output is not the raw input.
    const int processedEnd = (int) (0.5 * rate) - shift;
    ASSERT_GT (processedEnd, 0);
    EXPECT_FALSE (isRawInput (0, processedEnd, shift));
}

// The view options choose the videos: "--720p" with "--rda-square" records
// those two views and not the normal one, and "--normal" brings it back.
TEST_F (LoudnessCapture, ViewOptionsChooseTheVideosWritten)
{
    writeWav (file ("in.wav"), testsignals::sine (2, rate, 997.0, -12.0, 0.25), 2, rate);

    struct Case
    {
        std::vector<std::string> options;
        std::vector<const char*> written, absent;
    };
    const Case cases[] = {
        { { "--720p", "--rda-square" }, { "tmp.v-720p.mkv", "tmp.v-rda-square.mkv" }, { "tmp.v.mkv" } },
        { { "--720p", "--rda-square", "--normal" }, { "tmp.v.mkv", "tmp.v-720p.mkv", "tmp.v-rda-square.mkv" }, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.options.size());
        for (const auto& child : tempRun.findChildFiles (juce::File::findFiles, false))
            child.deleteFile();

        auto arguments = c.options;
        arguments.push_back ("--captureName=v");
        const auto result = capture (arguments);
        ASSERT_EQ (result.exitCode, 0) << result.err;
        for (const char* name : c.written)
            EXPECT_GT (tempRun.getChildFile (name).getSize(), 0) << name;
        for (const char* name : c.absent)
            EXPECT_FALSE (tempRun.getChildFile (name).exists()) << name;
        EXPECT_EQ (tempRun.getNumberOfChildFiles (juce::File::findFiles), (int) c.written.size());
    }
}

// The limiter holds the output under its ceiling; "--nolimiting" switches it
// off, and the leveled tone's peaks pass the ceiling, also when given with a
// preset that limits.
TEST_F (LoudnessCapture, NolimitingLetsPeaksPassTheCeiling)
{
    for (const char* preset : { "", "--capturePreset=Leveling - Focus (look-ahead)" })
        for (const bool limiting : { true, false })
        {
            SCOPED_TRACE (std::string (preset) + (limiting ? " limiting" : " --nolimiting"));
            std::vector<std::string> arguments { "--capture", "--novideo", "--outputPath=out.wav", "--limiterThreshold=-24",
                                                 "--limiterCeiling=-24" };
            if (*preset != 0)
                arguments.push_back (preset);
            if (! limiting)
                arguments.push_back ("--nolimiting");
            const auto result = capture (arguments);
            ASSERT_EQ (result.exitCode, 0) << result.err;

            const auto reader = readWav (file ("out.wav"));
            ASSERT_NE (reader, nullptr);
            juce::AudioBuffer<float> output (2, (int) reader->lengthInSamples);
            reader->read (&output, 0, output.getNumSamples(), 0, true, true);
            const int half = output.getNumSamples() / 2;
            const double peakDb = juce::Decibels::gainToDecibels ((double) output.getMagnitude (half, output.getNumSamples() - half));
            if (limiting)
                EXPECT_LT (peakDb, -23.5);
            else
                EXPECT_GT (peakDb, -20.0);
        }
}

// Under an open-file limit too low for the run, whichever file it then
// cannot open, it says that the limit is why, and writes nothing.
TEST_F (LoudnessCapture, AnOpenFileLimitTooLowIsSaid)
{
    for (const int limit : { 5, 6, 7 })
    {
        SCOPED_TRACE (limit);
        // Descriptors this test process leaves open are closed first: the
        // limit is the run's own.
        process.launcher = { "bash", "-c",
                             "for fd in /proc/$$/fd/*; do n=${fd##*/}; [ \"$n\" -gt 2 ] && eval \"exec $n>&-\"; done; "
                             "exec prlimit --nofile=" + std::to_string (limit) + " \"$@\"",
                             "bash" };
        const auto result = capture ({ "--capture", "--novideo", "--outputPath=out.wav", "--measurementsPath=m.csv" });
        EXPECT_EQ (result.exitCode, 1);
        const std::regex line ("Capture (input|output|measurements)[^\n]* cannot be (read|written)[^\n]*: the limit of "
                               + std::to_string (limit) + " open files \\(ulimit -n\\) is too low for the run; raise it: "
                               + "[^\n]+\n");
        EXPECT_TRUE (std::regex_match (result.err, line)) << result.err;
        EXPECT_FALSE (file ("out.wav").exists());
        EXPECT_FALSE (file ("m.csv").exists());
    }
    process.launcher.clear();
}

TEST_F (LoudnessCapture, NameIsTakenLiterallyAndRunsNoCommand)
{
    const std::string name = "a'b \"c\" $(touch pwned);d`touch pwned2`";
    const auto result = capture ({ "--captureName=" + name, "--novideo-write", "--screenshot" });
    EXPECT_EQ (result.exitCode, 0) << result.err;
    const ScopedEnvironment unused ("ORLEK_UNUSED", "");

    // With video write off no encoder runs; with it on, the file name keeps every character.
    const auto written = capture ({ "--captureName=" + name });
    EXPECT_EQ (written.exitCode, 0) << written.err;
    EXPECT_TRUE (tempRun.getChildFile ("tmp." + juce::String (name) + ".mkv").existsAsFile());

    for (const auto& folder : { process.workingDirectory, tempRun, process.home })
        EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, true, "pwned*").size(), 0);
}

TEST_F (LoudnessCapture, WithoutAnEncoderTheRunEndsNormallyWithOneErrorLine)
{
    const auto emptyPath = process.home.getChildFile ("no-programs");
    emptyPath.createDirectory();
    const ScopedEnvironment path ("PATH", emptyPath.getFullPathName().toStdString());

    const auto result = capture ({ "--captureName=x", "--outputPath=out.wav" });
    EXPECT_EQ (result.exitCode, 0);
    EXPECT_EQ (std::count (result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_NE (result.err.find ("ffmpeg"), std::string::npos) << result.err;
    EXPECT_TRUE (file ("out.wav").existsAsFile());
    EXPECT_FALSE (tempRun.getChildFile ("tmp.x.mkv").exists());
}

// A display that goes away during a run with video (its server ended) breaks
// the program's connection to it: the run ends with exit code 1 and one line
// that says so, and the files it was writing do not replace any. (A run
// without video never connects to a display.)
TEST_F (LoudnessCapture, ALostDisplayIsSaidInOneLine)
{
    if (! haveProgram ("Xvfb"))
        GTEST_SKIP() << "Xvfb is not installed";

    // A display of the test's own, whose number the server writes to a pipe.
    int fds[2];
    ASSERT_EQ (pipe (fds), 0);
    std::vector<std::string> arguments { "Xvfb", "-displayfd", std::to_string (fds[1]), "-nolisten", "tcp",
                                         "-screen", "0", "640x480x24" };
    std::vector<char*> argv;
    for (auto& a : arguments)
        argv.push_back (a.data());
    argv.push_back (nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addclose (&actions, fds[0]);
    posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t server = -1;
    const int spawned = posix_spawnp (&server, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    close (fds[1]);
    ASSERT_EQ (spawned, 0);

    std::string number;
    for (char c = 0; read (fds[0], &c, 1) == 1 && c != '\n';)
        number += c;
    close (fds[0]);
    ASSERT_FALSE (number.empty());
    const std::string display = ":" + number;

    // Long enough that the display ends while the blocks are still running.
    writeWav (file ("long.wav"), testsignals::sine (2, rate, 997.0, -12.0, 60.0), 2, rate);
    const int filesBefore = process.workingDirectory.getNumberOfChildFiles (juce::File::findFiles);
    {
        const ScopedEnvironment displayVariable ("DISPLAY", display);
        process.start ({ "--capture", "--novideo-write", "--inputPath=long.wav", "--outputPath=out.wav",
                         "--measurementsPath=m.csv" });
    }

    // The measurements' temporary file shows that the blocks are running.
    for (int i = 0; i < (int) (6000 * testTimeScale()) && process.workingDirectory.getNumberOfChildFiles (juce::File::findFiles) == filesBefore; ++i)
        juce::Thread::sleep (10);
    kill (server, SIGTERM);
    waitpid (server, nullptr, 0);

    const auto result = process.finish (false, 300.0);
    EXPECT_EQ (result.exitCode, 1);
    EXPECT_EQ (result.err, "Capture lost the connection to the display " + display + "; its output files were not replaced.\n");
    EXPECT_FALSE (file ("out.wav").exists());
    EXPECT_FALSE (file ("m.csv").exists());
}

// The file actions at their times: the input loaded into the processor's audio
// file, optimised and exported while the capture runs. The export renders the
// leveler's values into the analysis it was given and keeps that analysis: the
// measurements then hold the same rows, with the same source values, as the
// same run without the export.
TEST_F (LoudnessCapture, FileActionsLoadOptimiseAndExport)
{
    const std::vector<std::string> actions { "--capture", "--novideo", "--outputPath=out.wav", "--load=1,0",
                                             "--optimize=1,0.2" };
    auto withExport = actions;
    for (const char* option : { "--exportPath=exported.wav", "--export=1,0.4", "--measurementsPath=exported.csv" })
        withExport.push_back (option);
    auto withoutExport = actions;
    withoutExport.push_back ("--measurementsPath=analysed.csv");

    for (const auto& arguments : { withExport, withoutExport })
    {
        const auto result = capture (arguments);
        ASSERT_EQ (result.exitCode, 0) << result.err;
    }

    for (const char* name : { "out.wav", "exported.wav" })
    {
        const auto reader = readWav (file (name));
        ASSERT_NE (reader, nullptr) << name;
        EXPECT_EQ (reader->lengthInSamples, (juce::int64) (seconds * rate)) << name;
    }

    juce::StringArray exported, analysed;
    exported.addLines (file ("exported.csv").loadFileAsString().trimEnd());
    analysed.addLines (file ("analysed.csv").loadFileAsString().trimEnd());
    ASSERT_GT (analysed.size(), 100);
    ASSERT_EQ (exported.size(), analysed.size());

    for (int i = 0; i < analysed.size(); ++i)
    {
        const auto rowWithExport = juce::StringArray::fromTokens (exported[i], ",", "");
        const auto rowWithout = juce::StringArray::fromTokens (analysed[i], ",", "");
        ASSERT_EQ (rowWithExport.size(), 6) << exported[i];
        EXPECT_EQ (rowWithExport[0], rowWithout[0]);
        EXPECT_EQ (rowWithExport[1], rowWithout[1]) << "row " << i;
    }

    // The measurements are written from the timeline as the export leaves it:
    // with the leveler's output that the export rendered into it.
    for (int i = 0; i < analysed.size() / 4; ++i)
        EXPECT_GT (juce::StringArray::fromTokens (exported[i], ",", "")[3].getDoubleValue(), 0.0) << "row " << i;
}

// Output sample k is the leveled input sample k: after a second of silence the
// noise starts at the same sample, and the gain between them is smooth (a
// misaligned noise would give ratios all over the place).
TEST_F (LoudnessCapture, OutputIsTheLeveledInputSampleForSample)
{
    auto programme = testsignals::noise (2, rate, 3.0, 0.05, 7);
    std::fill (programme.begin(), programme.begin() + (size_t) (2 * rate), 0.0f);
    writeWav (file ("in.wav"), programme, 2, rate);

    const auto result = capture ({ "--capture", "--novideo", "--outputPath=out.wav" });
    ASSERT_EQ (result.exitCode, 0) << result.err;

    const auto reader = readWav (file ("out.wav"));
    ASSERT_NE (reader, nullptr);
    ASSERT_EQ (reader->lengthInSamples, (juce::int64) (3.0 * rate));
    juce::AudioBuffer<float> output (2, (int) reader->lengthInSamples);
    reader->read (&output, 0, output.getNumSamples(), 0, true, true);

    const int onset = (int) rate;
    EXPECT_EQ (output.getMagnitude (0, 0, onset), 0.0f);
    EXPECT_NE (output.getSample (0, onset), 0.0f);

    for (const int at : { (int) (1.5 * rate), (int) (2.5 * rate) })
    {
        double low = 1e9, high = 0.0;
        for (int i = at; i < at + 64; ++i)
        {
            const double in = programme[(size_t) (2 * i)];
            if (std::abs (in) < 0.005)
                continue;
            const double ratio = output.getSample (0, i) / in;
            low = std::min (low, ratio);
            high = std::max (high, ratio);
        }
        EXPECT_GT (low, 0.0) << at;
        EXPECT_LT (20.0 * std::log10 (high / low), 0.5) << at;
    }
}

// The measurements' source column is the input's loudness: on the steady parts
// of a two-level programme it agrees with the reference meter.
TEST_F (LoudnessCapture, SourceColumnAgreesWithTheReferenceMeter)
{
    const std::vector<testsignals::Segment> segments { { -30.0, 2.0 }, { -12.0, 2.0 } };
    const auto programme = testsignals::sineSteps (2, rate, 1000.0, segments);
    writeWav (file ("in.wav"), programme, 2, rate);

    const auto result = capture ({ "--capture", "--novideo", "--measurementsPath=m.csv" });
    ASSERT_EQ (result.exitCode, 0) << result.err;

    juce::StringArray rows;
    rows.addLines (file ("m.csv").loadFileAsString().trimEnd());
    ASSERT_GT (rows.size(), 100);
    const double secondsPerRow = 4.0 / rows.size();

    for (const double at : { 1.5, 3.5 })
    {
        // The reference's momentary loudness of the same input at that time (linked across channels).
        auto* meter = reference_meter_create (2, (unsigned long) rate, nullptr);
        reference_meter_add (meter, programme.data(), (unsigned long) (at * rate));
        const double expected = reference_meter_momentary (meter);
        reference_meter_destroy (meter);

        const auto fields = juce::StringArray::fromTokens (rows[(int) (at / secondsPerRow)], ",", "");
        const double source = 20.0 * std::log10 (fields[1].getDoubleValue());
        // Per channel the same sine reads 3 dB below the linked value.
        const double perChannel = expected - 10.0 * std::log10 (2.0);
        EXPECT_TRUE (std::abs (source - expected) < 0.1 || std::abs (source - perChannel) < 0.1)
            << at << " s: " << source << " against " << expected;
    }
}
} // namespace

namespace
{
// Integrated loudness (reference meter) of samples [from, to) of a mono WAV.
double loudnessOf (const juce::File& wav, double from, double to)
{
    const auto reader = readWav (wav);
    if (reader == nullptr)
        return 0.0;
    const int start = (int) (from * reader->sampleRate), count = (int) ((to - from) * reader->sampleRate);
    juce::AudioBuffer<float> samples (1, count);
    reader->read (&samples, 0, count, start, true, false);
    auto* meter = reference_meter_create (1, (unsigned long) reader->sampleRate, nullptr);
    reference_meter_add (meter, samples.getReadPointer (0), (unsigned long) count);
    const double loudness = reference_meter_integrated (meter);
    reference_meter_destroy (meter);
    return loudness;
}
} // namespace

// Ten NaN, infinite or finite but absurdly large samples in a file are
// leveled as silence: the output holds none and stays below full scale, the
// measurements go on, and after the burst the output is as loud as the clean
// file's.
TEST_F (LoudnessCapture, NonFiniteSamplesAreLeveledAsSilence)
{
    const auto clean = testsignals::noise (1, rate, 12.0, 0.02, 3);
    writeWav (file ("clean.wav"), clean, 1, rate);
    ASSERT_EQ (capture ({ "--capture", "--novideo", "--inputPath=clean.wav", "--outputPath=clean-out.wav" }).exitCode, 0);
    const double cleanLoudness = loudnessOf (file ("clean-out.wav"), 6.0, 12.0);

    for (const float value : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 3.0e38f,
                               -3.0e38f })
    {
        SCOPED_TRACE (value);
        auto damaged = clean;
        std::fill_n (damaged.begin() + (std::ptrdiff_t) (2.0 * rate), 10, value);
        writeWav (file ("damaged.wav"), damaged, 1, rate);

        const auto result = capture ({ "--capture", "--novideo", "--inputPath=damaged.wav", "--outputPath=out.wav",
                                       "--measurementsPath=m.csv" });
        ASSERT_EQ (result.exitCode, 0) << result.err;

        const auto reader = readWav (file ("out.wav"));
        ASSERT_NE (reader, nullptr);
        juce::AudioBuffer<float> output (1, (int) reader->lengthInSamples);
        reader->read (&output, 0, output.getNumSamples(), 0, true, false);
        const float* samples = output.getReadPointer (0);
        EXPECT_TRUE (std::all_of (samples, samples + output.getNumSamples(), [] (float v) { return std::abs (v) <= 1.0f; }));
        EXPECT_NEAR (loudnessOf (file ("out.wav"), 6.0, 12.0), cleanLoudness, 0.5);

        juce::StringArray rows;
        rows.addLines (file ("m.csv").loadFileAsString().trimEnd());
        ASSERT_GT (rows.size(), 11000);
        const auto last = juce::StringArray::fromTokens (rows[rows.size() - 1], ",", "");
        for (int column = 1; column <= 3; ++column)
            EXPECT_GT (last[column].getDoubleValue(), 0.0) << rows[rows.size() - 1];
    }
}
} // namespace loudness_capture_test
