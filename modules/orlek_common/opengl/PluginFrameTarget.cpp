/*
 * Makes a texture and framebuffer pair by trying the formats for a bit depth in turn. Each attempt
 * first releases the one before it, so the object holds at most one pair. The OpenGL context must
 * be current for both create and release, and create leaves the default framebuffer bound, not the
 * one bound before the call.
 */
#include "opengl/PluginFrameTarget.h"

using namespace juce::gl;

juce::Array<int> PluginFrameTarget::getFormats (int bits)
{
    if (bits == 16)
        return { (int) GL_RGB16F, (int) GL_RGBA16F, (int) GL_RGB8 };
    if (bits == 32)
        return { (int) GL_RGB32F, (int) GL_RGBA32F, (int) GL_RGB8 };
    return { (int) GL_RGB8 };
}

namespace
{
GLenum getPixelFormat (int internalFormat)
{
    // No pixels are uploaded, but glTexImage2D still needs a format and type that are valid for
    // the internal format.
    return internalFormat == (int) GL_RGBA16F || internalFormat == (int) GL_RGBA32F ? GL_RGBA : GL_RGB;
}

GLenum getPixelType (int internalFormat)
{
    return internalFormat == (int) GL_RGB8 ? GL_UNSIGNED_BYTE : GL_FLOAT;
}
} // namespace

void PluginFrameTarget::release()
{
    if (frameBuffer != 0)
        glDeleteFramebuffers (1, &frameBuffer);
    if (texture != 0)
        glDeleteTextures (1, &texture);
    // Zeroed names make a second release do nothing.
    frameBuffer = 0;
    texture = 0;
    internalFormat = 0;
}

bool PluginFrameTarget::create (int bits, int width, int height, juce::Colour colour, const FormatFilter& accept)
{
    const auto formats = getFormats (bits);
    bool complete = false;

    for (int i = 0; i < formats.size() && ! complete; ++i)
    {
        release();
        internalFormat = formats[i];

        glGenTextures (1, &texture);
        glBindTexture (GL_TEXTURE_2D, texture);
        glTexImage2D (GL_TEXTURE_2D, 0, internalFormat, width, height, 0, getPixelFormat (internalFormat),
                      getPixelType (internalFormat), nullptr);
        glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // The default minifying filter expects mipmaps; with only level 0 defined, the texture
        // would be incomplete for sampling.
        glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glBindTexture (GL_TEXTURE_2D, 0);

        glGenFramebuffers (1, &frameBuffer);
        glBindFramebuffer (GL_FRAMEBUFFER, frameBuffer);
        glFramebufferTexture2D (GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);

        // The filter runs first, so a refused format skips the status check.
        complete = (! accept || accept (internalFormat))
                   && glCheckFramebufferStatus (GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;

        if (complete || i == formats.size() - 1)
        {
            // The colour's own alpha is ignored; the target is cleared to opaque.
            glClearColor (colour.getFloatRed(), colour.getFloatGreen(), colour.getFloatBlue(), 1.0f);
            glClear (GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        }

        glBindFramebuffer (GL_FRAMEBUFFER, 0);
    }

    return complete;
}
