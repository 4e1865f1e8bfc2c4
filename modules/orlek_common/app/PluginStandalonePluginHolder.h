// The standalone application's holder of one processor, its audio device
// manager and the player between them, on the framework's holder: it restores
// the remembered audio set-up, input-mute choice and processor state from the
// application's properties file, starts audio, and stores them again when it
// goes. The processor comes from the deliverable's createPluginFilter.
// Message thread only; the processor runs on the device's audio thread.
#pragma once

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

class PluginStandalonePluginHolder : public juce::StandalonePluginHolder
{
public:
    // The settings stay the caller's; no preferred device, set-up or channel
    // configuration: the stored set-up or the system's default device is used.
    explicit PluginStandalonePluginHolder (juce::PropertySet* settingsToUse);
    ~PluginStandalonePluginHolder() override;

    // A new processor through the deliverable's factory (used by the reset).
    void createPlugin() override;
};
