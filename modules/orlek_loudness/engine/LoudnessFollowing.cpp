// Context following, detector-EQ smoothing, meter configuration and the
// pending measurements of the block in hand: what block processing asks of the
// engine before and while it levels an output block.
#include "engine/Loudness.h"

#include "app/PluginEdition.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/LoudnessLearn.h"

namespace
{
using LoudnessCommon::minusInfinity;

// Both generation checks in followEngineContext that invalidate targets end here, so a context
// forgets them the same way whichever counter moved.
void dropScheduledTargets (LoudnessContext& context) noexcept
{
    for (auto& channel : context.channels)
        channel.leveler.clear();
}

// Each shift-and-xor step can be undone, so a non-zero state never reaches zero, while a zero
// state stays zero for good. The caller must therefore seed it first. Starting from 1, the steps
// give 8193, 8193 and 270369.
std::uint32_t nextXorshift (std::uint32_t& state) noexcept
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// The seven glided values of the detector-equaliser settings, in slope order.
enum SmoothedValue : int
{
    // These numbers index both smoothedField and the slopes array of the monitor, so a new value
    // needs a case there and a matching smoothedValueCount.
    smoothedLowPassFreq = 0,
    smoothedMidBandFreq,
    smoothedHighPassFreq,
    smoothedMidBandGain,
    smoothedMidBandQ,
    smoothedTrim,
    smoothedMix
};

// Returns a reference, so the glide loop can write the new value straight into the stored
// parameters. The default case serves smoothedMix, which means an index outside the enum would
// land on mix as well.
float& smoothedField (LoudnessDetectorEQ::Params& params, int index) noexcept
{
    switch (index)
    {
        case smoothedLowPassFreq: return params.lowPassFreq;
        case smoothedMidBandFreq: return params.midBandFreq;
        case smoothedHighPassFreq: return params.highPassFreq;
        case smoothedMidBandGain: return params.midBandGain;
        case smoothedMidBandQ: return params.midBandQ;
        case smoothedTrim: return params.trim;
        default: return params.mix;
    }
}

// One glide step of c toward v over blockSize samples: up at 1 / release, down
// at 1 / attack (samples), never past v; inertia keeps the steeper previous slope.
float glide (float c, float v, float& slope, float attack, float release, int blockSize, bool inertial) noexcept
{
    const float d = v - c;

    // Close to the goal the glide rests where it is, up to 0.001 away from it, and clears its
    // slope so that the next movement starts without old momentum.
    if (d == 0.0f || std::abs (d) < 0.001f)
    {
        slope = 0.0f;
        return c;
    }

    const float n = d > 0.0f ? release : attack;
    // A response time of zero means no glide at all. Leaving early also keeps the division below
    // from dividing by zero.
    if (n == 0.0f || blockSize <= 0)
    {
        slope = 0.0f;
        return v;
    }

    // The slope is a change per sample. With c = 0, v = 6, a release of 48000 and blocks of 480, s
    // is 0.000125 and the step 0.06. Without inertia the next block starts from a distance of 5.94
    // and moves 0.0594, so the approach slows down as it nears the goal. With inertia the slope
    // stays at 0.000125 and the goal is reached in about 100 equal steps.
    const float s = d / n;
    // A slope left from the opposite direction has the wrong sign, so max or min discards it in
    // favour of s and a reversal takes effect at once.
    if (inertial)
        slope = d > 0.0f ? std::max (slope, s) : std::min (slope, s);
    else
        slope = s;

    const float candidate = c + (float) blockSize * slope;
    // A kept slope can carry the value past the goal, so it is clamped here. The slope itself
    // survives until the next call finds no distance left and clears it.
    if ((d > 0.0f && candidate > v) || (d < 0.0f && candidate < v))
        return v;
    return candidate;
}

bool isDitheredBallistics (int ballisticsType) noexcept
{
    return ballisticsType == 0 || ballisticsType == 2;
}

// Together with isDitheredBallistics this splits the types: 0 is dithered, 3 is inertial, 2 is
// both, and 1 or any other value is neither.
bool isInertialBallistics (int ballisticsType) noexcept
{
    return ballisticsType == 2 || ballisticsType == 3;
}

int meterWindowSamples (double ms, float scale, double sampleRate) noexcept
{
    // For example, 300 ms at scale 0.25 and 48000 Hz gives 3600 samples. Fractions of a sample are
    // dropped.
    const double samples = std::trunc (ms * (double) scale / 1000.0 * sampleRate);
    // The negated comparison also catches NaN, which a plain "samples <= 0" would let through to
    // the cast.
    if (! (samples > 0.0))
        return 0;
    // The cap keeps the cast within int and leaves room to add two windows without overflow.
    return (int) std::min (samples, (double) (INT_MAX / 2));
}
} // namespace

