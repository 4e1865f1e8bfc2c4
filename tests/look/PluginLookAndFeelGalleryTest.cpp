// Renders the widget gallery in the light and the dark theme to build/gallery/
// so a reader can look at the style, and samples pixels that carry the colours
// the painters derive.
#include "LookTheme.h"
#include "WidgetGallery.h"
#include "DisplayRequired.h"
#include "WindowTestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace plugin_look_and_feel_gallery_test
{
namespace
{
juce::Image render (juce::Component& component, float scale = 1.0f)
{
    juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) component.getWidth() * scale),
                       juce::roundToInt ((float) component.getHeight() * scale), true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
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

// The colour of a gradient of three stops (at 0, mid and 1) at position t.
juce::Colour gradientAt (juce::Colour first, float mid, juce::Colour middle, juce::Colour last, float t)
{
    t = juce::jlimit (0.0f, 1.0f, t);
    return t <= mid ? first.interpolatedWith (middle, t / mid) : middle.interpolatedWith (last, (t - mid) / (1.0f - mid));
}

// Where a radial gradient centred at `centre` and reaching to `edge` stands at `point`.
float radialPosition (juce::Point<float> centre, juce::Point<float> edge, juce::Point<float> point)
{
    return centre.getDistanceFrom (point) / centre.getDistanceFrom (edge);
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
    ASSERT_TRUE (testsupport::displayAvailable());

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

        // At 100 % and at the largest interface scale, 150 %.
        const auto folder = galleryFolder();
        ASSERT_TRUE (folder.createDirectory());
        const auto large = render (gallery, 1.5f);
        for (const auto& [picture, name] : { std::pair { &image, "" }, std::pair { &large, "-150" } })
        {
            const auto file = folder.getChildFile (juce::String (dark ? "widgets-dark" : "widgets-light") + name + ".png");
            file.deleteFile();
            juce::FileOutputStream out (file);
            ASSERT_TRUE (out.openedOk());
            ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (*picture, out));
        }
        EXPECT_EQ (large.getPixelAt (3, large.getHeight() - 3), laf.chassisColour.withAlpha ((juce::uint8) 255)) << "chassis at 150 % " << dark;

        EXPECT_EQ (image.getPixelAt (2, gallery.getHeight() - 2), laf.chassisColour.withAlpha ((juce::uint8) 255)) << "chassis " << dark;

        // The slider's value fill halfway between the origin (value 0) and the thumb (value 6).
        auto& linear = gallery.linear;
        const juce::Point<int> fillPoint (juce::roundToInt (linear.getPositionOfValue (3.0)), 15);
        const auto fillAt = (dark ? untextured : image).getPixelAt (linear.getX() + fillPoint.x, linear.getY() + fillPoint.y);
        if (! dark)
        {
            EXPECT_LE (channelDistance (fillAt, laf.focusColour), 1) << "light slider fill";
            const auto largeFillAt = large.getPixelAt (juce::roundToInt (1.5f * (float) (linear.getX() + fillPoint.x)),
                                                       juce::roundToInt (1.5f * (float) (linear.getY() + fillPoint.y)));
            EXPECT_LE (channelDistance (largeFillAt, laf.focusColour), 1) << "light slider fill at 150 %";
        }
        else
        {
            // The groove G around the slider area, the value rectangle V from the origin
            // to the thumb less the inset, and V's radial gradient from its top-left
            // corner in the fill colour X at 95 % over the groove's faint halo.
            const auto area = laf.getSliderLayout (linear).sliderBounds.toFloat();
            const float top = area.getY() - 2.0f + std::max (0.0f, (area.getHeight() - 48.0f) / 2.0f);
            const float trackHeight = std::min (area.getHeight(), 48.0f);
            const float bedHeight = std::max (std::max (trackHeight - 10.0f, 0.0f) - 2.0f, 0.0f);
            const juce::Rectangle<float> groove (area.getX() - 5.5f, top + 9.5f, area.getWidth() + 11.0f, std::max (bedHeight - 5.0f, 0.0f));
            const float inset = juce::jlimit (1.0f, 6.0f, 0.28f * std::min (groove.getWidth(), groove.getHeight()));
            const float origin = (float) linear.getPositionOfValue (0.0), thumb = (float) linear.getPositionOfValue (6.0);
            const juce::Rectangle<float> value (std::min (origin, thumb), groove.getY(), std::abs (thumb - origin) - inset, groove.getHeight());

            const auto chassis = laf.chassisColour;
            const auto x = laf.inkColour.interpolatedWith (laf.slotColour, 0.5f).interpolatedWith (laf.slotColour, 0.18f);
            const auto gradient = gradientAt (x.brighter (0.099f), 0.55f, x.interpolatedWith (chassis.brighter (0.33f), 0.35f), x.darker (0.77f),
                                              radialPosition (value.getTopLeft(), value.getBottomRight(), fillPoint.toFloat()));
            const auto below = chassis.darker (0.504f).overlaidWith (x.withAlpha (0.14f));
            EXPECT_LE (channelDistance (fillAt, below.overlaidWith (gradient.withAlpha (0.95f))), 3)
                << "dark slider fill " << fillAt.toDisplayString (false);
        }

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
            // The dark plain face: a radial gradient from (0, 0) of the button to its
            // far corner, from the chassis a little brighter to it darker.
            const auto& plain = gallery.plain;
            const juce::Point<float> facePoint (16.0f - (float) plain.getX(), 17.0f - (float) plain.getY());
            const auto chassis = laf.chassisColour;
            const auto face = gradientAt (chassis.brighter (0.0275f), 0.55f, chassis.darker (0.07f), chassis.darker (0.175f),
                                          radialPosition ({}, { (float) plain.getWidth(), (float) plain.getHeight() }, facePoint));
            EXPECT_LE (channelDistance (untextured.getPixelAt (16, 17), face), 2) << "dark button face";

            // The focused field's edge is the unfocused one's under the two strokes of
            // the ring R along the outline at 0.5: at the edge column both cover the
            // pixel (alpha 0x24 at width 2.5, then 0x4C at 1.5), one pixel in they
            // cover three quarters and one quarter of it.
            const auto ring = laf.slotColour.interpolatedWith (laf.inkColour, 0.35f);
            const auto at = [&] (const juce::Component& c, int dx) { return untextured.getPixelAt (c.getX() + dx, c.getBounds().getCentreY()); };
            const auto ringed = [&] (juce::Colour under, float wide, float narrow)
            { return under.overlaidWith (ring.withAlpha (0x24 / 255.0f * wide)).overlaidWith (ring.withAlpha (0x4C / 255.0f * narrow)); };
            EXPECT_LE (channelDistance (at (gallery.focused, 0), ringed (at (gallery.editor, 0), 1.0f, 1.0f)), 2) << "dark focused outline";
            EXPECT_LE (channelDistance (at (gallery.focused, 1), ringed (at (gallery.editor, 1), 0.75f, 0.25f)), 2) << "dark focused bevel";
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

    // A host thread keeps changing the theme while the message thread paints:
    // from the moment a frame begins it asks for that frame's theme over and
    // over, and the message thread takes the latest request between paints.
    // The message thread waits for the frame's first request before it takes
    // one, so every frame brings a new palette however late the scheduler runs
    // the host thread.
    constexpr int frames = 30;
    std::atomic<int> frameBegun { -1 }, frameRequested { -1 };
    std::atomic<bool> stop { false };
    std::thread host ([&] {
        while (! stop.load())
        {
            const int frame = frameBegun.load();
            if (frame < 0)
            {
                std::this_thread::yield();
                continue;
            }
            manager.applyTheme (frame % 2 == 0 ? dark : light, frame % 3 == 0);
            frameRequested.store (frame);
        }
    });

    int themesSeen = 0;
    juce::Colour previous;
    for (int frame = 0; frame < frames; ++frame)
    {
        frameBegun.store (frame);
        const int counter = laf.getChangeCounter();
        const auto chassis = laf.chassisColour;
        const auto image = render (gallery);

        // Nothing moved during the paint, and the paint shows the palette it started with.
        EXPECT_EQ (laf.getChangeCounter(), counter) << frame;
        EXPECT_EQ (image.getPixelAt (2, gallery.getHeight() - 2), chassis.withAlpha ((juce::uint8) 255)) << frame;

        themesSeen += chassis != previous ? 1 : 0;
        previous = chassis;

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
        while (frameRequested.load() < frame && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        if (frameRequested.load() < frame)
        {
            stop = true;
            host.join();
            FAIL() << "the host thread made no request in frame " << frame;
        }

        // Between paints the message thread takes the latest request.
        manager.deliverPendingTheme();
    }

    stop = true;
    host.join();
    manager.deliverPendingTheme();

    // Dark and light alternate, so each frame painted with a palette other than the one before.
    EXPECT_EQ (themesSeen, frames);
}
} // namespace plugin_look_and_feel_gallery_test
