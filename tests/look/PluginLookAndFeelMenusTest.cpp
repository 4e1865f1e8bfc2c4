#include "LookTheme.h"
#include "look/PluginStyleProperties.h"

#include <gtest/gtest.h>

namespace plugin_look_and_feel_menus_test
{
namespace
{
namespace sp = PluginStyleProperties;

} // namespace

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
        EXPECT_TRUE (label.getProperties()[sp::middleTruncate].isVoid());
    }

    juce::ComboBox box;
    box.setSize (100, 20);
    box.getProperties().set (sp::middleTruncate, true);
    juce::Label label;
    laf.positionComboBoxText (box, label);
    EXPECT_TRUE ((bool) label.getProperties()[sp::middleTruncate]);

    box.getProperties().set (sp::highlight, true);
    std::unique_ptr<juce::Label> textBox (laf.createComboBoxTextBox (box));
    EXPECT_TRUE (sp::get (*textBox, sp::themed));
    EXPECT_TRUE (sp::get (*textBox, sp::noshadow));
    EXPECT_TRUE (sp::get (*textBox, sp::highlight));
    EXPECT_EQ (&textBox->getLookAndFeel(), &laf);
    textBox->setLookAndFeel (nullptr);
}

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
        EXPECT_EQ (image.getPixelAt (0, 30).getAlpha() > 0, embedded) << "margin";
        EXPECT_EQ (image.getPixelAt (50, 30).getAlpha(), 255);
    }

    // Side margin by width: none below 20 pixels, 5 from 100 on.
    for (auto [width, margin] : { std::pair { 19, 0 }, { 60, 3 }, { 100, 5 }, { 300, 5 } })
    {
        const auto layout = laf.getPopupItemLayout ({ 0, 0, width, 26 }, false, {});
        EXPECT_EQ (layout.icon.getX(), 1 + margin) << width;
        EXPECT_EQ (layout.text.getRight(), width - 1 - margin) << width;
    }

    const auto full = laf.getPopupItemLayout ({ 0, 0, 300, 26 }, true, "Ctrl+S");
    EXPECT_EQ (full.arrow.getRight(), 300 - 1 - 5);
    EXPECT_EQ (full.shortcut.getRight(), full.arrow.getX() - 3);
    EXPECT_EQ (full.shortcut.getWidth(), (int) std::ceil (full.font.getStringWidthFloat ("Ctrl+S")));
    EXPECT_EQ (full.text.getRight(), full.shortcut.getX() - (int) std::ceil (full.font.getStringWidthFloat ("   ")));
    EXPECT_EQ (full.icon.getRight(), full.text.getX());

    EXPECT_FLOAT_EQ (laf.getPopupItemLayout ({ 0, 0, 100, 2 }, false, {}).font.getHeight(), 1.0f) << "tiny items shrink the font";
}
} // namespace plugin_look_and_feel_menus_test