//==============================================================================
void Loudness::followEngineContext (LoudnessContext& lockedContext)
{
    // The engine's own context is the reference for the counters, so there is nothing for it to
    // follow. For other contexts, each counter that differs from the reference names one part of
    // the state to reset.
    if (isOwnContext (lockedContext) || ownContextValue == nullptr)
        return;

    const LoudnessContext& own = *ownContextValue;

    // A reconfiguration outranks the finer counters: its catch-up rebuilds the context as a whole,
    // so the individual checks are skipped and their stamps are simply copied at the end.
    if (lockedContext.reconfigureGeneration != own.reconfigureGeneration)
    {
        catchUpReconfiguration (lockedContext, own);
    }
    else
    {
        if (lockedContext.learnGeneration != own.learnGeneration)
            resetLearnContext (lockedContext);

        if (lockedContext.rollingWindowGeneration != own.rollingWindowGeneration)
        {
            // Rolling windows are changed under historyMutex here and in catchUpReconfiguration.
            // This branch empties the guard window alone and leaves the learn window as it is.
            const std::lock_guard historyLock (historyMutex);
            auto& guardWindow = lockedContext.rollingWindows.guardWindow;
            guardWindow.histograms.clear (0, LOUDNESS_TYPE_ALL, MEASUREMENT_TYPE_NORMAL);
            guardWindow.channels.clear();
        }

        // This check comes first because a predictive reset already drops the scheduled targets.
        // The else branch handles the case where the targets alone are out of date.
        if (lockedContext.predictiveGeneration != own.predictiveGeneration)
        {
            lockedContext.learnContext.leveler.resetPredictiveStates();
            for (auto& record : lockedContext.channels)
                record.guardRuntimeState = Gainwright::GuardRuntimeState();
            dropScheduledTargets (lockedContext); // the saved guard state goes with them
        }
        else if (lockedContext.scheduledTargetGeneration != own.scheduledTargetGeneration)
        {
            dropScheduledTargets (lockedContext);
        }
    }

    // All five stamps are taken after the resets, whichever branch ran. A stamp left behind would
    // differ again on the next call and wipe the state once more.
    lockedContext.reconfigureGeneration = own.reconfigureGeneration;
    lockedContext.learnGeneration = own.learnGeneration;
    lockedContext.predictiveGeneration = own.predictiveGeneration;
    lockedContext.rollingWindowGeneration = own.rollingWindowGeneration;
    lockedContext.scheduledTargetGeneration = own.scheduledTargetGeneration;
}

