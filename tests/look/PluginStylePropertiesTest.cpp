/*
 * Checks how flags kept in a JUCE component's properties are read back, and how a button's on
 * state follows from them. Each case of the second test builds a fresh button from its text,
 * toggle state and properties and asks getOnState once, so no case affects the next.
 */
#include "look/PluginStyleProperties.h"

#include <gtest/gtest.h>

namespace plugin_style_properties_test
{
TEST (PluginStyleProperties, MissingPropertiesReadFalseOrTheirDefault)
{
    juce::Label label;
    EXPECT_FALSE (PluginStyleProperties::get (label, PluginStyleProperties::themed));
    EXPECT_TRUE (PluginStyleProperties::get (label, PluginStyleProperties::themed, true));

    // The property holds the integer 1 and still reads as true. The default passed next is false,
    // so the true can only come from the property.
    label.getProperties().set (PluginStyleProperties::themed, 1);
    EXPECT_TRUE (PluginStyleProperties::get (label, PluginStyleProperties::themed, false));
    EXPECT_FALSE (PluginStyleProperties::get (label, juce::Identifier ("Themed"))); // names are case-sensitive
}

TEST (PluginStyleProperties, LevelerButtonOnState)
{
    struct Case
    {
        const char* name;
        const char* text;
        const juce::Identifier* mode; // null: not a leveler button
        int active;                   // -1: no "...Active" property, else its value
        bool toggles, toggled;
        bool on;
    };
    using namespace PluginStyleProperties;
    // A plain button and a toggling leveler button follow their toggle state. Otherwise the text
    // decides, with outer blanks and case ignored: " BYP " and an empty text are off, "Soft" is
    // on. For the limiter and compensation modes an active property outranks the text, so "Soft"
    // with 0 is off and "off" with 1 is on.
    const Case cases[] = {
        { "plain untoggled button", "On", nullptr, -1, false, false, false },
        { "plain toggled button", "", nullptr, -1, true, true, true },
        { "limiter text on", "Soft", &levelerLimiterMode, -1, false, false, true },
        { "limiter word off with blanks and capitals", " BYP ", &levelerLimiterMode, -1, false, false, false },
        { "empty text", "  ", &levelerContourMode, -1, false, false, false },
        { "every off word: bypass", "Bypass", &levelerContourMode, -1, false, false, false },
        { "every off word: out", "out", &levelerContourMode, -1, false, false, false },
        { "every off word: disabled", "Disabled", &levelerCompensationAction, -1, false, false, false },
        { "every off word: none", "NONE", &levelerCompensationAction, -1, false, false, false },
        { "every off word: off", "off", &levelerContourMode, -1, false, false, false },
        { "active false forces off", "Soft", &levelerLimiterMode, 0, false, false, false },
        { "active true forces on", "off", &levelerLimiterMode, 1, false, false, true },
        { "compensation active overrides", "Learn", &levelerCompensationAction, 0, false, false, false },
        { "contour has no active property", "Soft", &levelerContourMode, 0, false, false, true },
        { "toggling leveler follows its state", "off", &levelerLimiterMode, -1, true, true, true },
    };

    for (const auto& c : cases)
    {
        juce::TextButton button (c.text);
        button.setClickingTogglesState (c.toggles);
        button.setToggleState (c.toggled, juce::dontSendNotification);

        if (c.mode != nullptr)
            button.getProperties().set (*c.mode, true);

        // Both active properties are set whatever the mode is. The contour case relies on this:
        // "Soft" with both at false stays on, which shows that this mode reads neither.
        if (c.active >= 0)
        {
            button.getProperties().set (levelerLimiterActive, c.active == 1);
            button.getProperties().set (levelerCompensationActionActive, c.active == 1);
        }

        EXPECT_EQ (getOnState (button), c.on) << c.name;
    }
}
} // namespace plugin_style_properties_test
