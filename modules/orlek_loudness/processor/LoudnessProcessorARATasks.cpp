// The processor's side of the ARA target tasks: what a start or freeze must
// load, the load itself on the target's editor task thread, and the
// completion, stop, unfreeze and settings reactions on the message thread.
#include "processor/LoudnessAudioProcessor.h"

#include "ara/ARARegionSequenceReader.h"
#include "ara/ARASourceReaders.h"
#include "ara/LoudnessARAAudioModification.h"
#include "ara/LoudnessARAAudioSource.h"
#include "ara/LoudnessARADocument.h"
#include "ara/LoudnessARAPlaybackRegion.h"
#include "ara/LoudnessARARegionSequence.h"

namespace
{
// Only looks at the flags and leaves them set. The load, optimise and render functions ask this
// after their work, so a change that arrived meanwhile makes the result count as failed.
bool pendingInvalidatesResult (LoudnessARATarget& target)
{
    const std::lock_guard<std::mutex> update (target.updateMutex);
    return (target.pendingUpdates & (PENDING_UPDATE_REAPPLY_SAVED_STATE | PENDING_UPDATE_REBUILD_FOR_CHANGED_INPUT)) != 0;
}

// The lock ends with the return, so the answer is a snapshot. uncommitARATarget closes its own
// lock scope before asking here.
ARATargetStage stageOf (LoudnessARATarget& target)
{
    LoudnessARATarget::TargetProtector::Lock lock (target.target);
    return lock->stage;
}

// Cancels, joins and completes a running task of target.
void stopAndCompleteTask (LoudnessARATarget& target)
{
    // Callers change the stage or drop the analysis right after this, so the task must have ended
    // and its completion must have run by then.
    target.stopEditorTaskThread (nullptr);
    target.followEditorTaskThread();
}
} // namespace

// A clip's state is captured by its audio modification, a track captures its own. For another kind
// of target, or null, both casts fail and only the host is told that the state changed.
void LoudnessAudioProcessor::publishARATargetState (LoudnessARATarget* target)
{
    if (auto* clip = dynamic_cast<LoudnessARAPlaybackRegion*> (target))
    {
        if (auto* modification = clip->getLoudnessAudioModification())
            modification->captureStateFromPlaybackRegion (*clip);
    }
    else if (auto* track = dynamic_cast<LoudnessARARegionSequence*> (target))
    {
        track->capturePersistentState();
    }

    updateHostDisplay (juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged (true));
}

