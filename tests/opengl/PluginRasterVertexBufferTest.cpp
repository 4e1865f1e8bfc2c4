/*
 * Checks the vertices and indices that a buffer builds for quads given in render pixels. Positions
 * are scaled by the target size into clip space, while the rectangle, colour and texture values
 * are repeated on all four vertices of a quad. Each quad adds four vertices and six indices.
 * Resetting empties both lists and can put one plain quad over the whole target in their place.
 */
#include "opengl/PluginRasterVertexBuffer.h"

#include <gtest/gtest.h>

namespace plugin_raster_vertex_buffer_test
{
namespace
{
// Expected clip-space position and texture coordinates of one vertex. The tables list the corners
// in the order top left, top right, bottom right, bottom left.
struct Corner
{
    float x, y, u, v;
};

// The size has to be set before anything is added, since positions are converted to clip space as
// vertices are added.
PluginRasterVertexBuffer makeBuffer (int width, int height)
{
    PluginRasterVertexBuffer buffer;
    buffer.targetSize[0] = width;
    buffer.targetSize[1] = height;
    return buffer;
}
} // namespace

TEST (PluginRasterVertexBuffer, FullScreenResetIsOneWhiteQuadWithoutRect)
{
    auto buffer = makeBuffer (640, 360);
    // This quad differs from the reset one in its colour, rectangle and texture values, so
    // anything left over from it would show below.
    buffer.addQuad ({ 1.0f, 2.0f, 3.0f, 4.0f }, juce::Colours::red, 5, 6.0f, 0.5f);
    buffer.reset (true);

    const Corner corners[] { { -1, 1, 0, 0 }, { 1, 1, 0, 0 }, { 1, -1, 0, 0 }, { -1, -1, 0, 0 } };
    ASSERT_EQ (buffer.vertices.size(), 4u);
    for (size_t i = 0; i < 4; ++i)
    {
        const auto& vertex = buffer.vertices[i];
        EXPECT_FLOAT_EQ (vertex.position[0], corners[i].x);
        EXPECT_FLOAT_EQ (vertex.position[1], corners[i].y);
        for (float channel : vertex.colorAttr)
            EXPECT_FLOAT_EQ (channel, 1.0f);
        for (float edge : vertex.rect)
            EXPECT_FLOAT_EQ (edge, 0.0f);
        EXPECT_FLOAT_EQ (vertex.texcoord[0], 0.0f);
        EXPECT_FLOAT_EQ (vertex.textureRow + vertex.bucketCount + vertex.bucketOffset, 0.0f);
    }
    // Two triangles that share the diagonal from vertex 0 to vertex 2.
    EXPECT_EQ (buffer.indices, (std::vector<std::uint32_t> { 0, 1, 2, 0, 2, 3 }));
}

TEST (PluginRasterVertexBuffer, ResetWithoutQuadEmptiesAndKeepsCapacity)
{
    auto buffer = makeBuffer (100, 100);
    for (int i = 0; i < 10; ++i)
        buffer.addQuad ({ 0.0f, 0.0f, 10.0f, 10.0f }, juce::Colours::white, 0, 1.0f, 0.0f);
    const auto capacity = buffer.vertices.capacity();

    buffer.reset (false);

    EXPECT_TRUE (buffer.vertices.empty());
    EXPECT_TRUE (buffer.indices.empty());
    // Keeping the storage lets the next fill of the same size run without allocating.
    EXPECT_EQ (buffer.vertices.capacity(), capacity);
}

TEST (PluginRasterVertexBuffer, QuadOverTheWholeTargetHasTheResetCornersWithRectAndTexcoords)
{
    auto buffer = makeBuffer (800, 600);
    buffer.addQuad ({ 0.0f, 0.0f, 800.0f, 600.0f }, juce::Colour (0x80102030), 7, 12.0f, 0.25f);

    // u runs from 1 at the left to 0 at the right, and v from 1 at the top to 0 at the bottom.
    const Corner corners[] { { -1, 1, 1, 1 }, { 1, 1, 0, 1 }, { 1, -1, 0, 0 }, { -1, -1, 1, 0 } };
    ASSERT_EQ (buffer.vertices.size(), 4u);
    for (size_t i = 0; i < 4; ++i)
    {
        SCOPED_TRACE (i);
        const auto& vertex = buffer.vertices[i];
        EXPECT_FLOAT_EQ (vertex.position[0], corners[i].x);
        EXPECT_FLOAT_EQ (vertex.position[1], corners[i].y);
        EXPECT_FLOAT_EQ (vertex.texcoord[0], corners[i].u);
        EXPECT_FLOAT_EQ (vertex.texcoord[1], corners[i].v);
        EXPECT_FLOAT_EQ (vertex.rect[0], 0.0f);
        EXPECT_FLOAT_EQ (vertex.rect[1], 0.0f);
        EXPECT_FLOAT_EQ (vertex.rect[2], 800.0f);
        EXPECT_FLOAT_EQ (vertex.rect[3], 600.0f);
        // The colour is ARGB 80 10 20 30. Red stays 0x10 / 255 although alpha is about one half,
        // so the channels are not premultiplied.
        EXPECT_FLOAT_EQ (vertex.colorAttr[0], 0x10 / 255.0f);
        EXPECT_FLOAT_EQ (vertex.colorAttr[3], 128.0f / 255.0f);
        EXPECT_FLOAT_EQ (vertex.textureRow, 7.0f);
        EXPECT_FLOAT_EQ (vertex.bucketCount, 12.0f);
        EXPECT_FLOAT_EQ (vertex.bucketOffset, 0.25f);
    }
}

TEST (PluginRasterVertexBuffer, QuadPositionsAreRenderPixelsFromTheBottomLeft)
{
    auto buffer = makeBuffer (200, 100);
    // x = 50 of 200 gives 2 * 50 / 200 - 1 = -0.5, and y + h = 75 of 100 gives 2 * 75 / 100 - 1 =
    // 0.5.
    buffer.addQuad ({ 50.0f, 25.0f, 100.0f, 50.0f }, juce::Colours::white, 0, 0.0f, 0.0f);

    // (x, y + h), (x + w, y + h), (x + w, y), (x, y) in clip space; y is not flipped.
    const float expected[4][2] { { -0.5f, 0.5f }, { 0.5f, 0.5f }, { 0.5f, -0.5f }, { -0.5f, -0.5f } };
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_FLOAT_EQ (buffer.vertices[i].position[0], expected[i][0]);
        EXPECT_FLOAT_EQ (buffer.vertices[i].position[1], expected[i][1]);
    }
}

