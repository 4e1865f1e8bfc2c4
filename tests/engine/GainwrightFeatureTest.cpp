/*
 * Checks the numbers that drive the leveler at three levels. The static functions are fed literal
 * tables first, then parameters are set and turned into a ProcessState by refreshProcessState, and
 * finally a whole engine is asked through its own members. Data runs from parameters to
 * ProcessState to the curve, guard and lookahead results, and the learn state has to survive the
 * refresh in between. On the engine, getProcessState shows a changed parameter after the next
 * updateProcessState, whereas compressLoudness and the other members called here pick up new
 * settings without one. Expected values are worked out by hand, so a changed default or formula
 * shows up as a failing row.
 */
#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <cmath>
#include <limits>

#include "engine/GainwrightFeature.h"
#include "engine/Loudness.h"
#include "engine/LoudnessContext.h"
#include "engine/LoudnessParams.h"
#include "records/LoudnessTimeline.h"
#include "settings/PluginGlobalsStorage.h"

namespace gainwright_feature_test
{
namespace
{
// Used negated as the level of silence: the curve has to hand it back unchanged, and the lookahead
// inputs return it when there is nothing to read.
constexpr float inf = std::numeric_limits<float>::infinity();

// Attack and release come from the window type, except that LOUDNESS_TYPE_ALL leaves the choice to
// the timing mode and the peak types go by the block duration.
TEST (GainwrightFeature, AutoResponseTimes)
{
    struct Case
    {
        const char* name;
        LoudnessWindowType type;
        int timingMode, blockSize;
        double sampleRate;
        float attack, release;
    };

    // The integrated row passes the Tight mode and still expects 100 and 1800 ms, which shows that
    // the type wins over the mode. For the peak rows, 48000 samples at 48 kHz last one second and
    // give the slow pair, 512 samples last about 10.7 ms and give the fast one. Without a rate or
    // a block there is no duration, and 20 and 200 ms are the fallback.
    const Case cases[] = {
        { "Tight", LOUDNESS_TYPE_MOMENTARY, TIMING_MODE_TIGHT, 512, 48000.0, 15.0f, 120.0f },
        { "Focus", LOUDNESS_TYPE_MOMENTARY, TIMING_MODE_FOCUS, 512, 48000.0, 15.0f, 120.0f },
        { "Present", LOUDNESS_TYPE_MOMENTARY_LINKED, TIMING_MODE_PRESENT, 512, 48000.0, 48.0f, 300.0f },
        { "Deep", LOUDNESS_TYPE_SHORT_TERM, TIMING_MODE_DEEP, 512, 48000.0, 100.0f, 1800.0f },
        { "Traditional", LOUDNESS_TYPE_RMS_LINKED, TIMING_MODE_TRADITIONAL, 512, 48000.0, 36.0f, 225.0f },
        { "current type, Deep", LOUDNESS_TYPE_ALL, TIMING_MODE_DEEP, 512, 48000.0, 100.0f, 1800.0f },
        { "current type, Traditional", LOUDNESS_TYPE_ALL, TIMING_MODE_TRADITIONAL, 512, 48000.0, 36.0f, 225.0f },
        { "current type, Present", LOUDNESS_TYPE_ALL, TIMING_MODE_PRESENT, 512, 48000.0, 48.0f, 300.0f },
        { "integrated", LOUDNESS_TYPE_INTEGRATED_LINKED, TIMING_MODE_TIGHT, 512, 48000.0, 100.0f, 1800.0f },
        // Peak types follow the block duration.
        { "peak, one second blocks", LOUDNESS_TYPE_PEAK, TIMING_MODE_TIGHT, 48000, 48000.0, 100.0f, 750.0f },
        { "peak, short blocks", LOUDNESS_TYPE_TRUE_PEAK, TIMING_MODE_TIGHT, 512, 48000.0, 15.0f, 120.0f },
        { "peak, no rate", LOUDNESS_TYPE_PEAK, TIMING_MODE_TIGHT, 512, 0.0, 20.0f, 200.0f },
        { "peak, no block", LOUDNESS_TYPE_TRUE_PEAK_LINKED, TIMING_MODE_TIGHT, 0, 48000.0, 20.0f, 200.0f },
    };

    for (const auto& c : cases)
    {
        // Negative start values can't be mistaken for a result, so a path that leaves an output
        // unwritten fails the comparison.
        float attack = -1.0f, release = -1.0f;
        GainwrightFeature::resolveAutoResponseMs (c.type, c.timingMode, c.blockSize, c.sampleRate, attack, release);
        EXPECT_FLOAT_EQ (attack, c.attack) << c.name;
        EXPECT_FLOAT_EQ (release, c.release) << c.name;
    }
}

// Covers two steps that belong together: the shorter window the guard listens to, and the
// conversion of a window into a signed number of blocks. A disabled guard or a zero guard window
// gives a fast window of 0.
TEST (GainwrightFeature, FastGuardWindowAndLookaheadSpans)
{
    EXPECT_EQ (GainwrightFeature::getFastGuardWindowMs (GUARD_MODE_DISABLED, 400.0f, TIMING_MODE_FOCUS), 0.0f);
    EXPECT_EQ (GainwrightFeature::getFastGuardWindowMs (GUARD_MODE_DUAL, 0.0f, TIMING_MODE_FOCUS), 0.0f);

    // Indexed by timing mode. Each value is a quarter of that mode's own window, for example 25 ms
    // from the 100 ms of Focus. The length of the guard window doesn't scale it:
    // MembersReadTheEngineSettings gets 100 ms from a guard window of 500 ms, just as the third
    // entry does from 400 ms.
    const float expected[] = { 6.25f, 25.0f, 100.0f, 750.0f, 75.0f, 6.25f };
    for (int timing = 0; timing <= 5; ++timing)
        EXPECT_EQ (GainwrightFeature::getFastGuardWindowMs (GUARD_MODE_TAIL, 400.0f, timing), expected[timing]);

    struct Case
    {
        float windowMs, timingWindowMs, percent;
        double sampleRate;
        int blockSize;
        bool lowLatency;
        int expected;
    };

    // First row: 50 % of 400 ms is 200 ms, which is 9600 samples at 48 kHz or 20 blocks of 480. A
    // negative percentage keeps its sign and yields a negative count. The 100 ms row gives 2400
    // samples and 5 blocks, so the span follows windowMs and not timingWindowMs, which must still
    // be non-zero. A missing rate or block size gives 0 instead of a division by zero.
    const Case cases[] = {
        { 400.0f, 400.0f, 50.0f, 48000.0, 480, false, 20 },
        { 400.0f, 400.0f, -50.0f, 48000.0, 480, false, -20 },
        { 400.0f, 400.0f, 50.0f, 48000.0, 500, false, 19 },  // 9600 / 500 truncated
        { 100.0f, 400.0f, 50.0f, 48000.0, 480, false, 5 },   // the guard's fast window
        { 400.0f, 400.0f, 50.0f, 48000.0, 480, true, 0 },    // low-latency timing
        { 400.0f, 400.0f, 50.0f, 0.0, 480, false, 0 },
        { 400.0f, 400.0f, 50.0f, 48000.0, 0, false, 0 },
        { 400.0f, 0.0f, 50.0f, 48000.0, 480, false, 0 },     // no timing window
    };

    for (const auto& c : cases)
        EXPECT_EQ (GainwrightFeature::getLookaheadBlocks (c.windowMs, c.timingWindowMs, c.percent, c.sampleRate,
                                                          c.blockSize, c.lowLatency),
                   c.expected);
}

// The ring has to hold the budget plus the lookahead window, rounded up to whole blocks, and one
// further block.
TEST (GainwrightFeature, LookaheadRingLength)
{
    struct Case
    {
        double budget;
        float windowMs;
        int blockSize;
        bool lowLatency;
        int expected;
    };

    // 5800 samples over 480 are 12.08 blocks, hence 13 and one more. In low latency the window
    // drops out: 1000 over 480 is 2.08, hence 3 and one more. A zero budget, a negative budget and
    // a zero block size all end at a length of 1, so the ring is not empty even then.
    const Case cases[] = {
        { 1000.0, 100.0f, 480, false, 14 }, // 1000 + 4800 samples in 13 blocks, plus one
        { 1000.0, 100.0f, 480, true, 4 },   // low latency: the budget alone
        { 0.0, 0.0f, 480, false, 1 },
        { -500.0, 100.0f, 480, true, 1 },
        { 1000.0, 100.0f, 0, false, 1 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (GainwrightFeature::getLookaheadRingLength (c.budget, c.windowMs, 48000.0, c.blockSize, c.lowLatency),
                   c.expected);

    // The budget is stored in three forms at once, each with a different value, so that reading
    // the wrong one for the selected units can't pass by accident.
    LoudnessParams params;
    params.setCurrentSampleRate (48000.0f);
    params.setFloat (FloatParam::attackBudget, 777.0f, true);
    params.setFloat (FloatParam::attackBudgetMs, 10.0f, true);
    params.setFloat (FloatParam::attackBudgetBeatsNum, 1.0f, true);
    params.setFloat (FloatParam::attackBudgetBeatsDen, 4.0f, true);
    params.setLatencyBpm (120.0f);

    // In order of the units: 777 samples as they are, 10 ms at 48 kHz giving 480, and a quarter of
    // a beat. At 120 BPM a beat lasts 500 ms or 24000 samples, so the quarter is 6000.
    const double expected[] = { 777.0, 480.0, 6000.0 };
    for (int units = 0; units < 3; ++units)
    {
        params.setInt (IntParam::attackBudgetUnits, units, true);
        EXPECT_DOUBLE_EQ (GainwrightFeature::getAttackBudgetSamples (params), expected[units]) << units;
    }
}

//==============================================================================
TEST (GainwrightFeature, FreshProcessState)
{
    // The defaults before any refresh. The transient percentile starts at 100 here, whereas a
    // refresh with the guard off sets it to 0, as GuardModes expects, so the two states must not
    // be taken as equal.
    const GainwrightFeature::ProcessState state;
    EXPECT_EQ (state.guardInputs.transientPercentile, 100.0f);
    EXPECT_EQ (state.globalCorrectionConfig.measurementLoudnessType, LOUDNESS_TYPE_ALL);
    EXPECT_FALSE (state.guardInputs.tailGuardEnabled || state.guardInputs.transientGuardEnabled);
    EXPECT_EQ (state.targetConfig.primary.targetLoudness, 0.0f);
    EXPECT_FALSE (state.isGuardOn());
}

// Works on bare parameters without an engine, which keeps the mapping from parameters to
// ProcessState apart from storage and audio settings.
struct GainwrightProcessStateRefresh : ::testing::Test
{
    void setInt (int index, int value) { params.setInt (index, value, true); }
    void setFloat (int index, float value) { params.setFloat (index, value, true); }

    // Starts from a new state on each call, so nothing carries over from an earlier refresh. A
    // test about values that must persist has to keep a state of its own, as the learning test
    // does.
    GainwrightFeature::ProcessState refreshed()
    {
        GainwrightFeature::ProcessState state;
        GainwrightFeature::refreshProcessState (params, state);
        return state;
    }

    LoudnessParams params;
};

// Every level, tolerance and knee has a different value, so two crossed fields would be noticed.
// The single tolerance mode goes to both the primary and the secondary target, and the single
// compensation gain goes to both the target and the global correction config.
TEST_F (GainwrightProcessStateRefresh, TargetsAndLowLevel)
{
    setInt (IntParam::sidechainModeV2, SIDECHAIN_MODE_ENGAGE_TARGET);
    setInt (IntParam::toleranceMode, TOLERANCE_MODE_ADAPTIVE);
    setFloat (FloatParam::targetLoudnessV2, -16.0f);
    setFloat (FloatParam::targetTolerance, 2.0f);
    setFloat (FloatParam::secondaryLoudness, -30.0f);
    setFloat (FloatParam::secondaryTolerance, 1.0f);
    setFloat (FloatParam::sidechainThreshold, -40.0f);
    setFloat (FloatParam::sidechainKnee, 6.0f);
    setFloat (FloatParam::compensationGainDeltaDb, 1.5f);
    setInt (IntParam::lowLevelTypeV3, LOW_LEVEL_TYPE_GATE);
    setFloat (FloatParam::lowLevelThreshold, -50.0f);
    setFloat (FloatParam::lowLevelKnee, 4.0f);

    const auto state = refreshed();
    const auto& target = state.targetConfig;
    EXPECT_EQ (target.sidechainMode, SIDECHAIN_MODE_ENGAGE_TARGET);
    EXPECT_EQ (target.primary.toleranceMode, TOLERANCE_MODE_ADAPTIVE);
    EXPECT_EQ (target.secondary.toleranceMode, TOLERANCE_MODE_ADAPTIVE);
    EXPECT_EQ (target.primary.targetLoudness, -16.0f);
    EXPECT_EQ (target.primary.targetTolerance, 2.0f);
    EXPECT_EQ (target.secondary.targetLoudness, -30.0f);
    EXPECT_EQ (target.secondary.targetTolerance, 1.0f);
    EXPECT_EQ (target.sidechainThreshold, -40.0f);
    EXPECT_EQ (target.sidechainKnee, 6.0f);
    EXPECT_EQ (target.globalCorrectionGainDeltaDb, 1.5f);
    EXPECT_EQ (state.globalCorrectionConfig.globalCorrectionGainDeltaDb, 1.5f);
    EXPECT_EQ (state.lowLevelConfig.type, LOW_LEVEL_TYPE_GATE);
    EXPECT_EQ (state.lowLevelConfig.threshold, -50.0f);
    EXPECT_EQ (state.lowLevelConfig.knee, 4.0f);
}

TEST_F (GainwrightProcessStateRefresh, GuardModes)
{
    struct Case
    {
        int guardMode;
        bool tail, transient;
    };
    // The last row is a value outside the four named modes, and it has to behave like a disabled
    // guard.
    const Case cases[] = { { GUARD_MODE_DISABLED, false, false }, { GUARD_MODE_TAIL, true, false },
                           { GUARD_MODE_TRANSIENT, false, true },  { GUARD_MODE_DUAL, true, true },
                           { 7, false, false } };

    // Out-of-range settings are brought to their limits while a guard is on.
    setFloat (FloatParam::guardWindowMs, -3.0f);
    // 150 must come down to 100, and the negative settings around it must come up to 0.
    setFloat (FloatParam::tailPercentile, 150.0f);
    setFloat (FloatParam::transientPercentile, -5.0f);
    setFloat (FloatParam::tailSuppressionDb, -2.0f);

    for (const auto& c : cases)
    {
        setInt (IntParam::guardMode, c.guardMode);
        const auto guard = refreshed().guardInputs;
        // With the guard off the tail percentile is expected to be 0, neither the stored 150 nor
        // its limit of 100: the settings are then left out altogether instead of being limited.
        const bool on = c.tail || c.transient;
        EXPECT_EQ (guard.tailGuardEnabled, c.tail) << c.guardMode;
        EXPECT_EQ (guard.transientGuardEnabled, c.transient) << c.guardMode;
        EXPECT_EQ (guard.guardWindowMs, 0.0f);
        EXPECT_EQ (guard.tailPercentile, on ? 100.0f : 0.0f) << c.guardMode;
        EXPECT_EQ (guard.transientPercentile, 0.0f) << c.guardMode;
        EXPECT_EQ (guard.tailSuppressionDb, 0.0f);
    }

    // The same settings within their ranges must arrive unaltered, which rules out a limit that is
    // too tight.
    setFloat (FloatParam::guardWindowMs, 250.0f);
    setFloat (FloatParam::tailPercentile, 20.0f);
    setFloat (FloatParam::transientPercentile, 80.0f);
    setFloat (FloatParam::tailSuppressionDb, 3.0f);
    setInt (IntParam::guardMode, GUARD_MODE_DUAL);
    const auto state = refreshed();
    EXPECT_TRUE (state.isGuardOn());
    EXPECT_EQ (state.guardInputs.guardWindowMs, 250.0f);
    EXPECT_EQ (state.guardInputs.tailPercentile, 20.0f);
    EXPECT_EQ (state.guardInputs.transientPercentile, 80.0f);
    EXPECT_EQ (state.guardInputs.tailSuppressionDb, 3.0f);
}

// In average mode the measured window type follows the timing mode, Deep giving short-term and
// Traditional RMS. In integrated mode the timing mode has no say. The channel link picks the
// linked variant of the type in both.
TEST_F (GainwrightProcessStateRefresh, GlobalCorrection)
{
    struct Case
    {
        int compensationMode;
        bool channelLink;
        int timingMode;
        MeasurementSource source;
        LoudnessWindowType type;
    };

    // Both link settings occur with each compensation mode, so a link that is ignored in one of
    // them is found.
    const Case cases[] = {
        { COMPENSATION_MODE_AVERAGE, false, TIMING_MODE_DEEP, MEASUREMENT_SOURCE_OUTPUT_AVERAGE, LOUDNESS_TYPE_SHORT_TERM },
        { COMPENSATION_MODE_AVERAGE, true, TIMING_MODE_TRADITIONAL, MEASUREMENT_SOURCE_OUTPUT_AVERAGE, LOUDNESS_TYPE_RMS_LINKED },
        { COMPENSATION_MODE_INTEGRATED, false, TIMING_MODE_FOCUS, MEASUREMENT_SOURCE_OUTPUT_INTEGRATED, LOUDNESS_TYPE_INTEGRATED },
        { COMPENSATION_MODE_INTEGRATED, true, TIMING_MODE_FOCUS, MEASUREMENT_SOURCE_OUTPUT_INTEGRATED, LOUDNESS_TYPE_INTEGRATED_LINKED },
    };

    for (const auto& c : cases)
    {
        setInt (IntParam::compensationMode, c.compensationMode);
        params.setBool (BoolParam::channelLink, c.channelLink, true);
        setInt (IntParam::timingModeV3, c.timingMode);

        const auto config = refreshed().globalCorrectionConfig;
        EXPECT_EQ (config.compensationMode, c.compensationMode);
        EXPECT_EQ (config.measurementSource, c.source);
        EXPECT_EQ (config.measurementLoudnessType, c.type);
        EXPECT_EQ (config.accumulatedMeasurementBasis, MEASUREMENT_BASIS_LUFS);
        EXPECT_EQ (config.requiresIntegratedMeasurement, c.compensationMode == COMPENSATION_MODE_INTEGRATED);
    }
}

// While learning is on, the correction comes from the live value in the learn state, and the
// stored parameter takes over again once it is off.
TEST_F (GainwrightProcessStateRefresh, LearningUsesTheLiveCorrectionAndKeepsTheLearnProgress)
{
    setFloat (FloatParam::compensationGainDeltaDb, 1.0f);
    setInt (IntParam::compensationMode, COMPENSATION_MODE_INTEGRATED);
    params.setBool (BoolParam::compensationLearn, true, true);

    // Kept across both refreshes, because the point is what a refresh leaves alone in an already
    // filled state.
    GainwrightFeature::ProcessState state;
    auto& learn = state.globalCorrectionLearnState;
    // Set before the first refresh and different from the stored 1.0 dB, so the 2.5 expected below
    // can only have come from here.
    learn.liveGainDeltaDb = 2.5f;
    learn.displayGainDeltaDb = 2.25f;
    learn.resetCount = 3;

    GainwrightFeature::refreshProcessState (params, state);
    EXPECT_EQ (state.targetConfig.globalCorrectionGainDeltaDb, 2.5f);
    EXPECT_EQ (state.globalCorrectionConfig.globalCorrectionGainDeltaDb, 2.5f);
    EXPECT_TRUE (state.globalCorrectionConfig.learnEnabled);
    EXPECT_TRUE (learn.learnEnabled.load());
    EXPECT_EQ (learn.compensationMode.load(), COMPENSATION_MODE_INTEGRATED);
    EXPECT_EQ (learn.liveGainDeltaDb.load(), 2.5f);
    EXPECT_EQ (learn.displayGainDeltaDb.load(), 2.25f);
    EXPECT_EQ (learn.resetCount.load(), 3);

    // Switching learning off brings back the stored 1.0 dB but doesn't clear the live value, which
    // stays at 2.5.
    params.setBool (BoolParam::compensationLearn, false, true);
    GainwrightFeature::refreshProcessState (params, state);
    EXPECT_EQ (state.targetConfig.globalCorrectionGainDeltaDb, 1.0f);
    EXPECT_FALSE (learn.learnEnabled.load());
    EXPECT_EQ (learn.liveGainDeltaDb.load(), 2.5f);
}

//==============================================================================
struct GainwrightEngine : ::testing::Test
{
    void setInt (int index, int value) { engine.setInt (index, value, true); }
    void setFloat (int index, float value) { engine.setFloat (index, value, true); }

    // Must be declared before the engine, which receives it in its constructor: members are built
    // in this order and destroyed in reverse, so the storage outlives the engine. The empty File
    // gives it no settings file to work on.
    PluginGlobalsStorage storage { juce::File(), "Orlek-settings-gainwright-test" };
    Loudness engine { storage };
};

// Two routes lead to a state: updateProcessState refreshes the engine's own, and buildProcessState
// returns a separate one made from the current parameters.
TEST_F (GainwrightEngine, OtherThreadsBuildTheirOwnCopy)
{
    setFloat (FloatParam::targetLoudnessV2, -18.0f);
    engine.updateProcessState();
    EXPECT_EQ (engine.getProcessState().targetConfig.primary.targetLoudness, -18.0f);

    // A reader's copy follows the parameters and the learn state without
    // touching the engine's state, which changes only at its next refresh.
    setFloat (FloatParam::targetLoudnessV2, -14.0f);
    // Written straight into the engine's state, since the live correction isn't a parameter. The
    // copy has to take it from there, and a copy built from the parameters alone would miss the
    // 0.75 dB.
    engine.getProcessStateForUpdate().globalCorrectionLearnState.liveGainDeltaDb = 0.75f;
    engine.setBool (BoolParam::compensationLearn, true, true);

    const auto copy = engine.buildProcessState();
    EXPECT_EQ (copy.targetConfig.primary.targetLoudness, -14.0f);
    EXPECT_EQ (copy.targetConfig.globalCorrectionGainDeltaDb, 0.75f);
    EXPECT_EQ (engine.getProcessState().targetConfig.primary.targetLoudness, -18.0f);
    EXPECT_FALSE (engine.getProcessState().globalCorrectionConfig.learnEnabled);

    // After the engine's own refresh its state agrees with what the copy already showed.
    engine.updateProcessState();
    EXPECT_EQ (engine.getProcessState().targetConfig.primary.targetLoudness, -14.0f);
    EXPECT_EQ (engine.getProcessState().targetConfig.globalCorrectionGainDeltaDb, 0.75f);
}

// Each call takes the key, which decides how far the sidechain engages, and the loudness to be
// levelled. No updateProcessState is needed between setting a parameter and calling.
TEST_F (GainwrightEngine, CompressLoudnessIsTheCurveOfTheCurrentParameters)
{
    struct Case
    {
        const char* name;
        int sidechainMode;
        float knee;
        float key;
        float loudness;
        float expected;
    };
    // Band -20 ... -8 (target -14 +- 6), secondary -24, sidechain threshold -30.
    const Case cases[] = {
        { "inside the band unchanged", SIDECHAIN_MODE_DISABLED, 0.0f, -14.0f, -14.0f, -14.0f },
        { "below raised to the edge", SIDECHAIN_MODE_DISABLED, 0.0f, -30.0f, -30.0f, -20.0f },
        { "above lowered to the edge", SIDECHAIN_MODE_DISABLED, 0.0f, -4.0f, -4.0f, -8.0f },
        { "direct levels the key", SIDECHAIN_MODE_DIRECT, 0.0f, -30.0f, -10.0f, -20.0f },
        { "engage at the threshold", SIDECHAIN_MODE_ENGAGE, 0.0f, -30.0f, -30.0f, -20.0f },
        { "engage below", SIDECHAIN_MODE_ENGAGE, 0.0f, -40.0f, -30.0f, -30.0f },
        { "disengage below", SIDECHAIN_MODE_DISENGAGE, 0.0f, -40.0f, -30.0f, -20.0f },
        { "half through the knee", SIDECHAIN_MODE_ENGAGE, 10.0f, -35.0f, -30.0f, -25.0f },
        { "engage target below: the secondary", SIDECHAIN_MODE_ENGAGE_TARGET, 0.0f, -40.0f, -30.0f, -24.0f },
        { "disengage target above: the secondary", SIDECHAIN_MODE_DISENGAGE_TARGET, 0.0f, -20.0f, -30.0f, -24.0f },
        { "no loudness stays none", SIDECHAIN_MODE_DISABLED, 0.0f, -inf, -inf, -inf },
    };

    setFloat (FloatParam::targetLoudnessV2, -14.0f);
    setFloat (FloatParam::targetTolerance, 6.0f);
    setFloat (FloatParam::secondaryLoudness, -24.0f);
    setFloat (FloatParam::secondaryTolerance, 0.0f);
    setFloat (FloatParam::sidechainThreshold, -30.0f);
    setInt (IntParam::toleranceMode, TOLERANCE_MODE_DEAD_ZONE);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        setInt (IntParam::sidechainModeV2, c.sidechainMode);
        setFloat (FloatParam::sidechainKnee, c.knee);
        const float result = engine.compressLoudness (c.key, c.loudness);
        // The difference of two infinities is not a number, so silence is compared for equality
        // and not within a tolerance.
        if (std::isfinite (c.expected))
            EXPECT_NEAR (result, c.expected, 1e-4);
        else
            EXPECT_EQ (result, c.expected);
    }

    // The stored compensation offsets the curve 1:1, and the learned window of
    // the given learn context replaces the own context's.
    setInt (IntParam::sidechainModeV2, SIDECHAIN_MODE_DISABLED);
    // Without compensation -30 is raised to the band edge of -20, and the 1.5 dB then come on top.
    setFloat (FloatParam::compensationGainDeltaDb, 1.5f);
    EXPECT_NEAR (engine.compressLoudness (-30.0f, -30.0f), -18.5f, 1e-4);

    // Back to 0 first, or the 1.5 dB would also shift the two results below.
    setFloat (FloatParam::compensationGainDeltaDb, 0.0f);
    setInt (IntParam::toleranceMode, TOLERANCE_MODE_LRA_SCALING);
    LearnContext learned;
    // A learned centre of -20 with a range of 8. The input of -18 lies 2 above that centre, and
    // scaling the range of 8 to the 12 dB band turns this into 3 above the target of -14, hence
    // -11.
    learned.leveler.lraStates = { { -20.0f, 8.0f } };
    EXPECT_NEAR (engine.compressLoudness (-18.0f, -18.0f, &learned), -11.0f, 1e-4);
    EXPECT_NEAR (engine.compressLoudness (-18.0f, -18.0f), -18.0f, 1e-4); // nothing learned: a dead zone
}

// The engine's members must supply sample rate, timing mode, guard and gate settings themselves,
// where the static functions above were given them as arguments.
TEST_F (GainwrightEngine, MembersReadTheEngineSettings)
{
    engine.setCurrentSampleRate (48000.0f);
    setInt (IntParam::timingModeV3, TIMING_MODE_PRESENT);
    setInt (IntParam::guardMode, GUARD_MODE_TAIL);
    setFloat (FloatParam::guardWindowMs, 500.0f);

    // Start values that differ from the expected pair, so an untouched output would show.
    float attack = 20.0f, release = 200.0f;
    engine.resolveAutoResponseMs (engine.getCurrentLoudnessType(), attack, release);
    EXPECT_FLOAT_EQ (attack, 48.0f);
    EXPECT_FLOAT_EQ (release, 300.0f);
    EXPECT_EQ (engine.getLevelerFastGuardWindowMs(), 100.0f);

    // The leveler's attack follows the gate's release settings, its release the
    // gate's attack settings; the gate state lives in the context's channel.
    setInt (IntParam::gateReleaseMode, GATE_MODE_MS);
    setFloat (FloatParam::gateReleaseMs, 10.0f);
    setFloat (FloatParam::gateReleaseHoldMs, 0.0f);
    setInt (IntParam::gateAttackMode, GATE_MODE_MS);
    setFloat (FloatParam::gateAttackMs, 20.0f);
    setFloat (FloatParam::gateAttackHoldMs, 0.0f);

    LoudnessContext context;
    // One channel, so index 0 is valid and index 1, used at the end, is not.
    context.channels.resize (1);

    // Both are replaced while the level of -50 is below the gate threshold of -40: 10 ms become
    // 480 samples and 20 ms become 960 at 48 kHz.
    float attackSamples = 1000.0f, releaseSamples = 5000.0f;
    engine.applyGateBallistics (context, 0, -50.0f, -40.0f, attackSamples, false, false);
    engine.applyGateBallistics (context, 0, -50.0f, -40.0f, releaseSamples, true, true);
    EXPECT_EQ (attackSamples, 480.0f);
    EXPECT_EQ (releaseSamples, 960.0f);

    // Opening restarts the hold counter; the release-side call advances it a block.
    attackSamples = 1000.0f;
    // At -30 the level is above the threshold, so the attack passed in is kept at 1000 samples.
    engine.applyGateBallistics (context, 0, -30.0f, -40.0f, attackSamples, false, false);
    engine.applyGateBallistics (context, 0, -30.0f, -40.0f, releaseSamples, true, true);
    EXPECT_EQ (attackSamples, 1000.0f);
    EXPECT_TRUE (context.channels[0].gate.open);
    EXPECT_EQ (context.channels[0].gate.holdCounter, (float) engine.getBlocksize());

    // The level is again below the threshold and would change the value on channel 0. For a
    // channel the context doesn't have, the call must return without touching it.
    float untouched = 1000.0f;
    engine.applyGateBallistics (context, 1, -50.0f, -40.0f, untouched, false, true);
    EXPECT_EQ (untouched, 1000.0f);
}

// Passing an analysed timeline lets the lookahead read blocks beyond the context's position
// directly.
TEST_F (GainwrightEngine, LookaheadInputsReadTheAnalysedTimelineOffline)
{
    engine.setCurrentSampleRate (48000.0f);
    setInt (IntParam::blockSizeUnits, 0);
    // 2400 samples are 50 ms at 48 kHz, so the 100 ms window covers two blocks.
    setFloat (FloatParam::blockSize, 2400.0f);
    setInt (IntParam::timingModeV3, TIMING_MODE_FOCUS); // 100 ms: two blocks at 100 %
    setFloat (FloatParam::lookaheadPercent, 100.0f);
    engine.setBool (BoolParam::timingLowLatency, false, true);
    engine.setBool (BoolParam::channelLink, false, true);

    LoudnessTimeline analysed;
    analysed.initialize (1);
    analysed.ensureBlockCount (4);
    // Levels fall by 1 dB per block and the two measurement types are 10 dB apart, so each result
    // identifies both the block and the type it was read from.
    for (int block = 0; block < 4; ++block)
    {
        auto* m = analysed.getMeasurement (block, LOUDNESS_TYPE_MOMENTARY, 0);
        m->setMeasurement (MEASUREMENT_TYPE_SOURCE, -30.0f - (float) block);
        m->setMeasurement (MEASUREMENT_TYPE_NORMAL, -20.0f - (float) block);
    }

    LoudnessContext context;
    // Two blocks ahead of position 1 is block 3, the last one filled.
    context.timelinePosition = 1;

    struct Case
    {
        int lookaheadMode;
        bool useMainSource;
        float expected;
    };

    // Offset reads block 3 alone: -33 from the source measurement, or -23 from the normal one when
    // the main source is asked for. Peak and floor search blocks 1 to 3 with both ends included,
    // so the highest is -31 at the current block and the lowest -33 at the far end.
    const Case cases[] = {
        { LOOKAHEAD_MODE_OFFSET, false, -33.0f }, { LOOKAHEAD_MODE_OFFSET, true, -23.0f },
        { LOOKAHEAD_MODE_PEAK, false, -31.0f },   { LOOKAHEAD_MODE_FLOOR, false, -33.0f },
    };

    for (const auto& c : cases)
    {
        setInt (IntParam::lookaheadModeV2, c.lookaheadMode);
        EXPECT_EQ (engine.getLookaheadInput (context, &analysed, LOUDNESS_TYPE_MOMENTARY, 0, c.useMainSource),
                   c.expected)
            << c.lookaheadMode;
    }

    // The fast input needs a guard; its quarter window spans no block here, and
    // the analysed timeline is always read for the main source.
    setInt (IntParam::lookaheadModeV2, LOOKAHEAD_MODE_OFFSET);
    setInt (IntParam::guardMode, GUARD_MODE_DISABLED);
    EXPECT_EQ (engine.getLookaheadInputFast (context, &analysed, LOUDNESS_TYPE_MOMENTARY, 0, false), -inf);

    setInt (IntParam::guardMode, GUARD_MODE_TAIL);
    // A quarter of 100 ms is 1200 samples, less than one block of 2400, so the offset is 0 and
    // block 1 is read. The result is its normal measurement of -21 although the last argument is
    // false. The short-term type was not filled in and gives silence.
    setFloat (FloatParam::guardWindowMs, 500.0f);
    EXPECT_EQ (engine.getLookaheadInputFast (context, &analysed, LOUDNESS_TYPE_MOMENTARY, 0, false), -21.0f);
    EXPECT_EQ (engine.getLookaheadInputFast (context, &analysed, LOUDNESS_TYPE_SHORT_TERM, 0, false), -inf);
    EXPECT_EQ (context.lookahead.result, nullptr);
}
} // namespace
} // namespace gainwright_feature_test
