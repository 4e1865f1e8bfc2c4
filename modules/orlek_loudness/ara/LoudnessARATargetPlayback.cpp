// A target's playback states: one per processor that plays it (kept while any
// placement key of that processor, a renderer or the processor itself, holds
// it) and one more per processor and playback region that places it. Each is
// prepared for whatever audio the target has loaded; a state whose context
// follows the engine is told of the engine's resets.

#include "ara/LoudnessARATarget.h"

#include "processor/LoudnessAudioProcessor.h"

namespace
{
// The negated comparison also counts a NaN rate as unprepared. A state that was initialized
// without a layout stays unprepared too, so the next lookup tries it again.
bool isUnprepared (const LoudnessAudioFilePlaybackState& state)
{
    return ! (state.getDeviceRate() > 0.0) || ! state.getOutputLayout().has_value();
}
} // namespace

// Creates the processor's entry and main state on first use and prepares them if audio is loaded.
// The entry owns the state: the returned pointer ends when releaseResources or releaseProcessor
// removes the entry.
LoudnessAudioFilePlaybackState* LoudnessARATarget::getPlaybackState (LoudnessAudioProcessor* processor,
                                                                     const void* key)
{
    if (processor == nullptr)
        return nullptr;

    TargetProtector::Lock lock (target);
    auto& entry = lock->playbackStates[processor];
    if (entry.state == nullptr)
        entry.state = std::make_unique<LoudnessAudioFilePlaybackState> (*processor);
    // The keys form a set, so preparing twice with the same key still needs only one release. A
    // null key leaves no hold, and an entry without keys goes at the next releaseResources for its
    // processor.
    if (key != nullptr)
        entry.keys.insert (key);

    auto* state = entry.state.get();
    if (holdsLoadedAudio() && isUnprepared (*state))
        prepareLoadedTargetPlaybackState (processor, *state, false);
    return state;
}

// The region's state lives inside the processor's entry and adds no key, so it disappears with the
// entry when the last key is released, or earlier through releasePlacementPlayback.
LoudnessAudioFilePlaybackState* LoudnessARATarget::getPlacementPlaybackState (LoudnessAudioProcessor* processor,
                                                                              const LoudnessARAPlaybackRegion* region)
{
    if (processor == nullptr)
        return nullptr;

    TargetProtector::Lock lock (target);
    auto& entry = lock->playbackStates[processor];
    // The main state is made even when just a placement is wanted, because releaseProcessor looks
    // for a main state to decide whether the processor still has anything here.
    if (entry.state == nullptr)
        entry.state = std::make_unique<LoudnessAudioFilePlaybackState> (*processor);

    auto& placement = entry.placementStates[region];
    if (placement == nullptr)
        placement = std::make_unique<LoudnessAudioFilePlaybackState> (*processor);

    auto* state = placement.get();
    if (holdsLoadedAudio() && isUnprepared (*state))
        prepareLoadedTargetPlaybackState (processor, *state, false);
    return state;
}

void LoudnessARATarget::prepareToPlay (LoudnessAudioProcessor* processor, double sampleRate, const void* key)
{
    engine.araProcessor = processor;

    // Settings are taken from the processor's engine once. applyTargetState and attach set the
    // same flag, so a restored or already shown target isn't overwritten when the host prepares
    // it.
    if (processor != nullptr && ! engineSynced)
    {
        engine.syncState (getProcessorEngine (processor), false);
        engineSynced = true;
    }

    {
        TargetProtector::Lock lock (target);
        lock->sampleRate = sampleRate;
        if (holdsNoAudio())
            lock->frozenSettingsReleased = true;
    }

    // A caller without a key of its own is held under the processor's address. releaseResources
    // makes the same substitution, so both calls must pass the same key for the hold to end.
    auto* state = getPlaybackState (processor, key != nullptr ? key : processor);

    {
        TargetProtector::Lock lock (target);
        // getPlaybackState prepares just an unprepared state. This second call catches one that
        // was prepared earlier for another sample rate or layout.
        if (state != nullptr && holdsLoadedAudio())
            prepareLoadedTargetPlaybackState (processor, *state, false);
        lock->currentProcessor = processor;
    }

    restartLoading();
}

