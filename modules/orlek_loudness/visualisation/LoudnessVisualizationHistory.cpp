// The history panes: one row of bars per channel and signal, newest at the end
// of the time axis. Each row keeps a resampled copy of its history between
// frames (one bucket per bar, in the component's stream cache); a frame folds
// in only the entries added since the last one and uploads the bars only when
// they or their value range changed. Between two history entries the row is
// shifted by the playback time already elapsed, so it scrolls smoothly.
// Also the source band behind source rows, the history-peak lines and the
// smoothing step that eases every displayed value range toward the data.
#include "visualisation/LoudnessVisualizationComponent.h"

#include "app/PluginCommandLine.h"
#include "engine/Loudness.h"
#include "look/PluginLookAndFeelManager.h"
#include "records/RangeCache.h"

#include <cmath>

namespace
{
using LoudnessCommon::infinity;

// The unit of a window type's values; deltas are differences in LU or dB.
const char* unitOf (LoudnessWindowType type, bool delta) noexcept
{
    // Linked variants share the unit of their unlinked type. Window types not named here fall to
    // the default and are labelled as loudness.
    switch (type)
    {
        case LOUDNESS_TYPE_RMS:
        case LOUDNESS_TYPE_PEAK:
        case LOUDNESS_TYPE_RMS_LINKED:
        case LOUDNESS_TYPE_PEAK_LINKED:
            return delta ? " dB" : " dBFS";
        case LOUDNESS_TYPE_TRUE_PEAK:
        case LOUDNESS_TYPE_TRUE_PEAK_LINKED:
            return delta ? " dB" : " dBTP";
        default:
            return delta ? " LU" : " LUFS";
    }
}

// The history length in audio samples the parameters ask for (at least 1).
double historyLengthSamples (const Loudness& engine)
{
    // The result is a divisor later on (renderHistory divides the elapsed time by it), so it must
    // stay finite and above zero whatever the parameters and tempo hold.
    const auto& f = engine.floatValues;
    const double rate = engine.getCurrentSampleRate();
    double length = 0.0;
    switch (engine.intValues[IntParam::historyLengthUnitsV2])
    {
        case HISTORY_LENGTH_UNITS_SAMPLES:
            length = f[FloatParam::historyLength];
            break;
        case HISTORY_LENGTH_UNITS_MINUTES:
            length = f[FloatParam::historyLengthMins] * 60.0 * rate;
            break;
        case HISTORY_LENGTH_UNITS_BEATS:
        {
            // An infinite tempo falls back to 468.75 ms per beat, which is 128 BPM. With 120 BPM a
            // beat is 500 ms, so 4 beats with a denominator of 1 at 48000 Hz give 4 * 500 * 48000
            // / 1000 = 96000 samples.
            const double bpm = engine.getLatencyBpm();
            const double beatMs = std::isinf (bpm) ? 468.75 : 60000.0 / bpm;
            length = f[FloatParam::historyLengthBeatsNum] * (beatMs / f[FloatParam::historyLengthBeatsDen]) * rate / 1000.0;
            break;
        }
        default:
            length = f[FloatParam::historyLengthSecs] * rate;
            break;
    }
    // A tempo of zero makes the length infinite or NaN, and a sample rate of zero makes it zero;
    // both cases end as 1 here.
    length = std::ceil (length);
    return std::isfinite (length) ? std::max (length, 1.0) : 1.0;
}

// The stamp of the oldest update still queued, or the time base of an empty queue.
double queueTime (LoudnessHistory& history)
{
    auto& dispersal = history.getLoudnessDispersal();
    return dispersal.empty() ? dispersal.getTimeBase() : dispersal.getQueue().front().time;
}
} // namespace

//==============================================================================
const LoudnessHistoryLevelerState::ChannelState&
LoudnessVisualizationComponent::levelerChannelState (LoudnessHistory& history, int channel) noexcept
{
    // Static because a reference to it is returned and must outlive the call. Callers thus read
    // default values for a channel the leveler has no state for, and need no null check.
    static const LoudnessHistoryLevelerState::ChannelState none;
    const auto& states = history.getLevelerState().channels;
    return channel >= 0 && (size_t) channel < states.size() ? states[(size_t) channel] : none;
}

