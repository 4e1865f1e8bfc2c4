// The Loudness page: the visualisation above how loudness is detected, the
// detector equaliser (the standalone application only) and the adaptive
// window. Before laying out, the builder brings the Leveling page's look-ahead
// slider up to date (range, enablement, unit), since the look-ahead budget it
// depends on is decided here.
#include "pages/LoudnessGuiTab.h"

#include "app/PluginEdition.h"
#include "engine/Loudness.h"
#include "processor/LoudnessAudioProcessor.h"

#include <cmath>

namespace
{
// The General and Threshold rows share this label width, so their first controls start at the same
// x position.
constexpr float labelWidthAdaptive = 130.0f;
constexpr float labelWidthEQ = 110.0f;
constexpr float comboWidth = 160.0f;
constexpr float bandToggleWidth = 26.0f;

using LoudnessGuiTabHelpers::enableIfChanged;

using LoudnessGuiTabHelpers::setSuffix;

// Gives the slider an editable text box on its left in the wanted size. It compares position,
// width, height and editability first, so a repeated page build with unchanged values touches
// nothing; the false passed to setTextBoxStyle means "not read-only", which is what the
// editability test checks for.
void setTextBox (juce::Slider* slider, int width, int height)
{
    // Callers pass the result of getFloatSlider unchecked, so a missing slider has to be accepted
    // here.
    if (slider == nullptr)
        return;
    if (slider->getTextBoxPosition() != juce::Slider::TextBoxLeft || slider->getTextBoxWidth() != width
        || slider->getTextBoxHeight() != height || slider->isTextBoxEditable() == false)
    {
        slider->setTextBoxStyle (juce::Slider::TextBoxLeft, false, width, height);
        slider->repaint();
        slider->lookAndFeelChanged();
    }
}
} // namespace

