/*
 * Sorts loudness values into fixed-step buckets and answers percentile, gated-mean and range
 * queries from running sums instead of from the values. initialize comes first: it fixes the
 * bucket geometry and divides one storage block among the slots. addValue and removeValue then
 * change a slot through updateHistogramBucket, whereas a SlotBatch changes the counts at once and
 * leaves the sums and trees behind until apply. Percentile and range queries share
 * firstBucketReaching, whose cursors the updates must either maintain or forget; the gated mean
 * reads prefix sums of both trees.
 */
#include "LoudnessHistograms.h"

#include "engine/Loudness.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace
{
using LoudnessCommon::minusInfinity;

bool isTypeIndex (int type) noexcept { return type >= 0 && type < LOUDNESS_TYPE_COUNT; }
bool isSignalIndex (int measurement) noexcept { return measurement >= 0 && measurement < MEASUREMENT_TYPE_COUNT; }
} // namespace

//==============================================================================
LoudnessHistograms::StorageLayout LoudnessHistograms::StorageLayout::everything() noexcept
{
    StorageLayout result;
    result.flags.fill (true);
    return result;
}

LoudnessHistograms::StorageLayout LoudnessHistograms::StorageLayout::only (LoudnessWindowType type,
                                                                           MeasurementType measurement) noexcept
{
    StorageLayout result;

    // The type flags come before signalOffset and the signal flags after it. A type or signal out
    // of range sets no flag, and the layout then stores nothing, because stores needs one flag
    // from each part.
    if (type == LOUDNESS_TYPE_ALL)
        std::fill (result.flags.begin(), result.flags.begin() + signalOffset, true);
    else if (isTypeIndex (type))
        result.flags[(size_t) type] = true;

    if (isSignalIndex (measurement))
        result.flags[(size_t) (signalOffset + measurement)] = true;

    return result;
}

bool LoudnessHistograms::StorageLayout::storesType (int type) const noexcept
{
    return isTypeIndex (type) && flags[(size_t) type];
}

bool LoudnessHistograms::StorageLayout::storesSignal (int measurement) const noexcept
{
    return isSignalIndex (measurement) && flags[(size_t) (signalOffset + measurement)];
}

bool LoudnessHistograms::StorageLayout::stores (int type, int measurement) const noexcept
{
    return storesType (type) && storesSignal (measurement);
}

//==============================================================================
LoudnessHistograms::~LoudnessHistograms() = default;

