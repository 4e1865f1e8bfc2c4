// The look-and-feel manager's texture slots: the software image of each slot,
// the copies that each OpenGL context makes of it, and the texture fill the
// widget painters draw with.
#include "look/PluginLookAndFeelManager.h"

#include "OrlekResources.h"

#include <juce_opengl/juce_opengl.h>

#include <algorithm>
#include <atomic>

namespace
{
// Atomic because decoding can run on the OpenGL thread as well as the message thread. It is raised
// before the attempt, so pictures that fail to decode count too.
std::atomic<int> picturesDecoded { 0 };

// Shared by the software images and their OpenGL copies, so a copy can be drawn at 0, 0 without
// scaling.
constexpr int imageWidth = 1024;

bool isImageType (int type) noexcept
{
    return type >= 0 && type < PluginLookAndFeelManager::numImageSlots;
}

// Missing or empty data gives a null image and leaves the counter alone.
juce::Image decode (const void* data, int dataSize)
{
    if (data == nullptr || dataSize <= 0)
        return {};

    ++picturesDecoded;
    return juce::ImageFileFormat::loadFrom (data, (size_t) dataSize);
}
} // namespace

// The target is taken by value, yet the drawing reaches the caller's picture, because juce::Image
// is a handle to shared pixels.
void prepareTexture (juce::Image target, const void* data, int dataSize, const juce::String& path)
{
    juce::Graphics g (target);

    // juce::File expects an absolute path, so a relative one is turned away here and the embedded
    // picture is used.
    if (path.isNotEmpty() && juce::File::isAbsolutePath (path))
    {
        const juce::File file (path);
        if (file.existsAsFile())
        {
            ++picturesDecoded;
            const auto picture = juce::ImageFileFormat::loadFrom (file);

            if (picture.isValid())
            {
                // The slot's size is fixed; a file of any size fills it.
                const auto transform = picture.getWidth() > 0 && picture.getHeight() > 0
                                           ? juce::AffineTransform::scale ((float) target.getWidth() / (float) picture.getWidth(),
                                                                           (float) target.getHeight() / (float) picture.getHeight())
                                           : juce::AffineTransform();
                // Width and height scale separately, so the proportions can change: a 2048 x 1024
                // file in a 1024 x 576 target is scaled by 0.5 across and 0.5625 down.
                g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
                g.drawImageTransformed (picture, transform);
                return;
            }
        }
    }

    // Reached for an empty, relative or missing path and also after a file that failed to decode;
    // in that last case one call can raise the counter twice.
    const auto picture = decode (data, dataSize);
    if (picture.isValid())
        g.drawImageAt (picture, 0, 0);
}

const void* PluginLookAndFeelManager::getEmbeddedPicture (int type, int& dataSize) noexcept
{
    static const char* const names[] = { "texture-background.jpg", "texture-panel.jpg", "texture-meter.jpg", "texture-slider.jpg" };
    // An unknown type thus returns null with size 0, a pair that decode() rejects.
    dataSize = 0;
    return isImageType (type) ? OrlekResources::getNamedResource (names[type], dataSize) : nullptr;
}

int PluginLookAndFeelManager::getImageHeight (int type) noexcept
{
    return type == PLUGIN_IMAGE_TYPE_PANEL ? 576 : 1024;
}

int PluginLookAndFeelManager::getPicturesDecoded() noexcept
{
    return picturesDecoded.load();
}

juce::Image PluginLookAndFeelManager::getOpenGLImage (const ImageCache& cache, juce::OpenGLContext* context)
{
    if (context == nullptr)
        return {};

    // A copy made from an older software image carries a lower version and counts as absent, which
    // makes prepareImage build a new one.
    const auto found = cache.openGLImages.find (context);
    if (found == cache.openGLImages.end() || found->second.version != cache.version)
        return {};

    auto* frameBuffer = juce::OpenGLImageType::getFrameBufferFrom (found->second.image);
    return frameBuffer != nullptr && frameBuffer->isValid() ? found->second.image : juce::Image();
}

