// The state tests run with a message manager (the host bridge records and
// applies tree changes only on the message thread) and under "--unit-tests", so
// engines use settings storage without a file.
#include "app/PluginCommandLine.h"

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <memory>

namespace
{
class StateTestEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        PluginCommandLine::setArguments (juce::StringArray { "--unit-tests" });
        PluginCommandLine::resetCachedPredicates();
        // Cached now, while the edition is the application's: plug-in tests
        // switch the edition, and the plug-in sees no command line.
        ASSERT_TRUE (PluginCommandLine::isUnitTests());
        initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }

    void TearDown() override { initialiser.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new StateTestEnvironment());
} // namespace
