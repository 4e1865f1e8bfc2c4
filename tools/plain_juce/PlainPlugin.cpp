// A plain JUCE effect with nothing of the product in it: audio passes through,
// two float parameters, no editor; each block asks for an asynchronous update
// on the message thread, as effects that refresh a value for display do, so
// that while an instance plays the framework's message thread is kept busy as
// a real plug-in keeps it. It exists so that what ThreadSanitizer
// reports about JUCE's VST3 wrapper can be told apart from what it reports
// about our plug-in (scripts/tsan-plain-plugin.sh).
#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
class PlainProcessor final : public juce::AudioProcessor,
                             private juce::AsyncUpdater
{
public:
    PlainProcessor()
        : AudioProcessor (BusesProperties()
                              .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                              .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    {
        addParameter (gain = new juce::AudioParameterFloat ({ "gain", 1 }, "Gain", 0.0f, 1.0f, 1.0f));
        addParameter (mix = new juce::AudioParameterFloat ({ "mix", 1 }, "Mix", 0.0f, 1.0f, 1.0f));
    }

    ~PlainProcessor() override { cancelPendingUpdate(); }

    const juce::String getName() const override { return "Plain"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override
    {
        return layouts.getMainInputChannelSet() == layouts.getMainOutputChannelSet();
    }

    // Through, untouched; the parameters are only read, for the display value.
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override
    {
        triggerAsyncUpdate();
    }

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }

    bool hasEditor() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& data) override
    {
        juce::MemoryOutputStream out (data, false);
        out.writeFloat (gain->get());
        out.writeFloat (mix->get());
    }

    void setStateInformation (const void* data, int size) override
    {
        juce::MemoryInputStream in (data, static_cast<size_t> (size), false);
        *gain = in.readFloat();
        *mix = in.readFloat();
    }

private:
    void handleAsyncUpdate() override { shown = gain->get() * mix->get(); }

    juce::AudioParameterFloat* gain = nullptr;
    juce::AudioParameterFloat* mix = nullptr;
    float shown = 0.0f;
};
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new PlainProcessor();
}
