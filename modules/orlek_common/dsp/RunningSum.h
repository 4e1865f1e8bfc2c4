// The framework's sliding-window sum: per channel, the sum of the newest N
// values of a stream, plus a total and a count since the last restart, without
// revisiting the window. The product's measurement core keeps four of them over
// the squared weighted samples so that a window's energy costs one read; its
// measurement histories keep one each.
//
// Values of +inf or -inf stand for "no value": they occupy a slot in the window
// but never enter a sum. Single-threaded; owners lock around it.
//
// Adding the newest value and subtracting the oldest leaves in the sum the
// rounding of the largest values the window has held: after a window of
// squares near 1e16 (a burst of 1e5-1e6 samples) that rounding outweighs a
// whole window of programme. So whenever the sum falls far below the largest
// it has been since it was last summed afresh, it is summed afresh from the
// window's values, and once more a window later, when none of the values the
// first fresh sum was made among are left: from then on it carries nothing of
// what has left the window. The checks run whenever the channel's count
// reaches a multiple of checkEvery, so the result depends only on the values
// and restarts, never on how the values were split into calls.
//
// Each channel's ring has a capacity of its own, at least the window: a window
// changed within the capacity (reserve) allocates nothing, so the meter can
// change its windows on the audio thread.
#pragma once

#include "core/PluginPageMemory.h"

#include <cmath>
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

class RunningSum
{
public:
    static constexpr std::uint64_t noSettle = std::numeric_limits<std::uint64_t>::max();

    // The newest values of one channel, oldest first, at most the window.
    class Ring
    {
    public:
        class const_iterator
        {
        public:
            using iterator_category = std::forward_iterator_tag;
            using value_type = double;
            using difference_type = std::ptrdiff_t;
            using pointer = const double*;
            using reference = const double&;

            const_iterator (const Ring* r, std::size_t i) noexcept : ring (r), index (i) {}
            const double& operator*() const noexcept { return (*ring)[index]; }
            const_iterator& operator++() noexcept { ++index; return *this; }
            const_iterator operator++ (int) noexcept { auto before = *this; ++index; return before; }
            bool operator== (const const_iterator& o) const noexcept { return index == o.index; }
            bool operator!= (const const_iterator& o) const noexcept { return index != o.index; }

        private:
            const Ring* ring;
            std::size_t index;
        };

        std::size_t size() const noexcept { return count; }
        std::size_t capacity() const noexcept { return slotCount; }
        bool empty() const noexcept { return count == 0; }
        const double& operator[] (std::size_t i) const noexcept { return slots[wrap (head + i)]; }
        const double& front() const noexcept { return slots[head]; }
        const_iterator begin() const noexcept { return { this, 0 }; }
        const_iterator end() const noexcept { return { this, count }; }

    private:
        friend class RunningSum;

        std::size_t wrap (std::size_t i) const noexcept { return i >= slotCount ? i - slotCount : i; }

        // Not zeroed: only the count values from head on are ever read. Long
        // windows' rings are pages of their own (given back when freed), which
        // stay unmapped until written.
        struct Slots
        {
            Slots() noexcept = default;
            explicit Slots (std::size_t n) : values (static_cast<double*> (PluginPageMemory::allocate (n * sizeof (double)))), count (n) {}
            Slots (Slots&& o) noexcept : values (std::exchange (o.values, nullptr)), count (std::exchange (o.count, 0)) {}
            Slots& operator= (Slots&& o) noexcept
            {
                std::swap (values, o.values);
                std::swap (count, o.count);
                return *this;
            }
            ~Slots() { PluginPageMemory::release (values, count * sizeof (double)); }

            double* get() const noexcept { return values; }
            double& operator[] (std::size_t i) const noexcept { return values[i]; }

            double* values = nullptr;
            std::size_t count = 0;
        };

        Slots slots;
        std::size_t slotCount = 0;
        std::size_t head = 0;  // slot of the oldest value
        std::size_t count = 0; // values held
    };