// Adds a tenth of the length at both ends: -40 to -20 has a margin of 2 and becomes -42 to -18. A
// reversed input still yields a valid range, because the end is lifted to the widened start: -20
// to -40 becomes the empty range at -22.
juce::Range<float> LoudnessVisualizationComponent::widenValueRange (ValueRange r) noexcept
{
    const float margin = 0.1f * std::abs (r.getLength());
    const float start = r.start - margin;
    return { start, std::max (r.end + margin, start) };
}

// With one range per panel the pane type picks the slot. Otherwise all panes read the slot of
// MEASUREMENT_TYPE_NORMAL, so bars in different panes share one scale. The displayed ranges are
// the eased ones, widened only on reading; the stored values stay without margin.
juce::Range<float> LoudnessVisualizationComponent::getPaneValueRange (MeasurementType paneType, bool delta) const noexcept
{
    auto* engine = getInterfaces().loudness;
    const int index = engine != nullptr && engine->getRangePerPanel() ? (int) paneType : (int) MEASUREMENT_TYPE_NORMAL;
    return widenValueRange (delta ? displayedPaneDeltaRanges[(size_t) index] : displayedPaneLoudnessRanges[(size_t) index]);
}

// Centre and tolerance must come from the same pair, primary or secondary, so one flag picks both.
// A centre of -23 with a tolerance of 2 gives -25 to -21. A negative tolerance gives an empty
// range at centre minus tolerance instead of a reversed one.
juce::Range<float> LoudnessVisualizationComponent::getDisplayedLevelerTargetRange() const
{
    auto* engine = getInterfaces().loudness;
    if (engine == nullptr)
        return {};
    const auto& f = engine->floatValues;
    const int sidechainMode = engine->intValues[IntParam::sidechainModeV2];
    const bool secondary = sidechainMode == 4 || sidechainMode == 5 || engine->intValues[IntParam::lowLevelTypeV3] == 4;
    const float centre = secondary ? f[FloatParam::secondaryLoudness] : f[FloatParam::targetLoudnessV2];
    const float half = secondary ? f[FloatParam::secondaryTolerance] : f[FloatParam::targetTolerance];
    return { centre - half, std::max (centre + half, centre - half) };
}

