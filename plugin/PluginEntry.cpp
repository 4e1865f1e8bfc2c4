// The plug-in edition's entries: JUCE's VST3 and LV2 wrappers call
// createPluginFilter for every instance a host creates. It marks the process as
// the plug-in edition before the first processor exists, so buses, defaults and
// host registration follow the plug-in's tables. The bundle also exports its
// ARA factory, built on first request; no Linux host asks for it, the tests'
// fake host reaches the same factory through createARAFactory.
#include "PluginDisplayLoss.h"
#include "app/PluginEdition.h"
#include "ara/LoudnessARADocumentController.h"
#include "processor/LoudnessAudioProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    PluginEdition::set (PluginEdition::plugin);
    PluginDisplayLoss::keepHostThroughDisplayLoss();
    return new LoudnessAudioProcessor (PluginAudioProcessor::productIdentifier);
}

extern "C" __attribute__ ((visibility ("default"))) const ara::ARAFactory* OrlekGainwrightARAFactory()
{
    PluginEdition::set (PluginEdition::plugin);
    return createARAFactory();
}
