#include "records/ResampledHistory.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float resampledNone = -std::numeric_limits<float>::infinity();

// Entry k (0 oldest) of the stream's window of historyLength entries; a ring
// holding fewer values is read as padded with gaps at its oldest end.
float entry (const LoudnessHistoryChannels::Channel& source, int historyLength, int k)
{
    const auto index = (std::int64_t) k - historyLength + (std::int64_t) source.values.size();
    return index >= 0 ? source.values[(std::size_t) index] : resampledNone;
}

// The buckets lie on a grid fixed to the stream's absolute entry numbers
// (counted from 1): bucket g holds the entries numbered in (g x E, (g + 1) x E]
// for E entries per bucket. So a bucket holds the same entries whether it was
// filled entry by entry or rebuilt, and bars never change once drawn.
std::int64_t bucketOf (std::uint64_t entryNumber, double entriesPerBucket)
{
    return (std::int64_t) std::ceil ((double) entryNumber / entriesPerBucket) - 1;
}
} // namespace

bool ResampledHistory::update (const LoudnessHistoryChannels::Channel& source, int newHistoryLength, int newBucketCount,
                               LoudnessWindowType newWindowType)
{
    if (newHistoryLength < 1 || newBucketCount < 1)
        return false;

    // More buckets than entries would leave buckets without an entry of their own.
    const int n = std::min (newBucketCount, newHistoryLength);
    const int h = newHistoryLength;
    const double entriesPerBucket = (double) h / (double) n;
    const auto total = (std::uint64_t) std::max<std::int64_t> (source.sampleCount, 0);
    const bool peak = isPeakLoudnessType (newWindowType);

    // A new entry, or a history that was cleared or restarted since.
    const bool restarted = lastSample == noSample || total < lastSample;
    const auto added = restarted ? total : total - lastSample;

    if (restarted || added >= (std::uint64_t) h || n != bucketCount || h != historyLength || newWindowType != windowType)
    {
        windowType = newWindowType;
        bucketCount = n;
        historyLength = h;
        rebuild (source, total, entriesPerBucket, peak);
        return true;
    }

    return added > 0 && fold (source, total, entriesPerBucket, peak);
}

void ResampledHistory::rebuild (const LoudnessHistoryChannels::Channel& source, std::uint64_t total,
                                double entriesPerBucket, bool peak)
{
    auto& d = dynamics;
    const int n = bucketCount;

    d.pendingMax = resampledNone;
    d.pendingSum = 0.0f;
    d.pendingCount = 0.0f;

    d.rebuildValues.assign ((std::size_t) n, resampledNone);
    d.rebuildSums.assign ((std::size_t) n, 0.0f);
    d.rebuildCounts.assign ((std::size_t) n, 0);

    // The bucket the next entry goes to is still filling; the n before it are finished.
    const std::int64_t filling = bucketOf (total + 1, entriesPerBucket);
    const int count = (int) std::min<std::uint64_t> (total, (std::uint64_t) historyLength);

    for (int k = 0; k < count; ++k)
    {
        const auto number = total - (std::uint64_t) count + 1 + (std::uint64_t) k;
        const float v = entry (source, historyLength, historyLength - count + k);
        const auto bucket = bucketOf (number, entriesPerBucket);

        if (bucket == filling)
        {
            addPending (v, peak);
            continue;
        }

        const auto b = (std::int64_t) n - (filling - bucket);
        if (b < 0 || b >= n || ! std::isfinite (v))
            continue;

        if (peak)
        {
            d.rebuildValues[(std::size_t) b] = std::max (d.rebuildValues[(std::size_t) b], v);
        }
        else
        {
            d.rebuildSums[(std::size_t) b] += v;
            ++d.rebuildCounts[(std::size_t) b];
        }
    }

    if (! peak)
        for (std::size_t b = 0; b < (std::size_t) n; ++b)
            if (d.rebuildCounts[b] > 0)
                d.rebuildValues[b] = d.rebuildSums[b] / (float) d.rebuildCounts[b];

    d.buckets.set_capacity ((std::size_t) n);
    d.buckets.assign (d.rebuildValues.begin(), d.rebuildValues.end());

    lastSample = total;
    d.nextBoundary = (double) (filling + 1) * entriesPerBucket;
}

bool ResampledHistory::fold (const LoudnessHistoryChannels::Channel& source, std::uint64_t total,
                             double entriesPerBucket, bool peak)
{
    auto& d = dynamics;
    const auto added = (int) (total - lastSample);
    bool changed = false;

    for (int k = historyLength - added; k < historyLength; ++k)
    {
        ++lastSample;
        addPending (entry (source, historyLength, k), peak);

        // The entry that completes a bucket finishes it: with at least one entry
        // per bucket the next one always starts the following bucket.
        const auto next = bucketOf (lastSample + 1, entriesPerBucket);
        if (next == bucketOf (lastSample, entriesPerBucket))
            continue;

        d.buckets.push_back (peak ? d.pendingMax : (d.pendingCount > 0.0f ? d.pendingSum / d.pendingCount : resampledNone));
        d.pendingMax = resampledNone;
        d.pendingSum = 0.0f;
        d.pendingCount = 0.0f;
        d.nextBoundary = (double) (next + 1) * entriesPerBucket;
        changed = true;
    }

    return changed;
}

void ResampledHistory::addPending (float value, bool peak)
{
    if (! std::isfinite (value))
        return;

    auto& d = dynamics;
    if (peak)
    {
        d.pendingMax = std::max (d.pendingMax, value);
    }
    else
    {
        d.pendingSum += value;
        d.pendingCount += 1.0f;
    }
}

void ResampledHistory::writeBarValues (float rangeStart, float rangeEnd, bool delta)
{
    const auto n = (std::size_t) std::max (bucketCount, 0);
    const float span = rangeEnd - rangeStart;
    const float base = delta ? 0.5f : 0.0f;
    const float hidden = delta ? 0.5f : -100.0f;

    values.resize (n * 4);

    for (std::size_t i = 0; i < n; ++i)
    {
        const float v = i < dynamics.buckets.size() ? dynamics.buckets[i] : resampledNone;
        const bool shown = std::isfinite (v) && span != 0.0f;
        const float top = shown ? (v - rangeStart) / span : hidden;

        values[i * 4 + 0] = (float) i;
        values[i * 4 + 1] = top;
        values[i * 4 + 2] = shown ? base : hidden;
        values[i * 4 + 3] = 1.0f;
    }
}
