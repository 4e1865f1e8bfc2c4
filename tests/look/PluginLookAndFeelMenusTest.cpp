/*
 * Checks how the look-and-feel returned by LookTheme::normal() draws, measures and configures
 * combo boxes and popup menus. Each test builds a light or dark LookTheme and calls the layout and
 * drawing methods directly; only the first paints a whole combo box through the component. Results
 * are read back as pixels, or as bounds, fonts, menu options and component properties. Style flags
 * travel as named properties, so a box must carry its flags before the call that reads them.
 */
#include "LookTheme.h"
#include "ScreenPictures.h"
#include "look/PluginStyleProperties.h"

#include <gtest/gtest.h>

namespace plugin_look_and_feel_menus_test
{
namespace
{
namespace sp = PluginStyleProperties;

} // namespace

// The light combo box: a 1-pixel divider in ink at 8 % at the icon column's
// left edge, and the whole box at 42 % of its alpha while disabled. The box is
// painted as it paints itself, selected text included; frames go to build/screens/.
TEST (PluginLookAndFeelMenus, LightComboBoxDividerAndDisabledAlpha)
{
    LookTheme theme (false);
    auto& laf = theme.normal();
    ASSERT_TRUE (laf.light);

    // Geometry of a 170 x 26 box: the field starts at round(0.5) and is one
    // pixel short of the right and bottom edges; the icon column is its last 20 pixels.
    constexpr int width = 170, height = 26;
    // Ties round to the even number, so both are 0: the field is 169 x 25 and dx is 0 + 169 - 20 =
    // 149.
    const int x0 = juce::roundToInt (0.5f), y0 = juce::roundToInt (0.5f);
    const int fieldWidth = juce::roundToInt ((float) width - 1.0f), fieldHeight = juce::roundToInt ((float) height - 1.0f);
    const int dx = juce::roundToInt ((float) (x0 + fieldWidth) - 20.0f);
    const int middle = y0 + fieldHeight / 2;

    juce::ComboBox box;
    box.setLookAndFeel (&laf);
    box.addItem ("Item", 1);
    box.setSelectedId (1, juce::dontSendNotification);
    box.setBounds (0, 0, width, height);

    // The image starts transparent, so the alpha read back is the box's own. Passing false keeps
    // the component's alpha level in the result, so dimming applied that way would count too.
    const auto paint = [&] (bool enabled)
    {
        box.setEnabled (enabled);
        juce::Image image (juce::Image::ARGB, width, height, true);
        juce::Graphics g (image);
        box.paintEntireComponent (g, false);
        screens::write (image, juce::String ("look-combo-light-") + (enabled ? "enabled" : "disabled") + ".png");
        return image;
    };

    const auto enabled = paint (true);
    const auto disabled = paint (false);

    for (const auto* image : { &enabled, &disabled })
    {
        const bool isEnabled = image == &enabled;
        SCOPED_TRACE (isEnabled ? "enabled" : "disabled");
        const float a = isEnabled ? 1.0f : 0.42f;

        // Clear of the rounded outline and of the icon, which starts 4 pixels right of the divider.
        for (int y = y0 + 3; y <= y0 + fieldHeight - 4; ++y)
        {
            const auto field = image->getPixelAt (dx - 3, y);
            const auto divider = image->getPixelAt (dx, y);
            // For the disabled box the ink is laid at 0.08 * 0.42 = 0.0336 over a field already at
            // 0.42. The expected alpha is 0.42 + 0.0336 * 0.58, about 0.44, not the 0.42 that
            // fading the finished box as one layer would give.
            const auto expected = field.overlaidWith (laf.inkColour.withAlpha (0.08f * a));
            // Without this, a divider that was never drawn could pass the next check when the ink
            // is faint.
            ASSERT_GE (channelDistance (field, expected), 8) << "a divider that can be told from the field";
            EXPECT_LE (channelDistance (divider, expected), 3) << "row " << y << ": " << divider.toDisplayString (true)
                                                                << " against " << expected.toDisplayString (true);
            EXPECT_NEAR (divider.getAlpha(), expected.getAlpha(), 2) << "row " << y;
            EXPECT_LE (channelDistance (image->getPixelAt (dx + 1, y), field), 1) << "one pixel wide, row " << y;
            EXPECT_LE (channelDistance (image->getPixelAt (dx - 1, y), field), 1) << "one pixel wide, row " << y;
        }
    }

    // The disabled field is the enabled one at 42 % alpha.
    const auto on = enabled.getPixelAt (dx - 3, middle);
    const auto off = disabled.getPixelAt (dx - 3, middle);
    EXPECT_EQ (on.getAlpha(), 255);
    EXPECT_NEAR (off.getAlpha(), 0.42f * 255.0f, 1.5f);
    EXPECT_LE (channelDistance (on, off), 2) << on.toDisplayString (true) << " against " << off.toDisplayString (true);

    box.setLookAndFeel (nullptr);
}

// The label starts at (2, 1), 20 pixels narrower than the box and 2 shorter, but at least 1 high.
// The font size follows the box height less 2, held between 3 and 13: a height of 10 gives 8,
// while 4 would give 2 and is held at 3. Height 0 is the exception and gets 13.
TEST (PluginLookAndFeelMenus, ComboBoxTextPlacementAndFont)
{
    struct Case
    {
        int width, height;
        juce::Rectangle<int> label;
        float fontSize;
    };
    const Case cases[] = {
        { 120, 24, { 2, 1, 100, 22 }, 13.0f },
        { 21, 15, { 2, 1, 1, 13 }, 13.0f },
        { 60, 10, { 2, 1, 40, 8 }, 8.0f },
        { 60, 4, { 2, 1, 40, 2 }, 3.0f },
        { 60, 3, { 2, 1, 40, 1 }, 3.0f },
        { 60, 0, { 2, 1, 40, 1 }, 13.0f },
    };

    LookTheme theme (false);
    auto& laf = theme.normal();
    for (const auto& c : cases)
    {
        juce::ComboBox box;
        box.setSize (c.width, c.height);
        box.setJustificationType (juce::Justification::centredRight);
        juce::Label label;
        laf.positionComboBoxText (box, label);
        EXPECT_EQ (label.getBounds(), c.label) << c.width << "x" << c.height;
        EXPECT_EQ (label.getFont(), theme.manager.getFancyFont (c.fontSize)) << c.height;
        EXPECT_EQ (label.getJustificationType(), juce::Justification::centredRight);
        // An absent property reads as void, so this tells a flag that was not copied from one
        // copied as false.
        EXPECT_TRUE (label.getProperties()[sp::middleTruncate].isVoid());
    }

    juce::ComboBox box;
    box.setSize (100, 20);
    box.getProperties().set (sp::middleTruncate, true);
    juce::Label label;
    laf.positionComboBoxText (box, label);
    EXPECT_TRUE ((bool) label.getProperties()[sp::middleTruncate]);

    // Set before the label is made, because createComboBoxTextBox passes the flag on from the box;
    // themed and noshadow appear without the box carrying them.
    box.getProperties().set (sp::highlight, true);
    std::unique_ptr<juce::Label> textBox (laf.createComboBoxTextBox (box));
    EXPECT_TRUE (sp::get (*textBox, sp::themed));
    EXPECT_TRUE (sp::get (*textBox, sp::noshadow));
    EXPECT_TRUE (sp::get (*textBox, sp::highlight));
    EXPECT_EQ (&textBox->getLookAndFeel(), &laf);
    textBox->setLookAndFeel (nullptr);
}

// Heights 103 and 104 sit on either side of the limit, and 0 stands for a box without a parent.
// Options without a parent component give the menu a desktop window of its own.
TEST (PluginLookAndFeelMenus, DropDownEmbedsAbove103Pixels)
{
    LookTheme theme (true);
    for (int parentHeight : { 0, 103, 104 })
    {
        juce::Component parent;
        parent.setSize (200, parentHeight);
        juce::ComboBox box;
        box.setSize (150, 24);
        box.addItem ("one", 1);
        box.addItem ("two", 2);
        box.setSelectedId (2, juce::dontSendNotification);
        if (parentHeight > 0)
            parent.addAndMakeVisible (box);

        juce::Label label;
        const auto options = theme.normal().getOptionsForComboBoxPopupMenu (box, label);
        EXPECT_EQ (options.getParentComponent() != nullptr, parentHeight > 103) << parentHeight;
        EXPECT_EQ (options.getStandardItemHeight(), 26);
        EXPECT_EQ (options.getItemThatMustBeVisible(), 0);
        EXPECT_EQ (options.getTargetComponent(), &box);
        EXPECT_TRUE (sp::get (label, sp::themed));
    }
}

TEST (PluginLookAndFeelMenus, PanelMarginAndItemColumns)
{
    LookTheme theme (false);
    auto& laf = theme.normal();

    for (bool embedded : { false, true })
    {
        juce::Image image (juce::Image::ARGB, 100, 60, true);
        {
            juce::Graphics g (image);
            laf.drawPopupMenuBackgroundImpl (g, 100, 60, embedded);
        }
        // The leftmost pixel stays transparent unless the panel is embedded, when the painting
        // reaches the edge.
        EXPECT_EQ (image.getPixelAt (0, 30).getAlpha() > 0, embedded) << "margin";
        EXPECT_EQ (image.getPixelAt (50, 30).getAlpha(), 255);
    }

    // Side margin by width: none below 20 pixels, 5 from 100 on.
    for (auto [width, margin] : { std::pair { 19, 0 }, { 60, 3 }, { 100, 5 }, { 300, 5 } })
    {
        // The expected margins fit width / 20 in whole pixels, up to 5: a width of 60 gives 3, so
        // the icon starts at 4 and the text ends at 56.
        const auto layout = laf.getPopupItemLayout ({ 0, 0, width, 26 }, false, {});
        EXPECT_EQ (layout.icon.getX(), 1 + margin) << width;
        EXPECT_EQ (layout.text.getRight(), width - 1 - margin) << width;
    }

    // The columns are worked back from the right edge: arrow, 3 pixels, shortcut, a gap three
    // spaces wide, text. Text widths are rounded up, since a column cut to whole pixels could be
    // too narrow for its string.
    const auto full = laf.getPopupItemLayout ({ 0, 0, 300, 26 }, true, "Ctrl+S");
    EXPECT_EQ (full.arrow.getRight(), 300 - 1 - 5);
    EXPECT_EQ (full.shortcut.getRight(), full.arrow.getX() - 3);
    EXPECT_EQ (full.shortcut.getWidth(), (int) std::ceil (full.font.getStringWidthFloat ("Ctrl+S")));
    EXPECT_EQ (full.text.getRight(), full.shortcut.getX() - (int) std::ceil (full.font.getStringWidthFloat ("   ")));
    EXPECT_EQ (full.icon.getRight(), full.text.getX());

    EXPECT_FLOAT_EQ (laf.getPopupItemLayout ({ 0, 0, 100, 2 }, false, {}).font.getHeight(), 1.0f) << "tiny items shrink the font";
}
} // namespace plugin_look_and_feel_menus_test