// Decides where the audio comes from: a reader, or the samples already loaded. True does not
// promise either: a track without regions leaves the reader null, and runARATargetLoad then fails.
// The caller owns the reader; load only borrows it.
bool LoudnessAudioProcessor::prepareARATargetLoad (LoudnessARATarget* target, bool freeze, ARATargetLoad& load,
                                                   std::unique_ptr<juce::AudioFormatReader>& reader)
{
    if (target == nullptr || ! target->isReadyToLoad())
        return false;

    load = {};
    load.freeze = freeze;
    reader.reset();

    LoudnessARAAudioSource* source = nullptr;
    juce::Range<std::int64_t> range;
    // Also fills source and range, which the code below uses after a true answer. The end is
    // exclusive: with 48000 samples, 1000 to 48000 passes and 1000 to 48001 does not.
    const auto validSourceRange = [&]
    {
        return target->getARAAudioSourceRange (source, range) && source != nullptr && range.getStart() >= 0
               && range.getEnd() <= source->getSampleCount();
    };

    bool fromSource = false;
    if (auto* track = dynamic_cast<LoudnessARARegionSequence*> (target))
    {
        auto input = track->createReaderInput (getSampleRate());
        if (! input.regions.empty())
        {
            reader = std::make_unique<ARARegionSequenceReader> (input.sampleRate, input.channelCount,
                                                                std::move (input.regions));
            load.range = { 0, std::max<std::int64_t> (reader->lengthInSamples, 0) };
        }
    }
    else if (auto* clip = dynamic_cast<LoudnessARAPlaybackRegion*> (target))
    {
        // The source's own samples are preferred. Without a valid range in them, the clip is read
        // through a region reader that holds just this clip.
        if (validSourceRange())
        {
            fromSource = true;
        }
        else if (auto* clipSource = clip->getLoudnessAudioSource())
        {
            reader = std::make_unique<ARARegionSequenceReader> (clipSource->getSampleRate(),
                                                                (int) clipSource->getChannelCount(),
                                                                std::vector<LoudnessARAPlaybackRegion*> { clip });
            load.range = { 0, std::max<std::int64_t> (reader->lengthInSamples, 0) };
            // sourceRange stays as the reset above left it, so didLoadSourceRange is not given the
            // range that was read.
            load.reportSourceRange = true;
        }
    }
    else
    {
        fromSource = validSourceRange();
    }

    if (fromSource)
    {
        std::vector<LoudnessARATarget*> inputs;
        // The cast makes both pointers the same base type, so the comparison tells whether the
        // target is the source itself.
        if (target == static_cast<LoudnessARATarget*> (source))
        {
            // The whole source is in memory already: with a file length of 96000, range 0 to 96000
            // is reused, while 0 to 48000 goes through a reader. A start auditions the loaded
            // audio again, a freeze processes it again.
            if (range.getStart() == 0 && range.getEnd() == target->audioFile.getLength())
            {
                load.reuseLoadedSource = true;
                load.restartSource = ! freeze;
                return true;
            }
        }
        else
        {
            // A source that loads itself is not listed as its own input.
            inputs.push_back (source);
        }
        reader = std::make_unique<ARACommittedSourceReader> (source, std::move (inputs));
        load.range = range;
        load.sourceRange = range;
        load.reportSourceRange = true;
    }

    // A borrowed pointer: the reader has to outlive the task function that reads through it.
    load.reader = reader.get();
    return true;
}

// Runs as the task function of a start or a freeze. Its result reaches finishARATargetTask through
// the completion.
bool LoudnessAudioProcessor::runARATargetLoad (LoudnessARATarget* target, const ARATargetLoad& load)
{
    const LoudnessARATarget::EditorTask step (*target);

    target->engine.resetMeters();
    auto* state = target->getPlaybackState (this, nullptr);

    bool success = false;
    if (state != nullptr && load.reader != nullptr)
    {
        success = target->audioFile.loadARA (*state, load.reader, load.range, load.freeze);
    }
    else if (state != nullptr && load.reuseLoadedSource)
    {
        // The choice to reuse was made from the length alone, before the task ran. Here the buffer
        // itself must cover that length: 96000 samples announced with 48000 held is refused.
        auto& file = target->audioFile;
        const bool usable = file.getChannelCount() > 0 && file.getLength() > 0 && file.getSampleRate() > 0.0
                            && file.getSamples().getNumSamples() >= file.getLength();
        // The audition task ("starting audio source ...") restarts the loaded
        // audio for live playing; the reload task ("loading audio source ...")
        // pauses the player, saves the engine values a close puts back and
        // processes the loaded audio again.
        if (usable)
            success = load.restartSource ? file.auditionARA (*state) : file.loadARA (*state);
    }

    if (success)
    {
        if (load.reportSourceRange)
            target->didLoadSourceRange (load.sourceRange);
        // A load that reports success but leaves the target without audio falls through to the
        // failure path below.
        if (target->holdsLoadedAudio())
        {
            target->prepareLoadedTargetPlaybackStates();
            // Refuses the result without dropping the audio or the analysis; the flags that caused
            // it are still set for the pending update.
            if (pendingInvalidatesResult (*target))
                return false;
            target->notifyLayoutChanged();
            return true;
        }
    }

    // Reached without a playback state, without anything to load, or after a failed load. Only an
    // audio source asks for another load by itself.
    target->invalidateAnalysis();
    if (dynamic_cast<LoudnessARAAudioSource*> (target) != nullptr)
        target->deferUpdate (PENDING_UPDATE_RESTART_LOADING);
    target->engine.resetMeters();
    target->notifyLayoutChanged();
    return false;
}

