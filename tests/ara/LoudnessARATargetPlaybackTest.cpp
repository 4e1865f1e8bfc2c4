// A target's playback states: one entry per processor kept by its placement
// keys, one more state per placing region, prepared for the loaded audio and
// released key by key, processor by processor and region by region.
#include "ARATestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace loudness_ara_target_playback_test
{
namespace
{
using Log = std::vector<std::string>;

// Drives one recording target with two prepared processors through preparing, fetching and
// releasing, then reads the resulting entries back under the target's lock. Placement keys and
// region pointers are only addresses of ints, so they may be compared but not dereferenced. The
// target logs load restarts and the test's task result, and takeLog empties the log, so a
// comparison covers what happened since the previous take. Two tests run a background load or task
// that ends only when a release asks it to, which shows that the release both stops it and waits
// for it.
class LoudnessARATargetPlaybackTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // As a host does: the rate first, then the preparation.
        for (auto* processor : { &first, &second })
        {
            processor->setRateAndBufferSizeDetails (48000.0, 512);
            processor->prepareToPlay (48000.0, 512);
        }
    }

    // Runs for processors that were never prepared or were already released by the test, so
    // releaseProcessor has to accept a processor without an entry.
    void TearDown() override
    {
        target.releaseProcessor (&first);
        target.releaseProcessor (&second);
    }

    // A load that runs until it is stopped.
    void startEndlessLoad()
    {
        LoudnessARATarget::LoadingLock lock (target.loadingResources);
        // The load can end only through stopLoading, so loadingThreadRunning stays true until some
        // release decides to stop it.
        target.startLoadingThread (lock, &first, {},
                                   [this]
                                   {
                                       while (! target.stopLoading)
                                           std::this_thread::sleep_for (std::chrono::milliseconds (1));
                                       return false;
                                   });
    }

    bool hasEntry (LoudnessAudioProcessor& processor)
    {
        LoudnessARATarget::TargetProtector::Lock lock (target.target);
        return lock->playbackStates.count (&processor) != 0;
    }

    // Returns a copy, so the result can be used after the lock is gone. No entry and an entry
    // without keys both give an empty set; hasEntry tells them apart.
    std::set<const void*> keysOf (LoudnessAudioProcessor& processor)
    {
        LoudnessARATarget::TargetProtector::Lock lock (target.target);
        const auto found = lock->playbackStates.find (&processor);
        return found != lock->playbackStates.end() ? found->second.keys : std::set<const void*> {};
    }

    static const LoudnessARAPlaybackRegion* region (int& tag)
    {
        return reinterpret_cast<const LoudnessARAPlaybackRegion*> (&tag); // only ever a key
    }

    // The processors are declared before the target, so the target is destroyed first, while the
    // processors its entries are keyed by still exist.
    LoudnessAudioProcessor first { "OrlekTest" };
    LoudnessAudioProcessor second { "OrlekTest" };
    RecordingTarget target;
    int playbackRenderer = 0, editorRenderer = 0, stranger = 0;
};

