// The leveler's gain stage: per output block and channel, the target from the
// block's measurements through the gain law, guard, low-level handling, range,
// limiter and dither, then the gain ramp over the delayed input.
#include "engine/Loudness.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/LoudnessLearn.h"

namespace
{
using LoudnessCommon::minusInfinity;

// ln(10) / 20: 10^(g/20) = exp(g x this).
constexpr double decibelsToExponent = 0.11512925464970228420089957273422;

// Limits a gain to [lower, upper] the way the range limit does: below the lower
// bound gives the lower bound, else at most the upper; not finite gives 0.
float gainStageLimitToRange (float gain, float lower, float upper) noexcept
{
    // This test comes first because comparisons with NaN are false: a NaN gain would slip past the
    // lower bound and come out of std::min as NaN.
    if (! std::isfinite (gain))
        return 0.0f;

    // The lower bound is tested first, so crossed bounds still give a defined result, which
    // std::clamp does not promise. With -12 and 6, a gain of -20 gives -12 and a gain of 9 gives
    // 6.
    return gain < lower ? lower : std::min (gain, upper);
}

// 10^(g/20) in the sample type; 0 for silence and for gains whose factor overflows.
template <typename T>
T gainFactor (T gainDb) noexcept
{
    if (gainDb == -std::numeric_limits<T>::infinity())
        return T (0);

    // The exponent is computed in double for both sample types. For -6 dB it is about -0.691,
    // which gives a factor of about 0.501.
    const T factor = (T) std::exp ((double) gainDb * decibelsToExponent);
    // A NaN gain ends here too and becomes silence, so a bad gain cannot put NaN into the output
    // through the factor.
    return std::isfinite (factor) ? factor : T (0);
}

// A 32-bit xorshift generator. The state must not be zero, because every shift and xor of zero is
// zero again and the sequence would stand still; ditherTarget seeds it accordingly.
std::uint32_t nextDither (std::uint32_t& state) noexcept
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}
} // namespace

