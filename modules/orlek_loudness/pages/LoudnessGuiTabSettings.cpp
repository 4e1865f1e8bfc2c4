// The Settings page: the visualisation above "General" (tempo, dither, knob
// behaviour and interface scaling) and "Latency" (the processing block size in
// the unit its combo box chooses, delay compensation, and the Discard and
// Apply buttons of the staged settings). What the scaling boxes, the velocity
// toggle and the two buttons do belongs to the standard interface; this page
// only places them. The plug-in adds the host-tempo and delay-compensation
// toggles.
#include "pages/LoudnessGuiTab.h"

#include "app/PluginEdition.h"
#include "engine/Loudness.h"
#include "look/PluginLookAndFeelManager.h"
#include "processor/PluginParameterFormatting.h"

namespace
{
constexpr float settingsLabelWidth = 130.0f;
constexpr float hostTempoWidth = 250.0f;
constexpr float unitsWidth = 250.0f;
// Kept free to the left of the toggle even when the stretching spacer before it has shrunk to
// nothing.
constexpr float compensationGap = 160.0f;
constexpr float buttonWidth = 160.0f;
constexpr float generalMinHeight = 104.0f;
constexpr float latencyMinHeight = 110.5f;

using LoudnessGuiTabHelpers::setSuffixUpdatingText;
} // namespace