void Loudness::catchUpReconfiguration (LoudnessContext& lockedContext, const LoudnessContext& own)
{
    // The channel counts are copied first because the equaliser, the leveler and the measurements
    // below are sized from them.
    const int blockSize = getBlocksize();
    const double sampleRate = getCurrentSampleRate();
    const double usableRate = getUsableSampleRate(); // 0 while the rate is unknown

    lockedContext.inputChannelCount = own.inputChannelCount;
    lockedContext.outputChannelCount = own.outputChannelCount;
    lockedContext.latencySamples = own.latencySamples;
    lockedContext.processingDelaySamples = own.processingDelaySamples;
    lockedContext.extraLatency = own.extraLatency;
    // These two describe a position in this context's own stream, so they restart at zero instead
    // of being copied from the engine's context.
    lockedContext.mainFifoFill = 0;
    lockedContext.mainInputOffset = 0;

    if (lockedContext.outputChannelCount > 0 && usableRate > 0.0)
    {
        // The block size may not be set yet. The host's size stands in for it, and the lower bound
        // of one keeps the equaliser from being prepared for an empty block.
        int equaliserBlockSize = blockSize > 0 ? blockSize : (hostBlockSize > 0 ? hostBlockSize : getBlocksize());
        equaliserBlockSize = std::max (equaliserBlockSize, 1);
        resetDetectorEQMonitor (lockedContext, lockedContext.outputChannelCount, usableRate, equaliserBlockSize);
    }

    auto& leveler = lockedContext.learnContext.leveler;
    leveler.resizeChannels (std::max (lockedContext.inputChannelCount, 0));
    // A block of 480 samples at 48000 Hz lasts 0.01 seconds. An unknown rate gives zero rather
    // than a division by zero.
    leveler.secondsPerBlock = usableRate > 0.0 ? (float) ((double) blockSize / usableRate) : 0.0f;

    resetFifos (lockedContext, blockSize, sampleRate);

    resetCurrentMeasurements (lockedContext, lockedContext.inputChannelCount);

    {
        // The guard and learn windows are reset under one lock, so another holder of historyMutex
        // cannot see one renewed and the other still old. The scope releases the lock before
        // resetLoudness runs.
        const std::lock_guard historyLock (historyMutex);
        const auto levelerType = getCurrentLoudnessType();
        auto& windows = lockedContext.rollingWindows.get();
        history.resetRollingWindow (windows.guardWindow, levelerType, history.getGuardHistoryCount(), true, true);
        history.resetRollingWindow (windows.learnWindow, levelerType, history.getHistoryCount(), true, true);
    }

    resetLoudness (lockedContext, HotSwapMeters {});
}

//==============================================================================
LoudnessDetectorEQ::Params Loudness::getDetectorEQParams() const
{
    LoudnessDetectorEQ::Params params;
    params.lowPassEnabled = boolValues[BoolParam::detectorEQLowPassEnabled];
    params.midBandEnabled = boolValues[BoolParam::detectorEQMidBandEnabled];
    params.highPassEnabled = boolValues[BoolParam::detectorEQHighPassEnabled];
    params.lowPassFreq = floatValues[FloatParam::detectorEQLowPassFreq];
    params.midBandFreq = floatValues[FloatParam::detectorEQMidBandFreq];
    params.highPassFreq = floatValues[FloatParam::detectorEQHighPassFreq];
    params.lowPassSlope = intValues[IntParam::detectorEQLowPassSlope];
    params.highPassSlope = intValues[IntParam::detectorEQHighPassSlope];
    params.midBandShape = intValues[IntParam::detectorEQMidBandShape];
    params.midBandGain = floatValues[FloatParam::detectorEQMidBandGain];
    params.midBandQ = floatValues[FloatParam::detectorEQMidBandQ];
    params.trim = floatValues[FloatParam::detectorEQTrim];
    // The parameter is scaled by 0.01, so 50 becomes 0.5. The glide sees the scaled value, and its
    // 0.001 rest zone therefore equals 0.1 on the parameter's own scale.
    params.mix = floatValues[FloatParam::detectorEQMix] * 0.01f;
    return params;
}

