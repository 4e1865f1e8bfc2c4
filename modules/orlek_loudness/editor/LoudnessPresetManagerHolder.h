// The top-level window of the preset or theme manager: "Preset Manager" or
// "Theme Manager", at least 800 x 480, always on top, with the manager as its
// owned content and a tooltip window of its own. The standard interface keeps
// at most one per type in a slot that owns it; the close button empties that
// slot, which deletes the window. Message thread.
#pragma once

#include "settings/LoudnessPresets.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class LoudnessAudioProcessor;
class LoudnessAudioProcessorEditor;
class LoudnessPresetManager;

class LoudnessPresetManagerHolder : public juce::DocumentWindow
{
public:
    LoudnessPresetManagerHolder (LoudnessAudioProcessor* processor, LoudnessAudioProcessorEditor* editor,
                                 PresetType type);
    ~LoudnessPresetManagerHolder() override;

    void closeButtonPressed() override;

    PresetType getPresetType() const noexcept { return presetType; }
    LoudnessPresetManager* getManager() const noexcept { return manager; }

private:
    const PresetType presetType;
    LoudnessPresetManager* manager = nullptr; // owned as the content
    LoudnessAudioProcessorEditor* const editor;
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessPresetManagerHolder)
};
