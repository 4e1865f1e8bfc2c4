/*
 * GoogleTest cases that pin the arithmetic of the loudness predictor and the copy and reset rules
 * of the state around it. Blocks of loudness go in through observePredictiveLoudness, which
 * updates one channel's entry in a source or detector vector, and the predict calls read that
 * entry back for a given number of blocks ahead. The leveler has to be configured first, because
 * that sizes the per-channel vectors and sets the block duration that slopes are measured against.
 * Expected values are worked out by hand from the same formulas, so a change to a smoothing or
 * margin rule shows up here as a numeric mismatch.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/LoudnessLearnTypes.h"

namespace loudness_learn_types_test
{
namespace
{
constexpr float inf = std::numeric_limits<float>::infinity();
// Taken from the class, so the expected margins follow if the constant changes.
constexpr float z = LearnContextLeveler::predictionZ;

// One channel at 48 kHz with 480-sample blocks: 10 ms per block.
LearnContext makeLearnContext (int channels = 1, float sampleRate = 48000.0f)
{
    LearnContext learn;
    learn.leveler.configure (channels, 480, sampleRate);
    return learn;
}
} // namespace

TEST (LoudnessLearnTypes, FreshStatePredictsNothingAndOneObservationPredictsItself)
{
    auto learn = makeLearnContext();

    for (const auto mode : { LOOKAHEAD_MODE_PEAK, LOOKAHEAD_MODE_OFFSET })
    {
        EXPECT_EQ (learn.predictFutureSourceLoudness (0, 1, mode), -inf);
        EXPECT_EQ (learn.predictFutureDetectorLoudness (0, 1, mode), -inf);
    }

    auto& leveler = learn.leveler;
    // Source and detector histories are separate vectors, so each needs its own observation before
    // its prediction leaves -inf. One value gives no variance and no slope, which is why even the
    // peak form returns exactly -20.
    leveler.observePredictiveLoudness (leveler.sourcePredictiveStates, -20.0f, 0.4f, 0);
    leveler.observePredictiveLoudness (leveler.detectorPredictiveStates, -20.0f, 0.4f, 0);

    for (const auto mode : { LOOKAHEAD_MODE_PEAK, LOOKAHEAD_MODE_OFFSET })
    {
        EXPECT_FLOAT_EQ (learn.predictFutureSourceLoudness (0, 1, mode), -20.0f);
        EXPECT_FLOAT_EQ (learn.predictFutureDetectorLoudness (0, 1, mode), -20.0f);
    }

    // A channel without an entry observes nothing and predicts nothing.
    leveler.observePredictiveLoudness (leveler.sourcePredictiveStates, -10.0f, 0.4f, 1);
    EXPECT_EQ (learn.predictFutureSourceLoudness (1, 1, LOOKAHEAD_MODE_OFFSET), -inf);
    EXPECT_EQ (learn.predictFutureSourceLoudness (-1, 1, LOOKAHEAD_MODE_OFFSET), -inf);

    // A loudness that is not finite makes the entry fresh again.
    leveler.observePredictiveLoudness (leveler.sourcePredictiveStates, -inf, 0.4f, 0);
    EXPECT_FALSE (leveler.sourcePredictiveStates[0].valid);
    EXPECT_EQ (learn.predictFutureSourceLoudness (0, 1, LOOKAHEAD_MODE_OFFSET), -inf);
}

TEST (LoudnessLearnTypes, SteadyRiseConvergesToItsStep)
{
    for (const float step : { 0.5f, -0.25f, 0.05f })
    {
        SCOPED_TRACE (step);
        auto learn = makeLearnContext();
        auto& leveler = learn.leveler;

        float loudness = -40.0f;
        // At 10 ms per block, 3000 blocks are 30 s, or 75 time constants of 0.4 s, so the start-up
        // transient has died away before the checks.
        for (int block = 0; block < 3000; ++block, loudness += step)
            leveler.observePredictiveLoudness (leveler.sourcePredictiveStates, loudness, 0.4f, 0);

        const auto& s = leveler.sourcePredictiveStates[0];
        // The loop adds one more step after its final observation, so that step is taken off to
        // get the last loudness seen.
        const float last = loudness - step;
        EXPECT_NEAR (s.trend, step, 1.0e-4f);
        EXPECT_NEAR (s.variance, 0.0f, 1.0e-6f);
        // Trend is in dB per block and slope in dB per second: a step of 0.5 dB every 0.01 s gives
        // 50 dB/s.
        EXPECT_NEAR (s.slope, step / leveler.secondsPerBlock, 1.0e-2f);
        EXPECT_NEAR (s.slopeVariance, 0.0f, 1.0e-3f);
        EXPECT_NEAR (s.confidence, 1.0f, 1.0e-3f);

        // The plain prediction of step k is the last loudness plus k steps, never more than 12 dB away.
        for (const int k : { 1, 4, 20, 1000 })
        {
            // With a step of 0.5, k = 20 gives 10 dB and passes unclamped, while k = 1000 would
            // give 500 dB and stops at 12. The tolerance below grows with k because a small slope
            // error is multiplied by the horizon.
            const float change = std::clamp ((float) k * step, -12.0f, 12.0f);
            EXPECT_NEAR (learn.predictFutureSourceLoudness (0, k, LOOKAHEAD_MODE_OFFSET), last + change,
                         1.0e-3f * (float) k + 1.0e-3f);
        }
    }
}

TEST (LoudnessLearnTypes, SlopeSmoothingFollowsBlockAndTimeConstant)
{
    auto learn = makeLearnContext();
    auto& leveler = learn.leveler;
    // An assertion that ends the test, since the figures below hold only for 480 / 48000 = 0.01 s.
    ASSERT_FLOAT_EQ (leveler.secondsPerBlock, 0.01f);

    leveler.observePredictiveLoudness (leveler.sourcePredictiveStates, -30.0f, 0.4f, 0);
    leveler.observePredictiveLoudness (leveler.sourcePredictiveStates, -29.0f, 0.4f, 0);

    // One dB in 10 ms is 100 dB/s, of which the first step takes alpha = 1 - e^-0.025.
    EXPECT_NEAR (leveler.sourcePredictiveStates[0].slope / 100.0f, 0.02469f, 1.0e-5f);
    // That first slope stands out from its own noise only a little: the
    // confidence is (2 - alpha) / (2 - alpha + 4 tau / m) = 1.97531 / 161.97531.
    EXPECT_NEAR (leveler.sourcePredictiveStates[0].confidence, 0.012195f, 1.0e-5f);

    // Without a block duration (no sample rate) the rate is not learned.
    auto noRate = makeLearnContext (1, 0.0f);
    auto& s = noRate.leveler.sourcePredictiveStates;
    noRate.leveler.observePredictiveLoudness (s, -30.0f, 0.4f, 0);
    noRate.leveler.observePredictiveLoudness (s, -29.0f, 0.4f, 0);
    // The trend counts per block and needs no duration, so the 1 dB jump still moves it from 0 to
    // 0.1. The slope would have to divide by the duration, so it and its confidence stay at zero.
    EXPECT_FLOAT_EQ (s[0].trend, 0.1f);
    EXPECT_EQ (s[0].slope, 0.0f);
    EXPECT_EQ (s[0].confidence, 0.0f);
}

TEST (LoudnessLearnTypes, PeakAndFloorFormsAddTheVarianceMargin)
{
    // Filled by hand so that slope, confidence and variance are exact and independent of the
    // smoothing.
    LearnContextLeveler::PredictiveState s;
    s.valid = true;
    s.lastLoudness = -20.0f;
    s.variance = 4.0f;
    s.slope = 2.0f;
    s.confidence = 0.5f;
    const float m = 0.01f;

    for (const int k : { 1, 4, 9, 16 })
    {
        SCOPED_TRACE (k);
        // The slope is scaled by its confidence before it is extended: for k = 4 this is 0.5 * 2 *
        // 4 * 0.01 = 0.04 dB.
        const float expected = 0.5f * 2.0f * (float) k * m;
        // The 2 is the square root of the variance 4. The margin grows with the square root of the
        // horizon, so k = 16 has twice the margin of k = 4.
        const float margin = z * 2.0f * std::sqrt ((float) k);
        const float plain = LearnContextLeveler::predictLoudness (s, m, k, LOOKAHEAD_MODE_AVG);
        const float peak = LearnContextLeveler::predictLoudness (s, m, k, LOOKAHEAD_MODE_PEAK);
        const float floor = LearnContextLeveler::predictLoudness (s, m, k, LOOKAHEAD_MODE_FLOOR);

        EXPECT_FLOAT_EQ (plain, -20.0f + expected);
        // The limit applies to the sum of drift and margin, not to each part. One bound is enough
        // here because the drift is small and positive, at most 0.16 dB.
        EXPECT_FLOAT_EQ (peak, -20.0f + std::min (expected + margin, 12.0f));
        EXPECT_FLOAT_EQ (floor, -20.0f + std::max (expected - margin, -12.0f));
        EXPECT_GE (peak, plain);
        EXPECT_LE (floor, plain);
    }

    // No look-ahead predicts the last loudness; a horizon below one block is the next block.
    EXPECT_EQ (LearnContextLeveler::predictLoudness (s, m, 16, LOOKAHEAD_MODE_OFF), -20.0f);
    // Unless the horizon is raised to one block, -3 would put a negative number under the square
    // root.
    for (const int k : { 0, -3 })
        EXPECT_FLOAT_EQ (LearnContextLeveler::predictLoudness (s, m, k, LOOKAHEAD_MODE_PEAK),
                         LearnContextLeveler::predictLoudness (s, m, 1, LOOKAHEAD_MODE_PEAK));
}

TEST (LoudnessLearnTypes, ResetsAndSizing)
{
    auto learn = makeLearnContext (2);
    auto& leveler = learn.leveler;
    learn.learned = true;
    leveler.lraState = { -20.0f, 6.0f };
    leveler.lraStates[1] = { -18.0f, 2.0f };
    leveler.observePredictiveLoudness (leveler.sourcePredictiveStates, -20.0f, 0.4f, 0);
    leveler.observePredictiveLoudness (leveler.detectorPredictiveStates, -20.0f, 0.4f, 1);

    // The gain law reads a channel's own window, else the stream's.
    EXPECT_FLOAT_EQ (leveler.getLraState (1).loudness, -18.0f);
    // Index 5 lies outside the two entries, so the stream's -20 is read instead.
    EXPECT_FLOAT_EQ (leveler.getLraState (5).loudness, -20.0f);
    EXPECT_FALSE (leveler.getLraState (0).isUsable());
    EXPECT_TRUE (leveler.getLraState (1).isUsable());

    // The same count keeps the entries; a copy copies every field.
    leveler.configure (2, 480, 48000.0f);
    EXPECT_TRUE (leveler.sourcePredictiveStates[0].valid);
    const LearnContext copy = learn;
    EXPECT_TRUE (copy.learned);
    EXPECT_FLOAT_EQ (copy.leveler.lraStates[1].range, 2.0f);
    EXPECT_TRUE (copy.leveler.detectorPredictiveStates[1].valid);

    leveler.resetPredictiveState (0);
    EXPECT_FALSE (leveler.sourcePredictiveStates[0].valid);
    EXPECT_TRUE (leveler.detectorPredictiveStates[1].valid);

    learn.reset();
    // The leveler reference still points into the reset context. Contents go back to fresh values
    // while the vectors keep their two entries, so no new configure call is needed.
    EXPECT_FALSE (learn.learned);
    EXPECT_EQ (leveler.lraState.loudness, -inf);
    EXPECT_EQ (leveler.lraStates[1].range, -inf);
    EXPECT_FALSE (leveler.detectorPredictiveStates[1].valid);
    EXPECT_EQ (leveler.lraStates.size(), 2u);

    // Another count refills all three vectors with fresh entries.
    leveler.observePredictiveLoudness (leveler.sourcePredictiveStates, -20.0f, 0.4f, 0);
    leveler.configure (3, 512, 48000.0f);
    EXPECT_EQ (leveler.sourcePredictiveStates.size(), 3u);
    EXPECT_EQ (leveler.detectorPredictiveStates.size(), 3u);
    EXPECT_EQ (leveler.lraStates.size(), 3u);
    EXPECT_FALSE (leveler.sourcePredictiveStates[0].valid);
    EXPECT_FLOAT_EQ (leveler.secondsPerBlock, 512.0f / 48000.0f);
}

TEST (LoudnessLearnTypes, GlobalCorrectionLearnStateCopiesItsAtomics)
{
    // Atomics cannot be copied by default, so the copy has to load each one, and a field left out
    // would silently keep its default. The values set here therefore differ from the fresh ones,
    // and the untouched correctionPass checks that false carries over too.
    GlobalCorrectionLearnState state;
    state.compensationMode = COMPENSATION_MODE_INTEGRATED;
    state.liveGainDeltaDb = 1.5f;
    state.resetCount.fetch_add (2);
    state.holdCommitted = true;

    const GlobalCorrectionLearnState copy = state;
    EXPECT_EQ (copy.compensationMode.load(), COMPENSATION_MODE_INTEGRATED);
    EXPECT_FLOAT_EQ (copy.liveGainDeltaDb, 1.5f);
    EXPECT_EQ (copy.resetCount, 2);
    EXPECT_TRUE (copy.holdCommitted);
    EXPECT_FALSE (copy.correctionPass);
}
} // namespace loudness_learn_types_test