    struct Channel
    {
        Ring values;      // newest windowLength values at most, oldest first
        double windowSum = 0; // finite values the window covers
        double total = 0;     // finite values since the last reset
        double count = 0;     // values since the last reset, infinite ones included
        int warmUp = 0;       // additions left before the oldest value starts leaving the sum
        double sumPeak = 0;   // largest |windowSum| since windowSum was last summed afresh
        std::uint64_t settleAt = noSettle; // count at which the window is summed afresh once more
    };

    void initialize (unsigned long windowLength, unsigned long channelCount);
    void addSample (double value, unsigned long channel);

    // count values, oldest first, added one by one: the same result as
    // addSample for each, with the sums kept in registers. The measurement
    // histories feed every committed block through here.
    void addSamples (const float* values, std::size_t count, unsigned long channel);

    // The squares of count values read every stride-th element, added one by
    // one: the same result as addSample (v * v) for each, with the sums kept in
    // registers. The measurement core feeds every weighted sample through here.
    void addSquares (const double* values, std::size_t stride, std::size_t count, unsigned long channel);

    // One stream of squares for addSquaresJointly: the values of one channel
    // (every stride-th element from values on) into one channel of a sum.
    struct SquaresChain
    {
        RunningSum* sum = nullptr;
        unsigned long channel = 0;
        const double* values = nullptr;
    };

    // addSquares for several chains at once (their sums, channels and windows
    // may differ): each chain sees exactly the additions addSquares would make,
    // so the results are the same bit for bit, but the chains' dependency
    // chains overlap instead of waiting on one another.
    template <std::size_t N>
    static void addSquaresJointly (const SquaresChain (&chains)[N], std::size_t stride, std::size_t count);

    // Restarts every channel's sums over its newest keep values. The ring stays
    // as it is; older values are overwritten unsubtracted while warming up.
    void reset (int keep);

    // Changes every channel's window, keeping the newest values that still fit.
    // Allocates only when the window outgrows the rings' capacity.
    void resize (unsigned long windowLength);

    // Gives every ring room for windows up to capacity (never shrinks), keeping its values.
    void reserve (unsigned long capacity);

    void clear();

    // Maps in every ring's slots now rather than when the first window's
    // values arrive. Values and sums are unchanged.
    void prefault() noexcept;

    // Gives the rings' pages back to the system and empties every channel
    // (as clear does); the rings keep their capacity.
    void releasePages() noexcept;

    std::uint64_t windowLength = 1;
    std::vector<Channel> channels;

private:
    // How far |windowSum| may fall below sumPeak before the window is summed
    // afresh. The rounding a window carries stays within about
    // sqrt (additions) * 1e-16 of the peak, so at 2^-20 of the peak a sum that
    // is not refreshed is still good to some parts in 1e8 (a burst's fall
    // refreshes in steps of 60 dB at most), and the second fresh sum a window
    // later makes it as good as the window's own values allow. An ordinary
    // programme refreshes only where its level falls by 60 dB within a window:
    // mostly at the start of digital silence, which then reads exactly 0
    // rather than the residue of the sound before it.
    static constexpr double refreshBelow = 0x1p-20;

    // The checks run every checkEvery values (by count), outside the inner
    // loops; a window shorter than that may keep a residue for up to
    // checkEvery values after what caused it has left.
    static constexpr std::uint64_t checkEvery = 64;

    // The sum of count ring slots from slot first on (wrapping at capacity),
    // ±inf excluded, added in the same order whatever the slot layout.
    static double sumSlots (const double* slots, std::size_t capacity, std::size_t first, std::size_t count) noexcept;

    // At a check with the channel's count at position: whether windowSum is to
    // be summed afresh now, because it has fallen too far below its peak or a
    // window has passed since it did. Keeps the peak and the next fresh sum's count.
    static bool dueForRefresh (double windowSum, double& sumPeak, std::uint64_t& settleAt, std::uint64_t position,
                               std::uint64_t window) noexcept;

    // addSample's check, and the fresh sum of the values windowSum covers.
    static void keepExact (Channel& c, std::uint64_t windowLength) noexcept;
    static void refresh (Channel& c, std::uint64_t windowLength) noexcept;

    // Adds valueAt (0) .. valueAt (count - 1) as addSample would, one by one.
    template <typename ValueAt>
    void addEach (ValueAt valueAt, std::size_t count, unsigned long channel);

