/*
 * Stores measurements as rows of `stride` entries, one row per block, spread over segments of
 * equal size, so growing adds segments and leaves written rows where they are. A block's row lies
 * in segment block >> segmentShift, and the low bits of the block number give its place there.
 * blockCount counts the rows in use, the segments may hold room beyond it, and from blankFrom on
 * that room is known to be blank already. initialize fixes the shape, reserveBlocks and
 * appendBlankSegment add room, and ensureBlockCount turns room into rows.
 */
#include "LoudnessTimeline.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <utility>

#if defined(__linux__)
 #include <cerrno>
 #include <sys/mman.h>
 #include <unistd.h>
#endif

namespace
{
// Segment-table entries kept from the start: an hour of stereo at 1 ms blocks
// before the table itself (pointers only) has to grow.
constexpr std::size_t reservedSegmentSlots = 1024;

// The content of a blank row. makeBlankSegment and ensureBlockCount must fill with the same value,
// since rows from either are treated alike.
const LoudnessMeasurement noMeasurement {};
} // namespace

LoudnessTimeline::LoudnessTimeline (const LoudnessTimeline& other)
{
    *this = other;
}

LoudnessTimeline& LoudnessTimeline::operator= (const LoudnessTimeline& other)
{
    // Without this test, clearing the segments would destroy the rows about to be copied.
    if (this == &other)
        return *this;

    segments.clear();
    stride = other.stride;
    channelCount = other.channelCount;
    segmentShift = other.segmentShift;
    // Stays 0 until the rows are copied, so a table left by bad_alloc claims no rows it does not
    // have.
    blockCount = 0;

    // Rounds up to whole segments: at 1024 rows each, 1025 blocks need (1025 + 1023) >> 10 = 2.
    const std::size_t needed = ((std::size_t) other.blockCount + blocksPerSegment() - 1) >> segmentShift;
    if (! addSegments (needed))
        throw std::bad_alloc();

    for (std::size_t k = 0; k < needed; ++k)
    {
        const std::size_t rows = std::min<std::size_t> (blocksPerSegment(), (std::size_t) other.blockCount - (k << segmentShift));
        std::memcpy (segments[k].get(), other.segments[k].get(), rows * (std::size_t) stride * sizeof (LoudnessMeasurement));
    }
    blockCount = other.blockCount;
    blankFrom = capacityBlocks();
    return *this;
}

void LoudnessTimeline::setShape (int newStride)
{
    stride = newStride;
    segmentShift = 0;
    // Finds the largest power of two of rows that fits, so shift and mask can locate a row. With
    // stride 12 and a limit of 100 the shift ends at 3: 8 rows take 96 entries, 16 would take 192.
    // The stride must be positive or the loop would not end.
    while (((std::size_t) stride << (segmentShift + 1)) <= segmentMeasurements)
        ++segmentShift;
}

// On failure the segments added so far stay as room, and the recorded rows are untouched.
bool LoudnessTimeline::addSegments (std::size_t count)
{
    const std::size_t bytes = ((std::size_t) stride << segmentShift) * sizeof (LoudnessMeasurement);
    for (std::size_t k = 0; k < count; ++k)
    {
        // Rows are written when a block is added, so the pages stay untouched until used.
        try
        {
            // The segment owns the memory before push_back runs, so it is freed if the list cannot
            // grow.
            Segment segment (static_cast<LoudnessMeasurement*> (PluginPageMemory::allocate (bytes)), FreeSegment { bytes });
            segments.push_back (std::move (segment));
        }
        catch (const std::bad_alloc&)
        {
            blankFrom = capacityBlocks();
            return false;
        }
    }
    // Untouched room: nothing at its end is known blank any more.
    blankFrom = capacityBlocks();
    return true;
}

// Works from `shape` alone, so a segment can be built apart from the table and handed to
// appendBlankSegment later. A failed allocation is thrown to the caller, where addSegments returns
// false.
LoudnessTimeline::Segment LoudnessTimeline::makeBlankSegment (Shape shape)
{
    const std::size_t measurements = (std::size_t) shape.stride << shape.segmentShift;
    const std::size_t bytes = measurements * sizeof (LoudnessMeasurement);
    Segment segment (static_cast<LoudnessMeasurement*> (PluginPageMemory::allocate (bytes)), FreeSegment { bytes });
    std::fill_n (segment.get(), measurements, noMeasurement);
    return segment;
}

