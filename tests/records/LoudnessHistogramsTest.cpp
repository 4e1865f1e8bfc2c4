/*
 * Exercises histograms that count loudness values in buckets 0.01 wide, one slot per channel,
 * window type and signal, and answer percentile, gated mean and loudness range queries from those
 * counts. A test normally builds an instance with make, fills it through addValue or addAll, and
 * then queries it. Expected answers come from hand-worked tables or from slow reference walks over
 * the raw counts, which the randomised tests compare for exact equality while values are added,
 * removed, batched and cleared. The last test asks the kernel which pages are resident, to show
 * that unused slots cost no memory.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "records/LoudnessHistograms.h"

namespace loudness_histograms_test
{
namespace
{
constexpr float inf = std::numeric_limits<float>::infinity();
using Layout = LoudnessHistograms::StorageLayout;

LoudnessHistograms make (int channels, float maximum = 20.0f, const Layout& layout = Layout::everything())
{
    // A default-constructed instance has no channels and answers nothing, so initialize must run
    // before a value can be counted.
    LoudnessHistograms h;
    h.initialize (channels, -70.0f, maximum, 0.01f, nullptr, layout);
    return h;
}

void addAll (LoudnessHistograms& h, int channel, LoudnessWindowType type, MeasurementType m, const std::vector<float>& values)
{
    // A failed ASSERT leaves this function and not the calling test. Values must lie inside the
    // bucket range and address a stored, recording slot, since addValue answers false otherwise.
    for (float v : values)
        ASSERT_TRUE (h.addValue (channel, type, m, v)) << v;
}

// The percentile query as a plain linear scan with a single-precision running sum.
void scanPercentile (const PluginPageMemory::ZeroedArray<std::int32_t>& counts, std::int64_t total, int lastBucket, float lowFraction,
                     float highFraction, int& lowBucket, int& highBucket)
{
    // The total and the running sum are floats on purpose: the results are compared exactly with
    // the query, so the thresholds have to round as they do there.
    const float n = (float) total;
    float s = 0.0f;
    lowBucket = lastBucket;
    for (int i = 0; i < lastBucket; ++i)
    {
        s += (float) counts[(size_t) i];
        // Without the test for a non-zero sum, a low fraction of 0 would match bucket 0 even when
        // it is empty, because 0 >= 0. With it, the search stops at the first filled bucket.
        if (s != 0.0f && s >= lowFraction * n)
        {
            lowBucket = i;
            break;
        }
    }
    highBucket = lastBucket;
    // The high search continues the same sum from the bucket after the low one, so the two results
    // differ unless both are the last bucket. A single value at -23 gives low -23 and high -22.99:
    // in the next bucket the sum is still 1, which exceeds 0.99.
    if (lowBucket + 1 < lastBucket)
    {
        for (int j = lowBucket + 1; j < lastBucket; ++j)
        {
            s += (float) counts[(size_t) j];
            // Strictly greater here, unlike the low side. A high fraction of 1 can therefore never
            // be met, and the result stays at the last bucket.
            if (s != 0.0f && s > highFraction * n)
            {
                highBucket = j;
                break;
            }
        }
    }
}

// The gated mean by a direct walk over the counts.
float walkIntegrated (const LoudnessHistograms& h, const PluginPageMemory::ZeroedArray<std::int32_t>& counts)
{
    // Bucket numbers are summed as integers, so the sums are exact in whatever order values
    // arrived; conversion to loudness happens once, at the end.
    std::int64_t n = 0, w = 0;
    for (size_t i = 0; i < counts.size(); ++i)
    {
        n += counts[i];
        w += (std::int64_t) i * counts[i];
    }
    if (n == 0)
        return -inf;
    const double mean = h.getMinValue() + (double) h.getStep() * (double) w / (double) n;
    // The gate lies 10 below the ungated mean and is turned into a bucket by truncation. A mean of
    // -62.8 puts it at -72.8, which would be bucket -280, so it is held at 0.
    const int gate = std::max (0, (int) (((float) (mean - 10.0) - h.getMinValue()) * h.getScale()));
    std::int64_t kept = 0, keptWeight = 0;
    // The walk starts on the gate's own bucket, so values that share a bucket with the gate are
    // kept.
    for (size_t i = (size_t) gate; i < counts.size(); ++i)
    {
        kept += counts[i];
        keptWeight += (std::int64_t) i * counts[i];
    }
    if (kept == 0)
        return -inf;
    return (float) (((double) h.getMinValue() * (double) kept + (double) h.getStep() * (double) keptWeight) / (double) kept);
}
} // namespace

TEST (LoudnessHistograms, BucketGeometry)
{
    struct Case
    {
        float maximum;
        int buckets;
        float upper;
    };
    // The range 90 / 0.01 gives 9000 steps, and two extra buckets make 9002. The last one, 9001,
    // begins at 20.01, which is also the exclusive upper limit.
    for (const auto& c : { Case { 20.0f, 9002, 20.01f }, Case { 70.0f, 14002, 70.01f } })
    {
        auto h = make (1, c.maximum);
        EXPECT_EQ (h.getBucketCount(), c.buckets);
        EXPECT_EQ (h.getLastBucket(), c.buckets - 1);
        EXPECT_FLOAT_EQ (h.getUpperValue(), c.upper);
        // The lower limit is inclusive. A value just under it must give -1 and not be truncated
        // into bucket 0, and -20 lands in (-20 + 70) / 0.01 = 5000.
        EXPECT_EQ (h.getBucketIndex (-70.0f), 0);
        EXPECT_EQ (h.getBucketIndex (c.upper), -1);
        EXPECT_EQ (h.getBucketIndex (-70.001f), -1);
        EXPECT_EQ (h.getBucketIndex (std::nanf ("")), -1);
        EXPECT_EQ (h.getBucketIndex (-20.0f), 5000);
        EXPECT_EQ (h.getHistogramCounts (0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_SOURCE).size(), (size_t) c.buckets);
    }

    // A range from outside is bounded before it sizes anything.
    auto wide = make (1, 1.0e9f, Layout::only (LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_SOURCE));
    EXPECT_EQ (wide.getBucketCount(), LoudnessHistograms::maxBucketCount);
    EXPECT_FALSE (wide.addValue (0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_SOURCE, 5.0e8f));

    // A maximum below the minimum leaves one bucket that accepts nothing, not even the minimum
    // itself.
    auto inverted = make (1, -100.0f);
    EXPECT_EQ (inverted.getBucketCount(), 1);
    EXPECT_FALSE (inverted.addValue (0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_SOURCE, -70.0f));
}

TEST (LoudnessHistograms, LayoutDecidesWhatIsStored)
{
    auto h = make (2, 20.0f, Layout::only (LOUDNESS_TYPE_SHORT_TERM, MEASUREMENT_TYPE_NORMAL));

    EXPECT_TRUE (h.addValue (1, LOUDNESS_TYPE_SHORT_TERM, MEASUREMENT_TYPE_NORMAL, -23.0f));
    EXPECT_EQ (h.getHistogramTotal (1, LOUDNESS_TYPE_SHORT_TERM, MEASUREMENT_TYPE_NORMAL), 1);

    // Sharing just the type or just the signal with the stored slot is not enough; both have to
    // match.
    EXPECT_FALSE (h.addValue (1, LOUDNESS_TYPE_SHORT_TERM, MEASUREMENT_TYPE_SOURCE, -23.0f));
    EXPECT_FALSE (h.addValue (1, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_NORMAL, -23.0f));
    EXPECT_TRUE (h.getHistogramCounts (1, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_NORMAL).empty());
    EXPECT_EQ (h.getHistogramTotal (1, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_NORMAL), 0);

    // LOUDNESS_TYPE_ALL selects the signal of every type.
    const auto all = Layout::only (LOUDNESS_TYPE_ALL, MEASUREMENT_TYPE_NORMAL);
    for (int t = 0; t < LOUDNESS_TYPE_COUNT; ++t)
        for (int m = 0; m < MEASUREMENT_TYPE_COUNT; ++m)
            EXPECT_EQ (all.stores (t, m), m == MEASUREMENT_TYPE_NORMAL);

    // Out-of-range addresses answer nothing and write nothing.
    EXPECT_FALSE (h.addValue (2, LOUDNESS_TYPE_SHORT_TERM, MEASUREMENT_TYPE_NORMAL, -23.0f));
    EXPECT_FALSE (h.addValue (-1, LOUDNESS_TYPE_SHORT_TERM, MEASUREMENT_TYPE_NORMAL, -23.0f));
    EXPECT_TRUE (h.getHistogramCounts (7, LOUDNESS_TYPE_SHORT_TERM, MEASUREMENT_TYPE_NORMAL).empty());
    EXPECT_EQ (h.getHistogram (0, LOUDNESS_TYPE_COUNT, MEASUREMENT_TYPE_NORMAL), nullptr);
}

TEST (LoudnessHistograms, ClearSelectsTypesSignalsAndRecording)
{
    struct Case
    {
        const char* name;
        LoudnessWindowType type;
        MeasurementType measurement;
        bool sourceRecording;
        // Expected outcome for each observed slot: true means its total drops to zero, false means
        // it keeps what was added.
        bool clearedSourceMomentary, clearedTargetMomentary, clearedSourceRms;
    };
    // For clear, NORMAL acts as a wildcard over the signals although it is also a signal with
    // slots of its own. SOURCE, in the second row, is taken literally and leaves the target alone.
    const Case cases[] = {
        { "all types, NORMAL selects every signal", LOUDNESS_TYPE_ALL, MEASUREMENT_TYPE_NORMAL, true, true, true, true },
        { "all types, SOURCE only", LOUDNESS_TYPE_ALL, MEASUREMENT_TYPE_SOURCE, true, true, false, true },
        { "one type", LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_NORMAL, true, true, true, false },
        { "a signal that is not recording is kept", LOUDNESS_TYPE_ALL, MEASUREMENT_TYPE_NORMAL, false, false, true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto h = make (2);
        for (int ch = 0; ch < 2; ++ch)
        {
            addAll (h, ch, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_SOURCE, { -20.0f, -30.0f });
            addAll (h, ch, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_TARGET, { -20.0f });
            addAll (h, ch, LOUDNESS_TYPE_RMS, MEASUREMENT_TYPE_SOURCE, { -20.0f });
        }
        // Adding values may have raised the flag, so it is lowered first; a true value after clear
        // then comes from clear itself. Channel 1 is used because the call below passes 0.
        h.getHistogram (1, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_SOURCE)->modified = false;
        // Switched off after filling, since a signal that is not recording would have refused the
        // values.
        h.setRecording (MEASUREMENT_TYPE_SOURCE, c.sourceRecording);

        h.clear (0, c.type, c.measurement);

        for (int ch = 0; ch < 2; ++ch) // the leading int does not pick a channel
        {
            EXPECT_EQ (h.getHistogramTotal (ch, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_SOURCE), c.clearedSourceMomentary ? 0 : 2);
            EXPECT_EQ (h.getHistogramTotal (ch, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_TARGET), c.clearedTargetMomentary ? 0 : 1);
            EXPECT_EQ (h.getHistogramTotal (ch, LOUDNESS_TYPE_RMS, MEASUREMENT_TYPE_SOURCE), c.clearedSourceRms ? 0 : 1);
        }
        const auto* slot = h.getHistogram (1, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_SOURCE);
        EXPECT_EQ (slot->modified, c.clearedSourceMomentary);
        if (c.clearedSourceMomentary)
        {
            // Clearing zeroes the slot but keeps its bucket array at full length, so it can count
            // again without another initialize.
            EXPECT_EQ (slot->counts.size(), 9002u);
            EXPECT_EQ (slot->weightedSum, 0);
            EXPECT_TRUE (std::all_of (slot->countTree.begin(), slot->countTree.end(), [] (auto v) { return v == 0; }));
        }
    }
}

TEST (LoudnessHistograms, NotRecordingSignalsAreNotCounted)
{
    auto h = make (1);
    h.setRecording (MEASUREMENT_TYPE_OUTPUT, false);
    EXPECT_FALSE (h.addValue (0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_OUTPUT, -20.0f));
    h.setRecording (MEASUREMENT_TYPE_OUTPUT, true);
    EXPECT_TRUE (h.addValue (0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_OUTPUT, -20.0f));
    h.setRecording (MEASUREMENT_TYPE_OUTPUT, false);
    // Removal is refused as well as adding, so the counts are frozen while a signal is not
    // recording and the value added before is still there.
    EXPECT_FALSE (h.removeValue (0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_OUTPUT, -20.0f));
    EXPECT_EQ (h.getHistogramTotal (0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_OUTPUT), 1);

    // initialize raises every flag again.
    h.initialize (1, -70.0f, 20.0f, 0.01f, nullptr, Layout::everything());
    EXPECT_TRUE (h.isRecording (MEASUREMENT_TYPE_OUTPUT));
}

TEST (LoudnessHistograms, WorkedCases)
{
    // With 100 values the low threshold is 10, reached at -40, and the high one is 99, passed at
    // -20. The loudness range takes sorted positions 10 and 94, which hold -40 and -20, hence 20.
    std::vector<float> fiftyFifty (50, -20.0f);
    fiftyFifty.insert (fiftyFifty.end(), 50, -40.0f);
    std::vector<float> ramp;
    // Twenty values: the 0.1 threshold is 2, reached at -29, and 19.8 is passed at -11. The
    // loudness range uses zero-based positions 2 and 18, which hold -28 and -12, so it is 16.
    for (int v = -30; v <= -11; ++v)
        ramp.push_back ((float) v);

    struct Case
    {
        const char* name;
        std::vector<float> values;
        float integrated, lra, low, high;
    };
    const Case cases[] = {
        // The gate sits at -40 and keeps the bucket at -40.
        { "50 at -20 and 50 at -40", fiftyFifty, -30.0f, 20.0f, -40.0f, -20.0f },
        { "a single value", { -23.0f }, -23.0f, 0.0f, -23.0f, -22.99f },
        { "100 equal values", std::vector<float> (100, -18.0f), -18.0f, 0.0f, -18.0f, -17.99f },
        { "-30 to -11, one each", ramp, -20.5f, 16.0f, -29.0f, -11.0f },
        // The gate (ungated mean -62.8, gate -72.8) keeps everything.
        { "near the floor", { -70.0f, -70.0f, -60.0f, -60.0f, -54.0f }, -62.8f, 16.0f, -70.0f, -54.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto h = make (1);
        addAll (h, 0, LOUDNESS_TYPE_SHORT_TERM, MEASUREMENT_TYPE_SOURCE, c.values);

        // The tolerance absorbs single-precision rounding yet is far smaller than the 0.01 step,
        // so an answer one bucket off still fails for the percentiles and the range.
        EXPECT_NEAR (h.getHistogramIntegrated (0, LOUDNESS_TYPE_SHORT_TERM, MEASUREMENT_TYPE_SOURCE), c.integrated, 1e-4);
        EXPECT_NEAR (h.getHistogramLRA (0, LOUDNESS_TYPE_SHORT_TERM, MEASUREMENT_TYPE_SOURCE), c.lra, 1e-4);

        // The query can only widen what it is given, so starting from an inverted infinite range
        // makes the output equal to what it found.
        float low = inf, high = -inf;
        h.getHistogramPercentile (0, LOUDNESS_TYPE_SHORT_TERM, MEASUREMENT_TYPE_SOURCE, low, high, 0.1f, 0.99f);
        EXPECT_NEAR (low, c.low, 1e-4);
        EXPECT_NEAR (high, c.high, 1e-4);
    }
}

TEST (LoudnessHistograms, PercentileOnlyWidensTheCallersRange)
{
    auto h = make (1);
    addAll (h, 0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_SOURCE, { -30.0f, -20.0f, -10.0f });

    float low = -25.0f, high = -5.0f;
    // A low fraction of 0 lands on the first filled bucket, -30, which lies below the caller's -25
    // and so replaces it.
    h.getHistogramPercentile (0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_SOURCE, low, high, 0.0f, 0.5f);
    EXPECT_NEAR (low, -30.0f, 1e-4);
    EXPECT_NEAR (high, -5.0f, 1e-4); // -19.99 would narrow it

    // Fractions beyond the data give the top bucket; NaN finds nothing either.
    low = inf, high = -inf;
    // A threshold of 2 * 3 = 6 is never reached by three values, and comparisons with NaN are
    // false, so both searches run through to the last bucket.
    h.getHistogramPercentile (0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_SOURCE, low, high, 2.0f, std::nanf (""));
    EXPECT_FLOAT_EQ (low, h.getBucketValue (h.getLastBucket()));
    EXPECT_FLOAT_EQ (high, h.getBucketValue (h.getLastBucket()));
}

TEST (LoudnessHistograms, NothingToMeasure)
{
    // Two channels but a value in channel 0 alone, which gives the table a slot that is stored and
    // still empty as well as slots that do not exist.
    auto h = make (2, 20.0f, Layout::only (LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_SOURCE));
    addAll (h, 0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_SOURCE, { -20.0f });

    struct Query
    {
        const char* name;
        int channel;
        // Held as plain integers so that rows can name positions outside the real types and
        // signals; the loop casts them back.
        int type;
        int measurement;
    };
    const Query queries[] = {
        { "empty histogram", 1, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_SOURCE },
        { "slot not stored", 0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_TARGET },
        { "channel beyond the count", 2, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_SOURCE },
        { "negative channel", -1, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_SOURCE },
        { "no type", 0, LOUDNESS_TYPE_COUNT, MEASUREMENT_TYPE_SOURCE },
        { "all types", 0, LOUDNESS_TYPE_ALL, MEASUREMENT_TYPE_SOURCE },
        { "no signal", 0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_COUNT },
    };

    for (const auto& q : queries)
    {
        SCOPED_TRACE (q.name);
        const auto type = (LoudnessWindowType) q.type;
        const auto m = (MeasurementType) q.measurement;
        EXPECT_EQ (h.getHistogramIntegrated (q.channel, type, m), -inf);
        EXPECT_EQ (h.getHistogramLRA (q.channel, type, m), 0.0f);
        // Recognisable finite values: with nothing to measure, the caller's range has to come back
        // untouched and not be reset to infinities.
        float low = 1.0f, high = 2.0f;
        h.getHistogramPercentile (q.channel, type, m, low, high, 0.1f, 0.99f);
        EXPECT_EQ (low, 1.0f);
        EXPECT_EQ (high, 2.0f);
    }

    // Never initialised: no channels, so nothing to answer.
    LoudnessHistograms fresh;
    EXPECT_EQ (fresh.getHistogramIntegrated (0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_SOURCE), -inf);
    EXPECT_EQ (fresh.getHistogramTotal (0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_SOURCE), 0);
}

TEST (LoudnessHistograms, LinkedTypesReadChannelZero)
{
    auto h = make (2);
    addAll (h, 0, LOUDNESS_TYPE_SHORT_TERM_LINKED, MEASUREMENT_TYPE_OUTPUT, { -30.0f, -20.0f });
    for (const auto type : { LOUDNESS_TYPE_MOMENTARY_LINKED, LOUDNESS_TYPE_SHORT_TERM_LINKED })
    {
        const bool filled = type == LOUDNESS_TYPE_SHORT_TERM_LINKED;
        // Channel 5 does not exist, yet a linked type answers for it, because the channel is
        // replaced by 0 before it is used. The momentary linked slot was never filled and stays
        // empty for all three.
        for (int channel : { 0, 1, 5 })
        {
            EXPECT_EQ (std::isfinite (h.getHistogramIntegrated (channel, type, MEASUREMENT_TYPE_OUTPUT)), filled);
            // With two values the positions round to 0 and 1, so the range is -20 - (-30) = 10.
            EXPECT_NEAR (h.getHistogramLRA (channel, type, MEASUREMENT_TYPE_OUTPUT), filled ? 10.0f : 0.0f, 1e-4);
        }
    }
    // A per-channel type keeps its channel.
    addAll (h, 0, LOUDNESS_TYPE_SHORT_TERM, MEASUREMENT_TYPE_OUTPUT, { -30.0f });
    EXPECT_EQ (h.getHistogramIntegrated (1, LOUDNESS_TYPE_SHORT_TERM, MEASUREMENT_TYPE_OUTPUT), -inf);
}

TEST (LoudnessHistograms, BucketUpdatesKeepSumsAndTreesInStep)
{
    auto h = make (1);
    // Works on the slot itself through the static update, to see directly how counts, total and
    // weighted sum move together.
    auto& slot = *h.getHistogram (0, LOUDNESS_TYPE_RMS, MEASUREMENT_TYPE_NORMAL);

    LoudnessHistograms::updateHistogramBucket (slot, 100, 3);
    LoudnessHistograms::updateHistogramBucket (slot, 200, 1);
    // A removal larger than the count is cut to what is there. Bucket 100 goes from 3 to 0, not to
    // -2, and leaves a total of 1 with a weighted sum of 1 * 200.
    LoudnessHistograms::updateHistogramBucket (slot, 100, -5); // only three to take
    LoudnessHistograms::updateHistogramBucket (slot, -1, 1);
    // Buckets run from 0 to 9001, so both this index and -1 above are ignored.
    LoudnessHistograms::updateHistogramBucket (slot, 9002, 1);

    EXPECT_EQ (slot.counts[100], 0);
    EXPECT_EQ (slot.total, 1);
    EXPECT_EQ (slot.weightedSum, 200);
    EXPECT_FALSE (h.removeValue (0, LOUDNESS_TYPE_RMS, MEASUREMENT_TYPE_NORMAL, h.getBucketValue (100)));

    // Nothing to do leaves the flag alone.
    slot.modified = false;
    LoudnessHistograms::updateHistogramBucket (slot, 100, 0);
    LoudnessHistograms::updateHistogramBucket (slot, 100, -1);
    EXPECT_FALSE (slot.modified);

    // An unstored slot has no counts to write into.
    LoudnessHistograms::Histogram empty;
    // A default slot has an empty count array, which puts even bucket 0 out of range; the total
    // must not move when no count does.
    LoudnessHistograms::updateHistogramBucket (empty, 0, 1);
    EXPECT_EQ (empty.total, 0);
}

// Random adds and removes against brute force: the percentile against the
// single-precision linear scan, the integrated value against a direct walk over
// the counts, the loudness range against the sorted values.
TEST (LoudnessHistograms, MatchesBruteForceOnRandomData)
{
    std::mt19937 random (20240601);

    for (int round = 0; round < 40; ++round)
    {
        SCOPED_TRACE (round);
        // Alternates between 9002 and 14002 buckets, so the results do not depend on one array
        // size.
        const float maximum = round % 2 == 0 ? 20.0f : 70.0f;
        auto h = make (1, maximum, Layout::only (LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_TARGET));

        // Clusters of different widths, some values out of range.
        std::normal_distribution<float> spread (-30.0f + (float) (round % 7) * 4.0f, 1.0f + (float) (round % 5) * 3.0f);
        // Reaches past both ends of the range so that refusals are tested too. The list of held
        // values must then skip them, or it would no longer mirror the counts.
        std::uniform_real_distribution<float> uniform (-90.0f, maximum + 5.0f);
        std::vector<float> held; // values currently counted
        const int operations = 1 + (int) (random() % 3000);

        for (int op = 0; op < operations; ++op)
        {
            // About one operation in four takes out a value known to be counted, so the removal
            // has to succeed.
            if (! held.empty() && random() % 4 == 0)
            {
                const size_t k = random() % held.size();
                ASSERT_TRUE (h.removeValue (0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_TARGET, held[k]));
                held.erase (held.begin() + (std::ptrdiff_t) k);
                continue;
            }
            const float v = random() % 8 == 0 ? uniform (random) : spread (random);
            // Restates the half-open range that getBucketIndex applies: -70 is in, the upper value
            // is out.
            const bool inRange = v >= -70.0f && v < h.getUpperValue();
            EXPECT_EQ (h.addValue (0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_TARGET, v), inRange);
            if (inRange)
                held.push_back (v);
        }

        const auto& counts = h.getHistogramCounts (0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_TARGET);
        ASSERT_EQ (h.getHistogramTotal (0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_TARGET), (std::int64_t) held.size());
        if (held.empty())
            continue;

        // Includes equal fractions, neighbouring ones and a reversed pair. With { 1.0f, 0.0f } the
        // low result is the highest filled bucket, and the high search still starts after it.
        const float fractions[][2] = { { 0.1f, 0.99f }, { 0.05f, 0.95f }, { 0.0f, 1.0f }, { 0.5f, 0.5f }, { 0.33f, 0.34f }, { 1.0f, 0.0f } };
        for (const auto& f : fractions)
        {
            int lowBucket = 0, highBucket = 0;
            scanPercentile (counts, (std::int64_t) held.size(), h.getLastBucket(), f[0], f[1], lowBucket, highBucket);
            float low = inf, high = -inf;
            h.getHistogramPercentile (0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_TARGET, low, high, f[0], f[1]);
            EXPECT_EQ (low, h.getBucketValue (lowBucket)) << f[0];
            EXPECT_EQ (high, h.getBucketValue (highBucket)) << f[1];
        }

        EXPECT_EQ (h.getHistogramIntegrated (0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_TARGET), walkIntegrated (h, counts));

        std::sort (held.begin(), held.end());
        const auto n = (std::int64_t) held.size();
        // Adding 0.5 before truncation rounds to the nearest position. For n = 20 this gives 2.4,
        // so 2, and 18.55, so 18.
        const auto p1 = (size_t) (std::int64_t) (0.1 * (double) (n - 1) + 0.5);
        const auto p2 = (size_t) (std::int64_t) ((double) (n - 1) * 0.95 + 0.5);
        // Each held value is reduced to the start of its bucket before subtracting, since the
        // histogram no longer knows where inside a bucket it lay.
        EXPECT_EQ (h.getHistogramLRA (0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_TARGET),
                   h.getBucketValue (h.getBucketIndex (held[p2])) - h.getBucketValue (h.getBucketIndex (held[p1])));
    }
}

// Queries answered between changes (a rolling window, bursts of removals, a
// batch, a clear) against brute force over the counts at that moment: what the
// queries remember from one answer to the next must never change an answer.
TEST (LoudnessHistograms, QueriesBetweenChangesMatchBruteForce)
{
    constexpr auto type = LOUDNESS_TYPE_SHORT_TERM;
    constexpr auto signal = MEASUREMENT_TYPE_NORMAL;

    struct Case
    {
        const char* name;
        float centre, spread; // spread 0: every value in one bucket
        // Once more than window values are held, the oldest is removed. The step count also
        // decides which events a case meets: batches need at least 211 steps and a clear at least
        // 503.
        int window, steps;
    };
    const Case cases[] = {
        { "single value", -23.0f, 0.0f, 1, 40 },
        { "all in one bucket", -23.0f, 0.0f, 300, 600 },
        { "narrow cluster", -23.0f, 0.05f, 400, 1500 },
        { "wide cluster", -30.0f, 8.0f, 400, 1500 },
        { "sparse", -40.0f, 25.0f, 7, 300 },
    };
    const float fractions[][2] = { { 0.1f, 0.1f }, { 0.9f, 0.9f }, { 0.1f, 0.99f }, { 0.5f, 0.5f }, { 0.0f, 1.0f } };

    // Finds the bucket of the value at a zero-based sorted position without sorting. With counts 2
    // and 3, position 1 is in the first bucket and position 2 in the second, hence the strict
    // comparison.
    const auto bucketAtPosition = [] (const PluginPageMemory::ZeroedArray<std::int32_t>& counts, std::int64_t position)
    {
        std::int64_t running = 0;
        for (size_t i = 0; i < counts.size(); ++i)
            if ((running += counts[i]) > position)
                return (int) i;
        return (int) counts.size() - 1;
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::mt19937 random (7);
        // A normal distribution requires a positive deviation, so a spread of 0 is replaced by a
        // tiny one.
        std::normal_distribution<float> values (c.centre, std::max (c.spread, 1.0e-6f));
        auto h = make (1);
        // Declared outside the loop so that successive batches reuse the same scratch, as contents
        // left by an earlier batch must not affect a later one.
        LoudnessHistograms::BatchScratch scratch;
        std::vector<float> held;

        const auto check = [&] (int step)
        {
            SCOPED_TRACE (step);
            const auto& counts = h.getHistogramCounts (0, type, signal);
            const auto n = h.getHistogramTotal (0, type, signal);
            ASSERT_EQ (n, (std::int64_t) held.size());
            if (n == 0)
            {
                float low = inf, high = -inf;
                h.getHistogramPercentile (0, type, signal, low, high, 0.1f, 0.9f);
                EXPECT_EQ (low, inf);
                EXPECT_EQ (h.getHistogramLRA (0, type, signal), 0.0f);
                return;
            }
            // The same fractions are asked again after each change, so a position remembered from
            // the previous step would show up as a wrong answer if it were not updated.
            for (const auto& f : fractions)
            {
                int lowBucket = 0, highBucket = 0;
                scanPercentile (counts, n, h.getLastBucket(), f[0], f[1], lowBucket, highBucket);
                float low = inf, high = -inf;
                h.getHistogramPercentile (0, type, signal, low, high, f[0], f[1]);
                ASSERT_EQ (low, h.getBucketValue (lowBucket)) << f[0];
                ASSERT_EQ (high, h.getBucketValue (highBucket)) << f[1];
            }
            const auto lowPosition = (std::int64_t) (0.1 * (double) (n - 1) + 0.5);
            const auto highPosition = (std::int64_t) ((double) (n - 1) * 0.95 + 0.5);
            ASSERT_EQ (h.getHistogramLRA (0, type, signal), h.getBucketValue (bucketAtPosition (counts, highPosition))
                                                              - h.getBucketValue (bucketAtPosition (counts, lowPosition)));
            ASSERT_EQ (h.getHistogramIntegrated (0, type, signal), walkIntegrated (h, counts));
        };

        check (-1); // empty

        for (int step = 0; step < c.steps; ++step)
        {
            const float value = c.spread == 0.0f ? c.centre : values (random);
            if (h.addValue (0, type, signal, value))
                held.push_back (value);
            if ((int) held.size() > c.window)
            {
                // The same float is passed as when it was added, so it maps to the same bucket.
                ASSERT_TRUE (h.removeValue (0, type, signal, held.front()));
                held.erase (held.begin());
            }

            // Takes up to a third of the window from the newest end, so the counts shrink abruptly
            // rather than by one value at a time.
            if (step % 97 == 96) // a burst of removals
                for (int k = 0; k < c.window / 3 && ! held.empty(); ++k)
                {
                    ASSERT_TRUE (h.removeValue (0, type, signal, held.back()));
                    held.pop_back();
                }

            if (step % 211 == 210) // a batch taking out the older half and adding new values
            {
                // The batch lives in this block and is gone before check runs, so the queries see
                // its changes completed.
                LoudnessHistograms::SlotBatch batch (h, 0, type, signal, scratch);
                const auto half = held.size() / 2;
                for (size_t k = 0; k < half; ++k)
                    batch.remove (held[k]);
                held.erase (held.begin(), held.begin() + (std::ptrdiff_t) half);
                for (int k = 0; k < 20; ++k)
                {
                    const float added = values (random);
                    // The result of batch.add is not looked at, so the range is tested beforehand
                    // to keep the held list equal to what is counted.
                    if (h.getBucketIndex (added) >= 0)
                    {
                        batch.add (added);
                        held.push_back (added);
                    }
                }
            }

            if (step % 503 == 502)
            {
                h.clear (0, type, signal);
                held.clear();
            }

            // Checking after each step, and not just at the end, places queries between
            // consecutive changes, where remembered results matter.
            check (step);
        }
    }
}

// Resident pages of [data, data + bytes), by the kernel's own account.
std::size_t residentPages (const void* data, std::size_t bytes)
{
    // mincore needs a page-aligned start, so the range is widened to whole pages. With 4096-byte
    // pages, 4000 bytes at address 5000 become 4096 to 12288, two pages.
    const auto page = (std::uintptr_t) sysconf (_SC_PAGESIZE);
    const auto first = (std::uintptr_t) data / page * page;
    const auto end = ((std::uintptr_t) data + bytes + page - 1) / page * page;
    std::vector<unsigned char> resident ((end - first) / page);
    // On failure the largest size is returned, so an expectation of zero pages fails instead of
    // passing by accident.
    if (mincore ((void*) first, end - first, resident.data()) != 0)
        return (std::size_t) -1;
    // Bit 0 of each byte tells whether the page is resident; the other bits are masked off because
    // they carry no defined meaning.
    return (std::size_t) std::count_if (resident.begin(), resident.end(), [] (unsigned char r) { return (r & 1) != 0; });
}

// Histograms take no memory for slots that never counted a value: made as
// zero pages, and a clear zeroes only the slots something wrote, while those
// come out empty as ever.
TEST (LoudnessHistograms, SlotsThatNeverCountedStayUnmappedThroughClears)
{
    LoudnessHistograms h;
    h.initialize (2, -70.0f, 20.0f, 0.01f, nullptr, LoudnessHistograms::StorageLayout::everything());
    ASSERT_TRUE (h.addValue (0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_SOURCE, -23.0f));
    ASSERT_TRUE (h.addValue (1, LOUDNESS_TYPE_SHORT_TERM, MEASUREMENT_TYPE_TARGET, -18.0f));

    // The second round clears slots that are already empty, which must not touch the unused ones
    // either.
    for (int round = 0; round < 2; ++round)
    {
        h.clear (0, LOUDNESS_TYPE_ALL, MEASUREMENT_TYPE_NORMAL);

        for (const auto& [channel, type, signal] : { std::tuple { 0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_SOURCE },
                                                     std::tuple { 1, LOUDNESS_TYPE_SHORT_TERM, MEASUREMENT_TYPE_TARGET } })
        {
            const auto* written = std::as_const (h).getHistogram (channel, type, signal);
            EXPECT_EQ (written->total, 0);
            EXPECT_TRUE (std::all_of (written->counts.begin(), written->counts.end(), [] (auto n) { return n == 0; }));
            EXPECT_TRUE (std::all_of (written->countTree.begin(), written->countTree.end(), [] (auto n) { return n == 0; }));
            EXPECT_TRUE (std::all_of (written->weightTree.begin(), written->weightTree.end(), [] (auto n) { return n == 0; }));
        }

        // One unused slot from each channel, so each sits beside a slot in the same channel that
        // was written.
        for (const auto& [channel, type, signal] : { std::tuple { 0, LOUDNESS_TYPE_INTEGRATED, MEASUREMENT_TYPE_OUTPUT },
                                                     std::tuple { 1, LOUDNESS_TYPE_RMS_LINKED, MEASUREMENT_TYPE_NORMAL } })
        {
            const auto* untouched = std::as_const (h).getHistogram (channel, type, signal);
            // Read through the const accessor: reading maps nothing in.
            const auto& counts = std::as_const (h).getHistogramCounts (channel, type, signal);
            // Asking for the size reads no element. It proves the slot really has its array, so
            // zero resident pages means untouched memory and not a missing slot.
            ASSERT_EQ (counts.size(), (std::size_t) h.getBucketCount());
            EXPECT_EQ (residentPages (counts.data(), counts.size() * sizeof (counts[0])), 0u) << round;
            EXPECT_EQ (residentPages (untouched->countTree.data(), untouched->countTree.size() * 8), 0u) << round;
        }
    }
}
} // namespace loudness_histograms_test
