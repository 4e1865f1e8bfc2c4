/*
 * Turns raw parameter values into the sample counts, block counts and parameter indices that the
 * accessors work with. The look-ahead forms a chain: the timing window gives a budget in samples,
 * a percentage of it gives the look-ahead, and that length in milliseconds is the base for attack,
 * release and hold times set in look-ahead units. Accessors that take a signal, algorithm or
 * loudness type first map it to a parameter index, then read the value or pass it to the store's
 * setter. Results are computed afresh on each call, so they follow changes of sample rate, tempo
 * or parameters.
 */
#include "LoudnessParams.h"

#include <algorithm>
#include <cmath>

namespace
{
// The parameter of a per-signal accessor, or -1 for a signal without one.
int signalParam (MeasurementType measurement, int sourceIndex, int targetIndex, int outputIndex) noexcept
{
    // Callers must test for -1 before indexing, because the cast to size_t would turn it into a
    // huge index.
    switch (measurement)
    {
        case MEASUREMENT_TYPE_SOURCE: return sourceIndex;
        case MEASUREMENT_TYPE_TARGET: return targetIndex;
        case MEASUREMENT_TYPE_OUTPUT: return outputIndex;
        default: return -1;
    }
}

// The parameter of algorithm t in a block of six starting at first; anything
// outside 0-5 addresses the first (Momentary).
int algorithmParam (int first, LoudnessAlgorithmType algorithm) noexcept
{
    // Relies on the six parameters being declared consecutively and in the order of
    // LoudnessAlgorithmType: algorithm 3 reads first + 3. Reordering either enum would pick
    // another algorithm's parameter without a compile error.
    const int offset = algorithm >= 0 && algorithm < LOUDNESS_ALGORITHM_COUNT ? (int) algorithm : 0;
    return first + offset;
}
} // namespace

LoudnessParams::LoudnessParams()
{
    paramContext.endMs = getParamContextCounterMs();
    // Copied from endMs instead of reading the counter again, so the initial record spans exactly
    // zero milliseconds.
    paramContext.startMs = paramContext.endMs.load();
}

LoudnessParams::~LoudnessParams() = default;

std::int64_t LoudnessParams::getParamContextCounterMs() const
{
    return (std::int64_t) getCounter<COUNTER_TYPE_SAMPLE>();
}

//==============================================================================
float LoudnessParams::getLookaheadMsForRelativeUnits() const
{
    const float sampleRate = getCurrentSampleRate();
    // Converts the rounded sample count back, so relative times refer to the look-ahead in whole
    // samples: 480 samples at 48000 Hz give 10 ms.
    return sampleRate > 0.0f ? (float) getLookahead() * 1000.0f / sampleRate : 0.0f;
}

int LoudnessParams::getLookaheadBudget() const
{
    const float sampleRate = getCurrentSampleRate();
    // Written as a negated comparison so that a NaN rate is rejected along with zero and negative
    // ones.
    if (! (sampleRate > 0.0f) || boolValues[BoolParam::timingLowLatency])
        return 0;

    const auto windowMs = (float) timingModeWindowMs (intValues[IntParam::timingModeV3]);
    // At 44100 Hz a window of 25 ms is 1102.5 samples, which becomes 1103.
    return (int) std::ceil (sampleRate * windowMs / 1000.0f);
}

int LoudnessParams::getLookahead() const
{
    const float sampleRate = getCurrentSampleRate();
    const int budget = getLookaheadBudget();
    if (! (sampleRate > 0.0f) || budget <= 0)
        return 0;

    const float budgetMs = (float) budget * 1000.0f / sampleRate;
    const float percent = floatValues[FloatParam::lookaheadPercent];
    // A NaN or negative percentage fails the comparison and counts as 0.
    const float fraction = percent > 0.0f ? std::min (percent, 100.0f) / 100.0f : 0.0f;

    // A budget of 1103 samples at 50 % gives 551.5, rounded up to 552. The cap matters near 100 %,
    // where float error before the ceil could yield one sample more than the budget.
    return (int) std::min (std::ceil (sampleRate / 1000.0f * fraction * budgetMs), (float) budget);
}

