/*
 * Turns the engine's parameters into the leveler's process state, and into response times, guard
 * windows and look-ahead distances. Most members that read the host are thin: they fetch
 * parameters and pass them to static functions, which hold the arithmetic. A rebuild writes into a
 * state that already holds a learn state, because the correction in force may come from there. The
 * look-ahead path converts a window to whole blocks, picks the offline timeline or a live ring as
 * source, and leaves the evaluation to LoudnessLookaheadFeature. Zero, negative and NaN input is
 * mostly turned into a neutral result before a division or an integer cast.
 */
#include "engine/GainwrightFeature.h"

#include <algorithm>
#include <cmath>

#include "engine/Loudness.h"
#include "engine/LoudnessContext.h"
#include "engine/LoudnessParams.h"
#include "records/LoudnessTimeline.h"

namespace
{
// Limits to lo ... hi; NaN gives lo.
float featureLimit (float value, float lo, float hi) noexcept
{
    // The negated comparison is what catches NaN: value < lo would be false for NaN and let it
    // through, while ! (value >= lo) is true and yields lo.
    return ! (value >= lo) ? lo : (value > hi ? hi : value);
}

float featureNonNegative (float value) noexcept
{
    // NaN fails the comparison too, so it becomes 0 just like a negative value.
    return value > 0.0f ? value : 0.0f;
}

const LoudnessParams& paramsOf (const Loudness& engine) noexcept
{
    return engine;
}
} // namespace

//==============================================================================
void GainwrightFeature::updateProcessState()
{
    refreshProcessState (paramsOf (host()), processState);
}

GainwrightFeature::ProcessState GainwrightFeature::buildProcessState() const
{
    // Only the learn state's atomics are read from the engine's state; the rest
    // comes from the parameters.
    ProcessState copy;
    // This copy must come before the refresh: while learning is on, refreshProcessState takes the
    // correction from the live gain of the state it is given, and a fresh state would supply its
    // initial value instead of the learned one.
    copy.globalCorrectionLearnState = processState.globalCorrectionLearnState;
    refreshProcessState (paramsOf (host()), copy);
    return copy;
}

