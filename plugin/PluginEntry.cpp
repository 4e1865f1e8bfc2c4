// The plug-in edition's entry: JUCE's VST3 and LV2 wrappers call
// createPluginFilter for every instance a host creates. It marks the process as
// the plug-in edition before the first processor exists, so defaults and host
// registration follow the plug-in's tables.
#include "app/PluginEdition.h"
#include "processor/PluginAudioProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
// Registers every host parameter of the plug-in edition and hands the audio on
// unchanged: main input and output must match, and any output channel without
// an input is silenced.
class PluginPassThroughProcessor final : public PluginAudioProcessor
{
public:
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override
    {
        const auto input = layouts.getMainInputChannelSet();
        return ! input.isDisabled() && input == layouts.getMainOutputChannelSet();
    }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override { clearUnfedOutputs (buffer); }
    void processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer&) override { clearUnfedOutputs (buffer); }

private:
    template <typename Sample>
    void clearUnfedOutputs (juce::AudioBuffer<Sample>& buffer)
    {
        for (int channel = getTotalNumInputChannels(); channel < getTotalNumOutputChannels(); ++channel)
            buffer.clear (channel, 0, buffer.getNumSamples());
    }
};
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    PluginEdition::set (PluginEdition::plugin);
    return new PluginPassThroughProcessor();
}