int LoudnessParams::getVirtualLookaheadBlocks (float windowMs) const
{
    const float sampleRate = getCurrentSampleRate();
    const int blockSize = getBlocksize();
    // Prediction and real look-ahead exclude each other: any budget above zero ends here with 0.
    if (getLookaheadBudget() > 0 || intValues[IntParam::lookaheadModeV2] == LOOKAHEAD_MODE_OFF
        || ! (sampleRate > 0.0f) || blockSize <= 0)
        return 0;

    const float percent = std::clamp (floatValues[FloatParam::lookaheadPercent].load(), 0.0f, 100.0f);
    const float samples = std::ceil (sampleRate / 1000.0f * percent / 100.0f * std::max (windowMs, 0.0f));
    // At 48000 Hz, 50 % of a 100 ms window is 2400 samples, and blocks of 512 give 4, since the
    // division drops the remainder. Less than one block therefore gives 0. The limit of 2.0e9
    // keeps the value within int, as converting a larger float would be undefined.
    const int blocks = samples > 0.0f ? (int) std::min (samples, 2.0e9f) / blockSize : 0;
    return std::max (blocks, 0);
}

namespace
{
// Holds parameter indices, not values, so that one function can serve both attack and release. The
// field units indexes intValues; the others index floatValues. All are plain ints filled by
// position, so a swapped entry in the tables below would still compile.
struct ResponseParams
{
    int units;
    int samples, ms, beatsNum, beatsDen, lookaheadPercent;
    int hold, holdMs, holdLookaheadPercent;
};

constexpr ResponseParams attackParams { IntParam::attackUnits, FloatParam::attack, FloatParam::attackMs,
                                        FloatParam::attackBeatsNum, FloatParam::attackBeatsDen,
                                        FloatParam::attackLookaheadPercent, FloatParam::attackHold,
                                        FloatParam::attackHoldMs, FloatParam::attackHoldLookaheadPercent };

constexpr ResponseParams releaseParams { IntParam::releaseUnits, FloatParam::release, FloatParam::releaseMs,
                                         FloatParam::releaseBeatsNum, FloatParam::releaseBeatsDen,
                                         FloatParam::releaseLookaheadPercent, FloatParam::releaseHold,
                                         FloatParam::releaseHoldMs, FloatParam::releaseHoldLookaheadPercent };

// Milliseconds per beat; without a known tempo a beat of 128 BPM.
constexpr float beatMsWithoutTempo = 468.75f;

float responseSamples (const LoudnessParams& params, const ResponseParams& which)
{
    // A sample rate of 48000 gives 48 samples per millisecond. The sample-count case at the end
    // ignores this factor, so its result does not change with the rate.
    const float samplesPerMs = params.getCurrentSampleRate() / 1000.0f;
    switch (params.intValues[which.units])
    {
        case TIME_UNITS_MS: return samplesPerMs * params.floatValues[which.ms];
        case TIME_UNITS_BEATS:
        {
            const float bpm = params.getRealtimeBpm();
            // An infinite tempo stands for an unknown one. At 120 BPM a beat lasts 500 ms, so a
            // numerator of 1 over a denominator of 4 gives 125 ms, or 6000 samples at 48000 Hz.
            const float beatMs = std::isinf (bpm) ? beatMsWithoutTempo : 60000.0f / bpm;
            return ((beatMs / params.floatValues[which.beatsDen]) * params.floatValues[which.beatsNum]) * samplesPerMs;
        }
        case TIME_UNITS_LOOKAHEAD:
            // The absolute value drops the sign of the percentage: both -50 and 50 with a 10 ms
            // look-ahead give 5 ms.
            return samplesPerMs
                 * std::abs (params.floatValues[which.lookaheadPercent] * 0.01f * params.getLookaheadMsForRelativeUnits());
        default: return params.floatValues[which.samples];
    }
}

float holdSamples (const LoudnessParams& params, const ResponseParams& which)
{
    const float samplesPerMs = params.getCurrentSampleRate() / 1000.0f;
    float samples = 0.0f;
    switch (params.intValues[which.units])
    {
        // Unlike the attack and release times, holds are rounded up here: 1.5 ms at 44100 Hz is
        // 66.15 samples and becomes 67.
        case TIME_UNITS_MS: samples = std::ceil (samplesPerMs * params.floatValues[which.holdMs]); break;
        case TIME_UNITS_BEATS: samples = 0.0f; break;
        case TIME_UNITS_LOOKAHEAD:
            samples = std::ceil (samplesPerMs
                                 * std::abs (params.floatValues[which.holdLookaheadPercent] * 0.01f
                                             * params.getLookaheadMsForRelativeUnits()));
            break;
        default: samples = std::ceil (params.floatValues[which.hold]); break;
    }
    // The comparison also turns a NaN into 0.
    return samples > 0.0f ? samples : 0.0f;
}
} // namespace

