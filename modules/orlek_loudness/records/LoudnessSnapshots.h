// Frozen histograms, one set per signal, that the visualisation draws behind the
// live histogram. The engine owns one under its snapshot mutex; the render pass
// points each set's current view at the live counts and captures the armed
// channels; the snapshot menu copies, exports and imports sets; the saved state
// carries all four as its "Snapshots" child.
//
// No locking inside: every member below expects the caller to hold the engine's
// snapshot mutex, except exportSnapshot, importSnapshot and copySnapshot, which
// take it themselves (they do file work outside it and change parameters, whose
// reactions take it too).
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include <juce_data_structures/juce_data_structures.h>

#include "measurement/LoudnessTypes.h"

class LoudnessHistograms;
class LoudnessParams;

class LoudnessSnapshots
{
public:
    // The widest layout a saved state or a snapshot file may describe.
    static constexpr int maxChannels = 64;

    // The most buckets one snapshot channel may hold: what a histogram can hold.
    static int maxBucketCount() noexcept;

    struct MeasurementData
    {
        // One view of a histogram per channel: each pointer covers bucketCount
        // counts, or is null when the channel has none.
        struct Snapshot
        {
            std::vector<const int*> buckets;
            int bucketCount = 0;
        };

        std::vector<std::vector<int>> copies; // the captured counts, owned, one per channel
        Snapshot current;                     // the live histograms, re-pointed every frame
        Snapshot captured;                    // the snapshot; buckets[c] points into copies[c]
        std::vector<bool> pending;            // the channel waits to be captured
    };

    LoudnessSnapshots() = default;
    virtual ~LoudnessSnapshots();

    LoudnessSnapshots (const LoudnessSnapshots&) = delete;
    LoudnessSnapshots& operator= (const LoudnessSnapshots&) = delete;

    // Gives every set channelCount channels (negative counts as 0); new channels
    // start empty and unarmed, existing ones keep their data.
    void initialize (int channelCount);

    // Disabling drops the signal's captured data; then every channel is armed
    // (enabled) or disarmed.
    void notifyEnabled (MeasurementType measurement, bool enabled);

    // Empties all four sets and disarms every channel (a change of the displayed
    // loudness type).
    void clear();

    // Stores a copy of bucketCount counts as the channel's snapshot and disarms it.
    // A channel or signal out of range, a negative or too large count, or null
    // counts change nothing. The trailing bool is not used.
    void updateSnapshotDynamics (MeasurementType measurement, int channel, int bucketCount, const int* counts, bool);

    // Points the signal's current view at the counts of (type, measurement) of every
    // channel of histograms (the loudness or the delta histograms). The caller also
    // holds the history mutex and re-points before every capture.
    void updateCurrent (MeasurementType measurement, const LoudnessHistograms& histograms, LoudnessWindowType type);

    // Captures every armed channel of the signal whose current view has counts.
    void capturePending (MeasurementType measurement);

    // Copies every captured channel of `from` onto `to` (below the sets' channel
    // count); nothing when from == to. The locked part of copySnapshot.
    void copyCaptured (MeasurementType from, MeasurementType to);

    // The "Snapshots" tree: "channelCount" and one child per signal that has data
    // (all four, or only `measurement`, which then also names the root's
    // "measurementType").
    juce::ValueTree toValueTree (int channelCount, std::optional<MeasurementType> measurement) const;

    // Restores (no signal) or imports (into `measurement`, from the root's first
    // child). The tree is checked before anything changes: an invalid or foreign
    // tree, a "channelCount" that is not a whole number from 0 to maxChannels, or
    // a "binCount" out of range refuses it whole and returns the error. Within a
    // sound tree a damaged channel (undecodable, not binary, or not binCount x 4
    // bytes) is skipped on its own and the others are taken; the text then says
    // which were skipped, one line each. Empty when everything was taken.
    // A restore sizes every set to engineChannelCount, or to the tree's
    // "channelCount" while the engine has no channels yet (0), and reports the
    // channels beyond it; signals the tree lacks keep their data. An import fills
    // only the channels the sets have.
    juce::String fromValueTree (const juce::ValueTree& tree, std::optional<MeasurementType> measurement,
                                int engineChannelCount = 0);

    // The whole-tree checks alone, without changing anything: an error, or empty.
    static juce::String checkValueTree (const juce::ValueTree& tree, std::optional<MeasurementType> measurement,
                                        int engineChannelCount = 0);

    // The snapshot menu's operations, given the chosen file; the engine's chooser
    // callbacks call them on the message thread.
    // Writes the signal's snapshot to file; a snapshot without captured channels
    // writes nothing. Returns an error text only when writing failed.
    juce::String exportSnapshot (MeasurementType measurement, const juce::File& file, std::mutex& snapshotMutex) const;

    // Reads and checks the file first; only a file that is sound as a whole
    // enables the signal's snapshot and fills it, leaving out damaged channels.
    // Returns the error, or the lines of what was skipped (empty when all was taken).
    juce::String importSnapshot (MeasurementType measurement, const juce::File& file, std::mutex& snapshotMutex,
                                 LoudnessParams& params);

    // Enables `to`, then copies the captured channels of `from` onto it.
    void copySnapshot (MeasurementType from, MeasurementType to, std::mutex& snapshotMutex, LoudnessParams& params);

    int getChannelCount() const noexcept;
    const MeasurementData& getMeasurementData (MeasurementType measurement) const;

private:
    struct Parsed;

    static juce::String parse (const juce::ValueTree& tree, std::optional<MeasurementType> measurement,
                               int maxChannelCount, Parsed& result);

    void store (MeasurementData& data, int channel, int bucketCount, const int* counts);

    std::array<MeasurementData, MEASUREMENT_TYPE_COUNT> sets;
};
