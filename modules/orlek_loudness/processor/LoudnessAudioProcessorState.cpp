// The product processor's saved state (getStateInformation, setStateInformation),
// the republishing of the engine's values to the host and the A/B/C slot operations.
#include "processor/LoudnessAudioProcessor.h"

#include "app/PluginCommandLine.h"
#include "files/PluginXmlReader.h"
#include "processor/LoudnessStateSerializationBase.h"
#include "settings/LoudnessSettingsStore.h"

#include <cmath>
#include <mutex>

namespace
{
const juce::Identifier stateSnapshotsType ("Snapshots");
const juce::Identifier presetMatchHintKey ("presetMatchHint");
const juce::Identifier forcesPresetRangesKey ("loadedPresetForcesLoadPresetRanges");
const juce::Identifier gainCorrectionKey ("gainCorrection");
const juce::Identifier loadPresetVisualsKey ("loadPresetVisuals");
const juce::Identifier loadPresetRangesKey ("loadPresetRanges");

// The largest editor side a state may ask for.
constexpr int maximumEditorSide = 16384;

// Sets the bridge's serializing flag for the scope and puts the previous value
// back, so tree changes are neither recorded nor applied meanwhile.
class ScopedSerializing
{
public:
    explicit ScopedSerializing (PluginAudioParameterState& s) : state (s), previous (s.isSerializingState())
    {
        state.setSerializingState (true);
    }

    ~ScopedSerializing() { state.setSerializingState (previous); }

    ScopedSerializing (const ScopedSerializing&) = delete;
    ScopedSerializing& operator= (const ScopedSerializing&) = delete;

private:
    PluginAudioParameterState& state;
    const bool previous;
};

class ScopedRestoring
{
public:
    explicit ScopedRestoring (LoudnessAudioProcessor* processor)
        : previous (LoudnessAudioProcessor::s_restoringStateProcessor)
    {
        LoudnessAudioProcessor::s_restoringStateProcessor = processor;
    }

    ~ScopedRestoring() { LoudnessAudioProcessor::s_restoringStateProcessor = previous; }

    ScopedRestoring (const ScopedRestoring&) = delete;
    ScopedRestoring& operator= (const ScopedRestoring&) = delete;

private:
    LoudnessAudioProcessor* const previous;
};

// Every child of that type: a crafted state with two would otherwise keep its
// stale copy ahead of the new one for ever.
void removeChildren (juce::ValueTree& tree, const juce::Identifier& type)
{
    for (auto child = tree.getChildWithName (type); child.isValid(); child = tree.getChildWithName (type))
        tree.removeChild (child, nullptr);
}

// The editor's own minimum: 240 x 120 for the self-test window, else 1024 x 576.
juce::Point<int> minimumEditorSize()
{
    if (PluginCommandLine::isUnitTests())
        return { 240, 120 };
    return { PluginEditorState::defaultWidth, PluginEditorState::defaultHeight };
}

// A remembered size from a state, one side at a time; a side the editor could
// not take (missing, too small or absurdly large) keeps the current value.
void loadEditorSize (PluginEditorState& editorState, const juce::ValueTree& tree)
{
    const auto minimum = minimumEditorSize();
    const auto side = [&tree] (const juce::Identifier& key, int minimumSide, std::int32_t& value)
    {
        if (! tree.hasProperty (key))
            return;

        const int requested = LoudnessStateSerializationCommon::readInt (tree.getProperty (key));
        if (requested >= minimumSide && requested <= maximumEditorSide)
            value = requested;
    };

    side (PluginEditorState::widthKey, minimum.x, editorState.width);
    side (PluginEditorState::heightKey, minimum.y, editorState.height);
}
} // namespace

//==============================================================================
void LoudnessAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // What the host set with no block after it is the instance's before it is saved.
    takeHostChangesLeftToBlocks (true);
    if (! guardHostCallback ("getStateInformation", [&] { writeStateInformation (destData); }))
        destData.reset();
}

void LoudnessAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // The restore replaces what the host set before it.
    dropHostChangesLeftToBlocks();
    guardHostCallback ("setStateInformation", [&] { restoreStateInformation (data, sizeInBytes); });
    requestHostValuesAnnouncement();

    // A host restores on a thread of its choosing and nobody else will tell the
    // user what the state lost: the open editors hear of it on the message thread.
    if (hasUnshownRestoreReport())
        editors.forEach ([] (EditorLink& link) { link.postCommand (EditorLink::COMMAND_SHOW_RESTORE_REPORT); });
}