//==============================================================================
Loudness::GainRamp Loudness::planGainRamp (LoudnessContext::Channel& channelState, float x, float target, double now,
                                           const GainRampSettings& settings) noexcept
{
    // In risingStart and fallingStart, infinity marks a direction that is not being timed.
    constexpr double infinity = std::numeric_limits<double>::infinity();
    const float m = settings.maxSlopeDbPerSample;

    GainRamp ramp;
    ramp.startDb = x;
    ramp.targetDb = target;

    float slope = 0.0f;

    // Rest is allowed only without a limiter slope cap, since a negative cap has to pull the gain
    // down even when it already sits on its target. The equality test also catches two equal
    // infinities, whose difference is NaN and would fail the second test.
    if (m == LoudnessCommon::infinity && (target == x || std::abs (target - x) < 0.001f))
    {
        // At rest: both directions start timing afresh at their next move.
        channelState.risingStart = infinity;
        channelState.fallingStart = infinity;
        channelState.rampSlopeDbPerSample = 0.0f;
        ramp.resting = true;
        return ramp;
    }

    // With target equal to x the slope stays 0, and only the cap further down can still move the
    // gain.
    if (target != x)
    {
        const bool rising = target > x;
        // References, so the writes below update the channel's own hold clocks.
        double& start = rising ? channelState.risingStart : channelState.fallingStart;
        double& otherStart = rising ? channelState.fallingStart : channelState.risingStart;

        if (start == infinity)
            start = now;

        // Moving one way restarts the other way's hold.
        otherStart = now;

        // Zero on the first block of a move that starts from rest, and then one block more per
        // call. After a reversal it counts from the last block that moved the other way, because
        // that block wrote its own time into this clock.
        const double elapsed = now - start;
        const double hold = rising ? settings.releaseHoldSamples : settings.attackHoldSamples;
        // An infinite divisor makes the slope 0 while the hold lasts. With a hold of 480 samples
        // and blocks of 128, elapsed runs 0, 128, 256, 384 and the gain moves from 512 on. A hold
        // of 0 does not exceed an elapsed time of 0, so the move starts at once.
        const double divisor = hold > elapsed ? infinity : (double) (rising ? settings.releaseSamples : settings.attackSamples);
        // The slope is taken anew from the remaining distance in each block, so the approach slows
        // near the target. From -6 to 0 dB with 4800 samples and blocks of 480, the first block
        // climbs 0.6 dB and the next 0.54 dB. A time of 0 samples gives an infinite slope, which
        // applyGainRamp turns into a jump.
        const float s = (float) ((double) (target - x) / divisor);

        // Inertia keeps the steeper of the new slope and the last block's, so the move does not
        // ease off near the target. After a reversal the stored slope has the other sign and loses
        // the comparison.
        if (settings.inertial)
            slope = rising ? std::max (s, channelState.rampSlopeDbPerSample) : std::min (s, channelState.rampSlopeDbPerSample);
        else
            slope = s;

        const double rate = settings.sampleRate > 0.0 ? settings.sampleRate : 0.0;
        // Rates are divided by the sample rate to give dB per sample: 12 dB per second at 48000 Hz
        // is 0.00025. The attack rate is negated because attack moves the gain down. Without a
        // valid sample rate the result is infinite, which sets no limit in peak mode and jumps in
        // fixed mode.
        const float rateSlope = rate > 0.0 ? (float) ((rising ? settings.releaseRate : -settings.attackRate) / rate)
                                           : (rising ? LoudnessCommon::infinity : minusInfinity);

        switch (settings.rateMode)
        {
            case RATE_MODE_OFF: break;
            // Peak mode uses the rate as a speed limit, and the signs of the two directions call
            // for min when rising and max when falling.
            case RATE_MODE_PEAK: slope = rising ? std::min (slope, rateSlope) : std::max (slope, rateSlope); break;
            // Fixed mode discards the slope found above, and with it the response time, the hold
            // and the inertia.
            case RATE_MODE_FIXED: slope = rateSlope; break;
            // An unknown mode leaves the gain where it is, apart from the cap below.
            default: slope = 0.0f; break;
        }
    }

    // The cap bounds the signed slope from above, so a fall steeper than m passes untouched.
    if (slope > m)
    {
        // The highest gain the cap allows at the end of the block. With x = 0, m = -0.01 and 100
        // samples it is -1 dB, so a target of 0 becomes -1 with a slope of -0.01. A target at or
        // below that end keeps its own slope.
        const float capped = x + m * (float) settings.blockSize;
        if (ramp.targetDb > capped)
        {
            ramp.targetDb = capped;
            slope = m;
        }
    }

    // Stored after rate mode and cap, so the inertial branch of the next block continues from the
    // slope really used.
    channelState.rampSlopeDbPerSample = slope;
    ramp.slope = slope;
    return ramp;
}

template <typename T>
float Loudness::applyGainRamp (const GainRamp& ramp, const T* in, T* out, int count) noexcept
{
    // Nothing is written and no time passes, so a moving ramp reports its start.
    if (count <= 0)
        return ramp.resting ? ramp.targetDb : ramp.startDb;

    const T x = (T) ramp.startDb;
    const T target = (T) ramp.targetDb;
    const T slope = (T) ramp.slope;

    // A block whose gain does not move is one multiplication per sample.
    const auto applyConstant = [in, out, count] (T gainDb)
    {
        const T factor = gainFactor (gainDb);

        // Filling with zeros also avoids the product of a zero factor and an infinite or NaN
        // sample, which would be NaN.
        if (in == nullptr || factor == T (0))
            std::fill (out, out + count, T (0));
        else
            for (int i = 0; i < count; ++i)
                out[i] = factor * in[i];

        return (float) gainDb;
    };

    // Rest plays the target rather than the start, which closes the remaining gap of under 0.001
    // dB.
    if (ramp.resting)
        return applyConstant (target);

    // An infinite slope comes from a response time of 0 samples; the whole block then plays at the
    // target.
    if (! std::isfinite (ramp.slope))
        return applyConstant (target);

    // A hold in progress lands here: the gain stays at x although the target differs, and x is
    // returned as the new gain.
    if (slope == T (0))
        return applyConstant (x);

    // A constant step in dB is a constant ratio of factors, so the moving part
    // multiplies instead of calling exp per sample (in double, where the drift
    // over a block stays far below the sample type's resolution). Once the
    // ramp meets its target the target's factor holds for the rest.
    const double ratio = std::exp ((double) slope * decibelsToExponent);
    double running = (double) gainFactor (x);
    T g = x;
    int i = 0;

    for (; i < count; ++i)
    {
        // The first sample is already one step past x and the last one sits at the gain that is
        // returned, so the next block continues without repeating a step. The position is computed
        // from the index, so its rounding errors do not add up.
        const T step = x + slope * (T) (i + 1);
        // Stops before a step would meet or pass the target. From 0 to -1 dB with a slope of -0.4,
        // two samples play at -0.4 and -0.8; the third would be at -1.2, so the rest play at -1.
        if (slope > T (0) ? step >= target : step <= target)
            break;

        running *= ratio;
        g = step;
        const T factor = (T) running;
        // Without input the output is silence, but g keeps moving so that the gain is right when
        // input returns.
        out[i] = in != nullptr && std::isfinite (factor) ? factor * in[i] : T (0);
    }

    if (i < count)
    {
        const T factor = gainFactor (target);
        for (; i < count; ++i)
            out[i] = in != nullptr ? factor * in[i] : T (0);
        g = target;
    }

    return (float) g;
}

