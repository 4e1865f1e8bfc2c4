/*
 * Checks how a loudness prediction becomes the gain target for the next block. The scan tests feed
 * hand-made predictions to the reduction and compare it with numbers worked out from a straight
 * line. The fixture tests then call prepareScheduledTarget on a context they own, with the
 * settings held by an engine, to see when a schedule is made, limited or dropped and which state
 * it must leave alone. The last test drives a whole engine block by block and shows that a block
 * aims at the schedule stored in the context by the block before it.
 */
#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <cmath>
#include <limits>
#include <vector>

#include "LoudnessBlockRunner.h"
#include "TestSignals.h"
#include "engine/Loudness.h"
#include "settings/PluginGlobalsStorage.h"

namespace loudness_scheduled_target_test
{
namespace
{
constexpr float minusInfinity = -std::numeric_limits<float>::infinity();
// Half-width factor of the prediction band. The expected values multiply it by the square root of
// steps x variance, so at variance 1 the band reaches 1 z after one step and 2 z after four.
constexpr float z = LearnContextLeveler::predictionZ;

//==============================================================================
// Look-ahead scan over the detector prediction

// One channel whose prediction k steps ahead is l0 + k x d, with variance v
// around it (one second per block, full confidence).
LearnContext predicting (float l0, float d, float v)
{
    // Only detector state 0 is filled in and the source states stay untouched, because the scan
    // reads the detector's prediction. With one second per block, a slope in dB per second is also
    // the change per step.
    LearnContext learn;
    learn.leveler.resizeChannels (1);
    learn.leveler.secondsPerBlock = 1.0f;
    auto& state = learn.leveler.detectorPredictiveStates[0];
    state.valid = true;
    state.lastLoudness = l0;
    state.slope = d;
    state.confidence = 1.0f;
    state.variance = v;
    return learn;
}

// Each row starts from -20 and scans steps 1 to n; the present value itself is not among them. For
// "avg" over four steps of +1 that gives -19, -18, -17, -16 and a mean of -17.5. The 12 dB limit
// applies to the change from the last loudness: 4 x 5 = 20 is cut to 12, which gives -8 and not 0.
TEST (ScheduledTargetScan, ReducesThePredictionByMode)
{
    struct Case
    {
        const char* name;
        LookaheadMode mode;
        int steps;
        float d, v;
        // The scan returns two numbers. In the peak and floor rows they are the highest and the
        // lowest value of the band over the steps, and in the percentile rows the upper and the
        // lower group; in the other modes both are the same number. The weighted row weights each
        // step by its index: (1x1 + 2x2 + 3x3) / (1 + 2 + 3) = 14/6.
        float result, companion;
    };

    const Case cases[] = {
        { "offset reads the last step", LOOKAHEAD_MODE_OFFSET, 4, 1.0f, 0.0f, -16.0f, -16.0f },
        { "change limited to 12 dB", LOOKAHEAD_MODE_OFFSET, 4, 5.0f, 0.0f, -8.0f, -8.0f },
        { "avg", LOOKAHEAD_MODE_AVG, 4, 1.0f, 0.0f, -17.5f, -17.5f },
        { "peak: upper band", LOOKAHEAD_MODE_PEAK, 4, 1.0f, 1.0f, -16.0f + 2.0f * z, -19.0f + z },
        { "floor: lower band", LOOKAHEAD_MODE_FLOOR, 4, -1.0f, 1.0f, -21.0f - z, -24.0f - 2.0f * z },
        { "weighted average", LOOKAHEAD_MODE_WEIGHTED_AVERAGE, 3, 1.0f, 0.0f, -20.0f + 14.0f / 6.0f,
          -20.0f + 14.0f / 6.0f },
        { "trend of a constant", LOOKAHEAD_MODE_TREND, 5, 0.0f, 0.0f, -20.0f, -20.0f },
        { "trend of a line", LOOKAHEAD_MODE_TREND, 5, 1.0f, 0.0f, -15.0f, -15.0f },
        { "trend of one step", LOOKAHEAD_MODE_TREND, 1, 1.0f, 0.0f, -19.0f, -19.0f },
        // 21 values: upper band ranks 16-19 (steps 17-20), lower band ranks 1-4 (steps 2-5).
        { "percentile of 21", LOOKAHEAD_MODE_PERCENTILE, 21, 0.5f, 0.0f, -20.0f + 0.5f * 18.5f,
          -20.0f + 0.5f * 3.5f },
        { "percentile of one", LOOKAHEAD_MODE_PERCENTILE, 1, 1.0f, 0.0f, -19.0f, -19.0f },
        // 2, 4, ..., 12, 12, 12, 12, 12: one value trimmed at each end.
        { "trimmed mean of 10", LOOKAHEAD_MODE_TRIMMED_MEAN, 10, 2.0f, 0.0f, -10.5f, -10.5f },
        { "any other mode reads the first step", LOOKAHEAD_MODE_OFF, 4, 1.0f, 0.0f, -19.0f, -19.0f },
    };

    // Shared by all rows on purpose: a scan must not depend on what an earlier one, perhaps with
    // more steps, left in the buffer.
    std::vector<float> scratch;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        float result = 0.0f;
        float companion = 0.0f;
        // The fallback of -30 differs from every expected value, so a row that wrongly took it
        // would fail.
        Loudness::scanPredictedLoudness (predicting (-20.0f, c.d, c.v), 0, c.mode, c.steps, -30.0f, scratch, result,
                                         companion);
        EXPECT_NEAR (result, c.result, 1.0e-4f);
        EXPECT_NEAR (companion, c.companion, 1.0e-4f);
    }
}

// A scan without a usable prediction puts the fallback in both outputs, whatever the mode. The
// last row passes minus infinity through the percentile mode, which has to come out as it is and
// not as a NaN from averaging or sorting.
TEST (ScheduledTargetScan, MissingPredictionsUseTheFallback)
{
    struct Case
    {
        const char* name;
        bool valid;
        int channel;
        LookaheadMode mode;
        float fallback;
        float expected;
    };

    const Case cases[] = {
        { "invalid state", false, 0, LOOKAHEAD_MODE_AVG, -30.0f, -30.0f },
        { "channel without a state", true, 3, LOOKAHEAD_MODE_TREND, -30.0f, -30.0f },
        { "nothing usable to sort", true, 3, LOOKAHEAD_MODE_PERCENTILE, minusInfinity, minusInfinity },
    };

    std::vector<float> scratch;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Only state 0 exists, so channel 3 lies past the end of the states, and the scan has to
        // check the index before it reads.
        auto learn = predicting (-20.0f, 1.0f, 0.0f);
        learn.leveler.detectorPredictiveStates[0].valid = c.valid;

        float result = 0.0f;
        float companion = 0.0f;
        Loudness::scanPredictedLoudness (learn, c.channel, c.mode, 5, c.fallback, scratch, result, companion);
        EXPECT_EQ (result, c.expected);
        EXPECT_EQ (companion, c.expected);
    }
}

