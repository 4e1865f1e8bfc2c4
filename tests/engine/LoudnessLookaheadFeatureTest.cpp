// The look-ahead evaluation: every mode over small hand-computed spans, the
// block addressing of live rings and analysed timelines, and that the sorting
// modes allocate nothing once the request's scratch has grown.
#include "AllocationCount.h"
#include "engine/Loudness.h"
#include "engine/LoudnessLookaheadFeature.h"
#include "records/LoudnessTimeline.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <vector>

namespace loudness_lookahead_feature_test
{
namespace
{

// Negated, it stands for "no value": the scan inputs, the timeline reads and the expected results
// all use -inf for a block without a measurement.
constexpr float inf = std::numeric_limits<float>::infinity();

// The two outputs of one scan. Peak and Floor tell them apart; in the Offset, average, trimmed,
// weighted and Trend cases both carry the same number.
struct Scan
{
    float result;
    float companion;
};

// Runs one reduction without a timeline: step i reads values[i], and step 0 is the block itself.
// The direction is passed on and does not reorder the values, so a case that looks back lists its
// newest block first.
Scan scan (LookaheadMode mode, const std::vector<float>& values, int direction = 1)
{
    std::vector<float> scratch;
    // 123 is a value that no case expects, so a slot the scan leaves unwritten fails the
    // comparison instead of passing by chance.
    Scan s { 123.0f, 123.0f };
    LoudnessLookaheadFeature::performLookaheadScan (
        mode, (int) values.size(), [&] (int i) { return values[(size_t) i]; }, scratch, &s.result, &s.companion,
        direction);
    return s;
}

// Infinities need exact equality, because the difference of two equal infinities is NaN and cannot
// be held against a tolerance.
void expectValue (float expected, float actual)
{
    if (std::isfinite (expected))
        EXPECT_NEAR (expected, actual, 1.0e-4f);
    else
        EXPECT_EQ (expected, actual);
}

// Rises by 1 per entry with both ends included: rampFrom (-39, 20) ends at -20.
std::vector<float> rampFrom (float first, int count)
{
    std::vector<float> values;
    for (int i = 0; i < count; ++i)
        values.push_back (first + (float) i);
    return values;
}

// One channel, blocks 0 ... count - 1; the detector value of block b is -10 - b,
// the main-source value -50 - b and the third value -80 - b.
LoudnessTimeline makeTimeline (int blocks, int channels = 1)
{
    LoudnessTimeline timeline;
    timeline.initialize (channels);
    timeline.ensureBlockCount (blocks);

    for (int b = 0; b < blocks; ++b)
        for (auto type : EnumLoudnessTypes)
            for (int c = 0; c < timeline.getChannelCount (type); ++c)
            {
                auto* m = timeline.getMeasurement (b, type, c);
                // Moves each column to its own range, so reading the wrong channel or type shows
                // in the number. Block 2 holds the detector value -12 on channel 0, -112 on
                // channel 1 of an unlinked type and -1012 on channel 0 of a linked one.
                const float shift = (float) (100 * c + (isLinkedLoudnessType (type) ? 1000 : 0));
                m->setMeasurement (MEASUREMENT_TYPE_SOURCE, -10.0f - (float) b - shift);
                m->setMeasurement (MEASUREMENT_TYPE_NORMAL, -50.0f - (float) b - shift);
                m->setMeasurement (MEASUREMENT_TYPE_TARGET, -80.0f - (float) b - shift);
            }

    return timeline;
}
} // namespace


//==============================================================================
TEST (LoudnessLookaheadScan, SpanZeroGivesTheBlocksOwnValueInEveryMode)
{
    for (int mode = 0; mode <= LOOKAHEAD_MODE_COUNT; ++mode) // one past the last acts as "OFF"
        for (float value : { -23.0f, -inf })
        {
            SCOPED_TRACE (mode);
            // With a single step there is nothing to reduce, so result and companion must both be
            // the input. The -inf input checks that a silent block stays silent rather than
            // turning into a finite default.
            const auto s = scan ((LookaheadMode) mode, { value });
            expectValue (value, s.result);
            expectValue (value, s.companion);
        }
}

TEST (LoudnessLookaheadScan, ModesReduceSmallSpansAsHandComputed)
{
    // The expected 22.5 below zero is the mean of -24 ... -21 (ranks 15-18 counted from 0), and
    // -36.5 is the mean of -38 ... -35 (ranks 1-4). The lowest and highest values take no part.
    const std::vector<float> percentileValues = rampFrom (-39.0f, 20); // -39 ... -20, N = 19
    // One value more moves the upper ranks to 16-19, again -24 ... -21, while ranks 1-4 are now
    // -39 ... -36 with mean -37.5.
    const std::vector<float> percentile21 = rampFrom (-40.0f, 21);     // N = 20
    // Unsorted on purpose of the trim: dropping 1 and 100 leaves 2 ... 9, whose mean is 5.5. A
    // plain mean would give 14.5.
    const std::vector<float> ten { 7.0f, 1.0f, 100.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 8.0f, 9.0f };

    struct Case
    {
        const char* name;
        LookaheadMode mode;
        std::vector<float> values;
        // 1 looks ahead, -1 looks back. It matters to the weighted average, where the later block
        // in time weighs more.
        int direction;
        float result;
        // For Floor this is the smallest value while the result stays the block's own; for Peak
        // the result is the largest value and this is the first one.
        float companion;
    };

    // Weighted Average of -20 and -10 uses weights 1 and 2 going forward, (-20 - 20) / 3 = -40/3,
    // and 2 and 1 looking back, (-40 - 10) / 3 = -50/3. Trend extends a fitted line to the last
    // step of the span: -20, -10 and a gap would reach 0, so it is held at the largest value seen,
    // -10; the falling pair would reach -30 and is held at -20.
    const Case cases[] {
        { "OFF reads the block itself", LOOKAHEAD_MODE_OFF, { -20, -14, -18 }, 1, -20, -20 },
        { "Offset reads the far block", LOOKAHEAD_MODE_OFFSET, { -20, -14, -18 }, 1, -18, -18 },
        { "Offset of a silent far block", LOOKAHEAD_MODE_OFFSET, { -20, -14, -inf }, 1, -inf, -inf },
        { "Avg skips no-values", LOOKAHEAD_MODE_AVG, { -20, -inf, -18 }, 1, -19, -19 },
        { "Avg of nothing", LOOKAHEAD_MODE_AVG, { -inf, -inf }, 1, -inf, -inf },
        { "Peak", LOOKAHEAD_MODE_PEAK, { -20, -14, -18 }, 1, -14, -20 },
        { "Peak over a silent block", LOOKAHEAD_MODE_PEAK, { -inf, -30, -25 }, 1, -25, -inf },
        { "Floor sees a silent block", LOOKAHEAD_MODE_FLOOR, { -20, -inf, -18 }, 1, -20, -inf },
        { "Floor", LOOKAHEAD_MODE_FLOOR, { -20, -24, -18 }, 1, -20, -24 },
        { "Percentile of twenty", LOOKAHEAD_MODE_PERCENTILE, percentileValues, 1, -22.5f, -36.5f },
        { "Percentile of 21: ranks 16-19 and 1-4", LOOKAHEAD_MODE_PERCENTILE, percentile21, 1, -22.5f, -37.5f },
        { "Percentile of one usable value", LOOKAHEAD_MODE_PERCENTILE, { -inf, -30, -inf }, 1, -30, -30 },
        { "Percentile of none", LOOKAHEAD_MODE_PERCENTILE, { -inf, -inf }, 1, -inf, -inf },
        { "Trimmed Mean of ten drops one each end", LOOKAHEAD_MODE_TRIMMED_MEAN, ten, 1, 5.5f, 5.5f },
        { "Trimmed Mean of four drops none", LOOKAHEAD_MODE_TRIMMED_MEAN, { 1, 10, 2, 3 }, 1, 4, 4 },
        { "Trimmed Mean of none", LOOKAHEAD_MODE_TRIMMED_MEAN, { -inf }, 1, -inf, -inf },
        { "Weighted Average forward", LOOKAHEAD_MODE_WEIGHTED_AVERAGE, { -20, -10 }, 1, -40.0f / 3, -40.0f / 3 },
        { "Weighted Average looking back", LOOKAHEAD_MODE_WEIGHTED_AVERAGE, { -20, -10 }, -1, -50.0f / 3, -50.0f / 3 },
        { "Weighted Average skips no-values", LOOKAHEAD_MODE_WEIGHTED_AVERAGE, { -inf, -12, -inf }, 1, -12, -12 },
        { "Trend of a steady ramp", LOOKAHEAD_MODE_TREND, { -20, -19, -18 }, 1, -18, -18 },
        { "Trend cut back to the largest value", LOOKAHEAD_MODE_TREND, { -20, -10, -inf }, 1, -10, -10 },
        { "Trend cut up to the smallest value", LOOKAHEAD_MODE_TREND, { -10, -20, -inf }, 1, -20, -20 },
        { "Trend of a constant", LOOKAHEAD_MODE_TREND, { -15, -15, -15, -15 }, 1, -15, -15 },
        { "Trend of one value", LOOKAHEAD_MODE_TREND, { -inf, -17, -inf }, 1, -17, -17 },
        { "Trend looking back ends at the oldest block", LOOKAHEAD_MODE_TREND, { -18, -19, -20 }, -1, -20, -20 },
        { "Trend of none", LOOKAHEAD_MODE_TREND, { -inf, -inf }, 1, -inf, -inf },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto s = scan (c.mode, c.values, c.direction);
        expectValue (c.result, s.result);
        expectValue (c.companion, s.companion);
    }
}

TEST (LoudnessLookaheadScan, CombinedFloorOfASilentBlockIsSilent)
{
    // Floor hands back the block's own -20 and the span's -inf separately. A caller that wants one
    // number takes the smaller, and the silent block must survive that.
    const auto s = scan (LOOKAHEAD_MODE_FLOOR, { -20, -inf, -18 });
    EXPECT_EQ (std::min (s.result, s.companion), -inf);
}

TEST (LoudnessLookaheadScan, NoStepsGiveNoValueAndNullSlotsAreLeftAlone)
{
    std::vector<float> scratch;
    float result = 0.0f;
    // The reader would return 1 and the slot starts at 0, so only an explicit "no value" gives
    // -inf. The null companion must be skipped, not written through.
    LoudnessLookaheadFeature::performLookaheadScan (LOOKAHEAD_MODE_AVG, 0, [] (int) { return 1.0f; }, scratch,
                                                    &result, nullptr);
    EXPECT_EQ (result, -inf);
}

//==============================================================================
TEST (LoudnessLookaheadEvaluation, AddressingOfRingsAndAnalysedTimelines)
{
    // Block b holds the detector value -10 - b, so an expected value names the block that was
    // read: -16 is block 6.
    const auto timeline = makeTimeline (8);

    struct Case
    {
        const char* name;
        LookaheadMode mode;
        // True wraps indices around blockCount, false clamps them to the first and last block.
        // From block 6, three ahead is block 1 in a ring of 8 but block 7 in an analysed timeline.
        bool ring;
        // May differ from the 8 rows the timeline holds. With 12, step 3 from block 6 addresses
        // row 9, which is not stored, so the answer is "no value".
        int blockCount;
        int blockIndex;
        // Limits how far a ring may look back, since older slots hold nothing of this stream. At
        // block 5 with 1 elapsed block, steps past block 4 repeat it: the average is (-15 - 14 -
        // 14 - 14) / 4 = -14.25.
        std::int64_t blocksSinceStart;
        int lookaheadBlocks;
        float expected;
    };

    const Case cases[] {
        { "ring wraps forward", LOOKAHEAD_MODE_OFFSET, true, 8, 6, 100, 3, -11 },
        { "ring wraps backward", LOOKAHEAD_MODE_OFFSET, true, 8, 1, 100, -3, -16 },
        { "analysed timeline clamps at its end", LOOKAHEAD_MODE_OFFSET, false, 8, 6, 6, 3, -17 },
        { "analysed timeline clamps at its start", LOOKAHEAD_MODE_OFFSET, false, 8, 1, 100, -3, -10 },
        { "no blocks", LOOKAHEAD_MODE_OFF, true, 0, 0, 0, 0, -inf },
        { "beyond what the timeline stores", LOOKAHEAD_MODE_OFFSET, true, 12, 6, 100, 3, -inf },
        { "look back with enough history", LOOKAHEAD_MODE_OFFSET, true, 8, 5, 3, -3, -12 },
        { "look back at the stream's start", LOOKAHEAD_MODE_OFFSET, true, 8, 5, 1, -3, -14 },
        { "look back at the start repeats the first block", LOOKAHEAD_MODE_AVG, true, 8, 5, 1, -3, -14.25f },
        { "look back at the very first block", LOOKAHEAD_MODE_FLOOR, true, 8, 1, 0, -3, -11 },
        { "look back at the start never wraps", LOOKAHEAD_MODE_FLOOR, true, 8, 0, 0, -5, -10 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        float result = 0.0f, companion = 0.0f;
        LoudnessLookaheadRequest request;
        request.loudnessType = LOUDNESS_TYPE_MOMENTARY;
        request.lookaheadBlocks = c.lookaheadBlocks;
        request.result = &result;
        request.companion = &companion;

        // Takes the timeline by address, so the timeline has to outlive the evaluation.
        const LoudnessLookaheadSource source { &timeline, c.blockIndex, c.blockCount, c.blocksSinceStart, c.ring };
        LoudnessLookaheadFeature::evaluateLookahead (c.mode, source, request, false);
        // Floor's result is only the block's own value and would not show which blocks were
        // visited; its companion, the smallest value in the span, does.
        expectValue (c.expected, c.mode == LOOKAHEAD_MODE_FLOOR ? companion : result);
    }
}

TEST (LoudnessLookaheadEvaluation, ReadsTheRequestedColumnAndSignal)
{
    const auto timeline = makeTimeline (4, 2);
    // The block in hand is 1 and the requests look one block ahead, so the reads land on block 2.
    const LoudnessLookaheadSource source { &timeline, 1, 4, 1, true };

    struct Case
    {
        const char* name;
        LoudnessWindowType type;
        int channel;
        // Switches result and companion between the detector and the main source. The third value
        // comes from its own measurement and stays at -82 either way.
        bool useMainSource;
        float result;
        float third;
    };

    const Case cases[] {
        { "detector value", LOUDNESS_TYPE_SHORT_TERM, 0, false, -12, -82 },
        { "main-source value", LOUDNESS_TYPE_SHORT_TERM, 0, true, -52, -82 },
        { "second channel", LOUDNESS_TYPE_RMS, 1, false, -112, -182 },
        { "linked type ignores the channel", LOUDNESS_TYPE_PEAK_LINKED, 1, false, -1012, -1082 },
        { "channel outside the timeline", LOUDNESS_TYPE_RMS, 2, false, -inf, -inf },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        float result = 0, companion = 0, third = 0, thirdCompanion = 0;
        // The last member is the scratch buffer, empty here; a reused request keeps what it has
        // grown.
        LoudnessLookaheadRequest request { c.type, c.channel, 1, &result, &companion, &third, &thirdCompanion, {} };
        LoudnessLookaheadFeature::evaluateLookahead (LOOKAHEAD_MODE_OFFSET, source, request, c.useMainSource);
        expectValue (c.result, result);
        expectValue (c.third, third);
        // Offset gives the same value to both slots of a pair, so the third companion must equal
        // the third value.
        expectValue (c.third, thirdCompanion);
    }

    float result = 0, companion = 0;
    LoudnessLookaheadRequest request { LOUDNESS_TYPE_MOMENTARY, 0, 2, &result, &companion, nullptr, nullptr, {} };
    LoudnessLookaheadFeature::evaluateLookahead (LOOKAHEAD_MODE_AVG, {}, request, false);
    EXPECT_EQ (result, -inf) << "a source without a timeline has no value";
}

TEST (LoudnessLookaheadEvaluation, SortingModesAndLimiterAllocateNothingAfterWarmUp)
{
    if (! testsupport::AllocationCount::available)
        GTEST_SKIP() << testsupport::AllocationCount::unavailableReason;
    const auto timeline = makeTimeline (64);
    float result = 0, companion = 0;
    LoudnessLookaheadRequest request { LOUDNESS_TYPE_MOMENTARY, 0, 40, &result, &companion, nullptr, nullptr, {} };
    const LoudnessLookaheadSource source { &timeline, 10, 64, 1000, true };

    // Looking 40 blocks ahead reads 41 values, the longest span used below, so the scratch grown
    // here is large enough for the later calls.
    LoudnessLookaheadFeature::evaluateLookahead (LOOKAHEAD_MODE_PERCENTILE, source, request, false); // warm-up

    // A reconfiguration leaves the limiter's window longer than the two peaks a call uses.
    LimiterState limiter;
    limiter.window.initialize (12, 1);
    float target = 0.0f;

    // Counting starts here. Keep setup, SCOPED_TRACE and assertions out of the stretch up to
    // stop(), since their own allocations would be counted too.
    testsupport::AllocationCount counter;
    for (int span : { 40, 7, -30, 0, 39 })
        for (auto mode : EnumLookaheadModes)
        {
            // Only the span changes; the request object stays the same, because a new one would
            // start with empty scratch and allocate again. Even spans also read the main source.
            request.lookaheadBlocks = span;
            LoudnessLookaheadFeature::evaluateLookahead (mode, source, request, span % 2 == 0);
        }
    for (int i = 0; i < 3; ++i)
    {
        // With 20 dB of gain the detector peaks of blocks 10 and 11 become 0 and -1, which calls
        // for an immediate reduction. The main source, read when i is 1, stays far below the
        // ceiling.
        limiter.prepare (-1.0f, -1.0f, 20.0f);
        LoudnessLookaheadFeature::evaluateLimiting (limiter, source, LOUDNESS_TYPE_MOMENTARY, 0, 640.0f, 64, i == 1, target);
    }
    counter.stop();

    EXPECT_EQ (counter.count(), 0);
    EXPECT_TRUE (std::isfinite (result));
    // Depends on the final call reading the detector: its peak of 0 dB lies above the -1 ceiling.
    // It also proves that the counted calls did real work.
    EXPECT_LT (limiter.immediateReductionDb, 0.0f);
}

//==============================================================================
// The engine's members read lookaheadModeV2, the block size and the sidechain.
TEST (LoudnessLookaheadEvaluation, EngineMembersReadTheEngineParameters)
{
    auto engine = std::make_unique<Loudness>();
    const auto timeline = makeTimeline (8);
    const LoudnessLookaheadSource source { &timeline, 2, 8, 2, true };

    float result = 0, companion = 0;
    LoudnessLookaheadRequest request { LOUDNESS_TYPE_MOMENTARY, 0, 3, &result, &companion, nullptr, nullptr, {} };

    // The parameter picks the mode here, not an argument. Three blocks ahead of block 2 is block
    // 5, so Offset reads -15.
    engine->setInt (IntParam::lookaheadModeV2, LOOKAHEAD_MODE_OFFSET);
    engine->performLookahead (source, request, false);
    EXPECT_EQ (result, -15.0f);

    engine->setInt (IntParam::lookaheadModeV2, LOOKAHEAD_MODE_FLOOR);
    // Passing true reads the main source: -52 at block 2 itself, and -55 as the smallest value
    // over blocks 2 ... 5.
    engine->performLookahead (source, request, true);
    EXPECT_EQ (result, -52.0f);
    EXPECT_EQ (companion, -55.0f);

    // Block b peaks at -10 - b (detector) and -50 - b (main source); a sidechain
    // reads the latter. Four blocks ahead, the tightest demand comes last, from
    // steps 3 and 4 (blocks 5 and 6) over three blocks.
    const int blockSize = engine->getBlocksize();
    for (bool sidechain : { false, true })
    {
        engine->setInt (IntParam::sidechainModeV2, sidechain ? 1 : 0);
        // Confirms that the parameter really switched the sidechain. Otherwise both rounds could
        // test the same signal.
        ASSERT_EQ (engine->getSidechain(), sidechain);

        LimiterState state;
        state.prepare (-1.0f, -1.0f, -20.0f);
        float target = 0.0f;
        engine->performLimiting (&state, source, LOUDNESS_TYPE_MOMENTARY, 0, 4.0f * (float) blockSize, target);
        // Block 5 is the louder of blocks 5 and 6, as the levels fall by 1 dB per block, so its
        // peak decides the demand.
        const float peak = sidechain ? -55.0f : -15.0f;
        // Detector case: -15 - 20 = -35 leaves 33.99 dB up to -1.01, or 11.33 dB per block over
        // three blocks. The demand one step earlier allows 32.99 / 2 = 16.5 dB per block, so the
        // later one is tighter.
        EXPECT_NEAR (state.maxSlopeDbPerSample, (-1.01f - (peak + -20.0f)) / (float) (3 * blockSize), 1.0e-6f);
    }

    float untouched = 1.0f;
    // Without a limiter state the call must return before it touches the target.
    engine->performLimiting (nullptr, source, LOUDNESS_TYPE_MOMENTARY, 0, 64.0f, untouched);
    EXPECT_EQ (untouched, 1.0f);
}
} // namespace loudness_lookahead_feature_test