// Finds the band's two edges as values, then turns them into pixels along the pane's value axis.
// The early returns hand back a default band; "on" is set only once both edges have proved finite,
// so callers may copy the result into a draw spec without checking it.
LoudnessVisualizationComponent::SourceBand
LoudnessVisualizationComponent::getSourceBandDrawSpec (const LoudnessRenderContext& context, int channel,
                                                       MeasurementType type, const juce::Rectangle<float>& pane,
                                                       juce::Range<float> range, bool horizontal) const
{
    SourceBand band;
    auto* engine = getInterfaces().loudness;
    auto* manager = getInterfaces().lookAndFeelManager;
    if (engine == nullptr || manager == nullptr || type != MEASUREMENT_TYPE_SOURCE || context.delta
        || pane.getWidth() <= 0.0f || pane.getHeight() <= 0.0f || engine->intValues[IntParam::dynamicsType] != 0)
        return band;

    const auto normal = manager->getActiveColour (MEASUREMENT_TYPE_NORMAL);
    float lo = infinity, hi = -infinity;
    juce::Colour colour;

    switch (engine->intValues[IntParam::toleranceMode])
    {
        case TOLERANCE_MODE_LRA_SCALING:
        case TOLERANCE_MODE_ADAPTIVE:
        {
            // The learned window the leveler levels into.
            RangeCache cache;
            // The cache is local, so the window is worked out anew on each call from the readings
            // held in contextReadings. learnedMin and learnedMax may only be read after update has
            // run for this channel.
            const auto& readings = contextReadings;
            const auto& windows = readings.learnedWindows;
            cache.update (*engine, std::span<const RangeCache::LearnedWindow> (windows.data(), windows.size()),
                          readings.overallWindow, channel);
            lo = cache.learnedMin;
            hi = cache.learnedMax;
            colour = manager->getActiveColour (MEASUREMENT_TYPE_SOURCE).interpolatedWith (normal, 0.25f).withAlpha ((juce::uint8) 0x38);
            break;
        }
        case TOLERANCE_MODE_DEAD_ZONE:
        {
            // The input range the leveler's current gain brings into its target range.
            const auto& state = levelerChannelState (context.history, channel);
            const auto target = getDisplayedLevelerTargetRange();
            // Output is input plus gain, so the input range is the target range minus the gain.
            // With a target of -25 to -21 and a gain of +6 dB, the band covers inputs from -31 to
            // -27 and moves down as the gain rises.
            lo = target.getStart() - state.gainDeltaTargetLatestDb;
            hi = target.getEnd() - state.gainDeltaTargetLatestDb;
            const auto targetColour = manager->getActiveColour (MEASUREMENT_TYPE_TARGET);
            colour = state.lowLevelActive ? targetColour.interpolatedWith (normal, 0.35f).withAlpha ((juce::uint8) 0x42)
                                          : targetColour.withAlpha ((juce::uint8) 0x38);
            break;
        }
        default:
            return band;
    }

    // Infinite edges must be dropped before the clamping below, which would turn them into the
    // ends of the range and draw a band reaching to the pane's edge.
    if (! std::isfinite (lo) || ! std::isfinite (hi))
        return band;

    // Edges become fractions of the value range. In a range of -42 to -18, the edges -31 and -27
    // give 11/24 = 0.458 and 15/24 = 0.625. A band wholly outside the range shrinks to zero width
    // at the nearer end. An empty range divides zero by zero, and the NaN is caught by the check
    // that follows.
    const float length = range.getLength();
    float a = (juce::jlimit (range.getStart(), range.getEnd(), lo) - range.getStart()) / std::abs (length);
    float b = (juce::jlimit (range.getStart(), range.getEnd(), hi) - range.getStart()) / std::abs (length);
    if (! std::isfinite (a) || ! std::isfinite (b))
        return band;
    if (b < a)
        std::swap (a, b);

    // The value axis runs along x for a horizontal raster and along y otherwise. Fractions 0.458
    // and 0.625 in a pane starting at 100 and 240 pixels long land at 210 and 250.
    const float start = horizontal ? pane.getX() : pane.getY();
    const float extent = horizontal ? pane.getWidth() : pane.getHeight();
    band.colour = colour;
    band.lo = start + a * extent;
    band.hi = start + b * extent;
    band.on = true;
    band.acrossX = horizontal;
    return band;
}

