// A target's editor task thread: one user-started task at a time (start,
// optimise, freeze, render), run off the message thread with the audio file's
// reports routed to the task record, cancelled through that record, and
// completed on the message thread, where its finish callback runs. From its
// start until that completion the task counts as a running task step, so
// model reactions meanwhile stay deferred.
//
// Every exception stops at the thread's edge: a task that throws invalidates
// the target and reports failure, as running out of memory does.

#include "ara/LoudnessARATarget.h"

bool LoudnessARATarget::startEditorTaskThread (ARATargetTask task, LoudnessAudioProcessor* processor,
                                               std::unique_ptr<juce::AudioFormatReader> reader,
                                               std::function<bool()> taskFunction,
                                               std::function<void (bool)> onFinished)
{
    EditorTaskProtector::Lock lock (editorTask);
    if (lock->task != ARA_TARGET_TASK_NONE)
        return false;

    lock->onFinished = std::move (onFinished);
    lock->processor = processor;
    lock->status = {};
    lock->progress = 0.0;
    lock->task = task;
    lock->cancelRequested = false;
    lock->finished = false;
    lock->succeeded = false;

    {
        const std::lock_guard<std::mutex> update (updateMutex);
        ++busyCount;
    }

    // Shared so that the body can be copied into the starter; the reader still
    // goes when the task function has returned, or with a start that failed.
    auto ownedReader = std::make_shared<std::unique_ptr<juce::AudioFormatReader>> (std::move (reader));
    try
    {
        lock->thread = startTaskThread ([this, ownedReader, function = std::move (taskFunction)]
                                        { runEditorTask (*ownedReader, function); });
    }
    catch (...)
    {
        // No thread (the system refused one): the record goes back to idle and
        // the step ends, so later tasks may start and deferred updates replay.
        lock->onFinished = nullptr;
        lock->processor = nullptr;
        lock->task = ARA_TARGET_TASK_NONE;

        bool replay = false;
        {
            const std::lock_guard<std::mutex> update (updateMutex);
            replay = --busyCount == 0 && pendingUpdates != 0;
        }
        if (replay)
            triggerAsyncUpdate();
        return false;
    }
    return true;
}

void LoudnessARATarget::runEditorTask (std::unique_ptr<juce::AudioFormatReader>& reader,
                                       const std::function<bool()>& taskFunction)
{
    bool result = false;

    try
    {
        audioFile.progressReceiver = &progressReceiver;
        result = taskFunction != nullptr && taskFunction();
    }
    catch (...)
    {
        // Out of memory or anything else: the half-made result goes, the task failed.
        try
        {
            invalidateAnalysis();
        }
        catch (...)
        {
        }
        result = false;
    }

    audioFile.progressReceiver = nullptr;

    try
    {
        reader.reset();
    }
    catch (...)
    {
    }

    {
        EditorTaskProtector::Lock lock (editorTask);
        lock->succeeded = result;
    }
    {
        EditorTaskProtector::Lock lock (editorTask);
        lock->finished = true;
    }

    triggerAsyncUpdate();
}

void LoudnessARATarget::stopEditorTaskThread (LoudnessAudioProcessor* processor)
{
    std::thread thread;
    {
        EditorTaskProtector::Lock lock (editorTask);
        if (processor != nullptr && processor != lock->processor)
            return;

        lock->cancelRequested = true;

        // The task itself asking to stop must not wait for itself.
        if (lock->thread.get_id() != std::this_thread::get_id())
            thread = std::move (lock->thread);
    }

    if (thread.joinable())
        thread.join();
}

void LoudnessARATarget::followEditorTaskThread()
{
    std::thread thread;
    std::function<void (bool)> onFinished;
    bool succeeded = false;
    {
        EditorTaskProtector::Lock lock (editorTask);
        if (lock->task == ARA_TARGET_TASK_NONE || ! lock->finished)
            return;

        thread = std::move (lock->thread);
        onFinished = std::move (lock->onFinished);
        succeeded = lock->succeeded;
        lock->processor = nullptr;
        lock->finished = false;
    }

    if (thread.joinable())
        thread.join();

    // A task during which the saved state had to be applied again, or the
    // input changed, made its result on what is no longer there.
    bool result = false;
    bool replay = false;
    {
        const std::lock_guard<std::mutex> update (updateMutex);
        result = succeeded
                 && (pendingUpdates & (PENDING_UPDATE_REAPPLY_SAVED_STATE | PENDING_UPDATE_REBUILD_FOR_CHANGED_INPUT)) == 0;
        replay = --busyCount == 0 && pendingUpdates != 0;
    }

    if (onFinished != nullptr)
        onFinished (result);

    {
        EditorTaskProtector::Lock lock (editorTask);
        lock->task = ARA_TARGET_TASK_NONE;
    }

    if (replay)
        triggerAsyncUpdate();
}

ARATargetTask LoudnessARATarget::getEditorTask()
{
    EditorTaskProtector::Lock lock (editorTask);
    return lock->task;
}
