// The raster pass of one frame, on the editor's render thread: the frame's
// status and information lines, the peak meter's readings, then under the
// engine's history and snapshot mutexes the dispersal of the queued history
// updates, the guard meter's state, the displayed value ranges eased toward
// the data, the live histograms as the snapshot views, and the panes, whose
// renderers send their bars to the frame target as bucket strips. After the
// locks are released, the resamplings no pane used go. The threshold pass
// then runs what the panes queued and publishes the texts.
#include "visualisation/LoudnessVisualizationComponent.h"

#include "app/PluginCommandLine.h"
#include "app/PluginEdition.h"
#include "engine/Loudness.h"
#include "files/LoudnessAudioFile.h"
#include "look/PluginLookAndFeelManager.h"

#include <juce_opengl/juce_opengl.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{
using LoudnessCommon::infinity;
using ValueRange = LoudnessVisualizationComponent::ValueRange;

// These numbers are the first index of layerFlags, stored as pane x 4 + signal. They must match
// the order in which drawRasterFX sets the flags and updateRanges reads them. paneCombined is no
// pane on screen: its flags gather the signals that any pane shows.
constexpr int paneSource = 0, paneCombined = 1, paneTarget = 2, paneOutput = 3;

// Widens a loudness range to at least 3 wide, or by a tenth at each end.
ValueRange widenLoudness (ValueRange r) noexcept
{
    // A length that is not finite, as from a range with infinite ends, goes back unchanged,
    // because the arithmetic below would spread the infinities or turn them into NaN.
    const float w = r.getLength();
    if (! std::isfinite (w))
        return r;
    // A range from -20 to -19 is 1 wide, so it grows by 1 at each end to -21 to -18. One from -30
    // to -20 is 10 wide and also grows by 1 at each end, to -31 to -19.
    const float grow = w < 3.0f ? (3.0f - w) / 2.0f : 0.1f * w;
    return { r.start - grow, r.end + grow };
}

// The histogram's band between the 10th and the 95th (peak types: 99th) percentile.
ValueRange percentileBand (const LoudnessHistograms& histograms, int channel, LoudnessWindowType type,
                           MeasurementType measurement)
{
    auto band = ValueRange::empty();
    histograms.getHistogramPercentile (channel, type, measurement, band.start, band.end, 0.1f,
                                       isPeakLoudnessType (type) ? 0.99f : 0.95f);
    return band;
}

// The layers a pane draws, underlying first, by its layout mode.
std::array<MeasurementType, 2> layersOf (MeasurementType pane, int mode, int& count) noexcept
{
    // In mode 2 the pane draws its own signal alone. The array still has two entries, the second a
    // repeat, so callers must loop to count and not to the array's size, or the signal would be
    // drawn twice.
    count = mode == 2 ? 1 : 2;
    if (mode == 2)
        return { pane, pane };
    // Mode 3 puts target under source here, and the remaining two-layer modes put output under it.
    // The pane's own signal is the last entry, so it is drawn over the other one.
    if (pane == MEASUREMENT_TYPE_SOURCE)
        return { mode == 3 ? MEASUREMENT_TYPE_TARGET : MEASUREMENT_TYPE_OUTPUT, MEASUREMENT_TYPE_SOURCE };
    if (pane == MEASUREMENT_TYPE_TARGET)
        return { mode == 3 ? MEASUREMENT_TYPE_SOURCE : MEASUREMENT_TYPE_OUTPUT, MEASUREMENT_TYPE_TARGET };
    return { mode == 3 ? MEASUREMENT_TYPE_SOURCE : MEASUREMENT_TYPE_TARGET, MEASUREMENT_TYPE_OUTPUT };
}

float percentileParam (float value) noexcept
{
    // NaN compares false with both limits and would pass through the clamp unchanged, so it is
    // turned into 0 first. The result thus lies between 0 and 100.
    return std::isnan (value) ? 0.0f : juce::jlimit (0.0f, 100.0f, value);
}
} // namespace

