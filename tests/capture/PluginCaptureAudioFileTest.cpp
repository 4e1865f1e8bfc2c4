// The capture's audio path: whole-file reading with repeats, the block loop's
// padding and latency alignment, and the output written through a temporary file.
#include "capture/PluginCaptureAudioFile.h"

#include "OpusTestFile.h"
#include "opus/OpusAudioFormat.h"

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace plugin_capture_audio_file_test
{
namespace
{
juce::File writeWav (const juce::File& file, const juce::AudioBuffer<float>& samples, double rate)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, (unsigned) samples.getNumChannels(), 32, {}, 0));
    stream.release();
    writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples());
    return file;
}

juce::AudioBuffer<float> ramp (int channels, int length)
{
    juce::AudioBuffer<float> buffer (channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            buffer.setSample (c, i, (float) (i + 1) / (float) length * (c == 0 ? 1.0f : -1.0f));
    return buffer;
}

struct Folder
{
    juce::TemporaryFile temp;
    juce::File dir = temp.getFile();
    Folder() { dir.createDirectory(); }
    ~Folder() { dir.deleteRecursively(); }
};

TEST (PluginCaptureAudioFile, ReadsWithRepeats)
{
    Folder folder;
    const auto input = ramp (2, 1000);
    const auto path = writeWav (folder.dir.getChildFile ("in.wav"), input, 44100.0).getFullPathName();

    PluginCaptureAudioFile file;
    PluginCaptureAudioFile::InputInfo info;
    juce::AudioBuffer<float> samples;

    ASSERT_EQ (file.readAudioFile (path, 2, info, samples), PluginCaptureAudioFile::ReadResult::ok);
    EXPECT_EQ (info.length, 2000);
    EXPECT_EQ (info.channels, 2);
    EXPECT_EQ (info.sampleRate, 44100.0);
    EXPECT_EQ (samples.getSample (1, 1999), input.getSample (1, 999));
    EXPECT_EQ (samples.getSample (0, 1000), input.getSample (0, 0));

    ASSERT_EQ (file.readAudioFile (path, 0, info, samples), PluginCaptureAudioFile::ReadResult::ok);
    EXPECT_EQ (info.length, 0);
    EXPECT_EQ (samples.getNumSamples(), 0);

    EXPECT_EQ (file.readAudioFile (folder.dir.getChildFile ("none.wav").getFullPathName(), 1, info, samples),
               PluginCaptureAudioFile::ReadResult::unreadable);
    EXPECT_EQ (file.readAudioFile (path, 3000000, info, samples), PluginCaptureAudioFile::ReadResult::tooLong);
}

// A file cut short (a copy or download that stopped) declares more frames than
// it holds: it is read up to its last whole frame, and the repeats follow that.
TEST (PluginCaptureAudioFile, AFileCutShortIsReadUpToItsLastWholeFrame)
{
    struct Case
    {
        const char* name;
        bool aiff;
        int bits, channels, cutBytes, framesLeft;
    };
    const Case cases[] = {
        { "complete float WAV", false, 32, 2, 0, 1000 },
        { "float WAV cut at a frame", false, 32, 2, 400 * 8, 600 },
        { "16-bit WAV cut inside a frame", false, 16, 2, 401 * 4 - 2, 599 },
        { "24-bit mono WAV cut to nothing", false, 24, 1, 1000 * 3, 0 },
        { "16-bit AIFF cut inside a frame", true, 16, 2, 250 * 4 + 1, 749 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Folder folder;
        const auto input = ramp (c.channels, 1000);
        const auto file = folder.dir.getChildFile (c.aiff ? "in.aiff" : "in.wav");
        {
            std::unique_ptr<juce::AudioFormat> format;
            if (c.aiff)
                format = std::make_unique<juce::AiffAudioFormat>();
            else
                format = std::make_unique<juce::WavAudioFormat>();
            auto stream = std::make_unique<juce::FileOutputStream> (file);
            std::unique_ptr<juce::AudioFormatWriter> writer (
                format->createWriterFor (stream.get(), 44100.0, (unsigned) c.channels, c.bits, {}, 0));
            ASSERT_NE (writer, nullptr);
            stream.release();
            writer->writeFromAudioSampleBuffer (input, 0, 1000);
        }
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        file.replaceWithData (bytes.getData(), bytes.getSize() - (size_t) c.cutBytes);

        PluginCaptureAudioFile reader;
        PluginCaptureAudioFile::InputInfo info;
        juce::AudioBuffer<float> samples;
        ASSERT_EQ (reader.readAudioFile (file.getFullPathName(), 2, info, samples), PluginCaptureAudioFile::ReadResult::ok);
        EXPECT_EQ (info.declaredFrames, 1000);
        EXPECT_EQ (info.fileFrames, c.framesLeft);
        EXPECT_EQ (info.length, 2 * c.framesLeft);
        ASSERT_EQ (samples.getNumSamples(), 2 * c.framesLeft);

        const float tolerance = c.bits == 32 ? 0.0f : 1.0e-4f;
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < c.framesLeft; ++i)
            {
                ASSERT_NEAR (samples.getSample (ch, i), input.getSample (ch, i), tolerance) << i;
                ASSERT_EQ (samples.getSample (ch, c.framesLeft + i), samples.getSample (ch, i)) << i;
            }
    }
}

// Ten seconds of stereo noise in each format read, large enough to be read in
// several pieces and, compressed, in many frames and pages.
enum class Format { wav, flac, vorbis, opus };

juce::File writeNoise (const juce::File& folder, Format format)
{
    juce::Random random (5);
    juce::AudioBuffer<float> noise (2, 480000);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < noise.getNumSamples(); ++i)
            noise.setSample (c, i, 0.25f * (random.nextFloat() - 0.5f));

    const char* names[] = { "in.wav", "in.flac", "in.ogg", "in.opus" };
    const auto file = folder.getChildFile (names[(int) format]);
    if (format == Format::opus)
    {
        EXPECT_TRUE (testsupport::writeOpus (file, noise));
        return file;
    }
    std::unique_ptr<juce::AudioFormat> codec;
    if (format == Format::wav)
        codec = std::make_unique<juce::WavAudioFormat>();
    else if (format == Format::flac)
        codec = std::make_unique<juce::FlacAudioFormat>();
    else
        codec = std::make_unique<juce::OggVorbisAudioFormat>();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (codec->createWriterFor (stream.get(), 48000.0, 2, 16, {}, 5));
    EXPECT_NE (writer, nullptr);
    if (writer != nullptr)
    {
        stream.release();
        writer->writeFromAudioSampleBuffer (noise, 0, noise.getNumSamples());
    }
    return file;
}

