/*
 * Keeps a ring of recent values per channel and feeds the same values to a running sum, maximum
 * and minimum that hold windows of their own. initialize and resize set the sizes of both;
 * addSample then updates ring and statistics together, while addToStatistics leaves the ring to
 * its caller. Taking a value out with removeOldest changes only the ring, not the count, the peaks
 * or the statistics.
 */
#include "LoudnessHistoryChannels.h"

#include "measurement/LoudnessTypes.h"

#include <algorithm>
#include <cmath>

namespace
{
using LoudnessCommon::minusInfinity;

std::size_t capacityFor (int length) noexcept
{
    return static_cast<std::size_t> (std::max (length, 0));
}

// A NaN would stay in a running sum for good (it is never subtracted out), so
// the window statistics see it as what it is: no value.
float forStatistics (float value) noexcept
{
    return std::isnan (value) ? minusInfinity : value;
}
} // namespace

LoudnessHistoryChannels::Channel::Channel (int length) : values (capacityFor (length))
{
}

void LoudnessHistoryChannels::Channel::resetPeaks() noexcept
{
    // The limits start inverted, so the first finite value becomes both maximum and minimum. Until
    // then peakMax is below peakMin.
    peakMax = -std::numeric_limits<float>::infinity();
    peakMin = std::numeric_limits<float>::infinity();
}

void LoudnessHistoryChannels::initialize (int channelCount, int length)
{
    const auto count = capacityFor (channelCount);
    const auto capacity = capacityFor (length);

    // The capacity is compared, not the number of values held, so a partly filled ring still
    // counts as the same shape and keeps its storage.
    const bool sameShape = channels.size() == count
                        && std::all_of (channels.begin(), channels.end(),
                                        [capacity] (const Channel& c) { return c.values.capacity() == capacity; });
    if (sameShape)
    {
        clear();
        return;
    }

    channels.clear();
    channels.reserve (count);
    for (std::size_t i = 0; i < count; ++i)
        channels.emplace_back (length);

    sums.initialize (capacity, count);
    maxima.initialize (capacity, count);
    minima.initialize (capacity, count);
}

void LoudnessHistoryChannels::resize (int channel, int length)
{
    if (! hasChannel (channel))
        return;

    auto& ring = channels[(std::size_t) channel].values;
    const auto capacity = capacityFor (length);

    if (ring.size() < capacity)
    {
        // Padding goes in front because the front is the oldest end: 3 values resized to 5 become
        // two minusInfinity entries followed by the 3 values. sampleCount and the peaks don't
        // count the padding.
        ring.set_capacity (capacity);
        while (ring.size() < capacity)
            ring.push_front (minusInfinity);
    }
    else
    {
        // The oldest values must go first: set_capacity on its own would cut from the back and
        // lose the newest. With 8 values and a capacity of 5, the first 3 are erased.
        ring.erase_begin (ring.size() - capacity);
        ring.set_capacity (capacity);
    }

    sums.resize (capacity);
    maxima.resize (capacity);
    minima.resize (capacity);
}

void LoudnessHistoryChannels::clear()
{
    for (auto& c : channels)
    {
        c.values.clear();
        c.sampleCount = 0;
        c.resetPeaks();
    }

    sums.clear();
    maxima.clear();
    minima.clear();
}

void LoudnessHistoryChannels::addSample (int channel, float value)
{
    if (! hasChannel (channel))
        return;

    auto& c = channels[(std::size_t) channel];
    // The ring stores the value unchanged, even a NaN; only the statistics get the replacement. A
    // ring of capacity 0 stores nothing, yet the count still rises.
    c.values.push_back (value);
    ++c.sampleCount;

    const auto index = (unsigned long) channel;
    const float statistic = forStatistics (value);
    sums.addSample (statistic, index);
    maxima.addSample (statistic, index);
    minima.addSample (statistic, index);

    if (std::isfinite (value))
    {
        c.peakMax = std::max (c.peakMax, value);
        c.peakMin = std::min (c.peakMin, value);
    }
}

void LoudnessHistoryChannels::addToStatistics (int channel, const float* values, int count)
{
    if (! hasChannel (channel) || count <= 0)
        return;

    auto& c = channels[(std::size_t) channel];
    c.sampleCount += count;

    // The sums and the extrema are independent of one another, so each takes
    // a run of the values on its own, in their order.
    const auto index = (unsigned long) channel;
    // The converted values go through a fixed stack buffer, so no count makes this allocate: 600
    // values are passed on as runs of 256, 256 and 88.
    constexpr int runLength = 256;
    float statistics[runLength];
    for (int from = 0; from < count; from += runLength)
    {
        const int run = std::min (runLength, count - from);
        for (int i = 0; i < run; ++i)
            statistics[i] = forStatistics (values[from + i]);

        sums.addSamples (statistics, (std::size_t) run, index);
        maxima.addSamples (statistics, (std::size_t) run, index);
        minima.addSamples (statistics, (std::size_t) run, index);
    }

    float peakMax = c.peakMax;
    float peakMin = c.peakMin;
    for (int i = 0; i < count; ++i)
    {
        // Tests the original values, as addSample does, so infinities and NaN leave the peaks
        // alone.
        if (std::isfinite (values[i]))
        {
            peakMax = std::max (peakMax, values[i]);
            peakMin = std::min (peakMin, values[i]);
        }
    }
    c.peakMax = peakMax;
    c.peakMin = peakMin;
}

bool LoudnessHistoryChannels::removeOldest (int channel, float& value)
{
    if (! hasChannel (channel))
        return false;

    auto& ring = channels[(std::size_t) channel].values;
    // On an empty ring value is left untouched, so callers must check the result before using it.
    if (ring.empty())
        return false;

    value = ring.front();
    ring.pop_front();
    return true;
}

void LoudnessHistoryChannels::resetPeaks() noexcept
{
    for (auto& c : channels)
        c.resetPeaks();
}
