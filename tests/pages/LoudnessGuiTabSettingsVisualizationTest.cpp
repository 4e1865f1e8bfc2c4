// The Settings and Visualization pages: group heights, the rows the unit
// boxes choose, suffixes and formatting, the edition's extra toggles, the
// Discard and Apply pair at the right end at any width, and the thresholds
// switch that milk mode takes away.
#include "StandardPagesFixture.h"

#include "engine/Loudness.h"

namespace loudness_gui_tab_settings_visualization_test
{
namespace
{
using SettingsPage = StandardPages;
using VisualizationPage = StandardPages;

// Indices for showPage. The tests compare the resulting page id with the tab's own constants, so a
// reordered page shows up there.
constexpr int settingsPage = 5;
constexpr int visualizationPage = 3;
} // namespace

// Lays the page out for both editions and three widths and checks edges relative to neighbours and
// group borders, so that the expectations hold at each width without a table of coordinates.
TEST_F (SettingsPage, GroupsTogglesAndButtonsByEdition)
{
    auto& s = standard();
    const struct
    {
        PluginEdition::Kind edition;
        int width;
        bool plugInToggles;
    } cases[] {
        { PluginEdition::application, 1024, false },
        { PluginEdition::plugin, 1024, true },
        { PluginEdition::plugin, 1500, true },
        { PluginEdition::application, 760, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.plugInToggles ? "plug-in " : "application ") + juce::String (c.width));
        // Edition and size come before showPage, since the checks below read the layout that
        // exists after it.
        PluginEdition::set (c.edition);
        s.setSize (c.width, 700);
        showPage (settingsPage);
        EXPECT_EQ (s.getCurrentPageId(), LoudnessGuiTab::PAGE_SETTINGS);

        const auto general = boundsOf (group ("General"));
        const auto latency = boundsOf (group ("Latency"));
        EXPECT_GE (general.getHeight(), 104);
        EXPECT_GE (latency.getHeight(), 110);
        // The bottom group ends 2 px above the tab's lower edge, at 698 for the height of 700, and
        // the groups above it are stacked with gaps of 4 px.
        EXPECT_EQ (latency.getBottom(), s.getHeight() - 2);
        EXPECT_EQ (boundsOf (group ("Visualization")).getBottom() + 4, general.getY());

        // Tempo and dither: 130 px labels, growing sliders.
        EXPECT_EQ (s.getLabel ("BPM")->getWidth(), 130);
        EXPECT_EQ (boundsOf (*slider (FloatParam::bpm)).getX(), boundsOf (*s.getLabel ("BPM")).getRight() + 4);
        EXPECT_EQ (slider (FloatParam::bpm)->getTextValueSuffix(), " bpm");
        EXPECT_EQ (slider (FloatParam::ditherStrength)->getTextValueSuffix(), "");
        EXPECT_EQ (placed (toggle (BoolParam::hostBPM)), c.plugInToggles);
        EXPECT_EQ (placed (toggle (BoolParam::delayCompensation)), c.plugInToggles);
        if (c.plugInToggles)
        {
            // In the plug-in the tempo row continues after the slider: a 4 px gap, then a toggle
            // of fixed width on the label's line. The slider is what gives way when the toggle
            // appears.
            EXPECT_EQ (boundsOf (*toggle (BoolParam::hostBPM)).getWidth(), 250);
            EXPECT_EQ (boundsOf (*toggle (BoolParam::hostBPM)).getY(), boundsOf (*s.getLabel ("BPM")).getY());
            EXPECT_EQ (boundsOf (*toggle (BoolParam::hostBPM)).getX(), boundsOf (*slider (FloatParam::bpm)).getRight() + 4);
        }

        // The scaling row ends at the content's right end.
        const int contentRight = general.getRight() - 8 - 2 - 2;
        EXPECT_EQ (boundsOf (*s.m_axisScaleFactorComboBox).getRight(), contentRight);
        EXPECT_EQ (boundsOf (*s.m_scaleFactorComboBox).getRight() + 4, boundsOf (*s.m_axisScaleFactorComboBox).getX());
        EXPECT_TRUE (placed (s.m_velocityToggle.get()));

        // Discard then Apply, 160 px each, at the right end of the last row.
        const auto discard = boundsOf (*s.m_discardButton);
        const auto apply = boundsOf (*s.m_applyButton);
        EXPECT_EQ (apply.getWidth(), 160);
        EXPECT_EQ (discard.getWidth(), 160);
        // Measured from the right border, so the pair must move with the width: Apply covers the
        // last 160 px of the content, and Discard ends 4 px before it, starting 324 px from the
        // content's end.
        EXPECT_EQ (apply.getRight(), latency.getRight() - 8 - 2 - 2);
        EXPECT_EQ (discard.getRight() + 4, apply.getX());
        EXPECT_EQ (discard.getY(), apply.getY());
        // The buttons have to sit below the block size row, not beside its unit box.
        EXPECT_GT (apply.getY(), boundsOf (*combo (IntParam::blockSizeUnits)).getBottom());
    }
}

