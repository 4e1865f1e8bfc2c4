// Preparing the engine for a rate, block size and layout, and rebuilding a
// processing context: latency, FIFOs, meters, timelines, learn state. All of it
// runs off the audio thread; the audio thread either waits on the context lock
// for a short swap or, during a full rebuild, passes audio through.
#include "engine/Loudness.h"

#include "engine/LoudnessLearn.h"
#include "app/PluginEdition.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <system_error>
#include <thread>

namespace
{
// What the measurement core accepts; anything else builds nothing that measures.
bool isMeasurableRate (double rate) noexcept
{
    if (! std::isfinite (rate))
        return false;

    const double hz = std::trunc (rate);
    return hz >= (double) EBUR128_MIN_RATE && hz <= (double) EBUR128_MAX_RATE;
}

// Look-ahead lengths beyond this (12 s at the core's highest rate, 11 minutes at
// 48 kHz) are not meant; holding them here keeps every sum below within 64 bits,
// every count a FIFO is given within an int, and an absurd setting from
// allocating and filling gigabytes of delay.
constexpr double maxLookaheadSamples = 33554432.0; // 2^25

std::int64_t wholeSamples (double samples) noexcept
{
    if (! (samples > 0.0)) // also NaN
        return 0;
    return (std::int64_t) std::ceil (std::min (samples, maxLookaheadSamples));
}

int saturatedInt (std::int64_t value) noexcept
{
    return (int) std::clamp<std::int64_t> (value, 0, INT_MAX);
}

std::int64_t blocksCovering (std::int64_t samples, std::int64_t blockSize) noexcept
{
    return blockSize > 0 ? (samples + blockSize - 1) / blockSize : 0;
}

// Maps in the room of a table's first rows, which the audio thread's first
// blocks write as they grow it: a page fault there costs a block call far
// more than the rows' writing.
void prefaultFirstRows (const LoudnessTimeline& table, int rows)
{
    // Up to the end of the page the last row reaches into.
    table.prefaultRoomPastRecordedRows ((std::size_t) std::max (rows, 0) * (std::size_t) table.getStride()
                                            * sizeof (LoudnessMeasurement)
                                        + 4096);
}
} // namespace

//==============================================================================
Loudness::LatencyBudget Loudness::computeLatencyBudget() const
{
    const double rate = getCurrentSampleRate();
    LatencyBudget budget;

    budget.blockSize = getBlocksize();

    if (! boolValues[BoolParam::timingLowLatency])
        budget.timingSamples = wholeSamples (rate * timingModeWindowMs (intValues[IntParam::timingModeV3]) / 1000.0);

    budget.attackSamples = wholeSamples (GainwrightFeature::getAttackBudgetSamples (*this));
    budget.totalSamples = budget.attackSamples + budget.timingSamples;

    if (budget.totalSamples > 0)
    {
        const std::int64_t b = budget.blockSize;
        budget.latencySamples = saturatedInt ((blocksCovering (budget.totalSamples, b) + 1) * b);
        budget.processingDelaySamples = budget.latencySamples;
    }
    else
    {
        budget.processingDelaySamples = budget.blockSize;
    }

    return budget;
}

double Loudness::getUsableSampleRate() const
{
    const double rate = getCurrentSampleRate();
    return isMeasurableRate (rate) ? rate : 0.0;
}

bool Loudness::derivesGainFromInput() const noexcept
{
    if (intValues[IntParam::detectorEQMonitorMode] != 0)
        return false;

    const int sidechainMode = intValues[IntParam::sidechainModeV2];
    if (sidechainMode >= 1 && sidechainMode <= 5)
        return false;

    // Compensation learning moves the gain by what the optimiser compensates,
    // unless the optimiser's compensation feature takes that part over.
    constexpr bool compensationFeature = PluginOptionalBase<LoudnessOptimizerCompensationFeature, false>::isEnabled;
    return ! (boolValues[BoolParam::compensationLearn] && ! compensationFeature);
}

