// A target's loading thread: started with the loading lock held, it takes that
// lock for its whole run, waits (polling every 10 ms) until no frozen input
// lacks its frozen result, runs the kind's load function, reports a failure and
// tells the engine's listeners to lay themselves out again. Also the
// operations that drop a target's loaded audio, analysis and engine buffers.
//
// Every exception stops at the thread's edge: a load that throws counts as a
// failed load after the target has been invalidated, as running out of memory
// does; nothing ever reaches std::terminate through this thread.

#include "ara/LoudnessARATarget.h"

#include "processor/LoudnessAudioProcessor.h"

void LoudnessARATarget::startLoadingThread (LoadingLock& lock, LoudnessAudioProcessor* processor,
                                            std::vector<LoudnessARATarget*> inputs, std::function<bool()> load)
{
    // A previous thread has finished its work: it clears the running flag before it ends.
    if (lock->thread.joinable())
        lock->thread.join();

    stopLoading = false;
    restartPending = false;
    loadingThreadRunning = true;

    {
        TargetProtector::Lock targetLock (target);
        targetLock->loadingProcessor = processor;
    }

    loaded = false;

    audioFile.beginEngineLoad();
    try
    {
        lock->thread = std::thread ([this, inputs = std::move (inputs), load = std::move (load)]
        {
            bool held = false;
            try
            {
                LoadingLock running (loadingResources);
                ++loadingThreadsHoldingLock;
                held = true;
                runLoad (inputs, load);
            }
            catch (...)
            {
                loadingThreadRunning = false;
            }
            if (held)
                --loadingThreadsHoldingLock;
            audioFile.endEngineLoad();
        });
    }
    catch (...)
    {
        // No thread: the engine is nobody's load.
        loadingThreadRunning = false;
        audioFile.endEngineLoad();
        throw;
    }
}

LoudnessARATarget* LoudnessARATarget::findBlockingInput (const std::vector<LoudnessARATarget*>& inputs)
{
    for (auto* input : inputs)
    {
        if (input == nullptr)
            continue;

        bool frozen = false;
        {
            TargetProtector::Lock lock (input->target);
            frozen = lock->stage == ARA_TARGET_STAGE_COMMITTED;
        }

        if (frozen && ! input->isReady())
            return input;
    }

    return nullptr;
}

void LoudnessARATarget::runLoad (const std::vector<LoudnessARATarget*>& inputs, const std::function<bool()>& load)
{
    if (! inputs.empty())
    {
        while (! stopLoading && findBlockingInput (inputs) != nullptr)
            std::this_thread::sleep_for (std::chrono::milliseconds (inputPollMs));

        if (stopLoading)
        {
            loadingThreadRunning = false;
            return;
        }
    }

    bool succeeded = false;
    try
    {
        succeeded = load();
    }
    catch (...)
    {
        // Out of memory or anything else: the half-made result goes, the load failed.
        try
        {
            PluginProtector<RenderResources, true, std::mutex>::Lock render (renderResources);
            LoudnessARATarget::invalidateAnalysis();
        }
        catch (...)
        {
        }
        loaded = false;
        succeeded = false;
    }

    try
    {
        if (! succeeded && ! stopLoading)
            didFailLoading();
    }
    catch (...)
    {
    }

    loadingThreadRunning = false;

    try
    {
        notifyLayoutChanged();
    }
    catch (...)
    {
    }
}

LoudnessARATarget::LoadingLock LoudnessARATarget::tryLockToStartLoading()
{
    LoadingLock lock (loadingResources, std::try_to_lock);
    if (lock.ownsLock() || loadingThreadRunning)
        return lock;

    // Someone holds the lock without loading (closing, or a test): restart later.
    restartPending = true;
    deferUpdate (PENDING_UPDATE_RESTART_LOADING);
    return lock;
}

bool LoudnessARATarget::isReadyToLoad()
{
    if (! isReady())
        return false;
    return findBlockingInput (getCommittedInputs()) == nullptr;
}

void LoudnessARATarget::stopLoadingThread()
{
    stopLoading = true;

    std::thread thread;
    {
        LoadingLock lock (loadingResources);
        thread = std::move (lock->thread);
    }

    if (thread.joinable())
        thread.join();

    loadingThreadRunning = false;
}

//==============================================================================
void LoudnessARATarget::invalidateAnalysis()
{
    closeLoadedAudio();
    engine.clearAnalysis();
    releaseEngine();
    notifyLayoutChanged();
}

void LoudnessARATarget::closeLoadedAudio()
{
    if (holdsNoAudio())
        return;

    TargetProtector::Lock lock (target);
    lock->forEachPlaybackState ([this] (LoudnessAudioProcessor*, LoudnessAudioFilePlaybackState& state)
                                { audioFile.terminatePlayback (state); });

    if (holdsNoAudio())
        return;

    audioFile.releaseLoadedAudio();

    Loudness::TimelineProtector::Lock timelineLock (engine.timeline);
    timelineLock->timeline.initialize (-1);
}

void LoudnessARATarget::closeLoadedEngine()
{
    stopLoadingThread();

    LoadingLock loading (loadingResources);
    PluginProtector<RenderResources, true, std::mutex>::Lock render (renderResources);

    loaded = false;

    if (! holdsNoAudio())
    {
        LoudnessARATarget::invalidateAnalysis();
    }
    else
    {
        engine.clearAnalysis();
        releaseEngine();
    }
}

void LoudnessARATarget::releaseEngine()
{
    const double sampleRate = engine.getCurrentSampleRate();

    const float tempo = engine.getRealtimeBpm();
    engine.setLatencyBpm (tempo);
    engine.setRealtimeBpm (tempo);

    {
        Loudness::Context::Lock lock (engine.context);
        engine.updateLatencyWithLockedContext (lock, 0, 0, sampleRate, true);
    }

    TargetProtector::Lock lock (target);
    lock->forEachPlaybackState ([this] (LoudnessAudioProcessor*, LoudnessAudioFilePlaybackState& state)
    {
        Loudness::Context::Lock own (engine.context);
        Loudness::Context::Lock secondary (state.ownContextStore);
        engine.followEngineContext (*secondary);
    });
}

void LoudnessARATarget::releaseBlockPath()
{
    engine.releaseBlockPath();

    TargetProtector::Lock lock (target);
    lock->forEachPlaybackState ([this] (LoudnessAudioProcessor*, LoudnessAudioFilePlaybackState& state)
    {
        Loudness::Context::Lock own (engine.context);
        Loudness::Context::Lock secondary (state.ownContextStore);
        engine.releaseFollowingBlockPath (*secondary);
    });
}
