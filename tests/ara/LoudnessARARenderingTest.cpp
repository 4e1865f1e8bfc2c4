// Clip and track rendering on the audio thread, through the targets' own
// processBlock: which level plays a block, silence where a load replaces a
// result, a track's mix and its own render, and the locks every renderer
// leaves free on each of its early returns.
#include "ARALevelsFixture.h"

#include "AllocationCount.h"

#include <functional>
#include <future>
#include <stdexcept>
#include <shared_mutex>

namespace loudness_ara_rendering_test
{
namespace
{
// The placements below are in seconds and the block positions in samples at this rate: 0.3 s is
// sample 14400, 0.5 s is 24000 and 1 s is 48000.
constexpr double rate = 48000.0;

// Linear interpolation between the two samples around x. For x = 3400.25 it takes sample 3400 plus
// a quarter of the step to 3401. At the last sample b is held at a, so the step is zero; x itself
// must lie inside the buffer, because a is not limited.
float interpolateAt (const juce::AudioBuffer<float>& samples, int ch, double x)
{
    const int a = (int) std::floor (x);
    const int b = std::min (a + 1, samples.getNumSamples() - 1);
    return samples.getSample (ch, a) + (samples.getSample (ch, b) - samples.getSample (ch, a)) * (float) (x - a);
}

// A negative count means up to the end of the buffer. The comparison is exact on purpose: a block
// is filled with 0.25 or cleared to 0, and both are exact as floats, so a single touched sample is
// enough to return false.
bool allEqual (const juce::AudioBuffer<float>& buffer, float value, int start = 0, int count = -1)
{
    count = count < 0 ? buffer.getNumSamples() - start : count;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = start; i < start + count; ++i)
            if (buffer.getSample (c, i) != value)
                return false;
    return true;
}

// One document with every level and stage: a leveled source, a modification
// holding a frozen render handed over by a clip, a clip playing its own live
// audio, clips falling through to the source, and a started track.
class ARARenderingTest : public ARALevelsTest
{
protected:
    ARARenderingTest()
    {
        loop = makeDrumLoop (2, 96000, rate);
        source = addSource (loop, rate);
        source.target->restoreARATargetStage (ARA_TARGET_STAGE_STARTED, {});

        // The modification's frozen render (every sample 0.5), played by its other clips.
        const auto frozenRef = addModification (source);
        modification = modificationOf (frozenRef);
        auto* frozen = addClip (frozenRef, nullptr, { 0.0, 0.3, 0.0, 0.3 });
        plays = addClip (frozenRef, nullptr, { 0.0, 0.3, 0.0, 0.3 });
        // Plays 0.1 s of the source, from 0.05 s on, over 0.3 s of the timeline: a third of the
        // original speed. The render of the modification does not fit this clip.
        stretched = addClip (frozenRef, nullptr, { 0.0, 0.3, 0.05, 0.1 });
        // A playback duration of zero at 0.5 s, though it refers to 0.3 s of source. The other two
        // empty clips have the same placement at their own levels.
        frozenEmpty = addClip (frozenRef, nullptr, { 0.5, 0.0, 0.0, 0.3 });
        modification->prepareToPlay (&processor, rate, nullptr);
        // Freezes exactly the clip's 0.3 s, 14400 samples in two channels. The modification then
        // takes the render over from this clip, so the clips made before on the same modification
        // can play it.
        freezeClip (*frozen, { 0, 14400 }, rate, 2, 0.5f);
        modification->captureStateFromPlaybackRegion (*frozen);

        // Live audio of its own.
        live = addClip (addModification (source), nullptr, { 0.0, 0.3, 0.0, 0.3 });
        live->restoreARATargetStage (ARA_TARGET_STAGE_STARTED, {});
        const auto liveEmptyModification = addModification (source);
        liveEmpty = addClip (liveEmptyModification, nullptr, { 0.5, 0.0, 0.0, 0.3 });
        liveEmpty->restoreARATargetStage (ARA_TARGET_STAGE_STARTED, {});

        // The source level.
        const auto plainRef = addModification (source);
        // Neither this clip nor its modification is started or frozen, so its blocks come from the
        // leveled source.
        passing = addClip (plainRef, nullptr, { 0.0, 0.3, 0.0, 0.3 });
        passingEmpty = addClip (plainRef, nullptr, { 0.5, 0.0, 0.0, 0.3 });

        // A started track with one clip from 1 s on.
        trackRef = addTrack ("track");
        trackClip = addClip (addModification (source), trackRef, { 1.0, 0.5, 0.0, 0.5 });
        track = trackOf (trackRef);
        track->restoreARATargetStage (ARA_TARGET_STAGE_STARTED, {});
        track->capturePersistentState();

        // The modification is missing from the list because it was prepared above, before it took
        // over the render. The list type is spelled out because the pointers have different types
        // and the braces alone would not give a common one.
        for (LoudnessARATarget* target : std::initializer_list<LoudnessARATarget*> { source.target, live, liveEmpty, track })
            prepare (*target);
    }