TEST_F (LoudnessARATargetPlaybackTest, KeysKeepAProcessorsEntryAndItsLoad)
{
    struct Step
    {
        const char* what;
        const void* releasedKey;
        bool entryRemains;
        bool loadRuns;
        Log log;
    };

    target.prepareToPlay (&first, 48000.0, &playbackRenderer);
    target.prepareToPlay (&first, 48000.0, &editorRenderer);
    // With a null key the processor's own address becomes the key, as the check of second's keys
    // shows. The different rate lets the end of the test tell whose rate the target has.
    target.prepareToPlay (&second, 44100.0, nullptr);
    EXPECT_EQ (keysOf (first), (std::set<const void*> { &playbackRenderer, &editorRenderer }));
    EXPECT_EQ (keysOf (second), (std::set<const void*> { &second }));
    EXPECT_EQ (target.takeLog(), (Log { "restartLoading", "restartLoading", "restartLoading" }));
    startEndlessLoad();

    // The steps build on one another: two keys are left after the stranger, one after
    // playbackRenderer, none after editorRenderer. Only the last removes the entry and stops the
    // load, and it asks for the stopped load to start again because second still uses the target.
    const Step steps[] {
        { "a key the entry does not hold", &stranger, true, true, {} },
        { "one of two keys", &playbackRenderer, true, true, {} },
        { "the last key", &editorRenderer, false, false, { "restartStoppedLoading" } },
    };

    for (const auto& s : steps)
    {
        target.releaseResources (&first, s.releasedKey);
        EXPECT_EQ (hasEntry (first), s.entryRemains) << s.what;
        // Read straight after the release returns, so the release must have waited for the loading
        // thread to end, not merely asked it to stop.
        EXPECT_EQ (target.loadingThreadRunning.load(), s.loadRuns) << s.what;
        EXPECT_EQ (target.takeLog(), s.log) << s.what;
    }

    // The remaining processor plays the target now.
    LoudnessARATarget::TargetProtector::Lock lock (target.target);
    // The lock is local to the test body and therefore gone before TearDown releases the
    // processors.
    EXPECT_EQ (lock->currentProcessor, &second);
    EXPECT_EQ (target.engine.araProcessor.load(), &second);
    EXPECT_EQ (lock->sampleRate, 44100.0);
}

TEST_F (LoudnessARATargetPlaybackTest, AKeyAddedWhileTheLastKeysReleaseStopsTheLoadRestartsIt)
{
    target.prepareToPlay (&first, 48000.0, &playbackRenderer);
    // Drops the restart logged by the first preparation, so the final check sees only what the two
    // host threads cause.
    target.takeLog();

    // The load ends only after a second host thread's renderer has prepared
    // the processor: after the release took its key for the last one, before
    // it removes it.
    std::atomic<bool> stopSeen { false }, secondPrepared { false };
    {
        // The inner block gives the lock back before the host threads start; held longer, it could
        // block their calls on the loading resources.
        LoudnessARATarget::LoadingLock lock (target.loadingResources);
        // The handshake fixes the order: the release sets stopLoading, the load raises stopSeen,
        // editorHost adds its key and raises secondPrepared, and only then does the load return.
        // This works only if prepareToPlay can finish while the release is still waiting for the
        // load.
        target.startLoadingThread (lock, &first, {}, [&]
        {
            waitUntil ([&] { return target.stopLoading.load(); });
            stopSeen = true;
            waitUntil ([&] { return secondPrepared.load(); });
            return false;
        });
    }

    std::thread editorHost ([&]
    {
        waitUntil ([&] { return stopSeen.load(); });
        target.prepareToPlay (&first, 48000.0, &editorRenderer);
        secondPrepared = true;
    });
    std::thread playbackHost ([&] { target.releaseResources (&first, &playbackRenderer); });
    // Both threads are joined before the keys are read and before the atomics they capture by
    // reference go out of scope.
    playbackHost.join();
    editorHost.join();

    // The entry stays with the newcomer's key, and the stopped load starts again.
    EXPECT_EQ (keysOf (first), (std::set<const void*> { &editorRenderer }));
    // The first entry comes from the editor renderer's preparation, the second from the release
    // that had stopped the load. The order is certain, since the release cannot go on until that
    // preparation is done.
    EXPECT_EQ (target.takeLog(), (Log { "restartLoading", "restartStoppedLoading" }));
}

TEST_F (LoudnessARATargetPlaybackTest, TheLastProcessorsReleaseLeavesNoRateAndNoProcessor)
{
    struct Case
    {
        const char* what;
        std::function<void (LoudnessARATarget&, LoudnessAudioProcessor&)> release;
    };

    // Both ways out must leave the same empty target. The first passes a null key, which matches
    // the null key used in the preparation: both mean the processor itself.
    const Case cases[] {
        { "releaseResources with its own key", [] (auto& t, auto& p) { t.releaseResources (&p, nullptr); } },
        { "releaseProcessor", [] (auto& t, auto& p) { t.releaseProcessor (&p); } },
    };

    for (const auto& c : cases)
    {
        target.prepareToPlay (&first, 48000.0, nullptr);
        // Adds a region state to the entry, so the release has to take more than the main state
        // with it.
        target.getPlacementPlaybackState (&first, region (stranger));
        c.release (target, first);

        // Lives for one pass of the loop, so it is free again before the next case prepares the
        // target.
        LoudnessARATarget::TargetProtector::Lock lock (target.target);
        EXPECT_TRUE (lock->playbackStates.empty()) << c.what;
        EXPECT_EQ (lock->sampleRate, 0.0) << c.what;
        EXPECT_EQ (lock->currentProcessor, nullptr) << c.what;
        EXPECT_EQ (target.engine.araProcessor.load(), nullptr) << c.what;
    }
}

