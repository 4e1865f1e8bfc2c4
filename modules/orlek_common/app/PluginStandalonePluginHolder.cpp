#include "app/PluginStandalonePluginHolder.h"

PluginStandalonePluginHolder::PluginStandalonePluginHolder (juce::PropertySet* settings)
    : juce::StandalonePluginHolder (settings, false)
{
}

PluginStandalonePluginHolder::~PluginStandalonePluginHolder() = default;

void PluginStandalonePluginHolder::createPlugin()
{
    juce::StandalonePluginHolder::createPlugin();
}
