/*
 * Keeps a processor's parameter store, its host parameters and its saved state tree in step, with
 * plain defaults for the rest of the JUCE processor interface. Store changes arrive in the three
 * changed callbacks and go out through the bridge's setters; host changes come back through
 * parameterValueChangedImpl into the store. Saving copies the host parameters into the tree and
 * writes it as binary XML, and restoring runs the other way. Both hold stateLock throughout.
 */
#include "processor/PluginAudioProcessor.h"

#include "params/PluginParamCatalogue.h"

#include <algorithm>
#include <cmath>

PluginAudioProcessor::PluginAudioProcessor (const BusesProperties& buses, PluginAudioParameterState::ParameterCounts counts)
    : juce::AudioProcessor (buses),
      PluginEditorState(),
      PluginAudioParameterState (static_cast<juce::AudioProcessor&> (*this), counts)
{
    // A restore accepts only a block whose root type equals this tree's, so changing the
    // identifier makes earlier saved states unreadable.
    getStateTree() = juce::ValueTree (productIdentifier);
}

PluginAudioProcessor::PluginAudioProcessor()
    : PluginAudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true),
                            PluginAudioParameterState::ParameterCounts {})
{
    // The order matters: registration expects the defaults in the store, and the tree can be
    // filled only once the host parameters exist.
    ownParams.resetParams (true, true, true);
    registerParameters (ownParams);

    // The tree starts with every value, so undoing the first change of a
    // parameter restores its earlier value instead of removing the property.
    writeHostParametersToStateTree();
    undoManager.clearUndoHistory();

    // Attached last, so the callbacks below never run for the reset and registration above.
    ownParams.listeners.attach (this);
}

PluginAudioProcessor::~PluginAudioProcessor()
{
    // Members of a derived class are already destroyed when this runs, so a class that needs the
    // hold for its own teardown must call it from its own destructor.
    holdMessageThreadWhileTakenApart();
}

void PluginAudioProcessor::holdMessageThreadWhileTakenApart()
{
    // Applies only under the LV2 wrapper, off the message thread, and when a message manager
    // already exists, which this check does not create. The has_value test makes a repeated call
    // harmless.
    if (wrapperType == wrapperType_LV2 && ! messageThread.has_value()
        && juce::MessageManager::getInstanceWithoutCreating() != nullptr && ! juce::MessageManager::existsAndIsCurrentThread())
        messageThread.emplace();
}

PluginParams& PluginAudioProcessor::getPluginParams() { return ownParams; }
const PluginParams& PluginAudioProcessor::getPluginParams() const { return ownParams; }

const juce::String PluginAudioProcessor::getName() const { return productIdentifier; }
void PluginAudioProcessor::prepareToPlay (double, int) {}
void PluginAudioProcessor::releaseResources() {}
// Leaves the buffer untouched, so audio passes through. A derived class has to override both
// precisions, since the host may pick either.
void PluginAudioProcessor::processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) {}
void PluginAudioProcessor::processBlock (juce::AudioBuffer<double>&, juce::MidiBuffer&) {}
bool PluginAudioProcessor::supportsDoublePrecisionProcessing() const { return true; }
double PluginAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool PluginAudioProcessor::acceptsMidi() const { return false; }
bool PluginAudioProcessor::producesMidi() const { return false; }
bool PluginAudioProcessor::isMidiEffect() const { return false; }
juce::AudioProcessorEditor* PluginAudioProcessor::createEditor() { return nullptr; }
bool PluginAudioProcessor::hasEditor() const { return false; }
int PluginAudioProcessor::getNumPrograms() { return 1; }
int PluginAudioProcessor::getCurrentProgram() { return 0; }
void PluginAudioProcessor::setCurrentProgram (int) {}
const juce::String PluginAudioProcessor::getProgramName (int) { return "Default"; }
void PluginAudioProcessor::changeProgramName (int, const juce::String&) {}
bool PluginAudioProcessor::isBusesLayoutSupported (const BusesLayout&) const { return true; }

void PluginAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const std::lock_guard lock (stateLock);
    const bool written = guardHostCallback ("getStateInformation", [&]
    {
        auto& tree = getStateTree();
        // Runs before the parameter values are written, so those win if both set the same
        // property.
        saveState (tree, this);

        // Puts the earlier flag back rather than false, because stateLock is recursive and a
        // nested save must not end the outer one's marking.
        const bool wasSerializing = isSerializingState();
        setSerializingState (true);
        writeHostParametersToStateTree();
        setSerializingState (wasSerializing);

        if (tree.isValid())
            if (const auto xml = tree.createXml())
                copyXmlToBinary (*xml, destData);
    });

    // A save cut short by lack of memory hands the host an empty block, not a partial one.
    if (! written)
        destData.reset();
}

void PluginAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const std::lock_guard lock (stateLock);
    guardHostCallback ("setStateInformation", [&]
    {
        // The qualified call avoids recursing into this override. It goes first because loadState
        // reads the tree it replaces; after a refused block, loadState sees the unchanged tree.
        PluginAudioParameterState::setStateInformation (data, sizeInBytes);
        loadState (getStateTree());
    });
}

void PluginAudioProcessor::writeHostParametersToStateTree()
{
    auto& tree = getStateTree();
    if (! tree.isValid())
        return;

    // Excluding the bridge keeps these writes from being pushed back to the host parameters they
    // came from. The null undo manager below keeps them out of the undo history.
    juce::ValueTree::Listener* const bridge = this;

    for (auto* parameter : floatParameters)
        if (parameter != nullptr)
            tree.setPropertyExcludingListener (bridge, parameter->paramID, static_cast<double> (parameter->get()), nullptr);

    for (auto* parameter : intParameters)
        if (parameter != nullptr)
            tree.setPropertyExcludingListener (bridge, parameter->paramID, parameter->get(), nullptr);

    for (auto* parameter : boolParameters)
        if (parameter != nullptr)
            tree.setPropertyExcludingListener (bridge, parameter->paramID, parameter->get(), nullptr);
}

void PluginAudioProcessor::floatChanged (int index, float, float newValue, bool silent)
{
    // A false result only means that the index has no host parameter, so it needs no handling.
    setFloatParameter (index, newValue, silent);
}

void PluginAudioProcessor::intChanged (int index, int, int newValue, bool silent)
{
    setIntParameter (index, newValue, silent);
}

void PluginAudioProcessor::boolChanged (int index, bool, bool newValue, bool silent)
{
    setBoolParameter (index, newValue, silent);
}

float PluginAudioProcessor::getHeldHostValue (int hostIndex) noexcept
{
    // Reads the store, not the host parameter, which may already carry a change the instance has
    // not taken.
    const PluginParams& store = getAutomatedParams();
    if (const int index = getFloatIndexForHost (hostIndex); index >= 0)
    {
        const auto& range = floatParameters[static_cast<size_t> (index)]->getNormalisableRange();
        // Snapping first makes the result match what the parameter can hold. On a linear range
        // from 0 to 10 with step 0.5, a stored 3.3 snaps to 3.5 and returns 0.35.
        return range.convertTo0to1 (range.snapToLegalValue (PluginParams::loadValue (store.floatValues[static_cast<size_t> (index)])));
    }
    if (const int index = getIntIndexForHost (hostIndex); index >= 0)
        return intParameters[static_cast<size_t> (index)]->convertTo0to1 (
            static_cast<float> (PluginParams::loadValue (store.intValues[static_cast<size_t> (index)])));
    if (const int index = getBoolIndexForHost (hostIndex); index >= 0)
        return PluginParams::loadValue (store.boolValues[static_cast<size_t> (index)]) ? 1.0f : 0.0f;
    return PluginAudioParameterState::getHeldHostValue (hostIndex);
}

void PluginAudioProcessor::parameterValueChangedImpl (int hostIndex, float normalisedValue)
{
    if (hostIndex < 0)
        return;

    auto& store = getAutomatedParams();
    // Silent only while this thread publishes a silent change of this very instance; another
    // instance's marker does not count.
    const bool silent = s_silentChangeState == static_cast<PluginAudioParameterState*> (this);

    // The store takes the value this change carries, as the parameter took
    // it: a host may set the same parameter on two threads at once, and the
    // parameter may hold the other's value by now.
    if (const int index = getFloatIndexForHost (hostIndex); index >= 0)
    {
        const float value = floatParameters[static_cast<size_t> (index)]->convertFrom0to1 (normalisedValue);
        // A NaN or infinite result is dropped and the store keeps its value.
        if (std::isfinite (value))
            store.setFloat (index, value, silent);
    }
    else if (const int intIndex = getIntIndexForHost (hostIndex); intIndex >= 0)
    {
        const auto* parameter = intParameters[static_cast<size_t> (intIndex)];
        const auto& range = parameter->getNormalisableRange();
        const int min = static_cast<int> (range.start);
        // std::clamp needs an upper bound no lower than the lower one.
        const int max = std::max (min, static_cast<int> (range.end));
        // On a range from 0 to 4, 0.6 stands for 2.4 and becomes 2; clampToChoices then has the
        // last word.
        const int value = std::clamp (juce::roundToInt (parameter->convertFrom0to1 (normalisedValue)), min, max);
        store.setInt (intIndex, PluginParamCatalogue::clampToChoices (intIndex, value), silent);
    }
    else if (const int boolIndex = getBoolIndexForHost (hostIndex); boolIndex >= 0)
    {
        // Exactly 0.5 counts as true.
        store.setBool (boolIndex, normalisedValue >= 0.5f, silent);
    }
}
