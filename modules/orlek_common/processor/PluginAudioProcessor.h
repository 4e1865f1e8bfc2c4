// The generic audio-processor base of the framework: joins a juce::AudioProcessor
// to its host-parameter bridge (PluginAudioParameterState), a parameter store
// (PluginParams) whose changes it republishes to the host, and the remembered
// editor size (PluginEditorState). It answers every host question neutrally so a
// derived processor overrides only what it needs. The product's processor builds
// on it with its engine's store; the plug-in's pass-through processor, the traits
// dump and the self-tests use it as it is.
#pragma once

#include "params/PluginParams.h"
#include "params/PluginParamsListener.h"
#include "processor/PluginAudioParameterState.h"
#include "processor/PluginEditorState.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

// The message thread held while an instance is taken apart on another
// thread: a first base, so that it is let go only after every part is gone.
struct PluginTeardownHold
{
    std::optional<juce::MessageManagerLock> messageThread;
};

class PluginAudioProcessor : private PluginTeardownHold,
                             public juce::AudioProcessor,
                             public PluginEditorState,
                             public PluginAudioParameterState,
                             public PluginParamsListener
{
public:
    // The product identifier: the name, the state tree's type and the traits file's prefix.
    static constexpr const char* productIdentifier = "OrlekGainwright";

    // Given buses, an empty bridge and nothing registered: the derived processor
    // registers its own store's parameters.
    PluginAudioProcessor (const BusesProperties& buses, PluginAudioParameterState::ParameterCounts counts);

    // Stereo "Input" and "Output"; resets its own store to the defaults, registers
    // every host parameter for it and listens to it.
    PluginAudioProcessor();

    ~PluginAudioProcessor() override;

    // JUCE's LV2 wrapper destroys an instance on the host's thread while the
    // framework's message thread runs the timers and messages of its parts
    // (the parameter tree's own timer among them), which would meet a part
    // half destroyed; so the instance holds that thread from here until its
    // last part is gone, as JUCE's VST3 wrapper on Linux does. A derived
    // processor calls it first in its destructor.
    void holdMessageThreadWhileTakenApart();

    // The store this processor works with; the base answers its own.
    virtual PluginParams& getPluginParams();
    virtual const PluginParams& getPluginParams() const;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi) override;
    bool supportsDoublePrecisionProcessing() const override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // Generic state pair: every host parameter and the editor size in the state
    // tree, stored as binary XML; reading replaces the tree and pushes its values out.
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    // Store to host.
    void floatChanged (int index, float oldValue, float newValue, bool silent) override;
    void intChanged (int index, int oldValue, int newValue, bool silent) override;
    void boolChanged (int index, bool oldValue, bool newValue, bool silent) override;

    // Host to store: the host parameter's plain value, never a non-finite float,
    // ints kept inside their host range and their enumeration.
    void parameterValueChangedImpl (int hostIndex, float normalisedValue) override;

    // The store that host parameter changes go to; the base answers getPluginParams.
    virtual PluginParams& getAutomatedParams() { return getPluginParams(); }

    // The automated store's value of a host parameter, normalised as the host
    // has it: a host's change sets the host parameter before the instance
    // decides whether to take it.
    float getHeldHostValue (int hostIndex) noexcept override;

protected:
    // Writes every host parameter's current value into the state tree, without
    // undo and without notifying the bridge.
    void writeHostParametersToStateTree();

    PluginParams ownParams;
};
