// The low-latency scheduled target: without a look-ahead window the leveler
// cannot measure what comes, so after each output block it predicts the
// loudness over the look-ahead horizon from the learned trends and keeps the
// gain that prediction calls for for the channel's next block.
#include "engine/Loudness.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

#include "engine/LoudnessLearn.h"

namespace
{
using LoudnessCommon::minusInfinity;

// Limits a gain to the correction range: below the lower bound gives the lower
// bound, else at most the upper one; a value that is not finite gives 0 dB.
float limitToRange (float gain, float lower, float upper) noexcept
{
    if (! std::isfinite (gain))
        return 0.0f;
    // The bounds are two separate settings, so this avoids std::clamp, which needs lower <= upper;
    // the lower bound is tested first and wins. With -6 and +3, a gain of -9 gives -6 and a gain
    // of 5 gives 3.
    return gain < lower ? lower : std::min (gain, upper);
}

// The span of the prediction by the loudness type's own window (ms).
float getPredictionHorizonMs (LoudnessWindowType type, int timingMode, int blockSize, double sampleRate) noexcept
{
    switch (type)
    {
        case LOUDNESS_TYPE_MOMENTARY:
        case LOUDNESS_TYPE_MOMENTARY_LINKED:
            return (float) timingModeWindowMs (timingMode);
        case LOUDNESS_TYPE_SHORT_TERM:
        case LOUDNESS_TYPE_SHORT_TERM_LINKED:
            return 3000.0f;
        case LOUDNESS_TYPE_RMS:
        case LOUDNESS_TYPE_RMS_LINKED:
            return 300.0f;
        default:
            // The remaining types look just one block ahead: 480 samples at 48 kHz give 10 ms.
            // Without a usable rate the horizon is 0, which also keeps the division defined.
            return sampleRate > 0.0 ? (float) ((double) blockSize * 1000.0 / sampleRate) : 0.0f;
    }
}
} // namespace

