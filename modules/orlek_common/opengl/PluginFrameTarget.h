// One off-screen colour target: a 2D texture attached to a framebuffer, made in
// the colour depth asked for. Floating-point formats without alpha are not
// colour-renderable everywhere (Mesa refuses some), so each depth has a list of
// formats that are tried until the framebuffer is complete: RGB16F, then
// RGBA16F, then 8-bit RGB (likewise for 32 bits). Render thread only.
#pragma once

#include <juce_opengl/juce_opengl.h>

#include <functional>

class PluginFrameTarget
{
public:
    // 16 and 32 ask for floating point; anything else is 8 bits per channel.
    static juce::Array<int> getFormats (int bits);

    // Lets a caller refuse a format before completeness is checked; a refused or
    // incomplete format moves on to the next one.
    using FormatFilter = std::function<bool (int internalFormat)>;

    // Replaces whatever the target held, clears the new one to colour and leaves
    // nothing bound. False when not even the last format gave a complete target
    // (it is kept all the same, so the names stay valid for deletion).
    bool create (int bits, int width, int height, juce::Colour colour, const FormatFilter& accept = {});

    void release();

    unsigned int texture = 0;
    unsigned int frameBuffer = 0;
    int internalFormat = 0; // the format the target was made with, 0 before
};
