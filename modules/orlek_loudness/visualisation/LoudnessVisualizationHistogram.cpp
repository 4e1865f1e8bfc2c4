// The histogram panes: one channel's strip of a pane shows how often each value
// occurred, the histogram's 0.01-wide bins regrouped into bars about
// "bucketSize" pixels thick along the value axis (the same axis and margins as
// the history panes), each bar as long as its count against the largest bar
// drawn so far in the frame. A captured snapshot, when shown, goes first in a
// lighter colour (filled or as an outline); the live histogram goes over it,
// both against the larger of their two peaks, so that they compare.
// Two channels' bars grow outward from the line between their strips.
#include "visualisation/LoudnessVisualizationComponent.h"

#include "engine/Loudness.h"
#include "look/PluginLookAndFeelManager.h"

#include <cmath>

namespace
{
const char* histogramUnitOf (LoudnessWindowType type) noexcept
{
    switch (type)
    {
        case LOUDNESS_TYPE_RMS:
        case LOUDNESS_TYPE_PEAK:
        case LOUDNESS_TYPE_RMS_LINKED:
        case LOUDNESS_TYPE_PEAK_LINKED:
            return " dBFS";
        case LOUDNESS_TYPE_TRUE_PEAK:
        case LOUDNESS_TYPE_TRUE_PEAK_LINKED:
            return " dBTP";
        default:
            return " LUFS";
    }
}
} // namespace

ResampledHistory& LoudnessVisualizationComponent::takeScratchSlot()
{
    if ((size_t) resampledHistoryCount >= resampledHistories.size())
        resampledHistories.emplace_back();
    return resampledHistories[(size_t) resampledHistoryCount++];
}

const int* LoudnessVisualizationComponent::viewCounts (const LoudnessSnapshots::MeasurementData& data, bool captured,
                                                       int channel, int& count) noexcept
{
    const auto& view = captured ? data.captured : data.current;
    count = 0;
    if (channel < 0 || (size_t) channel >= view.buckets.size() || view.buckets[(size_t) channel] == nullptr)
        return nullptr;

    const int* counts = view.buckets[(size_t) channel];
    count = view.bucketCount;
    // A captured channel owns its copy, whose size is what it holds (an imported
    // snapshot may hold fewer bins than the view says).
    if (captured && (size_t) channel < data.copies.size() && data.copies[(size_t) channel].data() == counts)
        count = std::min (count, (int) data.copies[(size_t) channel].size());
    return count > 0 ? counts : nullptr;
}