    juce::AudioBuffer<float> loop;
    Source source;
    LoudnessARAAudioModification* modification = nullptr;
    LoudnessARAPlaybackRegion* plays = nullptr;
    LoudnessARAPlaybackRegion* stretched = nullptr;
    LoudnessARAPlaybackRegion* frozenEmpty = nullptr;
    LoudnessARAPlaybackRegion* live = nullptr;
    LoudnessARAPlaybackRegion* liveEmpty = nullptr;
    LoudnessARAPlaybackRegion* passing = nullptr;
    LoudnessARAPlaybackRegion* passingEmpty = nullptr;
    LoudnessARAPlaybackRegion* trackClip = nullptr;
    ara::ARARegionSequenceRef trackRef = nullptr;
    LoudnessARARegionSequence* track = nullptr;
};

// Checks the scene on its own, so that a level that failed to load shows up here and not just as
// odd samples in the tests that render it.
TEST_F (ARARenderingTest, TheSceneIsLoaded)
{
    EXPECT_TRUE (source.target->loaded);
    EXPECT_TRUE (modification->loaded);
    EXPECT_TRUE (live->loaded);
    EXPECT_TRUE (track->loaded);
}

TEST_F (ARARenderingTest, AClipPlaysItsOwnAudioElseTheModificationElseTheSource)
{
    processor.setNonRealtime (true); // a stretched clip reads the host's samples

    auto own = block (256);
    live->processBlock (&processor, own, at (4000));
    EXPECT_GT (own.getMagnitude (0, 256), 0.0f);

    auto frozen = block (256);
    plays->processBlock (&processor, frozen, at (4000));
    // The render is a constant 0.5, which the drum loop would not give for a whole block, so these
    // samples can be told from the source's.
    for (int i = 0; i < 256; ++i)
        ASSERT_NEAR (frozen.getSample (0, i), 0.5f, 1.0e-6f);

    // Stretched beyond P / fileRate + 1 samples: the source level, never the render.
    auto sourceLevel = block (256);
    stretched->processBlock (&processor, sourceLevel, at (3000));
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; ++i)
            ASSERT_NEAR (sourceLevel.getSample (ch, i), interpolateAt (loop, ch, 2400.0 + (3000 + i) / 3.0), 1.0e-6f);
}

TEST_F (ARARenderingTest, ZeroPlaybackDurationLeavesTheBlockAsItWas)
{
    for (auto* clip : { liveEmpty, frozenEmpty, passingEmpty })
    {
        auto buffer = block (256, 0.25f);
        // The empty clips sit at sample 24000 and the block covers 23900 to 24155, so it runs
        // across their position. The 0.25 must survive: an empty placement leaves the block alone
        // instead of clearing it, whichever level the clip plays from.
        clip->processBlock (&processor, buffer, at (24000 - 100));
        EXPECT_TRUE (allEqual (buffer, 0.25f));
    }
}

TEST_F (ARARenderingTest, AReloadingModificationGivesSilence)
{
    // Holds the lock that a load of the modification would hold. It stays taken until the test
    // ends, so the renderer cannot wait for it to come free. It has to clear the block, and must
    // not fall through to the source either.
    LoudnessARATarget::LoadingLock reloading (modification->loadingResources);
    auto buffer = block (256, 0.25f);
    plays->processBlock (&processor, buffer, at (1000));
    EXPECT_TRUE (allEqual (buffer, 0.0f));
}

