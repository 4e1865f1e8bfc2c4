/*
 * Checks two answers of the look-and-feel that LookTheme hands out: where a tooltip goes for a
 * mouse position and an area, and which pixels the outline of a group component paints. The
 * tooltip half compares the returned rectangles only. The divider half draws into cleared
 * off-screen images and reads the alpha of chosen pixels back.
 */
#include "LookTheme.h"
#include "look/PluginStyleProperties.h"

#include <gtest/gtest.h>

namespace plugin_look_and_feel_windows_test
{
TEST (PluginLookAndFeelWindows, TooltipPlacement)
{
    LookTheme theme (false);
    auto& laf = theme.normal();
    const juce::Rectangle<int> area (0, 0, 1000, 800);

    const auto tip = laf.getTooltipBounds ("Short tip", { 100, 100 }, area);
    EXPECT_EQ (tip.getPosition(), juce::Point<int> (124, 106)) << "top left: right of and below the mouse";

    const auto far = laf.getTooltipBounds ("Short tip", { 900, 700 }, area);
    EXPECT_EQ (far.getRight(), 900 - 12) << "right half: ends left of the mouse";
    EXPECT_EQ (far.getBottom(), 700 - 6) << "bottom half: ends above the mouse";
    EXPECT_EQ (far.getWidth(), tip.getWidth());
    EXPECT_EQ (far.getHeight(), tip.getHeight());

    // The 400 square runs from 300 to 700 on both axes, so the mouse sits exactly on its centre.
    // The tie goes to the right and below, with the same offset of 24 and 6 as in the first case.
    const auto empty = laf.getTooltipBounds ("Short tip", { 500, 500 }, {});
    EXPECT_EQ (empty.getPosition(), juce::Point<int> (524, 506)) << "an empty area is the 400 square around the mouse";

    const juce::String longText = juce::String::repeatedString ("word ", 200);
    const auto wide = laf.getTooltipBounds (longText, { 10, 10 }, area);
    EXPECT_LE (wide.getWidth(), 420 + 14) << "wraps at 420";
    EXPECT_GE (laf.getTooltipBounds (longText, { 10, 10 }, { 0, 0, 60, 2000 }).getWidth(), 60) << "cut to the narrow area";
    EXPECT_TRUE (area.contains (laf.getTooltipBounds (longText, { 990, 790 }, area))) << "never leaves the area";

    // The wrapped text is larger than 100 by 50 both ways, so the tip fills the area and can only
    // start at its origin, whatever the mouse offset.
    const auto small = laf.getTooltipBounds (longText, { 10, 10 }, { 0, 0, 100, 50 });
    EXPECT_EQ (small, juce::Rectangle<int> (0, 0, 100, 50)) << "cut to the area's size";
}

TEST (PluginLookAndFeelWindows, GroupDividers)
{
    LookTheme theme (false);
    auto& laf = theme.normal();

    struct Case
    {
        int w, h;
        // A negative lit.x means that not one pixel may be painted; dark is checked in every case.
        juce::Point<int> lit, dark;
    };
    const Case cases[] = {
        { 200, 30, { 100, 15 }, { 1, 15 } },   // horizontal hairline at h / 2 from 2 to w - 2
        { 30, 100, { 15, 50 }, { 15, 1 } },    // vertical hairline at w / 2
        { 100, 100, { -1, -1 }, { 50, 50 } },  // nothing
    };

    for (const auto& c : cases)
    {
        juce::GroupComponent group;
        group.setSize (c.w, c.h);
        // The image starts out transparent, so an alpha other than 0 can only come from the
        // outline.
        juce::Image image (juce::Image::ARGB, c.w, c.h, true);
        {
            juce::Graphics g (image);
            laf.drawGroupComponentOutline (g, c.w, c.h, {}, juce::Justification::left, group);
        }
        int painted = 0;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                painted += image.getPixelAt (x, y).getAlpha() != 0 ? 1 : 0;

        if (c.lit.x >= 0)
        {
            EXPECT_GT (image.getPixelAt (c.lit.x, c.lit.y).getAlpha(), 0) << c.w << "x" << c.h;
        }
        else
        {
            EXPECT_EQ (painted, 0) << c.w << "x" << c.h;
        }
        EXPECT_EQ (image.getPixelAt (c.dark.x, c.dark.y).getAlpha(), 0) << c.w << "x" << c.h;
    }

    juce::GroupComponent group;
    // With this property the line stands at x = 0 instead of the middle, and it stops short of the
    // top: row 50 is painted, row 1 is not.
    group.getProperties().set (PluginStyleProperties::groupDivider, true);
    juce::Image image (juce::Image::ARGB, 200, 100, true);
    {
        juce::Graphics g (image);
        laf.drawGroupComponentOutline (g, 200, 100, "Levels", juce::Justification::left, group);
    }
    EXPECT_GT (image.getPixelAt (0, 50).getAlpha(), 0) << "the divider along the left edge";
    EXPECT_EQ (image.getPixelAt (0, 1).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (100, 50).getAlpha(), 0) << "no frame";
}
} // namespace plugin_look_and_feel_windows_test
