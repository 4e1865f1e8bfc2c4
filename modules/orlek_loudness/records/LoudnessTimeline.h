// A table of the measurements of every processed block: per block one
// LoudnessMeasurement (source, normal, target, output) per loudness algorithm
// and channel, then one per algorithm for the linked channel. The engine's
// analysed timeline (read by the optimiser and the timeline tests) is one; each
// processing context keeps more for its look-ahead ring, its guard and the
// block in hand. No locking inside: the engine's timeline is used under the
// timeline mutex, a context's under the context mutex.
//
// LoudnessEngineTimeline is the record the engine keeps behind that mutex: the
// optimiser's running task and the table.
#pragma once

#include "core/PluginPageMemory.h"

#include <cstdint>
#include <future>
#include <memory>
#include <new>
#include <vector>

#include "measurement/LoudnessTypes.h"

class LoudnessTimeline
{
public:
    // Room kept for this many measurements (16 MiB) so that recording rarely allocates.
    static constexpr std::size_t reservedMeasurements = 1u << 20;

    // Rows are stored in fixed-size segments of about this many measurements
    // (a whole number of rows, a power of two of them), so that growing the
    // table past its room adds a segment and never moves what was recorded:
    // the audio thread appends a row per block under the timeline mutex.
    static constexpr std::size_t segmentMeasurements = 1u << 16;

    // Above this a block row, (channels + 1) x 6 measurements, would not fit an int.
    static constexpr int maxChannelCount = 357913940;

    LoudnessTimeline() = default;
    LoudnessTimeline (const LoudnessTimeline& other);
    LoudnessTimeline& operator= (const LoudnessTimeline& other);
    LoudnessTimeline (LoudnessTimeline&&) noexcept = default;
    LoudnessTimeline& operator= (LoudnessTimeline&&) noexcept = default;

    // Empties the table for channelCount channels. The same positive channel
    // count only empties it; a negative or too large one frees it and keeps the
    // old shape; otherwise the shape is set to (channelCount + 1) x 6 per block.
    // A positive count keeps room for reservedMeasurements.
    void initialize (int channelCount);

    // Grows the table to at least blockCount blocks; new measurements hold minus
    // infinity in all four signals. Returns false (and leaves the table) when the
    // count cannot be held.
    bool ensureBlockCount (int blockCount);

    // Makes room for blockCount blocks without adding any (so that recording
    // them later allocates nothing). Returns false when the count cannot be held.
    bool reserveBlocks (int blockCount);

    // Frees the room beyond the blocks held.
    void releaseUnusedRoom();

    // Blank segments: room for rows whose measurements all hold minus infinity
    // already, made off the table's lock (by threads that have the time: the
    // fast analysis's workers) and appended under it, so that the rows added in
    // them later are not written twice. A Shape says which tables a segment fits.
    // Segments are pages of their own (about a megabyte each): given back to
    // the system when freed, and untouched room takes no memory.
    struct FreeSegment
    {
        std::size_t bytes = 0;
        void operator() (LoudnessMeasurement* p) const noexcept { PluginPageMemory::release (p, bytes); }
    };
    using Segment = std::unique_ptr<LoudnessMeasurement, FreeSegment>;

    struct Shape
    {
        int stride = 1;
        unsigned segmentShift = 0;
        bool operator== (const Shape&) const = default;
    };

    Shape getShape() const noexcept { return { stride, segmentShift }; }

    // A blank segment for tables of the shape; throws std::bad_alloc.
    static Segment makeBlankSegment (Shape shape);

    // The segments still to be added before blockCount blocks fit.
    std::size_t getMissingSegments (int blockCount) const noexcept;

    // Appends a blank segment made for this table's shape; false (and the
    // segment is left alone) when the shape differs.
    bool appendBlankSegment (Shape shape, Segment& segment);

    // The room past the recorded rows, segment by segment: memory that is
    // reserved but may never have been written. Read under the owner's lock.
    struct Room
    {
        void* start;
        std::size_t bytes;
    };
    std::vector<Room> getRoomPastRecordedRows() const;

    // Maps the pages of the given room in without changing what they hold, so
    // that writing rows there later takes no page faults. Safe without the
    // owner's lock: it writes nothing, and room freed meanwhile is skipped.
    // False where the system has no such call (nothing is mapped then).
    static bool prefaultRoom (const std::vector<Room>& room) noexcept;

