/*
 * Turns the measurements stored in a block timeline into look-ahead values and limiter demands. A
 * relative step becomes a block number in one of the two resolve functions, ColumnReader fetches
 * the entry there, and valueOf makes it a float, with minus infinity standing for a missing value.
 * The non-static members only fetch settings from host() and pass them to static functions. The
 * limiter merely tightens the demands it finds in its LimiterState, so that state has to be
 * prepared before each call.
 */
#include <limits>
#include "LoudnessLookaheadFeature.h"

#include <climits>

#include "engine/Loudness.h"
#include "records/LoudnessTimeline.h"

namespace
{
// A block timeline column seen through the source's addressing: the place of
// (type, channel) within a block row is found once, so each step costs O(1).
class ColumnReader
{
public:
    // A linked type is looked up under channel 0 whatever channel was passed. A null source leaves
    // offset at -1, and at() tests offset before it touches the timeline, so that one test covers
    // both cases.
    ColumnReader (const LoudnessTimeline* source, LoudnessWindowType type, int channel) noexcept
        : timeline (source),
          offset (source != nullptr ? source->getOffset (type, isLinkedLoudnessType (type) ? 0 : channel) : -1)
    {
    }

    // The measurement of a resolved block, or null for none (-1).
    const LoudnessMeasurement* at (int block) const noexcept
    {
        if (offset < 0)
            return nullptr;

        // The null test must come before the offset is added, or the sum would slip past the null
        // test in valueOf.
        const auto* row = timeline->getBlock (block);
        return row != nullptr ? row + offset : nullptr;
    }

private:
    const LoudnessTimeline* timeline;
    int offset;
};

constexpr float noValue = -std::numeric_limits<float>::infinity();

float valueOf (const LoudnessMeasurement* entry, MeasurementType signal) noexcept
{
    if (entry == nullptr)
        return noValue;

    const float value = entry->getMeasurement (signal);
    // NaN compares false with everything, so it becomes minus infinity before it can reach the
    // comparisons of the limiter's window.
    return std::isnan (value) ? noValue : value;
}

// Wraps (ring) or clamps a wanted block into 0 ... length - 1; -1 when the
// length holds nothing or the block lies beyond what the timeline stores.
int placeBlock (std::int64_t wanted, std::int64_t length, bool ring, const LoudnessTimeline& timeline) noexcept
{
    if (length <= 0)
        return -1;

    // The remainder of a negative number is negative in C++, hence the second step: for wanted -3
    // and length 10 it goes -3, 7, 7. Without ring the same request clamps to 0.
    const auto block = ring ? ((wanted % length) + length) % length : std::clamp<std::int64_t> (wanted, 0, length - 1);
    return block < timeline.getBlockCount() ? (int) block : -1;
}
} // namespace

//==============================================================================
void LoudnessLookaheadFeature::performLookahead (const LoudnessLookaheadSource& source,
                                                 LoudnessLookaheadRequest& lookahead, bool useMainSource) const
{
    const auto mode = static_cast<LookaheadMode> (host().intValues[IntParam::lookaheadModeV2].load());
    evaluateLookahead (mode, source, lookahead, useMainSource);
}

float LoudnessLookaheadFeature::evaluateLookaheadValue (LookaheadMode mode, const LoudnessLookaheadSource& source,
                                                        LoudnessLookaheadRequest& request, LoudnessWindowType type,
                                                        int channel, int lookaheadBlocks, bool useMainSource)
{
    float result = -std::numeric_limits<float>::infinity();
    float companion = -std::numeric_limits<float>::infinity();

    request.loudnessType = type;
    request.channel = channel;
    request.lookaheadBlocks = lookaheadBlocks;
    request.result = &result;
    request.companion = &companion;
    // The request is reused, so a third slot left from another call would otherwise be written
    // again.
    request.thirdResult = nullptr;
    request.thirdCompanion = nullptr;
    evaluateLookahead (mode, source, request, useMainSource);

    // The request outlives these locals.
    request.result = nullptr;
    request.companion = nullptr;

    if (mode == LOOKAHEAD_MODE_PEAK)
        return std::max (result, companion);
    // In this mode the scan leaves step 0 in result and the lowest value in companion. Values -20,
    // -35, -28 give -20 and -35, and -35 is returned.
    if (mode == LOOKAHEAD_MODE_FLOOR)
        return std::min (result, companion);
    return result;
}

void LoudnessLookaheadFeature::performLimiting (LimiterState* state, const LoudnessLookaheadSource& source,
                                                LoudnessWindowType peakType, int channel, float lookaheadSamples,
                                                float& targetGainDeltaDb) const
{
    if (state == nullptr)
        return;

    const auto& params = host();
    evaluateLimiting (*state, source, peakType, channel, lookaheadSamples, params.getBlocksize(),
                      params.getSidechain(), targetGainDeltaDb);
}

//==============================================================================
int LoudnessLookaheadFeature::resolveLookaheadBlock (const LoudnessLookaheadSource& source, std::int64_t k,
                                                     int lookaheadBlocks) noexcept
{
    if (source.timeline == nullptr)
        return -1;

    // Summed in 64 bits because an index plus a long span can overflow an int. Example for the
    // limit below: index 2, ring of 10, 3 blocks since the start, span -5. Step -5 wants -3, is
    // held at 2 - 3 = -1 and wraps to 9, not to 7, which is older than the stream.
    auto wanted = (std::int64_t) source.blockIndex + k;

    // Early in a stream a look back stops at the stream's first block.
    if (lookaheadBlocks < 0 && source.blocksSinceStart < -(std::int64_t) lookaheadBlocks)
        wanted = std::max (wanted, (std::int64_t) source.blockIndex - source.blocksSinceStart);

    return placeBlock (wanted, source.blockCount, source.ring, *source.timeline);
}

