#include "visualisation/LoudnessPeakMeter.h"

#include "engine/Loudness.h"
#include "look/PluginLookAndFeelManager.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace
{
using LoudnessCommon::minusInfinity;

// Equal (both infinite alike) or closer than the tolerance.
bool isClose (float a, float b) noexcept
{
    return a == b || std::abs (a - b) < PeakGRMeter::tolerance;
}
} // namespace

PeakGRMeter::PeakGRMeter (LoudnessVisualizationComponent& viz) : visualization (viz)
{
    setOpaque (true);
    setComponentID (componentId);
    setTooltip (juce::StringArray { "Peak / gain reduction meter", "Main LEDs: output peak",
                                    "Red hold: peak hold (click to reset)", "Yellow strip: non-limiter gain delta",
                                    "Orange segment: gain reduction caused by the built-in limiter",
                                    "Bright output line when shown: limiter ceiling" }
                    .joinIntoString ("\n"));
}

//==============================================================================
void PeakGRMeter::setPendingReadings (const Readings& readings)
{
    // Written by the timer and by the raster pass; the copy keeps the lock short.
    PluginProtector<Pending, true, std::mutex>::Lock lock (pending);
    lock->readings = readings;
    lock->fresh = true;
}

void PeakGRMeter::applyPendingDisplayState()
{
    Readings next;
    {
        PluginProtector<Pending, true, std::mutex>::Lock lock (pending);
        if (! lock->fresh)
            return;
        next = lock->readings;
        lock->fresh = false;
    }

    // Only a hold above full scale is shown.
    if (! (next.peakHold > 0.0f))
        next.peakHold = minusInfinity;

    if (isClose (next.outputPeak, shown.outputPeak) && isClose (next.peakHold, shown.peakHold)
        && isClose (next.limiterCeiling, shown.limiterCeiling) && isClose (next.gainDelta, shown.gainDelta)
        && isClose (next.limiterGainReduction, shown.limiterGainReduction))
        return;

    shown = next;
    ++repaintRequests;
    repaint();
}

//==============================================================================
void PeakGRMeter::paint (juce::Graphics& g)
{
    auto* manager = visualization.getInterfaces().lookAndFeelManager;
    if (manager == nullptr)
    {
        g.fillAll (juce::Colours::black);
        return;
    }

    const int w = getWidth(), h = getHeight();
    const auto source = manager->getActiveColour (MEASUREMENT_TYPE_SOURCE);
    const auto normal = manager->getActiveColour (MEASUREMENT_TYPE_NORMAL);
    const auto output = manager->getActiveColour (MEASUREMENT_TYPE_OUTPUT);

    // The warning colours take the brightness of the source colour, so they sit in its theme.
    const auto mid = normal.interpolatedWith (output, 0.5f);
    const float brightness = (float) std::max ({ source.getRed(), source.getGreen(), source.getBlue() }) / 255.0f;
    const auto orange = juce::Colours::orange.withBrightness (brightness);
    const auto yellow = juce::Colours::yellow.withBrightness (brightness);
    const auto red = juce::Colours::red.withBrightness (brightness);

    // One LED is 2 px lit and 2 px dark; the scale starts 12 px down.
    const int ledCount = (h - 12) / 4;

    g.fillAll (normal);
    g.setColour (output.interpolatedWith (normal, 0.9f));
    g.drawRect (0, 0, w, h, 2);

    if (! std::isinf (shown.peakHold))
    {
        g.setColour (red);
        g.fillRect (4, 2, w - 8, 6);
    }

    if (h >= 16)
    {
        const int leds = std::max (ledCount, 1);
        for (int i = 0; i < leds; ++i)
        {
            const float level = -(float) i * scaleDb / (float) ledCount;
            const bool lit = shown.outputPeak >= level;
            g.setColour (! lit ? mid : level >= -6.0f ? orange : source);
            g.fillRect (4, 12 + 4 * i, w - 8, 2);
        }
    }

    if (std::isfinite (shown.limiterCeiling) && shown.limiterCeiling > -scaleDb)
    {
        const float y = 12.0f - shown.limiterCeiling * (float) ledCount / 10.0f;
        if (y > 12.0f)
        {
            g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x66));
            g.fillRect (juce::Rectangle<float> (4.0f, 12.0f, (float) (w - 8), y - 12.0f));
        }
        g.setColour (output.brighter (0.2f));
        g.drawLine (4.0f, y, (float) (w - 4), y, 2.0f);
    }

    // The strip: the limiter's share from the top, the rest of the gain change below it
    // (a cut) or rising from the bottom (a boost).
    const int scaleHeight = h - 12;
    const float reduction = std::clamp (shown.limiterGainReduction, 0.0f, scaleDb);
    const float total = std::clamp (shown.gainDelta + reduction, -scaleDb, scaleDb);
    const int reductionPx = (int) (reduction / scaleDb * (float) scaleHeight);
    const int x = w - 2;

    if (total > 0.0f)
    {
        const int boostPx = (int) (total / scaleDb * (float) scaleHeight);
        g.setColour (yellow);
        g.fillRect (x, h - 4 - boostPx, 2, boostPx);
    }
    if (reductionPx > 0)
    {
        g.setColour (orange);
        g.fillRect (x, 2, 2, reductionPx);
    }
    if (total < 0.0f)
    {
        const int cutPx = std::min (scaleHeight - reductionPx, (int) (std::min (-total, scaleDb) / scaleDb * (float) scaleHeight));
        g.setColour (yellow);
        g.fillRect (x, reductionPx + 2, 2, cutPx);
    }
}

void PeakGRMeter::mouseDown (const juce::MouseEvent&)
{
    if (auto* engine = visualization.getInterfaces().loudness)
    {
        // The audio thread updates the trackers under this lock and publishes the
        // hold it computed from them before releasing it, so the cleared hold is
        // what the next published value starts from.
        const std::lock_guard lock (engine->historyMutex);
        engine->history.getPeakHistory().clear();
        engine->heldOutputPeakDb = minusInfinity;
    }

    shown.peakHold = minusInfinity;
    repaint();
}
