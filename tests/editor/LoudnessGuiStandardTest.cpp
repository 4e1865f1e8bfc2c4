// The standard interface as construction leaves it, the enable rules of the
// parameter refresh, the coalesced refresh of changes from another thread and
// the group dividers of the layout.
#include "StandardInterfaceFixture.h"

#include "app/PluginEdition.h"
#include "look/PluginStyleProperties.h"

#include <thread>

namespace loudness_gui_standard_test
{
namespace
{
// Makes the process look like the standalone application (an application
// object exists) for the leveler bar, and undoes it.
class ScopedApplicationObject
{
public:
    // The previous pointer is saved in the initialiser list, before the body overwrites it. The
    // pointer is process-wide, so guards must end in the reverse order of their creation;
    // otherwise an older value would be put back too late.
    explicit ScopedApplicationObject (bool present)
        : previous (juce::JUCEApplicationBase::createInstance)
    {
        juce::JUCEApplicationBase::createInstance = present ? &create : nullptr;
    }
    ~ScopedApplicationObject() { juce::JUCEApplicationBase::createInstance = previous; }

private:
    // JUCE judges a standalone application by whether the createInstance pointer is null, so the
    // address of this function is what counts. If it were called it would hand back no application
    // object.
    static juce::JUCEApplicationBase* create() { return nullptr; }
    juce::JUCEApplicationBase::CreateInstanceFunction previous;
};

// Switches the process-wide edition for one scope. The old edition is read in the initialiser list
// before the body sets the new one, and the destructor puts it back even when a failed ASSERT
// leaves the test early.
class ScopedEdition
{
public:
    explicit ScopedEdition (PluginEdition::Kind kind) : previous (PluginEdition::get()) { PluginEdition::set (kind); }
    ~ScopedEdition() { PluginEdition::set (previous); }

private:
    PluginEdition::Kind previous;
};

juce::StringArray tabNames (const juce::TabbedComponent& bar)
{
    return bar.getTabNames();
}
} // namespace

using LoudnessGuiStandardConstruction = StandardInterfaceFixture;

// Checks the freshly built widgets against literal tables, so a changed caption, tooltip or tab
// name in the interface has to be changed here as well.
TEST_F (LoudnessGuiStandardConstruction, ComboBoxesButtonsAndTabBarsFollowTheirTables)
{
    auto& s = standard();

    // Table A; a global-preset box whose list has entries carries its own tooltip.
    const struct
    {
        juce::ComboBox* box;
        const char *name, *text, *tooltip;
    } boxes[] {
        { s.m_presetComboBox.get(), "Preset combo box", "Presets ...", "Parameter presets" },
        { s.m_themeComboBox.get(), "Color scheme combo box", "Color schemes ...", "Theme presets (changes color scheme only)" },
        { s.m_bitsPerPixelComboBox.get(), "Bits per pixel combo box", "Default Quality", "Rendering bits per pixel, saved with user scope" },
        { s.m_globalPresetComboBoxes[0].get(), "Source range combo box", "Source ranges ..", "Source ranges .." },
        { s.m_globalPresetComboBoxes[1].get(), "Target range combo box", "Target ranges ..", "Target range presets" },
        { s.m_globalPresetComboBoxes[2].get(), "Visual range combo box", "Visual ranges ..", "Visual range presets" },
        { s.m_globalPresetComboBoxes[3].get(), "Reference SPL combo box", "Reference SPL presets ..", "Reference SPL presets .." },
        { s.m_globalPresetComboBoxes[4].get(), "Target SPL combo box", "Target SPL presets ..", "Target SPL presets .." },
        { s.m_scaleFactorComboBox.get(), "Scale factor combo box", "UI scale factor ...", "User interface scaling factor" },
        { s.m_axisScaleFactorComboBox.get(), "Scale factor axis combo box", "Axis scale factor ...", "Axis scaling factor" },
    };
    for (const auto& b : boxes)
    {
        // ASSERT leaves the test at once on a null box, which keeps the lines below from
        // dereferencing it. The streamed name tells which row failed.
        ASSERT_NE (b.box, nullptr) << b.name;
        EXPECT_EQ (b.box->getName(), b.name);
        EXPECT_EQ (b.box->getTextWhenNothingSelected(), b.text) << b.name;
        EXPECT_EQ (b.box->getTooltip(), b.tooltip) << b.name;
        EXPECT_EQ (b.box->getTextWhenNoChoicesAvailable(), "(no choices)") << b.name;
        EXPECT_FALSE (b.box->isTextEditable()) << b.name;
        // The boxes are direct children of the standard interface itself, not of a tab page, so
        // switching tabs cannot hide them through a parent.
        EXPECT_EQ (b.box->getParentComponent(), &s) << b.name;
    }
    // The preset box is built and configured like the others, yet stays hidden after construction.
    EXPECT_FALSE (s.m_presetComboBox->isVisible());
    EXPECT_TRUE (s.m_themeComboBox->isVisible());

    // The bit-depth items.
    ASSERT_EQ (s.m_bitsPerPixelComboBox->getNumItems(), 3);
    const char* depths[] { "8-Bit Int", "16-Bit Float", "32-Bit Float" };
    for (int i = 0; i < 3; ++i)
    {
        // Ids start at 1 because JUCE reserves id 0 for "nothing selected". Index 0, "8-Bit Int",
        // therefore has id 1.
        EXPECT_EQ (s.m_bitsPerPixelComboBox->getItemId (i), i + 1);
        EXPECT_EQ (s.m_bitsPerPixelComboBox->getItemText (i), depths[i]);
    }
    EXPECT_EQ (s.m_scaleFactorComboBox->getNumItems(), 9);
    EXPECT_EQ (s.m_axisScaleFactorComboBox->getItemText (0), "70% Axis Scaling");

    // Table B.
    const struct
    {
        juce::Button* button;
        const char *name, *text, *tooltip;
    } buttons[] {
        { s.m_applyButton.get(), "Settings apply", "Apply", "Apply settings changes" },
        { s.m_discardButton.get(), "Settings discard", "Discard", "Discard settings changes" },
        { s.m_sourceColorPicker.get(), "m_sourceColorPicker", "", "Source color picker" },
        { s.m_normalColorPicker.get(), "m_normalColorPicker", "", "Normal color picker" },
        { s.m_targetColorPicker.get(), "m_targetColorPicker", "", "Target color picker" },
        { s.m_outputColorPicker.get(), "m_outputColorPicker", "", "Output color picker" },
    };
    for (const auto& b : buttons)
    {
        EXPECT_EQ (b.button->getName(), b.name);
        EXPECT_EQ (b.button->getButtonText(), b.text) << b.name;
        EXPECT_EQ (b.button->getTooltip(), b.tooltip) << b.name;
    }
    // 15 is the sum of JUCE's four connected-edge flags, 1 + 2 + 4 + 8, so the button counts as
    // joined to a neighbour on each side.
    EXPECT_EQ (s.m_sourceColorPicker->getConnectedEdgeFlags(), 15);
    EXPECT_TRUE (PluginStyleProperties::get (*s.m_outputColorPicker, PluginStyleProperties::themed));
    EXPECT_EQ (s.m_velocityToggle->getName(), "Velocity sensitive knobs");
    EXPECT_EQ (s.m_velocityToggle->getButtonText(), "Velocity sensitive knobs");

    // Nothing is staged: both buttons start disabled.
    EXPECT_FALSE (s.m_applyButton->isEnabled());
    EXPECT_FALSE (s.m_discardButton->isEnabled());

    // Table D.
    EXPECT_TRUE (PluginStyleProperties::get (*s.m_presetBrowserButton, PluginStyleProperties::comboBoxLike));
    EXPECT_TRUE (s.m_presetBrowserButton->getWantsKeyboardFocus());
    EXPECT_EQ (s.m_presetManagerButton->getTooltip(), "Open Preset Manager");
    for (auto* highlighted : { s.m_openFileButton, s.m_closeFileButton, s.m_resetMetersButton, s.m_analyzeAllButton })
        EXPECT_TRUE (PluginStyleProperties::get (*highlighted, PluginStyleProperties::highlight));

    // Table C: captions and depths.
    const struct
    {
        juce::TabbedComponent* bar;
        int depth;
        juce::StringArray names;
        // For the limiter bar the expected tab is read from the interface's own index, so that row
        // checks that bar and index agree rather than naming a fixed tab.
        int selected;
    } bars[] {
        { s.m_mainTabs.get(), 27, { "Leveling", "Loudness", "Limiter", "Visualization", "Theme", "Settings", "Update", "About" }, 0 },
        { s.m_limiterTabs.get(), 24, { "Integrated", "Short term", "Momentary", "RMS", "Peak", "True Peak" }, s.m_limiterTabIndex },
        { s.m_gateTabs.get(), 24, { "gate", "comp" }, 1 },
        { s.m_levelerTabs.get(), 32, {}, 0 },
        { s.m_ballisticsTabs.get(), 24, { "COMP", "GATE" }, 0 },
    };
    for (const auto& b : bars)
    {
        ASSERT_NE (b.bar, nullptr);
        EXPECT_EQ (b.bar->getTabBarDepth(), b.depth);
        // An empty list means the names are not compared. The leveler bar needs this because its
        // tabs vary with the edition and the application object;
        // LevelerTabsByEditionAndPositionKeptAcrossARebuild checks them.
        if (! b.names.isEmpty())
        {
            EXPECT_EQ (tabNames (*b.bar), b.names);
        }
        EXPECT_EQ (b.bar->getCurrentTabIndex(), b.selected);
    }
    EXPECT_EQ (s.m_gateTabs->getOrientation(), juce::TabbedButtonBar::TabsAtLeft);
    EXPECT_EQ (s.m_levelerTabs->getOrientation(), juce::TabbedButtonBar::TabsAtLeft);
    // The stored indices must match what the bars show. For the gate bar that is 1, "comp", the
    // second tab and not the first.
    EXPECT_EQ (s.m_mainTabIndex, 0);
    EXPECT_EQ (s.m_gateTabIndex, 1);
}

// A JUCE attachment passes widget edits straight to the host parameter. The staged settings must
// therefore have none, or an edit would take effect before Apply is pressed.
TEST_F (LoudnessGuiStandardConstruction, OneWidgetPerParameterAndStagedSettingsAreNeverBound)
{
    auto& s = standard();
    auto& c = s.m_components;
    for (int i = 0; i < FloatParam::count; ++i)
    {
        ASSERT_NE (c.sliders[(size_t) i], nullptr) << i;
        EXPECT_EQ (c.sliders[(size_t) i]->getParentComponent(), &s) << i;
    }
    for (int i = 0; i < IntParam::count; ++i)
        ASSERT_NE (c.comboBoxes[(size_t) i], nullptr) << i;
    for (int i = 0; i < BoolParam::count; ++i)
        ASSERT_NE (c.buttons[(size_t) i], nullptr) << i;

    // Bound where a host parameter exists, except the latency-deferred settings.
    EXPECT_NE (c.sliderAttachments[FloatParam::targetLoudnessV2], nullptr);
    EXPECT_EQ (c.sliderAttachments[FloatParam::knee], nullptr); // no host parameter
    EXPECT_NE (c.comboBoxAttachments[IntParam::rateMode], nullptr);
    EXPECT_NE (c.buttonAttachments[BoolParam::rangeAuto], nullptr);
    // The ASSERT on the host parameter gives the null attachment its meaning: these four could
    // have been bound and are not, whereas knee has no attachment because there is nothing to bind
    // to.
    for (const int i : { FloatParam::blockSize, FloatParam::blockSizeMs, FloatParam::blockSizeBeatsNum,
                         FloatParam::blockSizeBeatsDen })
    {
        ASSERT_NE (processor.getFloatParameter (i), nullptr);
        EXPECT_EQ (c.sliderAttachments[(size_t) i], nullptr) << i;
    }
    ASSERT_NE (processor.getIntParameter (IntParam::blockSizeUnits), nullptr);
    EXPECT_EQ (c.comboBoxAttachments[IntParam::blockSizeUnits], nullptr);

    // A configured slider took the host range and its texts.
    const auto hostRange = processor.getFloatParameter (FloatParam::blockSize)->getNormalisableRange();
    EXPECT_EQ (c.sliders[FloatParam::blockSize]->getMinimum(), hostRange.start);
    EXPECT_EQ (c.sliders[FloatParam::blockSize]->getMaximum(), hostRange.end);

    // Combo boxes: value k is item id k + 1.
    auto& rate = *c.comboBoxes[IntParam::rateMode];
    EXPECT_EQ (rate.getItemId (0), 1);
    // The shift by one in numbers: a rateMode of 0 selects id 1 and a rateMode of 2 selects id 3.
    // Code that turns a selected id back into a value has to subtract 1.
    EXPECT_EQ (rate.getSelectedId(), engine().intValues[IntParam::rateMode] + 1);
    EXPECT_EQ (rate.getTextWhenNothingSelected(), "default");
}

// Construction gives every range slider its host parameter's bounds and step
// (the loudness range -70..0 LUFS), not the slider's own 0..10.
TEST_F (LoudnessGuiStandardConstruction, EveryRangeSliderTakesItsHostRange)
{
    auto& ranges = standard().m_ranges;
    // Counts the rows that do have a slider. Rows without one are skipped, so without the check
    // after the loop the test would also pass if no row had any.
    int sliders = 0;
    for (int row = 0; row < LoudnessGuiRanges::ROW_COUNT; ++row)
    {
        auto* s = ranges.getSlider (row);
        if (s == nullptr)
            continue;
        ++sliders;
        // A row covers a pair of parameters, and the expected bounds come from the minimum
        // parameter of the pair.
        const auto& range = processor.getFloatParameter (LoudnessGuiRanges::getPairs()[(size_t) row].minIndex)
                                ->getNormalisableRange();
        EXPECT_FLOAT_EQ ((float) s->getMinimum(), range.start) << row;
        EXPECT_FLOAT_EQ ((float) s->getMaximum(), range.end) << row;
        EXPECT_FLOAT_EQ ((float) s->getInterval(), range.interval) << row;
    }
    EXPECT_GT (sliders, 0);

    auto* loudness = ranges.getSlider (LoudnessGuiRanges::ROW_LOUDNESS);
    ASSERT_NE (loudness, nullptr);
    // Literal bounds here, because the loop above compares slider and parameter with each other
    // and would not notice if both were wrong in the same way.
    EXPECT_DOUBLE_EQ (loudness->getMinimum(), -70.0);
    EXPECT_DOUBLE_EQ (loudness->getMaximum(), 0.0);
}

TEST_F (LoudnessGuiStandardConstruction, GlobalPresetItemsKeepTheirListPositions)
{
    auto& s = standard();
    // The middle entry has an empty name and gets no item, but it still uses up its position.
    // "One" at position 0 has id 1 and "Three" at position 2 has id 3, so id minus 1 still finds
    // the right entry in the list.
    setGlobalPresets (GLOBAL_PRESET_TYPE_SOURCE, R"([{"name": "One"}, {"name": ""}, {"name": "Three"}])");
    s.reloadGlobalPresetsComboboxes();

    auto& box = *s.m_globalPresetComboBoxes[GLOBAL_PRESET_TYPE_SOURCE];
    ASSERT_EQ (box.getNumItems(), 2);
    EXPECT_EQ (box.getItemId (0), 1);
    EXPECT_EQ (box.getItemId (1), 3);
    EXPECT_EQ (box.getItemText (1), "Three");
    // With entries present the tooltip differs from the "Source ranges .." that the construction
    // test expects for this box.
    EXPECT_EQ (box.getTooltip(), "Source range presets");
}

TEST (LoudnessGuiStandardTabs, GateModesChooseTheGateAndBallisticsTabs)
{
    for (const int mode : { 0, 1 })
    {
        SCOPED_TRACE (mode);
        LoudnessAudioProcessor processor;
        // The mode has to be set before the editor is created, since the test looks at the tabs
        // that construction chooses and pumps no messages afterwards.
        processor.engine.setInt (IntParam::gateReleaseMode, mode);
        auto editor = createEditor (processor);
        auto& s = editor->getGui()->getStandard();
        // The two bars list their tabs in opposite order, so the indices are opposite too. Mode 1
        // gives gate tab 0, "gate", and ballistics tab 1, "GATE"; mode 0 gives gate tab 1, "comp",
        // and ballistics tab 0, "COMP".
        EXPECT_EQ (s.m_gateTabs->getCurrentTabIndex(), mode != 0 ? 0 : 1);
        EXPECT_EQ (s.m_ballisticsTabs->getCurrentTabIndex(), mode != 0 ? 1 : 0);
        EXPECT_EQ (s.m_ballisticsTabIndex, mode != 0 ? 1 : 0);
    }
}

// The SIDECHAIN tab is expected in a single combination: the application edition with no
// application object. The other three give four tabs.
TEST (LoudnessGuiStandardTabs, LevelerTabsByEditionAndPositionKeptAcrossARebuild)
{
    const juce::StringArray four { "TARGET", "ATTACK / RELEASE", "LOOK-AHEAD", "LOW-LEVEL" };
    const juce::StringArray five { "TARGET", "ATTACK / RELEASE", "LOOK-AHEAD", "SIDECHAIN", "LOW-LEVEL" };
    const struct
    {
        PluginEdition::Kind edition;
        bool applicationObject;
        juce::StringArray expected;
    } cases[] {
        { PluginEdition::application, true, four },
        { PluginEdition::application, false, five },
        { PluginEdition::plugin, false, four },
        { PluginEdition::plugin, true, four },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ((int) c.edition) + " " + (c.applicationObject ? "app" : "no app"));
        // Both guards come before the processor and the editor. Locals are destroyed in reverse
        // order, so the editor is built and torn down while the chosen edition and application
        // state are still in force.
        const ScopedEdition edition (c.edition);
        const ScopedApplicationObject application (c.applicationObject);
        LoudnessAudioProcessor processor;
        auto editor = createEditor (processor);
        EXPECT_EQ (editor->getGui()->getStandard().m_levelerTabs->getTabNames(), c.expected);
    }

