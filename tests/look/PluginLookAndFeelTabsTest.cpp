/*
 * Checks how the plugin's look-and-feel measures and paints tabs, tab bars and table header
 * columns. The tests call the look's methods directly and compare the returned sizes and
 * rectangles, or single pixels of an image, with values worked out from the theme's own colours
 * and fonts. TabBar supplies real tab buttons, drawTab renders one of them over the chassis
 * colour, and over computes the blend that a translucent fill leaves there. Blended pixels get a
 * small tolerance, while untouched background must match exactly. The keyboard focus test needs a
 * display, since a component holds the focus only inside a real window.
 */
#include "DisplayRequired.h"
#include "LookTheme.h"
#include "WindowTestEnvironment.h"

#include <gtest/gtest.h>

namespace plugin_look_and_feel_tabs_test
{
namespace
{
// A tab bar of three tabs with the middle one in front, on the theme's normal look-and-feel.
struct TabBar
{
    // The look-and-feel is borrowed, so it has to outlive this object; declaring the LookTheme
    // before the TabBar gives that order.
    TabBar (PluginLookAndFeel& lookAndFeel, juce::TabbedButtonBar::Orientation orientation, int w, int h) : bar (orientation)
    {
        bar.setLookAndFeel (&lookAndFeel);
        for (const auto* name : { "Leveling", "Loudness", "Limiter" })
            bar.addTab (name, juce::Colours::transparentBlack, -1);
        // Tab 1 comes to the front without a change message. The size is set last, so the layout
        // sees the three tabs and gives them their widths.
        bar.setCurrentTabIndex (1, false);
        bar.setBounds (0, 0, w, h);
    }

    ~TabBar() { bar.setLookAndFeel (nullptr); }

    // The button pointer is dereferenced unchecked, so i must be 0, 1 or 2.
    juce::TabBarButton& tab (int i) { return *bar.getTabButton (i); }