void LoudnessAudioProcessor::writeStateInformation (juce::MemoryBlock& destData)
{
    const std::lock_guard lock (stateLock);
    const ScopedSerializing serializing (*this);

    auto& tree = getStateTree();
    juce::ValueTree::Listener* const bridge = static_cast<PluginAudioParameterState*> (this);

    const LoudnessStateSerializationBase<false> serializer (&engine);
    serializer.writeParametersToState (tree, this, bridge);
    saveState (tree, bridge);

    removeChildren (tree, stateSnapshotsType);
    juce::ValueTree snapshotTree;
    {
        // The snapshots the interface shows and captures into, which the
        // restore puts back there: an attached ARA target's, else the own.
        auto& shown = shownEngine();
        const std::lock_guard snapshotLock (shown.snapshotMutex);
        // The snapshots' own channel count, as the restore takes them.
        snapshotTree = shown.snapshots.toValueTree (shown.snapshots.getChannelCount(), std::nullopt);
    }
    if (snapshotTree.getNumChildren() > 0)
        tree.appendChild (snapshotTree, nullptr);

    // The active slot always holds what is in force.
    const int active = LoudnessStateSlots::validSlot (activeSlot);
    stateSlots.save (static_cast<StateSlot> (active), engine, *this);
    removeChildren (tree, LoudnessStateSlots::slotsType);
    tree.appendChild (stateSlots.toValueTree (active, *this), nullptr);

    auto& presets = static_cast<LoudnessPresets<PRESET_TYPE_PRESETS>&> (engine);
    tree.setPropertyExcludingListener (bridge, presetMatchHintKey, juce::String (presets.getPresetMatchHint()), nullptr);
    tree.setPropertyExcludingListener (bridge, forcesPresetRangesKey, presets.loadedPresetForcesLoadPresetRanges.load(), nullptr);

    if (const auto xml = valueTreeState.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void LoudnessAudioProcessor::restoreStateInformation (const void* data, int sizeInBytes)
{
    const std::lock_guard lock (stateLock);
    setLastRestoreReport ({});

    // Bytes that are not a state of this product change nothing at all: applying
    // the current tree again would put back slots, hints and host changes as they
    // were at the last save.
    juce::String error;
    const auto loaded = PluginXmlReader::parseStateTree (data, sizeInBytes > 0 ? static_cast<std::size_t> (sizeInBytes) : 0, error);
    if (! loaded.isValid())
    {
        reportStateProblem (error);
        return;
    }

    const auto type = getStateTree().getType();
    if (! loaded.getType().toString().equalsIgnoreCase (type.toString()))
        return;

    const ScopedSerializing serializing (*this);
    const ScopedRestoring restoring (this);
    RestoreReport report { true, {} };

    // The tree keeps the product's own type, so that the next save is read by
    // every reader, also one that compares the type exactly.
    juce::ValueTree replacement (type);
    replacement.copyPropertiesAndChildrenFrom (loaded, nullptr);
    valueTreeState.replaceState (replacement);

    auto& tree = getStateTree();

    if (const auto slotsTree = tree.getChildWithName (LoudnessStateSlots::slotsType); slotsTree.isValid())
        activeSlot = stateSlots.fromValueTree (slotsTree, *this);

    // The engine side of the restore: the own engine while an ARA target is
    // shown (the target keeps its own settings), else the shown one.
    Loudness& restored = attachedTarget != nullptr ? engine : shownEngine();

    auto& presets = static_cast<LoudnessPresets<PRESET_TYPE_PRESETS>&> (restored);
    presets.setPresetMatchHint (tree.getProperty (presetMatchHintKey, juce::String()).toString().toStdString());
    presets.loadedPresetForcesLoadPresetRanges = static_cast<bool> (tree.getProperty (forcesPresetRangesKey, false));

    // Older states carried the gain correction as a setting of their own; the
    // parameter itself, when present, is applied below and wins.
    restored.setGainCorrection (static_cast<bool> (tree.getProperty (gainCorrectionKey, false)));

    if (tree.hasProperty (loadPresetVisualsKey))
    {
        if (! static_cast<bool> (tree.getProperty (loadPresetVisualsKey)))
        {
            LoudnessSettingsStore::Protected::Lock settings (LoudnessSettingsStore::settings);
            settings->loadPresetVisuals = false;
        }
        tree.removeProperty (loadPresetVisualsKey, nullptr);
    }

    if (tree.hasProperty (loadPresetRangesKey))
    {
        if (static_cast<bool> (tree.getProperty (loadPresetRangesKey)))
        {
            LoudnessSettingsStore::Protected::Lock settings (LoudnessSettingsStore::settings);
            settings->loadPresetRanges = true;
        }
        tree.removeProperty (loadPresetRangesKey, nullptr);
    }

    LoudnessStateSerializationBase<false> serializer (&restored);
    serializer.applyParametersFromState (tree);

    syncAudioParametersFromLoudness (juce::ValueTree());

    loadEditorSize (*this, tree);

    restored.loudnessListeners.notify ([] (LoudnessListener& listener) { listener.parametersChanged(); });

    restored.setLatencyBpm (restored.getRealtimeBpm());
    {
        Loudness::Context::Lock context (restored.context);
        // As the engine was prepared, also when it has built nothing yet.
        const int inputChannels = restored.getRequestedInputChannels();
        const int outputChannels = restored.getRequestedOutputChannels();
        restored.updateLatencyWithLockedContext (context, inputChannels, outputChannels, getSampleRate(), true);
    }

    restoreSnapshots (tree.getChildWithName (stateSnapshotsType), report.notTaken);

    // The tree now holds the values in force, without the output floats.
    serializer.writeParametersToState (tree, this, static_cast<PluginAudioParameterState*> (this));

    clearGainChangeWrite();

    undoManager.clearUndoHistory();
    resetUndoGrouping();
    setLastRestoreReport (std::move (report));
    settleTellsAfterRestore();

    // The program the host shows follows the restored values and hint.
    refreshProgramMatch();
}

void LoudnessAudioProcessor::restoreSnapshots (const juce::ValueTree& snapshotTree, juce::StringArray& notTaken)
{
    // The snapshots the interface shows: an attached ARA target's, else the own.
    auto& shown = shownEngine();
    const std::lock_guard snapshotLock (shown.snapshotMutex);

    // Whatever the state holds replaces every snapshot: a set it lacks ends
    // empty, armed as its enable parameter (already restored) says, so the next
    // save carries exactly what this state carried.
    for (auto m : EnumMeasurementTypes)
    {
        shown.snapshots.notifyEnabled (m, false);
        shown.snapshots.notifyEnabled (m, shown.getSnapshotEnable (m));
    }

    if (! snapshotTree.isValid())
        return;

    // The snapshots' own channel count: the engine's, or while the engine has
    // built nothing (an unbound plug-in) the channels it was prepared for.
    const auto text = shown.snapshots.fromValueTree (snapshotTree, std::nullopt, shown.snapshots.getChannelCount());
    if (text.isNotEmpty())
        notTaken.addLines (text);
}

void LoudnessAudioProcessor::syncAudioParametersFromLoudness (const juce::ValueTree& tree)
{
    const bool publishAll = ! tree.isValid();
    const Loudness& shown = shownEngine();

    // With a tree, only what it holds with another value.
    const auto differs = [&tree, publishAll] (const juce::String& id, const juce::var& engineValue)
    {
        if (publishAll)
            return true;
        const juce::Identifier key (id);
        return tree.hasProperty (key) && ! engineValue.equals (tree.getProperty (key));
    };

    for (const bool latencyPass : { true, false })
    {
        for (int i = 0; i < FloatParam::count; ++i)
        {
            auto* parameter = getFloatParameter (i);
            // A host thread may move the value meanwhile: loaded whole.
            const float value = PluginParameterState::loadFloat (shown.floatValues[static_cast<size_t> (i)]);
            // A non-finite value would reach the host as a broken normalised value.
            if (parameter == nullptr || engine.latency.floats[static_cast<size_t> (i)] != latencyPass || ! std::isfinite (value))
                continue;
            if (differs (parameter->paramID, static_cast<double> (value)))
                parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        }

        for (int i = 0; i < IntParam::count; ++i)
        {
            auto* parameter = getIntParameter (i);
            if (parameter == nullptr || engine.latency.ints[static_cast<size_t> (i)] != latencyPass)
                continue;
            const int value = shown.intValues[static_cast<size_t> (i)];
            if (differs (parameter->paramID, value))
                parameter->setValueNotifyingHost (parameter->convertTo0to1 (static_cast<float> (value)));
        }

        for (int i = 0; i < BoolParam::count; ++i)
        {
            auto* parameter = getBoolParameter (i);
            if (parameter == nullptr || engine.latency.bools[static_cast<size_t> (i)] != latencyPass)
                continue;
            const bool value = shown.boolValues[static_cast<size_t> (i)];
            if (differs (parameter->paramID, value))
                parameter->setValueNotifyingHost (value ? 1.0f : 0.0f);
        }
    }
}

//==============================================================================
bool LoudnessAudioProcessor::switchStateSlot (StateSlot target)
{
    // A host may save the state on another thread while the interface switches.
    const std::lock_guard lock (stateLock);

    const int next = LoudnessStateSlots::validSlot (target);
    if (next == activeSlot)
        return false;

    stateSlots.save (static_cast<StateSlot> (LoudnessStateSlots::validSlot (activeSlot)), engine, *this);
    const bool loaded = stateSlots.load (static_cast<StateSlot> (next), engine, *this);
    if (loaded)
        clearGainChangeWrite();

    activeSlot = next;
    return loaded;
}

void LoudnessAudioProcessor::copyStateSlot()
{
    const std::lock_guard lock (stateLock);

    if (activeSlot != SLOT_A && activeSlot != SLOT_B)
        return;

    const auto from = static_cast<StateSlot> (activeSlot);
    const auto to = from == SLOT_A ? SLOT_B : SLOT_A;

    stateSlots.save (from, engine, *this);
    stateSlots[to] = stateSlots[from];
    switchStateSlot (to);
}