// Works in place, field by field, so what it does not assign survives the rebuild. The learn state
// in state must already be meaningful when learning is on, since its live gain is read here.
void GainwrightFeature::refreshProcessState (const LoudnessParams& params, ProcessState& state)
{
    const auto& floats = params.floatValues;
    const auto& ints = params.intValues;

    // Learning and the compensation mode are read once into locals and reused below, so the learn
    // state and the correction config agree even if a parameter changes during the rebuild.
    const bool learning = params.getCompensationLearn();
    const int compensationMode = ints[IntParam::compensationMode];

    // Only these two learn fields follow the parameters; the rest belongs to the
    // learning step and the reactions, whose writes a wholesale copy could undo.
    auto& learnState = state.globalCorrectionLearnState;
    learnState.learnEnabled = learning;
    learnState.compensationMode = static_cast<CompensationMode> (compensationMode);

    // One value feeds both the target config and the correction config. With learning on, a live
    // gain of 1.5 dB and a stored parameter of 3 dB, both receive 1.5; with learning off, both
    // receive 3.
    const float correction = learning ? learnState.liveGainDeltaDb.load()
                                      : floats[FloatParam::compensationGainDeltaDb].load();

    auto& target = state.targetConfig;
    const int toleranceMode = ints[IntParam::toleranceMode];
    target.sidechainMode = ints[IntParam::sidechainModeV2];
    // Both bands share one tolerance mode; only centre and width differ. The braces fill
    // TargetRangeConfig by position, so reordering its fields would silently swap loudness and
    // tolerance.
    target.primary = { toleranceMode, floats[FloatParam::targetLoudnessV2], floats[FloatParam::targetTolerance] };
    target.secondary = { toleranceMode, floats[FloatParam::secondaryLoudness], floats[FloatParam::secondaryTolerance] };
    target.sidechainThreshold = floats[FloatParam::sidechainThreshold];
    target.sidechainKnee = floats[FloatParam::sidechainKnee];
    target.globalCorrectionGainDeltaDb = correction;

    const LoudnessWindowType levelerType = params.getCurrentLoudnessType();
    const bool integrated = compensationMode == COMPENSATION_MODE_INTEGRATED;

    auto& correctionConfig = state.globalCorrectionConfig;
    correctionConfig.compensationMode = static_cast<CompensationMode> (compensationMode);
    correctionConfig.measurementSource = integrated ? MEASUREMENT_SOURCE_OUTPUT_INTEGRATED
                                                    : MEASUREMENT_SOURCE_OUTPUT_AVERAGE;
    // Integrated compensation replaces the leveler's type but keeps its linking: a short-term
    // linked leveler is measured as integrated linked, an unlinked one as plain integrated.
    // Otherwise the correction measures the same type the leveler uses.
    correctionConfig.measurementLoudnessType =
        integrated ? (isLinkedLoudnessType (levelerType) ? LOUDNESS_TYPE_INTEGRATED_LINKED : LOUDNESS_TYPE_INTEGRATED)
                   : levelerType;
    correctionConfig.accumulatedMeasurementBasis = MEASUREMENT_BASIS_LUFS;
    correctionConfig.learnEnabled = learning;
    correctionConfig.requiresIntegratedMeasurement = integrated;
    correctionConfig.globalCorrectionGainDeltaDb = correction;

    state.lowLevelConfig = { ints[IntParam::lowLevelTypeV3], floats[FloatParam::lowLevelThreshold],
                             floats[FloatParam::lowLevelKnee] };

    // The six settings are cleared first, so a guard that is switched off, or a mode value not
    // handled below, leaves nothing behind from the previous rebuild. The three per-channel fields
    // are not touched, as the caller fills them.
    auto& guard = state.guardInputs;
    guard.tailGuardEnabled = false;
    guard.transientGuardEnabled = false;
    guard.guardWindowMs = 0.0f;
    guard.tailPercentile = 0.0f;
    guard.transientPercentile = 0.0f;
    guard.tailSuppressionDb = 0.0f;

    const int guardMode = ints[IntParam::guardMode];
    if (guardMode == GUARD_MODE_TAIL || guardMode == GUARD_MODE_TRANSIENT || guardMode == GUARD_MODE_DUAL)
    {
        // Each guard is on unless the mode names the other one alone, so dual enables both. This
        // holds only inside the check above; any other mode value would pass both comparisons and
        // switch both guards on.
        guard.tailGuardEnabled = guardMode != GUARD_MODE_TRANSIENT;
        guard.transientGuardEnabled = guardMode != GUARD_MODE_TAIL;
        guard.guardWindowMs = featureNonNegative (floats[FloatParam::guardWindowMs]);
        guard.tailPercentile = featureLimit (floats[FloatParam::tailPercentile], 0.0f, 100.0f);
        guard.transientPercentile = featureLimit (floats[FloatParam::transientPercentile], 0.0f, 100.0f);
        guard.tailSuppressionDb = featureNonNegative (floats[FloatParam::tailSuppressionDb]);
    }
}

//==============================================================================
void GainwrightFeature::resolveAutoResponseMs (LoudnessWindowType type, float& attackMs, float& releaseMs) const
{
    const auto& params = paramsOf (host());
    resolveAutoResponseMs (type, params.intValues[IntParam::timingModeV3], params.getBlocksize(),
                           params.getCurrentSampleRate(), attackMs, releaseMs);
}

