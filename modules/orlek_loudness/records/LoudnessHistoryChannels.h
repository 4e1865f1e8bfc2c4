// The value history of one (loudness type, signal) pair for every channel: a
// fixed-capacity ring of the last values per channel with an all-time count and
// peak hold, plus a running sum, maximum and minimum over the same window.
// LoudnessHistory keeps 48 of them (4 signals x 12 types) and two for the
// deltas; the companion and the rolling windows keep more. The visualisation
// draws the rings. No locking inside: owners hold the engine's history mutex.
// Rings are sized by initialize and resize only, so addSample never allocates.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include <boost/circular_buffer.hpp>

#include "dsp/RunningExtremum.h"
#include "dsp/RunningSum.h"

class LoudnessHistoryChannels
{
public:
    // A history's values: long rings are pages of their own, untouched until
    // values arrive and given back when the ring goes.
    using Ring = boost::circular_buffer<float, PluginPageMemory::Allocator<float>>;

    struct Channel
    {
        explicit Channel (int length);

        void resetPeaks() noexcept;

        Ring values;                             // oldest first; a full ring overwrites its oldest value
        std::int64_t sampleCount = 0;            // values appended since the last initialize or clear
        float peakMax = -std::numeric_limits<float>::infinity(); // largest finite value since the last peak reset
        float peakMin = std::numeric_limits<float>::infinity();  // smallest finite value since the last peak reset
    };

    // Rebuilds the channels as empty rings of capacity length, unless they already
    // have that shape, in which case they are only cleared.
    void initialize (int channelCount, int length);

    // Gives one channel's ring capacity length: a shorter ring is padded at its
    // oldest end with minus infinity up to exactly length values, a longer one
    // drops its oldest values. The running sum and extrema of all channels take
    // the new window. A channel outside the history is ignored.
    void resize (int channel, int length);

    // Empties every ring and restarts the counts, peaks, sums and extrema.
    void clear();

    // Appends one value; non-finite values are stored but never move the peaks.
    // A channel outside the history is ignored.
    void addSample (int channel, float value);

    // What addSample does besides appending to the ring, for count values in
    // their order: the count, peaks, running sum and extrema come out as from
    // count calls of addSample. For a caller that appends the values to the
    // ring itself. A channel outside the history is ignored.
    void addToStatistics (int channel, const float* values, int count);

    // Takes the oldest value out of a channel's ring; the sums and extrema keep
    // their own windows. Returns false when there is nothing to take.
    bool removeOldest (int channel, float& value);

    // Resets peakMax and peakMin of every channel.
    void resetPeaks() noexcept;

    int getChannelCount() const noexcept { return static_cast<int> (channels.size()); }
    bool hasChannel (int channel) const noexcept { return channel >= 0 && channel < getChannelCount(); }

    std::vector<Channel> channels;
    RunningSum sums;
    RunningMaximum maxima;
    RunningMinimum minima;
};