TEST_F (ARARenderingTest, AStartedTrackRendersFromItsFirstClipsStartOn)
{
    auto buffer = block (512, 0.25f);
    // The block starts at 47900 and the first clip at 48000. The first 100 samples must be cleared
    // from 0.25 to zero, and the remaining 412 carry the clip's audio.
    track->processBlock (&processor, buffer, at (48000 - 100), {});
    EXPECT_TRUE (allEqual (buffer, 0.0f, 0, 100));
    EXPECT_GT (buffer.getMagnitude (100, 412), 0.0f);
}

TEST_F (ARARenderingTest, ATaskStepSilencesEveryLevelAtOnce)
{
    struct Case
    {
        const char* what;
        LoudnessARATarget* holder;
        std::function<void (juce::AudioBuffer<float>&)> render;
    };
    const Case cases[] = {
        { "source", source.target, [this] (auto& b) { source.target->processBlock (&processor, b, at (1000), *passing); } },
        { "clip", plays, [this] (auto& b) { plays->processBlock (&processor, b, at (1000)); } },
        { "track", track, [this] (auto& b) { track->processBlock (&processor, b, at (50000), {}); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Stands for a task step working on this level while the block arrives. In the clip case
        // the step is on the clip itself, although its audio comes from the modification. The
        // positions lie inside the clips, so the silence is caused by the step.
        LoudnessARATarget::EditorTask step (*c.holder);
        auto buffer = block (256, 0.25f);
        c.render (buffer);
        EXPECT_TRUE (allEqual (buffer, 0.0f));
    }
}

// A task that throws drops the level's loaded audio. A block of the playing
// clip reads that audio holding the level's loading and render locks, so at
// the moment the audio goes one of them must be out of the block's reach.
TEST_F (ARARenderingTest, ATaskThatThrowsDropsTheAudioOutOfABlocksReach)
{
    // Told on the freeing thread when the file state goes to 0: tries, as a
    // block on another thread would, to take both locks.
    struct FreeWatch : StateMachine<AudioFileState>::StateMachineListener
    {
        explicit FreeWatch (LoudnessARATarget& t) : watched (t) { watched.audioFile.getStateMachine().addListener (this); }
        ~FreeWatch() override { watched.audioFile.getStateMachine().removeListener (this); }

        void stateChanged (AudioFileState, AudioFileState newState) override
        {
            // Other state changes do not free the audio, so they are neither counted nor tested
            // for locks.
            if (newState != AUDIO_FILE_STATE_NONE)
                return;
            ++drops;
            // The locks are tried on another thread because the freeing thread may hold one of
            // them itself, and trying a std::mutex again on the thread that owns it is undefined.
            // Waiting with get() keeps the audio in place until the answer is there.
            blockCouldRead = std::async (std::launch::async, [this]
            {
                LoudnessARATarget::LoadingLock loading (watched.loadingResources, std::try_to_lock);
                PluginProtector<LoudnessARATarget::RenderResources, true, std::mutex>::Lock render (
                    watched.renderResources, std::try_to_lock);
                // A block needs both locks to read the audio, so one that is refused is enough to
                // keep it out. Both are released again when the lambda returns.
                return loading.ownsLock() && render.ownsLock();
            }).get();
        }

        LoudnessARATarget& watched;
        int drops = 0;
        // Starts as true, so the test fails if the audio goes without any notification.
        bool blockCouldRead = true;
    };

    for (LoudnessARATarget* level : std::initializer_list<LoudnessARATarget*> { live, source.target, track })
    {
        SCOPED_TRACE (level->getARATargetName());
        ASSERT_TRUE (level->holdsLoadedAudio());
        FreeWatch watch (*level);

        // The work throws at once on the task thread. The wait below relies on the task being
        // marked finished even then, and following it completes the task as its update would.
        ASSERT_TRUE (level->startEditorTaskThread (ARA_TARGET_TASK_OPTIMIZE, &processor, nullptr, []() -> bool
                                                   { throw std::runtime_error ("task failed"); }, {}));
        ASSERT_TRUE (waitUntil ([level] { return LoudnessARATarget::EditorTaskProtector::Lock (level->editorTask)->finished; }));
        level->followEditorTaskThread();

        // Exactly one drop: the audio must go, and the watch must not see it freed a second time
        // when the task is followed.
        EXPECT_EQ (watch.drops, 1);
        EXPECT_FALSE (watch.blockCouldRead);
        EXPECT_TRUE (level->holdsNoAudio());
    }
}

// Every return of a renderer leaves the task, loading and render locks of
// every level free: the next task step, load or block gets them at once.
TEST_F (ARARenderingTest, EveryEarlyReturnLeavesTheLocksFree)
{
    struct Case
    {
        const char* what;
        std::function<void (juce::AudioBuffer<float>&)> render;
        LoudnessARATarget::LoadingProtector* heldElsewhere; // a load's loading lock, held while the block renders
    };
    // Position 90000 is past the end of the clips at sample 14400 but inside the loop of 96000
    // samples, so the placement is what ends those renders. Position 0 is before the track's clip
    // at 48000, and 50000 is inside it. The last case lists a clip that is not on the track.
    const Case cases[] = {
        { "source: empty placement", [this] (auto& b) { source.target->processBlock (&processor, b, at (0), *passingEmpty); }, nullptr },
        { "source: block off the placement", [this] (auto& b) { source.target->processBlock (&processor, b, at (90000), *passing); }, nullptr },
        { "source: reloading", [this] (auto& b) { source.target->processBlock (&processor, b, at (1000), *passing); }, &source.target->loadingResources },
        { "clip: own audio off the block", [this] (auto& b) { live->processBlock (&processor, b, at (90000)); }, nullptr },
        { "clip: modification reloading", [this] (auto& b) { plays->processBlock (&processor, b, at (1000)); }, &modification->loadingResources },
        { "clip: modification, empty placement", [this] (auto& b) { frozenEmpty->processBlock (&processor, b, at (0)); }, nullptr },
        { "clip: modification off the block", [this] (auto& b) { plays->processBlock (&processor, b, at (90000)); }, nullptr },
        { "track: off its clips", [this] (auto& b) { track->processBlock (&processor, b, at (0), {}); }, nullptr },
        { "track: reloading", [this] (auto& b) { track->processBlock (&processor, b, at (50000), {}); }, &track->loadingResources },
        { "track: list without its clips", [this] (auto& b) { track->processBlock (&processor, b, at (50000), { plays }); }, nullptr },
    };

    // Includes levels that the current case does not render, because a renderer may take locks of
    // the levels it passes through or asks first.
    const std::vector<LoudnessARATarget*> levels { source.target, modification, plays,   stretched, frozenEmpty,
                                                   live,          liveEmpty,    passing, passingEmpty, track,
                                                   trackClip };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        {
            // The lock lives in this inner block, so it is released before the checks below.
            // Otherwise they would find the test's own lock and not one the renderer had left
            // behind.
            std::optional<LoudnessARATarget::LoadingLock> held;
            if (c.heldElsewhere != nullptr)
                held.emplace (*c.heldElsewhere);
            auto buffer = block (256, 0.25f);
            c.render (buffer);
        }

        for (auto* level : levels)
        {
            EXPECT_TRUE (level->taskLock.try_lock());
            level->taskLock.unlock();
            LoudnessARATarget::LoadingLock loading (level->loadingResources, std::try_to_lock);
            // A level's own loading thread may rightly hold this lock at the moment, so a refused
            // lock counts as an error just when no such thread runs.
            EXPECT_TRUE (loading.ownsLock() || level->loadingThreadRunning);
            PluginProtector<LoudnessARATarget::RenderResources, true, std::mutex>::Lock render (level->renderResources,
                                                                                               std::try_to_lock);
            EXPECT_TRUE (render.ownsLock());
        }
    }
}

// Blocks on this (the audio) thread allocate nothing after the playback
// states are prepared as the playback renderer prepares them, also in the
// first blocks after a level reloaded its result on its loading thread.
TEST_F (ARARenderingTest, NoBlockAllocatesAfterALevelReloads)
{
    if (! testsupport::AllocationCount::available)
        GTEST_SKIP() << testsupport::AllocationCount::unavailableReason;

    struct Case
    {
        const char* what;
        LoudnessARATarget* reloaded;
        std::int64_t start;
        std::function<void (juce::AudioBuffer<float>&, std::int64_t)> render;
    };
    const Case cases[] = {
        { "live clip", live, 0, [this] (auto& b, auto p) { live->processBlock (&processor, b, at (p)); } },
        { "leveled source", source.target, 0,
          [this] (auto& b, auto p) { source.target->processBlock (&processor, b, at (p), *passing); } },
        { "started track", track, 48000, [this] (auto& b, auto p) { track->processBlock (&processor, b, at (p), {}); } },
    };

    // Done once, before any counting. The source is given the clip it is rendered for, the other
    // two get none.
    live->preparePlayback (&processor, nullptr);
    source.target->preparePlayback (&processor, passing);
    track->preparePlayback (&processor, nullptr);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto buffer = block (256);
        // Eight blocks, 2048 samples, bring the playback into its running state before the level
        // reloads.
        for (int k = 0; k < 8; ++k)
            c.render (buffer, c.start + k * 256);

        // The old result is stopped, loaded again and waited for, so the blocks counted below are
        // the first ones to meet the new result.
        c.reloaded->stopProcessing();
        c.reloaded->restartLoading();
        ASSERT_TRUE (waitUntil ([&c] { return loadingThreadDone (*c.reloaded); }));
        ASSERT_TRUE (c.reloaded->loaded);

        // Counting starts after the load is done and with the buffer already made. The 32 blocks
        // cover 8192 samples, which stays inside the clip's 14400 and the track clip's 24000.
        testsupport::AllocationCount counter;
        for (int k = 0; k < 32; ++k)
            c.render (buffer, c.start + k * 256);
        // Stops before the checks, which may allocate themselves. The last block must be audible,
        // as a renderer that returned early would also allocate nothing.
        counter.stop();
        EXPECT_GT (buffer.getMagnitude (0, 256), 0.0f);
        EXPECT_EQ (counter.count(), 0);
    }
}