void LoudnessGuiTab::updatePageLoudness()
{
    auto* engine = getInterfaces().loudness;
    auto* owner = getInterfaces().processor;
    // Without an engine the function leaves before the page id is set, so neither the id nor the
    // layout changes.
    if (engine == nullptr)
        return;

    setCurrentPageId (PAGE_LOUDNESS);

    // The Leveling page's look-ahead slider, whose budget depends on the timing.
    if (owner != nullptr && owner->getFloatParameter (FloatParam::lookaheadMsV2) != nullptr)
        if (auto* lookahead = getFloatSlider (FloatParam::lookaheadMsV2))
        {
            applyHostRange (FloatParam::lookaheadMsV2);
            // The window in samples, rounded up: at 44100 Hz a window of 1.5 ms gives 66.15 and so
            // 67. Rounding up keeps a very short window from becoming 0, so the comparison with
            // 0.0 below is true only when the timing mode yields no window at all.
            const double window = std::ceil (engine->getCurrentSampleRate() / 1000.0
                                             * LoudnessAudioProcessor::getLookaheadWindowMs (engine->intValues[IntParam::timingModeV3]));
            // Three conditions must hold together: low latency is off, the timing mode leaves a
            // window, and the look-ahead mode is not 0. A change to any of the three parameters
            // can therefore alter the slider's state.
            enableIfChanged (lookahead, ! engine->boolValues[BoolParam::timingLowLatency] && window != 0.0
                                       && engine->intValues[IntParam::lookaheadModeV2] != 0);
            setSuffix (lookahead, " ms");
        }

    // Read once and used twice, for the group in the root layout and for its contents further
    // down, so that the two always agree.
    const bool detectorEQ = PluginEdition::isApplication();
    const auto& margin = getMargin (0);
    const auto& controlMargin = getMargin (2);

    auto& root = startPageLayout (false);
    root.items.add (juce::FlexItem (getGroup ("Visualization")).withFlex (1.0f, 1.0f).withMargin (margin));
    if (detectorEQ)
        root.items.add (juce::FlexItem (getGroup ("Detector EQ")).withFlex (0.0f, 1.0f).withMinHeight (156.0f).withMargin (margin));
    root.items.add (juce::FlexItem (getGroup ("Adaptive window")).withFlex (0.0f, 1.0f).withMinHeight (78.0f).withMargin (margin));
    // This has to run before the inner columns are laid out: it gives the groups their bounds, and
    // each column below is fitted into the content bounds of its group. The visualisation takes
    // the height the other groups leave, since it alone has a grow factor.
    root.performLayout (getLocalBounds().toFloat());

    const auto label = [&] (const char* text, const char* key, float width)
    {
        return getFlexLabel (text, width, key).withHeight (rowHeight).withMargin (margin);
    };
    // Items made here start from a zero basis and share the row's free width in proportion to
    // grow, while those from the next helper keep their width.
    const auto growing = [] (juce::Component& component, float grow, const juce::FlexItem::Margin& m)
    {
        return juce::FlexItem (component).withFlex (grow, 1.0f).withHeight (rowHeight).withMargin (m);
    };
    const auto fixed = [] (juce::Component& component, float width, const juce::FlexItem::Margin& m)
    {
        return juce::FlexItem (component).withWidth (width).withHeight (rowHeight).withMargin (m);
    };
    const auto spacer = [] (float width) { return juce::FlexItem().withWidth (width).withHeight (rowHeight); };
    // A flex item refers to the row's box rather than copying it, so the row must live until the
    // column is laid out. That is why the boxes come from the tab's pool and are not locals.
    const auto addRow = [&] (juce::FlexBox& column, juce::FlexBox& row)
    {
        column.items.add (juce::FlexItem (row).withFlex (0.0f, 1.0f).withHeight (rowHeight).withMargin (margin));
    };

    // Adaptive window.
    {
        auto& column = *flexBoxes.take();
        column.flexDirection = juce::FlexBox::Direction::column;

        auto& general = *flexBoxes.take();
        general.items.add (label ("General", "adaptive", labelWidthAdaptive));
        for (const int index : { (int) BoolParam::adaptiveStartup, (int) BoolParam::adaptiveEdges })
            if (auto* toggle = getBoolToggle (index))
                general.items.add (fixed (*toggle, getToggleWidth (*toggle), margin));
        // An empty growing item takes up the slack, which pushes the type combo box to the right
        // end of the row.
        general.items.add (juce::FlexItem().withFlex (1.0f).withHeight (rowHeight).withMargin (margin));
        if (auto* box = getIntComboBox (IntParam::adaptiveType))
            general.items.add (fixed (*box, comboWidth, margin));
        addRow (column, general);

        auto& threshold = *flexBoxes.take();
        threshold.items.add (label ("Threshold", "adaptive", labelWidthAdaptive));
        if (auto* slider = getFloatSlider (FloatParam::adaptiveThreshold))
        {
            // Type 0 greys out the threshold; the slider stays in the row, so the layout does not
            // jump when the type changes.
            enableIfChanged (slider, engine->intValues[IntParam::adaptiveType] != 0);
            setSuffix (slider, getUnitSuffix (engine->getCurrentLoudnessType()));
            threshold.items.add (growing (*slider, 1.0f, margin));
        }
        addRow (column, threshold);

        column.performLayout (getGroupContentBounds ("Adaptive window", GROUP_LAYOUT_PRESET_ROWS));
    }

    // Detector EQ.
    if (detectorEQ)
    {
        auto& column = *flexBoxes.take();
        column.flexDirection = juce::FlexBox::Direction::column;
        // A missing slider is left out of the row. A null suffix leaves the slider's present
        // suffix alone, whereas an empty string replaces it, which is what the Q slider asks for.
        const auto slider = [&] (juce::FlexBox& row, int index, float grow, const char* suffix)
        {
            if (auto* s = getFloatSlider (index))
            {
                if (suffix != nullptr)
                    setSuffix (s, suffix);
                row.items.add (growing (*s, grow, controlMargin));
            }
        };
        // A width of 0 means that the box grows with the row, as the monitor mode does; a positive
        // one fixes it, as for the slopes and the shape.
        const auto combo = [&] (juce::FlexBox& row, int index, float width)
        {
            if (auto* box = getIntComboBox (index))
                row.items.add (width > 0.0f ? fixed (*box, width, margin) : growing (*box, 1.0f, margin));
        };
        // Here a width of 0 stands for the toggle's own measured width. The band rows pass a fixed
        // width instead, so that the sliders after their toggles start at the same x.
        const auto toggle = [&] (juce::FlexBox& row, int index, float width)
        {
            if (auto* t = getBoolToggle (index))
                row.items.add (fixed (*t, width > 0.0f ? width : getToggleWidth (*t), margin));
        };

        auto& monitor = *flexBoxes.take();
        monitor.items.add (label ("Monitor", "detectorEQ", labelWidthEQ));
        combo (monitor, IntParam::detectorEQMonitorMode, 0.0f);
        monitor.items.add (spacer (5.0f));
        toggle (monitor, BoolParam::showDetectorEQ, 0.0f);
        addRow (column, monitor);

        auto& trim = *flexBoxes.take();
        trim.items.add (label ("Trim", "detectorEQ", labelWidthEQ));
        slider (trim, FloatParam::detectorEQTrim, 1.0f, " dB");
        trim.items.add (spacer (5.0f));
        trim.items.add (label ("Mix", "detectorEQ", labelWidthEQ));
        slider (trim, FloatParam::detectorEQMix, 1.0f, "%");
        addRow (column, trim);

        auto& lowPass = *flexBoxes.take();
        lowPass.items.add (label ("Low-pass", "detectorEQ", labelWidthEQ));
        toggle (lowPass, BoolParam::detectorEQLowPassEnabled, bandToggleWidth);
        slider (lowPass, FloatParam::detectorEQLowPassFreq, 1.0f, " Hz");
        combo (lowPass, IntParam::detectorEQLowPassSlope, comboWidth);
        addRow (column, lowPass);

        auto& mid = *flexBoxes.take();
        mid.items.add (label ("Mid", "detectorEQ", labelWidthEQ));
        toggle (mid, BoolParam::detectorEQMidBandEnabled, bandToggleWidth);
        // The three sliders of this row divide the free width as 1.55 : 1.1 : 0.95, which adds up
        // to 3.6: of 360 px the frequency gets 155, the gain 110 and the Q 95.
        slider (mid, FloatParam::detectorEQMidBandFreq, 1.55f, " Hz");
        // Gain and Q get the narrower shares, so their text boxes are set to explicit widths here,
        // before the row is laid out.
        setTextBox (getFloatSlider (FloatParam::detectorEQMidBandGain), 78, 20);
        slider (mid, FloatParam::detectorEQMidBandGain, 1.1f, " dB");
        setTextBox (getFloatSlider (FloatParam::detectorEQMidBandQ), 70, 20);
        slider (mid, FloatParam::detectorEQMidBandQ, 0.95f, "");
        combo (mid, IntParam::detectorEQMidBandShape, comboWidth);
        addRow (column, mid);

        auto& highPass = *flexBoxes.take();
        highPass.items.add (label ("High-pass", "detectorEQ", labelWidthEQ));
        toggle (highPass, BoolParam::detectorEQHighPassEnabled, bandToggleWidth);
        slider (highPass, FloatParam::detectorEQHighPassFreq, 1.0f, " Hz");
        combo (highPass, IntParam::detectorEQHighPassSlope, comboWidth);
        addRow (column, highPass);

        column.performLayout (getGroupContentBounds ("Detector EQ", GROUP_LAYOUT_PRESET_ROWS));
    }

    // Called last, once the root layout has given the visualisation group its bounds.
    setupVizRect();
}