    static int warmUpFor (std::uint64_t window, std::uint64_t valuesInSum) noexcept;
    static void grow (Ring& ring, std::size_t capacity);
};

inline void RunningSum::addSample (double value, unsigned long channel)
{
    auto& c = channels[channel];
    auto& ring = c.values;

    // While warming up the oldest ring value was never summed, so nothing leaves.
    const bool full = ring.count == windowLength;
    if (c.warmUp > 0)
        --c.warmUp;
    else if (full && ! std::isinf (ring.front()))
        c.windowSum -= ring.front();

    if (! std::isinf (value))
    {
        c.windowSum += value;
        c.total += value;
    }

    c.count += 1.0;
    if (full)
    {
        ring.head = ring.wrap (ring.head + 1);
        --ring.count;
    }
    ring.slots[ring.wrap (ring.head + ring.count)] = value;
    ++ring.count;
    keepExact (c, windowLength);
}

inline bool RunningSum::dueForRefresh (double windowSum, double& sumPeak, std::uint64_t& settleAt, std::uint64_t position,
                                       std::uint64_t window) noexcept
{
    const double magnitude = std::abs (windowSum);
    sumPeak = std::max (sumPeak, magnitude);
    if (magnitude < sumPeak * refreshBelow)
    {
        settleAt = position + std::min (window, noSettle - position);
        return true;
    }
    if (position >= settleAt)
    {
        settleAt = noSettle;
        return true;
    }
    return false;
}

inline void RunningSum::keepExact (Channel& c, std::uint64_t window) noexcept
{
    const auto position = (std::uint64_t) c.count;
    if (position % checkEvery == 0 && dueForRefresh (c.windowSum, c.sumPeak, c.settleAt, position, window))
        refresh (c, window);
}

inline void RunningSum::addSamples (const float* values, std::size_t count, unsigned long channel)
{
    addEach ([values] (std::size_t i) { return (double) values[i]; }, count, channel);
}

inline void RunningSum::addSquares (const double* values, std::size_t stride, std::size_t count, unsigned long channel)
{
    addEach ([values, stride] (std::size_t i)
             {
                 const double v = values[i * stride];
                 return v * v;
             },
             count, channel);
}

template <typename ValueAt>
void RunningSum::addEach (ValueAt valueAt, std::size_t count, unsigned long channel)
{
    auto& c = channels[channel];
    auto& ring = c.values;
    std::size_t i = 0;

    // Until the ring is full and warmed up, values only arrive.
    for (; i < count && (c.warmUp > 0 || ring.count != windowLength); ++i)
        addSample (valueAt (i), channel);
    if (i == count)
        return;

    // Steady state: each new value follows the newest and the oldest leaves, in
    // runs that touch neither end of the slots (with a window equal to the
    // capacity the new value takes the oldest's slot).
    double windowSum = c.windowSum;
    double total = c.total;
    double sumPeak = c.sumPeak;
    std::uint64_t settleAt = c.settleAt;
    const std::size_t steady = count - i;
    const auto firstPosition = (std::uint64_t) c.count - i; // the count before valueAt (0)
    const std::size_t cap = ring.slotCount;
    double* slots = ring.slots.get();
    std::size_t head = ring.head;
    std::size_t tail = ring.wrap (head + ring.count);
    if (tail == cap)
        tail = 0;
    while (i < count)
    {
        const std::uint64_t position = firstPosition + i;
        const auto toCheck = (std::size_t) (checkEvery - position % checkEvery);
        const std::size_t run = std::min ({ count - i, cap - head, cap - tail, toCheck });
        const double* oldest = slots + head;
        double* next = slots + tail;
        for (std::size_t j = 0; j < run; ++j)
        {
            const double value = valueAt (i + j);
            if (! std::isinf (oldest[j]))
                windowSum -= oldest[j];
            if (! std::isinf (value))
            {
                windowSum += value;
                total += value;
            }
            next[j] = value;
        }
        head = head + run == cap ? 0 : head + run;
        tail = tail + run == cap ? 0 : tail + run;
        i += run;

        // As keepExact; the full window starts at head.
        if (run == toCheck && dueForRefresh (windowSum, sumPeak, settleAt, position + run, windowLength))
        {
            windowSum = sumSlots (slots, cap, head, (std::size_t) windowLength);
            sumPeak = std::abs (windowSum);
        }
    }

    ring.head = head;
    c.windowSum = windowSum;
    c.total = total;
    c.sumPeak = sumPeak;
    c.settleAt = settleAt;
    c.count += static_cast<double> (steady);
}

