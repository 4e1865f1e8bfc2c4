// The histograms' snapshot: what an ARA target's analysis left in its engine's
// histograms, captured once on a loading or task thread and put back on the
// audio thread when playback jumps, without allocating there.

#include "records/LoudnessHistograms.h"

#include <algorithm>
#include <utility>

// Copies each stored, non-empty histogram whole: counts, both trees and the running totals, so
// that restoreSnapshot can put them back without recomputing anything. The previous snapshot is
// dropped first, and an empty histogram is recorded simply by having no entry.
void LoudnessHistograms::captureSnapshot()
{
    snapshotEntries.clear();

    for (int c = 0; c < getChannelCount(); ++c)
    {
        for (const auto type : EnumLoudnessTypes)
        {
            for (int m = 0; m < MEASUREMENT_TYPE_COUNT; ++m)
            {
                auto& histogram = histograms[(size_t) c][(size_t) type][(size_t) m];
                // Cleared even for histograms that get no entry below: from here on the flag means
                // "differs from this snapshot", and being absent from the entries is also a
                // captured state.
                histogram.modified = false;

                if (! layout.stores (type, m) || histogram.total == 0)
                    continue;

                SnapshotEntry entry;
                entry.channel = c;
                entry.type = type;
                entry.measurement = (MeasurementType) m;
                entry.counts.assign (histogram.counts.begin(), histogram.counts.end());
                entry.countTree.assign (histogram.countTree.begin(), histogram.countTree.end());
                entry.weightTree.assign (histogram.weightTree.begin(), histogram.weightTree.end());
                entry.total = histogram.total;
                entry.weightedSum = histogram.weightedSum;
                entry.cachedValue = histogram.cachedValue;
                snapshotEntries.push_back (std::move (entry));
            }
        }
    }

    // The channel and bin counts record the shape the entries were taken in; restoreSnapshot
    // compares both before it touches anything.
    snapshotRecording = recording;
    snapshotChannelCount = getChannelCount();
    snapshotBinCount = bucketCount;
}

// Works slot by slot: a slot with an entry in the source is overwritten from it, a slot without
// one is emptied. Source entries for slots that this object's layout does not store are ignored.
void LoudnessHistograms::restoreSnapshot (const LoudnessHistograms& source)
{
    // A different shape leaves this object wholly as it was, the recording state included.
    if (getChannelCount() != source.snapshotChannelCount || bucketCount != source.snapshotBinCount)
        return;

    recording = source.snapshotRecording;
    const bool fromItself = &source == this;

    for (int c = 0; c < getChannelCount(); ++c)
    {
        for (const auto type : EnumLoudnessTypes)
        {
            for (int m = 0; m < MEASUREMENT_TYPE_COUNT; ++m)
            {
                if (! layout.stores (type, m))
                    continue;

                auto& histogram = histograms[(size_t) c][(size_t) type][(size_t) m];
                // The flag only speaks about this object's own snapshot. With another source an
                // unmodified histogram can still differ, so every stored slot is then written.
                if (fromItself && ! histogram.modified)
                    continue;

                // The entries are few (one per non-empty stored histogram), so a
                // walk finds the one that belongs here.
                const auto& entries = source.snapshotEntries;
                const auto entry = std::find_if (entries.begin(), entries.end(),
                                                 [c, type, m] (const SnapshotEntry& e)
                                                 { return e.channel == c && e.type == type && (int) e.measurement == m; });

                if (entry != entries.end())
                {
                    histogram.counts.assign (entry->counts.begin(), entry->counts.end());
                    histogram.countTree.assign (entry->countTree.begin(), entry->countTree.end());
                    histogram.weightTree.assign (entry->weightTree.begin(), entry->weightTree.end());
                    // The arrays now hold counts, so the next restore that empties this histogram
                    // has to zero them.
                    histogram.clean = false;
                    histogram.total = entry->total;
                    histogram.weightedSum = entry->weightedSum;
                    histogram.cachedValue = entry->cachedValue;
                }
                else
                {
                    // Arrays of another size are set up anew. The trees have one element more than
                    // the counts, so 100 buckets need 101.
                    if (histogram.counts.size() != (size_t) bucketCount)
                    {
                        histogram.counts.reset ((size_t) bucketCount);
                        histogram.countTree.reset ((size_t) bucketCount + 1);
                        histogram.weightTree.reset ((size_t) bucketCount + 1);
                        histogram.clean = true;
                    }
                    else if (! std::exchange (histogram.clean, true))
                    {
                        // The exchange marks the histogram clean and returns the former state, so
                        // arrays that are already zero are not written again.
                        histogram.counts.zero();
                        histogram.countTree.zero();
                        histogram.weightTree.zero();
                    }
                    histogram.total = 0;
                    histogram.weightedSum = 0;
                    // Negative infinity stands for the value of an empty histogram.
                    histogram.cachedValue = -std::numeric_limits<float>::infinity();
                }

                histogram.modified = false;
                histogram.forgetCursors();
            }
        }
    }
}