//==============================================================================
void Loudness::prepareScheduledTarget (LoudnessContext& lockedContext, const LoudnessTimeline* analysedTimeline,
                                       const ScheduledTargetInputs& inputs)
{
    // A channel without a record in the context leaves everything untouched; there is no schedule
    // to clear for it.
    const int c = inputs.channel;
    if (c < 0 || (std::size_t) c >= lockedContext.channels.size())
        return;

    auto& record = lockedContext.channels[(std::size_t) c];
    auto& scheduled = record.leveler;
    auto& learn = lockedContext.learnContext.get();

    const int lookaheadMode = intValues[IntParam::lookaheadModeV2];
    if (lookaheadMode == LOOKAHEAD_MODE_OFF)
    {
        // Only the schedule goes; the learned trends stay as they are, unlike after a
        // discontinuity.
        scheduled.clear();
        return;
    }

    // A trend learned across a jump or before the first output block predicts nothing.
    if (inputs.mainDiscontinuity || record.warmUp)
    {
        learn.leveler.resetPredictiveState (c);
        scheduled.clear();
        return;
    }

    const auto& process = getProcessState();
    // Without a sidechain both values are the same input. With one they may differ: levelled is
    // the signal the prediction follows, source the one the gain is finally resolved against.
    float source = inputs.source;
    float levelled = source;

    if (inputs.sidechain)
    {
        const float main = getLookaheadInput (lockedContext, analysedTimeline, inputs.windowType, inputs.levelerChannel,
                                              false);
        const float key = getLookaheadInput (lockedContext, analysedTimeline, inputs.windowType, inputs.levelerChannel,
                                             true);
        // The main signal remains the source in every sidechain mode and replaces inputs.source;
        // the mode only decides whether the main signal or the key is followed.
        source = main;
        levelled = process.targetConfig.sidechainMode == SIDECHAIN_MODE_DIRECT ? main : key;
    }

    // All three cases drop the schedule, but only a loudness that is not finite, such as minus
    // infinity for silence, also drops the channel's trend. A missing target or pass-through says
    // nothing about the signal, so the trend is kept for when levelling resumes.
    if (! std::isfinite (inputs.target) || inputs.passThrough || ! std::isfinite (levelled))
    {
        if (! std::isfinite (levelled))
            learn.leveler.resetPredictiveState (c);
        scheduled.clear();
        return;
    }

    const int blockSize = getBlocksize();
    const double sampleRate = getCurrentSampleRate();
    const int timingMode = intValues[IntParam::timingModeV3];
    const float horizonMs = getPredictionHorizonMs (inputs.windowType, timingMode, blockSize, sampleRate);
    const float horizonSeconds = horizonMs / 1000.0f;

    // Both trends take in the current value before anything is predicted from them, so the
    // predictions below include the block just finished. With a sidechain the first follows the
    // levelled signal and the second the main signal.
    learn.leveler.observePredictiveLoudness (learn.leveler.sourcePredictiveStates, levelled, horizonSeconds, c);
    learn.leveler.observePredictiveLoudness (learn.leveler.detectorPredictiveStates, source, horizonSeconds, c);

    const float predictiveInput = LoudnessLearn::getPredictiveLookaheadInput (*this, lockedContext, levelled, c,
                                                                             inputs.windowType);

    // This is the guard's view of the current loudness. It stays at minus infinity unless the
    // guard is on and this window type is the engine's selected one. It is then the levelled
    // value, or, with a guard mode and a guard window set, a prediction over a quarter of the
    // timing window: 100 ms for a window of 400 ms.
    float fast = minusInfinity;
    if (inputs.guard && inputs.windowType == getCurrentLoudnessType())
    {
        fast = levelled;
        const float quarterWindowMs = (float) timingModeWindowMs (timingMode) * 0.25f;
        if (intValues[IntParam::guardMode] != GUARD_MODE_DISABLED && floatValues[FloatParam::guardWindowMs] > 0.0f
            && quarterWindowMs > 0.0f)
            fast = LoudnessLearn::performPredictiveLookaheadInput (*this, lockedContext, levelled, c,
                                                                  static_cast<LookaheadMode> (lookaheadMode),
                                                                  quarterWindowMs);
    }

    // The guard may only change a copy: the channel's own state moves when the
    // next block uses the schedule.
    auto guardState = record.guardRuntimeState;

    if (! std::isfinite (predictiveInput))
    {
        // The flag is set after the clearing, so this case leaves a valid schedule, whereas the
        // early returns above leave a cleared one.
        scheduled.clear();
        scheduled.scheduledTargetValid = true; // silence ahead: hold 0 dB
        return;
    }

    float resolvedInput = predictiveInput;
    if (inputs.sidechain)
    {
        // With a sidechain the gain is resolved against the main signal's own predicted loudness,
        // while predictiveInput still describes the levelled signal. A source that is not finite
        // is handed on without a scan.
        resolvedInput = source;
        if (std::isfinite (source))
        {
            const int steps = getScheduledTargetScanSteps (horizonMs, floatValues[FloatParam::lookaheadPercent],
                                                           sampleRate, blockSize);
            float result = minusInfinity;
            float companion = minusInfinity;
            scanPredictedLoudness (learn, c, static_cast<LookaheadMode> (lookaheadMode), steps, source,
                                   lockedContext.lookahead.scratch, result, companion);

            // Floor takes the lower of the scan's two values and Peak the higher: for -20 and -23,
            // Floor uses -23 and Peak -20. Other modes use the result alone.
            resolvedInput = lookaheadMode == LOOKAHEAD_MODE_FLOOR ? std::min (result, companion)
                          : lookaheadMode == LOOKAHEAD_MODE_PEAK  ? std::max (result, companion)
                                                                  : result;
        }
    }

    const float gain = inputs.appliedGainDb;
    const float resolved = Gainwright::getResolvedTargetGainDeltaDbForAppliedGain (learn, resolvedInput, predictiveInput,
                                                                                   gain, inputs.carriedCorrectionDb,
                                                                                   process.targetConfig,
                                                                                   inputs.levelerChannel);

    Gainwright::GuardResult result;
    if (inputs.guard)
    {
        // A copy, because the process state is shared and read-only here; only the fields that
        // depend on this channel and window are replaced.
        auto guardInputs = process.guardInputs;
        guardInputs.loudnessType = inputs.windowType;
        guardInputs.currentGainDeltaDb = gain;
        guardInputs.currentLoudness = fast;
        result = Gainwright::applyGuardMode (history, guardState, c, resolved, guardInputs);
    }
    else
    {
        // Both gains are filled in without a guard too, so the steps below need not distinguish
        // the cases.
        result.targetGainDeltaDb = resolved;
        result.guardedTargetGainDeltaDb = resolved;
    }

    const auto lowLevel = [&] (float targetGain)
    {
        return Gainwright::applyLowLevelTargetGainDeltaDb (learn, targetGain, predictiveInput, gain,
                                                           process.targetConfig.secondary, process.lowLevelConfig,
                                                           inputs.levelerChannel, false);
    };

    const float lower = floatValues[FloatParam::maxRangeNegative];
    const float upper = floatValues[FloatParam::maxRangePositive];
    // The range is applied last, so the low-level stage cannot carry either gain past the bounds.
    result.targetGainDeltaDb = limitToRange (lowLevel (result.targetGainDeltaDb), lower, upper);
    result.guardedTargetGainDeltaDb = limitToRange (lowLevel (result.guardedTargetGainDeltaDb), lower, upper);

    // The guard state is stored with the target computed from it; record.guardRuntimeState itself
    // is not touched here.
    scheduled.scheduledTarget = result;
    scheduled.scheduledGuardState = guardState;
    scheduled.scheduledTargetValid = true;
}

