// The leveler feature of the control tab: it builds the Leveling page, the
// first page of the control tab, with every control of the automatic leveler
// around the visualisation: the leveler's sub-pages along the left (target,
// attack and release, look-ahead, sidechain, low-level) with their footers,
// the preset, timing and output-type row above, and the compensation, guard
// mode, contour and limiter-mode row below, and in the plug-in edition, while
// the processor is bound to ARA, the ARA commit row at its foot (the
// sidechain sub-page never shows there). It owns no widgets: it fetches
// groups and buttons from the tab's registry and the parameter widgets from
// the main page set, arranges them with boxes of the tab's pool and sets their
// texts, enablement and handlers from the current parameters, from scratch on
// every build. The tab reaches it as a base (PluginOptionalBase), and it
// reaches the tab as its host. Message thread only.
#pragma once

#include "ara/LoudnessARATypes.h"
#include "core/PluginOptional.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

class LoudnessGuiTab;

class LoudnessGuiTabLevelerFeature : public PluginOptionalFeature<LoudnessGuiTab, LoudnessGuiTabLevelerFeature>
{
public:
    // The leveler tab kinds, the numbers the leveler bar's page list holds.
    enum LevelerKind : int
    {
        LEVELER_KIND_TARGET = 0,
        LEVELER_KIND_ATTACK_RELEASE = 1,
        LEVELER_KIND_LOOKAHEAD = 2,
        LEVELER_KIND_SIDECHAIN = 3,
        LEVELER_KIND_LOW_LEVEL = 4
    };

    // Builds and lays out the page; sets the tab's page id to the Leveling page's first.
    void updatePageLeveler();

    // A column holding the slider of a target float (149 primary, 199 secondary)
    // with the level unit of the leveler's loudness type, over a 22 px gap.
    juce::FlexBox* getGroupLevelerTargetLoudness (int floatIndex);

    // The same for a tolerance float (150, 200): the difference unit, the value
    // shown as "±" with two decimals, typed text read back from its digits.
    juce::FlexBox* getGroupLevelerTargetTolerance (int floatIndex);

    // The attack (or release) box of the "Ballistics" group: the unit combo box
    // over the two sliders of that unit, or with gate the gate mode box over the
    // gate's time and hold sliders; enabled from "rateMode" and "responseMode".
    juce::FlexBox* getGroupLevelerAttackReleaseMs (bool attack, bool gate);

    // The leveler tab kind the tab index selects in the page list; -1 when the
    // index lies outside it.
    static int getLevelerKind (const std::vector<int>& pages, int tabIndex) noexcept;

    // The contour button's caption for an "IIRContourTypeV2" value, the limiter
    // button's for a "limiterMode" value.
    static juce::String getContourCaption (int contourType);
    static juce::String getLimiterModeCaption (int limiterMode);

    // The guard tune button's tooltip for a "guardMode" value.
    static juce::String getGuardTuneTooltip (int guardMode);

    //==============================================================================
    // The plug-in's ARA commit row (LoudnessARACommitRow.cpp): the stack chip
    // strip, the current level's target selector, "Start leveling" and
    // "Freeze", working on the remembered target of the current level.

    // Appends the row's items to a row container: without a binding one empty
    // growing item; otherwise installs the buttons' click handlers, updates
    // them, and appends strip, selector, start button (left out while the
    // attached target is shown frozen) and freeze button.
    void appendLevelerARACommitItems (juce::FlexBox& row);

    // Texts, enablement and tooltips of the two buttons from the target's
    // stage, freeze and task state; nothing without a binding.
    void updateLevelerARACommitControls();

    // What the buttons show for one situation of the target: the pure rule
    // behind updateLevelerARACommitControls.
    struct CommitRowState
    {
        bool hasTarget = false;
        ARATargetStage stage = ARA_TARGET_STAGE_NONE;
        bool shownFrozen = false;         // T's isShownFrozen()
        bool frozenResultReady = false;   // T's isFrozenResultReady()
        bool readyToLoad = false;         // T's isReadyToLoad()
        juce::String blocked;             // the start-blocked text for T (or none)
        ARATargetTask task = ARA_TARGET_TASK_NONE;
        double progress = 0.0;
        juce::String status;
        bool otherTaskRunning = false;    // a task of the document runs
        juce::String levelsAboveNote;     // the note on the levels above, for a stack
    };

    struct CommitButton
    {
        juce::String text;
        bool enabled = false;
        juce::String tooltip;

        bool operator== (const CommitButton& other) const
        {
            return text == other.text && enabled == other.enabled && tooltip == other.tooltip;
        }
    };

    struct CommitRowButtons
    {
        CommitButton start, freeze;
    };

    static CommitRowButtons getCommitRowButtons (const CommitRowState& state);

    // The note on the levels above a target (without the joining ". "): the
    // started levels above the current one, "clip" before "track".
    static juce::String getLevelsAboveNote (ARATargetMode level, bool clipStarted, bool trackStarted, bool shownFrozen);

private:
    // The single row of a group (setupGroup) laid out in its content bounds for
    // the preset.
    void layOutGroupRow (const char* group, juce::FlexBox& row, int preset);

    void buildHeaderRows();
    void buildBottomRow();
    void buildLeftColumnGroups();
    void buildBallistics();
    void buildFooter (int kind);

    // A column of a 4 px gap, the slider (growing) and a 22 px gap.
    juce::FlexBox* getGroupThresholdSlider (int floatIndex, bool enabled, const juce::String& suffix);

    // The mode combo box (growing), a 5 px gap and the settings button (60 px)
    // in a 22 px row, laid out in the footer group's content bounds.
    void layOutFooterRow (const char* title, const char* key, juce::Component* combo, juce::Button* button);

    // The commit row's clicks.
    void clickARAStart();
    void clickARAFreeze();
};