LoudnessDetectorEQ::Params Loudness::getDetectorEQParamsSmoothed (LoudnessContext& lockedContext)
{
    // The glide state lives in the context, so each context follows the settings at its own pace.
    // Every call after the first advances the glide by one block, and a second call for the same
    // block would move it twice as far.
    auto target = getDetectorEQParams();

    auto& smoothing = lockedContext.detectorEQMonitor;

    // The first call takes the settings as they are, since there is no earlier value to glide
    // from.
    if (! smoothing.initialised)
    {
        smoothing.params = target;
        smoothing.initialised = true;
        return target;
    }

    const int blockSize = getBlocksize();
    const float attack = LoudnessLearn::getResponseSamples (*this, true);
    const float release = LoudnessLearn::getResponseSamples (*this, false);
    const int ballistics = intValues[IntParam::ballisticsType];
    auto& smoothed = smoothing.params;

    // Dithered ballistics move gain and trim in whole steps around the current
    // value; the offset, drawn once per output block, blurs where the steps fall.
    const float step = floatValues[FloatParam::ditherStrength] * 0.25f;
    if (step > 0.0f && isDitheredBallistics (ballistics))
    {
        // The block id makes repeated calls within one output block share the same offset.
        if (lockedContext.outputBlockCounter != smoothing.ditherBlockId)
        {
            smoothing.ditherBlockId = lockedContext.outputBlockCounter;
            // The generator cannot leave a zero state, and both draws would then be zero and the
            // offset with them.
            if (smoothing.ditherState == 0)
                smoothing.ditherState = 0x3B92DC1Cu;

            const std::uint32_t x1 = nextXorshift (smoothing.ditherState);
            const std::uint32_t x2 = nextXorshift (smoothing.ditherState);
            // The difference of two draws favours small offsets and stays within half a step
            // either way. With a step of 0.25 and draws of 3/4 and 1/4 of the full range, the
            // offset is 0.0625.
            smoothing.ditherOffset = (float) (0.5 * (double) step * ((double) x1 - (double) x2) / 4294967296.0);
        }

        const auto quantise = [&] (float current, float& value)
        {
            // With current 0, a goal of 0.7 and a step of 0.5, an offset of 0.1 gives 1.6 steps,
            // rounded to 2, so the goal becomes 1.0. An offset of -0.1 gives 1.2 steps and a goal
            // of 0.5. Infinite or NaN values are left alone because the arithmetic would turn them
            // into NaN.
            if (std::isfinite (current) && std::isfinite (value))
                value = current + step * std::round ((value - current + smoothing.ditherOffset) / step);
        };

        // This rewrites the goals, not the smoothed values, so it has to run before the loop that
        // reads them.
        quantise (smoothed.midBandGain, target.midBandGain);
        quantise (smoothed.trim, target.trim);
    }

    const bool inertial = isInertialBallistics (ballistics);

    for (int i = 0; i < LoudnessContext::DetectorEQMonitor::smoothedValueCount; ++i)
    {
        float& current = smoothedField (smoothed, i);
        const float goal = smoothedField (target, i);
        auto& slope = smoothing.slopes[(std::size_t) i];

        // Frequencies glide in octaves, so a sweep sounds even across the range.
        if (i == smoothedLowPassFreq || i == smoothedMidBandFreq || i == smoothedHighPassFreq)
        {
            // The floor keeps the logarithm finite for a frequency of zero or below. Slopes here
            // are octaves per sample: from 1000 toward 4000 is a distance of 2, and a step of one
            // hundredth of it leads to about 1014.
            const float c = std::log2 (std::max (current, 1.0e-6f));
            const float v = std::log2 (std::max (goal, 1.0e-6f));
            current = std::exp2 (glide (c, v, slope, attack, release, blockSize, inertial));
        }
        else
        {
            current = glide (current, goal, slope, attack, release, blockSize, inertial);
        }
    }

    // Switches, filter slopes and the band shape have no values in between, so they change at once
    // while the rest glides.
    smoothed.lowPassEnabled = target.lowPassEnabled;
    smoothed.midBandEnabled = target.midBandEnabled;
    smoothed.highPassEnabled = target.highPassEnabled;
    smoothed.lowPassSlope = target.lowPassSlope;
    smoothed.highPassSlope = target.highPassSlope;
    smoothed.midBandShape = target.midBandShape;
    return smoothed;
}

LoudnessDetectorEQ::Params Loudness::getMeterDetectorEQParams (LoudnessContext& lockedContext)
{
    // Outside the application the meters get default-constructed settings, and the glide is not
    // advanced by this call.
    return PluginEdition::isApplication() ? getDetectorEQParamsSmoothed (lockedContext) : LoudnessDetectorEQ::Params {};
}