int Loudness::getEqualiserBlockSize (int preferred) const
{
    if (preferred > 0)
        return preferred;
    if (hostBlockSize > 0)
        return hostBlockSize;
    return std::max (getBlocksize(), 1);
}

//==============================================================================
void Loudness::updatePlayback (double sampleRate, int newHostBlockSize, int requestedInputs, int requestedOutputs)
{
    lastPreparation = { true, sampleRate, newHostBlockSize, requestedInputs, requestedOutputs };

    // The block path asks whether this is a test process; the one-time reading
    // of the command line behind that answer happens here, not on the audio thread.
    (void) recordsPositionedBlocks();

    // Reactions to changes on the audio thread need it from the first block on.
    startReactionWorker();

    // Without buffers wanted, the preparation builds nothing for any channel;
    // rate, block sizes and latency are still taken.
    const int outputChannels = buffersWanted.load() ? requestedOutputs : 0;

    {
        // Secondary contexts read it while following, under this lock.
        Context::Lock lock (context);
        hostBlockSize = newHostBlockSize;
    }

    if (getOptimizationState() == OPTIMIZATION_STATE_OPTIMIZING)
        stopOptimizing();

    {
        Context::Lock lock (context);
        resetLoudness (*lock, {});

        if (outputChannels > 0 && isMeasurableRate (sampleRate))
            resetDetectorEQMonitor (*lock, outputChannels, sampleRate, getEqualiserBlockSize (hostBlockSize));

        ++lock->reconfigureGeneration;
    }

    setLatencyBpm (getRealtimeBpm());

    Context::Lock lock (context);
    updateLatencyWithLockedContext (lock, requestedInputs, requestedOutputs, sampleRate, false);
}

void Loudness::setBuffersWanted (bool wanted)
{
    if (buffersWanted.exchange (wanted) == wanted || ! lastPreparation.prepared)
        return;

    // The last preparation again, now with (or without) its channels, as the
    // processor prepared it: playback first, then the layout.
    const auto preparation = lastPreparation;
    updatePlayback (preparation.sampleRate, preparation.hostBlockSize, preparation.inputChannels,
                    preparation.outputChannels);
    updateChannelSet (channelLayout);
}

void Loudness::updateChannelSet (std::optional<juce::AudioChannelSet> channelSet)
{
    {
        // Stored under the lock: a secondary context's catch-up reads it on its own thread.
        Context::Lock lock (context);
        channelLayout = channelSet;

        const double rate = getUsableSampleRate();

        if (rate > 0.0 && lock->inputChannelCount > 0)
        {
            resetLoudness (*lock, {});

            if (lock->outputChannelCount > 0)
                resetDetectorEQMonitor (*lock, lock->outputChannelCount, rate, getEqualiserBlockSize (hostBlockSize));

            ++lock->reconfigureGeneration;
        }
    }

    loudnessListeners.notify ([&channelSet] (LoudnessListener& listener) { listener.channelSetChanged (channelSet); });
}

void Loudness::updateLatencyFromCurrentContext (bool force)
{
    // The latency always follows the tempo of the moment.
    setLatencyBpm (getRealtimeBpm());

    Context::Lock lock (context);
    updateLatencyWithLockedContext (lock, requestedInputChannels, requestedOutputChannels, getCurrentSampleRate(), force);
}

int Loudness::getOutputDelaySamples()
{
    Context::Lock lock (context);
    return lock->processingDelaySamples + lock->extraLatency;
}

