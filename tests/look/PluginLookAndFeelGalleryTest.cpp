// Renders the widget gallery in the light and the dark theme to build/gallery/
// so a reader can look at the style, and samples pixels that carry the colours
// the painters derive.
#include "LookTheme.h"
#include "WidgetGallery.h"
#include "WindowTestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
juce::Image render (juce::Component& component)
{
    juce::Image image (juce::Image::ARGB, component.getWidth(), component.getHeight(), true);
    juce::Graphics g (image);
    component.paintEntireComponent (g, true);
    return image;
}

bool samePixels (const juce::Image& a, const juce::Image& b)
{
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

juce::File galleryFolder()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getParentDirectory().getChildFile ("gallery");
}

// Puts the gallery on the display and gives its second text editor the keyboard focus.
bool showWithFocus (WidgetGallery& gallery)
{
    gallery.setTopLeftPosition (40, 40);
    gallery.addToDesktop (0);
    gallery.setVisible (true);
    gallery.toFront (true);
    WindowTestEnvironment::pumpUntil ([&] { return gallery.isShowing(); });
    gallery.focused.grabKeyboardFocus();
    return WindowTestEnvironment::pumpUntil ([&] {
        if (! gallery.focused.hasKeyboardFocus (false))
            gallery.focused.grabKeyboardFocus();
        return gallery.focused.hasKeyboardFocus (false);
    });
}
} // namespace

TEST (PluginLookAndFeelGallery, RendersEveryWidgetLightAndDark)
{
    for (bool dark : { false, true })
    {
        LookTheme theme (dark);
        auto& laf = theme.normal();
        WidgetGallery gallery (laf);
        ASSERT_TRUE (showWithFocus (gallery)) << "the gallery's editor never took the keyboard focus";

        // Textures appear only in the dark theme: the light gallery is the same pixel for pixel without them.
        const auto untextured = render (gallery);
        theme.manager.prepareImages ({});
        const auto image = render (gallery);
        EXPECT_EQ (samePixels (untextured, image), ! dark) << "texture pixels " << dark;

        const auto folder = galleryFolder();
        ASSERT_TRUE (folder.createDirectory());
        const auto file = folder.getChildFile (dark ? "widgets-dark.png" : "widgets-light.png");
        file.deleteFile();
        {
            juce::FileOutputStream out (file);
            ASSERT_TRUE (out.openedOk());
            ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
        }

        EXPECT_EQ (image.getPixelAt (2, gallery.getHeight() - 2), laf.chassisColour.withAlpha ((juce::uint8) 255)) << "chassis " << dark;

        const auto fillAt = image.getPixelAt (juce::roundToInt (gallery.linear.getX() + gallery.linear.getPositionOfValue (3.0)), gallery.linear.getY() + 15);
        const auto fill = dark ? laf.inkColour.interpolatedWith (laf.slotColour, 0.5f) : laf.focusColour;
        EXPECT_LT (channelDistance (fillAt, fill), dark ? 60 : 3) << "slider fill " << dark;

        // The focused editor's outline against the same spot of the unfocused one.
        const auto edge = [&] (const juce::Component& c) { return image.getPixelAt (c.getX(), c.getBounds().getCentreY()); };
        const auto inside = [&] (const juce::Component& c) { return image.getPixelAt (c.getRight() - 6, c.getBounds().getCentreY()); };

        if (! dark)
        {
            EXPECT_LE (channelDistance (image.getPixelAt (16, 17), laf.fieldColour), 1) << "light button face";
            const auto ring = inside (gallery.focused).overlaidWith (laf.focusColour.withAlpha ((juce::uint8) 102));
            EXPECT_LE (channelDistance (edge (gallery.focused), ring), 3) << "light focused outline";
        }
        else
        {
            // The dark plain face is a radial gradient from the chassis, slightly darker at its middle.
            EXPECT_LE (channelDistance (image.getPixelAt (16, 17), laf.chassisColour), 12) << "dark button face";
            // One pixel in, over the black bevel: the faint ring moves the focused field's edge toward its colour.
            const auto ring = laf.slotColour.interpolatedWith (laf.inkColour, 0.35f);
            const auto bevel = [&] (const juce::Component& c) { return image.getPixelAt (c.getX() + 1, c.getBounds().getCentreY()); };
            EXPECT_LT (channelDistance (bevel (gallery.focused), ring) + 4, channelDistance (bevel (gallery.editor), ring)) << "dark focused outline";
        }
    }
}

TEST (PluginLookAndFeelGallery, RepeatedPaintsCreateNoTypefaceAndDecodeNoPicture)
{
    LookTheme theme (true);
    theme.manager.prepareImages ({});
    WidgetGallery gallery (theme.normal());
    render (gallery);

    const int typefaces = PluginLookAndFeelManager::getTypefacesCreated();
    const int pictures = PluginLookAndFeelManager::getPicturesDecoded();
    for (int i = 0; i < 5; ++i)
        render (gallery);

    EXPECT_EQ (PluginLookAndFeelManager::getTypefacesCreated(), typefaces);
    EXPECT_EQ (PluginLookAndFeelManager::getPicturesDecoded(), pictures);
}

TEST (PluginLookAndFeelGallery, ThemeChangedFromAnotherThreadNeverChangesAPaint)
{
    LookTheme theme (false);
    auto& manager = theme.manager;
    auto& laf = theme.normal();
    WidgetGallery gallery (laf);

    const std::array<juce::Colour, PluginLookAndFeelManager::numSlots> light { manager.configuredColours };
    const std::array<juce::Colour, PluginLookAndFeelManager::numSlots> dark { juce::Colour (10, 20, 30), juce::Colour (24, 24, 28),
                                                                               juce::Colour (40, 50, 60), juce::Colour (70, 80, 90) };

    // A host thread keeps changing the theme while the message thread paints.
    std::atomic<bool> stop { false };
    std::thread host ([&] {
        for (int i = 0; ! stop.load(); ++i)
            manager.applyTheme (i % 2 == 0 ? dark : light, i % 3 == 0);
    });

    int themesSeen = 0;
    juce::Colour previous;
    for (int frame = 0; frame < 30; ++frame)
    {
        const int counter = laf.getChangeCounter();
        const auto chassis = laf.chassisColour;
        const auto image = render (gallery);

        // Nothing moved during the paint, and the paint shows the palette it started with.
        EXPECT_EQ (laf.getChangeCounter(), counter) << frame;
        EXPECT_EQ (image.getPixelAt (2, gallery.getHeight() - 2), chassis.withAlpha ((juce::uint8) 255)) << frame;

        themesSeen += chassis != previous ? 1 : 0;
        previous = chassis;

        // Between paints the message thread takes the latest request.
        manager.deliverPendingTheme();
    }

    stop = true;
    host.join();
    manager.deliverPendingTheme();
    EXPECT_GT (themesSeen, 2);
}
