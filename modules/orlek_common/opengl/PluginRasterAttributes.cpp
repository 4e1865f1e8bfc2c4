/*
 * Ties each vertex field to a shader attribute by name, with one table driving both the handle
 * lookup here and the pointer setup at draw time.
 */
#include "opengl/PluginRasterAttributes.h"

const std::array<PluginRasterAttributes::Field, PluginRasterAttributes::numFields> PluginRasterAttributes::fields {{
    { "position", 2, offsetof (Vertex, position) },
    { "colorAttr", 4, offsetof (Vertex, colorAttr) },
    { "texcoord", 2, offsetof (Vertex, texcoord) },
    { "rect", 4, offsetof (Vertex, rect) },
    { "textureRow", 1, offsetof (Vertex, textureRow) },
    { "bucketCount", 1, offsetof (Vertex, bucketCount) },
    { "bucketOffset", 1, offsetof (Vertex, bucketOffset) },
}};

PluginRasterAttributes::PluginRasterAttributes (juce::OpenGLShaderProgram& program)
{
    using namespace juce::gl;

    // Handles share the table's index; a negative location means the linked program has no such
    // active attribute, and its entry stays null.
    for (std::size_t i = 0; i < handles.size(); ++i)
        if (glGetAttribLocation (program.getProgramID(), fields[i].name) >= 0)
            handles[i] = std::make_unique<juce::OpenGLShaderProgram::Attribute> (program, fields[i].name);
}
