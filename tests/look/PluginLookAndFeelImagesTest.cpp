#include "LookTheme.h"

#include <gtest/gtest.h>

namespace plugin_look_and_feel_images_test
{
namespace
{
const juce::Colour red (255, 0, 0), green (0, 255, 0), blue (0, 0, 255);

// A user's picture, 512 x 512: its top quarter red, middle half green, bottom quarter blue.
juce::File writeBandedPicture (const juce::File& folder)
{
    juce::Image picture (juce::Image::RGB, 512, 512, true);
    {
        juce::Graphics g (picture);
        g.setColour (red);
        g.fillRect (0, 0, 512, 128);
        g.setColour (green);
        g.fillRect (0, 128, 512, 256);
        g.setColour (blue);
        g.fillRect (0, 384, 512, 128);
    }

    const auto file = folder.getChildFile ("banded.png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    EXPECT_TRUE (out.openedOk() && juce::PNGImageFormat().writeImageToStream (picture, out));
    return file;
}

bool prepareSlot (PluginLookAndFeelManager& manager, int type, const juce::String& path)
{
    int size = 0;
    const void* data = PluginLookAndFeelManager::getEmbeddedPicture (type, size);
    return manager.prepareImage (type, path, PluginLookAndFeelManager::getImageHeight (type), data, size);
}

juce::Image drawSlot (PluginLookAndFeelManager& manager, juce::Rectangle<float> area, bool flip, int type, int fill, bool cover)
{
    juce::Image target (juce::Image::ARGB, 200, 100, true);
    juce::Graphics g (target);
    manager.drawImage (g, area, flip, 1.0f, type, fill, cover);
    return target;
}

bool anyPixelDrawn (const juce::Image& image)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() != 0)
                return true;
    return false;
}
} // namespace

TEST (PluginLookAndFeelImages, EmbeddedPicturesFillTheirSlotsOnce)
{
    LookTheme theme (true);
    auto& manager = theme.manager;

    for (int type = 0; type < PluginLookAndFeelManager::numImageSlots; ++type)
    {
        EXPECT_EQ (manager.imageCaches[(size_t) type].path, "<force>");
        EXPECT_TRUE (manager.imageCaches[(size_t) type].image.isNull());
    }

    manager.prepareImages ({});
    const int decoded = PluginLookAndFeelManager::getPicturesDecoded();

    for (int type = 0; type < PluginLookAndFeelManager::numImageSlots; ++type)
    {
        const auto& cache = manager.imageCaches[(size_t) type];
        ASSERT_TRUE (cache.image.isValid()) << type;
        EXPECT_EQ (cache.image.getWidth(), 1024);
        EXPECT_EQ (cache.image.getHeight(), type == PLUGIN_IMAGE_TYPE_PANEL ? 576 : 1024);
        EXPECT_EQ (cache.path, "");
        EXPECT_EQ (cache.version, 1);
        // The picture covers its slot exactly: its last pixel is not the cleared black.
        EXPECT_GT (cache.image.getPixelAt (1023, cache.image.getHeight() - 1).getBrightness(), 0.02f) << type;
        // Unchanged path: nothing rebuilt, nothing decoded.
        EXPECT_FALSE (prepareSlot (manager, type, {})) << type;
    }
    EXPECT_EQ (PluginLookAndFeelManager::getPicturesDecoded(), decoded);

    // What the pictures are: a light spot at the top centre of a near-black
    // background, a dark panel, a mid-grey meter and a bright metallic slider.
    const auto& background = manager.imageCaches[PLUGIN_IMAGE_TYPE_BACKGROUND].image;
    EXPECT_GT (background.getPixelAt (512, 8).getBrightness(), background.getPixelAt (8, 1000).getBrightness() + 0.1f);
    EXPECT_LT (background.getPixelAt (8, 1000).getBrightness(), 0.08f);
    EXPECT_LT (manager.imageCaches[PLUGIN_IMAGE_TYPE_PANEL].image.getPixelAt (500, 300).getBrightness(), 0.25f);
    EXPECT_NEAR (manager.imageCaches[PLUGIN_IMAGE_TYPE_METER].image.getPixelAt (500, 500).getBrightness(), 0.5f, 0.02f);
    EXPECT_GT (manager.imageCaches[PLUGIN_IMAGE_TYPE_SLIDER].image.getPixelAt (500, 500).getBrightness(), 0.3f);
}

TEST (PluginLookAndFeelImages, UserFilesStretchAndFallBack)
{
    LookTheme theme (true);
    auto& manager = theme.manager;
    const auto folder = juce::File::createTempFile ("images");
    ASSERT_TRUE (folder.createDirectory());
    const auto file = writeBandedPicture (folder);
    auto& cache = manager.imageCaches[PLUGIN_IMAGE_TYPE_BACKGROUND];

    // A 512 x 512 file fills the 1024 x 1024 slot.
    EXPECT_TRUE (prepareSlot (manager, PLUGIN_IMAGE_TYPE_BACKGROUND, file.getFullPathName()));
    EXPECT_EQ (cache.version, 1);
    EXPECT_EQ (cache.image.getPixelAt (1020, 200), red);
    EXPECT_EQ (cache.image.getPixelAt (1020, 512), green);
    EXPECT_EQ (cache.image.getPixelAt (4, 1000), blue);

    // A file that is no picture, a missing file and a relative path give the embedded picture.
    const auto notAPicture = folder.getChildFile ("notes.png");
    ASSERT_TRUE (notAPicture.replaceWithText ("not a picture"));
    for (const auto& path : { notAPicture.getFullPathName(), folder.getChildFile ("missing.png").getFullPathName(), juce::String ("banded.png") })
    {
        const auto version = cache.version;
        EXPECT_TRUE (prepareSlot (manager, PLUGIN_IMAGE_TYPE_BACKGROUND, path)) << path;
        EXPECT_EQ (cache.version, version + 1);
        EXPECT_EQ (cache.path, path);
        EXPECT_LT (cache.image.getPixelAt (8, 1000).getBrightness(), 0.08f) << path;
    }

    // Without an OpenGL context, a reset makes every slot load again.
    const auto version = cache.version;
    manager.resetOpenGL();
    EXPECT_EQ (cache.path, "<force>");
    EXPECT_EQ (cache.version, version + 1);
    EXPECT_TRUE (prepareSlot (manager, PLUGIN_IMAGE_TYPE_BACKGROUND, "banded.png"));

    folder.deleteRecursively();
}

