/*
 * Works out, in dB, the gain change that brings a measured loudness to its target. The resolving
 * functions pick the loudness to level, ask calculateTargetGainDeltaDb for one or two target
 * ranges, blend them by the sidechain key and add the global correction. Separate steps then
 * modify such a target for low-level material or hold it back during tails and transients, and a
 * ballistics function shapes a time in samples as a gate opens and closes. What has to survive
 * between calls is kept by the caller in the guard and gate states passed in.
 */
#include "engine/Gainwright.h"

#include <algorithm>
#include <cmath>

#include "engine/LoudnessLearnTypes.h"
#include "records/LoudnessHistograms.h"
#include "records/LoudnessHistory.h"

namespace
{
using LoudnessCommon::minusInfinity;

// Limits to lo ... hi; NaN gives lo.
float limit (float value, float lo, float hi) noexcept
{
    // The negated comparison is what catches NaN: value < lo would be false for it and let it
    // through.
    return ! (value >= lo) ? lo : (value > hi ? hi : value);
}

// Negative widths and NaN count as 0.
float nonNegative (float value) noexcept
{
    return value > 0.0f ? value : 0.0f;
}

// 1 at or above the upper edge, 0 at or below the lower one, the knee shape in
// between; a hard step when the edges meet.
float kneeAmount (float value, float lower, float upper) noexcept
{
    // Testing for equal edges first avoids a division by zero. With edges -40 and -30, a value of
    // -37.5 is a quarter of the way up and gives about 0.16.
    if (lower == upper)
        return value >= upper ? 1.0f : 0.0f;

    return Gainwright::smoothStep (limit ((value - lower) / (upper - lower), 0.0f, 1.0f));
}

bool isGuardableType (LoudnessWindowType type) noexcept
{
    return type >= 0 && type < LOUDNESS_TYPE_COUNT;
}

// The guard's histogram for the channel and type holds values to decide on.
bool hasGuardHistogram (const LoudnessHistograms& histograms, int channel, LoudnessWindowType type)
{
    // The channel is checked before the histogram is fetched. Linked types are read from channel
    // 0, whatever channel was asked for.
    if (! isGuardableType (type) || channel < 0 || channel >= histograms.getChannelCount())
        return false;

    if (! histograms.isStored (type, MEASUREMENT_TYPE_NORMAL) || ! histograms.isRecording (MEASUREMENT_TYPE_NORMAL))
        return false;

    const auto* histogram = histograms.getHistogram (isLinkedLoudnessType (type) ? 0 : channel, type,
                                                     MEASUREMENT_TYPE_NORMAL);
    return histogram != nullptr && histogram->total > 0 && ! histogram->counts.empty();
}

// The loudness at a fraction of the histogram; -inf when nothing answers.
float getGuardThreshold (const LoudnessHistograms& histograms, int channel, LoudnessWindowType type, float fraction)
{
    // Both start out infinite, so a bound that gets no value is recognised below as missing. The
    // same fraction is passed twice, which asks for one point; if it comes back as -24 and -23,
    // the threshold is -23.5.
    float low = std::numeric_limits<float>::infinity();
    float high = minusInfinity;
    histograms.getHistogramPercentile (channel, type, MEASUREMENT_TYPE_NORMAL, low, high, fraction, fraction);

    const bool lowFinite = std::isfinite (low);
    const bool highFinite = std::isfinite (high);

    if (lowFinite && highFinite)
        return (low + high) * 0.5f;
    if (lowFinite)
        return low;
    if (highFinite)
        return high;
    return minusInfinity;
}
} // namespace

//==============================================================================
bool Gainwright::isFullRange (float targetLoudness, float targetTolerance) noexcept
{
    // True when the band reaches from LOUDNESS_MIN up to 0 dB, so nothing in between needs
    // correcting. A target of -35 with tolerance 35 spans -70 to 0.
    const float tolerance = nonNegative (targetTolerance);
    return targetLoudness - tolerance <= LOUDNESS_MIN && targetLoudness + tolerance >= -epsilon;
}

bool Gainwright::isFullRange (const TargetRangeConfig& range) noexcept
{
    return isFullRange (range.targetLoudness, range.targetTolerance);
}