// Rebuilds the page from the current parameter state in two passes. The root box first places the
// three groups; each group's column is then filled and laid out inside the content bounds asked
// for by that group's name, so the root layout has to come before both columns.
void LoudnessGuiTab::updatePageSettings()
{
    auto* engine = getInterfaces().loudness;
    // Leaves before the page id is set, so without an engine neither the current page nor its
    // layout changes.
    if (engine == nullptr)
        return;

    setCurrentPageId (PAGE_SETTINGS);
    const auto widgets = getMainPageWidgets();
    const bool plugin = ! PluginEdition::isApplication();
    const auto& margin = getMargin (0);
    const auto& controlMargin = getMargin (2);

    auto& root = startPageLayout (false);
    // Only this group grows. General and Latency have a grow factor of 0 and rest on their minimum
    // heights, so spare height in the window goes to the visualisation.
    root.items.add (juce::FlexItem (getGroup ("Visualization")).withFlex (1.0f, 1.0f).withMargin (margin));
    root.items.add (juce::FlexItem (getGroup ("General")).withFlex (0.0f, 1.0f).withMinHeight (generalMinHeight).withMargin (margin));
    root.items.add (juce::FlexItem (getGroup ("Latency")).withFlex (0.0f, 1.0f).withMinHeight (latencyMinHeight).withMargin (margin));
    root.performLayout (getLocalBounds().toFloat());

    const auto label = [&] (const char* text)
    {
        return getFlexLabel (text, settingsLabelWidth).withHeight (rowHeight).withMargin (margin);
    };
    // Adds the slider to the row and returns it for further setup. When there is no such slider
    // the row gains nothing and the result is null, which callers have to expect.
    const auto slider = [&] (juce::FlexBox& row, int index)
    {
        auto* s = getFloatSlider (index);
        if (s != nullptr)
            row.items.add (juce::FlexItem (*s).withFlex (1.0f, 1.0f).withHeight (rowHeight).withMargin (controlMargin));
        return s;
    };
    const auto fixed = [&] (juce::Component& component, float width)
    {
        return juce::FlexItem (component).withWidth (width).withHeight (rowHeight).withMargin (margin);
    };
    // An empty item that takes the free width, pushing whatever follows it to the right edge of
    // the row.
    const auto spacer = [&] { return juce::FlexItem().withFlex (1.0f).withHeight (rowHeight).withMargin (margin); };
    const auto addRow = [&] (juce::FlexBox& column, juce::FlexBox& row)
    {
        // The item keeps a pointer to the row, not a copy, so the row must stay alive and in place
        // until the column's performLayout, which lays out the nested rows too.
        column.items.add (juce::FlexItem (row).withFlex (0.0f, 1.0f).withHeight (rowHeight).withMargin (margin));
    };
    const auto takeColumn = [this]
    {
        auto& column = *flexBoxes.take();
        column.flexDirection = juce::FlexBox::Direction::column;
        return &column;
    };

    // General.
    {
        auto& column = *takeColumn();

        // The host's tempo replaces the slider's while the plug-in follows it;
        // the application has no host tempo to follow.
        auto& tempo = *flexBoxes.take();
        tempo.items.add (label ("BPM"));
        if (auto* bpm = slider (tempo, FloatParam::bpm))
        {
            setSuffixUpdatingText (bpm, " bpm");
            // Both conditions are needed: in the plug-in with hostBPM on, the slider is disabled;
            // in the application it stays enabled even if hostBPM happens to be true.
            const bool enabled = ! (plugin && engine->boolValues[BoolParam::hostBPM]);
            if (bpm->isEnabled() != enabled)
                bpm->setEnabled (enabled);
        }
        if (plugin)
            if (auto* host = getBoolToggle (BoolParam::hostBPM))
                tempo.items.add (fixed (*host, hostTempoWidth));
        addRow (column, tempo);

        auto& dither = *flexBoxes.take();
        dither.items.add (label ("Dither"));
        setSuffixUpdatingText (slider (dither, FloatParam::ditherStrength), {});
        addRow (column, dither);

        auto& scaling = *flexBoxes.take();
        scaling.items.add (spacer());
        if (widgets.velocity != nullptr)
            scaling.items.add (fixed (*widgets.velocity, getToggleWidth (*widgets.velocity)));
        // The order in the list is the order on screen, and a missing box is skipped without
        // leaving a gap.
        for (auto* box : { widgets.uiScale, widgets.axisScale })
            if (box != nullptr)
                scaling.items.add (fixed (*box, (float) PluginLookAndFeelManager::getComboBoxAutoWidth (*box)));
        addRow (column, scaling);

        column.performLayout (getGroupContentBounds ("General", GROUP_LAYOUT_PRESET_ROWS));
    }

    // Latency.
    {
        auto& column = *takeColumn();

        auto& blockSize = *flexBoxes.take();
        auto* units = getIntComboBox (IntParam::blockSizeUnits);
        // Chosen by the zero-based position of the selected entry, so the combo box must list
        // samples, milliseconds and beats in that order. With no box or no selection the index is
        // -1 and the row gets neither caption nor slider.
        switch (units != nullptr ? units->getSelectedItemIndex() : -1)
        {
            case 0:
                blockSize.items.add (label ("Blocksize"));
                if (auto* samples = slider (blockSize, FloatParam::blockSize))
                {
                    // A whole number of samples, no unit; set again on every build.
                    samples->textFromValueFunction = [] (double value) { return PluginParameterFormatting::textFromValueSmp (value); };
                    // Replacing the conversion function does not redraw the number already shown,
                    // so the text is refreshed by hand.
                    samples->updateText();
                }
                break;
            case 1:
                blockSize.items.add (label ("Blocksize"));
                setSuffixUpdatingText (slider (blockSize, FloatParam::blockSizeMs), " ms");
                break;
            case 2:
                blockSize.items.add (label ("Blocksize"));
                // A fraction of beats: numerator, slash, denominator, for example 1 / 4. Both
                // sliders have the same flex and share the free width equally.
                slider (blockSize, FloatParam::blockSizeBeatsNum);
                blockSize.items.add (getFlexLabel ("/ ", 0.0f, "blockSize").withHeight (rowHeight).withMargin (margin));
                slider (blockSize, FloatParam::blockSizeBeatsDen);
                break;
            default:
                break;
        }
        // Added after the switch, so the unit can still be changed when no block size slider is
        // shown.
        if (units != nullptr)
            blockSize.items.add (fixed (*units, unitsWidth));
        addRow (column, blockSize);

        auto& compensation = *flexBoxes.take();
        compensation.items.add (spacer());
        if (plugin)
            if (auto* toggle = getBoolToggle (BoolParam::delayCompensation))
            {
                compensation.items.add (juce::FlexItem().withWidth (compensationGap).withHeight (rowHeight).withMargin (margin));
                compensation.items.add (fixed (*toggle, getToggleWidth (*toggle)));
            }
        // Added in the application too, where it holds only the spacer, so the buttons below keep
        // the same vertical place in both editions.
        addRow (column, compensation);

        auto& buttonRow = *flexBoxes.take();
        buttonRow.alignContent = juce::FlexBox::AlignContent::flexEnd;
        buttonRow.items.add (spacer());
        // Discard comes first, which puts Apply at the right edge.
        for (auto* button : { widgets.discard, widgets.apply })
            if (button != nullptr)
                buttonRow.items.add (fixed (*button, buttonWidth));
        addRow (column, buttonRow);

        column.performLayout (getGroupContentBounds ("Latency", GROUP_LAYOUT_PRESET_ROWS));
    }

    setupVizRect();
}