    // The fifth of five tabs becomes the fourth of four when the bar is rebuilt.
    LoudnessAudioProcessor processor;
    // Declared outside the block so that the editor outlives the first guard: it is built without
    // an application object and later rebuilt with one.
    std::unique_ptr<LoudnessAudioProcessorEditor> editor;
    {
        const ScopedApplicationObject application (false);
        editor = createEditor (processor);
        auto& s = editor->getGui()->getStandard();
        // Index 4 exists only on a five-tab bar. No edition is set here, so this step relies on
        // the application edition being the one in force.
        s.m_levelerTabs->setCurrentTabIndex (4);
        EXPECT_EQ (s.m_levelerTabIndex, 4);
    }
    const ScopedApplicationObject application (true);
    // Detaching and attaching again rebuilds the interface while the second guard is active, which
    // yields the four-tab bar. The reference to the standard interface is fetched anew afterwards
    // instead of being carried across the rebuild.
    editor->detachObserver (editor->getGui());
    editor->attachObserver (editor->getGui());
    auto& s = editor->getGui()->getStandard();
    EXPECT_EQ (s.m_levelerTabs->getNumTabs(), 4);
    // The remembered index 4 is past the end of four tabs and comes back as 3, the last valid one.
    // Both lists end with "LOW-LEVEL", so the same page stays selected. The stored index and the
    // bar must agree on it.
    EXPECT_EQ (s.m_levelerTabIndex, 3);
    EXPECT_EQ (s.m_levelerTabs->getCurrentTabIndex(), 3);
}

