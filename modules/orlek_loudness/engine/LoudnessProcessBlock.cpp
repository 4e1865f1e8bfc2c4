// The road of one host block through the engine: pass-through cases, the
// per-block refresh, the locks, FIFO feeding, the engine-block loop with its
// stages, and the output assembly with the detector-equaliser monitor.
#include "engine/Loudness.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>
#include <limits>
#include <chrono>
#include <optional>

#include "app/PluginEdition.h"
#include "engine/LoudnessLearn.h"
#include "vdsp/OrlekVectorOps.h"

namespace
{
using LoudnessCommon::minusInfinity;

// Tries at the timeline lock or at borrowing it before a block waits for the lock.
constexpr int lockTries = 256;

// Learn steps left by the offline analysis that one block does at most.
constexpr int analysisLearnStepsPerBlock = 8;

inline void cpuRelax() noexcept
{
   #if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
   #elif defined(__aarch64__)
    asm volatile ("yield");
   #endif
}

template <typename T>
struct SampleFifos;

template <>
struct SampleFifos<float>
{
    static BlockFifo<float>& main (LoudnessContext& c) { return *c.mainFifo; }
    static BlockFifo<float>& detector (LoudnessContext& c) { return *c.detectorFifo; }
    static BlockFifo<float>& output (LoudnessContext& c) { return *c.outputFifo; }
    static BlockFifo<float>& monitor (LoudnessContext& c) { return c.detectorEQMonitor.fifo; }
};

template <>
struct SampleFifos<double>
{
    static BlockFifo<double>& main (LoudnessContext& c) { return *c.mainFifoDouble; }
    static BlockFifo<double>& detector (LoudnessContext& c) { return *c.detectorFifoDouble; }
    static BlockFifo<double>& output (LoudnessContext& c) { return *c.outputFifoDouble; }
    static BlockFifo<double>& monitor (LoudnessContext& c) { return c.detectorEQMonitor.fifoDouble; }
};

// The ring index after one use: 0 ... ringLength, then back to 0.
void stepRingIndex (int& index, int ringLength) noexcept
{
    index = index < ringLength ? index + 1 : 0;
}

// Whether the unconsumed segment of the channels below count breaks the run
// of positions: a jump, or fewer samples than a block. Each checked channel
// learns the position it expects next.
template <typename T>
bool checkDiscontinuity (BlockFifo<T>& fifo, int count, int blockSize) noexcept
{
    bool discontinuous = false;

    for (int c = 0; c < count; ++c)
    {
        auto& channel = fifo.channels[(std::size_t) c];
        if (channel.segmentIndex >= channel.segments.size())
            continue;

        const auto& segment = channel.segments[channel.segmentIndex];
        const auto expected = channel.nextPosition;
        channel.nextPosition = segment.position == -1 ? -1 : segment.position + blockSize;

        if (segment.position != expected || segment.length < blockSize)
            discontinuous = true;
    }

    return discontinuous;
}

float currentValueOf (const LoudnessMeter* meter, LoudnessWindowType type, int channel) noexcept
{
    if (meter == nullptr)
        return minusInfinity;

    const auto algorithm = (std::size_t) loudnessAlgorithmOf (type);

    if (isLinkedLoudnessType (type))
        return meter->linked.current[algorithm];

    if (channel < 0 || channel >= meter->getChannelCount())
        return minusInfinity;

    return meter->perChannel[(std::size_t) channel].current[algorithm];
}

// Writes the meters' current values of (type, channel) into a block of a ring timeline, growing it by a block when needed.
void captureInto (LoudnessTimeline& timeline, int block, LoudnessWindowType type, int channel, const LoudnessMeter* sourceMeter,
                  const LoudnessMeter* normalMeter, bool sidechain)
{
    if (block >= timeline.getBlockCount() && ! timeline.ensureBlockCount (block + 1))
        return;

    if (auto* entry = timeline.getMeasurement (block, type, channel))
    {
        entry->setMeasurement (MEASUREMENT_TYPE_SOURCE, currentValueOf (sourceMeter, type, channel));

        if (sidechain)
            entry->setMeasurement (MEASUREMENT_TYPE_NORMAL, currentValueOf (normalMeter, type, channel));
    }
}

// Restores what a call changes on the history, on every way out.
struct HistoryCallScope
{
    LoudnessHistory& history;
    LoudnessHistory::RollingWindows* ownWindows; // null for the own context

