// The loudness engine. The processor embeds exactly one; the audio-file playback
// and the self-tests use the same object. It is at once the typed face of the
// parameter store, the product's global settings, the preset and theme loader,
// the holder of the playback and optimisation states and the owner of all
// processing state: its own processing context, the analysed timeline, the
// measurement history, the snapshots, the listener list and the distributions.
//
// Threads: the message thread builds and destroys it, reacts to parameter
// changes and prepares it; the audio thread and the audio-file playback process
// blocks with a context; worker threads run the optimisation, the fast analysis
// and file loading; the render thread disperses the history. Lock order when
// more than one is held: the engine's own context (only together with a
// secondary one), the given context, the timeline, the history, the snapshots.
// Listeners are never called while a context lock is held.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>

#include "core/PluginOptional.h"
#include "core/PluginProtector.h"
#include "engine/GainwrightFeature.h"
#include "engine/LoudnessContext.h"
#include "engine/LoudnessEnums.h"
#include "engine/LoudnessLearnTypes.h"
#include "engine/LoudnessLimiterMeterFeature.h"
#include "engine/LoudnessListener.h"
#include "engine/LoudnessLookaheadFeature.h"
#include "engine/LoudnessOptimizationState.h"
#include "engine/LoudnessParams.h"
#include "engine/PluginPlaybackState.h"
#include "look/PluginLookAndFeelManager.h"
#include "params/PluginParamsListener.h"
#include "params/PluginSubject.h"
#include "records/LoudnessDistribution.h"
#include "records/LoudnessHistory.h"
#include "records/LoudnessReferenceDistribution.h"
#include "records/LoudnessSnapshots.h"
#include "records/LoudnessTimeline.h"
#include "settings/LoudnessGlobals.h"
#include "settings/LoudnessPresets.h"
#include "settings/PluginGlobalsStorage.h"

// Features this product is built without. They are only declared: a switched-off
// base is an empty class, so nothing of them exists in the engine.
class LoudnessContourFrequencyResponseFeature;
class LoudnessAdaptiveSPLFeature;
class LoudnessCompensationFeature;
class LoudnessOptimizerCompensationFeature;
class LoudnessSyncFeature;
class LoudnessProgramChangeFeature;

