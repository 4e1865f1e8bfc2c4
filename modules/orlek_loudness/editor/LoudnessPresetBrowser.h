// The standard interface's searchable preset chooser: a catalogue browser
// whose items are the presets list of the global settings (item id = list
// position + 1, the preset selector's id of that preset), which loads a preset
// by selecting it in the interface's preset selector. Its own controls: load
// the previous or the next preset of the current view, load "Full Reset", and
// three toggles for the product settings "resetOnPresetLoad",
// "loadPresetVisuals" and "loadPresetRanges", written to the settings file at
// once. The interface builds one, keeps it as a hidden child over its whole
// area and opens it from its preset launcher. Message thread only.
#pragma once

#include "ui/PluginCatalogBrowser.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

class LoudnessGuiStandard;

class LoudnessPresetBrowser : public PluginCatalogBrowser
{
public:
    explicit LoudnessPresetBrowser (LoudnessGuiStandard& gui);
    ~LoudnessPresetBrowser() override;

    // Configures and opens the browser on the current presets list.
    void showBrowser();

    // The catalogue items of the engine's presets list, the preset selector's
    // selection marked current.
    std::vector<Item> createItems() const;

    // The same for any list of preset objects and a selected id (0: none).
    static std::vector<Item> createItems (const juce::var& presets, int selectedId);

    // Loads the preset delta rows away in the current view (wrapping); the
    // browser stays open.
    void stepPreset (int delta);

    void resized() override;

    juce::TextButton& getPreviousButton() noexcept { return previousButton; }
    juce::TextButton& getNextButton() noexcept { return nextButton; }
    juce::TextButton& getFullResetButton() noexcept { return fullResetButton; }
    juce::ToggleButton& getResetOnPresetLoadToggle() noexcept { return resetOnPresetLoadToggle; }
    juce::ToggleButton& getLoadPresetVisualsToggle() noexcept { return loadPresetVisualsToggle; }
    juce::ToggleButton& getLoadPresetRangesToggle() noexcept { return loadPresetRangesToggle; }

private:
    // The chosen item's id through the preset selector (loads the preset).
    void selectPreset (const juce::String& itemId);
    void fullReset();
    void focusLauncher();
    // The toggles take the stored settings, without notification.
    void readToggles();
    // A clicked toggle's state into its setting, then the settings file is written.
    void storeToggle (const juce::ToggleButton& toggle);

    LoudnessGuiStandard& gui;

    juce::TextButton previousButton;
    juce::TextButton nextButton;
    juce::TextButton fullResetButton;
    juce::ToggleButton resetOnPresetLoadToggle { "Reset on preset load" };
    juce::ToggleButton loadPresetVisualsToggle { "Load preset visuals" };
    juce::ToggleButton loadPresetRangesToggle { "Load preset ranges" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessPresetBrowser)
};
