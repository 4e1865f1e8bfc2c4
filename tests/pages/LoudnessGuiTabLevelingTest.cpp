// The Leveling page: its geometry, the leveler tabs and their groups and
// footers, the compensation action, contour and limiter-mode cycling, the
// guard tune button and popup, the tolerance text and the gate controls.
#include "StandardPagesFixture.h"

#include "engine/Loudness.h"
#include "look/PluginMaterialIcons.h"
#include "look/PluginStyleProperties.h"

namespace loudness_gui_tab_leveling_test
{
namespace
{
// Each test starts with page 0 on screen. From there it writes parameters into the engine, runs a
// layout pass and reads back the bounds, texts, enablement and style flags of the page's controls.
// A parameter written through the engine needs layOut(), or a helper that calls it, before the
// controls are checked.
class Leveling : public StandardPages
{
protected:
    // The base fixture is set up first, because showPage() and the helpers below work on the page
    // it provides.
    void SetUp() override
    {
        StandardPages::SetUp();
        showPage (0);
    }

    // The leveler tab at the position, as a click on it leaves it.
    void showLevelerTab (int position)
    {
        // The index is stored without a range check, so a test can also pass 9 or -1 and see how
        // the layout copes with a position that has no tab.
        standard().m_levelerTabIndex = position;
        layOut();
    }

    // A press with the modifiers, then the click that follows it.
    static void click (juce::Button& button, juce::ModifierKeys modifiers)
    {
        // The modifiers have to be in place before the button goes down, since the press is the
        // moment at which the page can note a popup click. They are cleared again before
        // onClick(), so the click handler cannot read them live and has to rely on what the press
        // recorded. currentModifiers is static in JUCE, so leaving it set would leak into later
        // tests.
        juce::ModifierKeys::currentModifiers = modifiers;
        button.setState (juce::Button::buttonDown);
        button.setState (juce::Button::buttonNormal);
        juce::ModifierKeys::currentModifiers = {};
        // The handler is called directly, which bypasses JUCE's own check for a disabled button. A
        // test can thus prove that the handler itself refuses to act. The button must have an
        // onClick assigned.
        button.onClick();
    }

    static bool active (const juce::Component& component, const juce::Identifier& property)
    {
        return PluginStyleProperties::get (component, property);
    }