TEST (PluginLookAndFeelImages, OpenGLCopyOnlyWhenCurrentAndAFrameBuffer)
{
    PluginLookAndFeelManager::ImageCache cache;
    auto* context = reinterpret_cast<juce::OpenGLContext*> (&cache); // a key only; never dereferenced
    cache.version = 3;
    cache.openGLImages[context] = { juce::Image (juce::Image::ARGB, 4, 4, true), 3 };

    EXPECT_TRUE (PluginLookAndFeelManager::getOpenGLImage (cache, nullptr).isNull());
    // A software image is no frame buffer of that context.
    EXPECT_TRUE (PluginLookAndFeelManager::getOpenGLImage (cache, context).isNull());
}

TEST (PluginLookAndFeelImages, DrawImagePlacementAndShapes)
{
    LookTheme theme (true);
    auto& manager = theme.manager;
    const auto folder = juce::File::createTempFile ("images");
    ASSERT_TRUE (folder.createDirectory());
    const auto path = writeBandedPicture (folder).getFullPathName();
    const int type = PLUGIN_IMAGE_TYPE_SLIDER;
    const juce::Rectangle<float> area (0.0f, 0.0f, 200.0f, 100.0f);

    // Nothing before the slot is prepared, and nothing for an unknown slot.
    EXPECT_FALSE (anyPixelDrawn (drawSlot (manager, area, false, type, PLUGIN_FILL_TYPE_RECTANGLE, false)));
    ASSERT_TRUE (prepareSlot (manager, type, path));
    EXPECT_FALSE (anyPixelDrawn (drawSlot (manager, area, false, 7, PLUGIN_FILL_TYPE_RECTANGLE, false)));

    struct Case
    {
        bool flip, cover;
        int fill;
        juce::Point<int> at;
        juce::Colour expected; // transparent: nothing drawn there
    };
    const Case cases[] = {
        // At its own size from the top-left corner: the red top quarter.
        { false, false, PLUGIN_FILL_TYPE_RECTANGLE, { 0, 0 }, red },
        { false, false, PLUGIN_FILL_TYPE_RECTANGLE, { 199, 99 }, red },
        // Turned by 180 degrees: the blue bottom quarter comes to the top-left.
        { true, false, PLUGIN_FILL_TYPE_RECTANGLE, { 100, 50 }, blue },
        // Covering 200 x 100: scaled by 200 / 1024 and centred, offset y = -50, so only the green middle shows.
        { false, true, PLUGIN_FILL_TYPE_RECTANGLE, { 100, 1 }, green },
        { false, true, PLUGIN_FILL_TYPE_RECTANGLE, { 100, 98 }, green },
        // The shapes: the ellipse leaves (10, 2) out, the rounded rectangle only its corner.
        { false, false, PLUGIN_FILL_TYPE_ELLIPSE, { 10, 2 }, juce::Colours::transparentBlack },
        { false, false, PLUGIN_FILL_TYPE_ELLIPSE, { 100, 50 }, red },
        { false, false, PLUGIN_FILL_TYPE_ROUNDED, { 10, 2 }, red },
        { false, false, PLUGIN_FILL_TYPE_ROUNDED, { 0, 0 }, juce::Colours::transparentBlack },
        { false, false, 9, { 0, 0 }, juce::Colours::transparentBlack },
        { false, false, 9, { 10, 2 }, red },
    };

    for (const auto& c : cases)
    {
        const auto pixel = drawSlot (manager, area, c.flip, type, c.fill, c.cover).getPixelAt (c.at.x, c.at.y);
        if (c.expected.isTransparent())
            EXPECT_EQ (pixel.getAlpha(), 0) << c.fill << " at " << c.at.toString();
        else
            EXPECT_LE (channelDistance (pixel, c.expected), 2) << c.flip << c.cover << c.fill << " at " << c.at.toString();
    }

    folder.deleteRecursively();
}

TEST (PluginLookAndFeelImages, LightThemesDrawNoTexture)
{
    LookTheme theme (false);
    theme.manager.prepareImages ({});

    for (int type = 0; type < PluginLookAndFeelManager::numImageSlots; ++type)
        EXPECT_FALSE (anyPixelDrawn (drawSlot (theme.manager, { 0.0f, 0.0f, 200.0f, 100.0f }, false, type, PLUGIN_FILL_TYPE_RECTANGLE, true))) << type;

    // The same slots in the dark variant do draw.
    theme.manager.refreshAll (true);
    EXPECT_TRUE (anyPixelDrawn (drawSlot (theme.manager, { 0.0f, 0.0f, 200.0f, 100.0f }, false, PLUGIN_IMAGE_TYPE_PANEL, PLUGIN_FILL_TYPE_RECTANGLE, true)));
}
} // namespace plugin_look_and_feel_images_test
