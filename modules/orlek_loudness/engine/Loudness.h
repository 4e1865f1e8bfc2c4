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
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace juce
{
class AudioProcessorEditor;
}

#include <juce_audio_basics/juce_audio_basics.h>

#include "core/PluginOptional.h"
#include "core/PluginProtector.h"
#include "core/LendingGate.h"
#include "core/PriorityInheritanceMutex.h"
#include "engine/GainwrightFeature.h"
#include "engine/LoudnessContext.h"
#include "engine/LoudnessEnums.h"
#include "engine/LoudnessLearnTypes.h"
#include "engine/LoudnessLimiterMeterFeature.h"
#include "engine/LoudnessListener.h"
#include "engine/LoudnessLookaheadFeature.h"
#include "engine/LoudnessOptimizationState.h"
#include "engine/LoudnessParams.h"
#include "engine/LoudnessReactionWorker.h"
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

class LoudnessAudioProcessor;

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
    // The audio thread waits for these two: their holders run at its priority meanwhile.
    using Context = PluginProtector<LoudnessContext, true, PriorityInheritanceMutex>;

    // The analysed timeline and the optimiser's running task, behind the timeline mutex.
    using Timeline = LoudnessEngineTimeline;
    using TimelineProtector = PluginProtector<Timeline, true, GatedMutex<PriorityInheritanceMutex>>;
    using HistoryMutex = GatedMutex<std::mutex>;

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

    // Waits until the last optimisation run has ended altogether, the telling of
    // its final state to the listeners included; the state is left as it is.
    void waitForOptimizationRun();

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

    // Whether blocks with a timeline position are recorded into the timeline as
    // test blocks: in a "--test" process; an engine for self-tests always, since
    // its cases read what it measured from there.
    virtual bool recordsPositionedBlocks() const;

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
    // Everything here runs on the thread that changes parameters or prepares the
    // processor; listeners are told only after the context mutex is released.

    // Meters built (and initialised) beforehand, one per meter slot, for
    // resetLoudness to adopt; an empty entry lets it build or keep the slot's own.
    using HotSwapMeters = std::array<std::unique_ptr<LoudnessMeter>, LoudnessContext::METER_SLOT_COUNT>;

    // The latency quantities of the current parameters at the store's rate, in samples.
    struct LatencyBudget
    {
        int blockSize = 0;                // B
        std::int64_t timingSamples = 0;   // W: the timing window; 0 under low-latency timing
        std::int64_t attackSamples = 0;   // A: the attack budget
        std::int64_t totalSamples = 0;    // T = A + W, the whole look-ahead
        int latencySamples = 0;           // L: (ceil (T / B) + 1) x B, 0 when T is 0
        int processingDelaySamples = 0;   // D: L, or one block when T is 0
    };

    LatencyBudget computeLatencyBudget() const;

    // The store's current rate when the measurement core can work at it, else 0:
    // what meters, the monitor and the learn timing are built with.
    double getUsableSampleRate() const;

    // The filtered parameter reset: listeners told before and after, the analysis
    // cleared, the store's reset with filter (true keeps a parameter; empty keeps none).
    void resetParams (bool mainGroup, bool blockSizeGroup, bool silent, const PluginParams::ResetFilter& filter);

    // Preparation for a rate, host block size and channel counts (the processor's
    // prepareToPlay), and for a new main layout.
    void updatePlayback (double sampleRate, int newHostBlockSize, int inputChannels, int outputChannels);
    void updateChannelSet (std::optional<juce::AudioChannelSet> channelSet);

    // Recomputes the latency at the current tempo and rebuilds the own context
    // unless nothing can have changed (never with force).
    void updateLatencyFromCurrentContext (bool force);

    // The same with the own context already locked through lock; the lock no
    // longer holds the mutex on return. Throws std::system_error when it does
    // not hold it on entry.
    void updateLatencyWithLockedContext (Context::Lock& lock, int inputChannels, int outputChannels, double sampleRate,
                                         bool force);

    // How many samples the main context's output lags its input (what the
    // processor reports to a host); takes the context lock.
    int getOutputDelaySamples();

    // How many times the own context has been rebuilt: each rebuild starts its
    // delay line, look-ahead and meters over from silence.
    std::uint64_t getContextRebuildCount() const noexcept { return contextRebuilds.load(); }

    // The channel counts the own context was last asked to be built for: its
    // own counts while buffers are wanted, the prepared ones while it is built
    // for none (setBuffersWanted). The caller holds the context lock.
    int getRequestedInputChannels() const noexcept { return requestedInputChannels; }
    int getRequestedOutputChannels() const noexcept { return requestedOutputChannels; }

    // The following take a context whose mutex the caller holds.

    // Sizes the context's FIFOs for its channel counts and latency (blockSize 0
    // keeps the main FIFO's) and fills the output and monitor FIFOs with the
    // processing delay's silence. sampleRate is not used.
    void resetFifos (LoudnessContext& lockedContext, int blockSize, double sampleRate);

    // The context as at the start of a stream: meters (adopting hotMeters),
    // channel records, limiter, timelines, look-ahead scratch and learn state.
    void resetLoudness (LoudnessContext& lockedContext, HotSwapMeters hotMeters);

    // The learn state back to nothing learned and every scheduled target dropped;
    // for the own context the published learn copy too.
    void resetLearnContext (LoudnessContext& lockedContext);

    // Every predictive model fresh, guards idle, scheduled targets dropped and,
    // with clearWindow, the history's guard window emptied (takes the history mutex).
    void invalidateLevelerPredictiveControl (LoudnessContext& lockedContext, bool clearWindow);

    // The detector-EQ monitor set up for channels, rate and equaliser block size,
    // and the smoothed detector-EQ settings back to their defaults.
    static void resetDetectorEQMonitor (LoudnessContext& lockedContext, int channels, double sampleRate,
                                        int equaliserBlockSize);

    // The current-block measurements as one empty block for inputChannels (none
    // for a count a block row cannot hold).
    static void resetCurrentMeasurements (LoudnessContext& lockedContext, int inputChannels);

    // Rebuilds the five meters off the context lock and swaps them in under it;
    // the histories, published peaks and limiter meter start over.
    void resetMeters();

    // Every channel's scheduled target dropped on the own context.
    void invalidateLevelerScheduledTargets();

    // The displayed loudness type changed: snapshots emptied, histories reset,
    // learning restarted.
    void handleLoudnessTypeChange();

    // The snapshot menu's operations, on the message thread. They take the chosen
    // file until the editor's file chooser comes to ask for it. Export writes the
    // signal's snapshot (nothing when no channel is captured) and returns an
    // error text only when writing failed; import enables the signal's snapshot
    // and fills it from a file that is sound as a whole, returning the error or
    // the lines of what it skipped; copy enables `to` and copies `from`'s
    // captured channels onto it. Each takes the snapshot mutex itself.
    juce::String exportSnapshot (MeasurementType measurement, const juce::File& file);
    juce::String importSnapshot (MeasurementType measurement, const juce::File& file);
    void copySnapshot (MeasurementType from, MeasurementType to);

    // Ends the highlight of the parameter last changed (no parameter, ending
    // now) once 3 s have passed since construction; a parameter reset, the end
    // of a file load and the end of an export call it.
    void clearParamContext();

    //==============================================================================
    // Changes a host makes from its audio thread.
    //
    // The processor marks the thread its host (or the audio device) calls it to
    // process on. A parameter change made there reacts without allocating,
    // freeing or waiting for a lock that another thread may hold for long:
    // resets of the processing context (scheduled targets, predictive models,
    // learning) happen at once when the context's lock is free, else first
    // thing in the next block; every reaction that rebuilds (the context and
    // latency, the histories, the companion history, the snapshots, the range
    // caches) is recorded and carried out by the engine's reaction worker, off
    // the audio thread, taking effect between two blocks. A change made on any
    // other thread reacts there and then.

    // Whether the calling thread is inside a block call or a host's change
    // that comes with one (LoudnessAudioThreadScope marks it for that long).
    static bool isAudioThread() noexcept;

    // Wakes the reaction worker from the audio thread without a reaction of
    // the engine's: the reaction guard runs what its owner left for it.
    void wakeReactionWorker() noexcept;

    // Returns once every reaction recorded for the worker before the call has
    // been carried out (tests and benchmarks that need the changed state at
    // once). It waits, so no block processing calls it.
    void waitForPendingReconfiguration();

    // Ends the reaction worker; the processor does so before it is taken apart,
    // so that no late reaction reaches it. Reactions recorded afterwards wait
    // for the next preparation, which rebuilds everything anyway.
    void stopReactionWorker();

    // Runs one batch of the worker's reactions inside the owner's own locks:
    // those its host calls hold while they change what the reactions read and
    // write (the parameter store, the host's parameter ranges). They are taken
    // before any lock of the engine, as those calls take them. Given before the
    // first preparation starts the worker; without one a batch runs unguarded.
    using ReactionGuard = std::function<void (const std::function<void()>& reactions)>;
    void setReactionGuard (ReactionGuard guard);

    //==============================================================================
    // Whether preparing the engine builds its processing buffers: the meters and
    // their sums, the FIFOs, the histories and timelines. A processor that hands
    // its audio on without the engine (the unbound plug-in) wants none: its
    // preparations are kept (rate, block sizes, latency, and the snapshots,
    // which a saved state carries, for the prepared channels) but build nothing
    // for any channel, and blocks pass the audio through. When buffers are
    // wanted again (a file load, a binding), the last preparation is carried
    // out in full, off the audio thread. Message thread.
    void setBuffersWanted (bool wanted);
    bool areBuffersWanted() const noexcept { return buffersWanted.load(); }