float Gainwright::smoothStep (float x) noexcept
{
    // Expects x in 0 ... 1, which the callers ensure by limiting it. The slope is zero at both
    // ends, so blends start and finish without a corner.
    return x * x * (3.0f - 2.0f * x);
}

Gainwright::LearnedWindow Gainwright::getLearnedWindow (const LearnContext& learnContext, int channel) noexcept
{
    const auto& state = learnContext.leveler.getLraState (channel);
    return { state.loudness, state.range };
}

//==============================================================================
float Gainwright::calculateTargetGainDeltaDb (float loudness, float currentGainDeltaDb, float targetLoudness,
                                              float targetTolerance, ToleranceMode mode,
                                              const LearnedWindow& window) noexcept
{
    // Silence and anything under the floor ask for no gain; otherwise very quiet input would be
    // lifted by huge amounts.
    if (! std::isfinite (loudness) || loudness < LOUDNESS_MIN)
        return 0.0f;

    const float tolerance = nonNegative (targetTolerance);
    const float lo = targetLoudness - tolerance;
    const float hi = targetLoudness + tolerance;

    if (lo <= LOUDNESS_MIN && hi >= -epsilon)
        return 0.0f;

    const auto clampToBand = [lo, hi] (float value) { return value < lo ? lo : std::min (value, hi); };

    if (mode == TOLERANCE_MODE_LRA_SCALING)
    {
        // This mode works from the input loudness alone; the current gain plays no part in it.
        const float centre = window.loudness;
        const float width = window.range;

        // Without a usable learned window the band is a plain dead zone.
        if (! std::isfinite (centre) || ! std::isfinite (width) || width < 0.0f)
            return clampToBand (loudness) - loudness;

        // A window with practically no width cannot be divided by. Values below its centre go to
        // the lower edge, values above to the upper edge, and the centre itself to the target.
        if (width <= epsilon)
        {
            if (loudness < centre - epsilon)
                return lo - loudness;
            if (loudness > centre + epsilon)
                return hi - loudness;
            return targetLoudness - loudness;
        }

        // The learned window is mapped linearly onto the band.
        const float x = limit ((loudness - (centre - 0.5f * width)) / width, 0.0f, 1.0f);
        // Example: centre -20 and width 10 make a window of -25 ... -15. With a band of -18 ...
        // -14, a loudness of -22 lies at x = 0.3, maps to -16.8 and so gets +5.2 dB.
        return lo + (hi - lo) * x - loudness;
    }

    const float current = std::isfinite (currentGainDeltaDb) ? currentGainDeltaDb : 0.0f;
    // The remaining modes judge the loudness as it is with the current gain. The result is still a
    // total gain counted from the input, hence the subtraction of loudness at the end. In a band
    // of -25 ... -21, input at -30 with 6 dB applied sits at -24, so the dead zone keeps the 6 dB;
    // with 0 dB applied it returns 5.
    const float output = loudness + current;

    if (mode == TOLERANCE_MODE_ADAPTIVE)
    {
        const float distance = targetLoudness - output;
        const float absDistance = std::abs (distance);
        const float width = window.range;

        // An unknown learned range counts as middling. Otherwise the weight falls as the range
        // widens against the whole band: 1 for no width, 0.25 when the range is as wide as the
        // band. The 0.01 minimum keeps a zero tolerance from dividing by zero.
        float weight = 0.5f;
        if (std::isfinite (width) && width >= 0.0f)
        {
            const float ratio = std::max (width, 0.0f) / std::max (2.0f * tolerance, 0.01f);
            weight = 1.0f / ((1.0f + ratio) * (1.0f + ratio));
        }

        float fraction = 0.0f;
        // These two cases come first because the general one divides by both the distance and the
        // tolerance.
        if (absDistance <= epsilon)
            fraction = 0.0f;
        else if (tolerance <= epsilon)
            fraction = 1.0f;
        else
        {
            // Inside the band the output is drawn toward the centre by at most k,
            // more strongly the narrower the learned range; beyond the edge the
            // overshoot (D) is always removed.
            const float k = limit ((1.0f - weight) * 0.12f + weight * 0.45f, 0.0f, 1.0f);
            const float beyond = tolerance >= absDistance ? 0.0f : limit (1.0f - tolerance / absDistance, 0.0f, 1.0f);
            const float inside = std::min (absDistance / tolerance, 1.0f);
            const float pull = k * smoothStep (inside);
            const float outside = limit (std::max (absDistance - tolerance, 0.0f) / tolerance, 0.0f, 1.0f);
            // Example with tolerance 2 and weight 0.5, so k = 0.285. At a distance of 1 the pull
            // is 0.1425, about 0.14 dB. At 3, beyond is 1/3 and outside 0.5, giving a fraction of
            // about 0.76, or 2.3 dB of the 3. From twice the tolerance on, the whole distance is
            // removed.
            fraction = beyond + (1.0f - beyond) * (pull + (1.0f - pull) * smoothStep (outside));
        }

        return output + distance * fraction - loudness;
    }

    return clampToBand (output) - loudness;
}