// The unit box decides which sliders stand in the row. Each case selects a unit, shows the page
// again and checks all four sliders, so one left over from the previous case fails as well.
TEST_F (SettingsPage, BlockSizeRowPerUnit)
{
    auto& s = standard();
    auto& units = *combo (IntParam::blockSizeUnits);
    // Set once, ahead of the loop, and read at the end as "512": changing units and showing the
    // page again must not alter the value.
    slider (FloatParam::blockSize)->setValue (512.0, juce::dontSendNotification);

    const struct
    {
        int unit; // -1: nothing selected
        std::vector<int> shown;
        bool divider;
    } cases[] {
        { 0, { FloatParam::blockSize }, false },
        { 1, { FloatParam::blockSizeMs }, false },
        { 2, { FloatParam::blockSizeBeatsNum, FloatParam::blockSizeBeatsDen }, true },
        { -1, {}, false },
    };
    const int all[] { FloatParam::blockSize, FloatParam::blockSizeMs, FloatParam::blockSizeBeatsNum, FloatParam::blockSizeBeatsDen };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.unit);
        // No notification is sent, so no listener reacts to the choice; the page shown below has
        // to pick it up from the box itself. An id of 0 clears the selection.
        if (c.unit >= 0)
            units.setSelectedItemIndex (c.unit, juce::dontSendNotification);
        else
            units.setSelectedId (0, juce::dontSendNotification);
        showPage (settingsPage);

        for (const int index : all)
            EXPECT_EQ (placed (slider (index)), std::find (c.shown.begin(), c.shown.end(), index) != c.shown.end()) << index;
        // The row's label goes with the sliders: with no unit selected there is nothing to label
        // and it is not placed.
        EXPECT_EQ (placed (s.getLabel ("Blocksize")), ! c.shown.empty());
        EXPECT_EQ (placed (s.getLabel ("/ ", "blockSize")), c.divider);
        EXPECT_EQ (boundsOf (units).getWidth(), 250);
        // Alone, the box starts the row; after sliders it ends it.
        if (c.shown.empty())
            EXPECT_EQ (boundsOf (units).getX(), boundsOf (group ("Latency")).getX() + 12);
        else
            EXPECT_EQ (boundsOf (units).getRight(), boundsOf (group ("Latency")).getRight() - 12);
        // Beats are entered as a fraction, laid out as numerator, divider, denominator with 4 px
        // between neighbours.
        if (c.divider)
        {
            const auto divider = boundsOf (*s.getLabel ("/ ", "blockSize"));
            EXPECT_EQ (divider.getX(), boundsOf (*slider (FloatParam::blockSizeBeatsNum)).getRight() + 4);
            EXPECT_EQ (boundsOf (*slider (FloatParam::blockSizeBeatsDen)).getX(), divider.getRight() + 4);
        }
    }

    // Samples as a whole number without a unit; milliseconds with theirs.
    units.setSelectedItemIndex (0, juce::dontSendNotification);
    showPage (settingsPage);
    EXPECT_EQ (textOf (*slider (FloatParam::blockSize)), "512");
    units.setSelectedItemIndex (1, juce::dontSendNotification);
    showPage (settingsPage);
    EXPECT_TRUE (textOf (*slider (FloatParam::blockSizeMs)).endsWith (" ms"));
}

// The slider is disabled in just one of the four combinations, plug-in with host tempo on. The
// application row with the flag set shows that the flag alone is not enough.
TEST_F (SettingsPage, HostTempoDisablesTheTempoSliderInThePlugIn)
{
    auto& bpm = *slider (FloatParam::bpm);
    const struct
    {
        PluginEdition::Kind edition;
        bool hostTempo;
        bool enabled;
    } cases[] {
        { PluginEdition::plugin, true, false },
        { PluginEdition::plugin, false, true },
        // The application has no host tempo to follow, nor a toggle to turn it off.
        { PluginEdition::application, true, true },
        { PluginEdition::application, false, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.edition == PluginEdition::plugin ? "plug-in " : "application ") + (c.hostTempo ? "host" : "own"));
        PluginEdition::set (c.edition);
        // Set before the page is shown, as the enabled state is read right after showPage.
        engine().setBool (BoolParam::hostBPM, c.hostTempo, false);
        showPage (settingsPage);
        EXPECT_EQ (bpm.isEnabled(), c.enabled);
    }
}