//==============================================================================
void LoudnessVisualizationComponent::buildTextLines (Loudness& engine)
{
    // Statics, so that later frames push strings that already exist instead of building the texts
    // anew.
    static const juce::String bypassed ("bypassed"), delta ("delta"), attack ("vibe check: attack phase"),
        release ("vibe check: release phase");

    if (! captureLine.isEmpty())
        infoLines.push_back (captureLine);

    // Bypass can come from the output type or from the engine's own switch and gives one line
    // either way. With the delta output type and the engine's switch on, both lines appear.
    const int outputType = engine.intValues[IntParam::outputType];
    if (outputType == OUTPUT_TYPE_BYPASS || engine.getBypass())
        statusLines.push_back (bypassed);
    if (outputType == OUTPUT_TYPE_DELTA)
        statusLines.push_back (delta);
    // Only the sign counts here. readContext stores -6 or 6, and when it could not get its lock
    // the value from an earlier frame is still in use.
    if (engine.getVibeCheck())
        statusLines.push_back (contextReadings.vibeCheckValue < 0.0f ? attack : release);

    const int monitor = engine.intValues[IntParam::detectorEQMonitorMode];
    if (PluginEdition::isApplication() && monitor != 0)
    {
        // The table is filled on first use with two entries per mode, the plain text at 2m and the
        // sidechain text at 2m + 1. Mode 3 with the sidechain on reads entry 7.
        static const auto lines = []
        {
            std::array<juce::String, 2 * DETECTOR_EQ_MONITOR_MODE_COUNT> made;
            for (int m = 0; m < DETECTOR_EQ_MONITOR_MODE_COUNT; ++m)
            {
                made[(size_t) (2 * m)] = juce::String ("detector EQ: ") + EnumDetectorEQMonitorModeTexts[(size_t) m];
                made[(size_t) (2 * m + 1)] = made[(size_t) (2 * m)] + " (sidechain)";
            }
            return made;
        }();
        // A mode outside the enum's range falls back to entry 0, which keeps the index inside the
        // table whatever the parameter holds.
        const int name = monitor > 0 && monitor < DETECTOR_EQ_MONITOR_MODE_COUNT ? monitor : 0;
        statusLines.push_back (lines[(size_t) (2 * name + (engine.getSidechain() ? 1 : 0))]);
    }

    // The parameter changed last, while its highlight lasts.
    auto& record = engine.paramContext;
    // -1 means that no float parameter is to be described. A record of another kind also leaves it
    // at -1, since its index would not refer to floatValues.
    int contextIndex = -1;
    if (engine.getParamContextCounterMs() < record.endMs)
    {
        contextIndex = record.kind == LoudnessParams::ParamContext::floatParam ? record.index.load() : -1;
    }
    else
    {
        // An expired record is reset here, before drawRasterFX tests the same record to decide
        // whether threshold ranges are shown.
        record.kind = LoudnessParams::ParamContext::none;
        record.index = -1;
    }

    // The buffer holds the text last shown and the string is its ready-made copy. Both change
    // together, so comparing the buffer is enough to know whether the string is still current.
    const auto setLine = [] (std::array<char, 255>& kept, juce::String& line, const char* text)
    {
        // A new text only when the line changed: an unchanged frame makes none.
        if (std::strncmp (kept.data(), text, kept.size()) != 0)
        {
            std::snprintf (kept.data(), kept.size(), "%s", text);
            line = juce::String (kept.data());
        }
    };

    if (engine.getShowParamContext() && contextIndex != -1)
    {
        const auto& f = engine.floatValues;
        // The current loudness type, not the parameter that changed, decides whether the dBFS or
        // the LUFS pair is printed.
        const bool peak = isPeakLoudnessType (engine.getCurrentLoudnessType());
        char text[255] {};
        switch (contextIndex)
        {
            case FloatParam::sourceMinLUFS: case FloatParam::sourceMaxLUFS: case FloatParam::sourceMinDBFS:
            case FloatParam::sourceMaxDBFS: case FloatParam::sourceMinPercentile: case FloatParam::sourceMaxPercentile:
            {
                // With ends at -30 and -10 the line reads avg -20.00 and rng 20.00.
                const float lo = f[peak ? FloatParam::sourceMinDBFS : FloatParam::sourceMinLUFS];
                const float hi = f[peak ? FloatParam::sourceMaxDBFS : FloatParam::sourceMaxLUFS];
                std::snprintf (text, sizeof (text), "source [avg: %.02f, rng: %.02f]\n", (double) ((lo + hi) / 2.0f), (double) (hi - lo));
                break;
            }
            case FloatParam::targetMinLUFS: case FloatParam::targetMaxLUFS: case FloatParam::targetMinDBFS:
            case FloatParam::targetMaxDBFS: case FloatParam::distributionMin: case FloatParam::distributionMax:
            case FloatParam::distributionLoudness: case FloatParam::distributionRange:
            {
                // These cases share one line, computed from the target loudness and its tolerance
                // whichever of them changed. A loudness of -14 with a tolerance of 2 gives ends of
                // -16 and -12, so avg -14.00 and rng 4.00.
                const float lo = f[FloatParam::targetLoudnessV2] - f[FloatParam::targetTolerance];
                const float hi = f[FloatParam::targetLoudnessV2] + f[FloatParam::targetTolerance];
                std::snprintf (text, sizeof (text), "target [avg: %.02f, rng: %.02f]\n", (double) ((lo + hi) / 2.0f), (double) (hi - lo));
                break;
            }
            case FloatParam::thresholdLUFS: case FloatParam::thresholdDBFS:
                std::snprintf (text, sizeof (text), "threshold [%.02f]\n",
                               (double) f[peak ? FloatParam::thresholdDBFS : FloatParam::thresholdLUFS]);
                break;
            // A parameter without a case leaves the text empty, and the test below then adds no
            // line and keeps the stored one as it was.
            default:
                break;
        }
        if (text[0] != 0)
        {
            setLine (contextLineText, contextLine, text);
            infoLines.push_back (contextLine);
        }
    }

    // How much of what the engine holds back is buffered, when that is a lot.
    if (! isCapture())
    {
        const auto& counts = contextReadings.buffering;
        const int total = counts[0] + counts[1];
        const int fill = engine.getBlocksize() + counts[2];
        const int rest = std::max (0, total - fill);
        // This is 0.4 seconds in samples, 19200 at 48 kHz. Both the filled part and the rest must
        // reach it, so the line stays away when little is held back and near either end of the
        // filling.
        const int least = (int) (engine.getCurrentSampleRate() * 0.4f);
        auto* owner = getInterfaces().processor;
        const bool offline = owner != nullptr && owner->isNonRealtime();
        // The test for a total of 0 protects the division below: at a sample rate of 0 the least
        // amount is 0 too, and the other comparisons would pass. With a total of 96000 and a fill
        // of 24000 the line says 25.00%.
        if (total != 0 && fill >= least && rest >= least && ! offline)
        {
            char text[255] {};
            std::snprintf (text, sizeof (text), "buffer %.2f%% ...\n", 100.0 * fill / total);
            setLine (bufferLineText, bufferLine, text);
            infoLines.push_back (bufferLine);
        }
    }
}

// Copies the few values that the texts, the ranges and other drawing code need out of the
// processing context, so the lock is held only for the copying and the rest of the frame works
// from contextReadings.
void LoudnessVisualizationComponent::readContext (Loudness& engine)
{
    // Taken only when free at once and never under the history mutex: the
    // audio thread holds it around a block, and takes the history mutex inside.
    Loudness::Context::Lock context (engine.context, std::try_to_lock);
    // When the lock is busy the previous readings stay untouched. The frame then shows slightly
    // older values instead of making the audio thread or the render thread wait.
    if (! context.ownsLock())
        return;

    auto& readings = contextReadings;
    // This reference points into the locked context, so it must not be kept past the end of this
    // method.
    const auto& leveler = context->learnContext.get().leveler;
    // Sized once per channel count; an unchanged count reuses the storage.
    readings.learnedWindows.resize (leveler.lraStates.size());
    for (size_t c = 0; c < leveler.lraStates.size(); ++c)
        readings.learnedWindows[c] = { leveler.lraStates[c].loudness, leveler.lraStates[c].range };
    readings.overallWindow = { leveler.lraState.loudness, leveler.lraState.range };

    // With no channels, or with the first channel's vibeCheckPhase set, the value is -6, which
    // buildTextLines shows as the attack phase.
    readings.vibeCheckValue = ! context->channels.empty() && ! context->channels.front().vibeCheckPhase ? 6.0f : -6.0f;
    // buildTextLines reads these three by position, so their order here and the indices there must
    // change together.
    readings.buffering = { context->latencySamples, context->mainFifoFill, context->extraLatency };
}