//==============================================================================
using LoudnessGuiStandardEnableRules = StandardInterfaceFixture;

// Each block changes one setting through the engine, pumps the messages so that the queued refresh
// runs, and then reads the widgets. The blocks share one interface, so a later block starts from
// the settings the earlier ones left.
TEST_F (LoudnessGuiStandardEnableRules, RateModeRangeAutoNarrowHostRangeAndCompensationLearn)
{
    auto& s = standard();
    const auto slider = [&] (int i) { return s.m_components.sliders[(size_t) i].get(); };
    const int ballistics[] { FloatParam::attack, FloatParam::attackMs, FloatParam::attackBeatsNum,
                             FloatParam::attackBeatsDen, FloatParam::attackLookaheadPercent, FloatParam::release,
                             FloatParam::releaseMs, FloatParam::releaseBeatsNum, FloatParam::releaseBeatsDen,
                             FloatParam::releaseLookaheadPercent, FloatParam::attackHold, FloatParam::attackHoldMs,
                             FloatParam::attackHoldLookaheadPercent, FloatParam::releaseHold, FloatParam::releaseHoldMs,
                             FloatParam::releaseHoldLookaheadPercent };

    // A manual response: the Leveling page, laid out again after each change,
    // enables the ballistics controls only then.
    engine().setInt (IntParam::responseMode, 1);
    // Mode 2 comes first so that the second round has to enable what the first disabled. In mode 2
    // the ballistics sliders and unit boxes are off and the two rate sliders on; in mode 0 it is
    // the other way round.
    for (const int mode : { 2, 0 })
    {
        SCOPED_TRACE (mode);
        engine().setInt (IntParam::rateMode, mode);
        pumpMessages();
        for (const int i : ballistics)
            EXPECT_EQ (slider (i)->isEnabled(), mode != 2) << PluginParams::getFloatParamId (i);
        EXPECT_EQ (s.m_components.comboBoxes[IntParam::attackUnits]->isEnabled(), mode != 2);
        EXPECT_EQ (s.m_components.comboBoxes[IntParam::releaseUnits]->isEnabled(), mode != 2);
        EXPECT_EQ (slider (FloatParam::attackRate)->isEnabled(), mode != 0);
        EXPECT_EQ (slider (FloatParam::releaseRate)->isEnabled(), mode != 0);
    }

    // Automatic range comes first, so the second round proves that the sliders are released again
    // and not merely left enabled from construction.
    for (const bool automatic : { true, false })
    {
        SCOPED_TRACE (automatic);
        engine().setBool (BoolParam::rangeAuto, automatic);
        pumpMessages();
        for (const int i : { FloatParam::loudnessMin, FloatParam::loudnessMax, FloatParam::deltaMin, FloatParam::deltaMax,
                             FloatParam::sampleMin, FloatParam::sampleMax })
            EXPECT_EQ (slider (i)->isEnabled(), ! automatic) << PluginParams::getFloatParamId (i);
        EXPECT_EQ (s.m_components.buttons[BoolParam::rangeAuto]->getToggleState(), automatic);
        // The range sliders are separate widgets from the minimum and maximum sliders above and
        // must be locked together with them; otherwise a range could still be dragged while it is
        // automatic.
        for (const int row : { LoudnessGuiRanges::ROW_LOUDNESS, LoudnessGuiRanges::ROW_DELTA, LoudnessGuiRanges::ROW_SAMPLE })
            EXPECT_EQ (s.m_ranges.getSlider (row)->isEnabled(), ! automatic) << row;
    }

    for (const bool learning : { true, false })
    {
        engine().setBool (BoolParam::compensationLearn, learning);
        pumpMessages();
        EXPECT_EQ (slider (FloatParam::compensationGainDeltaDb)->isEnabled(), ! learning);
    }

    // A host range 0.005 wide is a fixed value: disabled, from start to start + interval.
    const int target = FloatParam::targetLoudnessV2;
    // The parameter's range is altered directly, which notifies nobody. That is why the test calls
    // setFloatInternal itself instead of pumping messages.
    auto* host = processor.getFloatParameter (target);
    ASSERT_NE (host, nullptr);
    // A copy, not a reference, so it still holds the original bounds after the next line
    // overwrites them. It also supplies the expected values further down.
    const auto saved = host->range;
    host->range = juce::NormalisableRange<float> (-23.0f, -22.995f, 0.001f);
    s.setFloatInternal (target, engine().floatValues[target]);
    // Restored as soon as the slider has taken over the narrow range, before the checks. The
    // slider keeps what it was given, so the checks still see the narrow values.
    host->range = saved;
    EXPECT_FALSE (slider (target)->isEnabled());
    EXPECT_DOUBLE_EQ (slider (target)->getMinimum(), -23.0);
    // -23.0 + 0.001 gives -22.999, not the host's end of -22.995. The sum and the interval are not
    // exact in float, hence the tolerances, while -23.0 is exact and is compared directly.
    EXPECT_NEAR (slider (target)->getMaximum(), -22.999, 1.0e-5);
    EXPECT_NEAR (slider (target)->getInterval(), 0.001, 1.0e-6);

    // A normal range again: the host range back, the enablement left as it was.
    s.setFloatInternal (target, engine().floatValues[target]);
    EXPECT_DOUBLE_EQ (slider (target)->getMinimum(), saved.start);
    EXPECT_DOUBLE_EQ (slider (target)->getMaximum(), saved.end);
    EXPECT_FALSE (slider (target)->isEnabled());
}

