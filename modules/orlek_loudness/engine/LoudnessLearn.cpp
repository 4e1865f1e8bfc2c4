/*
 * Turns measured loudness into the values the gain stage aims with. A learning step reads the
 * learn histograms and eases range parameters and leveler windows toward them; separate functions
 * scan predicted loudness, derive a correction from the output meter and record display state.
 * State lives in the arguments, so the order of calls matters: the first learning step resets the
 * context and sets its learned flag, and later steps build on that. The Loudness overloads only
 * fetch engine state and forward to the versions that do the work.
 */
#include "engine/LoudnessLearn.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/Loudness.h"
#include "engine/LoudnessContext.h"
#include "engine/LoudnessLookaheadFeature.h"
#include "engine/LoudnessParams.h"
#include "measurement/LoudnessMeter.h"
#include "records/LoudnessHistory.h"

namespace
{
using LoudnessCommon::minusInfinity;

// Milliseconds per beat at a tempo; an unknown (infinite) tempo counts as 128 BPM.
double beatMs (float bpm) noexcept
{
    // 120 BPM gives 500 ms. A tempo of 0 divides to infinity, which toCount later caps when the
    // learn length becomes a count.
    return std::isinf (bpm) ? 468.75 : 60000.0 / (double) bpm;
}

// A count of whole samples or blocks that fits every later integer operation;
// NaN and negative values count as 0.
std::int64_t toCount (double value) noexcept
{
    // Half the int64 maximum is used because the full maximum rounds up to 2^63 as a double, and
    // casting that back would overflow.
    constexpr double limit = (double) (std::numeric_limits<std::int64_t>::max() / 2);
    // Written as a negated comparison so that NaN, which fails every comparison, lands here too.
    if (! (value > 0.0))
        return 0;
    return (std::int64_t) std::min (value, limit);
}

// Like floatParam below, this indexes the value array straight by the enum with no range check, so
// the index must be a real parameter.
int intParam (const LoudnessParams& params, IntParam::Index index) noexcept
{
    return params.intValues[(std::size_t) index];
}

float floatParam (const LoudnessParams& params, FloatParam::Index index) noexcept
{
    return params.floatValues[(std::size_t) index];
}

// Moves one range parameter toward y by the following rule, unless it already
// sits within 0.001 of y. Returns whether the parameter was set.
template <typename Get, typename Set>
bool followRangeParam (LoudnessParams& params, FloatParam::Index lufsIndex, FloatParam::Index dbfsIndex,
                       LoudnessWindowType type, float y, float up, float down, Get&& get, Set&& set)
{
    // The window type decides whether the LUFS or the dBFS parameter of the pair is compared,
    // while the move itself starts from what get() returns.
    const float stored = floatParam (params, (FloatParam::Index) params.getRangeParamIndex (lufsIndex, dbfsIndex, type));
    if (LoudnessParams::equal (stored, y))
        return false;

    // Jumping is off here: a parameter at plus or minus infinity yields infinity minus infinity,
    // so the result is NaN and the parameter is left as it was.
    const float moved = LoudnessLearn::followLearnedValue (get(), y, up, down, false);
    if (std::isnan (moved))
        return false;
    set (moved);
    // True means the setter ran; it does not compare the stored value before and after.
    return true;
}

// Moves a learned value; returns whether it changed (NaN counts as a change).
bool follow (float& x, float y, float up, float down) noexcept
{
    const float before = x;
    x = LoudnessLearn::followLearnedValue (x, y, up, down, true);
    return ! (x == before);
}
} // namespace

//==============================================================================
void LoudnessLearn::resetLearnContext (LoudnessContext& context, LearnContext* engineLearnCopy)
{
    context.learnContext.reset();

    // The levelers belong to the channels and not to the learn context, so they need their own
    // clearing.
    for (auto& channel : context.channels)
        channel.leveler.clear();

    if (engineLearnCopy != nullptr)
        engineLearnCopy->reset();
}

// The published copy is passed on only for the engine's own context, so resetting another context
// leaves what the engine has published alone.
void LoudnessLearn::resetLearnContext (Loudness& engine, LoudnessContext& context, bool ownContext)
{
    resetLearnContext (context, ownContext ? &engine.learnCopy.get() : nullptr);
}

// The reset depth is loaded once here, so the whole step works with a single value of it.
void LoudnessLearn::performLearn (Loudness& engine, LoudnessHistory& history, bool learnSource, bool learnTarget,
                                  LoudnessContext& context, bool ownContext)
{
    performLearn (engine, engine.paramResetDepth.load(), history, learnSource, learnTarget, context,
                  ownContext ? &engine.learnCopy.get() : nullptr);
}