// The template body lives in this source file, so both sample types are instantiated here for
// callers in other translation units.
template float Loudness::applyGainRamp<float> (const GainRamp&, const float*, float*, int) noexcept;
template float Loudness::applyGainRamp<double> (const GainRamp&, const double*, double*, int) noexcept;

//==============================================================================
float Loudness::ditherTarget (LoudnessContext::Channel& levelerState, int levelerChannel, std::int64_t outputBlock,
                              float x, float target, float step) noexcept
{
    // Zero means not yet seeded. The seed depends only on the channel, so a fresh state repeats
    // the same sequence.
    if (levelerState.ditherState == 0)
    {
        const std::uint32_t seed = (std::uint32_t) (levelerChannel + 1) * 2654435769u;
        const std::uint32_t mixed = seed ^ 2779096485u;
        // The xor gives 0 only when seed equals the constant, which is not 0, so the fallback
        // keeps the generator out of its zero state.
        levelerState.ditherState = mixed != 0 ? mixed : seed;
    }

    // Drawn once per output block. Linked channels share one leveler state, so the first of them
    // draws and the others reuse its offset, which keeps their dither identical.
    if (levelerState.ditherBlockId != outputBlock)
    {
        levelerState.ditherBlockId = outputBlock;
        const double u1 = (double) nextDither (levelerState.ditherState) / 4294967296.0;
        const double u2 = (double) nextDither (levelerState.ditherState) / 4294967296.0;
        // The difference of two uniform values has a triangular distribution, here within half a
        // step either way: for a step of 0.25 dB the offset stays inside 0.125 dB.
        levelerState.ditherOffsetDb = (float) ((u1 - u2) * (double) step * 0.5);
    }

    // Rounds the distance from x, not the target itself, to whole steps; step must be above 0.
    // With x = -3, target = -3.3, step = 0.25 and an offset of 0.05, the distance of -0.25 is one
    // step and gives -3.25. A distance that rounds to 0 returns x, so the ramp can rest.
    return x + step * std::round ((target - x + levelerState.ditherOffsetDb) / step);
}