void Loudness::updateLatencyWithLockedContext (Context::Lock& lock, int inputChannels, int outputChannels,
                                               double sampleRate, bool force)
{
    // Checked before anything is touched: without the mutex nothing below is safe.
    if (! lock.ownsLock())
        throw std::system_error (std::make_error_code (std::errc::operation_not_permitted),
                                 "unique_lock::unlock: not locked");

    LoudnessContext& ctx = *lock;

    // Without buffers wanted the context is built for no channel (see
    // setBuffersWanted); the snapshots, which a saved state carries, still
    // keep the channels asked for.
    requestedInputChannels = inputChannels;
    requestedOutputChannels = outputChannels;
    const int snapshotChannels = inputChannels;

    if (! buffersWanted.load())
    {
        inputChannels = 0;
        outputChannels = 0;
    }

    const int previousBlockSize = ctx.mainFifo->blockSize;
    const float previousRate = getCurrentSampleRate();

    // A rate no float holds counts as none: it would make every time length infinite.
    const bool storable = std::isfinite (sampleRate) && sampleRate < (double) std::numeric_limits<float>::max();
    setCurrentSampleRate (storable ? (float) std::max (sampleRate, 1.0) : 1.0f);

    const auto budget = computeLatencyBudget();

    // The stored latency is whole blocks plus one, which exceeds T whenever T > 0,
    // so only a configuration without look-ahead ever skips the rebuild.
    const bool unchanged = ! force && budget.blockSize == previousBlockSize && inputChannels == ctx.inputChannelCount
                        && outputChannels == ctx.outputChannelCount && (double) previousRate == sampleRate
                        && budget.totalSamples == ctx.latencySamples;

    if (! unchanged)
    {
        // From here block calls pass audio through without locking. Releasing the
        // mutex lets a block that already waited for it finish on the old state;
        // a running optimisation is ended meanwhile, so neither its wait nor the
        // listeners it tells run under the context lock.
        reconfiguring.exchange (true);
        lock.unlock();
        stopOptimizing();

        // A block that announced itself before the flag was set takes the lock
        // first and finishes on the old state; later ones see the flag.
        while (contextWaiters.load() > 0)
            std::this_thread::yield();

        lock.lock();

        if (outputChannels > 0 && getUsableSampleRate() > 0.0)
            resetDetectorEQMonitor (ctx, outputChannels, sampleRate, getEqualiserBlockSize (budget.blockSize));

        {
            TimelineProtector::Lock timelineLock (timeline);
            const std::lock_guard historyLock (historyMutex);

            const int inputs = std::max (inputChannels, 0);

            ctx.latencySamples = budget.latencySamples;
            ctx.processingDelaySamples = budget.processingDelaySamples;
            ctx.mainInputOffset = 0;
            ctx.extraLatency = 0;
            ctx.mainFifoFill = 0;
            ctx.inputChannelCount = inputs;
            ctx.outputChannelCount = std::max (outputChannels, 0);
            channelCount.store (inputs);

            ctx.learnContext.leveler.configure (inputs, budget.blockSize, (float) sampleRate);

            resetFifos (ctx, budget.blockSize, sampleRate);

            {
                const std::lock_guard<std::mutex> snapshotLock (snapshotMutex);
                snapshots.initialize (snapshotChannels);
            }

            // An export reconfigures the engine for the very file that was analysed
            // and renders the leveler's values back into that analysis: while it
            // does, the analysis survives the rebuild as long as its channels and
            // block grid still fit. So does a finished analysis: a change of the
            // timing or look-ahead leaves the file's measured blocks as they are
            // (the state still says they are there).
            const auto& analysed = timelineLock->timeline;
            const bool analysisHeld = historyRebuiltByExport.load() || getOptimizationState() >= OPTIMIZATION_STATE_ANALYZED;
            const bool keepAnalysis = analysisHeld && analysed.getChannelCount() == inputChannels
                                   && budget.blockSize == previousBlockSize;
            if (! keepAnalysis)
                timelineLock->timeline.initialize (inputChannels);

            resetCurrentMeasurements (ctx, inputChannels);
            history.resetMeasurementHistory (true, true);
        }

        resetLoudness (ctx, {});
        ++ctx.reconfigureGeneration;
        if (isOwnContext (ctx))
            contextRebuilds.fetch_add (1);
        applyThemeColours();

        reconfiguring.exchange (false);
    }

    prepareBlockScratch (ctx);

    clearParamContext();

    const int reportedLatency = getDelayCompensation() ? ctx.processingDelaySamples + ctx.extraLatency : 0;

    lock.unlock();

    if (! unchanged)
        loudnessListeners.notify ([reportedLatency] (LoudnessListener& listener)
                                  { listener.latencySamplesChanged (reportedLatency); });

    loudnessListeners.notify ([=] (LoudnessListener& listener)
                              { listener.latencyChanged (inputChannels, outputChannels, sampleRate, force); });
}

