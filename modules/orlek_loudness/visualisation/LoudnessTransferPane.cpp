/*
 * Turns the leveler's gain decision into a curve, one column at a time. A frame takes the value
 * range and pane bounds from the visualisation, asks Gainwright for the gain at each column's
 * input loudness, and writes the resulting heights into a scratch slot that drawCurve then draws.
 * The leveler configuration and learn view are members refilled during the frame, so the
 * evaluation works on this object's own copies. Hover text is queued as a deferred draw while the
 * columns are computed.
 */
#include "visualisation/LoudnessTransferPane.h"

#include "engine/Gainwright.h"
#include "engine/Loudness.h"
#include "look/PluginLookAndFeelManager.h"

#include <algorithm>
#include <cmath>

LoudnessTransferPane::LoudnessTransferPane (LoudnessVisualizationComponent& visualization) : viz (visualization)
{
    // The pane's learn view holds at most one channel's window: the curve is channel 0's.
    learnContext.leveler.lraStates.reserve (1);
}

// The leading space is part of the unit, because the hover text appends it straight after the
// number. Types not listed fall through to LUFS.
const char* LoudnessTransferPane::unitOf (LoudnessWindowType type) noexcept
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

void LoudnessTransferPane::renderTransferFunction()
{
    auto* engine = viz.getInterfaces().loudness;
    if (engine == nullptr)
        return;

    const auto& floats = engine->floatValues;
    const auto& ints = engine->intValues;
    const auto windowType = currentLoudnessType (engine->boolValues[BoolParam::channelLink], ints[IntParam::timingModeV3]);
    const char* unit = unitOf (windowType);

    // The combined pane's range: the measurement panes' value scale.
    const auto range = isDeltaRasterType (ints[IntParam::rasterType]) ? viz.getDisplayedPaneDeltaRange (MEASUREMENT_TYPE_NORMAL)
                                                                      : viz.getDisplayedPaneLoudnessRange (MEASUREMENT_TYPE_NORMAL);

    const auto pane = viz.getPaneBounds();
    const float bucketSize = floats[FloatParam::bucketSize];
    // Rounding up covers the full width, and columnWidth is then recomputed so that the columns
    // fill it exactly: a width of 100 with buckets of 3 gives 34 columns of about 2.94. A bucket
    // size of zero or less gives no columns instead of a division by zero.
    const int columns = bucketSize > 0.0f ? std::max ((int) std::ceil (pane.getWidth() / bucketSize), 0) : 0;
    const float columnWidth = columns > 0 ? pane.getWidth() / (float) columns : 0.0f;

    auto& slot = viz.takeScratchSlot();
    slot.values.resize ((size_t) columns * 4);

    const float length = range.end - range.start;
    const float start = range.start - 0.1f * length;
    // A displayed range of -60 to 0 becomes -66 to 6, a span of 72. Taking the maximum with start
    // keeps a reversed range from giving a negative span; it gives zero, which the test below
    // rejects along with infinite ranges.
    const float end = std::max (range.end + 0.1f * length, start);
    const float span = end - start;

    if (columns >= 1 && std::isfinite (span) && span > 0.0f)
    {
        // The leveler's configuration as the current parameters give it, built
        // here for this thread, and the learned windows as the raster pass read them.
        processState = engine->buildProcessState();
        const auto& windows = viz.getLearnedWindows();
        auto& leveler = learnContext.leveler;
        // One entry at most, within the capacity reserved in the constructor, so this resize does
        // not allocate on the render thread.
        leveler.lraStates.resize (windows.empty() ? 0 : 1);
        if (! windows.empty())
            leveler.lraStates[0] = { windows[0].centre, windows[0].width };
        const auto overall = viz.getOverallLearnedWindow();
        leveler.lraState = { overall.centre, overall.width };

        const float outputGain = floats[FloatParam::outputGainV2];
        const bool hover = ! engine->getMilkMode();
        const float step = span / (float) columns;

        for (int c = 0; c < columns; ++c)
        {
            // The input loudness at the column's left edge: with a span of 72 from -66 and 36
            // columns, the values run -66, -64 and so on up to 4.
            const float x = start + step * (float) c;
            float level = x;
            const float gain = Gainwright::getResolvedTargetGainDeltaDb (learnContext, x, x, 0.0f, processState.targetConfig,
                                                                         0, &level);
            // A level that is not finite passes through without the gain, since adding opposite
            // infinities would give NaN.
            float out = std::isfinite (level) ? level + gain : level;
            out += outputGain;
            const float y = (out - start) / span;

            // Four floats per column: the column index, the curve height as a fraction of the
            // pane, then 0 and 1. The height is not clamped, so it can leave 0 to 1 when the gain
            // pushes the output beyond the widened range.
            float* v = slot.values.data() + (size_t) c * 4;
            v[0] = (float) c;
            v[1] = y;
            v[2] = 0.0f;
            v[3] = 1.0f;

            if (hover && ! std::isinf (out))
            {
                // The column from the pane's bottom up to the curve; any height within it hits.
                const float x0 = pane.getX() + (float) c * columnWidth, x1 = pane.getX() + (float) (c + 1) * columnWidth;
                const float y0 = pane.getY(), y1 = pane.getY() + y * pane.getHeight();
                // The min and abs calls keep the rectangle valid when the curve lies below the
                // pane's bottom, and the floor of 1 leaves something to hit when the bar has
                // almost no height.
                const juce::Rectangle<float> area (std::min (x0, x1), std::min (y0, y1), std::max (std::abs (x1 - x0), 1.0f),
                                                   std::max (std::abs (y1 - y0), 1.0f));
                if (viz.hitTest (area, LoudnessVisualizationComponent::HIT_TEST_VERTICAL_BAND, false))
                {
                    auto text = "transfer function: " + juce::String (x, 2) + unit + " => " + juce::String (out, 2) + unit;
                    // The closure owns its text, because the local string is gone by the time the
                    // deferred draws run.
                    viz.addDeferredDraw ([&v = viz, text = std::move (text)] { v.queueMouseBubbleText (text); });
                }
            }
        }
    }
    else
    {
        std::fill (slot.values.begin(), slot.values.end(), 0.0f);
    }

    drawCurve (viz, pane, columnWidth, columns, slot.values.data(), MEASUREMENT_TYPE_TARGET,
               ints[IntParam::rasterOrientation] == RASTER_ORIENTATION_HORIZONTAL);
}