    ~HistoryCallScope()
    {
        history.setDisperseEnabled (true);

        if (ownWindows != nullptr)
            history.setRollingWindows (*ownWindows);
    }
};
} // namespace

//==============================================================================
bool Loudness::borrowLearnHold() noexcept
{
    // A step under way is one learn step: a few tries outlast it. The caller
    // announced itself (contextWaiters) before, so the analysis takes no step
    // after this one.
    for (int attempt = 0; attempt < lockTries; ++attempt)
    {
        // Sequentially consistent, as the announcement before it and the
        // analysis's lending and its look at the announcement: either this
        // sees the hold lent or the analysis sees the announcement.
        auto s = learnHoldState.load();
        if ((s & learnHoldLent) == 0 || (s & learnHoldBorrowed) != 0)
            return false;
        if ((s & learnHoldStepping) == 0
            && learnHoldState.compare_exchange_weak (s, s | learnHoldBorrowed, std::memory_order_acq_rel,
                                                     std::memory_order_relaxed))
            return true;
        cpuRelax();
    }
    return false;
}

template <typename T>
void Loudness::copyInputToOutput (int inputChannelCount, int outputChannelCount, const juce::AudioBuffer<T>& input,
                                  juce::AudioBuffer<T>& output) const
{
    // Only what both buffers hold is copied; the rest of the output is silence,
    // and so is every NaN or infinite input sample, as on the processed road.
    const int samples = std::min (input.getNumSamples(), output.getNumSamples());
    const int outputs = std::min (std::max (outputChannelCount, 0), output.getNumChannels());
    const int copies = std::min ({ std::max (inputChannelCount, 0), outputs, input.getNumChannels() });

    for (int c = 0; c < copies; ++c)
    {
        T* out = output.getWritePointer (c);
        OrlekVectorOps::copy (out, input.getReadPointer (c), samples);
        if (! OrlekVectorOps::allFinite (out, samples))
            OrlekVectorOps::zeroNonFinite (out, samples);
        OrlekVectorOps::clear (out + samples, output.getNumSamples() - samples);
    }

    for (int c = copies; c < outputs; ++c)
        OrlekVectorOps::clear (output.getWritePointer (c), output.getNumSamples());
}