// Chooses the one channel the guard meter follows, copies its state, and works out the percentile
// limits from the guard mode. It reads the engine's history, so the caller must hold the history
// mutex, and it runs after the queued updates are dispersed so that the state is this frame's.
void LoudnessVisualizationComponent::updateGuardState (Loudness& engine, LoudnessWindowType windowType, int channelCount)
{
    auto& history = engine.history;
    // Linked loudness types look at the first channel alone. The count of leveler states is a
    // second bound, since the engine's channel count can be larger than what the history holds.
    const int considered = isLinkedLoudnessType (windowType) ? std::min (channelCount, 1) : channelCount;
    const int available = (int) history.getLevelerState().channels.size();

    const auto guarded = [] (const LoudnessHistoryLevelerState::ChannelState& s)
    {
        // A guard counts as active only if it moves the target gain by at least 0.05 dB. A target
        // of -3.00 dB guarded to -3.04 dB does not count, while one guarded to -3.50 dB does.
        return (s.tailGuardActive || s.transientGuardActive)
            && std::abs (s.guardedTargetGainDeltaDb - s.gainDeltaTargetLatestDb) >= 0.05f;
    };

    int chosen = -1;
    float strongest = -infinity;
    for (int c = 0; c < std::min (considered, available); ++c)
    {
        // A guarded channel is rated by how far the guard moved its target, another by the size of
        // its present gain change. If channel 0 is unguarded at -2 dB and channel 1's guard moves
        // its target by 3 dB, channel 1 is chosen. The strict comparison below lets the lower
        // channel win a tie.
        const auto& s = levelerChannelState (history, c);
        const float activity = guarded (s) ? std::abs (s.guardedTargetGainDeltaDb - s.gainDeltaTargetLatestDb)
                                           : std::abs (s.gainDeltaLatestDb);
        if (activity > strongest)
        {
            strongest = activity;
            chosen = c;
        }
    }

    // A copy into the kept state: the percentile ring keeps its storage.
    const auto& source = levelerChannelState (history, chosen);
    auto& target = guardState.channelState;
    target.gainDeltaLatestDb = source.gainDeltaLatestDb;
    target.gainDeltaTargetLatestDb = source.gainDeltaTargetLatestDb;
    target.guardedTargetGainDeltaDb = source.guardedTargetGainDeltaDb;
    target.tailGuardActive = source.tailGuardActive;
    target.transientGuardActive = source.transientGuardActive;
    target.lowLevelActive = source.lowLevelActive;
    target.currentPercentile = source.currentPercentile;
    target.percentileValid = source.percentileValid;
    // The capacity must match before the values are copied, or a smaller ring would drop the
    // oldest ones. It is changed only when it differs, since resizing on each frame would
    // allocate.
    if (target.percentileHistory.capacity() != source.percentileHistory.capacity())
        target.percentileHistory.set_capacity (source.percentileHistory.capacity());
    target.percentileHistory.clear();
    for (const float p : source.percentileHistory)
        target.percentileHistory.push_back (p);

    const int mode = engine.intValues[IntParam::guardMode];
    guardState.channel = chosen;
    guardState.guardActive = guarded (source);
    // The range test relies on the enum placing the guard modes together, from tail to dual.
    guardState.anyGuard = mode >= GUARD_MODE_TAIL && mode <= GUARD_MODE_DUAL;
    guardState.tailEnabled = mode == GUARD_MODE_TAIL || mode == GUARD_MODE_DUAL;
    guardState.transientEnabled = mode == GUARD_MODE_TRANSIENT || mode == GUARD_MODE_DUAL;
    if (guardState.anyGuard)
    {
        guardState.lowerPercentile = percentileParam (engine.floatValues[FloatParam::tailPercentile]);
        guardState.upperPercentile = percentileParam (engine.floatValues[FloatParam::transientPercentile]);
        // Only with both guards on do the two values form a pair that needs ordering. A tail
        // percentile of 80 and a transient percentile of 20 become a lower limit of 20 and an
        // upper limit of 80.
        if (guardState.tailEnabled && guardState.transientEnabled && guardState.lowerPercentile > guardState.upperPercentile)
            std::swap (guardState.lowerPercentile, guardState.upperPercentile);
    }
    else
    {
        // With no guard chosen the limits span the full scale, so values from an earlier mode do
        // not linger.
        guardState.lowerPercentile = 0.0f;
        guardState.upperPercentile = 100.0f;
    }

    if (guardMeter != nullptr)
        guardMeter->setPendingGuardState (guardState);
}