void LoudnessVisualizationComponent::renderHistogram (LoudnessRenderContext& context, int channel, MeasurementType type,
                                                      ChannelType channelType, const juce::Rectangle<float>& row)
{
    auto* engine = getInterfaces().loudness;
    auto* manager = getInterfaces().lookAndFeelManager;
    if (engine == nullptr || manager == nullptr || (type == MEASUREMENT_TYPE_SOURCE && context.delta))
        return;

    const bool horizontal = engine->intValues[IntParam::rasterOrientation] == RASTER_ORIENTATION_HORIZONTAL;
    const float length = horizontal ? paneBounds.getWidth() : paneBounds.getHeight();
    const float bucketSize = std::max (engine->floatValues[FloatParam::bucketSize].load(), 0.01f);
    if (! (length > 0.0f))
        return;
    const int n = (int) std::ceil (length / bucketSize);
    if (n < 1)
        return;

    const auto range = getPaneValueRange (context.paneType, isDeltaRasterType (context.rasterType));
    const auto band = getSourceBandDrawSpec (context, channel, type, paneBounds, range, horizontal);
    const auto base = manager->getActiveColour (type);
    const auto& data = context.snapshots.getMeasurementData (type);

    // Both views are regrouped before either is drawn, so that the snapshot
    // and the live histogram are scaled by the larger of their peaks. Taking a
    // slot may move the others: both are taken before either is held.
    int snapshotCount = 0, liveCount = 0;
    const int* snapshotCounts = engine->getSnapshotEnable (type) && engine->getSnapshotShow (type)
                                    ? viewCounts (data, true, channel, snapshotCount)
                                    : nullptr;
    const int* liveCounts = viewCounts (data, false, channel, liveCount);
    const int first = resampledHistoryCount;
    for (const int* counts : { snapshotCounts, liveCounts })
        if (counts != nullptr)
            takeScratchSlot().measurementType = type;

    auto* snapshot = snapshotCounts != nullptr ? &resampledHistories[(size_t) first] : nullptr;
    auto* live = liveCounts != nullptr ? &resampledHistories[(size_t) first + (snapshot != nullptr ? 1 : 0)] : nullptr;
    if (snapshot != nullptr)
        regroupHistogramView (snapshotCounts, snapshotCount, context, *snapshot, n, range);
    if (live != nullptr)
        regroupHistogramView (liveCounts, liveCount, context, *live, n, range);

    if (snapshot != nullptr)
    {
        const bool fill = engine->getSnapshotFill (type);
        const auto colour = base.withMultipliedSaturation (0.8f).withMultipliedBrightness (1.3f)
                                .withAlpha ((juce::uint8) (fill ? 0xA6 : 0xCC));
        drawHistogramView (context, *snapshot, channel, channelType, row, colour, ! fill, range, band);
    }
    if (live != nullptr)
        drawHistogramView (context, *live, channel, channelType, row, base, false, range, band);
}

void LoudnessVisualizationComponent::regroupHistogramView (const int* counts, int count,
                                                           const LoudnessRenderContext& context, ResampledHistory& slot,
                                                           int n, juce::Range<float> range)
{
    slot.values.resize ((size_t) n * 4);
    slot.binValues.resize ((size_t) n);

    const auto& histograms = context.delta ? context.history.getDeltaHistograms() : context.history.getLoudnessHistograms();
    const double lowest = histograms.getMinValue();
    const double resolution = histograms.getScale();

    // Regroup the bins into bars; a bin counts with the share of it a bar covers.
    // The view is read no further than its own count, which may be below the
    // histograms' (a snapshot imported from another layout).
    slot.histogramPeak = 0.0f;
    const int a0 = (int) (((double) range.getStart() - lowest) * resolution);
    const int a1 = (int) (((double) range.getEnd() - lowest) * resolution);
    const double perBar = (double) (a1 - a0 + 1) / (double) n;
    const int last = std::min (histograms.getBucketCount(), count) - 1;

    for (int k = 0; k < n; ++k)
    {
        const double start = (double) k * perBar + a0;
        const double end = start + perBar;
        const int lo = std::max (std::min ((int) std::floor (start), last), 0);
        const int hi = std::min ((int) std::ceil (end), last);
        double v = 0.0;
        for (int i = lo; i < hi; ++i)
            v += (double) counts[i] * (std::min ((double) i + 1.0, end) - std::max ((double) i, start)) / perBar;
        slot.binValues[(size_t) k] = (float) v;
        slot.histogramPeak = std::max (slot.histogramPeak, (float) v);
    }
}