//==============================================================================
void Loudness::resetFifos (LoudnessContext& lockedContext, int blockSize, double)
{
    auto& ctx = lockedContext;

    if (blockSize == 0)
        blockSize = ctx.mainFifo->blockSize;

    const std::int64_t b = blockSize;
    const std::int64_t host = std::max<std::int64_t> (hostBlockSize > 0 ? hostBlockSize : b, 1);
    const std::int64_t latencyLength = ctx.latencySamples;
    const std::int64_t delay = ctx.processingDelaySamples;
    const int inputs = ctx.inputChannelCount;
    const int outputs = ctx.outputChannelCount;

    // Room for the largest host block on top of what each FIFO holds between
    // calls, so steady-state appends never allocate. The detector FIFO takes
    // every append the main FIFO takes and never holds more, so it gets the
    // same room: after a jump a file's playback hands the engine its latency
    // of pre-roll and a block in one call, which fits the main FIFO's
    // look-ahead room but not one host block.
    const int mainCapacity = saturatedInt (std::max (b, latencyLength) + host);
    const int detectorCapacity = mainCapacity;
    const int outputCapacity = saturatedInt (delay + host + b);
    const int monitorCapacity = saturatedInt (host + b + delay);

    ctx.mainFifo->initialize (inputs, blockSize, mainCapacity);
    ctx.mainFifoDouble->initialize (inputs, blockSize, mainCapacity);
    ctx.detectorFifo->initialize (inputs, blockSize, detectorCapacity);
    ctx.detectorFifoDouble->initialize (inputs, blockSize, detectorCapacity);
    ctx.outputFifo->initialize (outputs, blockSize, outputCapacity);
    ctx.outputFifoDouble->initialize (outputs, blockSize, outputCapacity);
    ctx.detectorEQMonitor.fifo.initialize (inputs, blockSize, monitorCapacity);
    ctx.detectorEQMonitor.fifoDouble.initialize (inputs, blockSize, monitorCapacity);

    // The float FIFOs are what a live engine's audio thread appends to (hosts
    // hand the plug-in single precision unless asked otherwise); their room
    // is mapped in here rather than page by page by its first blocks. The
    // double ones, and the monitor's where nothing feeds it, keep only their
    // reservation.
    if (prefaultMeters)
    {
        ctx.mainFifo->prefault();
        ctx.detectorFifo->prefault();
        ctx.outputFifo->prefault();
        // The application's block path feeds the monitor's FIFO over every host block.
        if (PluginEdition::isApplication() || intValues[IntParam::detectorEQMonitorMode] != 0)
            ctx.detectorEQMonitor.fifo.prefault();
    }

    ctx.lookaheadWriteIndex = 0;
    ctx.lookaheadReadIndex = 0;
    ctx.outputBlockCounter = 0;

    // The host hears exactly the processing delay of silence before the first
    // processed sample: the latency reported with delay compensation.
    const int silence = saturatedInt (delay);

    for (int c = 0; c < (int) ctx.outputFifo->channels.size(); ++c)
        ctx.outputFifo->addSamples (c, nullptr, -1, silence, 1.0f);
    for (int c = 0; c < (int) ctx.outputFifoDouble->channels.size(); ++c)
        ctx.outputFifoDouble->addSamples (c, nullptr, -1, silence, 1.0f);
    for (int c = 0; c < (int) ctx.detectorEQMonitor.fifo.channels.size(); ++c)
        ctx.detectorEQMonitor.fifo.addSamples (c, nullptr, -1, silence, 1.0f);
    for (int c = 0; c < (int) ctx.detectorEQMonitor.fifoDouble.channels.size(); ++c)
        ctx.detectorEQMonitor.fifoDouble.addSamples (c, nullptr, -1, silence, 1.0f);
}