//==============================================================================
void LoudnessVisualizationComponent::updateRanges (Loudness& engine, LoudnessRenderContext& context, int rows,
                                                   int channelCount)
{
    // The steps below build on each other: each signal's displayed range comes first, then the
    // panes unite those of the signals they show. layerFlags, frameShowsThresholdRanges and
    // frameCompanionShown must already be set for this frame.
    const auto& f = engine.floatValues;
    const auto& ints = engine.intValues;
    const bool automatic = engine.getRangeAuto();
    const auto raster = context.rasterType;
    const bool loudnessRaster = raster == LOUDNESS_RASTER_HISTOGRAM_LOUDNESS || raster == LOUDNESS_RASTER_HISTORY_LOUDNESS
                             || raster == LOUDNESS_RASTER_COMBINED_LOUDNESS;
    const bool deltaRaster = isDeltaRasterType (raster);
    const auto windowType = context.windowType;
    const bool peak = isPeakLoudnessType (windowType);
    // Linked types keep their result in channel 0, so each row reads that channel. Otherwise the
    // row number is the channel number.
    const auto rowChannel = [windowType] (int row) { return isLinkedLoudnessType (windowType) ? 0 : row; };
    const auto flag = [this] (int pane, int type) { return layerFlags[(size_t) (pane * 4 + type)]; };
    auto& history = context.history;

    // The values the thresholds and ranges of the leveler sit at, for the signal.
    const auto markers = [&] (MeasurementType m)
    {
        auto r = ValueRange::empty();
        const auto unite = [&r] (float lo, float hi) { r = r.unitedWith ({ lo, hi }); };
        const int dynamics = ints[IntParam::dynamicsType];
        // These dynamics types have a single threshold, so the marker is a range of zero width,
        // the same for each signal. It still pulls the threshold into view once it is united with
        // the data.
        if (dynamics >= 1 && dynamics <= 5)
        {
            const float threshold = f[peak ? FloatParam::thresholdDBFS : FloatParam::thresholdLUFS];
            unite (threshold, threshold);
            return r;
        }
        if (dynamics != 0)
            return r;

        const int sidechainMode = ints[IntParam::sidechainModeV2];
        const int lowLevelType = ints[IntParam::lowLevelTypeV3];
        if (m == MEASUREMENT_TYPE_TARGET || m == MEASUREMENT_TYPE_OUTPUT)
        {
            const float t = f[FloatParam::targetLoudnessV2], tol = f[FloatParam::targetTolerance];
            // The larger of the two sums is taken so that the end cannot fall below the start. At
            // -14 with a tolerance of 2 the range is -16 to -12; with a tolerance of -1 it shrinks
            // to the single value -13.
            unite (t - tol, std::max (t + tol, t - tol));
            if (sidechainMode == 4 || sidechainMode == 5 || lowLevelType == 4)
            {
                const float s = f[FloatParam::secondaryLoudness], stol = f[FloatParam::secondaryTolerance];
                unite (s - stol, std::max (s + stol, s - stol));
            }
            return r;
        }

        // From here on only the source signal is left, so the markers are those measured on the
        // input. A low level threshold of -50 with a knee of 6 adds the range -56 to -50.
        if (lowLevelType != 0)
        {
            const float threshold = f[FloatParam::lowLevelThreshold];
            const float knee = lowLevelType >= 2 && lowLevelType <= 4 ? f[FloatParam::lowLevelKnee].load() : 0.0f;
            unite (threshold - knee, threshold);
        }
        if (sidechainMode == 1 || sidechainMode == 2 || sidechainMode == 4 || sidechainMode == 5)
            unite (f[FloatParam::sidechainThreshold] - f[FloatParam::sidechainKnee], f[FloatParam::sidechainThreshold]);

        const int tolerance = ints[IntParam::toleranceMode];
        const auto target = getDisplayedLevelerTargetRange();
        if (tolerance == TOLERANCE_MODE_DEAD_ZONE && std::isfinite (target.getStart()) && std::isfinite (target.getEnd()))
        {
            for (int row = 0; row < rows; ++row)
            {
                // The dead zone is defined on the target, so it is moved back by the gain to where
                // it lies on the source. A target range of -16 to -12 with a gain of 4 dB becomes
                // -20 to -16. Channels can have different gains, so each row adds its own.
                const float gain = levelerChannelState (history, rowChannel (row)).gainDeltaTargetLatestDb;
                if (std::isfinite (gain))
                    unite (target.getStart() - gain, target.getEnd() - gain);
            }
        }
        else if ((tolerance == TOLERANCE_MODE_LRA_SCALING || tolerance == TOLERANCE_MODE_ADAPTIVE)
                 && std::isfinite (contextReadings.overallWindow.centre) && std::isfinite (contextReadings.overallWindow.width)
                 && contextReadings.overallWindow.width >= 0.0f)
        {
            // The window is stored as centre and width, so -23 with a width of 8 gives -27 to -19.
            // A negative width is refused above because it would turn the range round.
            const auto& w = contextReadings.overallWindow;
            unite (w.centre - w.width / 2.0f, w.centre + w.width / 2.0f);
        }
        return r;
    };

    const bool showRanges = frameShowsThresholdRanges;
    const std::array<MeasurementType, 3> signals { MEASUREMENT_TYPE_SOURCE, MEASUREMENT_TYPE_TARGET, MEASUREMENT_TYPE_OUTPUT };
    // Only a loudness raster with automatic ranges fits itself to the histograms. In other cases
    // the loudness range comes from the parameters, and with automatic ranges it may still be
    // widened to take in the markers.
    const bool autoPath = automatic && loudnessRaster;

    // 1. The loudness range of each signal.
    for (const auto m : signals)
    {
        auto wanted = ValueRange::empty();
        if (autoPath)
        {
            // The combined flags are tested, so a signal that no pane shows does not bring in its
            // histogram.
            if (flag (paneCombined, m))
                for (int row = 0; row < rows; ++row)
                    wanted = wanted.unitedWith (percentileBand (history.getLoudnessHistograms(), rowChannel (row), windowType, m));
            if (showRanges)
                wanted = wanted.unitedWith (markers (m));
            wanted = widenLoudness (wanted);
        }
        else
        {
            wanted = { f[FloatParam::loudnessMin], f[FloatParam::loudnessMax] };
            if (automatic && showRanges)
                wanted = wanted.unitedWith (markers (m));
        }
        // The wanted range is only the goal. What gets drawn is the displayed range, which this
        // call moves toward that goal, so code that needs the current scale must read the
        // displayed one.
        updateLoudnessRanges (wanted.start, wanted.end, displayedLoudnessRanges[(size_t) m], targetLoudnessRanges[(size_t) m], false);
    }

    if (! autoPath && automatic && ! engine.getMilkMode() && ! frameFileLoading && ! engine.getShowThresholds()
        && engine.getParamContextCounterMs() >= engine.paramContext.endMs)
    {
        engine.paramContext.kind = LoudnessParams::ParamContext::none;
        engine.paramContext.index = -1;
    }

    // 2. The delta ranges of target and output, symmetric about 0.
    for (const auto m : { MEASUREMENT_TYPE_TARGET, MEASUREMENT_TYPE_OUTPUT })
    {
        ValueRange wanted { f[FloatParam::deltaMin], f[FloatParam::deltaMax] };
        if (automatic && deltaRaster)
        {
            wanted = ValueRange::empty();
            if (flag (paneCombined, m))
                for (int row = 0; row < rows; ++row)
                    wanted = wanted.unitedWith (percentileBand (history.getDeltaHistograms(), rowChannel (row), windowType, m));
            if (wanted.getLength() < 1.0f)
                wanted = { wanted.start - 0.5f, wanted.end + 0.5f };
            // The larger distance from 0 sets both ends, and at least 3. A band of -2 to 5 becomes
            // -5 to 5, and widening by a tenth of 10 gives -6 to 6. The smallest result is -3.6 to
            // 3.6.
            const float most = std::max ({ 3.0f, std::abs (wanted.start), std::abs (wanted.end) });
            wanted = widenLoudness ({ -most, most });
        }
        updateLoudnessRanges (wanted.start, wanted.end, displayedDeltaRanges[(size_t) m], targetDeltaRanges[(size_t) m], true);
    }

    // 3. The companion's range, unsmoothed.
    auto companionRange = ValueRange::empty();
    const bool companionComputed = autoPath && frameCompanionShown;
    if (companionComputed)
    {
        // There may be no companion, or its histograms may not store this loudness type. The range
        // then stays empty, and the test for finite ends in step 4 keeps it out of the panes.
        auto* companion = history.getCompanion();
        if (companion != nullptr && companion->histograms.getLayout().storesType (windowType))
            for (int row = 0; row < rows; ++row)
                companionRange = companionRange.unitedWith (percentileBand (companion->histograms, rowChannel (row), windowType,
                                                                            MEASUREMENT_TYPE_SOURCE));
        const float w = companionRange.getLength();
        // A narrow band is opened to 3 around its centre, so -20 to -19 becomes -21 to -18. Unlike
        // the signals' ranges, a wider band gets no extra margin.
        if (std::isfinite (w) && w < 3.0f)
        {
            const float centre = (companionRange.start + companionRange.end) / 2.0f;
            companionRange = { centre - 1.5f, centre + 1.5f };
        }
    }

    // 4. Each pane's ranges from the signals it shows.
    const bool historyShown = raster >= LOUDNESS_RASTER_HISTORY_LOUDNESS;
    const bool companionFinite = std::isfinite (companionRange.start) && std::isfinite (companionRange.end);
    const bool targetShowsCompanion = ints[IntParam::layoutTargetMode] >= 2;
    const bool outputShowsCompanion = ints[IntParam::layoutOutputMode] != 0;
    for (int p = 0; p < 4; ++p)
    {
        auto paneRange = ValueRange::empty();
        for (const auto m : signals)
            if (flag (p, m))
                paneRange = paneRange.unitedWith (displayedLoudnessRanges[(size_t) m]);

        // The companion is drawn only by history panes, so a pane with histograms alone is not
        // stretched for it. The source pane follows the companion's own switch, target and output
        // follow whether they are laid out, and the combined entry follows them all.
        const bool showsCompanion = historyShown
                                 && (p == paneSource     ? companionComputed
                                     : p == paneTarget   ? targetShowsCompanion
                                     : p == paneOutput   ? outputShowsCompanion
                                                         : (companionComputed || targetShowsCompanion || outputShowsCompanion));
        if (companionFinite && showsCompanion)
            paneRange = paneRange.unitedWith (companionRange);

        if (automatic)
        {
            // The end is raised to at least -120 first, because the start is then limited to 90
            // below that end. A range of -150 to -10 becomes -100 to -10, so very quiet values do
            // not flatten the part of interest.
            paneRange.end = std::max (paneRange.end, -120.0f);
            paneRange.start = std::max (paneRange.start, paneRange.end - 90.0f);
        }
        // The goal here is a union of ranges that are already eased, and the pane's own range is
        // eased toward it in turn.
        updateLoudnessRanges (paneRange.start, paneRange.end, displayedPaneLoudnessRanges[(size_t) p],
                              targetPaneLoudnessRanges[(size_t) p], false);

        auto delta = ValueRange::empty();
        for (const auto m : { MEASUREMENT_TYPE_TARGET, MEASUREMENT_TYPE_OUTPUT })
            if (flag (p, m))
                delta = delta.unitedWith (displayedDeltaRanges[(size_t) m]);
        updateLoudnessRanges (delta.start, delta.end, displayedPaneDeltaRanges[(size_t) p], targetPaneDeltaRanges[(size_t) p], true);
    }
    juce::ignoreUnused (channelCount);
}