// Reads file once with stopRequested answering hook: the result and the number of times it was asked.
std::pair<PluginCaptureAudioFile::ReadResult, int> readAsking (const juce::File& file,
                                                               const std::function<bool (int call)>& hook,
                                                               juce::AudioBuffer<float>& samples)
{
    PluginCaptureAudioFile reader;
    reader.formatManager.registerFormat (new OpusAudioFormat(), false);
    int calls = 0;
    reader.stopRequested = [&calls, &hook] { return hook (++calls); };
    PluginCaptureAudioFile::InputInfo info;
    const auto result = reader.readAudioFile (file.getFullPathName(), 1, info, samples);
    return { result, calls };
}

// A signal while a long input is scanned or read ends the reading there, and
// a file cut short while it is read (a copy still being written, a disk
// filling up) is refused rather than read with silence where it was cut.
TEST (PluginCaptureAudioFile, AStopOrAFileCutWhileItIsReadEndsTheReading)
{
    using Read = PluginCaptureAudioFile::ReadResult;
    for (const auto format : { Format::wav, Format::flac, Format::vorbis, Format::opus })
    {
        SCOPED_TRACE ((int) format);
        Folder folder;
        const auto file = writeNoise (folder.dir, format);
        juce::AudioBuffer<float> samples;

        const auto [whole, calls] = readAsking (file, [] (int) { return false; }, samples);
        ASSERT_EQ (whole, Read::ok);
        ASSERT_EQ (samples.getNumSamples(), 480000);
        ASSERT_GE (calls, 8); // at least once for every piece read

        for (const int at : { 1, calls / 2, calls })
        {
            SCOPED_TRACE (at);
            const auto [stopped, asked] = readAsking (file, [at] (int call) { return call == at; }, samples);
            EXPECT_EQ (stopped, Read::stopped);
            EXPECT_EQ (asked, at);
            EXPECT_EQ (samples.getNumSamples(), 0);

            // A copy cut to half its bytes when the reading has come this far.
            const auto copy = folder.dir.getChildFile ("cut" + file.getFileExtension());
            ASSERT_TRUE (file.copyFileTo (copy));
            const auto size = copy.getSize();
            const auto [cut, _] = readAsking (
                copy,
                [at, &copy, size] (int call)
                {
                    if (call == at)
                    {
                        EXPECT_EQ (::truncate (copy.getFullPathName().toRawUTF8(), (off_t) (size / 2)), 0);
                    }
                    return false;
                },
                samples);
            EXPECT_EQ (cut, Read::changed);

            // Its mode changed and a hard link made to it meanwhile: the same
            // bytes, read as they are.
            const auto link = folder.dir.getChildFile ("link" + file.getFileExtension());
            link.deleteFile();
            const auto [touched, asks] = readAsking (
                file,
                [at, &file, &link] (int call)
                {
                    if (call == at)
                    {
                        EXPECT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0600), 0);
                        EXPECT_EQ (::link (file.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
                    }
                    return false;
                },
                samples);
            EXPECT_EQ (touched, Read::ok);
            EXPECT_EQ (samples.getNumSamples(), 480000);
        }
    }
}