// Initializes the state again only if its rate, layout or file no longer fits, or if forced, so
// repeated calls don't disturb a state that is playing. Callers that reach the state through the
// map hold the target lock.
void LoudnessARATarget::prepareLoadedTargetPlaybackState (LoudnessAudioProcessor* processor,
                                                          LoudnessAudioFilePlaybackState& state, bool force)
{
    if (processor == nullptr || ! holdsLoadedAudio())
        return;

    std::optional<juce::AudioChannelSet> layout;
    if (engine.channelLayout.has_value())
    {
        layout = engine.channelLayout;
    }
    else
    {
        // Without a layout set on the engine, the wider side of the processor decides: 2 inputs
        // and 6 outputs give 6 channels, hence the canonical 5.1 set. A processor with no channels
        // at all falls back to the file's channel count.
        int channels = std::max (processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels());
        if (channels == 0)
            channels = audioFile.getChannelCount();
        if (channels > 0)
        {
            const auto canonical = juce::AudioChannelSet::canonicalChannelSet (channels);
            if (! canonical.isDisabled())
                layout = canonical;
        }
    }

    const auto& current = state.getOutputLayout();
    // Two missing layouts count as equal. One missing layout, or two different ones, makes the
    // state be initialized again.
    const bool layoutDiffers = current.has_value() ? (! layout.has_value() || *current != *layout) : layout.has_value();

    if (force || state.getDeviceRate() != processor->getSampleRate() || layoutDiffers || state.file != &audioFile)
    {
        auto& player = state.getOwner();
        state.initialize (&audioFile, layout, player.getSampleRate(), audioFile.getLayout(), audioFile.getSampleRate(),
                          audioFile.getChannelCount(), audioFile.getLength(), player.getBlockSize());
    }
}

void LoudnessARATarget::prepareLoadedTargetPlaybackStates()
{
    if (! holdsLoadedAudio())
        return;

    // Asked once before the lock, so all states in this pass go by the same answer.
    const bool frozenReady = isFrozenResultReady();

    TargetProtector::Lock lock (target);
    lock->forEachPlaybackState ([this, frozenReady] (LoudnessAudioProcessor* processor,
                                                     LoudnessAudioFilePlaybackState& state)
    {
        prepareLoadedTargetPlaybackState (processor, state, false);

        // preparePlayback sets followsEngine. A state not yet chosen for playback is prepared
        // above but isn't tied to the engine's context.
        if (state.followsEngine && ! frozenReady)
        {
            // Lock order is target, engine context, then the state's own context. preparePlayback
            // takes the two contexts in the same order; reversing them in one place could deadlock
            // the two.
            Loudness::Context::Lock own (engine.context);
            Loudness::Context::Lock secondary (state.ownContextStore);
            engine.followEngineContext (*secondary);
            engine.mapInForAudioThread (*secondary);
        }
    });
}

void LoudnessARATarget::preparePlayback (LoudnessAudioProcessor* processor, const LoudnessARAPlaybackRegion* region)
{
    // Without a region the main state is used, and the null key means that choosing it for
    // playback doesn't keep it alive.
    auto* state = region != nullptr ? getPlacementPlaybackState (processor, region) : getPlaybackState (processor, nullptr);
    if (state == nullptr)
        return;

    {
        TargetProtector::Lock lock (target);
        // Set before the early return below, so that a target without audio yet still has its
        // state marked and prepareLoadedTargetPlaybackStates can tie it to the engine later. The
        // flag is read there under this same lock.
        state->followsEngine = true;
    }

    // A state that will play the frozen render has nothing to follow.
    if (! holdsLoadedAudio() || isFrozenResultReady())
        return;

    // The audio thread plays this state from now on: what its blocks touch is
    // mapped in here rather than page by page by them.
    Loudness::Context::Lock own (engine.context);
    Loudness::Context::Lock secondary (state->ownContextStore);
    engine.followEngineContext (*secondary);
    engine.mapInForAudioThread (*secondary);
}