// Makes the live histograms available through the same views as stored snapshots. The views point
// into the engine's storage, so this runs while the history and snapshot mutexes are held and
// before the panes draw.
void LoudnessVisualizationComponent::updateSnapshotViews (LoudnessRenderContext& context, int rows)
{
    if (! isHistogramRasterType (context.rasterType) || rows <= 0)
        return;

    const auto& histograms = context.delta ? context.history.getDeltaHistograms() : context.history.getLoudnessHistograms();
    for (const auto m : EnumMeasurementTypes)
    {
        // Views never point into storage the histograms do not have.
        context.snapshots.updateCurrent (m, histograms, context.windowType);
        // The capture follows the update of the current view, so an armed snapshot takes this
        // frame's histograms and not the previous frame's.
        context.snapshots.capturePending (m);
    }
}

//==============================================================================
void LoudnessVisualizationComponent::renderPane (MeasurementType paneType, int layoutMode, LoudnessRasterType rasterType,
                                                 const juce::Rectangle<float>& pane)
{
    // The context is read through currentContext, which is set only while drawRasterFX holds the
    // engine's locks, so this method must not be called from a deferred draw.
    auto* engine = getInterfaces().loudness;
    auto& context = *currentContext;
    const bool horizontal = engine->intValues[IntParam::rasterOrientation] == RASTER_ORIENTATION_HORIZONTAL;
    // With several panes, the bounds handed to the renderers span the whole plot in width and keep
    // only the pane's own vertical extent.
    const auto rowBounds = frameMultiPane ? juce::Rectangle<float> (plotBounds.getX(), pane.getY(), plotBounds.getWidth(), pane.getHeight())
                                          : pane;
    int layerCount = 0;
    const auto layers = layersOf (paneType, layoutMode, layerCount);
    const int rows = frameRows;

    for (int i = 0; i < rows; ++i)
    {
        const float share = 1.0f / (float) rows;
        // The y axis points up, so row 0 is the lowest in the horizontal orientation. A pane 300
        // high with 3 rows gives row 0 the bottom 100. The member paneBounds is overwritten for
        // each row, and the callbacks in drawPanes put it back afterwards.
        paneBounds = horizontal ? juce::Rectangle<float> (pane.getX(), pane.getY() + (float) i * pane.getHeight() * share,
                                                          pane.getWidth(), pane.getHeight() * share)
                                : juce::Rectangle<float> (pane.getX() + (float) i * pane.getWidth() * share, pane.getY(),
                                                          pane.getWidth() * share, pane.getHeight());

        if (isHistogramRasterType (rasterType))
        {
            // Two rows are treated as a pair, the first of the far type and the second of the near
            // type. With another number of rows each one is centred.
            const auto channelType = rows == 2 ? (i == 0 ? CHANNEL_TYPE_FAR : CHANNEL_TYPE_NEAR) : CHANNEL_TYPE_CENTRED;
            for (int l = 0; l < layerCount; ++l)
                renderHistogram (context, i, layers[(size_t) l], channelType, rowBounds);
        }
        else
        {
            for (int l = 0; l < layerCount; ++l)
                renderHistory (context, i, layers[(size_t) l], rowBounds, false);
            // The companion comes after the pane's own layers, once per row, and as the source
            // signal in whichever pane this is.
            if (frameCompanionShown)
                renderHistory (context, i, MEASUREMENT_TYPE_SOURCE, rowBounds, true);
        }
    }
}