// Works like the block size test, with five sliders and four units, and then checks the groups and
// the rows of the Visualizer.
TEST_F (VisualizationPage, GroupsAndHistoryRowPerUnit)
{
    auto& s = standard();
    auto& units = *combo (IntParam::historyLengthUnitsV2);

    // A null suffix means that none is checked, which applies to the beats fraction and to the
    // case without a selection.
    const struct
    {
        int unit; // -1: nothing selected
        std::vector<int> shown;
        const char* suffix;
    } cases[] {
        { 0, { FloatParam::historyLength }, " smp" },
        { 1, { FloatParam::historyLengthSecs }, " secs" },
        { 2, { FloatParam::historyLengthMins }, " mins" },
        { 3, { FloatParam::historyLengthBeatsNum, FloatParam::historyLengthBeatsDen }, nullptr },
        { -1, {}, nullptr },
    };
    const int all[] { FloatParam::historyLength, FloatParam::historyLengthSecs, FloatParam::historyLengthMins,
                      FloatParam::historyLengthBeatsNum, FloatParam::historyLengthBeatsDen };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.unit);
        if (c.unit >= 0)
            units.setSelectedItemIndex (c.unit, juce::dontSendNotification);
        else
            units.setSelectedId (0, juce::dontSendNotification);
        showPage (visualizationPage);
        EXPECT_EQ (s.getCurrentPageId(), LoudnessGuiTab::PAGE_VISUALIZATION);

        for (const int index : all)
            EXPECT_EQ (placed (slider (index)), std::find (c.shown.begin(), c.shown.end(), index) != c.shown.end()) << index;
        if (c.suffix != nullptr)
        {
            EXPECT_EQ (slider (c.shown.front())->getTextValueSuffix(), c.suffix);
        }
        EXPECT_EQ (placed (s.getLabel ("History time")), ! c.shown.empty());
        // The divider belongs to the beats fraction, the one case with two sliders.
        EXPECT_EQ (placed (s.getLabel ("/ ", "history")), c.shown.size() == 2);
        EXPECT_EQ (boundsOf (units).getWidth(), 160);
        if (! c.shown.empty())
        {
            // The unit box follows the last slider shown, which for beats is the denominator. With
            // no slider there is nothing to measure from, hence the condition.
            EXPECT_EQ (boundsOf (units).getX(), boundsOf (*slider (c.shown.back())).getRight() + 4);
        }
    }

    // The groups under the panel: Visualizer at least 182 px, History at least 52, at the bottom.
    const auto visualizer = boundsOf (group ("Visualizer"));
    const auto history = boundsOf (group ("History"));
    EXPECT_GE (visualizer.getHeight(), 182);
    EXPECT_GE (history.getHeight(), 52);
    EXPECT_EQ (history.getBottom(), s.getHeight() - 2);
    EXPECT_EQ (visualizer.getBottom() + 4, history.getY());

    // Six rows in the Visualizer: General, bucket size, delta, shader, panel, switches.
    juce::Component* firsts[] { combo (IntParam::deltaFieldType), slider (FloatParam::bucketSize), slider (FloatParam::deltaX),
                                slider (FloatParam::shaderParam1), slider (FloatParam::panelParam1), toggle (BoolParam::breath) };
    // Compares the first control of each row with that of the row above. A pitch of 26 px puts the
    // switches 5 x 26 = 130 px below the first row.
    for (size_t row = 1; row < std::size (firsts); ++row)
        EXPECT_EQ (boundsOf (*firsts[row]).getY() - boundsOf (*firsts[row - 1]).getY(), 26) << row;
    EXPECT_EQ (boundsOf (*combo (IntParam::deltaFieldType)).getWidth(), boundsOf (*s.m_bitsPerPixelComboBox).getWidth());
    EXPECT_EQ (s.getLabel ("Delta X,Y,T")->getWidth(), 130);
    EXPECT_EQ (boundsOf (*slider (FloatParam::deltaY)).getWidth(), boundsOf (*slider (FloatParam::deltaT)).getWidth());
}

// Without the thresholds switch the remaining ones must close up to the right, leaving no gap at
// the end of the row.
TEST_F (VisualizationPage, MilkModeDropsTheThresholdsSwitch)
{
    for (const bool milk : { false, true })
    {
        SCOPED_TRACE (milk ? "milk" : "plain");
        engine().setBool (BoolParam::milkMode, milk, false);
        showPage (visualizationPage);

        // The switch expected at the far right: the thresholds one normally, the delta field one
        // in milk mode.
        const int last = milk ? BoolParam::deltaField : BoolParam::showThresholds;
        EXPECT_EQ (placed (toggle (BoolParam::showThresholds)), ! milk);
        // The switches line up at the right end of the content.
        EXPECT_EQ (boundsOf (*toggle (last)).getRight(), boundsOf (group ("Visualizer")).getRight() - 12);
        // These four stay in both modes, in this order and 4 px apart. The thresholds switch is
        // left out because it has no place on the page in milk mode.
        const int order[] { BoolParam::breath, BoolParam::barMode, BoolParam::histogramHold, BoolParam::deltaField };
        for (size_t i = 1; i < std::size (order); ++i)
            EXPECT_EQ (boundsOf (*toggle (order[i - 1])).getRight() + 4, boundsOf (*toggle (order[i])).getX());
    }
}
} // namespace loudness_gui_tab_settings_visualization_test