float Gainwright::calculateTargetGainDeltaDb (const LearnContext& learnContext, float loudness,
                                              float currentGainDeltaDb, const TargetRangeConfig& range,
                                              int channel) noexcept
{
    return calculateTargetGainDeltaDb (loudness, currentGainDeltaDb, range.targetLoudness, range.targetTolerance,
                                       static_cast<ToleranceMode> (range.toleranceMode),
                                       getLearnedWindow (learnContext, channel));
}

//==============================================================================
float Gainwright::getResolvedTargetGainDeltaDb (const LearnContext& learnContext, float keyLoudness,
                                                float mainLoudness, float currentGainDeltaDb,
                                                const TargetConfig& config, int channel,
                                                float* detectorLoudness) noexcept
{
    // The same gain is taken as held for the primary and the secondary range.
    return resolveTargetGainDeltaDb (learnContext, keyLoudness, mainLoudness, currentGainDeltaDb,
                                     currentGainDeltaDb, config, channel, detectorLoudness);
}

float Gainwright::getResolvedTargetGainDeltaDbForAppliedGain (const LearnContext& learnContext, float keyLoudness,
                                                              float mainLoudness, float appliedGainDeltaDb,
                                                              float carriedCorrectionDb, const TargetConfig& config,
                                                              int channel, float* detectorLoudness) noexcept
{
    // resolveTargetGainDeltaDb adds the global correction at its end, so a dead zone must be shown
    // the applied gain without the part already carried, or the correction would be added again on
    // each pass. With 5 dB applied, 2 of them carried, the dead zone holds 3, and a global
    // correction of 2 brings the result back to a steady 5.
    const auto heldBy = [appliedGainDeltaDb, carriedCorrectionDb] (const TargetRangeConfig& range)
    {
        const bool deadZone = range.toleranceMode != TOLERANCE_MODE_LRA_SCALING
                           && range.toleranceMode != TOLERANCE_MODE_ADAPTIVE;
        return deadZone ? appliedGainDeltaDb - carriedCorrectionDb : appliedGainDeltaDb;
    };

    return resolveTargetGainDeltaDb (learnContext, keyLoudness, mainLoudness, heldBy (config.primary),
                                     heldBy (config.secondary), config, channel, detectorLoudness);
}