TEST_F (LoudnessARATargetPlaybackTest, StatesFollowTheLoadedAudio)
{
    target.prepareToPlay (&first, 48000.0, &playbackRenderer);
    auto* main = target.getPlaybackState (&first, nullptr);
    auto* placed = target.getPlacementPlaybackState (&first, region (stranger));
    ASSERT_TRUE (main != nullptr && placed != nullptr);
    // Fetching again gives the same object. The test relies on this by keeping both pointers
    // through the reloads below.
    EXPECT_EQ (main, target.getPlaybackState (&first, nullptr));
    EXPECT_EQ (main->file, nullptr); // nothing loaded: left unprepared

    // preRoll marks a state: preparing it again for the loaded audio resets it.
    const auto mark = [&] { main->preRoll = placed->preRoll = 7; };
    const auto prepared = [&] { return main->preRoll == -1 && placed->preRoll == -1; };
    const auto untouched = [&] { return main->preRoll == 7 && placed->preRoll == 7; };

    struct Step
    {
        const char* what;
        int channels;
        double rate;
        bool newLoad;
        bool reinitialised;
    };

    // Each row is measured against the one before. The third keeps 48000 and goes from two
    // channels to one, the fourth keeps one channel and changes the rate, so each change is shown
    // to be enough by itself.
    const Step steps[] {
        { "first load", 2, 48000.0, true, true },
        { "nothing changed", 2, 48000.0, false, false },
        { "a load with another channel count", 1, 48000.0, true, true },
        { "a load at another rate", 1, 44100.0, true, true },
        { "nothing changed again", 1, 44100.0, false, false },
    };

    for (const auto& s : steps)
    {
        // Marked before the load, so a reset counts whether the load or the preparation after it
        // makes it.
        mark();
        if (s.newLoad)
        {
            target.closeLoadedAudio();
            ASSERT_TRUE (target.loadAudio (first, makeRamp (s.channels, 4096), s.rate)) << s.what;
        }
        target.prepareLoadedTargetPlaybackStates();

        EXPECT_TRUE (s.reinitialised ? prepared() : untouched()) << s.what;
        EXPECT_EQ (main->file, &target.audioFile) << s.what;
        EXPECT_EQ (main->getOutputLayout(), std::optional<juce::AudioChannelSet> (
                                                juce::AudioChannelSet::canonicalChannelSet (s.channels)))
            << s.what;
        // The host runs at 48000, so a resampler exists only for the 44100 rows.
        EXPECT_EQ (main->getResampler() != nullptr, s.rate != 48000.0) << s.what;
    }

    // A reset prepares every state of the processor again, changed or not.
    mark();
    target.resetPlayback (&first);
    EXPECT_TRUE (prepared());

    // A state made once audio is loaded starts prepared.
    auto* late = target.getPlacementPlaybackState (&first, region (editorRenderer));
    EXPECT_EQ (late->file, &target.audioFile);
    target.closeLoadedAudio();
}

