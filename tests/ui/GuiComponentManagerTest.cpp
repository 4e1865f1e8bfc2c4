/*
 * Checks that the manager makes a component on the first request for a key and hands back the same
 * one afterwards. Identity is tested by address, and properties, captions and tooltips show what a
 * request sets up. What a repeated request changes depends on the kind: a label keeps its text and
 * a list box its model, while a material button takes the new icon.
 */
#include "look/PluginMaterialIcons.h"
#include "ui/GuiComponentManager.h"

#include <gtest/gtest.h>

namespace gui_component_manager_test
{
TEST (GuiComponentManager, LabelsAreKeyedByTextAndSuffix)
{
    GuiComponentManager manager;
    auto* label = manager.getLabel ("Target");
    EXPECT_EQ (manager.getLabel ("Target"), label);
    EXPECT_EQ (label->getParentComponent(), &manager);
    EXPECT_TRUE (label->isVisible());
    EXPECT_TRUE ((bool) label->getProperties()["themed"]);

    auto* second = manager.getLabel ("Target", "secondary");
    EXPECT_NE (second, label);
    EXPECT_EQ (second->getText(), "Target");
    // The name joins text and suffix, which keeps two labels with the same caption apart.
    EXPECT_EQ (second->getName(), "Targetsecondary");

    // An existing label keeps its text.
    label->setText ("changed", juce::dontSendNotification);
    EXPECT_EQ (manager.getLabel ("Target")->getText(), "changed");
}

TEST (GuiComponentManager, FlexLabelWidths)
{
    GuiComponentManager manager;
    auto* label = manager.getLabel ("Range");
    // Measured with the label's own font, so the expected width holds whichever font is installed;
    // 4 is the extra room added to the text.
    const float textWidth = label->getFont().getStringWidthFloat ("Range") + 4.0f;

    // Zero asks for the measured width, a positive number is used as it is, and a negative one
    // ends at zero.
    const struct
    {
        float asked, expected;
    } cases[] { { 0.0f, textWidth }, { 120.0f, 120.0f }, { -5.0f, 0.0f } };

    for (const auto& c : cases)
    {
        // All cases share one label, so each call must replace the width left by the one before.
        const auto item = manager.getFlexLabel ("Range", c.asked);
        EXPECT_FLOAT_EQ (item.width, c.expected);
        // Component widths are whole pixels, so a measured 41.6 becomes 41 here while the flex
        // item keeps the fraction.
        EXPECT_EQ (label->getWidth(), (int) c.expected);
        EXPECT_FLOAT_EQ (item.flexGrow, 0.0f);
        EXPECT_FLOAT_EQ (item.flexShrink, 1.0f);
        EXPECT_EQ (item.associatedComponent, label);
    }
}

TEST (GuiComponentManager, ButtonsWithIconTagsAreSymbolic)
{
    GuiComponentManager manager;

    auto& edit = manager.getButton ("<edit>", "preset");
    EXPECT_EQ (edit.getButtonText(), getMaterialIcon ("<edit>"));
    // The tooltip keeps the tag as text plus the suffix, although the caption shows the icon.
    EXPECT_EQ (edit.getTooltip(), "<edit>preset");
    EXPECT_TRUE ((bool) edit.getProperties()["symbolic"]);

    auto& apply = manager.getButton ("Apply");
    EXPECT_EQ (apply.getButtonText(), "Apply");
    EXPECT_EQ (apply.getTooltip(), "Apply");
    EXPECT_TRUE ((bool) apply.getProperties()["themed"]);
    EXPECT_FALSE (apply.getProperties().contains ("symbolic"));

    // The same key with another icon recaptions the same button.
    auto& link = manager.getMaterialButton ("Threshold link", "<sync_disabled>");
    // Hidden first, so the last check proves that asking for the button again also shows it.
    link.setVisible (false);
    EXPECT_EQ (&manager.getMaterialButton ("Threshold link", "<sync>"), &link);
    EXPECT_EQ (link.getButtonText(), getMaterialIcon ("<sync>"));
    EXPECT_TRUE (link.isVisible());
}

TEST (GuiComponentManager, GroupsListsAndLinks)
{
    GuiComponentManager manager;
    auto& group = manager.getGroup ("Timing");
    EXPECT_EQ (&manager.getGroup ("Timing"), &group);
    EXPECT_EQ (group.getTextLabelPosition().getFlags(), juce::Justification::centred);
    EXPECT_EQ (group.getText(), "Timing");

    struct Model : juce::ListBoxModel
    {
        int getNumRows() override { return 0; }
        void paintListBoxItem (int, juce::Graphics&, int, int, bool) override {}
    } model, other;
    auto& list = manager.getListBox ("presets", &model);
    EXPECT_EQ (&manager.getListBox ("presets", &other), &list);
    // The second request passed another model, yet the list still uses the one it was created
    // with.
    EXPECT_EQ (list.getModel(), &model);

    auto& link = manager.getHyperlinkButton ("Home", "https://example.org/");
    EXPECT_EQ (link.getURL().toString (false), "https://example.org/");
    EXPECT_EQ (link.getParentComponent(), &manager);
}
} // namespace gui_component_manager_test