    // The text alone does not identify a button: the knee buttons of several tabs share
    // "<settings>" and differ by their key.
    juce::TextButton& registryButton (const char* text, const char* key) { return standard().getButton (text, key); }
};

const juce::ModifierKeys plain;
const juce::ModifierKeys rightButton { juce::ModifierKeys::rightButtonModifier };
} // namespace

// Checks the page in its initial state, mostly by distances between neighbours, so few numbers
// depend on the size of the window.
TEST_F (Leveling, GeometryOfTheColumnsAndTheBottomRow)
{
    auto& s = standard();
    EXPECT_EQ (s.getCurrentPageId(), LoudnessGuiTab::PAGE_LEVELING);

    // The leveler tabs 32 px wide beside a left column of 209 px (its groups
    // keep 2 px margins), then the visualisation's group.
    const auto tabs = boundsOf (*s.m_levelerTabs);
    EXPECT_EQ (tabs.getWidth(), 32);
    EXPECT_EQ (tabs.getX(), 2);
    const auto loudness = boundsOf (group ("Loudness"));
    const auto footer = boundsOf (group ("Tolerance mode", "levelerTargetFooter"));
    const auto viz = boundsOf (group ("Visualization"));
    // The tabs span 2 to 34. After 2 px the column starts at 36 and the group's margin puts it at
    // 38. With 209 - 4 = 205 px it ends at 243, the column at 245, and the visualisation's group
    // starts at 247, its own margin included.
    EXPECT_EQ (loudness.getX(), tabs.getRight() + 2 + 2);
    EXPECT_EQ (loudness.getWidth(), 209 - 4);
    EXPECT_EQ (footer.getX(), loudness.getX());
    EXPECT_EQ (footer.getWidth(), 209 - 4);
    EXPECT_EQ (viz.getX() - 2, tabs.getRight() + 2 + 209);
    EXPECT_EQ (footer.getHeight(), 52);
    // The footer is pinned to the bottom, 2 px above the page's edge.
    EXPECT_EQ (footer.getBottom(), s.getHeight() - 2);
    EXPECT_GE (group ("Tolerance").getHeight(), 117);

    // Below the visualisation: compensation and guard growing 1.3 : 1, contour
    // and limiter 124 px each, 5 px apart and 8 px short of the edge.
    const auto compensation = boundsOf (group ("Compensation"));
    const auto guard = boundsOf (group ("Guard Mode"));
    const auto contour = boundsOf (group ("Contour"));
    const auto limiter = boundsOf (group ("Limiter"));
    EXPECT_EQ (contour.getWidth(), 124);
    EXPECT_EQ (limiter.getWidth(), 124);
    EXPECT_EQ (guard.getX(), compensation.getRight() + 5);
    EXPECT_EQ (contour.getX(), guard.getRight() + 5);
    EXPECT_EQ (limiter.getX(), contour.getRight() + 5);
    EXPECT_EQ (limiter.getRight(), viz.getRight() - 8);
    // Widths are whole pixels, so the 1.3 : 1 share can only be met approximately. The tolerance
    // of 0.02 absorbs the rounding.
    EXPECT_NEAR ((double) compensation.getWidth() / guard.getWidth(), 1.3, 0.02);
    EXPECT_EQ (compensation.getHeight(), 52);
    EXPECT_EQ (compensation.getY(), viz.getBottom() + 4);

    // Rows of buttons: the contour button fills its group's content row.
    auto* contourButton = s.getContourButton();
    // The row is inset by 10 px at either side, 124 - 2 * 10 = 104, and starts 18 px below the top
    // of the group.
    EXPECT_EQ (boundsOf (*contourButton), juce::Rectangle<int> (contour.getX() + 10, contour.getY() + 18, 104, 22));
    EXPECT_EQ (boundsOf (*s.getCompensationActionButton()).getWidth(), 60);
    EXPECT_EQ (boundsOf (*slider (FloatParam::compensationGainDeltaDb)).getWidth(), 88);
}

// Walks through the tabs and checks in both directions: the groups of the current tab are placed,
// and those of the other tabs are not.
TEST_F (Leveling, EachLevelerTabShowsItsGroupsAndFooter)
{
    auto& s = standard();
    const auto pages = s.getLevelerTabPages();
    // The table below uses "kind" as the tab's position as well. That holds only while all five
    // tabs are present, so a different count ends the test here instead of producing misleading
    // failures further down.
    ASSERT_EQ (pages.size(), 5u); // outside the standalone application the sidechain tab is there

    const struct
    {
        int kind;
        std::vector<const char*> groups;
        const char* footerTitle;
        const char* footerKey;
        int footerCombo;
        // The key of the settings button beside the footer's box, or null for the look-ahead tab,
        // which has none.
        const char* knee;
    } kinds[] {
        { 0, { "Loudness", "Tolerance" }, "Tolerance mode", "levelerTargetFooter", IntParam::toleranceMode, "levelerDyn" },
        { 1, { "Ballistics" }, "Response mode", "levelerBallisticsFooter", IntParam::responseMode, "levelerRange" },
        { 2, { "Look-ahead" }, "Look-ahead mode", "levelerLookaheadFooter", IntParam::lookaheadModeV2, nullptr },
        { 3, { "Sidechain threshold" }, "Sidechain mode", "levelerSidechainFooter", IntParam::sidechainModeV2, "levelerSidechainKnee" },
        { 4, { "Low-Level threshold" }, "Low-Level type", "levelerLowLevelFooter", IntParam::lowLevelTypeV3, "levelerLowLevelKnee" },
    };
    const char* allGroups[] { "Loudness", "Tolerance", "Ballistics", "Look-ahead", "Sidechain threshold", "Low-Level threshold" };

    for (const auto& k : kinds)
    {
        SCOPED_TRACE (k.kind);
        showLevelerTab (k.kind);
        for (const auto* name : allGroups)
        {
            // The names are compared as juce::String, because == on two const char* would compare
            // addresses and not the text.
            const bool expected = std::find_if (k.groups.begin(), k.groups.end(), [name] (auto* g) { return juce::String (g) == name; })
                                  != k.groups.end();
            EXPECT_EQ (placed (&group (name)), expected) << name;
        }
        EXPECT_TRUE (placed (&group (k.footerTitle, k.footerKey)));
        EXPECT_TRUE (placed (combo (k.footerCombo)));
        const auto footer = boundsOf (group (k.footerTitle, k.footerKey));
        const auto box = boundsOf (*combo (k.footerCombo));
        // The box sits 18 px below the top of the footer, the same offset as the contour button in
        // its group.
        EXPECT_EQ (box.getY(), footer.getY() + 18);
        if (k.knee != nullptr)
        {
            auto& knee = registryButton ("<settings>", k.knee);
            EXPECT_TRUE (placed (&knee));
            EXPECT_EQ (boundsOf (knee).getWidth(), 60);
            // The last control of a footer ends 10 px before the group's right edge, 8 px of inset
            // plus a 2 px margin. With a knee button that is the button; without one the box
            // itself grows to this edge, as the else branch checks.
            EXPECT_EQ (boundsOf (knee).getRight(), footer.getRight() - 8 - 2);
        }
        else
        {
            EXPECT_EQ (box.getRight(), footer.getRight() - 8 - 2);
        }
    }

    // A tab index outside the list: an empty left column, no footer controls.
    showLevelerTab (9);
    for (const auto* name : allGroups)
        EXPECT_FALSE (placed (&group (name))) << name;
    for (const auto& k : kinds)
    {
        EXPECT_FALSE (placed (&group (k.footerTitle, k.footerKey))) << k.footerTitle;
        EXPECT_FALSE (placed (combo (k.footerCombo))) << k.footerTitle;
    }
    EXPECT_TRUE (placed (&group ("Visualization")));
    // A negative position must not fall back to the first tab, whose "Loudness" group would then
    // be placed.
    showLevelerTab (-1);
    EXPECT_FALSE (placed (&group ("Loudness")));
}

// Covers what the sidechain and low-level tabs change with their mode: the secondary target
// groups, the threshold slider and the knee button.
TEST_F (Leveling, SecondaryTargetsKneesAndThresholdsFollowTheirModes)
{
    const struct
    {
        int kind;
        int modeParam;
        int mode;
        // The three flags are kept apart because they do not move together. Hold uses a threshold
        // but no knee, Engage has both without a secondary target, and only the two target modes
        // show all three.
        bool secondary, thresholdEnabled, kneeEnabled;
        int thresholdSlider;
        const char* knee;
    } cases[] {
        { 3, IntParam::sidechainModeV2, 3, false, false, false, FloatParam::sidechainThreshold, "levelerSidechainKnee" }, // Direct
        { 3, IntParam::sidechainModeV2, 4, true, true, true, FloatParam::sidechainThreshold, "levelerSidechainKnee" },    // Engage Trg
        { 3, IntParam::sidechainModeV2, 1, false, true, true, FloatParam::sidechainThreshold, "levelerSidechainKnee" },   // Engage
        { 4, IntParam::lowLevelTypeV3, 1, false, true, false, FloatParam::lowLevelThreshold, "levelerLowLevelKnee" },     // Hold
        { 4, IntParam::lowLevelTypeV3, 4, true, true, true, FloatParam::lowLevelThreshold, "levelerLowLevelKnee" },       // Target
        { 4, IntParam::lowLevelTypeV3, 0, false, false, false, FloatParam::lowLevelThreshold, "levelerLowLevelKnee" },    // Disabled
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.kind) + " mode " + juce::String (c.mode));
        // The mode is written before the tab is shown, because showLevelerTab() runs the layout
        // pass that picks it up.
        engine().setInt (c.modeParam, c.mode, false);
        showLevelerTab (c.kind);
        // The key separates this group from the main "Loudness" group of the first tab, which has
        // the same title.
        auto& secondaryLoudness = group ("Loudness", "levelerSecondaryLoudness");
        EXPECT_EQ (placed (&secondaryLoudness), c.secondary);
        EXPECT_EQ (placed (&group ("Tolerance", "levelerSecondaryTolerance")), c.secondary);
        EXPECT_EQ (placed (slider (FloatParam::secondaryLoudness)), c.secondary);
        EXPECT_EQ (slider (c.thresholdSlider)->isEnabled(), c.thresholdEnabled);
        EXPECT_EQ (registryButton ("<settings>", c.knee).isEnabled(), c.kneeEnabled);
        if (c.secondary)
        {
            // The secondary slider lies in its own group, under the threshold group.
            const auto inside = boundsOf (secondaryLoudness).contains (boundsOf (*slider (FloatParam::secondaryLoudness)));
            EXPECT_TRUE (inside);
            EXPECT_GT (secondaryLoudness.getY(), group (c.kind == 3 ? "Sidechain threshold" : "Low-Level threshold").getY());
        }
    }
}