private:
    bool isPastStartup() const;
    void updateParamContext (int kind, int index);
    void resetPredictiveControl (bool clearWindow);
    void resetLearnGeneration();
    void trimHistory();
    void rebuildHistory();
    void resetCompanion (bool reinitialize);
    void applyThemeColours();
    void updateDistributionCaches (bool fromBounds);
    void initialiseMeter (LoudnessMeter& meter, int inputChannels, int slot) const;
    // Whether the block path feeds the meter of a slot as the engine is set now:
    // only those are mapped in for the audio thread beforehand.
    bool blockPathFeedsMeter (int slot) const;
    void armAdaptiveStartup (LoudnessMeter& meter) const;
    int getEqualiserBlockSize (int preferred) const;

    // Whether a reaction runs on a marked audio thread that is not the message
    // thread, so must not allocate or wait.
    bool reactsOnAudioThread() const;

    // Reactions the audio thread hands to the worker, as bits; the worker
    // carries them out in the order of the bits.
    enum DeferredReaction : std::uint32_t
    {
        DEFER_LATENCY = 1u << 0,          // latency update
        DEFER_LATENCY_FORCED = 1u << 1,   // latency update with force
        DEFER_LOUDNESS_TYPE = 1u << 2,    // handleLoudnessTypeChange
        DEFER_PREDICTIVE_WINDOW = 1u << 3,// predictive reset with the guard window
        DEFER_KAISER = 1u << 4,           // history rebuild under the context lock
        DEFER_HISTORY_REBUILD = 1u << 5,
        DEFER_HISTORY_TRIM = 1u << 6,
        DEFER_COMPANION_REINIT = 1u << 7,
        DEFER_COMPANION = 1u << 8,
        DEFER_SNAPSHOT_OFF = 1u << 9,     // three bits: source, target, output
        DEFER_SNAPSHOT_ON = 1u << 12,     // three bits: source, target, output
        DEFER_DISTRIBUTION_BOUNDS = 1u << 15,
        DEFER_DISTRIBUTION_CENTRE = 1u << 16
    };

    void deferReactions (std::uint32_t reactions) noexcept;
    void runDeferredReactions (std::uint32_t reactions);

    // Resets of the own context a reaction on the audio thread asks for.
    enum ContextReset : std::uint32_t
    {
        RESET_LEARN = 1u << 0,
        RESET_PREDICTIVE = 1u << 1,
        RESET_PREDICTIVE_WINDOW = 1u << 2, // and the history's guard window
        RESET_SCHEDULED_TARGETS = 1u << 3
    };

    // Applies the resets now when the context (and, for the guard window, the
    // history) can be locked without waiting, else leaves them for the next block.
    void resetContextWithoutWaiting (std::uint32_t resets);

    // The resets on the own context, whose lock the caller holds; with the
    // guard window the history mutex as well when historyLocked, else it is taken here.
    void applyContextResets (LoudnessContext& ownContext, std::uint32_t resets, bool historyLocked);

    // Empties the history's guard window; history mutex held.
    void clearGuardWindow();

    // Sizes what a block call of the own context fills for the host's block
    // and the context's channels (the output channel lists, the monitor's
    // working buffers, the published learn copy), so that the first block
    // after a preparation allocates nothing. Context lock held.
    void prepareBlockScratch (LoudnessContext& lockedContext);