template <std::size_t N>
void RunningSum::addSquaresJointly (const SquaresChain (&chains)[N], std::size_t stride, std::size_t count)
{
    const auto steadyNow = [] (const SquaresChain& chain)
    {
        const auto& c = chain.sum->channels[chain.channel];
        const auto window = chain.sum->windowLength;
        return window > 0 && c.warmUp == 0 && c.values.count == window && c.values.slotCount >= window;
    };

    // Only the steady state runs jointly; warming up, each chain goes its own way.
    bool steady = true;
    for (const auto& chain : chains)
        steady = steady && steadyNow (chain);

    if (! steady)
    {
        for (const auto& chain : chains)
            chain.sum->addSquares (chain.values, stride, count, chain.channel);
        return;
    }

    double windowSum[N], total[N], sumPeak[N];
    std::uint64_t settleAt[N], position[N];
    double* slots[N];
    std::size_t cap[N], head[N], tail[N];

#pragma GCC unroll 8
    for (std::size_t k = 0; k < N; ++k)
    {
        const auto& c = chains[k].sum->channels[chains[k].channel];
        windowSum[k] = c.windowSum;
        total[k] = c.total;
        sumPeak[k] = c.sumPeak;
        settleAt[k] = c.settleAt;
        position[k] = (std::uint64_t) c.count;
        slots[k] = c.values.slots.get();
        cap[k] = c.values.slotCount;
        head[k] = c.values.head;
        tail[k] = c.values.wrap (head[k] + c.values.count);
        if (tail[k] == cap[k])
            tail[k] = 0;
    }

    std::size_t i = 0;
    while (i < count)
    {
        std::size_t run = count - i;
#pragma GCC unroll 8
        for (std::size_t k = 0; k < N; ++k)
            run = std::min ({ run, cap[k] - head[k], cap[k] - tail[k],
                              (std::size_t) (checkEvery - position[k] % checkEvery) });

        const double* oldest[N];
        double* next[N];
        const double* values[N];
#pragma GCC unroll 8
        for (std::size_t k = 0; k < N; ++k)
        {
            oldest[k] = slots[k] + head[k];
            next[k] = slots[k] + tail[k];
            values[k] = chains[k].values + i * stride;
        }

        for (std::size_t j = 0; j < run; ++j)
        {
#pragma GCC unroll 8
            for (std::size_t k = 0; k < N; ++k)
            {
                const double v = values[k][j * stride];
                const double value = v * v;
                const double leaving = oldest[k][j];
                if (! std::isinf (leaving))
                    windowSum[k] -= leaving;
                if (! std::isinf (value))
                {
                    windowSum[k] += value;
                    total[k] += value;
                }
                next[k][j] = value;
            }
        }

        for (std::size_t k = 0; k < N; ++k)
        {
            head[k] = head[k] + run == cap[k] ? 0 : head[k] + run;
            tail[k] = tail[k] + run == cap[k] ? 0 : tail[k] + run;
            position[k] += run;

            // As addSquares does at the same counts; the full window starts at head.
            const auto window = chains[k].sum->windowLength;
            if (position[k] % checkEvery == 0 && dueForRefresh (windowSum[k], sumPeak[k], settleAt[k], position[k], window))
            {
                windowSum[k] = sumSlots (slots[k], cap[k], head[k], (std::size_t) window);
                sumPeak[k] = std::abs (windowSum[k]);
            }
        }
        i += run;
    }

#pragma GCC unroll 8
    for (std::size_t k = 0; k < N; ++k)
    {
        auto& c = chains[k].sum->channels[chains[k].channel];
        c.values.head = head[k];
        c.windowSum = windowSum[k];
        c.total = total[k];
        c.sumPeak = sumPeak[k];
        c.settleAt = settleAt[k];
        c.count += static_cast<double> (count);
    }
}
