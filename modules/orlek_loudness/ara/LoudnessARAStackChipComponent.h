// The strip of three chips, "Source", "Clip" and "Track" from left to right,
// for the levels at which the plug-in levels a host's audio. A chip shows
// whether its level has a target for the current selection (available),
// whether it is the level being edited (selected) and whether it is frozen;
// a click on an available chip makes its level the one being edited, and a
// chip's tooltip tells what that level does and which level is heard.
//
// The strip reads and changes the processor's ARA side through Levels;
// ProcessorLevels adapts a processor that keeps the current level, the
// remembered target of each level and attaches the current level's target
// (updateARATarget). Colours come from the look-and-feel manager's active
// palette. Message thread only; the target queries take the targets' own locks.
#pragma once

#include "ara/LoudnessARATypes.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <vector>

class LoudnessARATarget;
class LoudnessAudioProcessorEditor;
class PluginLookAndFeelManager;

namespace LoudnessChipStrip
{
struct Chip
{
    ARATargetMode mode = ARA_TARGET_MODE_AUDIO_SOURCE;
    juce::String text;
    bool selected = false;   // the level being edited
    bool emphasised = false; // an extra highlight (never set by the stack strip)
    bool available = false;  // the level has a remembered target
    bool marked = false;     // a marker (never set by the stack strip)
};
} // namespace LoudnessChipStrip

class LoudnessARAStackChipComponent : public juce::Component, public juce::TooltipClient
{
public:
    // What the strip needs of the processor's ARA side.
    class Levels
    {
    public:
        virtual ~Levels() = default;

        // The level being edited.
        virtual ARATargetMode getCurrentLevel() const = 0;

        // The remembered target of a level, or null.
        virtual LoudnessARATarget* getLevelTarget (ARATargetMode mode) const = 0;

        // Makes mode the level being edited and attaches its target to the
        // processor and the editor.
        virtual void editLevel (ARATargetMode mode) = 0;
    };

    // Levels of a processor with the members currentLevel, levelTargets
    // (indexed by ARATargetMode) and updateARATarget (editor).
    template <typename Processor>
    class ProcessorLevels : public Levels
    {
    public:
        ProcessorLevels (Processor& processorToUse, LoudnessAudioProcessorEditor* editorToUse)
            : processor (processorToUse), editor (editorToUse)
        {
        }

        ARATargetMode getCurrentLevel() const override { return processor.currentLevel; }

        LoudnessARATarget* getLevelTarget (ARATargetMode mode) const override
        {
            return mode >= 0 && mode < ARA_TARGET_MODE_COUNT ? processor.levelTargets[mode] : nullptr;
        }

        void editLevel (ARATargetMode mode) override
        {
            processor.currentLevel = mode;
            processor.updateARATarget (editor);
        }

    private:
        Processor& processor;
        LoudnessAudioProcessorEditor* editor;
    };

    // The levels of the chip positions, left to right: source, clip, track.
    static constexpr std::array<ARATargetMode, 3> s_chipModes { ARA_TARGET_MODE_AUDIO_SOURCE,
                                                                ARA_TARGET_MODE_PLAYBACK_REGION,
                                                                ARA_TARGET_MODE_REGION_SEQUENCE };

    // Starts with no chips; update fills them.
    LoudnessARAStackChipComponent (Levels& levels, PluginLookAndFeelManager& lookAndFeelManager);
    ~LoudnessARAStackChipComponent() override;

    // "Source", "Clip" or "Track" (any other mode), followed by " · Frozen"
    // when frozen. The Leveler page's commit row uses the same texts.
    juce::String getChipText (ARATargetMode mode, bool frozen) const;

    // Rebuilds the chips from the levels; repaints only when they changed.
    void update();

    const std::vector<LoudnessChipStrip::Chip>& getChips() const noexcept { return chips; }

    // The chip under a point of the component: min (n - 1, floor (x / (W / n))),
    // never below 0; -1 outside 0 <= x < W, 0 <= y < H or without chips.
    int getChipIndexAt (juce::Point<float> position) const;

    // Where chip index is drawn: {i·W/n + 1, 1, W/n - 2, H - 2}, sizes never below 0.
    juce::Rectangle<float> getChipBounds (int index) const;

    // The tooltip of the chip under a point of the component; empty outside it.
    juce::String getTooltipAt (juce::Point<int> position) const;

    // After a click has changed the level being edited and the strip has
    // updated (the control tab refreshes its commit controls).
    std::function<void()> onLevelChanged;

    void mouseDown (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;

    // The tooltip under the desktop mouse position.
    juce::String getTooltip() override;

private:
    // The level's name in lower case: "source", "clip" or "track".
    static juce::String getLevelName (ARATargetMode mode);

    // The level the user hears when the remembered targets form one stack
    // (the clip's track and source are the remembered ones): the highest
    // started level; ARA_TARGET_MODE_COUNT when none is started or the
    // targets are no stack.
    ARATargetMode getHeardLevel() const;

    Levels& levels;
    PluginLookAndFeelManager& manager;
    std::vector<LoudnessChipStrip::Chip> chips;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessARAStackChipComponent)
};
