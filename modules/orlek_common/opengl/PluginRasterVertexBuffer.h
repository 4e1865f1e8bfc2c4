// The one vertex and index store of all passes of the visualisation: quads in the
// 60-byte vertex format, positions given in render pixels with the origin at the
// bottom left and stored in clip space. Its lists keep their capacity across
// reset (false), and submit refills the GL buffers in place unless a frame needs
// more than ever before, so a steady frame allocates nothing. Render thread only.
#pragma once

#include "opengl/PluginRasterAttributes.h"

#include <cstdint>
#include <vector>

class PluginRasterVertexBuffer
{
public:
    using Vertex = PluginRasterAttributes::Vertex;

    // Width and height of the render target; set before vertices are added.
    int targetSize[2] { 0, 0 };
    std::vector<Vertex> vertices;
    std::vector<std::uint32_t> indices;

    // false: empties both lists. true: one white quad over the whole target
    // (clip corners (-1, 1), (1, 1), (1, -1), (-1, -1), rect 0, row, count and offset 0).
    void reset (bool fullScreenQuad);

    // x and y in render pixels; rect is four floats or null for (1, 1, 1, 1).
    void addVertex (float x, float y, const juce::Colour& colour, float u, float v, const float* rect,
                    int textureRow, float bucketCount, float bucketOffset);

    // Four vertices (top left, top right, bottom right, bottom left) whose u runs
    // from 1 at the left edge to 0 at the right and v from 0 at the bottom to 1 at
    // the top, and the two triangles n, n+1, n+2 and n, n+2, n+3.
    void addQuad (const juce::Rectangle<float>& rect, const juce::Colour& colour, int textureRow,
                  float bucketCount, float bucketOffset);

    // Uploads into the two buffer objects (growing them only when the data does not
    // fit; the byte counts are the caller's record of their sizes), points the
    // program's attributes at the fields and draws the triangles. Nothing happens
    // without vertices. The buffers stay bound; the context is not read.
    void submit (juce::OpenGLContext& context, unsigned int arrayBuffer, unsigned int elementBuffer,
                 long& arrayBufferBytes, long& elementBufferBytes, PluginRasterAttributes& attributes) const;
};