//==============================================================================
void LoudnessVisualizationComponent::updateLoudnessRanges (float lo, float hi, ValueRange& d, ValueRange& g,
                                                           bool allowPositive)
{
    // d is the range on display and g the target it eases toward; both persist between calls and
    // are changed in place. Without automatic ranging both take the given limits at once.
    auto* engine = getInterfaces().loudness;
    const bool automatic = engine != nullptr && engine->getRangeAuto();
    const float ceiling = allowPositive ? 70.0f : 0.0f;

    if (! automatic)
    {
        // The order of the clamps matters: the start is fixed first, the end is then held between
        // it and the ceiling, and the start gives way if the ceiling lies below it. With a ceiling
        // of 0, limits of 5 and 10 end as 0 to 0, not as a reversed range.
        g.start = std::max (std::min (lo, hi), -70.0f);
        g.end = std::min (std::max (g.start, hi), ceiling);
        if (g.end < g.start)
            g.start = g.end;
        d = g;
    }
    else
    {
        // The target follows at once when the data leave it by more than a
        // tenth or move by more than a tick step, and stays for smaller moves.
        const float inc = getLoudnessIncrement ({ g.start, std::max (g.start, g.end) });
        const float margin = 0.1f * (g.end - g.start);
        // An infinite start counts as not yet set and takes the data at once. With a target of -40
        // to -10 the margin is 3; if the tick step were 5, a low of -42 would leave the target
        // alone, while -43.5 would move it.
        if (std::isinf (g.start) || std::abs (lo - g.start) > inc || lo < g.start - margin)
            g.start = lo;
        // The start may just have risen past the old end. Lifting the end first lets the test
        // below work on an ordered range.
        g.end = std::max (g.start, g.end);
        if (std::isinf (g.end) || std::abs (hi - g.end) > inc || hi > g.end + margin)
            g.end = hi;
        if (g.end < g.start)
            g.start = g.end;

        // Without an earlier frame there is no time step to ease over, so the display jumps to the
        // target. snapRanges asks for the same jump.
        if (std::isinf (lastFrameTime) || snapRanges)
        {
            d = g;
        }
        else
        {
            // Widening follows within 30 ms, shrinking within 300 ms.
            const float dt = (frameTime - lastFrameTime) / 1000.0f;
            // These are the shares of the old value that remain after dt seconds, with 0.03 and
            // 0.3 as time constants: each closes about 63 percent of the gap in that time. A 16 ms
            // frame keeps 0.59 when widening and 0.95 when shrinking. The exponential makes the
            // pace independent of the frame rate: for a fixed target, two 8 ms steps equal one of
            // 16 ms.
            const float fast = std::exp (-dt / 0.03f);
            const float slow = std::exp (-dt / 0.3f);

            // A target start below the displayed one means the range must widen, so the fast
            // factor applies and new extremes come into view quickly. A result that is not finite
            // is dropped and the displayed start stays as it was.
            const float c = g.start < d.start ? fast : slow;
            const float start = c * d.start + (1.0f - c) * g.start;
            if (std::isfinite (start))
                d.start = start;

            // The end eases from a value no lower than the start just computed, and here widening
            // means the target lies above. If the eased end still falls below the start, the start
            // is pulled down to it.
            const float candidate = std::max (d.end, d.start);
            const float c2 = candidate < g.end ? fast : slow;
            const float end = c2 * candidate + (1.0f - c2) * g.end;
            d.end = std::isfinite (end) ? end : candidate;
            if (d.end < d.start)
                d.start = d.end;
        }
    }

    // Applies to both paths. In automatic mode the target itself is not clamped, so data at -90
    // may pull the display down, yet it stops at -70. The end is handled after the start so that
    // the range stays ordered, and the start yields if it lies above the ceiling.
    d.start = std::max (d.start, -70.0f);
    d.end = std::min (std::max (d.start, d.end), ceiling);
    if (d.start > d.end)
        d.start = d.end;
}

//==============================================================================
juce::String LoudnessVisualizationComponent::channelPrefix (int channel, LoudnessWindowType windowType) const
{
    // Linked types hold no separate channels to name, and a channel beyond the layout has no name;
    // both give an empty string, so the caption simply starts with its label. Otherwise the
    // trailing space belongs to the prefix, as in "left ".
    auto* engine = getInterfaces().loudness;
    if (engine == nullptr || channel < 0 || isLinkedLoudnessType (windowType) || ! engine->channelLayout.has_value())
        return {};
    const auto& channelSet = *engine->channelLayout;
    if (channelSet.size() <= channel)
        return {};
    return juce::AudioChannelSet::getChannelTypeName (channelSet.getTypeOfChannel (channel)).toLowerCase() + " ";
}

