// A target's editor task thread: one task at a time, cancelled only by the
// processor that started it, completed on the message thread, failing when
// the target's input changed meanwhile or when the task throws anything.
#include "ARATestSupport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace loudness_ara_target_task_test
{
namespace
{
using Log = std::vector<std::string>;

// A gate a task waits at until the test opens it (or the task is cancelled).
struct Gate
{
    // Sets the flag under the mutex, so a waiter cannot test it and then miss the change, and
    // notifies after the inner block has released the lock, so a woken thread does not run
    // straight into a held mutex.
    void open()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            opened = true;
        }
        changed.notify_all();
    }

    // Waits until opened or shouldStop() holds; returns whether it was opened.
    bool wait (LoudnessARATarget& target)
    {
        // A unique_lock rather than a lock_guard, because wait_for has to give the mutex up while
        // it sleeps; otherwise open() could not set the flag.
        std::unique_lock<std::mutex> lock (mutex);
        while (! opened)
        {
            // Tested before every sleep, so a cancelled task leaves with false even if the gate
            // stays shut. The receiver may be null, hence the check first.
            if (target.audioFile.progressReceiver != nullptr && target.audioFile.progressReceiver->shouldStop())
                return false;
            // The sleep is capped at 5 ms because a cancel does not notify this condition
            // variable; without the timeout a stop that joins the task would hang here. Early or
            // spurious wakeups just go round the loop again.
            changed.wait_for (lock, std::chrono::milliseconds (5));
        }
        return true;
    }

    std::mutex mutex;
    std::condition_variable changed;
    // Guarded by mutex and not reset, so a wait that begins after open() returns true at once.
    bool opened = false;
};

// The temporary Lock lives until the end of the return statement, so the flag is read under the
// record's lock and the lock is gone when the caller polls again. True means that the task
// function has ended, not that its completion has run.
bool finished (LoudnessARATarget& target)
{
    return LoudnessARATarget::EditorTaskProtector::Lock (target.editorTask)->finished;
}

// The address of a test's int serves as the processor's identity, so two ints alive at the same
// time give two different processors. The result must not be dereferenced, as no such object
// exists there.
LoudnessAudioProcessor* fakeProcessor (int& tag)
{
    return reinterpret_cast<LoudnessAudioProcessor*> (&tag); // only ever compared
}

TEST (LoudnessARATargetTaskTest, ASecondStartIsRefusedAndTheFirstRunsOn)
{
    RecordingTarget target;
    int first = 0, second = 0;
    Gate gate;

    // The closed gate keeps this task running while the second start is tried, so the refusal does
    // not depend on timing.
    ASSERT_TRUE (target.startEditorTaskThread (ARA_TARGET_TASK_START, fakeProcessor (first), nullptr,
                                               [&] { return gate.wait (target); },
                                               [&] (bool ok) { target.record (ok ? "first true" : "first false"); }));
    EXPECT_FALSE (target.startEditorTaskThread (ARA_TARGET_TASK_COMMIT, fakeProcessor (second), nullptr,
                                                [] { return true; }, [&] (bool) { target.record ("second"); }));
    {
        // The block drops the lock before the wait below, in which finished() takes it again.
        LoudnessARATarget::EditorTaskProtector::Lock lock (target.editorTask);
        EXPECT_EQ (lock->task, ARA_TARGET_TASK_START);
        EXPECT_EQ (lock->processor, fakeProcessor (first));
    }

    gate.open();
    ASSERT_TRUE (waitUntil ([&] { return finished (target); }));
    // The completion runs inside this call, on the test's own thread; until then the log has no
    // entry from the first task.
    target.handleUpdateNowIfNeeded();
    // An exact match, so it also shows that the refused task's completion was not called.
    EXPECT_EQ (target.takeLog(), (Log { "first true" }));
    EXPECT_EQ (target.getEditorTask(), ARA_TARGET_TASK_NONE);
}