    juce::TabbedButtonBar bar;
};

// One tab drawn alone over the chassis, as the framework would with the given mouse state.
juce::Image drawTab (PluginLookAndFeel& laf, juce::TabBarButton& tab, bool over, bool down)
{
    // The image has the tab's own size, so pixel positions in the tests are in the tab's local
    // coordinates.
    juce::Image image (juce::Image::ARGB, tab.getWidth(), tab.getHeight(), true);
    juce::Graphics g (image);
    g.fillAll (laf.chassisColour);
    laf.drawTabButton (tab, g, over, down);
    return image;
}

juce::Colour over (juce::Colour background, juce::Colour colour, int alphaByte)
{
    // The given alpha replaces the one the colour has. The cast picks the overload that takes 0 to
    // 255 rather than the one that takes a float from 0 to 1.
    return background.overlaidWith (colour.withAlpha ((juce::uint8) alphaByte));
}
} // namespace

TEST (PluginLookAndFeelTabs, BestWidthFollowsTheTrimmedText)
{
    LookTheme theme (false);
    auto& laf = theme.normal();
    // Rounds up to whole pixels, so a fractional text width never loses its last part.
    const auto textWidth = [&] (const juce::String& s) { return (int) std::ceil (theme.manager.getFancyFont (13.0f).getStringWidthFloat (s)); };
    const juce::String longText ("A very long tab caption that is never clamped to the bar depth");

    struct Case
    {
        juce::TabbedButtonBar::Orientation orientation;
        juce::String text;
        // The two sides differ so that the result shows which of them was added.
        juce::Point<int> extra; // width, height; 0 for none
        int depth, expected;
    };
    // Expected is the text width, the tab overlap on both sides and 20 pixels of padding. The
    // first text has blanks around it that must not count. On a horizontal bar the extra component
    // adds its width, 30, and on a vertical bar its height, 18, because the tab's length runs
    // along the bar.
    const Case cases[] = {
        { juce::TabbedButtonBar::TabsAtTop, "  Leveling  ", {}, 30, textWidth ("Leveling") + 2 * laf.getTabButtonOverlap (30) + 20 },
        { juce::TabbedButtonBar::TabsAtTop, longText, {}, 24, textWidth (longText) + 2 * laf.getTabButtonOverlap (24) + 20 },
        { juce::TabbedButtonBar::TabsAtTop, "Limiter", { 30, 18 }, 30, textWidth ("Limiter") + 2 * laf.getTabButtonOverlap (30) + 20 + 30 },
        { juce::TabbedButtonBar::TabsAtLeft, "Limiter", { 30, 18 }, 30, textWidth ("Limiter") + 2 * laf.getTabButtonOverlap (30) + 20 + 18 },
    };

    for (const auto& c : cases)
    {
        juce::TabbedButtonBar bar (c.orientation);
        bar.setLookAndFeel (&laf);
        bar.addTab (c.text, juce::Colours::transparentBlack, -1);
        auto& tab = *bar.getTabButton (0);
        if (c.extra.x > 0)
        {
            auto* extra = new juce::Component();
            extra->setSize (c.extra.x, c.extra.y);
            // The tab button takes ownership of the extra component and deletes it, hence the
            // plain new.
            tab.setExtraComponent (extra, juce::TabBarButton::afterText);
        }
        EXPECT_EQ (laf.getTabButtonBestWidth (tab, c.depth), c.expected) << c.text;
        bar.setLookAndFeel (nullptr);
    }
}

TEST (PluginLookAndFeelTabs, ExtraComponentTakesUpTo24Pixels)
{
    LookTheme theme (false);
    TabBar tabs (theme.normal(), juce::TabbedButtonBar::TabsAtTop, 300, 30);
    // This component has no size of its own, so the widths expected below can come only from the
    // area.
    juce::Component extra;

    struct Case
    {
        juce::Rectangle<int> area, extraBounds, textArea;
    };
    // The component gets the smaller of 24 and the area's width from the left, moved down by 2;
    // the text gets the rest, moved left by 1 and down by 1. In the first case 24 of 100 pixels
    // go, which leaves x 34 and width 76, and the shift gives (33, 6). At a width of 24 or less
    // the text area is left with width 0.
    const Case cases[] = {
        { { 10, 5, 100, 20 }, { 10, 7, 24, 20 }, { 33, 6, 76, 20 } },
        { { 0, 0, 10, 20 }, { 0, 2, 10, 20 }, { 9, 1, 0, 20 } },
        { { 4, 4, 24, 16 }, { 4, 6, 24, 16 }, { 27, 5, 0, 16 } },
    };

    for (const auto& c : cases)
    {
        // A copy, because the call cuts the component's part off the rectangle it is given and
        // leaves the text area in it.
        auto area = c.area;
        EXPECT_EQ (theme.normal().getTabButtonExtraComponentBounds (tabs.tab (0), area, extra), c.extraBounds) << c.area.toString();
        EXPECT_EQ (area, c.textArea) << c.area.toString();
    }
}

TEST (PluginLookAndFeelTabs, FrontIndicatorHoverAndDimText)
{
    for (bool dark : { false, true })
    {
        LookTheme theme (dark);
        auto& laf = theme.normal();
        // The accent differs by theme: the source colour in the dark look, the focus colour in the
        // light one.
        const auto accent = dark ? laf.sourceColour : laf.focusColour;
        TabBar tabs (laf, juce::TabbedButtonBar::TabsAtTop, 330, 30);
        auto& front = tabs.tab (1);
        auto& other = tabs.tab (0);
        const int midX = front.getWidth() / 2;

        // The accent bar under the front tab's plate, nothing under the others.
        const auto frontImage = drawTab (laf, front, false, false);
        const auto active = front.getActiveArea().toFloat();
        // The plate is the active area less 2 pixels at the left and right and 2.5 at the top and
        // bottom, rounded to whole pixels. These insets have to follow the ones the look paints
        // with, or the samples below miss the plate.
        const auto plateArea = juce::Rectangle<float> (active.getX() + 2.0f, active.getY() + 2.5f, active.getWidth() - 4.0f, active.getHeight() - 5.0f).toNearestInt();
        // getBottom is one past the end, so the plate's last row is one less.
        const int bottom = plateArea.getBottom() - 1;
        EXPECT_LE (channelDistance (frontImage.getPixelAt (midX, bottom), over (laf.chassisColour, accent, 0xEB)), 1) << dark;
        EXPECT_EQ (drawTab (laf, other, false, false).getPixelAt (midX, bottom), laf.chassisColour) << dark;

        // Under the mouse only a tab that is not in front gets the hover fill; pressed is stronger.
        const juce::Point<int> plate (plateArea.getX() + 3, plateArea.getCentreY());
        EXPECT_EQ (drawTab (laf, front, true, false).getPixelAt (plate.x, plate.y), laf.chassisColour) << dark;
        EXPECT_LE (channelDistance (drawTab (laf, other, true, false).getPixelAt (plate.x, plate.y), over (laf.chassisColour, laf.inkColour, 0x0D)), 1);
        EXPECT_LE (channelDistance (drawTab (laf, other, true, true).getPixelAt (plate.x, plate.y), over (laf.chassisColour, laf.inkColour, 0x14)), 1);

        // A disabled front tab has no bar; a disabled tab takes no hover or pressed fill.
        front.setEnabled (false);
        EXPECT_EQ (drawTab (laf, front, true, false).getPixelAt (midX, bottom), laf.chassisColour) << dark;
        other.setEnabled (false);
        EXPECT_EQ (drawTab (laf, other, true, false).getPixelAt (plate.x, plate.y), laf.chassisColour) << dark;
        EXPECT_EQ (drawTab (laf, other, true, true).getPixelAt (plate.x, plate.y), laf.chassisColour) << dark;
    }
}

// A tab with the keyboard focus, in a bar on the display so that the focus is
// real, has a ring along its plate: one pixel wide at the plate's edge, in the
// accent at 0x6B. Without the focus the edge is the chassis.
TEST (PluginLookAndFeelTabs, OnlyTheFocusedTabHasARing)
{
    ASSERT_TRUE (testsupport::displayAvailable());
    for (bool dark : { false, true })
    {
        SCOPED_TRACE (dark ? "dark" : "light");
        LookTheme theme (dark);
        auto& laf = theme.normal();
        const auto accent = dark ? laf.sourceColour : laf.focusColour;
        TabBar tabs (laf, juce::TabbedButtonBar::TabsAtTop, 330, 30);
        tabs.bar.setWantsKeyboardFocus (true);
        // Tab buttons do not want the keyboard focus by default, so without this they could not be
        // given it.
        for (int i = 0; i < 3; ++i)
            tabs.tab (i).setWantsKeyboardFocus (true);
        tabs.bar.setTopLeftPosition (60, 60);
        ASSERT_TRUE (WindowTestEnvironment::showOnDesktop (tabs.bar));

        // The left edge of the plate, halfway down; the front tab, so no hover fill under it.
        auto& front = tabs.tab (1);
        const auto active = front.getActiveArea().toFloat();
        // The same plate rectangle as in the indicator test, here sampled on its outermost column,
        // where the ring runs.
        const auto plate = juce::Rectangle<float> (active.getX() + 2.0f, active.getY() + 2.5f, active.getWidth() - 4.0f, active.getHeight() - 5.0f)
                               .toNearestInt();
        const juce::Point<int> edge (plate.getX(), plate.getCentreY());
        // Draws afresh on each call, so the pixel reflects the focus at that moment.
        const auto edgeOf = [&] { return drawTab (laf, front, false, false).getPixelAt (edge.x, edge.y); };

        // The focus first goes to a neighbour: a ring that followed focus anywhere in the bar
        // would show up here.
        ASSERT_TRUE (WindowTestEnvironment::focusOn (tabs.tab (0)));
        EXPECT_EQ (edgeOf(), laf.chassisColour) << "another tab holds the focus";
        ASSERT_TRUE (WindowTestEnvironment::focusOn (front));
        EXPECT_LE (channelDistance (edgeOf(), over (laf.chassisColour, accent, 0x6B)), 1) << "focused";

        // The window goes before the theme of this pass is destroyed and before the next pass
        // opens its own.
        tabs.bar.removeFromDesktop();
    }
}

TEST (PluginLookAndFeelTabs, VerticalBarsTurnTheirText)
{
    LookTheme theme (false);
    auto& laf = theme.normal();

    for (const auto orientation : { juce::TabbedButtonBar::TabsAtLeft, juce::TabbedButtonBar::TabsAtRight, juce::TabbedButtonBar::TabsAtTop })
    {
        TabBar tabs (laf, orientation, orientation == juce::TabbedButtonBar::TabsAtTop ? 330 : 30,
                     orientation == juce::TabbedButtonBar::TabsAtTop ? 30 : 330);
        // Tab 0 is not in front, so no accent bar is counted as ink.
        const auto image = drawTab (laf, tabs.tab (0), false, false);

        // The extent of the ink: tall on a vertical bar, wide on a horizontal one.
        juce::Rectangle<int> ink;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (channelDistance (image.getPixelAt (x, y), laf.chassisColour) > 40)
                    ink = ink.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : ink.getUnion ({ x, y, 1, 1 });

        ASSERT_FALSE (ink.isEmpty());
        // The factor of 3 leaves room for font differences, yet text turned the wrong way fails
        // clearly.
        if (orientation == juce::TabbedButtonBar::TabsAtTop)
            EXPECT_GT (ink.getWidth(), 3 * ink.getHeight());
        else
            EXPECT_GT (ink.getHeight(), 3 * ink.getWidth()) << (int) orientation;
    }
}

TEST (PluginLookAndFeelTabs, BarHairlineFacesTheContent)
{
    for (bool dark : { false, true })
    {
        LookTheme theme (dark);
        auto& laf = theme.normal();
        // The hairline is the ink colour at alpha 20 in the dark look and 26 in the light one.
        const auto line = over (laf.chassisColour, laf.inkColour, dark ? 0x14 : 0x1A);

        struct Case
        {
            juce::TabbedButtonBar::Orientation orientation;
            juce::Point<int> on, off;
        };
        // The bar is 100 x 30, so the last row is 29 and the last column 99. A bar at the top has
        // its content below and so its line in row 29, while row 0 stays bare; the other
        // orientations mirror or turn this.
        const Case cases[] = {
            { juce::TabbedButtonBar::TabsAtTop, { 50, 29 }, { 50, 0 } },
            { juce::TabbedButtonBar::TabsAtBottom, { 50, 0 }, { 50, 29 } },
            { juce::TabbedButtonBar::TabsAtLeft, { 99, 10 }, { 0, 10 } },
            { juce::TabbedButtonBar::TabsAtRight, { 0, 10 }, { 99, 10 } },
        };

        for (const auto& c : cases)
        {
            juce::TabbedButtonBar bar (c.orientation);
            bar.setSize (100, 30);
            juce::Image image (juce::Image::ARGB, 100, 30, true);
            juce::Graphics g (image);
            g.fillAll (laf.chassisColour);
            laf.drawTabbedButtonBarBackground (bar, g);
            EXPECT_LE (channelDistance (image.getPixelAt (c.on.x, c.on.y), line), 1) << (int) c.orientation;
            EXPECT_EQ (image.getPixelAt (c.off.x, c.off.y), laf.chassisColour) << (int) c.orientation;
        }
    }
}

TEST (PluginLookAndFeelTabs, TableHeaderHighlightArrowAndCaption)
{
    LookTheme theme (false);
    auto& laf = theme.normal();
    juce::TableHeaderComponent header;
    header.setLookAndFeel (&laf);
    // Both colours are looked up through the header after it got the look, so the expected values
    // are the ones the look resolves while painting.
    const auto highlight = header.findColour (juce::TableHeaderComponent::highlightColourId);
    const auto ink = header.findColour (juce::TableHeaderComponent::textColourId);
    const auto white = juce::Colours::white;

    const auto draw = [&] (int w, int h, bool mouseOver, bool down, int flags, const juce::String& name = {})
    {
        // Keeps the image at least one pixel in each direction, whatever size is asked for.
        juce::Image image (juce::Image::ARGB, juce::jmax (w, 1), juce::jmax (h, 1), true);
        juce::Graphics g (image);
        g.fillAll (white);
        laf.drawTableHeaderColumn (g, header, name, 1, w, h, mouseOver, down, flags);
        return image;
    };

    // The background: full highlight when pressed, weaker under the mouse, none otherwise.
    EXPECT_LE (channelDistance (draw (80, 20, true, true, 0).getPixelAt (1, 1), white.overlaidWith (highlight)), 1);
    EXPECT_LE (channelDistance (draw (80, 20, true, false, 0).getPixelAt (1, 1), white.overlaidWith (highlight.withMultipliedAlpha (0.625f))), 1);
    EXPECT_EQ (draw (80, 20, false, false, 0).getPixelAt (1, 1), white);

    // A sorted column: the arrow in the box at the right of the text area (s = 10, box (68, 2, 6, 16)).
    const auto forwards = draw (80, 20, false, false, juce::TableHeaderComponent::sortedForwards);
    // The sample is near the middle of the arrow's box. The tolerance is wide because the small
    // arrow's edges are blended with the background.
    EXPECT_LE (channelDistance (forwards.getPixelAt (71, 9), white.overlaidWith (ink)), 60);
    EXPECT_EQ (forwards.getPixelAt (71, 3), white);
    EXPECT_EQ (draw (80, 20, false, false, 0).getPixelAt (71, 9), white);

    // The caption loses the arrow's width: a long name ends before the arrow's box.
    const auto caption = draw (80, 20, false, false, juce::TableHeaderComponent::sortedBackwards, "A long column name that is cut");
    // Column 67 is the last one before the box at x 68, so ink in any of its 20 rows would mean
    // the caption runs up to the arrow.
    for (int y = 0; y < 20; ++y)
        EXPECT_EQ (caption.getPixelAt (67, y), white) << y;

    // Narrower than 8 pixels: only the background, no caption area.
    const auto narrow = draw (6, 20, true, true, juce::TableHeaderComponent::sortedForwards, "Name");
    EXPECT_LE (channelDistance (narrow.getPixelAt (3, 10), white.overlaidWith (highlight)), 1);

    // The header is detached while the look still exists.
    header.setLookAndFeel (nullptr);
}
} // namespace plugin_look_and_feel_tabs_test