void LoudnessHistograms::initialize (int channelCount, float minimum, float maximum, float newStep,
                                     Loudness* newEngine, const StorageLayout& newLayout)
{
    engine = newEngine;
    recording.fill (true);
    layout = newLayout;

    // Every caller passes 0.01; a step that cannot be inverted would make every index meaningless.
    step = (std::isfinite (newStep) && newStep > 0.0f) ? newStep : 0.01f;
    scale = 1.0f / step;
    minValue = minimum;
    // One step above the maximum, because getBucketIndex excludes the upper bound: a value equal
    // to the maximum still gets a bucket.
    upperValue = maximum + step;
    firstBucket = 0;

    // Single precision on purpose: (20 + 0.01 + 70) x 100 gives 9001.0002, hence 9002
    // buckets. The range comes from the caller, so the count is bounded before it
    // sizes anything.
    const float span = (maximum + step - minimum) * scale;
    // A NaN or negative span fails both comparisons below and leaves one bucket.
    std::int64_t buckets = 1;
    // Compared as a float before any conversion, since casting a float too large for the integer
    // type is undefined.
    if (span >= (float) maxBucketCount)
        buckets = maxBucketCount;
    else if (span >= 0.0f)
        buckets = std::min<std::int64_t> ((std::int64_t) span + 1, maxBucketCount);

    bucketCount = (int) buckets;
    lastBucket = bucketCount - 1;

    // The largest power of two not above the bucket count, where descendTo starts: 9002 buckets
    // give 8192.
    treeTop = 1;
    while (treeTop <= bucketCount / 2)
        treeTop <<= 1;

    // Writes zeros over whatever callers of getScratch left behind; an unchanged bucket count
    // reuses the vector's memory.
    scratch.assign ((size_t) bucketCount + 1, 0);

    // The same channels, buckets and layout keep their storage (an
    // initialize may come where nothing may allocate) and only empty it;
    // anything else takes a new block of zero pages for every stored slot.
    const auto channels = (size_t) std::max (channelCount, 0);
    // Rounded up to a multiple of 8 so that the 64-bit trees behind the counts stay aligned: 9001
    // buckets take 36004 bytes, padded to 36008.
    const size_t countBytes = ((size_t) bucketCount * sizeof (std::int32_t) + 7) / 8 * 8;
    const size_t treeBytes = ((size_t) bucketCount + 1) * sizeof (std::int64_t);
    const size_t slotBytes = countBytes + 2 * treeBytes;
    size_t storedSlots = 0;
    for (int t = 0; t < LOUDNESS_TYPE_COUNT; ++t)
        for (int m = 0; m < MEASUREMENT_TYPE_COUNT; ++m)
            storedSlots += layout.stores (t, m) ? 1 : 0;

    // The layout is compared as well as the size, because two layouts can store equally many slots
    // but different ones, and the slots' arrays would then belong to the wrong types or signals.
    const bool sameShape = histograms.size() == channels && storage.size() == channels * storedSlots * slotBytes
                        && storage.size() > 0 && layout == previousLayout;

    if (! sameShape)
    {
        // Freed before the new block is made, so the two are never held at once.
        histograms.clear();
        storage.reset (0);
        histograms.resize (channels);
        storage.reset (channels * storedSlots * slotBytes);

        // An engine whose blocks run on an audio thread counts values into
        // its histograms there: their pages are mapped in now, not by the
        // blocks' first counts. Other engines' stay unmapped until counted in.
        if (engine != nullptr && engine->prefaultMeters)
            PluginPageMemory::populate (storage.data(), storage.size());
    }

    // Walks the block in channel, type, signal order and moves on only for stored slots, so it
    // must visit exactly the slots counted in storedSlots.
    auto* next = static_cast<unsigned char*> (storage.data());
    for (auto& channel : histograms)
    {
        for (int t = 0; t < LOUDNESS_TYPE_COUNT; ++t)
        {
            for (int m = 0; m < MEASUREMENT_TYPE_COUNT; ++m)
            {
                auto& histogram = channel[(size_t) t][(size_t) m];
                if (! layout.stores (t, m))
                {
                    histogram.counts.clear();
                    histogram.countTree.clear();
                    histogram.weightTree.clear();
                    histogram.clean = true;
                }
                else if (sameShape)
                {
                    emptySlot (histogram);
                }
                else
                {
                    // A slot is its counts, then the count tree, then the weight tree. With 9002
                    // buckets that is 36008 + 72024 + 72024 = 180056 bytes.
                    histogram.counts.lend (reinterpret_cast<std::int32_t*> (next), (size_t) bucketCount);
                    histogram.countTree.lend (reinterpret_cast<std::int64_t*> (next + countBytes), (size_t) bucketCount + 1);
                    histogram.weightTree.lend (reinterpret_cast<std::int64_t*> (next + countBytes + treeBytes),
                                               (size_t) bucketCount + 1);
                    // The new block is all zero, so the first clear has nothing to wipe.
                    histogram.clean = true;
                    next += slotBytes;
                }

                histogram.total = 0;
                histogram.weightedSum = 0;
                histogram.cachedValue = minusInfinity;
                histogram.modified = true;
                histogram.forgetCursors();
            }
        }
    }
    // Kept for the next call's shape test; it has to describe the layout that the current storage
    // was divided for.
    previousLayout = layout;
}

void LoudnessHistograms::emptySlot (Histogram& histogram) noexcept
{
    // Reads the flag and raises it in one step. The arrays are wiped only if it was down, but the
    // sums, the cached value and the cursors are reset either way.
    if (! std::exchange (histogram.clean, true))
    {
        histogram.counts.zero();
        histogram.countTree.zero();
        histogram.weightTree.zero();
    }

    histogram.total = 0;
    histogram.weightedSum = 0;
    histogram.cachedValue = minusInfinity;
    // Raised even when nothing was zeroed, since restoring an object from its own snapshot skips
    // histograms that are not modified.
    histogram.modified = true;
    histogram.forgetCursors();
}

