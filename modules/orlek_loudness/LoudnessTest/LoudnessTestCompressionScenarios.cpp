// The processed-audio sections of the leveler-core case: compensation learning
// on steady tones, learning across low-level passages, sidechain keys of every
// mode, a mono key on a stereo source, key positions around the threshold, and
// the low-level types on steady tones and level drops. Each scenario prepares
// the engine afresh at 44.1 kHz with 10 ms blocks; meters, histories and the
// learn state carry over from the scenario before.
#include "LoudnessTest/LoudnessTest.h"

#include "engine/LoudnessLearn.h"
#include "measurement/LoudnessMeter.h"
#include "measurement/LoudnessTypes.h"

#include <algorithm>
#include <cmath>
#include <sstream>

// Two macros are needed because the reported function name is a literal: this one serves the
// member functions, the next one the scenario helpers and lambdas, which report "operator()". The
// condition's own text is passed along with it.
#define CURVE_EXPECT(condition) LOUDNESS_TEST_EXPECT_REPOSITORY (condition, #condition, "runCompressionCurveTest")
#define SCENARIO_EXPECT(condition) LOUDNESS_TEST_EXPECT_REPOSITORY (condition, #condition, "operator()")

namespace
{
using LoudnessCommon::minusInfinity;
constexpr double scenarioRate = 44100.0;

// The scenarios of the sidechain and low-level sections: samples 0 ... 33074,
// measured from the first block that starts at sample 15434 or later.
constexpr int scenarioLastSample = 33074;
// With blocks of 441 samples, block 35 starts at 15435 and is the first one measured. Blocks 35 to
// 74 give 40 blocks or 0.4 s of output, after the leveler has had 0.35 s to settle.
constexpr int measuredFromSample = 15434;

// A 997 Hz sine at sample n of the scenario, in single precision.
float tone (int n)
{
    // 6264.3359375 is 2 * pi * 997 in single precision. The phase comes from the absolute sample
    // number, so consecutive blocks join without a jump.
    return std::sin ((float) n * 6264.3359375f / 44100.0f);
}

// Turns decibels into a linear factor: -20 gives 0.1 and -30 gives about 0.0316. A level that is
// not finite gives 0, which is how scenarios ask for a silent key or source by passing
// minusInfinity.
float gainOf (float levelDb)
{
    return std::isfinite (levelDb) ? std::pow (10.0f, 0.05f * levelDb) : 0.0f;
}

// The count must not be zero, so the scenarios check outCount before they call this. The sum is
// kept in double because it gathers thousands of small squares.
float rmsOf (double sumOfSquares, int count)
{
    return (float) std::sqrt (sumOfSquares / (double) count);
}

double sumOfSquares (const juce::AudioBuffer<float>& buffer, int channel)
{
    double sum = 0.0;
    const float* samples = buffer.getReadPointer (channel);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        sum += (double) samples[i] * (double) samples[i];
    return sum;
}

// Parameters in the order given, each reaching the engine's reactions before the next.
struct Setting
{
    enum Kind
    {
        floatKind,
        intKind,
        boolKind
    };