// Starts from the plain fixture instead of the scene above, so each test builds the sources and
// tracks it needs.
class ARATrackMixTest : public ARALevelsTest
{
};

TEST_F (ARATrackMixTest, AnUnstartedTrackSumsOverlappingClipsAtUnity)
{
    const auto stereo = makeDrumLoop (2, 48000, rate);
    const auto mono = makeDrumLoop (1, 48000, rate);
    const auto first = addSource (stereo, rate);
    const auto second = addSource (mono, rate);
    const auto ref = addTrack ("track");
    addClip (addModification (first), ref, { 0.0, 1.0, 0.0, 1.0 });
    addClip (addModification (second), ref, { 0.5, 1.0, 0.0, 1.0 });
    prepare (*first.target);
    prepare (*second.target);

    auto buffer = block (256);
    trackOf (ref)->processBlock (&processor, buffer, at (30000), {});
    // The second clip starts at 0.5 s, sample 24000, so position 30000 is its sample 6000. The
    // mono clip goes to both channels in full, and the sum is neither scaled nor limited.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; ++i)
            ASSERT_NEAR (buffer.getSample (ch, i), stereo.getSample (ch, 30000 + i) + mono.getSample (0, 6000 + i),
                         1.0e-6f);
}

TEST_F (ARATrackMixTest, AStartedTrackWhoseLoadFailedIsSilent)
{
    const auto source = addSource (makeDrumLoop (2, 48000, rate), rate);
    const auto ref = addTrack ("track");
    addClip (addModification (source), ref, { 0.0, 1.0, 0.0, 1.0 });
    prepare (*source.target); // the clip alone would play these samples
    // Set after the source has loaded, so the source keeps its audio and just the track's load
    // fails. A track that fell back to its clips would then be heard.
    source.host->failReads = true;

    auto* track = trackOf (ref);
    track->restoreARATargetStage (ARA_TARGET_STAGE_STARTED, {});
    track->capturePersistentState();
    prepare (*track);
    ASSERT_FALSE (track->loaded);

    auto buffer = block (256, 0.25f);
    track->processBlock (&processor, buffer, at (1000), {});
    EXPECT_TRUE (allEqual (buffer, 0.0f));
}