TEST (LoudnessARATargetTaskTest, OnlyTheStartingProcessorStopsATaskWhichRunsUntilCompleted)
{
    RecordingTarget target;
    int starter = 0, other = 0;
    Gate gate;

    ASSERT_TRUE (target.startEditorTaskThread (ARA_TARGET_TASK_COMMIT, fakeProcessor (starter), nullptr,
                                               [&] { return gate.wait (target); },
                                               [&] (bool ok) { target.record (ok ? "done true" : "done false"); }));

    target.stopEditorTaskThread (fakeProcessor (other));
    EXPECT_FALSE (LoudnessARATarget::EditorTaskProtector::Lock (target.editorTask)->cancelRequested);
    // Reliable without a wait: the gate is still shut, so the task could only have ended through a
    // cancel.
    EXPECT_FALSE (finished (target));

    // The starter's stop cancels and joins; the task still counts as running
    // until the message thread completes it.
    target.stopEditorTaskThread (fakeProcessor (starter));
    // Checked without waitUntil, because the starter's stop has already joined the thread when it
    // returns.
    EXPECT_TRUE (finished (target));
    EXPECT_EQ (target.getEditorTask(), ARA_TARGET_TASK_COMMIT);
    EXPECT_TRUE (target.takeLog().empty());

    target.handleUpdateNowIfNeeded();
    EXPECT_EQ (target.getEditorTask(), ARA_TARGET_TASK_NONE);
    // The gate was not opened, so the false comes from gate.wait() seeing shouldStop().
    EXPECT_EQ (target.takeLog(), (Log { "done false" }));
}

TEST (LoudnessARATargetTaskTest, ATaskThatStopsItselfDoesNotWaitForItself)
{
    RecordingTarget target;
    ASSERT_TRUE (target.startEditorTaskThread (ARA_TARGET_TASK_START, nullptr, nullptr,
                                               [&]
                                               {
                                                   // Runs on the task's own thread with the null
                                                   // processor that started it, so the stop is
                                                   // accepted. A join here would be a thread waiting
                                                   // for its own end.
                                                   target.stopEditorTaskThread (nullptr);
                                                   // The stop has set the cancel request by now, so
                                                   // this returns false and the completion logs
                                                   // "finished false".
                                                   return ! target.progressReceiver.shouldStop();
                                               },
                                               [&] (bool ok) { target.record (ok ? "finished true" : "finished false"); }));

    ASSERT_TRUE (waitUntil ([&] { return finished (target); }));
    target.handleUpdateNowIfNeeded(); // joins the thread that kept its own object
    EXPECT_EQ (target.takeLog(), (Log { "finished false" }));
}

TEST (LoudnessARATargetTaskTest, AnInputChangeDuringATaskFailsItThenReplays)
{
    struct Case
    {
        const char* what;
        ARATargetPendingUpdate change;
        // What the completion receives. The task function itself returns true in every case, as
        // the gate is opened, so a false here is the target's doing.
        bool result;
        const char* replayed;
    };

    // The first two changes make the finished task's result stale and turn it into a failure; a
    // restart of loading leaves the result alone and is merely replayed afterwards.
    const Case cases[] {
        { "input changed", PENDING_UPDATE_REBUILD_FOR_CHANGED_INPUT, false, "rebuildForChangedInput" },
        { "saved state re-applied", PENDING_UPDATE_REAPPLY_SAVED_STATE, false, "reapplySavedState" },
        { "a restart of loading", PENDING_UPDATE_RESTART_LOADING, true, "restartLoading" },
    };

    for (const auto& c : cases)
    {
        RecordingTarget target;
        Gate gate;
        ASSERT_TRUE (target.startEditorTaskThread (ARA_TARGET_TASK_START, nullptr, nullptr,
                                                   [&] { return gate.wait (target); },
                                                   [&] (bool ok) { target.record (ok ? "finished true" : "finished false"); }));

        // A model change arrives while the task runs: deferred, not replayed.
        target.deferUpdate (c.change);
        target.handleUpdateNowIfNeeded();
        EXPECT_TRUE (target.takeLog().empty()) << c.what;

        gate.open();
        ASSERT_TRUE (waitUntil ([&] { return finished (target); }));
        target.handleUpdateNowIfNeeded();
        // The order matters: the completion is logged first and the deferred change second, both
        // from the single call above.
        EXPECT_EQ (target.takeLog(), (Log { c.result ? "finished true" : "finished false", c.replayed })) << c.what;
    }
}

TEST (LoudnessARATargetTaskTest, AThrowingTaskInvalidatesTheTargetAndFails)
{
    struct Case
    {
        const char* what;
        std::function<void()> raise;
    };

    // The int is not derived from std::exception, so only a catch-all handler can stop it from
    // leaving the thread, where it would end the program.
    const Case cases[] {
        { "out of memory", [] { throw std::bad_alloc(); } },
        { "a standard exception", [] { throw std::runtime_error ("task failed"); } },
        { "anything else", [] { throw 42; } },
    };

    for (const auto& c : cases)
    {
        RecordingTarget target;
        // Starts from READY so that the NONE expected below proves a reset and is not just the
        // initial state.
        target.audioFile.getStateMachine().setState (AUDIO_FILE_STATE_READY);

        ASSERT_TRUE (target.startEditorTaskThread (ARA_TARGET_TASK_COMMIT, nullptr, nullptr,
                                                   [&]
                                                   {
                                                       c.raise();
                                                       return true;
                                                   },
                                                   [&] (bool ok) { target.record (ok ? "finished true" : "finished false"); }));

        ASSERT_TRUE (waitUntil ([&] { return finished (target); })) << c.what;
        target.handleUpdateNowIfNeeded();
        // The analysis is invalidated before the completion hears of the failure.
        EXPECT_EQ (target.takeLog(), (Log { "invalidateAnalysis", "finished false" })) << c.what;
        EXPECT_EQ (target.audioFile.getState(), AUDIO_FILE_STATE_NONE) << c.what;
        // The receiver must be detached on the throwing path as well as after a normal return.
        EXPECT_EQ (target.audioFile.progressReceiver, nullptr) << c.what;
    }
}

