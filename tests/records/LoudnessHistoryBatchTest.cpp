#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "records/LoudnessHistory.h"

namespace loudness_history_batch_test
{
namespace
{
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr auto type = LOUDNESS_TYPE_SHORT_TERM;
constexpr auto source = MEASUREMENT_TYPE_SOURCE;

struct Record
{
    LoudnessHistoryChannels channels;
    LoudnessHistograms histograms;

    explicit Record (int length)
    {
        channels.initialize (2, length);
        histograms.initialize (2, -70.0f, 20.0f, 0.01f, nullptr, LoudnessHistograms::StorageLayout::everything());
    }
};

template <typename T>
bool sameBits (const T& a, const T& b)
{
    return std::memcmp (&a, &b, sizeof (T)) == 0;
}

// Everything the single updates leave, compared bit for bit.
void expectSame (const Record& single, const Record& batched)
{
    for (int c = 0; c < 2; ++c)
    {
        SCOPED_TRACE (c);
        const auto* a = single.histograms.getHistogram (c, type, source);
        const auto* b = batched.histograms.getHistogram (c, type, source);
        EXPECT_EQ (a->counts, b->counts);
        EXPECT_EQ (a->countTree, b->countTree);
        EXPECT_EQ (a->weightTree, b->weightTree);
        EXPECT_EQ (a->total, b->total);
        EXPECT_EQ (a->weightedSum, b->weightedSum);

        const auto& ringA = single.channels.channels[(size_t) c];
        const auto& ringB = batched.channels.channels[(size_t) c];
        EXPECT_EQ (ringA.values.size(), ringB.values.size());
        EXPECT_TRUE (std::equal (ringA.values.begin(), ringA.values.end(), ringB.values.begin(), ringB.values.end(),
                                 [] (float x, float y) { return sameBits (x, y); }));
        EXPECT_EQ (ringA.sampleCount, ringB.sampleCount);
        EXPECT_TRUE (sameBits (ringA.peakMax, ringB.peakMax));
        EXPECT_TRUE (sameBits (ringA.peakMin, ringB.peakMin));

        const auto& sumA = single.channels.sums.channels[(size_t) c];
        const auto& sumB = batched.channels.sums.channels[(size_t) c];
        EXPECT_TRUE (sameBits (sumA.windowSum, sumB.windowSum));
        EXPECT_TRUE (sameBits (sumA.total, sumB.total));
        EXPECT_TRUE (sameBits (sumA.count, sumB.count));
        EXPECT_TRUE (std::equal (sumA.values.begin(), sumA.values.end(), sumB.values.begin(), sumB.values.end(),
                                 [] (double x, double y) { return sameBits (x, y); }));

        const auto extremaEqual = [&] (const auto& x, const auto& y)
        {
            EXPECT_EQ (x.sampleCount, y.sampleCount);
            EXPECT_TRUE (sameBits (x.allTime, y.allTime));
            ASSERT_EQ (x.queue.size(), y.queue.size());
            for (size_t i = 0; i < x.queue.size(); ++i)
            {
                EXPECT_TRUE (sameBits (x.queue[i].value, y.queue[i].value));
                EXPECT_EQ (x.queue[i].index, y.queue[i].index);
            }
        };
        extremaEqual (single.channels.maxima.channels[(size_t) c], batched.channels.maxima.channels[(size_t) c]);
        extremaEqual (single.channels.minima.channels[(size_t) c], batched.channels.minima.channels[(size_t) c]);
    }
}
} // namespace

// The fast analysis's writer appends a slice of values per channel at once and
// takes timeline values out of the same histogram slot; the histogram, the ring
// and its running statistics must end exactly as after the single updates.
TEST (LoudnessHistoryBatch, BatchedAppendsEqualSingleOnes)
{
    struct Case
    {
        int length;
        bool keepHistogram;
        int valueCount;
        int group; // values per addHistorySamples call
    };
    const Case cases[] = {
        { 50, false, 400, 16 },  // the ring wraps many times within one batch
        { 50, true, 400, 7 },    // the histogram keeps what the ring forgets
        { 1000, false, 300, 64 }, // the ring never fills
        { 1, false, 40, 3 },      // every append expires the one value held
    };

    for (const auto& test : cases)
    {
        SCOPED_TRACE (test.length);
        std::mt19937 random (7u + (unsigned) test.length);
        std::uniform_real_distribution<float> level (-75.0f, 25.0f); // some outside the histogram's range
        std::vector<float> values ((size_t) test.valueCount);
        for (auto& v : values)
            v = level (random);
        values[3] = inf;
        values[5] = -inf;
        values[11] = std::numeric_limits<float>::quiet_NaN();
        values[17] = values[16]; // the same bucket twice running

        Record single (test.length), batched (test.length);
        LoudnessHistograms::BatchScratch scratch;

        // Both start from a history holding values already.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 20; ++i)
                for (auto* r : { &single, &batched })
                    LoudnessHistory::addHistorySample (r->channels, r->histograms, c, type, source, -30.0f + (float) i,
                                                       test.length, test.keepHistogram);

        for (int c = 0; c < 2; ++c)
        {
            LoudnessHistograms::SlotBatch batch (batched.histograms, c, type, source, scratch);
            for (int first = 0; first < test.valueCount; first += test.group)
            {
                const int count = std::min (test.group, test.valueCount - first);
                // A value taken out (one held, one never counted) and one counted
                // on their own, as the timeline updates do.
                for (const float out : { -25.0f, 10.5f })
                {
                    single.histograms.removeValue (c, type, source, out);
                    batch.remove (out);
                }
                single.histograms.addValue (c, type, source, values[(size_t) first]);
                batch.add (values[(size_t) first]);

                for (int i = first; i < first + count; ++i)
                    LoudnessHistory::addHistorySample (single.channels, single.histograms, c, type, source,
                                                       values[(size_t) i], test.length, test.keepHistogram);
                LoudnessHistory::addHistorySamples (batched.channels, batch, c, values.data() + first, count,
                                                    test.length, test.keepHistogram);
            }
        }

        expectSame (single, batched);
    }
}
} // namespace loudness_history_batch_test
