/*
 * Checks how the learned loudness windows, the predictive look-ahead, the global correction and
 * the leveler's display state are computed. Values fed into a history's learn window pass through
 * performLearn, which moves the learned windows or the source range toward them. The predictive
 * tests place a model in the learn context and read the look-ahead input from it. The correction
 * tests feed a meter and follow one value through configuration, target and learn state. Minus
 * infinity marks a level that was not learned or measured, and the first learn step after a reset
 * differs from later ones.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/LoudnessContext.h"
#include "engine/LoudnessLearn.h"
#include "measurement/LoudnessMeter.h"
#include "records/LoudnessHistoryTestSupport.h"

namespace loudness_learn_test
{
namespace
{
// Negated, it marks a level without a value; as a follow factor it makes the learned value jump.
constexpr float inf = std::numeric_limits<float>::infinity();
// Taken from the constant of the leveler itself, so that the peak and floor expectations follow
// it.
constexpr float z = LearnContextLeveler::predictionZ;

// A history at 48 kHz with 480-sample blocks and a learn window of 100 blocks,
// a context with the same channels, and learning response times of 4800
// samples (each step moves a tenth of the way).
struct LearnRig : historytest::HistoryRig
{
    // Units 0 mean samples for both times. With 480-sample blocks a time of 4800 gives a factor of
    // 480 / 4800 = 0.1 per step, which the expected values in the tests below rely on.
    explicit LearnRig (int channels = 1) : HistoryRig (channels)
    {
        params.setInt (IntParam::attackUnits, 0, true);
        params.setInt (IntParam::releaseUnits, 0, true);
        params.setFloat (FloatParam::attack, 4800.0f, true);
        params.setFloat (FloatParam::release, 4800.0f, true);
        params.setInt (IntParam::toleranceMode, TOLERANCE_MODE_LRA_SCALING, true);
        reset();

        // The context and its leveler must be given the same channel count as the history, since
        // all of them are indexed by the same channel number.
        context.channels.resize ((std::size_t) channels);
        context.learnContext.leveler.configure (channels, 480, 48000.0f);
    }

    // Feeds values into a channel's learn window, one per block.
    void feed (int channel, const std::vector<float>& values)
    {
        // The window holds 100 blocks, so feeding 100 values pushes out whatever the channel held
        // before, while a shorter feed leaves older entries in place.
        auto& window = windows.learnWindow;
        for (const float value : values)
            history.updateRollingWindowLoudness (window, window.length, channel, params.getCurrentLoudnessType(), value);
    }

    // Half the values at each edge of a window: integrated = centre, range = width.
    static std::vector<float> twoClusters (float centre, float width, int count = 100)
    {
        // The values alternate between the two edges: a centre of -20 and a width of 6 give -23,
        // -17, -23 and so on. Even a short count therefore has both edges in it.
        std::vector<float> values;
        for (int i = 0; i < count; ++i)
            values.push_back (i % 2 == 0 ? centre - width / 2.0f : centre + width / 2.0f);
        return values;
    }

    void learn (bool learnSource = false, bool learnTarget = false, int resetDepth = 0)
    {
        // The reset depth is passed by hand in place of an engine's counter, and engineCopy stands
        // in for the copy an engine publishes.
        LoudnessLearn::performLearn (params, resetDepth, history, learnSource, learnTarget, context, &engineCopy);
    }

    const LearnContextLeveler& leveler() const { return context.learnContext.leveler; }

    LoudnessContext context;
    // Kept apart from the context's own learn state, so a test can see which of the two a reset
    // reached.
    LearnContext engineCopy;
};

// Parameters without a history: at 48 kHz a block of 480 samples lasts 10 ms, which makes the
// horizons and step counts below easy to work out.
struct ParamsAt48k : LoudnessParams
{
    ParamsAt48k()
    {
        // The reset comes first, since it would overwrite the sample rate and block size set after
        // it.
        resetParams (true, true, true);
        setCurrentSampleRate (48000.0f);
        setInt (IntParam::blockSizeUnits, 0, true);
        setFloat (FloatParam::blockSize, 480.0f, true);
    }
};

// Keeps the changes in order of arrival, with the silent flag, so a test can tell a write that
// runs the parameter's reactions from one that does not.
struct FloatRecorder : PluginParamsListener
{
    struct Change
    {
        int index;
        float value;
        bool silent;
    };
    std::vector<Change> changes;
    void floatChanged (int index, float, float value, bool silent) override { changes.push_back ({ index, value, silent }); }
};
} // namespace

//==============================================================================
TEST (LoudnessLearn, FollowingRuleAndCounts)
{
    struct Case
    {
        const char* name;
        float x, y, up, down;
        // Allows a start from minus infinity to take the new value at once, where a fraction of an
        // infinite distance would be useless.
        bool jumpFromNone;
        float expected;
    };
    // The factor is the share of the distance covered: a rise of 7 dB with 0.1 adds 0.7, a fall of
    // 10 dB with 0.5 subtracts 5. A factor of 3 would add 21 dB and is stopped at the new value.
    const Case cases[] = {
        { "a rise moves with the release factor", -30.0f, -23.0f, 0.1f, 0.5f, false, -29.3f },
        { "a fall moves with the attack factor", -10.0f, -20.0f, 0.1f, 0.5f, false, -15.0f },
        { "a zero time jumps", -30.0f, -23.0f, inf, 0.5f, false, -23.0f },
        { "never past the new value", -30.0f, -23.0f, 3.0f, 0.5f, false, -23.0f },
        { "a change below 0.001 is ignored", -23.0005f, -23.0f, 1.0f, 1.0f, false, -23.0005f },
        { "a learned window starts at the new value", -inf, -21.0f, 0.1f, 0.1f, true, -21.0f },
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (LoudnessLearn::followLearnedValue (c.x, c.y, c.up, c.down, c.jumpFromNone), c.expected)
            << c.name;

    // 0.4 s at 48 kHz are 19200 samples, or 37.5 blocks of 512; the part block is dropped. With
    // blocks of 480 the division comes out at exactly 40.
    EXPECT_EQ (LoudnessLearn::getLearnMinCount (48000.0f, 512), 37);
    EXPECT_EQ (LoudnessLearn::getLearnMinCount (48000.0f, 480), 40);
    EXPECT_EQ (LoudnessLearn::getLearnChannelCount (48000.0, 480, 40), 40); // 100 blocks, at most 0.4 s
    // A learn length of 4800 samples holds only 10 blocks, which then replaces the limit of 40. A
    // length shorter than one block still asks for one entry, and an infinite length ends at the
    // limit.
    EXPECT_EQ (LoudnessLearn::getLearnChannelCount (4800.0, 480, 40), 10);
    EXPECT_EQ (LoudnessLearn::getLearnChannelCount (10.0, 480, 40), 1);
    EXPECT_EQ (LoudnessLearn::getLearnChannelCount (inf, 480, 40), 40);
}

TEST (LoudnessLearn, ResponseAndLengthUnits)
{
    ParamsAt48k params;
    params.setFloat (FloatParam::attackMs, 10.0f, true);
    params.setFloat (FloatParam::releaseBeatsNum, 1.0f, true);
    params.setFloat (FloatParam::releaseBeatsDen, 4.0f, true);
    // The units select which parameter is read: 1 takes the milliseconds, 10 x 48 = 480 samples,
    // and 2 takes the beat fraction, 117.1875 ms x 48 = 5625 samples.
    params.setInt (IntParam::attackUnits, 1, true);
    params.setInt (IntParam::releaseUnits, 2, true);
    EXPECT_FLOAT_EQ (LoudnessLearn::getResponseSamples (params, true), 480.0f);
    EXPECT_FLOAT_EQ (LoudnessLearn::getResponseSamples (params, false), 5625.0f); // a quarter of 468.75 ms

    params.setInt (IntParam::attackUnits, 0, true);
    // A negative time counts as zero, which following treats as a jump.
    params.setFloat (FloatParam::attack, -5.0f, true);
    EXPECT_FLOAT_EQ (LoudnessLearn::getResponseSamples (params, true), 0.0f);

    // In these units the length is in minutes: 0.5 minutes are 30 seconds, or 1440000 samples.
    params.setInt (IntParam::historyLengthUnitsV2, 2, true);
    params.setFloat (FloatParam::historyLengthMins, 0.5f, true);
    EXPECT_DOUBLE_EQ (LoudnessLearn::getLearnLengthSamples (params), 30.0 * 48000.0);
}

//==============================================================================
TEST (LoudnessLearn, RangeLearningGlidesTowardTheLearnWindow)
{
    struct Case
    {
        const char* name;
        float release;
        int values;
        float sourceMin;
        float expected;
    };
    // Integrated -20 LUFS with a range of 6 LU: lo = -23.
    const Case cases[] = {
        { "a tenth of the way per block", 4800.0f, 100, -30.0f, -29.3f },
        { "a zero release jumps", 0.0f, 100, -30.0f, -23.0f },
        { "within 0.001 nothing moves", 4800.0f, 100, -23.0005f, -23.0005f },
        { "fewer entries than 0.4 s learn nothing", 4800.0f, 39, -30.0f, -30.0f },
    };

    // From -30 the distance to -23 is 7 dB, and a release of 4800 samples covers a tenth of it:
    // -30 + 0.7 = -29.3. A release of 0 covers all of it in one step. 39 entries last 390 ms, just
    // short of the 0.4 s needed.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LearnRig rig;
        rig.params.setFloat (FloatParam::release, c.release, true);
        rig.params.setFloat (FloatParam::sourceMinLUFS, c.sourceMin, true);
        // Saved before learning, to show afterwards that source learning leaves the target range
        // alone.
        const float targetMin = rig.params.getTargetMin (LOUDNESS_TYPE_ALL);

        // The first step after a reset starts from fresh data.
        rig.feed (0, LearnRig::twoClusters (-10.0f, 2.0f));
        // The loud values fed just before must be discarded here. If they stayed, the case with 39
        // entries would pass the minimum count with the help of old material.
        rig.learn (true, false);
        EXPECT_EQ (rig.history.getLearnHistograms().getHistogramTotal (0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_NORMAL), 0);
        // The step counts as done although it had nothing to learn from, so the next one keeps
        // what is fed in between.
        EXPECT_TRUE (rig.context.learnContext.learned);

        rig.feed (0, LearnRig::twoClusters (-20.0f, 6.0f, c.values));
        // The second step is the first that can move the range, and it does so once. The expected
        // values therefore show a single glide step.
        rig.learn (true, false);

        EXPECT_NEAR (rig.params.getSourceMin (LOUDNESS_TYPE_ALL), c.expected, 0.002f);
        EXPECT_FLOAT_EQ (rig.params.getTargetMin (LOUDNESS_TYPE_ALL), targetMin); // learnTarget off
    }
}

TEST (LoudnessLearn, WindowLearningConvergesAndTheStreamWindowHoldsEveryChannel)
{
    // The channels differ in level and width, so a mix-up of their windows would show in the
    // results.
    LearnRig rig (2);
    rig.feed (0, LearnRig::twoClusters (-24.0f, 4.0f));
    rig.feed (1, LearnRig::twoClusters (-18.0f, 2.0f));

    // A window with nothing learned takes the first values at once.
    rig.learn();
    EXPECT_NEAR (rig.leveler().lraStates[0].loudness, -24.0f, 0.01f);
    EXPECT_NEAR (rig.leveler().lraStates[0].range, 4.0f, 0.01f);
    EXPECT_NEAR (rig.leveler().lraStates[1].loudness, -18.0f, 0.01f);
    EXPECT_NEAR (rig.leveler().lraStates[1].range, 2.0f, 0.01f);
    // The stream window spans both channels rather than averaging them. Channel 0 covers -26 to
    // -22 and channel 1 covers -19 to -17, so the middle is -21.5 and the width 9.
    EXPECT_NEAR (rig.leveler().lraState.loudness, -21.5f, 0.01f); // from -26 to -17
    EXPECT_NEAR (rig.leveler().lraState.range, 9.0f, 0.01f);

    // New material: the learned window glides there a tenth of the way per block.
    rig.feed (0, LearnRig::twoClusters (-14.0f, 4.0f));
    rig.learn();
    // From -24 to -14 are 10 dB, of which one step covers a tenth.
    EXPECT_NEAR (rig.leveler().lraStates[0].loudness, -23.0f, 0.01f);

    // Each step leaves nine tenths of the distance, so 200 steps are ample. The glide ends once
    // the remaining change is below 0.001, which lies well within the tolerance.
    for (int block = 0; block < 200; ++block)
        rig.learn();
    EXPECT_NEAR (rig.leveler().lraStates[0].loudness, -14.0f, 0.02f);
    // Channel 0 now covers -16 to -12, above channel 1, which still covers -19 to -17. The two
    // have changed places as upper and lower edge.
    EXPECT_NEAR (rig.leveler().lraState.loudness, -15.5f, 0.02f); // from -19 to -12
    EXPECT_NEAR (rig.leveler().lraState.range, 7.0f, 0.02f);
    EXPECT_TRUE (rig.context.learnContext.learned);
}

TEST (LoudnessLearn, EachChannelNeedsItsOwnCount)
{
    // A channel's window is learned once its own learn window holds 0.4 s (40 blocks).
    struct Case
    {
        int values0, values1;
        bool learned0, learned1;
    };
    // Ten entries last 100 ms and 100 last a second. Both orders are tried, so that neither
    // channel can borrow the other's count.
    const Case cases[] = { { 10, 100, false, true }, { 100, 10, true, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << c.values0 << " and " << c.values1 << " values");
        LearnRig rig (2);
        rig.feed (0, LearnRig::twoClusters (-24.0f, 4.0f, c.values0));
        rig.feed (1, LearnRig::twoClusters (-18.0f, 2.0f, c.values1));
        rig.learn();

        // A channel without enough entries keeps minus infinity instead of a poor estimate.
        EXPECT_EQ (std::isfinite (rig.leveler().lraStates[0].loudness), c.learned0);
        EXPECT_EQ (std::isfinite (rig.leveler().lraStates[1].loudness), c.learned1);
    }
}

TEST (LoudnessLearn, TheFirstRangeStepClearsTheHistorysHistogramsOfTheType)
{
    LearnRig rig;
    auto& histograms = rig.history.getLoudnessHistograms();
    // The assertion needs a function that returns void, and on failure it leaves only this lambda,
    // not the test.
    const auto fill = [&histograms] (LoudnessWindowType type)
    {
        for (const auto signal : { MEASUREMENT_TYPE_SOURCE, MEASUREMENT_TYPE_OUTPUT })
            ASSERT_TRUE (histograms.addValue (0, type, signal, -20.0f));
    };
    fill (LOUDNESS_TYPE_MOMENTARY);
    // The second type is filled only to show that clearing stops at the type being learned.
    fill (LOUDNESS_TYPE_SHORT_TERM);

    // Nothing was fed to the learn window: clearing belongs to the first step itself and does not
    // wait for enough entries.
    rig.learn (true, false);
    for (const auto signal : { MEASUREMENT_TYPE_SOURCE, MEASUREMENT_TYPE_OUTPUT })
    {
        EXPECT_EQ (historytest::total (histograms, 0, LOUDNESS_TYPE_MOMENTARY, signal), 0);
        EXPECT_EQ (historytest::total (histograms, 0, LOUDNESS_TYPE_SHORT_TERM, signal), 1); // another type
    }

    // Later steps keep what the history gathers.
    fill (LOUDNESS_TYPE_MOMENTARY);
    // The context is already marked as learned, so this step is no longer a first one and must not
    // clear again.
    rig.learn (true, false);
    EXPECT_EQ (historytest::total (histograms, 0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_SOURCE), 1);
}

TEST (LoudnessLearn, DeadZoneWithoutLearnFlagsKeepsTheWindowsEmpty)
{
    LearnRig rig;
    rig.params.setInt (IntParam::toleranceMode, TOLERANCE_MODE_DEAD_ZONE, true);
    rig.feed (0, LearnRig::twoClusters (-20.0f, 6.0f));

    auto& leveler = rig.context.learnContext.leveler;
    // The last argument is the channel. This gives the model a valid state that the following
    // steps could wrongly drop.
    leveler.observePredictiveLoudness (leveler.sourcePredictiveStates, -20.0f, 0.4f, 0);
    rig.context.channels[0].leveler.scheduledTargetValid = true;

    // Several blocks, to show that the windows also stay empty over time and not just in the first
    // step.
    for (int block = 0; block < 5; ++block)
        rig.learn();

    // Because the flag stays false, the step after a mode change still counts as the first one and
    // performs the reset.
    EXPECT_FALSE (rig.context.learnContext.learned);
    EXPECT_EQ (leveler.lraStates[0].loudness, -inf);
    EXPECT_EQ (leveler.lraState.range, -inf);
    // The low-latency look-ahead's model and schedule do not depend on the tolerance mode.
    EXPECT_TRUE (leveler.sourcePredictiveStates[0].valid);
    EXPECT_TRUE (rig.context.channels[0].leveler.scheduledTargetValid);

    // "LRA Scaling" chosen later starts from nothing and learns what is there now.
    rig.params.setInt (IntParam::toleranceMode, TOLERANCE_MODE_LRA_SCALING, true);
    // The values fed at the start are still in the learn window. Without a range flag the first
    // step resets the learned state but keeps those entries, so it can learn from them at once.
    rig.learn();
    EXPECT_TRUE (rig.context.learnContext.learned);
    EXPECT_NEAR (leveler.lraStates[0].loudness, -20.0f, 0.01f);
    // The same reset drops the schedule, which had been worked out before the learned window
    // existed.
    EXPECT_FALSE (rig.context.channels[0].leveler.scheduledTargetValid);
}

TEST (LoudnessLearn, NothingIsLearnedWhileParametersAreReset)
{
    // Two stands for nested resets: learning must wait until the depth is back at zero, not just
    // for the end of the innermost one.
    for (const int depth : { 1, 2 })
    {
        LearnRig rig;
        rig.params.setFloat (FloatParam::sourceMinLUFS, -30.0f, true);
        rig.feed (0, LearnRig::twoClusters (-20.0f, 6.0f));

        // Both range flags are on, so this would change the most if the depth were ignored.
        rig.learn (true, true, depth);
        EXPECT_FALSE (rig.context.learnContext.learned);
        EXPECT_EQ (rig.leveler().lraStates[0].loudness, -inf);
        EXPECT_FLOAT_EQ (rig.params.getSourceMin (LOUDNESS_TYPE_ALL), -30.0f);
        EXPECT_EQ (rig.history.getLearnHistograms().getHistogramTotal (0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_NORMAL),
                   100); // not cleared either

        // The skipped step left no trace: the context is still unlearned and the entries are still
        // there, so learning starts here with the first call.
        rig.learn (false, false, 0);
        EXPECT_TRUE (rig.context.learnContext.learned);
        EXPECT_NEAR (rig.leveler().lraStates[0].loudness, -20.0f, 0.01f);
    }
}

TEST (LoudnessLearn, ResetLearnContextDropsScheduledTargets)
{
    for (const bool ownContext : { false, true })
    {
        LearnRig rig (2);
        // The reference stays in use after the reset, which therefore has to change the context in
        // place.
        auto& learn = rig.context.learnContext.get();
        learn.learned = true;
        // Channel 1 is filled rather than channel 0, so a reset that handles only the first entry
        // would fail.
        learn.leveler.lraStates[1] = { -20.0f, 4.0f };
        learn.leveler.observePredictiveLoudness (learn.leveler.detectorPredictiveStates, -20.0f, 0.4f, 1);
        for (auto& channel : rig.context.channels)
        {
            channel.leveler.scheduledTargetValid = true;
            channel.leveler.scheduledTarget.guardedTargetGainDeltaDb = -3.0f;
            channel.leveler.scheduledGuardState.activeGuard = Gainwright::ACTIVE_GUARD_TAIL;
        }
        // Copied before the reset, so the copy is marked as learned as well.
        rig.engineCopy = learn;

        // A null pointer means that there is no published copy to reset along with the context.
        LoudnessLearn::resetLearnContext (rig.context, ownContext ? &rig.engineCopy : nullptr);

        EXPECT_FALSE (learn.learned);
        EXPECT_EQ (learn.leveler.lraStates[1].loudness, -inf);
        EXPECT_FALSE (learn.leveler.detectorPredictiveStates[1].valid);
        // The entries are cleared but their number is kept, so the leveler needs no new
        // configuration before the next block.
        EXPECT_EQ (learn.leveler.lraStates.size(), 2u);
        for (const auto& channel : rig.context.channels)
        {
            EXPECT_FALSE (channel.leveler.scheduledTargetValid);
            EXPECT_EQ (channel.leveler.scheduledTarget.guardedTargetGainDeltaDb, 0.0f);
            EXPECT_EQ (channel.leveler.scheduledGuardState.activeGuard, Gainwright::ACTIVE_GUARD_NONE);
        }
        // The copy loses its mark only when it was passed in.
        EXPECT_EQ (rig.engineCopy.learned, ! ownContext);
    }
}

//==============================================================================
TEST (LoudnessLearn, PredictiveHorizonAndSteps)
{
    ParamsAt48k params;
    params.setInt (IntParam::lookaheadModeV2, LOOKAHEAD_MODE_OFFSET, true);

    struct HorizonCase
    {
        LoudnessWindowType type;
        int timing;
        float expectedMs;
    };
    // The horizon depends on type and timing together: timing 3 gives 400 ms for the linked
    // momentary type but 3000 ms for LOUDNESS_TYPE_ALL, and timing 2 gives 400 ms there but 10 ms
    // for peak. Linked types are mixed in to show that they have horizons as well.
    const HorizonCase horizons[] = {
        { LOUDNESS_TYPE_MOMENTARY, 1, 100.0f },    { LOUDNESS_TYPE_MOMENTARY_LINKED, 3, 400.0f },
        { LOUDNESS_TYPE_MOMENTARY, 7, 25.0f },     { LOUDNESS_TYPE_SHORT_TERM, 0, 3000.0f },
        { LOUDNESS_TYPE_INTEGRATED_LINKED, 0, 3000.0f }, { LOUDNESS_TYPE_RMS_LINKED, 0, 300.0f },
        { LOUDNESS_TYPE_ALL, 3, 3000.0f },         { LOUDNESS_TYPE_ALL, 4, 300.0f },
        { LOUDNESS_TYPE_ALL, 2, 400.0f },          { LOUDNESS_TYPE_PEAK, 2, 10.0f },
    };
    for (const auto& c : horizons)
    {
        // The timing has to be written before the call, because the horizon is read from the
        // parameters and not passed in.
        params.setInt (IntParam::timingModeV3, c.timing, true);
        EXPECT_FLOAT_EQ (LoudnessLearn::getPredictiveHorizonMs (params, c.type), c.expectedMs)
            << "type " << c.type << " timing " << c.timing;
    }

    struct StepCase
    {
        const char* name;
        bool lowLatency;
        int mode;
        float percent, horizonMs;
        int expected;
    };
    // The steps come on top of the one that is always predicted. 50 % of 400 ms are 200 ms, or
    // 9600 samples, which makes 20 blocks of 480. A percentage of 150 is held at 100, giving 19200
    // samples and 40 blocks.
    const StepCase steps[] = {
        { "a timing window: one step only", false, LOOKAHEAD_MODE_OFFSET, 50.0f, 400.0f, 0 },
        { "low latency: 9600 samples in 480-sample blocks", true, LOOKAHEAD_MODE_OFFSET, 50.0f, 400.0f, 20 },
        { "above 100 % counts as 100 %", true, LOOKAHEAD_MODE_OFFSET, 150.0f, 400.0f, 40 },
        { "a negative horizon counts as 0", true, LOOKAHEAD_MODE_OFFSET, 50.0f, -400.0f, 0 },
        { "look-ahead off", true, LOOKAHEAD_MODE_OFF, 50.0f, 400.0f, 0 },
    };
    for (const auto& c : steps)
    {
        params.setBool (BoolParam::timingLowLatency, c.lowLatency, true);
        params.setInt (IntParam::lookaheadModeV2, c.mode, true);
        params.setFloat (FloatParam::lookaheadPercent, c.percent, true);
        EXPECT_EQ (LoudnessLearn::getPredictiveExtraSteps (params, c.horizonMs), c.expected) << c.name;
    }
}

TEST (LoudnessLearn, PredictiveLookaheadByMode)
{
    ParamsAt48k params;
    params.setBool (BoolParam::timingLowLatency, true, true);
    // The whole horizon is used: 40 ms are 1920 samples, or 4 extra steps after the first, hence k
    // = 1 to 5.
    params.setFloat (FloatParam::lookaheadPercent, 100.0f, true);

    // Steps k = 1 ... 5 (40 ms), each 0.1 dB above the last, with a variance of 1.
    LearnContext learn;
    learn.leveler.configure (1, 480, 48000.0f);
    auto& s = learn.leveler.sourcePredictiveStates[0];
    // Starting from -20 and rising by 0.1 per step, the five predictions are -19.9, -19.8, -19.7,
    // -19.6 and -19.5.
    s = { true, -20.0f, 0.1f, 1.0f, 10.0f, 0.0f, 1.0f };
    const float horizonMs = 40.0f;
    // Far from the model's level of -20, so a result that fell back to the input would stand out.
    const float F = -30.0f;

    struct Case
    {
        LookaheadMode mode;
        float expected;
    };
    // Offset takes the last step and the plain average the middle one, -19.7. Trimming a symmetric
    // series leaves its mean unchanged. The weights grow with k, so the weighted rise is 0.1 x (1
    // + 4 + 9 + 16 + 25) / (1 + 2 + 3 + 4 + 5) = 0.1 x 55 / 15. The percentile falls halfway
    // between the two highest steps. The variance adds up to 5 after five steps, hence the square
    // root of 5 in peak and floor.
    const Case cases[] = {
        { LOOKAHEAD_MODE_OFFSET, -19.5f },
        { LOOKAHEAD_MODE_AVG, -19.7f },
        { LOOKAHEAD_MODE_PEAK, -19.5f + z * std::sqrt (5.0f) },  // the larger of the highest upper value and step 1's
        { LOOKAHEAD_MODE_FLOOR, -19.5f - z * std::sqrt (5.0f) }, // the smaller of step 1's lower value and the lowest
        { LOOKAHEAD_MODE_PERCENTILE, -19.55f },
        { LOOKAHEAD_MODE_TRIMMED_MEAN, -19.7f },
        { LOOKAHEAD_MODE_WEIGHTED_AVERAGE, -20.0f + 0.1f * 55.0f / 15.0f },
        { LOOKAHEAD_MODE_TREND, -19.5f },
    };

    // The caller owns the working buffer and passes it to each call, so its storage can be kept
    // from one block to the next.
    std::vector<float> scratch;
    for (const auto& c : cases)
    {
        // The mode is set in the parameters as well as passed in, because the number of extra
        // steps is worked out from the parameters.
        params.setInt (IntParam::lookaheadModeV2, c.mode, true);
        EXPECT_NEAR (LoudnessLearn::performPredictiveLookaheadInput (params, learn, scratch, F, 0, c.mode, horizonMs),
                     c.expected, 1.0e-4f)
            << EnumLookaheadModeTexts[(size_t) c.mode];

        // A channel without a model: every step is the input.
        EXPECT_FLOAT_EQ (LoudnessLearn::performPredictiveLookaheadInput (params, learn, scratch, F, 3, c.mode, horizonMs), F);
    }

    // Once the scratch has grown to the span, the sorting modes reuse it.
    params.setInt (IntParam::lookaheadModeV2, LOOKAHEAD_MODE_PERCENTILE, true);
    // 400 ms are 40 extra steps, 41 values in all. This is the longest span used here, so the
    // buffer is as large as it has to be.
    LoudnessLearn::performPredictiveLookaheadInput (params, learn, scratch, F, 0, LOOKAHEAD_MODE_PERCENTILE, 400.0f);
    // Another allocation would show as a moved pointer or a changed capacity in the calls below.
    const auto* storage = scratch.data();
    const auto capacity = scratch.capacity();
    // The short horizon is included to show that a smaller span does not give the storage back.
    for (const auto& c : cases)
        for (const float horizon : { 40.0f, 400.0f })
            LoudnessLearn::performPredictiveLookaheadInput (params, learn, scratch, F, 0, c.mode, horizon);
    EXPECT_EQ (scratch.data(), storage);
    EXPECT_EQ (scratch.capacity(), capacity);

    // The gain law's input: the horizon of the window type; the input itself
    // when it is not finite or the look-ahead is off.
    params.setInt (IntParam::lookaheadModeV2, LOOKAHEAD_MODE_OFFSET, true);
    params.setInt (IntParam::timingModeV3, 1, true); // 100 ms: 11 steps ahead
    // 100 ms are 10 extra steps plus the first, so the last prediction is -20 + 11 x 0.1 = -18.9.
    EXPECT_NEAR (LoudnessLearn::getPredictiveLookaheadInput (params, learn, scratch, F, 0, LOUDNESS_TYPE_MOMENTARY), -18.9f,
                 1.0e-4f);
    // The model is still valid, but a silent input must not be turned into a predicted level.
    EXPECT_EQ (LoudnessLearn::getPredictiveLookaheadInput (params, learn, scratch, -inf, 0, LOUDNESS_TYPE_MOMENTARY), -inf);
    params.setInt (IntParam::lookaheadModeV2, LOOKAHEAD_MODE_OFF, true);
    EXPECT_EQ (LoudnessLearn::getPredictiveLookaheadInput (params, learn, scratch, F, 0, LOUDNESS_TYPE_MOMENTARY), F);

    // With a real look-ahead window the prediction looks one step ahead.
    params.setBool (BoolParam::timingLowLatency, false, true);
    // The look-ahead mode was switched off just above and has to be restored, or the next check
    // would not be testing the window.
    params.setInt (IntParam::lookaheadModeV2, LOOKAHEAD_MODE_OFFSET, true);
    // The horizon of 400 ms has no effect here: without low latency there are no extra steps, and
    // the first step is -20 + 0.1.
    EXPECT_NEAR (LoudnessLearn::performPredictiveLookaheadInput (params, learn, scratch, F, 0, LOOKAHEAD_MODE_OFFSET, 400.0f),
                 -19.9f, 1.0e-4f);
}

//==============================================================================
TEST (LoudnessLearn, GlobalCorrectionStep)
{
    struct Case
    {
        const char* name;
        int source;                   // MeasurementSource
        LoudnessWindowType type;
        std::vector<float> levels;    // per output channel; -inf: nothing measured
        int outputChannels;
        float current;                // the correction in force
        bool learnEnabled, skip, holdCommitted;
        float target;
        bool expectedChange;
        float expected;
    };
    // The new correction is the target minus the level the output would have without the one in
    // force, within 12 dB. For -15.995 measured with 4.005 in force, that level is -20 and the
    // result 4, only 0.005 away from the current value and so ignored. With -16.012 and 3.988 the
    // level is again -20, but the change is 0.012 and is taken. A level of -40 would need 24 dB
    // and is held at 12.
    const Case cases[] = {
        { "average of -20 toward -16", 0, LOUDNESS_TYPE_MOMENTARY, { -20.0f, -20.0f }, 2, 0.0f, true, false, false, -16.0f, true, 4.0f },
        { "the mean of the channels", 0, LOUDNESS_TYPE_MOMENTARY, { -18.0f, -22.0f }, 2, 0.0f, true, false, false, -16.0f, true, 4.0f },
        { "limited to 12 dB", 0, LOUDNESS_TYPE_MOMENTARY, { -40.0f }, 1, 0.0f, true, false, false, -16.0f, true, 12.0f },
        // The meter measured these with the correction in force: -20 without it.
        { "within 0.01 dB nothing changes", 0, LOUDNESS_TYPE_MOMENTARY, { -15.995f }, 1, 4.005f, true, false, false, -16.0f, false, 4.005f },
        { "0.012 dB is a change", 0, LOUDNESS_TYPE_MOMENTARY, { -16.012f }, 1, 3.988f, true, false, false, -16.0f, true, 4.0f },
        { "integrated mode reads the current value", 1, LOUDNESS_TYPE_INTEGRATED, { -22.0f }, 1, 0.0f, true, false, false, -16.0f, true, 6.0f },
        { "a linked type reads the linked record", 0, LOUDNESS_TYPE_MOMENTARY_LINKED, { -19.0f }, 2, 0.0f, true, false, false, -16.0f, true, 3.0f },
        { "channels the meter lacks are left out", 0, LOUDNESS_TYPE_MOMENTARY, { -20.0f }, 3, 0.0f, true, false, false, -16.0f, true, 4.0f },
        { "nothing measured", 0, LOUDNESS_TYPE_MOMENTARY, { -inf }, 1, 1.0f, true, false, false, -16.0f, false, 1.0f },
        { "no target", 0, LOUDNESS_TYPE_MOMENTARY, { -20.0f }, 1, 1.0f, true, false, false, -inf, false, 1.0f },
        { "not learning", 0, LOUDNESS_TYPE_MOMENTARY, { -20.0f }, 1, 1.0f, false, false, false, -16.0f, false, 1.0f },
        { "low level in the block", 0, LOUDNESS_TYPE_MOMENTARY, { -20.0f }, 1, 1.0f, true, true, false, -16.0f, false, 1.0f },
        { "a committed value is held", 0, LOUDNESS_TYPE_MOMENTARY, { -20.0f }, 1, 1.0f, true, false, true, -16.0f, false, 1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LoudnessMeter meter;
        // The meter's arrays are indexed by algorithm, which a linked type shares with its
        // unlinked counterpart. Whether the linked record or the channels are read is decided
        // separately.
        const auto a = (std::size_t) loudnessAlgorithmOf (c.type);
        const auto fill = [&] (LoudnessMeter::LoudnessChannel& record, float level)
        {
            // A level that was not measured has a count of zero. The sum stays finite then, so the
            // average must be guarded by the count.
            record.count[a] = std::isfinite (level) ? 10.0f : 0.0f;
            record.sum[a] = std::isfinite (level) ? level * 10.0f : 0.0f;
            // The current value is stored beside the sum and count because the integrated source
            // reads it instead of the average.
            record.current[a] = level;
        };
        if (isLinkedLoudnessType (c.type))
        {
            // The channel list stays empty here, so reading the channels for a linked type would
            // find nothing measured.
            fill (meter.linked, c.levels[0]);
        }
        else
        {
            // The list follows the levels and not outputChannels, which leaves the meter short of
            // channels in one case.
            meter.perChannel.resize (c.levels.size());
            for (std::size_t i = 0; i < c.levels.size(); ++i)
                fill (meter.perChannel[i], c.levels[i]);
        }

        // "LRA Scaling": the target minus what the output meter measured less the
        // correction in force over the same values, as in every mode (below).
        GainwrightProcessState state;
        state.targetConfig.primary.toleranceMode = TOLERANCE_MODE_LRA_SCALING;
        auto& config = state.globalCorrectionConfig;
        config.measurementSource = (MeasurementSource) c.source;
        config.measurementLoudnessType = c.type;
        config.learnEnabled = c.learnEnabled;
        // The correction in force is held in the configuration, the target configuration and the
        // learn state. All three start out equal here.
        config.globalCorrectionGainDeltaDb = c.current;
        state.targetConfig.primary.targetLoudness = c.target;
        state.targetConfig.globalCorrectionGainDeltaDb = c.current;
        state.globalCorrectionLearnState.holdCommitted = c.holdCommitted;
        state.globalCorrectionLearnState.liveGainDeltaDb = c.current;

        // The three values must agree afterwards whether or not there was a change: the
        // configuration supplies the correction in force, and the target configuration holds the
        // value that was computed.
        EXPECT_EQ (LoudnessLearn::updateGlobalCorrectionGainDeltaDb (state, meter, c.outputChannels, c.skip), c.expectedChange);
        EXPECT_NEAR (config.globalCorrectionGainDeltaDb, c.expected, 1.0e-5f);
        EXPECT_NEAR (state.targetConfig.globalCorrectionGainDeltaDb, c.expected, 1.0e-5f);
        EXPECT_NEAR (state.globalCorrectionLearnState.liveGainDeltaDb, c.expected, 1.0e-5f);
        if (c.expectedChange)
        {
            // The displayed value is compared only after a change, since the setup above does not
            // give it the current correction.
            EXPECT_NEAR (state.globalCorrectionLearnState.displayGainDeltaDb, c.expected, 1.0e-5f);
        }
    }
}

TEST (LoudnessLearn, ACorrectionLandsASteadyOutputOnTheTargetWithoutALoop)
{
    // A steady output of -22 LUFS without a correction, target -16: every block
    // the meter averages one more value, measured with the correction in force.
    for (const auto mode : { TOLERANCE_MODE_DEAD_ZONE, TOLERANCE_MODE_LRA_SCALING, TOLERANCE_MODE_ADAPTIVE })
    {
        SCOPED_TRACE (mode);
        GainwrightProcessState state;
        state.targetConfig.primary = { mode, -16.0f, 6.0f };
        auto& config = state.globalCorrectionConfig;
        config.measurementSource = MEASUREMENT_SOURCE_OUTPUT_AVERAGE;
        config.measurementLoudnessType = LOUDNESS_TYPE_MOMENTARY;
        config.learnEnabled = true;

        LoudnessMeter meter;
        meter.perChannel.resize (1);
        auto& record = meter.perChannel[0];
        const auto a = (std::size_t) LOUDNESS_ALGORITHM_MOMENTARY;
        // Extends the running average by one value. An empty record starts from zero, whatever its
        // sum holds.
        const auto meterBlock = [&] (float value)
        {
            record.sum[a] = (record.count[a] > 0.0f ? record.sum[a] : 0.0f) + value;
            record.count[a] += 1.0f;
        };

        int changes = 0;
        for (int block = 0; block < 400; ++block)
        {
            // The first block measures -22 with no correction and learns 6 dB. The second measures
            // -16, so the mean is -19 while the mean correction behind it is 3: -19 - 3 is again
            // -22, and the 6 dB stand. Subtracting the latest 6 dB instead would give -25 and push
            // the correction up to 9.
            meterBlock (-22.0f + config.globalCorrectionGainDeltaDb);
            changes += LoudnessLearn::updateGlobalCorrectionGainDeltaDb (state, meter, 1, false) ? 1 : 0;
            config.globalCorrectionGainDeltaDb = state.targetConfig.globalCorrectionGainDeltaDb; // the next block's refresh
        }
        EXPECT_NEAR (config.globalCorrectionGainDeltaDb, 6.0f, 1.0e-3f); // not 3 dB, half the way
        // The only change is the first one. Another would mean that the correction reacts to its
        // own effect.
        EXPECT_EQ (changes, 1);

        // A meter that starts again averages the correction afresh: its mean of -16
        // was measured with the 6 dB in force, so nothing changes.
        record.sum[a] = -16.0f * 5.0f;
        record.count[a] = 5.0f;
        EXPECT_FALSE (LoudnessLearn::updateGlobalCorrectionGainDeltaDb (state, meter, 1, false));

        // In Dead Zone an export's measuring pass keeps its correction.
        if (mode != TOLERANCE_MODE_DEAD_ZONE)
            continue;
        state.globalCorrectionLearnState.correctionPass = true;
        // Without the pass flag this quiet value would matter: the mean drops to about -18.3,
        // which would ask for roughly 8.3 dB.
        meterBlock (-30.0f);
        EXPECT_FALSE (LoudnessLearn::updateGlobalCorrectionGainDeltaDb (state, meter, 1, false));
        EXPECT_FLOAT_EQ (state.targetConfig.globalCorrectionGainDeltaDb, 6.0f);
    }
}

TEST (LoudnessLearn, CompensationLearnSwitch)
{
    ParamsAt48k params;
    FloatRecorder recorder;
    params.listeners.attach (&recorder);
    GlobalCorrectionLearnState state;
    // A leftover value, so that the restart from zero can be seen.
    state.liveGainDeltaDb = 3.0f;

    // On: learning restarts from zero.
    params.setBool (BoolParam::compensationLearn, true, true);
    params.setInt (IntParam::compensationMode, COMPENSATION_MODE_INTEGRATED, true);
    // The mode is not passed in here; it is taken from the parameters into the learn state.
    LoudnessLearn::handleCompensationLearnChange (params, state, true);
    EXPECT_TRUE (state.learnEnabled);
    EXPECT_EQ (state.compensationMode.load(), COMPENSATION_MODE_INTEGRATED);
    EXPECT_EQ (state.liveGainDeltaDb, 0.0f);
    EXPECT_EQ (state.displayGainDeltaDb, 0.0f);
    EXPECT_EQ (state.resetCount, 1);

    struct OffCase
    {
        const char* name;
        float live;
        bool expectWrite;
        float expectedStored;
    };
    // The cases build on one another through the stored parameter. The first leaves 1.5, the
    // second is only 0.005 away and writes nothing, and the third differs from the same 1.5 by
    // 0.012. Changing their order would change what is expected.
    const OffCase offCases[] = {
        { "a learned 1.5 dB is committed", 1.5f, true, 1.5f },
        { "within 0.01 dB of the stored value: no write", 1.505f, false, 1.5f },
        { "0.012 dB from the stored value is committed", 1.512f, true, 1.512f },
    };
    for (const auto& c : offCases)
    {
        SCOPED_TRACE (c.name);
        // The parameters and the recorder are shared by the cases, so changes from the previous
        // one are dropped first.
        recorder.changes.clear();
        state.liveGainDeltaDb = c.live;
        params.setBool (BoolParam::compensationLearn, false, true);
        LoudnessLearn::handleCompensationLearnChange (params, state, false);

        ASSERT_EQ (recorder.changes.size(), c.expectWrite ? 1u : 0u);
        if (c.expectWrite)
        {
            EXPECT_EQ (recorder.changes[0].index, FloatParam::compensationGainDeltaDb);
            EXPECT_FALSE (recorder.changes[0].silent); // the parameter's own reactions run
        }
        EXPECT_FLOAT_EQ (params.floatValues[FloatParam::compensationGainDeltaDb], c.expectedStored);
        // The display shows the stored value even when nothing was written: 1.5 here, not the live
        // 1.505.
        EXPECT_FLOAT_EQ (state.displayGainDeltaDb, c.expectedStored);
        EXPECT_FALSE (state.learnEnabled);
        // Still the one restart from switching on; switching off does not count as another.
        EXPECT_EQ (state.resetCount, 1);
    }

    // The recorder is destroyed before the parameters, so it is taken off the list while both
    // still exist.
    params.listeners.detach (&recorder);
}

TEST (LoudnessLearn, CompensationModeSwitchAndHeldValue)
{
    struct Case
    {
        const char* name;
        bool learning, holdCommitted;
        float expectedLive;
        int expectedResets;
        bool expectedEnabled;
    };
    // A changed mode makes the value learned so far meaningless, so learning restarts, unless the
    // value is held or nothing is being learned. In those two cases the live 2 dB and the reset
    // count stay as they were.
    const Case cases[] = {
        { "while learning: restart in the new mode", true, false, 0.0f, 1, true },
        { "while not learning: only the mode", false, false, 2.0f, 0, false },
        { "a held value survives the restart", true, true, 2.0f, 0, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ParamsAt48k params;
        GlobalCorrectionLearnState state;
        state.liveGainDeltaDb = 2.0f;
        state.holdCommitted = c.holdCommitted;
        params.setBool (BoolParam::compensationLearn, c.learning, true);
        params.setInt (IntParam::compensationMode, COMPENSATION_MODE_INTEGRATED, true);

        LoudnessLearn::handleCompensationModeChange (params, state, COMPENSATION_MODE_INTEGRATED);
        EXPECT_EQ (state.compensationMode.load(), COMPENSATION_MODE_INTEGRATED);
        // Whether learning is on follows the compensationLearn parameter in each of these cases,
        // not the mode.
        EXPECT_EQ (state.learnEnabled, c.expectedEnabled);
        EXPECT_FLOAT_EQ (state.liveGainDeltaDb, c.expectedLive);
        EXPECT_EQ (state.resetCount, c.expectedResets);
    }

    // With a held value, switching learning on starts from the stored compensation.
    ParamsAt48k params;
    params.setFloat (FloatParam::compensationGainDeltaDb, 2.5f, true);
    params.setBool (BoolParam::compensationLearn, true, true);
    GlobalCorrectionLearnState state;
    // The hold replaces the usual restart from zero.
    state.holdCommitted = true;
    LoudnessLearn::handleCompensationLearnChange (params, state, true);
    EXPECT_FLOAT_EQ (state.liveGainDeltaDb, 2.5f);
    EXPECT_FLOAT_EQ (state.displayGainDeltaDb, 2.5f);
}

//==============================================================================
TEST (LoudnessLearn, LevelerDisplayState)
{
    LoudnessHistoryLevelerState levelerState;
    // Sets how many percentiles each channel keeps.
    levelerState.guardHistoryCount = 3;

    LoudnessHistoryLevelerState::ChannelState block;
    block.gainDeltaLatestDb = -2.0f;
    block.gainDeltaTargetLatestDb = -4.0f;
    block.guardedTargetGainDeltaDb = -1.0f;
    block.tailGuardActive = true;
    block.currentPercentile = 80.0f;
    block.percentileValid = true;

    // A negative channel writes entry 0; channel 3 on a list of one creates four entries.
    LoudnessLearn::updateChannelState (levelerState, -1, block);
    ASSERT_EQ (levelerState.channels.size(), 1u);
    EXPECT_TRUE (levelerState.channels[0].tailGuardActive);
    EXPECT_FLOAT_EQ (levelerState.channels[0].guardedTargetGainDeltaDb, -1.0f);

    // The tail guard is still set in this block, so the entry can only lose it because of the low
    // level.
    block.lowLevelActive = true;
    block.percentileValid = false;
    LoudnessLearn::updateChannelState (levelerState, 3, block);
    ASSERT_EQ (levelerState.channels.size(), 4u);
    // Taken after the list has grown to four entries. The later updates use the same channel and
    // do not grow it again, so the reference stays valid.
    const auto& entry = LoudnessLearn::getChannelState (levelerState, 3);
    EXPECT_FALSE (entry.tailGuardActive); // no guard shown in a low-level block
    EXPECT_FALSE (entry.transientGuardActive);
    // With no guard shown, the guarded target follows the plain target of -4 instead of the
    // block's -1.
    EXPECT_FLOAT_EQ (entry.guardedTargetGainDeltaDb, -4.0f);
    // The full length is reserved up front, so adding percentiles in later blocks needs no
    // allocation.
    EXPECT_EQ (entry.percentileHistory.capacity(), 3u);
    ASSERT_EQ (entry.percentileHistory.size(), 1u);
    // A block without a valid percentile still takes its place as NaN, which keeps one entry per
    // block.
    EXPECT_TRUE (std::isnan (entry.percentileHistory[0]));

    // The ring keeps the last guardHistoryCount percentiles.
    block.lowLevelActive = false;
    block.percentileValid = true;
    for (const float p : { 10.0f, 20.0f, 30.0f })
    {
        block.currentPercentile = p;
        LoudnessLearn::updateChannelState (levelerState, 3, block);
    }
    // Together with the NaN four values were written for three places. The oldest, the NaN, has
    // dropped out and 10 is now in front.
    ASSERT_EQ (entry.percentileHistory.size(), 3u);
    EXPECT_FLOAT_EQ (entry.percentileHistory.front(), 10.0f);
    EXPECT_FLOAT_EQ (entry.percentileHistory.back(), 30.0f);

    // Channels without an entry read the shared default state.
    EXPECT_EQ (&LoudnessLearn::getChannelState (levelerState, 5), &LoudnessLearn::getDefaultChannelState());
    EXPECT_EQ (&LoudnessLearn::getChannelState (levelerState, -1), &LoudnessLearn::getDefaultChannelState());
    // The shared state must stay at its defaults after the updates above, since any channel
    // without an entry shows it.
    EXPECT_FALSE (LoudnessLearn::getDefaultChannelState().percentileValid);
    EXPECT_TRUE (LoudnessLearn::getDefaultChannelState().percentileHistory.empty());
}
} // namespace loudness_learn_test
