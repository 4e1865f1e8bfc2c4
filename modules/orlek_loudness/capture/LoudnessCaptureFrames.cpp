/*
 * Paints the component once into an RGB image, then scales that picture into one cached image per
 * capture view. render() must run before getImage() has anything to hand out, and both index the
 * same array by capture type.
 */
#include "capture/LoudnessCaptureFrames.h"

juce::Rectangle<int> LoudnessCaptureFrames::getViewSize (int captureType, int editorWidth, int editorHeight)
{
    switch (captureType)
    {
        case CAPTURE_TYPE_720P: return { 1280, 720 };
        case CAPTURE_TYPE_LANDSCAPE: return { 1920, 1080 };
        case CAPTURE_TYPE_SQUARE: return { 1080, 1080 };
        case CAPTURE_TYPE_VERTICAL: return { 1080, 1920 };
        default: return { editorWidth, editorHeight };
    }
}

bool LoudnessCaptureFrames::render()
{
    const int width = component.getWidth(), height = component.getHeight();
    if (width <= 0 || height <= 0)
        return false;

    // Even sizes: the encoder's 4:2:0 chroma needs them.
    const auto even = [] (juce::Rectangle<int> r) { return r.withSize (r.getWidth() & ~1, r.getHeight() & ~1); };

    juce::Image editorImage (juce::Image::RGB, width, height, true, juce::SoftwareImageType());
    {
        juce::Graphics g (editorImage);
        component.paintEntireComponent (g, true);
    }

    for (int view = 0; view < CAPTURE_TYPE_COUNT; ++view)
    {
        const auto size = even (getViewSize (view, width, height));
        // An editor one pixel wide rounds down to 0 here, so its view keeps whatever image it had.
        if (size.isEmpty())
            continue;

        auto& image = images[(size_t) view];
        // Reused while the size holds; juce::Image shares its pixels, so a later render() also
        // changes images already handed out.
        if (! image.isValid() || image.getBounds() != size)
            image = juce::Image (juce::Image::RGB, size.getWidth(), size.getHeight(), true, juce::SoftwareImageType());

        juce::Graphics g (image);
        g.fillAll (juce::Colours::black);
        // Keeps the aspect ratio: 1024x576 in the square view becomes 1080x607.5, leaving black
        // above and below.
        g.drawImageWithin (editorImage, 0, 0, size.getWidth(), size.getHeight(), juce::RectanglePlacement::centred);
    }

    return true;
}

juce::Image LoudnessCaptureFrames::getImage (int captureType) const
{
    return captureType >= 0 && captureType < CAPTURE_TYPE_COUNT ? images[(size_t) captureType] : juce::Image();
}
