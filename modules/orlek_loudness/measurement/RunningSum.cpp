/*
 * Sets up and re-bases the per-channel rings that addSample and addSquares feed. The ring,
 * windowSum and warmUp must stay in step: warmUp is the window length less the number of newest
 * values already summed, so while it is positive nothing summed leaves. Call initialize first,
 * since it creates the channels; reset, resize and clear then each derive warmUp again.
 */
#include "RunningSum.h"

#include <algorithm>
#include <limits>

int RunningSum::warmUpFor (std::uint64_t window, std::uint64_t valuesInSum) noexcept
{
    if (valuesInSum >= window)
        return 0;

    return (int) std::min<std::uint64_t> (window - valuesInSum, (std::uint64_t) std::numeric_limits<int>::max());
}

void RunningSum::initialize (unsigned long newWindowLength, unsigned long channelCount)
{
    // A window of 0 would make every value leave before it arrived.
    windowLength = std::max<std::uint64_t> (newWindowLength, 1);

    channels.clear();
    channels.resize (channelCount);

    for (auto& c : channels)
    {
        c.values.set_capacity (windowLength);
        c.warmUp = warmUpFor (windowLength, 0);
    }
}

void RunningSum::reset (int keep)
{
    const auto keepCount = (std::uint64_t) std::max (keep, 0);

    for (auto& c : channels)
    {
        const std::uint64_t size = c.values.size();
        // With a full ring of 5 and keep 2, the last two values are summed afresh and warmUp
        // becomes 3, so the three older ones are overwritten without being subtracted.
        const auto kept = std::min (size, keepCount);

        double sum = 0;

        for (auto i = size - kept; i < size; ++i)
            if (! std::isinf (c.values[i]))
                sum += c.values[i];

        c.windowSum = sum;
        c.total = sum;
        c.count = (double) keepCount;
        c.warmUp = warmUpFor (windowLength, kept);
    }
}

void RunningSum::resize (unsigned long newWindowLength)
{
    windowLength = std::max<std::uint64_t> (newWindowLength, 1);

    for (auto& c : channels)
    {
        if (c.values.capacity() == windowLength)
            continue;

        const std::uint64_t size = c.values.size();

        // Only the newest values are in windowSum while the channel is still
        // warming up after a reset; the older ones must not be subtracted.
        const std::uint64_t inSum = std::min<std::uint64_t> (size, c.values.capacity() - (std::uint64_t) c.warmUp);

        if (size > windowLength)
        {
            const auto dropped = size - windowLength;

            // With 10 values of which 4 are summed, a new window of 3 drops indices 0 to 6 but
            // subtracts just index 6.
            for (auto i = size - inSum; i < dropped; ++i)
                if (! std::isinf (c.values[i]))
                    c.windowSum -= c.values[i];

            // Erase before shrinking the capacity: set_capacity alone would discard from the back,
            // losing the newest values.
            c.values.erase_begin (dropped);
        }

        c.values.set_capacity (windowLength);
        c.warmUp = warmUpFor (windowLength, std::min<std::uint64_t> (inSum, c.values.size()));
    }
}

void RunningSum::clear()
{
    for (auto& c : channels)
    {
        c.values.clear();
        c.windowSum = 0;
        c.total = 0;
        c.count = 0;
        c.warmUp = warmUpFor (windowLength, 0);
    }
}
