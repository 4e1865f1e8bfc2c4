// The audio-modification target through the fake host: the range its clips
// play, cloning, publishing a clip's state with the handover of its frozen
// render, the longest loadable range, sample access, and a failed frozen load.
#include "ARALevelsFixture.h"

#include <future>
#include <limits>

namespace loudness_ara_modification_target_test
{
namespace
{
// At this rate the times used below fall on whole samples: 0.1 s is 4800 and 0.3 s is 14400. That
// lets expected sample ranges be compared exactly, without a tolerance.
constexpr double rate = 48000.0;

// The part of the source one clip plays, in seconds of the source. It may start before 0, run past
// the end or be empty, since the played range has to cope with each of these.
struct SourceSpan
{
    double start;
    double duration;
};

TEST_F (ARALevelsTest, PlayedRangeIsTheUnionOfTheClipsSpans)
{
    struct Case
    {
        const char* what;
        std::vector<SourceSpan> clips;
        juce::Range<std::int64_t> played;
    };
    // The union is one range from the earliest start to the latest end, so gaps count as played:
    // 0.5 to 0.6 s and 0.1 to 0.3 s give 4800 to 28800. It is clipped to the 48000 samples of the
    // source, which cuts 0.9 to 1.4 s at 48000. Spans that are empty or wholly outside add
    // nothing, and with no others the result is the empty range.
    const Case cases[] = {
        { "none", {}, {} },
        { "one", { { 0.1, 0.2 } }, { 4800, 14400 } },
        { "disjoint", { { 0.5, 0.1 }, { 0.1, 0.2 } }, { 4800, 28800 } },
        { "overlapping", { { 0.1, 0.2 }, { 0.2, 0.3 } }, { 4800, 24000 } },
        { "past the end", { { 0.9, 0.5 } }, { 43200, 48000 } },
        { "outside or empty", { { -0.5, 0.25 }, { 0.2, 0.0 }, { 1.5, 0.2 } }, {} },
        { "ending beyond 64 bits of samples", { { 0.5, 1.0e20 } }, { 24000, 48000 } },
        { "beyond 64 bits both ways", { { -1.0e20, 2.0e20 } }, { 0, 48000 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto source = addSource (makeDrumLoop (1, 48000, rate), rate);
        const auto modificationRef = addModification (source);
        // The playback duration is kept at 0.01 s or more even when the source span is empty, so
        // the zero-length case tests an empty span in the source, not a clip without any length on
        // the timeline.
        for (const auto& span : c.clips)
            addClip (modificationRef, nullptr, { 0.0, std::max (span.duration, 0.01), span.start, span.duration });

        auto* modification = modificationOf (modificationRef);
        EXPECT_EQ (modification->getPlayedSourceRange(), c.played);

        // Publishing a clip stores the played range, or the whole source when it is empty.
        auto* clip = addClip (modificationRef, nullptr, { 0.0, 0.1, -1.0, 0.1 });
        // The published clip covers -1.0 to -0.9 s, before the source begins, so adding it leaves
        // the union as it was and c.played still holds. The stored range therefore comes from the
        // modification's clips together, not from the published clip's own span.
        modification->captureStateFromPlaybackRegion (*clip);
        EXPECT_EQ (modification->createPersistentState().sourceRange,
                   c.played.isEmpty() ? juce::Range<std::int64_t> (0, 48000) : c.played);
    }
}

TEST (LoudnessARAPlaybackRegionPositions, AnyTimeGivesAPositionWithinTheLimit)
{
    constexpr auto limit = LoudnessARAPlaybackRegion::maxSamplePosition;
    struct Case
    {
        double seconds;
        double rate;
        std::int64_t position;
    };
    // In range, the position is seconds times rate as a whole number: 0.5 s at 48000 is 24000, and
    // -2.5 becomes -2. Beyond the limit it is clamped with its sign kept. The clamp has to come
    // before the conversion to an integer, because converting a double outside the 64-bit range,
    // such as 2^63 or infinity, is undefined in C++. A NaN would slip through comparisons, so it
    // has its own result, 0.
    const Case cases[] = {
        { 0.5, 48000.0, 24000 },
        { -1.25, 2.0, -2 },
        { 1.0e20, 1.0, limit },
        { -1.0e20, 1.0, -limit },
        { 9223372036854775808.0, 1.0, limit }, // 2^63
        { 1.0e300, 48000.0, limit },          // the product is infinite
        { (double) limit, 1.0, limit },
        { std::numeric_limits<double>::quiet_NaN(), 48000.0, 0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (LoudnessARAPlaybackRegion::toSamples (c.seconds, c.rate), c.position) << c.seconds << " s at " << c.rate;
}

TEST_F (ARALevelsTest, AClonePrefersTheLatestStartedClipAtTheStoredStage)
{
    const auto source = addSource (makeDrumLoop (1, 9600, rate), rate);
    const juce::Identifier parameter ("targetLoudnessV2");

    struct Case
    {
        const char* what;
        ARATargetStage clipStage;
        bool takesClip;
    };
    // The stored stage is frozen in both cases. A clip that passes through doesn't match it, so
    // the clone keeps the stored parameters; a frozen clip does, so the clone takes the clip's.
    for (const auto& c : { Case { "clips pass through", ARA_TARGET_STAGE_NONE, false },
                           Case { "frozen clip", ARA_TARGET_STAGE_COMMITTED, true } })
    {
        SCOPED_TRACE (c.what);
        const auto modificationRef = addModification (source);
        auto* modification = modificationOf (modificationRef);
        auto* clip = addClip (modificationRef, nullptr, { 0.0, 0.1, 0.0, 0.1 });

        // The stored state differs from the clip's own settings in one audio parameter.
        LoudnessARAAudioModification::PersistentState stored;
        stored.targetState = { clip->createParameterTree(), {}, ARA_TARGET_STAGE_COMMITTED };
        stored.targetState.parameters.setProperty (parameter, -31.0, nullptr);
        // This equals the clip's own span, 0.1 s or 4800 samples, so the clone's range is the same
        // whichever parameters it takes.
        stored.sourceRange = { 0, 4800 };
        modification->replacePersistentState (stored);
        clip->restoreARATargetStage (c.clipStage, {});

        auto* clone = modificationOf (cloneModification (modificationRef));
        ASSERT_NE (clone, nullptr);
        const auto cloned = clone->createPersistentState();
        EXPECT_EQ (cloned.targetState.stage, ARA_TARGET_STAGE_COMMITTED);
        EXPECT_EQ (cloned.sourceRange, stored.sourceRange);
        EXPECT_EQ (cloned.revision, 0);
        const auto expected = c.takesClip ? clip->createParameterTree()[parameter] : juce::var (-31.0);
        EXPECT_EQ (cloned.targetState.parameters[parameter], expected);
        // If the clip's own value were also -31, both cases would expect the same number and the
        // check above could not tell which settings were cloned.
        EXPECT_NE (clip->createParameterTree()[parameter], juce::var (-31.0));
    }
}

TEST_F (ARALevelsTest, PublishingAFrozenClipHandsItsRenderOverOnlyWhenItFits)
{
    struct Case
    {
        const char* what;
        double clipRate;
        juce::Range<std::int64_t> rendered;
        bool handedOver;
    };
    // The clip plays 0.3 s, which is 14400 samples at 48000 Hz. Its render fits only when both its
    // rate and its range match what the modification needs; each failing case breaks just one of
    // the two.
    const Case cases[] = { { "exact", rate, { 0, 14400 }, true },
                           { "other rate", 44100.0, { 0, 14400 }, false },
                           { "other range", rate, { 0, 9600 }, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto source = addSource (makeDrumLoop (2, 96000, rate), rate);
        source.host->readDelayMs = 30; // a fresh load stays observable
        const auto modificationRef = addModification (source);
        auto* modification = modificationOf (modificationRef);
        auto* clip = addClip (modificationRef, nullptr, { 0.0, 0.3, 0.0, 0.3 });
        // Preparing first gives the modification a playback rate for the render to be compared
        // with.
        modification->prepareToPlay (&processor, rate, nullptr);
        freezeClip (*clip, c.rendered, c.clipRate, 2, 0.5f);

        // The clip's render is copied before the modification's locks are taken.
        bool lockedDuringCopy = true;
        modification->afterRenderCopy = [&]
        {
            // The locks are tried from another thread because trying a std::mutex that the calling
            // thread already owns is undefined. Waiting for the answer here keeps the publishing
            // thread at this point while they are tried.
            lockedDuringCopy = std::async (std::launch::async, [modification]
            {
                PluginProtector<LoudnessARATarget::RenderResources, true, std::mutex>::Lock render (
                    modification->renderResources, std::try_to_lock);
                LoudnessARATarget::LoadingLock loading (modification->loadingResources, std::try_to_lock);
                return ! render.ownsLock() || ! loading.ownsLock();
            }).get();
        };

        modification->captureStateFromPlaybackRegion (*clip);
        const auto revision = modification->createResultAnalysis().revision;

        if (c.handedOver)
        {
            // The flag starts as true, so this also fails if the hook was never called.
            EXPECT_FALSE (lockedDuringCopy);
            EXPECT_TRUE (modification->loaded);
            EXPECT_FALSE (modification->loadingThreadRunning);
            EXPECT_EQ (revision, 1);
            EXPECT_EQ (modification->audioFile.getRenderLength(), 14400);
            EXPECT_EQ (modification->getLoadedSourceRange(), (juce::Range<std::int64_t> { 0, 14400 }));
        }
        else
        {
            // Without a fitting render the modification has to load from the source. The read
            // delay keeps that load running here, so the revision is still 0.
            EXPECT_TRUE (modification->loadingThreadRunning);
            EXPECT_EQ (revision, 0);
        }

        source.host->readDelayMs = 0;
        modification->stopLoadingThread();
    }
}

TEST_F (ARALevelsTest, ARangeBeyondTheInt32LengthNeverLoads)
{
    // One sample above and exactly at the largest 32-bit signed length, 2147483647.
    struct Case
    {
        std::int64_t length;
        bool loadStarts;
    };
    for (const auto& c : { Case { (std::int64_t) std::numeric_limits<std::int32_t>::max() + 1, false },
                           Case { std::numeric_limits<std::int32_t>::max(), true } })
    {
        SCOPED_TRACE (c.length);
        // Only 4800 samples of audio are made, while the last argument gives the source its
        // length; the check on the persistent range confirms that the modification sees that
        // length.
        const auto source = addSource (makeDrumLoop (1, 4800, rate), rate, true, "long", c.length);
        auto* modification = modificationOf (addModification (source));
        storeFrozenState (*modification);
        EXPECT_EQ (modification->getPersistentSourceRange().getLength(), c.length);

        prepare (*modification);
        // A load that starts cannot hold this length and fails: the frozen stage then falls back.
        LoudnessARATarget::TargetProtector::Lock lock (modification->target);
        // Nothing is loaded in either case, so the stage tells them apart: a load that is refused
        // at the start leaves the frozen stage alone.
        EXPECT_EQ (lock->stage, c.loadStarts ? ARA_TARGET_STAGE_NONE : ARA_TARGET_STAGE_COMMITTED);
        EXPECT_FALSE (modification->loaded);
    }
}

TEST_F (ARALevelsTest, AFailedFrozenLoadFallsBackToPassThrough)
{
    const auto source = addSource (makeDrumLoop (2, 9600, rate), rate);
    source.host->failReads = true;
    auto* modification = modificationOf (addModification (source));
    storeFrozenState (*modification);

    prepare (*modification);
    EXPECT_FALSE (modification->loaded);
    LoudnessARATarget::TargetProtector::Lock lock (modification->target);
    EXPECT_EQ (lock->stage, ARA_TARGET_STAGE_NONE);
    // The frozen parameters go together with the stage, so no frozen settings remain on a target
    // that passes through.
    EXPECT_FALSE (lock->frozenParameters.isValid());
}

TEST_F (ARALevelsTest, SampleAccessStopsAndRestartsEveryLevelAbove)
{
    const auto source = addSource (makeDrumLoop (2, 480000, rate), rate);
    source.host->readDelayMs = 100;
    const auto modificationRef = addModification (source);
    auto* modification = modificationOf (modificationRef);
    const auto trackRef = addTrack ("track");
    auto* clip = addClip (modificationRef, trackRef, { 0.0, 5.0, 0.0, 5.0 });
    auto* track = trackOf (trackRef);

    // 240000 samples are the 5 s that the clip plays.
    storeFrozenState (*modification, { 0, 240000 });
    clip->restoreARATargetStage (ARA_TARGET_STAGE_STARTED, {});
    track->restoreARATargetStage (ARA_TARGET_STAGE_STARTED, {});
    track->capturePersistentState();

    const std::vector<LoudnessARATarget*> levels { modification, clip, track };
    // The delayed reads keep these loads running long enough for the checks that follow to see
    // them.
    for (auto* level : levels)
        level->prepareToPlay (&processor, rate, nullptr);
    for (auto* level : levels)
        EXPECT_TRUE (level->loadingThreadRunning);

    setAccess (source, false);
    for (auto* level : levels)
    {
        // Checked right after the call with no waiting, so withdrawing access must have ended the
        // loads by the time it returns.
        EXPECT_FALSE (level->loadingThreadRunning);
        EXPECT_FALSE (level->loaded);
    }

    // Restoring access is enough to start the loads again; prepareToPlay is not called a second
    // time.
    setAccess (source, true);
    for (auto* level : levels)
        EXPECT_TRUE (level->loadingThreadRunning);

    // A track that is ready keeps its result: only the levels below it load again.
    source.host->readDelayMs = 0;
    for (auto* level : levels)
        EXPECT_TRUE (waitUntil ([level] { return loadingThreadDone (*level); }));
    ASSERT_TRUE (track->loaded);
    ASSERT_TRUE (track->isReady());
    // Without their analysis the two lower levels are no longer complete and need a new load,
    // while the track is left ready. The next access change can then show the difference.
    modification->invalidateAnalysis();
    clip->invalidateAnalysis();
    source.host->readDelayMs = 100;

    setAccess (source, false);
    setAccess (source, true);
    EXPECT_TRUE (modification->loadingThreadRunning);
    EXPECT_TRUE (clip->loadingThreadRunning);
    EXPECT_FALSE (track->loadingThreadRunning);
    EXPECT_TRUE (track->loaded);

    // Dropping the delay first lets the running loads end quickly when they are stopped.
    source.host->readDelayMs = 0;
    for (auto* level : levels)
        level->stopLoadingThread();
    // Stopping a level that has no load running leaves its finished result in place.
    EXPECT_TRUE (track->loaded);
}
} // namespace
} // namespace loudness_ara_modification_target_test