// Each step covers a fixed share of the remaining distance, so the approach slows as it nears y.
// With x = -20, y = -10 and up = 0.1 the result is -19, then -18.1. A factor of 1 or more arrives
// in one step.
float LoudnessLearn::followLearnedValue (float x, float y, float up, float down, bool jumpFromNone) noexcept
{
    // Without this, an x of minus infinity would turn into NaN in the arithmetic below and never
    // recover.
    if (jumpFromNone && ! std::isfinite (x))
        return y;

    // The equality test comes first for equal infinities, whose difference is NaN and would fail
    // the tolerance test. Returning x unchanged lets callers detect that a value has settled.
    if (y == x || std::abs (y - x) < 0.001f)
        return x;

    // An infinite factor (a zero time) makes the min pick the whole way.
    if (y > x)
        return x + std::min (y - x, up * (y - x));

    // The difference is at least 0.001 here, so an infinite factor never meets a zero, which would
    // give NaN.
    return x - std::min (x - y, down * (x - y));
}

float LoudnessLearn::getResponseSamples (const LoudnessParams& params, bool attack)
{
    const float samples = attack ? params.getAttack() : params.getRelease();
    // The order of the arguments matters: std::max returns its first argument when the comparison
    // with a NaN second one fails. Rounding up keeps a positive fraction of a sample at one whole
    // sample.
    return std::max (0.0f, std::ceil (samples)); // NaN gives 0
}

// The result may be fractional, infinite or NaN; getLearnChannelCount rounds and limits it. Units
// without a case of their own are read as seconds.
double LoudnessLearn::getLearnLengthSamples (const LoudnessParams& params)
{
    const double rate = params.getCurrentSampleRate();

    switch (intParam (params, IntParam::historyLengthUnitsV2))
    {
        case 0:
            // This value is already in samples, so it is the one length that does not scale with
            // the sample rate.
            return floatParam (params, FloatParam::historyLength);
        case 2:
            return floatParam (params, FloatParam::historyLengthMins) * 60.0 * rate;
        case 3:
            // At 120 BPM and 48000 Hz, a numerator of 3 over a denominator of 4 gives 500 / 4 * 3
            // = 375 ms, or 18000 samples.
            return beatMs (params.getLatencyBpm()) / floatParam (params, FloatParam::historyLengthBeatsDen)
                 * floatParam (params, FloatParam::historyLengthBeatsNum) * rate / 1000.0;
        default:
            return floatParam (params, FloatParam::historyLengthSecs) * rate;
    }
}

// At 48000 Hz with blocks of 512 this is 37.5, cut to 37. A result of 0 makes any entry count
// sufficient, leaving only the finite checks in performLearn to hold learning back.
std::int64_t LoudnessLearn::getLearnMinCount (float sampleRate, int blockSize) noexcept
{
    if (blockSize <= 0)
        return 0;

    return toCount ((double) (sampleRate / (float) blockSize * 0.4f));
}

// With blocks of 512 and a minCount of 37, a window of 48000 samples holds 93 whole blocks and is
// capped at 37, while one of 4096 samples needs just 8.
std::int64_t LoudnessLearn::getLearnChannelCount (double lengthSamples, int blockSize, std::int64_t minCount) noexcept
{
    const std::int64_t length = toCount (std::ceil (lengthSamples));
    // The divisor is kept at 1 or more, so an unset block size cannot divide by zero.
    const std::int64_t blocks = length / std::max (blockSize, 1);
    // The cap is applied last, so a minCount of 0 wins over the floor of one block.
    return std::min (std::max<std::int64_t> (1, blocks), minCount);
}

LoudnessLearn::StepSettings LoudnessLearn::readStepSettings (LoudnessParams& params)
{
    StepSettings settings;
    const int toleranceMode = intParam (params, IntParam::toleranceMode);
    // Only these two tolerance modes make performLearn maintain the leveler windows.
    settings.lraMode = toleranceMode == TOLERANCE_MODE_LRA_SCALING || toleranceMode == TOLERANCE_MODE_ADAPTIVE;
    settings.type = params.getCurrentLoudnessType();
    settings.blockSize = params.getBlocksize();
    const float sampleRate = params.getCurrentSampleRate();
    const float attack = getResponseSamples (params, true);
    const float release = getResponseSamples (params, false);
    // A rise is paced by the release and a fall by the attack. A block of 512 with a release of
    // 5120 samples moves a tenth of the way per step; a release of 0 gives an infinite factor,
    // which followLearnedValue treats as the whole way.
    settings.up = (float) settings.blockSize / release;
    settings.down = (float) settings.blockSize / attack;
    settings.minCount = getLearnMinCount (sampleRate, settings.blockSize);
    // Outside these modes needed stays 0 and is not read, so the length parameters need not be
    // evaluated.
    if (settings.lraMode)
        settings.needed = getLearnChannelCount (getLearnLengthSamples (params), settings.blockSize, settings.minCount);
    return settings;
}

