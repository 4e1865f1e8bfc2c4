// The state tests run with a message manager (the host bridge records and
// applies tree changes only on the message thread) and under "--unit-tests", so
// engines use settings storage without a file.
#include "app/PluginCommandLine.h"

#include "JuceTestEnvironment.h"

namespace juce_test_environment
{
namespace
{
class StateTestEnvironment : public JuceTestEnvironment
{
public:
    void SetUp() override
    {
        PluginCommandLine::setArguments (juce::StringArray { "--unit-tests" });
        PluginCommandLine::resetCachedPredicates();
        // Cached now, while the edition is the application's: plug-in tests
        // switch the edition, and the plug-in sees no command line.
        ASSERT_TRUE (PluginCommandLine::isUnitTests());
        JuceTestEnvironment::SetUp();
    }
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new StateTestEnvironment());
} // namespace
} // namespace juce_test_environment
