// A target's records, its construction and teardown, the comparison of
// parameter trees, the engine's parameter notification and the deferred
// updates replayed on the message thread.

#include "ara/LoudnessARATarget.h"

#include "processor/LoudnessAudioProcessor.h"
#include "processor/LoudnessStateSerializationBase.h"
#include "processor/PluginAudioParameterState.h"

#include <algorithm>
#include <unordered_set>

namespace
{
// The ids of the parameters that only change what is shown: the visual floats
// (and the source colour's red, index 50), the history-length units, the
// raster settings and three display switches.
const std::unordered_set<juce::String>& displayOnlyIds()
{
    static const std::unordered_set<juce::String> ids = []
    {
        std::unordered_set<juce::String> made;
        for (int i = 0; i < FloatParam::count; ++i)
            if (LoudnessParams::isVisualParamFloat (i) || i == 50)
                made.insert (PluginParams::getFloatParamId (i));

        for (const char* id : { "historyLengthUnits", "historyLengthUnitsV2", "rasterType", "deltaFieldType",
                                "rasterOrientation", "histogramHold", "preferDark", "showStats" })
            made.insert (id);
        return made;
    }();
    return ids;
}
} // namespace

//==============================================================================
void LoudnessARATarget::Target::forEachPlaybackState (const Visitor& visit)
{
    for (auto& [processor, entry] : playbackStates)
    {
        if (entry.state != nullptr)
            visit (processor, *entry.state);
        for (auto& [region, state] : entry.placementStates)
            if (state != nullptr)
                visit (processor, *state);
    }
}

//==============================================================================
LoudnessARATarget::EditorTask::EditorTask (LoudnessARATarget& t) : target (&t), lock (&t.taskLock), ownsLock (true)
{
    lock->lock();
    const std::lock_guard<std::mutex> update (target->updateMutex);
    ++target->busyCount;
}

LoudnessARATarget::EditorTask::~EditorTask()
{
    bool replay = false;
    {
        const std::lock_guard<std::mutex> update (target->updateMutex);
        replay = --target->busyCount == 0 && target->pendingUpdates != 0;
    }

    if (replay)
        target->triggerAsyncUpdate();

    if (ownsLock)
        lock->unlock();
}

//==============================================================================
LoudnessARATarget::LoudnessARATarget()
{
    // The target's engine answers to no host, but holds its parameters within
    // the ranges a host would give them.
    PluginAudioParameterState::applyModeAndLatencyRanges (engine);
    engine.resetParams (true, true, true);
    engine.araEngine = true;
    // Most of a target's engine work runs off the audio thread (loads,
    // analyses, renders), and a document holds many targets: nothing is
    // mapped in at a rebuild. A playback of the target maps in its own
    // context when it is prepared (see preparePlayback).
    engine.prefaultMeters = false;
    engine.loudnessListeners.attach (this);

    // Repositioning a target's playback must never start a fade-out.
    audioFile.fadeEnabled = false;

    progressReceiver.shouldStop = [this]
    {
        EditorTaskProtector::Lock lock (editorTask);
        return lock->cancelRequested;
    };
    progressReceiver.setProgress = [this] (double progress)
    {
        EditorTaskProtector::Lock lock (editorTask);
        lock->progress = progress;
    };
    progressReceiver.setStatus = [this] (const juce::String& status)
    {
        EditorTaskProtector::Lock lock (editorTask);
        lock->status = status;
    };
}

LoudnessARATarget::~LoudnessARATarget()
{
    stopDeferredUpdates();
    stopEditorTaskThread (nullptr);

    // The kinds of targets stop their loading thread first (it calls into
    // them); this only catches one they left.
    stopLoadingThread();

    // A processor (and its editor) showing this target's engine shows its own
    // again before the engine goes.
    std::vector<LoudnessAudioProcessor*> showing;
    engine.loudnessListeners.notify ([&showing] (LoudnessListener& listener)
    {
        if (auto* processor = dynamic_cast<LoudnessAudioProcessor*> (&listener))
            showing.push_back (processor);
    });
    for (auto* processor : showing)
        processor->araTargetGoing (this);

    engine.loudnessListeners.detach (this);
}

