// A target's loading thread: it waits for frozen inputs that are not ready yet,
// ends without loading when stopped meanwhile, counts a failing or throwing
// load as failed, restarts later when its lock was busy, counts as loading
// until it has let go of its lock; and what dropping the loaded audio leaves
// behind.
#include "ARATestSupport.h"

#include "ara/LoudnessARARenderers.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

namespace loudness_ara_target_loading_test
{
namespace
{
using Log = std::vector<std::string>;

// The count is atomic because the loading thread reports layout changes while the test's thread
// reads it.
struct LayoutCounter : LoudnessListener
{
    void layoutChanged() override { ++layouts; }
    std::atomic<int> layouts { 0 };
};

// Only a committed input holds the load back. Inputs in the other two stages are reported as not
// ready as well, yet the load must go ahead without them.
TEST (LoudnessARATargetLoadingTest, WaitsOnlyForAFrozenInputThatIsNotReady)
{
    struct Case
    {
        ARATargetStage inputStage;
        bool waits;
    };

    const Case cases[] { { ARA_TARGET_STAGE_COMMITTED, true },
                         { ARA_TARGET_STAGE_STARTED, false },
                         { ARA_TARGET_STAGE_NONE, false } };

    for (const auto& c : cases)
    {
        // Declared before the target, so it is destroyed after it and outlives the target that was
        // given a pointer to it.
        RecordingTarget input;
        input.setStage (c.inputStage);
        input.ready = false;

        RecordingTarget target;
        std::atomic<int> loads { 0 };
        {
            // The thread is started under the loading lock, which is given back at the end of this
            // block so that the load can go on.
            LoudnessARATarget::LoadingLock lock (target.loadingResources);
            // The null entry in the list of inputs stands for an absent one and must be passed
            // over without holding up the load.
            target.startLoadingThread (lock, nullptr, { nullptr, &input },
                                       [&]
                                       {
                                           ++loads;
                                           return true;
                                       });
        }

        if (c.waits)
        {
            // Polled again and again, and nothing loaded while the input is not ready.
            ASSERT_TRUE (waitUntil ([&] { return input.readyQueries >= 3; }));
            EXPECT_EQ (loads, 0);
            EXPECT_TRUE (target.isLoadInProgress());
            // Nothing else is called: the waiting thread has to find out by its own polling that
            // the input is ready now.
            input.ready = true;
        }

        ASSERT_TRUE (waitUntil ([&] { return ! target.loadingThreadRunning; })) << c.inputStage;
        EXPECT_EQ (loads, 1) << c.inputStage;
        // An empty log shows that the wait was reported neither as a failure nor as a reason to
        // restart.
        EXPECT_TRUE (target.takeLog().empty()) << c.inputStage;
    }
}

TEST (LoudnessARATargetLoadingTest, AStopWhileWaitingEndsWithoutLoadOrFailure)
{
    RecordingTarget input;
    input.setStage (ARA_TARGET_STAGE_COMMITTED);
    input.ready = false;

    RecordingTarget target;
    target.inputs = { &input };
    // The target's own answer follows its inputs: one committed input that is not ready is enough
    // to make it false.
    EXPECT_FALSE (target.isReadyToLoad());

    std::atomic<int> loads { 0 };
    {
        LoudnessARATarget::LoadingLock lock (target.loadingResources);
        target.startLoadingThread (lock, nullptr, target.getCommittedInputs(),
                                   [&]
                                   {
                                       ++loads;
                                       // Would be reported as a failed load if it ran, so the
                                       // empty log below also shows that the load was never
                                       // called.
                                       return false;
                                   });
    }

    // Makes sure the thread has reached its wait. A stop before that would test a thread that had
    // not yet looked at its input.
    ASSERT_TRUE (waitUntil ([&] { return input.readyQueries >= 1; }));
    target.stopLoadingThread();

    EXPECT_EQ (loads, 0);
    EXPECT_FALSE (target.loadingThreadRunning);
    EXPECT_TRUE (target.takeLog().empty()); // no didFailLoading
}

// Tells two kinds of failure apart. A load that returns false is reported but leaves the file
// state alone, while one that throws may have stopped halfway, so its audio is dropped as well. A
// false after a stop was asked for is no failure and is not reported.
TEST (LoudnessARATargetLoadingTest, AFailedOrThrowingLoadCountsAsFailed)
{
    struct Case
    {
        const char* what;
        std::function<bool (RecordingTarget&)> load;
        bool invalidated;
        bool reportedFailed;
    };

    const std::vector<Case> cases {
        { "succeeds", [] (RecordingTarget& t) { return t.loaded = true; }, false, false },
        { "fails", [] (RecordingTarget&) { return false; }, false, true },
        { "fails after a stop", [] (RecordingTarget& t) { t.stopLoading = true; return false; }, false, false },
        { "out of memory", [] (RecordingTarget&) -> bool { throw std::bad_alloc(); }, true, true },
        { "a standard exception", [] (RecordingTarget&) -> bool { throw std::runtime_error ("load failed"); }, true, true },
        { "anything else", [] (RecordingTarget&) -> bool { throw 7; }, true, true },
    };

    for (const auto& c : cases)
    {
        RecordingTarget target;
        // Set by hand, without any audio, so that a drop to the empty state can be seen. The cases
        // that must not invalidate have to leave it as it is.
        target.audioFile.getStateMachine().setState (AUDIO_FILE_STATE_READY);
        LayoutCounter counter;
        target.engine.loudnessListeners.attach (&counter);

        {
            LoudnessARATarget::LoadingLock lock (target.loadingResources);
            // The load runs on another thread but refers to the case and the target here. Both
            // outlive it, because the thread is joined before the iteration ends.
            target.startLoadingThread (lock, nullptr, {}, [&] { return c.load (target); });
        }
        ASSERT_TRUE (waitUntil ([&] { return ! target.loadingThreadRunning; })) << c.what;
        target.stopLoadingThread(); // joins the finished thread

        const auto log = target.takeLog();
        // Counts the entries instead of looking for one, so a failure reported twice is caught
        // too.
        EXPECT_EQ (std::count (log.begin(), log.end(), "didFailLoading"), c.reportedFailed ? 1 : 0) << c.what;
        EXPECT_EQ (target.audioFile.getState() == AUDIO_FILE_STATE_NONE, c.invalidated) << c.what;
        if (c.invalidated)
        {
            EXPECT_FALSE (target.loaded) << c.what;
        }
        EXPECT_GE (counter.layouts, 1) << c.what; // the listeners hear of the new content
        // The counter is destroyed before the target, so it must be taken out of the listeners
        // first.
        target.engine.loudnessListeners.detach (&counter);
        target.audioFile.getStateMachine().setState (AUDIO_FILE_STATE_NONE);
    }
}

TEST (LoudnessARATargetLoadingTest, ABusyLockWithoutALoadRestartsLater)
{
    RecordingTarget target;

    // Held here, tried from another thread: nobody loads.
    {
        LoudnessARATarget::LoadingLock held (target.loadingResources);
        // Starts as true so that the result has to come from the attempt. The other thread is
        // joined before the value is read, which makes the plain bool sufficient.
        bool owned = true;
        std::thread ([&] { owned = target.tryLockToStartLoading().ownsLock(); }).join();
        EXPECT_FALSE (owned);
    }
    // A failed attempt is not lost: it leaves a restart pending, and until that has run the target
    // counts as loading, although no thread is.
    EXPECT_TRUE (target.restartPending);
    EXPECT_TRUE (target.isLoadInProgress());

    // Runs the pending restart at once. The log must hold exactly one entry for it.
    target.handleUpdateNowIfNeeded();
    EXPECT_EQ (target.takeLog(), (Log { "restartLoading" }));

    // A free lock is handed over; a running load keeps its own.
    target.restartPending = false;
    {
        auto lock = target.tryLockToStartLoading();
        EXPECT_TRUE (lock.ownsLock());
        std::atomic<bool> release { false };
        target.startLoadingThread (lock, nullptr, {},
                                   [&]
                                   {
                                       // Keeps the load running, and with it the lock, until the
                                       // test lets go. It also watches the stop flag, so that
                                       // stopping the target can end it.
                                       while (! release && ! target.stopLoading)
                                           std::this_thread::sleep_for (std::chrono::milliseconds (1));
                                       return true;
                                   });
        // The loading thread needs the lock for its load and cannot have it before this point.
        lock.unlock();

        // Until the thread has taken the lock an attempt may still succeed; its lock is then
        // released again and the next poll tries anew. The attempts come from another thread, as
        // in the first half.
        ASSERT_TRUE (waitUntil ([&]
                                {
                                    bool owned = true;
                                    std::thread ([&] { owned = target.tryLockToStartLoading().ownsLock(); }).join();
                                    return ! owned;
                                }));
        // Here the lock was busy because of a load, so the failed attempts must not ask for
        // another one. Otherwise the target would load again right after it had finished.
        EXPECT_FALSE (target.restartPending);
        release = true;
    }
    target.stopLoadingThread();
}

// The thread tells the listeners of the new layout while it still holds the
// loading lock, which the audio side only tries to take (silence meanwhile):
// the load is in progress until the lock is free, so an offline render that
// waits for the loads to end plays the loaded audio, however long the
// listeners keep the thread.
TEST (LoudnessARATargetLoadingTest, ALoadIsInProgressUntilItsThreadHasLetGoOfTheLoadingLock)
{
    struct HoldingListener : LoudnessListener
    {
        void layoutChanged() override
        {
            if (std::this_thread::get_id() == testThread)
                return;
            reached = true;
            while (! release)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        const std::thread::id testThread = std::this_thread::get_id();
        std::atomic<bool> reached { false };
        std::atomic<bool> release { false };
    } listener;

    RecordingTarget target;
    target.engine.loudnessListeners.attach (&listener);
    {
        LoudnessARATarget::LoadingLock lock (target.loadingResources);
        target.startLoadingThread (lock, nullptr, {}, [] { return true; });
    }
    const bool reached = waitUntil ([&] { return listener.reached.load(); });
    EXPECT_TRUE (reached);
    if (reached)
    {
        EXPECT_FALSE (LoudnessARATarget::LoadingLock (target.loadingResources, std::try_to_lock).ownsLock());
        EXPECT_TRUE (target.isLoadInProgress());
        EXPECT_TRUE (LoudnessARAPlaybackRenderer::isPlayedTargetLoading (&target, false));
        EXPECT_FALSE (loadingThreadDone (target));
    }

    listener.release = true;
    ASSERT_TRUE (waitUntil ([&] { return ! target.isLoadInProgress(); }));
    EXPECT_TRUE (loadingThreadDone (target));
    EXPECT_TRUE (LoudnessARATarget::LoadingLock (target.loadingResources, std::try_to_lock).ownsLock());
    target.engine.loudnessListeners.detach (&listener);
}

TEST (LoudnessARATargetLoadingTest, InvalidatingLeavesNoAudioNoRenderAndTellsTheListeners)
{
    LoudnessAudioProcessor processor ("OrlekTest");
    RecordingTarget target;
    ASSERT_TRUE (target.loadAudio (processor, makeRamp (2, 4096), 48000.0));
    // Adds a render to the loaded audio, so the test can show that both go and not just the
    // samples.
    target.audioFile.setARARender (makeRamp (2, 4096));
    ASSERT_TRUE (target.audioFile.hasRender());

    LayoutCounter counter;
    target.engine.loudnessListeners.attach (&counter);
    // Names the base class to run its implementation directly, whatever the recording target may
    // put in its place.
    target.LoudnessARATarget::invalidateAnalysis();
    target.engine.loudnessListeners.detach (&counter);

    // The file and the engine are checked separately: samples and render must be gone from the
    // one, and the other must have no channels and no optimization left that belong to the old
    // audio.
    EXPECT_EQ (target.audioFile.getState(), AUDIO_FILE_STATE_NONE);
    EXPECT_FALSE (target.audioFile.hasRender());
    EXPECT_EQ (target.audioFile.getSamples().getNumSamples(), 0);
    EXPECT_EQ (target.engine.getOptimizationState(), OPTIMIZATION_STATE_CLEARED);
    EXPECT_EQ (target.engine.getChannelCount(), 0);
    EXPECT_GE (counter.layouts, 1);

    // Nothing loaded: closing again changes nothing.
    target.closeLoadedAudio();
    EXPECT_EQ (target.audioFile.getState(), AUDIO_FILE_STATE_NONE);
}

TEST (LoudnessARATargetLoadingTest, TheMessageThreadJoinsALoadWhoseListenersOnlyPost)
{
    // The processor listens to the target's engine as it does once the target
    // is attached; the loading thread tells it layoutChanged while the message
    // thread (this one) joins that thread in releaseResources.
    LoudnessAudioProcessor processor ("OrlekTest");
    processor.setRateAndBufferSizeDetails (48000.0, 512);
    processor.prepareToPlay (48000.0, 512);

    RecordingTarget target;
    target.prepareToPlay (&processor, 48000.0, nullptr);
    // Attached before the load starts, so the processor is told from the loading thread. If it
    // waited for the message thread there, the join below would never return.
    target.engine.loudnessListeners.attach (&processor);

    std::atomic<bool> started { false };
    {
        LoudnessARATarget::LoadingLock lock (target.loadingResources);
        target.startLoadingThread (lock, &processor, {},
                                   [&]
                                   {
                                       started = true;
                                       // Ends only when a stop is asked for, so the load is
                                       // certain to be running when the resources are released.
                                       while (! target.stopLoading)
                                           std::this_thread::sleep_for (std::chrono::milliseconds (1));
                                       return false;
                                   });
    }
    ASSERT_TRUE (waitUntil ([&] { return started.load(); }));

    target.releaseResources (&processor, nullptr); // the last key: stops and joins the load
    EXPECT_FALSE (target.loadingThreadRunning);
    // The load returned false, but after a stop, so the log must hold no failure.
    EXPECT_EQ (target.takeLog(), (Log { "restartLoading", "restartStoppedLoading" }));

    // The processor is taken out of the listeners and released from the target while both still
    // exist.
    target.engine.loudnessListeners.detach (&processor);
    target.releaseProcessor (&processor);
}
} // namespace
} // namespace loudness_ara_target_loading_test