float LoudnessParams::getAttack() const { return responseSamples (*this, attackParams); }
float LoudnessParams::getRelease() const { return responseSamples (*this, releaseParams); }
float LoudnessParams::getAttackHold() const { return holdSamples (*this, attackParams); }
float LoudnessParams::getReleaseHold() const { return holdSamples (*this, releaseParams); }

//==============================================================================
bool LoudnessParams::getSidechain() const
{
    const int mode = intValues[IntParam::sidechainModeV2];
    // The range test relies on the engaged modes being consecutive in the enum, with these two as
    // first and last.
    return mode >= SIDECHAIN_MODE_ENGAGE && mode <= SIDECHAIN_MODE_DISENGAGE_TARGET;
}

bool LoudnessParams::getSnapshotEnable (MeasurementType measurement) const
{
    // The indices go in the order source, target, output. They are plain ints, so a wrong order
    // would compile; each getter and its setter must pass the same three.
    const int index = signalParam (measurement, BoolParam::snapshotEnableSrc, BoolParam::snapshotEnableTrg,
                                   BoolParam::snapshotEnableOut);
    return index >= 0 && boolValues[(size_t) index];
}

void LoudnessParams::setSnapshotEnable (MeasurementType measurement, bool value)
{
    const int index = signalParam (measurement, BoolParam::snapshotEnableSrc, BoolParam::snapshotEnableTrg,
                                   BoolParam::snapshotEnableOut);
    if (index >= 0)
        setBool (index, value, false);
}

bool LoudnessParams::getSnapshotFill (MeasurementType measurement) const
{
    const int index = signalParam (measurement, BoolParam::snapshotFillSrc, BoolParam::snapshotFillTrg,
                                   BoolParam::snapshotFillOut);
    return index >= 0 && boolValues[(size_t) index];
}

void LoudnessParams::setSnapshotFill (MeasurementType measurement, bool value)
{
    const int index = signalParam (measurement, BoolParam::snapshotFillSrc, BoolParam::snapshotFillTrg,
                                   BoolParam::snapshotFillOut);
    if (index >= 0)
        setBool (index, value, false);
}

bool LoudnessParams::getSnapshotShow (MeasurementType measurement) const
{
    const int index = signalParam (measurement, BoolParam::snapshotShowSrc, BoolParam::snapshotShowTrg,
                                   BoolParam::snapshotShowOut);
    return index >= 0 && boolValues[(size_t) index];
}

void LoudnessParams::setSnapshotShow (MeasurementType measurement, bool value)
{
    const int index = signalParam (measurement, BoolParam::snapshotShowSrc, BoolParam::snapshotShowTrg,
                                   BoolParam::snapshotShowOut);
    if (index >= 0)
        setBool (index, value, false);
}

bool LoudnessParams::getChannelLink (LoudnessAlgorithmType algorithm) const
{
    // Needs no check for a negative index, since algorithmParam falls back to the first parameter
    // of the block.
    return boolValues[(size_t) algorithmParam (BoolParam::channelLinkMomentary, algorithm)];
}

void LoudnessParams::setChannelLink (LoudnessAlgorithmType algorithm, bool value)
{
    // An algorithm out of range changes the Momentary parameter here, whereas the snapshot setters
    // ignore a signal they don't know.
    setBool (algorithmParam (BoolParam::channelLinkMomentary, algorithm), value, false);
}

bool LoudnessParams::getThresholdLink (LoudnessAlgorithmType algorithm) const
{
    return boolValues[(size_t) algorithmParam (BoolParam::thresholdLinkMomentary, algorithm)];
}

