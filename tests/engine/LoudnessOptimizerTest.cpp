/*
 * Runs the loudness optimizer of a complete engine on source values placed straight into its
 * timeline, and reads the results back from the same blocks. A run turns the source loudness of
 * each block into its rank within the source range, stored as the normal measurement. The work
 * goes on while the test thread sleeps, so the tests poll the engine state or call stopOptimizing
 * before reading results. A listener records the state changes, and its list and the timeline are
 * both accessed under locks.
 */
#include "engine/Loudness.h"
#include "settings/PluginGlobalsStorage.h"
#include <gtest/gtest.h>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace loudness_optimizer_test
{
namespace
{
// Stands for a block without a value: as a source it is left out of the ranking, and as a result
// it shows that nothing was written.
constexpr float none = -std::numeric_limits<float>::infinity();

// The lock lets changes be announced from a thread other than the one that calls take. States are
// kept as plain ints so they can be compared with number pairs.
struct StateListener : LoudnessListener
{
    void optimizationStateChanged (OptimizationState oldState, OptimizationState newState) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        changes.emplace_back (oldState, newState);
    }

    // Hands over the list and leaves it empty, so each call returns only the changes since the
    // previous one.
    std::vector<std::pair<int, int>> take()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return std::exchange (changes, {});
    }

    std::mutex mutex;
    std::vector<std::pair<int, int>> changes;
};

class LoudnessOptimizerTest : public ::testing::Test
{
protected:
    // With analyzeAll and channelLink off and timing mode 0, a run works on the momentary type,
    // the one the helpers below fill and read.
    void SetUp() override
    {
        engine.updatePlayback (48000.0, 512, 2, 2);
        engine.setBool (BoolParam::analyzeAll, false, true);
        engine.setInt (IntParam::timingModeV3, 0, true);
        engine.setBool (BoolParam::channelLink, false, true);
        engine.loudnessListeners.attach (&listener);
    }

    // The listener is declared after the engine and so is destroyed before it. Without the detach,
    // the engine would briefly hold a pointer to a dead object.
    void TearDown() override { engine.loudnessListeners.detach (&listener); }

    void setSources (const std::vector<float>& values)
    {
        Loudness::TimelineProtector::Lock lock (engine.timeline);
        lock->timeline.initialize (2);
        // The blocks must exist before the loop asks for their measurements. Only channel 0
        // receives values.
        lock->timeline.ensureBlockCount ((int) values.size());
        for (int b = 0; b < (int) values.size(); ++b)
            lock->timeline.getMeasurement (b, LOUDNESS_TYPE_MOMENTARY, 0)->setMeasurement (MEASUREMENT_TYPE_SOURCE, values[(size_t) b]);
    }

    std::vector<float> normals (MeasurementType m = MEASUREMENT_TYPE_NORMAL)
    {
        Loudness::TimelineProtector::Lock lock (engine.timeline);
        std::vector<float> result;
        for (int b = 0; b < lock->timeline.getBlockCount(); ++b)
            result.push_back (lock->timeline.getMeasurement (b, LOUDNESS_TYPE_MOMENTARY, 0)->getMeasurement (m));
        return result;
    }

    // Polls for at least 10 seconds in all (2000 times 5 ms), then reads the state once more for
    // the answer. A state that passes between two polls can be missed, so wait only for one that
    // lasts, such as FINISHED.
    bool waitForState (OptimizationState wanted)
    {
        for (int i = 0; i < 2000 && engine.getOptimizationState() != wanted; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        return engine.getOptimizationState() == wanted;
    }

    // Must be declared before the engine, which is constructed from it.
    PluginGlobalsStorage storage { juce::File(), "Orlek-settings-optimizer-test" };
    Loudness engine { storage };
    StateListener listener;
};

TEST_F (LoudnessOptimizerTest, PairsFollowAnalyzeAllAndCurrentType)
{
    engine.setBool (BoolParam::channelLink, true, true);
    engine.setInt (IntParam::timingModeV3, 3, true);
    const std::vector<std::pair<LoudnessWindowType, int>> linkedShort { { LOUDNESS_TYPE_SHORT_TERM_LINKED, 0 } };
    EXPECT_EQ (engine.getOptimizationPairs (2), linkedShort);

    engine.setBool (BoolParam::analyzeAll, true, true);
    const auto pairs = engine.getOptimizationPairs (2);
    ASSERT_EQ (pairs.size(), 18u);
    // The per-channel types come first, each for channel 0 and then channel 1, which fills
    // positions 0 to 11. The linked types follow, once each with channel 0. Position 7, for
    // instance, is type 2 on channel 1.
    const int expectedTypes[] = { 0, 0, 1, 1, 10, 10, 2, 2, 3, 3, 4, 4, 5, 6, 11, 7, 8, 9 };
    for (size_t i = 0; i < pairs.size(); ++i)
    {
        EXPECT_EQ ((int) pairs[i].first, expectedTypes[i]);
        EXPECT_EQ (pairs[i].second, i < 12 ? (int) i % 2 : 0);
    }
}

TEST_F (LoudnessOptimizerTest, PercentilesAgainstSourceRange)
{
    struct Case
    {
        float lower, upper;
        std::vector<float> sources, expected;
    };

    // Ranks run from 0 for the lowest block inside the range to 1 for the highest, so the middle
    // one of three gets 1/2. Equal values share a rank. With range -25 to 0, the source -30 lies
    // below and gets 0, while 5 lies above and gets 2. When just one block is inside, all three
    // get 0, even the one above the range.
    const Case cases[] = {
        { -70.0f, 0.0f, { -30.0f, -20.0f, -10.0f }, { 0.0f, 0.5f, 1.0f } },
        { -70.0f, 0.0f, { -20.0f, -20.0f, -10.0f }, { 0.0f, 0.0f, 1.0f } },
        { -25.0f, 0.0f, { -30.0f, -20.0f, -10.0f, 5.0f }, { 0.0f, 0.0f, 1.0f, 2.0f } },
        { -70.0f, 0.0f, { -12.0f, none, -15.0f }, { 1.0f, none, 0.0f } },
        { -25.0f, -15.0f, { -30.0f, -20.0f, -10.0f }, { 0.0f, 0.0f, 0.0f } }, // one valid block
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.lower));
        engine.setSourceMin (c.lower, LOUDNESS_TYPE_MOMENTARY);
        engine.setSourceMax (c.upper, LOUDNESS_TYPE_MOMENTARY);
        setSources (c.sources);

