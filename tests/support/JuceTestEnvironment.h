// Makes the test thread the message thread for a whole test binary: tests that
// build components, record undo steps or host plug-ins need a message manager.
// A binary registers it once with ::testing::AddGlobalTestEnvironment.
#pragma once

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <memory>

class JuceTestEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { initialiser.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
};
