// Counts loudness values in buckets of one step (0.01 LU) per channel, loudness
// type and signal, and answers what the engine and the interface ask of those
// distributions: the values at two percentiles, a gated mean and the loudness
// range. Besides the counts each histogram keeps a total, an index-weighted sum
// and two Fenwick trees, so updates and every query cost O(log buckets).
//
// The measurement history (loudness, delta, companion, rolling windows) and the
// snapshots own instances. No locking inside: owners hold the history or the
// snapshot mutex. Storage is sized by initialize only, so the audio thread's
// updates and clears never allocate.
//
// Every stored slot's counts and trees are parts of one block of zero pages,
// which take memory only where values are counted: most slots of most
// histograms never hold a count. A slot is zeroed on a clear only when
// something may have written it since it was last zero (its clean flag).
#pragma once

#include "core/PluginPageMemory.h"
#include "interface/LoudnessInterfaceObserver.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "measurement/LoudnessTypes.h"

class Loudness;

class LoudnessHistograms : public LoudnessInterfaceObserver
{
public:
    // Which (type, signal) slots hold counts: flags 0-11 are the loudness types
    // in type order, 12-15 the signals. A slot is stored when both its flags are.
    struct StorageLayout
    {
        static constexpr int signalOffset = LOUDNESS_TYPE_COUNT;

        std::array<bool, (size_t) LOUDNESS_TYPE_COUNT + (size_t) MEASUREMENT_TYPE_COUNT> flags {};

        // Every type and every signal.
        static StorageLayout everything() noexcept;

        // One signal of one type; LOUDNESS_TYPE_ALL selects that signal of every type.
        static StorageLayout only (LoudnessWindowType type, MeasurementType measurement) noexcept;

        bool storesType (int type) const noexcept;
        bool storesSignal (int measurement) const noexcept;
        bool stores (int type, int measurement) const noexcept;

        bool operator== (const StorageLayout&) const = default;
    };

    struct Histogram
    {
        PluginPageMemory::ZeroedArray<std::int32_t> counts;    // one per bucket; empty when the slot is not stored
        PluginPageMemory::ZeroedArray<std::int64_t> countTree; // Fenwick tree over counts, bucket count + 1 entries (0 unused)
        PluginPageMemory::ZeroedArray<std::int64_t> weightTree; // Fenwick tree over index x count
        std::int64_t total = 0;               // sum of counts
        std::int64_t weightedSum = 0;         // sum of index x count
        float cachedValue = -std::numeric_limits<float>::infinity(); // for readers caching a derived value
        bool modified = false;                // set by every change; the capture code lowers it
        // Counts and trees are known to be all zero. Lowered by everything
        // that may write them (every non-const access through the owner), so
        // that a clear zeroes only what may hold counts: a slot whose total
        // is 0 may still hold counts in its trees or buckets mid-batch.
        bool clean = true;

        // Where recent percentile queries landed: a bucket and the count of the
        // buckets below it. Single updates keep `below` current, so a query landing
        // in or near the same bucket again (a rolling window's percentile from block
        // to block) needs no tree descent. Any other change forgets them.
        struct QueryCursor
        {
            std::int32_t bucket = -1; // -1: unused
            std::int64_t below = 0;
        };
        mutable std::array<QueryCursor, 4> cursors {};
        mutable bool cursorsInUse = false;

        void forgetCursors() const noexcept
        {
            if (std::exchange (cursorsInUse, false))
                cursors.fill ({});
        }
    };

    using ChannelHistograms = std::array<std::array<Histogram, MEASUREMENT_TYPE_COUNT>, LOUDNESS_TYPE_COUNT>;

    LoudnessHistograms() = default;
    ~LoudnessHistograms() override;

    // Sizes every stored slot for channelCount channels over [minimum, maximum + step)
    // and empties it; slots outside the layout are freed. Raises every recording flag.
    void initialize (int channelCount, float minimum, float maximum, float step, Loudness* engine,
                     const StorageLayout& layout);

    // Empties the stored, recording slots of type (LOUDNESS_TYPE_ALL: every type) and
    // measurement (MEASUREMENT_TYPE_NORMAL: every signal) in every channel. The
    // leading int is not used.
    void clear (int, LoudnessWindowType type, MeasurementType measurement);

    // Adds delta to one bucket and keeps the total, the weighted sum and both trees
    // in step. An index outside the counts is ignored, and no bucket goes below zero.
    static void updateHistogramBucket (Histogram& histogram, int index, int delta);

