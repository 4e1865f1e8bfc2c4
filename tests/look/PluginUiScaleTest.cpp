#include "look/PluginUiScale.h"

#include <gtest/gtest.h>

TEST (PluginUiScale, ScaleFactorOfATextAndTheStoredPercentage)
{
    struct Case
    {
        const char* text;
        float factor;
        const char* stored;
    };
    const Case cases[] = {
        { "70%", 0.7f, "70%" },    { "150 %", 1.5f, "150%" }, { "69%", 1.0f, "100%" }, { "151%", 1.0f, "100%" },
        { "120", 1.2f, "120%" },   { "", 1.0f, "100%" },      { "abc", 1.0f, "100%" }, { "nan%", 1.0f, "100%" },
        { "125 %", 1.25f, "125%" }, { "112.6%", 1.126f, "113%" },
    };

    for (const auto& c : cases)
    {
        EXPECT_FLOAT_EQ (PluginUiScale::getScaleFactor (c.text), c.factor) << c.text;
        PluginUiScale::setScaleFactorText (c.text);
        EXPECT_EQ (PluginUiScale::getScaleFactorText(), c.stored) << c.text;
    }

    PluginUiScale::setScaleFactorText ("100%");
}

TEST (PluginUiScale, SettingsKeyRoundTrip)
{
    juce::PropertySet file (false);
    EXPECT_FALSE (file.containsKey ("scaleFactor"));
    PluginUiScale::setScaleFactorText ("140%");
    PluginUiScale::loadSettings (file); // a missing key means 100%
    EXPECT_EQ (PluginUiScale::getScaleFactorText(), "100%");

    file.setValue ("scaleFactor", "90 %");
    PluginUiScale::loadSettings (file);
    juce::PropertySet saved (false);
    PluginUiScale::saveSettings (saved);
    EXPECT_EQ (saved.getValue ("scaleFactor"), "90%");

    PluginUiScale::setScaleFactorText ("100%");
}
