// The plug-in edition's entry: JUCE's VST3 and LV2 wrappers call
// createPluginFilter for every instance a host creates. It marks the process as
// the plug-in edition before the first processor exists, so buses, defaults and
// host registration follow the plug-in's tables.
#include "app/PluginEdition.h"
#include "processor/LoudnessAudioProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    PluginEdition::set (PluginEdition::plugin);
    return new LoudnessAudioProcessor (PluginAudioProcessor::productIdentifier);
}
