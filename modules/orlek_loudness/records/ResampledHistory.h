// One history stream (one channel of a LoudnessHistoryChannels ring) resampled
// into a fixed number of buckets, one per bar the visualisation draws. Each frame
// only the entries added since the last one are folded in; the buckets are
// rebuilt from the whole ring when the layout, the window type or the history
// changed. Peak types keep each bucket's maximum, the others the mean of its
// finite entries; a bucket without any finite entry holds minus infinity.
// The visualisation keeps one per stream in a LoudnessHistoryStreamStore and
// reads it on its render thread under the engine's history mutex; no locking
// inside.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include <boost/circular_buffer.hpp>

#include "core/PluginOptional.h"
#include "measurement/LoudnessTypes.h"
#include "records/LoudnessHistoryChannels.h"

class ResampledHistory
{
public:
    // What is needed to resample: the finished buckets, the bucket being filled
    // and the work arrays of a rebuild.
    struct Dynamics
    {
        float pendingMax = -std::numeric_limits<float>::infinity(); // peak types
        float pendingSum = 0.0f;                                    // other types
        float pendingCount = 0.0f;
        boost::circular_buffer<float> buckets; // capacity N, oldest first
        std::vector<float> rebuildValues;
        std::vector<float> rebuildSums;
        std::vector<int> rebuildCounts;
        double nextBoundary = 0.0; // the last entry number the pending bucket takes
    };

    // lastSample of an entry that has consumed nothing yet.
    static constexpr std::uint64_t noSample = std::numeric_limits<std::uint64_t>::max();

    // Brings the buckets up to date with `source` (a ring of up to historyLength
    // values, oldest first, with its all-time count) for bucketCount buckets of
    // windowType's values. The buckets lie on a grid fixed to the entries' all-time
    // numbers, historyLength / bucketCount entries each: the bucket the next entry
    // goes to is still filling (pending), the bucketCount before it are finished. A new
    // entry, a restarted history (its count below what was consumed), at least
    // a whole window of new entries, or a changed bucket count, history length or
    // window type rebuild every bucket from the ring; otherwise the new entries
    // are folded into the pending bucket, which is pushed (the oldest bucket
    // dropping out) by the entry that completes it. Either way a bucket ends
    // with the same value, except that the oldest may have been built from
    // entries the ring no longer holds. A ring shorter than historyLength counts
    // as padded with gaps at its oldest end. Returns true when the finished
    // buckets changed; nothing happens, and false is returned, for a history
    // length or bucket count below 1.
    bool update (const LoudnessHistoryChannels::Channel& source, int historyLength, int bucketCount,
                 LoudnessWindowType windowType);

    // The bars handed to the editor: 4 floats per bucket, (index, top, bottom, 1),
    // with values mapped onto [rangeStart, rangeEnd] as a fraction of the value
    // axis. Bars grow from the axis start, or from the middle line in a delta
    // raster; a bucket without a value is drawn where nothing shows.
    void writeBarValues (float rangeStart, float rangeEnd, bool delta);

    // The finished bucket values, oldest first.
    const boost::circular_buffer<float>& getBuckets() const noexcept { return dynamics.buckets; }

    std::uint64_t lastSample = noSample;   // absolute index of the last entry consumed
    int bucketCount = 0;                   // N the buckets were built for
    int historyLength = 0;                 // H the buckets were built for
    int uploadSlot = -1;                   // the editor's bucket row at the last upload
    std::int64_t uploadGeneration = 0;     // the editor's bucket-buffer generation then
    LoudnessWindowType windowType = static_cast<LoudnessWindowType> (LOUDNESS_TYPE_COUNT); // none yet
    PluginOptional<Dynamics, true> dynamics;
    float histogramPeak = 0.0f;            // largest bar of the frame's histograms
    std::vector<float> values;             // 4 x N floats for the editor
    std::vector<float> binValues;          // the histogram pane's bars
    MeasurementType measurementType = MEASUREMENT_TYPE_COUNT; // none yet

private:
    void rebuild (const LoudnessHistoryChannels::Channel& source, std::uint64_t total, double entriesPerBucket,
                  bool peak);
    bool fold (const LoudnessHistoryChannels::Channel& source, std::uint64_t total, double entriesPerBucket, bool peak);
    void addPending (float value, bool peak);
};
