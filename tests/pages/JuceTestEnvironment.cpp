// These tests build editors, whose OpenGL context needs the window system.
#include "WindowTestEnvironment.h"

namespace
{
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new WindowTestEnvironment());
} // namespace
