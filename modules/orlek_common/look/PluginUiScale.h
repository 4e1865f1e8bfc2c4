// The interface zoom (70 % to 150 %) as one process-wide text such as "100%",
// its conversion to a scale factor and its place in the per-user settings file
// (key "scaleFactor"). The editor sizes itself from it; the global settings
// count it among the values whose changes need saving.
#pragma once

#include "core/PluginProtector.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_data_structures/juce_data_structures.h>

#include <functional>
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

    // The combo-box item of a percentage: ids 1 to 9 for 70 % to 150 % in steps
    // of 10, and 100 % (id 4) for any text between or outside them.
    static constexpr int numItems = 9;
    static int getItemIdForText (const juce::String& text);
    static juce::String getTextForItemId (int itemId); // "100%" outside 1 to 9

    // Clears the box without notification and adds the nine items, "70% " + suffix
    // to "150% " + suffix.
    static void populateComboBox (juce::ComboBox& comboBox, const juce::String& suffix);

    // A choice in the box stores its percentage, then calls onChange when given.
    static void bindComboBox (juce::ComboBox& comboBox, std::function<void()> onChange);

    // Sets the desktop's scale (every window of the process follows), nudges the
    // enclosing window so that it lays itself out again at the new scale, and
    // gives the editor the size at its current position.
    static void applyToEditor (juce::AudioProcessorEditor& editor, float scale, int width, int height);
};
