// The update check behind its progress window opens a real window.
#include "WindowTestEnvironment.h"

namespace window_test_environment
{
namespace
{
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new WindowTestEnvironment());
} // namespace
} // namespace window_test_environment
