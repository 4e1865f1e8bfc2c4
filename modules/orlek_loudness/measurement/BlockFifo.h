// Per-channel sample queue that turns the host's blocks of any length into the
// engine's fixed processing blocks and delays audio by the look-ahead and
// latency. Every run of queued samples carries the timeline position it came
// from, so the engine knows where each block it takes out starts and can see
// discontinuities. The engine context owns the main, detector and output
// FIFOs; the detector-EQ monitor owns one more. No locks inside: the owning
// context is locked while any FIFO is used.
#pragma once

#include "core/PluginPageMemory.h"
#include "vdsp/OrlekVectorOps.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

template <typename T>
class BlockFifo
{
public:
    struct TimeSegment
    {
        std::int64_t position; // of the run's first unconsumed sample; -1 for samples without one
        std::int32_t length;
    };

    struct ChannelBlocks
    {
        // Oldest first; the first readIndex are consumed. A long look-ahead's
        // room is pages of its own, mapped in only as samples reach them.
        std::vector<T, PluginPageMemory::Allocator<T>> samples;
        std::uint64_t readIndex = 0;
        std::vector<TimeSegment> segments;    // oldest first; the first segmentIndex are consumed
        std::uint64_t segmentIndex = 0;
        std::int64_t nextPosition = -1;       // the position the engine expects next; the engine keeps it
    };

    // Discards all queued audio and positions. Capacity is a reservation, not a
    // limit: it is what the engine needs so that steady-state appends never
    // allocate. Capacity 0 means one block.
    void initialize (int channelCount, int newBlockSize, int capacity)
    {
        blockSize = newBlockSize;
        channels.resize ((std::size_t) std::max (channelCount, 0));

        if (capacity <= 0 && newBlockSize > 0)
            capacity = newBlockSize;

        for (auto& c : channels)
        {
            c.samples.clear();
            c.readIndex = 0;
            c.segments.clear();
            c.segmentIndex = 0;
            c.nextPosition = -1;
            // Consumed samples leave the front only once they are half of
            // what is held, so the vector grows to just under twice what a
            // channel holds at most: that room is reserved here, off the
            // audio thread, so that no append after a rebuild allocates. It
            // is not written: an engine that is never fed (or fed a fraction
            // of its look-ahead) keeps no memory for it, and one played live
            // maps it in beforehand with prefault(). A channel that has the
            // room already keeps it: a restart of the same FIFO (a jump in
            // playback, on the audio thread) neither allocates nor touches it.
            const auto room = 2 * (std::size_t) std::max (capacity, 0);
            if (c.samples.capacity() < room)
            {
                c.samples.clear();
                c.samples.shrink_to_fit();
                c.samples.reserve (room);
            }
            c.samples.clear();
            c.segments.reserve (16);
        }
    }

    // Maps in every channel's reserved room, so that the first blocks of the
    // thread that appends do not fault it in page by page. Contents unchanged.
    void prefault() noexcept
    {
        for (auto& c : channels)
            PluginPageMemory::populate (c.samples.data(), c.samples.capacity() * sizeof (T));
    }

    // Records that length samples at the given timeline position follow.
    // Contiguous runs merge, as do runs without a position, but the two kinds
    // never merge with each other.
    void addTimeSegment (int channel, long long position, int length)
    {
        // An empty run holds no samples, and left at the front it would report
        // the wrong position for the samples after it.
        if (length <= 0)
            return;

        auto& c = channels[(std::size_t) channel];

        if (c.segmentIndex >= c.segments.size())
        {
            c.segments.clear();
            c.segmentIndex = 0;
            c.segments.push_back ({ position, length });
            return;
        }

        auto& last = c.segments.back();
        const auto expected = last.position == -1 ? std::int64_t (-1) : last.position + last.length;
        const bool fits = (std::int64_t) last.length + length <= std::numeric_limits<std::int32_t>::max();

        if (position == expected && fits)
            last.length += length;
        else
            c.segments.push_back ({ position, length });
    }