    // The same for the first bytes of the room past the recorded rows, without
    // allocating: a reset that runs on the audio thread may call it. Read under
    // the owner's lock.
    bool prefaultRoomPastRecordedRows (std::size_t bytes) const noexcept;

    // Where (type, channel) sits within a block row: algorithm x channels +
    // channel for per-channel types (and LOUDNESS_TYPE_ALL), 6 x channels +
    // algorithm for linked ones; -1 for any other type, a channel outside
    // getChannelCount (type), or a place outside the row.
    // Inline, as getMeasurement: the block path asks for every type and channel of every block.
    int getOffset (LoudnessWindowType type, int channel) const noexcept
    {
        const bool known = (type >= 0 && type < LOUDNESS_TYPE_COUNT) || type == LOUDNESS_TYPE_ALL;
        if (! known || channel < 0 || channel >= getChannelCount (type))
            return -1;

        const auto algorithm = (std::int64_t) loudnessAlgorithmOf (type);
        const std::int64_t offset = isLinkedLoudnessType (type) ? LOUDNESS_ALGORITHM_COUNT * (std::int64_t) channelCount + algorithm
                                                                : algorithm * channelCount + channel;

        return offset < stride ? (int) offset : -1;
    }

    // The measurement of (block, type, channel), or null when it does not exist.
    LoudnessMeasurement* getMeasurement (int block, LoudnessWindowType type, int channel) noexcept
    {
        const int offset = getOffset (type, channel);
        auto* row = getBlock (block);
        return row != nullptr && offset >= 0 ? row + offset : nullptr;
    }
    const LoudnessMeasurement* getMeasurement (int block, LoudnessWindowType type, int channel) const noexcept
    {
        return const_cast<LoudnessTimeline*> (this)->getMeasurement (block, type, channel);
    }

    // The stride measurements of one block, or null outside 0 ... getBlockCount() - 1.
    LoudnessMeasurement* getBlock (int block) noexcept
    {
        if (block < 0 || block >= blockCount)
            return nullptr;
        return segments[(std::size_t) block >> segmentShift].get()
             + ((std::size_t) block & ((std::size_t (1) << segmentShift) - 1)) * (std::size_t) stride;
    }
    const LoudnessMeasurement* getBlock (int block) const noexcept { return const_cast<LoudnessTimeline*> (this)->getBlock (block); }

    // The writable measurement of (block, type, channel), growing the table to
    // block + 1 blocks first when needed; null for a place that cannot exist
    // (a block below 0 or beyond what the table can hold, or a bad type or channel).
    LoudnessMeasurement* getBlockMeasurement (int block, LoudnessWindowType type, int channel);

    int getStride() const noexcept { return stride; }
    int getChannelCount() const noexcept { return channelCount; }
    // The channels a type has: the channel count for per-channel types, 1 for linked ones.
    int getChannelCount (LoudnessWindowType type) const noexcept { return isLinkedLoudnessType (type) ? 1 : channelCount; }
    int getBlockCount() const noexcept { return blockCount; }
    std::size_t getMeasurementCount() const noexcept { return (std::size_t) blockCount * (std::size_t) stride; }
    std::size_t getBlocksPerSegment() const noexcept { return blocksPerSegment(); }
    // Measurements the allocated segments hold, used or not.
    std::size_t getCapacity() const noexcept { return segments.size() * ((std::size_t) stride << segmentShift); }

    // Every measurement, block after block, as one array.
    std::vector<LoudnessMeasurement> copyMeasurements() const;

private:
    std::size_t blocksPerSegment() const noexcept { return std::size_t (1) << segmentShift; }
    std::size_t capacityBlocks() const noexcept { return segments.size() << segmentShift; }
    bool addSegments (std::size_t count);
    void setShape (int stride);

    int stride = 1;
    int channelCount = 0;
    int blockCount = 0;
    unsigned segmentShift = 0;     // log2 of the blocks in a segment
    std::vector<Segment> segments; // blocksPerSegment x stride measurements each
    // Every row from this one to the end of the room is blank and beyond
    // blockCount (at the end of the room: nothing is known blank).
    std::size_t blankFrom = 0;
};

// The engine's timeline record, kept behind the timeline mutex.
struct LoudnessEngineTimeline
{
    std::future<void> optimizerTask; // the running optimisation, if any
    LoudnessTimeline timeline;
};
