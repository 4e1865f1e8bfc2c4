// The file tests build processors, progress windows and the batch dialog.
#include "WindowTestEnvironment.h"

namespace juce_test_environment
{
namespace
{
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new WindowTestEnvironment());
} // namespace
} // namespace juce_test_environment