    // Records the run's position and appends count samples: zeros for a null
    // pointer, an exact copy for gain 1, else each sample times gain. A sample
    // that is (or becomes, times gain) NaN or infinite is queued as silence:
    // this is where audio enters the engine, and one such value would stay in
    // every filter, meter and gain it reaches.
    void addSamples (int channel, const T* source, long long position, int count, float gain)
    {
        addTimeSegment (channel, position, count);

        if (count <= 0)
            return;

        auto& s = channels[(std::size_t) channel].samples;
        const auto start = s.size();
        const auto end = start + (std::size_t) count;

        // Outgrowing the reservation doubles it, so a late overrun allocates rarely.
        if (end > s.capacity())
            s.reserve (std::max (end, 2 * s.capacity()));

        if (source == nullptr)
        {
            s.resize (end, T (0));
        }
        else if (gain == 1.0f)
        {
            s.insert (s.end(), source, source + count);
        }
        else
        {
            s.resize (end);
            const auto g = (T) gain;
            auto* dest = s.data() + start;

            for (int i = 0; i < count; ++i)
                dest[i] = source[i] * g;
        }

        if (source != nullptr)
        {
            T* added = s.data() + start;
            if (! OrlekVectorOps::allFinite (added, count))
                OrlekVectorOps::zeroNonFinite (added, count);
        }
    }

    // Consumes count samples and their segments from the front of one channel;
    // 0 means one block. Popping more than is queued empties the channel. Read
    // the block at readPointer() before popping it.
    void popBlock (int channel, int count)
    {
        auto& c = channels[(std::size_t) channel];
        std::int64_t remaining = count == 0 ? std::max (blockSize, 0) : std::max (count, 0);

        // Unread samples move to the front only once at least half are consumed,
        // so each sample is moved about once.
        c.readIndex += (std::uint64_t) remaining;

        if (c.readIndex >= c.samples.size())
        {
            c.samples.clear();
            c.readIndex = 0;
        }
        else if (c.readIndex > 0 && c.readIndex >= c.samples.size() / 2)
        {
            c.samples.erase (c.samples.begin(), c.samples.begin() + (std::ptrdiff_t) c.readIndex);
            c.readIndex = 0;
        }

        if (remaining > 0)
        {
            while (c.segmentIndex < c.segments.size())
            {
                auto& segment = c.segments[c.segmentIndex];

                if (remaining < segment.length)
                {
                    segment.length -= (std::int32_t) remaining;

                    if (segment.position != -1)
                        segment.position += remaining;

                    break;
                }

                ++c.segmentIndex;

                if (remaining == segment.length)
                    break;

                remaining -= segment.length;
            }
        }

        if (c.segmentIndex >= c.segments.size())
        {
            c.segments.clear();
            c.segmentIndex = 0;
        }
        else if (c.segmentIndex > 0 && c.segmentIndex >= c.segments.size() / 2)
        {
            c.segments.erase (c.segments.begin(), c.segments.begin() + (std::ptrdiff_t) c.segmentIndex);
            c.segmentIndex = 0;
        }
    }

    std::int64_t available (int channel) const noexcept
    {
        const auto& c = channels[(std::size_t) channel];
        return (std::int64_t) (c.samples.size() - c.readIndex);
    }

    // The first unread sample of a channel (one past the end when none is left).
    T* readPointer (int channel) noexcept
    {
        auto& c = channels[(std::size_t) channel];
        return c.samples.data() + c.readIndex;
    }

    const T* readPointer (int channel) const noexcept
    {
        const auto& c = channels[(std::size_t) channel];
        return c.samples.data() + c.readIndex;
    }

    // The timeline position of the next unread sample; -1 when it has none or
    // nothing is queued.
    std::int64_t nextSegmentPosition (int channel) const noexcept
    {
        const auto& c = channels[(std::size_t) channel];
        return c.segmentIndex < c.segments.size() ? c.segments[c.segmentIndex].position : -1;
    }

    std::vector<ChannelBlocks> channels;
    int blockSize = 0; // what popBlock takes for a count of 0
};