// Checks the depth before reading settings, so no parameter is read in the middle of a reset. The
// result of the step is dropped.
void LoudnessLearn::performLearn (LoudnessParams& params, int parameterResetDepth, LoudnessHistory& history,
                                  bool learnSource, bool learnTarget, LoudnessContext& context,
                                  LearnContext* engineLearnCopy)
{
    // No learning while parameters are reset or a preset loads.
    if (parameterResetDepth > 0)
        return;

    performLearn (params, readStepSettings (params), parameterResetDepth, history, learnSource, learnTarget, context,
                  engineLearnCopy);
}

// The settings are taken as given for the whole run, so a parameter change made in between only
// counts once the caller reads them again.
void LoudnessLearn::performLearnSteps (LoudnessParams& params, const StepSettings& settings, int parameterResetDepth,
                                       LoudnessHistory& history, bool learnSource, bool learnTarget,
                                       LoudnessContext& context, LearnContext* engineLearnCopy, int steps)
{
    // Stopping early is exact because a step depends only on inputs that stay put during the run.
    // A learned window 10 dB away with a factor of 0.5 is within 0.001 after 14 moves, so a run of
    // 1000 steps ends at about the fifteenth.
    for (int i = 0; i < steps; ++i)
        if (! performLearn (params, settings, parameterResetDepth, history, learnSource, learnTarget, context,
                            engineLearnCopy))
            return;
}