//==============================================================================
Loudness::GainRampSettings Loudness::getGainRampSettings (LoudnessContext& lockedContext, int channelIndex,
                                                          LoudnessWindowType windowType, float source, bool vibeCheck,
                                                          bool passThrough, int blockSize, double sampleRate) const
{

    // The slope cap is not filled in here; processGainStage adds it from the limiter before
    // planning the ramp.
    GainRampSettings settings;
    settings.sampleRate = sampleRate;
    settings.blockSize = blockSize;

    float attack = LoudnessLearn::getResponseSamples (*this, true);
    float release = LoudnessLearn::getResponseSamples (*this, false);

    // The vibe check keeps the response times read above, even in auto mode, unless pass-through
    // overrides it.
    if (! (vibeCheck && ! passThrough) && intValues[IntParam::responseMode] == RESPONSE_MODE_AUTO && sampleRate > 0.0)
    {
        float attackMs = 20.0f;
        float releaseMs = 200.0f;
        resolveAutoResponseMs (windowType, attackMs, releaseMs);
        // Milliseconds to samples: 20 ms at 48000 Hz is 960.
        attack = (float) ((double) attackMs * 0.001 * sampleRate);
        release = (float) (sampleRate * (double) releaseMs * 0.001);
    }

    if (! vibeCheck && ! passThrough && intValues[IntParam::lowLevelTypeV3] == LOW_LEVEL_TYPE_GATE)
    {
        float attackValue = attack;
        float releaseValue = release;

        // "sync" gates take the leveler's other time before the gate shapes it.
        if (intValues[IntParam::responseMode] == RESPONSE_MODE_AUTO)
        {
            // The gate's release is a falling gain and so acts on the attack time, and its attack
            // on the release time. Both lines read the unmodified attack and release, so with both
            // modes on sync the two times simply swap.
            if (intValues[IntParam::gateReleaseMode] == GATE_MODE_SYNC)
                attackValue = release;
            if (intValues[IntParam::gateAttackMode] == GATE_MODE_SYNC)
                releaseValue = attack;
        }

        const float threshold = floatValues[FloatParam::lowLevelThreshold];
        applyGateBallistics (lockedContext, channelIndex, source, threshold, attackValue, false, false);
        applyGateBallistics (lockedContext, channelIndex, source, threshold, releaseValue, true, true);
        attack = attackValue;
        release = releaseValue;
    }

    settings.attackSamples = attack;
    settings.releaseSamples = release;

    settings.attackHoldSamples = getAttackHold();
    settings.releaseHoldSamples = getReleaseHold();

    settings.attackRate = floatValues[FloatParam::attackRate];
    settings.releaseRate = floatValues[FloatParam::releaseRate];
    settings.rateMode = intValues[IntParam::rateMode];

    const int ballistics = intValues[IntParam::ballisticsType];
    // Covers inertia only; whether the target is dithered is decided separately in
    // processGainStage.
    settings.inertial = ballistics == BALLISTICS_TYPE_INERTIAL_DITHERED || ballistics == BALLISTICS_TYPE_INERTIAL_DIRECT;
    return settings;
}