TEST (PluginRasterVertexBuffer, TwoQuadsIndexTheirOwnVertices)
{
    auto buffer = makeBuffer (10, 10);
    buffer.addQuad ({ 0.0f, 0.0f, 1.0f, 1.0f }, juce::Colours::white, 0, 0.0f, 0.0f);
    buffer.addQuad ({ 2.0f, 2.0f, 1.0f, 1.0f }, juce::Colours::white, 1, 0.0f, 0.0f);

    // The second quad's indices are the first quad's plus 4, the number of vertices already in the
    // buffer.
    EXPECT_EQ (buffer.indices, (std::vector<std::uint32_t> { 0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7 }));
}

TEST (PluginRasterVertexBuffer, VertexWithoutRectGetsOnes)
{
    auto buffer = makeBuffer (10, 10);
    // A null rectangle is allowed and fills the four values with ones, unlike the full-screen
    // reset, which writes zeros.
    buffer.addVertex (5.0f, 5.0f, juce::Colours::black, 0.5f, 0.5f, nullptr, 3, 2.0f, 1.0f);

    for (float edge : buffer.vertices[0].rect)
        EXPECT_FLOAT_EQ (edge, 1.0f);
    EXPECT_FLOAT_EQ (buffer.vertices[0].position[0], 0.0f);
}
} // namespace plugin_raster_vertex_buffer_test
