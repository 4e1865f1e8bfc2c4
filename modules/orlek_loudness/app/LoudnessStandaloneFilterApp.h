// The product's standalone application: the generic start-up of
// PluginStandaloneFilterApp with the product's help text, parameter-traits
// dump, capture hand-off, "--resetParams" and the test mode of "--test".
#pragma once

#include "app/PluginStandaloneFilterApp.h"

class LoudnessStandaloneFilterApp : public PluginStandaloneFilterApp
{
public:
    juce::String getPublicCommandLineHelpText() override;
    bool runStandaloneCommandLineHandler (const juce::ArgumentList& arguments, int& exitCode) override;
    bool runStandaloneCaptureHandler (const juce::ArgumentList& arguments, int& exitCode) override;
    juce::String applyPublicCommandLineOptions (const PublicCommandLineOptions& options) override;
    void configureStandaloneWindow (const juce::ArgumentList& arguments) override;
    void afterShowWindow (const juce::ArgumentList& arguments) override;
};