public:

    //==============================================================================
    // Context following, detector-EQ smoothing, pending measurements, scheduled
    // targets and the recording of each block.
    // [section: following]
    // All of these run on the thread that processes, with the given context's
    // mutex held (for a secondary context the own context's mutex first).

    // Lets a secondary context catch up with every reset made on the own context
    // since its last block, comparing generations; nothing for the own context.
    // Takes the history mutex itself.
    void followEngineContext (LoudnessContext& lockedContext);

    // The detector-equaliser settings the parameters ask for, before smoothing.
    LoudnessDetectorEQ::Params getDetectorEQParams() const;

    // The block's detector-equaliser settings: the parameters, glided from the
    // context's smoothed settings at the attack and release rates (and, with
    // dithered ballistics, quantised around the current value). Stored in the
    // context and returned.
    LoudnessDetectorEQ::Params getDetectorEQParamsSmoothed (LoudnessContext& lockedContext);

    // The equaliser settings every meter measures with: the smoothed settings in
    // the application; in the plug-in, which has no detector equaliser, none at
    // all (the meters hear their input unequalised). Block processing and the
    // fast analysis both take their meters' settings from here.
    LoudnessDetectorEQ::Params getMeterDetectorEQParams (LoudnessContext& lockedContext);

    // Weighting, windows (scaled by windowScale), adaptive settings and detector
    // equaliser of one meter from the parameters.
    void configureMeter (LoudnessMeter& meter, const LoudnessDetectorEQ::Params& detectorEQParams,
                         float windowScale) const;

    // The type masks of the five meter slots for this block (each assignment
    // also marks the meter's range pending). windowType is the leveler's type.
    void updateMeterTypeMasks (LoudnessContext& lockedContext, LoudnessWindowType windowType) const;

    // When the engine's meter generation differs from the context's stamp: takes
    // it and configures every meter slot (sources, normal and output at scale 1,
    // the guard meters at their guard scale) and the output meter's basis.
    void configureMeters (LoudnessContext& lockedContext, const LoudnessDetectorEQ::Params& detectorEQParams) const;

    // The window scale of the guard meters: a quarter while a guard with a guard window is on.
    float getGuardMeterWindowScale() const;

    // Records the look-ahead loudness of (type, channel) and the target resolved
    // from it into the current-block measurements, and lets the leveler's own
    // type jump to its target after a reset or a discontinuity. Calls
    // updateProcessState unless refreshState is false (the block path refreshes
    // it once per engine block, before its loop over every type and channel).
    // The engine timeline gives the engine's channel count.
    void updatePendingMeasurements (LoudnessContext& lockedContext, Timeline& engineTimeline, int channel,
                                    LoudnessWindowType type, int mainDiscontinuity, float lookaheadValue,
                                    float companionValue, bool passThrough, bool refreshState = true);

    // What the gain stage knows of one channel at the end of its block, for the
    // next block's low-latency target.
    struct ScheduledTargetInputs
    {
        int channel = 0;
        int levelerChannel = 0; // 0 for a linked window type
        LoudnessWindowType windowType = LOUDNESS_TYPE_MOMENTARY;
        float source = -std::numeric_limits<float>::infinity(); // SOURCE of the current-block measurements
        float target = -std::numeric_limits<float>::infinity(); // TARGET of the same
        float appliedGainDb = 0.0f;                              // the gain just reached
        float carriedCorrectionDb = 0.0f;                        // the correction it carries
        bool passThrough = false;
        bool sidechain = false;
        bool guard = false;
        bool mainDiscontinuity = false;
    };

    // Low-latency timing: predicts the loudness over the look-ahead horizon and
    // stores the gain it calls for as the channel's scheduled target for its next
    // block (or clears it). analysedTimeline is read only while the context has
    // an analysed-timeline position; null reads as no value.
    void prepareScheduledTarget (LoudnessContext& lockedContext, const LoudnessTimeline* analysedTimeline,
                                 const ScheduledTargetInputs& inputs);

    // The look-ahead scan over the channel's detector prediction: steps
    // predictions 1 ... steps ahead (fallback where none is usable) reduced by
    // mode to a result and a companion.
    static void scanPredictedLoudness (const LearnContext& learnContext, int channel, LookaheadMode mode, int steps,
                                       float fallback, std::vector<float>& scratch, float& result, float& companion);

    // Steps of that scan over a horizon (ms): 1 + the whole blocks of
    // lookaheadPercent of the horizon.
    static int getScheduledTargetScanSteps (float horizonMs, float lookaheadPercent, double sampleRate,
                                            int blockSize) noexcept;

    // What the recording of one output block needs from the block processing.
    struct BlockRecording
    {
        LoudnessWindowType windowType = LOUDNESS_TYPE_MOMENTARY; // the leveler's type
        int outputBlockIndex = 0;
        int channelCount = 0; // the smaller of the input and output channel counts
        bool sidechain = false;
        bool deltaRaster = false; // rasterType shows deltas
        bool publish = true;
        // The block uses the locks the analysis lent: its rows of the analysed
        // timeline (which the analysis's writer writes too) are queued.
        bool deferShared = false;
    };

    // A block's row of the analysed timeline (with its histogram updates), queued
    // while the block runs on lent locks and applied, in order, by whoever holds
    // the timeline and history locks next.
    struct DeferredRecord
    {
        int blockIndex = 0;
        int blockState = 0;
        LoudnessWindowType type = LOUDNESS_TYPE_MOMENTARY;
        int channel = 0;
        float source = 0.0f, target = 0.0f, output = 0.0f;
        bool publish = false, measured = false;
    };

    // One producer (the block on lent locks) and one consumer at a time (the
    // holder of the history lock); fixed capacity, allocated by the analysis
    // before it first lends its locks, so that a block never allocates.
    struct DeferredRecords
    {
        static constexpr std::size_t capacity = 1u << 14;
        std::vector<DeferredRecord> ring = std::vector<DeferredRecord> (capacity);
        std::atomic<std::size_t> head { 0 }; // next to apply
        std::atomic<std::size_t> tail { 0 }; // next to fill

        std::size_t freeSpace() const noexcept
        {
            return capacity - (tail.load (std::memory_order_relaxed) - head.load (std::memory_order_acquire));
        }
        void push (const DeferredRecord& record) noexcept
        {
            const auto t = tail.load (std::memory_order_relaxed);
            ring[t % capacity] = record;
            tail.store (t + 1, std::memory_order_release);
        }
    };

    // Writes one block's measurements into a row of the analysed timeline by
    // the block's state (analysing, test, optimised). Timeline and history held.
    void recordAnalysedRow (Timeline& engineTimeline, const DeferredRecord& record);

    // Applies the queued records; timeline and history locks held.
    void applyDeferredRecords (Timeline& engineTimeline);

    // Tries to borrow the timeline and history locks that the analysis's writer
    // holds, for a block that may queue up to records deferred records.
    bool borrowAnalysisLocks (std::size_t records) noexcept;

    // Whether a block-processing call on the own context ended in the last 20 ms.
    bool blocksRunning() const noexcept;

    // The own context, timeline and history locks that the analysis holds for
    // its learn steps while no blocks run, borrowed by a block of the own
    // context between two of the steps; false when they are not lent or a step
    // outlasted the block's few tries.
    bool borrowLearnHold() noexcept;

    // The analysis's side: before each learn step of a lent hold, whether it may
    // take it (no block borrows the hold, announced itself or ran lately); and
    // the step's end.
    bool beginLentLearnStep() noexcept;
    void endLentLearnStep() noexcept;

    // The fast analysis's learn steps for its written blocks: left to block
    // processing while blocks run, else done here under the own context and
    // history locks. Returns when they are done.
    void performAnalysisLearnSteps (long long steps);

    // Up to limit of the learn steps left by the analysis; own context and
    // history locks held (lentHold: held lent by the analysis, each step
    // taken only while no block borrows them).
    void performOwedAnalysisLearnSteps (LoudnessContext& lockedContext, int limit, bool lentHold = false);

    // What the fast analysis reads of the own context: copied by the next
    // block-processing call while blocks run, else read under the context lock.
    struct AnalysisContextCopy
    {
        int inputChannelCount = 0;
        int processingDelaySamples = 0;
        LoudnessDetectorEQ::Params detectorEQParams;
    };
    AnalysisContextCopy readContextForAnalysis();

    // Restarts the own learn window for an analysis: the next block clears it
    // while blocks run, else it is cleared here under the locks.
    void restartLearnWindowForAnalysis();

    // Clears the learn window if a restart was asked; history lock held or borrowed.
    void applyLearnWindowRestart();

    // Recording, part one: the current-block measurements take SOURCE and TARGET
    // from the delayed look-ahead capture and OUTPUT from the output meter.
    // Needs the timeline mutex (the engine's channel count comes from it).
    void recordCurrentMeasurements (LoudnessContext& lockedContext, const Timeline& engineTimeline,
                                    const BlockRecording& block);

    // Recording, part two: the history's dispersal queues, the learn window and
    // the engine timeline get the block's values by the block's state. Needs the
    // timeline and history mutexes.
    void recordBlockMeasurements (LoudnessContext& lockedContext, Timeline& engineTimeline,
                                  const BlockRecording& block);

    // A block's sample peak in dBFS; minus infinity for silence or no samples.
    static float getBlockPeakDb (const float* samples, int count) noexcept;
    static float getBlockPeakDb (const double* samples, int count) noexcept;

    // The history's peak history and leveler state, written only while
    // dispersal is enabled (a publishing call). History mutex held.
    void recordOutputPeak (int channel, float peakDb);
    void recordLevelerState (int channel, const LoudnessHistoryLevelerState::ChannelState& state);

    // Whether a context is the engine's own (the one inside its context protector).
    bool isOwnContext (const LoudnessContext& someContext) const noexcept { return &someContext == ownContextValue; }