void LoudnessHistograms::clear (int, LoudnessWindowType type, MeasurementType measurement)
{
    for (auto& channel : histograms)
    {
        for (int t = 0; t < LOUDNESS_TYPE_COUNT; ++t)
        {
            if (type != LOUDNESS_TYPE_ALL && type != t)
                continue;

            for (int m = 0; m < MEASUREMENT_TYPE_COUNT; ++m)
            {
                if (measurement != MEASUREMENT_TYPE_NORMAL && measurement != m)
                    continue;
                // A signal that is not recording keeps its counts through a clear.
                if (! layout.stores (t, m) || ! recording[(size_t) m])
                    continue;

                // Storage stays; only what may hold counts is zeroed.
                emptySlot (channel[(size_t) t][(size_t) m]);
            }
        }
    }
}

// The one place where a single update touches a slot; counts, sums, trees and cursors must all
// move by the same delta, or later queries disagree with the counts.
void LoudnessHistograms::updateHistogramBucket (Histogram& histogram, int index, int delta)
{
    if (delta == 0 || index < 0 || (size_t) index >= histogram.counts.size())
        return;

    auto& count = histogram.counts[(size_t) index];
    // Limits a removal to what the bucket holds: with a count of 2, a delta of -5 becomes -2, and
    // the total and the trees then lose 2 as well. An empty bucket gives 0 and the slot stays
    // unmodified.
    delta = std::max (delta, -count);
    if (delta == 0)
        return;

    histogram.modified = true;
    histogram.clean = false;
    count += delta;
    histogram.total += delta;

    const std::int64_t weight = (std::int64_t) index * delta;
    histogram.weightedSum += weight;

    const size_t treeSize = std::min (histogram.countTree.size(), histogram.weightTree.size());
    // i & (~i + 1) is the lowest set bit of i, and adding it leads to the next node covering this
    // bucket. Bucket 5 is node 6 and updates nodes 6, 8, 16 and so on up to the tree's end.
    for (size_t i = (size_t) index + 1; i < treeSize; i += i & (~i + 1))
    {
        histogram.countTree[i] += delta;
        histogram.weightTree[i] += weight;
    }

    // A cursor's below counts only the buckets under its own, so a change in its own bucket or
    // above leaves it valid; the bucket's own count is read afresh by each query.
    if (histogram.cursorsInUse)
        for (auto& cursor : histogram.cursors)
            if (index < cursor.bucket)
                cursor.below += delta;
}

//==============================================================================
LoudnessHistograms::SlotBatch::SlotBatch (LoudnessHistograms& histograms, int channel, LoudnessWindowType type,
                                          MeasurementType measurement, BatchScratch& room)
    : owner (histograms), scratch (room)
{
    // histogram stays null here, which turns add, remove and apply into no-ops.
    if (! owner.isRecording (measurement) || ! owner.layout.stores (type, measurement))
        return;

    // The non-const getHistogram lowers the clean flag, which the batch needs because change
    // writes the counts directly, without updateHistogramBucket.
    histogram = owner.getHistogram (channel, type, measurement);
    if (histogram == nullptr || histogram->counts.size() != (size_t) owner.bucketCount
        || std::min (histogram->countTree.size(), histogram->weightTree.size()) != (size_t) owner.bucketCount + 1)
    {
        // A slot not sized as initialize sizes it takes the single updates' way.
        histogram = nullptr;
        return;
    }

    // Only ever grows, so one scratch can serve histograms of different sizes. New entries start
    // at zero, as change and apply expect between batches.
    if (scratch.counts.size() < (size_t) owner.bucketCount + 1)
    {
        scratch.counts.resize ((size_t) owner.bucketCount + 1, 0);
        scratch.weights.resize ((size_t) owner.bucketCount + 1, 0);
    }
}

