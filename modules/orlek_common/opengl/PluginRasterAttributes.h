// The vertex format shared by every pass of the visualisation and the attribute
// handles of one linked shader program. A program that lacks an attribute has no
// handle for it, and the vertex buffer skips it. Render thread only; a handle
// set must go before the program it was looked up in.
#pragma once

#include <juce_opengl/juce_opengl.h>

#include <array>
#include <cstddef>
#include <memory>

class PluginRasterAttributes
{
public:
    // 15 floats, 60 bytes, tightly packed; each field feeds the attribute of the same name.
    struct Vertex
    {
        float position[2];     // clip space, -1 to 1, y up
        float colorAttr[4];    // red, green, blue, alpha, 0 to 1
        float texcoord[2];
        float rect[4];         // (left, lower, right, upper) in render pixels; 1, 1, 1, 1 for none
        float textureRow;      // row of the bucket texture holding the strip's values
        float bucketCount;
        float bucketOffset;
    };

    // The attribute names in field order, with each field's float count and byte offset.
    struct Field
    {
        const char* name;
        int floats;
        std::size_t offset;
    };

    static constexpr int numFields = 7;
    static const std::array<Field, numFields> fields;

    explicit PluginRasterAttributes (juce::OpenGLShaderProgram& program);

    // The handle of field i, or null when the program has no active attribute of that name.
    const juce::OpenGLShaderProgram::Attribute* get (int field) const noexcept
    {
        return handles[(std::size_t) field].get();
    }

private:
    std::array<std::unique_ptr<juce::OpenGLShaderProgram::Attribute>, numFields> handles;
};

static_assert (sizeof (PluginRasterAttributes::Vertex) == 60, "the shaders read a 60-byte vertex");
