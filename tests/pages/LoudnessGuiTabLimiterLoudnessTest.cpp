// The Limiter and Loudness pages: enablement and units by limiter mode and
// threshold link, the look-ahead double-click value from the host range, the
// adaptive window, the detector EQ rows of the application and the plug-in's
// two groups.
#include "StandardPagesFixture.h"

#include "engine/Loudness.h"
#include "look/PluginMaterialIcons.h"

namespace loudness_gui_tab_limiter_loudness_test
{
namespace
{
using LimiterPage = StandardPages;
using LoudnessPage = StandardPages;

} // namespace

// Here the fixture does not bring up a page in advance, so each test calls showPage() itself after
// writing the parameters. LimiterPage and LoudnessPage are two names for one fixture type, which
// keeps the tests in separate suites.
TEST_F (LimiterPage, ModeLinkAndUnits)
{
    auto& s = standard();
    // The button is looked up once, by the icon for an open link. The reference stays good when
    // linking changes its text to "<sync>" further down.
    auto& link = s.getMaterialButton ("Threshold link", "<sync_disabled>", "");
    auto* threshold = slider (FloatParam::limiterThreshold);
    auto* ceiling = slider (FloatParam::limiterCeiling);
    auto* lookahead = slider (FloatParam::limiterLookaheadMs);
    auto* mode = combo (IntParam::limiterMode);

    const struct
    {
        int limiterMode;
        bool linked;
        // Mode 0 disables the sliders and the link whether or not the link is set. Otherwise
        // linking takes away the ceiling alone. The unit depends on the mode and not on the link:
        // mode 2 reads dBFS, 0 and 1 read dBTP.
        bool thresholdEnabled, ceilingEnabled, linkEnabled;
        const char* unit;
    } cases[] {
        { 0, false, false, false, false, " dBTP" },
        { 1, false, true, true, true, " dBTP" },
        { 2, false, true, true, true, " dBFS" },
        { 2, true, true, false, true, " dBFS" },
        { 0, true, false, false, false, " dBTP" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.limiterMode) + (c.linked ? " linked" : ""));
        engine().setInt (IntParam::limiterMode, c.limiterMode, false);
        engine().setThresholdLink (c.linked);
        showPage (2);
        EXPECT_EQ (s.getCurrentPageId(), LoudnessGuiTab::PAGE_LIMITER);
        EXPECT_EQ (threshold->isEnabled(), c.thresholdEnabled);
        EXPECT_EQ (ceiling->isEnabled(), c.ceilingEnabled);
        EXPECT_EQ (lookahead->isEnabled(), c.thresholdEnabled);
        EXPECT_EQ (link.isEnabled(), c.linkEnabled);
        // The mode box stays enabled in mode 0 too, as it is the control on this page that turns
        // the limiter back on.
        EXPECT_TRUE (mode->isEnabled());
        EXPECT_EQ (link.getButtonText(), getMaterialIcon (c.linked ? "<sync>" : "<sync_disabled>"));
        EXPECT_EQ (threshold->getTextValueSuffix(), c.unit);
        EXPECT_EQ (ceiling->getTextValueSuffix(), c.unit);
        EXPECT_EQ (lookahead->getTextValueSuffix(), " ms");
    }

    // Three rows lined up: 130 px labels, growing sliders, 250 px beside them.
    const auto groupBounds = boundsOf (group ("Limiter"));
    EXPECT_GE (groupBounds.getHeight(), 117);
    EXPECT_EQ (groupBounds.getBottom(), s.getHeight() - 2);
    const char* labels[] { "Limiter threshold", "Limiter ceiling", "Limiter look-ahead" };
    juce::Slider* sliders[] { threshold, ceiling, lookahead };
    for (int row = 0; row < 3; ++row)
    {
        auto* label = s.getLabel (labels[row]);
        EXPECT_TRUE (placed (label));
        EXPECT_EQ (label->getWidth(), 130) << labels[row];
        EXPECT_EQ (boundsOf (*label).getX(), groupBounds.getX() + 8 + 2 + 2);
        EXPECT_EQ (boundsOf (*sliders[row]).getX(), boundsOf (*label).getRight() + 4);
        // The three sliders share one width, so the look-ahead row has to line up with the rows
        // that have a control beside their slider.
        EXPECT_EQ (boundsOf (*sliders[row]).getWidth(), boundsOf (*threshold).getWidth());
        EXPECT_EQ (boundsOf (*sliders[row]).getY(), boundsOf (*label).getY());
    }
    EXPECT_EQ (boundsOf (*mode).getWidth(), 250);
    EXPECT_EQ (boundsOf (link).getWidth(), 250);
    EXPECT_EQ (boundsOf (*mode).getX(), boundsOf (*threshold).getRight() + 4);
    EXPECT_EQ (boundsOf (*threshold).getY(), groupBounds.getY() + 20 + 2 + 2);
    EXPECT_EQ (boundsOf (*ceiling).getY(), boundsOf (*threshold).getBottom() + 4);
}