// Picks one of three sets of callbacks by raster type and hands it to enumerateLayouts. Each
// callback draws in whatever paneBounds holds at the moment it is called, so that member carries
// the pane's place between the two.
void LoudnessVisualizationComponent::drawPanes (LoudnessRenderContext& context)
{
    // Built once: the callbacks capture only the component, so handing them
    // over each frame allocates nothing.
    if (! noPanes[0])
    {
        // The first of these callbacks also serves as the mark that all three sets have been
        // built, so the sets must be filled together.
        for (auto& callback : noPanes)
            callback = [] (int) {};

        // The order must be source, target, output, since the sets are passed on by index at the
        // end of this method.
        const std::array<MeasurementType, 3> panes { MEASUREMENT_TYPE_SOURCE, MEASUREMENT_TYPE_TARGET, MEASUREMENT_TYPE_OUTPUT };
        for (size_t i = 0; i < panes.size(); ++i)
        {
            const auto pane = panes[i];
            singlePanes[i] = [this, pane] (int mode)
            {
                // renderPane leaves paneBounds at its last row. The copy restores the whole pane
                // before the threshold is drawn, which would otherwise cover just that row.
                const auto bounds = paneBounds;
                renderPane (pane, mode, currentContext->rasterType, bounds);
                paneBounds = bounds;
                if (thresholdLayer != nullptr)
                    thresholdLayer->drawThreshold (currentContext->history,
                                                   pane == MEASUREMENT_TYPE_SOURCE ? MEASUREMENT_TYPE_SOURCE : MEASUREMENT_TYPE_TARGET,
                                                   currentContext->delta);
            };
            splitPanes[i] = [this, pane] (int mode)
            {
                const auto bounds = paneBounds;
                const bool horizontal = getInterfaces().loudness->intValues[IntParam::rasterOrientation] == RASTER_ORIENTATION_HORIZONTAL;
                // The histogram takes the first half and the history the second. In the horizontal
                // orientation a pane 600 high from y 0 gives the histogram 0 to 300, the lower
                // half, and the history 300 to 600.
                const auto first = horizontal ? bounds.withHeight (bounds.getHeight() / 2.0f) : bounds.withWidth (bounds.getWidth() / 2.0f);
                const auto second = horizontal ? first.withY (bounds.getY() + bounds.getHeight() / 2.0f)
                                               : first.withX (bounds.getX() + bounds.getWidth() / 2.0f);
                const bool delta = currentContext->delta;
                renderPane (pane, mode, delta ? LOUDNESS_RASTER_HISTOGRAM_DELTA : LOUDNESS_RASTER_HISTOGRAM_LOUDNESS, first);
                renderPane (pane, mode, delta ? LOUDNESS_RASTER_HISTORY_DELTA : LOUDNESS_RASTER_HISTORY_LOUDNESS, second);
                paneBounds = bounds;
                if (thresholdLayer != nullptr)
                    thresholdLayer->drawThreshold (currentContext->history, MEASUREMENT_TYPE_TARGET, delta);
            };
        }
    }

    const auto raster = context.rasterType;
    const auto& set = raster == LOUDNESS_RASTER_NONE                                                          ? noPanes
                    : raster == LOUDNESS_RASTER_COMBINED_LOUDNESS || raster == LOUDNESS_RASTER_COMBINED_DELTA ? splitPanes
                                                                                                              : singlePanes;
    enumerateLayouts (context, set[0], set[1], set[2]);
}