//==============================================================================
void Loudness::configureMeter (LoudnessMeter& meter, const LoudnessDetectorEQ::Params& detectorEQParams,
                               float windowScale) const
{
    const int contour = intValues[IntParam::IIRContourTypeV2];
    // The pending flag is raised on a real change of contour; configuring again with the same one
    // leaves it untouched.
    if (meter.weighting != contour)
    {
        meter.weighting = contour;
        meter.weightingPending = true;
    }

    const auto configurePeaks = [&meter]
    {
        for (auto& perChannel : meter.perChannel)
            meter.configurePeakHistories (perChannel);
        meter.configurePeakHistories (meter.linked);
    };

    const double sampleRate = meter.sampleRate;
    meter.rmsWindow = meterWindowSamples (300.0, windowScale, sampleRate);
    configurePeaks();

    // Timing modes not listed below keep this short window: 25 ms is 1200 samples at 48000 Hz and
    // full scale, against 19200 for 400 ms.
    double momentaryMs = 25.0;
    switch (intValues[IntParam::timingModeV3])
    {
        case TIMING_MODE_FOCUS: momentaryMs = 100.0; break;
        case TIMING_MODE_PRESENT:
        case TIMING_MODE_DEEP:
        case TIMING_MODE_TRADITIONAL: momentaryMs = 400.0; break;
        default: break;
    }

    meter.momentaryWindow = meterWindowSamples (momentaryMs, windowScale, sampleRate);
    meter.shortTermWindow = meterWindowSamples (3000.0, windowScale, sampleRate);
    configurePeaks();

    meter.adaptiveType = intValues[IntParam::adaptiveType];
    meter.adaptiveEdges = getAdaptiveEdges();
    meter.adaptiveThreshold = floatValues[FloatParam::adaptiveThreshold];

    meter.detectorEQ.setParams (detectorEQParams);
}

void Loudness::updateMeterTypeMasks (LoudnessContext& lockedContext, LoudnessWindowType windowType) const
{
    const auto bit = [] (int type) { return 1u << (unsigned) type; };
    const bool linked = isLinkedLoudnessType (windowType);

    // Each mask holds one bit per loudness type. A slot that is not named below keeps an empty
    // mask.
    std::array<unsigned, LoudnessContext::METER_SLOT_COUNT> masks {};

    if (getPlaybackState() == PLAYBACK_STATE_TIMELINE_REALTIME)
    {
        masks.fill (LoudnessMeter::allTypesMask);
    }
    else
    {
        unsigned main = bit (windowType);
        // The limiter modes add a peak type beside the window type, linked or per channel to match
        // it. The guard slots do without this extra bit.
        switch (intValues[IntParam::limiterMode])
        {
            case 1: main |= bit (linked ? LOUDNESS_TYPE_TRUE_PEAK_LINKED : LOUDNESS_TYPE_TRUE_PEAK); break;
            case 2: main |= bit (linked ? LOUDNESS_TYPE_PEAK_LINKED : LOUDNESS_TYPE_PEAK); break;
            default: break;
        }

        masks[LoudnessContext::METER_SLOT_NORMAL] = main;
        masks[LoudnessContext::METER_SLOT_SOURCE] = main;
        masks[LoudnessContext::METER_SLOT_OUTPUT] = main;
        masks[LoudnessContext::METER_SLOT_GUARD_NORMAL] = bit (windowType);
        masks[LoudnessContext::METER_SLOT_GUARD_SOURCE] = bit (windowType);
    }

    // The global correction in "Integrated" mode reads the output meter's integrated loudness.
    const auto& correction = getProcessState().globalCorrectionConfig;
    // The range check protects the shift in bit(), which is undefined for a negative or too large
    // type.
    if (correction.learnEnabled && correction.requiresIntegratedMeasurement
        && correction.measurementLoudnessType >= 0 && correction.measurementLoudnessType < LOUDNESS_TYPE_COUNT)
        masks[LoudnessContext::METER_SLOT_OUTPUT] |= bit (correction.measurementLoudnessType);

    if (getLearnSource() || getLearnTarget())
    {
        // Adding the offset works only while the linked types follow in the same order as the
        // unlinked ones up to peak. Integrated needs its own case, and a type that is already
        // linked passes through unchanged.
        const auto linkedType = windowType == LOUDNESS_TYPE_INTEGRATED ? LOUDNESS_TYPE_INTEGRATED_LINKED
                              : windowType <= LOUDNESS_TYPE_PEAK
                                  ? static_cast<LoudnessWindowType> (windowType + LOUDNESS_TYPE_MOMENTARY_LINKED)
                                  : windowType;
        // The slots are given by number here, so reordering the slot constants would change which
        // meters receive the linked type.
        for (int slot : { 0, 1, 2 })
            masks[(std::size_t) slot] |= bit (linkedType);
    }

    for (int slot = 0; slot < LoudnessContext::METER_SLOT_COUNT; ++slot)
    {
        // A slot may have no meter. Where there is one, the pending flag is raised even if the
        // mask stays the same.
        if (auto& meter = lockedContext.meters[(std::size_t) slot])
        {
            meter->typeMask = masks[(std::size_t) slot];
            meter->rangePending = true;
        }
    }
}