// Looks up without creating an entry, unlike getPlaybackState, and returns the main state only,
// not those of placements.
LoudnessAudioFilePlaybackState* LoudnessARATarget::findPlaybackState (LoudnessAudioProcessor* processor)
{
    TargetProtector::Lock lock (target);
    const auto found = lock->playbackStates.find (processor);
    return found != lock->playbackStates.end() ? found->second.state.get() : nullptr;
}

bool LoudnessARATarget::isLastPlaybackOwner (LoudnessAudioProcessor* processor, const void* owner)
{
    const void* key = owner != nullptr ? owner : processor;

    TargetProtector::Lock lock (target);
    const auto found = lock->playbackStates.find (processor);
    if (found == lock->playbackStates.end())
        return false;

    const auto& keys = found->second.keys;
    // With keys {A, B}, asking for A gives false; with {A} it gives true; with {B} it gives false.
    // An entry without keys has no other owner to protect, so the answer is true.
    return keys.empty() || (keys.size() == 1 && *keys.begin() == key);
}

double LoudnessARATarget::getARATargetSampleRate()
{
    TargetProtector::Lock lock (target);
    return lock->sampleRate;
}

// Gives up one key's hold. The entry, with its main and placement states, goes only when no other
// key remains; after that another processor still in the map takes over as current.
void LoudnessARATarget::releaseResources (LoudnessAudioProcessor* processor, const void* key)
{
    const void* used = key != nullptr ? key : processor;

    stopEditorTaskThread (processor);

    // The load stops outside the target lock (the loading thread takes it), so
    // another host thread may add a key meanwhile: whatever the entry turns out
    // to be below, a load stopped here starts again.
    bool loadStopped = false;
    if (isLastPlaybackOwner (processor, used) && loadingThreadRunning)
    {
        stopLoadingThread();
        loadStopped = true;
    }

    std::unique_ptr<LoudnessAudioFilePlaybackState> mainState;
    bool entryRemoved = false;
    bool keptByOthers = false;
    {
        TargetProtector::Lock lock (target);
        const auto found = lock->playbackStates.find (processor);
        if (found != lock->playbackStates.end())
        {
            auto& keys = found->second.keys;
            if (! keys.empty())
            {
                const bool held = keys.erase (used) > 0;
                // From keys {A, B}, releasing A leaves B, so the entry stays. Releasing C from {A}
                // erases nothing and also keeps it: a caller without a hold can't end someone
                // else's playback.
                keptByOthers = ! held || ! keys.empty();
            }

            if (! keptByOthers)
            {
                // Moved out so that playback is terminated after the lock is released. The
                // placement states are destroyed right here with the entry.
                mainState = std::move (found->second.state);
                lock->playbackStates.erase (found);
                entryRemoved = true;
                if (lock->playbackStates.empty())
                    lock->sampleRate = 0.0;
            }
        }
    }

    if (keptByOthers)
    {
        if (loadStopped)
            restartStoppedLoading();
        return;
    }

    if (mainState != nullptr && holdsLoadedAudio())
        audioFile.terminatePlayback (*mainState);

    if (engine.araProcessor == processor)
        engine.araProcessor = nullptr;

    if (entryRemoved)
    {
        TargetProtector::Lock lock (target);
        // The map is read afresh because the lock was released in between and another thread may
        // have added or removed a processor.
        auto* remaining = lock->playbackStates.empty() ? nullptr : lock->playbackStates.begin()->first;
        lock->currentProcessor = remaining;
        if (remaining != nullptr)
            engine.araProcessor = remaining;
    }

    if (loadStopped)
        restartStoppedLoading();
}