void Loudness::resetLoudness (LoudnessContext& lockedContext, HotSwapMeters hotMeters)
{
    auto& ctx = lockedContext;
    const int inputs = std::max (ctx.inputChannelCount, 0);
    const double rate = getUsableSampleRate();

    // The next block reconfigures every meter.
    ctx.meterGenerationStamp = 0;

    for (const int slot : { LoudnessContext::METER_SLOT_SOURCE, LoudnessContext::METER_SLOT_NORMAL,
                            LoudnessContext::METER_SLOT_OUTPUT, LoudnessContext::METER_SLOT_GUARD_NORMAL,
                            LoudnessContext::METER_SLOT_GUARD_SOURCE })
    {
        auto& hot = hotMeters[(std::size_t) slot];
        auto& meter = ctx.meters[(std::size_t) slot];

        // A meter built for another channel count or rate (the context changed
        // while it was being built) is not adopted.
        if (hot != nullptr && hot->getChannelCount() == inputs && hot->sampleRate == rate)
        {
            meter = std::move (hot);
        }
        else
        {
            if (meter == nullptr)
                meter = std::make_unique<LoudnessMeter>();

            initialiseMeter (*meter, inputs, slot);
        }

        if (getAdaptiveStartup())
            armAdaptiveStartup (*meter);
    }

    ctx.reset = jumpOnReset();

    // The breath value starts over with the gain it follows.
    smoothedGainRate.store (0.0f, std::memory_order_relaxed);

    {
        TimelineProtector::Lock timelineLock (timeline);
        resizeRangeCaches (timelineLock, inputs);
    }

    ctx.channels.assign ((std::size_t) inputs, LoudnessContext::Channel());

    // The limiter meter's channels are started by the block path (the own
    // context's, under this lock): made here, off the audio thread.
    if (isOwnContext (ctx))
        prepareMeterChannels (inputs);

    const auto budget = computeLatencyBudget();
    const std::int64_t b = budget.blockSize;
    const std::int64_t lookaheadBlocks = blocksCovering (budget.totalSamples, b);

    auto& limiter = ctx.limiterState.get();
    limiter.window.initialize ((unsigned long) (lookaheadBlocks + 3), 1);
    // Its queue is walked through by the audio thread's blocks: mapped in here.
    limiter.window.mapIn();
    limiter.gainOffsetDb = 0.0f;
    limiter.immediateReductionDb = 0.0f;
    limiter.maxSlopeDbPerSample = std::numeric_limits<float>::infinity();

    ctx.lookaheadTimeline.initialize (inputs);
    ctx.guardTimeline.initialize (inputs);

    // The look-ahead rings are filled by the first blocks on the audio thread.
    if (prefaultMeters)
    {
        prefaultFirstRows (ctx.lookaheadTimeline, getLookaheadRingLength());
        prefaultFirstRows (ctx.guardTimeline, getLookaheadRingLength());
    }

    // Room for the longest evaluation, so that no look-ahead allocates: the ring,
    // or in low-latency timing the predictive span over the look-ahead percentage.
    std::int64_t predictiveValues = 2;
    const double fs = getCurrentSampleRate();

    if ((boolValues[BoolParam::timingLowLatency] || budget.timingSamples == 0)
        && intValues[IntParam::lookaheadModeV2] != LOOKAHEAD_MODE_OFF && fs > 0.0 && b > 0)
    {
        const double percent = std::clamp (floatValues[FloatParam::lookaheadPercent].load(), 0.0f, 100.0f);
        const double windowMs = timingModeWindowMs (intValues[IntParam::timingModeV3]);
        const auto span = wholeSamples (fs / 1000.0 * percent * 0.01 * windowMs);
        predictiveValues = 2 + std::max<std::int64_t> (span / b, 0);
    }

    ctx.lookahead.scratch.reserve ((std::size_t) std::max (lookaheadBlocks + 1, predictiveValues));

    resetLearnContext (ctx);
}