    // The index has meaning only together with the kind, since the float, int and bool parameters
    // are numbered separately. One float carries the value for all three kinds; the mode numbers
    // used here are small enough to survive that exactly.
    Kind kind;
    int index;
    float value;
};

void applySettings (LoudnessTest& test, std::initializer_list<Setting> settings)
{
    for (const auto& setting : settings)
    {
        switch (setting.kind)
        {
            case Setting::floatKind: test.setFloat (setting.index, setting.value, false); break;
            case Setting::intKind: test.setInt (setting.index, (int) setting.value, false); break;
            case Setting::boolKind: test.setBool (setting.index, setting.value != 0.0f, false); break;
        }
    }
}

// The three builders tie an index to its kind, so f goes with FloatParam, i with IntParam and b
// with BoolParam. A mismatch would still compile, because the index is a plain int, and would
// address a different parameter.
Setting f (int index, float value) { return { Setting::floatKind, index, value }; }
Setting i (int index, int value) { return { Setting::intKind, index, (float) value }; }
Setting b (int index, bool value) { return { Setting::boolKind, index, value ? 1.0f : 0.0f }; }

// A leveler that follows its target at once: manual response, no attack, the
// given release, low-latency Focus timing; predictive look-ahead ("Peak", 20 ms
// at 50 %) or none.
void setImmediateLeveler (LoudnessTest& test, float release, bool predictive)
{
    // The look-ahead times and the percentage are written as 0 when predictive is false, in
    // addition to switching the mode off. Parameters persist between scenarios, so a predictive
    // run would otherwise leave its 20 ms and 50 % behind.
    applySettings (test, { b (BoolParam::adaptiveStartup, false), b (BoolParam::adaptiveEdges, false),
                   i (IntParam::responseMode, 1), f (FloatParam::attack, 0.0f), f (FloatParam::release, release),
                   i (IntParam::lookaheadModeV2, predictive ? LOOKAHEAD_MODE_PEAK : LOOKAHEAD_MODE_OFF),
                   i (IntParam::lookaheadBudgetUnits, TIME_UNITS_MS),
                   f (FloatParam::lookaheadBudgetMs, predictive ? 20.0f : 0.0f),
                   f (FloatParam::lookaheadMsV2, predictive ? 20.0f : 0.0f),
                   f (FloatParam::lookaheadPercent, predictive ? 50.0f : 0.0f), i (IntParam::timingModeV3, TIMING_MODE_FOCUS),
                   b (BoolParam::timingLowLatency, true) });
}

// 44.1 kHz, 10 ms blocks, the given channel counts; returns the block size.
int prepareScenario (LoudnessTest& test, int inputChannels, int outputChannels)
{
    // Rate and block length have to be in place before getBlocksize() is asked, and the resulting
    // size goes into updatePlayback. At 44.1 kHz, 10 ms make 441 samples.
    test.setCurrentSampleRate ((float) scenarioRate);
    test.setInt (IntParam::blockSizeUnits, TIME_UNITS_MS, false);
    test.setFloat (FloatParam::blockSizeMs, 10.0f, false);
    const int blockSize = test.getBlocksize();
    test.updatePlayback (scenarioRate, blockSize, inputChannels, outputChannels);
    test.setLatencyBpm (test.getRealtimeBpm());
    // Needed for updateLatencyWithLockedContext and released on return, before the caller starts
    // to process. Callers apply their own settings first, so the latency update sees the
    // scenario's look-ahead and timing.
    Loudness::Context::Lock lock (test.context);
    test.updateLatencyWithLockedContext (lock, inputChannels, outputChannels, scenarioRate, true);
    return blockSize;
}

// One block of the tone at gain from sample start, silent from sample end on.
void fillTone (juce::AudioBuffer<float>& buffer, int channel, int start, int end, float gain)
{
    float* samples = buffer.getWritePointer (channel);
    // Samples from end onward are not written at all, so they are silent only if the caller has
    // cleared the buffer beforehand. The loops below do that before every block.
    for (int j = 0; j < buffer.getNumSamples() && start + j < end; ++j)
        samples[j] = gain * tone (start + j);
}

// The one buffer serves as main input, key and output, so the input is overwritten by the result
// and has to be filled anew for each block. The scenarios that use this switch the sidechain off.
void processMono (LoudnessTest& test, juce::AudioBuffer<float>& buffer, int position)
{
    test.processBlockImpl (test.context, true, 1, 1, buffer, buffer, buffer, position, false);
}

// The lock covers the lookup but not the use of the returned pointer, so the meter should be read
// between processing calls, as the scenarios do. The pointer is null for a slot without a meter.
LoudnessMeter* getMeter (LoudnessTest& test, int slot)
{
    Loudness::Context::Lock lock (test.context);
    return lock->meters[(std::size_t) slot].get();
}

float currentSlotValue (LoudnessTest& test, int slot)
{
    const auto* meter = getMeter (test, slot);
    // A slot without a meter reads as minus infinity, so the later checks for finite values catch
    // it without a separate null check.
    return meter != nullptr ? meter->getMeasurement (0, test.getCurrentLoudnessType(), false) : minusInfinity;
}

// The leveler's current target loudness for its own type, channel 0.
float currentTargetLoudness (LoudnessTest& test)
{
    Loudness::Context::Lock lock (test.context);
    const auto* measurement = lock->currentMeasurements.getMeasurement (0, test.getCurrentLoudnessType(), 0);
    return measurement != nullptr ? measurement->getMeasurement (MEASUREMENT_TYPE_TARGET) : minusInfinity;
}

// The newest finite SOURCE value of the engine's timeline for its own type.
float newestSourceHistoryLoudness (LoudnessTest& test)
{
    const auto type = test.getCurrentLoudnessType();
    Loudness::TimelineProtector::Lock lock (test.timeline);
    const auto& table = lock->timeline;
    // The newest block is in the last row, so the search runs backwards and skips rows where the
    // source was silent. It returns minus infinity when no row has a finite value; the
    // silent-source scenario depends on that and fails if a finite value is found in any row.
    for (int row = table.getBlockCount() - 1; row >= 0; --row)
    {
        const auto* measurement = table.getMeasurement (row, type, 0);
        if (measurement != nullptr && std::isfinite (measurement->getMeasurement (MEASUREMENT_TYPE_SOURCE)))
            return measurement->getMeasurement (MEASUREMENT_TYPE_SOURCE);
    }
    return minusInfinity;
}

// Reports channel 0 of the leveler state kept in the history, which is why it takes the history
// mutex and not the context lock.
bool lowLevelActive (LoudnessTest& test)
{
    const std::lock_guard lock (test.historyMutex);
    return LoudnessLearn::getChannelState (test.history.getLevelerState(), 0).lowLevelActive;
}

// The gain being learned at the moment, as opposed to the stored parameter that
// getCompensationGainDeltaDb() returns. The learn scenarios compare the two to show that storing
// happens when learning ends.
float liveGainDeltaDb (LoudnessTest& test)
{
    return test.getProcessState().globalCorrectionLearnState.liveGainDeltaDb;
}

// Ends the test with a text that carries the measured figures.
void fail (const std::string& text, const char* function)
{
    LOUDNESS_TEST_EXPECT_REPOSITORY (false, text.c_str(), function);
}

//==============================================================================
struct SidechainKeyScenarioResult
{
    float outputRms = 0.0f;
    float latestGainDeltaDb = minusInfinity;
    // Read from the source meter slot, which follows the key while a sidechain mode is on: with a
    // silent source and a key at -20 it must still be finite. sourceHistoryLoudness comes from the
    // timeline and follows the main input instead.
    float detectorLoudness = minusInfinity;
    float sourceHistoryLoudness = minusInfinity;
    float targetLoudness = minusInfinity;
    float outputLoudness = minusInfinity;
};

// Both targets have a tolerance of 0, so the dead zone has no width and the expected target is
// exactly -14 or -24. The mode decides which one applies as the key moves around the threshold of
// -30.
int prepareSidechainScenario (LoudnessTest& test, int mode, int inputChannels, int outputChannels, float knee)
{
    setImmediateLeveler (test, 10000.0f, false);
    applySettings (test, { b (BoolParam::channelLink, false), i (IntParam::lowLevelTypeV3, LOW_LEVEL_TYPE_DISABLED),
                   i (IntParam::toleranceMode, TOLERANCE_MODE_DEAD_ZONE), f (FloatParam::targetLoudnessV2, -14.0f),
                   f (FloatParam::targetTolerance, 0.0f), f (FloatParam::secondaryLoudness, -24.0f),
                   f (FloatParam::secondaryTolerance, 0.0f), i (IntParam::sidechainModeV2, mode),
                   f (FloatParam::sidechainThreshold, -30.0f), f (FloatParam::sidechainKnee, knee),
                   f (FloatParam::dryWet, 100.0f) });
    return prepareScenario (test, inputChannels, outputChannels);
}

SidechainKeyScenarioResult runSidechainKeyScenario (LoudnessTest& test, int mode, float keyDb, float sourceDb, float knee)
{
    const float sourceGain = gainOf (sourceDb);
    const float keyGain = gainOf (keyDb);
    const int blockSize = prepareSidechainScenario (test, mode, 1, 1, knee);

    juce::AudioBuffer<float> main (1, blockSize), key (1, blockSize), output (1, blockSize);
    double sum = 0.0;
    int outCount = 0;

    // The division gives the index of the last block: 33074 / 441 = 74, so 75 blocks are
    // processed. If the block size did not divide the length, the end of the last block would be
    // silent.
    for (int k = 0; k <= scenarioLastSample / blockSize; ++k)
    {
        const int start = k * blockSize;
        for (auto* buffer : { &main, &key, &output })
            buffer->clear();
        fillTone (main, 0, start, scenarioLastSample + 1, sourceGain);
        fillTone (key, 0, start, scenarioLastSample + 1, keyGain);
        // The key has a buffer of its own, so main and key can have different levels and the
        // output can be measured without disturbing either.
        test.processBlockImpl (test.context, true, 1, 1, main, key, output, start, false);

        if (start >= measuredFromSample)
        {
            sum += sumOfSquares (output, 0);
            outCount += blockSize;
        }
    }

    SCENARIO_EXPECT (outCount > 0);

    // The output level is an average over the measured blocks, while the other values are the
    // state after the last block. They have to be read before the next scenario starts, because
    // that one continues with the same meters and histories.
    SidechainKeyScenarioResult result;
    result.outputRms = rmsOf (sum, outCount);
    result.latestGainDeltaDb = test.getLatestGainDeltaDb();
    result.detectorLoudness = currentSlotValue (test, LoudnessContext::METER_SLOT_SOURCE);
    result.targetLoudness = currentTargetLoudness (test);
    result.sourceHistoryLoudness = newestSourceHistoryLoudness (test);
    result.outputLoudness = currentSlotValue (test, LoudnessContext::METER_SLOT_OUTPUT);
    return result;
}

void expectStrongerOutput (const SidechainKeyScenarioResult& stronger, const SidechainKeyScenarioResult& weaker,
                           float minimumRatio, const char* message)
{
    SCENARIO_EXPECT (std::isfinite (stronger.outputRms));
    SCENARIO_EXPECT (std::isfinite (weaker.outputRms));
    // The ratio is linear: 1.8 asks for about 5.1 dB and 4 for about 12 dB. Multiplying the weaker
    // side avoids a division, so a silent weaker output needs no special case here, only in the
    // message below.
    if (stronger.outputRms > weaker.outputRms * minimumRatio)
        return;

    const float ratio = weaker.outputRms != 0.0f ? stronger.outputRms / weaker.outputRms : 0.0f;
    std::ostringstream text;
    text << message << " (strongerOutputRms: " << stronger.outputRms << ", weakerOutputRms: " << weaker.outputRms
         << ", minimumRatio: " << minimumRatio << ", ratio: " << ratio
         << ", strongerGainDeltaDb: " << stronger.latestGainDeltaDb << ", weakerGainDeltaDb: " << weaker.latestGainDeltaDb
         << ", strongerDetectorLoudness: " << stronger.detectorLoudness
         << ", weakerDetectorLoudness: " << weaker.detectorLoudness
         << ", strongerOutputLoudness: " << stronger.outputLoudness
         << ", weakerOutputLoudness: " << weaker.outputLoudness << ")";
    fail (text.str(), "operator()");
}

//==============================================================================
struct LowLevelScenarioResult
{
    float latestGainDeltaDb = 0.0f;
    // Filled by runLowLevelTransition alone; the steady-tone scenarios leave it at 0.
    float establishedGainDeltaDb = 0.0f;
    float sourceLoudness = minusInfinity;
    float targetLoudness = minusInfinity;
    float outputLoudness = minusInfinity;
    bool lowLevelActive = false;
};

// The knee reaches downward from the threshold. With 10 dB the handling fades in from -30 to -40,
// which the steady tones use; with 0 it switches at -30, which gives the transition scenarios one
// clear moment of change.
void setLowLevelScenario (LoudnessTest& test, int type, bool predictive, float knee)
{
    setImmediateLeveler (test, 0.0f, predictive);
    applySettings (test, { b (BoolParam::channelLink, false), i (IntParam::lowLevelTypeV3, type),
                   f (FloatParam::lowLevelThreshold, -30.0f), f (FloatParam::lowLevelKnee, knee),
                   i (IntParam::sidechainModeV2, SIDECHAIN_MODE_DISABLED), i (IntParam::toleranceMode, TOLERANCE_MODE_DEAD_ZONE),
                   f (FloatParam::targetLoudnessV2, -14.0f), f (FloatParam::targetTolerance, 0.0f) });
}

// Takes the state after the last processed block, so it must run before another scenario changes
// the settings. It does not touch establishedGainDeltaDb, which the transition scenario adds
// afterwards.
void readLowLevelResult (LoudnessTest& test, LowLevelScenarioResult& result)
{
    result.latestGainDeltaDb = test.getLatestGainDeltaDb();
    result.sourceLoudness = currentSlotValue (test, LoudnessContext::METER_SLOT_SOURCE);
    result.outputLoudness = currentSlotValue (test, LoudnessContext::METER_SLOT_OUTPUT);
    result.targetLoudness = currentTargetLoudness (test);
    result.lowLevelActive = lowLevelActive (test);
}

LowLevelScenarioResult runLowLevelScenario (LoudnessTest& test, int type, float sourceDb, bool predictive)
{
    setLowLevelScenario (test, type, predictive, 10.0f);
    applySettings (test, { f (FloatParam::secondaryLoudness, -24.0f), f (FloatParam::secondaryTolerance, 0.0f),
                   f (FloatParam::dryWet, 100.0f) });
    const int blockSize = prepareScenario (test, 1, 1);

    juce::AudioBuffer<float> buffer (1, blockSize);
    for (int k = 0; k <= scenarioLastSample / blockSize; ++k)
    {
        buffer.clear();
        fillTone (buffer, 0, k * blockSize, scenarioLastSample + 1, gainOf (sourceDb));
        processMono (test, buffer, k * blockSize);
    }

    LowLevelScenarioResult result;
    readLowLevelResult (test, result);
    return result;
}

// establishedDb for the first 0.375 s, then -45 dB; the established gain is the
// one in force just before low-level handling first switched on.
LowLevelScenarioResult runLowLevelTransition (LoudnessTest& test, int type, float establishedDb)
{
    // With 441-sample blocks the drop falls inside block 37, which starts at 16317, after 220 of
    // its samples. One block therefore holds both levels.
    constexpr int dropSample = 16537;
    setLowLevelScenario (test, type, false, 0.0f);
    applySettings (test, { f (FloatParam::dryWet, 100.0f) });
    const int blockSize = prepareScenario (test, 1, 1);

    juce::AudioBuffer<float> buffer (1, blockSize);
    float established = 0.0f, lastGain = 0.0f;
    bool captured = false, previousActive = false;

    for (int k = 0; k <= scenarioLastSample / blockSize; ++k)
    {
        const int start = k * blockSize;
        buffer.clear();
        float* samples = buffer.getWritePointer (0);
        // 0.005623413 is -45 dB as a linear factor. Only the gain changes at the drop; the tone's
        // phase runs on, so no extra click disturbs the measurement.
        for (int j = 0; j < blockSize && start + j <= scenarioLastSample; ++j)
            samples[j] = (start + j < dropSample ? gainOf (establishedDb) : 0.005623413f) * tone (start + j);
        processMono (test, buffer, start);

        // While handling is off, lastGain follows the gain block by block. The first block with
        // handling on takes the value from the block before, so the gain that low-level handling
        // itself produces is not captured. The captured flag keeps a later off-and-on from
        // replacing it, and a run that was active from its first block would report the initial 0.
        const bool active = lowLevelActive (test);
        if (! active)
            lastGain = test.getLatestGainDeltaDb();
        else if (! previousActive && ! captured)
        {
            established = lastGain;
            captured = true;
        }
        previousActive = active;
    }

    LowLevelScenarioResult result;
    readLowLevelResult (test, result);
    result.establishedGainDeltaDb = established;
    return result;
}
} // namespace

