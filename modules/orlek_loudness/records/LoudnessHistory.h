// The engine's rolling record of what it measured: for every channel, loudness
// type and signal the values of the last historyCount blocks (with running sums,
// extrema and a peak hold), histograms of the same values, the target and output
// deltas, the companion input's history, a block-peak history, the leveler's
// display state, and the two time-stamped queues through which the audio thread
// hands each block's values to the render pass (disperse).
//
// One per engine, guarded by the engine's history mutex: every operation
// expects the caller to hold it. The audio thread records, the render thread
// disperses, the message thread resets. Rings, histograms and queues are sized by
// the resets, so the per-block updates never allocate.
//
// What the history needs of its engine comes in through Owner: the parameter
// store, the engine's channel count, the export flag and, for tests, the clock.
#pragma once

#include "interface/LoudnessInterfaces.h"

#include <array>
#include <atomic>
#include <functional>
#include <optional>

#include "engine/LoudnessParams.h"
#include "measurement/LoudnessTypes.h"
#include "dsp/RunningExtremum.h"
#include "records/LoudnessDispersal.h"
#include "records/LoudnessHistograms.h"
#include "records/LoudnessHistoryChannels.h"
#include "records/LoudnessHistoryLevelerState.h"

class Loudness;
class PluginLookAndFeelManager;

class LoudnessHistory : public LoudnessInterfaces<false, false, false, false>
{
public:
    // The engine's side of the history, fixed at construction.
    struct Owner
    {
        LoudnessParams& params;                     // lengths, histogramHold, companion switches, sample rate
        std::function<int()> channelCount;          // the engine's channel count; none means 0
        const std::atomic<bool>* exportInProgress = nullptr; // disperse waits while it is set
        std::function<double()> clock;              // "now" in samples; none means rate / 1000 x the sample counter
        Loudness* engine = nullptr;                 // handed to the histograms
        PluginLookAndFeelManager* lookAndFeel = nullptr;
        const std::atomic<bool>* offlineRender = nullptr; // disperse waits while it is set too (an ARA target's frozen render)
    };

    // A short rolling history of one loudness type of the NORMAL signal, which
    // the leveler's guard and learning read through its histograms.
    struct RollingWindow
    {
        LoudnessWindowType windowType = LOUDNESS_TYPE_ALL; // LOUDNESS_TYPE_ALL: all twelve types
        LoudnessHistoryChannels channels;
        LoudnessHistograms histograms; // -70 ... 20, the NORMAL slot of windowType
        int length = 0;                // blocks
    };

    // A processing context's two windows: the guard window (guardHistoryCount
    // blocks) and the learn window (historyCount blocks).
    struct RollingWindows
    {
        RollingWindow guardWindow;
        RollingWindow learnWindow;
    };

    struct Dynamics
    {
        // The other input's loudness (main or sidechain) while "Show companion" and
        // the sidechain are on: the SOURCE slot of the one type its layout selects.
        struct Companion
        {
            LoudnessHistograms::StorageLayout layout;
            std::array<LoudnessHistoryChannels, LOUDNESS_TYPE_COUNT> channels;
            LoudnessHistograms histograms; // -70 ... 20
        };
    };

    using MeasurementHistory =
        std::array<std::array<LoudnessHistoryChannels, LOUDNESS_TYPE_COUNT>, MEASUREMENT_TYPE_COUNT>;

    // Fixed members only: no channels until the first resetMeasurementHistory.
    // windows are the engine's own context's rolling windows.
    LoudnessHistory (Owner owner, RollingWindows& windows);
    ~LoudnessHistory() override;

    LoudnessHistory (const LoudnessHistory&) = delete;
    LoudnessHistory& operator= (const LoudnessHistory&) = delete;

    //==============================================================================
    // Recomputes the lengths from the parameters, then rebuilds (reinitialize) or
    // trims every history, empties both queues, resets the leveler state,
    // rebuilds the histograms (resetHistograms), the rolling windows and the companion.
    void resetMeasurementHistory (bool reinitialize, bool resetHistograms);

    // Creates, rebuilds, trims or drops the companion to match the parameters.
    void resetCompanionHistory (bool reinitialize);

    void resetRollingWindow (RollingWindow& window, LoudnessWindowType type, int length, bool reinitialize,
                             bool resetHistograms);

    // Attaches a processing context's rolling windows, first bringing their
    // lengths in line with the history's.
    void setStreamRollingWindows (RollingWindows& windows);

    // Attaches windows as they are (the engine's own, at construction and after a
    // secondary context's call).
    void setRollingWindows (RollingWindows& windows) noexcept { rollingWindows = &windows; }
    RollingWindows& getRollingWindows() noexcept { return *rollingWindows; }

    // Records one NORMAL value into a rolling window, re-initialising it for type
    // when it held another type.
    void updateRollingWindowLoudness (RollingWindow& window, int length, int channel, LoudnessWindowType type,
                                      float value);