float Gainwright::resolveTargetGainDeltaDb (const LearnContext& learnContext, float keyLoudness, float mainLoudness,
                                            float primaryHeldGainDeltaDb, float secondaryHeldGainDeltaDb,
                                            const TargetConfig& config, int channel, float* detectorLoudness) noexcept
{
    // Only direct mode levels by the key. In the other modes the key merely steers the blend, and
    // the main signal is levelled.
    const float levelled = config.sidechainMode == SIDECHAIN_MODE_DIRECT ? keyLoudness : mainLoudness;

    if (detectorLoudness != nullptr)
        *detectorLoudness = levelled;

    // Without a finite loudness the result is plain 0, without the global correction;
    // detectorLoudness has been written by then.
    if (! std::isfinite (levelled))
        return 0.0f;

    const float primary = isFullRange (config.primary)
                              ? 0.0f
                              : calculateTargetGainDeltaDb (learnContext, levelled, primaryHeldGainDeltaDb, config.primary,
                                                            channel);

    float result = primary;

    switch (config.sidechainMode)
    {
        case SIDECHAIN_MODE_ENGAGE_TARGET:
        case SIDECHAIN_MODE_DISENGAGE_TARGET:
        {
            const float secondary = isFullRange (config.secondary)
                                        ? 0.0f
                                        : calculateTargetGainDeltaDb (learnContext, mainLoudness, secondaryHeldGainDeltaDb,
                                                                      config.secondary, channel);
            const float blend = getSidechainBlendAmount (config, keyLoudness);
            // A blend of 1 gives the primary target alone, 0 the secondary alone. With primary 8,
            // secondary -2 and blend 0.25 the result is 2 - 1.5 = 0.5 dB.
            result = primary * blend + (1.0f - blend) * secondary;
            break;
        }

        case SIDECHAIN_MODE_ENGAGE:
        case SIDECHAIN_MODE_DISENGAGE:
            // There is no second target here, so the gain fades to 0 dB as the blend falls.
            result = primary * getSidechainBlendAmount (config, keyLoudness);
            break;

        default:
            break;
    }

    return result + config.globalCorrectionGainDeltaDb;
}

float Gainwright::carryCorrection (float carriedCorrectionDb, float startDb, float targetDb, float targetCorrectionDb,
                                   float reachedDb) noexcept
{
    // Estimates how much of the correction is contained in a gain that has only travelled part of
    // the way to its target.
    if (! std::isfinite (reachedDb) || ! std::isfinite (targetCorrectionDb))
        return 0.0f;
    if (reachedDb == targetDb || ! std::isfinite (carriedCorrectionDb))
        return targetCorrectionDb;
    // A start equal to the target would make the division below divide by zero.
    if (startDb == targetDb)
        return carriedCorrectionDb;

    // Example: from 0 toward 10, 4 reached is a share of 0.4, so a carried 1 dB heading for 3
    // becomes 1.8. Falling gains work the same way because both differences change sign.
    const float share = limit ((reachedDb - startDb) / (targetDb - startDb), 0.0f, 1.0f);
    return carriedCorrectionDb + share * (targetCorrectionDb - carriedCorrectionDb);
}

float Gainwright::getSidechainBlendAmount (const TargetConfig& config, float keyLoudness) noexcept
{
    const float threshold = config.sidechainThreshold;
    // The knee lies entirely below the threshold: with threshold -30 and knee 10 the blend runs
    // from 0 at -40 through 0.5 at -35 to 1 at -30, and the disengage modes mirror it. A silent
    // key counts as far below the knee.
    const float lower = threshold - nonNegative (config.sidechainKnee);

    switch (config.sidechainMode)
    {
        case SIDECHAIN_MODE_ENGAGE:
        case SIDECHAIN_MODE_ENGAGE_TARGET:
            return std::isfinite (keyLoudness) ? kneeAmount (keyLoudness, lower, threshold) : 0.0f;

        case SIDECHAIN_MODE_DISENGAGE:
        case SIDECHAIN_MODE_DISENGAGE_TARGET:
            return std::isfinite (keyLoudness) ? 1.0f - kneeAmount (keyLoudness, lower, threshold) : 1.0f;

        default:
            return 1.0f;
    }
}

//==============================================================================
float Gainwright::getLowLevelBlendAmount (const LowLevelConfig& config, float loudness,
                                         bool silenceIsLowLevel) noexcept
{
    // Checked before the silence rule, so a disabled stage never reports low level, even for
    // silence.
    if (config.type == LOW_LEVEL_TYPE_DISABLED)
        return 0.0f;

    if (! std::isfinite (loudness))
        return silenceIsLowLevel ? 1.0f : 0.0f;

    switch (config.type)
    {
        case LOW_LEVEL_TYPE_HOLD:
            // Hold switches hard at the threshold and ignores the knee, so its amount is either 0
            // or 1.
            return loudness < config.threshold ? 1.0f : 0.0f;

        case LOW_LEVEL_TYPE_BYPASS:
        case LOW_LEVEL_TYPE_GATE:
        case LOW_LEVEL_TYPE_TARGET:
            // With threshold -50 and knee 10, the amount is 0 from -50 up, 0.5 at -55 and 1 from
            // -60 down.
            return 1.0f - kneeAmount (loudness, config.threshold - nonNegative (config.knee), config.threshold);

        default:
            return 0.0f;
    }
}