// May run several times, for instance once by hand and again from the destructor: everything
// pending is taken out as it is applied, so a repeat adds nothing.
void LoudnessHistograms::SlotBatch::apply() noexcept
{
    if (histogram == nullptr)
        return;

    // The pending updates climb the trees together, lowest level first: each
    // node gets its summed delta once and passes it to its parent (whose lowest
    // set bit is higher), so paths that meet are walked once from there on and
    // deltas that cancel stop. Integer sums: the trees end as after the single
    // updates.
    histogram->total += std::exchange (totalChange, 0);
    histogram->weightedSum += std::exchange (weightChange, 0);
    // change does not adjust the cursors' below counts, so they are dropped here instead of being
    // corrected value by value.
    if (std::exchange (changed, false))
    {
        histogram->modified = true;
        histogram->forgetCursors();
    }

    // Before anything climbs, a node's count is its own bucket's.
    for (const auto& nodes : scratch.levels)
        for (const auto node : nodes)
            scratch.weights[(size_t) node] = (std::int64_t) (node - 1) * scratch.counts[(size_t) node];

    const size_t treeSize = (size_t) owner.bucketCount + 1;
    for (size_t level = 0; level < scratch.levels.size(); ++level)
    {
        auto& nodes = scratch.levels[level];
        // Parents are only appended to higher levels, so this list does not grow while it is
        // walked and the reference to it stays valid.
        for (size_t k = 0; k < nodes.size(); ++k)
        {
            const auto node = (size_t) nodes[k];
            // Taking the values out also restores the zeros that the next batch relies on.
            const std::int64_t count = std::exchange (scratch.counts[node], 0);
            const std::int64_t weight = std::exchange (scratch.weights[node], 0);
            // A node can be listed twice when its pending count returned to 0 and then changed
            // again; the second visit finds nothing. Both sums are tested because counts can
            // cancel while weights do not: +1 in bucket 4 and -1 in bucket 5 leave count 0 and
            // weight -1.
            if (count == 0 && weight == 0)
                continue;

            histogram->countTree[node] += count;
            histogram->weightTree[node] += weight;

            // Adds the lowest set bit, as the single update does. One value each in buckets 4 and
            // 5 start at nodes 5 and 6; node 5 passes count 1 and weight 4 to node 6, which then
            // holds 2 and 9 and hands both to node 8 in one step.
            const size_t parent = node + (node & (~node + 1));
            if (parent >= treeSize)
                continue;
            // The parent is listed only if nothing is pending there yet, so this test has to come
            // before the sums are added.
            if (scratch.counts[parent] == 0 && scratch.weights[parent] == 0)
                scratch.levels[(size_t) std::countr_zero ((unsigned) parent)].push_back ((std::int32_t) parent);
            scratch.counts[parent] += count;
            scratch.weights[parent] += weight;
        }
        nodes.clear();
    }
}

bool LoudnessHistograms::isRecording (MeasurementType measurement) const noexcept
{
    return isSignalIndex (measurement) && recording[(size_t) measurement];
}

// With the flag down, updates and clears pass the signal by, while queries still answer from the
// counts it has.
void LoudnessHistograms::setRecording (MeasurementType measurement, bool shouldRecord) noexcept
{
    if (isSignalIndex (measurement))
        recording[(size_t) measurement] = shouldRecord;
}

// Shared by both getHistogram overloads. It leaves the clean flag alone, so whoever writes through
// the result has to see that the flag is lowered.
LoudnessHistograms::Histogram* LoudnessHistograms::findSlot (int channel, int type, int measurement) const noexcept
{
    if (channel < 0 || channel >= getChannelCount() || ! isTypeIndex (type) || ! isSignalIndex (measurement))
        return nullptr;

    return const_cast<Histogram*> (&histograms[(size_t) channel][(size_t) type][(size_t) measurement]);
}

LoudnessHistograms::Histogram* LoudnessHistograms::getHistogram (int channel, int type, int measurement) noexcept
{
    auto* histogram = findSlot (channel, type, measurement);
    // The caller may write through this pointer at will, so the slot can no longer be taken as all
    // zero.
    if (histogram != nullptr)
        histogram->clean = false;
    return histogram;
}

