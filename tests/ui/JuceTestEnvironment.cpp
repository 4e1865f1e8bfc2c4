// The progress window tests open real windows.
#include "WindowTestEnvironment.h"

namespace juce_test_environment
{
namespace
{
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new WindowTestEnvironment());
} // namespace
} // namespace juce_test_environment