float Gainwright::applyLowLevelTargetGainDeltaDb (const LearnContext& learnContext, float targetGainDeltaDb,
                                                  float loudness, float currentGainDeltaDb,
                                                  const TargetRangeConfig& lowLevelTarget,
                                                  const LowLevelConfig& config, int channel, bool silenceIsLowLevel,
                                                  bool* lowLevelActive) noexcept
{
    const float amount = getLowLevelBlendAmount (config, loudness, silenceIsLowLevel);

    // Set as soon as the knee is entered, not only at the full amount.
    if (lowLevelActive != nullptr)
        *lowLevelActive = amount > 0.0f;

    const float g = targetGainDeltaDb;

    switch (config.type)
    {
        case LOW_LEVEL_TYPE_HOLD:
            // As the amount is 0 or 1, this picks either the new target or the current gain.
            return g * (1.0f - amount) + currentGainDeltaDb * amount;

        case LOW_LEVEL_TYPE_BYPASS:
            return g * (1.0f - amount);

        case LOW_LEVEL_TYPE_GATE:
        {
            // Pull the output down to the silence floor.
            const float floorGain = std::isfinite (loudness) ? std::min (loudness, LOUDNESS_MIN) - loudness : 0.0f;
            // The floor gain is never positive: it is negative above LOUDNESS_MIN and 0 at or
            // below it. For silence it is 0, since a difference with an infinite value would spoil
            // the sum.
            return g * (1.0f - amount) + floorGain * amount;
        }

        case LOW_LEVEL_TYPE_TARGET:
        {
            // The second target is worked out from the same loudness and current gain, then
            // crossfaded with the normal one.
            const float targetGain = isFullRange (lowLevelTarget)
                                         ? 0.0f
                                         : calculateTargetGainDeltaDb (learnContext, loudness, currentGainDeltaDb,
                                                                       lowLevelTarget, channel);
            return g * (1.0f - amount) + targetGain * amount;
        }

        default:
            return g;
    }
}

float Gainwright::applyLowLevelTargetGainDeltaDb (float targetGainDeltaDb, float loudness,
                                                  const LowLevelConfig& config, bool silenceIsLowLevel) noexcept
{
    // Shortened form for callers without learned data. The empty context is made on the first call
    // and shared by later ones. The current gain is passed as 0, so hold mode gives 0 dB at low
    // level.
    static const LearnContext noLearning;
    const TargetRangeConfig fullRange { TOLERANCE_MODE_DEAD_ZONE, -35.0f, 35.0f };
    return applyLowLevelTargetGainDeltaDb (noLearning, targetGainDeltaDb, loudness, 0.0f, fullRange, config, 0,
                                           silenceIsLowLevel);
}

//==============================================================================
Gainwright::GuardResult Gainwright::applyGuardMode (LoudnessHistory& history, GuardRuntimeState& state, int channel,
                                                    float targetGainDeltaDb, const GuardInputs& inputs)
{
    return applyGuardMode (history.getGuardHistograms(), state, channel, targetGainDeltaDb, inputs);
}