// Chooses a measuring window for the type, then derives both times from it. The timing mode
// matters only for the momentary types and LOUDNESS_TYPE_ALL; the other cases ignore it.
void GainwrightFeature::resolveAutoResponseMs (LoudnessWindowType type, int timingMode, int blockSize,
                                               double sampleRate, float& attackMs, float& releaseMs) noexcept
{
    const auto momentaryWindowMs = [timingMode]() -> double {
        if (timingMode == TIMING_MODE_FOCUS)
            return 100.0;
        if (timingMode == TIMING_MODE_PRESENT || timingMode == TIMING_MODE_DEEP || timingMode == TIMING_MODE_TRADITIONAL)
            return 400.0;
        // Any timing mode not named above gets the shortest window, 25 ms.
        return 25.0;
    };

    double windowMs = 0.0;

    switch (type)
    {
        case LOUDNESS_TYPE_MOMENTARY:
        case LOUDNESS_TYPE_MOMENTARY_LINKED:
            windowMs = momentaryWindowMs();
            break;

        case LOUDNESS_TYPE_SHORT_TERM:
        case LOUDNESS_TYPE_SHORT_TERM_LINKED:
        case LOUDNESS_TYPE_INTEGRATED:
        case LOUDNESS_TYPE_INTEGRATED_LINKED:
            windowMs = 3000.0;
            break;

        case LOUDNESS_TYPE_RMS:
        case LOUDNESS_TYPE_RMS_LINKED:
            windowMs = 300.0;
            break;

        case LOUDNESS_TYPE_ALL:
            // Deep and traditional have their own windows here, although the momentary helper
            // would give 400 ms for both. Focus, present and the rest fall through to the helper.
            windowMs = timingMode == TIMING_MODE_DEEP          ? 3000.0
                     : timingMode == TIMING_MODE_TRADITIONAL ? 300.0
                                                             : momentaryWindowMs();
            break;

        default:
        {
            // Peak types and anything unknown follow the block duration.
            attackMs = 20.0f;
            releaseMs = 200.0f;
            // 512 samples at 48000 Hz make about 10.7 ms, which ends at the lower limits of 15 and
            // 120 ms. Without a usable rate or block size, the 20 and 200 ms set above stand as
            // the result.
            windowMs = sampleRate > 0.0 ? (double) blockSize * 1000.0 / sampleRate : 0.0;
            if (! (windowMs > 0.0))
                return;
            break;
        }
    }

    // A 400 ms window gives an attack of 48 ms and a release of max (288, 300) = 300 ms. A 3000 ms
    // window reaches both upper limits: 360 becomes 100, and 2250 becomes 1800. The release uses
    // the attack after its limits, so the order of these two lines matters.
    const double attack = std::clamp (0.12 * windowMs, 15.0, 100.0);
    const double release = std::clamp (std::max (6.0 * attack, 0.75 * windowMs), 120.0, 1800.0);
    attackMs = (float) attack;
    releaseMs = (float) release;
}

//==============================================================================
void GainwrightFeature::applyGateBallistics (LoudnessContext& context, int channel, float loudness,
                                             float threshold, float& samples, bool releaseSide,
                                             bool advanceHold) const
{
    // On this early return samples keeps the caller's value, so the response time stays unshaped.
    if (channel < 0 || channel >= (int) context.channels.size())
        return;

    const auto& params = paramsOf (host());
    // Attack and release of a channel share one gate state. A caller that shapes both in the same
    // block should set advanceHold for only one of them, or the hold counter would gain two
    // blocks.
    Gainwright::applyGateBallistics (context.channels[(size_t) channel].gate, getGateSettings (params, releaseSide),
                                     params.getCurrentSampleRate(), params.getBlocksize(), loudness, threshold, samples,
                                     advanceHold);
}

Gainwright::GateSettings GainwrightFeature::getGateSettings (const LoudnessParams& params, bool releaseSide) noexcept
{
    // The leveler's attack follows the gate's release and its release the gate's attack.
    const auto& floats = params.floatValues;
    const auto& ints = params.intValues;

    if (releaseSide)
        return { ints[IntParam::gateAttackMode], floats[FloatParam::gateAttackMs], floats[FloatParam::gateAttackHoldMs] };

    return { ints[IntParam::gateReleaseMode], floats[FloatParam::gateReleaseMs], floats[FloatParam::gateReleaseHoldMs] };
}

//==============================================================================
float GainwrightFeature::getLevelerFastGuardWindowMs() const
{
    const auto& params = paramsOf (host());
    return getFastGuardWindowMs (params.intValues[IntParam::guardMode], params.floatValues[FloatParam::guardWindowMs],
                                 params.intValues[IntParam::timingModeV3]);
}