TEST_F (ARATrackMixTest, ASubsetOfAStartedTracksClipsPlaysOnlyThem)
{
    const auto source = addSource (makeDrumLoop (2, 48000, rate), rate);
    const auto ref = addTrack ("track");
    const auto modificationRef = addModification (source);
    auto* first = addClip (modificationRef, ref, { 0.0, 0.5, 0.0, 0.5 });
    auto* second = addClip (modificationRef, ref, { 0.5, 0.5, 0.5, 0.5 });
    auto* track = trackOf (ref);
    track->restoreARATargetStage (ARA_TARGET_STAGE_STARTED, {});
    track->capturePersistentState();
    prepare (*track);
    ASSERT_TRUE (track->loaded);

    struct Case
    {
        const char* what;
        std::vector<ara::ARAPlaybackRegion*> list;
        std::int64_t start;
        bool rendered;
    };
    // The first clip covers samples 0 to 24000, the second 24000 to 48000, so 30000 belongs to the
    // second. An empty list means all of the track's clips.
    const Case cases[] = { { "first, in its range", { first }, 1000, true },
                           { "first, in the second's range", { first }, 30000, false },
                           { "both, in the second's range", { first, second }, 30000, true },
                           { "all, in the second's range", {}, 30000, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto buffer = block (256, 0.25f);
        track->processBlock (&processor, buffer, at (c.start), c.list);
        // Where none of the listed clips plays, the block keeps its 0.25 instead of turning
        // silent. Any changed sample counts as rendered.
        EXPECT_EQ (! allEqual (buffer, 0.25f), c.rendered);
    }
}

// An instance that plays only a later clip of a started track runs the
// track's render from the track's start, but hears nothing before its clip:
// neither the clip's empty share there nor, where the track keeps no shares
// (compensation learning on), the earlier clip's audio.
TEST_F (ARATrackMixTest, ALaterClipPlayedAloneHearsNothingOfTheTrackBeforeIt)
{
    const auto source = addSource (makeDrumLoop (2, 48000, rate), rate);
    const auto ref = addTrack ("track");
    const auto modificationRef = addModification (source);
    addClip (modificationRef, ref, { 0.0, 0.5, 0.0, 0.5 });
    // Starts at 0.25 s, sample 12000, while the first clip runs on to 24000. The two overlap, so
    // the earlier clip has audio both before and during the later one.
    auto* later = addClip (modificationRef, ref, { 0.25, 0.5, 0.25, 0.5 });
    auto* track = trackOf (ref);
    track->restoreARATargetStage (ARA_TARGET_STAGE_STARTED, {});
    track->capturePersistentState();
    prepare (*track);
    ASSERT_TRUE (track->loaded);

    constexpr int laterStart = 12000;
    for (const bool learning : { false, true })
    {
        SCOPED_TRACE (learning ? "without shares" : "with shares");
        track->engine.setCompensationLearn (learning);
        // A new instance for each round, prepared after the learning setting has changed, so
        // neither round plays on with state from the other.
        LoudnessAudioProcessor instance ("OrlekTest");
        instance.setRateAndBufferSizeDetails (rate, 256);
        track->prepareToPlay (&instance, rate, nullptr);

        float before = 0.0f, after = 0.0f;
        // Runs 94 blocks from the track's start, one after the other, up to just past sample
        // 24000.
        for (int start = 0; start < 2 * laterStart; start += 256)
        {
            auto buffer = block (256);
            track->processBlock (&instance, buffer, at (start), { later });
            for (int i = 0; i < 256; ++i)
                for (int c = 0; c < 2; ++c)
                    (start + i < laterStart ? before : after) =
                        std::max (start + i < laterStart ? before : after, std::abs (buffer.getSample (c, i)));
        }
        EXPECT_EQ (before, 0.0f);
        EXPECT_GT (after, 0.01f);
        // The track outlives the instance, which goes at the end of this round, so the track has
        // to let go of it first.
        track->releaseProcessor (&instance);
    }
}
} // namespace
} // namespace loudness_ara_rendering_test