//==============================================================================
void LoudnessTest::checkCompensationLearnScenarios()
{
    struct CompensationLearnScenarioResult
    {
        float outputMeasurement = minusInfinity;
        // The live value must be positive while the stored one still reads 0, and the committed
        // value must equal the live one once learning has ended.
        float liveGainDeltaDb = 0.0f;
        float storedGainDeltaDbWhileLearning = 0.0f;
        float committedGainDeltaDb = 0.0f;
    };

    for (const auto mode : { COMPENSATION_MODE_AVERAGE, COMPENSATION_MODE_INTEGRATED })
    {
        setImmediateLeveler (*this, 0.0f, false);
        // The compensation gain is set to 0 before learning is switched on as the last entry, so
        // learning starts from a known value. dryWet is 0 because a fully levelled output would
        // already be close to the target of -14 and leave hardly any gain to learn.
        applySettings (*this, { i (IntParam::loudnessTypeV2, LOUDNESS_TYPE_RMS), b (BoolParam::channelLink, false),
                        i (IntParam::lowLevelTypeV3, LOW_LEVEL_TYPE_DISABLED), i (IntParam::sidechainModeV2, SIDECHAIN_MODE_DISABLED),
                        i (IntParam::toleranceMode, TOLERANCE_MODE_DEAD_ZONE), f (FloatParam::targetLoudnessV2, -14.0f),
                        f (FloatParam::targetTolerance, 0.0f), f (FloatParam::dryWet, 0.0f),
                        f (FloatParam::compensationGainDeltaDb, 0.0f), i (IntParam::compensationMode, mode),
                        b (BoolParam::compensationLearn, true) });
        const int blockSize = prepareScenario (*this, 1, 1);

        // 1.5 s for the running average, 4 s for the integrated loudness; -24 dBFS peak.
        const int length = mode == COMPENSATION_MODE_AVERAGE ? 66150 : 176400;
        juce::AudioBuffer<float> buffer (1, blockSize);
        // Rounds up to whole blocks. 66150 samples make exactly 150 blocks of 441, and 176400 make
        // 400, so no silence is mixed into the end of either measurement.
        for (int k = 0; k < (length + blockSize - 1) / blockSize; ++k)
        {
            buffer.clear();
            fillTone (buffer, 0, k * blockSize, length, 0.063095726f);
            processMono (*this, buffer, k * blockSize);
        }

        CompensationLearnScenarioResult scenario;
        // The live gain, the stored gain and the output measurement are all taken before learning
        // is switched off, so they describe the same moment of the run.
        scenario.liveGainDeltaDb = liveGainDeltaDb (*this);
        scenario.storedGainDeltaDbWhileLearning = getCompensationGainDeltaDb();
        if (const auto* outputMeter = getMeter (*this, LoudnessContext::METER_SLOT_OUTPUT))
        {
            // The integrated reading depends on channel linking. The scenario switches linking
            // off, so LOUDNESS_TYPE_INTEGRATED is the one used here.
            scenario.outputMeasurement =
                mode == COMPENSATION_MODE_AVERAGE
                    ? outputMeter->getMeasurement (0, getCurrentLoudnessType(), true)
                    : outputMeter->getMeasurement (0, boolValues[BoolParam::channelLink] ? LOUDNESS_TYPE_INTEGRATED_LINKED : LOUDNESS_TYPE_INTEGRATED, false);
        }

        // Ending the learning is what stores the learned gain. The process state is updated before
        // the stored value is read back, so the comparison sees the result of the switch.
        setCompensationLearn (false);
        updateProcessState();
        scenario.committedGainDeltaDb = getCompensationGainDeltaDb();

        // An output of -24 would call for -14 - (-24) = 10 dB, limited to the range of the
        // parameter. The limit would also turn an output of minus infinity into a plausible
        // maximum, so the finite check below has to accompany it.
        const float expectedGainDeltaDb = std::clamp (floatValues[FloatParam::targetLoudnessV2] - scenario.outputMeasurement,
                                                      COMPENSATION_GAIN_MIN, COMPENSATION_GAIN_MAX);

        CURVE_EXPECT (std::isfinite (scenario.outputMeasurement));
        CURVE_EXPECT (scenario.liveGainDeltaDb > 0.0f);
        CURVE_EXPECT (LoudnessParams::equalUI (scenario.storedGainDeltaDbWhileLearning, 0.0f));
        CURVE_EXPECT (LoudnessParams::equalUI (scenario.committedGainDeltaDb, scenario.liveGainDeltaDb));
        CURVE_EXPECT (LoudnessParams::equalUI (scenario.liveGainDeltaDb, expectedGainDeltaDb));
        CURVE_EXPECT (LoudnessParams::equalUI (scenario.committedGainDeltaDb, expectedGainDeltaDb));
    }

    struct LowLevelLearnScenarioResult
    {
        float liveGainDeltaDbAfterFirstSection = 0.0f;
        float liveGainDeltaDbAfterSecondSection = 0.0f;
        float storedGainDeltaDbWhileLearning = 0.0f;
        float committedGainDeltaDb = 0.0f;
        bool lowLevelActiveAfterSecondSection = false;
    };

    // Plays one section at the given level and a second one at -45 dB without preparing the engine
    // in between, so the second section meets whatever the first has taught. The threshold is -30
    // with no knee, which puts -24 clearly above it and -45 clearly below.
    const auto runLowLevelLearnScenario = [this] (int type, float firstLevelDb, float firstSeconds, float secondSeconds)
    {
        setImmediateLeveler (*this, 0.0f, false);
        applySettings (*this, { i (IntParam::loudnessTypeV2, LOUDNESS_TYPE_RMS), b (BoolParam::channelLink, false),
                        i (IntParam::lowLevelTypeV3, type), f (FloatParam::lowLevelThreshold, -30.0f),
                        f (FloatParam::lowLevelKnee, 0.0f), i (IntParam::sidechainModeV2, SIDECHAIN_MODE_DISABLED),
                        i (IntParam::toleranceMode, TOLERANCE_MODE_DEAD_ZONE), f (FloatParam::targetLoudnessV2, -14.0f),
                        f (FloatParam::targetTolerance, 0.0f), f (FloatParam::dryWet, 0.0f),
                        f (FloatParam::compensationGainDeltaDb, 0.0f), i (IntParam::compensationMode, COMPENSATION_MODE_AVERAGE),
                        b (BoolParam::compensationLearn, true) });
        const int blockSize = prepareScenario (*this, 1, 1);

        juce::AudioBuffer<float> buffer (1, blockSize);
        // Shared by both sections, so the stream position and the tone's phase run on from the
        // first into the second.
        int position = 0;
        const auto processSineSection = [&] (float levelDb, float seconds)
        {
            const int count = (int) std::ceil (seconds * (float) scenarioRate);
            for (int k = 0; k < (count + blockSize - 1) / blockSize; ++k)
            {
                const int start = position + k * blockSize;
                buffer.clear();
                fillTone (buffer, 0, start, position + count, gainOf (levelDb));
                processMono (*this, buffer, start);
            }
            // Advances by samples and not by blocks. The lengths in use fill whole blocks (0.5 s
            // is 22050 samples or 50 blocks, 0.75 s is 33075 or 75), so the second section starts
            // exactly where the last block ended.
            position += count;
        };

        LowLevelLearnScenarioResult result;
        processSineSection (firstLevelDb, firstSeconds);
        // Has to be read between the two sections, since the check is whether the quiet one moves
        // this value.
        result.liveGainDeltaDbAfterFirstSection = liveGainDeltaDb (*this);
        processSineSection (-45.0f, secondSeconds);
        result.liveGainDeltaDbAfterSecondSection = liveGainDeltaDb (*this);
        result.storedGainDeltaDbWhileLearning = getCompensationGainDeltaDb();
        result.lowLevelActiveAfterSecondSection = lowLevelActive (*this);

        setCompensationLearn (false);
        updateProcessState();
        result.committedGainDeltaDb = getCompensationGainDeltaDb();
        return result;
    };

    for (const auto type : { LOW_LEVEL_TYPE_BYPASS, LOW_LEVEL_TYPE_GATE })
    {
        // Only low-level audio: nothing is learned.
        const auto quietScenario = runLowLevelLearnScenario (type, -45.0f, 0.5f, 0.5f);
        CURVE_EXPECT (quietScenario.lowLevelActiveAfterSecondSection);
        CURVE_EXPECT (LoudnessParams::equalUI (quietScenario.liveGainDeltaDbAfterFirstSection, 0.0f));
        CURVE_EXPECT (LoudnessParams::equalUI (quietScenario.liveGainDeltaDbAfterSecondSection, 0.0f));
        CURVE_EXPECT (LoudnessParams::equalUI (quietScenario.storedGainDeltaDbWhileLearning, 0.0f));
        CURVE_EXPECT (LoudnessParams::equalUI (quietScenario.committedGainDeltaDb, 0.0f));

        // A loud passage, then a low-level one: what the loud one taught stays.
        const auto transitionScenario = runLowLevelLearnScenario (type, -24.0f, 0.75f, 0.75f);
        CURVE_EXPECT (transitionScenario.liveGainDeltaDbAfterFirstSection > 0.0f);
        CURVE_EXPECT (transitionScenario.lowLevelActiveAfterSecondSection);
        // Compared with the value after the first section, not with 0: the quiet passage must
        // neither add to the learned gain nor pull it back, and the commit must store that same
        // value.
        CURVE_EXPECT (LoudnessParams::equalUI (transitionScenario.liveGainDeltaDbAfterSecondSection, transitionScenario.liveGainDeltaDbAfterFirstSection));
        CURVE_EXPECT (LoudnessParams::equalUI (transitionScenario.storedGainDeltaDbWhileLearning, 0.0f));
        CURVE_EXPECT (LoudnessParams::equalUI (transitionScenario.committedGainDeltaDb, transitionScenario.liveGainDeltaDbAfterFirstSection));
    }
}

