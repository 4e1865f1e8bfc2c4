#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "records/LoudnessTimeline.h"

namespace loudness_timeline_test
{
namespace
{
constexpr float inf = std::numeric_limits<float>::infinity();
} // namespace

TEST (LoudnessTimeline, InitializeShapesOrEmptiesTheTable)
{
    struct Case
    {
        const char* name;
        std::vector<int> calls;
        int stride, channels, linkedChannels;
        bool reserved;
    };
    const Case cases[] = {
        { "never initialised", {}, 1, 0, 1, false },
        { "no channels", { 0 }, 6, 0, 1, false },
        { "two channels", { 2 }, 18, 2, 1, true },
        { "same count again", { 2, 2 }, 18, 2, 1, true },
        { "huge count keeps the shape", { 2, LoudnessTimeline::maxChannelCount + 1 }, 18, 2, 1, false },
        // One row is larger than the room kept, so none is kept.
        { "largest count", { LoudnessTimeline::maxChannelCount }, 2147483646, LoudnessTimeline::maxChannelCount, 1, false },
        { "negative count keeps the shape", { 3, -1 }, 24, 3, 1, false },
        { "back to none", { 2, 0 }, 6, 0, 1, false },
    };

    for (const auto& k : cases)
    {
        LoudnessTimeline timeline;
        for (int count : k.calls)
        {
            timeline.initialize (count);
            if (timeline.getStride() < 1000)
                timeline.ensureBlockCount (1); // the next call must empty it again
        }
        if (! k.calls.empty())
            timeline.initialize (k.calls.back());

        EXPECT_EQ (timeline.getStride(), k.stride) << k.name;
        EXPECT_EQ (timeline.getChannelCount(), k.channels) << k.name;
        EXPECT_EQ (timeline.getChannelCount (LOUDNESS_TYPE_MOMENTARY), k.channels) << k.name;
        EXPECT_EQ (timeline.getChannelCount (LOUDNESS_TYPE_INTEGRATED_LINKED), k.linkedChannels) << k.name;
        EXPECT_EQ (timeline.getBlockCount(), 0) << k.name;
        EXPECT_EQ (timeline.getMeasurementCount(), 0u) << k.name;
        EXPECT_EQ (timeline.getCapacity() >= LoudnessTimeline::reservedMeasurements, k.reserved) << k.name;
    }
}

TEST (LoudnessTimeline, EntriesFollowTheAlgorithmGroupsThenTheLinkedChannel)
{
    LoudnessTimeline timeline;
    timeline.initialize (2);

    struct Case
    {
        LoudnessWindowType type;
        int channel;
        int offset;
    };
    const Case cases[] = {
        { LOUDNESS_TYPE_MOMENTARY, 0, 0 },
        { LOUDNESS_TYPE_SHORT_TERM, 1, 3 },
        { LOUDNESS_TYPE_PEAK, 1, 9 },
        { LOUDNESS_TYPE_INTEGRATED, 0, 10 },
        { LOUDNESS_TYPE_ALL, 1, 1 },          // stands for a per-channel momentary value
        { LOUDNESS_TYPE_MOMENTARY_LINKED, 0, 12 },
        { LOUDNESS_TYPE_SHORT_TERM_LINKED, 0, 13 },
        { LOUDNESS_TYPE_INTEGRATED_LINKED, 0, 17 },
        { LOUDNESS_TYPE_MOMENTARY, 2, -1 },   // beyond the channels
        { LOUDNESS_TYPE_MOMENTARY, -1, -1 },
        { LOUDNESS_TYPE_RMS_LINKED, 1, -1 },  // a linked type has one channel
        { (LoudnessWindowType) 12, 0, -1 },   // no type
    };

    for (const auto& k : cases)
        EXPECT_EQ (timeline.getOffset (k.type, k.channel), k.offset) << k.type << "/" << k.channel;

    // Before the first initialise a row holds one measurement: linked places other
    // than the first do not fit.
    LoudnessTimeline fresh;
    EXPECT_EQ (fresh.getOffset (LOUDNESS_TYPE_MOMENTARY_LINKED, 0), 0);
    EXPECT_EQ (fresh.getOffset (LOUDNESS_TYPE_SHORT_TERM_LINKED, 0), -1);
}

TEST (LoudnessTimeline, GrowingAddsBlocksWithNoValue)
{
    LoudnessTimeline timeline;
    timeline.initialize (1);
    ASSERT_TRUE (timeline.ensureBlockCount (3));
    timeline.getMeasurement (1, LOUDNESS_TYPE_RMS, 0)->setMeasurement (MEASUREMENT_TYPE_TARGET, -12.0f);

    EXPECT_TRUE (timeline.ensureBlockCount (2)); // never shrinks
    EXPECT_EQ (timeline.getBlockCount(), 3);
    EXPECT_EQ (timeline.getMeasurementCount(), 36u);

    int written = 0;
    for (const auto& m : timeline.copyMeasurements())
        for (float v : m.values)
            written += v == -inf ? 0 : 1;
    EXPECT_EQ (written, 1);
    EXPECT_EQ (timeline.copyMeasurements()[12 + 2].getMeasurement (MEASUREMENT_TYPE_TARGET), -12.0f);
    EXPECT_EQ (timeline.getMeasurement (3, LOUDNESS_TYPE_RMS, 0), nullptr);
    EXPECT_EQ (timeline.getMeasurement (-1, LOUDNESS_TYPE_RMS, 0), nullptr);
}

// Past its room the table adds segments: recorded rows stay where they are,
// a copy holds the same values, and re-initialising gives the room back and
// shows no stale values in re-grown rows.
TEST (LoudnessTimeline, GrowsPastItsRoomWithoutMovingRows)
{
    LoudnessTimeline timeline;
    timeline.initialize (2);
    const auto room = timeline.getCapacity();
    const int roomBlocks = (int) (room / (std::size_t) timeline.getStride());
    ASSERT_GE (room, LoudnessTimeline::reservedMeasurements);

    ASSERT_TRUE (timeline.ensureBlockCount (roomBlocks));
    EXPECT_EQ (timeline.getCapacity(), room); // the room held every block
    auto* first = timeline.getMeasurement (0, LOUDNESS_TYPE_MOMENTARY, 1);
    auto* last = timeline.getMeasurement (roomBlocks - 1, LOUDNESS_TYPE_INTEGRATED_LINKED, 0);
    first->setMeasurement (MEASUREMENT_TYPE_SOURCE, -23.0f);
    last->setMeasurement (MEASUREMENT_TYPE_OUTPUT, -14.0f);

    const int grown = 3 * roomBlocks + 5;
    ASSERT_TRUE (timeline.ensureBlockCount (grown));
    EXPECT_GT (timeline.getCapacity(), room);
    EXPECT_EQ (timeline.getMeasurement (0, LOUDNESS_TYPE_MOMENTARY, 1), first);
    EXPECT_EQ (timeline.getMeasurement (roomBlocks - 1, LOUDNESS_TYPE_INTEGRATED_LINKED, 0), last);
    EXPECT_EQ (first->getMeasurement (MEASUREMENT_TYPE_SOURCE), -23.0f);
    timeline.getMeasurement (grown - 1, LOUDNESS_TYPE_PEAK, 0)->setMeasurement (MEASUREMENT_TYPE_TARGET, -1.0f);

    const LoudnessTimeline copy = timeline;
    EXPECT_EQ (copy.getBlockCount(), grown);
    EXPECT_EQ (copy.getMeasurement (roomBlocks - 1, LOUDNESS_TYPE_INTEGRATED_LINKED, 0)->getMeasurement (MEASUREMENT_TYPE_OUTPUT), -14.0f);
    EXPECT_EQ (copy.getMeasurement (grown - 1, LOUDNESS_TYPE_PEAK, 0)->getMeasurement (MEASUREMENT_TYPE_TARGET), -1.0f);
    EXPECT_EQ (copy.getMeasurement (grown - 2, LOUDNESS_TYPE_PEAK, 0)->getMeasurement (MEASUREMENT_TYPE_TARGET), -inf);

    timeline.initialize (2);
    EXPECT_EQ (timeline.getCapacity(), room);
    ASSERT_TRUE (timeline.ensureBlockCount (roomBlocks));
    for (const auto& m : timeline.copyMeasurements())
        for (float v : m.values)
            ASSERT_EQ (v, -inf);
}

// Blank segments made off the table are appended as room; rows grown into
// them hold no value, while rows left over from an earlier recording in the
// old room are still blanked, and a segment of another shape is refused.
TEST (LoudnessTimeline, BlankSegmentsBecomeRoomWithoutStaleRows)
{
    LoudnessTimeline timeline;
    timeline.initialize (2);
    const int roomBlocks = (int) (timeline.getCapacity() / (std::size_t) timeline.getStride());
    ASSERT_TRUE (timeline.ensureBlockCount (roomBlocks));
    for (int b = 0; b < roomBlocks; ++b)
        timeline.getMeasurement (b, LOUDNESS_TYPE_SHORT_TERM, 1)->setMeasurement (MEASUREMENT_TYPE_SOURCE, -20.0f);
    timeline.initialize (2); // the stale rows stay in the kept room

    const int wanted = roomBlocks + 3 * (int) timeline.getBlocksPerSegment();
    const auto missing = timeline.getMissingSegments (wanted);
    ASSERT_EQ (missing, 3u);

    LoudnessTimeline other;
    other.initialize (5);
    auto foreign = LoudnessTimeline::makeBlankSegment (other.getShape());
    EXPECT_FALSE (timeline.appendBlankSegment (other.getShape(), foreign));
    EXPECT_NE (foreign, nullptr);

    for (std::size_t k = 0; k < missing; ++k)
    {
        auto segment = LoudnessTimeline::makeBlankSegment (timeline.getShape());
        ASSERT_TRUE (timeline.appendBlankSegment (timeline.getShape(), segment));
    }
    EXPECT_EQ (timeline.getMissingSegments (wanted), 0u);

    ASSERT_TRUE (timeline.ensureBlockCount (wanted));
    for (const auto& m : timeline.copyMeasurements())
        for (float v : m.values)
            ASSERT_EQ (v, -inf);
}

TEST (LoudnessTimeline, BlockMeasurementGrowsToItsBlockAndRefusesPlacesThatCannotExist)
{
    LoudnessTimeline timeline;
    timeline.initialize (2);

    auto* m = timeline.getBlockMeasurement (4, LOUDNESS_TYPE_PEAK_LINKED, 0);
    ASSERT_NE (m, nullptr);
    EXPECT_EQ (timeline.getBlockCount(), 5);
    EXPECT_EQ (m, timeline.getMeasurement (4, LOUDNESS_TYPE_PEAK_LINKED, 0));
    EXPECT_EQ (m->getMeasurement (MEASUREMENT_TYPE_OUTPUT), -inf);

    // An earlier block is there already: nothing grows.
    EXPECT_NE (timeline.getBlockMeasurement (0, LOUDNESS_TYPE_MOMENTARY, 1), nullptr);
    EXPECT_EQ (timeline.getBlockCount(), 5);

    EXPECT_EQ (timeline.getBlockMeasurement (-1, LOUDNESS_TYPE_MOMENTARY, 0), nullptr);
    EXPECT_EQ (timeline.getBlockMeasurement (5, LOUDNESS_TYPE_MOMENTARY, 2), nullptr);
    EXPECT_EQ (timeline.getBlockMeasurement (5, LOUDNESS_TYPE_MOMENTARY_LINKED, 1), nullptr);
    EXPECT_EQ (timeline.getBlockCount(), 5);
}

// The room past the recorded rows is reported segment by segment, and mapping
// it in beforehand changes no row and leaves every page of it resident, so
// that the later writes take no page faults (the fast analysis writes rows
// while holding the engine locks).
TEST (LoudnessTimeline, RoomPastTheRecordedRowsIsMappedWithoutChangingRows)
{
    LoudnessTimeline timeline;
    timeline.initialize (2);
    const int roomBlocks = (int) (timeline.getCapacity() / (std::size_t) timeline.getStride());
    const int recorded = (int) timeline.getBlocksPerSegment() + 5; // part-way into the second segment
    ASSERT_TRUE (timeline.ensureBlockCount (recorded));
    for (int b = 0; b < recorded; ++b)
        timeline.getMeasurement (b, LOUDNESS_TYPE_MOMENTARY, 0)->setMeasurement (MEASUREMENT_TYPE_SOURCE, (float) b);

    const auto room = timeline.getRoomPastRecordedRows();
    const std::size_t rowBytes = (std::size_t) timeline.getStride() * sizeof (LoudnessMeasurement);
    std::size_t bytes = 0;
    for (const auto& r : room)
        bytes += r.bytes;
    EXPECT_EQ (bytes, (std::size_t) (roomBlocks - recorded) * rowBytes);
    ASSERT_FALSE (room.empty());

    // The first range begins right after the last recorded row.
    const auto* lastRow = (const char*) timeline.getMeasurement (recorded - 1, LOUDNESS_TYPE_MOMENTARY, 0)
                        - (std::ptrdiff_t) timeline.getOffset (LOUDNESS_TYPE_MOMENTARY, 0) * (std::ptrdiff_t) sizeof (LoudnessMeasurement);
    EXPECT_EQ ((const char*) room.front().start, lastRow + rowBytes);

    if (LoudnessTimeline::prefaultRoom (room))
    {
        // Every whole page of the room is in memory now.
        const auto page = (std::uintptr_t) sysconf (_SC_PAGESIZE);
        for (const auto& r : room)
        {
            const auto first = ((std::uintptr_t) r.start + page - 1) / page * page;
            const auto end = ((std::uintptr_t) r.start + r.bytes) / page * page;
            if (end <= first)
                continue;
            std::vector<unsigned char> resident ((end - first) / page);
            ASSERT_EQ (mincore ((void*) first, end - first, resident.data()), 0);
            EXPECT_TRUE (std::all_of (resident.begin(), resident.end(), [] (unsigned char v) { return (v & 1) != 0; }));
        }
    }

    for (int b = 0; b < recorded; ++b)
        ASSERT_EQ (timeline.getMeasurement (b, LOUDNESS_TYPE_MOMENTARY, 0)->getMeasurement (MEASUREMENT_TYPE_SOURCE), (float) b);
    ASSERT_TRUE (timeline.ensureBlockCount (roomBlocks));
    EXPECT_EQ (timeline.getMeasurement (roomBlocks - 1, LOUDNESS_TYPE_MOMENTARY, 1)->getMeasurement (MEASUREMENT_TYPE_SOURCE), -inf);
}
} // namespace loudness_timeline_test
