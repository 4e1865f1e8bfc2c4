// The framework's sliding-window extremum: per channel, the maximum (or
// minimum) of the newest N values of a stream, kept by a monotonic queue so that
// each value is touched O(1) times, plus the extremum of every value since the
// last clear. The product's measurement histories and its limiter keep them.
// Single-threaded; owners lock around it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "core/PluginPageMemory.h"

#include <boost/circular_buffer.hpp>

// Compare(older, newer) is true when the newer value makes the older one
// useless: less_equal for a maximum, greater_equal for a minimum. IsMinimum
// only picks the starting value of allTime.
template <typename T, typename Compare, bool IsMinimum>
class RunningExtremum
{
public:
    struct Channel
    {
        struct Element
        {
            T value;
            std::int64_t index; // the channel's sampleCount when the value arrived
        };

        explicit Channel (unsigned long capacity) : queue (capacity) {}

        // Oldest first; values strictly fall (maximum) or rise (minimum), so the
        // front is the window's extremum.
        boost::circular_buffer<Element, PluginPageMemory::Allocator<Element>> queue; // long ones on pages of their own
        std::int64_t sampleCount = 0;
        T allTime = startValue();
    };

    void initialize (unsigned long newWindowLength, unsigned long channelCount)
    {
        // The same channels with queues that hold the window already only
        // empty the queues: no allocation. The limiter shortens its window in
        // place between resets (keeping the queue), and a reset on the audio
        // thread (a jump in a target's playback) must not allocate it again.
        if (channelCount == channels.size() && holdsWindow (newWindowLength))
        {
            clear();
            windowLength = newWindowLength;
            return;
        }

        channels.clear();
        channels.reserve (channelCount);

        for (unsigned long i = 0; i < channelCount; ++i)
            channels.emplace_back (newWindowLength);

        windowLength = newWindowLength;
    }

    void addSample (T value, unsigned long channel)
    {
        addSamples (&value, 1, channel);
    }

    // count values, oldest first, added one by one: the same result as
    // addSample for each, with the count and the all-time extremum kept in
    // registers rather than re-read around every queue change.
    void addSamples (const T* values, std::size_t count, unsigned long channel)
    {
        auto& c = channels[channel];
        auto& queue = c.queue;
        const Compare supersedes;
        const std::uint64_t window = windowLength;
        auto index = c.sampleCount;
        T allTime = c.allTime;

        for (std::size_t i = 0; i < count; ++i)
        {
            const T value = values[i];
            ++index;

            if (supersedes (allTime, value))
                allTime = value;

            while (! queue.empty() && supersedes (queue.back().value, value))
                queue.pop_back();

            queue.push_back ({ value, index });

            while (! queue.empty() && (std::uint64_t) (index - queue.front().index) >= window)
                queue.pop_front();
        }

        c.sampleCount = index;
        c.allTime = allTime;
    }

    void resize (unsigned long newWindowLength)
    {
        if (newWindowLength == windowLength)
            return;

        for (auto& c : channels)
        {
            if (newWindowLength < windowLength)
                while (! c.queue.empty() && (std::uint64_t) (c.sampleCount - c.queue.front().index) >= newWindowLength)
                    c.queue.pop_front();

            // Every remaining element lies inside the new window, so none is lost here.
            c.queue.set_capacity (newWindowLength);
        }

        windowLength = newWindowLength;
    }

    // Writes every place of every queue once and empties them again, so that
    // their memory is mapped in by the thread that builds the window rather
    // than page by page by the thread that later adds its values.
    void mapIn()
    {
        for (auto& c : channels)
            while (! c.queue.full())
                c.queue.push_back ({ T {}, 0 });
        clear();
    }

    void clear()
    {
        for (auto& c : channels)
        {
            c.queue.clear();
            c.sampleCount = 0;
            c.allTime = startValue();
        }
    }

    // The window's extremum, or whenEmpty when the channel holds no value.
    T getExtremum (unsigned long channel, T whenEmpty) const
    {
        const auto& q = channels[channel].queue;
        return q.empty() ? whenEmpty : q.front().value;
    }

    std::uint64_t windowLength = 1;
    std::vector<Channel> channels;

private:
    bool holdsWindow (unsigned long length) const noexcept
    {
        for (const auto& c : channels)
            if (c.queue.capacity() < length)
                return false;
        return true;
    }

    static constexpr T startValue() noexcept
    {
        return IsMinimum ? std::numeric_limits<T>::infinity() : -std::numeric_limits<T>::infinity();
    }
};

using RunningMaximum = RunningExtremum<float, std::less_equal<float>, false>;
using RunningMinimum = RunningExtremum<float, std::greater_equal<float>, true>;