// The order is fixed: reset on the first step, then the range parameters, then the leveler
// windows, then the learned flag. The range and window parts are independent and may both run in
// one step.
bool LoudnessLearn::performLearn (LoudnessParams& params, const StepSettings& settings, int parameterResetDepth,
                                  LoudnessHistory& history, bool learnSource, bool learnTarget, LoudnessContext& context,
                                  LearnContext* engineLearnCopy)
{
    // No learning while parameters are reset or a preset loads.
    if (parameterResetDepth > 0)
        return false;

    // This reference is used again after the reset further down, so resetting the learn context
    // has to happen in place.
    auto& learn = context.learnContext.get();
    const bool lraMode = settings.lraMode;
    const bool ranges = learnSource || learnTarget;

    // With no consumer for either part, the step ends before it touches the histograms or the
    // learned flag.
    if (! lraMode && ! ranges)
    {
        // Nothing reads the learned windows, so they stay empty. The predictive
        // models and the scheduled targets are kept: the low-latency look-ahead
        // uses them whatever the tolerance mode, and dropping them every block
        // would leave it without any trend.
        learn.resetLearnedWindows();
        if (engineLearnCopy != nullptr)
            engineLearnCopy->resetLearnedWindows();
        return false; // the same reset again changes nothing
    }

    const LoudnessWindowType type = settings.type;
    auto& learnHistograms = history.getLearnHistograms();

    // The initial reset is itself a change, so the first step reports true even when the
    // histograms hold too little to learn from.
    bool changed = ! learn.learned;
    if (! learn.learned)
    {
        // Learning starts from fresh data.
        if (ranges)
        {
            // Clearing is tied to learning ranges. In a tolerance mode that only needs the leveler
            // windows, the first step keeps the histograms and learns from what they already hold.
            history.getLoudnessHistograms().clear (0, type, MEASUREMENT_TYPE_NORMAL);
            history.getMeasurementHistory (MEASUREMENT_TYPE_NORMAL, type).clear();
            learnHistograms.clear (0, LOUDNESS_TYPE_ALL, MEASUREMENT_TYPE_NORMAL);
            // The rolling learn window is emptied together with its histograms, so that both start
            // over from the same point.
            history.getRollingWindows().learnWindow.channels.clear();
        }

        resetLearnContext (context, engineLearnCopy);
    }

    const float up = settings.up;
    const float down = settings.down;
    const std::int64_t minCount = settings.minCount;
    // A window type the histograms do not store counts as having 0 entries, which holds learning
    // back whenever the required count is above 0.
    const bool storesType = learnHistograms.isStored (type, MEASUREMENT_TYPE_NORMAL);

    if (ranges)
    {
        // The range parameters are shared by all channels and are learned from histogram channel 0
        // alone.
        const std::int64_t count = storesType ? learnHistograms.getHistogramTotal (0, type, MEASUREMENT_TYPE_NORMAL) : 0;

        if (count >= minCount)
        {
            const float integrated = learnHistograms.getHistogramIntegrated (0, type, MEASUREMENT_TYPE_NORMAL);
            const float range = learnHistograms.getHistogramLRA (0, type, MEASUREMENT_TYPE_NORMAL);

            // An infinite or NaN statistic must not reach the parameters, and a negative range
            // would put the minimum above the maximum.
            if (std::isfinite (integrated) && std::isfinite (range) && range >= 0.0f)
            {
                // The measured range is laid evenly around the integrated loudness: -20 with a
                // range of 8 gives -24 to -16.
                const float lo = integrated - range / 2.0f;
                const float hi = integrated + range / 2.0f;

                if (learnSource)
                {
                    // The |= operator evaluates its right side even when changed is already true.
                    // Rewriting it with || would skip the remaining parameters after the first one
                    // that moved.
                    changed |= followRangeParam (params, FloatParam::sourceMinLUFS, FloatParam::sourceMinDBFS, type, lo, up, down,
                                      [&] { return params.getSourceMin (LOUDNESS_TYPE_ALL); },
                                      [&] (float v) { params.setSourceMin (v, LOUDNESS_TYPE_ALL); });
                    changed |= followRangeParam (params, FloatParam::sourceMaxLUFS, FloatParam::sourceMaxDBFS, type, hi, up, down,
                                      [&] { return params.getSourceMax (LOUDNESS_TYPE_ALL); },
                                      [&] (float v) { params.setSourceMax (v, LOUDNESS_TYPE_ALL); });
                }

                if (learnTarget)
                {
                    // Source and target move toward the same lo and hi, so learning both draws the
                    // two ranges together.
                    changed |= followRangeParam (params, FloatParam::targetMinLUFS, FloatParam::targetMinDBFS, type, lo, up, down,
                                      [&] { return params.getTargetMin (LOUDNESS_TYPE_ALL); },
                                      [&] (float v) { params.setTargetMin (v, LOUDNESS_TYPE_ALL); });
                    changed |= followRangeParam (params, FloatParam::targetMaxLUFS, FloatParam::targetMaxDBFS, type, hi, up, down,
                                      [&] { return params.getTargetMax (LOUDNESS_TYPE_ALL); },
                                      [&] (float v) { params.setTargetMax (v, LOUDNESS_TYPE_ALL); });
                }
            }
        }
    }

    if (lraMode)
    {
        auto& leveler = learn.leveler;
        const int channelCount = std::max (learnHistograms.getChannelCount(), 0);
        // The per-channel windows are sized before the loop, which indexes them without a check.
        leveler.resizeChannels (channelCount);

        const std::int64_t needed = settings.needed;

        // These starting values lose to any real measurement. If no channel qualifies they stay
        // infinite, and the finite check after the loop leaves the stream window as it was.
        float hiMax = minusInfinity;
        float loMin = LoudnessCommon::infinity;

        for (int i = 0; i < channelCount; ++i)
        {
            const int histogramChannel = isLinkedLoudnessType (type) ? 0 : i;
            const std::int64_t count =
                storesType ? learnHistograms.getHistogramTotal (histogramChannel, type, MEASUREMENT_TYPE_NORMAL) : 0;
            // A channel with too few entries keeps its previous window and has no say in the
            // stream window of this step.
            if (count < needed)
                continue;

            const float integrated = learnHistograms.getHistogramIntegrated (i, type, MEASUREMENT_TYPE_NORMAL);
            const float range = learnHistograms.getHistogramLRA (i, type, MEASUREMENT_TYPE_NORMAL);
            if (! std::isfinite (integrated) || ! std::isfinite (range) || range < 0.0f)
                continue;

            // The extremes come from this step's measurements and not from the eased channel
            // windows, so the smoothing is applied once to the stream window and not twice.
            hiMax = std::max (hiMax, integrated + range / 2.0f);
            loMin = std::min (loMin, integrated - range / 2.0f);

            auto& window = leveler.lraStates[(std::size_t) i];
            // A window that holds no finite value yet takes the measurement at once; after that it
            // moves by the up and down factors.
            changed |= follow (window.loudness, integrated, up, down);
            changed |= follow (window.range, range, up, down);
        }

        // The stream window is the smallest one holding every channel window of this step.
        if (std::isfinite (hiMax) && std::isfinite (loMin) && loMin <= hiMax)
        {
            // Channel windows of -24 to -16 and -28 to -24 span -28 to -16 together, so the stream
            // window heads for a loudness of -22 and a range of 12.
            changed |= follow (leveler.lraState.loudness, (hiMax + loMin) * 0.5f, up, down);
            changed |= follow (leveler.lraState.range, hiMax - loMin, up, down);
        }
    }

    // Set even when there was too little data to learn. Otherwise the next step would clear the
    // histograms again and the entry count could never build up.
    learn.learned = true;
    return changed;
}

//==============================================================================
float LoudnessLearn::getPredictiveLookaheadInput (const LoudnessParams& params, const LearnContext& learn,
                                                  std::vector<float>& scratch, float loudness, int channel,
                                                  LoudnessWindowType type)
{
    const int mode = intParam (params, IntParam::lookaheadModeV2);
    // A non-finite loudness is returned untouched, so silence at minus infinity is not replaced by
    // a prediction.
    if (! std::isfinite (loudness) || mode == LOOKAHEAD_MODE_OFF)
        return loudness;

    // The parameter supplies the scan mode here, while callers of the function below may choose
    // their own mode and horizon.
    return performPredictiveLookaheadInput (params, learn, scratch, loudness, channel, (LookaheadMode) mode,
                                            getPredictiveHorizonMs (params, type));
}

