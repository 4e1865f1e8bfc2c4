// Audio-source parity: one stereo file leveled through the plug-in's ARA path
// for a whole audio source and through the processor's plain audio-file path,
// at the source's rate and at another one. The two renders must agree once the
// plain one is shifted by its leveler latency, with the same latency and the
// same source ranges. On the way the ARA pass checks the source's preview
// (silent in real time, the host's audio offline) while it loads and while its
// loading lock is held, a jump back on the host's timeline, two processors
// rendering it at once, and that invalidating its analysis closes it.
#include "LoudnessTest/LoudnessARATest.h"

#include "PluginTests/PluginTests.h"
#include "ara/ARADocumentController.h"
#include "ara/LoudnessARAAudioSource.h"
#include "ara/LoudnessARAPlaybackRegion.h"
#include "engine/Loudness.h"
#include "files/LoudnessAudioFile.h"
#include "files/LoudnessAudioFilePlaybackState.h"

#include <array>
#include <cmath>
#include <limits>
#include <sstream>

namespace
{
constexpr int parityBlockSize = 1024;

// The lowest min and highest max of each loudness type over the channels of a
// source range cache (-70 and 0 for an empty cache).
struct SourceRangeExtremes
{
    // Both arrays are indexed by loudness type, so the two passes can be compared entry by entry.
    std::array<float, LOUDNESS_TYPE_COUNT> lowest {};
    std::array<float, LOUDNESS_TYPE_COUNT> highest {};
};

// The lock is taken first because the cache is handed out against it, and it is held until the
// last channel has been read.
SourceRangeExtremes collectSourceRangeExtremes (Loudness& engine)
{
    SourceRangeExtremes extremes;
    Loudness::TimelineProtector::Lock lock (engine.timeline);
    const auto& cache = engine.getSourceRangeCache (lock);

    for (size_t type = 0; type < extremes.lowest.size(); ++type)
    {
        // Finite values for an empty cache keep the later subtraction defined: two empty caches
        // differ by 0, where infinity minus infinity would give NaN.
        if (cache.empty())
        {
            extremes.lowest[type] = -70.0f;
            extremes.highest[type] = 0.0f;
            continue;
        }

        // Starting from the opposite infinities lets the first channel replace both values,
        // whatever its range.
        extremes.lowest[type] = std::numeric_limits<float>::infinity();
        extremes.highest[type] = -std::numeric_limits<float>::infinity();
        for (const auto& channel : cache)
        {
            extremes.lowest[type] = std::min (extremes.lowest[type], channel[type].min);
            extremes.highest[type] = std::max (extremes.highest[type], channel[type].max);
        }
    }
    return extremes;
}

// Adds the two parts of the delay under one context lock, so both come from the same state of the
// engine.
int engineLatency (Loudness& engine)
{
    Loudness::Context::Lock lock (engine.context);
    return lock->processingDelaySamples + lock->extraLatency;
}

// samples × to / from, raised to whole samples.
int scaledLength (std::int64_t samples, double to, double from)
{
    // For example, 1000 samples at 44100 Hz become 1088.4 at 48000 Hz and are raised to 1089, so
    // the tail of the file is not cut off.
    return (int) std::ceil ((double) samples * to / from);
}

// Sets only the playing flag and the sample position, which is what the passes vary from block to
// block.
juce::AudioPlayHead::PositionInfo playingAt (std::int64_t timelineSample)
{
    juce::AudioPlayHead::PositionInfo position;
    position.setIsPlaying (true);
    position.setTimeInSamples (timelineSample);
    return position;
}

// What one ARA pass hands to the comparison.
struct ARAParityPassResult
{
    juce::AudioBuffer<float> render;
    SourceRangeExtremes extremes;
    // Read from the engine right after the render, before the pass invalidates the analysis.
    int araLatency = 0;
};

// What the case builds once and every pass uses.
struct ParityFixture
{
    // The pointers in this struct own nothing. The reader, the host and the document behind the
    // targets live in the test function and must outlast the passes.
    LoudnessARAAudioSource* audioSourceTarget = nullptr;
    LoudnessARAPlaybackRegion* playbackRegionTarget = nullptr;
    TimingMode timingMode = TIMING_MODE_TRADITIONAL;
    juce::AudioChannelSet layout;
    double sourceSampleRate = 0.0;
    int sourceSampleCount = 0;
    int sourceChannelCount = 0;
    LoudnessARATestAudioSource* host = nullptr;
    juce::AudioFormatReader* reader = nullptr;
    juce::File file;
};

// Releases a pass's processors from the target on every way out of the pass.
struct ReleaseProcessorsOnExit
{
    // Must be declared after the processors it lists, so that it runs before they are destroyed
    // and the target is not left holding a dead processor.
    LoudnessARATarget& target;
    std::vector<LoudnessAudioProcessor*> processors;
    ~ReleaseProcessorsOnExit()
    {
        for (auto* processor : processors)
            target.releaseProcessor (processor);
    }
};

// The plain audio-file path: the processor's own file played block by block.
juce::AudioBuffer<float> runPlainPass (const ParityFixture& fixture, double rate, int& latency,
                                       SourceRangeExtremes& extremes)
{
    constexpr const char* function = "runARAAudioSourceParityTest";

    // A new processor for each rate, set up with the same parameters, layout and block size as the
    // ARA pass, so that the path taken is what differs between the renders.
    LoudnessAudioProcessor processor ("OrlekTest");
    processor.setRateAndBufferSizeDetails (rate, parityBlockSize);

    auto& engine = processor.engine;
    LoudnessARATest::configureARAParityState (engine, fixture.timingMode, parityBlockSize, rate);
    LoudnessARATest::updateLoudnessPlayback (engine, fixture.layout, rate, parityBlockSize);

    auto& audioFile = processor.audioFileModel;
    // The ARA render is compared sample by sample, so the plain one must not be shaped by a fade.
    audioFile.fadeEnabled = false;

    struct CloseOnExit
    {
        // Declared before the file is loaded, so the file is closed on the message thread's terms
        // through callSync however the pass ends, and before the processor goes.
        LoudnessAudioProcessor& processor;
        ~CloseOnExit()
        {
            PluginTests::callSync ([this] { processor.closeAudioFile(); });
        }
    } closeOnExit { processor };

    PluginTests::callSync ([&] { processor.loadAudioFiles ({ fixture.file.getFullPathName() }); });
    // The length is counted in the file's own samples and not at the playback rate, so it must
    // equal the source count in both passes.
    LOUDNESS_ARA_TEST_EXPECT (audioFile.getState() >= 2 && audioFile.getLength() == fixture.sourceSampleCount,
                              "audioFile.getState() >= 2 && audioFile.getLength() == sourceSampleCount", function);

    PluginTests::callSync ([&] { audioFile.startPlayback (processor.filePlayback, 0); });

    // Whole blocks, because the loop below writes a full block each time: 100000 samples become 98
    // blocks, or 100352 samples, and the last copy still fits.
    const int length = LoudnessARATest::roundUpToBlocks (
        scaledLength (audioFile.getLength(), rate, fixture.sourceSampleRate), parityBlockSize);
    juce::AudioBuffer<float> render (fixture.sourceChannelCount, length);
    juce::AudioBuffer<float> block (fixture.sourceChannelCount, parityBlockSize);

    for (int start = 0; start < length; start += parityBlockSize)
    {
        // The block is reused, so the previous output is wiped before the next call. The cleared
        // flag saves wiping a block that is already silent.
        if (! block.hasBeenCleared())
            block.clear();
        audioFile.processBlock (processor.filePlayback, block, false);

        for (int channel = 0; channel < fixture.sourceChannelCount; ++channel)
        {
            // A block still marked as cleared received no audio, so silence is written for it. The
            // render buffer starts out undefined and needs each block filled one way or the other.
            if (block.hasBeenCleared())
                render.clear (channel, start, parityBlockSize);
            else
                render.copyFrom (channel, start, block, channel, 0, parityBlockSize);
        }
    }

    // Read after playback and before the guard closes the file, so latency and ranges belong to
    // the engine that made this render.
    latency = engineLatency (engine);
    extremes = collectSourceRangeExtremes (engine);
    return render;
}

// The ARA path: the source target loaded, previewed, rendered, restarted and
// played by two processors at once.
ARAParityPassResult runARAParityPass (const ParityFixture& fixture, double rate)
{
    constexpr const char* function = "runARAParityPass";
    auto* target = fixture.audioSourceTarget;
    auto& host = *fixture.host;
    const int channels = fixture.sourceChannelCount;
    // Rates within 1 Hz count as equal. The flag selects the delayed load, the extra preview check
    // and the expected number of readers.
    const bool resampled = std::abs (rate - fixture.sourceSampleRate) > 1.0;

    auto first = std::make_unique<LoudnessAudioProcessor> ("OrlekTest");
    std::unique_ptr<LoudnessAudioProcessor> second;
    // Holds the first processor now. The second is added when it is created and taken off again
    // before it is destroyed.
    ReleaseProcessorsOnExit release { *target, { first.get() } };

    first->setRateAndBufferSizeDetails (rate, parityBlockSize);
    auto* playbackState = target->getPlaybackState (first.get(), nullptr);

    auto& engine = target->engine;
    // The target outlives a single pass, unlike the processors made here, so its engine may still
    // carry the parameters of the pass at the other rate.
    engine.resetParams (true, true, true);
    LoudnessARATest::syncARAParamRanges (&engine, &first->engine);
    LoudnessARATest::configureARAParityState (engine, fixture.timingMode, parityBlockSize, rate);
    LoudnessARATest::updateLoudnessPlayback (engine, fixture.layout, rate, parityBlockSize);

    // Slowed reads in the resampled pass keep the load going long enough for the preview to be
    // checked while it runs.
    host.readDelayMs = resampled ? 10 : 0;
    // Counts from zero in each pass, so the check after loading sees only the readers this pass
    // created.
    host.readerCreateCount = 0;

    target->prepareToPlay (first.get(), rate, nullptr);
    // The same call again with the same rate. At the source's rate just one reader may have been
    // created by the time loading ends, so the repeat must not open another.
    target->prepareToPlay (first.get(), rate, nullptr);

    // The preview block at timeline sample 2085, in source samples.
    constexpr int previewStart = 2085;
    const double start = fixture.playbackRegionTarget->getStartInPlaybackTime();
    const double duration = fixture.playbackRegionTarget->getDurationInPlaybackTime();
    // Rounded to the nearest sample. The end is held at or after the start, so a negative duration
    // cannot turn the span around.
    const auto startSample = (std::int64_t) std::floor (start * rate + 0.5);
    const auto endSample = (std::int64_t) std::floor (std::max (start + duration, start) * rate + 0.5);
    // Source samples per playback sample. A clip of 441000 samples at 44100 Hz spans 480000 at
    // 48000 Hz, which gives 0.91875. At equal rates it is 1.
    const double ratio = (double) fixture.sourceSampleCount / (double) (endSample - startSample);
    // With a ratio of 0.91875 the block starts at source position 1915.59, so reading starts at
    // sample 1915. The clip's start is not subtracted, so this counts on a clip that begins at
    // timeline 0.
    const auto sourceReadOffset = (std::int64_t) std::floor (previewStart * ratio);
    // Up to the sample under the block's last output, plus that sample itself and its right
    // neighbour. With the same ratio the last position is 2855.48, so 2855 - 1915 + 2 = 942
    // samples are read.
    const int sourceReadLength = (int) ((std::int64_t) std::floor (1023 * ratio + previewStart * ratio)
                                        - sourceReadOffset + 2);

    juce::AudioBuffer<float> sourceBlock (channels, sourceReadLength);
    LOUDNESS_ARA_TEST_EXPECT (fixture.reader->read (&sourceBlock, 0, sourceReadLength, sourceReadOffset, true, true),
                              "reader.read(&sourceBlock, 0, sourceReadLength, sourceReadOffset, true, true)", function);

    // The host's audio at the playback rate, linearly interpolated.
    juce::AudioBuffer<float> expectedPreview (channels, parityBlockSize);
    for (int channel = 0; channel < channels; ++channel)
    {
        const float* s = sourceBlock.getReadPointer (channel);
        for (int i = 0; i < parityBlockSize; ++i)
        {
            // Position inside sourceBlock. For the last output sample in the example it is 940.48,
            // so samples 940 and 941 are used, the latter being the last one read.
            const double p = i * ratio + previewStart * ratio - (double) sourceReadOffset;
            const auto k = (int) std::floor (p);
            // At a ratio of 1 the fraction is 0 and the source sample passes through unchanged.
            expectedPreview.setSample (channel, i, (float) (s[k] + (s[k + 1] - s[k]) * (p - k)));
        }
    }

    juce::AudioBuffer<float> previewBlock (channels, parityBlockSize);
    const auto previewPosition = playingAt (previewStart);

    // Renders the same block twice from one position, first in real time and then offline. The
    // label tells which state of the target the check ran in.
    const auto checkARAPreview = [&] (const std::string& label)
    {
        // A newly made buffer has undefined contents and is not marked as cleared, so it is wiped
        // before the silence check reads it.
        if (! previewBlock.hasBeenCleared())
            previewBlock.clear();
        LoudnessARATest::processARASourceBlock (target, *first, previewBlock, previewPosition);
        const float realtimePreviewPeak = LoudnessARATest::peakOf (previewBlock, parityBlockSize);
        const auto silentText = label + " realtimePreviewPeak=" + std::to_string (realtimePreviewPeak);
        LOUDNESS_ARA_TEST_EXPECT (realtimePreviewPeak == 0.0f, silentText.c_str(), "operator()");

        first->setNonRealtime (true);
        LoudnessARATest::processARASourceBlock (target, *first, previewBlock, previewPosition);
        // Real-time mode is restored before the result is judged, so the later blocks of the pass
        // are not rendered as offline ones.
        first->setNonRealtime (false);

        const float previewDelta = LoudnessARATest::measureRenderDelta (previewBlock, 0, expectedPreview,
                                                                        parityBlockSize).peak;
        const auto previewText = label + " previewDelta=" + std::to_string (previewDelta);
        // Room for rounding only: the target's preview has to follow the same positions and the
        // same linear interpolation as the block computed above.
        LOUDNESS_ARA_TEST_EXPECT (previewDelta <= 1e-6f, previewText.c_str(), "operator()");
    };

    if (resampled)
    {
        checkARAPreview ("loading");
        // The delay is needed only while the first preview check runs. Removing it lets the rest
        // of the load go at full speed.
        host.readDelayMs = 0;
    }

    LOUDNESS_ARA_TEST_EXPECT (LoudnessARATest::waitUntilARATargetsReady ({ target }),
                              "waitUntilARATargetsReady({ audioSourceTarget })", function);
    LOUDNESS_ARA_TEST_EXPECT (host.readerCreateCount.load() == (resampled ? 2 : 1),
                              "host.readerCreateCount == (resampled ? 2 : 1)", function);

    // The same preview is expected from a target that is fully loaded while something else holds
    // its loading lock. This runs in both passes.
    LoudnessARATest::runWhileARATargetLoadingLocked (target, [&] { checkARAPreview ("loaded and locked"); });

    // The load and the reader are locals of this call and stay alive until the load has run. If
    // there is nothing to prepare, the load is skipped and the check below judges the file as it
    // stands.
    PluginTests::callSync ([&]
    {
        LoudnessAudioProcessor::ARATargetLoad load;
        std::unique_ptr<juce::AudioFormatReader> reader;
        if (first->prepareARATargetLoad (target, true, load, reader))
            first->runARATargetLoad (target, load);
    });
    LOUDNESS_ARA_TEST_EXPECT (target->audioFile.getState() >= 2
                                  && target->audioFile.getLength() == fixture.sourceSampleCount,
                              "audioFile.getState() >= 2 && audioFile.getLength() == sourceSampleCount", function);

    // Playback goes back to the beginning, so the render lines up with the plain pass, which also
    // starts at 0.
    PluginTests::callSync ([&] { target->audioFile.startPlayback (*playbackState, 0); });

    // The same formula as in the plain pass. The comparison later requires both renders to have
    // the same length.
    const int renderSampleCount = LoudnessARATest::roundUpToBlocks (
        scaledLength (target->audioFile.getLength(), rate, fixture.sourceSampleRate), parityBlockSize);
    auto render = LoudnessARATest::renderARATimeline (
        channels, renderSampleCount, parityBlockSize,
        [&] (juce::AudioBuffer<float>& block, const juce::AudioPlayHead::PositionInfo& position)
        { LoudnessARATest::processARASourceBlock (target, *first, block, position); },
        0);

    ARAParityPassResult result;
    // Latency and ranges are taken here because invalidateAnalysis further down would leave the
    // engine without a finished analysis to read from.
    result.araLatency = engineLatency (engine);
    result.extremes = collectSourceRangeExtremes (engine);

    // A jump back on the timeline, to the first audible window after the start.
    constexpr int restartWindow = 4096;
    // Stays at -1 if no window is loud enough, which the check after the search reports together
    // with the levels.
    int restartOffset = -1;
    float referencePeak = 0.0f;
    // 6657 is 2560 + 4096 + 1, the shortest render in which the first window passes the loop's
    // condition.
    if (renderSampleCount >= 6657 && ! render.hasBeenCleared())
    {
        // Starts two and a half blocks in and moves by whole blocks, so the restart falls in the
        // middle of a block of the first render. Quiet windows are passed over because a restart
        // there could not be told from silence.
        for (int window = 2560; window + restartWindow < renderSampleCount; window += parityBlockSize)
        {
            const float peak = LoudnessARATest::peakOf (render, window, restartWindow);
            if (peak > LoudnessARATest::minRenderedPeak)
            {
                restartOffset = window;
                referencePeak = peak;
                break;
            }
        }
    }

    {
        std::ostringstream text;
        text << "playbackSampleRate=" << rate << ", timelineRestartReferencePeak=" << referencePeak
             << ", minRenderedPeak=" << LoudnessARATest::minRenderedPeak;
        LOUDNESS_ARA_TEST_EXPECT (restartOffset >= 0, text.str().c_str(), function);
    }
    LOUDNESS_ARA_TEST_EXPECT (restartOffset + restartWindow < renderSampleCount,
                              "timelineRestartOffset + 4096 < renderSampleCount", function);

    juce::AudioBuffer<float> replayBlock (channels, parityBlockSize);
    float restartPeak = 0.0f;
    for (int b = 0; b < restartWindow; b += parityBlockSize)
    {
        if (! replayBlock.hasBeenCleared())
            replayBlock.clear();
        // The first of these four blocks jumps back from the end of the render to restartOffset.
        // The other three follow on without a gap.
        LoudnessARATest::processARASourceBlock (target, *first, replayBlock, playingAt (restartOffset + b));

        const auto next = target->getPlacementPlaybackState (first.get(), fixture.playbackRegionTarget)
                              ->expectedPlacementOffset;
        std::ostringstream text;
        text << "playbackSampleRate=" << rate << ", timelineSampleOffset=" << (restartOffset + b)
             << ", loadedTargetPlaybackOffsetNext=" << next;
        // After a block the target must expect the sample right behind it. From a restart at 2560
        // the values are 3584, 4608, 5632 and 6656, so a jump that was ignored shows at the first
        // block.
        LOUDNESS_ARA_TEST_EXPECT (next == restartOffset + b + parityBlockSize, text.str().c_str(), function);

        restartPeak = LoudnessARATest::louderPeak (restartPeak, LoudnessARATest::peakOf (replayBlock, parityBlockSize));
    }

    {
        std::ostringstream text;
        text << "playbackSampleRate=" << rate << ", timelineRestartOffset=" << restartOffset
             << ", timelineRestartPeak=" << restartPeak << ", timelineRestartReferencePeak=" << referencePeak
             << ", minRenderedPeak=" << LoudnessARATest::minRenderedPeak;
        LOUDNESS_ARA_TEST_EXPECT (restartPeak > LoudnessARATest::minRenderedPeak, text.str().c_str(), function);
    }

    // Two processors render the same source at the same moment.
    second = std::make_unique<LoudnessAudioProcessor> ("OrlekTest");
    // Registered as soon as it exists, so an early way out also releases it from the target.
    release.processors.push_back (second.get());
    second->setRateAndBufferSizeDetails (rate, parityBlockSize);
    target->prepareToPlay (second.get(), rate, nullptr);

    // Each thread renders the whole window of 4096 samples in a single call, into a buffer of its
    // own.
    juce::AudioBuffer<float> firstTrack (channels, restartWindow);
    juce::AudioBuffer<float> secondTrack (channels, restartWindow);
    {
        // A starting gate: the threads report in through ready and spin until go, so both calls
        // begin as close together as possible. Both flags are declared before the threads object
        // and so outlive it.
        std::atomic<int> ready { 0 };
        std::atomic<bool> go { false };
        LoudnessARATest::ARACaseThreads renderers;

        const auto renderAtOnce = [&] (LoudnessAudioProcessor& processor, juce::AudioBuffer<float>& buffer)
        {
            // The closure holds the flags by reference and the processor and buffer by pointer, so
            // the threads must be joined before this block ends.
            return [&ready, &go, &renderers, target, player = &processor, output = &buffer,
                    position = playingAt (restartOffset)]
            {
                ready.fetch_add (1);
                // Also watches stop, so the threads can be joined even if go is not set.
                while (! go.load() && ! renderers.stop.load())
                    std::this_thread::yield();
                output->clear();
                LoudnessARATest::processARASourceBlock (target, *player, *output, position);
            };
        };
        renderers.start (renderAtOnce (*first, firstTrack));
        renderers.start (renderAtOnce (*second, secondTrack));

        // The gate opens only once both threads are waiting at it. Without this the first could
        // finish before the second had started.
        while (ready.load() < 2)
            std::this_thread::yield();
        go = true;
        // Joining comes before the buffers and the failure text are read, so no thread is still
        // writing to them.
        renderers.stopAndJoin();

        const auto failure = renderers.getFailure();
        LOUDNESS_ARA_TEST_EXPECT (failure.empty(), ("a render thread failed: " + failure).c_str(), function);
    }

    const float firstTrackPeak = LoudnessARATest::peakOf (firstTrack, restartWindow);
    const float secondTrackPeak = LoudnessARATest::peakOf (secondTrack, restartWindow);
    {
        std::ostringstream text;
        text << "playbackSampleRate=" << rate << ", concurrentRenderOffset=" << restartOffset
             << ", firstTrackPeak=" << firstTrackPeak << ", secondTrackPeak=" << secondTrackPeak
             << ", minRenderedPeak=" << LoudnessARATest::minRenderedPeak;
        LOUDNESS_ARA_TEST_EXPECT (firstTrackPeak > LoudnessARATest::minRenderedPeak, text.str().c_str(), function);
        // Each track has its own check. If one processor shut the other out, the loser would
        // render silence and fail here even though the other track is fine.
        LOUDNESS_ARA_TEST_EXPECT (secondTrackPeak > LoudnessARATest::minRenderedPeak, text.str().c_str(), function);
    }

    target->releaseResources (second.get(), nullptr);
    // The first processor is prepared and started again after the second has released its
    // resources, so the target goes on with one player.
    target->prepareToPlay (first.get(), rate, nullptr);
    PluginTests::callSync ([&] { target->audioFile.startPlayback (*playbackState, 0); });
    target->releaseProcessor (second.get());
    // The second processor was added last, so this removes it. It must leave the list before it is
    // destroyed, or the guard would release a dangling pointer.
    release.processors.pop_back();
    second.reset();

    // Must close the audio file and take the engine back below both the analysed and the finished
    // state. The checks that need the analysis have all been made by now.
    target->invalidateAnalysis();
    LOUDNESS_ARA_TEST_EXPECT (target->audioFile.getState() == 0, "audioFile.getState() == 0", function);
    LOUDNESS_ARA_TEST_EXPECT (engine.getOptimizationState() < OPTIMIZATION_STATE_ANALYZED,
                              "engine.getOptimizationState() < OPTIMIZATION_STATE_ANALYZED", function);
    LOUDNESS_ARA_TEST_EXPECT (engine.getOptimizationState() < OPTIMIZATION_STATE_FINISHED,
                              "engine.getOptimizationState() < OPTIMIZATION_STATE_FINISHED", function);

    target->releaseResources (first.get(), nullptr);
    // Leaves the shared target closed, so the pass at the other rate begins with a load of its
    // own.
    target->audioFile.close (nullptr);
    result.render = std::move (render);
    return result;
}

// The ARA render against the plain one shifted by its leveler latency.
void compareParityRenders (const ParityFixture& fixture, double rate, const juce::AudioBuffer<float>& plain,
                           int nonARALatency, const SourceRangeExtremes& plainExtremes,
                           const ARAParityPassResult& ara)
{
    constexpr const char* function = "runARAAudioSourceParityTest";
    const bool resampled = std::abs (rate - fixture.sourceSampleRate) > 1.0;
    // Wider limits when the rates differ, because the two paths may then resample at different
    // points. At the source's rate the limits are much tighter.
    const float peakTolerance = resampled ? 0.15f : 0.01f;
    const float meanTolerance = resampled ? 0.003f : 0.001f;
    const float rmsTolerance = resampled ? 0.01f : 0.0025f;
    constexpr float cacheTolerance = 1e-4f;
    const auto& render = ara.render;

    // Checked first because the loop below reads both buffers with the same channel and sample
    // indices.
    LOUDNESS_ARA_TEST_EXPECT (plain.getNumChannels() == render.getNumChannels()
                                  && plain.getNumSamples() == render.getNumSamples(),
                              "nonARARender.getNumChannels() == araRender.getNumChannels() && "
                              "nonARARender.getNumSamples() == araRender.getNumSamples()",
                              function);

    // The length of the audio itself, without the silence that fills the last block.
    const int contentSampleCount = scaledLength (fixture.sourceSampleCount, rate, fixture.sourceSampleRate);
    // One block is taken off the plain latency and the rest is scaled to the playback rate. A
    // latency of 5434 leaves 4410, which at 44100 to 48000 Hz becomes 4800 samples. A latency
    // below one block gives 0.
    const int levelerLatency = (int) std::lround (std::max (0, nonARALatency - parityBlockSize) * rate
                                                  / fixture.sourceSampleRate);
    // Sample i of the ARA render meets sample i + levelerLatency of the plain one, so the last
    // levelerLatency samples have no partner and are left out.
    const int compareSampleCount = std::max (0, contentSampleCount - levelerLatency);
    LOUDNESS_ARA_TEST_EXPECT (contentSampleCount - levelerLatency > parityBlockSize,
                              "contentSampleCount - levelerLatency > 1024", function);

    {
        std::ostringstream text;
        text << "playbackSampleRate=" << rate << ", nonARALatency=" << nonARALatency
             << ", araLatency=" << ara.araLatency;
        // The latencies must be equal only at the source's rate. In the other pass they are merely
        // printed.
        LOUDNESS_ARA_TEST_EXPECT (resampled || ara.araLatency == nonARALatency, text.str().c_str(), function);
    }

    // Deep mode needs more than eight seconds to compare, which is over 352800 samples at 44100
    // Hz.
    if (fixture.timingMode == TIMING_MODE_DEEP)
        LOUDNESS_ARA_TEST_EXPECT (compareSampleCount > (int) (rate * 8.0),
                                  "compareSampleCount > static_cast<int>(playbackSampleRate * 8.0)", function);

    float sourceCacheMaxDelta = 0.0f;
    for (size_t type = 0; type < plainExtremes.lowest.size(); ++type)
        sourceCacheMaxDelta = std::max ({ sourceCacheMaxDelta,
                                          std::abs (plainExtremes.lowest[type] - ara.extremes.lowest[type]),
                                          std::abs (plainExtremes.highest[type] - ara.extremes.highest[type]) });

    // Two silent renders would agree perfectly, so the ARA render must be audible for the
    // differences to mean something.
    const float renderedPeak = LoudnessARATest::peakOf (render, compareSampleCount);

    float peakDelta = 0.0f;
    int peakSample = 0;
    int peakChannel = 0;
    double sum = 0.0;
    double squares = 0.0;
    const int channels = std::min (plain.getNumChannels(), render.getNumChannels());
    for (int channel = 0; channel < channels; ++channel)
    {
        const float* shifted = plain.getReadPointer (channel) + levelerLatency;
        const float* rendered = render.getReadPointer (channel);
        for (int i = 0; i < compareSampleCount; ++i)
        {
            const float d = std::abs (shifted[i] - rendered[i]);
            // A strict comparison keeps the first sample with the largest difference for the
            // message. A NaN is passed over here but spreads into the sums, so the mean and RMS
            // checks fail on it.
            if (d > peakDelta)
            {
                peakDelta = d;
                peakSample = i;
                peakChannel = channel;
            }
            sum += d;
            squares += (double) d * d;
        }
    }
    const double differences = (double) channels * compareSampleCount;
    // With nothing compared the mean and RMS become infinite and fail, where dividing 0 by 0 would
    // give NaN.
    const double meanDelta = differences > 0 ? sum / differences : std::numeric_limits<double>::infinity();
    const double rmsDelta = differences > 0 ? std::sqrt (squares / differences) : std::numeric_limits<double>::infinity();

    {
        std::ostringstream text;
        text << "renderedPeak=" << renderedPeak << ", compareSampleCount=" << compareSampleCount
             << ", contentSampleCount=" << contentSampleCount << ", levelerLatency=" << levelerLatency
             << ", nonARALatency=" << nonARALatency;
        LOUDNESS_ARA_TEST_EXPECT (renderedPeak > LoudnessARATest::minRenderedPeak, text.str().c_str(), function);
    }

    std::ostringstream text;
    text << "playbackSampleRate=" << rate << ", peakDelta=" << peakDelta << "/" << peakTolerance
         << ", meanDelta=" << meanDelta << "/" << meanTolerance << ", rmsDelta=" << rmsDelta << "/" << rmsTolerance
         << ", sample=" << peakSample << ", channel=" << peakChannel << ", compareSampleCount=" << compareSampleCount
         << ", effectiveLatency=" << levelerLatency << ", nonARALatency=" << nonARALatency
         << ", araLatency=" << ara.araLatency << ", sourceCacheMaxDelta=" << sourceCacheMaxDelta;
    // One check with all the figures in its text, each printed as measured over allowed, so a
    // failure shows which limit was passed and at which sample.
    LOUDNESS_ARA_TEST_EXPECT (peakDelta <= peakTolerance && meanDelta <= meanTolerance && rmsDelta <= rmsTolerance
                                  && sourceCacheMaxDelta <= cacheTolerance,
                              text.str().c_str(), function);
}
} // namespace

