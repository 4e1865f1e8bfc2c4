/*
 * Learns per channel how loudness moves from block to block and extrapolates it a number of blocks
 * ahead. configure comes first: it sizes the per-channel vectors and sets secondsPerBlock, which
 * both learning and prediction read. Each observed loudness then updates one PredictiveState, and
 * predictLoudness combines its slope, confidence and variance into a bounded change added to the
 * last loudness. LearnContext forwards to the same predictor with either the source or the
 * detector vector.
 */
#include "engine/LoudnessLearnTypes.h"

#include <algorithm>
#include <cmath>

namespace
{
using LoudnessCommon::minusInfinity;

// Limits a predicted change: -12 below the range, else at most 12 (a NaN stays NaN).
float limitPredictedChange (float change) noexcept
{
    if (change < -LearnContextLeveler::maxPredictionDb)
        return -LearnContextLeveler::maxPredictionDb;
    // The argument order matters: std::min returns its first argument unless the second is
    // smaller, so a NaN passes through, while swapped arguments would turn it into 12.
    return std::min (change, LearnContextLeveler::maxPredictionDb);
}
} // namespace

//==============================================================================
bool LearnContextLeveler::LraState::isUsable() const noexcept
{
    return std::isfinite (loudness) && std::isfinite (range) && range >= 0.0f;
}

void LearnContextLeveler::observePredictiveLoudness (std::vector<PredictiveState>& states, float loudness,
                                                     float timeConstantSeconds, int channel)
{
    if (channel < 0 || (std::size_t) channel >= states.size())
        return;

    auto& s = states[(std::size_t) channel];

    // A loudness of -inf or NaN drops the whole model, so the next finite value starts afresh and
    // no infinite delta enters the averages.
    if (! std::isfinite (loudness))
    {
        s = PredictiveState();
        return;
    }

    if (! s.valid)
    {
        // The first finite value only sets the anchor. Confidence and variance are still 0, so
        // until the next observation each mode predicts exactly this loudness.
        s = PredictiveState();
        s.valid = true;
        s.lastLoudness = loudness;
        return;
    }

    const float delta = loudness - s.lastLoudness;
    s.lastLoudness = loudness;

    // The error is taken against the trend before its update. From a fresh state, a step from -20
    // to -19 gives delta 1 and error 1, hence trend 0.1 and variance 0.1.
    const float error = delta - s.trend;
    s.trend += 0.1f * error;
    s.variance = std::max (0.0f, 0.9f * s.variance + 0.1f * error * error);

    // Without a block duration or a time constant there is no rate to learn;
    // the slope keeps what it learned before.
    const float m = secondsPerBlock;
    const float tau = timeConstantSeconds;
    if (! (tau > 0.0f && m > 0.0f))
        return;

    // The exponential form ties the smoothing to time rather than to block count: with m = 0.01 s
    // and tau = 1 s, alpha is about 0.00995.
    const float alpha = 1.0f - std::exp (-m / tau);
    const float r = delta / m - s.slope;
    s.slope += alpha * r;
    s.slopeVariance = std::max (0.0f, (1.0f - alpha) * s.slopeVariance + alpha * r * r);

    // The slope's own noise, as the variance of its smoothed estimate, against the slope.
    const float d = s.slopeVariance * alpha / (2.0f - alpha) * (tau / m) * 4.0f + s.slope * s.slope;
    // For blocks much shorter than tau the noise term is close to twice slopeVariance, so slope 2
    // with slopeVariance 2 gives about 4 / (4 + 4) = 0.5. The test avoids 0 / 0 while the loudness
    // has not moved.
    s.confidence = d > 0.0f ? s.slope * s.slope / d : 0.0f;
}