const LoudnessHistograms::Histogram* LoudnessHistograms::getHistogram (int channel, int type,
                                                                       int measurement) const noexcept
{
    return findSlot (channel, type, measurement);
}

bool LoudnessHistograms::addValue (int channel, LoudnessWindowType type, MeasurementType measurement, float value)
{
    if (! isRecording (measurement) || ! layout.stores (type, measurement))
        return false;

    // Uses findSlot so that a value which is then rejected does not lower the clean flag;
    // updateHistogramBucket lowers it when a count really changes.
    auto* histogram = findSlot (channel, type, measurement);
    const int index = getBucketIndex (value);
    if (histogram == nullptr || index < 0)
        return false;

    updateHistogramBucket (*histogram, index, 1);
    return true;
}

bool LoudnessHistograms::removeValue (int channel, LoudnessWindowType type, MeasurementType measurement, float value)
{
    if (! isRecording (measurement) || ! layout.stores (type, measurement))
        return false;

    auto* histogram = findSlot (channel, type, measurement);
    const int index = getBucketIndex (value);
    // An empty bucket is refused here because updateHistogramBucket would skip the change without
    // telling, and the result must say whether a value was taken out.
    if (histogram == nullptr || index < 0 || histogram->counts[(size_t) index] <= 0)
        return false;

    updateHistogramBucket (*histogram, index, -1);
    return true;
}

//==============================================================================
const LoudnessHistograms::Histogram* LoudnessHistograms::findQueried (int channel, LoudnessWindowType type,
                                                                      MeasurementType measurement) const noexcept
{
    if (isLinkedLoudnessType (type))
        channel = 0;

    if (! layout.stores (type, measurement))
        return nullptr;

    const auto* histogram = getHistogram (channel, type, measurement);
    // Callers divide by the total, so an empty slot is reported as null and each query returns its
    // own answer for no data.
    if (histogram == nullptr || histogram->total <= 0 || histogram->counts.empty())
        return nullptr;

    return histogram;
}

// Sums the first `buckets` buckets, that is 0 to buckets - 1. Clearing the lowest set bit moves to
// the block before: for 6 it adds node 6 (buckets 4-5) and node 4 (buckets 0-3).
std::int64_t LoudnessHistograms::prefix (const PluginPageMemory::ZeroedArray<std::int64_t>& tree, int buckets) noexcept
{
    std::int64_t sum = 0;
    if (tree.empty() || buckets <= 0)
        return sum;

    for (size_t i = std::min (tree.size() - 1, (size_t) buckets); i > 0; i &= i - 1)
        sum += tree[i];

    return sum;
}

// Writes the mutable cursors although it is const, so a query needs the owner's lock just as an
// update does.
int LoudnessHistograms::firstBucketReaching (const Histogram& histogram, std::int64_t needed) const noexcept
{
    std::int64_t below = 0;
    // Out-of-range requests skip the cursors: the descent gives bucket 0 for needed <= 0 and
    // bucketCount for more than the total.
    if (needed <= 0 || needed > histogram.total)
        return descendTo (histogram, needed, below);

    // The answer is the one bucket b with below(b) < needed <= below(b) + counts[b].
    // A cursor in it answers at once; failing that, the nearest cursor walks a few
    // buckets over the counts; failing that, the tree is descended and the result
    // kept in a free cursor, else in the nearest one.
    const auto size = (int) histogram.counts.size();
    Histogram::QueryCursor* nearest = nullptr;
    Histogram::QueryCursor* unused = nullptr;
    std::int64_t distance = std::numeric_limits<std::int64_t>::max();

    for (auto& cursor : histogram.cursors)
    {
        if (cursor.bucket < 0 || cursor.bucket >= size)
        {
            unused = unused != nullptr ? unused : &cursor;
            continue;
        }

        const std::int64_t own = histogram.counts[(size_t) cursor.bucket];
        if (cursor.below < needed && needed <= cursor.below + own)
            return cursor.bucket;

        // Distance is measured in counted values, not in buckets, so a cursor across a long empty
        // stretch can still be the nearest; the walk limit covers that case.
        const std::int64_t away = needed <= cursor.below ? cursor.below - needed : needed - cursor.below - own;
        if (away < distance)
        {
            distance = away;
            nearest = &cursor;
        }
    }

    if (nearest != nullptr)
    {
        constexpr int walkLimit = 32;
        int bucket = nearest->bucket;
        std::int64_t walked = nearest->below;

        // walked stays the count below `bucket` at every step, in both directions. From bucket 10
        // with 40 below and 5 in it, needed 47 moves to bucket 11 with 45 below; if that holds 3,
        // then 45 < 47 <= 48 and the walk ends there.
        for (int walkedBuckets = 0; walkedBuckets < walkLimit; ++walkedBuckets)
        {
            if (needed <= walked)
            {
                if (bucket == 0)
                    break;
                --bucket;
                walked -= histogram.counts[(size_t) bucket];
            }
            else
            {
                walked += histogram.counts[(size_t) bucket];
                if (++bucket >= size)
                    break;
            }

            if (walked < needed && needed <= walked + histogram.counts[(size_t) bucket])
            {
                *nearest = { (std::int32_t) bucket, walked };
                return bucket;
            }
        }
    }

    const int bucket = descendTo (histogram, needed, below);
    // A result past the last bucket is not kept, since a cursor must name a real bucket.
    if (bucket < size)
    {
        auto* kept = unused != nullptr ? unused : nearest;
        if (kept != nullptr)
        {
            *kept = { (std::int32_t) bucket, below };
            // Has to be raised with the first kept cursor: updates maintain cursors and
            // forgetCursors clears them only while this is set.
            histogram.cursorsInUse = true;
        }
    }

    return bucket;
}