//==============================================================================
void LoudnessARATarget::setARATargetName (const std::string& name)
{
    TargetProtector::Lock lock (target);
    if (&name != &lock->name)
        lock->name = name;
}

std::string LoudnessARATarget::getARATargetName()
{
    TargetProtector::Lock lock (target);
    return lock->name;
}

bool LoudnessARATarget::isARATargetStarted()
{
    TargetProtector::Lock lock (target);
    return lock->stage != ARA_TARGET_STAGE_NONE;
}

bool LoudnessARATarget::isCommitCurrent()
{
    {
        TargetProtector::Lock lock (target);
        if (lock->stage != ARA_TARGET_STAGE_COMMITTED || lock->frozenSettingsReleased)
            return false;
    }
    return audioFile.hasRender();
}

bool LoudnessARATarget::hasDeferredInputChange()
{
    const std::lock_guard<std::mutex> update (updateMutex);
    return (pendingUpdates & PENDING_UPDATE_REBUILD_FOR_CHANGED_INPUT) != 0;
}

bool LoudnessARATarget::isFrozenResultReady()
{
    return isCommitCurrent();
}

bool LoudnessARATarget::isShownFrozen()
{
    if (isCommitCurrent())
        return true;

    {
        TargetProtector::Lock lock (target);
        if (lock->stage != ARA_TARGET_STAGE_COMMITTED)
            return false;
    }

    if (isReady())
        return false;

    // While the frozen render is rebuilt the target still counts as frozen,
    // unless its settings have moved on.
    return ! hasPendingParameterChange();
}

//==============================================================================
bool LoudnessARATarget::audioParametersMatch (const juce::ValueTree& a, const juce::ValueTree& b)
{
    if (! a.isValid() || ! b.isValid())
        return a.isValid() == b.isValid();

    const auto& displayOnly = displayOnlyIds();

    for (int i = 0; i < a.getNumProperties(); ++i)
    {
        const auto name = a.getPropertyName (i);
        if (displayOnly.count (name.toString()) != 0 || ! b.hasProperty (name))
            continue;

        if (! (a[name] == b[name]))
            return false;
    }

    return true;
}

juce::ValueTree LoudnessARATarget::createParameterTree()
{
    juce::ValueTree tree ("LoudnessParameterState");
    LoudnessStateSerializationBase<true> (&engine).writeParametersToState (tree);
    return tree;
}

LoudnessARATarget::TargetState LoudnessARATarget::TargetState::selectPlayingState (const TargetState& playing) const
{
    if (playing.parameters.isValid() && playing.stage == stage && stage != ARA_TARGET_STAGE_NONE)
        return playing;
    return *this;
}

juce::ValueTree LoudnessARATarget::createARAParameterState()
{
    {
        TargetProtector::Lock lock (target);
        if (lock->stage == ARA_TARGET_STAGE_COMMITTED && lock->frozenParameters.isValid())
            return lock->frozenParameters.createCopy();
    }
    return createParameterTree();
}

LoudnessARATarget::TargetState LoudnessARATarget::createTargetState()
{
    TargetState state;
    state.parameters = createParameterTree();

    juce::ValueTree frozen;
    {
        TargetProtector::Lock lock (target);
        state.stage = lock->stage;
        frozen = lock->frozenParameters;
    }

    if (state.stage != ARA_TARGET_STAGE_COMMITTED || ! frozen.isValid())
        return state;

    // While the audio settings agree, the frozen tree (with its display
    // settings) is the one stored, alone.
    if (audioParametersMatch (frozen, state.parameters))
        state.parameters = frozen.createCopy();
    else
        state.frozenParameters = frozen.createCopy();

    return state;
}

//==============================================================================
void LoudnessARATarget::deferUpdate (ARATargetPendingUpdate bit)
{
    {
        const std::lock_guard<std::mutex> update (updateMutex);
        pendingUpdates |= bit;
    }
    triggerAsyncUpdate();
}