// The count is the number of whole blocks in the share of the horizon, plus one. A block of 480
// samples at 48 kHz lasts 10 ms, so 400 ms gives 40 + 1 = 41, half of it 20 + 1 = 21, and 25 ms
// gives 2 + 1 = 3. The percentage is held between 0 and 100, and a negative horizon, a zero rate
// or a zero block size still leaves one step, so a scan has something to read.
TEST (ScheduledTargetScan, StepsCoverTheLookaheadShareOfTheHorizon)
{
    struct Case
    {
        float horizonMs, percent;
        double rate;
        int blockSize;
        int steps;
    };

    const Case cases[] = {
        { 400.0f, 100.0f, 48000.0, 480, 41 }, { 400.0f, 50.0f, 48000.0, 480, 21 },
        { 400.0f, 150.0f, 48000.0, 480, 41 }, { 400.0f, -10.0f, 48000.0, 480, 1 },
        { 25.0f, 100.0f, 48000.0, 480, 3 },   { -5.0f, 100.0f, 48000.0, 480, 1 },
        { 400.0f, 100.0f, 0.0, 480, 1 },      { 400.0f, 100.0f, 48000.0, 0, 1 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (Loudness::getScheduledTargetScanSteps (c.horizonMs, c.percent, c.rate, c.blockSize), c.steps)
            << c.horizonMs << " ms, " << c.percent << " %, " << c.rate << " Hz, " << c.blockSize;
}

//==============================================================================
// Preparation

struct ScheduledTarget : ::testing::Test
{
    // Declared before the engine, which is constructed from it: members are built in this order
    // and destroyed in reverse, so the storage outlives the engine.
    PluginGlobalsStorage storage { juce::File(), "Orlek-settings-scheduled-target-test" };
    Loudness engine { storage };
    // The test's own context, separate from the one inside the engine, so the tests can set and
    // read its fields without taking the engine's context lock.
    LoudnessContext context;

    void SetUp() override
    {
        // The settings below strip the gain down to target minus loudness: no tolerance, no
        // compensation, no guard, no sidechain and a range of 60 dB either way. A test then turns
        // on just the stage it is about.
        engine.setCurrentSampleRate (48000.0f);
        setInt (IntParam::blockSizeUnits, 0);
        setFloat (FloatParam::blockSize, 480.0f);
        setBool (BoolParam::timingLowLatency, true);
        setInt (IntParam::timingModeV3, 1);
        setBool (BoolParam::channelLink, false);
        setInt (IntParam::lookaheadModeV2, LOOKAHEAD_MODE_OFFSET);
        setFloat (FloatParam::lookaheadPercent, 100.0f);
        setFloat (FloatParam::targetLoudnessV2, -16.0f);
        setFloat (FloatParam::targetTolerance, 0.0f);
        setInt (IntParam::toleranceMode, TOLERANCE_MODE_DEAD_ZONE);
        setInt (IntParam::lowLevelTypeV3, 0);
        setInt (IntParam::sidechainModeV2, SIDECHAIN_MODE_DISABLED);
        setBool (BoolParam::compensationLearn, false);
        setFloat (FloatParam::compensationGainDeltaDb, 0.0f);
        setInt (IntParam::guardMode, GUARD_MODE_DISABLED);
        setFloat (FloatParam::maxRangePositive, 60.0f);
        setFloat (FloatParam::maxRangeNegative, -60.0f);
        engine.updateProcessState();

        // Two channels, so that a test can work on channel 1 and catch code that falls back to
        // channel 0. The leveler is configured with the same block size and rate as the engine
        // settings above.
        context.channels.resize (2);
        context.learnContext.leveler.configure (2, 480, 48000.0f);
    }

    void setFloat (int index, float value) { engine.setFloat (index, value, true); }
    void setInt (int index, int value) { engine.setInt (index, value, true); }
    void setBool (int index, bool value) { engine.setBool (index, value, true); }

    // Plants a schedule that is valid and not zero. Without it a test for "no schedule" would also
    // pass if the call had done nothing at all.
    void armSchedule (int channel)
    {
        auto& leveler = context.channels[(std::size_t) channel].leveler;
        leveler.scheduledTarget.targetGainDeltaDb = 3.0f;
        leveler.scheduledTarget.guardedTargetGainDeltaDb = 3.0f;
        leveler.scheduledTargetValid = true;
    }

    // Marks both predictive models of the channel as valid, so that a reset of either one shows up
    // as a change.
    void armPrediction (int channel)
    {
        for (auto* states : { &context.learnContext.leveler.sourcePredictiveStates,
                              &context.learnContext.leveler.detectorPredictiveStates })
        {
            (*states)[(std::size_t) channel].valid = true;
            (*states)[(std::size_t) channel].lastLoudness = -25.0f;
        }
    }

    // The process state is refreshed first, so a setting changed in the test body is in place when
    // the schedule is made.
    void prepare (const Loudness::ScheduledTargetInputs& inputs)
    {
        engine.updateProcessState();
        engine.prepareScheduledTarget (context, nullptr, inputs);
    }
};

// Every row must clear the old schedule down to 0 dB, not just fail to make a new one: a stale
// target would steer the next block. The rows differ in what happens to the predictions.
TEST_F (ScheduledTarget, NoScheduleWithoutAUsableMeasurement)
{
    struct Case
    {
        const char* name;
        int lookaheadMode;
        bool discontinuity, warmUp, passThrough;
        float source, target;
        // True where the signal the models followed is broken or absent: a discontinuity, the
        // warm-up or silence. With look-ahead off, in pass-through or without a target the
        // measurement is still good, so the models stay valid.
        bool predictionReset;
    };

    const Case cases[] = {
        { "look-ahead off", LOOKAHEAD_MODE_OFF, false, false, false, -20.0f, -16.0f, false },
        { "discontinuity", LOOKAHEAD_MODE_OFFSET, true, false, false, -20.0f, -16.0f, true },
        { "warming up", LOOKAHEAD_MODE_OFFSET, false, true, false, -20.0f, -16.0f, true },
        { "pass-through", LOOKAHEAD_MODE_OFFSET, false, false, true, -20.0f, -16.0f, false },
        { "no target", LOOKAHEAD_MODE_OFFSET, false, false, false, -20.0f, minusInfinity, false },
        { "silence", LOOKAHEAD_MODE_OFFSET, false, false, false, minusInfinity, minusInfinity, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        setInt (IntParam::lookaheadModeV2, c.lookaheadMode);
        armSchedule (1);
        armPrediction (1);
        // Written for each row, false included, since the context lives on from row to row and the
        // warm-up row would otherwise affect those after it.
        context.channels[1].warmUp = c.warmUp;

        Loudness::ScheduledTargetInputs inputs;
        inputs.channel = 1;
        // This row works on channel 1 throughout, so the leveler channel is set along with the
        // measured channel.
        inputs.levelerChannel = 1;
        inputs.source = c.source;
        inputs.target = c.target;
        inputs.passThrough = c.passThrough;
        inputs.mainDiscontinuity = c.discontinuity;
        prepare (inputs);

        const auto& leveler = context.channels[1].leveler;
        EXPECT_FALSE (leveler.scheduledTargetValid);
        EXPECT_EQ (leveler.scheduledTarget.guardedTargetGainDeltaDb, 0.0f);
        EXPECT_EQ (leveler.scheduledTarget.targetGainDeltaDb, 0.0f);

        const auto& learn = context.learnContext.leveler;
        EXPECT_EQ (learn.sourcePredictiveStates[1].valid, ! c.predictionReset);
        EXPECT_EQ (learn.detectorPredictiveStates[1].valid, ! c.predictionReset);
    }
}

TEST_F (ScheduledTarget, SchedulesTheGainThePredictionCallsFor)
{
    struct Case
    {
        const char* name;
        float maxPositive;
        float expectedGain;
    };

    // -20 LUFS held steady against a -16 LUFS target: +4 dB, within the range or cut to it.
    const Case cases[] = { { "within the range", 60.0f, 4.0f }, { "limited to the range", 2.5f, 2.5f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        setFloat (FloatParam::maxRangePositive, c.maxPositive);
        // The models would otherwise carry over from the first row. Starting afresh, a single
        // measurement of -20 gives no slope, so the prediction stays at -20 and the whole gain
        // comes from the target.
        context.learnContext.leveler.resetPredictiveStates();
        // A mark to look for afterwards: the guard is disabled here, so nothing in this call has
        // cause to change it.
        context.channels[0].guardRuntimeState.activeGuard = Gainwright::ACTIVE_GUARD_TAIL;

        Loudness::ScheduledTargetInputs inputs;
        inputs.channel = 0;
        inputs.source = -20.0f;
        inputs.target = -16.0f;
        prepare (inputs);

        const auto& leveler = context.channels[0].leveler;
        EXPECT_TRUE (leveler.scheduledTargetValid);
        EXPECT_FLOAT_EQ (leveler.scheduledTarget.targetGainDeltaDb, c.expectedGain);
        EXPECT_FLOAT_EQ (leveler.scheduledTarget.guardedTargetGainDeltaDb, c.expectedGain);

        // Both predictive models saw the block; the channel's own guard state is not the scheduler's.
        const auto& learn = context.learnContext.leveler;
        EXPECT_FLOAT_EQ (learn.sourcePredictiveStates[0].lastLoudness, -20.0f);
        EXPECT_FLOAT_EQ (learn.detectorPredictiveStates[0].lastLoudness, -20.0f);
        EXPECT_EQ (context.channels[0].guardRuntimeState.activeGuard, Gainwright::ACTIVE_GUARD_TAIL);
    }
}

// The scheduler looks ahead, while the channel's guard state belongs to the block being played. If
// the scheduler wrote its result back, the guard would act on a block that has not come yet.
TEST_F (ScheduledTarget, GuardWorksOnACopyOfTheChannelsGuardState)
{
    setInt (IntParam::guardMode, GUARD_MODE_TAIL);
    setFloat (FloatParam::guardWindowMs, 100.0f);
    engine.channelCount = 2;
    {
        const std::lock_guard history (engine.historyMutex);
        // Gives the guard an initialised history of two channels to work on, matching the channel
        // count set just above.
        engine.history.resetMeasurementHistory (true, true);
    }

    // A held gain of -3 dB cannot come from this input, which asks for +4 dB, so it tells an
    // untouched state from a rewritten one.
    context.channels[0].guardRuntimeState = { Gainwright::ACTIVE_GUARD_TAIL, -3.0f };

    Loudness::ScheduledTargetInputs inputs;
    inputs.channel = 0;
    inputs.source = -20.0f;
    inputs.target = -16.0f;
    inputs.guard = true;
    inputs.windowType = engine.getCurrentLoudnessType();
    {
        const std::lock_guard history (engine.historyMutex);
        prepare (inputs);
    }

    EXPECT_TRUE (context.channels[0].leveler.scheduledTargetValid);
    EXPECT_EQ (context.channels[0].guardRuntimeState.activeGuard, Gainwright::ACTIVE_GUARD_TAIL);
    // The stronger of the two state checks: the guard mode is the tail guard as well, so the
    // active guard could look the same even after a write.
    EXPECT_FLOAT_EQ (context.channels[0].guardRuntimeState.heldGainDeltaDb, -3.0f);
}

// With a sidechain, two signals are in play. The detector model follows the key in both modes, and
// the mode decides only which signal the source model follows: the main input when engaged, the
// key when direct.
TEST_F (ScheduledTarget, SidechainPredictsTheDetectorAndLevelsTheChosenInput)
{
    struct Case
    {
        const char* name;
        int sidechainMode;
        float levelled; // what the first predictive model follows
    };

    // The look-ahead holds -30 LUFS of detector and -20 LUFS of main input.
    const Case cases[] = { { "engage levels the main input", SIDECHAIN_MODE_ENGAGE, -20.0f },
                           { "direct levels the key", SIDECHAIN_MODE_DIRECT, -30.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        setInt (IntParam::sidechainModeV2, c.sidechainMode);
        context.learnContext.leveler.resetPredictiveStates();

        context.lookaheadTimeline.initialize (2);
        // The blocks must exist before getMeasurement is asked for block 0, because the pointer it
        // returns is used straight away. The read index of 0 makes that block the one the
        // scheduler looks at.
        context.lookaheadTimeline.ensureBlockCount (2);
        context.lookaheadReadIndex = 0;
        auto* entry = context.lookaheadTimeline.getMeasurement (0, LOUDNESS_TYPE_MOMENTARY, 0);
        // With a sidechain the source slot holds the detector's loudness and the normal slot the
        // main input's. The two values are 10 dB apart, so a mix-up shows.
        entry->setMeasurement (MEASUREMENT_TYPE_SOURCE, -30.0f);
        entry->setMeasurement (MEASUREMENT_TYPE_NORMAL, -20.0f);

        Loudness::ScheduledTargetInputs inputs;
        inputs.channel = 0;
        inputs.source = -99.0f; // replaced by the detector's look-ahead
        inputs.target = -16.0f;
        inputs.sidechain = true;
        prepare (inputs);

        const auto& learn = context.learnContext.leveler;
        EXPECT_FLOAT_EQ (learn.sourcePredictiveStates[0].lastLoudness, c.levelled);
        EXPECT_FLOAT_EQ (learn.detectorPredictiveStates[0].lastLoudness, -30.0f);
        EXPECT_TRUE (context.channels[0].leveler.scheduledTargetValid);
    }
}
//==============================================================================
// Through the block path: in low-latency timing a block levels to the target
// that the block before it scheduled from the prediction, not to one resolved
// from its own measurement.
TEST (ScheduledTargetHold, TheNextBlockLevelsToTheScheduledTarget)
{
    // A mono run with the guard off and a tolerance of 0, so the scheduled target is not altered
    // by those stages on its way to the gain.
    constexpr double rate = 48000.0;
    LoudnessBlockRunner runner;
    auto& engine = *runner.engine;
    engine.setBool (BoolParam::timingLowLatency, true);
    engine.setInt (IntParam::timingModeV3, TIMING_MODE_FOCUS);
    engine.setInt (IntParam::lookaheadModeV2, LOOKAHEAD_MODE_OFFSET);
    engine.setFloat (FloatParam::targetLoudnessV2, -23.0f);
    engine.setFloat (FloatParam::targetTolerance, 0.0f);
    engine.setInt (IntParam::toleranceMode, TOLERANCE_MODE_DEAD_ZONE);
    engine.setInt (IntParam::lowLevelTypeV3, 0);
    engine.setInt (IntParam::guardMode, GUARD_MODE_DISABLED);
    engine.setFloat (FloatParam::maxRangePositive, 30.0f);
    engine.setFloat (FloatParam::maxRangeNegative, -30.0f);
    runner.prepare (rate, 512, 1, 1);
    // Read after prepare, since the engine's own block length need not be the 512 samples of the
    // host. Feeding whole engine blocks makes "one block" below exactly one step of the leveler.
    const int block = engine.getBlocksize();
    ASSERT_GT (block, 0);

    // Noise rising by 4 dB per second from about -40 dBFS: the prediction runs ahead of the measurement.
    auto signal = testsignals::channelOf (testsignals::noise (1, rate, 3.0, 0.01, 61), 1, 0);
    for (std::size_t i = 0; i < signal.size(); ++i)
        signal[i] *= (float) std::pow (10.0, 4.0 * ((double) i / rate) / 20.0);

    // Carries on from one call to the next, so the engine sees one unbroken signal. A jump in
    // position could count as a discontinuity, which drops the schedule.
    std::size_t position = 0;
    const auto runBlocks = [&] (int blocks)
    {
        const auto length = (std::size_t) blocks * (std::size_t) block;
        runner.run ({ { signal.begin() + (long) position, signal.begin() + (long) (position + length) } }, block, (long long) position);
        position += length;
    };

    // Returns a copy taken under the context lock, so the schedule kept from it does not change
    // when later blocks overwrite the engine's.
    const auto scheduled = [&]
    {
        Loudness::Context::Lock context (engine.context);
        return context->channels[0].leveler;
    };

    // What the gain stage of the last block aimed at, before and after the guard.
    const auto aimedAt = [&]
    {
        // The levels aimed at are kept in the history, not in the context, and so have their own
        // mutex. The pair is returned by value and stays valid after the unlock.
        const std::lock_guard history (engine.historyMutex);
        const auto& channel = engine.history.getLevelerState().channels.at (0);
        return std::make_pair (channel.gainDeltaTargetLatestDb, channel.guardedTargetGainDeltaDb);
    };

    // Two of the three seconds of signal, rounded down to whole blocks. The prediction has settled
    // by then and enough is left for the single blocks below.
    runBlocks ((int) (2.0 * rate) / block);

    // The engine's own schedule: made from the prediction, used by the next block.
    const auto own = scheduled();
    ASSERT_TRUE (own.scheduledTargetValid);
    // The schedule was copied before this block ran, because the block replaces it with one for
    // its successor.
    runBlocks (1);
    EXPECT_FLOAT_EQ (aimedAt().first, own.scheduledTarget.targetGainDeltaDb);
    EXPECT_FLOAT_EQ (aimedAt().second, own.scheduledTarget.guardedTargetGainDeltaDb);

    // A schedule far from anything the measurement calls for is still what the next block levels to.
    float gainBefore = 0.0f;
    {
        // The scope ends before runBlocks, so the lock is free again when the block path needs the
        // context.
        Loudness::Context::Lock context (engine.context);
        auto& leveler = context->channels[0].leveler;
        // Two different values, so that swapping the unguarded and the guarded target would fail.
        // Both are exact in binary, which lets the checks below compare with EXPECT_EQ.
        leveler.scheduledTarget.targetGainDeltaDb = -7.25f;
        leveler.scheduledTarget.guardedTargetGainDeltaDb = -6.5f;
        leveler.scheduledTargetValid = true;
        gainBefore = context->channels[0].appliedGainDb;
    }
    // Needed for the last check: only from a gain above 0 does a target of -6.5 dB clearly mean
    // downwards.
    ASSERT_GT (gainBefore, 0.0f) << "the rise is levelled up toward the target";
    runBlocks (1);
    EXPECT_EQ (aimedAt().first, -7.25f);
    EXPECT_EQ (aimedAt().second, -6.5f);
    {
        Loudness::Context::Lock context (engine.context);
        // Only the direction is tested, as the gain moves gradually and need not arrive within one
        // block.
        EXPECT_LT (context->channels[0].appliedGainDb, gainBefore) << "the gain turns toward the scheduled -6.5 dB";
    }
}
} // namespace
} // namespace loudness_scheduled_target_test