//==============================================================================
void LoudnessTest::checkSidechainKeyScenarios()
{
    // The compensation learning can leave a stored gain behind, which would shift every output
    // level measured here. Learning is ended first, because ending it writes the gain, and the
    // gain is set to 0 afterwards.
    setCompensationLearn (false);
    setInt (IntParam::compensationMode, COMPENSATION_MODE_AVERAGE, false);
    setFloat (FloatParam::compensationGainDeltaDb, 0.0f, false);

    // The knee is 0 and the threshold -30, so keys at -20 and -40 lie 10 dB to either side of a
    // hard switch. The source stays at -30 unless a call says otherwise.
    const auto run = [this] (int mode, float keyDb, float sourceDb = -30.0f)
    {
        return runSidechainKeyScenario (*this, mode, keyDb, sourceDb, 0.0f);
    };

    const auto engageKeyHigh = run (SIDECHAIN_MODE_ENGAGE, -20.0f);
    const auto engageKeyLow = run (SIDECHAIN_MODE_ENGAGE, -40.0f);
    expectStrongerOutput (engageKeyHigh, engageKeyLow, 1.8f, "engage mode loud key should boost more than quiet key");

    // The source history follows the main input, not the key.
    CURVE_EXPECT (std::isfinite (engageKeyHigh.sourceHistoryLoudness));
    // The sine's peak is at -30, so its RMS lies 3 dB lower at -33, still inside the 4 dB allowed.
    // The key at -20 would read -20 or -23 and fall outside. The negated comparison also fails on
    // a value that is not a number.
    if (! (std::abs (engageKeyHigh.sourceHistoryLoudness - (-30.0f)) < 4.0f))
    {
        std::ostringstream text;
        text << "source history should follow the main source during sidechain processing (sourceHistoryLoudness: "
             << engageKeyHigh.sourceHistoryLoudness << ", expectedSourceDb: -30, detectorLoudness: "
             << engageKeyHigh.detectorLoudness << ")";
        fail (text.str(), "runCompressionCurveTest");
    }

    const auto engageSilentSource = run (SIDECHAIN_MODE_ENGAGE, -20.0f, minusInfinity);
    // The key alone must produce a detector reading here, which shows that a silent history comes
    // from the silent main input and not from a run without any signal.
    CURVE_EXPECT (std::isfinite (engageSilentSource.detectorLoudness));
    if (std::isfinite (engageSilentSource.sourceHistoryLoudness))
    {
        std::ostringstream text;
        text << "source history should stay silent when the main source is silent (sourceHistoryLoudness: "
             << engageSilentSource.sourceHistoryLoudness << ", detectorLoudness: " << engageSilentSource.detectorLoudness << ")";
        fail (text.str(), "runCompressionCurveTest");
    }

    const auto disengageKeyLow = run (SIDECHAIN_MODE_DISENGAGE, -40.0f);
    const auto disengageKeyHigh = run (SIDECHAIN_MODE_DISENGAGE, -20.0f);
    expectStrongerOutput (disengageKeyLow, disengageKeyHigh, 1.8f, "disengage mode quiet key should boost more than loud key");

    const auto directKeyLow = run (SIDECHAIN_MODE_DIRECT, -40.0f);
    const auto directKeyHigh = run (SIDECHAIN_MODE_DIRECT, -20.0f);
    // In direct mode the key's own level sets the gain: about -14 - (-40) = 26 dB for the quiet
    // key against 6 dB for the loud one. The factor of 4, about 12 dB, leaves room below that
    // difference of 20 dB.
    expectStrongerOutput (directKeyLow, directKeyHigh, 4.0f, "direct mode should follow the sidechain detector loudness");

    const auto engageTargetKeyHigh = run (SIDECHAIN_MODE_ENGAGE_TARGET, -20.0f);
    const auto engageTargetKeyLow = run (SIDECHAIN_MODE_ENGAGE_TARGET, -40.0f);
    const auto engageTargetKeySilent = run (SIDECHAIN_MODE_ENGAGE_TARGET, minusInfinity);
    CURVE_EXPECT (std::abs (engageTargetKeyHigh.targetLoudness - (-14.0f)) < 1.0f);
    CURVE_EXPECT (std::abs (engageTargetKeyLow.targetLoudness - (-24.0f)) < 1.0f);
    // A silent key counts as being below the threshold, so the secondary target applies and a
    // source at -30 needs about -24 - (-30) = 6 dB. The check makes sure that silence does not
    // stop the leveling.
    CURVE_EXPECT (engageTargetKeySilent.latestGainDeltaDb > 3.0f);
    expectStrongerOutput (engageTargetKeyHigh, engageTargetKeyLow, 1.6f, "engage target mode loud key should boost more than quiet key");

    const auto disengageTargetKeyLow = run (SIDECHAIN_MODE_DISENGAGE_TARGET, -40.0f);
    const auto disengageTargetKeyHigh = run (SIDECHAIN_MODE_DISENGAGE_TARGET, -20.0f);
    const auto disengageTargetKeySilent = run (SIDECHAIN_MODE_DISENGAGE_TARGET, minusInfinity);
    CURVE_EXPECT (std::abs (disengageTargetKeyLow.targetLoudness - (-14.0f)) < 1.0f);
    CURVE_EXPECT (std::abs (disengageTargetKeyHigh.targetLoudness - (-24.0f)) < 1.0f);
    // In this mode a silent key selects the primary target, so the source at -30 needs about -14 -
    // (-30) = 16 dB, hence the higher limit than in engage target mode.
    CURVE_EXPECT (disengageTargetKeySilent.latestGainDeltaDb > 8.0f);
    expectStrongerOutput (disengageTargetKeyLow, disengageTargetKeyHigh, 1.6f, "disengage target mode quiet key should boost more than loud key");
}