//==============================================================================
void LoudnessVisualizationComponent::drawRasterFX (int, int bucketTexture)
{
    auto* engine = getInterfaces().loudness;
    auto* manager = getInterfaces().lookAndFeelManager;

    // 1-2. Axis scale and the frame's values.
    refreshAxisScaler();
    // A negative count is raised to 0, which leads to no rows and so no drawing further down.
    const int channelCount = engine != nullptr ? std::max (engine->channelCount.load (std::memory_order_relaxed), 0) : 0;
    const auto windowType = engine != nullptr ? engine->getCurrentLoudnessType() : LOUDNESS_TYPE_MOMENTARY;
    // The stored number is clamped before the cast, so a value outside 0 to 6 becomes the nearest
    // valid type.
    const auto rasterType = engine != nullptr
                              ? (LoudnessRasterType) juce::jlimit (0, 6, (int) engine->intValues[IntParam::rasterType])
                              : LOUDNESS_RASTER_NONE;

    // 3. Last frame's scratch slots, their peaks cleared.
    resampledHistories.resize ((size_t) resampledHistoryCount);
    for (auto& slot : resampledHistories)
        slot.histogramPeak = 0.0f;

    // 4. The frame's lists and hit-test state start empty; storage is kept.
    statusLines.clear();
    infoLines.clear();
    bubbleLines.clear();
    queuedBubbleLines.clear();
    deferredDraws.clear();
    overlayPaints.clear();
    if (thresholdLayer != nullptr)
        thresholdLayer->beginFrame();
    highlightBounds = {};
    highlightColour = 0;
    // Infinite coordinates mean that no crosshair was set. If nothing sets it during the frame,
    // drawThresholds publishes this value as the bubble's position.
    crosshair = { infinity, infinity };
    hoverBounds = {};
    historyTexture = (unsigned int) bucketTexture;

    // 5-8. Texts; what they read of the processing context comes first.
    if (engine != nullptr)
    {
        // The order matters: the texts use the vibe check value and the buffer counts that
        // readContext has just stored.
        readContext (*engine);
        buildTextLines (*engine);
    }

    // 9. Geometry: the panel in render pixels, origin at the bottom left.
    if (manager != nullptr)
        bubbleColour = manager->getActiveColour (MEASUREMENT_TYPE_OUTPUT);
    const auto renderSize = frameTarget->getRenderSize();
    renderBounds = { 0.0f, 0.0f, (float) renderSize.x, (float) renderSize.y };
    frameLayout = takeLayout();
    // A component without size gives a scale of 0 instead of a division by zero, so the panel
    // becomes empty until a real layout arrives.
    const float sx = frameLayout.componentSize.x > 0.0f ? renderBounds.getWidth() / frameLayout.componentSize.x : 0.0f;
    const float sy = frameLayout.componentSize.y > 0.0f ? renderBounds.getHeight() / frameLayout.componentSize.y : 0.0f;
    const auto& v = frameLayout.vizBounds;
    // The component measures y downward and the render target upward, so the panel is flipped.
    // With a render height of 1200, a scale of 2, a top of 10 and a height of 200, the lower edge
    // is 1200 - 20 - 400 = 780.
    paneBounds = { v.getX() * sx, renderBounds.getHeight() - v.getY() * sy - v.getHeight() * sy, v.getWidth() * sx,
                   v.getHeight() * sy };
    resampledHistoryCount = 0;
    ++frameNumber;
    paneScreenBounds = {};
    // paneBounds is reused as a working value by the panes, so the panel's own place is kept here
    // for the axis setup and for the restore at the end.
    frameVizBounds = paneBounds;

    // 10. The peak meter gets values even when the timer is late.
    feedPeakMeter();

    // Without an engine the frame ends here with its lists already cleared, so drawThresholds
    // afterwards finds no draws or lines left from an earlier frame.
    if (engine == nullptr)
        return;

    // 11. The bucket texture for the strips.
    if (juce::OpenGLContext::getCurrentContext() != nullptr)
        juce::gl::glBindTexture (juce::gl::GL_TEXTURE_BUFFER, historyTexture);

    const auto& ints = engine->intValues;
    const bool delta = isDeltaRasterType (rasterType);
    // Per-channel types get one row for each channel. Other types share a single row, so 6
    // channels give 1 row, and 0 channels still give 0.
    frameRows = isPerChannelLoudnessType (windowType) ? channelCount : (channelCount >= 2 ? 1 : channelCount);

    // Which panes show which signals (pane x 4 + signal; panes 0 source, 1 any, 2 target, 3 output).
    auto* file = getInterfaces().audioFile;
    frameFileLoading = file != nullptr && file->getState() == AUDIO_FILE_STATE_OPENING;
    {
        auto& record = engine->paramContext;
        // The same conditions as for the context line, so changing a float parameter brings up the
        // threshold ranges for as long as its highlight lasts.
        const bool contextShown = engine->getParamContextCounterMs() < record.endMs
                               && record.kind == LoudnessParams::ParamContext::floatParam && record.index != -1;
        frameShowsThresholdRanges = ! engine->getMilkMode() && ! frameFileLoading && (engine->getShowThresholds() || contextShown);
    }
    frameCompanionShown = engine->getShowCompanion() && engine->getSidechain();

    layerFlags = {};
    const auto set = [this] (int pane, MeasurementType type) { layerFlags[(size_t) (pane * 4 + type)] = true; };
    constexpr auto S = MEASUREMENT_TYPE_SOURCE, T = MEASUREMENT_TYPE_TARGET, O = MEASUREMENT_TYPE_OUTPUT;
    if (frameShowsThresholdRanges)
    {
        set (paneCombined, S), set (paneCombined, T), set (paneSource, S), set (paneTarget, T), set (paneOutput, O);
    }
    // Mode 1 is shorthand: for the source it means its own signal alone, mode 2, and for the
    // output it means target under output, mode 4. The target has no such mapping, so its modes 0
    // and 1 set no flags.
    const int sourceMode = ints[IntParam::layoutSourceMode] == 1 ? 2 : ints[IntParam::layoutSourceMode].load();
    const int targetMode = ints[IntParam::layoutTargetMode];
    const int outputMode = ints[IntParam::layoutOutputMode] == 1 ? 4 : ints[IntParam::layoutOutputMode].load();
    switch (sourceMode)
    {
        case 2: set (paneCombined, S), set (paneSource, S); break;
        case 3: set (paneCombined, S), set (paneCombined, T), set (paneSource, S), set (paneSource, T); break;
        case 4: set (paneCombined, O), set (paneCombined, S), set (paneSource, S), set (paneSource, O); break;
        default: break;
    }
    switch (targetMode)
    {
        case 2: set (paneCombined, T), set (paneTarget, T); break;
        case 3: set (paneCombined, T), set (paneCombined, S), set (paneTarget, T), set (paneTarget, S); break;
        case 4: set (paneCombined, T), set (paneCombined, O), set (paneTarget, T), set (paneTarget, O); break;
        default: break;
    }
    switch (outputMode)
    {
        case 2: set (paneCombined, O), set (paneOutput, O); break;
        case 3: set (paneCombined, O), set (paneCombined, S), set (paneOutput, O), set (paneOutput, S); break;
        case 4: set (paneCombined, T), set (paneCombined, O), set (paneOutput, T), set (paneOutput, O); break;
        default: break;
    }
    // The source pane does not count for a delta raster. The other two conditions are the ones
    // updateRanges uses to tell whether target and output are laid out.
    const int paneCount = (ints[IntParam::layoutSourceMode] != 0 && ! delta ? 1 : 0) + (ints[IntParam::layoutTargetMode] >= 2 ? 1 : 0)
                        + (ints[IntParam::layoutOutputMode] != 0 ? 1 : 0);
    frameMultiPane = paneCount >= 2;

    {
        // 12. The engine's lock order: history, then snapshots.
        const std::lock_guard historyLock (engine->historyMutex);
        // Both locks stay held until the panes are drawn, because the context refers straight to
        // the engine's history and snapshots instead of copying them.
        const std::lock_guard<std::mutex> snapshotLock (engine->snapshotMutex);

        // 13. Every queued update the playback position has reached.
        engine->history.disperse();

        // 14. The guard meter's state.
        updateGuardState (*engine, windowType, channelCount);

        // 15. The frame's context.
        LoudnessRenderContext context (engine->history, engine->snapshots);
        context.delta = delta;
        context.windowType = windowType;
        context.rasterType = rasterType;
        currentContext = &context;
        frameTime = engine->getCounter<COUNTER_TYPE_SAMPLE>();

        // 16. Ranges; with "rangeAuto" they hold still while a threshold is dragged.
        if (! (engine->getRangeAuto() && isThresholdDragging()))
            updateRanges (*engine, context, frameRows, channelCount);

        // 17. The panel's shared axis strip.
        lastFrameTime = frameTime;
        axes.clear();
        // The axis setup starts from the whole panel, and the panes are then laid out in
        // plotBounds as it stands after that call.
        plotBounds = frameVizBounds;
        setupAxis (plotBounds, MEASUREMENT_TYPE_NORMAL);

        // 18. The live histograms as the snapshot views, capturing what is armed.
        updateSnapshotViews (context, frameRows);

        // 19. The panes.
        paneBounds = plotBounds;
        drawPanes (context);
        // The pointer refers to a local object that ends with this block, so it is cleared before
        // anything outside the locks could follow it.
        currentContext = nullptr;
    }

    // 21-22. Resamplings this frame did not use go; the pane is the panel again.
    resampledHistoryCache.expire ((std::int64_t) frameNumber);
    paneBounds = frameVizBounds;
}