//==============================================================================
void Loudness::scanPredictedLoudness (const LearnContext& learnContext, int channel, LookaheadMode mode, int steps,
                                      float fallback, std::vector<float>& scratch, float& result, float& companion)
{
    // "Peak" looks at the upper edge of the confidence band, "Floor" at the lower.
    const LookaheadMode band = mode == LOOKAHEAD_MODE_PEAK || mode == LOOKAHEAD_MODE_FLOOR ? mode : LOOKAHEAD_MODE_OFFSET;

    // Index 0 asks for one block ahead. A prediction that is not finite counts as the fallback
    // loudness, so it cannot distort the scan.
    const auto prediction = [&] (int i)
    {
        const float predicted = learnContext.predictFutureDetectorLoudness (channel, i + 1, band);
        return std::isfinite (predicted) ? predicted : fallback;
    };

    LoudnessLookaheadFeature::performLookaheadScan (mode, steps, prediction, scratch, &result, &companion);
}

int Loudness::getScheduledTargetScanSteps (float horizonMs, float lookaheadPercent, double sampleRate,
                                           int blockSize) noexcept
{
    // Written as a negation so that a NaN rate also ends in the single step.
    if (! (sampleRate > 0.0) || blockSize <= 0)
        return 1;

    // NaN is replaced before the clamp, which would pass it through and on into the conversion to
    // int.
    const double share = std::clamp (std::isnan (lookaheadPercent) ? 0.0 : (double) lookaheadPercent, 0.0, 100.0) / 100.0;
    const double horizon = std::isfinite (horizonMs) ? std::max ((double) horizonMs, 0.0) : 0.0;
    const double samples = std::ceil (horizon * share * sampleRate / 1000.0);
    // Only whole blocks count, plus the one step there always is: 400 ms at 50 % and 48 kHz are
    // 9600 samples, or 18.75 blocks of 512, which gives 19 steps. The limit is applied while the
    // value is still a double, since converting one too large for an int is undefined.
    const double blocks = std::floor (samples / (double) blockSize);

    // Kept to what an int counts; a scan this long never happens in practice.
    return 1 + (int) std::min (blocks, (double) (INT_MAX / 2));
}