TEST (LoudnessARATargetTaskTest, ATaskWhoseThreadCannotStartLeavesTheRecordIdle)
{
    RecordingTarget target;
    // Kept so that the working starter can be put back for the second half of the test.
    const auto starter = target.startTaskThread;
    // Throws the error std::thread itself raises when the system has no thread to give. The return
    // type is spelled out because a body that only throws would deduce void.
    target.startTaskThread = [] (std::function<void()>) -> std::thread
    { throw std::system_error (std::make_error_code (std::errc::resource_unavailable_try_again)); };

    // Starts as true, so the check below passes only if the call really returned false.
    bool started = true;
    EXPECT_NO_THROW (started = target.startEditorTaskThread (ARA_TARGET_TASK_START, nullptr, nullptr,
                                                             [] { return true; },
                                                             [&] (bool) { target.record ("finished"); }));
    EXPECT_FALSE (started);
    EXPECT_EQ (target.getEditorTask(), ARA_TARGET_TASK_NONE);

    // No task step runs: a model change is replayed at once.
    target.deferUpdate (PENDING_UPDATE_RESTART_LOADING);
    target.handleUpdateNowIfNeeded();
    // Holds no "finished" entry either: the completion of a task that did not start is dropped,
    // not called with false.
    EXPECT_EQ (target.takeLog(), (Log { "restartLoading" }));

    // The next task starts and finishes.
    target.startTaskThread = starter;
    ASSERT_TRUE (target.startEditorTaskThread (ARA_TARGET_TASK_START, nullptr, nullptr, [] { return true; },
                                               [&] (bool ok) { target.record (ok ? "finished true" : "finished false"); }));
    ASSERT_TRUE (waitUntil ([&] { return finished (target); }));
    target.handleUpdateNowIfNeeded();
    EXPECT_EQ (target.takeLog(), (Log { "finished true" }));
}

TEST (LoudnessARATargetTaskTest, TheAudioFilesReportsReachTheTaskRecord)
{
    RecordingTarget target;
    bool readerGone = false;

    // Raises the test's flag when destroyed, which makes the end of the reader's life visible. Its
    // single sample of audio is of no interest here.
    struct WatchedReader : BufferReader
    {
        WatchedReader (bool& goneIn) : BufferReader (juce::AudioBuffer<float> (1, 1), 48000.0), gone (goneIn) {}
        ~WatchedReader() override { gone = true; }
        bool& gone;
    };

    // Ownership of the reader moves into the call, so the test can follow it only through
    // readerGone.
    ASSERT_TRUE (target.startEditorTaskThread (ARA_TARGET_TASK_OPTIMIZE, nullptr,
                                               std::make_unique<WatchedReader> (readerGone),
                                               [&]
                                               {
                                                   // The task reports through the audio file's
                                                   // receiver, and the values are then looked up in the
                                                   // target's task record, which proves the two are
                                                   // connected.
                                                   target.audioFile.progressReceiver->setStatus ("optimizing loudness ...");
                                                   target.audioFile.progressReceiver->setProgress (0.25);
                                                   return true;
                                               },
                                               {}));

    ASSERT_TRUE (waitUntil ([&] { return finished (target); }));
    EXPECT_TRUE (readerGone); // the reader goes with the task function's end
    {
        LoudnessARATarget::EditorTaskProtector::Lock lock (target.editorTask);
        EXPECT_EQ (lock->status, "optimizing loudness ...");
        EXPECT_EQ (lock->progress, 0.25);
        EXPECT_TRUE (lock->succeeded);
    }
    // The task was started with an empty completion, so this must return the record to idle
    // without calling one.
    target.handleUpdateNowIfNeeded();
    EXPECT_EQ (target.getEditorTask(), ARA_TARGET_TASK_NONE);
}
} // namespace
} // namespace loudness_ara_target_task_test