// Checks and prepares on the calling thread, then hands over the work and its completion. Both
// hold target as a plain pointer, so it must outlive the task. While the document runs a task, a
// second one is refused.
bool LoudnessAudioProcessor::beginARATargetTask (LoudnessARATarget* target, ARATargetTask task)
{
    if (target == nullptr || (araDocument != nullptr && araDocument->isEditorTaskThreadRunning()))
        return false;

    // Shared because std::function needs a copyable callable and the load must survive this call.
    // The reader is move-only, so it travels separately.
    auto load = std::make_shared<ARATargetLoad>();
    std::unique_ptr<juce::AudioFormatReader> reader;

    switch (task)
    {
        case ARA_TARGET_TASK_START:
        case ARA_TARGET_TASK_COMMIT:
            if (! prepareARATargetLoad (target, task == ARA_TARGET_TASK_COMMIT, *load, reader))
                return false;
            break;
        // Nothing is checked here; the function itself looks at the file's state when it runs.
        case ARA_TARGET_TASK_OPTIMIZE:
            break;
        default:
            // A render needs a target that is ready, an engine in exactly this optimisation state
            // and a file that is at least ready.
            if (! target->isReadyToLoad() || target->engine.getOptimizationState() != (OptimizationState) 5
                || target->audioFile.getState() < AUDIO_FILE_STATE_READY)
                return false;
            break;
    }

    std::function<bool()> function;
    if (task == ARA_TARGET_TASK_START || task == ARA_TARGET_TASK_COMMIT)
    {
        function = [this, target, load] { return runARATargetLoad (target, *load); };
    }
    else if (task == ARA_TARGET_TASK_OPTIMIZE)
    {
        function = [this, target]
        {
            // The file's optimisation shows its own progress window ("optimizing
            // audio file ...", "optimizing loudness ..."), inline through the
            // file's receiver, which reports to the task record.
            const LoudnessARATarget::EditorTask step (*target);
            auto* state = target->getPlaybackState (this, nullptr);
            if (state == nullptr || target->audioFile.getState() < AUDIO_FILE_STATE_READY)
                return false;
            // The order matters: the flags are read after the optimisation, so an update that came
            // in during it is noticed.
            return target->audioFile.optimize (*state) && ! pendingInvalidatesResult (*target);
        };
    }
    else
    {
        function = [this, target]
        {
            const LoudnessARATarget::EditorTask step (*target);
            auto* state = target->getPlaybackState (this, nullptr);
            return state != nullptr && target->audioFile.renderARA (*state) && ! pendingInvalidatesResult (*target);
        };
    }

    // A start and a freeze publish inside finishARATargetTask when they succeed, so only the
    // optimisation publishes here. The layout is refreshed whatever the outcome.
    auto onFinished = [this, target, task] (bool succeeded)
    {
        const bool result = finishARATargetTask (target, task, succeeded);
        if (result && task == ARA_TARGET_TASK_OPTIMIZE)
            publishARATargetState (target);
        target->notifyLayoutChanged();
    };

    if (! target->startEditorTaskThread (task, this, std::move (reader), std::move (function), std::move (onFinished)))
        return false;

    target->notifyLayoutChanged();
    return true;
}

