#include "app/PluginStandalonePluginHolder.h"

PluginStandalonePluginHolder::PluginStandalonePluginHolder (juce::PropertySet* settingsToUse)
    : juce::StandalonePluginHolder (settingsToUse, false)
{
}

PluginStandalonePluginHolder::~PluginStandalonePluginHolder() = default;

void PluginStandalonePluginHolder::createPlugin()
{
    juce::StandalonePluginHolder::createPlugin();
}