private:
    void catchUpReconfiguration (LoudnessContext& lockedContext, const LoudnessContext& ownContext);
    void queueLoudnessTask (const UpdateLoudnessTask& task, double now);

    // The value inside the own context protector, taken once at construction so
    // that code handed a locked context can tell (and, with the own mutex held,
    // read) the own one without locking again.
    LoudnessContext* ownContextValue = nullptr;

    // Block processing applies these to the own context first (ContextReset bits);
    // historyHeld when the caller has the history (a borrowed hold) already.
    void applyPendingContextResets (LoudnessContext& ownContext, bool historyHeld = false);

public:

    //==============================================================================
    // Block processing and the leveler's gain stage.
    // [section: block]
    // Processes one host block: cuts it into engine blocks through the context's
    // FIFOs, measures, levels and records every engine block and writes the
    // delayed, leveled audio into output. processContext is the engine's own
    // context or a secondary one; publish says whether the call feeds the
    // interface; the channel counts are those of the engine's layout the caller
    // maps to the buffers; position is the timeline sample of the first sample
    // (-1 for none). While the engine reconfigures, or when the context has no
    // usable rate, the input is copied to the output without touching the engine.
    template <typename T>
    void processBlockImpl (Context& processContext, bool publish, int inputChannelCount, int outputChannelCount,
                           juce::AudioBuffer<T>& input, juce::AudioBuffer<T>& detectorInput,
                           juce::AudioBuffer<T>& output, long long position, bool forcePassThrough);

    // What the gain stage of one output block shares across its channels.
    struct GainStageBlock
    {
        LoudnessWindowType windowType = LOUDNESS_TYPE_MOMENTARY; // the leveler's type
        int blockSize = 0;
        int ringLength = 0; // look-ahead ring length: the ring holds ringLength + 1 blocks
        double sampleRate = 0.0;
        bool passThrough = false;
        bool sidechain = false;
        bool guard = false;
        bool mainDiscontinuity = false;
        bool publish = false;
    };

    // What one channel's gain stage reports to its block.
    struct GainStageResult
    {
        float appliedGainDb = 0.0f; // the gain reached, 0 when it is not finite; the "gainReduction" to announce
        bool lowLevel = false;      // the low-level handling took part
        float gainStepDb = 0.0f;    // the gain's change over the block (dB, 0 when not finite)
    };

    // The leveler's gain stage of one channel of an output block: resolves the
    // target, limits and dithers it, ramps the channel's gain toward it over the
    // delayed input (null: silence) into out (one block), shapes and measures
    // the output and records the channel's state. The context, timeline and
    // history mutexes are held, so it notifies no listener.
    template <typename T>
    GainStageResult processGainStage (LoudnessContext& lockedContext, Timeline& engineTimeline,
                                      const GainStageBlock& block, int channel, const T* delayedInput, T* out);

    // Folds one engine block's gain step (dB, the mean over the output channels)
    // into the breath value (getSmoothedBreath). Audio thread: no lock, no allocation.
    void updateBreath (float gainStepDb, int blockSize, double sampleRate) noexcept;

    // The ballistics one block of a channel's gain ramp is planned with (samples,
    // dB per second, dB per sample).
    struct GainRampSettings
    {
        float attackSamples = 0.0f;
        float releaseSamples = 0.0f;
        float attackHoldSamples = 0.0f;
        float releaseHoldSamples = 0.0f;
        float attackRate = 0.0f;  // dB/s, the rate limit of a falling gain
        float releaseRate = 0.0f; // dB/s, the rate limit of a rising gain
        int rateMode = 0;         // a RateMode
        bool inertial = false;    // inertial ballistics keep a slope's momentum
        double sampleRate = 0.0;
        int blockSize = 0;
        float maxSlopeDbPerSample = std::numeric_limits<float>::infinity(); // the limiter's cap
    };

    // One block of a gain ramp: from startDb toward targetDb at slope, or resting at targetDb.
    struct GainRamp
    {
        float startDb = 0.0f;
        float targetDb = 0.0f; // lowered to what the limiter's slope cap allows
        float slope = 0.0f;    // dB per sample; infinite: the target at once
        bool resting = false;  // the gain stays at targetDb for the whole block
    };

    // Plans a channel's ramp from gain x toward target at sample clock now:
    // updates the channel's direction starts and ramp slope.
    static GainRamp planGainRamp (LoudnessContext::Channel& channelState, float x, float target, double now,
                                  const GainRampSettings& settings) noexcept;

    // Applies a planned ramp sample by sample: out[i] = in[i] x 10^(g/20) (in
    // null: silence). Returns the last gain (the target when resting).
    template <typename T>
    static float applyGainRamp (const GainRamp& ramp, const T* in, T* out, int count) noexcept;

    // The ballistic settings of channel for this block from the parameters (auto
    // response, gate ballistics); SOURCE is the channel's loudness for the gate.
    GainRampSettings getGainRampSettings (LoudnessContext& lockedContext, int channel, LoudnessWindowType windowType,
                                          float source, bool vibeCheck, bool passThrough, int blockSize,
                                          double sampleRate) const;

    // The target dithered to whole steps around the current gain x, with the
    // leveler channel's triangular offset drawn once per output block.
    static float ditherTarget (LoudnessContext::Channel& levelerState, int levelerChannel, std::int64_t outputBlock,
                               float x, float target, float step) noexcept;