float LoudnessLearn::performPredictiveLookaheadInput (const LoudnessParams& params, const LearnContext& learn,
                                                      std::vector<float>& scratch, float loudness, int channel,
                                                      LookaheadMode mode, float horizonMs)
{
    const int extraSteps = getPredictiveExtraSteps (params, horizonMs);

    // Step i + 1 ahead; where there is no prediction the input stands in.
    const auto valueAt = [&] (int i)
    {
        // The scan counts from 0 while predictions count from one step ahead, hence i + 1.
        const float predicted = learn.predictFutureSourceLoudness (channel, i + 1, mode);
        return std::isfinite (predicted) ? predicted : loudness;
    };

    float result = minusInfinity;
    float companion = minusInfinity;
    // The first step is scanned even without extra ones, so valueAt has at least one value to
    // give.
    LoudnessLookaheadFeature::performLookaheadScan (mode, extraSteps + 1, valueAt, scratch, &result, &companion);

    // This reads the parameter and not the mode argument: the argument shapes the scan, the
    // parameter decides how its two results are combined. The two can differ when a caller passes
    // its own mode.
    switch (intParam (params, IntParam::lookaheadModeV2))
    {
        case LOOKAHEAD_MODE_PEAK:
            return std::max (result, companion);
        case LOOKAHEAD_MODE_FLOOR:
            return std::min (result, companion);
        default:
            return result;
    }
}

// Both context forms hand over the context's single scratch buffer, so two calls on one context
// must not overlap.
float LoudnessLearn::getPredictiveLookaheadInput (const LoudnessParams& params, LoudnessContext& context,
                                                  float loudness, int channel, LoudnessWindowType type)
{
    return getPredictiveLookaheadInput (params, context.learnContext.get(), context.lookahead.scratch, loudness, channel,
                                        type);
}

float LoudnessLearn::performPredictiveLookaheadInput (const LoudnessParams& params, LoudnessContext& context,
                                                      float loudness, int channel, LookaheadMode mode, float horizonMs)
{
    return performPredictiveLookaheadInput (params, context.learnContext.get(), context.lookahead.scratch, loudness,
                                            channel, mode, horizonMs);
}

// The timing mode matters only for the momentary types and for LOUDNESS_TYPE_ALL; the other types
// ignore it.
float LoudnessLearn::getPredictiveHorizonMs (const LoudnessParams& params, LoudnessWindowType type)
{
    const int timing = intParam (params, IntParam::timingModeV3);

    const auto momentaryMs = [timing]
    {
        switch (timing)
        {
            case TIMING_MODE_FOCUS:
                return 100.0f;
            case TIMING_MODE_PRESENT:
            case TIMING_MODE_DEEP:
            case TIMING_MODE_TRADITIONAL:
                return 400.0f;
            default:
                return 25.0f;
        }
    };

    switch (type)
    {
        case LOUDNESS_TYPE_MOMENTARY:
        case LOUDNESS_TYPE_MOMENTARY_LINKED:
            return momentaryMs();

        case LOUDNESS_TYPE_SHORT_TERM:
        case LOUDNESS_TYPE_SHORT_TERM_LINKED:
        case LOUDNESS_TYPE_INTEGRATED:
        case LOUDNESS_TYPE_INTEGRATED_LINKED:
            return 3000.0f;

        case LOUDNESS_TYPE_RMS:
        case LOUDNESS_TYPE_RMS_LINKED:
            return 300.0f;

        // In deep timing this type gets 3000 ms where a momentary type gets 400; in traditional
        // timing it gets 300 against 400. In the remaining modes the two agree.
        case LOUDNESS_TYPE_ALL:
            if (timing == TIMING_MODE_DEEP)
                return 3000.0f;
            if (timing == TIMING_MODE_TRADITIONAL)
                return 300.0f;
            return momentaryMs();

        default:
        {
            // One block; no block length without a sample rate.
            const float rate = params.getCurrentSampleRate();
            // A block of 512 at 48000 Hz gives about 10.67 ms.
            return rate > 0.0f ? (float) params.getBlocksize() * 1000.0f / rate : 0.0f;
        }
    }
}