// Turns the outcome into a stage change and news for the host. The result matters to onFinished
// only for an optimisation; a render ends in the default case and returns false even when it
// succeeded.
bool LoudnessAudioProcessor::finishARATargetTask (LoudnessARATarget* target, ARATargetTask task, bool succeeded)
{
    switch (task)
    {
        case ARA_TARGET_TASK_COMMIT:
            if (succeeded)
            {
                // Marked before publishing, so that the state is captured from a target that is
                // already committed.
                target->markCommitted();
                publishARATargetState (target);
                target->rebuildTargetsAbove();
                if (auto* clip = dynamic_cast<LoudnessARAPlaybackRegion*> (target))
                    clip->releaseFrozenEngine();
                return true;
            }
            // A target that was frozen before this failed attempt drops its analysis and loads
            // again. One that was not frozen keeps its stage and needs no reload.
            if (stageOf (*target) == ARA_TARGET_STAGE_COMMITTED)
            {
                target->invalidateAnalysis();
                target->restartLoading();
            }
            updateHostDisplay (juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged (true));
            return false;

        case ARA_TARGET_TASK_OPTIMIZE:
            updateHostDisplay (juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged (true));
            return succeeded;

        case ARA_TARGET_TASK_START:
            if (succeeded)
            {
                {
                    // Only a target with no stage moves to started; a committed one keeps its
                    // freeze. The inner scope releases the lock before the update is deferred and
                    // the state published.
                    LoudnessARATarget::TargetProtector::Lock lock (target->target);
                    if (lock->stage == ARA_TARGET_STAGE_NONE)
                        lock->stage = ARA_TARGET_STAGE_STARTED;
                }
                target->deferUpdate (PENDING_UPDATE_PERSISTENT_STATE);
                publishARATargetState (target);
                return true;
            }
            updateHostDisplay (juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged (true));
            return false;

        default:
            updateHostDisplay (juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged (true));
            return false;
    }
}

// The callback, when given, runs once the task is over and the analysis is dropped, but before
// processing stops. Without one the analysis is not invalidated here.
void LoudnessAudioProcessor::stopARATarget (LoudnessARATarget* target, const std::function<void()>& callback)
{
    if (target == nullptr)
        return;

    stopAndCompleteTask (*target);
    // Must follow the completion above: a start that had just succeeded would otherwise set the
    // stage back to started.
    target->restoreARATargetStage (ARA_TARGET_STAGE_NONE, {});
    // A stopped level holds no Freeze: learning starts afresh when it plays again.
    target->engine.getProcessStateForUpdate().globalCorrectionLearnState.holdCommitted = false;
    if (callback != nullptr)
    {
        target->invalidateAnalysis();
        callback();
    }
    target->stopProcessing();
    publishARATargetState (target);
    target->rebuildTargetsAbove();
}

// The stage stays committed: only the frozen settings are released, and a clip is switched to live
// playing. A target that is not committed just has its task stopped.
void LoudnessAudioProcessor::uncommitARATarget (LoudnessARATarget* target)
{
    if (target == nullptr)
        return;

    stopAndCompleteTask (*target);
    {
        LoudnessARATarget::TargetProtector::Lock lock (target->target);
        if (lock->stage == ARA_TARGET_STAGE_COMMITTED)
            lock->frozenSettingsReleased = true;
    }

    if (auto* clip = dynamic_cast<LoudnessARAPlaybackRegion*> (target); clip != nullptr && stageOf (*clip) == ARA_TARGET_STAGE_COMMITTED)
    {
        {
            decltype (clip->clipState)::Lock lock (clip->clipState);
            lock->playsLiveWhileFrozen = true;
        }
        // Live playing needs samples, so a clip that holds none starts loading now.
        if (clip->holdsNoAudio())
            clip->startLoading (this);
    }
}

// False means no target is attached or the processor's file is not the target's; closeAudioFile
// then goes on to its own file. The target stays attached after a close.
bool LoudnessAudioProcessor::closeAttachedARATarget()
{
    if (attachedTarget == nullptr || audioFile != &attachedTarget->audioFile)
        return false;

    auto* target = attachedTarget;
    stopAndCompleteTask (*target);
    target->invalidateAnalysis();
    // A clip is loaded again after the close; other targets are not asked to.
    if (dynamic_cast<LoudnessARAPlaybackRegion*> (target) != nullptr)
        target->deferUpdate (PENDING_UPDATE_RESTART_LOADING);
    return true;
}

// Wraps a change that may reset the attached target's engine. paramsResetting raises the flag
// during change(), so it is cleared first to ignore an earlier reset.
void LoudnessAudioProcessor::changeSettings (const std::function<void()>& change)
{
    attachedTargetReset = false;
    change();
    if (attachedTargetReset)
    {
        attachedTargetReset = false;
        // The reset has closed the target once already, but the change may have started work
        // since, so it is closed again before its state is published.
        closeAttachedARATarget();
        if (attachedTarget != nullptr)
            publishARATargetState (attachedTarget);
    }
}
