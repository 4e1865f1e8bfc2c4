// The leveler feature of the control tab: it builds the Leveling page, the
// first page of the control tab, with every control of the automatic leveler
// around the visualisation: the leveler's sub-pages along the left (target,
// attack and release, look-ahead, sidechain, low-level) with their footers,
// the preset, timing and output-type row above, and the compensation, guard
// mode, contour and limiter-mode row below. It owns no widgets: it fetches
// groups and buttons from the tab's registry and the parameter widgets from
// the main page set, arranges them with boxes of the tab's pool and sets their
// texts, enablement and handlers from the current parameters, from scratch on
// every build. The tab reaches it as a base (PluginOptionalBase), and it
// reaches the tab as its host. Message thread only.
#pragma once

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
};