float GainwrightFeature::getFastGuardWindowMs (int guardMode, float guardWindowMs, int timingMode) noexcept
{
    const bool guardOn = guardMode == GUARD_MODE_TAIL || guardMode == GUARD_MODE_TRANSIENT || guardMode == GUARD_MODE_DUAL;
    // The guard window's length only switches the result on or off and does not scale it. Written
    // this way, the test also rejects NaN.
    if (! guardOn || ! (guardWindowMs > 0.0f))
        return 0.0f;

    // A timing window of 400 ms gives a fast window of 100 ms.
    return (float) timingModeWindowMs (timingMode) * 0.25f;
}

int GainwrightFeature::getLookaheadBlocks (float windowMs, float timingWindowMs, float lookaheadPercent,
                                           double sampleRate, int blockSize, bool lowLatency) noexcept
{
    if (blockSize <= 0 || ! (sampleRate > 0.0) || lowLatency)
        return 0;

    // Rounding up makes any positive window at least one sample, so this rejects a window that is
    // zero, negative or NaN.
    if (! (std::ceil ((double) timingWindowMs * sampleRate / 1000.0) > 0.0))
        return 0;

    // Samples round up, but blocks are later cut toward zero: 50 % of 400 ms at 48000 Hz is 9600
    // samples, or 18.75 blocks of 512, giving 18. At -50 % the result is -18, not -19.
    const double span = std::ceil ((double) lookaheadPercent / 100.0 * (double) windowMs * sampleRate / 1000.0);
    if (! std::isfinite (span))
        return 0;

    // Limited to what an int holds before the truncating division.
    const double blocks = std::trunc (std::clamp (span, -2.0e9, 2.0e9) / (double) blockSize);
    // The block size is at least 1 here, so the quotient stays within 2.0e9 either way and the
    // cast to int is defined.
    return (int) blocks;
}

//==============================================================================
float GainwrightFeature::getLookaheadInput (LoudnessContext& context, const LoudnessTimeline* analysedTimeline,
                                            LoudnessWindowType type, int channel, bool useMainSource) const
{
    const auto& params = paramsOf (host());
    const float windowMs = (float) timingModeWindowMs (params.intValues[IntParam::timingModeV3]);
    // The timing window serves both as the length to scale and as the check for a usable window;
    // the fast variant below passes two different values.
    const int blocks = getLookaheadBlocks (windowMs, windowMs, params.floatValues[FloatParam::lookaheadPercent],
                                           params.getCurrentSampleRate(), params.getBlocksize(),
                                           params.boolValues[BoolParam::timingLowLatency]);

    return evaluateLookahead (context, analysedTimeline, context.lookaheadTimeline, type, channel, blocks,
                              useMainSource);
}

float GainwrightFeature::getLookaheadInputFast (LoudnessContext& context, const LoudnessTimeline* analysedTimeline,
                                                LoudnessWindowType type, int channel, bool useMainSource) const
{
    const auto& params = paramsOf (host());
    const int timingMode = params.intValues[IntParam::timingModeV3];
    const float fastWindowMs =
        getFastGuardWindowMs (params.intValues[IntParam::guardMode], params.floatValues[FloatParam::guardWindowMs],
                              timingMode);

    if (type != params.getCurrentLoudnessType() || ! (fastWindowMs > 0.0f))
        return -std::numeric_limits<float>::infinity();

    // Only the scaled length shrinks to the fast window. At 50 %, 48000 Hz and 512 samples, a fast
    // window of 100 ms spans 2400 samples and gives 4 blocks, where the full 400 ms would give 18.
    const int blocks = getLookaheadBlocks (fastWindowMs, (float) timingModeWindowMs (timingMode),
                                           params.floatValues[FloatParam::lookaheadPercent],
                                           params.getCurrentSampleRate(), params.getBlocksize(),
                                           params.boolValues[BoolParam::timingLowLatency]);

    // The analysed timeline keeps only the main source's values.
    return evaluateLookahead (context, analysedTimeline, context.guardTimeline, type, channel, blocks,
                              useMainSource || context.timelinePosition >= 0);
}

