/*
 * Checks the functions that keep the loudness timeline and the histograms in step. A write puts
 * one value into the slot given by block, window type, channel and measurement type, grows the
 * timeline if needed and, when asked, moves the slot's count in the histograms from the old value
 * to the new. The range query reads those histograms back as a pair of percentiles. The tests
 * cover the query, growth, a chain of overwrites on one slot, and addresses that must change
 * nothing.
 */
#include <gtest/gtest.h>

#include <limits>
#include <mutex>
#include <vector>

#include "engine/LoudnessTimelineUpdates.h"
#include "records/LoudnessHistoryTestSupport.h"

namespace loudness_timeline_updates_test
{
using namespace historytest;

namespace
{
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();

// Sets one measurement type only; the others keep the value a new measurement starts with.
LoudnessMeasurement measurementWith (MeasurementType m, float value)
{
    LoudnessMeasurement measurement;
    measurement.setMeasurement (m, value);
    return measurement;
}

// 4 values low, 1 at the 5th percentile, 90 in the middle, 5 at the top: the 5th
// and 95th percentiles are low5 and high95.
void fillSource (LoudnessHistograms& h, int channel, LoudnessWindowType type, float low5, float high95)
{
    // The counts add up to 100. For low5 = -30 and high95 = -10 they are four at -40, one at -30,
    // ninety at -20 and five at -10: the fifth value from below is -30 and the fifth from above is
    // -10. One count more or less would move a percentile to its neighbour. ASSERT_TRUE leaves
    // only this helper on failure, not the test that called it.
    const std::pair<float, int> counts[] = { { low5 - 10.0f, 4 }, { low5, 1 }, { (low5 + high95) * 0.5f, 90 }, { high95, 5 } };
    for (const auto& [value, n] : counts)
        for (int i = 0; i < n; ++i)
            ASSERT_TRUE (h.addValue (channel, type, MEASUREMENT_TYPE_SOURCE, value));
}
} // namespace

// A channel of -1 asks for all channels and yields the smallest lower and the largest upper bound:
// -30..-10 and -25..-5 join to -30..-5. It is not a percentile of the pooled counts.
TEST (LoudnessTimelineUpdates, RangeFromHistogramIsTheUnionOfTheChannelsPercentiles)
{
    HistoryRig rig (2);
    rig.reset();
    GatedMutex<std::mutex> historyMutex;
    auto& histograms = rig.history.getLoudnessHistograms();

    // Start values that match no expected result, so the query is seen to write both outputs even
    // when there is no data.
    float lower = 1.0f, upper = 1.0f;
    LoudnessTimelineUpdates::getRangeFromHistogram (historyMutex, rig.history, 2, lower, upper, 0.05f, 0.95f,
                                                    LOUDNESS_TYPE_MOMENTARY, -1);
    // An empty result is an inverted range, lower 0 above upper -70. Callers can tell it from a
    // real range by that order.
    EXPECT_EQ (lower, 0.0f);
    EXPECT_EQ (upper, -70.0f);

    fillSource (histograms, 0, LOUDNESS_TYPE_MOMENTARY, -30.0f, -10.0f);
    fillSource (histograms, 1, LOUDNESS_TYPE_MOMENTARY, -25.0f, -5.0f);
    fillSource (histograms, 0, LOUDNESS_TYPE_SHORT_TERM_LINKED, -40.0f, -20.0f);
    fillSource (histograms, 1, LOUDNESS_TYPE_SHORT_TERM_LINKED, -60.0f, -1.0f); // never read: linked types live in channel 0

    struct Case
    {
        LoudnessWindowType type;
        int channel;
        float lower, upper;
    };
    // The linked row would give -60..-1 if channel 1 were joined in. An unknown channel gives the
    // same empty range as a type without data.
    const Case cases[] = {
        { LOUDNESS_TYPE_MOMENTARY, 0, -30.0f, -10.0f },
        { LOUDNESS_TYPE_MOMENTARY, 1, -25.0f, -5.0f },
        { LOUDNESS_TYPE_MOMENTARY, -1, -30.0f, -5.0f },
        { LOUDNESS_TYPE_SHORT_TERM_LINKED, -1, -40.0f, -20.0f },
        { LOUDNESS_TYPE_RMS, -1, 0.0f, -70.0f },     // no data
        { LOUDNESS_TYPE_MOMENTARY, 5, 0.0f, -70.0f }, // no such channel
    };

    for (const auto& k : cases)
    {
        LoudnessTimelineUpdates::getRangeFromHistogram (historyMutex, rig.history, 2, lower, upper, 0.05f, 0.95f,
                                                        k.type, k.channel);
        EXPECT_NEAR (lower, k.lower, 1e-3f) << k.type << "/" << k.channel;
        EXPECT_NEAR (upper, k.upper, 1e-3f) << k.type << "/" << k.channel;
    }

    // The query takes the history mutex itself and gives it back.
    EXPECT_TRUE (historyMutex.try_lock());
    historyMutex.unlock();
}

TEST (LoudnessTimelineUpdates, WritingABlockPastTheEndGrowsTheTimeline)
{
    HistoryRig rig (2);
    rig.reset();
    LoudnessEngineTimeline record;
    record.timeline.initialize (2);
    // The size of one row: 18 measurements for two channels. The expected count after the write is
    // ten rows of them, 10 x 18 = 180.
    ASSERT_EQ (record.timeline.getStride(), 18);

    // Block indices start at 0, so writing block 9 into an empty timeline has to create ten
    // blocks, the nine skipped ones included.
    LoudnessTimelineUpdates::updateLoudnessMeasurement (rig.history, record, 9, LOUDNESS_TYPE_SHORT_TERM, 1,
                                                        measurementWith (MEASUREMENT_TYPE_TARGET, -14.0f),
                                                        MEASUREMENT_TYPE_TARGET, false);

    const auto& timeline = record.timeline;
    EXPECT_EQ (timeline.getBlockCount(), 10);
    EXPECT_EQ (timeline.getMeasurementCount(), 180u);
    // Unwritten slots hold minus infinity. Counting everything else over all rows shows that the
    // new blocks were filled in and that the value landed in one slot only.
    int written = 0;
    for (const auto& m : timeline.copyMeasurements())
        for (float v : m.values)
            written += v == -inf ? 0 : 1;
    EXPECT_EQ (written, 1);
    EXPECT_EQ (timeline.getMeasurement (9, LOUDNESS_TYPE_SHORT_TERM, 1)->getMeasurement (MEASUREMENT_TYPE_TARGET), -14.0f);
    // The last argument of the write was false, so the value is in the timeline but not in the
    // histograms.
    EXPECT_EQ (total (rig.history.getLoudnessHistograms(), 1, LOUDNESS_TYPE_SHORT_TERM, MEASUREMENT_TYPE_TARGET), 0);
}

// All writes go to the same slot, so the histogram total can only be 1 or 0: a total of 2 would
// mean that the old value was not taken out.
TEST (LoudnessTimelineUpdates, HistogramsFollowTheTimelinesValues)
{
    struct Write
    {
        float value;
        bool updateHistograms;
        float stored;          // the slot afterwards
        std::int64_t counted;  // the histogram total afterwards
        float countedValue;    // where the one count sits; NaN when there is none
    };
    // The order matters, as each row starts from what the row before it left in the slot. In the
    // last one the old value is -12, which was written without the histograms; taking it out must
    // leave the total at 0 and not push it below.
    const Write writes[] = {
        { -20.0f, true, -20.0f, 1, -20.0f },
        { -20.0f, true, -20.0f, 1, -20.0f },   // the same value again: out and in
        { -inf, true, -inf, 0, notANumber },   // no value: the old one leaves the histograms, the slot takes it
        { -18.0f, true, -18.0f, 1, -18.0f },   // the old -inf had no bucket
        { -inf, true, -inf, 0, notANumber },   // and again, so that a later write counts once
        { -18.0f, true, -18.0f, 1, -18.0f },
        { 25.0f, true, 25.0f, 0, notANumber }, // above the histograms: stored, not counted
        { -12.0f, false, -12.0f, 0, notANumber },  // without the histograms only the slot changes
        { notANumber, true, notANumber, 0, notANumber }, // NaN takes the old value out (-12 was never counted) and counts nowhere
    };

    HistoryRig rig (1);
    rig.reset();
    LoudnessTimeline timeline;
    timeline.initialize (1);
    const auto& histograms = rig.history.getLoudnessHistograms();

    for (const auto& w : writes)
    {
        LoudnessTimelineUpdates::updateLoudnessMeasurement (rig.history, timeline, 0, LOUDNESS_TYPE_MOMENTARY, 0,
                                                            measurementWith (MEASUREMENT_TYPE_SOURCE, w.value),
                                                            MEASUREMENT_TYPE_SOURCE, w.updateHistograms);

        const float stored = timeline.getMeasurement (0, LOUDNESS_TYPE_MOMENTARY, 0)->getMeasurement (MEASUREMENT_TYPE_SOURCE);
        // NaN is not equal to itself, so EXPECT_EQ could not confirm it.
        if (std::isnan (w.stored))
            EXPECT_TRUE (std::isnan (stored));
        else
            EXPECT_EQ (stored, w.stored) << w.value;
        EXPECT_EQ (total (histograms, 0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_SOURCE), w.counted) << w.value;

        if (std::isnan (w.countedValue))
            continue;
        // The total alone would not show a count sitting in the wrong bucket, so the bucket of the
        // expected value is looked up as well.
        const int bucket = histograms.getBucketIndex (w.countedValue);
        EXPECT_GE (histograms.getHistogramCounts (0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_SOURCE)[(size_t) bucket], 1)
            << w.value;
    }
}

// Each row has one part of its address out of range, while the value is an ordinary one that would
// be stored and counted elsewhere.
TEST (LoudnessTimelineUpdates, WritesOutsideTheTimelineAreIgnored)
{
    HistoryRig rig (2);
    rig.reset();
    LoudnessTimeline timeline;
    timeline.initialize (2);
    const auto m = measurementWith (MEASUREMENT_TYPE_SOURCE, -20.0f);

    struct Case
    {
        int block;
        LoudnessWindowType type;
        int channel;
        MeasurementType measurement;
    };
    const Case cases[] = {
        { -1, LOUDNESS_TYPE_MOMENTARY, 0, MEASUREMENT_TYPE_SOURCE },        // no block
        { -7, LOUDNESS_TYPE_MOMENTARY, 0, MEASUREMENT_TYPE_SOURCE },
        { 0, LOUDNESS_TYPE_MOMENTARY, 2, MEASUREMENT_TYPE_SOURCE },         // channel beyond the table
        { 0, LOUDNESS_TYPE_MOMENTARY_LINKED, 1, MEASUREMENT_TYPE_SOURCE },  // linked types have one channel
        { 0, (LoudnessWindowType) 12, 0, MEASUREMENT_TYPE_SOURCE },
        { 0, LOUDNESS_TYPE_MOMENTARY, 0, (MeasurementType) 4 },
    };
    for (const auto& k : cases)
        LoudnessTimelineUpdates::updateLoudnessMeasurement (rig.history, timeline, k.block, k.type, k.channel, m,
                                                            k.measurement, true);

    // Four rows name block 0, which a valid write would have created. A count of 0 shows that
    // type, channel and measurement are checked before the timeline grows.
    EXPECT_EQ (timeline.getBlockCount(), 0);
    // Goes through both channels and all window types, so a count that slipped into a neighbouring
    // histogram is found too.
    for (int c = 0; c < 2; ++c)
        for (const auto type : EnumLoudnessTypes)
            EXPECT_EQ (total (rig.history.getLoudnessHistograms(), c, type, MEASUREMENT_TYPE_SOURCE), 0);

    // Before its first initialise a timeline row holds one measurement.
    LoudnessTimeline fresh;
    LoudnessTimelineUpdates::updateLoudnessMeasurement (rig.history, fresh, 0, LOUDNESS_TYPE_RMS_LINKED, 0, m,
                                                        MEASUREMENT_TYPE_SOURCE, true);
    // The linked RMS slot lies beyond that single measurement, so the write is dropped and no
    // block is added.
    EXPECT_EQ (fresh.getBlockCount(), 0);
}
} // namespace loudness_timeline_updates_test
