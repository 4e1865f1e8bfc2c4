/*
 * Sets up, restarts and resizes the per-channel window sums; the adding of values itself is inline
 * in the header. Each channel ties a ring of values to a running sum, and warmUp says how many of
 * the ring's newest values that sum covers: the window less warmUp. Whatever moves the window or
 * the sum here must therefore set warmUp to match, since both the next subtraction and the next
 * fresh sum rely on it.
 */
#include "dsp/RunningSum.h"

#include <algorithm>
#include <limits>
#include <utility>

int RunningSum::warmUpFor (std::uint64_t window, std::uint64_t valuesInSum) noexcept
{
    // A window of 10 with 4 values summed needs 6 more additions before anything may leave.
    if (valuesInSum >= window)
        return 0;

    return (int) std::min<std::uint64_t> (window - valuesInSum, (std::uint64_t) std::numeric_limits<int>::max());
}

double RunningSum::sumSlots (const double* slots, std::size_t capacity, std::size_t first, std::size_t count) noexcept
{
    // Four partial sums by position in the window (not by slot), so that the
    // result is the same wherever the window happens to wrap.
    double partial[4] = {};
    std::size_t position = 0;
    const auto span = [&] (const double* from, std::size_t n)
    {
        for (std::size_t i = 0; i < n; ++i, ++position)
        {
            const double v = from[i];
            partial[position & 3] += std::isinf (v) ? 0.0 : v;
        }
    };
    // With capacity 8, first 6 and count 5, the first span reads slots 6 and 7, the second slots 0
    // to 2; position runs on across both.
    const std::size_t firstSpan = std::min (count, capacity - first);
    span (slots + first, firstSpan);
    span (slots, count - firstSpan);
    return (partial[0] + partial[1]) + (partial[2] + partial[3]);
}

void RunningSum::refresh (Channel& c, std::uint64_t window) noexcept
{
    auto& ring = c.values;
    // While warming up only the newest values are in the sum.
    const auto inSum = (std::size_t) std::min<std::uint64_t> (ring.count, window - (std::uint64_t) std::max (c.warmUp, 0));
    // A single wrap is enough, as head is below slotCount and count at most slotCount. settleAt is
    // left alone, so a second fresh sum already scheduled still happens.
    c.windowSum = sumSlots (ring.slots.get(), ring.slotCount, ring.wrap (ring.head + ring.count - inSum), inSum);
    c.sumPeak = std::abs (c.windowSum);
}

void RunningSum::grow (Ring& ring, std::size_t capacity)
{
    if (capacity <= ring.slotCount)
        return;

    Ring::Slots slots (capacity);
    // Copies through the ring's own indexing, so this has to finish before slots, slotCount or
    // head change. The oldest value lands in slot 0.
    for (std::size_t i = 0; i < ring.count; ++i)
        slots[i] = ring[i];
    ring.slots = std::move (slots);
    ring.slotCount = capacity;
    ring.head = 0;
}

void RunningSum::initialize (unsigned long newWindowLength, unsigned long channelCount)
{
    // A window of 0 would make every value leave before it arrived.
    windowLength = std::max<std::uint64_t> (newWindowLength, 1);

    // Emptied first because resize alone would keep existing channels with their old sums and ring
    // positions.
    channels.clear();
    channels.resize (channelCount);

    for (auto& c : channels)
    {
        c.values.slots = Ring::Slots ((std::size_t) windowLength);
        c.values.slotCount = (std::size_t) windowLength;
        c.warmUp = warmUpFor (windowLength, 0);
    }
}

void RunningSum::reserve (unsigned long capacity)
{
    for (auto& c : channels)
        grow (c.values, (std::size_t) capacity);
}

void RunningSum::reset (int keep)
{
    const auto keepCount = (std::uint64_t) std::max (keep, 0);

    for (auto& c : channels)
    {
        const std::uint64_t size = c.values.size();
        const auto kept = std::min (size, keepCount);

        double sum = 0;

        // Infinite values count towards kept but add nothing to the sum.
        for (auto i = size - kept; i < size; ++i)
            if (! std::isinf (c.values[(std::size_t) i]))
                sum += c.values[(std::size_t) i];

        c.windowSum = sum;
        c.sumPeak = std::abs (sum);
        // The count restarts below, so a position scheduled under the old count means nothing any
        // more.
        c.settleAt = noSettle;
        c.total = sum;
        c.count = (double) keepCount;
        // With a full window of 8 and keep 3 this gives 5: five additions replace the older values
        // unsubtracted, and the sixth subtracts the oldest kept one.
        c.warmUp = warmUpFor (windowLength, kept);
    }
}

void RunningSum::resize (unsigned long newWindowLength)
{
    const std::uint64_t oldWindow = windowLength;
    windowLength = std::max<std::uint64_t> (newWindowLength, 1);
    if (windowLength == oldWindow)
        return;

    for (auto& c : channels)
    {
        auto& ring = c.values;
        const std::uint64_t size = ring.size();

        // Only the newest values are in windowSum while the channel is still
        // warming up after a reset; the older ones must not be subtracted.
        const std::uint64_t inSum = std::min<std::uint64_t> (size, oldWindow - (std::uint64_t) c.warmUp);

        if (size > windowLength)
        {
            const auto dropped = size - windowLength;

            // Indices count from head, so this runs before head moves. With 8 values, 3 of them
            // summed, and a new window of 4, it would start at 5, past the 4 dropped, and
            // subtracts nothing.
            for (auto i = size - inSum; i < dropped; ++i)
                if (! std::isinf (ring[(std::size_t) i]))
                    c.windowSum -= ring[(std::size_t) i];

            ring.head = ring.wrap (ring.head + (std::size_t) dropped);
            ring.count -= (std::size_t) dropped;
        }

        grow (ring, (std::size_t) windowLength);
        // Set before the check below, because refresh works out from warmUp which values to sum.
        c.warmUp = warmUpFor (windowLength, std::min<std::uint64_t> (inSum, ring.size()));
        // The dropped values were subtracted, which may have cancelled most of the sum.
        if (dueForRefresh (c.windowSum, c.sumPeak, c.settleAt, (std::uint64_t) c.count, windowLength))
            refresh (c, windowLength);
    }
}

void RunningSum::clear()
{
    for (auto& c : channels)
    {
        c.values.head = 0;
        c.values.count = 0;
        c.windowSum = 0;
        c.sumPeak = 0;
        c.settleAt = noSettle;
        c.total = 0;
        c.count = 0;
        c.warmUp = warmUpFor (windowLength, 0);
    }
}

void RunningSum::prefault() noexcept
{
    for (auto& c : channels)
        PluginPageMemory::populate (c.values.slots.get(), c.values.slotCount * sizeof (double));
}

void RunningSum::releasePages() noexcept
{
    // With every count at 0, no slot is read again until an addition has written it.
    clear();
    for (auto& c : channels)
        PluginPageMemory::clearAndGiveBack (c.values.slots.get(), c.values.slotCount * sizeof (double));
}
