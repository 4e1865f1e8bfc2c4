/*
 * Runs RangeCache::update over a table of tolerance modes and channel numbers, checking the
 * learned range taken from a window and the tolerance band around the target loudness. One params
 * object serves all rows, with just the mode changing, while each row gets its own cache. The
 * closing checks reuse those params with a negative tolerance.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/LoudnessParams.h"
#include "records/RangeCache.h"

namespace range_cache_test
{
namespace
{
constexpr float inf = std::numeric_limits<float>::infinity();
}

TEST (RangeCache, LearnedAndToleranceRanges)
{
    using Window = RangeCache::LearnedWindow;
    // Each window is centre, then full width: entry 0 gives -20 ± 6, so -26 to -14. Zero width is
    // still a range; the last three entries must be rejected.
    const std::vector<Window> perChannel { { -20.0f, 12.0f }, { -18.0f, 0.0f }, { -18.0f, -1.0f }, { inf, 2.0f },
                                           { -18.0f, std::nanf ("") } };
    const Window overall { -30.0f, 4.0f };

    struct Case
    {
        const char* name;
        int mode;
        int channel;
        float learnedMin, learnedMax;
    };
    // The pair inf, -inf means no range: its minimum lies above its maximum.
    const Case cases[] = {
        { "Dead Zone has no learned range", TOLERANCE_MODE_DEAD_ZONE, 0, inf, -inf },
        { "LRA Scaling: the channel's window", TOLERANCE_MODE_LRA_SCALING, 0, -26.0f, -14.0f },
        { "Adaptive: the channel's window", TOLERANCE_MODE_ADAPTIVE, 0, -26.0f, -14.0f },
        { "zero width", TOLERANCE_MODE_ADAPTIVE, 1, -18.0f, -18.0f },
        { "negative width", TOLERANCE_MODE_ADAPTIVE, 2, inf, -inf },
        { "infinite centre", TOLERANCE_MODE_ADAPTIVE, 3, inf, -inf },
        { "NaN width", TOLERANCE_MODE_ADAPTIVE, 4, inf, -inf },
        { "channel beyond the entries: overall", TOLERANCE_MODE_LRA_SCALING, 5, -32.0f, -28.0f },
        { "negative channel: overall", TOLERANCE_MODE_LRA_SCALING, -1, -32.0f, -28.0f },
        { "unknown mode", 7, 0, inf, -inf },
    };

    LoudnessParams params;
    params.setFloat (FloatParam::targetLoudnessV2, -14.0f, true);
    params.setFloat (FloatParam::targetTolerance, 2.0f, true);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        params.setInt (IntParam::toleranceMode, c.mode, true);
        RangeCache cache;
        // Starts nonzero so that the 0 expected below has to come from update.
        cache.state = 5;
        cache.update (params, perChannel, overall, c.channel);

        EXPECT_EQ (cache.state, 0);
        EXPECT_EQ (cache.learnedMin, c.learnedMin);
        EXPECT_EQ (cache.learnedMax, c.learnedMax);
        // With no range, sorting swaps the ends: low is -inf and high is inf.
        EXPECT_EQ (cache.learnedLow, std::min (c.learnedMin, c.learnedMax));
        EXPECT_EQ (cache.learnedHigh, std::max (c.learnedMin, c.learnedMax));
        EXPECT_EQ (cache.learnedEdges, (std::array<float, 4> { cache.learnedLow, cache.learnedLow, cache.learnedHigh, cache.learnedHigh }));

        // The tolerance band is set in every mode.
        EXPECT_EQ (cache.toleranceLow, -16.0f);
        EXPECT_EQ (cache.toleranceHigh, -12.0f);
        EXPECT_EQ (cache.toleranceEdges, (std::array<float, 4> { -16.0f, -16.0f, -12.0f, -12.0f }));
    }

    // A negative tolerance is ordered for drawing.
    params.setFloat (FloatParam::targetTolerance, -3.0f, true);
    RangeCache cache;
    cache.update (params, perChannel, overall, 0);
    // Low is -14 - (-3) = -11 and high is -14 + (-3) = -17, so this pair stays crossed; only
    // toleranceLower and toleranceUpper are sorted.
    EXPECT_EQ (cache.toleranceLow, -11.0f);
    EXPECT_EQ (cache.toleranceHigh, -17.0f);
    EXPECT_EQ (cache.toleranceLower, -17.0f);
    EXPECT_EQ (cache.toleranceUpper, -11.0f);
}
} // namespace range_cache_test