int LoudnessHistograms::descendTo (const Histogram& histogram, std::int64_t needed,
                                   std::int64_t& below) const noexcept
{
    // Descend the tree to the last position whose running count is still short of `needed`.
    int position = 0;
    std::int64_t accumulated = 0;

    // Tries steps of halving size and takes one only if the count stays short of needed. With
    // counts 2, 0, 3, 1 and needed 3, step 4 would reach 6 and step 2 reaches 2, so it is taken;
    // step 1 would reach 5. The answer is bucket 2 with 2 values below it.
    for (int s = treeTop; s > 0; s >>= 1)
    {
        const int next = position + s;
        if (next <= bucketCount && accumulated + histogram.countTree[(size_t) next] < needed)
        {
            position = next;
            accumulated += histogram.countTree[(size_t) next];
        }
    }

    below = accumulated;
    return position;
}

void LoudnessHistograms::getHistogramPercentile (int channel, LoudnessWindowType type, MeasurementType measurement,
                                                 float& low, float& high, float lowFraction,
                                                 float highFraction) const
{
    const auto* histogram = findQueried (channel, type, measurement);
    if (histogram == nullptr)
        return;

    // The thresholds are compared with whole running counts, so they become the
    // smallest count that passes: at least lowTarget, and strictly above highTarget.
    const float total = (float) histogram->total;
    const float lowTarget = lowFraction * total;
    const float highTarget = highFraction * total;

    int lowBucket = lastBucket;
    std::int64_t lowNeeded = 0;
    int lowReached = 0;
    if (lowTarget <= total)
    {
        // At least 1, so that fraction 0 finds the lowest counted value instead of bucket 0. With
        // 100 values, fractions 0.25 and 0.75 look for the 25th value here and the 76th below.
        lowNeeded = std::max<std::int64_t> (1, (std::int64_t) std::ceil (std::max (lowTarget, 0.0f)));
        lowReached = firstBucketReaching (*histogram, lowNeeded);
        lowBucket = std::min (lowReached, lastBucket);
    }

    int highBucket = lastBucket;
    // When the guard fails, high stays at the last bucket of the range; a high fraction of 1
    // therefore gives the top of the range, not the highest counted value.
    if (lowBucket + 1 < lastBucket && highTarget < total)
    {
        // Equal fractions usually need the same count twice (the guard asks so).
        const std::int64_t needed = std::max<std::int64_t> (1, (std::int64_t) std::floor (std::max (highTarget, -1.0f)) + 1);
        const int reached = needed == lowNeeded ? lowReached : firstBucketReaching (*histogram, needed);
        // High is kept at least one bucket above low, so values that all share one bucket still
        // give two different results.
        highBucket = std::min (std::max (reached, lowBucket + 1), lastBucket);
    }

    lowBucket = std::clamp (lowBucket, firstBucket, lastBucket);
    highBucket = std::clamp (highBucket, firstBucket, lastBucket);

    // Only widens what the caller passed in, so calls for several channels can be merged into one
    // pair.
    low = std::min (low, getBucketValue (lowBucket));
    high = std::max (high, getBucketValue (highBucket));
}