TEST_F (LoudnessARATargetPlaybackTest, RegionStatesGoWithTheirRegionOrProcessor)
{
    int regionA = 0, regionB = 0;
    for (auto* processor : { &first, &second })
    {
        // No prepareToPlay came before, so fetching a state must create the processor's entry by
        // itself.
        target.getPlacementPlaybackState (processor, region (regionA));
        target.getPlacementPlaybackState (processor, region (regionB));
    }

    const auto regionsOf = [&] (LoudnessAudioProcessor& processor)
    {
        LoudnessARATarget::TargetProtector::Lock lock (target.target);
        std::set<const LoudnessARAPlaybackRegion*> regions;
        // at() throws when the processor has no entry, so this also checks that the entry outlives
        // the removal of one region.
        for (auto& [key, state] : lock->playbackStates.at (&processor).placementStates)
            regions.insert (key);
        return regions;
    };

    // One call without a processor drops the region's state from both entries, while regionB's
    // states stay.
    target.releasePlacementPlayback (region (regionA));
    EXPECT_EQ (regionsOf (first), (std::set<const LoudnessARAPlaybackRegion*> { region (regionB) }));
    EXPECT_EQ (regionsOf (second), (std::set<const LoudnessARAPlaybackRegion*> { region (regionB) }));

    // A state fetched without a key adds none: the processor's next release takes the entry.
    EXPECT_TRUE (keysOf (second).empty());
    // The key is unknown here too, but unlike a stranger's release beside held keys, no key is
    // left to keep the entry.
    target.releaseResources (&second, &stranger);
    EXPECT_FALSE (hasEntry (second));
    EXPECT_TRUE (hasEntry (first));
}

TEST_F (LoudnessARATargetPlaybackTest, PreparingSyncsTheEngineOnceAndFollowsTheEngine)
{
    // Set only on the processor's engine, so finding -14 in the target's engine later would mean
    // the sync had copied parameter values.
    first.engine.setFloat (FloatParam::targetLoudnessV2, -14.0f);
    EXPECT_FALSE (target.engineSynced);

    target.prepareToPlay (&first, 48000.0, nullptr);
    EXPECT_TRUE (target.engineSynced);
    EXPECT_EQ (target.engine.araProcessor.load(), &first);
    EXPECT_NE (target.engine.floatValues[FloatParam::targetLoudnessV2], -14.0f); // the target keeps its own values
    {
        LoudnessARATarget::TargetProtector::Lock lock (target.target);
        EXPECT_TRUE (lock->frozenSettingsReleased); // nothing loaded
        EXPECT_EQ (lock->currentProcessor, &first);
        EXPECT_EQ (lock->sampleRate, 48000.0);
    }

    target.preparePlayback (&first, nullptr);
    target.preparePlayback (&first, region (stranger));
    EXPECT_TRUE (target.getPlaybackState (&first, nullptr)->followsEngine);
    EXPECT_TRUE (target.getPlacementPlaybackState (&first, region (stranger))->followsEngine);
    // This state is first created by the call itself and never went through preparePlayback, so
    // the flag belongs to the single state, not to the whole processor.
    EXPECT_FALSE (target.getPlacementPlaybackState (&first, region (editorRenderer))->followsEngine);
}

TEST_F (LoudnessARATargetPlaybackTest, ReleasingTheTasksProcessorEndsItsTask)
{
    target.prepareToPlay (&first, 48000.0, nullptr);
    // The task loops until the receiver reports a stop, then returns false, which reaches the
    // completion callback as its ok argument.
    ASSERT_TRUE (target.startEditorTaskThread (ARA_TARGET_TASK_START, &first, nullptr,
                                               [this]
                                               {
                                                   while (! target.progressReceiver.shouldStop())
                                                       std::this_thread::sleep_for (std::chrono::milliseconds (1));
                                                   return false;
                                               },
                                               [this] (bool ok) { target.record (ok ? "finished true" : "finished false"); }));
    target.takeLog();

    target.releaseProcessor (&second); // not the task's
    EXPECT_EQ (target.getEditorTask(), ARA_TARGET_TASK_START);

    target.releaseProcessor (&first);
    EXPECT_EQ (target.getEditorTask(), ARA_TARGET_TASK_NONE);
    // The callback has already run when the release returns, so the result can be read without
    // waiting.
    EXPECT_EQ (target.takeLog(), (Log { "finished false" }));
    EXPECT_FALSE (hasEntry (first));
}
} // namespace
} // namespace loudness_ara_target_playback_test