void Loudness::resetMeters()
{
    int inputs = 0;
    {
        Context::Lock lock (context);
        inputs = lock->inputChannelCount;
    }

    // Built without the lock: the audio thread waits only for the swap.
    HotSwapMeters meters;
    for (int slot = 0; slot < (int) meters.size(); ++slot)
    {
        auto& meter = meters[(std::size_t) slot];
        meter = std::make_unique<LoudnessMeter>();
        initialiseMeter (*meter, inputs, slot);
    }

    {
        Context::Lock lock (context);
        resetLoudness (*lock, std::move (meters));
    }

    {
        const std::lock_guard historyLock (historyMutex);
        history.resetMeasurementHistory (true, true);
    }

    latestOutputPeakDb = -std::numeric_limits<float>::infinity();
    heldOutputPeakDb = -std::numeric_limits<float>::infinity();
    lastAppliedGainDb = 0.0f;

    {
        // The block path writes the limiter meter under this lock.
        Context::Lock lock (context);
        clearLimiterMeter();
    }

    setFloat (FloatParam::gainReduction, 0.0f, false);
}

void Loudness::resetLearnContext (LoudnessContext& lockedContext)
{
    LoudnessLearn::resetLearnContext (*this, lockedContext, isOwnContext (lockedContext));
}

void Loudness::invalidateLevelerScheduledTargets()
{
    Context::Lock lock (context);

    for (auto& record : lock->channels)
        record.leveler.clear();

    ++lock->scheduledTargetGeneration;
}

void Loudness::invalidateLevelerPredictiveControl (LoudnessContext& lockedContext, bool clearWindow)
{
    lockedContext.learnContext.leveler.resetPredictiveStates();

    for (auto& record : lockedContext.channels)
    {
        record.guardRuntimeState = Gainwright::GuardRuntimeState();
        record.leveler.scheduledGuardState = Gainwright::GuardRuntimeState();
    }

    if (clearWindow)
    {
        const std::lock_guard historyLock (historyMutex);
        clearGuardWindow();
    }

    for (auto& record : lockedContext.channels)
        record.leveler.clear();
}

void Loudness::clearGuardWindow()
{
    auto& guardWindow = history.getRollingWindows().guardWindow;
    guardWindow.histograms.clear (0, LOUDNESS_TYPE_ALL, MEASUREMENT_TYPE_NORMAL);
    guardWindow.channels.clear();
}

void Loudness::handleLoudnessTypeChange()
{
    {
        const std::lock_guard<std::mutex> snapshotLock (snapshotMutex);
        snapshots.clear();
    }

    const auto optimizationState = getOptimizationState();

    {
        const std::lock_guard historyLock (historyMutex);

        if (optimizationState >= OPTIMIZATION_STATE_ANALYZED)
            history.resetCompanionHistory (false);
        else
            history.resetMeasurementHistory (true, true);
    }

    resetLearnGeneration();
}

//==============================================================================
void Loudness::resetDetectorEQMonitor (LoudnessContext& lockedContext, int channels, double sampleRate,
                                       int equaliserBlockSize)
{
    auto& eq = lockedContext.detectorEQMonitor;
    eq.monitor.prepare (channels, sampleRate, std::max (equaliserBlockSize, 1));

    // The first block after this takes the current settings unsmoothed.
    eq.params = LoudnessDetectorEQ::Params();
    eq.ditherBlockId = -1;
    eq.ditherState = 0;
    eq.ditherOffset = 0.0f;
    eq.slopes.fill (0.0f);
    eq.initialised = false;
}

