// The visualisation tests open real windows with an OpenGL context.
#include "WindowTestEnvironment.h"

namespace
{
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new WindowTestEnvironment());
} // namespace