float LoudnessHistograms::getHistogramIntegrated (int channel, LoudnessWindowType type,
                                                  MeasurementType measurement) const
{
    const auto* histogram = findQueried (channel, type, measurement);
    if (histogram == nullptr)
        return minusInfinity;

    const std::int64_t n = histogram->total;
    const std::int64_t w = histogram->weightedSum;
    // The average is taken over the bucket values themselves: minValue plus step times the mean
    // index.
    const double mean = ((double) n * minValue + (double) w * step) / (double) n;

    // Relative gate 10 LU below the ungated mean, as a bucket index.
    const int gate = (int) (((float) (mean - 10.0) - minValue) * scale);
    // A gate under the range excludes nothing. With minimum -70 and step 0.01, a mean of -20 puts
    // the gate at -30, bucket 4000, and buckets 0 to 3999 drop out.
    const int gateBucket = std::max (gate, 0);
    if (gateBucket >= bucketCount)
        return minusInfinity;

    std::int64_t countBelow = 0;
    std::int64_t weightBelow = 0;
    if (gate > 0)
    {
        countBelow = prefix (histogram->countTree, gateBucket);
        weightBelow = prefix (histogram->weightTree, gateBucket);
        // Nothing at or above the gate would make kept zero in the division below.
        if (countBelow == n)
            return minusInfinity;
    }

    const double kept = (double) (n - countBelow);
    return (float) (((double) minValue * kept + (double) step * (double) (w - weightBelow)) / kept);
}

float LoudnessHistograms::getHistogramLRA (int channel, LoudnessWindowType type, MeasurementType measurement) const
{
    const auto* histogram = findQueried (channel, type, measurement);
    if (histogram == nullptr)
        return 0.0f;

    const std::int64_t n = histogram->total;

    const auto bucketAt = [&] (std::int64_t p)
    {
        if (p < 0)
            return 0;
        if (p >= n)
            return std::max (bucketCount - 1, 0);
        // The value at position p (from 0) is in the first bucket whose running count exceeds p.
        return std::min (firstBucketReaching (*histogram, p + 1), bucketCount - 1);
    };

    // Positions count from 0 over the sorted values, and adding 0.5 before the cast rounds to the
    // nearest. With 101 values they are 10 and 95; a single value gives 0 for both and a range of
    // 0.
    const auto lowPosition = (std::int64_t) (0.1 * (double) (n - 1) + 0.5);
    const auto highPosition = (std::int64_t) ((double) (n - 1) * 0.95 + 0.5);

    return getBucketValue (bucketAt (highPosition)) - getBucketValue (bucketAt (lowPosition));
}

std::int64_t LoudnessHistograms::getHistogramTotal (int channel, LoudnessWindowType type,
                                                    MeasurementType measurement) const
{
    // Reads the channel as given, without the move to channel 0 that findQueried makes for linked
    // types.
    const auto* histogram = getHistogram (channel, type, measurement);
    return histogram != nullptr ? histogram->total : 0;
}

const PluginPageMemory::ZeroedArray<std::int32_t>& LoudnessHistograms::getHistogramCounts (int channel, LoudnessWindowType type,
                                                                                          MeasurementType measurement) const
{
    // Gives the returned reference something lasting to refer to when there is no slot. Otherwise
    // it refers to the live counts, which change with later updates and are gone once initialize
    // builds a new shape.
    static const PluginPageMemory::ZeroedArray<std::int32_t> none;
    const auto* histogram = getHistogram (channel, type, measurement);
    return histogram != nullptr ? histogram->counts : none;
}
