// Per-channel sum of the newest N values of a stream, plus a total and a count
// since the last restart, without revisiting the window. The measurement core
// keeps four of them over the squared weighted samples so that a window's
// energy costs one read; the measurement histories keep one each.
//
// Values of +inf or -inf stand for "no value": they occupy a slot in the window
// but never enter a sum. Single-threaded; owners lock around it.
#pragma once

#include <cmath>
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <vector>

#include <boost/circular_buffer.hpp>

class RunningSum
{
public:
    struct Channel
    {
        boost::circular_buffer<double> values; // newest windowLength values, oldest first
        double windowSum = 0;                   // finite values the window covers
        double total = 0;                       // finite values since the last reset
        double count = 0;                       // values since the last reset, infinite ones included
        int warmUp = 0;                         // additions left before the oldest value starts leaving the sum
    };

    void initialize (unsigned long windowLength, unsigned long channelCount);
    void addSample (double value, unsigned long channel);

    // The squares of count values read every stride-th element, added one by
    // one: the same result as addSample (v * v) for each, with the sums kept in
    // registers. The measurement core feeds every weighted sample through here.
    void addSquares (const double* values, std::size_t stride, std::size_t count, unsigned long channel);

    // Restarts every channel's sums over its newest keep values. The ring stays
    // as it is; older values are overwritten unsubtracted while warming up.
    void reset (int keep);

    // Changes every channel's window, keeping the newest values that still fit.
    void resize (unsigned long windowLength);

    void clear();

    std::uint64_t windowLength = 1;
    std::vector<Channel> channels;

private:
    static int warmUpFor (std::uint64_t window, std::uint64_t valuesInSum) noexcept;
};

inline void RunningSum::addSample (double value, unsigned long channel)
{
    auto& c = channels[channel];

    // While warming up the oldest ring value was never summed, so nothing leaves.
    if (c.warmUp > 0)
        --c.warmUp;
    else if (c.values.full() && ! std::isinf (c.values.front()))
        c.windowSum -= c.values.front();

    if (! std::isinf (value))
    {
        c.windowSum += value;
        c.total += value;
    }

    c.count += 1.0;
    c.values.push_back (value);
}

inline void RunningSum::addSquares (const double* values, std::size_t stride, std::size_t count, unsigned long channel)
{
    auto& c = channels[channel];
    std::size_t i = 0;

    // Until the ring is full and warmed up, values only arrive.
    for (; i < count && (c.warmUp > 0 || ! c.values.full()); ++i)
        addSample (values[i * stride] * values[i * stride], channel);
    if (i == count)
        return;

    // Steady state: each new value takes the slot of the oldest, in order, so
    // the oldest run of the ring is overwritten in place and then rotated to
    // the back (constant time for a full ring).
    double windowSum = c.windowSum;
    double total = c.total;
    const std::size_t steady = count - i;
    while (i < count)
    {
        const auto oldest = c.values.array_one();
        const std::size_t run = std::min (count - i, oldest.second);
        double* slot = oldest.first;
        for (std::size_t j = 0; j < run; ++j)
        {
            const double v = values[(i + j) * stride];
            const double value = v * v;
            if (! std::isinf (slot[j]))
                windowSum -= slot[j];
            if (! std::isinf (value))
            {
                windowSum += value;
                total += value;
            }
            slot[j] = value;
        }
        if (run < c.values.size())
            c.values.rotate (c.values.begin() + static_cast<std::ptrdiff_t> (run));
        i += run;
    }

    c.windowSum = windowSum;
    c.total = total;
    c.count += static_cast<double> (steady);
}