// The divider mark goes to the right-hand group of a pair. It needs a gap of 0 to 12 pixels and a
// vertical overlap of more than half the height of 60.
TEST_F (LoudnessGuiStandardEnableRules, GroupDividerByGapAndOverlap)
{
    auto& s = standard();
    auto& left = s.getGroup ("Left");
    auto& right = s.getGroup ("Right");
    const struct
    {
        int gap;
        int rightY; // left spans 40 to 100
        bool divider;
    } cases[] {
        { 12, 50, true },   // overlap 50 of 60
        { 13, 50, false },
        { 0, 50, true },
        { -1, 50, false },  // overlapping, not beside
        { 12, 70, false },  // overlap 30: not more than half of 60
        { 12, 69, true },   // overlap 31
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.gap) + " " + juce::String (c.rightY));
        // The left group ends at x = 10 + 100 = 110, so placing the right one at 110 + gap makes
        // the gap exact. Both are 60 high: with rightY 69 the right group spans 69 to 129 and
        // shares 100 - 69 = 31 rows with the left.
        left.setBounds (10, 40, 100, 60);
        right.setBounds (110 + c.gap, c.rightY, 100, 60);
        // The rows switch between true and false, so the layout must also clear a mark left by the
        // row before, not just set new ones.
        s.refreshLayout();
        EXPECT_EQ (PluginStyleProperties::get (right, PluginStyleProperties::groupDivider), c.divider);
        EXPECT_FALSE (PluginStyleProperties::get (left, PluginStyleProperties::groupDivider));
    }

    // A group without text never gets one.
    right.setText ({});
    left.setBounds (10, 40, 100, 60);
    // The same geometry as the first row of the table, a gap of 122 - 110 = 12 and an overlap of
    // 50, which did earn a divider. The missing text is the one difference.
    right.setBounds (122, 50, 100, 60);
    s.refreshLayout();
    EXPECT_FALSE (PluginStyleProperties::get (right, PluginStyleProperties::groupDivider));
}