// The look-ahead slider takes its limits from the host parameter when the page is shown, and its
// double-click value is fitted into them.
TEST_F (LimiterPage, LookAheadDoubleClickFromTheHostRange)
{
    auto* host = processor.getFloatParameter (FloatParam::limiterLookaheadMs);
    ASSERT_NE (host, nullptr);
    // The test changes the range of the processor's own parameter, so the original is kept and put
    // back at the end. The checks in between are EXPECTs, which do not leave the test early, so
    // the last line is reached even when one fails.
    const auto saved = host->range;
    auto& lookahead = *slider (FloatParam::limiterLookaheadMs);
    engine().setInt (IntParam::limiterMode, 1, false);

    const struct
    {
        float start, end;
        // The preferred value is 3 ms, limited to the range: 0 to 10 keeps 3, 0 to 2 gives 2, and
        // 4 to 10 gives 4.
        double expected;
    } cases[] { { 0.0f, 10.0f, 3.0 }, { 0.0f, 2.0f, 2.0 }, { 4.0f, 10.0f, 4.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.start) + " to " + juce::String (c.end));
        host->range = juce::NormalisableRange<float> (c.start, c.end, 0.01f);
        showPage (2);
        EXPECT_DOUBLE_EQ (lookahead.getMinimum(), c.start);
        EXPECT_DOUBLE_EQ (lookahead.getMaximum(), c.end);
        EXPECT_TRUE (lookahead.isDoubleClickReturnEnabled());
        EXPECT_NEAR (lookahead.getDoubleClickReturnValue(), c.expected, 1.0e-6);
    }

    // Low-latency timing leaves the double-click value alone.
    host->range = juce::NormalisableRange<float> (0.0f, 10.0f, 0.01f);
    engine().setBool (BoolParam::timingLowLatency, true, false);
    showPage (2);
    EXPECT_NEAR (lookahead.getDoubleClickReturnValue(), 4.0, 1.0e-6);
    host->range = saved;
}

