// File mode reads a file by what it holds, as the command line does: a cut
// file as far as it holds audio, with the command line's line; a WAV of
// unknown sizes to its end; a file too large for memory refused before its
// samples are allocated. And what a file leaves behind: the engine at the
// device's rate once the file is closed, histograms that count what the
// timeline holds, a batch export that can run twice, and no export without a
// loaded file.
#include "files/FileTestSupport.h"

#include "capture/LoudnessCapture.h"
#include "engine/LoudnessTimelineUpdates.h"
#include "files/LoudnessAudioFile.h"
#include "files/LoudnessAudioFilePlaybackState.h"
#include "processor/LoudnessAudioProcessor.h"

#include "ScopedProcessState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace loudness_audio_file_content_test
{
namespace
{
using filetests::writeFile;

constexpr juce::uint32 unknownSize = 0xffffffffu;

// Where a RIFF file's chunk starts (at its id), or -1.
juce::int64 findChunk (const juce::MemoryBlock& bytes, const char* id)
{
    for (size_t i = 12; i + 8 <= bytes.getSize();)
    {
        const auto* at = static_cast<const char*> (bytes.getData()) + i;
        if (std::memcmp (at, id, 4) == 0)
            return (juce::int64) i;
        i += 8 + ((juce::ByteOrder::littleEndianInt (at + 4) + 1u) & ~1u);
    }
    return -1;
}

// Rewrites the RIFF size and the data chunk's size of a WAV; the data's offset.
juce::int64 setWavSizes (const juce::File& file, juce::uint32 riffSize, juce::uint32 dataSize)
{
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        return -1;
    const auto data = findChunk (bytes, "data");
    if (data < 0)
        return -1;
    auto* raw = static_cast<char*> (bytes.getData());
    std::memcpy (raw + 4, &riffSize, 4);
    std::memcpy (raw + data + 4, &dataSize, 4);
    return file.replaceWithData (bytes.getData(), bytes.getSize()) ? data + 8 : -1;
}

juce::int64 wavFrames (const juce::File& file, double* rate = nullptr, int* channels = nullptr)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return -1;
    if (rate != nullptr)
        *rate = reader->sampleRate;
    if (channels != nullptr)
        *channels = (int) reader->numChannels;
    return reader->lengthInSamples;
}

struct ContentFixture : filetests::ProcessorFixture
{
    bool exportTo (const juce::File& target)
    {
        const auto path = target.getFullPathName();
        return audioFile.exportFile (playback, &path, true);
    }

    bool statusStartsWith (const juce::String& start) const
    {
        for (const auto& status : receiver.statuses)
            if (status.startsWith (start))
                return true;
        return false;
    }

    juce::String statuses() const { return receiver.statuses.joinIntoString (" | "); }

    // The values of one measurement of (type, channel 0) that the timeline
    // holds as finite, and the histogram's count of them.
    std::pair<std::int64_t, std::int64_t> timelineAndHistogram (LoudnessWindowType type, MeasurementType measurement)
    {
        auto& engine = processor.engine;
        Loudness::TimelineProtector::Lock lock (engine.timeline);
        const std::lock_guard history (engine.historyMutex);
        std::int64_t finite = 0;
        for (int b = 0; b < lock->timeline.getBlockCount(); ++b)
            if (const auto* slot = lock->timeline.getMeasurement (b, type, 0))
                finite += std::isfinite (slot->getMeasurement (measurement)) ? 1 : 0;
        return { finite, engine.history.getLoudnessHistograms().getHistogramTotal (0, type, measurement) };
    }
};

// A programme that moves: the leveler has something to do.
juce::AudioBuffer<float> programme (int channels, double rate, double seconds)
{
    auto samples = filetests::sine (channels, rate, 1000.0, 0.3f, (int) (rate * seconds));
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples.getNumSamples(); ++i)
            samples.setSample (c, i, samples.getSample (c, i) * (0.2f + 0.8f * (float) ((i / (int) rate) % 3) / 2.0f));
    return samples;
}
} // namespace

