// The Limiter page: the visualisation above one group with the output
// limiter's threshold, ceiling and look-ahead, the limiter mode and the
// threshold link. The three sliders line up: each row is a 130 px label, the
// growing slider and a 250 px item (the mode, the link, or nothing).
#include "pages/LoudnessGuiTab.h"

#include "engine/Loudness.h"
#include "processor/LoudnessAudioProcessor.h"

#include <cmath>

namespace
{
constexpr float limiterLabelWidth = 130.0f;
constexpr float trailingWidth = 250.0f;

using LoudnessGuiTabHelpers::enableIfChanged;

using LoudnessGuiTabHelpers::setSuffix;
} // namespace

void LoudnessGuiTab::updatePageLimiter()
{
    auto* engine = getInterfaces().loudness;
    auto* owner = getInterfaces().processor;
    if (engine == nullptr)
        return;

    setCurrentPageId (PAGE_LIMITER);

    const int mode = engine->intValues[IntParam::limiterMode];
    const bool active = mode != 0;
    const juce::String unit = mode == 2 ? " dBFS" : " dBTP";
    const auto& margin = getMargin (0);

    auto& root = startPageLayout (false);
    root.items.add (juce::FlexItem (getGroup ("Visualization")).withFlex (1.0f, 1.0f).withMargin (margin));
    root.items.add (juce::FlexItem (getGroup ("Limiter")).withFlex (0.0f, 1.0f).withMinHeight (117.0f).withMargin (margin));
    root.performLayout (getLocalBounds().toFloat());

    auto& column = *flexBoxes.take();
    column.flexDirection = juce::FlexBox::Direction::column;

    const auto item = [&] (juce::Component& component) { return juce::FlexItem (component).withHeight (rowHeight).withMargin (margin); };
    const auto addRow = [&] (const char* text, juce::Slider* slider, juce::Component* trailing)
    {
        auto& row = *flexBoxes.take();
        row.items.add (getFlexLabel (text, limiterLabelWidth).withHeight (rowHeight).withMargin (margin));
        if (slider != nullptr)
            row.items.add (item (*slider).withFlex (1.0f, 1.0f));
        if (trailing != nullptr)
            row.items.add (item (*trailing).withWidth (trailingWidth).withFlex (0.0f, 1.0f));
        else
            row.items.add (juce::FlexItem().withWidth (trailingWidth).withHeight (rowHeight).withMargin (margin));
        column.items.add (juce::FlexItem (row).withFlex (0.0f, 1.0f).withHeight (rowHeight).withMargin (margin));
    };

    // Threshold, with the mode beside it.
    auto* threshold = getFloatSlider (FloatParam::limiterThreshold);
    enableIfChanged (threshold, active);
    setSuffix (threshold, unit);
    addRow ("Limiter threshold", threshold, getIntComboBox (IntParam::limiterMode));

    // Ceiling, with the threshold link beside it; a linked ceiling follows the threshold.
    auto* ceiling = getFloatSlider (FloatParam::limiterCeiling);
    const bool linked = engine->getThresholdLink();
    enableIfChanged (ceiling, active && ! linked);
    auto& link = getMaterialButton ("Threshold link", "<sync_disabled>", "");
    syncThresholdLinkButtonIcon (link, linked);
    enableIfChanged (&link, active);
    setSuffix (ceiling, unit);
    addRow ("Limiter ceiling", ceiling, &link);

    // Look-ahead: the host's range; a double-click returns to 3 ms within it
    // while the leveler has a window to look ahead in.
    auto* lookahead = getFloatSlider (FloatParam::limiterLookaheadMs);
    auto* parameter = owner != nullptr ? owner->getFloatParameter (FloatParam::limiterLookaheadMs) : nullptr;
    if (lookahead != nullptr && parameter != nullptr)
    {
        applyHostRange (FloatParam::limiterLookaheadMs);
        if (! engine->boolValues[BoolParam::timingLowLatency])
        {
            const double window = std::ceil (engine->getCurrentSampleRate() / 1000.0
                                             * LoudnessAudioProcessor::getLookaheadWindowMs (engine->intValues[IntParam::timingModeV3]));
            if (window != 0.0)
            {
                const auto range = lookahead->getRange();
                const double value = std::max (std::min (3.0, range.getEnd()), range.getStart());
                lookahead->setDoubleClickReturnValue (true, value, juce::ModifierKeys::altModifier);
            }
        }
    }
    enableIfChanged (lookahead, active);
    setSuffix (lookahead, " ms");
    addRow ("Limiter look-ahead", lookahead, nullptr);

    column.performLayout (getGroupContentBounds ("Limiter", GROUP_LAYOUT_PRESET_SPACED));
    setupVizRect();
}