Gainwright::GuardResult Gainwright::applyGuardMode (const LoudnessHistograms& guardHistograms,
                                                    GuardRuntimeState& state, int channel, float targetGainDeltaDb,
                                                    const GuardInputs& inputs)
{
    // Starts as a pass-through, so an early return hands the target back unchanged.
    GuardResult result;
    result.targetGainDeltaDb = targetGainDeltaDb;
    result.guardedTargetGainDeltaDb = targetGainDeltaDb;

    const bool tailEnabled = inputs.tailGuardEnabled;
    const bool transientEnabled = inputs.transientGuardEnabled;
    const LoudnessWindowType type = inputs.loudnessType;
    const float loudness = inputs.currentLoudness;

    // Whatever keeps the guard from deciding also drops a held guard at once.
    if ((! tailEnabled && ! transientEnabled) || ! (inputs.guardWindowMs > 0.0f) || ! std::isfinite (loudness)
        || ! hasGuardHistogram (guardHistograms, channel, type))
    {
        // The guard window test is negated so that NaN lands here as well as zero and negative
        // lengths.
        state = {};
        return result;
    }

    result.percentileValid =
        getHistogramCurrentPercentile (guardHistograms, channel, type, loudness, result.currentPercentile);

    // Percentiles become fractions, 20 becoming 0.2. If both guards are on with tail 90 and
    // transient 20, they are swapped to 0.2 and 0.9, so a loudness cannot count as a tail and a
    // transient at once.
    float tailFraction = limit (inputs.tailPercentile / 100.0f, 0.0f, 1.0f);
    float transientFraction = limit (inputs.transientPercentile / 100.0f, 0.0f, 1.0f);

    // The tail threshold never lies above the transient threshold.
    if (tailEnabled && transientEnabled && tailFraction > transientFraction)
        std::swap (tailFraction, transientFraction);

    const float tailThreshold =
        tailEnabled ? getGuardThreshold (guardHistograms, channel, type, tailFraction) : minusInfinity;
    const float transientThreshold =
        transientEnabled ? getGuardThreshold (guardHistograms, channel, type, transientFraction) : minusInfinity;

    // Triggering needs epsilon beyond the threshold and releasing needs epsilon on the other side,
    // so a loudness resting on the threshold does not switch a guard on and off.
    const bool tailTrigger = tailEnabled && std::isfinite (tailThreshold) && loudness < tailThreshold - epsilon;
    const bool transientTrigger =
        transientEnabled && std::isfinite (transientThreshold) && loudness > transientThreshold + epsilon;

    const float current = inputs.currentGainDeltaDb;
    const float suppression = inputs.tailSuppressionDb;

    // A tail lets the gain fall but never rise, lowered once by the suppression
    // below the gain held at engagement.
    const auto holdTail = [&] (float heldGain) {
        result.tailGuardActive = true;
        // Example: held 6, suppression 2, current 5 and target 8 give 4. The next call starts from
        // the same held 6, so the suppression does not add up. If the current gain drops to 3, the
        // result follows it down.
        result.guardedTargetGainDeltaDb = std::min ({ heldGain - suppression, current, targetGainDeltaDb });
    };

    const auto holdTransient = [&] {
        result.transientGuardActive = true;
        // A transient freezes the gain: the target becomes the current gain of each call, not the
        // one stored at engagement.
        result.guardedTargetGainDeltaDb = current;
    };

    if (state.activeGuard == ACTIVE_GUARD_TAIL)
    {
        // A threshold that is not finite cannot release the guard; it then stays until it is
        // disabled or the opposite trigger comes.
        const bool release = ! tailEnabled || transientTrigger
                          || (std::isfinite (tailThreshold) && loudness >= tailThreshold + epsilon);
        if (! release)
        {
            holdTail (state.heldGainDeltaDb);
            return result;
        }
        // Clearing the state without returning lets the checks at the end engage the other guard
        // in this same call.
        state = {};
    }
    else if (state.activeGuard == ACTIVE_GUARD_TRANSIENT)
    {
        const bool release = ! transientEnabled || tailTrigger
                          || (std::isfinite (transientThreshold) && loudness <= transientThreshold - epsilon);
        if (! release)
        {
            holdTransient();
            return result;
        }
        state = {};
    }
    else if (state.activeGuard != ACTIVE_GUARD_NONE)
    {
        // An unknown state value is left as it is and the target passes unguarded.
        return result;
    }

    if (transientTrigger)
    {
        // The gain at this moment is stored together with the guard; for a tail it is the level
        // from which the suppression is measured in later calls.
        state = { ACTIVE_GUARD_TRANSIENT, current };
        holdTransient();
    }
    else if (tailTrigger)
    {
        state = { ACTIVE_GUARD_TAIL, current };
        holdTail (current);
    }

    return result;
}

