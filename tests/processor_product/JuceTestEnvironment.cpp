// The processor tests need a message manager (the host bridge records undo steps
// only on the message thread, and plug-in hosting runs there).
#include "JuceTestEnvironment.h"

namespace juce_test_environment
{
namespace
{
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new JuceTestEnvironment());
} // namespace
} // namespace juce_test_environment