float GainwrightFeature::evaluateLookahead (LoudnessContext& context, const LoudnessTimeline* analysedTimeline,
                                            const LoudnessTimeline& ringTimeline, LoudnessWindowType type,
                                            int channel, int lookaheadBlocks, bool useMainSource) const
{
    LoudnessLookaheadSource source;

    // A position of 0 or more means offline analysis: the analysed timeline is indexed directly by
    // block and the passed ring is ignored. A null timeline gets a block count of 0.
    if (context.timelinePosition >= 0)
    {
        source.timeline = analysedTimeline;
        source.blockIndex = context.timelinePosition;
        source.blockCount = analysedTimeline != nullptr ? analysedTimeline->getBlockCount() : 0;
        source.blocksSinceStart = context.timelinePosition;
        source.ring = false;
    }
    else
    {
        // In live use the read index names only a slot in the ring, so the number of blocks since
        // the start comes separately from the output counter. The ring length is recomputed from
        // the current parameters, so the ring's storage has to follow the same calculation.
        source.timeline = &ringTimeline;
        source.blockIndex = context.lookaheadReadIndex;
        source.blockCount = getLookaheadRingLength();
        source.blocksSinceStart = context.outputBlockCounter;
        source.ring = true;
    }

    const auto mode = static_cast<LookaheadMode> (paramsOf (host()).intValues[IntParam::lookaheadModeV2].load());
    return LoudnessLookaheadFeature::evaluateLookaheadValue (mode, source, context.lookahead, type, channel, lookaheadBlocks,
                                                             useMainSource);
}

int GainwrightFeature::getLookaheadRingLength() const
{
    const auto& params = paramsOf (host());
    return getLookaheadRingLength (getAttackBudgetSamples (params),
                                   (float) timingModeWindowMs (params.intValues[IntParam::timingModeV3]),
                                   params.getCurrentSampleRate(), params.getBlocksize(),
                                   params.boolValues[BoolParam::timingLowLatency]);
}

int GainwrightFeature::getLookaheadRingLength (double attackBudgetSamples, float timingWindowMs, double sampleRate,
                                               int blockSize, bool lowLatency) noexcept
{
    const double window = lowLatency ? 0.0 : std::ceil ((double) timingWindowMs * sampleRate / 1000.0);
    const double budget = std::ceil (attackBudgetSamples);
    // Each part counts only when positive, so a negative or NaN budget cannot eat into the
    // window's share.
    double total = (budget > 0.0 ? budget : 0.0) + (window > 0.0 ? window : 0.0);

    if (! (total > 0.0) || blockSize <= 0)
        return 1;

    // Held to what an int can count.
    total = std::min (total, 1.0e9 * (double) blockSize);
    // With a 400 ms window at 48000 Hz, a budget of 480 samples and blocks of 512, 19680 samples
    // make 38.4 blocks, rounded up to 39, plus one is 40. The limit above keeps the result at or
    // below 1.0e9 + 1, which fits an int.
    return (int) std::ceil (total / (double) blockSize) + 1;
}

// Each unit is brought to samples; the result may be fractional or negative, and
// getLookaheadRingLength does the rounding and drops negative values.
double GainwrightFeature::getAttackBudgetSamples (const LoudnessParams& params) noexcept
{
    const auto& floats = params.floatValues;
    const double samplesPerMs = params.getCurrentSampleRate() / 1000.0;

    switch (params.intValues[IntParam::attackBudgetUnits])
    {
        case 1:
            return floats[FloatParam::attackBudgetMs] * samplesPerMs;

        case 2:
        {
            const float bpm = params.getLatencyBpm();
            // An infinite tempo would make the beat 0 ms long and remove the budget, so a beat of
            // 468.75 ms, that of 128 BPM, is used instead. At 120 BPM a beat is 500 ms, and 1/4 of
            // it at 48000 Hz gives 6000 samples.
            const double beatMs = std::isinf (bpm) ? 468.75 : 60000.0 / bpm;
            return beatMs / floats[FloatParam::attackBudgetBeatsDen] * floats[FloatParam::attackBudgetBeatsNum]
                 * samplesPerMs;
        }

        case 3:
            // The sign is dropped, so -50 % and 50 % of a 100 ms reference both reserve 50 ms.
            return std::abs (floats[FloatParam::attackBudget] / 100.0 * params.getLookaheadMsForRelativeUnits())
                 * samplesPerMs;

        default:
            // The value already counts samples, so it is not multiplied by samplesPerMs. Unknown
            // unit values are read this way too.
            return floats[FloatParam::attackBudget];
    }
}