TEST_F (ContentFixture, CutFilesLoadAndExportAsFarAsTheyHoldWithTheCommandLinesLine)
{
    constexpr int frames = 6 * 48000;
    for (const char* name : { "cut.wav", "cut.flac", "cut.aiff" })
    {
        SCOPED_TRACE (name);
        receiver.statuses.clear();
        const auto source = folder.file (name);
        ASSERT_TRUE (writeFile (source, programme (2, 48000.0, 6.0), 48000.0));
        std::filesystem::resize_file (source.getFullPathName().toStdString(), (std::uintmax_t) source.getSize() / 4);

        ASSERT_TRUE (load (source)) << statuses();
        const auto held = audioFile.getLength();
        EXPECT_GT (held, frames / 8);
        EXPECT_LT (held, frames / 3);
        EXPECT_TRUE (statusStartsWith ("The file is cut short: " + source.getFullPathName() + " holds " + juce::String (held)
                                       + " of the " + juce::String (frames) + " frames its header declares"))
            << statuses();

        const auto target = folder.file (juce::String (name) + ".out.wav");
        ASSERT_TRUE (exportTo (target));
        const int block = processor.engine.getBlocksize();
        EXPECT_EQ (wavFrames (target), (held + block - 1) / block * block);
    }
}

// ffmpeg writing to a pipe, or a recording stopped before it could finish its
// header, leaves both sizes at "unknown": the file is read to its end, and the
// header's claim of 2^32 bytes is never allocated (the limit here would make
// that allocation fail).
TEST_F (ContentFixture, UnknownSizeWavIsReadToItsEndWithoutTakingItsClaimedLength)
{
    constexpr int frames = 2 * 44100;
    const auto source = folder.file ("piped.wav");
    ASSERT_TRUE (writeFile (source, programme (2, 44100.0, 2.0), 44100.0));
    ASSERT_GT (setWavSizes (source, unknownSize, unknownSize), 0);

    bool loaded = false;
    {
        testsupport::ScopedAddressSpaceHeadroom headroom (3u << 30);
        ASSERT_TRUE (headroom.applied);
        loaded = load (source);
    }
    ASSERT_TRUE (loaded) << statuses();
    EXPECT_EQ (audioFile.getLength(), frames);
    EXPECT_FALSE (statusStartsWith ("The file is cut short")) << statuses();
}

// A file whose samples cannot be held is refused before they are allocated,
// with what it would need; nothing of the engine changes. The file is sparse:
// its 2 GB of audio take no disc space.
TEST_F (ContentFixture, FileTooLargeForMemoryIsRefusedBeforeAnythingIsAllocated)
{
    constexpr juce::uint32 dataBytes = 0x7fff0000u;
    const auto source = folder.file ("huge.wav");
    ASSERT_TRUE (writeFile (source, filetests::sine (2, 48000.0, 1000.0, 0.1f, 4800), 48000.0));
    const auto dataStart = setWavSizes (source, dataBytes + 36, dataBytes);
    ASSERT_GT (dataStart, 0);
    std::filesystem::resize_file (source.getFullPathName().toStdString(), (std::uintmax_t) dataStart + dataBytes);

    const auto rateBefore = processor.engine.getCurrentSampleRate();
    bool loaded = true;
    {
        testsupport::ScopedAddressSpaceHeadroom headroom (512u << 20);
        ASSERT_TRUE (headroom.applied);
        loaded = load (source);
    }
    EXPECT_FALSE (loaded);
    EXPECT_EQ (audioFile.getState(), AUDIO_FILE_STATE_NONE);
    EXPECT_EQ (audioFile.getSamples().getNumSamples(), 0);
    EXPECT_EQ (processor.engine.getCurrentSampleRate(), rateBefore);
    EXPECT_TRUE (statusStartsWith ("Error: The file's 11185 s in 2 channels need about ")) << statuses();
    EXPECT_TRUE (receiver.statuses.joinIntoString ("\n").contains ("GiB of memory, more than this machine can give: "
                                                                   + source.getFullPathName()))
        << statuses();
}

