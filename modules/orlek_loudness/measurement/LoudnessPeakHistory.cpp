#include "LoudnessPeakHistory.h"

#include <algorithm>
#include <cmath>

namespace
{
    // What a hold of one sample needs; the first block's length sizes the ring
    // for the real hold.
    constexpr std::size_t initialCapacity = 2;
}

LoudnessPeakHistory::LoudnessPeakHistory() : entries (initialCapacity) {}

void LoudnessPeakHistory::addPeak (float peak, int samples)
{
    if (samples <= 0)
        return;

    totalSamples += samples;
    latest = peak;

    if (blockSize <= 0 || samples < blockSize)
        blockSize = samples;

    fitCapacity();

    if (std::isfinite (peak))
    {
        while (! entries.empty() && peak >= entries.back().peak)
            entries.pop_back();

        entries.push_back ({ peak, totalSamples });

        if (! std::isfinite (allTimeMax) || peak > allTimeMax)
            allTimeMax = peak;
    }

    expire();
}

void LoudnessPeakHistory::setHoldSamples (int hold)
{
    holdSamples = std::max (hold, 1);
    expire();
    fitCapacity();
}

void LoudnessPeakHistory::clear()
{
    entries.clear();
    totalSamples = 0;
    holdSamples = 1;
    blockSize = 0;
    latest = -std::numeric_limits<float>::infinity();
    allTimeMax = -std::numeric_limits<float>::infinity();
}

float LoudnessPeakHistory::getHeldPeak() const noexcept
{
    return entries.empty() ? -std::numeric_limits<float>::infinity() : entries.front().peak;
}

void LoudnessPeakHistory::expire() noexcept
{
    const auto oldestKept = totalSamples - std::max (holdSamples, 1);

    while (! entries.empty() && entries.front().time <= oldestKept)
        entries.pop_front();
}

void LoudnessPeakHistory::fitCapacity()
{
    if (blockSize <= 0)
        return;

    // Entries are at least blockSize apart, so the hold spans at most
    // ceil(hold / blockSize) of them, plus the one just appended before expiry.
    // 64-bit so that a hold near INT_MAX cannot overflow.
    const std::int64_t hold = std::max (holdSamples, 1);
    const auto capacity = (std::size_t) ((hold + blockSize - 1) / blockSize + 1);

    // Only ever grown: a ring sized for the longest hold serves every shorter
    // one alike (the hold's entries always fit), so changing a meter's windows
    // on the audio thread does not allocate.
    if (capacity > entries.capacity())
    {
        entries.set_capacity (capacity);

        // The new ring is mapped in at once, where it is made, rather than a
        // page at a time by the blocks that later reach it.
        const auto held = entries.size();
        while (! entries.full())
            entries.push_back ({ 0.0f, 0 });
        while (entries.size() > held)
            entries.pop_back();
    }
}
