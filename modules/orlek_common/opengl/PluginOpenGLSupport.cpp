/*
 * Turns the driver's version text into a number and compares it with the minimum.
 */
#include "opengl/PluginOpenGLSupport.h"

#include <cmath>
#include <cstdlib>

float PluginOpenGLSupport::parseVersion (const char* text)
{
    if (text == nullptr)
        return 0.0f;

    // strtod takes the leading number and stops at the blank before any vendor text.
    char* end = nullptr;
    const double number = std::strtod (text, &end);
    // Text that starts with letters, such as "OpenGL ES 3.0", has no leading number and gives 0.
    if (end == text || ! std::isfinite (number))
        return 0.0f;

    return (float) std::round (number * 10.0);
}

bool PluginOpenGLSupport::isSupported (juce::OpenGLContext&, float& version, int& maxTextureSize)
{
    using namespace juce::gl;

    const auto* text = reinterpret_cast<const char*> (glGetString (GL_VERSION));
    // Written before the test, so the caller gets the version even on refusal.
    version = parseVersion (text);

    if (text == nullptr || version < minimumVersion)
        return false;

    maxTextureSize = 0;
    glGetIntegerv (GL_MAX_TEXTURE_SIZE, &maxTextureSize);
    return true;
}