// Covers the threshold's enablement and unit first, then the sizes and the order of the rows in
// the two groups.
TEST_F (LoudnessPage, AdaptiveWindowAndTheDetectorEQRows)
{
    auto& s = standard();
    auto* threshold = slider (FloatParam::adaptiveThreshold);

    const struct
    {
        int adaptiveType;
        int timing;
        // The threshold is enabled for adaptive types other than 0, while its unit follows the
        // timing mode, with dBFS for mode 4.
        bool enabled;
        const char* unit;
    } cases[] { { 0, 0, false, " LUFS" }, { 1, 4, true, " dBFS" }, { 2, 3, true, " LUFS" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.adaptiveType);
        engine().setInt (IntParam::adaptiveType, c.adaptiveType, false);
        engine().setInt (IntParam::timingModeV3, c.timing, false);
        showPage (1);
        EXPECT_EQ (s.getCurrentPageId(), LoudnessGuiTab::PAGE_LOUDNESS);
        EXPECT_EQ (threshold->isEnabled(), c.enabled);
        EXPECT_EQ (threshold->getTextValueSuffix(), c.unit);
    }

    // Adaptive window: "General" and "Threshold" 130 px, the type box 160 px.
    EXPECT_EQ (s.getLabel ("General", "adaptive")->getWidth(), 130);
    EXPECT_EQ (boundsOf (*combo (IntParam::adaptiveType)).getWidth(), 160);
    EXPECT_TRUE (placed (toggle (BoolParam::adaptiveStartup)));
    EXPECT_TRUE (placed (toggle (BoolParam::adaptiveEdges)));
    EXPECT_GE (group ("Adaptive window").getHeight(), 78);

    // The detector EQ of the application: five rows, the mid band sharing its width 1.55 : 1.1 : 0.95.
    ASSERT_TRUE (placed (&group ("Detector EQ")));
    EXPECT_GE (group ("Detector EQ").getHeight(), 156);
    EXPECT_EQ (s.getLabel ("Monitor", "detectorEQ")->getWidth(), 110);
    // The shares apply to the cells, and each slider is 4 px narrower than its cell, so the 4 px
    // are added back. With cells of 155 and 95 px the sliders are 151 and 91 px, and their ratio
    // would be 1.66 instead of 1.63.
    const auto freq = boundsOf (*slider (FloatParam::detectorEQMidBandFreq)).getWidth() + 4;
    const auto gain = boundsOf (*slider (FloatParam::detectorEQMidBandGain)).getWidth() + 4;
    const auto q = boundsOf (*slider (FloatParam::detectorEQMidBandQ)).getWidth() + 4;
    EXPECT_NEAR ((double) freq / q, 1.55 / 0.95, 0.03);
    EXPECT_NEAR ((double) gain / q, 1.1 / 0.95, 0.03);
    EXPECT_EQ (slider (FloatParam::detectorEQMidBandGain)->getTextBoxWidth(), 78);
    EXPECT_EQ (slider (FloatParam::detectorEQMidBandQ)->getTextBoxWidth(), 70);
    EXPECT_EQ (slider (FloatParam::detectorEQMidBandQ)->getTextValueSuffix(), "");
    EXPECT_EQ (slider (FloatParam::detectorEQLowPassFreq)->getTextValueSuffix(), " Hz");
    EXPECT_EQ (slider (FloatParam::detectorEQMix)->getTextValueSuffix(), "%");
    EXPECT_EQ (boundsOf (*toggle (BoolParam::detectorEQLowPassEnabled)).getWidth(), 26);
    EXPECT_EQ (boundsOf (*combo (IntParam::detectorEQHighPassSlope)).getWidth(), 160);
    // Rows are compared by their top edges with a strict less-than, so two controls on the same
    // row would fail.
    const auto rowOf = [&] (juce::Component& c) { return boundsOf (c).getY(); };
    EXPECT_LT (rowOf (*combo (IntParam::detectorEQMonitorMode)), rowOf (*slider (FloatParam::detectorEQTrim)));
    EXPECT_LT (rowOf (*slider (FloatParam::detectorEQTrim)), rowOf (*slider (FloatParam::detectorEQLowPassFreq)));
    EXPECT_LT (rowOf (*slider (FloatParam::detectorEQMidBandFreq)), rowOf (*slider (FloatParam::detectorEQHighPassFreq)));
}

TEST_F (LoudnessPage, ThePlugInsPageHasTwoGroups)
{
    // The edition is a global setting that the page consults when it is laid out, so it has to be
    // set before showPage().
    PluginEdition::set (PluginEdition::plugin);
    showPage (1);
    EXPECT_TRUE (placed (&group ("Visualization")));
    EXPECT_TRUE (placed (&group ("Adaptive window")));
    EXPECT_FALSE (placed (&group ("Detector EQ")));
    EXPECT_FALSE (placed (slider (FloatParam::detectorEQTrim)));
    // Without the detector EQ below it, the adaptive window is the last group and reaches down to
    // the page's bottom margin.
    EXPECT_EQ (group ("Adaptive window").getBottom(), standard().getHeight() - 2);

    // Switching back restores the global setting, and the layout pass alone has to bring the group
    // back without showing the page anew.
    PluginEdition::set (PluginEdition::application);
    layOut();
    EXPECT_TRUE (placed (&group ("Detector EQ")));
}

