// The limiter's demands from a block timeline of peaks (hand-computed cases and
// a generated burst driven through a small gain ramp), and the gain-reduction
// meter record it feeds.
#include "engine/LoudnessLimiterMeterFeature.h"
#include "engine/LoudnessLookaheadFeature.h"
#include "records/LoudnessTimeline.h"

#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace loudness_lookahead_limiter_test
{
namespace
{
// Negative, it is a block without a peak; positive, as a slope, it means that the limiter sets no
// bound on how fast the gain may rise.
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr int blockSize = 64;

// A one-channel analysed timeline whose Peak column holds the given detector
// peaks (and main-source peaks when given).
LoudnessTimeline makePeakTimeline (const std::vector<float>& peaks, const std::vector<float>& mainPeaks = {})
{
    // Row b is block b, so a list of peaks reads as consecutive blocks in time.
    LoudnessTimeline timeline;
    timeline.initialize (1);
    timeline.ensureBlockCount ((int) peaks.size());

    for (size_t b = 0; b < peaks.size(); ++b)
    {
        auto* m = timeline.getMeasurement ((int) b, LOUDNESS_TYPE_PEAK, 0);
        m->setMeasurement (MEASUREMENT_TYPE_SOURCE, peaks[b]);
        // The main-source list may be shorter or empty. Rows beyond its end keep the value the
        // timeline gave them when they were created.
        if (b < mainPeaks.size())
            m->setMeasurement (MEASUREMENT_TYPE_NORMAL, mainPeaks[b]);
    }

    return timeline;
}

// The tolerance has to stay this small because slopes are in dB per sample: the smallest one
// expected, -0.005 / 64, is about -0.00008 and must still differ from 0.
void expectValue (float expected, float actual)
{
    if (std::isfinite (expected))
        EXPECT_NEAR (expected, actual, 1.0e-5f);
    else
        EXPECT_EQ (expected, actual);
}
} // namespace

//==============================================================================
TEST (LoudnessLookaheadLimiter, DemandsFromHandComputedPeaks)
{
    const float b = (float) blockSize;

    struct Case
    {
        const char* name;
        // The gain offset is added to the peaks before they are compared with the ceiling: a peak
        // of -5 with an offset of 3 counts as -2.
        float threshold, ceiling, gainOffset;
        std::vector<float> peaks;     // steps 0, 1, ... from the block itself
        std::vector<float> mainPeaks; // the main source's, with the sidechain on
        // In blocks, fractions allowed, and converted to samples for the call. 2.9 does not reach
        // a peak at step 3, while 3 does.
        float lookaheadBlocks;
        // Immediate is a step in dB, zero or negative. Slope is the highest gain change allowed
        // per sample, and a negative one forces the gain down. Make-up is what gets added to the
        // target.
        float immediate, slope, makeUp;
    };

    // Reductions aim 0.01 dB below the ceiling. A next-block peak of -0.5 needs -1.01 + 0.5 =
    // -0.51 at once and then leaves no room to rise. A peak of -2 at step 3 leaves 0.99 dB to be
    // spent over the two blocks before it, and a peak of +1 at step 2 needs -2.01 within one
    // block. At -1.005 the ceiling of -1 is not exceeded, so only the slope turns slightly
    // negative.
    const Case cases[] {
        { "next block over the ceiling", -1, -1, 0, { -inf, -0.5f, -inf, -inf }, {}, 4, -0.51f, 0, 0 },
        { "block itself over the ceiling", -1, -1, 0, { -0.5f, -inf, -inf }, {}, 0, -0.51f, 0, 0 },
        { "peak three blocks ahead", -1, -1, 0, { -inf, -inf, -inf, -2, -inf }, {}, 3, 0, 0.99f / (2 * b), 0 },
        { "beyond the look-ahead", -1, -1, 0, { -inf, -inf, -inf, -2 }, {}, 2.9f, 0, inf, 0 },
        { "next block near the ceiling", -1, -1, 0, { -inf, -2, -inf }, {}, 1, 0, 0.99f / b, 0 },
        { "gain offset counts", -1, -1, 3, { -inf, -5, -inf }, {}, 1, 0, 0.99f / b, 0 },
        { "within the margin is no reduction", -1, -1, 0, { -inf, -1.005f, -inf }, {}, 1, 0, -0.005f / b, 0 },
        { "a coming peak forces the gain down", -1, -1, 0, { -inf, -inf, 1 }, {}, 2, 0, -2.01f / b, 0 },
        { "ceiling make-up", -6, -1, 0, { -inf, -inf }, {}, 2, 0, inf, 5 },
        { "silence", -1, -1, 0, { -inf, -inf, -inf }, {}, 3, 0, inf, 0 },
        { "sidechain takes the main source", -1, -1, 0, { -inf, -10 }, { -inf, -0.5f }, 1, -0.51f, 0, 0 },
        { "sidechain falls back to the detector", -1, -1, 0, { -inf, -0.5f }, { -inf, -inf }, 1, -0.51f, 0, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto timeline = makePeakTimeline (c.peaks, c.mainPeaks);
        const LoudnessLookaheadSource source { &timeline, 0, (int) c.peaks.size(), 0, false };

        LimiterState state;
        state.prepare (c.threshold, c.ceiling, c.gainOffset);
        // Starts at 2 rather than 0 to show that the make-up is added to the target and does not
        // replace it: threshold -6 and ceiling -1 give 2 + 5 = 7.
        float target = 2.0f;
        // The sidechain is on exactly when the case lists main-source peaks. A main-source peak of
        // -inf then falls back to the detector's.
        LoudnessLookaheadFeature::evaluateLimiting (state, source, LOUDNESS_TYPE_PEAK, 0, c.lookaheadBlocks * b,
                                                    blockSize, ! c.mainPeaks.empty(), target);

        expectValue (c.immediate, state.immediateReductionDb);
        expectValue (c.slope, state.maxSlopeDbPerSample);
        expectValue (2.0f + c.makeUp, target);
    }
}

TEST (LoudnessLookaheadLimiter, RingWrapsByWhatTheTimelineStoresAndNothingCarriesOver)
{
    // Ring of four blocks, the block in hand at 3: step 1 is block 0.
    const auto timeline = makePeakTimeline ({ -0.5f, -inf, -inf, -inf });
    // Claims 99 blocks while the timeline stores four. Wrapping must use the stored count, (3 + 1)
    // % 4 = 0, to find the peak in block 0.
    const LoudnessLookaheadSource source { &timeline, 3, 99, 50, true };

    LimiterState state;
    state.window.initialize (8, 1); // as a reconfiguration leaves it
    float target = 0.0f;
    state.prepare (-1, -1, 0);
    // A look-ahead of 0 samples still covers the next block, whose peak produces the reduction.
    LoudnessLookaheadFeature::evaluateLimiting (state, source, LOUDNESS_TYPE_PEAK, 0, 0, blockSize, false, target);
    EXPECT_NEAR (state.immediateReductionDb, -0.51f, 1.0e-5f);

    const auto quiet = makePeakTimeline ({ -inf, -inf, -inf, -inf });
    const LoudnessLookaheadSource quietSource { &quiet, 3, 4, 50, true };
    // The same state is used again without reinitialising its window, which last saw the -0.5
    // peak. A leftover entry would ask for a reduction on silent input.
    state.prepare (-1, -1, 0);
    LoudnessLookaheadFeature::evaluateLimiting (state, quietSource, LOUDNESS_TYPE_PEAK, 0, 0, blockSize, false, target);
    EXPECT_EQ (state.immediateReductionDb, 0.0f) << "the window starts empty on every call";
    EXPECT_EQ (state.maxSlopeDbPerSample, inf);

    const LoudnessTimeline empty;
    // The source claims four blocks but the timeline was never initialised, so no row may be read.
    const LoudnessLookaheadSource emptySource { &empty, 0, 4, 0, true };
    state.prepare (-1, -1, 0);
    LoudnessLookaheadFeature::evaluateLimiting (state, emptySource, LOUDNESS_TYPE_PEAK, 0, 256, blockSize, false, target);
    EXPECT_EQ (state.maxSlopeDbPerSample, inf) << "a timeline without blocks has no peaks";
}

// A burst above the ceiling, levelled by +8 dB, through a gain ramp that obeys
// the limiter's demands as the block processing does: the output never exceeds
// the ceiling, a look-ahead of two or more blocks ducks the gain smoothly, and
// the gain returns to its target after the burst.
TEST (LoudnessLookaheadLimiter, BurstNeverExceedsTheCeilingAndGainRecovers)
{
    constexpr double sampleRate = 48000.0;
    constexpr float levelDb = 8.0f;
    constexpr float attackSamples = 240.0f, releaseSamples = 2400.0f;
    // At 8 dB of gain the quiet parts sit at -4 and the burst at +5, so only the burst must be
    // brought down, by about 6 dB. The long tail gives the release time to finish.
    const auto input = testsignals::sineSteps (1, sampleRate, 1000.0, { { -12.0, 0.2 }, { -3.0, 0.05 }, { -12.0, 0.5 } });
    // Whole blocks only; samples left over at the end are not processed.
    const int blocks = (int) input.size() / blockSize;

    std::vector<float> peaks;
    for (int k = 0; k < blocks; ++k)
    {
        float peak = 0.0f;
        for (int i = 0; i < blockSize; ++i)
            peak = std::max (peak, std::abs (input[(size_t) (k * blockSize + i)]));
        // Converted to dB, as the timeline holds it. A block of zeros would give -inf, the same
        // mark as "no peak".
        peaks.push_back (20.0f * std::log10 (peak));
    }
    const auto timeline = makePeakTimeline (peaks);

    struct Case
    {
        float lookaheadBlocks, threshold, ceiling;
        // Whether the look-ahead is long enough for the slope alone to bring the gain down before
        // the burst arrives.
        bool smooth;
    };

    for (const auto& c : { Case { 0, -1, -1, false }, Case { 1, -1, -1, false }, Case { 2, -1, -1, true },
                           Case { 6, -3, -1, true } })
    {
        SCOPED_TRACE (c.lookaheadBlocks);
        LimiterState state;
        // Starts from the settled gain, make-up included, so no fade-in at the beginning disturbs
        // the lowest gain. The last case starts at 8 - 1 + 3 = 10 dB.
        float gain = levelDb + c.ceiling - c.threshold;
        float outputPeak = 0.0f, lowestGain = inf, largestImmediate = 0.0f;

        for (int k = 0; k < blocks; ++k)
        {
            // Set afresh in each block because the evaluation adds the make-up to it; a
            // carried-over target would grow block by block.
            float target = levelDb;
            const LoudnessLookaheadSource source { &timeline, k, blocks, k, false };
            // The gain reached so far goes in as the offset, so the demands are relative to what
            // is applied now.
            state.prepare (c.threshold, c.ceiling, gain);
            LoudnessLookaheadFeature::evaluateLimiting (state, source, LOUDNESS_TYPE_PEAK, 0,
                                                        c.lookaheadBlocks * blockSize, blockSize, false, target);

            // Taken before the slope is computed: the step has to be in force from the block's
            // first sample, and the ramp then starts from the reduced gain.
            gain += state.immediateReductionDb;
            largestImmediate = std::min (largestImmediate, state.immediateReductionDb);

            // Natural ballistics, moving no faster upward (and no slower downward) than allowed.
            float slope = (target - gain) / (target > gain ? releaseSamples : attackSamples);
            if (slope > state.maxSlopeDbPerSample)
            {
                // The target moves along with the slope. If a negative limit forces the gain down
                // while the old target lies above it, the clamp below would otherwise jump
                // straight up to that target.
                slope = state.maxSlopeDbPerSample;
                target = gain + slope * blockSize;
            }

            float g = gain;
            for (int i = 0; i < blockSize; ++i)
            {
                // Counting from i + 1 lets the last sample of the block reach the full ramp, which
                // is the value the next block starts from.
                const float ramp = gain + slope * (float) (i + 1);
                // Stops at the target in either direction, so a steep slope cannot overshoot it
                // within the block.
                g = slope > 0 ? std::min (target, ramp) : slope < 0 ? std::max (target, ramp) : gain;
                const float out = input[(size_t) (k * blockSize + i)] * std::pow (10.0f, g / 20.0f);
                outputPeak = std::max (outputPeak, std::abs (out));
            }
            gain = g;
            lowestGain = std::min (lowestGain, gain);
        }

        const float expectedGain = levelDb + c.ceiling - c.threshold;
        EXPECT_LE (20.0f * std::log10 (outputPeak), c.ceiling + 1.0e-4f);
        // The margin below the ceiling is 0.01 dB, so a peak more than 0.05 dB under it would mean
        // too much reduction.
        EXPECT_GE (20.0f * std::log10 (outputPeak), c.ceiling - 0.05f) << "the limiter reduces no more than needed";
        EXPECT_LT (lowestGain, expectedGain - 5.0f);
        // Each release block closes 64 / 2400, about 2.7 %, of the remaining distance. Half a
        // second is some 375 blocks, far more than 0.01 dB of accuracy needs.
        EXPECT_NEAR (gain, expectedGain, 0.01f);

        // With two or more blocks ahead the ramp does nearly all the work and only rounding-sized
        // steps remain. With none or one, the burst has to be met by a jump of more than 5 dB.
        if (c.smooth)
            EXPECT_GT (largestImmediate, -0.02f);
        else
            EXPECT_LT (largestImmediate, -5.0f);
    }
}

//==============================================================================
TEST (LoudnessLookaheadLimiterMeter, ChannelReductionFollowsTheLimiter)
{
    struct Case
    {
        const char* name;
        bool limiting;
        // In dB, with reductions shown as positive numbers. Previous is the channel's reading from
        // the block before.
        float target, rampTarget, applied, immediate, previous, expected;
    };

    // While the target is limited, the larger of target - ramp target and target - applied is
    // shown: 6 - 2 = 4 in the second case, 6 - 1 = 5 in the third. Once the ramp target is back at
    // 6 with no immediate cut, the reading is the smaller of the previous one and what is still
    // pending: 3 and 1 give 1, 3 and 6 stay at 3. That keeps an ordinary fade-in from showing as
    // limiting.
    const Case cases[] {
        { "not limiting shows nothing", false, 6, 2, 3, -1, 4, 0 },
        { "limited target", true, 6, 2, 5, 0, 0, 4 },
        { "pending ramp larger than the limit", true, 6, 4, 1, 0, 0, 5 },
        { "immediate reduction", true, 6, 6, 6, -1.5f, 0, 1.5f },
        { "released limit keeps what is pending", true, 6, 6, 5, 0, 3, 1 },
        { "released limit never grows", true, 6, 6, 0, 0, 3, 3 },
        { "nothing left", true, 6, 6, 6, 0, 0.0005f, 0 },
        { "silent gain", true, 6, 2, -inf, -3, 4, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LoudnessLimiterMeterFeature meter;
        meter.beginMeterBlock();
        meter.beginMeterChannel (1, c.target);
        // Stands in for an earlier block's reading, set after the channel has begun and before the
        // update that reads it.
        meter.channels[1].gainReductionDb = c.previous;
        meter.limiting = c.limiting;

        EXPECT_NEAR (meter.updateChannelReduction (c.rampTarget, c.applied, c.immediate), c.expected, 1.0e-6f);
        EXPECT_NEAR (meter.channels[1].gainReductionDb, c.expected, 1.0e-6f);
        // Only one channel is metered in this block, so the block maximum equals that channel's
        // reduction.
        EXPECT_NEAR (meter.blockMaxReductionDb, std::isfinite (c.applied) ? c.expected : 0.0f, 1.0e-6f);
    }
}

TEST (LoudnessLookaheadLimiterMeter, BlockMaximumIsPublishedAndCleared)
{
    LoudnessLimiterMeterFeature meter;
    // -1 means that no channel is being metered.
    EXPECT_EQ (meter.channel, -1);

    meter.beginMeterBlock();
    for (int c = 0; c < 3; ++c)
    {
        meter.beginMeterChannel (c, 6.0f);
        meter.limiting = true;
        // Ramp targets of 6, 5 and 4 against a target of 6 give reductions of 0, 1 and 2 dB, so
        // the block's maximum is 2.
        meter.updateChannelReduction (6.0f - (float) c, 6.0f, 0.0f);
    }
    meter.endMeterBlock (3);
    EXPECT_EQ (meter.channels.size(), 3u);
    // The maximum is read after endMeterBlock, which publishes it for readers outside the block.
    EXPECT_FLOAT_EQ (meter.lastBlockMaxReductionDb.load(), 2.0f);

    meter.beginMeterBlock();
    // Must overwrite the 2 dB published before; otherwise the meter would hold an old reading when
    // no channels run.
    meter.endMeterBlock (0);
    EXPECT_EQ (meter.lastBlockMaxReductionDb.load(), 0.0f) << "a block without channels shows no reduction";

    meter.endMeterBlock (3);
    // Has to reset the published value and the limiting flag as well as the per-channel readings,
    // since the released-limit rule starts from the previous reading.
    meter.clearLimiterMeter();
    EXPECT_EQ (meter.channel, -1);
    EXPECT_FALSE (meter.limiting);
    EXPECT_EQ (meter.lastBlockMaxReductionDb.load(), 0.0f);
    for (const auto& c : meter.channels)
        EXPECT_EQ (c.gainReductionDb, 0.0f);
}
} // namespace loudness_lookahead_limiter_test