//==============================================================================
template <typename T>
Loudness::GainStageResult Loudness::processGainStage (LoudnessContext& ctx, Timeline& engineTimeline,
                                                      const GainStageBlock& block, int c, const T* in, T* out)
{
    const int blockSize = block.blockSize;
    const LoudnessWindowType windowType = block.windowType;
    const bool linked = isLinkedLoudnessType (windowType);
    const int levelerChannel = linked ? 0 : c;
    const bool passThrough = block.passThrough;
    const auto& levelerProcess = getProcessState();
    const auto& learn = ctx.learnContext.get();

    auto& record = ctx.channels[(std::size_t) c];
    // A linked window keeps its dither state in channel 0 for all channels, while record stays the
    // channel's own. There must be at least one channel.
    auto& levelerState = ctx.channels[(std::size_t) std::min (levelerChannel, (int) ctx.channels.size() - 1)];

    // A missing measurement leaves source and target at minus infinity, which leads to the branch
    // without a target below.
    const auto* measurement = ctx.currentMeasurements.getMeasurement (0, windowType, levelerChannel);
    const float source = measurement != nullptr ? measurement->getMeasurement (MEASUREMENT_TYPE_SOURCE) : minusInfinity;
    const float target = measurement != nullptr ? measurement->getMeasurement (MEASUREMENT_TYPE_TARGET) : minusInfinity;

    float x = record.appliedGainDb;
    // Kept apart because x takes on the limiter's reduction later, and the returned step must
    // include it.
    const float startGainDb = x;

    // Gain resolution: G moves the channel, Ga and Gb are the unguarded and guarded targets.
    const bool vibeCheck = getVibeCheck() && ! passThrough;
    bool lowLevel = false;
    Gainwright::GuardResult guard;
    float g = 0.0f, ga = 0.0f, gb = 0.0f;

    const auto& lowLevelTarget = levelerProcess.targetConfig.secondary;
    const auto& lowLevelConfig = levelerProcess.lowLevelConfig;

    if (vibeCheck)
    {
        // The phase flag picks the end of the swing; it flips near the bottom of this function
        // once the gain arrives.
        g = ga = gb = record.vibeCheckPhase ? -6.0f : 6.0f;
    }
    else if (std::isfinite (target) && ! passThrough)
    {
        float fast = minusInfinity;
        if (block.guard)
        {
            const bool useMain = block.sidechain && levelerProcess.targetConfig.sidechainMode != SIDECHAIN_MODE_DIRECT;
            fast = getLookaheadInputFast (ctx, &engineTimeline.timeline, windowType, levelerChannel, useMain);

            // The window is fed before applyGuardMode reads the history. Silence is left out, as
            // its minus infinity is not a usable loudness.
            if (std::isfinite (fast))
                history.updateRollingWindowLoudness (history.getRollingWindows().guardWindow, history.getGuardHistoryCount(),
                                                     c, windowType, fast);
        }

        // In low-latency mode the target prepared at the end of the previous block is used, unless
        // warm-up or a jump in the main signal has made it stale.
        const bool hold = boolValues[BoolParam::timingLowLatency] && intValues[IntParam::lookaheadModeV2] != LOOKAHEAD_MODE_OFF
                       && record.leveler.scheduledTargetValid && ! record.warmUp && ! block.mainDiscontinuity;

        // Without a sidechain the key and the main loudness are the same measurement.
        float in0 = source;
        float in1 = source;
        if (block.sidechain)
        {
            in0 = getLookaheadInput (ctx, &engineTimeline.timeline, windowType, levelerChannel, false);
            in1 = getLookaheadInput (ctx, &engineTimeline.timeline, windowType, levelerChannel, true);
        }

        // The fresh target is needed on both paths below: as the guard's input and as the basis of
        // g.
        const float e = Gainwright::getResolvedTargetGainDeltaDbForAppliedGain (learn, in0, in1, x, record.carriedCorrectionDb,
                                                                               levelerProcess.targetConfig, levelerChannel);

        const auto lowLevelOf = [&] (float gain, bool* flag)
        {
            return Gainwright::applyLowLevelTargetGainDeltaDb (learn, gain, in1, x, lowLevelTarget, lowLevelConfig,
                                                               levelerChannel, true, flag);
        };

        if (hold)
        {
            const auto& scheduled = record.leveler.scheduledTarget;
            ga = scheduled.targetGainDeltaDb;
            gb = scheduled.guardedTargetGainDeltaDb;
            guard = scheduled;
            // The guard does not run on this path, so its state advances to the one stored with
            // the scheduled target.
            record.guardRuntimeState = record.leveler.scheduledGuardState;
            g = lowLevelOf (e, &lowLevel);
        }
        else
        {
            // Without a guard both targets equal e, so ga and gb come out the same.
            float r0 = e;
            float r1 = e;

            if (block.guard)
            {
                // A copy, because the fields for this block and channel must not leak into the
                // shared process state.
                auto inputs = levelerProcess.guardInputs;
                inputs.loudnessType = windowType;
                inputs.currentGainDeltaDb = x;
                inputs.currentLoudness = fast;
                guard = Gainwright::applyGuardMode (history, record.guardRuntimeState, c, e, inputs);
                r0 = guard.targetGainDeltaDb;
                r1 = guard.guardedTargetGainDeltaDb;
            }

            // Only this call reports the flag, so lowLevel describes the plain target and not the
            // guarded ones.
            g = lowLevelOf (e, &lowLevel);
            ga = lowLevelOf (r0, nullptr);
            gb = lowLevelOf (r1, nullptr);
        }
    }
    else if (passThrough)
    {
        g = ga = gb = 0.0f;
    }
    else
    {
        // Without a target the gain starts from 0 dB, and only the low-level handling can change
        // it.
        g = Gainwright::applyLowLevelTargetGainDeltaDb (learn, 0.0f, source, x, lowLevelTarget, lowLevelConfig,
                                                        levelerChannel, true, &lowLevel);
        ga = gb = Gainwright::applyLowLevelTargetGainDeltaDb (learn, 0.0f, source, x, lowLevelTarget, lowLevelConfig,
                                                              levelerChannel, true, nullptr);
    }

    // Range.
    const float lower = floatValues[FloatParam::maxRangeNegative];
    const float upper = floatValues[FloatParam::maxRangePositive];
    // Applies to all branches, the vibe check included: a range of -3 to 3 turns its 6 dB swing
    // into 3 dB.
    g = gainStageLimitToRange (g, lower, upper);
    ga = gainStageLimitToRange (ga, lower, upper);
    gb = gainStageLimitToRange (gb, lower, upper);
    // Only the guarded target drives the audio; g feeds the loudness prediction and ga the
    // display.
    float rampTarget = gb;

    if (block.publish)
        beginMeterChannel (c, rampTarget);

    // Limiter.
    auto& limiter = ctx.limiterState.get();
    // The limiter state is shared by the channels, so it is made neutral for each one. If limiting
    // is skipped, the reduction of 0 and the infinite slope cap leave the ramp unchanged.
    limiter.immediateReductionDb = 0.0f;
    limiter.gainOffsetDb = 0.0f;
    limiter.maxSlopeDbPerSample = LoudnessCommon::infinity;

    const int limiterMode = intValues[IntParam::limiterMode];
    const bool correctionPass = levelerProcess.globalCorrectionLearnState.correctionPass.load();

    if (passThrough || limiterMode == LIMITER_MODE_DISABLED || correctionPass)
    {
        if (block.publish)
            limiterCeilingDb = minusInfinity;
    }
    else
    {
        if (block.publish)
        {
            limiting = true;
            limiterCeilingDb = floatValues[FloatParam::limiterCeiling];
        }

        // Milliseconds to samples, rounded up in the call below: 1.5 ms at 44100 Hz is 66.15 and
        // becomes 67.
        const double lookaheadSamples = block.sampleRate / 1000.0 * (double) floatValues[FloatParam::limiterLookaheadMs];
        const LoudnessWindowType peakType =
            limiterMode == LIMITER_MODE_PEAK ? (linked ? LOUDNESS_TYPE_PEAK_LINKED : LOUDNESS_TYPE_PEAK)
                                             : (linked ? LOUDNESS_TYPE_TRUE_PEAK_LINKED : LOUDNESS_TYPE_TRUE_PEAK);

        limiter.threshold = floatValues[FloatParam::limiterThreshold];
        limiter.ceiling = floatValues[FloatParam::limiterCeiling];
        limiter.gainOffsetDb = x;

        const LoudnessLookaheadSource lookaheadSource { &ctx.lookaheadTimeline, ctx.lookaheadReadIndex, block.ringLength + 1,
                                                        ctx.outputBlockCounter, true };
        performLimiting (&limiter, lookaheadSource, peakType, linked ? 0 : c, (float) std::ceil (lookaheadSamples),
                         rampTarget);
    }

    // The ramp starts from the reduced gain, so this part of the reduction acts from the first
    // sample instead of being ramped in.
    x += limiter.immediateReductionDb;

    // Dither.
    const int ballistics = intValues[IntParam::ballisticsType];
    const float ditherStep = floatValues[FloatParam::ditherStrength] * 0.25f;

    // Dither follows the limiter so that its steps are counted from the reduced x. The finite
    // values and the positive step are what ditherTarget needs for its division and rounding.
    if ((ballistics == BALLISTICS_TYPE_NATURAL_DITHERED || ballistics == BALLISTICS_TYPE_INERTIAL_DITHERED) && ! passThrough
        && std::isfinite (rampTarget) && std::isfinite (x) && ditherStep > 0.0f)
        rampTarget = ditherTarget (levelerState, levelerChannel, ctx.outputBlockCounter, x, rampTarget, ditherStep);

    record.predictedOutputLoudness = g + source;

    // Ballistics and the ramp.
    auto settings = getGainRampSettings (ctx, c, windowType, source, getVibeCheck(), passThrough, blockSize, block.sampleRate);
    // Must come after the limiter and before planGainRamp, which reads it both for the rest test
    // and for the cap.
    settings.maxSlopeDbPerSample = limiter.maxSlopeDbPerSample;

    const GainRamp ramp = planGainRamp (record, x, rampTarget, (double) ctx.sampleClock, settings);
    // The slope cap may have lowered the target; the metering, the carried correction and the vibe
    // check below work with that value.
    rampTarget = ramp.targetDb;
    // in must still hold the dry signal after this call, since the delta output and the dry mix
    // read it again; in and out must therefore not overlap.
    const float gn = applyGainRamp (ramp, in, out, blockSize);
    const bool finiteGain = std::isfinite (gn);
    const float reportedGain = finiteGain ? gn : 0.0f;

    if (block.publish)
    {
        lastGainSlope = ramp.resting ? 0.0f : ramp.slope;
        // A one-pole average of half the distance still left to the target at the end of the
        // block.
        smoothedHalfGainError = (1.0f - halfGainErrorSmoothing) * smoothedHalfGainError
                              + halfGainErrorSmoothing * 0.5f * (rampTarget - gn);

        // The block path announces reportedGain as "gainReduction" once its locks are released.
        updateChannelReduction (rampTarget, gn, limiter.immediateReductionDb);
    }

    // Output shaping.
    const int outputType = intValues[IntParam::outputType];

    // Delta is the processed signal minus the dry one, so at 0 dB gain it is silent.
    if (outputType == OUTPUT_TYPE_DELTA)
    {
        if (in != nullptr)
            for (int i = 0; i < blockSize; ++i)
                out[i] -= in[i];
    }
    else if (outputType == OUTPUT_TYPE_NORMAL && ! passThrough)
    {
        const float outputGainDb = floatValues[FloatParam::outputGainV2];
        const T o = gainFactor ((T) outputGainDb);
        const T w = (T) (floatValues[FloatParam::dryWet] / 100.0f);

        if (w == T (1))
        {
            // All wet: only the output gain, exact at 0 dB.
            if (o != T (1))
                for (int i = 0; i < blockSize; ++i)
                    out[i] = o * out[i];
        }
        else
        {
            // The output gain scales the dry part as well. At 50 percent wet, 0 dB output gain and
            // a ramp factor of 0.5, the result is 0.5 x 0.5 + 0.5 = 0.75 of the input.
            for (int i = 0; i < blockSize; ++i)
                out[i] = o * (w * out[i] + (T (1) - w) * (in != nullptr ? in[i] : T (0)));
        }
    }

    // Output measurement.
    recordOutputPeak (c, getBlockPeakDb (out, blockSize));

    if (auto* outputMeter = ctx.meters[LoudnessContext::METER_SLOT_OUTPUT].get())
        outputMeter->addSamples (c, out, blockSize);

    LoudnessHistoryLevelerState::ChannelState display;
    display.gainDeltaLatestDb = reportedGain;
    display.gainDeltaTargetLatestDb = ga;
    display.guardedTargetGainDeltaDb = gb;
    display.tailGuardActive = guard.tailGuardActive;
    display.transientGuardActive = guard.transientGuardActive;
    display.lowLevelActive = lowLevel;
    display.currentPercentile = guard.currentPercentile;
    display.percentileValid = guard.percentileValid;
    recordLevelerState (c, display);

    // The raw gain is stored, not reportedGain, so the next block starts exactly where this one
    // ended.
    record.appliedGainDb = gn;
    // Only a resolved target carries the correction; vibe check and pass-through aim without it.
    const bool resolved = ! vibeCheck && std::isfinite (target) && ! passThrough;
    record.carriedCorrectionDb = Gainwright::carryCorrection (
        record.carriedCorrectionDb, ramp.startDb, rampTarget,
        resolved ? levelerProcess.targetConfig.globalCorrectionGainDeltaDb : 0.0f, gn);

    if (vibeCheck && finiteGain)
    {
        if (record.vibeCheckPhase)
        {
            // A margin of 0.01 dB counts as arrival. rampTarget already includes range and slope
            // cap, so a swing limited to -3 dB turns at -2.99 instead of waiting for -6.
            if (std::max (rampTarget, -6.0f) + 0.01f >= gn)
                record.vibeCheckPhase = false;
        }
        else if (gn >= std::min (rampTarget, 6.0f) - 0.01f)
        {
            record.vibeCheckPhase = true;
        }
    }

    // Runs after the applied gain and the carried correction are updated, because the target for
    // the next block is prepared from both.
    if (boolValues[BoolParam::timingLowLatency] && ! vibeCheck)
    {
        ScheduledTargetInputs inputs;
        inputs.channel = c;
        inputs.levelerChannel = levelerChannel;
        inputs.windowType = windowType;
        inputs.source = source;
        inputs.target = target;
        inputs.appliedGainDb = gn;
        inputs.carriedCorrectionDb = record.carriedCorrectionDb;
        inputs.passThrough = passThrough;
        inputs.sidechain = block.sidechain;
        inputs.guard = block.guard;
        inputs.mainDiscontinuity = block.mainDiscontinuity;
        prepareScheduledTarget (ctx, &engineTimeline.timeline, inputs);
    }
    else
    {
        // Drops the schedule of an earlier block, so that switching back to low latency does not
        // start from an old target.
        record.leveler.clear();
    }

    // The change over the whole block, the limiter's immediate reduction included; 0 if either end
    // is not finite.
    const float step = finiteGain && std::isfinite (startGainDb) ? gn - startGainDb : 0.0f;
    return { reportedGain, lowLevel, step };
}

