// The largest block peak of the last holdSamples samples, fed one value per
// block with the block's length. The loudness meter keeps one per algorithm in
// every channel and feeds the sample-peak and true-peak ones; their oldest
// entry is the held peak a display shows. Single-threaded; owners lock.
#pragma once

#include <cstdint>
#include <limits>

#include "core/PluginPageMemory.h"

#include <boost/circular_buffer.hpp>

class LoudnessPeakHistory
{
public:
    struct Entry
    {
        float peak;
        std::int64_t time; // totalSamples after the block that produced the peak
    };

    LoudnessPeakHistory();

    // Adds one block's peak (dB); -inf (silence) adds no entry but still
    // advances time and expires old entries. Blocks of no samples are ignored.
    void addPeak (float peak, int samples);

    // The meter's hold-length setting: expires what falls outside the new hold
    // and sizes the ring for it.
    void setHoldSamples (int hold);

    // Back to just-made: no entries, no time, hold 1, block size unknown.
    void clear();

    // The oldest entry's peak, -inf when nothing is held.
    float getHeldPeak() const noexcept;

    // Oldest first; peaks strictly fall, so the front is the window maximum.
    boost::circular_buffer<Entry, PluginPageMemory::Allocator<Entry>> entries; // long ones on pages of their own
    std::int64_t totalSamples = 0;
    int holdSamples = 1;
    int blockSize = 0; // smallest positive block length seen, 0 when none
    float latest = -std::numeric_limits<float>::infinity();
    float allTimeMax = -std::numeric_limits<float>::infinity();

private:
    void expire() noexcept;
    void fitCapacity();
};