// At 48000 Hz with blocks of 512, a horizon of 400 ms at 50 percent is 200 ms or 9600 samples,
// which is 18.75 blocks and so 18 extra steps.
int LoudnessLearn::getPredictiveExtraSteps (const LoudnessParams& params, float horizonMs)
{
    const double rate = params.getCurrentSampleRate();
    const int blockSize = params.getBlocksize();
    const bool lowLatency = params.boolValues[(std::size_t) BoolParam::timingLowLatency];
    const double windowMs = timingModeWindowMs (intParam (params, IntParam::timingModeV3));

    // With a real look-ahead window the prediction looks one step ahead only.
    if (! lowLatency && std::ceil (rate / 1000.0 * windowMs) > 0.0)
        return 0;

    // The negated comparison also rejects a NaN rate, and the block size check protects the
    // division below.
    if (intParam (params, IntParam::lookaheadModeV2) == LOOKAHEAD_MODE_OFF || ! (rate > 0.0) || blockSize <= 0)
        return 0;

    const float percent = floatParam (params, FloatParam::lookaheadPercent);
    // NaN is tested first because std::clamp would pass it through. The percentage is limited to 0
    // to 100 and scaled to 0 to 1.
    const double p = std::isnan (percent) ? 0.0 : std::clamp ((double) percent, 0.0, 100.0) * 0.01;
    const double horizon = std::isnan (horizonMs) ? 0.0 : std::max ((double) horizonMs, 0.0);

    const std::int64_t samples = toCount (std::ceil (rate / 1000.0 * (p * horizon)));
    const std::int64_t steps = samples / blockSize;
    // The cap stays one below the largest int because the caller adds 1 to the result.
    return (int) std::min<std::int64_t> (steps, std::numeric_limits<int>::max() - 1);
}

//==============================================================================
namespace
{
// The meter's record the correction reads for channel; null for a channel it does not measure.
const LoudnessMeter::LoudnessChannel* getCorrectionRecord (const GlobalCorrectionConfig& config,
                                                           const LoudnessMeter& outputMeter, int channel)
{
    // A type that is neither per-channel nor LOUDNESS_TYPE_ALL reads the linked record whatever
    // the channel, so the index is checked only for the per-channel records.
    const int type = config.measurementLoudnessType;
    if (! isPerChannelLoudnessType (type) && type != LOUDNESS_TYPE_ALL)
        return &outputMeter.linked;
    if (channel < 0 || channel >= outputMeter.getChannelCount())
        return nullptr;
    return &outputMeter.perChannel[(std::size_t) channel];
}
} // namespace

float LoudnessLearn::getGlobalCorrectionMeasurement (const GlobalCorrectionConfig& config,
                                                     const LoudnessMeter& outputMeter, int channel)
{
    const int type = config.measurementLoudnessType;
    const auto* record = getCorrectionRecord (config, outputMeter, channel);
    if (record == nullptr)
        return minusInfinity;

    // The record keeps its statistics in arrays by loudness algorithm, so several window types can
    // share one slot.
    const auto a = (std::size_t) loudnessAlgorithmOf (type);

    switch (config.measurementSource)
    {
        case MEASUREMENT_SOURCE_OUTPUT_AVERAGE:
            // Peak types use the largest value seen, since an average would hide the peaks.
            if (isPeakLoudnessType (type))
                return record->maximum[a];
            // An empty meter gives minus infinity and not 0 / 0, so the caller's finite check
            // filters it out.
            return record->count[a] != 0.0f ? record->sum[a] / record->count[a] : minusInfinity;

        case MEASUREMENT_SOURCE_OUTPUT_INTEGRATED:
            return record->current[a];

        default:
            return minusInfinity;
    }
}

// The count does not depend on the measurement source, so it is the same for the averaged and the
// current value.
double LoudnessLearn::getGlobalCorrectionMeasurementCount (const GlobalCorrectionConfig& config,
                                                           const LoudnessMeter& outputMeter, int channel)
{
    const auto* record = getCorrectionRecord (config, outputMeter, channel);
    return record != nullptr ? (double) record->count[(std::size_t) loudnessAlgorithmOf (config.measurementLoudnessType)]
                             : 0.0;
}

