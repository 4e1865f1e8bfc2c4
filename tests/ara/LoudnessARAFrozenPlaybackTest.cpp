// A bound instance that plays a track or a clip the user started and then
// froze, driven as the interface drives it (the processor's tasks on the
// target's task thread, their completion on the message thread) and heard
// through the instance's own processBlock, as the host hears it; and the clip
// level, whose render a Freeze hands over to its modification.
// These tests start the targets' loading and task threads.
#include "ARALevelsFixture.h"

#include "ara/LoudnessARARenderers.h"

#include <functional>
#include <thread>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace loudness_ara_frozen_playback_test
{
namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 256;
constexpr int sourceLength = 4 * 48000;

class FixedPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override { return info; }
    PositionInfo info;
};

ARATargetStage stageOf (LoudnessARATarget& target)
{
    return LoudnessARATarget::TargetProtector::Lock (target.target)->stage;
}

// All SOURCE counts of the engine's loudness histograms: what an analysis filled.
std::int64_t sourceHistogramSum (Loudness& engine)
{
    const std::lock_guard history (engine.historyMutex);
    const auto& histograms = engine.history.getLoudnessHistograms();
    std::int64_t sum = 0;
    for (int channel = 0; channel < histograms.getChannelCount(); ++channel)
        for (int type = 0; type < LOUDNESS_TYPE_COUNT; ++type)
            for (const auto count : histograms.getHistogramCounts (channel, (LoudnessWindowType) type, MEASUREMENT_TYPE_SOURCE))
                sum += count;
    return sum;
}

// What a context's block path holds: its channels, meters and FIFO channels.
struct BlockPath
{
    int channels = 0;
    int meters = 0;
    std::size_t fifoChannels = 0;
};

BlockPath blockPathOf (Loudness::Context& context)
{
    Loudness::Context::Lock lock (context);
    BlockPath path { lock->inputChannelCount + lock->outputChannelCount, 0,
                     lock->mainFifo->channels.size() + lock->detectorFifo->channels.size()
                         + lock->outputFifo->channels.size() };
    for (const auto& meter : lock->meters)
        path.meters += meter != nullptr ? 1 : 0;
    return path;
}

// The block paths of the engine's own context and of the instance's playback
// state of the target, added up.
BlockPath blockPathsOf (LoudnessARATarget& target, LoudnessAudioProcessor& processor)
{
    auto path = blockPathOf (target.engine.context);
    if (auto* state = target.findPlaybackState (&processor))
    {
        const auto own = blockPathOf (state->ownContextStore);
        path.channels += own.channels;
        path.meters += own.meters;
        path.fifoChannels += own.fifoChannels;
    }
    return path;
}

ARATargetTask taskOf (LoudnessARATarget& target)
{
    return LoudnessARATarget::EditorTaskProtector::Lock (target.editorTask)->task;
}

class ARAFrozenPlaybackTest : public ARALevelsTest
{
protected:
    ARAFrozenPlaybackTest()
    {
        source = addSource (makeDrumLoop (2, sourceLength, rate), rate);
        trackRef = addTrack ("t");
        clip = addClip (addModification (source), trackRef, { 0.0, 4.0, 0.0, 4.0 });
        track = trackOf (trackRef);

        const auto roles = ara::kARAPlaybackRendererRole | ara::kARAEditorRendererRole | ara::kARAEditorViewRole;
        bound = processor.bindToARA (doc(), roles, roles);
        processor.setPlayHead (&playHead);
        if (bound != nullptr)
            bound->playbackRendererInterface->addPlaybackRegion (bound->playbackRendererRef, refOf (clip));
        processor.prepareToPlay (rate, blockSize);
    }

    ~ARAFrozenPlaybackTest() override { processor.setPlayHead (nullptr); }

    // Waits, running the message thread's queue, until done() holds.
    static bool pumpUntil (const std::function<bool()>& done)
    {
        return waitUntil ([&done]
        {
            while (juce::dispatchNextMessageOnSystemQueue (true))
            {
            }
            return done();
        });
    }

    // No load or task of any level runs, and none waits to start.
    bool settled() const
    {
        for (LoudnessARATarget* t : { (LoudnessARATarget*) source.target,
                                      (LoudnessARATarget*) clip->getLoudnessAudioModification(),
                                      (LoudnessARATarget*) clip, (LoudnessARATarget*) track })
            if (t->loadingThreadRunning || t->isLoadInProgress() || taskOf (*t) != ARA_TARGET_TASK_NONE)
                return false;
        return true;
    }

    // Runs task on target as the Leveler page's buttons do and waits until it
    // finished and every load it caused has ended.
    void run (LoudnessARATarget& target, ARATargetTask task)
    {
        ASSERT_TRUE (pumpUntil ([&] { return settled() && target.isReadyToLoad(); }));
        ASSERT_TRUE (processor.beginARATargetTask (&target, task));
        ASSERT_TRUE (pumpUntil ([&] { return settled(); }));
    }

    // The peak of what the instance's processBlock gives for the timeline's
    // first three seconds, played from 0 in host blocks.
    float playedPeak()
    {
        float peak = 0.0f;
        juce::MidiBuffer midi;
        for (std::int64_t at = 0; at < 3 * (std::int64_t) rate; at += blockSize)
        {
            playHead.info = {};
            playHead.info.setTimeInSamples (at);
            playHead.info.setIsPlaying (true);
            auto buffer = block (blockSize);
            processor.processBlock (buffer, midi);
            peak = std::max (peak, buffer.getMagnitude (0, blockSize));
        }
        return peak;
    }

