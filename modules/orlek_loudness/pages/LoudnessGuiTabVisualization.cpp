// The Visualization page: the visualisation above how it is drawn ("Visualizer":
// the delta-field type and rendering depth, bucket size, delta field, shader
// and panel parameters, drawing switches) and how much history it keeps
// ("History", in the unit its combo box chooses).
#include "pages/LoudnessGuiTab.h"

#include "engine/Loudness.h"

#include <array>
#include <iterator>

namespace
{
constexpr float visualizationLabelWidth = 130.0f;
constexpr float visualizationUnitsWidth = 160.0f;
// The two minimum heights go with the row counts: six rows here against one in History, so the
// difference of 130 is 26 for each further row. Adding a row means raising the minimum too,
// because neither group grows.
constexpr float visualizerMinHeight = 182.0f;
constexpr float historyMinHeight = 52.0f;

using LoudnessGuiTabHelpers::setSuffixUpdatingText;

// The history row of a unit: the slider(s) and their suffix; the beats unit
// shows numerator and denominator.
struct HistoryUnit
{
    int first;
    // An index into the float parameters like first, drawn after a slash as the denominator.
    int second; // -1: one slider
    // With nullptr the slider's suffix is left untouched.
    const char* suffix;
};

// Indexed by the selected item of the historyLengthUnitsV2 combo box, so the order must match its
// items: item 1 shows historyLengthSecs with " secs", item 3 shows the numerator and denominator
// sliders.
constexpr HistoryUnit historyUnits[] {
    { FloatParam::historyLength, -1, " smp" },
    { FloatParam::historyLengthSecs, -1, " secs" },
    { FloatParam::historyLengthMins, -1, " mins" },
    { FloatParam::historyLengthBeatsNum, FloatParam::historyLengthBeatsDen, nullptr },
};
} // namespace