//==============================================================================
void LoudnessTest::checkStereoMonoKeyAndThresholdPositions()
{
    struct StereoMonoSidechainResult
    {
        float outputRmsLeft = 0.0f;
        float outputRmsRight = 0.0f;
    };

    // A one-channel key drives a stereo main input; the gain reaches both channels.
    const auto runStereoMonoSidechainScenario = [this]
    {
        const int blockSize = prepareSidechainScenario (*this, SIDECHAIN_MODE_ENGAGE, 2, 2, 0.0f);
        juce::AudioBuffer<float> main (2, blockSize), key (1, blockSize), output (2, blockSize);
        double left = 0.0, right = 0.0;
        int outCount = 0;

        for (int k = 0; k <= scenarioLastSample / blockSize; ++k)
        {
            const int start = k * blockSize;
            for (auto* buffer : { &main, &key, &output })
                buffer->clear();
            // Both channels get the same tone at -30 dB, and the key at -20 dB lies above the
            // threshold, so the leveler is engaged and both outputs should carry signal.
            for (int c = 0; c < 2; ++c)
                fillTone (main, c, start, scenarioLastSample + 1, 0.031622775f);
            fillTone (key, 0, start, scenarioLastSample + 1, 0.1f);
            processBlockImpl (context, true, 2, 2, main, key, output, start, false);

            if (start >= measuredFromSample)
            {
                left += sumOfSquares (output, 0);
                right += sumOfSquares (output, 1);
                outCount += blockSize;
            }
        }

        SCENARIO_EXPECT (outCount > 0);
        return StereoMonoSidechainResult { rmsOf (left, outCount), rmsOf (right, outCount) };
    };

    const auto stereoMonoSidechain = runStereoMonoSidechainScenario();
    CURVE_EXPECT (std::isfinite (stereoMonoSidechain.outputRmsLeft));
    CURVE_EXPECT (std::isfinite (stereoMonoSidechain.outputRmsRight));
    // The unprocessed source has an RMS of 0.0316 / sqrt(2), about 0.022. The limit lies below
    // that, so it detects a channel that was silenced and does not measure the boost.
    CURVE_EXPECT (stereoMonoSidechain.outputRmsLeft > 0.01f);
    if (! (stereoMonoSidechain.outputRmsRight > 0.01f))
    {
        std::ostringstream text;
        text << "mono sidechain must not zero stereo source channels (outputRmsLeft: " << stereoMonoSidechain.outputRmsLeft
             << ", outputRmsRight: " << stereoMonoSidechain.outputRmsRight << ")";
        fail (text.str(), "runCompressionCurveTest");
    }

    // Key below the knee, in its middle and above the threshold, with a 10 dB knee.
    const auto run = [this] (int mode, float keyDb) { return runSidechainKeyScenario (*this, mode, keyDb, -30.0f, 10.0f); };

    // The knee spans -40 to -30, so -40 is its lower end, -35 its middle and -20 well above it.
    // Each step must change the output by more than a factor of 1.2, about 1.6 dB, so a hard
    // switch in place of the knee would fail one of the two comparisons.
    const auto engageBelow = run (SIDECHAIN_MODE_ENGAGE, -40.0f);
    const auto engageMid = run (SIDECHAIN_MODE_ENGAGE, -35.0f);
    const auto engageAbove = run (SIDECHAIN_MODE_ENGAGE, -20.0f);
    CURVE_EXPECT (engageAbove.outputRms > engageMid.outputRms * 1.2f);
    CURVE_EXPECT (engageMid.outputRms > engageBelow.outputRms * 1.2f);

    const auto disengageBelow = run (SIDECHAIN_MODE_DISENGAGE, -40.0f);
    const auto disengageMid = run (SIDECHAIN_MODE_DISENGAGE, -35.0f);
    const auto disengageAbove = run (SIDECHAIN_MODE_DISENGAGE, -20.0f);
    CURVE_EXPECT (disengageBelow.outputRms > disengageMid.outputRms * 1.2f);
    CURVE_EXPECT (disengageMid.outputRms > disengageAbove.outputRms * 1.2f);

    // In the knee's middle the target agrees with the curve on the measured loudnesses.
    const auto engageTargetBelow = run (SIDECHAIN_MODE_ENGAGE_TARGET, -40.0f);
    const auto engageTargetMid = run (SIDECHAIN_MODE_ENGAGE_TARGET, -35.0f);
    const auto engageTargetAbove = run (SIDECHAIN_MODE_ENGAGE_TARGET, -20.0f);
    CURVE_EXPECT (std::abs (engageTargetBelow.targetLoudness - (-24.0f)) < 1.0f);
    CURVE_EXPECT (std::abs (engageTargetAbove.targetLoudness - (-14.0f)) < 1.0f);
    CURVE_EXPECT (std::isfinite (engageTargetMid.detectorLoudness));
    CURVE_EXPECT (std::isfinite (engageTargetMid.sourceHistoryLoudness));
    // The expectation is computed from the loudnesses the run measured, not from the nominal
    // levels, because a small offset shifts the result noticeably on the slope of the knee. It is
    // computed here, before the disengage target runs change the mode.
    const float engageTargetMidExpected = Loudness::compressLoudness (engageTargetMid.detectorLoudness, engageTargetMid.sourceHistoryLoudness);
    CURVE_EXPECT (std::abs (engageTargetMid.targetLoudness - engageTargetMidExpected) < 1.0f);
    // Beside the exact value, the middle has to lie between the two outer targets, with 0.5 dB of
    // slack on either side.
    CURVE_EXPECT (engageTargetMid.targetLoudness >= engageTargetBelow.targetLoudness - 0.5f);
    CURVE_EXPECT (engageTargetMid.targetLoudness <= engageTargetAbove.targetLoudness + 0.5f);

    const auto disengageTargetBelow = run (SIDECHAIN_MODE_DISENGAGE_TARGET, -40.0f);
    const auto disengageTargetMid = run (SIDECHAIN_MODE_DISENGAGE_TARGET, -35.0f);
    const auto disengageTargetAbove = run (SIDECHAIN_MODE_DISENGAGE_TARGET, -20.0f);
    CURVE_EXPECT (std::abs (disengageTargetBelow.targetLoudness - (-14.0f)) < 1.0f);
    CURVE_EXPECT (std::abs (disengageTargetAbove.targetLoudness - (-24.0f)) < 1.0f);
    CURVE_EXPECT (std::isfinite (disengageTargetMid.detectorLoudness));
    CURVE_EXPECT (std::isfinite (disengageTargetMid.sourceHistoryLoudness));
    const float disengageTargetMidExpected = Loudness::compressLoudness (disengageTargetMid.detectorLoudness, disengageTargetMid.sourceHistoryLoudness);
    CURVE_EXPECT (std::abs (disengageTargetMid.targetLoudness - disengageTargetMidExpected) < 1.0f);
    // The order is reversed compared with engage target mode: the target now falls from -14 to -24
    // as the key rises.
    CURVE_EXPECT (disengageTargetMid.targetLoudness <= disengageTargetBelow.targetLoudness + 0.5f);
    CURVE_EXPECT (disengageTargetMid.targetLoudness >= disengageTargetAbove.targetLoudness - 0.5f);
}