std::vector<LoudnessTimeline::Room> LoudnessTimeline::getRoomPastRecordedRows() const
{
    std::vector<Room> room;
    const std::size_t rowBytes = (std::size_t) stride * sizeof (LoudnessMeasurement);
    for (std::size_t k = (std::size_t) std::max (blockCount, 0) >> segmentShift; k < segments.size(); ++k)
    {
        // Recorded rows can lie only in the first segment visited. With 1024 rows per segment and
        // 1500 blocks, segment 1 starts at row 476 and segment 2 at 0.
        const std::size_t firstRow = std::max ((std::size_t) std::max (blockCount, 0), k << segmentShift) - (k << segmentShift);
        room.push_back ({ segments[k].get() + firstRow * (std::size_t) stride, (blocksPerSegment() - firstRow) * rowBytes });
    }
    return room;
}

namespace
{
// Maps in the whole pages inside one range (a page it shares with other data is
// mapped already); false where the system has no such call.
bool prefaultRange (const LoudnessTimeline::Room& r) noexcept
{
   #if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    // The start is rounded up and the end down: with 4096-byte pages, 5000 to 13000 becomes 8192
    // to 12288. A range without a whole page passes with no call.
    const auto page = (std::uintptr_t) sysconf (_SC_PAGESIZE);
    const auto first = ((std::uintptr_t) r.start + page - 1) / page * page;
    const auto end = ((std::uintptr_t) r.start + r.bytes) / page * page;
    // A kernel older than the call says so; memory freed meanwhile fails alone.
    return ! (end > first && madvise ((void*) first, end - first, MADV_POPULATE_WRITE) != 0 && errno == EINVAL);
   #else
    (void) r;
    return false;
   #endif
}
} // namespace

bool LoudnessTimeline::prefaultRoom (const std::vector<Room>& room) noexcept
{
    for (const auto& r : room)
        if (! prefaultRange (r))
            return false;
    return true;
}

bool LoudnessTimeline::prefaultRoomPastRecordedRows (std::size_t bytes) const noexcept
{
    const std::size_t rowBytes = (std::size_t) stride * sizeof (LoudnessMeasurement);
    for (std::size_t k = (std::size_t) std::max (blockCount, 0) >> segmentShift; k < segments.size() && bytes > 0; ++k)
    {
        const std::size_t firstRow = std::max ((std::size_t) std::max (blockCount, 0), k << segmentShift) - (k << segmentShift);
        const Room r { segments[k].get() + firstRow * (std::size_t) stride,
                       std::min ((blocksPerSegment() - firstRow) * rowBytes, bytes) };
        // r.bytes was capped at `bytes`, so the budget cannot wrap below 0.
        bytes -= r.bytes;
        if (! prefaultRange (r))
            return false;
    }
    return true;
}

std::size_t LoudnessTimeline::getMissingSegments (int newBlockCount) const noexcept
{
    // Zero and negative counts are caught before the cast, which would turn a negative one into a
    // huge number.
    const std::size_t needed = newBlockCount <= 0 ? 0 : ((std::size_t) newBlockCount + blocksPerSegment() - 1) >> segmentShift;
    return needed > segments.size() ? needed - segments.size() : 0;
}

bool LoudnessTimeline::appendBlankSegment (Shape shape, Segment& segment)
{
    // A segment built for an earlier shape has rows of another length. It is refused and stays
    // with the caller.
    if (segment == nullptr || ! (shape == getShape()))
        return false;

    // The blank run reaches the end of the room, so it now reaches the end of the new segment.
    segments.push_back (std::move (segment));
    return true;
}