bool Gainwright::getHistogramCurrentPercentile (const LoudnessHistograms& histograms, int channel,
                                                LoudnessWindowType type, float loudness, float& percentile)
{
    percentile = 0.0f;

    if (! std::isfinite (loudness) || ! isGuardableType (type))
        return false;

    if (! histograms.isStored (type, MEASUREMENT_TYPE_NORMAL) || ! histograms.isRecording (MEASUREMENT_TYPE_NORMAL))
        return false;

    const auto* histogram = histograms.getHistogram (isLinkedLoudnessType (type) ? 0 : channel, type,
                                                     MEASUREMENT_TYPE_NORMAL);
    if (histogram == nullptr || histogram->total <= 0 || histogram->counts.empty())
        return false;

    // Limited to the values the histogram counts: its lowest to its highest bucket.
    const float minimum = histograms.getMinValue();
    const float maximum = histograms.getBucketValue (histograms.getBucketCount() - 1);
    const float limited = limit (loudness, minimum, maximum);
    // The distance from the lowest value times the scale gives the index: with a minimum of -70
    // and a scale of 10, -23 falls into bucket 470. The check below keeps the index inside this
    // histogram's own counts.
    const auto bucket = static_cast<long long> ((limited - minimum) * histograms.getScale());

    if (bucket < 0 || bucket >= static_cast<long long> (histogram->counts.size()))
        return false;

    // The count below the bucket from the Fenwick tree (1-based, entry 0 unused).
    std::int64_t below = 0;
    // i &= i - 1 clears the lowest set bit, which steps to the next partial sum. For bucket 6 this
    // adds tree[6] and tree[4], the counts of buckets 0 to 5, without the bucket itself.
    const auto& tree = histogram->countTree;
    if (! tree.empty())
        for (size_t i = std::min (tree.size() - 1, (size_t) bucket); i > 0; i &= i - 1)
            below += tree[i];

    const double own = histogram->counts[(size_t) bucket];
    // Half of the bucket's own count is added, which places the value in the middle of its equals.
    // With 50 below, 20 in the bucket and 200 in all, the result is 30 percent.
    const double value = ((double) below + 0.5 * own) / (double) histogram->total * 100.0;
    percentile = limit ((float) value, 0.0f, 100.0f);
    return true;
}

//==============================================================================
void Gainwright::applyGateBallistics (GateState& gate, const GateSettings& settings, double sampleRate,
                                      int blockSize, float loudness, float threshold, float& samples,
                                      bool advanceHold) noexcept
{
    // Times become samples, rounded up: 10 ms at 48000 Hz are 480. Negative times count as 0.
    const double gateSamples = std::max (0.0, std::ceil (sampleRate / 1000.0 * (double) settings.timeMs));
    const double holdUnclamped = std::ceil (sampleRate / 1000.0 * (double) settings.holdMs);
    const double hold = std::max (0.0, holdUnclamped);

    // A change of state mirrors the counter, so a gate that turns around halfway
    // through its hold fades back from the mix it had reached.
    const bool open = loudness >= threshold;
    if (open != gate.open)
    {
        gate.open = open;
        // Example: with a hold of 480, a gate turning after 120 samples continues at 360. The soft
        // mix was a quarter of the way open and is now three quarters of the way closed, which is
        // the same mix, so there is no jump.
        gate.holdCounter = (float) (hold - std::min ((double) gate.holdCounter, hold));
    }

    // Without a hold time the change is complete at once, and the division by zero is avoided.
    const double progress = holdUnclamped > 0.0 ? std::min ((double) gate.holdCounter / hold, 1.0) : 1.0;
    const double value = samples;

    switch (settings.mode)
    {
        case GATE_MODE_MS_SOFT:
            // Opening fades from the gate time to the incoming value, and closing fades back, in
            // step with the progress.
            samples = (float) (open ? progress * value + (1.0 - progress) * gateSamples
                                    : (1.0 - progress) * value + progress * gateSamples);
            break;

        case GATE_MODE_MS:
            // The hard mode delays each change by the whole hold: an opening gate keeps the gate
            // time until then, and a closing one keeps the incoming value until then.
            if (open ? progress < 1.0 : progress >= 1.0)
                samples = (float) gateSamples;
            break;

        default:
            break;
    }

    // The counter moves on after its use, so the first block after a change sees the hold from
    // where it began. With advanceHold false the time stands still, though a change of state is
    // still recorded.
    if (advanceHold)
        gate.holdCounter += (float) std::max (blockSize, 0);
}