void Loudness::prepareBlockScratch (LoudnessContext& lockedContext)
{
    auto& ctx = lockedContext;

    // The output channel lists take one entry per output the FIFO holds.
    const auto outputs = (std::size_t) std::max (ctx.outputChannelCount, 0);
    floatScratch.processedOutputs.reserve (outputs);
    floatScratch.monitorOutputs.reserve (outputs);
    doubleScratch.processedOutputs.reserve (outputs);
    doubleScratch.monitorOutputs.reserve (outputs);

    // The monitor renders over every host block of the application.
    if (hostBlockSize > 0 && ctx.detectorEQMonitor.monitor.getChannels() > 0)
        ctx.detectorEQMonitor.monitor.ensureScratch (hostBlockSize);

    // A publishing block copies the context's learn state into the engine's copy.
    const auto& learned = ctx.learnContext.get().leveler;
    auto& copy = learnCopy.get().leveler;
    copy.lraStates.reserve (learned.lraStates.size());
    copy.sourcePredictiveStates.reserve (learned.sourcePredictiveStates.size());
    copy.detectorPredictiveStates.reserve (learned.detectorPredictiveStates.size());
}

void Loudness::resetCurrentMeasurements (LoudnessContext& lockedContext, int inputChannels)
{
    auto& measurements = lockedContext.currentMeasurements;

    // A count whose block row an int cannot address leaves no block at all.
    if (inputChannels < 0 || inputChannels > LoudnessTimeline::maxChannelCount)
    {
        measurements.initialize (-1);
        return;
    }

    measurements.initialize (inputChannels);

    if (inputChannels > 0)
    {
        measurements.ensureBlockCount (1);
        // One block only: the timeline's recording reservation is not needed here.
        measurements.releaseUnusedRoom();
    }
}

void Loudness::initialiseMeter (LoudnessMeter& meter, int inputChannels, int slot) const
{
    // A rate the core cannot measure at reaches the meter as "no rate".
    meter.initialize (inputChannels, getUsableSampleRate(), getCurrentLoudnessType(), getBlocksize(), getGainCorrection(),
                      channelLayout);
    // The engine's meters measure on the audio thread: the ones it feeds are
    // mapped in now. The normal meters, which read the main input only beside
    // a sidechain, stay unmapped without one; should the setting change while
    // playing, their first blocks map in what they touch.
    if (prefaultMeters && blockPathFeedsMeter (slot))
        meter.prefault();
}

void Loudness::mapInForAudioThread (LoudnessContext& lockedContext)
{
    auto& ctx = lockedContext;

    // The types each meter measures are the ones the block path sets (the
    // engine's context is locked too: they depend on its process state), and
    // only the states those types feed are mapped in; the guard's meters only
    // with the guard on.
    updateMeterTypeMasks (ctx, getCurrentLoudnessType());
    const bool guardOn = getProcessState().isGuardOn();
    for (int slot = 0; slot < LoudnessContext::METER_SLOT_COUNT; ++slot)
    {
        const bool guardSlot = slot == LoudnessContext::METER_SLOT_GUARD_NORMAL || slot == LoudnessContext::METER_SLOT_GUARD_SOURCE;
        if (auto& meter = ctx.meters[(std::size_t) slot]; meter != nullptr && blockPathFeedsMeter (slot) && (guardOn || ! guardSlot))
            meter->prefault (meter->typeMask);
    }

    ctx.mainFifo->prefault();
    ctx.detectorFifo->prefault();
    ctx.outputFifo->prefault();
    prefaultFirstRows (ctx.lookaheadTimeline, getLookaheadRingLength());
    prefaultFirstRows (ctx.guardTimeline, getLookaheadRingLength());
}

bool Loudness::blockPathFeedsMeter (int slot) const
{
    switch (slot)
    {
        case LoudnessContext::METER_SLOT_NORMAL:
        case LoudnessContext::METER_SLOT_GUARD_NORMAL:
            return getSidechain();
        default:
            return true;
    }
}

void Loudness::armAdaptiveStartup (LoudnessMeter& meter) const
{
    // As after a pause: every window starts again from the first block heard.
    const auto arm = [] (LoudnessMeter::LoudnessChannel& meterChannel)
    {
        meterChannel.gated.fill (true);
        meterChannel.sinceEdge.fill (0);
    };

    for (auto& meterChannel : meter.perChannel)
        arm (meterChannel);

    arm (meter.linked);
}
