// The interface zoom (70 % to 150 %) as one process-wide text such as "100%",
// its conversion to a scale factor and its place in the per-user settings file
// (key "scaleFactor"). The editor sizes itself from it; the global settings
// count it among the values whose changes need saving.
#pragma once

#include "core/PluginProtector.h"

#include <juce_data_structures/juce_data_structures.h>

#include <mutex>

class PluginUiScale
{
public:
    PluginUiScale() = delete;

    struct Settings
    {
        juce::String scaleFactorText { "100%" }; // always 70 to 150 followed by "%"
    };

    // Held only while copying the text.
    static PluginProtector<Settings, true, std::mutex> settings;

    // The number before the first "%" over 100; 1.0 for anything that is not a
    // finite number from 70 to 150.
    static float getScaleFactor (const juce::String& text);

    // Stores the text's rounded percentage ("100%" for anything out of range).
    static void setScaleFactorText (const juce::String& text);
    static juce::String getScaleFactorText();

    // "scaleFactor" in the settings file.
    static void saveSettings (juce::PropertySet& properties);
    static void loadSettings (const juce::PropertySet& properties);
};