float Loudness::getGuardMeterWindowScale() const
{
    // Guard meters use quarter-length windows when the guard is on and has a window of its own, so
    // 3000 ms shrinks to 750 ms. Either condition failing restores the full length.
    return intValues[IntParam::guardMode] != GUARD_MODE_DISABLED && floatValues[FloatParam::guardWindowMs] > 0.0f
             ? 0.25f
             : 1.0f;
}

void Loudness::configureMeters (LoudnessContext& lockedContext, const LoudnessDetectorEQ::Params& detectorEQParams) const
{
    auto& meters = lockedContext.meters;

    // The counter is read once, and that same value is compared and stamped. If it moves while the
    // meters are being configured, the stamp is already old and the next call configures them
    // again.
    const std::int64_t generation = meterGeneration.load();
    if (lockedContext.meterGenerationStamp == generation)
    {
        // The detector-EQ settings glide over many blocks after one change of a
        // parameter: the meters follow every step, as the monitor does, so
        // that they measure through the equaliser as set once the glide ends.
        // An equaliser redesigns only when its settings really moved.
        for (auto& meter : meters)
            if (meter != nullptr)
                meter->detectorEQ.setParams (detectorEQParams);
        return;
    }

    lockedContext.meterGenerationStamp = generation;

    for (int slot : { LoudnessContext::METER_SLOT_SOURCE, LoudnessContext::METER_SLOT_NORMAL,
                      LoudnessContext::METER_SLOT_OUTPUT })
        if (auto& meter = meters[(std::size_t) slot])
            configureMeter (*meter, detectorEQParams, 1.0f);

    if (auto& output = meters[LoudnessContext::METER_SLOT_OUTPUT])
    {
        const int basis = getProcessState().globalCorrectionConfig.accumulatedMeasurementBasis;
        // Cached results were computed on the old basis, so the per-channel and linked caches of
        // the output meter are invalidated together. The other meters do not receive this setting.
        if (output->measurementBasis != basis)
        {
            output->measurementBasis = basis;
            for (auto& perChannel : output->perChannel)
                perChannel.cacheValid = false;
            output->linked.cacheValid = false;
            output->rangePending = true;
        }
    }

    const float guardScale = getGuardMeterWindowScale();
    for (int slot : { LoudnessContext::METER_SLOT_GUARD_NORMAL, LoudnessContext::METER_SLOT_GUARD_SOURCE })
        if (auto& meter = meters[(std::size_t) slot])
            configureMeter (*meter, detectorEQParams, guardScale);
}

