// The clip and track targets through the fake host: property updates, names,
// the shared source range, off-thread changes, following a sibling's change,
// the reload throttle, the interface's clip list, a track's source range and name.
#include "ARALevelsFixture.h"

#include <functional>
#include <map>
#include <set>
#include <thread>

namespace loudness_ara_clip_track_target_test
{
namespace
{
// Builds sources, modifications, clips and tracks through a fake host, sets a stage, makes one
// change, and checks what the target answers or what the host is told. Loads run on a thread of
// their own, so a test waits for loadingThreadDone before it reads what a load left behind.
// Pending updates are run in place with handleUpdateNowIfNeeded instead of through the message
// loop. Tests with a table set up or reset the state a row needs, so no row relies on the one
// before. Placements are in seconds; multiplied by this rate they give the expected sample ranges.
constexpr double rate = 48000.0;

// The clip already holds its audio when the first update arrives, and that update still opens a
// new reader although its placement equals the one given at creation. The second, identical update
// must open none. The loop variable is the expectation for each pass, not an input, so the order
// of the two passes matters.
TEST_F (ARALevelsTest, TheFirstClipPropertyUpdateAlwaysRebuilds)
{
    const auto source = addSource (makeDrumLoop (2, 24000, rate), rate);
    const Placement placement { 0.0, 0.3, 0.0, 0.3 };
    auto* clip = addClip (addModification (source), nullptr, placement);
    clip->restoreARATargetStage (ARA_TARGET_STAGE_STARTED, {});
    prepare (*clip);
    ASSERT_TRUE (clip->loaded);

    for (const bool rebuilds : { true, false })
    {
        SCOPED_TRACE (rebuilds ? "first" : "second");
        // Taken before the update, because a reader opened during it would otherwise already be in
        // the count.
        const int readers = source.host->readerCreateCount;
        updateClip (clip, nullptr, placement); // the same properties each time
        // The second pass waits too: a reload that should not happen is then counted instead of
        // being missed because it was still running.
        EXPECT_TRUE (waitUntil ([clip] { return loadingThreadDone (*clip); }));
        EXPECT_EQ (source.host->readerCreateCount.load() > readers, rebuilds);
        EXPECT_TRUE (clip->holdsLoadedAudio());
    }
}

TEST_F (ARALevelsTest, AClipIsNamedByRegionModificationOrSource)
{
    struct Case
    {
        const char* region;
        const char* modification;
        const char* source;
        const char* expected;
    };
    // The first name present wins, going from region to modification to source. Each row takes one
    // more name away from the front, until nothing is left to show.
    const Case cases[] = { { "region", "modification", "source", "region" },
                           { nullptr, "modification", "source", "modification" },
                           { nullptr, nullptr, "source", "source" },
                           { nullptr, nullptr, nullptr, "Unknown" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.expected);
        const auto source = addSource (makeDrumLoop (1, 4800, rate), rate, true, c.source);
        Placement placement { 0.0, 0.05, 0.0, 0.05, c.region };
        auto* clip = addClip (addModification (source, c.modification), nullptr, placement);
        updateClip (clip, nullptr, placement);
        EXPECT_EQ (clip->getARATargetName(), c.expected);
    }
}

TEST_F (ARALevelsTest, ClipsOfOneModificationLoadTheSameRange)
{
    const auto source = addSource (makeDrumLoop (2, 48000, rate), rate);
    const auto modificationRef = addModification (source);
    // The first two numbers place the clip in the song and do not enter the range; the last two
    // are its start and duration within the source. Both clips are added before either is asked,
    // since the range depends on both.
    auto* first = addClip (modificationRef, nullptr, { 0.0, 0.2, 0.1, 0.2 });
    auto* second = addClip (modificationRef, nullptr, { 1.0, 0.2, 0.6, 0.2 });

    // The clips read 0.1 to 0.3 s (samples 4800 to 14400) and 0.6 to 0.8 s (28800 to 38400). The
    // shared range runs from the earliest start to the latest end, gap included, so each clip
    // loads 33600 samples although it plays only 9600.
    const juce::Range<std::int64_t> expected { 4800, 38400 };
    for (auto* clip : { first, second })
    {
        LoudnessARAAudioSource* target = nullptr;
        juce::Range<std::int64_t> range;
        EXPECT_TRUE (clip->getARAAudioSourceRange (target, range));
        EXPECT_EQ (target, source.target);
        EXPECT_EQ (range, expected);

        clip->restoreARATargetStage (ARA_TARGET_STAGE_STARTED, {});
        prepare (*clip);
        EXPECT_TRUE (clip->loaded);
        EXPECT_EQ (clip->audioFile.getLength(), expected.getLength());
    }
}

TEST_F (ARALevelsTest, AnOffThreadChangeOfAFrozenClipShowsAsLoadingUntilHandled)
{
    const auto source = addSource (makeDrumLoop (1, 9600, rate), rate);
    const auto modificationRef = addModification (source);
    storeFrozenState (*modificationOf (modificationRef));
    auto* clip = addClip (modificationRef, nullptr, { 0.0, 0.1, 0.0, 0.1 });
    clip->restoreARATargetStage (ARA_TARGET_STAGE_COMMITTED, {});
    EXPECT_FALSE (clip->isLoadInProgress());

    // After join the call has returned, but its update is still pending: the test thread is the
    // message thread and has not gone back to its loop. That moment between change and handling is
    // what the next check looks at.
    std::thread ([clip] { clip->parametersChanged(); }).join();
    EXPECT_TRUE (clip->isLoadInProgress());

    clip->handleUpdateNowIfNeeded();
    EXPECT_FALSE (clip->isLoadInProgress());
}

// Records which host parameters the processor tells its listeners about.
struct HostParameterRecorder : juce::AudioProcessorListener
{
    // Repeats are kept here, but the test compares the indices as a set: it checks which
    // parameters were told, not how often.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { indices.push_back (index); }
    // Pure virtual in JUCE's listener, so it has to be defined even though this test ignores
    // general change reports.
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    std::vector<int> indices;
};

TEST_F (ARALevelsTest, AClipFollowingASiblingShowsTheNewValuesToTheHostOnlyWhenAttached)
{
    const auto source = addSource (makeDrumLoop (1, 9600, rate), rate);
    auto* hostParameter = processor.getFloatParameter (FloatParam::targetLoudnessV2);
    ASSERT_NE (hostParameter, nullptr);
    HostParameterRecorder recorder;
    processor.addListener (&recorder);

    // The unattached pass comes first because attaching is not undone: after the other pass the
    // processor would still be showing that pass's follower.
    for (const bool attached : { false, true })
    {
        SCOPED_TRACE (attached ? "attached" : "not attached");
        const auto modificationRef = addModification (source);
        auto* edited = addClip (modificationRef, nullptr, { 0.0, 0.1, 0.0, 0.1 });
        auto* follower = addClip (modificationRef, nullptr, { 0.1, 0.1, 0.0, 0.1 });
        if (attached)
        {
            follower->attach (&processor, nullptr);
            processor.attachedTarget = follower;
        }
        const float hostBefore = hostParameter->get();
        // The new value must differ from what the host shows now, or a missing notification would
        // look like one that was not needed: -18 becomes -20, anything else becomes -18.
        const float value = hostBefore == -18.0f ? -20.0f : -18.0f;

        edited->restoreARATargetStage (ARA_TARGET_STAGE_STARTED, {});
        edited->engine.setFloat (FloatParam::targetLoudnessV2, value);
        // Drops whatever attaching and editing reported, so that only followSharedChange is
        // measured.
        recorder.indices.clear();
        follower->followSharedChange();

        EXPECT_EQ (follower->engine.floatValues[FloatParam::targetLoudnessV2], value);
        // Only the changed value reaches the host, and only for the clip it shows.
        const std::set<int> told (recorder.indices.begin(), recorder.indices.end());
        EXPECT_EQ (told, attached ? std::set<int> { hostParameter->getParameterIndex() } : std::set<int> {});
        EXPECT_NEAR (hostParameter->get(), attached ? value : hostBefore, 0.01f);
    }
    // The recorder is a local while the processor belongs to the fixture, so it has to be
    // unregistered before the test returns.
    processor.removeListener (&recorder);
}

// Counts what the host hears: each parameter's notifications and the
// processor's own change reports.
struct HostNotificationCounter : juce::AudioProcessorListener
{
    // A parameter that was never told has no entry. Comparing the whole map therefore checks two
    // things at once: the right parameter was told once, and no other was told at all.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { ++parameters[index]; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override { ++changes; }
    std::map<int, int> parameters;
    int changes = 0;
};

// The processor hears the engine it shows and no other: a change that reaches
// that engine from a sibling clip or from a stored state is told to the host
// once, and a clip shown before is heard no more.
TEST_F (ARALevelsTest, TheHostHearsEachChangeOfTheShownClipOnce)
{
    const auto source = addSource (makeDrumLoop (1, 9600, rate), rate);
    auto* hostParameter = processor.getFloatParameter (FloatParam::targetLoudnessV2);
    ASSERT_NE (hostParameter, nullptr);

    struct Case
    {
        const char* what;
        std::function<void (LoudnessARAPlaybackRegion& edited, LoudnessARAPlaybackRegion& shown, float value)> change;
    };
    const Case cases[] = {
        { "a sibling's change followed",
          [] (auto& edited, auto&, float value)
          {
              edited.engine.setFloat (FloatParam::targetLoudnessV2, value);
              edited.parametersChanged();
              edited.handleUpdateNowIfNeeded(); // shares the change with its siblings
          } },
        { "a stored state applied",
          [] (auto&, auto& shown, float value)
          {
              // Starts from the shown clip's own current state, so applying it changes one
              // parameter and leaves the rest equal. That is why a single notification is the
              // right count even for a whole state.
              auto state = shown.createTargetState();
              state.parameters.setProperty ("targetLoudnessV2", value, nullptr);
              shown.applyTargetState (state);
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto modificationRef = addModification (source);
        auto* edited = addClip (modificationRef, nullptr, { 0.0, 0.1, 0.0, 0.1 });
        auto* shown = addClip (modificationRef, nullptr, { 0.1, 0.1, 0.0, 0.1 });
        edited->restoreARATargetStage (ARA_TARGET_STAGE_STARTED, {});
        // Runs any update left over from setting the stage, so that it cannot fall into the
        // counted change.
        edited->handleUpdateNowIfNeeded();
        // Shown before: the processor switched away from it.
        for (auto* clip : { edited, shown })
        {
            // The edited clip is attached first and the shown one last, so the edited clip is the
            // one left behind. If the processor still listened to its engine, a followed change
            // would be told twice, once from each engine.
            clip->attach (&processor, nullptr);
            processor.attachedTarget = clip;
        }

        const float value = hostParameter->get() == -18.0f ? -20.0f : -18.0f;
        // Registered only after the attaching, whose notifications must not count, and removed as
        // soon as the change is made.
        HostNotificationCounter counter;
        processor.addListener (&counter);
        c.change (*edited, *shown, value);
        processor.removeListener (&counter);

        EXPECT_EQ (shown->engine.floatValues[FloatParam::targetLoudnessV2], value);
        EXPECT_EQ (hostParameter->get(), value);
        EXPECT_EQ (counter.parameters, (std::map<int, int> { { hostParameter->getParameterIndex(), 1 } }));
        EXPECT_EQ (counter.changes, 0);
    }
}

TEST_F (ARALevelsTest, AFailedClipLoadThrottlesReloadsFromTheModification)
{
    const auto source = addSource (makeDrumLoop (1, 9600, rate), rate);
    source.host->failReads = true;
    const auto modificationRef = addModification (source);
    auto* modification = modificationOf (modificationRef);
    storeFrozenState (*modification, { 0, 4800 }); // what the clip plays: its edit rebuilds nothing
    auto* clip = addClip (modificationRef, nullptr, { 0.0, 0.1, 0.0, 0.1 });
    clip->restoreARATargetStage (ARA_TARGET_STAGE_COMMITTED, {});

    std::uint32_t now = 10000;
    // The lambda reads now by reference, so assigning now moves the clip's clock and no row has to
    // wait in real time.
    clip->millisecondCounter = [&now] { return now; };

    // This load really runs and fails, which leaves the record the throttle works from: the
    // failure time, the close time and the modification's revision.
    clip->loadModificationResult (&processor, false);
    ASSERT_TRUE (waitUntil ([clip] { return loadingThreadDone (*clip); }));
    {
        PluginProtector<LoudnessARAPlaybackRegion::ClipState, true, std::mutex>::Lock lock (clip->clipState);
        EXPECT_EQ (lock->lastFailedLoadTime, 10000u);
        EXPECT_EQ (lock->lastCloseTime, 10000u);
        EXPECT_EQ (lock->failedLoadRevision, 0);
    }

    struct Case
    {
        std::uint32_t at;
        std::int32_t revision;
        bool loads;
    };
    // The failure lies at 10000 ms with revision 0. After 400 ms not even a new revision starts a
    // load. After 600 ms a new revision does, while the unchanged one is still refused; that one
    // is refused at 4999 ms and loads at 5001 ms. So a short wait holds back changed states and a
    // long one holds back a repeat of the same state.
    const Case cases[] = { { 10400, 0, false }, { 10400, 1, false }, { 10600, 0, false },
                           { 14999, 0, false }, { 10600, 1, true },  { 15001, 0, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.at) + " revision " + std::to_string (c.revision));
        {
            // A row that loads overwrites the failure time, so the record is put back for each
            // row. The block ends before the load is requested, because the load writes its own
            // failure into this same guarded state.
            PluginProtector<LoudnessARAPlaybackRegion::ClipState, true, std::mutex>::Lock lock (clip->clipState);
            lock->lastFailedLoadTime = lock->lastCloseTime = 10000;
            lock->failedLoadRevision = 0;
        }
        {
            PluginProtector<LoudnessARAAudioModification::PersistentState, true, std::mutex>::Lock lock (
                modification->persistentState);
            lock->revision = c.revision;
        }
        now = c.at;
        clip->loadModificationResult (&processor, true);
        ASSERT_TRUE (waitUntil ([clip] { return loadingThreadDone (*clip); }));

        PluginProtector<LoudnessARAPlaybackRegion::ClipState, true, std::mutex>::Lock lock (clip->clipState);
        // Reads still fail, so a load that runs moves the failure time from 10000 to the row's
        // time, and a refused one leaves it at 10000. No row uses 10000 itself, so the two
        // outcomes cannot be confused.
        EXPECT_EQ (lock->lastFailedLoadTime == c.at, c.loads); // a load ran (and failed again)
    }
}

TEST_F (ARALevelsTest, ATracksClipListNamesSharedNamesByTheirStart)
{
    const auto source = addSource (makeDrumLoop (1, 48000, rate), rate);
    const auto modificationRef = addModification (source);
    const auto trackRef = addTrack ("track");

    struct Clip
    {
        const char* name;
        double start;
    };
    struct Case
    {
        const char* what;
        std::vector<Clip> clips; // in track order
        std::vector<int> order;  // of the entries, as indices into clips
        std::vector<std::string> labels;
    };
    // Entries are sorted by start, and only names used more than once get a time: 3725.5 s is 1 h
    // 2 min 5.5 s, shown as 01:02:05 with the half second dropped. In the second case the starts
    // are equal and B stays ahead of A, so ties keep the track order and are not broken by name.
    const Case cases[] = {
        { "shared names",
          { { "Take", 3725.5 }, { "Take", 10.0 }, { "Intro", 0.0 } },
          { 2, 1, 0 },
          { "Intro", "Take \xc2\xb7 00:00:10", "Take \xc2\xb7 01:02:05" } },
        { "equal starts", { { "B", 5.0 }, { "A", 5.0 } }, { 0, 1 }, { "B", "A" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case gets a new track, since the clips of an earlier case would otherwise be listed
        // as well.
        const auto ref = addTrack ("track");
        std::vector<LoudnessARAPlaybackRegion*> clips;
        for (const auto& clip : c.clips)
        {
            const Placement placement { clip.start, 0.5, 0.0, 0.5, clip.name };
            clips.push_back (addClip (modificationRef, ref, placement));
            updateClip (clips.back(), ref, placement);
        }

        const auto entries = trackOf (ref)->getARATargetListEntries();
        // Stops here when the counts differ, because the loop uses the entry index to read order
        // and labels.
        ASSERT_EQ (entries.size(), c.order.size());
        for (size_t i = 0; i < entries.size(); ++i)
        {
            EXPECT_EQ (entries[i].target, clips[(size_t) c.order[i]]);
            EXPECT_EQ (entries[i].label, c.labels[i]);
        }
    }
    (void) trackRef;
}

TEST_F (ARALevelsTest, ATracksSourceRangeNeedsOneSource)
{
    const auto first = addSource (makeDrumLoop (1, 48000, rate), rate);
    const auto second = addSource (makeDrumLoop (1, 48000, rate), rate);

    struct Case
    {
        const char* what;
        bool twoSources;
        bool hasRange;
    };
    for (const auto& c : { Case { "one source", false, true }, Case { "two sources", true, false } })
    {
        SCOPED_TRACE (c.what);
        const auto ref = addTrack ("track");
        addClip (addModification (first), ref, { 0.0, 0.2, 0.1, 0.2 });
        // Both clips get a modification of their own even when the source is the same, so the
        // first case shows that a track's range may span modifications and that only a second
        // source rules it out.
        addClip (addModification (c.twoSources ? second : first), ref, { 1.0, 0.2, 0.5, 0.2 });

        LoudnessARAAudioSource* target = nullptr;
        juce::Range<std::int64_t> range;
        EXPECT_EQ (trackOf (ref)->getARAAudioSourceRange (target, range), c.hasRange);
        if (c.hasRange)
        {
            EXPECT_EQ (target, first.target);
            // The first clip starts at 0.1 s, sample 4800, and the second ends at 0.5 + 0.2 = 0.7
            // s, sample 33600. With two sources only the false return is checked, not the outputs.
            EXPECT_EQ (range, (juce::Range<std::int64_t> { 4800, 33600 }));
        }
    }
}

TEST_F (ARALevelsTest, ATrackWithoutANameIsUnknown)
{
    const auto ref = addTrack ("named");
    // The null name follows a real one, so the second pass also shows that an update without a
    // name replaces the old one. The cast is needed: with a plain nullptr the braced list would
    // hold two types and not compile.
    for (const char* name : { "renamed", (const char*) nullptr })
    {
        // ARA structs begin with their own size, which tells the receiver which fields the caller
        // has filled in.
        const ara::ARARegionSequenceProperties properties { sizeof (properties), name, 0, host.musicalContextRef,
                                                            nullptr };
        // ARA takes property updates only between beginEditing and endEditing; the name is read
        // once the edit is closed.
        face().beginEditing (doc());
        face().updateRegionSequenceProperties (doc(), ref, &properties);
        face().endEditing (doc());
        EXPECT_EQ (trackOf (ref)->getARATargetName(), name != nullptr ? name : "Unknown");
    }
}
// The clip's stage rules: when it loads its own audio live, when it plays
// frozen, when it counts as started and when it is shown frozen, by its stage,
// an uncommit (live while frozen), a change of its settings since the freeze,
// its modification's stored state and whether it already holds its audio.
TEST_F (ARALevelsTest, AClipsStageDecidesWhetherItLoadsLivePlaysFrozenCountsAsStartedAndShowsFrozen)
{
    struct Case
    {
        const char* what;
        ARATargetStage stage;
        bool liveWhileFrozen;
        bool changedSinceFreeze;
        bool modificationFrozen; // the modification holds a frozen state of its own
        bool loadsLive, playsFrozen, started, shownFrozen;
        bool holdsAudio = false;
    };
    // The rows come down to four rules. A started clip loads live unless it holds its audio, and a
    // frozen one does so once it is uncommitted or changed. It plays frozen only when committed
    // with neither of these. It counts as started at any stage but NONE, or when its modification
    // is frozen. It is shown frozen when it plays frozen and the modification holds a frozen state
    // too. A live flag left on a clip that is not started has no effect.
    const Case cases[] = {
        { "not started", ARA_TARGET_STAGE_NONE, false, false, false, false, false, false, false },
        { "not started, modification frozen", ARA_TARGET_STAGE_NONE, false, false, true, false, false, true, false },
        { "not started, live flag left", ARA_TARGET_STAGE_NONE, true, false, true, false, false, true, false },
        { "started", ARA_TARGET_STAGE_STARTED, false, false, false, true, false, true, false },
        { "started, modification frozen", ARA_TARGET_STAGE_STARTED, false, false, true, true, false, true, false },
        { "frozen", ARA_TARGET_STAGE_COMMITTED, false, false, true, false, true, true, true },
        { "frozen, modification not frozen", ARA_TARGET_STAGE_COMMITTED, false, false, false, false, true, true, false },
        { "frozen, uncommitted", ARA_TARGET_STAGE_COMMITTED, true, false, true, true, false, true, false },
        { "frozen, settings changed", ARA_TARGET_STAGE_COMMITTED, false, true, true, true, false, true, false },
        { "frozen, uncommitted and changed", ARA_TARGET_STAGE_COMMITTED, true, true, true, true, false, true, false },
        // Loaded while started: what it holds plays, nothing is loaded again.
        { "started, holding its audio", ARA_TARGET_STAGE_STARTED, false, false, false, false, false, true, false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto source = addSource (makeDrumLoop (1, 4800, rate), rate);
        const auto modificationRef = addModification (source);
        auto* modification = modificationOf (modificationRef);
        auto* clip = addClip (modificationRef, nullptr, { 0.0, 0.1, 0.0, 0.1 });
        if (c.modificationFrozen)
            storeFrozenState (*modification);
        if (c.holdsAudio)
        {
            // The load has to happen before the row's stage is forced below, since it needs a
            // started clip.
            clip->restoreARATargetStage (ARA_TARGET_STAGE_STARTED, {});
            prepare (*clip);
            ASSERT_TRUE (clip->holdsLoadedAudio());
        }

        {
            LoudnessARATarget::TargetProtector::Lock lock (clip->target);
            // Writes the stage straight into the guarded state, so a row gets its exact
            // combination without the steps of a real freeze or uncommit.
            lock->stage = c.stage;
            auto frozen = clip->createParameterTree();
            // Makes the frozen parameters differ from the clip's current ones, which it then
            // reports as a pending change. Rows that are not committed get an invalid tree, as
            // they have no frozen settings to compare.
            if (c.changedSinceFreeze)
                frozen.setProperty ("targetLoudnessV2", -5.0, nullptr);
            lock->frozenParameters = c.stage == ARA_TARGET_STAGE_COMMITTED ? frozen : juce::ValueTree();
        }
        // The lock is a temporary, held only until the end of this statement.
        decltype (clip->clipState)::Lock (clip->clipState)->playsLiveWhileFrozen = c.liveWhileFrozen;
        // These two check the set-up itself: if either failed, the row would be testing a
        // different case from the one it names.
        ASSERT_EQ (clip->holdsNoAudio(), ! c.holdsAudio);
        ASSERT_EQ (clip->hasPendingParameterChange(), c.changedSinceFreeze);

        EXPECT_EQ (clip->needsLiveLoading(), c.loadsLive);
        EXPECT_EQ (clip->playsFrozen(), c.playsFrozen);
        EXPECT_EQ (clip->isARATargetStarted(), c.started);
        EXPECT_EQ (clip->isShownFrozen(), c.shownFrozen);
    }
}
} // namespace
} // namespace loudness_ara_clip_track_target_test
