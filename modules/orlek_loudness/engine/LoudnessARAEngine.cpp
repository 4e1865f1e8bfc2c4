// What the plug-in's ARA targets need of an engine besides what the standalone
// uses: starting a secondary context over when a target's playback jumps
// (flush, learn reset, rolling windows rebuilt from the analysis), putting the
// histograms back as the analysis left them, and taking over another engine's
// layout, analysis and states. These run on a target's loading or task thread,
// or on the audio thread when playback jumps; the lock order is the engine's:
// own context, secondary context, timeline, history.

#include "engine/Loudness.h"

#include "processor/LoudnessAudioProcessor.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace
{
// The own context is locked first unless it is the context itself.
struct ContextLocks
{
    ContextLocks (Loudness::Context& own, Loudness::Context& processContext)
    {
        if (&own != &processContext)
            ownLock.emplace (own);
        lock.emplace (processContext);
    }

    std::optional<Loudness::Context::Lock> ownLock;
    std::optional<Loudness::Context::Lock> lock;
};
} // namespace

void Loudness::flush (Context& processContext)
{
    ContextLocks locks (context, processContext);
    auto& locked = **locks.lock;

    followEngineContext (locked);

    // The loudness reset also starts learning over; a flush keeps what was
    // learned. Swapped out and back, so that nothing is copied or allocated.
    LearnContext learned;
    std::swap (learned, locked.learnContext.get());
    resetLoudness (locked, HotSwapMeters {});
    std::swap (learned, locked.learnContext.get());

    resetFifos (locked, 0, 0.0);
}

void Loudness::resetLearnContext (Context& processContext)
{
    ContextLocks locks (context, processContext);
    auto& locked = **locks.lock;

    followEngineContext (locked);
    resetLearnContext (locked);
}

namespace
{
// What the block path alone holds in a context, given back: with no source
// meter a block passes audio through and touches nothing else, and a rebuild
// makes every meter again. The FIFOs keep their block size, which a rebuild
// compares with the one it builds for.
void emptyBlockPath (LoudnessContext& ctx)
{
    for (auto& meter : ctx.meters)
        meter.reset();

    ctx.inputChannelCount = 0;
    ctx.outputChannelCount = 0;
    ctx.mainFifoFill = 0;
    ctx.mainInputOffset = 0;
    ctx.meterGenerationStamp = 0;

    ctx.mainFifo->initialize (0, ctx.mainFifo->blockSize, 0);
    ctx.detectorFifo->initialize (0, ctx.detectorFifo->blockSize, 0);
    ctx.outputFifo->initialize (0, ctx.outputFifo->blockSize, 0);
    ctx.mainFifoDouble->initialize (0, ctx.mainFifoDouble->blockSize, 0);
    ctx.detectorFifoDouble->initialize (0, ctx.detectorFifoDouble->blockSize, 0);
    ctx.outputFifoDouble->initialize (0, ctx.outputFifoDouble->blockSize, 0);
    ctx.detectorEQMonitor.fifo.initialize (0, ctx.detectorEQMonitor.fifo.blockSize, 0);
    ctx.detectorEQMonitor.fifoDouble.initialize (0, ctx.detectorEQMonitor.fifoDouble.blockSize, 0);

    std::vector<LoudnessContext::Channel>().swap (ctx.channels);
    ctx.lookaheadTimeline.initialize (0);
    ctx.guardTimeline.initialize (0);
    ctx.currentMeasurements.initialize (0);
}
} // namespace

void Loudness::releaseBlockPath()
{
    // Under the lock a block waits and then finds no meter; the analysis has
    // locks of its own and is not touched.
    Context::Lock lock (context);
    emptyBlockPath (*lock);

    // The channels asked for go too: a rebuild before the next load (a
    // latency change) builds no channels either, instead of the block path
    // again for a level that plays no block.
    requestedInputChannels = 0;
    requestedOutputChannels = 0;
}

void Loudness::releaseFollowingBlockPath (LoudnessContext& lockedContext)
{
    if (isOwnContext (lockedContext) || ownContextValue == nullptr)
        return;

    emptyBlockPath (lockedContext);

    const LoudnessContext& own = *ownContextValue;
    lockedContext.reconfigureGeneration = own.reconfigureGeneration;
    lockedContext.learnGeneration = own.learnGeneration;
    lockedContext.predictiveGeneration = own.predictiveGeneration;
    lockedContext.rollingWindowGeneration = own.rollingWindowGeneration;
    lockedContext.scheduledTargetGeneration = own.scheduledTargetGeneration;
}