private:
    template <typename T>
    void copyInputToOutput (int inputChannelCount, int outputChannelCount, const juce::AudioBuffer<T>& input,
                            juce::AudioBuffer<T>& output) const;

public:

    // [section: analysis]
    // Offline fast analysis of a buffer already in memory and the optimisation run
    // over the analysed timeline.

    // One unit of fast-analysis work: samples [start, end) measured for type.
    struct FastAnalysisChunk
    {
        LoudnessWindowType type = LOUDNESS_TYPE_MOMENTARY;
        int start = 0;
        int end = 0;
    };

    // Measures buffer block by block into the timeline, the histograms and the
    // source history, with workerCount workers (0: one per hardware thread).
    // The workers come from one pool shared by every engine of the process,
    // which runs at most one per hardware thread (or the limit below) at once:
    // analyses beyond that wait for workers.
    // Workers only measure; the calling thread writes their values, each type's
    // in block order, under the engine's locks, so every worker count gives the same
    // result. Enters OPTIMIZATION_STATE_ANALYZING and leaves it there. progress
    // gets the fraction done on the calling thread; returning false cancels.
    // Returns true only when every chunk was measured and written; false at once
    // without a usable rate or block size, and false when the work stops early
    // (cancel, the state leaving analysing, a failed worker) - it never waits
    // forever, and nothing is written after it returns.
    bool fastAnalyze (juce::AudioBuffer<float>& buffer,
                      std::function<bool (float)> progress = [] (float) { return true; }, int workerCount = 0);

    // The most fast-analysis workers the process runs at once (0: one per
    // hardware thread, the default), for tests and embedders that share the
    // machine. Analyses running meanwhile keep the workers they have.
    static void setFastAnalysisWorkerLimit (int workers);

    // The chunks fastAnalyze queues for a buffer of sampleCount samples, in queue
    // order (empty without a usable rate or block size).
    std::vector<FastAnalysisChunk> getFastAnalysisChunks (int sampleCount) const;

    // The samples a chunk's meter runs before its first measured block.
    int getFastAnalysisPreRoll() const;

    // What every chunk of one fastAnalyze call shares, and one chunk's measured
    // values (defined with fastAnalyze).
    struct FastAnalysisJob;
    struct FastAnalysisChunkResult;