float LearnContextLeveler::predictLoudness (const PredictiveState& state, float secondsPerBlock, int steps,
                                            LookaheadMode mode) noexcept
{
    if (! state.valid)
        return minusInfinity;

    // Without look-ahead the loudness stays where it was last heard.
    if (mode == LOOKAHEAD_MODE_OFF)
        return state.lastLoudness;

    // The nearest horizon is the next block.
    const float k = (float) std::max (steps, 1);
    // Confidence scales the slope down: 0.5 * 2 dB per second * 10 steps * 0.1 s gives 1 dB.
    const float expected = state.confidence * state.slope * k * secondsPerBlock;
    // The margin grows with the square root of the horizon, as for independent block changes:
    // variance 1 over 4 steps gives about 3.29 dB.
    const float margin = predictionZ * std::sqrt (std::max (state.variance, 0.0f)) * std::sqrt (k);

    float change = expected;
    if (mode == LOOKAHEAD_MODE_PEAK)
        change = expected + margin;
    else if (mode == LOOKAHEAD_MODE_FLOOR)
        change = expected - margin;

    // The limit applies to slope and margin together, so a wide margin cannot push the result
    // beyond it either.
    return state.lastLoudness + limitPredictedChange (change);
}

float LearnContextLeveler::predictLoudness (const std::vector<PredictiveState>& states, int channel, int steps,
                                            LookaheadMode mode) const noexcept
{
    if (channel < 0 || (std::size_t) channel >= states.size())
        return minusInfinity;

    return predictLoudness (states[(std::size_t) channel], secondsPerBlock, steps, mode);
}

const LearnContextLeveler::LraState& LearnContextLeveler::getLraState (int channel) const noexcept
{
    // The returned reference may point into lraStates, so it must not be kept across a
    // resizeChannels call that refills the vectors.
    if (channel >= 0 && (std::size_t) channel < lraStates.size())
        return lraStates[(std::size_t) channel];
    return lraState;
}

void LearnContextLeveler::reset() noexcept
{
    lraState = LraState();
    // Filling in place keeps the sizes and leaves secondsPerBlock alone, so learning can resume
    // without another configure.
    std::fill (lraStates.begin(), lraStates.end(), LraState());
    resetPredictiveStates();
}

void LearnContextLeveler::resetPredictiveStates() noexcept
{
    std::fill (sourcePredictiveStates.begin(), sourcePredictiveStates.end(), PredictiveState());
    std::fill (detectorPredictiveStates.begin(), detectorPredictiveStates.end(), PredictiveState());
}

void LearnContextLeveler::resetPredictiveState (int channel) noexcept
{
    if (channel < 0)
        return;

    const auto index = (std::size_t) channel;
    if (index < sourcePredictiveStates.size())
        sourcePredictiveStates[index] = PredictiveState();
    if (index < detectorPredictiveStates.size())
        detectorPredictiveStates[index] = PredictiveState();
}

void LearnContextLeveler::resizeChannels (int channelCount)
{
    const auto count = (std::size_t) std::max (channelCount, 0);

    // With matching sizes everything learned survives, so configuring again with the same channel
    // count changes only secondsPerBlock.
    if (lraStates.size() == count && sourcePredictiveStates.size() == count
        && detectorPredictiveStates.size() == count)
        return;

    lraStates.assign (count, LraState());
    sourcePredictiveStates.assign (count, PredictiveState());
    detectorPredictiveStates.assign (count, PredictiveState());
}

void LearnContextLeveler::configure (int channelCount, int blockSize, float sampleRate)
{
    resizeChannels (channelCount);
    // 480 samples at 48000 give 0.01 s. At 0 the slope stops learning and the expected change is
    // 0, leaving only the margin.
    secondsPerBlock = sampleRate > 0.0f ? (float) blockSize / sampleRate : 0.0f;
}

//==============================================================================
float LearnContext::predictFutureSourceLoudness (int channel, int steps, LookaheadMode mode) const noexcept
{
    return leveler.predictLoudness (leveler.sourcePredictiveStates, channel, steps, mode);
}

float LearnContext::predictFutureDetectorLoudness (int channel, int steps, LookaheadMode mode) const noexcept
{
    return leveler.predictLoudness (leveler.detectorPredictiveStates, channel, steps, mode);
}

void LearnContext::reset() noexcept
{
    learned = false;
    leveler.reset();
}

void LearnContext::resetLearnedWindows() noexcept
{
    learned = false;
    leveler.lraState = LearnContextLeveler::LraState();
    std::fill (leveler.lraStates.begin(), leveler.lraStates.end(), LearnContextLeveler::LraState());
}
