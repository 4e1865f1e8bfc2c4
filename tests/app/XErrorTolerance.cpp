// Under Xvfb there is no window manager, so some window-manager atoms that
// JUCE's windows ask about do not exist and the server answers with an error.
// The application installs JUCE's own X error handler, which ignores them; a
// test process is not an application, so it installs a handler of that kind.
#include "XlibHeaders.h"

namespace x_error_tolerance
{
namespace
{
int ignoreXError (Display*, XErrorEvent*)
{
    return 0;
}

[[maybe_unused]] const auto previousXErrorHandler = XSetErrorHandler (ignoreXError);
} // namespace
} // namespace x_error_tolerance
