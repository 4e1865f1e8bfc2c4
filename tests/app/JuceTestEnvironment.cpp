// The standalone tests build processors to make and read state files, so the
// test thread becomes the message thread for the whole run.
#include "JuceTestEnvironment.h"

namespace juce_test_environment
{
namespace
{
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new JuceTestEnvironment());
} // namespace
} // namespace juce_test_environment