// Builds one document with one source and one clip, then runs the plain pass, the ARA pass and the
// comparison at the source's rate and at a second rate, on the same target both times.
void LoudnessARATest::runARAAudioSourceParityTest (TimingMode timingMode)
{
    constexpr const char* function = "runARAAudioSourceParityTest";

    // The two timing-mode runs follow each other.
    static std::mutex functionMutex;
    const std::lock_guard<std::mutex> functionLock (functionMutex);

    // Declared in the order opposite to teardown: the temporary file goes last.
    std::unique_ptr<juce::TemporaryFile> repeatedFile;
    // Resolved against the working directory, so the test has to be run from where the fixture
    // path is valid. Otherwise the reader is null and the next check fails.
    auto file = juce::File::getCurrentWorkingDirectory().getChildFile (stereoFixturePath);
    std::unique_ptr<juce::AudioFormatReader> reader (m_formatManager.createReaderFor (file));
    LOUDNESS_ARA_TEST_EXPECT (reader != nullptr, "reader != nullptr", function);

    if (timingMode == TIMING_MODE_DEEP)
    {
        // Three repeats make the source long enough for the eight-second minimum that
        // compareParityRenders sets for this mode. The reader is then replaced, so rate, length
        // and layout come from the longer file.
        repeatedFile = createRepeatedARASourceFile (*reader, 3);
        file = repeatedFile->getFile();
        reader.reset (m_formatManager.createReaderFor (file));
        LOUDNESS_ARA_TEST_EXPECT (reader != nullptr, "repeatedReader != nullptr", function);
    }

    ParityFixture fixture;
    fixture.timingMode = timingMode;
    fixture.file = file;
    fixture.reader = reader.get();
    fixture.sourceChannelCount = (int) reader->numChannels;
    fixture.sourceSampleRate = reader->sampleRate;
    fixture.sourceSampleCount = (int) reader->lengthInSamples;
    fixture.layout = reader->getChannelLayout();
    LOUDNESS_ARA_TEST_EXPECT (fixture.sourceChannelCount == 2, "sourceChannelCount == 2", function);
    LOUDNESS_ARA_TEST_EXPECT (fixture.sourceSampleRate > 0.0, "sourceSampleRate > 0.0", function);
    // More than 12288 samples, enough for the search for a restart window, which needs at least
    // 6657 at the playback rate.
    LOUDNESS_ARA_TEST_EXPECT (fixture.sourceSampleCount > parityBlockSize * 12, "sourceSampleCount > 1024 * 12",
                              function);

    // Declared before the document, so the document and its source are torn down first, while the
    // host they read from still exists.
    LoudnessARATestAudioSource host;
    LOUDNESS_ARA_TEST_EXPECT (host.open (m_formatManager, file), "audioSourceHost.open(m_formatManager, file)",
                              function);
    fixture.host = &host;

    LoudnessARATestDocument document ("ARA Audio Source Parity Document");
    LOUDNESS_ARA_TEST_EXPECT (document.isValid(), "document.interfaceStruct != nullptr && document.documentControllerRef != nullptr",
                              function);

    const auto* controllerInterface = document.interfaceStruct;
    const auto controllerRef = document.documentControllerRef;
    // The source and its clip are created inside one editing cycle, as ARA requires for changes to
    // the model graph.
    controllerInterface->beginEditing (controllerRef);
    {
        const ara::ARAAudioSourceProperties properties { sizeof (ara::ARAAudioSourceProperties),
                                                         "ARA Audio Source Parity Source",
                                                         "orlek-ara-audio-source-parity-source",
                                                         host.sampleCount,
                                                         host.sampleRate,
                                                         host.channelCount,
                                                         ara::kARAFalse };
        document.audioSourceRef = controllerInterface->createAudioSource (controllerRef, host.getHostRef(), &properties);
        document.createSourceClip ("ARA Source Clip", fixture.sourceSampleCount / fixture.sourceSampleRate);
    }
    controllerInterface->endEditing (controllerRef);
    LOUDNESS_ARA_TEST_EXPECT (document.audioSourceRef != nullptr, "document.audioSourceRef != nullptr", function);

    // Sample access is granted after the editing cycle has ended. Before that the source exists
    // but its audio may not be read.
    controllerInterface->enableAudioSourceSamplesAccess (controllerRef, document.audioSourceRef, ara::kARATrue);
    document.samplesAccessEnabled = true;

    auto* controller = ara::ARADocumentController::fromRef (controllerRef);
    // The cast gives null if the controller made an object of another type, and the check below
    // catches that before the passes use the pointer.
    fixture.audioSourceTarget = dynamic_cast<LoudnessARAAudioSource*> (controller->getAudioSource (document.audioSourceRef));
    LOUDNESS_ARA_TEST_EXPECT (fixture.audioSourceTarget != nullptr, "audioSourceTarget != nullptr", function);
    fixture.playbackRegionTarget = dynamic_cast<LoudnessARAPlaybackRegion*> (
        controller->getPlaybackRegion (document.playbackRegionRef));
    LOUDNESS_ARA_TEST_EXPECT (fixture.playbackRegionTarget != nullptr, "playbackRegionTarget != nullptr", function);

    // Picks a rate that surely differs: a 44100 Hz file is also played at 48000 Hz, and a 48000 Hz
    // file at 44100 Hz.
    const double otherRate = std::abs (fixture.sourceSampleRate - 48000.0) > 1.0 ? 48000.0 : 44100.0;
    for (const double rate : { fixture.sourceSampleRate, otherRate })
    {
        int nonARALatency = 0;
        SourceRangeExtremes plainExtremes;
        // The plain pass closes its file and destroys its processor before the ARA pass begins, so
        // the two do not share an engine or overlap in time.
        const auto plain = runPlainPass (fixture, rate, nonARALatency, plainExtremes);
        const auto ara = runARAParityPass (fixture, rate);
        compareParityRenders (fixture, rate, plain, nonARALatency, plainExtremes, ara);
    }
}