// Runs in three stages: read the meter, record which correction the metered values were made with,
// then derive a new correction if learning is allowed. The bookkeeping comes before the early
// returns, because a skipped block still adds values to the meter.
bool LoudnessLearn::updateGlobalCorrectionGainDeltaDb (GainwrightProcessState& state, const LoudnessMeter& outputMeter,
                                                       int outputChannelCount, bool skip)
{
    auto& config = state.globalCorrectionConfig;
    auto& learn = state.globalCorrectionLearnState;

    // A linked type has one shared value. Otherwise at least one channel is tried, even if the
    // count passed in is 0.
    const int channels = isLinkedLoudnessType (config.measurementLoudnessType) ? 1 : std::max (outputChannelCount, 1);

    double sum = 0.0;
    int finiteCount = 0;
    double meterCount = 0.0;
    for (int i = 0; i < channels; ++i)
    {
        const float value = getGlobalCorrectionMeasurement (config, outputMeter, i);
        // Silent or unmeasured channels stay out of both the mean and the count, so they cannot
        // pull the result to minus infinity.
        if (std::isfinite (value))
        {
            sum += value;
            ++finiteCount;
            meterCount += getGlobalCorrectionMeasurementCount (config, outputMeter, i);
        }
    }

    // Every tolerance mode other than these two is treated as a dead zone, which matters below
    // only while correctionPass is set.
    const bool deadZone = state.targetConfig.primary.toleranceMode != TOLERANCE_MODE_LRA_SCALING
                       && state.targetConfig.primary.toleranceMode != TOLERANCE_MODE_ADAPTIVE;
    // Taken before this step can change the correction, since the values metered so far were
    // produced with the old one.
    const float inForce = config.globalCorrectionGainDeltaDb;

    // Every value the meter counted since the last step was measured with the
    // correction in force; a meter that counts fewer than before started again.
    if (learn.meteredType != (int) config.measurementLoudnessType || learn.meteredSource != (int) config.measurementSource
        || meterCount < learn.meteredCount)
    {
        // After this restart the whole present meter count is charged to the correction now in
        // force by the lines that follow.
        learn.meteredType = (int) config.measurementLoudnessType;
        learn.meteredSource = (int) config.measurementSource;
        learn.meteredCorrectionSumDb = 0.0;
        learn.meteredCount = 0.0;
    }
    // A running sum weighted by value count: 100 values at 2 dB followed by 50 at 5 dB give 450,
    // an average of 3 dB over 150 values.
    learn.meteredCorrectionSumDb = learn.meteredCorrectionSumDb + (double) inForce * (meterCount - learn.meteredCount);
    learn.meteredCount = meterCount;

    // An export's measuring pass measures the output without a correction.
    if (! config.learnEnabled || skip || learn.holdCommitted || (deadZone && learn.correctionPass))
        return false;

    // Without a finite target or a single measured channel there is nothing to compare, and the
    // existing correction stays.
    const float target = state.targetConfig.primary.targetLoudness;
    if (! std::isfinite (target) || finiteCount == 0)
        return false;

    // Every tolerance mode adds the correction once to the gain it aims at, so
    // what the output measured less the correction in force over the same values
    // is what the mode gives alone: learning from the output itself would
    // settle half way to the target.
    float mean = (float) (sum / finiteCount);
    // An output of -18 made with an average correction of 3 dB counts as -21 on its own. A target
    // of -16 then asks for 5 dB before the limits apply.
    if (learn.meteredCount > 0.0)
        mean -= (float) (learn.meteredCorrectionSumDb / learn.meteredCount);
    if (! std::isfinite (mean))
        return false;

    const float difference = target - mean;
    // Limits the correction to the same size in both directions.
    const float correction = difference < -maxCorrectionDb ? -maxCorrectionDb : std::min (difference, maxCorrectionDb);

    const float current = config.globalCorrectionGainDeltaDb;
    // Tiny changes are ignored because a true result makes the caller drop every scheduled target,
    // which would otherwise happen in nearly every block.
    if (correction == current || std::abs (correction - current) < correctionStepDb)
        return false;

    // The four copies must stay equal: the configurations carry the correction in use, and
    // liveGainDeltaDb is what handleCompensationLearnChange commits when learning stops.
    learn.liveGainDeltaDb = correction;
    learn.displayGainDeltaDb = correction;
    config.globalCorrectionGainDeltaDb = correction;
    state.targetConfig.globalCorrectionGainDeltaDb = correction;
    return true;
}

bool LoudnessLearn::updateGlobalCorrectionGainDeltaDb (Loudness& engine, const LoudnessMeter& outputMeter,
                                                       int outputChannelCount, bool skip)
{
    return updateGlobalCorrectionGainDeltaDb (engine.getProcessStateForUpdate(), outputMeter, outputChannelCount, skip);
}

void LoudnessLearn::handleCompensationLearnChange (Loudness& engine, bool learning)
{
    handleCompensationLearnChange (engine, engine.getProcessStateForUpdate().globalCorrectionLearnState, learning);
}

void LoudnessLearn::handleCompensationModeChange (Loudness& engine, CompensationMode mode)
{
    handleCompensationModeChange (engine, engine.getProcessStateForUpdate().globalCorrectionLearnState, mode);
}