void Loudness::restoreHistogramSnapshot()
{
    const std::lock_guard historyLock (historyMutex);

    auto& main = history.getLoudnessHistograms();
    main.restoreSnapshot (main);

    // The learn histograms are those of the streamed learn window.
    auto& windows = history.getRollingWindows();
    windows.guardWindow.histograms.restoreSnapshot (windows.guardWindow.histograms);
    windows.learnWindow.histograms.restoreSnapshot (windows.learnWindow.histograms);
}

void Loudness::restoreHistogramSnapshot (Context& processContext, std::int64_t position)
{
    if (&processContext == &context)
        return;

    Context::Lock ownLock (context);
    Context::Lock lock (processContext);
    auto& locked = *lock;
    followEngineContext (locked);

    TimelineProtector::Lock timelineLock (timeline);
    const std::lock_guard historyLock (historyMutex);

    const auto type = getCurrentLoudnessType();
    const int channelTotal = getChannelCount();
    auto& streamed = history.getRollingWindows();
    auto& windows = locked.rollingWindows.get();

    const auto rebuild = [&] (LoudnessHistory::RollingWindow& window, int length)
    {
        window.windowType = type;
        window.channels.initialize (channelTotal, length);
        for (int c = 0; c < window.channels.getChannelCount(); ++c)
        {
            LoudnessHistory::expireHistorySamples (window.channels, window.histograms, c, type, MEASUREMENT_TYPE_NORMAL,
                                                   length);
            window.channels.resize (c, length);
        }
        window.length = length;
    };

    rebuild (windows.guardWindow, history.getGuardHistoryCount());
    rebuild (windows.learnWindow, history.getHistoryCount());

    windows.guardWindow.histograms.restoreSnapshot (streamed.guardWindow.histograms);
    windows.learnWindow.histograms.restoreSnapshot (streamed.learnWindow.histograms);

    if (getOptimizationState() < OPTIMIZATION_STATE_ANALYZED)
        return;

    // Replay the analysed rows that lead up to the position into the learn
    // window, as playing them would have left it.
    const auto& analysed = timelineLock->timeline;
    const int rows = analysed.getBlockCount();
    int endRow = 0;
    if (position != -1)
    {
        const double blocks = std::round ((double) position / (double) std::max (getBlocksize(), 1));
        endRow = (int) std::clamp (blocks, 0.0, (double) rows);
    }

    const int length = history.getHistoryCount();
    const int firstRow = std::max (0, endRow - length);
    const int slots = isLinkedLoudnessType (type) ? 1 : analysed.getChannelCount();

    history.setStreamRollingWindows (windows);
    for (int row = firstRow; row < endRow; ++row)
    {
        for (int slot = 0; slot < slots; ++slot)
        {
            const auto* measurement = analysed.getMeasurement (row, type, slot);
            if (measurement == nullptr)
                continue;
            history.updateRollingWindowLoudness (windows.learnWindow, length, slot, type,
                                                 measurement->getMeasurement (MEASUREMENT_TYPE_SOURCE));
        }
    }
    history.setStreamRollingWindows (streamed);
}

void Loudness::syncState (const Loudness* source, bool)
{
    LoudnessParams::syncState (source, false);

    auto& presets = static_cast<LoudnessPresets<PRESET_TYPE_PRESETS>&> (*this);
    if (source != nullptr)
    {
        const auto& sourcePresets = static_cast<const LoudnessPresets<PRESET_TYPE_PRESETS>&> (*source);
        presets.loadedPresetForcesLoadPresetRanges = sourcePresets.loadedPresetForcesLoadPresetRanges.load();
        presets.setPresetMatchHint (sourcePresets.getPresetMatchHint());
    }
    else
    {
        presets.loadedPresetForcesLoadPresetRanges = false;
        presets.setPresetMatchHint ({});
    }

    const auto ownPlayback = getPlaybackState();
    auto optimization = getOptimizationState();

    if (source != nullptr)
    {
        channelLayout = source->channelLayout;

        if (source != this)
            referenceDistributions[0] = source->referenceDistributions[0];

        setPlaybackState (source->getPlaybackState(), source);
        optimization = source->getOptimizationState();
    }
    else
    {
        setPlaybackState (ownPlayback, nullptr);
    }

    setOptimizationState (optimization, source);
    updateLayout();
}

bool Loudness::isProcessorBoundToARA() const
{
    const LoudnessAudioProcessor* shownBy = araProcessor.load();
    if (shownBy == nullptr)
        shownBy = static_cast<const LoudnessGlobals&> (*this).processor;
    return shownBy != nullptr && shownBy->isBoundToARA();
}