void LoudnessVisualizationComponent::drawHistogramView (const LoudnessRenderContext& context, ResampledHistory& slot,
                                                        int channel, ChannelType channelType,
                                                        const juce::Rectangle<float>& row, juce::Colour colour,
                                                        bool outline, juce::Range<float> range, const SourceBand& band)
{
    auto* engine = getInterfaces().loudness;
    const bool horizontal = engine->intValues[IntParam::rasterOrientation] == RASTER_ORIENTATION_HORIZONTAL;
    const auto p = paneBounds;
    const float cross = horizontal ? p.getHeight() : p.getWidth();
    const int n = (int) slot.binValues.size();
    const float thickness = (horizontal ? p.getWidth() : p.getHeight()) / (float) n;
    const auto type = slot.measurementType;

    // Lengths against the largest bar drawn so far this frame, with a tenth to spare.
    float largest = 0.0f;
    for (const auto& other : resampledHistories)
        largest = std::max (largest, other.histogramPeak);
    const float m = 1.1f * largest;
    const float perUnit = m > 0.0f ? cross / m : 0.0f;

    const auto fractionOf = [&] (int k)
    {
        const float v = slot.binValues[(size_t) k];
        return m > 0.0f && std::isfinite (v) ? v / m : 0.0f;
    };

    const bool milk = engine->getMilkMode();
    constexpr float none = -std::numeric_limits<float>::infinity();

    for (int k = 0; k < n; ++k)
    {
        float v = slot.binValues[(size_t) k];
        if (std::isinf (v))
            v = 0.0f;
        const float barLength = std::min (perUnit * v, cross);
        const float a = m > 0.0f ? v / m : 0.0f;

        const float crossStart = horizontal ? p.getY() : p.getX();
        const float offset = channelType == CHANNEL_TYPE_NEAR ? 0.0f
                           : channelType == CHANNEL_TYPE_FAR  ? cross - barLength
                                                              : (cross - barLength) / 2.0f;
        const auto bar = horizontal ? juce::Rectangle<float> (p.getX() + (float) k * thickness, crossStart + offset, thickness, barLength)
                                    : juce::Rectangle<float> (crossStart + offset, p.getY() + (float) k * thickness, barLength, thickness);

        // Across the strip, from its near edge (0) to its far edge (1).
        float* out = &slot.values[(size_t) k * 4];
        const bool neighbour = (k > 0 && fractionOf (k - 1) > 0.0f) || (k < n - 1 && fractionOf (k + 1) > 0.0f);
        out[0] = 0.0f;
        out[3] = 1.0f;
        if (a > 0.0f)
        {
            out[1] = channelType == CHANNEL_TYPE_CENTRED ? (1.0f + a) / 2.0f : channelType == CHANNEL_TYPE_FAR ? 2.0f : a;
            out[2] = channelType == CHANNEL_TYPE_CENTRED ? (1.0f - a) / 2.0f : channelType == CHANNEL_TYPE_FAR ? 1.0f - a : -1.0f;
        }
        else if (neighbour)
        {
            out[1] = out[2] = channelType == CHANNEL_TYPE_CENTRED ? 0.5f : channelType == CHANNEL_TYPE_FAR ? 1.0f : 0.0f;
        }
        else
        {
            out[1] = out[2] = none;
        }

        if (barLength >= 1.0f && ! milk && hitTest (bar, horizontal ? HIT_TEST_COLUMNS : HIT_TEST_ROWS, false))
        {
            const float low = range.getStart() + ((float) k / (float) n) * range.getLength();
            const float high = range.getStart() + ((float) (k + 1) / (float) n) * range.getLength();
            const juce::String unit (histogramUnitOf (context.windowType));
            auto text = channelPrefix (channel, context.windowType) + context.paneLabels[(size_t) type] + ": ["
                      + juce::String (low, 2) + unit + ", " + juce::String (high, 2) + unit + ")";
            addDeferredDraw ([this, text] { queueMouseBubbleText (text); });
        }
    }

    LoudnessAudioProcessorEditor::BucketDrawSpec spec;
    spec.rect = p;
    spec.innerRect = p;
    spec.outerRect = row;
    spec.colour = colour;
    spec.bucketCount = (float) n;
    spec.bucketOffset = 0.0f;
    spec.values = slot.values.data();
    spec.rotated = ! horizontal;
    spec.unflipped = channelType == CHANNEL_TYPE_FAR;
    spec.noFill = outline;
    spec.upload = true;
    spec.thickness = 1.0f;
    if (! outline)
    {
        spec.bandLo = band.lo;
        spec.bandHi = band.hi;
        spec.bandColour = band.colour;
        spec.bandOn = band.on;
        spec.bandAcrossX = band.acrossX;
    }
    frameTarget->drawBuckets (spec);
}