template <typename T>
void Loudness::processBlockImpl (Context& processContext, bool publish, int inputChannelCount, int outputChannelCount,
                                 juce::AudioBuffer<T>& input, juce::AudioBuffer<T>& detectorInput,
                                 juce::AudioBuffer<T>& output, long long position, bool forcePassThrough)
{
    const juce::ScopedNoDenormals noDenormals;

    // A rebuild is under way, or the engine was asked to build nothing to
    // process with (setBuffersWanted): touch nothing of the engine, take no lock.
    if (reconfiguring.load() || ! buffersWanted.load())
    {
        copyInputToOutput (inputChannelCount, outputChannelCount, input, output);
        return;
    }

    if (getThresholdLink())
        setFloat (FloatParam::limiterCeiling, floatValues[FloatParam::limiterThreshold], false);

    const bool application = PluginEdition::isApplication();
    const int hostSamples = input.getNumSamples();
    const int inputBufferChannels = input.getNumChannels();
    const int detectorBufferChannels = detectorInput.getNumChannels();
    const int outputType = intValues[IntParam::outputType];
    const LoudnessWindowType windowType = getCurrentLoudnessType();
    const double sampleRate = getUsableSampleRate(); // 0 when the meters cannot work at the rate

    const bool passThrough = outputType == OUTPUT_TYPE_BYPASS || getBypass() || forcePassThrough;
    const bool deltaRaster = intValues[IntParam::rasterType] == 2 || intValues[IntParam::rasterType] == 4
                          || intValues[IntParam::rasterType] == 6;
    const bool sidechain = getSidechain();

    // The gain reduction reaches the parameter's listeners only after every
    // engine lock of this call is released: a listener may take locks of its
    // own. Declared before the locks, so it is announced after they are gone
    // (not while an exception leaves the call).
    struct GainReductionAnnouncement
    {
        ~GainReductionAnnouncement()
        {
            if (announced && std::uncaught_exceptions() == exceptionsAtStart)
                engine.setFloat (FloatParam::gainReduction, value, false);
        }

        void set (float reduction) noexcept
        {
            value = reduction;
            announced = true;
        }

        Loudness& engine;
        const int exceptionsAtStart = std::uncaught_exceptions();
        float value = 0.0f;
        bool announced = false;
    } gainReductionAnnouncement { *this };

    // Lock order: the own context (with a secondary one), the given context, the timeline, the history.
    const bool secondary = &processContext != &context;
    std::optional<Context::Lock> ownLock;
    std::optional<Context::Lock> contextLock;
    bool onLentLearnHold = false;
    {
        // Announced before the rebuild flag is read again: a rebuild starting
        // now either sees this call coming and lets it take the lock first, or
        // this call sees the rebuild and passes the audio through. Either way a
        // block never waits for a whole rebuild. (The fast analysis takes
        // this lock only while no blocks are processed.)
        contextWaiters.fetch_add (1);

        if (reconfiguring.load())
        {
            contextWaiters.fetch_sub (1);
            copyInputToOutput (inputChannelCount, outputChannelCount, input, output);
            return;
        }

        // The analysis's learn steps, done while no blocks ran, hold the own
        // context, timeline and history lent: this call borrows all three
        // between two steps rather than waiting for the analysis to end its
        // hold (the announcement above keeps it from starting another step).
        if (! secondary && borrowLearnHold())
        {
            onLentLearnHold = true;
            contextLock.emplace (context, std::defer_lock);
        }
        else
            (secondary ? ownLock : contextLock).emplace (context);
        contextWaiters.fetch_sub (1);
    }

    // Given back on every way out, after the last use of what it lends.
    struct LearnHoldBorrowScope
    {
        std::atomic<int>* state;
        ~LearnHoldBorrowScope()
        {
            if (state != nullptr)
                state->fetch_and (~Loudness::learnHoldBorrowed, std::memory_order_acq_rel);
        }
    } const learnHoldScope { onLentLearnHold ? &learnHoldState : nullptr };

    // Resets that changes made on this thread left for this block, before anything reads the context.
    applyPendingContextResets (*ownContextValue, onLentLearnHold);

    if (secondary)
    {
        updateProcessState();
        contextLock.emplace (processContext);
    }
    else
        updateProcessState();

    LoudnessContext& ctx = **contextLock;
    const bool guardOn = getProcessState().isGuardOn();

    // A secondary context first catches up with the own context's resets.
    followEngineContext (ctx);

    auto& mainFifo = SampleFifos<T>::main (ctx);
    auto& detectorFifo = SampleFifos<T>::detector (ctx);
    auto& outputFifo = SampleFifos<T>::output (ctx);
    auto& monitorFifo = SampleFifos<T>::monitor (ctx);

    // A context that was never prepared for a rate the meters can measure passes audio through.
    const int blockSize = mainFifo.blockSize;
    if (! (sampleRate > 0.0) || blockSize <= 0 || ctx.meters[LoudnessContext::METER_SLOT_SOURCE] == nullptr
        || ! (ctx.meters[LoudnessContext::METER_SLOT_SOURCE]->sampleRate > 0.0))
    {
        copyInputToOutput (inputChannelCount, outputChannelCount, input, output);
        return;
    }

    const LoudnessDetectorEQ::Params detectorEQParams = getMeterDetectorEQParams (ctx);

    // What the offline analysis asked of the own context.
    if (! secondary && contextCopyState.load (std::memory_order_acquire) == 1)
    {
        analysisContextCopy.inputChannelCount = ctx.inputChannelCount;
        analysisContextCopy.processingDelaySamples = ctx.processingDelaySamples;
        analysisContextCopy.detectorEQParams = detectorEQParams;
        contextCopyState.store (2, std::memory_order_release);
    }

    updateMeterTypeMasks (ctx, windowType);
    configureMeters (ctx, detectorEQParams);

    // FIFO feeding. Channels beyond what the context was built for have nowhere to go.
    const float inputGainDb = floatValues[FloatParam::inputGainV2];
    const float inputGain = inputGainDb == minusInfinity ? 0.0f : std::pow (10.0f, inputGainDb / 20.0f);
    const int inputs = std::min ({ std::max (inputChannelCount, 0), (int) mainFifo.channels.size(),
                                   (int) detectorFifo.channels.size(), (int) ctx.channels.size() });

    for (int c = 0; c < inputs; ++c)
    {
        const T* in = c < inputBufferChannels ? input.getReadPointer (c) : nullptr;
        // A key with fewer channels than the input (a mono key on a stereo
        // input) drives every detector, its channels taken in turn.
        const T* det = detectorBufferChannels > 0 ? detectorInput.getReadPointer (c % detectorBufferChannels) : nullptr;

        mainFifo.addSamples (c, in, position, hostSamples, inputGain);
        detectorFifo.addSamples (c, det, position, hostSamples, inputGain);

        if (application && c < (int) monitorFifo.channels.size())
            monitorFifo.addSamples (c, det, position, hostSamples, inputGain);
    }

    ctx.mainFifoFill = mainFifo.channels.empty() ? 0 : (int) mainFifo.available (0);

    // The timeline and history locks. While the offline analysis's writer holds
    // them it holds them lent, and a block of the own context borrows them and
    // then leaves what the writer writes alone (see recordBlockMeasurements):
    // the block never waits for the analysis. A few tries cover another
    // holder's short hold; a longer one is waited for.
    std::optional<TimelineProtector::Lock> timelineLock;
    std::unique_lock<HistoryMutex> historyLock (historyMutex, std::defer_lock);
    bool borrowed = false;
    if (onLentLearnHold)
        timelineLock.emplace (timeline, std::defer_lock); // access only: the analysis holds it lent
    else
        timelineLock.emplace (timeline, std::try_to_lock);

    if (! onLentLearnHold && ! timelineLock->ownsLock())
    {
        // Per engine block: a row for every type and channel.
        const std::size_t recordsPerBlock = (std::size_t) LOUDNESS_TYPE_COUNT * (std::size_t) (std::max (ctx.inputChannelCount, 0) + 1);
        const std::size_t worstRecords = ((std::size_t) hostSamples / (std::size_t) blockSize + 2) * recordsPerBlock;

        for (int attempt = 0;; ++attempt)
        {
            // An offline render applies a full dispersal queue to the drawn
            // histories, which the writer writes too: it waits as before.
            if (! secondary && ! isTimelineOffline() && borrowAnalysisLocks (worstRecords))
            {
                borrowed = true;
                break;
            }
            if (attempt == lockTries)
            {
                timelineLock->lock();
                break;
            }
            cpuRelax();
            timelineLock.emplace (timeline, std::try_to_lock);
            if (timelineLock->ownsLock())
                break;
        }
    }

    if (! borrowed && ! onLentLearnHold)
        historyLock.lock();

    struct BorrowScope
    {
        LendingGate* gate;
        ~BorrowScope()
        {
            if (gate != nullptr)
                gate->endBorrow();
        }
    } const borrowScope { borrowed ? &analysisGate : nullptr };

    Timeline& engineTimeline = **timelineLock;

    // The learn window an analysis that starts asked to restart: before this block feeds it.
    if (! secondary)
        applyLearnWindowRestart();

    // What blocks on lent locks queued and the writer left: before this block's own writes.
    if (! borrowed)
    {
        applyDeferredRecords (engineTimeline);

        // A few of the learn steps the offline analysis left.
        if (! secondary && analysisLearnSteps.load (std::memory_order_relaxed) > 0)
            performOwedAnalysisLearnSteps (ctx, analysisLearnStepsPerBlock);
    }

    const HistoryCallScope historyScope { history, secondary ? &ownContextValue->rollingWindows.get() : nullptr };

    history.setDisperseEnabled (publish);
    if (secondary)
        history.setStreamRollingWindows (ctx.rollingWindows);

    const int ringLength = std::max (getLookaheadRingLength() - 1, 0);
    const float windowMs = (float) timingModeWindowMs (intValues[IntParam::timingModeV3]);
    const bool lowLatency = boolValues[BoolParam::timingLowLatency];
    const int lookaheadBlocks = getLookaheadBlocks (windowMs, windowMs, floatValues[FloatParam::lookaheadPercent],
                                                    sampleRate, blockSize, lowLatency);
    const int lookaheadMode = intValues[IntParam::lookaheadModeV2];
    const int outputs = std::min ({ inputs, std::max (outputChannelCount, 0), (int) outputFifo.channels.size() });
    const int outputThreshold = ctx.latencySamples > 0 ? ctx.latencySamples : blockSize;

    auto* normalMeter = ctx.meters[LoudnessContext::METER_SLOT_NORMAL].get();
    auto* sourceMeter = ctx.meters[LoudnessContext::METER_SLOT_SOURCE].get();
    auto* outputMeter = ctx.meters[LoudnessContext::METER_SLOT_OUTPUT].get();
    auto* guardNormalMeter = ctx.meters[LoudnessContext::METER_SLOT_GUARD_NORMAL].get();
    auto* guardSourceMeter = ctx.meters[LoudnessContext::METER_SLOT_GUARD_SOURCE].get();

    bool discontinuityHandled = false;

    while (! detectorFifo.channels.empty() && detectorFifo.available (0) >= blockSize)
    {
        if (checkDiscontinuity (detectorFifo, inputs, blockSize) && ! discontinuityHandled)
        {
            discontinuityHandled = true;

            if (history.isDisperseEnabled())
            {
                const double now = history.getDispersalNow();
                history.getLoudnessDispersal().flush (now, false);
                history.getDeltaDispersal().flush (now, false);
            }

            resetLearnContext (ctx);
        }

        // Input meters; the normal meter reads the main input where the detector block sits in time.
        for (int c = 0; c < inputs; ++c)
        {
            const T* detectorBlock = detectorFifo.available (c) >= blockSize ? detectorFifo.readPointer (c) : nullptr;

            if (sidechain)
            {
                const T* normalBlock = mainFifo.available (c) >= (std::int64_t) ctx.mainInputOffset + blockSize
                                         ? mainFifo.readPointer (c) + ctx.mainInputOffset
                                         : nullptr;
                if (normalMeter != nullptr)
                    normalMeter->addSamples (c, normalBlock, blockSize);
                if (guardOn && guardNormalMeter != nullptr)
                    guardNormalMeter->addSamples (c, normalBlock, blockSize, normalMeter);
            }

            // A guard meter reads the samples its partner just read: it takes their weighting from it.
            sourceMeter->addSamples (c, detectorBlock, blockSize);
            if (guardOn && guardSourceMeter != nullptr)
                guardSourceMeter->addSamples (c, detectorBlock, blockSize, sourceMeter);

            detectorFifo.popBlock (c, blockSize);
        }

        ctx.mainInputOffset = std::min (std::max (ctx.latencySamples - blockSize, 0), ctx.mainInputOffset + blockSize);

        // Look-ahead capture of this block's measurements.
        const int engineChannels = ctx.lookaheadTimeline.getChannelCount();
        for (const auto type : EnumLoudnessTypes)
        {
            const int typeChannels = isLinkedLoudnessType (type) ? 1 : engineChannels;
            for (int c = 0; c < typeChannels; ++c)
                captureInto (ctx.lookaheadTimeline, ctx.lookaheadWriteIndex, type, c, sourceMeter, normalMeter, sidechain);
        }

        if (guardOn)
        {
            const int guardChannels = isLinkedLoudnessType (windowType) ? 1 : ctx.guardTimeline.getChannelCount();
            for (int c = 0; c < guardChannels; ++c)
                captureInto (ctx.guardTimeline, ctx.lookaheadWriteIndex, windowType, c, guardSourceMeter, guardNormalMeter,
                             sidechain);
        }

        // Only the main input up to this engine block counts towards the latency, so that
        // host blocks longer than an engine block delay the audio as much as short ones.
        const std::int64_t mainHeld = mainFifo.channels.empty()
                                        ? 0
                                        : mainFifo.available (0) - (detectorFifo.channels.empty() ? 0 : detectorFifo.available (0));

        if (! mainFifo.channels.empty() && mainHeld >= outputThreshold)
        {
            const bool mainDiscontinuity = checkDiscontinuity (mainFifo, inputs, blockSize);

            const auto segmentPosition = mainFifo.nextSegmentPosition (0);
            int outputBlockIndex = 0;
            if (segmentPosition != -1)
                outputBlockIndex = (int) std::clamp (std::llround ((double) segmentPosition / (double) blockSize),
                                                     (long long) INT_MIN, (long long) INT_MAX);

            ctx.timelinePosition = -1;

            BlockRecording recording;
            recording.windowType = windowType;
            recording.outputBlockIndex = outputBlockIndex;
            recording.channelCount = outputs;
            recording.sidechain = sidechain;
            recording.deltaRaster = deltaRaster;
            recording.publish = publish;
            recording.deferShared = borrowed;

            if (tailFlush.load())
            {
                // The block bypasses the leveler; only the output gain applies (in the sample type's precision).
                const double outputGainDb = floatValues[FloatParam::outputGainV2];
                const T outputGain = std::isinf (outputGainDb) && outputGainDb < 0.0 ? T (0) : (T) std::pow (10.0, outputGainDb / 20.0);

                for (int c = 0; c < outputs; ++c)
                {
                    const T* block = mainFifo.available (c) >= blockSize ? mainFifo.readPointer (c) : nullptr;
                    outputFifo.addSamples (c, nullptr, -1, blockSize, 1.0f);
                    auto& samples = outputFifo.channels[(std::size_t) c].samples;
                    T* out = samples.data() + samples.size() - (std::size_t) blockSize;

                    if (block != nullptr)
                        OrlekVectorOps::scale (out, block, outputGain, blockSize);

                    recordOutputPeak (c, getBlockPeakDb (out, blockSize));
                }
            }
            else
            {
                // Pending measurements of every type the source meter measures. Nothing
                // in this loop changes what the process state is made of, so it is
                // refreshed once for all types and channels.
                updateProcessState();
                const int engineChannelCount = ctx.inputChannelCount;
                for (const auto type : EnumLoudnessTypes)
                {
                    const int typeChannels = isLinkedLoudnessType (type) ? 1 : engineChannelCount;
                    const bool measured = (sourceMeter->typeMask & (1u << (unsigned) type)) != 0;

                    for (int c = 0; c < typeChannels; ++c)
                    {
                        float lookaheadValue = minusInfinity;
                        float companionValue = minusInfinity;

                        if (measured)
                        {
                            const LoudnessLookaheadSource source { &ctx.lookaheadTimeline, ctx.lookaheadReadIndex,
                                                                   ringLength + 1, ctx.outputBlockCounter, true };

                            const auto evaluate = [&] (bool useMainSource)
                            {
                                return evaluateLookaheadValue (static_cast<LookaheadMode> (lookaheadMode), source,
                                                               ctx.lookahead, type, c, lookaheadBlocks, useMainSource);
                            };

                            lookaheadValue = evaluate (false);
                            companionValue = sidechain ? evaluate (true) : lookaheadValue;
                        }

                        updatePendingMeasurements (ctx, engineTimeline, c, type, mainDiscontinuity ? 1 : 0, lookaheadValue,
                                                   companionValue, passThrough, false);
                    }
                }

                ctx.reset = false;

                // The leveler, channel by channel.
                if (publish)
                    beginMeterBlock();

                GainStageBlock stage;
                stage.windowType = windowType;
                stage.blockSize = blockSize;
                stage.ringLength = ringLength;
                stage.sampleRate = sampleRate;
                stage.passThrough = passThrough;
                stage.sidechain = sidechain;
                stage.guard = guardOn;
                stage.mainDiscontinuity = mainDiscontinuity;
                stage.publish = publish;

                bool anyLowLevel = false;
                float lastGain = 0.0f;
                float gainSteps = 0.0f;

                for (int c = 0; c < outputs; ++c)
                {
                    const T* delayed = mainFifo.available (c) >= blockSize ? mainFifo.readPointer (c) : nullptr;
                    outputFifo.addSamples (c, nullptr, -1, blockSize, 1.0f);
                    auto& samples = outputFifo.channels[(std::size_t) c].samples;
                    T* out = samples.data() + samples.size() - (std::size_t) blockSize;

                    const auto result = processGainStage (ctx, engineTimeline, stage, c, delayed, out);
                    anyLowLevel = anyLowLevel || result.lowLevel;
                    lastGain = result.appliedGainDb;
                    gainSteps += result.gainStepDb;
                }

                if (publish)
                {
                    endMeterBlock (outputs);
                    updateBreath (outputs > 0 ? gainSteps / (float) outputs : 0.0f, blockSize, sampleRate);
                    lastAppliedGainDb = outputs > 0 ? lastGain : 0.0f;
                    gainReductionAnnouncement.set (outputs > 0 ? lastGain : 0.0f); // the last channel's, as the meter shows
                }

                // The first learn step after a reset clears the histograms, which
                // the analysis's writer may be filling: on lent locks that one
                // (and every step after it) waits for a block that holds the locks.
                if (! (getVibeCheck() && ! passThrough))
                {
                    const bool learnSource = publish && getLearnSource();
                    const bool learnTarget = publish && getLearnTarget();

                    if (borrowed && (deferredLearnSteps > 0 || (! ctx.learnContext.get().learned && (learnSource || learnTarget))))
                        ++deferredLearnSteps;
                    else
                    {
                        for (; ! secondary && ! borrowed && deferredLearnSteps > 0; --deferredLearnSteps)
                            performLearn (history, learnSource, learnTarget, ctx, true);
                        performLearn (history, learnSource, learnTarget, ctx, ! secondary);
                    }
                }

                recordCurrentMeasurements (ctx, engineTimeline, recording);

                if (outputMeter != nullptr
                    && LoudnessLearn::updateGlobalCorrectionGainDeltaDb (*this, *outputMeter, ctx.outputChannelCount, anyLowLevel))
                    for (auto& record : ctx.channels)
                        record.leveler.clear();
            }

            for (int c = 0; c < inputs; ++c)
                mainFifo.popBlock (c, blockSize);

            recordBlockMeasurements (ctx, engineTimeline, recording);

            stepRingIndex (ctx.lookaheadReadIndex, ringLength);
            ++ctx.outputBlockCounter;

            if (publish)
            {
                history.getLoudnessDispersal().advanceTimeBase();
                history.getDeltaDispersal().advanceTimeBase();
            }
        }
        else
        {
            for (int c = 0; c < inputs; ++c)
                ctx.channels[(std::size_t) c].warmUp = true;
        }

        stepRingIndex (ctx.lookaheadWriteIndex, ringLength);
        ctx.sampleClock += (std::uint64_t) blockSize;

        if (publish)
            processedSamples.fetch_add ((std::uint64_t) blockSize);
    }

    // Output assembly: the oldest host block of the output FIFO, with the monitor over it.
    const int hostOutputs = std::min (outputs, output.getNumChannels());
    const int writeSamples = std::min (hostSamples, output.getNumSamples());
    float latestPeak = minusInfinity;
    float heldPeak = minusInfinity;

    // A host block of no samples takes nothing from any FIFO.
    if (hostSamples < 1)
    {
        if (application)
            output.clear();
    }
    else if (! outputFifo.channels.empty() && outputFifo.available (0) >= hostSamples)
    {
        auto& scratch = [this]() -> ProcessBlockPointerScratch<T>& {
            if constexpr (std::is_same_v<T, float>)
                return floatScratch;
            else
                return doubleScratch;
        }();

        scratch.processedOutputs.resize ((std::size_t) hostOutputs);
        scratch.monitorOutputs.resize ((std::size_t) hostOutputs);

        const bool monitorHeld = application && ! monitorFifo.channels.empty() && monitorFifo.available (0) >= hostSamples;

        for (int c = 0; c < hostOutputs; ++c)
        {
            T* processed = outputFifo.available (c) >= hostSamples ? outputFifo.readPointer (c) : nullptr;
            scratch.processedOutputs[(std::size_t) c] = processed;
            scratch.monitorOutputs[(std::size_t) c] =
                monitorHeld && c < (int) monitorFifo.channels.size() && monitorFifo.available (c) >= hostSamples
                    ? monitorFifo.readPointer (c)
                    : processed;
        }

        if (application)
        {
            if (hostOutputs < 1 || writeSamples < 1)
                output.clear();
            else
                ctx.detectorEQMonitor.monitor.render (detectorEQParams, intValues[IntParam::detectorEQMonitorMode],
                                                      scratch.processedOutputs.data(), scratch.monitorOutputs.data(),
                                                      output.getArrayOfWritePointers(), hostOutputs, writeSamples);
        }
        else
        {
            for (int c = 0; c < hostOutputs; ++c)
            {
                if (const T* processed = scratch.processedOutputs[(std::size_t) c])
                    OrlekVectorOps::copy (output.getWritePointer (c), processed, writeSamples);
                else if (! output.hasBeenCleared())
                    OrlekVectorOps::clear (output.getWritePointer (c), writeSamples);
            }
        }

        // Pops and peaks.
        auto& peaks = history.getPeakHistory();
        for (int c = 0; c < hostOutputs; ++c)
        {
            if (scratch.processedOutputs[(std::size_t) c] == nullptr)
                continue;

            outputFifo.popBlock (c, hostSamples);

            if (c < (int) peaks.channels.size())
            {
                const auto& queue = peaks.channels[(std::size_t) c].queue;
                if (! queue.empty())
                    latestPeak = std::max (latestPeak, queue.back().value);
                heldPeak = std::max (heldPeak, peaks.getExtremum ((unsigned long) c, minusInfinity));
            }
        }

        if (monitorHeld)
            for (int c = 0; c < (int) monitorFifo.channels.size(); ++c)
                monitorFifo.popBlock (c, hostSamples);
    }
    else
    {
        output.clear();
    }

    if (publish)
    {
        latestOutputPeakDb = latestPeak;
        heldOutputPeakDb = heldPeak;
        learnCopy.get() = ctx.learnContext.get();
    }

    if (! secondary)
    {
        lastBlockEnd.store (std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        audioBlockCalls.fetch_add (1, std::memory_order_release);
    }
}

template void Loudness::processBlockImpl<float> (Context&, bool, int, int, juce::AudioBuffer<float>&,
                                                 juce::AudioBuffer<float>&, juce::AudioBuffer<float>&, long long, bool);
template void Loudness::processBlockImpl<double> (Context&, bool, int, int, juce::AudioBuffer<double>&,
                                                  juce::AudioBuffer<double>&, juce::AudioBuffer<double>&, long long, bool);