// Drops the processor altogether, whatever keys its entry still has, whereas releaseResources
// gives up a single key. Its editor task and a load that depends on it are stopped first.
void LoudnessARATarget::releaseProcessor (LoudnessAudioProcessor* processor)
{
    bool startedTask = false;
    {
        EditorTaskProtector::Lock lock (editorTask);
        startedTask = lock->task != ARA_TARGET_TASK_NONE && lock->processor == processor;
    }

    if (processor == nullptr || startedTask)
    {
        stopEditorTaskThread (nullptr);
        followEditorTaskThread();
    }

    LoudnessAudioProcessor* loadingProcessor = nullptr;
    {
        TargetProtector::Lock lock (target);
        loadingProcessor = lock->loadingProcessor;
    }

    bool loadStopped = false;
    // A load counts as depending on this processor if it was started for it or if the engine
    // currently points to it.
    if (loadingThreadRunning && (processor == loadingProcessor || engine.araProcessor == processor))
    {
        stopLoadingThread();
        loadStopped = true;
    }
    else
    {
        TargetProtector::Lock lock (target);
        const auto found = lock->playbackStates.find (processor);
        const bool hasMainState = found != lock->playbackStates.end() && found->second.state != nullptr;
        // Nothing refers to the processor, so there is nothing to undo. This exit lies in the
        // branch where no load was stopped, since a stopped one must reach the restart at the end.
        if (! hasMainState && lock->currentProcessor != processor && engine.araProcessor != processor)
            return;
    }

    std::unique_ptr<LoudnessAudioFilePlaybackState> mainState;
    LoudnessAudioProcessor* next = nullptr;
    {
        TargetProtector::Lock lock (target);
        const auto found = lock->playbackStates.find (processor);
        if (found != lock->playbackStates.end())
        {
            mainState = std::move (found->second.state);
            lock->playbackStates.erase (found);
        }
        if (lock->playbackStates.empty())
            lock->sampleRate = 0.0;

        next = lock->playbackStates.empty() ? nullptr : lock->playbackStates.begin()->first;
        // The successor replaces this processor only where it was in use. If another processor is
        // current, it stays so, and the engine's pointer below is treated the same way.
        if (lock->currentProcessor == processor)
            lock->currentProcessor = next;
    }

    if (mainState != nullptr && holdsLoadedAudio())
        audioFile.terminatePlayback (*mainState);

    if (engine.araProcessor == processor)
        engine.araProcessor = next;

    if (loadStopped)
        restartStoppedLoading();
}

// Removes the region's state under all processors, since each may have its own. Main states and
// keys are untouched, and pointers obtained for this region must no longer be used.
void LoudnessARATarget::releasePlacementPlayback (const LoudnessARAPlaybackRegion* region)
{
    TargetProtector::Lock lock (target);
    for (auto& [processor, entry] : lock->playbackStates)
        entry.placementStates.erase (region);
}

void LoudnessARATarget::resetPlayback (LoudnessAudioProcessor* processor)
{
    if (! holdsLoadedAudio())
        return;

    TargetProtector::Lock lock (target);
    const auto found = lock->playbackStates.find (processor);
    if (found == lock->playbackStates.end())
        return;

    auto& entry = found->second;
    const auto reset = [this, processor] (LoudnessAudioFilePlaybackState& state)
    {
        audioFile.terminatePlayback (state);
        // Forced, because after a reset the rate, layout and file are usually unchanged and the
        // state would otherwise not be initialized again.
        prepareLoadedTargetPlaybackState (processor, state, true);
    };

    if (entry.state != nullptr)
        reset (*entry.state);
    for (auto& [region, state] : entry.placementStates)
        if (state != nullptr)
            reset (*state);
}