// Timing mode 4 switches levels to dBFS and differences to dB; the other modes tried read LUFS and
// LU. The channel link is varied along with the timing to show that it has no say in the unit.
TEST_F (Leveling, UnitsFollowTheLevelersLoudnessType)
{
    const struct
    {
        int timing;
        bool linked;
        const char *level, *delta;
    } cases[] { { 4, false, " dBFS", " dB" }, { 4, true, " dBFS", " dB" }, { 3, false, " LUFS", " LU" }, { 0, true, " LUFS", " LU" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.timing);
        engine().setInt (IntParam::timingModeV3, c.timing, false);
        engine().setBool (BoolParam::channelLink, c.linked, false);
        layOut();
        // These sliders belong to different leveler tabs, so at least some are off screen here.
        // One layout pass has to update their units all the same.
        for (const int index : { FloatParam::targetLoudnessV2, FloatParam::secondaryLoudness, FloatParam::lowLevelThreshold,
                                 FloatParam::sidechainThreshold })
            EXPECT_EQ (slider (index)->getTextValueSuffix(), c.level) << PluginParams::getFloatParamId (index);
        for (const int index : { FloatParam::targetTolerance, FloatParam::secondaryTolerance })
            EXPECT_EQ (slider (index)->getTextValueSuffix(), c.delta);
    }

    // The tolerance shows a sign and two decimals; a typed number is read from its digits.
    engine().setInt (IntParam::timingModeV3, 0, false);
    engine().setFloat (FloatParam::targetTolerance, 1.5f, false);
    layOut();
    auto& tolerance = *slider (FloatParam::targetTolerance);
    // The literal is split after \xb1 because a hex escape takes in all hex digits that follow it.
    // Written in one piece, the "1" of "1.50" would become part of the escape. The two bytes are
    // the UTF-8 form of the plus-minus sign.
    EXPECT_EQ (textOf (tolerance), juce::String::fromUTF8 ("\xc2\xb1" "1.50 LU"));
    EXPECT_EQ (tolerance.getTextFromValue (0.0), juce::String::fromUTF8 ("\xc2\xb1" "0.00 LU"));
    EXPECT_DOUBLE_EQ (tolerance.getValueFromText (juce::String::fromUTF8 ("\xc2\xb1" "1.50 LU")), 1.5);
    // The synchronous notification makes the slider's callback run inside setValue(), so the
    // engine already holds the 2.0 when the next line reads it.
    tolerance.setValue (tolerance.getValueFromText ("2"), juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (engine().floatValues[FloatParam::targetTolerance], 2.0f);
}

// Follows the one button through its three roles. At zero it reads "Learn" and starts learning,
// while learning it reads "Lock" and stores the result, and with a stored value it reads "Reset"
// and clears it. The sections build on each other, so their order matters.
TEST_F (Leveling, CompensationActionLearnResetAndLock)
{
    auto& s = standard();
    auto& button = *s.getCompensationActionButton();
    auto& value = *slider (FloatParam::compensationGainDeltaDb);
    const bool application = PluginEdition::isApplication();

    // Nearly zero: nothing is stored.
    engine().setFloat (FloatParam::compensationGainDeltaDb, 0.004f, false);
    layOut();
    EXPECT_EQ (button.getButtonText(), "Learn");
    EXPECT_EQ (button.getTooltip(), application ? "Start learning compensation from the selected output meter"
                                                : "Measure compensation from the selected output when Freeze renders");
    EXPECT_TRUE (active (button, PluginStyleProperties::levelerCompensationAction));
    EXPECT_FALSE (active (button, PluginStyleProperties::levelerCompensationActionActive));
    EXPECT_EQ (textOf (value), "0.00 dB");
    EXPECT_TRUE (value.isEnabled());
    // The caption follows the state of the engine. A button toggling by itself would add a second
    // state that could disagree with it.
    EXPECT_FALSE (button.getClickingTogglesState());

    // A stored value: the click resets it without learning.
    engine().setFloat (FloatParam::compensationGainDeltaDb, -0.02f, false);
    layOut();
    EXPECT_EQ (button.getButtonText(), "Reset");
    EXPECT_EQ (button.getTooltip(), "Reset stored compensation to 0.00 dB");
    EXPECT_TRUE (active (button, PluginStyleProperties::levelerCompensationActionActive));
    EXPECT_EQ (textOf (value), "-0.02 dB");
    button.onClick();
    EXPECT_EQ (engine().floatValues[FloatParam::compensationGainDeltaDb], 0.0f);
    EXPECT_FALSE (engine().getCompensationLearn());
    // There is no layOut() between the click and this check, so the click handler has to refresh
    // the caption itself.
    EXPECT_EQ (button.getButtonText(), "Learn");

    // Learning: "Lock", the slider disabled and showing the live value.
    button.onClick();
    EXPECT_TRUE (engine().getCompensationLearn());
    EXPECT_EQ (button.getButtonText(), "Lock");
    // No audio runs in the test, so the learned result is written into the process state by hand.
    // The live and the display value are set alike, so the text and the stored gain are both
    // expected to be -1.25.
    engine().getProcessStateForUpdate().globalCorrectionLearnState.liveGainDeltaDb = -1.25f;
    engine().getProcessStateForUpdate().globalCorrectionLearnState.displayGainDeltaDb = -1.25f;
    layOut();
    EXPECT_FALSE (value.isEnabled());
    EXPECT_EQ (textOf (value), "-1.25 dB");
    EXPECT_TRUE (active (button, PluginStyleProperties::levelerCompensationActionActive));

    // Locking stores the learned value, which the button then offers to reset.
    button.onClick();
    // Locking ends learning and writes the -1.25 dB into the parameter. As that is no longer zero,
    // the caption goes straight to "Reset" and not back to "Learn".
    EXPECT_FALSE (engine().getCompensationLearn());
    EXPECT_FLOAT_EQ (engine().floatValues[FloatParam::compensationGainDeltaDb], -1.25f);
    EXPECT_EQ (button.getButtonText(), "Reset");
    layOut();
    EXPECT_TRUE (value.isEnabled());

    // Typed text is read from its digits.
    EXPECT_DOUBLE_EQ (value.getValueFromText ("-0.75 dB"), -0.75);
}

// Covers the button's two click directions, its captions, and the two conditions that lock it:
// traditional timing and existing analysis results.
TEST_F (Leveling, ContourCyclingAndEnablement)
{
    auto& s = standard();
    auto& contour = *s.getContourButton();

    const struct
    {
        int from;
        bool popup;
        // A plain click steps up through the types 0 to 4 and wraps from 4 to 0; a popup click
        // steps down and wraps from 0 to 4. A value outside the list enters at the end the step
        // comes from: 9 becomes 0, or 4 with a popup click. It is not clamped to 4 first, as a
        // popup click would then give 3.
        int to;
    } steps[] { { 4, false, 0 }, { 0, true, 4 }, { 0, false, 1 }, { 2, true, 1 }, { 9, false, 0 }, { 9, true, 4 } };
    for (const auto& step : steps)
    {
        // Written directly: the store's setter would bring 9 into the list.
        engine().intValues[IntParam::IIRContourTypeV2] = step.from;
        click (contour, step.popup ? rightButton : plain);
        EXPECT_EQ (engine().intValues[IntParam::IIRContourTypeV2], step.to) << step.from << (step.popup ? " popup" : "");
        // The note made by the press has to be cleared by the click, or the next plain click would
        // step backwards. The default of true makes the check fail as well if the property is
        // missing altogether.
        EXPECT_FALSE ((bool) contour.getProperties().getWithDefault ("levelerContourPopupPress", true));
    }

    // Captions by contour type.
    const char* captions[] { "LUFS", "ECMA-418", "ITU-R 468", "A-Weighting", "C-Weighting" };
    // The array's position is the contour type, so the order of the captions matters.
    for (int type = 0; type < 5; ++type)
    {
        engine().setInt (IntParam::IIRContourTypeV2, type, false);
        layOut();
        EXPECT_EQ (contour.getButtonText(), captions[type]);
    }
    // A type outside the list gets a caption of its own, which differs from the "LUFS" of type 0.
    EXPECT_EQ (LoudnessGuiTabLevelerFeature::getContourCaption (7), "K-weighting");
    EXPECT_TRUE (active (contour, PluginStyleProperties::levelerContourMode));

    // Traditional timing measures RMS: disabled, and a click changes nothing.
    engine().setInt (IntParam::IIRContourTypeV2, 1, false);
    engine().setInt (IntParam::timingModeV3, 4, false);
    layOut();
    EXPECT_FALSE (contour.isEnabled());
    // click() calls the handler even though the button is disabled, so the unchanged type shows
    // that the handler checks the condition itself.
    click (contour, plain);
    EXPECT_EQ (engine().intValues[IntParam::IIRContourTypeV2], 1);

    // Once analysis results exist it is fixed too.
    engine().setInt (IntParam::timingModeV3, 3, false);
    const struct
    {
        OptimizationState state;
        bool enabled;
    } states[] { { OPTIMIZATION_STATE_ANALYZING, true }, { OPTIMIZATION_STATE_ANALYZED, false }, { OPTIMIZATION_STATE_FINISHED, false },
                 { OPTIMIZATION_STATE_CLEARED, true } };
    for (const auto& state : states)
    {
        engine().setOptimizationState (state.state);
        layOut();
        EXPECT_EQ (contour.isEnabled(), state.enabled) << (int) state.state;
        click (contour, plain);
        // Each pass starts from type 1. An enabled button steps on to 2, a locked one leaves the
        // 1. The type is then put back so that the next state starts from the same place.
        EXPECT_EQ (engine().intValues[IntParam::IIRContourTypeV2], state.enabled ? 2 : 1);
        engine().setInt (IntParam::IIRContourTypeV2, 1, false);
    }
}

// Tests the cycling by itself first, then the caption and light for each mode set through the
// engine.
TEST_F (Leveling, LimiterModeCyclingCaptionAndLight)
{
    auto& s = standard();
    auto& limiter = *s.getLimiterModeButton();

    const struct
    {
        int from;
        // The directions are the reverse of the contour button's. A plain click goes 0, 2, 1, 0,
        // which reads OFF, Peak, True Peak, OFF, and a popup click goes the other way round. The
        // unknown mode 7 is handled like 0, giving 2 or 1.
        int plainTo, popupTo;
    } steps[] { { 0, 2, 1 }, { 1, 0, 2 }, { 2, 1, 0 }, { 7, 2, 1 } };
    for (const auto& step : steps)
    {
        // Written directly: the store's setter would bring 7 into the list.
        engine().intValues[IntParam::limiterMode] = step.from;
        click (limiter, plain);
        EXPECT_EQ (engine().intValues[IntParam::limiterMode], step.plainTo) << step.from;
        // The first click has moved the mode on, so the starting value is written again before the
        // popup click is tried.
        engine().intValues[IntParam::limiterMode] = step.from;
        click (limiter, rightButton);
        EXPECT_EQ (engine().intValues[IntParam::limiterMode], step.popupTo) << step.from;
    }

    const struct
    {
        int mode;
        const char* caption;
        bool lit;
    } modes[] { { 0, "OFF", false }, { 1, "True Peak", true }, { 2, "Peak", true } };
    for (const auto& m : modes)
    {
        engine().setInt (IntParam::limiterMode, m.mode, false);
        layOut();
        EXPECT_EQ (limiter.getButtonText(), m.caption);
        // Two flags are in play: this one lights the button while the limiter is on, and
        // levelerLimiterMode below stays set in all three modes.
        EXPECT_EQ (active (limiter, PluginStyleProperties::levelerLimiterActive), m.lit);
        EXPECT_TRUE (active (limiter, PluginStyleProperties::levelerLimiterMode));
        EXPECT_EQ (limiter.getTooltip(), "Limiter mode. Determines the behavior of the limiter.");
    }
}

// The guard mode decides which guard parameters matter, and the tooltip and the popup menu have to
// agree on that choice.
TEST_F (Leveling, GuardTuneButtonTooltipAndPopupItems)
{
    auto& s = standard();
    auto& tune = registryButton ("<tune>", "guardMode");

    // T, R, S, W by "guardMode": the lines' openings.
    const struct
    {
        int mode;
        bool enabled;
        std::vector<const char*> lines;
        // In modes 1 to 3 the menu has two items per tooltip line: 3 lines give 6, 2 give 4 and 4
        // give 8. Mode 0 is the exception, with all four lines in the tooltip, two items in the
        // menu and the button disabled.
        int items;
    } cases[] {
        { 0, false, { "Tail percentile", "Transient percentile", "Guard window", "Tail-only suppression" }, 2 },
        { 1, true, { "Tail percentile", "Guard window", "Tail-only suppression" }, 6 },
        { 2, true, { "Transient percentile", "Guard window" }, 4 },
        { 3, true, { "Tail percentile", "Transient percentile", "Guard window", "Tail-only suppression" }, 8 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.mode);
        engine().setInt (IntParam::guardMode, c.mode, false);
        layOut();
        EXPECT_EQ (tune.isEnabled(), c.enabled);
        const auto lines = juce::StringArray::fromLines (tune.getTooltip());
        ASSERT_EQ (lines.size(), (int) c.lines.size());
        for (size_t i = 0; i < c.lines.size(); ++i)
            EXPECT_TRUE (lines[(int) i].startsWith (c.lines[i])) << lines[(int) i];

        // Building the menu lends it controls of the page and lists them here, one per item.
        std::vector<juce::Component*> lent;
        auto menu = s.buildGuardSettingsPopupMenu (lent);
        int count = 0;
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            EXPECT_EQ (it.getItem().itemID, ++count);
        EXPECT_EQ (count, c.items);
        EXPECT_EQ ((int) lent.size(), c.items);
        // The controls must be handed back before the next mode is tried, because the page lays
        // them out again and builds the next menu from them.
        s.returnFromPopup (lent);
        for (auto* component : lent)
            EXPECT_EQ (component->getParentComponent(), &s);
    }

    // The sliders carry their units whatever the mode; the tail suppression in dB.
    EXPECT_EQ (slider (FloatParam::tailPercentile)->getTextValueSuffix(), " %");
    EXPECT_EQ (slider (FloatParam::transientPercentile)->getTextValueSuffix(), " %");
    EXPECT_EQ (slider (FloatParam::tailSuppressionDb)->getTextValueSuffix(), " dB");
    EXPECT_EQ (slider (FloatParam::guardWindowMs)->getTextValueSuffix(), " ms");
}

// One long sequence in which each section starts from the parameters the previous one left behind.
// It goes from the compressor's controls through the units and the disabling modes to the gate
// tab.
TEST_F (Leveling, BallisticsTabsAttackReleaseAndGateControls)
{
    auto& s = standard();
    showLevelerTab (1);
    auto& ballistics = group ("Ballistics");
    // The group is found by its name but displays no title, because the tab bar takes that place.
    EXPECT_EQ (ballistics.getText(), "");

    // COMP: the unit boxes and the rate box; the tab bar in the group's header.
    engine().setInt (IntParam::responseMode, 1, false);
    engine().setInt (IntParam::rateMode, 1, false);
    engine().setInt (IntParam::attackUnits, 1, false);
    // The unit selects which of several sliders is placed for the same time: 1 shows the
    // millisecond slider, 2 the beats, 0 the samples and TIME_UNITS_LOOKAHEAD the percentage.
    engine().setInt (IntParam::releaseUnits, 2, false);
    s.m_ballisticsTabs->setCurrentTabIndex (0);
    layOut();
    EXPECT_TRUE (placed (combo (IntParam::attackUnits)));
    EXPECT_TRUE (placed (combo (IntParam::rateMode)));
    EXPECT_TRUE (placed (slider (FloatParam::attackMs)));
    EXPECT_TRUE (placed (slider (FloatParam::attackHoldMs)));
    EXPECT_TRUE (placed (slider (FloatParam::releaseBeatsNum)));
    EXPECT_FALSE (placed (slider (FloatParam::attack)));
    EXPECT_EQ (slider (FloatParam::attackMs)->getTextValueSuffix(), " ms");
    EXPECT_EQ (slider (FloatParam::attackRate)->getTextValueSuffix(), " dB/s");
    EXPECT_TRUE (slider (FloatParam::attackMs)->isEnabled());
    EXPECT_TRUE (combo (IntParam::rateMode)->isEnabled());
    const auto bar = boundsOf (*s.m_ballisticsTabs);
    EXPECT_EQ (bar.getWidth(), 80);
    EXPECT_EQ (bar.getHeight(), 24);
    // The 24 px bar starts 6 px above the group, so it reaches 18 px into it.
    EXPECT_EQ (bar.getY(), ballistics.getY() - 6);
    EXPECT_EQ (bar.getCentreX(), ballistics.getBounds().getCentreX());
    EXPECT_TRUE (placed (toggle (BoolParam::vibeCheck)));

    // Low-latency timing runs without a look-ahead: the look-ahead unit is not
    // offered and its percentages, which time nothing there, are disabled.
    engine().setInt (IntParam::attackUnits, TIME_UNITS_LOOKAHEAD, false);
    for (const bool lowLatency : { false, true })
    {
        SCOPED_TRACE (lowLatency ? "low latency" : "look-ahead");
        engine().setBool (BoolParam::timingLowLatency, lowLatency, false);
        layOut();
        EXPECT_TRUE (placed (slider (FloatParam::attackLookaheadPercent)));
        EXPECT_EQ (slider (FloatParam::attackLookaheadPercent)->isEnabled(), ! lowLatency);
        EXPECT_EQ (slider (FloatParam::attackHoldLookaheadPercent)->isEnabled(), ! lowLatency);
        // The box's item IDs are the unit's value plus one, since JUCE does not allow an item ID
        // of 0.
        EXPECT_EQ (combo (IntParam::attackUnits)->isItemEnabled (TIME_UNITS_LOOKAHEAD + 1), ! lowLatency);
        EXPECT_TRUE (combo (IntParam::releaseUnits)->isItemEnabled (TIME_UNITS_MS + 1));
    }
    // Low latency is still on after the loop and stays on to the end of the test. The enabled
    // sliders checked below therefore also show that it does not disable times in samples or the
    // gate times.
    engine().setInt (IntParam::attackUnits, 1, false);
    layOut();

    // An automatic response disables every ballistics control.
    engine().setInt (IntParam::responseMode, 0, false);
    layOut();
    // FloatParam::release is in the list although the release is shown in beats here: sliders of
    // units not selected are disabled too.
    for (const int index : { FloatParam::attackMs, FloatParam::attackHoldMs, FloatParam::releaseBeatsNum, FloatParam::release })
        EXPECT_FALSE (slider (index)->isEnabled()) << PluginParams::getFloatParamId (index);
    EXPECT_FALSE (combo (IntParam::attackUnits)->isEnabled());
    EXPECT_FALSE (combo (IntParam::rateMode)->isEnabled());

    // Times in samples read " smp"; rate mode 2 disables the times as an automatic response does.
    engine().setInt (IntParam::responseMode, 1, false);
    engine().setInt (IntParam::attackUnits, 0, false);
    for (const int rateMode : { 1, 2 })
    {
        engine().setInt (IntParam::rateMode, rateMode, false);
        layOut();
        EXPECT_TRUE (placed (slider (FloatParam::attack)));
        EXPECT_EQ (slider (FloatParam::attack)->getTextValueSuffix(), " smp");
        EXPECT_EQ (slider (FloatParam::attack)->isEnabled(), rateMode != 2) << rateMode;
        EXPECT_EQ (slider (FloatParam::releaseBeatsNum)->isEnabled(), rateMode != 2) << rateMode;
        EXPECT_EQ (combo (IntParam::attackUnits)->isEnabled(), rateMode != 2) << rateMode;
    }
    // Leaves the rate mode that disables the times, so that the gate checks begin from an ordinary
    // state.
    engine().setInt (IntParam::rateMode, 1, false);

    // GATE: the gate modes over the gate sliders, no rate box; "sync" disables the sliders.
    engine().setInt (IntParam::responseMode, 1, false);
    s.m_ballisticsTabs->setCurrentTabIndex (1);
    layOut();
    EXPECT_FALSE (placed (combo (IntParam::rateMode)));
    EXPECT_FALSE (placed (combo (IntParam::attackUnits)));
    EXPECT_TRUE (placed (combo (IntParam::gateAttackMode)));
    const struct
    {
        int mode;
        // A disabled gate slider stays in its place; only its enablement follows the mode, as the
        // placed() check in the loop shows.
        bool enabled;
    } modes[] { { 0, false }, { 1, true }, { 2, true } };
    for (const auto& m : modes)
    {
        engine().setInt (IntParam::gateAttackMode, m.mode, false);
        layOut();
        EXPECT_EQ (slider (FloatParam::gateAttackMs)->isEnabled(), m.enabled) << m.mode;
        EXPECT_EQ (slider (FloatParam::gateAttackHoldMs)->isEnabled(), m.enabled) << m.mode;
        EXPECT_TRUE (placed (slider (FloatParam::gateAttackMs)));
        EXPECT_EQ (slider (FloatParam::gateAttackMs)->getTextValueSuffix(), " ms");
    }
}

// Covers the rows for timing, output type and presets: the states they take from the engine, and
// how their fixed and growing parts share the width.
TEST_F (Leveling, HeaderRowsTimingAndOutputType)
{
    auto& s = standard();
    engine().setBool (BoolParam::channelLink, true, false);
    engine().setBool (BoolParam::timingLowLatency, true, false);
    engine().setInt (IntParam::outputType, 2, false);
    layOut();

    auto& link = *s.getChannelLinkButton();
    auto& lowLatency = *s.getTimingButton();
    EXPECT_EQ (link.getButtonText(), getMaterialIcon ("<link>"));
    EXPECT_TRUE (link.getToggleState());
    EXPECT_EQ (lowLatency.getButtonText(), "LL");
    // The low-latency button uses the same two style flags as the limiter button, one for its kind
    // and one for its light.
    EXPECT_TRUE (active (lowLatency, PluginStyleProperties::levelerLimiterActive));
    EXPECT_TRUE (active (lowLatency, PluginStyleProperties::levelerLimiterMode));
    EXPECT_TRUE (s.getOutputTypeToggle (2)->getToggleState());
    EXPECT_FALSE (s.getOutputTypeToggle (0)->getToggleState());

    // Timing: the mode growing, the two buttons 60 px at the right, 5 px apart.
    const auto timing = boundsOf (group ("Timing"));
    EXPECT_EQ (boundsOf (lowLatency).getWidth(), 60);
    // The same 8 + 2 px inset as in the footers of the leveler tabs.
    EXPECT_EQ (boundsOf (lowLatency).getRight(), timing.getRight() - 8 - 2);
    EXPECT_EQ (boundsOf (link).getRight() + 5, boundsOf (lowLatency).getX());
    EXPECT_TRUE (placed (combo (IntParam::timingModeV3)));

    // Presets: the launcher growing beside the manager's 60 px button.
    EXPECT_EQ (boundsOf (*s.m_presetManagerButton).getWidth(), 60);
    EXPECT_EQ (boundsOf (*s.m_presetBrowserButton).getRight() + 5, boundsOf (*s.m_presetManagerButton).getX());

    engine().setBool (BoolParam::timingLowLatency, false, false);
    layOut();
    EXPECT_FALSE (active (lowLatency, PluginStyleProperties::levelerLimiterActive));
}
} // namespace loudness_gui_tab_leveling_test