template Loudness::GainStageResult Loudness::processGainStage<float> (LoudnessContext&, Timeline&, const GainStageBlock&,
                                                                      int, const float*, float*);
template Loudness::GainStageResult Loudness::processGainStage<double> (LoudnessContext&, Timeline&,
                                                                       const GainStageBlock&, int, const double*, double*);

//==============================================================================
void Loudness::updateBreath (float gainStepDb, int blockSize, double sampleRate) noexcept
{
    // Written as a negated comparison so that a NaN sample rate is rejected too.
    if (blockSize < 1 || ! (sampleRate > 0.0))
        return;

    const float seconds = (float) ((double) blockSize / sampleRate);
    const float rate = gainStepDb / seconds * breathPerDbPerSecond;
    // Derived from the block's duration, so the decay takes the same time at any block size. A
    // block as long as the time constant moves about 63 percent of the way.
    const float smoothing = 1.0f - std::exp (-seconds / breathTimeConstantSeconds);
    // The load and the later store are separate atomic operations, so concurrent calls could lose
    // an update; one thread at a time should call this.
    const float previous = smoothedGainRate.load (std::memory_order_relaxed);
    float next = previous + smoothing * (rate - previous);

    // A decay that has faded from sight ends at rest instead of in denormals.
    if (! std::isfinite (next) || std::abs (next) < 1.0e-6f)
        next = 0.0f;

    smoothedGainRate.store (next, std::memory_order_relaxed);
}

//==============================================================================
float Loudness::compressLoudness (float keyLoudness, float mainLoudness, const LearnContext* learnContext,
                                  float currentGainDeltaDb, int levelerChannel)
{
    // The process state belongs to whoever holds the context lock.
    Context::Lock lock (context);
    // Brings the process state up to date under the lock, before targetConfig is read from it
    // below.
    updateProcessState();

    float detectorLoudness = mainLoudness;
    // The caller's learn context has priority over the locked one. detectorLoudness goes in as the
    // main loudness and may be replaced through the pointer.
    const float gain = Gainwright::getResolvedTargetGainDeltaDb (learnContext != nullptr ? *learnContext : lock->learnContext.get(),
                                                                 keyLoudness, mainLoudness, currentGainDeltaDb,
                                                                 getProcessState().targetConfig, levelerChannel, &detectorLoudness);

    // The gain is added to the detector's loudness, not to mainLoudness. Silence is returned as it
    // is, since minus infinity plus an infinite gain would be NaN.
    return std::isfinite (detectorLoudness) ? detectorLoudness + gain : detectorLoudness;
}