void LoudnessParams::setThresholdLink (LoudnessAlgorithmType algorithm, bool value)
{
    setBool (algorithmParam (BoolParam::thresholdLinkMomentary, algorithm), value, false);
}

bool LoudnessParams::getEnable (LoudnessAlgorithmType algorithm) const
{
    return boolValues[(size_t) algorithmParam (BoolParam::enableMomentary, algorithm)];
}

void LoudnessParams::setEnable (LoudnessAlgorithmType algorithm, bool value)
{
    setBool (algorithmParam (BoolParam::enableMomentary, algorithm), value, false);
}

//==============================================================================
LoudnessWindowType LoudnessParams::getCurrentLoudnessType() const noexcept
{
    // Reads the single channelLink parameter, not the per-algorithm ones behind getChannelLink.
    return currentLoudnessType (boolValues[BoolParam::channelLink], intValues[IntParam::timingModeV3]);
}

int LoudnessParams::getRangeParamIndex (FloatParam::Index lufsIndex, FloatParam::Index dbfsIndex,
                                        LoudnessWindowType type) const noexcept
{
    // Replaced before the peak test, so that the test sees a concrete type.
    if (type == LOUDNESS_TYPE_ALL)
        type = getCurrentLoudnessType();

    return isPeakLoudnessType (type) ? dbfsIndex : lufsIndex;
}

float LoudnessParams::getSourceMin (LoudnessWindowType type) const
{
    return floatValues[(size_t) getRangeParamIndex (FloatParam::sourceMinLUFS, FloatParam::sourceMinDBFS, type)];
}

void LoudnessParams::setSourceMin (float value, LoudnessWindowType type)
{
    // One parameter serves all types of the same scale, so setting the minimum for one LUFS type
    // moves it for every other LUFS type, while the dBFS value stays as it was.
    setFloat (getRangeParamIndex (FloatParam::sourceMinLUFS, FloatParam::sourceMinDBFS, type), value, false);
}

float LoudnessParams::getSourceMax (LoudnessWindowType type) const
{
    return floatValues[(size_t) getRangeParamIndex (FloatParam::sourceMaxLUFS, FloatParam::sourceMaxDBFS, type)];
}

void LoudnessParams::setSourceMax (float value, LoudnessWindowType type)
{
    setFloat (getRangeParamIndex (FloatParam::sourceMaxLUFS, FloatParam::sourceMaxDBFS, type), value, false);
}

float LoudnessParams::getTargetMin (LoudnessWindowType type) const
{
    // The LUFS index comes first and the dBFS index second. Both have the same type, so swapping
    // them would compile and read the wrong scale.
    return floatValues[(size_t) getRangeParamIndex (FloatParam::targetMinLUFS, FloatParam::targetMinDBFS, type)];
}

void LoudnessParams::setTargetMin (float value, LoudnessWindowType type)
{
    setFloat (getRangeParamIndex (FloatParam::targetMinLUFS, FloatParam::targetMinDBFS, type), value, false);
}

float LoudnessParams::getTargetMax (LoudnessWindowType type) const
{
    return floatValues[(size_t) getRangeParamIndex (FloatParam::targetMaxLUFS, FloatParam::targetMaxDBFS, type)];
}

void LoudnessParams::setTargetMax (float value, LoudnessWindowType type)
{
    setFloat (getRangeParamIndex (FloatParam::targetMaxLUFS, FloatParam::targetMaxDBFS, type), value, false);
}

//==============================================================================
bool LoudnessParams::isVisualParamFloat (int index) noexcept
{
    // The history length family, the colour components but sourceR, the display
    // ranges and the visualisation's own controls.
    return (index >= FloatParam::historyLength && index <= FloatParam::historyLengthBeatsDen)
        || (index >= FloatParam::sourceG && index <= FloatParam::deltaT)
        || (index >= FloatParam::bucketSize && index <= FloatParam::panelParam3);
}

bool LoudnessParams::equal (float a, float b, float tolerance) noexcept
{
    // The identity test comes first because subtracting equal infinities gives NaN, which is never
    // below the tolerance. With 0.001, -23.0 matches -23.0005 but not -23.002.
    return a == b || std::abs (a - b) < tolerance;
}