// Starting and stopping are handled apart: a start overwrites the live value, a stop writes the
// live value to the parameter.
void LoudnessLearn::handleCompensationLearnChange (LoudnessParams& params, GlobalCorrectionLearnState& state,
                                                   bool learning)
{
    const auto mode = (CompensationMode) intParam (params, IntParam::compensationMode);

    if (learning)
    {
        // Learning restarts from zero unless a committed value is held.
        const float start = state.holdCommitted ? floatParam (params, FloatParam::compensationGainDeltaDb) : 0.0f;
        // The flag is read from the parameter and not from the argument, so the state follows what
        // the parameter holds now.
        state.learnEnabled = params.getCompensationLearn();
        state.compensationMode = mode;
        state.liveGainDeltaDb = start;
        state.displayGainDeltaDb = start;
        // Raised last, once the starting values are in place, so that a change of the count stands
        // for a completed restart.
        state.resetCount.fetch_add (1);
        return;
    }

    // Switching learning off is the one moment the learned value is committed.
    // No lock is held here: the write runs the parameter's own reactions.
    const float stored = floatParam (params, FloatParam::compensationGainDeltaDb);
    // The live value is copied before the write, because the reactions that the write sets off may
    // touch this state.
    const float live = state.liveGainDeltaDb;
    // Skips the write for differences below 0.01 dB. The negated form lets a NaN difference
    // through, so a NaN in the parameter gets replaced.
    if (! (std::abs (stored - live) < correctionStepDb))
        params.setFloat (FloatParam::compensationGainDeltaDb, live, false);

    // Read back after the write, so the display shows what the parameter really holds.
    state.displayGainDeltaDb = floatParam (params, FloatParam::compensationGainDeltaDb);
    state.learnEnabled = params.getCompensationLearn();
    // The mode is read again here and not taken from the local above, since the write may have
    // triggered further changes.
    state.compensationMode = (CompensationMode) intParam (params, IntParam::compensationMode);
}

// While learning is on, the mode is taken from the parameter; when it is off, the argument is
// stored.
void LoudnessLearn::handleCompensationModeChange (const LoudnessParams& params, GlobalCorrectionLearnState& state,
                                                  CompensationMode mode)
{
    if (params.getCompensationLearn())
    {
        // Learning restarts in the new mode.
        state.learnEnabled = true;
        state.compensationMode = (CompensationMode) intParam (params, IntParam::compensationMode);
        // A held committed value survives the mode change, and without a restart the reset count
        // does not move either.
        if (! state.holdCommitted)
        {
            state.liveGainDeltaDb = 0.0f;
            state.displayGainDeltaDb = 0.0f;
            state.resetCount.fetch_add (1);
        }
        return;
    }

    // Nothing is committed or cleared on this path: the live and display values stay as they were.
    state.learnEnabled = false;
    state.compensationMode = mode;
}

//==============================================================================
void LoudnessLearn::updateChannelState (LoudnessHistoryLevelerState& levelerState, int channel,
                                        const LoudnessHistoryLevelerState::ChannelState& state)
{
    const auto index = (std::size_t) std::max (channel, 0);
    auto& channels = levelerState.channels;

    // Channels may first appear in any order. Writing channel 3 to an empty list creates entries 0
    // to 3, with the first three left at their defaults.
    while (channels.size() <= index)
    {
        channels.emplace_back();
        // The history length is fixed when an entry is created; a later change of
        // guardHistoryCount does not reach entries that already exist here.
        channels.back().percentileHistory.set_capacity ((std::size_t) std::max (levelerState.guardHistoryCount, 0));
    }

    auto& entry = channels[index];
    entry.gainDeltaLatestDb = state.gainDeltaLatestDb;
    entry.lowLevelActive = state.lowLevelActive;
    entry.currentPercentile = state.currentPercentile;
    entry.percentileValid = state.percentileValid;

    // Each block adds one entry, with NaN marking a block without a valid percentile, so the
    // positions keep matching blocks. An entry with no capacity records nothing.
    if (entry.percentileHistory.capacity() > 0)
        entry.percentileHistory.push_back (state.percentileValid ? state.currentPercentile
                                                                 : std::numeric_limits<float>::quiet_NaN());

    // The display never shows a guard at work in a block the low-level handling took part in.
    entry.gainDeltaTargetLatestDb = state.gainDeltaTargetLatestDb;
    if (state.lowLevelActive)
    {
        // The unguarded target is stored as the guarded one, so the two read the same and no guard
        // reduction appears between them.
        entry.guardedTargetGainDeltaDb = state.gainDeltaTargetLatestDb;
        entry.tailGuardActive = false;
        entry.transientGuardActive = false;
    }
    else
    {
        entry.guardedTargetGainDeltaDb = state.guardedTargetGainDeltaDb;
        entry.tailGuardActive = state.tailGuardActive;
        entry.transientGuardActive = state.transientGuardActive;
    }
}

// The reference points into the channel list, and updateChannelState may move that list when it
// grows, so it should not be kept across an update.
const LoudnessHistoryLevelerState::ChannelState&
    LoudnessLearn::getChannelState (const LoudnessHistoryLevelerState& levelerState, int channel) noexcept
{
    // The sign is tested before the cast, which would turn a negative channel into a huge index.
    if (channel < 0 || (std::size_t) channel >= levelerState.channels.size())
        return getDefaultChannelState();
    return levelerState.channels[(std::size_t) channel];
}

const LoudnessHistoryLevelerState::ChannelState& LoudnessLearn::getDefaultChannelState() noexcept
{
    // Built on first use and kept for the life of the program, so the returned reference stays
    // valid. All callers share it, which is why it is const.
    static const LoudnessHistoryLevelerState::ChannelState defaultState;
    return defaultState;
}
