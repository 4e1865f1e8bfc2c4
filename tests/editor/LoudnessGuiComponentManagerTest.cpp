/*
 * Checks that widgets fetched from the registry by name carry the look-and-feel, colours or font
 * of their role. The manager is handed over through the interface set before the first widget is
 * requested, and each result is compared with what that same manager returns for the output or
 * normal role.
 */
#include "editor/LoudnessGuiComponentManager.h"
#include "look/PluginLookAndFeel.h"
#include "look/PluginLookAndFeelManager.h"
#include "measurement/LoudnessTypes.h"

#include <gtest/gtest.h>

namespace loudness_gui_component_manager_test
{
TEST (LoudnessGuiComponentManager, WidgetsAreStyledByRoleFromTheInterfaceSet)
{
    // Declared before the registry and so destroyed after it, because the registry's widgets use
    // the manager's look-and-feels.
    PluginLookAndFeelManager manager;
    LoudnessGuiComponentManager registry;
    LoudnessInterfaceSet set;
    set.lookAndFeelManager = &manager;
    registry.setInterfaces (set);

    struct Model : juce::ListBoxModel
    {
        int getNumRows() override { return 0; }
        void paintListBoxItem (int, juce::Graphics&, int, int, bool) override {}
    } model;

    auto& list = registry.getListBox ("presets", &model);
    const auto output = manager.getActiveColour (MEASUREMENT_TYPE_OUTPUT);
    EXPECT_EQ (list.findColour (juce::ListBox::outlineColourId), output);
    EXPECT_EQ (list.findColour (juce::ListBox::textColourId), output);
    // The background takes the normal role's colour, not the output role's, at alpha 0x99: 153 of
    // 255, or 60 %.
    EXPECT_EQ (list.findColour (juce::ListBox::backgroundColourId),
               manager.getActiveColour (MEASUREMENT_TYPE_NORMAL).withAlpha ((juce::uint8) 0x99));
    EXPECT_EQ (&list.getLookAndFeel(), manager.getType (MEASUREMENT_TYPE_OUTPUT));

    EXPECT_EQ (&registry.getGroup ("Timing").getLookAndFeel(), manager.getType (MEASUREMENT_TYPE_NORMAL));
    EXPECT_EQ (&registry.getHyperlinkButton ("Home", "https://example.org/").getLookAndFeel(),
               manager.getType (MEASUREMENT_TYPE_OUTPUT));

    // Labels take the manager's cached display font.
    EXPECT_EQ (registry.getLabel ("Target")->getFont(), manager.getFancyFont (13.0f));
}
} // namespace loudness_gui_component_manager_test
