// Where the panes of a frame lie. The panel (less its shared axis strip) gives
// up to two narrow side panes, 150 px each (the detector equaliser's curve at
// the left in the standalone application, the leveler's transfer function at
// the right), then shares what is left equally among the measurement panes of
// source, target and output from left to right. Each measurement pane loses
// its own axis strips, is recorded in component coordinates for the mouse, and
// is handed to the raster pass's callback for its signal.
#include "visualisation/LoudnessVisualizationComponent.h"

#include "app/PluginEdition.h"
#include "engine/Loudness.h"

namespace
{
constexpr float sidePaneWidth = 150.0f;

// "Auto" made concrete: the source alone, no target, the output over the target.
int effectiveMode (MeasurementType type, int mode) noexcept
{
    if (mode != 1)
        return mode;
    return type == MEASUREMENT_TYPE_SOURCE ? (int) LAYOUT_SOURCE_ONLY
         : type == MEASUREMENT_TYPE_TARGET ? (int) LAYOUT_TARGET_NONE
                                           : (int) LAYOUT_OUTPUT_OVER_TARGET;
}

bool isDrawnMode (int mode) noexcept { return mode >= 2 && mode <= 4; }

// The record of the parameter changed last names a detector-equaliser setting
// and has not expired; an expired record is cleared.
bool isDetectorEQBeingEdited (Loudness& engine)
{
    auto& record = engine.paramContext;
    if (engine.getParamContextCounterMs() >= record.endMs)
    {
        record.kind = LoudnessParams::ParamContext::none;
        record.index = -1;
        return false;
    }
    const int index = record.index;
    switch (record.kind)
    {
        case LoudnessParams::ParamContext::floatParam: return index >= FloatParam::detectorEQLowPassFreq && index <= FloatParam::detectorEQTrim;
        case LoudnessParams::ParamContext::intParam:   return index >= IntParam::detectorEQLowPassSlope && index <= IntParam::detectorEQHighPassSlope;
        case LoudnessParams::ParamContext::boolParam:  return index >= BoolParam::detectorEQLowPassEnabled && index <= BoolParam::detectorEQHighPassEnabled;
        default:                                       return false;
    }
}

const juce::String& paneLabel (MeasurementType type, bool delta)
{
    static const juce::String source ("source"), sourceDelta ("source - source"), target ("target"),
        targetDelta ("target - source"), output ("output"), outputDelta (juce::String ("output") + " - source");
    switch (type)
    {
        case MEASUREMENT_TYPE_SOURCE: return delta ? sourceDelta : source;
        case MEASUREMENT_TYPE_TARGET: return delta ? targetDelta : target;
        default:                      return delta ? outputDelta : output;
    }
}
} // namespace

void LoudnessVisualizationComponent::enumerateLayouts (LoudnessRenderContext& context,
                                                       const std::function<void (int)>& sourcePane,
                                                       const std::function<void (int)>& targetPane,
                                                       const std::function<void (int)>& outputPane)
{
    auto* engine = getInterfaces().loudness;
    if (engine == nullptr)
        return;

    const auto& ints = engine->intValues;
    const int sourceMode = ints[IntParam::layoutSourceMode];
    const int targetMode = ints[IntParam::layoutTargetMode];
    const int outputMode = ints[IntParam::layoutOutputMode];

    // Side panes: the transfer function whenever the dynamics are not the
    // leveler's (or on request); in the application the detector equaliser's
    // curve on request or while one of its settings was changed just now.
    const bool transferWanted = ints[IntParam::dynamicsType] != 0 || engine->getShowTransfer();
    const bool detectorWanted = PluginEdition::isApplication() && (engine->getShowDetectorEQ() || isDetectorEQBeingEdited (*engine));

    if (! context.delta && (transferWanted || detectorWanted))
    {
        const auto area = paneBounds;
        const float w = area.getWidth();
        const int wanted = (transferWanted ? 1 : 0) + (detectorWanted ? 1 : 0);
        const int fitting = std::min ((int) std::floor (w / sidePaneWidth), wanted);

        if (fitting > 0)
        {
            float x = area.getX(), remaining = w;
            const bool drawDetector = detectorWanted && (! transferWanted || fitting >= 2);
            juce::Rectangle<float> detectorRect, transferRect;

            if (drawDetector)
            {
                const float d = std::min (w, sidePaneWidth);
                detectorRect = { x, area.getY(), d, area.getHeight() };
                x += d;
                remaining -= d;
            }
            if (transferWanted)
            {
                const float t = std::min (remaining, sidePaneWidth);
                transferRect = { x + remaining - t, area.getY(), t, area.getHeight() };
                remaining -= t;
            }

            // Without a renderer the slot stays empty.
            if (drawDetector && detectorEQPane != nullptr)
            {
                paneBounds = detectorRect;
                detectorEQPane->render (context);
            }
            if (transferWanted && transferPane != nullptr)
            {
                paneBounds = transferRect;
                transferPane->render (context);
            }
            paneBounds = { x, area.getY(), remaining, area.getHeight() };
        }
    }

    for (const auto type : { MEASUREMENT_TYPE_SOURCE, MEASUREMENT_TYPE_TARGET, MEASUREMENT_TYPE_OUTPUT })
        context.paneLabels[(size_t) type] = paneLabel (type, context.delta);

    // The panes counted: a source in a delta raster is the source minus itself, not shown.
    const int count = (sourceMode != 0 && ! context.delta ? 1 : 0) + (targetMode >= 2 ? 1 : 0) + (outputMode != 0 ? 1 : 0);

    const auto area = paneBounds;
    int k = 0;
    const std::array<std::pair<MeasurementType, int>, 3> panes { { { MEASUREMENT_TYPE_SOURCE, sourceMode },
                                                                    { MEASUREMENT_TYPE_TARGET, targetMode },
                                                                    { MEASUREMENT_TYPE_OUTPUT, outputMode } } };
    const std::array<const std::function<void (int)>*, 3> callbacks { &sourcePane, &targetPane, &outputPane };

    for (size_t i = 0; i < panes.size(); ++i)
    {
        const auto [type, mode] = panes[i];
        context.paneType = type;
        const int effective = effectiveMode (type, mode);
        if (! isDrawnMode (effective) || (type == MEASUREMENT_TYPE_SOURCE && context.delta))
            continue;

        const float width = count > 0 ? area.getWidth() / (float) count : 0.0f;
        paneBounds = k < count ? juce::Rectangle<float> (area.getX() + (float) k * width, area.getY(), width, area.getHeight())
                               : juce::Rectangle<float>();
        setupAxis (paneBounds, type);
        paneScreenBounds[(size_t) type] = vizToScreen (paneBounds);
        (*callbacks[i]) (effective);
        ++k;
    }
}
