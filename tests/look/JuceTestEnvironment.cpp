// The look-and-feel tests build components, so the test thread becomes the
// message thread for the whole run.
#include "JuceTestEnvironment.h"

namespace
{
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new JuceTestEnvironment());
} // namespace
