// Decides once per OpenGL context whether the visualisation can be drawn at all:
// the editor asks when its context is created and builds programs and targets
// only when the answer is yes. Runs on the render thread with the context current.
#pragma once

#include <juce_opengl/juce_opengl.h>

class PluginOpenGLSupport
{
public:
    PluginOpenGLSupport() = delete;

    // The oldest version whose programs and targets the editor can build, times ten.
    static constexpr float minimumVersion = 21.0f;

    // Reads GL_VERSION into version (the leading number times ten, rounded; 0 when
    // the driver gives none) and, when it is 2.1 or later, GL_MAX_TEXTURE_SIZE
    // into maxTextureSize (left alone otherwise). The context is not read.
    static bool isSupported (juce::OpenGLContext& context, float& version, int& maxTextureSize);

    // The leading decimal number of a GL_VERSION text times ten, rounded half away
    // from zero ("4.5 (Core Profile) Mesa 22.3.6" gives 45); 0 for null or no number.
    static float parseVersion (const char* text);
};