//==============================================================================
void Loudness::updatePendingMeasurements (LoudnessContext& lockedContext, Timeline& engineTimeline, int channelIndex,
                                          LoudnessWindowType type, int mainDiscontinuity, float lookaheadValue,
                                          float companionValue, bool passThrough, bool refreshState)
{
    auto& current = lockedContext.currentMeasurements;
    // The results are written to block 0 at the end, so that block has to exist.
    if (current.getBlockCount() < 1)
        current.ensureBlockCount (1);

    const bool linked = isLinkedLoudnessType (type);
    const int engineChannels = std::max (engineTimeline.timeline.getChannelCount(), 1);
    // The second modulo brings negative indices into range: with two channels, -1 becomes 1.
    // Linked types are levelled through channel 0 alone, and the minimum of one channel prevents a
    // modulo by zero.
    const int levelerChannel = linked ? 0 : ((channelIndex % engineChannels) + engineChannels) % engineChannels;

    // This must come before the target settings are read below. Without a refresh they are used as
    // the last update left them.
    if (refreshState)
        updateProcessState();

    auto& records = lockedContext.channels;
    const auto recordOf = [&records] (int c) -> LoudnessContext::Channel*
    { return c >= 0 && (std::size_t) c < records.size() ? &records[(std::size_t) c] : nullptr; };

    const auto* levelerRecord = recordOf (levelerChannel);
    const float currentGain = levelerRecord != nullptr ? levelerRecord->appliedGainDb : 0.0f;
    const float carriedCorrection = levelerRecord != nullptr ? levelerRecord->carriedCorrectionDb : 0.0f;

    // The call below receives the address of this value and can replace it; until then the
    // companion value stands.
    float levelled = companionValue;
    const float delta = Gainwright::getResolvedTargetGainDeltaDbForAppliedGain (lockedContext.learnContext.get(),
                                                                                lookaheadValue, companionValue,
                                                                                currentGain, carriedCorrection,
                                                                                getProcessState().targetConfig,
                                                                                levelerChannel, &levelled);

    // A levelled value of -23 with a delta of 2 gives a target of -21, and a lookahead value of
    // -27 then asks for a gain of 6. A non-finite value skips the addition, so minus infinity
    // still reads as silence below.
    const float target = std::isfinite (levelled) ? levelled + delta : levelled;
    const bool silence = target == minusInfinity || lookaheadValue == minusInfinity;
    // Silence must not reach the subtraction, which would yield an infinite gain or NaN.
    const float gain = (passThrough || silence) ? 0.0f : target - lookaheadValue;

    // This lookup uses the channel index as passed, not the wrapped one, so it can be null even
    // when the leveler's record was found. In that case no channel state is changed.
    auto* record = recordOf (channelIndex);

    // Measurements of other types are still stored further down, but they must not move the
    // applied gain.
    if (record != nullptr && type == getCurrentLoudnessType())
    {
        // Linked types give all channels the same gain, which preserves the balance between them.
        const auto forEachAffected = [&] (auto&& apply)
        {
            if (linked)
                for (auto& r : records)
                    apply (r);
            else
                apply (*record);
        };

        const bool reset = lockedContext.reset;
        // In effect a reset forces the jump, while a discontinuity counts only if jumping on it is
        // enabled.
        const bool jump = (jumpOnDiscontinuity() || reset) && (mainDiscontinuity != 0 || reset);

        // There is no level to aim at yet, so the gain returns to zero and the warm-up is armed
        // for the first audible block.
        if (jump && silence)
        {
            forEachAffected ([] (LoudnessContext::Channel& r) {
                r.appliedGainDb = 0.0f;
                r.carriedCorrectionDb = 0.0f;
                r.warmUp = true;
            });
        }
        else if (jump || (record->warmUp && ! silence))
        {
            // The first audible target ends the warm-up: the gain takes it at once.
            const bool endWarmUp = record->warmUp;
            // The gain taken carries the whole correction, except where nothing is levelled.
            const float correction =
                (passThrough || silence) ? 0.0f : getProcessState().targetConfig.globalCorrectionGainDeltaDb;
            forEachAffected ([gain, correction, endWarmUp] (LoudnessContext::Channel& r) {
                r.appliedGainDb = gain;
                r.carriedCorrectionDb = correction;
                if (endWarmUp)
                    r.warmUp = false;
            });
        }
    }

    if (record != nullptr && type >= 0 && type < LOUDNESS_TYPE_COUNT)
        record->lastDetectorLoudness[(std::size_t) type] = lookaheadValue;

    // Linked measurements are filed under channel 0. The normal and output entries are set to
    // minus infinity because this method computes no value for them, and an older reading must not
    // remain.
    if (auto* entry = current.getMeasurement (0, type, linked ? 0 : channelIndex))
    {
        entry->setMeasurement (MEASUREMENT_TYPE_SOURCE, lookaheadValue);
        entry->setMeasurement (MEASUREMENT_TYPE_NORMAL, minusInfinity);
        entry->setMeasurement (MEASUREMENT_TYPE_TARGET, target);
        entry->setMeasurement (MEASUREMENT_TYPE_OUTPUT, minusInfinity);
    }
}
