// The visualisation's resampled history streams, kept between frames: one
// ResampledHistory per (channel, signal, delta raster, window type, sidechain)
// row, found or made when a frame draws the row and dropped after a frame that
// did not. Used on the render thread only; no locking inside.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <unordered_map>

#include "records/ResampledHistory.h"

class LoudnessHistoryStreamStore
{
public:
    struct HistoryStreamKey
    {
        int channel = 0;
        MeasurementType measurementType = MEASUREMENT_TYPE_SOURCE;
        bool delta = false;
        LoudnessWindowType windowType = LOUDNESS_TYPE_MOMENTARY;
        bool sidechain = false;

        bool operator== (const HistoryStreamKey&) const = default;
    };

    struct HistoryStreamState
    {
        ResampledHistory history;
        std::int64_t frameNumber = 0; // the frame that last drew the row
        // The value range the bars uploaded last were mapped through (none yet):
        // a range that moved needs them mapped and uploaded again.
        float uploadedRangeStart = std::numeric_limits<float>::quiet_NaN();
        float uploadedRangeEnd = std::numeric_limits<float>::quiet_NaN();
    };

    LoudnessHistoryStreamStore();

    // The row's entry, made fresh (nothing consumed yet) when the store has none,
    // marked as drawn in frameNumber.
    HistoryStreamState& use (const HistoryStreamKey& key, std::int64_t frameNumber);

    // The row's entry, or null.
    const HistoryStreamState* find (const HistoryStreamKey& key) const;

    // Drops every entry that frameNumber did not draw.
    void expire (std::int64_t frameNumber);

    std::size_t size() const noexcept { return streams.size(); }

private:
    struct KeyHash
    {
        std::size_t operator() (const HistoryStreamKey& key) const noexcept;
    };

    std::unordered_map<HistoryStreamKey, HistoryStreamState, KeyHash> streams;
};
