// The audio-source target through the fake host: loading as the host grants
// access, following property, content and access edits, playing placements
// offline and in real time, and its persistent-state notification.
#include "ARALevelsFixture.h"

#include <thread>

namespace loudness_ara_source_target_test
{
namespace
{
// One rate for the sources and the arithmetic below, so 0.1 s is 4800 samples and 1.5 s is 72000.
constexpr double rate = 48000.0;

TEST_F (ARALevelsTest, SourceLoadsOnlyOnceTheHostGrantsAccess)
{
    // The last argument withholds sample access, so preparing the target must leave it unloaded
    // without even creating a reader.
    const auto source = addSource (makeDrumLoop (2, 24000, rate), rate, false);
    prepare (*source.target);
    EXPECT_FALSE (source.target->loaded);
    EXPECT_EQ (source.host->readerCreateCount.load(), 0);

    // Loading runs on its own thread, so the result is polled for rather than expected as soon as
    // access is granted.
    setAccess (source, true);
    EXPECT_TRUE (waitUntil ([&] { return source.target->loaded.load(); }));
    EXPECT_GE (source.host->readerCreateCount.load(), 1);
}

TEST_F (ARALevelsTest, SourcePropertyUpdatesRenameOrRebuild)
{
    struct Case
    {
        const char* name;
        double newRate;
        // True where the edit must load the samples again and mark the states above the source
        // stale; a mere rename must do neither.
        bool rebuilds;
        const char* expectedName;
    };
    // A null name falls back to "Unknown". Only the third case changes the sample rate, and with
    // it the meaning of the loaded samples.
    const Case cases[] = { { "renamed", rate, false, "renamed" },
                           { nullptr, rate, false, "Unknown" },
                           { "resampled", 44100.0, true, "resampled" } };

    for (const auto& c : cases)
    {
        // Traced by the expected name because the edited name may be null.
        SCOPED_TRACE (c.expectedName);
        // Each case gets its own source, modification and track, so no stale flag or reader count
        // carries over from the case before.
        const auto source = addSource (makeDrumLoop (1, 12000, rate), rate);
        const auto modificationRef = addModification (source);
        auto* modification = modificationOf (modificationRef);
        const auto trackRef = addTrack ("track");
        addClip (modificationRef, trackRef, { 0.0, 0.2, 0.0, 0.2 });
        auto* track = trackOf (trackRef);

        // Stored states above the source: their rebuild marks them stale.
        LoudnessARAAudioModification::PersistentState stored;
        stored.targetState = { modification->createParameterTree(), {}, ARA_TARGET_STAGE_COMMITTED };
        stored.sourceRange = { 0, 9600 }; // what the clip plays: no edit rebuilds it
        modification->replacePersistentState (stored);
        track->restoreARATargetStage (ARA_TARGET_STAGE_STARTED, {});
        track->capturePersistentState();

        prepare (*source.target);
        ASSERT_TRUE (source.target->loaded);
        // Taken after the first load, so only readers created by the edit count as a rebuild.
        const int readers = source.host->readerCreateCount;

        bool staleAbove = false;
        // Looks at the flags at the moment the edit withdraws access. A reload may have cleared
        // them again by the time updateSource returns, so the check below accepts either sighting.
        onAccessWithdrawn = [&] { staleAbove = modification->loadStale && track->loadStale; };
        updateSource (source, c.name, c.newRate);
        EXPECT_EQ (source.target->getARATargetName(), c.expectedName);
        EXPECT_EQ (staleAbove || (modification->loadStale && track->loadStale), c.rebuilds);

        // A rename starts no load and passes here at once; a rebuild has to finish before the
        // reader count is compared.
        EXPECT_TRUE (waitUntil ([&] { return loadingThreadDone (*source.target); }));
        EXPECT_TRUE (source.target->loaded);
        EXPECT_EQ (source.host->readerCreateCount.load() > readers, c.rebuilds);
    }
}

TEST_F (ARALevelsTest, SourceContentUpdateDuringATaskWaitsForItsEnd)
{
    const auto source = addSource (makeDrumLoop (2, 12000, rate), rate);
    prepare (*source.target);
    ASSERT_TRUE (source.target->loaded);

    {
        // Lives to the end of this block, so the whole edit cycle falls inside the running task.
        LoudnessARATarget::EditorTask step (*source.target);
        face().beginEditing (doc());
        face().updateAudioSourceContent (doc(), source.ref, nullptr, ara::kARAContentUpdateEverythingChanged);
        face().endEditing (doc());
        EXPECT_TRUE (source.target->loaded); // nothing rebuilt while the step runs
    }

    // Runs the postponed update on this thread instead of waiting for the message loop to deliver
    // it. The task must have ended first.
    source.target->handleUpdateNowIfNeeded();
    EXPECT_TRUE (waitUntil ([&] { return loadingThreadDone (*source.target) && source.target->loaded; }));
    EXPECT_GE (source.host->readerCreateCount.load(), 2); // loaded again
}

// The source is never prepared here. Offline, the clip falls back to reading the host's samples
// directly; in real time it must not wait for the load, so it plays silence.
TEST_F (ARALevelsTest, SourceIsReadOfflineWhileLoadingAndSilentInRealTime)
{
    const auto loop = makeDrumLoop (2, 24000, rate);
    const auto source = addSource (loop, rate);
    auto* clip = addClip (addModification (source), nullptr, { 0.0, 0.5, 0.0, 0.5 });

    struct Case
    {
        bool offline;
        bool hostSamples;
    };
    for (const auto& c : { Case { true, true }, Case { false, false } })
    {
        SCOPED_TRACE (c.offline ? "offline" : "real time");
        processor.setNonRealtime (c.offline);

        // Held for the whole block, so processBlock finds the target busy just as during a real
        // load.
        LoudnessARATarget::LoadingLock loading (source.target->loadingResources); // a load elsewhere
        auto buffer = block (256);
        clip->processBlock (&processor, buffer, at (1000));

        // Steps of 17 from 0 end exactly on 255, so both edges of the block are checked. Playback
        // is not stretched, so the samples must match exactly.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; i += 17)
                ASSERT_EQ (buffer.getSample (ch, i), c.hostSamples ? loop.getSample (ch, 1000 + i) : 0.0f);
    }
}

// Linear interpolation of channel ch of samples at position x.
float interpolate (const juce::AudioBuffer<float>& samples, int ch, double x)
{
    // Expects x inside the samples: 5300.5 gives a = 5300, b = 5301 and frac = 0.5, halfway
    // between the two.
    const int a = (int) std::floor (x);
    // Clamped so that a position on the last sample does not read past the end.
    const int b = std::min (a + 1, samples.getNumSamples() - 1);
    const float frac = (float) (x - a);
    return samples.getSample (ch, a) + (samples.getSample (ch, b) - samples.getSample (ch, a)) * frac;
}

TEST_F (ARALevelsTest, SourcePlacementsPlayTheHostsSamplesWhereTheyMap)
{
    const auto loop = makeDrumLoop (2, 48000, rate);

    struct Case
    {
        const char* what;
        ARATargetStage stage; // of the loaded source
        Placement placement;
        std::int64_t blockStart;
        int untouched; // leading samples the placement does not reach
        double first;  // source position of the first reached sample
        double step;   // source samples per host sample
    };
    // Placements give playback start and duration, then source start and duration, in seconds.
    // Stretched: 0.5 s of source fills 1 s, so host sample 1000 lies 500 source samples after
    // 4800. Early: playback starts at sample 48000 but source time 0 comes 24000 later, at 72000,
    // so a block from 71900 has 100 samples before it.
    const Case cases[] = {
        // Time-stretched: interpolated host samples even from a leveled source.
        { "stretched", ARA_TARGET_STAGE_STARTED, { 0.0, 1.0, 0.1, 0.5 }, 1000, 0, 4800.0 + 500.0, 0.5 },
        // Starting half a second before the source: from its first sample on.
        { "early", ARA_TARGET_STAGE_NONE, { 1.0, 1.0, -0.5, 1.0 }, 71900, 100, 0.0, 1.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto source = addSource (loop, rate);
        // Restored before prepare, so the load already finds the source in this stage.
        source.target->restoreARATargetStage (c.stage, {});
        auto* clip = addClip (addModification (source), nullptr, c.placement);
        prepare (*source.target);
        ASSERT_TRUE (source.target->loaded);

        auto buffer = block (256);
        clip->processBlock (&processor, buffer, at (c.blockStart));

        for (int ch = 0; ch < 2; ++ch)
        {
            for (int i = 0; i < c.untouched; ++i)
                ASSERT_EQ (buffer.getSample (ch, i), 0.0f);
            for (int i = c.untouched; i < 256; ++i)
                ASSERT_NEAR (buffer.getSample (ch, i), interpolate (loop, ch, c.first + (i - c.untouched) * c.step),
                             1.0e-6f)
                    << "channel " << ch << " sample " << i;
        }
    }
}

// A leveled render need not equal the host's samples, so only silence before the source's first
// sample and sound after it are checked.
TEST_F (ARALevelsTest, ALeveledSourceRendersAnEarlyPlacementFromItsFirstSample)
{
    const auto source = addSource (makeDrumLoop (2, 48000, rate), rate);
    source.target->restoreARATargetStage (ARA_TARGET_STAGE_STARTED, {});
    auto* clip = addClip (addModification (source), nullptr, { 1.0, 1.0, -0.5, 1.0 });
    prepare (*source.target);
    ASSERT_TRUE (source.target->loaded);

    auto buffer = block (1024);
    // Source time 0 falls on host sample 48000 + 24000 = 72000, which puts it at index 100 of this
    // block.
    clip->processBlock (&processor, buffer, at (72000 - 100));
    EXPECT_EQ (buffer.getMagnitude (0, 100), 0.0f);
    EXPECT_GT (buffer.getMagnitude (100, 924), 0.0f);
}

TEST_F (ARALevelsTest, PersistentChangesReachTheHostAtItsPollOncePerSourceAndModification)
{
    const auto source = addSource (makeDrumLoop (1, 4800, rate), rate);
    // Two modifications of the same source: one source notification must reach both.
    addModification (source);
    addModification (source);

    source.target->notifyPersistentStateChanged();
    // The repeat must merge with the first: after the poll the host counts one change for the
    // source and one for each modification, not two.
    source.target->notifyPersistentStateChanged();
    EXPECT_EQ (host.audioSourceContentChanges.load(), 0); // reports wait for the host's poll
    host.interfaceStruct->notifyModelUpdates (host.documentControllerRef);
    EXPECT_EQ (host.audioSourceContentChanges.load(), 1);
    EXPECT_EQ (host.lastAudioSourceContentFlags.load(), 0x1f);
    EXPECT_EQ (host.audioModificationContentChanges.load(), 2);
}
} // namespace
} // namespace loudness_ara_source_target_test