int LoudnessLookaheadFeature::resolveLimiterBlock (const LoudnessLookaheadSource& source, std::int64_t k) noexcept
{
    if (source.timeline == nullptr)
        return -1;

    // The limiter asks for steps from 0 upwards only, so no start-of-stream limit is applied here.
    return placeBlock ((std::int64_t) source.blockIndex + k, source.timeline->getBlockCount(), source.ring,
                       *source.timeline);
}

//==============================================================================
void LoudnessLookaheadFeature::evaluateLookahead (LookaheadMode mode, const LoudnessLookaheadSource& source,
                                                  LoudnessLookaheadRequest& lookahead, bool useMainSource)
{
    // |a| + 1 steps must fit an int.
    const int a = std::clamp (lookahead.lookaheadBlocks, -(INT_MAX - 1), INT_MAX - 1);
    const int direction = a >= 0 ? 1 : -1;
    const int span = std::abs (a) + 1;

    const ColumnReader column (source.timeline, lookahead.loudnessType, lookahead.channel);

    const auto scan = [&] (MeasurementType signal, float* result, float* companion)
    {
        // Step i counts away from the current block and direction gives it its sign: a span of -3
        // reads 0, -1, -2, -3.
        const auto valueAt = [&] (int i)
        { return valueOf (column.at (resolveLookaheadBlock (source, (std::int64_t) i * direction, a)), signal); };

        performLookaheadScan (mode, span, valueAt, lookahead.scratch, result, companion, direction);
    };

    scan (useMainSource ? MEASUREMENT_TYPE_NORMAL : MEASUREMENT_TYPE_SOURCE, lookahead.result, lookahead.companion);

    // A thirdCompanion without a thirdResult does not start this run. It can share scratch with
    // the first, which has finished by now.
    if (lookahead.thirdResult != nullptr)
        scan (MEASUREMENT_TYPE_TARGET, lookahead.thirdResult, lookahead.thirdCompanion);
}

void LoudnessLookaheadFeature::evaluateLimiting (LimiterState& state, const LoudnessLookaheadSource& source,
                                                 LoudnessWindowType peakType, int channel, float lookaheadSamples,
                                                 int blockSize, bool sidechain, float& targetGainDeltaDb)
{
    // This happens on every path, even when a reduction follows. A threshold of -6 and a ceiling
    // of -1 add 5 dB.
    targetGainDeltaDb += state.ceiling - state.threshold;

    const float block = (float) std::max (blockSize, 1);
    const double blocks = (double) lookaheadSamples / (double) block;
    // Whole blocks only: 5000 samples at 480 per block give 10. The cap comes before the cast
    // because converting a double beyond the int range is undefined.
    const int n = blocks > 0.0 ? (int) std::min (blocks, (double) (INT_MAX - 1)) : 0; // NaN gives 0

    // Length two, keeping the capacity the window already has.
    auto& window = state.window;
    if (window.channels.empty() || window.channels.front().queue.capacity() < 2)
        window.initialize (2, 1);
    // Peaks left from the previous call must not count towards this one.
    window.clear();
    window.windowLength = 2;

    const ColumnReader column (source.timeline, peakType, channel);

    const auto peakAt = [&] (int k)
    {
        const auto* entry = column.at (resolveLimiterBlock (source, k));
        const float main = sidechain ? valueOf (entry, MEASUREMENT_TYPE_NORMAL) : noValue;
        // Without a finite main value, or with the sidechain off, the peak comes from the source
        // measurement.
        return std::isfinite (main) ? main : valueOf (entry, MEASUREMENT_TYPE_SOURCE);
    };

    // Headroom left under the ceiling (with a 0.01 dB margin) by the loudest peak in the window.
    const auto headroom = [&] { return (state.ceiling - 0.01f) - (window.getExtremum (0, noValue) + state.gainOffsetDb); };

    window.addSample (peakAt (0), 0);
    window.addSample (peakAt (1), 0);
    // With ceiling -1, gain offset 3 and a loudest peak of -3, this is -1.01 - 0 = -1.01 dB, which
    // is then demanded at once.
    float w = headroom();

    // The margin is already taken off in headroom, so -0.01 means a peak exactly at the ceiling,
    // which is still allowed.
    if (w < -0.01f)
    {
        // The next block would exceed the ceiling: reduce at once and hold the gain.
        state.immediateReductionDb = std::min (state.immediateReductionDb, w);
        state.maxSlopeDbPerSample = std::min (state.maxSlopeDbPerSample, 0.0f);
        return;
    }

    // The headroom is spread over one block: 2.4 dB at 480 samples allow 0.005 dB per sample. With
    // no peak in the window w is plus infinity and the limit stays as it was.
    state.maxSlopeDbPerSample = std::min (state.maxSlopeDbPerSample, w / block);

    // Step j looks at blocks j and j + 1, which leaves j blocks to get there. At j = 3 and 480
    // samples, w = -7.2 gives -7.2 / 1440 = -0.005 dB per sample. The tightest slope of all steps
    // wins, and the last block read is n.
    for (int j = 1; j < n; ++j)
    {
        window.addSample (peakAt (j + 1), 0);
        w = headroom();
        state.maxSlopeDbPerSample = std::min (state.maxSlopeDbPerSample, w / ((float) j * block));
    }
}