// Runs after the raster pass and without the engine's locks. It draws what the panes queued, then
// settles which bubble text to show and hands the texts over under the bubble's own mutex.
void LoudnessVisualizationComponent::drawThresholds()
{
    const auto size = frameTarget->getRenderSize();
    renderBounds = { 0.0f, 0.0f, (float) size.x, (float) size.y };

    for (auto& draw : deferredDraws)
        draw();

    // The regions are published after the queued draws have run, so whatever those draws add to
    // the layer is included.
    if (thresholdLayer != nullptr)
        thresholdLayer->publishRegions();

    bubbleLines.clear();

    TextBubbleSharedState external;
    {
        // The lock covers only this copy and is taken again for publishing, so the joining of
        // lines below does not hold up another thread that needs the state.
        PluginProtector<TextBubbleSharedState, true, std::mutex>::Lock state (bubbleState);
        external.externalText = state->externalText;
        external.externalPosition = state->externalPosition;
        external.externalBounds = state->externalBounds;
    }

    // An external text is used only with a finite position. It then replaces the bubble lines
    // queued by the panes, which are dropped and not kept for the next frame.
    const bool useExternal = std::isfinite (external.externalPosition.x) && std::isfinite (external.externalPosition.y)
                          && external.externalText.isNotEmpty();
    if (useExternal)
    {
        bubbleLines.push_back (external.externalText);
        queuedBubbleLines.clear();
    }
    else if (! queuedBubbleLines.empty())
    {
        if (queuedBubbleLines.size() == 1)
        {
            bubbleLines.push_back (queuedBubbleLines.front());
        }
        else
        {
            // Several queued lines become one bubble, with a line break between neighbours and
            // none at the ends.
            juce::String joined;
            for (size_t i = 0; i < queuedBubbleLines.size(); ++i)
                joined += (i > 0 ? "\n" : "") + queuedBubbleLines[i];
            bubbleLines.push_back (joined);
        }
        queuedBubbleLines.clear();
    }

    PluginProtector<TextBubbleSharedState, true, std::mutex>::Lock state (bubbleState);
    // The lists are copied and not moved, so the members keep their storage for the next frame.
    state->publishedStatusLines = statusLines;
    state->publishedInfoLines = infoLines;
    state->publishedBubbleLines = bubbleLines;
    // Text, position and bounds come from the same source, so an external text is not shown at the
    // crosshair of the panes.
    state->publishedBubblePosition = useExternal ? external.externalPosition : crosshair;
    state->publishedBubbleBounds = useExternal ? external.externalBounds : hoverBounds;
}