TEST_F (ContentFixture, LiveInputIsMeasuredAtTheDevicesRateOnceAFileOfAnotherRateIsClosed)
{
    constexpr double deviceRate = 48000.0;
    processor.setRateAndBufferSizeDetails (deviceRate, 512);
    processor.prepareToPlay (deviceRate, 512);
    auto& engine = processor.engine;
    ASSERT_EQ (engine.getCurrentSampleRate(), (float) deviceRate);

    for (const double rate : { 44100.0, 96000.0, 22050.0 })
    {
        SCOPED_TRACE (rate);
        const auto source = folder.file ("rate-" + juce::String ((int) rate) + ".wav");
        ASSERT_TRUE (writeFile (source, programme (2, rate, 2.0), rate));

        // Loaded and closed; loaded, exported and closed.
        for (const bool exported : { false, true })
        {
            SCOPED_TRACE (exported);
            ASSERT_TRUE (load (source));
            EXPECT_EQ (engine.getCurrentSampleRate(), (float) rate); // the file's, while it is open
            if (exported)
            {
                ASSERT_TRUE (exportTo (folder.file ("rate.out.wav")));
            }
            processor.closeAudioFile();
            EXPECT_EQ (engine.getCurrentSampleRate(), (float) deviceRate);
            EXPECT_EQ (engine.getChannelCount(), 2);
        }
    }

    // A load stopped once the engine had taken the file's rate: the file is
    // closed, and the device's rate comes back.
    const auto stopped = folder.file ("stopped.wav");
    ASSERT_TRUE (writeFile (stopped, programme (2, 96000.0, 2.0), 96000.0));
    receiver.stopAfter = 3;
    processor.loadAudioFiles ({ stopped.getFullPathName() });
    receiver.stopAfter = -1;
    EXPECT_EQ (audioFile.getState(), AUDIO_FILE_STATE_NONE);
    EXPECT_EQ (engine.getCurrentSampleRate(), (float) deviceRate);
}

// Playback writes each block's output; the optimisation writes every
// block's output back as no value; a later playback writes them again: the
// histogram counts each value the timeline holds, once.
TEST_F (ContentFixture, OutputHistogramCountsWhatTheTimelineHoldsAfterAnOptimisationAndALaterWrite)
{
    const auto source = folder.file ("optimise.wav");
    ASSERT_TRUE (writeFile (source, programme (2, 48000.0, 8.0), 48000.0));
    ASSERT_TRUE (load (source));
    auto& engine = processor.engine;
    const auto type = engine.getCurrentLoudnessType();
    ASSERT_TRUE (engine.history.getLoudnessHistograms().isStored (type, MEASUREMENT_TYPE_OUTPUT));

    int blocks = 0;
    const auto counted = [] (std::int64_t n) { return std::pair<std::int64_t, std::int64_t> { n, n }; };
    const auto play = [&]
    {
        Loudness::TimelineProtector::Lock lock (engine.timeline);
        const std::lock_guard history (engine.historyMutex);
        blocks = lock->timeline.getBlockCount();
        LoudnessMeasurement written;
        written.setMeasurement (MEASUREMENT_TYPE_OUTPUT, -23.0f);
        for (int b = 0; b < blocks; ++b)
            LoudnessTimelineUpdates::updateLoudnessMeasurement (engine.history, lock->timeline, b, type, 0, written,
                                                                MEASUREMENT_TYPE_OUTPUT, true);
    };

    play();
    ASSERT_GT (blocks, 50);
    EXPECT_EQ (timelineAndHistogram (type, MEASUREMENT_TYPE_OUTPUT), counted (blocks));

    ASSERT_TRUE (audioFile.optimize (playback));
    const auto [afterRun, countedAfterRun] = timelineAndHistogram (type, MEASUREMENT_TYPE_OUTPUT);
    EXPECT_EQ (countedAfterRun, afterRun);

    play();
    EXPECT_EQ (timelineAndHistogram (type, MEASUREMENT_TYPE_OUTPUT), counted (blocks));
}