void LoudnessTimeline::initialize (int newChannelCount)
{
    // Whatever is returned below, rows of old recordings may lie beyond the new count.
    struct ForgetBlankRun
    {
        LoudnessTimeline& table;
        ~ForgetBlankRun() { table.blankFrom = table.capacityBlocks(); }
    } forget { *this };

    blockCount = 0;
    const std::size_t segmentSize = (std::size_t) stride << segmentShift;

    if (newChannelCount > 0 && newChannelCount == channelCount)
    {
        // Keep the reserved room; give back what a long recording added.
        const std::size_t keep = segmentSize <= reservedMeasurements ? (reservedMeasurements + segmentSize - 1) / segmentSize : 0;
        if (segments.size() > keep)
            segments.resize (keep);
        else
            addSegments (keep - segments.size());
        return;
    }

    std::vector<Segment>().swap (segments);

    if (newChannelCount < 0 || newChannelCount > maxChannelCount)
        return;

    channelCount = newChannelCount;
    // A row has one entry per algorithm for each channel and one more set besides: 2 channels give
    // 3 entries per algorithm.
    setShape ((newChannelCount + 1) * LOUDNESS_ALGORITHM_COUNT);

    if (newChannelCount > 0)
    {
        const std::size_t size = (std::size_t) stride << segmentShift;
        // Enough segments to cover the reserve, rounded up: a reserve of 1000 and segments of 400
        // give 3. If one segment exceeds the whole reserve, none is kept in advance.
        const std::size_t keep = size <= reservedMeasurements ? (reservedMeasurements + size - 1) / size : 0;
        segments.reserve (std::max (keep, reservedSegmentSlots));
        // The result can be ignored, since ensureBlockCount asks for missing room again and
        // reports a failure.
        addSegments (keep);
    }
}

bool LoudnessTimeline::reserveBlocks (int newBlockCount)
{
    if (newBlockCount <= 0)
        return true;

    // 64 bits: the stride and the block count both come from outside.
    const auto size = (std::uint64_t) newBlockCount * (std::uint64_t) stride;
    // Two positive ints multiply to less than 2^62, so the product has not wrapped. Dividing the
    // limit avoids an overflow in the test itself.
    if (size > (std::uint64_t) PTRDIFF_MAX / sizeof (LoudnessMeasurement))
        return false;

    const std::size_t needed = ((std::size_t) newBlockCount + blocksPerSegment() - 1) >> segmentShift;
    return needed <= segments.size() || addSegments (needed - segments.size());
}

void LoudnessTimeline::releaseUnusedRoom()
{
    const std::size_t needed = ((std::size_t) blockCount + blocksPerSegment() - 1) >> segmentShift;
    if (segments.size() > needed)
        segments.resize (needed);
    segments.shrink_to_fit();
    // The blank run may have begun in a segment just dropped; its start must not lie past the
    // remaining room.
    blankFrom = std::min (blankFrom, capacityBlocks());
}

bool LoudnessTimeline::ensureBlockCount (int newBlockCount)
{
    if (newBlockCount <= blockCount)
        return true;

    if (! reserveBlocks (newBlockCount))
        return false;

    // Rows of the blank run are written already.
    const int fillEnd = (int) std::min<std::size_t> ((std::size_t) newBlockCount, std::max (blankFrom, (std::size_t) blockCount));
    // With 10 blocks, blankFrom 50 and 80 wanted, rows 10 to 49 are filled and 50 to 79 are blank
    // already; with 30 wanted, only 10 to 29 are filled.
    for (int block = blockCount; block < fillEnd;)
    {
        // Whole runs of rows within one segment at a time.
        const auto inSegment = (std::size_t) block & (blocksPerSegment() - 1);
        const int rows = (int) std::min<std::size_t> (blocksPerSegment() - inSegment, (std::size_t) (fillEnd - block));
        LoudnessMeasurement* first = segments[(std::size_t) block >> segmentShift].get() + inSegment * (std::size_t) stride;
        std::fill_n (first, (std::size_t) rows * (std::size_t) stride, noMeasurement);
        block += rows;
    }
    blockCount = newBlockCount;
    // Rows now in use may be overwritten, so they leave the blank run.
    blankFrom = std::max (blankFrom, (std::size_t) newBlockCount);
    return true;
}

std::vector<LoudnessMeasurement> LoudnessTimeline::copyMeasurements() const
{
    std::vector<LoudnessMeasurement> all;
    all.reserve (getMeasurementCount());
    for (int block = 0; block < blockCount; ++block)
    {
        // Rows of different segments are not adjacent in memory, so they are joined row by row in
        // block order.
        const auto* row = getBlock (block);
        all.insert (all.end(), row, row + stride);
    }
    return all;
}

LoudnessMeasurement* LoudnessTimeline::getBlockMeasurement (int block, LoudnessWindowType type, int channel)
{
    // INT_MAX is refused because block + 1 would overflow. The offset is tested before
    // ensureBlockCount, so a bad type or channel does not grow the table.
    if (block < 0 || block == INT_MAX || getOffset (type, channel) < 0 || ! ensureBlockCount (block + 1))
        return nullptr;

    return getMeasurement (block, type, channel);
}