protected:
    // Measures one chunk with a private meter into its result, taking no engine
    // lock; runs on a worker. Virtual so that tests can make a worker fail.
    virtual void measureFastAnalysisChunk (const FastAnalysisChunk& chunk, const FastAnalysisJob& job,
                                           FastAnalysisChunkResult& result) const;

public:

    // Stops a running optimisation, enters OPTIMIZATION_STATE_OPTIMIZING and
    // starts a run on its own thread; returns at once with the run's cancel flag.
    // The two flags are not used by the run.
    bool startOptimizing (bool, bool, std::function<bool (float)> progress);

    // The (type, channel) pairs a run computes, in task order, for a timeline of
    // timelineChannels channels.
    std::vector<std::pair<LoudnessWindowType, int>> getOptimizationPairs (int timelineChannels) const;

private:
    struct OptimizationRun;
    static void runOptimization (Loudness& engine, std::shared_ptr<OptimizationRun> run);
    static void computePercentiles (LoudnessTimeline& snapshot, LoudnessWindowType type, int channel, float lower,
                                    float upper, OptimizationRun& run);

public:

    //==============================================================================
    // Engine-wide readouts: only blocks processed with the metering flag write them.
    float getPeakLatestDb() const noexcept { return latestOutputPeakDb.load(); }
    float getLatestGainDeltaDb() const noexcept { return lastAppliedGainDb.load(); }

    // The smoothed breath value, which the delta field's movement follows while
    // "breath" is on: how fast the leveler is riding the gain, as the rate of
    // its change in dB/s smoothed by a one-pole filter over breathTimeConstantSeconds
    // and scaled by breathPerDbPerSecond, taken without its sign. The smoothing
    // runs on the signed rate, so a gain that only dithers about a steady value
    // reads close to 0 while a sweep of the leveler reads its speed. Updated once
    // per engine block by blocks processed with the metering flag; the render
    // thread reads it without a lock.
    float getSmoothedBreath() const noexcept { return std::abs (smoothedGainRate.load (std::memory_order_relaxed)); }
    static constexpr float breathTimeConstantSeconds = 0.3f;
    static constexpr float breathPerDbPerSecond = 0.1f; // 1 dB/s, a gentle ride, reads 0.1

    // The limiter's look-ahead in milliseconds, as its range (the look-ahead budget) leaves it.
    float getLimiterLookaheadMs() const noexcept { return floatValues[FloatParam::limiterLookaheadMs]; }

    // The leveler's static curve: the output loudness for a key (sidechain) and a
    // main loudness under the current parameters, that is the detector loudness
    // plus the resolved gain change, or the detector loudness alone when it is not
    // finite. Refreshes the leveler's process state first, under the own context's
    // lock. The learned windows are learnContext's, or with null the own context's.
    float compressLoudness (float keyLoudness, float mainLoudness, const LearnContext* learnContext = nullptr,
                            float currentGainDeltaDb = 0.0f, int levelerChannel = 0);

    // Whether the leveler's gain follows the detector input alone: not while the
    // detector-EQ monitor is on, a sidechain mode is active, or compensation
    // learning is on without the optimiser's compensation.
    bool derivesGainFromInput() const noexcept;

    //==============================================================================
    // The engine's own processing context.
    Context context;

    TimelineProtector timeline;

    HistoryMutex historyMutex;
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

    // Whether an editor of the engine's processor is open, and the editor created
    // last (cleared when that one closes); kept by the processor and its editors.
    std::atomic<bool> editorOpen { false };
    std::atomic<juce::AudioProcessorEditor*> lastEditor { nullptr };

    // The processor's main layout; meters are initialised with it. Message thread.
    std::optional<juce::AudioChannelSet> channelLayout;

    // Under the context mutex.
    ProcessBlockPointerScratch<float> floatScratch;
    ProcessBlockPointerScratch<double> doubleScratch;

    // Set while the context is rebuilt: block processing then passes audio
    // through without waiting for the context lock.
    std::atomic<bool> reconfiguring { false };
    std::atomic<std::uint64_t> contextRebuilds { 0 };

    // Block-processing calls waiting for the own context lock, which a rebuild
    // lets take the lock first.
    std::atomic<int> contextWaiters { 0 };

    // The fast analysis's writer holds the timeline and history locks lent
    // through their gate, to a block of the own context that finds them lent
    // (the writer keeps them until the block is done). Such a block never waits
    // for a slice of writing, and leaves what the writer writes alone: its
    // analysed rows wait in deferredRecords, and a learn step that would clear
    // the histograms waits in deferredLearnSteps (own context lock).
    LendingGate analysisGate;
    std::unique_ptr<DeferredRecords> deferredRecordsStore;
    std::atomic<DeferredRecords*> deferredRecords { nullptr }; // deferredRecordsStore once made
    int deferredLearnSteps = 0;

    // While no blocks run the analysis does its learn steps itself, holding the
    // own context, timeline and history locks. It holds them lent, as its
    // writer holds the timeline and history: a block of the own context that
    // comes meanwhile borrows all three between two steps instead of waiting
    // for the analysis to give them back, and the analysis takes no step while
    // they are borrowed. Only the analysis sets and clears learnHoldLent and
    // learnHoldStepping; only a block sets and clears learnHoldBorrowed.
    static constexpr int learnHoldLent = 1;
    static constexpr int learnHoldStepping = 2;
    static constexpr int learnHoldBorrowed = 4;
    std::atomic<int> learnHoldState { 0 };

    // Calls of block processing on the own context that ran to their end, and
    // when the last one ended (steady clock ticks).
    std::atomic<std::uint64_t> audioBlockCalls { 0 };
    std::atomic<std::int64_t> lastBlockEnd { 0 };

    // The analysis never takes the own context lock while blocks run: it asks
    // block processing for a copy of the context (contextCopyState 1 asked, 2
    // answered; analysisContextCopy written before the answer) and leaves it
    // its learn steps (analysisLearnSteps, done under the own context lock).
    AnalysisContextCopy analysisContextCopy;
    std::atomic<int> contextCopyState { 0 };

    // Likewise, the learn window the analysis restarts is cleared by the next
    // block (timeline and history locks held or borrowed) while blocks run.
    static constexpr int learnRestartIdle = 0;
    static constexpr int learnRestartAsked = 1;
    std::atomic<int> learnRestartState { learnRestartIdle };
    std::atomic<long long> analysisLearnSteps { 0 };

    // Parameter resets (and preset loads) in progress; learning pauses above 0.
    std::atomic<int> paramResetDepth { 0 };

    // Set while the export or a self-test feeds silence past the end of its input.
    std::atomic<bool> tailFlush { false };

    // Whether a rebuilt context maps its meters' memory in at once, so that the
    // audio thread takes no page faults. An offline run (capture mode) turns it
    // off: there the blocks run on the calling thread, and a meter's memory is
    // mapped as it is first used, much of it never.
    bool prefaultMeters = true;

    // Maps in what the audio thread's blocks will touch in a context the
    // engine was told not to prefault (an ARA target's, until a playback of
    // it is prepared): the meters' states the block path feeds and the float
    // FIFOs. The engine's own context must be locked too.
    void mapInForAudioThread (LoudnessContext& lockedContext);

    // History dispersal returns at once while it is set.
    std::atomic<bool> exportInProgress { false };

    // Set while an export renders the output history afresh (its old output
    // values were wiped); cleared when the export ends. A rebuild meanwhile
    // keeps the analysed timeline, which the export renders into.
    std::atomic<bool> historyRebuiltByExport { false };

    float smoothedHalfGainError = 0.0f; // under the context mutex

    // Published by block processing under the context mutex and read by the
    // interface without it, hence atomic.
    std::atomic<float> latestOutputPeakDb { -std::numeric_limits<float>::infinity() };
    std::atomic<float> heldOutputPeakDb { -std::numeric_limits<float>::infinity() };
    std::atomic<float> lastGainSlope { 0.0f };
    std::atomic<float> lastAppliedGainDb { 0.0f };
    std::atomic<float> smoothedGainRate { 0.0f }; // getSmoothedBreath's signed state; only the block path writes it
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

    //==============================================================================
    // What the plug-in's ARA targets add (LoudnessARAEngine.cpp). A target plays
    // its loaded audio through secondary contexts, one per playback state; when
    // playback jumps, such a context starts over from what the analysis left.

    // Set on every engine an ARA target owns.
    std::atomic<bool> araEngine { false };

    // Set while a target renders its frozen result: history dispersal then does
    // nothing and playback states read without their resampler.
    std::atomic<bool> offlineRender { false };

    // Set on the temporary engine a frozen render is rebuilt with: the render
    // then computes clip gains even while compensation learning is on.
    std::atomic<bool> restoredRender { false };

    // The processor that plays or shows the engine (null when none).
    std::atomic<LoudnessAudioProcessor*> araProcessor { nullptr };

    // Whether the processor that shows the engine (a target's processor, else
    // the one that owns the engine) is bound to an ARA document controller.
    bool isProcessorBoundToARA() const;

    // Empties a context's meters and FIFOs (following the engine first) and
    // keeps its learn state. Takes the own context's mutex, then the context's
    // (only the one for the own context).
    void flush (Context& processContext);

    // Follows the engine, then resets the context's learn state; same locks.
    void resetLearnContext (Context& processContext);

    // Gives back what only the block path uses - meters with their running
    // sums, FIFOs, channel records, look-ahead rings, the block in hand - and
    // keeps the analysis: the analysed timeline, histograms, distributions,
    // range caches and snapshots, which a view or a saved state still reads.
    // The own context is then built for no channels, so blocks pass audio
    // through untouched, and the next preparation for a layout (a load)
    // builds it again as before. Takes the own context's mutex.
    void releaseBlockPath();

    // The same for a secondary context that follows this engine, left at the
    // own context's generations so that no catch-up rebuilds it before the
    // own context is built again. The caller holds the own context's mutex,
    // then the context's.
    void releaseFollowingBlockPath (LoudnessContext& lockedContext);

    // Puts the captured histogram snapshots back into the main histograms and
    // the rolling windows the history streams into (history mutex).
    void restoreHistogramSnapshot();

    // Rebuilds a secondary context's two rolling windows for playback from
    // sample position of the analysed audio: windows of the leveler's type,
    // histograms from the snapshots of the streamed windows and, once an
    // analysis exists, the analysed rows up to position replayed into the learn
    // window (-1 or 0: none). Nothing for the own context. Takes the own
    // context, the context, the timeline and the history mutex, in that order.
    void restoreHistogramSnapshot (Context& processContext, std::int64_t position);

    // Takes over source's layout, analysis results, playback and optimisation
    // states and re-announces this engine's parameter values relative to
    // source's (null: only the values outside their limits); layoutChanged to
    // every listener at the end. The flag is not used. Takes no engine lock.
    // (A null source must be spelt as a Loudness pointer: the store's form
    // takes any parameter store.)
    using LoudnessParams::syncState;
    void syncState (const Loudness* source, bool);

