/*
 * Feeds parseVersion version strings with and without vendor text and expects the leading
 * major.minor number times ten, so "4.1 ATI-4.5.14" gives 41. Null, empty text and text that does
 * not start with a number give 0.
 */
#include "opengl/PluginOpenGLSupport.h"

#include <gtest/gtest.h>

namespace plugin_open_gl_support_test
{
TEST (PluginOpenGLSupport, VersionIsTheLeadingNumberTimesTen)
{
    const struct
    {
        const char* text;
        float version;
    } cases[] {
        { "2.0", 20.0f }, // below minimumVersion: refused
        { "2.1", 21.0f },
        { "2.1 Vendor 1.2.3", 21.0f },
        { "3.2", 32.0f },
        { "4.1 ATI-4.5.14", 41.0f },
        { "4.5 (Core Profile) Mesa 22.3.6", 45.0f },
        { "", 0.0f },
        { "OpenGL ES", 0.0f },
        { nullptr, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text != nullptr ? c.text : "(null)");
        EXPECT_FLOAT_EQ (PluginOpenGLSupport::parseVersion (c.text), c.version);
    }
}
} // namespace plugin_open_gl_support_test
