/*
 * Supplies fonts and styling from the look-and-feel manager of the current interface set, and does
 * without them when the set has none: the font falls back to the base class and styling leaves the
 * component as it was.
 */
#include "editor/LoudnessGuiComponentManager.h"

#include "measurement/LoudnessTypes.h"
#include "look/PluginLookAndFeel.h"
#include "look/PluginLookAndFeelManager.h"

juce::Font LoudnessGuiComponentManager::getComponentFont()
{
    auto* manager = getInterfaces().lookAndFeelManager;
    return manager != nullptr ? manager->getFancyFont (13.0f) : GuiComponentManager::getComponentFont();
}

void LoudnessGuiComponentManager::applySlot (juce::Component& component, int slot)
{
    auto* manager = getInterfaces().lookAndFeelManager;
    if (manager == nullptr)
        return;

    PluginLookAndFeelManager::applySlot (&component, manager, slot);
}

void LoudnessGuiComponentManager::applyComponentStyle (juce::Component& component, ComponentRole role)
{
    switch (role)
    {
        case ROLE_GROUP:
        case ROLE_PLAIN:
            applySlot (component, MEASUREMENT_TYPE_NORMAL);
            return;

        case ROLE_HYPERLINK:
            applySlot (component, MEASUREMENT_TYPE_OUTPUT);
            return;

        case ROLE_LIST:
            if (auto* manager = getInterfaces().lookAndFeelManager)
            {
                // These are copies of the theme's colours at this moment, so a later theme change
                // needs another call. JUCE looks at colours set on a component before those of its
                // look-and-feel, so they hold despite the applySlot() call that follows.
                const auto output = manager->getActiveColour (MEASUREMENT_TYPE_OUTPUT);
                component.setColour (juce::ListBox::outlineColourId, output);
                component.setColour (juce::ListBox::textColourId, output);
                component.setColour (juce::ListBox::backgroundColourId,
                                     manager->getActiveColour (MEASUREMENT_TYPE_NORMAL).withAlpha ((juce::uint8) 0x99));
            }
            applySlot (component, MEASUREMENT_TYPE_OUTPUT);
            return;
    }
}