TEST_F (LoudnessPage, WithoutAHostParameterTheLookAheadSliderIsLeftAlone)
{
    // "lookaheadMsV2" is not offered to hosts in this product.
    ASSERT_EQ (processor.getFloatParameter (FloatParam::lookaheadMsV2), nullptr);
    auto& lookahead = *slider (FloatParam::lookaheadMsV2);
    // The range, suffix and enablement are given recognisable values first. If showing the page
    // configured the slider after all, at least one of them would be overwritten. Low latency is
    // switched on because it is a state that disables look-ahead controls elsewhere.
    lookahead.setRange (1.0, 7.0, 0.5);
    lookahead.setTextValueSuffix (" probe");
    lookahead.setEnabled (true);
    engine().setBool (BoolParam::timingLowLatency, true, false);
    showPage (1);
    EXPECT_TRUE (lookahead.isEnabled());
    EXPECT_EQ (lookahead.getTextValueSuffix(), " probe");
    EXPECT_EQ (lookahead.getRange(), juce::Range<double> (1.0, 7.0));
}

// Every value box a page shows holds its whole text, from the range's start to
// its end, in the font and within the borders its look draws it with: the
// three pages, and the range row over the panel with a loudness and a delta
// raster. A text cut at the box's edge ("-70.00 L") would fail here.
TEST_F (StandardPages, ValueBoxesHoldTheirWholeText)
{
    auto& s = standard();
    const struct
    {
        int page;
        int levelerTab; // position in the leveler bar (Leveling page)
        int rasterType;
        bool manualRange;
        // The timing mode is varied because it changes the unit behind the numbers, and with it
        // the length of the text.
        int timing;
    } cases[] {
        { 0, 0, 3, false, 2 }, { 0, 1, 3, false, 4 }, { 0, 2, 3, false, 2 }, { 0, 3, 3, false, 4 },
        { 1, 0, 3, false, 4 }, { 1, 0, 3, false, 2 }, { 2, 0, 3, false, 2 },
        { 2, 0, 3, true, 2 },  { 2, 0, 6, true, 4 },  { 2, 0, 5, true, 4 },
    };
    int checked = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("page ") + juce::String (c.page) + " tab " + juce::String (c.levelerTab) + " raster "
                      + juce::String (c.rasterType) + (c.manualRange ? " manual range" : "") + " timing " + juce::String (c.timing));
        engine().setInt (IntParam::rasterType, c.rasterType, false);
        engine().setInt (IntParam::timingModeV3, c.timing, false);
        engine().setInt (IntParam::lowLevelTypeV3, 2, false);
        // The range flag and the tab index are written directly, and showPage() below then lays
        // the page out with them.
        engine().customVisualRange = c.manualRange;
        s.m_levelerTabIndex = c.levelerTab;
        showPage (c.page);

        for (int index = 0; index < FloatParam::count; ++index)
        {
            auto* box = slider (index);
            // Sliders that are not on the current page are passed over, as are those without a
            // text box, which have no text to cut.
            if (! placed (box) || box->getTextBoxPosition() == juce::Slider::NoTextBox)
                continue;
            juce::Label* label = nullptr;
            // A juce::Slider keeps its text box as a child Label, so the label is found by
            // searching the children for that type.
            for (auto* child : box->getChildren())
                if ((label = dynamic_cast<juce::Label*> (child)) != nullptr)
                    break;
            ASSERT_NE (label, nullptr);
            // A label without width draws nothing, so it is neither measured nor counted.
            if (label->getWidth() <= 0)
                continue;

            // The font is asked from the label's own look, so the text is measured as it will be
            // drawn. The borders are taken off the width for the same reason.
            const auto font = label->getLookAndFeel().getLabelFont (*label);
            const auto room = (float) (label->getWidth() - label->getBorderSize().getLeftAndRight());
            // The ends of the range tend to give the longest texts, through a minus sign or more
            // digits. The current value is added as the text actually on display.
            for (const double value : { box->getMinimum(), box->getValue(), box->getMaximum() })
            {
                const auto text = box->getTextFromValue (value);
                EXPECT_LE (font.getStringWidthFloat (text), room) << PluginParams::getFloatParamId (index) << " " << text << " in " << label->getWidth() << " px";
            }
            ++checked;
        }
    }
    // Guards against an empty pass: if no slider counted as placed, the loops would check nothing
    // and still succeed. A slider visible in several cases is counted once for each.
    EXPECT_GT (checked, 40);
}
} // namespace loudness_gui_tab_limiter_loudness_test