// Works from the outside in: the root box places the three groups, then a column is laid out
// inside History and Visualizer, and setupVizRect fills the Visualization group last.
void LoudnessGuiTab::updatePageVisualization()
{
    auto* engine = getInterfaces().loudness;
    if (engine == nullptr)
        return;

    // Must precede setupVizRect, which leaves histogramHold out of its header row on this page
    // because the switches row below already places that toggle.
    setCurrentPageId (PAGE_VISUALIZATION);
    const auto widgets = getMainPageWidgets();
    const auto& margin = getMargin (0);
    const auto& controlMargin = getMargin (2);

    auto& root = startPageLayout (false);
    // The only group that grows: it takes the height left over once the other two have their
    // minimum.
    root.items.add (juce::FlexItem (getGroup ("Visualization")).withFlex (1.0f, 1.0f).withMargin (margin));
    root.items.add (juce::FlexItem (getGroup ("Visualizer")).withFlex (0.0f, 1.0f).withMinHeight (visualizerMinHeight).withMargin (margin));
    root.items.add (juce::FlexItem (getGroup ("History")).withFlex (0.0f, 1.0f).withMinHeight (historyMinHeight).withMargin (margin));
    // Gives the groups their bounds; the content bounds used further down and the rectangle in
    // setupVizRect depend on them.
    root.performLayout (getLocalBounds().toFloat());

    const auto label = [&] (const char* text)
    {
        return getFlexLabel (text, visualizationLabelWidth).withHeight (rowHeight).withMargin (margin);
    };
    // A missing slider is skipped, and the remaining ones share the row's width equally.
    const auto slider = [&] (juce::FlexBox& row, int index)
    {
        if (auto* s = getFloatSlider (index))
            row.items.add (juce::FlexItem (*s).withFlex (1.0f, 1.0f).withHeight (rowHeight).withMargin (controlMargin));
    };
    const auto growing = [&] (juce::Component& component)
    {
        return juce::FlexItem (component).withFlex (1.0f, 1.0f).withHeight (rowHeight).withMargin (margin);
    };
    const auto addRow = [&] (juce::FlexBox& column, juce::FlexBox& row)
    {
        // The item refers to the row's box and does not copy it, so the row must stay alive until
        // the column's performLayout.
        column.items.add (juce::FlexItem (row).withFlex (0.0f, 1.0f).withHeight (rowHeight).withMargin (margin));
    };
    const auto takeColumn = [this]
    {
        auto& column = *flexBoxes.take();
        column.flexDirection = juce::FlexBox::Direction::column;
        return &column;
    };

    // History: the row of the chosen unit; any other choice leaves only the box.
    {
        auto& column = *takeColumn();
        auto& row = *flexBoxes.take();
        auto* units = getIntComboBox (IntParam::historyLengthUnitsV2);
        // Both a missing combo box and one without a selection give -1, which the range check
        // below rejects.
        const int unit = units != nullptr ? units->getSelectedItemIndex() : -1;
        if (unit >= 0 && unit < (int) std::size (historyUnits))
        {
            const auto& choice = historyUnits[(size_t) unit];
            row.items.add (label ("History time"));
            if (choice.suffix != nullptr)
                setSuffixUpdatingText (getFloatSlider (choice.first), choice.suffix);
            slider (row, choice.first);
            if (choice.second >= 0)
            {
                row.items.add (getFlexLabel ("/ ", 0.0f, "history").withHeight (rowHeight).withMargin (margin));
                slider (row, choice.second);
            }
        }
        // Added outside the range check, so the user can still pick a unit when no history row is
        // shown.
        if (units != nullptr)
            row.items.add (juce::FlexItem (*units).withWidth (visualizationUnitsWidth).withHeight (rowHeight).withMargin (margin));
        addRow (column, row);
        column.performLayout (getGroupContentBounds ("History", GROUP_LAYOUT_PRESET_ROWS));
    }

    // Visualizer: six rows.
    {
        auto& column = *takeColumn();

        auto& general = *flexBoxes.take();
        general.items.add (label ("General"));
        if (auto* box = getIntComboBox (IntParam::deltaFieldType))
            general.items.add (growing (*box));
        if (widgets.bitsPerPixel != nullptr)
            general.items.add (growing (*widgets.bitsPerPixel));
        addRow (column, general);

        // Unused places hold -1 and are skipped, so the single "Bucket size" slider stretches
        // across the width that three sliders share in the other rows.
        static constexpr struct
        {
            const char* caption;
            std::array<int, 3> sliders; // -1: none
        } sliderRows[] {
            { "Bucket size", { FloatParam::bucketSize, -1, -1 } },
            { "Delta X,Y,T", { FloatParam::deltaX, FloatParam::deltaY, FloatParam::deltaT } },
            { "Shader params", { FloatParam::shaderParam1, FloatParam::shaderParam2, FloatParam::shaderParam3 } },
            { "Panel params", { FloatParam::panelParam1, FloatParam::panelParam2, FloatParam::panelParam3 } },
        };
        for (const auto& sliderRow : sliderRows)
        {
            auto& row = *flexBoxes.take();
            row.items.add (label (sliderRow.caption));
            for (const int index : sliderRow.sliders)
                if (index >= 0)
                    slider (row, index);
            addRow (column, row);
        }

        // The thresholds switch has nothing to show while milk mode hides them.
        auto& switches = *flexBoxes.take();
        // An empty item that takes up the spare width and so pushes the switches to the right end.
        switches.items.add (juce::FlexItem().withFlex (1.0f).withHeight (rowHeight).withMargin (margin));
        // Read once per layout, so a change of milk mode shows in this row only after the page is
        // laid out again.
        const bool milk = engine->boolValues[BoolParam::milkMode];
        for (const int index : { (int) BoolParam::breath, (int) BoolParam::barMode, (int) BoolParam::histogramHold,
                                 (int) BoolParam::deltaField, (int) BoolParam::showThresholds })
        {
            if (index == BoolParam::showThresholds && milk)
                continue;
            if (auto* toggle = getBoolToggle (index))
                switches.items.add (juce::FlexItem (*toggle).withWidth (getToggleWidth (*toggle)).withHeight (rowHeight).withMargin (margin));
        }
        addRow (column, switches);

        column.performLayout (getGroupContentBounds ("Visualizer", GROUP_LAYOUT_PRESET_ROWS));
    }

    setupVizRect();
}