    // Counts one value into slot (channel, type, measurement), or takes one counted
    // value out again, when the signal records, the slot is stored and the value lies
    // in [minimum, upper). Returns whether a bucket changed.
    bool addValue (int channel, LoudnessWindowType type, MeasurementType measurement, float value);
    bool removeValue (int channel, LoudnessWindowType type, MeasurementType measurement, float value);

    // Lowers low and raises high to the bucket values at two fractions (0-1) of the
    // count; leaves both untouched when there is nothing to measure. Linked types
    // read channel 0.
    void getHistogramPercentile (int channel, LoudnessWindowType type, MeasurementType measurement, float& low,
                                 float& high, float lowFraction, float highFraction) const;

    // The mean of the bucket values at or above a relative gate 10 LU below the
    // ungated mean; -inf when there is none. Linked types read channel 0.
    float getHistogramIntegrated (int channel, LoudnessWindowType type, MeasurementType measurement) const;

    // The range between the values at the 10th and 95th percentile (positions
    // rounded to the nearest value); 0 when there is none. Linked types read channel 0.
    float getHistogramLRA (int channel, LoudnessWindowType type, MeasurementType measurement) const;

    std::int64_t getHistogramTotal (int channel, LoudnessWindowType type, MeasurementType measurement) const;

    // The slot's counts; empty when the slot is not stored or does not exist.
    const PluginPageMemory::ZeroedArray<std::int32_t>& getHistogramCounts (int channel, LoudnessWindowType type,
                                                         MeasurementType measurement) const;

    // The slot itself, or null for a channel, type or signal out of range. The
    // non-const one is for writing: it lowers the slot's clean flag.
    Histogram* getHistogram (int channel, int type, int measurement) noexcept;
    const Histogram* getHistogram (int channel, int type, int measurement) const noexcept;

    // The bucket a value is counted in, or -1 when it is not counted (outside
    // [minimum, upper) or NaN). Inline: batches of updates ask for every value.
    int getBucketIndex (float value) const noexcept
    {
        if (! (value >= minValue && value < upperValue))
            return -1;

        const float position = (std::min (upperValue, std::max (minValue, value)) - minValue) * scale;
        if (! (position >= 0.0f && position < (float) bucketCount))
            return -1;

        const int index = (int) position;
        return index < bucketCount ? index : -1;
    }

    // Per-bucket room for a SlotBatch, kept by its user from batch to batch so
    // that batches allocate only the first time.
    struct BatchScratch
    {
        // Per tree node (bucket + 1), zero between batches: the count and the
        // weight (index x count) still to be added to the node and its parents
        // (a bucket's own weight is worked out from its count when applied).
        std::vector<std::int64_t> counts, weights;
        // The nodes holding something, by the level of their lowest set bit.
        std::array<std::vector<std::int32_t>, 32> levels;
    };

    // Many values counted into one slot, or taken out again, under one taking
    // of the owner's lock: counts, total and weighted sum change value by value
    // exactly as addValue and removeValue change them (so the clamping at zero
    // sees the same counts), while the Fenwick-tree updates are summed per
    // bucket and made once per bucket by apply() or the destructor. The final
    // state is the one of the single updates; the trees must not be queried in
    // between (nor the total and the weighted sum, which apply() brings up to
    // date too). Does nothing when the signal does not record or the slot is not stored.
    class SlotBatch
    {
    public:
        SlotBatch (LoudnessHistograms& owner, int channel, LoudnessWindowType type, MeasurementType measurement,
                   BatchScratch& scratch);
        ~SlotBatch() { apply(); }
        SlotBatch (const SlotBatch&) = delete;
        SlotBatch& operator= (const SlotBatch&) = delete;

        // addValue (channel, type, measurement, value).
        void add (float value) noexcept
        {
            if (histogram == nullptr)
                return;
            const int index = owner.getBucketIndex (value);
            if (index >= 0)
                change (index, 1);
        }

        // removeValue (channel, type, measurement, value).
        void remove (float value) noexcept
        {
            if (histogram == nullptr)
                return;
            const int index = owner.getBucketIndex (value);
            if (index >= 0 && histogram->counts[(size_t) index] > 0)
                change (index, -1);
        }

        // Makes the gathered tree updates; the batch may go on afterwards.
        void apply() noexcept;

    private:
        void change (int index, int delta) noexcept
        {
            histogram->counts[(size_t) index] += delta;
            totalChange += delta;
            weightChange += (std::int64_t) index * delta;
            changed = true;

            const auto node = (size_t) index + 1;
            auto& pending = scratch.counts[node];
            if (pending == 0)
                scratch.levels[(size_t) std::countr_zero ((unsigned) node)].push_back ((std::int32_t) node);
            pending += delta;
        }