bool PluginLookAndFeelManager::prepareImage (int type, const juce::String& path, int height, const void* data, int dataSize)
{
    if (! isImageType (type) || height <= 0)
        return false;

    // Held through decoding and copying, so a drawImage call on another thread waits until the
    // slot is complete.
    const std::lock_guard<std::mutex> lock (imageMutex);
    auto& cache = imageCaches[(size_t) type];
    bool rebuilt = false;

    // The initial forcePath differs from a real path, so the first call loads. The path is stored
    // even when its file could not be read, so a bad file is not tried again on every call.
    if (cache.path != path || cache.image.isNull())
    {
        juce::Image image (juce::Image::RGB, imageWidth, height, true, juce::SoftwareImageType());
        prepareTexture (image, data, dataSize, path);
        cache.image = image;
        cache.path = path;
        // Makes the copies of all contexts stale at once; each context replaces its own when it
        // next prepares the slot.
        ++cache.version;
        rebuilt = true;
    }

    if (auto* context = juce::OpenGLContext::getCurrentContext())
    {
        if (getOpenGLImage (cache, context).isValid())
            return rebuilt;

        // The software image already holds this path's picture at the slot's size: copy it rather than decode again.
        auto& copy = cache.openGLImages[context];
        // The old image is replaced while its context is current, which OpenGL needs in order to
        // free the frame buffer behind it.
        copy.image = juce::Image (juce::Image::ARGB, imageWidth, height, true, juce::OpenGLImageType());
        juce::Graphics (copy.image).drawImageAt (cache.image, 0, 0);
        copy.version = cache.version;
        rebuilt = true;
    }

    return rebuilt;
}

bool PluginLookAndFeelManager::prepareImages (const std::array<juce::String, numImageSlots>& paths)
{
    bool rebuilt = false;
    for (int type = 0; type < numImageSlots; ++type)
    {
        int size = 0;
        const void* data = getEmbeddedPicture (type, size);
        // The call stands before the || on purpose: the other way round, the first rebuilt slot
        // would keep the later ones from being prepared.
        rebuilt = prepareImage (type, paths[(size_t) type], getImageHeight (type), data, size) || rebuilt;
    }
    return rebuilt;
}

bool PluginLookAndFeelManager::hasCurrentOpenGLImages (juce::OpenGLContext* context)
{
    // The mutex is not recursive; getOpenGLImage can be called under it because it takes no lock
    // itself.
    const std::lock_guard<std::mutex> lock (imageMutex);
    return std::all_of (imageCaches.begin(), imageCaches.end(),
                        [context] (const ImageCache& cache) { return getOpenGLImage (cache, context).isValid(); });
}

void PluginLookAndFeelManager::resetOpenGL()
{
    const std::lock_guard<std::mutex> lock (imageMutex);

    if (auto* context = juce::OpenGLContext::getCurrentContext())
    {
        for (auto& cache : imageCaches)
            cache.openGLImages.erase (context);
        return;
    }

    for (auto& cache : imageCaches)
    {
        // The software image stays, so painting can go on with it until the reload. The copies
        // also stay in the map, since no context is current to free them; the higher version keeps
        // them from being used.
        cache.path = forcePath;
        ++cache.version;
    }
}

void PluginLookAndFeelManager::drawImage (juce::Graphics& g, juce::Rectangle<float> area, bool flip, float opacity, int type,
                                          int fillType, bool cover)
{
    // Textures belong to dark themes only.
    if (! isImageType (type) || PluginLookAndFeel::getBrightness (getActiveColour (1)) >= 0.5f)
        return;

    auto* context = juce::OpenGLContext::getCurrentContext();
    juce::Image image;
    {
        // Held only to take a reference: images are shared, so drawing needs no lock.
        const std::lock_guard<std::mutex> lock (imageMutex);
        const auto& cache = imageCaches[(size_t) type];
        image = context != nullptr ? getOpenGLImage (cache, context) : cache.image;
        // A context that has no current copy yet paints with the software image rather than
        // leaving a gap.
        if (image.isNull())
            image = cache.image;
    }

    if (image.isNull())
        return;

    const auto iw = (float) image.getWidth();
    const auto ih = (float) image.getHeight();
    // The turn is about the picture's own centre, in picture coordinates, so it has to come before
    // scaling and moving.
    auto transform = flip ? juce::AffineTransform::rotation (juce::MathConstants<float>::pi, 0.5f * iw, 0.5f * ih) : juce::AffineTransform();

    if (cover)
    {
        // The larger ratio leaves no side uncovered. A 1024 x 576 picture over a 512 x 576 area at
        // 0, 0 gives max (0.5, 1) = 1 and an x offset of -256, cutting 256 pixels from each side.
        const float s = juce::jmax (area.getWidth() / iw, area.getHeight() / ih);
        transform = transform.scaled (s).translated (area.getX() + 0.5f * (area.getWidth() - iw * s),
                                                     area.getY() + 0.5f * (area.getHeight() - ih * s));
    }
    else
    {
        transform = transform.translated (area.getX(), area.getY());
    }

    // Setting a fill replaces the previous one together with its opacity, so the opacity must
    // follow it.
    g.setFillType (juce::FillType (image, transform));
    g.setOpacity (opacity);

    if (fillType == PLUGIN_FILL_TYPE_RECTANGLE)
        g.fillRect (area);
    else if (fillType == PLUGIN_FILL_TYPE_ELLIPSE)
        g.fillEllipse (area);
    else
        g.fillRoundedRectangle (area, 5.0f);
}
