#include "engine/Loudness.h"

#include "engine/LoudnessLearn.h"
#include "engine/LoudnessTimelineUpdates.h"

#include <future>

#include "app/PluginCommandLine.h"

Loudness::Loudness() : Loudness (PluginGlobalsStorage::getShared())
{
}

Loudness::Loudness (PluginGlobalsStorage& settingsStorage)
    : LoudnessGlobals (settingsStorage),
      history (makeHistoryOwner(), ownRollingWindows()),
      lookAndFeelManagerInUse (g_lookAndFeelManager != nullptr ? g_lookAndFeelManager : &ownLookAndFeelManager)
{
    timeline.getMutex().attach (analysisGate);
    historyMutex.attach (analysisGate);

    // Every parameter to its default through the store's own reset: the engine is
    // not listening yet and its reset (which tells listeners and clears the
    // analysis) is meant for later resets only.
    PluginParams::resetParams (true, true, true);

    LoudnessPresetEngine access;
    access.params = this;
    access.bulkChangeCounter = &paramResetDepth;
    access.lockContextOnce = [this] { Context::Lock lock (context); };
    access.resetParams = [this] (bool mainGroup, bool blockSizeGroup, bool silent, const ResetFilter& filter)
    { resetParams (mainGroup, blockSizeGroup, silent, filter); };
    access.presets = this;
    access.isBoundToARA = [this] { return isProcessorBoundToARA(); };
    access.optimizationState = [this] { return static_cast<int> (getOptimizationState()); };
    LoudnessPresets<PRESET_TYPE_PRESETS>::bindEngine (access);
    LoudnessPresets<PRESET_TYPE_THEMES>::bindEngine (access);

    // The engine's own settings see the engine (global-preset matching reads
    // its histograms).
    auto globalsSet = LoudnessGlobals::getInterfaces();
    globalsSet.loudness = this;
    LoudnessGlobals::setInterfaces (globalsSet);

    {
        Context::Lock lock (context);
        ++lock->reconfigureGeneration;
        ownContextValue = &*lock;
    }

    {
        Context::Lock lock (context);
        const std::lock_guard historyLock (historyMutex);
        history.setRollingWindows (lock->rollingWindows);
    }

    syncGlobals (SYNC_INITIAL);

    listeners.attach (this);

    // The palette holds the theme parameters from the start: an editor may open
    // before the stream is first configured (no audio device, a host that opens
    // the interface before it prepares), and a palette left empty draws every
    // text, arc and meter in transparent ink.
    applyThemeColours();
}

Loudness::~Loudness()
{
    // First, so that no reaction runs on a half-destroyed engine.
    stopReactionWorker();

    stopOptimizing();

    // A run that has just finished may still be telling the listeners.
    waitForOptimizationRun();

    stopAnalyzing();

    listeners.detach (this);

    // Here, while every member still exists; the globals' own destructor then
    // finds nothing left to write.
    if (hasUnsavedChanges())
        syncGlobals (SYNC_WRITE);
}

LoudnessHistory::Owner Loudness::makeHistoryOwner()
{
    return LoudnessHistory::Owner {
        .params = *this,
        .channelCount = [this] { return getChannelCount(); },
        .exportInProgress = &exportInProgress,
        .clock = {},
        .engine = this,
        .lookAndFeel = g_lookAndFeelManager != nullptr ? g_lookAndFeelManager : &ownLookAndFeelManager,
        .offlineRender = &offlineRender,
    };
}

LoudnessHistory::RollingWindows& Loudness::ownRollingWindows()
{
    Context::Lock lock (context);
    return lock->rollingWindows;
}

//==============================================================================
void Loudness::stopOptimizing()
{
    if (getOptimizationState() != OPTIMIZATION_STATE_OPTIMIZING)
        return;

    // Taken out under the lock but waited for without it: the run takes the
    // timeline lock itself before it ends.
    std::future<void> task;
    {
        TimelineProtector::Lock lock (timeline);
        task = std::move (lock->optimizerTask);
    }

    if (task.valid())
        task.wait();

    setOptimizationState (OPTIMIZATION_STATE_ANALYZED);
}

void Loudness::waitForOptimizationRun()
{
    std::future<void> finishing;
    {
        TimelineProtector::Lock lock (timeline);
        finishing = std::move (lock->optimizerTask);
    }

    if (finishing.valid())
        finishing.wait();
}

//==============================================================================
void Loudness::setPlaybackState (PlaybackState newState)
{
    setPlaybackState (newState, this);
}

void Loudness::setOptimizationState (OptimizationState newState)
{
    setOptimizationState (newState, this);
}

void Loudness::setPlaybackState (PlaybackState newState, const Loudness*)
{
    const auto oldState = exchangePlaybackState (newState);

    if (newState != oldState)
        loudnessListeners.notify ([oldState, newState] (LoudnessListener& listener)
                                  { listener.playbackStateChanged (oldState, newState); });
}

void Loudness::setOptimizationState (OptimizationState newState, const Loudness*)
{
    // Reading the state before and after the store would let two threads both
    // report the same change, or neither report theirs.
    const auto oldState = exchangeOptimizationState (newState);

    if (newState != oldState)
        loudnessListeners.notify ([oldState, newState] (LoudnessListener& listener)
                                  { listener.optimizationStateChanged (oldState, newState); });
}

//==============================================================================
juce::String Loudness::exportSnapshot (MeasurementType measurement, const juce::File& file)
{
    return snapshots.exportSnapshot (measurement, file, snapshotMutex);
}

juce::String Loudness::importSnapshot (MeasurementType measurement, const juce::File& file)
{
    return snapshots.importSnapshot (measurement, file, snapshotMutex, *this);
}

void Loudness::copySnapshot (MeasurementType from, MeasurementType to)
{
    snapshots.copySnapshot (from, to, snapshotMutex, *this);
}

//==============================================================================
bool Loudness::recordsPositionedBlocks() const
{
    return isTest();
}

int Loudness::getProcessBlockState (int blockIndex) const
{
    const bool flushing = tailFlush.load();
    const auto optimization = getOptimizationState();
    const bool onTimeline = isTimeline();

    if (! flushing && optimization == OPTIMIZATION_STATE_ANALYZING && onTimeline)
        return PROCESS_BLOCK_STATE_ANALYZING;

    if (! flushing && optimization >= OPTIMIZATION_STATE_FINISHED && onTimeline)
        return PROCESS_BLOCK_STATE_OPTIMIZED;

    if (flushing)
        return PROCESS_BLOCK_STATE_LIVE;

    if (blockIndex != -1 && recordsPositionedBlocks())
        return PROCESS_BLOCK_STATE_TEST;

    return PROCESS_BLOCK_STATE_LIVE;
}

void Loudness::updateLayout()
{
    loudnessListeners.notify ([] (LoudnessListener& listener) { listener.layoutChanged(); });
}

void Loudness::performLearn (LoudnessHistory& learnHistory, bool learnSource, bool learnTarget, LoudnessContext& lockedContext,
                             bool ownContext)
{
    LoudnessLearn::performLearn (*this, learnHistory, learnSource, learnTarget, lockedContext, ownContext);
}

void Loudness::getRangeFromHistogram (float& lower, float& upper, float lowerPercentile, float upperPercentile,
                                      LoudnessWindowType type, int channelIndex)
{
    LoudnessTimelineUpdates::getRangeFromHistogram (historyMutex, history, getChannelCount(), lower, upper, lowerPercentile,
                                                    upperPercentile, type, channelIndex);
}
