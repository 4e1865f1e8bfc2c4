// The look-and-feel tests build components, so the test thread becomes the
// message thread for the whole run; the gallery also goes on the display to
// take the keyboard focus.
#include "WindowTestEnvironment.h"

namespace juce_test_environment
{
namespace
{
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new WindowTestEnvironment());
} // namespace
} // namespace juce_test_environment