private:
    LoudnessHistory::Owner makeHistoryOwner();
    LoudnessHistory::RollingWindows& ownRollingWindows();

    // Context resets recorded on the audio thread for the next block (ContextReset bits).
    std::atomic<std::uint32_t> pendingContextResets { 0 };

    // Reactions recorded before the worker existed; handed to it when it starts.
    std::atomic<std::uint32_t> reactionsWithoutWorker { 0 };

    // Made by the first preparation; read by the audio thread without a lock,
    // so it is published through the atomic and lives until stopReactionWorker.
    std::unique_ptr<LoudnessReactionWorker> reactionWorkerOwner;
    std::atomic<LoudnessReactionWorker*> reactionWorker { nullptr };
    ReactionGuard reactionGuard;
    void startReactionWorker();

    // The channel counts the own context was last asked to be built for, before
    // setBuffersWanted had its say; under the context mutex.
    int requestedInputChannels = 0;
    int requestedOutputChannels = 0;

    // See setBuffersWanted. The last preparation is message-thread state.
    std::atomic<bool> buffersWanted { true };
    struct Preparation
    {
        bool prepared = false;
        double sampleRate = 0.0;
        int hostBlockSize = 0;
        int inputChannels = 0;
        int outputChannels = 0;
    };
    Preparation lastPreparation;
};