TEST_F (ContentFixture, AnalysisWithALearnSwitchOnKeepsTheSourceHistogram)
{
    const auto source = folder.file ("learn.wav");
    ASSERT_TRUE (writeFile (source, programme (2, 48000.0, 20.0), 48000.0));
    auto& engine = processor.engine;

    std::vector<std::int64_t> unlearned;
    for (const int learn : { -1, (int) BoolParam::learnSource, (int) BoolParam::learnTarget })
    {
        SCOPED_TRACE (learn);
        engine.setBool (BoolParam::learnSource, learn == BoolParam::learnSource);
        engine.setBool (BoolParam::learnTarget, learn == BoolParam::learnTarget);
        ASSERT_TRUE (load (source));

        std::vector<std::int64_t> totals;
        {
            const std::lock_guard history (engine.historyMutex);
            const auto& histograms = engine.history.getLoudnessHistograms();
            for (const auto type : EnumLoudnessTypes)
                if (histograms.isStored (type, MEASUREMENT_TYPE_SOURCE))
                    totals.push_back (histograms.getHistogramTotal (0, type, MEASUREMENT_TYPE_SOURCE));
        }
        processor.closeAudioFile();

        ASSERT_FALSE (totals.empty());
        if (learn < 0)
        {
            for (const auto total : totals)
                EXPECT_GT (total, 100);
            unlearned = totals;
        }
        else
        {
            EXPECT_EQ (totals, unlearned);
        }
    }
}

TEST_F (ContentFixture, ExportWithoutALoadedFileIsRefusedAndWritesNothing)
{
    const auto target = folder.file ("nothing.wav");
    EXPECT_FALSE (exportTo (target));
    EXPECT_FALSE (target.exists());
    EXPECT_TRUE (statusStartsWith ("Error: No audio file is loaded")) << statuses();

    // The command line refuses such a run before it levels anything.
    const auto withActions = [this] (const juce::StringArray& actions)
    {
        auto arguments = actions;
        arguments.addArray ({ "--capture", "--exportPath=" + folder.file ("e.wav").getFullPathName() });
        LoudnessCapture capture (arguments);
        capture.options.read (capture.arguments);
        capture.addAutomationParameters (capture, {});
        capture.scanAutomationArguments (arguments);
        return capture.checkSpecialActions();
    };
    EXPECT_TRUE (withActions ({ "--export=1,1" }).startsWith ("Capture option --export needs the input loaded before it"));
    EXPECT_TRUE (withActions ({ "--export=1,1", "--load=1,2" }).isNotEmpty());
    EXPECT_EQ (withActions ({ "--load=1,0", "--export=1,1" }), juce::String());
}

// Each file's own audio under its own name, in both runs: the rates and
// channel counts tell the files apart.
TEST_F (ContentFixture, BatchExportRunTwiceWritesEveryFileUnderItsOwnName)
{
    struct Input
    {
        const char* name;
        double rate;
        int channels;
    };
    const Input inputs[] = { { "first.wav", 48000.0, 2 }, { "second.flac", 44100.0, 1 }, { "third.wav", 32000.0, 2 } };
    juce::StringArray paths;
    for (const auto& input : inputs)
    {
        const auto file = folder.file (input.name);
        ASSERT_TRUE (writeFile (file, programme (input.channels, input.rate, 1.0), input.rate));
        paths.add (file.getFullPathName());
    }
    ASSERT_TRUE (audioFile.loadFiles (playback, paths, true));

    const auto out = folder.file ("out");
    for (int run = 0; run < 2; ++run)
    {
        SCOPED_TRACE (run);
        out.deleteRecursively();
        ASSERT_TRUE (audioFile.exportBatch (playback, out, "%filename%-optimized"));
        EXPECT_EQ (audioFile.exportedFiles.size(), 3);
        for (const auto& input : inputs)
        {
            SCOPED_TRACE (input.name);
            double rate = 0.0;
            int channels = 0;
            const auto target = out.getChildFile (juce::File (input.name).getFileNameWithoutExtension() + "-optimized.wav");
            EXPECT_GT (wavFrames (target, &rate, &channels), 0);
            EXPECT_EQ (rate, input.rate);
            EXPECT_EQ (channels, input.channels);
        }
        // The file loaded last is the list's first.
        EXPECT_EQ (audioFile.fileList.front().getFileName(), run == 0 ? "third.wav" : "second.flac");
        EXPECT_EQ (audioFile.getSampleRate(), run == 0 ? 32000.0 : 44100.0);
    }
}
} // namespace loudness_audio_file_content_test