//==============================================================================
void LoudnessTest::checkLowLevelScenarios()
{
    // The low-level blend of the scenarios (threshold -30, knee 10) at a loudness.
    const auto blend = [] (float s)
    {
        // A loudness that is not finite counts as no low-level handling at all, so the callers
        // expect the full gain for it.
        if (! std::isfinite (s))
            return 0.0f;
        // A smooth step from 1 at -40 down to 0 at -30. At -35, l is 0.5 and the curve gives 1 -
        // 0.25 * 2 = 0.5; at -45, l is limited to 0 and the result is 1.
        const float l = std::clamp ((s + 40.0f) / 10.0f, 0.0f, 1.0f);
        return 1.0f - l * l * (3.0f - 2.0f * l);
    };

    const auto expectResult = [] (const LowLevelScenarioResult& result, bool expectedLowLevelActive, float expectedTargetLoudness)
    {
        SCENARIO_EXPECT (std::isfinite (result.sourceLoudness));
        SCENARIO_EXPECT (std::isfinite (result.targetLoudness));
        SCENARIO_EXPECT (std::isfinite (result.outputLoudness));
        SCENARIO_EXPECT (result.lowLevelActive == expectedLowLevelActive);
        SCENARIO_EXPECT (std::abs (result.targetLoudness - expectedTargetLoudness) < 1.0f);
    };

    const auto expectLowLevelGainDelta = [&] (int type, float sourceDb, bool expectedLowLevelActive, bool predictive)
    {
        const auto result = runLowLevelScenario (*this, type, sourceDb, predictive);
        // The model starts from the loudness the meter reports and not from sourceDb, so the
        // difference between a sine's peak and its measured loudness does not enter the
        // comparison.
        const float s = result.sourceLoudness;
        const float e = blend (s);
        const float full = -14.0f - s;

        // For a measured loudness of -35 the full gain is 21 dB and the blend 0.5. "Bypass" then
        // expects 10.5 dB. The last branch also moves halfway toward -70, a change of -35 dB, and
        // expects 10.5 - 17.5 = -7 dB. "Hold" does not use the blend: it expects the full gain
        // from -30 upward and 0 below.
        float expectedGainDeltaDb = 0.0f;
        if (type == LOW_LEVEL_TYPE_HOLD)
            expectedGainDeltaDb = (s >= -30.0f || ! std::isfinite (s)) ? full : 0.0f;
        else if (type == LOW_LEVEL_TYPE_BYPASS)
            expectedGainDeltaDb = full * (1.0f - e);
        else
            expectedGainDeltaDb = full * (1.0f - e) + (std::isfinite (s) ? std::min (s, -70.0f) - s : 0.0f) * e;

        // Built from the gain the engine applied, so this checks that the reported target and gain
        // agree with each other. Whether the gain itself is right is checked separately below.
        const float expectedTargetLoudness = s + result.latestGainDeltaDb;
        expectResult (result, expectedLowLevelActive, expectedTargetLoudness);

        if (! (std::abs (result.latestGainDeltaDb - expectedGainDeltaDb) < 1.0f))
        {
            std::ostringstream text;
            text << "Unexpected low-level gain delta (type: " << type << ", predictiveLookahead: " << predictive
                 << ", sourceDb: " << sourceDb << ", latestGainDeltaDb: " << result.latestGainDeltaDb
                 << ", expectedGainDeltaDb: " << expectedGainDeltaDb << ", sourceLoudness: " << s
                 << ", targetLoudness: " << result.targetLoudness << ", outputLoudness: " << result.outputLoudness
                 << ", lowLevelActive: " << result.lowLevelActive << ")";
            fail (text.str(), "runCompressionCurveTest");
        }
    };

    const auto expectLowLevelTargetGainDelta = [&] (float sourceDb, bool expectedLowLevelActive, bool predictive)
    {
        const auto result = runLowLevelScenario (*this, LOW_LEVEL_TYPE_TARGET, sourceDb, predictive);
        const float s = result.sourceLoudness;

        float expectedGainDeltaDb = 0.0f;
        {
            // The learn context belongs to the locked context, so the lock is held for this call.
            // The literals repeat the scenario's settings, which are primary target -14, secondary
            // target -24, threshold -30 and knee 10, and have to change along with them.
            Context::Lock lock (context);
            expectedGainDeltaDb = Gainwright::applyLowLevelTargetGainDeltaDb (
                lock->learnContext.get(), -14.0f - s, s, 0.0f, { TOLERANCE_MODE_DEAD_ZONE, -24.0f, 0.0f },
                { LOW_LEVEL_TYPE_TARGET, -30.0f, 10.0f }, 0, false);
        }

        // Here the expected target comes from the computed gain, not from the measured one as in
        // the lambda above, so a wrong gain makes both checks fail.
        const float expectedResolvedTargetLoudness = s + expectedGainDeltaDb;
        expectResult (result, expectedLowLevelActive, expectedResolvedTargetLoudness);
        SCENARIO_EXPECT (std::abs (result.latestGainDeltaDb - expectedGainDeltaDb) < 1.0f);
    };

    for (const auto type : { LOW_LEVEL_TYPE_HOLD, LOW_LEVEL_TYPE_BYPASS, LOW_LEVEL_TYPE_GATE })
    {
        expectLowLevelGainDelta (type, -20.0f, false, false);
        // -35 is inside the knee and already counts as active although the effect is only partial;
        // -45 is below the knee, where it is complete.
        expectLowLevelGainDelta (type, -35.0f, true, false);
        expectLowLevelGainDelta (type, -45.0f, true, false);
    }

    expectLowLevelTargetGainDelta (-20.0f, false, false);
    expectLowLevelTargetGainDelta (-35.0f, true, false);
    expectLowLevelTargetGainDelta (-45.0f, true, false);

    // Predictive look-ahead does not change a steady tone's result.
    expectLowLevelGainDelta (LOW_LEVEL_TYPE_HOLD, -35.0f, true, true);
    expectLowLevelGainDelta (LOW_LEVEL_TYPE_BYPASS, -35.0f, true, true);
    expectLowLevelTargetGainDelta (-35.0f, true, true);

    // On a drop into the low-level region "Hold" keeps its gain, "Bypass" lets go
    // of a cut and of a boost alike.
    const auto holdTransition = runLowLevelTransition (*this, LOW_LEVEL_TYPE_HOLD, -8.0f);
    CURVE_EXPECT (holdTransition.lowLevelActive);
    // At -8 the source is above the target of -14, so the gain in force before the drop is a cut.
    // It has to survive the quiet section to within 1.5 dB, although a new calculation at -45
    // would give a large boost.
    CURVE_EXPECT (std::abs (holdTransition.latestGainDeltaDb - holdTransition.establishedGainDeltaDb) < 1.5f);

    const auto bypassTransition = runLowLevelTransition (*this, LOW_LEVEL_TYPE_BYPASS, -8.0f);
    CURVE_EXPECT (bypassTransition.lowLevelActive);
    CURVE_EXPECT (std::abs (bypassTransition.latestGainDeltaDb) < 1.0f);

    // At -20 the source is below the target, so the gain to be released is a boost of about 6 dB.
    // It must return to 0 just as the cut did.
    const auto bypassBoostTransition = runLowLevelTransition (*this, LOW_LEVEL_TYPE_BYPASS, -20.0f);
    CURVE_EXPECT (bypassBoostTransition.lowLevelActive);
    CURVE_EXPECT (std::abs (bypassBoostTransition.latestGainDeltaDb) < 1.0f);
}
