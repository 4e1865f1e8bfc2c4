// The standalone application's entry: JUCE's application main builds the
// product's application object, and the holder builds its processor through
// createPluginFilter, as the plug-in wrappers do.
#include "app/LoudnessStandaloneFilterApp.h"
#include "app/PluginEdition.h"
#include "processor/LoudnessAudioProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    PluginEdition::set (PluginEdition::application);
    return new LoudnessAudioProcessor (PluginAudioProcessor::productIdentifier);
}

START_JUCE_APPLICATION (LoudnessStandaloneFilterApp)