        LoudnessHistograms& owner;
        Histogram* histogram = nullptr;
        std::int64_t totalChange = 0, weightChange = 0;
        bool changed = false;
        BatchScratch& scratch;
    };
    float getBucketValue (int index) const noexcept { return minValue + (float) index * step; }

    bool isRecording (MeasurementType measurement) const noexcept;
    void setRecording (MeasurementType measurement, bool shouldRecord) noexcept;
    bool isStored (int type, int measurement) const noexcept { return layout.stores (type, measurement); }
    const StorageLayout& getLayout() const noexcept { return layout; }

    int getChannelCount() const noexcept { return static_cast<int> (histograms.size()); }
    int getBucketCount() const noexcept { return bucketCount; }
    int getFirstBucket() const noexcept { return firstBucket; }
    int getLastBucket() const noexcept { return lastBucket; }
    float getMinValue() const noexcept { return minValue; }
    float getUpperValue() const noexcept { return upperValue; }
    float getStep() const noexcept { return step; }
    float getScale() const noexcept { return scale; }
    Loudness* getEngine() const noexcept { return engine; }

    //==============================================================================
    // A copy of the content, kept to be put back later: an ARA target's engine
    // captures what its analysis left and restores it when playback jumps.
    // (LoudnessHistogramsSnapshot.cpp)

    // One stored histogram that was not empty at capture time; owns its copies.
    struct SnapshotEntry
    {
        std::int32_t channel = 0;
        LoudnessWindowType type = LOUDNESS_TYPE_MOMENTARY;
        MeasurementType measurement = MEASUREMENT_TYPE_SOURCE;
        std::vector<std::int32_t> counts;
        std::vector<std::int64_t> countTree;
        std::vector<std::int64_t> weightTree;
        std::int64_t total = 0;
        std::int64_t weightedSum = 0;
        float cachedValue = -std::numeric_limits<float>::infinity();
    };

    // Copies every stored, non-empty histogram into this object's snapshot,
    // lowering every modified flag, and notes the recording switches, channel
    // count and bucket count. Allocates; never on the audio thread.
    void captureSnapshot();

    // Puts source's snapshot back, when the channel and bucket counts match it:
    // the recording switches, and every stored histogram from its entry (or
    // emptied without one). Restoring from this very object touches only the
    // histograms modified since the capture. Reuses each histogram's vectors.
    void restoreSnapshot (const LoudnessHistograms& source);

    std::vector<SnapshotEntry> snapshotEntries;
    std::array<bool, MEASUREMENT_TYPE_COUNT> snapshotRecording { true, true, true, true };
    std::int32_t snapshotChannelCount = 0;
    std::int32_t snapshotBinCount = 0;

    // bucket count + 1 zeros for callers that need running sums over the buckets.
    std::vector<std::int64_t>& getScratch() noexcept { return scratch; }

    // The largest bucket count initialize accepts; a wider range is cut off at the top.
    static constexpr int maxBucketCount = 1 << 20;

private:
    Histogram* findSlot (int channel, int type, int measurement) const noexcept;
    // Zeroes a stored slot's counts and trees unless they are clean, and its sums.
    static void emptySlot (Histogram& histogram) noexcept;
    const Histogram* findQueried (int channel, LoudnessWindowType type, MeasurementType measurement) const noexcept;
    static std::int64_t prefix (const PluginPageMemory::ZeroedArray<std::int64_t>& tree, int buckets) noexcept;

    // The first bucket whose running count reaches `needed`; bucketCount when none.
    int firstBucketReaching (const Histogram& histogram, std::int64_t needed) const noexcept;
    int descendTo (const Histogram& histogram, std::int64_t needed, std::int64_t& below) const noexcept;

    Loudness* engine = nullptr;
    std::vector<ChannelHistograms> histograms; // [channel][LoudnessWindowType][MeasurementType]
    PluginPageMemory::Block storage;            // every stored slot's counts and trees
    float step = 0.01f;
    float scale = 100.0f;
    float minValue = LOUDNESS_MIN;
    float upperValue = 20.01f;
    int firstBucket = 0;
    int lastBucket = 0;
    int bucketCount = 0;
    int treeTop = 0;
    std::vector<std::int64_t> scratch;
    std::array<bool, MEASUREMENT_TYPE_COUNT> recording { true, true, true, true };
    StorageLayout layout;
    StorageLayout previousLayout; // the layout the storage was made for
};
