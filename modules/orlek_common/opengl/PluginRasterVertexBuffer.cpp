/*
 * Collects vertices and indices on the CPU, then uploads and draws them in one indexed call. A
 * frame starts with reset, adds quads in target pixels and ends with submit, which leaves the
 * collected data untouched, so without another reset the next quads join the old ones. The buffer
 * names and their byte counts belong to the caller.
 */
#include "opengl/PluginRasterVertexBuffer.h"

void PluginRasterVertexBuffer::reset (bool fullScreenQuad)
{
    vertices.clear();
    indices.clear();

    if (! fullScreenQuad)
        return;

    // These corners are already in clip space, so they bypass addVertex and its pixel conversion.
    const float corners[4][2] { { -1.0f, 1.0f }, { 1.0f, 1.0f }, { 1.0f, -1.0f }, { -1.0f, -1.0f } };
    for (const auto& corner : corners)
        vertices.push_back ({ { corner[0], corner[1] }, { 1.0f, 1.0f, 1.0f, 1.0f }, { 0.0f, 0.0f },
                              { 0.0f, 0.0f, 0.0f, 0.0f }, 0.0f, 0.0f, 0.0f });

    indices.insert (indices.end(), { 0, 1, 2, 0, 2, 3 });
}

void PluginRasterVertexBuffer::addVertex (float x, float y, const juce::Colour& colour, float u, float v,
                                          const float* rect, int textureRow, float bucketCount, float bucketOffset)
{
    Vertex vertex {};
    // Maps 0 to -1 and the full target size to 1: x = 200 in a target 800 wide gives -0.5. The
    // target size must be set and non-zero by now.
    vertex.position[0] = 2.0f * x / (float) targetSize[0] - 1.0f;
    vertex.position[1] = 2.0f * y / (float) targetSize[1] - 1.0f;
    vertex.colorAttr[0] = (float) colour.getRed() / 255.0f;
    vertex.colorAttr[1] = (float) colour.getGreen() / 255.0f;
    vertex.colorAttr[2] = (float) colour.getBlue() / 255.0f;
    vertex.colorAttr[3] = (float) colour.getAlpha() / 255.0f;
    vertex.texcoord[0] = u;
    vertex.texcoord[1] = v;
    for (int i = 0; i < 4; ++i)
        vertex.rect[i] = rect != nullptr ? rect[i] : 1.0f;
    vertex.textureRow = (float) textureRow;
    vertex.bucketCount = bucketCount;
    vertex.bucketOffset = bucketOffset;
    vertices.push_back (vertex);
}

void PluginRasterVertexBuffer::addQuad (const juce::Rectangle<float>& r, const juce::Colour& colour, int textureRow,
                                        float bucketCount, float bucketOffset)
{
    // Taken before the four vertices are added, so it is the index of the first: with 4 vertices
    // present the triangles are 4, 5, 6 and 4, 6, 7.
    const auto n = (std::uint32_t) vertices.size();
    const float rect[4] { r.getX(), r.getY(), r.getRight(), r.getBottom() };

    // The u coordinate runs from 1 at the left edge to 0 at the right.
    addVertex (r.getX(), r.getBottom(), colour, 1.0f, 1.0f, rect, textureRow, bucketCount, bucketOffset);
    addVertex (r.getRight(), r.getBottom(), colour, 0.0f, 1.0f, rect, textureRow, bucketCount, bucketOffset);
    addVertex (r.getRight(), r.getY(), colour, 0.0f, 0.0f, rect, textureRow, bucketCount, bucketOffset);
    addVertex (r.getX(), r.getY(), colour, 1.0f, 0.0f, rect, textureRow, bucketCount, bucketOffset);

    indices.insert (indices.end(), { n, n + 1, n + 2, n, n + 2, n + 3 });
}

namespace
{
// Grows the bound buffer only when the data does not fit; refills it in place otherwise.
void upload (GLenum target, const void* data, long bytes, long& allocatedBytes)
{
    using namespace juce::gl;

    // One quad takes 4 * 60 = 240 bytes; two then force a reallocation to 480, and a later single
    // quad reuses that space. The count must describe the buffer now bound: a newly generated
    // buffer needs it back at 0, or the refill would write to storage that does not exist.
    if (allocatedBytes < bytes)
    {
        glBufferData (target, (GLsizeiptr) bytes, data, GL_DYNAMIC_DRAW);
        allocatedBytes = bytes;
    }
    else
    {
        glBufferSubData (target, 0, (GLsizeiptr) bytes, data);
    }
}
} // namespace

void PluginRasterVertexBuffer::submit (juce::OpenGLContext&, unsigned int arrayBuffer, unsigned int elementBuffer,
                                       long& arrayBufferBytes, long& elementBufferBytes,
                                       PluginRasterAttributes& attributes) const
{
    using namespace juce::gl;

    if (vertices.empty())
        return;

    glBindBuffer (GL_ARRAY_BUFFER, arrayBuffer);
    glBindBuffer (GL_ELEMENT_ARRAY_BUFFER, elementBuffer);
    upload (GL_ARRAY_BUFFER, vertices.data(), (long) (vertices.size() * sizeof (Vertex)), arrayBufferBytes);
    upload (GL_ELEMENT_ARRAY_BUFFER, indices.data(), (long) (indices.size() * sizeof (std::uint32_t)),
            elementBufferBytes);

    for (int i = 0; i < PluginRasterAttributes::numFields; ++i)
    {
        if (const auto* attribute = attributes.get (i))
        {
            const auto& field = PluginRasterAttributes::fields[(std::size_t) i];
            // With an array buffer bound, the pointer argument is read as a byte offset into it,
            // so the binding above has to come first.
            glVertexAttribPointer (attribute->attributeID, field.floats, GL_FLOAT, GL_FALSE, (GLsizei) sizeof (Vertex),
                                   reinterpret_cast<const void*> (field.offset));
            glEnableVertexAttribArray (attribute->attributeID);
        }
    }

    // Null means offset 0 in the bound element buffer.
    glDrawElements (GL_TRIANGLES, (GLsizei) indices.size(), GL_UNSIGNED_INT, nullptr);

    // Enabled arrays are context state and would otherwise carry over into later draws with other
    // programs.
    for (int i = 0; i < PluginRasterAttributes::numFields; ++i)
        if (const auto* attribute = attributes.get (i))
            glDisableVertexAttribArray (attribute->attributeID);
}