// A processor of two channels that only delays by its latency, as the engine's look-ahead does.
std::function<void (juce::AudioBuffer<float>&, const PluginCaptureAudioFile::BlockInfo&)> delayedBy (int latency)
{
    auto delay = std::make_shared<std::array<std::deque<float>, 2>>();
    for (auto& d : *delay)
        d.assign ((size_t) latency, 0.0f);
    return [delay] (juce::AudioBuffer<float>& block, const PluginCaptureAudioFile::BlockInfo&)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block.getNumSamples(); ++i)
            {
                (*delay)[(size_t) ch].push_back (block.getSample (ch, i));
                block.setSample (ch, i, (*delay)[(size_t) ch].front());
                (*delay)[(size_t) ch].pop_front();
            }
    };
}

TEST (PluginCaptureAudioFile, OutputLinesUpWithTheInput)
{
    struct Case
    {
        int latency, blocks;
    };
    for (const auto& c : { Case { 0, 2 }, Case { 300, 3 } })
    {
        auto main = ramp (2, 1000);
        const auto input = main;
        std::vector<std::int64_t> starts;
        PluginCaptureAudioFile::Loop loop;
        loop.before = [&starts] (const PluginCaptureAudioFile::BlockInfo& b)
        {
            starts.push_back (b.position);
            return true;
        };
        loop.process = delayedBy (c.latency);

        PluginCaptureAudioFile::runBlocks (main, nullptr, 2, 2, 44100.0, { c.latency, 512 }, loop);

        // The output takes the input's place, as long as it, and lines up with it.
        EXPECT_EQ ((int) starts.size(), c.blocks);
        ASSERT_EQ (main.getNumSamples(), 1000);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 1000; ++i)
                ASSERT_EQ (main.getSample (ch, i), input.getSample (ch, i)) << c.latency << " " << i;
    }
}

TEST (PluginCaptureAudioFile, StopsEarlyAndKeepsTheSidechainInItsChannels)
{
    auto main = ramp (2, 2048);
    const auto input = main;
    auto sidechain = ramp (1, 2048);
    int blocks = 0;
    PluginCaptureAudioFile::Loop loop;
    loop.before = [] (const PluginCaptureAudioFile::BlockInfo& b) { return b.time < 0.02f; };
    loop.process = [&blocks, &sidechain] (juce::AudioBuffer<float>& block, const PluginCaptureAudioFile::BlockInfo& b)
    {
        EXPECT_EQ (block.getNumChannels(), 3);
        EXPECT_EQ (block.getSample (2, 0), sidechain.getSample (0, (int) b.position));
        ++blocks;
    };

    PluginCaptureAudioFile::runBlocks (main, &sidechain, 2, 3, 48000.0, { 0, 512 }, loop);
    EXPECT_EQ (blocks, 2); // 0 and 512 start before 20 ms; 1024 does not

    // What was not processed is the input as it was.
    ASSERT_EQ (main.getNumSamples(), 2048);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 1024; i < 2048; ++i)
            ASSERT_EQ (main.getSample (ch, i), input.getSample (ch, i)) << i;
}

// With a latency the output of the blocks run (here the input delayed and
// doubled) is shifted back by the latency into the input's place, and after
// an early stop the rest is the input itself, in its place, to the end.
TEST (PluginCaptureAudioFile, StopsEarlyBehindALatency)
{
    constexpr int latency = 300, length = 2048;
    for (const int stopAt : { 0, 1024, 2048 })
    {
        auto main = ramp (2, length);
        const auto input = main;
        PluginCaptureAudioFile::Loop loop;
        loop.before = [stopAt] (const PluginCaptureAudioFile::BlockInfo& b) { return b.position < stopAt; };
        loop.process = [delay = delayedBy (latency)] (juce::AudioBuffer<float>& block,
                                                       const PluginCaptureAudioFile::BlockInfo& info)
        {
            delay (block, info);
            block.applyGain (2.0f);
        };
        PluginCaptureAudioFile::runBlocks (main, nullptr, 2, 2, 48000.0, { latency, 512 }, loop);

        ASSERT_EQ (main.getNumSamples(), length);
        for (int ch = 0; ch < 2; ++ch)
            for (int k = 0; k < length; ++k)
            {
                const int j = k + latency; // the output sample that lands at k
                const float expected = j < stopAt ? 2.0f * input.getSample (ch, k) : input.getSample (ch, k);
                ASSERT_EQ (main.getSample (ch, k), expected) << stopAt << " " << k;
            }
    }
}

