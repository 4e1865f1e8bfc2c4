// The file tests build processors, progress windows and dialogs: they need a
// message manager on the test thread.
#include "JuceTestEnvironment.h"

namespace
{
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new JuceTestEnvironment());
} // namespace