    FixedPlayHead playHead;
    const ara::ARAPlugInExtensionInstance* bound = nullptr;
    Source source;
    ara::ARARegionSequenceRef trackRef = nullptr;
    LoudnessARAPlaybackRegion* clip = nullptr;
    LoudnessARARegionSequence* track = nullptr;
};

TEST_F (ARAFrozenPlaybackTest, AStartedAndAFrozenLevelSoundThroughTheBoundInstance)
{
    ASSERT_NE (bound, nullptr);
    ASSERT_TRUE (pumpUntil ([this] { return settled() && source.target->loaded; }));
    const float input = playedPeak();
    ASSERT_GT (input, 0.1f);

    // Each case on a fresh document would repeat the set-up; the level under
    // test is stopped again before the next one starts.
    for (LoudnessARATarget* target : { (LoudnessARATarget*) track, (LoudnessARATarget*) clip })
    {
        const char* level = target == track ? "track" : "clip";

        run (*target, ARA_TARGET_TASK_START);
        ASSERT_EQ (stageOf (*target), ARA_TARGET_STAGE_STARTED) << level;
        EXPECT_GT (playedPeak(), input * 0.1f) << level << " started";

        run (*target, ARA_TARGET_TASK_COMMIT);
        ASSERT_EQ (stageOf (*target), ARA_TARGET_STAGE_COMMITTED) << level;
        EXPECT_TRUE (target->isFrozenResultReady()) << level;
        EXPECT_GT (playedPeak(), input * 0.1f) << level << " frozen";

        processor.stopARATarget (target, {});
        ASSERT_TRUE (pumpUntil ([this] { return settled(); }));
        EXPECT_NEAR (playedPeak(), input, 1.0e-6f) << level << " stopped";
    }
}

TEST_F (ARAFrozenPlaybackTest, AFrozenClipPlaysItsModificationsRenderAndKeepsOnlyItsAnalysis)
{
    ASSERT_NE (bound, nullptr);
    ASSERT_TRUE (pumpUntil ([this] { return settled() && source.target->loaded; }));

    run (*clip, ARA_TARGET_TASK_START);
    ASSERT_EQ (stageOf (*clip), ARA_TARGET_STAGE_STARTED);
    const float live = playedPeak();
    EXPECT_GT (live, 0.1f);
    const auto analysis = sourceHistogramSum (clip->engine);
    EXPECT_GT (analysis, 0);
    const auto livePath = blockPathsOf (*clip, processor);
    EXPECT_GT (livePath.meters, 0);

    // The render lives in the modification alone; the clip keeps what its
    // frozen view shows, and its engine runs no block.
    run (*clip, ARA_TARGET_TASK_COMMIT);
    ASSERT_EQ (stageOf (*clip), ARA_TARGET_STAGE_COMMITTED);
    EXPECT_TRUE (clip->isShownFrozen());
    EXPECT_TRUE (clip->holdsNoAudio());
    EXPECT_FALSE (clip->audioFile.hasRender());
    EXPECT_TRUE (clip->getLoudnessAudioModification()->isCommitCurrent());
    EXPECT_EQ (sourceHistogramSum (clip->engine), analysis);
    const auto expectFreeEngine = [this] (const char* when)
    {
        const auto path = blockPathsOf (*clip, processor);
        EXPECT_EQ (path.channels, 0) << when;
        EXPECT_EQ (path.meters, 0) << when;
        EXPECT_EQ (path.fifoChannels, 0u) << when;
    };
    expectFreeEngine ("after the Freeze");
    const auto processed = clip->engine.processedSamples.load();
    EXPECT_NEAR (playedPeak(), live, 0.05f * live);
    EXPECT_EQ (clip->engine.processedSamples.load(), processed);
    expectFreeEngine ("after playing frozen");
    EXPECT_EQ (sourceHistogramSum (clip->engine), analysis);

    // A frozen clip whose analysis went loads only to analyse again, and
    // keeps nothing else.
    clip->invalidateAnalysis();
    EXPECT_EQ (sourceHistogramSum (clip->engine), 0);
    clip->loadModificationResult (&processor, false);
    ASSERT_TRUE (pumpUntil ([this] { return settled() && sourceHistogramSum (clip->engine) > 0; }));
    EXPECT_EQ (sourceHistogramSum (clip->engine), analysis);
    EXPECT_TRUE (clip->holdsNoAudio());
    EXPECT_TRUE (clip->isFrozenResultReady());
    expectFreeEngine ("after the frozen load");

    // Unfrozen, it loads its audio and plays live again.
    processor.uncommitARATarget (clip);
    ASSERT_TRUE (pumpUntil ([this] { return settled() && ! clip->holdsNoAudio(); }));
    EXPECT_NEAR (playedPeak(), live, 0.05f * live);
    const auto unfrozen = blockPathsOf (*clip, processor);
    EXPECT_EQ (unfrozen.channels, livePath.channels);
    EXPECT_EQ (unfrozen.meters, livePath.meters);
    EXPECT_EQ (unfrozen.fifoChannels, livePath.fifoChannels);
    EXPECT_EQ (sourceHistogramSum (clip->engine), analysis);
}
} // namespace
} // namespace loudness_ara_frozen_playback_test