class Loudness : public PluginParamsListener,
                 public LoudnessGlobals,
                 public LoudnessParams,
                 public LoudnessPresets<PRESET_TYPE_PRESETS>,
                 public LoudnessPresets<PRESET_TYPE_THEMES>,
                 public PluginPlaybackState,
                 public LoudnessOptimizationState,
                 public PluginOptionalBase<LoudnessContourFrequencyResponseFeature, false>,
                 public PluginOptionalBase<LoudnessAdaptiveSPLFeature, false>,
                 public PluginOptionalBase<GainwrightFeature, true>,
                 public PluginOptionalBase<LoudnessCompensationFeature, false>,
                 public PluginOptionalBase<LoudnessLimiterMeterFeature, true>,
                 public PluginOptionalBase<LoudnessLookaheadFeature, true>,
                 public PluginOptionalBase<LoudnessOptimizerCompensationFeature, false>,
                 public PluginOptionalBase<LoudnessSyncFeature, false>,
                 public PluginOptionalBase<LoudnessProgramChangeFeature, false>
{
public:
    using Context = PluginProtector<LoudnessContext, true, std::mutex>;

    // The analysed timeline and the optimiser's running task, behind the timeline mutex.
    using Timeline = LoudnessEngineTimeline;
    using TimelineProtector = PluginProtector<Timeline, true, std::mutex>;

    // The channel pointers of one block call (processed output, monitor output),
    // reused by every call so that the block path does not allocate. They only grow.
    template <typename T>
    struct ProcessBlockPointerScratch
    {
        std::vector<T*> processedOutputs;
        std::vector<T*> monitorOutputs;
    };

    // The role of a measured block (getProcessBlockState).
    enum ProcessBlockState : int
    {
        PROCESS_BLOCK_STATE_LIVE = 0,      // live processing
        PROCESS_BLOCK_STATE_ANALYZING = 1, // part of an analysis of the host timeline
        PROCESS_BLOCK_STATE_OPTIMIZED = 2, // plays back an optimised timeline
        PROCESS_BLOCK_STATE_TEST = 3       // a positioned block of a "--test" process
    };

    static constexpr float halfGainErrorSmoothing = 0.2f; // smoothing factor of the half gain error

    // Uses the process's shared settings storage.
    Loudness();

    // Uses the given settings storage instead (tests and tools that must not
    // share the process's settings file).
    explicit Loudness (PluginGlobalsStorage& settingsStorage);

    // Waits for a running optimisation, ends the analysis state, leaves the
    // parameter store's listener list and writes changed globals to the settings file.
    ~Loudness() override;

    Loudness (const Loudness&) = delete;
    Loudness& operator= (const Loudness&) = delete;

    //==============================================================================
    // Parameter reactions; flag true means "do not react".
    void floatChanged (int index, float oldValue, float newValue, bool silent) override;
    void intChanged (int index, int oldValue, int newValue, bool silent) override;
    void boolChanged (int index, bool oldValue, bool newValue, bool silent) override;

    using LoudnessParams::resetParams;
    void resetParams (bool mainGroup, bool blockSizeGroup, bool silent) override;

    void clearAnalysis() override;
    void startOptimizing() override;

    // When an optimisation runs, waits until it has ended (without a time limit)
    // and sets OPTIMIZATION_STATE_ANALYZED; otherwise does nothing.
    void stopOptimizing() override;
    void clearOptimization() override;

    // Store the state and, when it changed, tell every listener (old, new) on the
    // calling thread. The two-argument forms do the work; source is not used.
    void setPlaybackState (PlaybackState newState) override;
    void setOptimizationState (OptimizationState newState) override;
    void setPlaybackState (PlaybackState newState, const Loudness* source);
    void setOptimizationState (OptimizationState newState, const Loudness* source);

    // How the leveler follows a reset (jump to the target) and a discontinuity
    // (ramp); an engine for self-tests answers both from a flag of its own.
    virtual bool jumpOnReset() const { return true; }
    virtual bool jumpOnDiscontinuity() const { return false; }

    //==============================================================================
    // The role of the block being measured (a ProcessBlockState); blockIndex is
    // the block's timeline position, -1 for none.
    int getProcessBlockState (int blockIndex) const;

    // Asks every listener to lay itself out again (layoutChanged).
    void updateLayout();

    // The range between two percentiles of the loudness histograms of a type and
    // channel (under the history mutex, which it takes itself).
    void getRangeFromHistogram (float& lower, float& upper, float lowerPercentile, float upperPercentile,
                                LoudnessWindowType type, int channelIndex);

    // One learning step over the history's rolling windows for a context whose
    // lock the caller holds; ownContext says whether it is the engine's own, whose
    // learn state is then also copied for the interface.
    void performLearn (LoudnessHistory& learnHistory, bool learnSource, bool learnTarget, LoudnessContext& lockedContext,
                       bool ownContext);

    // The engine's channel count: its own context's input channel count, kept
    // here as well so that readers holding other locks need not take the context's.
    int getChannelCount() const noexcept { return channelCount.load (std::memory_order_relaxed); }

    //==============================================================================
    // Parameter reactions and reconfiguration.
    // [section: reactions]

    //==============================================================================
    // Context following, detector-EQ smoothing, pending measurements, scheduled
    // targets and the recording of each block.
    // [section: following]

    //==============================================================================
    // Block processing and the leveler's gain stage.
    // [section: block]

    //==============================================================================
    // The engine's own processing context.
    Context context;

    TimelineProtector timeline;

    std::mutex historyMutex;
    LoudnessHistory history;

    std::mutex snapshotMutex;
    LoudnessSnapshots snapshots;

    // The context's LearnContext as of the last published block; under the context mutex.
    PluginOptional<LearnContext, true> learnCopy;

    PluginSubject<LoudnessListener> loudnessListeners;

    // Used when the process has no application-wide manager.
    PluginLookAndFeelManager ownLookAndFeelManager;

    // Where the theme colours go: the application's manager, else the own one.
    PluginLookAndFeelManager* const lookAndFeelManagerInUse;

    LoudnessDistribution distribution; // what the interface shows; message thread

    // The processor's main layout; meters are initialised with it. Message thread.
    std::optional<juce::AudioChannelSet> channelLayout;

    // Under the context mutex.
    ProcessBlockPointerScratch<float> floatScratch;
    ProcessBlockPointerScratch<double> doubleScratch;

    // Set while the context is rebuilt: block processing then passes audio
    // through without waiting for the context lock.
    std::atomic<bool> reconfiguring { false };

    // Parameter resets (and preset loads) in progress; learning pauses above 0.
    std::atomic<int> paramResetDepth { 0 };

    // Set while the export or a self-test feeds silence past the end of its input.
    std::atomic<bool> tailFlush { false };

    // History dispersal returns at once while it is set.
    std::atomic<bool> exportInProgress { false };

    float smoothedHalfGainError = 0.0f; // under the context mutex

    // Published by block processing under the context mutex and read by the
    // interface without it, hence atomic.
    std::atomic<float> latestOutputPeakDb { -std::numeric_limits<float>::infinity() };
    std::atomic<float> heldOutputPeakDb { -std::numeric_limits<float>::infinity() };
    std::atomic<float> lastGainSlope { 0.0f };
    std::atomic<float> lastAppliedGainDb { 0.0f };
    std::atomic<float> limiterCeilingDb { -std::numeric_limits<float>::infinity() }; // -inf: not limiting

    // The first is cleared with the analysis.
    std::array<LoudnessReferenceDistribution, 2> referenceDistributions;

    int hostBlockSize = 0; // the largest block the host announced; 0 until prepared

    // Raised by parameter reactions that change meter settings; a context whose
    // stamp differs reconfigures its meters at its next block.
    std::atomic<std::int64_t> meterGeneration { 1 };

    // Mirror of the own context's inputChannelCount; whoever changes that count
    // under the context lock stores it here too.
    std::atomic<int> channelCount { 0 };

private:
    LoudnessHistory::Owner makeHistoryOwner();
    LoudnessHistory::RollingWindows& ownRollingWindows();
};