    // Counts value into its bucket, expires the ring to length unless keepHistogram
    // (the histogram then keeps what the ring forgets), and appends it.
    static void addHistorySample (LoudnessHistoryChannels& channels, LoudnessHistograms& histograms, int channel,
                                  LoudnessWindowType type, MeasurementType measurement, float value, int length,
                                  bool keepHistogram);

    // addHistorySample for count values in their order, with the same result;
    // batch is the histogram slot of (channel, type, measurement), whose tree
    // updates wait for its apply (see LoudnessHistograms::SlotBatch).
    static void addHistorySamples (LoudnessHistoryChannels& channels, LoudnessHistograms::SlotBatch& batch, int channel,
                                   const float* values, int count, int length, bool keepHistogram);

    // Removes the oldest values until the ring holds length - 1 (so the next append
    // brings it to length), taking each out of its bucket.
    static void expireHistorySamples (LoudnessHistoryChannels& channels, LoudnessHistograms& histograms, int channel,
                                      LoudnessWindowType type, MeasurementType measurement, int length);

    //==============================================================================
    // The dispersed updates. A channel, type or signal outside the histories is ignored.
    void updateLoudness (int channel, LoudnessWindowType type, MeasurementType measurement, float value);
    void updateCompanionLoudness (int channel, LoudnessWindowType type, float value);
    void updateLoudnessDelta (int channel, LoudnessWindowType type, float targetDelta, float outputDelta);

    // Applies every queued update whose stamp the clock has reached; nothing while
    // an export is in progress. Called by the render pass.
    void disperse();

    // Applies every queued update of both queues and restarts both time bases at
    // time. The audio-file export calls it when it ends.
    void flushDispersal (double time);

    // "Now" of the dispersal clock in samples.
    double getDispersalNow() const;

    // Resets the peak hold of every measurement and delta history (not the companion's).
    void resetLoudnessPeakHold();

    //==============================================================================
    int getHistoryCount() const noexcept { return historyCount; }
    int getGuardHistoryCount() const noexcept { return guardHistoryCount; }
    int getHistoryStep() const noexcept { return historyStep; }

    LoudnessHistograms& getLoudnessHistograms() noexcept { return loudnessHistograms; }
    const LoudnessHistograms& getLoudnessHistograms() const noexcept { return loudnessHistograms; }
    LoudnessHistograms& getDeltaHistograms() noexcept { return deltaHistograms; }
    LoudnessHistograms& getLearnHistograms() noexcept { return rollingWindows->learnWindow.histograms; }
    LoudnessHistograms& getGuardHistograms() noexcept { return rollingWindows->guardWindow.histograms; }

    // measurement 0-3, type 0-11.
    LoudnessHistoryChannels& getMeasurementHistory (MeasurementType measurement, LoudnessWindowType type)
    {
        return measurementHistory[(std::size_t) measurement][(std::size_t) type];
    }
    LoudnessHistoryChannels& getTargetDeltaHistory() noexcept { return targetDeltaHistory; }
    LoudnessHistoryChannels& getOutputDeltaHistory() noexcept { return outputDeltaHistory; }
    Dynamics::Companion* getCompanion() noexcept { return companion ? &*companion : nullptr; }
    LoudnessHistoryLevelerState& getLevelerState() noexcept { return levelerState; }

    // The block peaks (dBFS) the per-block code feeds while dispersal is enabled.
    RunningMaximum& getPeakHistory() noexcept { return peakHistory; }
    int getPeakHistoryChannelCount() const noexcept { return peakHistoryChannelCount; }

    LoudnessDispersal<UpdateLoudnessTask>& getLoudnessDispersal() noexcept { return loudnessDispersal; }
    LoudnessDispersal<UpdateLoudnessDeltaTask>& getDeltaDispersal() noexcept { return deltaDispersal; }

    // Whether the current block's values go through the queues; the per-block code
    // sets it per call and back to true afterwards.
    bool isDisperseEnabled() const noexcept { return disperseEnabled; }
    void setDisperseEnabled (bool enabled) noexcept { disperseEnabled = enabled; }

    int getChannelCount() const;

private:
    void computeLengths();
    bool histogramHold() const noexcept;
    void initializeHistograms (LoudnessHistograms& histograms, int channelCount, float maximum,
                               const LoudnessHistograms::StorageLayout& layout);

    Owner owner;
    int historyCount = 64;
    int guardHistoryCount = 64;
    int historyStep = 1;
    int peakHistoryChannelCount = 0;
    RunningMaximum peakHistory;
    bool disperseEnabled = true;
    RollingWindows* rollingWindows;
    MeasurementHistory measurementHistory;
    LoudnessHistoryChannels targetDeltaHistory;
    LoudnessHistoryChannels outputDeltaHistory;
    LoudnessDispersal<UpdateLoudnessTask> loudnessDispersal;
    LoudnessDispersal<UpdateLoudnessDeltaTask> deltaDispersal;
    LoudnessHistograms loudnessHistograms; // -70 ... 20
    LoudnessHistograms deltaHistograms;    // -70 ... 70, TARGET and OUTPUT slots filled
    std::optional<Dynamics::Companion> companion;
    LoudnessHistoryLevelerState levelerState;
};
