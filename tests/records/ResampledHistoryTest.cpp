#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "records/LoudnessHistoryChannels.h"
#include "records/ResampledHistory.h"

namespace resampled_history_test
{
namespace
{
constexpr float none = -std::numeric_limits<float>::infinity();

std::vector<float> bucketsOf (const ResampledHistory& r)
{
    return { r.getBuckets().begin(), r.getBuckets().end() };
}

// The buckets a fresh entry builds from the channel as it stands.
std::vector<float> rebuilt (const LoudnessHistoryChannels::Channel& channel, int h, int n, LoudnessWindowType type)
{
    ResampledHistory fresh;
    fresh.update (channel, h, n, type);
    return bucketsOf (fresh);
}

// A deterministic stream with gaps: every seventh value is missing.
float valueAt (int i)
{
    return i % 7 == 3 ? none : -40.0f + (float) ((i * 37) % 23);
}

// One channel of length h holding the stream's first `count` values.
LoudnessHistoryChannels streamHistory (int h, int count)
{
    LoudnessHistoryChannels history;
    history.initialize (1, h);
    for (int i = 0; i < count; ++i)
        history.addSample (0, valueAt (i));
    return history;
}
} // namespace

TEST (ResampledHistory, RebuildTakesTheMeanOrThePeakOfEachBucket)
{
    LoudnessHistoryChannels history;
    history.initialize (1, 8);
    for (float v : { 1.0f, 3.0f, none, none, 2.0f, 6.0f, 5.0f, std::numeric_limits<float>::quiet_NaN() })
        history.addSample (0, v);

    struct Case
    {
        LoudnessWindowType type;
        std::vector<float> expected;
    };
    for (const auto& c : { Case { LOUDNESS_TYPE_MOMENTARY, { 2.0f, none, 4.0f, 5.0f } },
                           Case { LOUDNESS_TYPE_TRUE_PEAK_LINKED, { 3.0f, none, 6.0f, 5.0f } } })
    {
        SCOPED_TRACE (c.type);
        ResampledHistory r;
        EXPECT_TRUE (r.update (history.channels[0], 8, 4, c.type));
        EXPECT_EQ (bucketsOf (r), c.expected);
        EXPECT_EQ (r.lastSample, 8u);
    }
}

// Folding new entries in gives, at every whole bucket, what a rebuild of the
// same window gives; between whole buckets nothing moves. With a fractional
// number of entries per bucket the newer buckets still agree.
TEST (ResampledHistory, IncrementalUpdatesMatchARebuild)
{
    constexpr int h = 16, n = 4;

    for (const auto type : { LOUDNESS_TYPE_SHORT_TERM, LOUDNESS_TYPE_PEAK })
    {
        SCOPED_TRACE (type);
        LoudnessHistoryChannels history;
        history.initialize (1, h);
        ResampledHistory r;

        for (int i = 0; i < 100; ++i)
        {
            history.addSample (0, valueAt (i));
            const auto before = bucketsOf (r);
            const bool changed = r.update (history.channels[0], h, n, type);
            const auto total = i + 1;

            if (i == 0)
                continue; // the first call builds

            EXPECT_EQ (changed, total % (h / n) == 0) << total;
            if (changed)
                EXPECT_EQ (bucketsOf (r), rebuilt (history.channels[0], h, n, type)) << total;
            else
                EXPECT_EQ (bucketsOf (r), before) << total;
            EXPECT_EQ (r.lastSample, (std::uint64_t) total);
        }
    }

    // 10 entries in 4 buckets of 2.5: the oldest bucket may reach past the ring.
    LoudnessHistoryChannels history;
    history.initialize (1, 10);
    ResampledHistory r;
    for (int i = 0; i < 60; ++i)
    {
        history.addSample (0, valueAt (i));
        r.update (history.channels[0], 10, 4, LOUDNESS_TYPE_RMS);
        const auto folded = bucketsOf (r);
        const auto fresh = rebuilt (history.channels[0], 10, 4, LOUDNESS_TYPE_RMS);
        EXPECT_EQ (std::vector<float> (folded.begin() + 1, folded.end()), std::vector<float> (fresh.begin() + 1, fresh.end()))
            << i + 1;
    }
}

TEST (ResampledHistory, ChangesOfShapeTypeOrHistoryRebuild)
{
    auto history = streamHistory (12, 30);

    ResampledHistory r;
    ASSERT_TRUE (r.update (history.channels[0], 12, 4, LOUDNESS_TYPE_MOMENTARY));
    EXPECT_FALSE (r.update (history.channels[0], 12, 4, LOUDNESS_TYPE_MOMENTARY));

    EXPECT_TRUE (r.update (history.channels[0], 12, 6, LOUDNESS_TYPE_MOMENTARY));
    EXPECT_EQ (r.getBuckets().size(), 6u);
    EXPECT_TRUE (r.update (history.channels[0], 12, 6, LOUDNESS_TYPE_PEAK));
    EXPECT_EQ (bucketsOf (r), rebuilt (history.channels[0], 12, 6, LOUDNESS_TYPE_PEAK));

    // More buckets than entries: one entry per bucket.
    EXPECT_TRUE (r.update (history.channels[0], 12, 40, LOUDNESS_TYPE_PEAK));
    EXPECT_EQ (r.bucketCount, 12);

    // A cleared history starts again from its new entries only: two entries of a
    // three-entry bucket are still pending, the third finishes it.
    history.clear();
    history.addSample (0, -10.0f);
    history.addSample (0, -20.0f);
    EXPECT_TRUE (r.update (history.channels[0], 12, 4, LOUDNESS_TYPE_MOMENTARY));
    EXPECT_EQ (bucketsOf (r), (std::vector<float> (4, none)));
    EXPECT_EQ (r.lastSample, 2u);
    history.addSample (0, -30.0f);
    EXPECT_TRUE (r.update (history.channels[0], 12, 4, LOUDNESS_TYPE_MOMENTARY));
    EXPECT_EQ (bucketsOf (r), (std::vector<float> { none, none, none, -20.0f }));

    // A burst longer than the window rebuilds too.
    for (int i = 0; i < 13; ++i)
        history.addSample (0, valueAt (i));
    EXPECT_TRUE (r.update (history.channels[0], 12, 4, LOUDNESS_TYPE_MOMENTARY));
    EXPECT_EQ (bucketsOf (r), rebuilt (history.channels[0], 12, 4, LOUDNESS_TYPE_MOMENTARY));

    EXPECT_FALSE (r.update (history.channels[0], 0, 4, LOUDNESS_TYPE_MOMENTARY));
}

TEST (ResampledHistory, CopiesOwnTheirBuckets)
{
    auto history = streamHistory (8, 8);
    const auto original = rebuilt (history.channels[0], 8, 8, LOUDNESS_TYPE_MOMENTARY);

    ResampledHistory r;
    r.update (history.channels[0], 8, 8, LOUDNESS_TYPE_MOMENTARY);
    r.writeBarValues (-70.0f, 0.0f, false);
    const ResampledHistory copy = r;

    for (int i = 8; i < 12; ++i)
        history.addSample (0, 5.0f);
    r.update (history.channels[0], 8, 8, LOUDNESS_TYPE_MOMENTARY);

    EXPECT_EQ (bucketsOf (copy), original);
    EXPECT_NE (bucketsOf (copy), bucketsOf (r));
    EXPECT_EQ (copy.values.size(), 32u);
}

TEST (ResampledHistory, BarValuesMapOntoTheRange)
{
    LoudnessHistoryChannels history;
    history.initialize (1, 2);
    history.addSample (0, -35.0f);
    history.addSample (0, none);

    ResampledHistory r;
    r.update (history.channels[0], 2, 2, LOUDNESS_TYPE_MOMENTARY);

    struct Case
    {
        bool delta;
        std::vector<float> expected;
    };
    for (const auto& c : { Case { false, { 0.0f, 0.5f, 0.0f, 1.0f, 1.0f, -100.0f, -100.0f, 1.0f } },
                           Case { true, { 0.0f, 0.5f, 0.5f, 1.0f, 1.0f, 0.5f, 0.5f, 1.0f } } })
    {
        r.writeBarValues (-70.0f, 0.0f, c.delta);
        EXPECT_EQ (r.values, c.expected) << c.delta;
    }
}
} // namespace resampled_history_test