// The order of the main steps must hold: update folds new entries into the cached row, its result
// helps decide on an upload, writeBarValues prepares the bars, and drawBuckets receives them. The
// hover test uses the same geometry and scroll offset as the drawing.
void LoudnessVisualizationComponent::renderHistory (LoudnessRenderContext& context, int channel, MeasurementType type,
                                                    const juce::Rectangle<float>& pane, bool sidechain)
{
    auto* engine = getInterfaces().loudness;
    auto* manager = getInterfaces().lookAndFeelManager;
    if (engine == nullptr || manager == nullptr || (type == MEASUREMENT_TYPE_SOURCE && context.delta))
        return;

    const bool horizontal = engine->intValues[IntParam::rasterOrientation] == RASTER_ORIENTATION_HORIZONTAL;
    const auto range = getPaneValueRange (context.paneType, isDeltaRasterType (context.rasterType));
    auto& history = context.history;
    const int h = history.getHistoryCount();
    if (h < 1)
        return;

    // The key holds what tells two rows apart. The sidechain flag is part of it because the
    // sidechain row can share channel, type and window type with the main row while reading
    // another history.
    auto& state = resampledHistoryCache.use ({ channel, type, context.delta, context.windowType, sidechain },
                                             (std::int64_t) frameNumber);
    auto& row = state.history;

    // Geometry along the time axis: the pane widened by one bucket at each end,
    // so a row shifted by up to a bucket still fills it.
    const auto p = paneBounds;
    // Time runs across the raster's orientation: along the height for a horizontal raster, along
    // the width otherwise.
    const float along = horizontal ? p.getHeight() : p.getWidth();
    const float bucketSize = std::max (engine->floatValues[FloatParam::bucketSize].load(), 0.01f);
    if (! (along > 0.0f))
        return;
    // Bars are capped at one per entry. A 300 pixel axis with 4 pixel buckets and 1000 entries
    // gives 75 bars in the pane; with a bucket added at each end that is 308 pixels and 77 bars.
    // With only 50 entries, the cap holds both counts at 50, and the bars stretch to 312 / 50 =
    // 6.24 pixels.
    const int n0 = std::min ((int) std::ceil (along / bucketSize), h);
    const float b = along / (float) n0;
    const auto x = horizontal ? juce::Rectangle<float> (p.getX(), p.getY() - b, p.getWidth(), p.getHeight() + 2.0f * b)
                              : juce::Rectangle<float> (p.getX() - b, p.getY(), p.getWidth() + 2.0f * b, p.getHeight());
    const float xLength = along + 2.0f * b;
    // A whole number of buckets up to rounding: a hair over is not one more.
    const int n = std::min ((int) std::ceil (xLength / b - 1.0e-3f), h);
    if (n < 1)
        return;
    // At least 1, since n never exceeds h. It need not be whole: 1000 entries over 77 bars give
    // 12.99.
    const double entriesPerBucket = (double) h / (double) n;
    const float drawnBucket = xLength / (float) n;

    // The row's history.
    LoudnessHistoryChannels* source = nullptr;
    // The sidechain is asked for first, so it reads the companion history even when the context
    // shows deltas. If there is no companion, or it does not store this window type, source stays
    // null and nothing is drawn.
    if (sidechain)
    {
        auto* companion = history.getCompanion();
        if (companion != nullptr && companion->layout.storesType (context.windowType))
            source = &companion->channels[(size_t) context.windowType];
    }
    else if (context.delta)
    {
        // Types other than the target all read the output's delta history; the source was already
        // turned away at the top.
        source = type == MEASUREMENT_TYPE_TARGET ? &history.getTargetDeltaHistory() : &history.getOutputDeltaHistory();
    }
    else
    {
        source = &history.getMeasurementHistory (type, context.windowType);
    }
    if (source == nullptr || ! source->hasChannel (channel))
        return;
    const auto& data = source->channels[(size_t) channel];

    // Only the entries added since the last frame are folded in; the ring is
    // never read past what it holds.
    const bool changed = row.update (data, h, n, context.windowType);
    // Clamped before the cast, because a negative count would become a huge unsigned number and
    // throw off the scroll offset.
    const auto total = (std::uint64_t) std::max<std::int64_t> (data.sampleCount, 0);

    const auto base = manager->getActiveColour (type);
    const auto colour = sidechain ? base.withMultipliedSaturation (0.65f).withMultipliedBrightness (1.2f).withAlpha ((juce::uint8) 0xF2)
                                  : base;
    const auto band = sidechain ? SourceBand {} : getSourceBandDrawSpec (context, channel, type, paneBounds, range, horizontal);
    static const juce::String sidechainLabel ("sidechain");
    const auto& label = sidechain ? sidechainLabel : context.paneLabels[(size_t) type];

    const int bucketRow = frameTarget->getBucketRow();
    const auto generation = frameTarget->getBucketGeneration();
    const bool moved = ! (state.uploadedRangeStart == range.getStart() && state.uploadedRangeEnd == range.getEnd());
    // Bars uploaded earlier can be reused only if neither data nor value range changed and this
    // draw uses the same bucket row and generation as the row's last draw. Otherwise the bars
    // found there would not be this row's.
    const bool upload = changed || moved || row.uploadSlot != bucketRow || row.uploadGeneration != (std::int64_t) generation;

    const auto mouse = getMousePosition();
    const bool hover = ! engine->getMilkMode() && ! isCapture() && mouse.x >= 0.0f && mouse.y >= 0.0f
                    && mouse.x < frameLayout.componentSize.x && mouse.y < frameLayout.componentSize.y;

    // Smooth scrolling: the finished buckets end where the bucket still filling
    // begins; the row moves left by the entries in that bucket and by the time
    // since the next queued update was due (at most one entry's time: a
    // stopped stream stands still).
    const double lengthSamples = historyLengthSamples (*engine);
    // Counts the entries in the bucket still filling. With 4 entries per bucket, a total of 10
    // gives 10 - 2 * 4 = 2. The +1 makes a full bucket count as finished: a total of 12 gives 0,
    // where without it the result would be 4 and the row would sit one bucket off.
    const double pending = (double) total - (std::ceil ((double) (total + 1) / entriesPerBucket) - 1.0) * entriesPerBucket;
    const double entryTime = lengthSamples / (double) h;
    // Never positive: while the front stamp lies ahead of now, the row stands up to one entry
    // further along the axis and slides back as now approaches the stamp. Once the stamp is
    // reached, the value holds at 0.
    const double elapsed = juce::jlimit (-entryTime, 0.0, history.getDispersalNow() - queueTime (history));
    const float offset = (float) (-pending * drawnBucket / entriesPerBucket - xLength * elapsed / lengthSamples);

    const float span = range.getEnd() - range.getStart();
    if (upload || hover)
    {
        // Hovering needs current bars even when nothing is uploaded. With neither, row.values
        // keeps what an earlier frame wrote, and spec.upload is false.
        row.writeBarValues (range.getStart(), range.getEnd(), context.delta);

        if (hover)
        {
            const auto& buckets = row.getBuckets();
            const float start = horizontal ? x.getY() : x.getX();
            const float crossStart = horizontal ? x.getX() : x.getY();
            const float crossLength = horizontal ? x.getWidth() : x.getHeight();
            for (int i = 0; i < n && (size_t) i < buckets.size(); ++i)
            {
                const float v = buckets[(size_t) i];
                if (! std::isfinite (v) || span == 0.0f)
                    continue;
                // Position as a fraction of the value range. Plain bars run from 0 to it; delta
                // bars run between it and the middle, so in a range of -6 to 6 a delta of 3 covers
                // 0.5 to 0.75 and one of -3 covers 0.25 to 0.5.
                const float y = (v - range.getStart()) / span;
                const float c = ((float) i + 0.5f) * drawnBucket + start + offset;
                float lo = 0.0f, hi = y;
                if (context.delta)
                {
                    lo = std::min (y, 0.5f);
                    hi = std::max (y, 0.5f);
                }
                const float across = crossStart + lo * crossLength;
                const float acrossLength = (hi - lo) * crossLength;
                const auto bar = horizontal ? juce::Rectangle<float> (across, c - drawnBucket / 2.0f, acrossLength, drawnBucket)
                                            : juce::Rectangle<float> (c - drawnBucket / 2.0f, across, drawnBucket, acrossLength);

                if (hitTest (bar, horizontal ? HIT_TEST_HORIZONTAL_BAND : HIT_TEST_VERTICAL_BAND, false))
                {
                    // The caption, window type and delta flag are copied because the lambda runs
                    // later, when the context reference may no longer be valid.
                    const auto caption = label + ": ";
                    const auto windowType = context.windowType;
                    const bool delta = context.delta;
                    addDeferredDraw ([this, caption, windowType, delta, channel, v]
                    {
                        queueMouseBubbleText (channelPrefix (channel, windowType) + caption + juce::String (v, 2)
                                              + unitOf (windowType, delta));
                    });
                }
            }
        }
    }

    LoudnessAudioProcessorEditor::BucketDrawSpec spec;
    spec.rect = x;
    spec.innerRect = paneBounds;
    spec.outerRect = pane;
    spec.colour = colour;
    spec.bucketCount = (float) n;
    // The spec wants the offset as a share of the widened rectangle and with the opposite sign: a
    // shift of -2 pixels over 308 becomes about 0.0065.
    spec.bucketOffset = -offset / xLength;
    // Points into the cached row rather than at a copy, so row.values must not be resized before
    // drawBuckets has run.
    spec.values = row.values.data();
    spec.rotated = horizontal;
    spec.unflipped = false;
    spec.noFill = sidechain;
    spec.upload = upload;
    spec.dotted = false;
    spec.newestDot = ! sidechain && ! context.delta;
    spec.thickness = sidechain ? 0.6f : 1.0f;
    spec.bandLo = band.lo;
    spec.bandHi = band.hi;
    spec.bandColour = band.colour;
    spec.bandOn = band.on;
    spec.bandAcrossX = band.acrossX;
    frameTarget->drawBuckets (spec);

    // Recorded only after the draw, so a row that returned early keeps the place of its last real
    // draw and is compared against that next time.
    row.uploadSlot = bucketRow;
    row.uploadGeneration = (std::int64_t) generation;
    if (upload)
    {
        state.uploadedRangeStart = range.getStart();
        state.uploadedRangeEnd = range.getEnd();
    }

    // The history's extremes since the last peak-hold reset, as thin lines across the row.
    if (sidechain || ! engine->getShowHistoryPeak())
        return;

    const float crossLength = std::max (horizontal ? x.getWidth() : x.getHeight(), 1.0f);
    const auto lineColour = base.withMultipliedSaturation (0.65f).withMultipliedBrightness (1.2f).withAlpha ((juce::uint8) 0xF2);
    // A delta can go either way, so its minimum gets a line too. For other rows the second entry
    // is infinity, which the check below skips.
    for (const float peak : { data.peakMax, context.delta ? data.peakMin : infinity })
    {
        if (! std::isfinite (peak) || span == 0.0f)
            continue;
        // A peak outside the displayed range is held at the nearer edge instead of vanishing: in a
        // range of -42 to -18, a peak of -12 gives 1.
        const float y = juce::jlimit (0.0f, 1.0f, (juce::jlimit (range.getStart(), range.getEnd(), peak) - range.getStart()) / span);
        // Half a pixel to either side gives a line one pixel thick: over 200 pixels, half is
        // 0.0025 and a peak at 0.5 spans 0.4975 to 0.5025. At an edge the clamping leaves only the
        // inner half.
        const float half = 0.5f / crossLength;
        // Each line takes its own slot, so the second does not overwrite the first one's values.
        // The reference holds only until the next slot is taken.
        auto& slot = takeScratchSlot();
        slot.values.resize ((size_t) n * 4);
        for (int i = 0; i < n; ++i)
        {
            // Four floats per bar, with the upper edge before the lower. All bars carry the same
            // two edges, which is what joins them into one straight line.
            slot.values[(size_t) i * 4 + 0] = (float) i;
            slot.values[(size_t) i * 4 + 1] = std::min (y + half, 1.0f);
            slot.values[(size_t) i * 4 + 2] = std::max (y - half, 0.0f);
            slot.values[(size_t) i * 4 + 3] = 1.0f;
        }

        LoudnessAudioProcessorEditor::BucketDrawSpec line;
        line.rect = x;
        line.innerRect = paneBounds;
        line.outerRect = pane;
        line.colour = lineColour;
        line.bucketCount = (float) n;
        line.bucketOffset = spec.bucketOffset;
        line.values = slot.values.data();
        line.rotated = horizontal;
        line.noFill = true;
        // A scratch slot keeps no record of earlier uploads, so its values are sent with each
        // draw.
        line.upload = true;
        line.thickness = 1.0f;
        frameTarget->drawBuckets (line);
    }
}