bool LoudnessARATarget::deferWhileBusy (ARATargetPendingUpdate bit)
{
    const std::lock_guard<std::mutex> update (updateMutex);
    if (busyCount == 0)
        return false;
    pendingUpdates |= bit;
    return true;
}

void LoudnessARATarget::parametersChanged()
{
    {
        TargetProtector::Lock lock (target);
        if (lock->applyingState)
            return;
    }

    deferUpdate (PENDING_UPDATE_PERSISTENT_STATE);

    if (holdsNoAudio())
    {
        parametersChangedWhileClosed();
        return;
    }

    juce::ValueTree frozen;
    {
        TargetProtector::Lock lock (target);
        if (lock->stage != ARA_TARGET_STAGE_COMMITTED || lock->frozenSettingsReleased
            || ! lock->frozenParameters.isValid())
            return;
        frozen = lock->frozenParameters;
    }

    // Only the message thread may read the whole parameter set; from any other
    // thread the change counts as one that reaches the audio.
    if (juce::MessageManager::existsAndIsCurrentThread() && audioParametersMatch (frozen, createParameterTree()))
        return;

    TargetProtector::Lock lock (target);
    lock->frozenSettingsReleased = true;
}

void LoudnessARATarget::stopDeferredUpdates()
{
    destroying = true;
    cancelPendingUpdate();
    const std::lock_guard<std::recursive_mutex> replay (replayMutex);
}

void LoudnessARATarget::handleAsyncUpdate()
{
    const std::lock_guard<std::recursive_mutex> replay (replayMutex);
    if (destroying)
        return;

    followEditorTaskThread();

    std::int32_t bits = 0;
    {
        const std::lock_guard<std::mutex> update (updateMutex);
        if (busyCount != 0)
            return;
        bits = std::exchange (pendingUpdates, 0);
    }

    if ((bits & PENDING_UPDATE_REAPPLY_SAVED_STATE) != 0)
        reapplySavedState();
    if ((bits & PENDING_UPDATE_FOLLOW_SHARED_CHANGE) != 0)
        followSharedChange();
    if ((bits & PENDING_UPDATE_REBUILD_FOR_CHANGED_INPUT) != 0)
        rebuildForChangedInput();
    if ((bits & PENDING_UPDATE_RESTART_LOADING) != 0)
        restartLoading();
    if ((bits & PENDING_UPDATE_PERSISTENT_STATE) != 0)
        checkPersistentState();
}

void LoudnessARATarget::checkPersistentState()
{
    auto current = createTargetState();

    TargetState previous;
    ARATargetStage stage = ARA_TARGET_STAGE_NONE;
    {
        TargetProtector::Lock lock (target);
        previous.parameters = std::exchange (lock->notifiedParameters, current.parameters);
        previous.frozenParameters = std::exchange (lock->notifiedFrozenParameters, current.frozenParameters);
        previous.stage = std::exchange (lock->notifiedStage, current.stage);
        stage = lock->stage;
    }

    const bool unchanged = current.stage == previous.stage
                           && audioParametersMatch (current.parameters, previous.parameters)
                           && audioParametersMatch (current.frozenParameters, previous.frozenParameters);

    const bool neverStarted = stage == ARA_TARGET_STAGE_NONE && current.stage == ARA_TARGET_STAGE_NONE
                              && previous.stage == ARA_TARGET_STAGE_NONE;

    if (unchanged || neverStarted)
        return;

    {
        TargetProtector::Lock lock (target);
        lock->lastPersistentChange = std::chrono::steady_clock::now();
    }

    shareSavedStateChange();
    notifyPersistentStateChanged();
}

void LoudnessARATarget::notifyLayoutChanged()
{
    engine.loudnessListeners.notify ([] (LoudnessListener& listener) { listener.layoutChanged(); });
}

Loudness* LoudnessARATarget::getProcessorEngine (LoudnessAudioProcessor* processor) const
{
    if (processor == nullptr)
        return nullptr;
    return &processor->shownEngine();
}
