/*
 * Reads drawing flags from a component's property set and works out the state a button is drawn
 * in, which for leveler buttons can come from the caption or an override property.
 */
#include "look/PluginStyleProperties.h"

bool PluginStyleProperties::get (const juce::Component& component, const juce::Identifier& name, bool defaultValue)
{
    const auto* value = component.getProperties().getVarPointer (name);
    return value != nullptr ? static_cast<bool> (*value) : defaultValue;
}

bool PluginStyleProperties::isLevelerModeTextOn (const juce::String& text)
{
    static const juce::StringArray offWords { "off", "byp", "bypass", "out", "disabled", "none" };
    const auto word = text.trim().toLowerCase();
    return word.isNotEmpty() && ! offWords.contains (word);
}

bool PluginStyleProperties::isLevelerButton (const juce::Button& button)
{
    return get (button, levelerLimiterMode) || get (button, levelerContourMode) || get (button, levelerCompensationAction);
}

bool PluginStyleProperties::getOnState (const juce::Button& button)
{
    const bool canToggle = button.isToggleable() || button.getClickingTogglesState();
    bool on = canToggle && button.getToggleState();

    if (! isLevelerButton (button))
        return on;

    // With no toggle state to read, the caption decides: " Bypass " gives off, "Soft" gives on.
    if (! canToggle)
        on = isLevelerModeTextOn (button.getButtonText());

    // Tested first, so the limiter flag wins over the compensation flag; the state found so far is
    // only the fallback.
    if (get (button, levelerLimiterMode))
        return get (button, levelerLimiterActive, on);

    if (get (button, levelerCompensationAction))
        return get (button, levelerCompensationActionActive, on);

    return on;
}
