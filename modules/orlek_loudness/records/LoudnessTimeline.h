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

#include <cstdint>
#include <future>
#include <vector>

#include "measurement/LoudnessTypes.h"

class LoudnessTimeline
{
public:
    // Room kept for this many measurements (16 MiB) so that recording rarely allocates.
    static constexpr std::size_t reservedMeasurements = 1u << 20;

    // Above this a block row, (channels + 1) x 6 measurements, would not fit an int.
    static constexpr int maxChannelCount = 357913940;

    // Empties the table for channelCount channels. The same positive channel
    // count only empties it; a negative or too large one frees it and keeps the
    // old shape; otherwise the shape is set to (channelCount + 1) x 6 per block.
    void initialize (int channelCount);

    // Grows the table to at least blockCount blocks; new measurements hold minus
    // infinity in all four signals. Returns false (and leaves the table) when the
    // count cannot be held.
    bool ensureBlockCount (int blockCount);

    // Where (type, channel) sits within a block row: algorithm x channels +
    // channel for per-channel types (and LOUDNESS_TYPE_ALL), 6 x channels +
    // algorithm for linked ones; -1 for any other type, a channel outside
    // getChannelCount (type), or a place outside the row.
    int getOffset (LoudnessWindowType type, int channel) const noexcept;

    // The measurement of (block, type, channel), or null when it does not exist.
    LoudnessMeasurement* getMeasurement (int block, LoudnessWindowType type, int channel) noexcept;
    const LoudnessMeasurement* getMeasurement (int block, LoudnessWindowType type, int channel) const noexcept;

    // The writable measurement of (block, type, channel), growing the table to
    // block + 1 blocks first when needed; null for a place that cannot exist
    // (a block below 0 or beyond what the table can hold, or a bad type or channel).
    LoudnessMeasurement* getBlockMeasurement (int block, LoudnessWindowType type, int channel);

    int getStride() const noexcept { return stride; }
    int getChannelCount() const noexcept { return channelCount; }
    // The channels a type has: the channel count for per-channel types, 1 for linked ones.
    int getChannelCount (LoudnessWindowType type) const noexcept;
    int getBlockCount() const noexcept { return blockCount; }
    std::size_t getMeasurementCount() const noexcept { return measurements.size(); }

    std::vector<LoudnessMeasurement>& getMeasurements() noexcept { return measurements; }
    const std::vector<LoudnessMeasurement>& getMeasurements() const noexcept { return measurements; }

private:
    int stride = 1;
    int channelCount = 0;
    int blockCount = 0;
    std::vector<LoudnessMeasurement> measurements; // stride x blockCount
};

// The engine's timeline record, kept behind the timeline mutex.
struct LoudnessEngineTimeline
{
    std::future<void> optimizerTask; // the running optimisation, if any
    LoudnessTimeline timeline;
};
