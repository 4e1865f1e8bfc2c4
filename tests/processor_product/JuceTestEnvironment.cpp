// The processor tests need a message manager (the host bridge records undo steps
// only on the message thread, and plug-in hosting runs there); the hosted
// editors open real windows.
#include "WindowTestEnvironment.h"

namespace juce_test_environment
{
namespace
{
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new WindowTestEnvironment());
} // namespace
} // namespace juce_test_environment