// A processing that starts over during the run (its delay line emptied, a
// new latency) is fed again from a warm-up before the first sample not yet
// written: the output still lines up with the input, every output block is
// handed on once and in order, and the blocks say how much of them was fed
// before.
TEST (PluginCaptureAudioFile, ARestartKeepsTheOutputInPlace)
{
    struct Case
    {
        int latency, restartLatency, restartAt, warmUp;
    };
    constexpr int length = 4000, blockSize = 256;
    for (const auto& c : { Case { 300, 1200, 2048, 0 }, Case { 1200, 300, 2048, 700 }, Case { 300, 300, 512, 6000 },
                           Case { 0, 600, 0, 100 }, Case { 600, 0, 3840, 1000 } })
    {
        SCOPED_TRACE (std::to_string (c.latency) + " to " + std::to_string (c.restartLatency) + " at "
                      + std::to_string (c.restartAt) + ", warm-up " + std::to_string (c.warmUp));
        auto main = ramp (2, length);
        const auto input = main;

        auto delay = std::make_shared<std::function<void (juce::AudioBuffer<float>&, const PluginCaptureAudioFile::BlockInfo&)>> (
            delayedBy (c.latency));
        bool restartDue = false;
        std::int64_t fedAgain = 0;
        std::vector<std::int64_t> written;

        PluginCaptureAudioFile::Loop loop;
        loop.before = [&] (const PluginCaptureAudioFile::BlockInfo& b)
        {
            if (b.position == c.restartAt)
            {
                *delay = delayedBy (c.restartLatency);
                restartDue = true;
            }
            return true;
        };
        loop.restarted = [&]() -> std::optional<int>
        {
            if (! std::exchange (restartDue, false))
                return std::nullopt;
            return c.restartLatency;
        };
        loop.process = [&] (juce::AudioBuffer<float>& block, const PluginCaptureAudioFile::BlockInfo& b)
        {
            fedAgain += b.fedBefore;
            (*delay) (block, b);
            block.applyGain (2.0f);
        };
        loop.written = [&] (const PluginCaptureAudioFile::BlockInfo& b) { written.push_back (b.position); };

        PluginCaptureAudioFile::runBlocks (main, nullptr, 2, 2, 48000.0, { c.latency, blockSize, c.warmUp }, loop);

        ASSERT_EQ (main.getNumSamples(), length);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < length; ++i)
                ASSERT_EQ (main.getSample (ch, i), 2.0f * input.getSample (ch, i)) << i;

        // Fed again: from the warm-up's start to where the input had been fed.
        const int writtenAtRestart = std::max (c.restartAt - c.latency, 0);
        EXPECT_EQ (fedAgain, c.restartAt - std::max (writtenAtRestart - c.warmUp, 0));

        ASSERT_EQ ((int) written.size(), (length + blockSize - 1) / blockSize);
        for (size_t k = 0; k < written.size(); ++k)
            EXPECT_EQ (written[k], (std::int64_t) k * blockSize);
    }
}

TEST (PluginCaptureAudioFile, OutputReplacesItsTargetOnlyWhenComplete)
{
    Folder folder;
    const auto target = folder.dir.getChildFile ("out.wav");
    target.replaceWithText ("old");

    EXPECT_TRUE (PluginCaptureAudioFile::checkOutputTarget (target).isEmpty());
    EXPECT_FALSE (PluginCaptureAudioFile::checkOutputTarget (folder.dir.getChildFile ("no/out.wav")).isEmpty());
    EXPECT_FALSE (PluginCaptureAudioFile::checkOutputTarget (folder.dir).isEmpty());
    EXPECT_EQ (target.loadFileAsString(), "old");

    const auto output = ramp (2, 1536);
    ASSERT_TRUE (PluginCaptureAudioFile::writeOutput (target, output, 300, 1000, 44100.0).isEmpty());
    EXPECT_EQ (folder.dir.getNumberOfChildFiles (juce::File::findFiles), 1); // no temporary left

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (target));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, 1000);
    EXPECT_EQ (reader->bitsPerSample, 32u);
    EXPECT_TRUE (reader->usesFloatingPointData);
    juce::AudioBuffer<float> back (2, 1000);
    reader->read (&back, 0, 1000, 0, true, true);
    EXPECT_EQ (back.getSample (1, 0), output.getSample (1, 300));
    EXPECT_EQ (back.getSample (0, 999), output.getSample (0, 1299));
}
} // namespace
} // namespace plugin_capture_audio_file_test
