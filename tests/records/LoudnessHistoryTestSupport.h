// A measurement history standing on its own: a parameter store at 48 kHz with
// 480-sample blocks and one second of history (100 blocks), a settable channel
// count, a hand-driven dispersal clock and export flag.
#pragma once

#include <atomic>
#include <limits>

#include "engine/LoudnessParams.h"
#include "records/LoudnessHistory.h"

namespace historytest
{
constexpr float inf = std::numeric_limits<float>::infinity();

struct HistoryRig
{
    explicit HistoryRig (int channels = 1) : channelCount (channels)
    {
        // Start from reset parameters, then pin the ones that affect sizes or storage, so that a
        // test only states what it changes.
        params.resetParams (true, true, true);
        params.setCurrentSampleRate (48000.0f);
        params.setInt (IntParam::blockSizeUnits, 0, true);
        params.setFloat (FloatParam::blockSize, 480.0f, true);
        params.setInt (IntParam::historyLengthUnitsV2, 1, true);
        params.setFloat (FloatParam::historyLengthSecs, 1.0f, true);
        params.setFloat (FloatParam::guardWindowMs, 1000.0f, true);
        params.setBool (BoolParam::histogramHold, false, true);
        params.setBool (BoolParam::showCompanion, false, true);
        params.setBool (BoolParam::channelLink, false, true);
        params.setInt (IntParam::timingModeV3, 0, true);
        params.setInt (IntParam::sidechainModeV2, 0, true);
    }

    // The constructor does not call this. A test sets its parameters first and then resets,
    // because the storage is sized here. Both arguments default to true for a full rebuild;
    // passing false twice resizes while keeping values and counts.
    void reset (bool reinitialize = true, bool resetHistograms = true)
    {
        history.resetMeasurementHistory (reinitialize, resetHistograms);
    }

    // The history at the end of the struct refers to the members above it, and its callbacks
    // capture this. It must stay declared after them, so that they are built before it and
    // destroyed after it, and the rig must stay where it was created.
    LoudnessParams params;
    int channelCount;
    double now = 0.0; // samples
    std::atomic<bool> exporting { false };
    LoudnessHistory::RollingWindows windows;
    LoudnessHistory history { LoudnessHistory::Owner { params, [this] { return channelCount; }, &exporting,
                                                       [this] { return now; } },
                              windows };
};

inline std::int64_t total (const LoudnessHistograms& h, int channel, LoudnessWindowType type, MeasurementType m)
{
    return h.getHistogramTotal (channel, type, m);
}
} // namespace historytest