        engine.startOptimizing();
        ASSERT_TRUE (waitForState (OPTIMIZATION_STATE_FINISHED));

        EXPECT_EQ (normals(), c.expected);
        for (const float output : normals (MEASUREMENT_TYPE_OUTPUT))
            EXPECT_EQ (output, none);
        EXPECT_EQ (normals (MEASUREMENT_TYPE_SOURCE), c.sources);
        // Leaves FINISHED, so the wait in the next case can't be met by this run.
        engine.clearOptimization();
    }
}

TEST_F (LoudnessOptimizerTest, ListenerSeesTransitionsOfRunAndCancel)
{
    setSources ({ -30.0f, -20.0f });
    // Drops whatever was announced earlier, so the list below starts with this run.
    listener.take();

    engine.startOptimizing();
    ASSERT_TRUE (waitForState (OPTIMIZATION_STATE_FINISHED));
    engine.clearOptimization();
    // A first run starts from state 0 and passes through ANALYZED (3) before OPTIMIZING (4) and
    // FINISHED (5). Clearing goes back to 3, not to 0.
    const std::vector<std::pair<int, int>> run { { 0, 3 }, { 3, 4 }, { 4, 5 }, { 5, 3 } };
    EXPECT_EQ (listener.take(), run);

    // Refused at the first call: nothing is written and the state stays until stopped.
    std::vector<float> many (200000);
    // Repeats 500 levels from -60 to about -10.1 in steps of 0.1, each of them 400 times.
    for (size_t b = 0; b < many.size(); ++b)
        many[b] = -60.0f + (float) (b % 500) * 0.1f;
    setSources (many);

    std::vector<float> seen;
    // Returning false from the progress callback refuses the run. The vector is read only after
    // stopOptimizing has returned.
    engine.startOptimizing (false, false, [&] (float done) { seen.push_back (done); return false; });
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    EXPECT_EQ (engine.getOptimizationState(), OPTIMIZATION_STATE_OPTIMIZING);
    engine.stopOptimizing();
    EXPECT_EQ (engine.getOptimizationState(), OPTIMIZATION_STATE_ANALYZED);
    // The run starts at 3 because clearOptimization left the state there, and a refused run goes
    // back without reaching 5.
    const std::vector<std::pair<int, int>> cancelled { { 3, 4 }, { 4, 3 } };
    EXPECT_EQ (listener.take(), cancelled);
    ASSERT_FALSE (seen.empty());
    for (const float n : normals())
        ASSERT_EQ (n, none);

    // stopOptimizing during a run returns after the result was written.
    std::vector<float> progress;
    engine.startOptimizing (false, false, [&] (float done) { progress.push_back (done); return true; });
    engine.stopOptimizing();
    EXPECT_EQ (engine.getOptimizationState(), OPTIMIZATION_STATE_ANALYZED);
    // Block 0 holds -60, the lowest level, so its rank is 0. Had the run been dropped instead of
    // completed, it would still read none.
    EXPECT_EQ (normals()[0], 0.0f);
    for (size_t i = 1; i < progress.size(); ++i)
        EXPECT_LE (progress[i - 1], progress[i]);
    for (const float p : progress)
        EXPECT_TRUE (p >= 0.0f && p <= 1.0f);
}
} // namespace
} // namespace loudness_optimizer_test