//==============================================================================
using LoudnessGuiStandardRefresh = StandardInterfaceFixture;

TEST_F (LoudnessGuiStandardRefresh, AThousandChangesFromAWorkerThreadMakeOneRefreshOfTheMarkedWidget)
{
    auto& s = standard();
    // Drains whatever construction left in the queue, so that the counts taken below do not
    // include its refreshes.
    pumpMessages();

    // A widget nobody marks keeps what it shows.
    auto& unmarked = *s.m_components.sliders[FloatParam::knee];
    // Set without a notification, so the engine does not hear of it and the widget is not marked.
    // A refresh that rewrote widgets regardless of marks would replace this value with the
    // parameter's.
    unmarked.setValue (unmarked.getMinimum(), juce::dontSendNotification);
    const double unmarkedValue = unmarked.getValue();

    // A snapshot by value. The counters keep running, so the checks compare differences from here
    // and not totals.
    const auto before = s.getCounts();
    std::thread worker ([this]
    {
        // The values climb from -40.0 to about -30.01, each different from the one before, so no
        // change can be dropped as a repeat.
        for (int i = 0; i < 1000; ++i)
            engine().setFloat (FloatParam::targetLoudnessV2, -40.0f + 0.01f * (float) i);
    });
    // The message thread waits here without handling messages, so all 1000 changes are made before
    // a refresh can run. Joining also makes the worker's writes visible to the reads below.
    worker.join();

    // Nothing reached the widgets off the message thread.
    EXPECT_EQ (s.getCounts().widgetUpdates, before.widgetUpdates);
    EXPECT_EQ (s.getCounts().parameterRefreshes, before.parameterRefreshes);

    pumpMessages();
    const auto after = s.getCounts();
    // The thousand changes mark the same parameter, so they collapse into one refresh that updates
    // one widget.
    EXPECT_EQ (after.parameterRefreshes - before.parameterRefreshes, 1);
    EXPECT_EQ (after.widgetUpdates - before.widgetUpdates, 1);
    // The widget must show the last value written, about -30.01, and not the one that first
    // triggered the refresh.
    EXPECT_FLOAT_EQ ((float) s.m_components.sliders[FloatParam::targetLoudnessV2]->getValue(),
                     engine().floatValues[FloatParam::targetLoudnessV2]);
    EXPECT_EQ (unmarked.getValue(), unmarkedValue);
}

TEST_F (LoudnessGuiStandardRefresh, AnUnchangedRefreshMovesAndRepaintsNothing)
{
    auto& s = standard();
    // This first pass settles the layout and may move things. The counts are taken after it, so
    // the second pass starts from a finished layout and has nothing left to move.
    s.refreshLayout();
    const auto before = s.getCounts();
    s.refreshLayout();
    s.refreshParameters();
    const auto after = s.getCounts();
    // Compares effects rather than calls: a pass may run as often as it likes, provided that it
    // leaves widgets alone whose bounds and values are already right.
    EXPECT_EQ (after.layoutMoves, before.layoutMoves);
    EXPECT_EQ (after.widgetUpdates, before.widgetUpdates);
}
} // namespace loudness_gui_standard_test
