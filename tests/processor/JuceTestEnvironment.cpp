// The processor tests need a message manager (the bridge records undo steps only
// on the message thread).
#include "JuceTestEnvironment.h"

namespace
{
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new JuceTestEnvironment());
} // namespace
