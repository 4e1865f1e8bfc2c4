/*
 * Plays one clip of the host's timeline and loads the audio and analysis the clip needs of its
 * own. On the audio thread a block is offered to the clip's loaded audio, then to the render its
 * audio modification shares between clips, then to the audio source; the first that answers for
 * the block ends the search. Loads run on a loading thread that startLoading starts and load
 * carries out, and the restart methods decide whether one is due. Work that arrives while the
 * target is busy is deferred under a flag. Small state sits behind the clipState and target locks,
 * each held briefly, and the engine and its audio behind loadingResources and renderResources.
 */
#include "ara/LoudnessARAPlaybackRegion.h"

#include "ara/ARADocumentController.h"
#include "ara/ARARenderers.h"
#include "ara/ARASourceReaders.h"
#include "ara/LoudnessARAAudioModification.h"
#include "ara/LoudnessARAAudioSource.h"
#include "ara/LoudnessARADocument.h"
#include "processor/LoudnessAudioProcessor.h"
#include "processor/LoudnessStateSerializationBase.h"

#include <algorithm>
#include <limits>
#include <shared_mutex>

namespace
{
using ClipLock = PluginProtector<LoudnessARAPlaybackRegion::ClipState, true, std::mutex>::Lock;
using RenderLock = PluginProtector<LoudnessARATarget::RenderResources, true, std::mutex>::Lock;

// Adds the engine's delay to a start offset and keeps the sum within 0 and the largest int: base
// 1000 with a delay of 256 gives 1256, base -5 gives 0.
std::int64_t clampedLatencyOffset (std::int64_t base, Loudness& engine)
{
    int latency = 0;
    {
        Loudness::Context::Lock lock (engine.context);
        latency = lock->processingDelaySamples + lock->extraLatency;
    }
    // A base of 0 or less takes no latency, so an offset of 0 stays 0 whatever the engine's delay
    // is.
    if (base <= 0 || latency <= 0)
        return std::clamp<std::int64_t> (base, 0, std::numeric_limits<int>::max());
    return std::clamp<std::int64_t> (base + latency, 0, std::numeric_limits<int>::max());
}

void clearUnlessClear (juce::AudioBuffer<float>& buffer)
{
    if (! buffer.hasBeenCleared())
        buffer.clear();
}

// The playback rate: the target's own, else the processor's, else the loaded audio's.
double playbackRate (LoudnessARATarget& target, LoudnessAudioProcessor* processor, double fileRate)
{
    // The lock covers only the read of the target's rate and is released before the processor is
    // asked. With neither rate above 0 the result is fileRate, which can itself be 0, so callers
    // test it.
    double rate = 0.0;
    {
        LoudnessARATarget::TargetProtector::Lock lock (target.target);
        rate = lock->sampleRate;
    }
    if (rate > 0.0)
        return rate;
    if (processor != nullptr && processor->getSampleRate() > 0.0)
        return processor->getSampleRate();
    return fileRate;
}
} // namespace

LoudnessARAPlaybackRegion::LoudnessARAPlaybackRegion (ara::ARAAudioModification* modification,
                                                      ara::ARAPlaybackRegionHostRef regionHostRef)
    : ara::ARAPlaybackRegion (modification, regionHostRef)
{
}

LoudnessARAPlaybackRegion::~LoudnessARAPlaybackRegion()
{
    // Whatever can still run code on this object is stopped before anything is torn down. The
    // loading thread's function holds a plain pointer to this clip and uses members of this class,
    // so it must have ended before they are destroyed.
    stopDeferredUpdates();
    stopEditorTaskThread (nullptr);
    removeListener (this);
    stopLoadingThread();

    auto* owner = getLoudnessDocument();
    auto& list = owner->playbackRegions;
    // The listeners hear of a change only when the clip was really in the document's list.
    if (std::find (list.begin(), list.end(), this) != list.end())
    {
        list.erase (std::remove (list.begin(), list.end(), this), list.end());
        owner->notifyTargetsChanged();
    }
}

LoudnessARADocument* LoudnessARAPlaybackRegion::getLoudnessDocument() const noexcept
{
    return static_cast<LoudnessARADocument*> (getDocument());
}

LoudnessARAAudioModification* LoudnessARAPlaybackRegion::getLoudnessAudioModification() const noexcept
{
    return dynamic_cast<LoudnessARAAudioModification*> (getAudioModification());
}

LoudnessARAAudioSource* LoudnessARAPlaybackRegion::getLoudnessAudioSource() const noexcept
{
    auto* modification = getAudioModification();
    return modification != nullptr ? dynamic_cast<LoudnessARAAudioSource*> (modification->getAudioSource()) : nullptr;
}

juce::Range<std::int64_t> LoudnessARAPlaybackRegion::getPlaybackSampleRange (double rate) const noexcept
{
    // An end before the start is raised to the start, so the range is empty rather than reversed.
    // At 48000, a clip from 1 s to 3 s gives 48000 to 144000.
    const auto start = toSamples (getStartInPlaybackTime(), rate);
    const auto end = toSamples (std::max (getEndInPlaybackTime(), getStartInPlaybackTime()), rate);
    return { start, std::max (start, end) };
}

juce::Range<std::int64_t> LoudnessARAPlaybackRegion::getSourceSampleRange (double rate) const noexcept
{
    // These are positions inside the source, not on the timeline. The rate passed must therefore
    // be the source's rate, while getPlaybackSampleRange takes the playback rate.
    const auto start = toSamples (getStartInAudioModificationTime(), rate);
    const auto end = toSamples (getEndInAudioModificationTime(), rate);
    return { start, std::max (start, end) };
}

void LoudnessARAPlaybackRegion::markClosed()
{
    // The close time is what loadModificationResult measures its waiting time from when it is
    // throttled.
    const auto now = millisecondCounter();
    ClipLock lock (clipState);
    lock->lastCloseTime = now;
}

//==============================================================================
// Audio thread. Every lock is held by a guard, so that each early return
// releases what it took: a shared hold of taskLock left behind would keep the
// next task step waiting forever.
void LoudnessARAPlaybackRegion::processBlock (LoudnessAudioProcessor* processor, juce::AudioBuffer<float>& buffer,
                                              const juce::AudioPlayHead::PositionInfo& position)
{
    // The audio thread only tries the lock. While a task step holds it exclusively the block is
    // silent, and no later candidate is asked.
    std::shared_lock<std::shared_mutex> task (taskLock, std::try_to_lock);
    if (! task.owns_lock())
    {
        clearUnlessClear (buffer);
        return;
    }

    const std::int64_t blockStart = position.getTimeInSamples().orFallback (0);
    // Near the top of the 64-bit range the sum would overflow; the block then keeps an end equal
    // to its start and covers nothing.
    std::int64_t blockEnd = blockStart;
    if (blockStart <= std::numeric_limits<std::int64_t>::max() - buffer.getNumSamples())
        blockEnd = blockStart + buffer.getNumSamples();

    if (renderOwnAudio (processor, buffer, blockStart, blockEnd))
        return;

    // Both 1 (answered) and -1 (silenced) end the block here; only 0 lets the source play.
    if (renderModification (processor, buffer, blockStart, blockEnd) != 0)
        return;

    if (auto* source = getLoudnessAudioSource())
        source->processBlock (processor, buffer, position, *this);
}

// True means this clip's own audio answers for the block, even if no sample of the clip falls into
// it. False passes the block on to the modification.
bool LoudnessARAPlaybackRegion::renderOwnAudio (LoudnessAudioProcessor* processor, juce::AudioBuffer<float>& buffer,
                                                std::int64_t blockStart, std::int64_t blockEnd)
{
    // A busy loading lock is no reason for silence here: the modification or the source may still
    // be able to play the block.
    LoadingLock loading (loadingResources, std::try_to_lock);
    if (! loading.ownsLock())
        return false;

    RenderLock render (renderResources);
    if (! holdsLoadedAudio())
        return false;

    const double fileRate = audioFile.getSampleRate();
    const double P = playbackRate (*this, processor, fileRate);
    auto* source = getAudioModification()->getAudioSource();
    // Written as a negated comparison, the test also turns away a rate that is not a number.
    if (! (fileRate > 0.0) || ! (P > 0.0) || source == nullptr)
        return false;

    const auto played = getPlaybackSampleRange (P);
    const auto pStart = played.getStart(), pEnd = played.getEnd();
    const auto sourceRange = getSourceSampleRange (source->getSampleRate());
    const auto sStart = sourceRange.getStart(), sEnd = sourceRange.getEnd();

    juce::Range<std::int64_t> loadedRange;
    {
        ClipLock lock (clipState);
        loadedRange = lock->loadedSourceRange;
    }

    std::int64_t renderStart = 0, renderEnd = 0, sourceOffset = 0;
    // With no loaded range recorded, the clip's whole placement counts as covered. For a clip
    // ending at 1000 and a block from 2000 to 2512, both limits become 2000, which means nothing
    // to render.
    if (loadedRange.isEmpty())
    {
        renderStart = std::max (pStart, blockStart);
        renderEnd = std::max (std::min (pEnd, blockEnd), renderStart);
    }
    else
    {
        // startLoading records the range before the thread has read the audio, so a differing
        // length shows that the audio held does not belong to that range.
        if (loadedRange.getLength() != audioFile.getLength())
            return false;

        // Audio of a source span is at the source's speed: only a clip placed at that
        // speed plays it (as with the modification's render); a stretched one goes on.
        const double r = P / fileRate;
        // From 44100 to 48000, r is about 1.088, so 44100 source samples should fill 48000
        // playback samples. The tolerance of about 2 samples absorbs rounding at the clip's edges;
        // a clip 50000 samples long is rejected as stretched.
        if (std::abs (r * (double) (sEnd - sStart) - (double) (pEnd - pStart)) > r + 1.0)
            return false;

        const auto from = std::max (loadedRange.getStart(), sStart);
        const auto to = std::min (loadedRange.getEnd(), sEnd);
        const double ratio = sEnd > sStart ? (double) (pEnd - pStart) / (double) (sEnd - sStart) : 0.0;
        if (buffer.getNumSamples() > 0 && pStart < pEnd && sStart < sEnd && from < to && std::isfinite (ratio)
            && ratio > 0.0)
        {
            // Turns a source position into a timeline position, held inside the clip. With sStart
            // 1000, ratio 2 and pStart 96000, source sample 1500 lands on 97000.
            const auto map = [&] (std::int64_t x)
            { return pStart + std::clamp<std::int64_t> ((std::int64_t) std::ceil ((double) (x - sStart) * ratio), 0, pEnd - pStart); };
            renderStart = std::max (map (from), blockStart);
            renderEnd = std::max (std::min (map (to), blockEnd), renderStart);
        }
        // Counts how far into the loaded audio the clip begins. Audio loaded from 10000 for a clip
        // that starts at source sample 14000 gives 4000; a negative value means the clip starts
        // before the loaded audio.
        sourceOffset = sStart - loadedRange.getStart();
    }

    // The block misses the clip, or the part of it that is loaded. True leaves the buffer
    // untouched and keeps the modification and the source from playing there.
    if (renderStart == renderEnd)
        return true;

    auto offsetInRender = renderStart - pStart;
    // The missing start is taken off the render position instead, so the first loaded sample is
    // position 0. With -300 source samples at ratio 2, 600 is subtracted. The divisor is not zero
    // here: the mapped branch sets a non-empty render range only when sStart is below sEnd.
    if (sourceOffset < 0)
    {
        offsetInRender -= std::clamp<std::int64_t> (
            (std::int64_t) std::ceil ((double) -sourceOffset * (double) (pEnd - pStart) / (double) (sEnd - sStart)), 0,
            pEnd - pStart);
        sourceOffset = 0;
    }

    auto* state = getPlaybackState (processor, nullptr);
    if (state == nullptr)
        return false;

    // The timeline limits become positions in the buffer; both lie within the block, so they fit
    // an int.
    return renderLoadedTargetBlock (buffer, *render, *state,
                                    { (int) (renderStart - blockStart), (int) (renderEnd - blockStart) },
                                    offsetInRender, P, fileRate, sourceOffset);
}

// Returns 1 when the modification answers for the block, 0 when the source should play it and -1
// when the block was silenced.
int LoudnessARAPlaybackRegion::renderModification (LoudnessAudioProcessor* processor, juce::AudioBuffer<float>& buffer,
                                                   std::int64_t blockStart, std::int64_t blockEnd)
{
    auto* modification = getLoudnessAudioModification();
    auto* source = getAudioModification()->getAudioSource();
    if (modification == nullptr || source == nullptr)
        return 0;

    // The loading lock is only tried once the render lock is held, so this thread does not wait
    // for a load while keeping the render lock from others.
    RenderLock render (modification->renderResources);
    LoadingLock loading (modification->loadingResources, std::try_to_lock);

    if (modification->loaded && ! loading.ownsLock())
    {
        // Its result is being replaced: silence rather than a wait.
        clearUnlessClear (buffer);
        return -1;
    }

    // A modification without a finished load has no earlier result being replaced, so the source
    // stays audible instead of silence.
    if (! loading.ownsLock() || ! modification->loaded)
        return 0;

    // Without loaded audio the rate becomes 0, which the check below turns into a return of 0.
    const double fileRate = modification->holdsLoadedAudio() ? modification->audioFile.getSampleRate() : 0.0;
    const double P = playbackRate (*modification, processor, fileRate);
    const auto loadedRange = modification->getLoadedSourceRange();
    const auto sourceRange = getSourceSampleRange (source->getSampleRate());
    const auto sStart = sourceRange.getStart(), sEnd = sourceRange.getEnd();

    // An empty loaded range ends the attempt here, unlike in renderOwnAudio, where it stands for
    // the whole placement.
    if (! (fileRate > 0.0) || ! (P > 0.0) || loadedRange.isEmpty() || sStart >= sEnd)
        return 0;

    const auto played = getPlaybackSampleRange (P);
    const auto pStart = played.getStart(), pEnd = played.getEnd();
    if (pStart >= pEnd)
        return 1;

    // Only a clip at the source's speed plays the modification's render.
    const double r = P / fileRate;
    if (std::abs (r * (double) (sEnd - sStart) - (double) (pEnd - pStart)) > r + 1.0)
        return 0;

    const auto range = getValidPlaybackRenderRange ({ blockStart, blockEnd }, played, loadedRange, sourceRange);
    // A block beside the clip still counts as answered, otherwise the source would be asked to
    // play it.
    if (range.isEmpty())
        return 1;

    auto offsetInRender = range.getStart() - pStart;
    auto sourceOffset = sStart - loadedRange.getStart();
    // The same correction as in renderOwnAudio. With audio loaded from 5000, a clip starting at
    // source sample 4800 and equal rates, 200 is taken off the render position and the source
    // offset becomes 0.
    if (sourceOffset < 0)
    {
        offsetInRender -= std::clamp<std::int64_t> (
            (std::int64_t) std::ceil ((double) -sourceOffset * (double) (pEnd - pStart) / (double) (sEnd - sStart)), 0,
            pEnd - pStart);
        sourceOffset = 0;
    }

    // The state is requested for this particular clip, because several clips can play the one
    // modification at different places.
    auto* state = modification->getPlacementPlaybackState (processor, this);
    if (state == nullptr)
        return 0;

    return modification->renderLoadedTargetBlock (buffer, *render, *state,
                                                  { (int) (range.getStart() - blockStart),
                                                    (int) (range.getEnd() - blockStart) },
                                                  offsetInRender, P, fileRate, sourceOffset)
               ? 1
               : 0;
}

//==============================================================================
void LoudnessARAPlaybackRegion::startLoading (LoudnessAudioProcessor* processor)
{
    LoudnessARAAudioSource* source = nullptr;
    juce::Range<std::int64_t> range;
    // getARAAudioSourceRange can succeed and still leave source null when the source is of another
    // type, hence the separate test.
    if (processor == nullptr || ! getARAAudioSourceRange (source, range) || source == nullptr
        || ! source->isSampleAccessEnabled())
        return;

    if (deferWhileBusy (PENDING_UPDATE_RESTART_LOADING))
        return;

    // The range may be the modification's wider one, so it is checked against the source itself. A
    // span longer than a 32-bit count is not loaded.
    if (range.getStart() < 0 || range.getEnd() > source->getSampleCount()
        || range.getLength() > std::numeric_limits<std::int32_t>::max())
        return;

    // The running flag is tested with the lock held, and the same lock goes on to
    // startLoadingThread, so two callers cannot both start a load.
    auto lock = tryLockToStartLoading();
    if (! lock.ownsLock() || loadingThreadRunning)
        return;

    auto* modification = getLoudnessAudioModification();
    // The revision stays with this load: if it fails, a throttled retry for the same revision has
    // to wait. Without a modification it is -1.
    const auto revision = modification != nullptr ? modification->createResultAnalysis().revision : -1;
    // Read once, before the thread starts, so an edit made during the load cannot switch it
    // between the frozen and the live way halfway through.
    const bool frozenAtStart = playsFrozen();

    {
        ClipLock clip (clipState);
        // The recorded range is what didUpdatePlaybackRegionProperties compares with, so a host
        // update that leaves the range as loaded does not start a rebuild.
        clip->recordedSourceRange = range;
    }
    didLoadSourceRange (range);

    auto inputs = getCommittedInputs();
    startLoadingThread (lock, processor, inputs, [this, processor, source, range, revision, frozenAtStart, inputs]
                        { return load (processor, source, range, revision, frozenAtStart, inputs); });
}

bool LoudnessARAPlaybackRegion::load (LoudnessAudioProcessor* processor, LoudnessARAAudioSource* source,
                                      juce::Range<std::int64_t> range, std::int32_t revision, bool frozenAtStart,
                                      std::vector<LoudnessARATarget*> inputs)
{
    // A requested stop leaves the analysis and the times alone. A real failure drops the analysis
    // and stores the time and the revision, which hold back the next throttled load.
    const auto fail = [this, revision]
    {
        loaded = false;
        if (stopLoading)
            return false;
        {
            RenderLock render (renderResources);
            // Naming the base version bypasses this class's override, which begins by stopping the
            // loading thread, the very thread running here.
            LoudnessARATarget::invalidateAnalysis();
        }
        const auto now = millisecondCounter();
        ClipLock lock (clipState);
        lock->lastCloseTime = now;
        lock->lastFailedLoadTime = now;
        lock->failedLoadRevision = revision;
        return false;
    };

    auto* state = getPlaybackState (processor, nullptr);
    if (state == nullptr)
        return fail();

    ARACommittedSourceReader committed (source, std::move (inputs));
    // The committed audio can be shorter than the requested range. For 1000 to 5000 with 4000
    // samples committed, 3000 are read; a start beyond the end reads none.
    const auto available = std::max<std::int64_t> (0, committed.lengthInSamples - range.getStart());
    juce::AudioSubsectionReader reader (&committed, range.getStart(), std::min (range.getLength(), available), false);

    audioFile.describeLoadedAudio (reader);
    audioFile.prepareLoadedLayout (*state);
    state->latencyAdjustedOffset = clampedLatencyOffset (state->baseOffset, engine);

    // The progress value is ignored. The callback only answers whether the load may go on, and
    // stopLoading is tested again after each step.
    const LoudnessAudioFile::Progress progress = [this] (double) { return ! stopLoading.load(); };

    juce::String error;
    bool ok = audioFile.performLoad (*state, reader, progress, error) && ! stopLoading;
    // A frozen clip runs the analysis, any other the audition. In both ways a failed or stopped
    // earlier step skips the rest.
    if (frozenAtStart)
    {
        ok = ok && audioFile.performARAAnalysis (*state, progress, true) && ! stopLoading;
        if (ok)
        {
            // A frozen clip keeps only its analysis: it plays its modification's
            // render, so its engine runs no block until it goes live again.
            RenderLock render (renderResources);
            if (! holdsNoAudio())
            {
                closeLoadedAudio();
                releaseBlockPath();
                notifyLayoutChanged();
            }
        }
    }
    else
    {
        ok = ok && audioFile.beginARAAudition (*state, progress) && ! stopLoading;
    }

    if (! ok)
        return fail();

    // Reached only when every step succeeded and no stop was seen. After any other ending loaded
    // is false, which is what closeIncompleteLoad looks for.
    loadStale = false;
    loaded = true;
    prepareLoadedTargetPlaybackStates();
    return true;
}

// A started clip without audio needs a load. A committed one needs it only if it is set to play
// live or its parameters have changed since; otherwise its modification plays for it. A clip that
// holds audio never asks for another load here.
bool LoudnessARAPlaybackRegion::needsLiveLoading()
{
    if (! holdsNoAudio())
        return false;

    ARATargetStage stage = ARA_TARGET_STAGE_NONE;
    {
        TargetProtector::Lock lock (target);
        stage = lock->stage;
    }

    if (stage == ARA_TARGET_STAGE_STARTED)
        return true;
    if (stage != ARA_TARGET_STAGE_COMMITTED)
        return false;

    {
        ClipLock lock (clipState);
        if (lock->playsLiveWhileFrozen)
            return true;
    }
    return hasPendingParameterChange();
}

// For a committed clip this is the counterpart of needsLiveLoading, but it does not look at
// whether audio is held.
bool LoudnessARAPlaybackRegion::playsFrozen()
{
    {
        TargetProtector::Lock lock (target);
        if (lock->stage != ARA_TARGET_STAGE_COMMITTED)
            return false;
    }
    {
        ClipLock lock (clipState);
        if (lock->playsLiveWhileFrozen)
            return false;
    }
    return ! hasPendingParameterChange();
}

static LoudnessAudioProcessor* currentProcessorOf (LoudnessARATarget& target)
{
    LoudnessARATarget::TargetProtector::Lock lock (target.target);
    return lock->currentProcessor;
}

// Starts the live load if one is due, then takes up a parameter change that another thread left
// waiting. Without a current processor startLoading does nothing.
void LoudnessARAPlaybackRegion::restartLoading()
{
    if (needsLiveLoading())
        startLoading (currentProcessorOf (*this));
    startPendingChangeLoad();
}

void LoudnessARAPlaybackRegion::restartStoppedLoading()
{
    // The remains of the stopped load are closed first, since needsLiveLoading asks for nothing
    // while audio is held.
    closeIncompleteLoad();
    restartLoading();
}

void LoudnessARAPlaybackRegion::closeIncompleteLoad()
{
    // Waiting for the lock lets a load that holds it end first; if it completed after all, its
    // result is kept.
    LoadingLock loading (loadingResources);
    if (loaded)
        return;
    {
        RenderLock render (renderResources);
        LoudnessARATarget::invalidateAnalysis();
    }
    markClosed();
}

void LoudnessARAPlaybackRegion::startPendingChangeLoad()
{
    {
        ClipLock lock (clipState);
        if (! lock->pendingChange || lock->pendingChangeLoading)
            return;
        // The second flag keeps a nested call from handling the same change twice, while
        // pendingChange stays set so that isLoadInProgress goes on reporting a load.
        lock->pendingChangeLoading = true;
    }

    if (needsLiveLoading())
        startLoading (currentProcessorOf (*this));
    loadModificationResultForChange();

    ClipLock lock (clipState);
    lock->pendingChange = false;
    lock->pendingChangeLoading = false;
}

// Loads a committed clip that holds no audio, for its own frozen view. With throttle set, the
// waiting times after a close and after a failure apply; a parameter change passes false and is
// loaded at once.
void LoudnessARAPlaybackRegion::loadModificationResult (LoudnessAudioProcessor* processor, bool throttle)
{
    {
        TargetProtector::Lock lock (target);
        if (lock->stage != ARA_TARGET_STAGE_COMMITTED)
            return;
    }
    {
        ClipLock lock (clipState);
        if (lock->playsLiveWhileFrozen)
            return;
    }
    if (hasPendingParameterChange() || ! holdsNoAudio())
        return;

    auto* modification = getLoudnessAudioModification();
    // A modification that is not ready and whose load is stale is skipped, as is one without saved
    // state.
    if (modification == nullptr || loadingThreadRunning || ! modification->hasPersistentState
        || (! modification->isReady() && modification->loadStale))
        return;

    if (engine.getOptimizationState() > OPTIMIZATION_STATE_ANALYZING)
        return;

    if (throttle)
    {
        const auto now = millisecondCounter();
        const auto revision = modification->createResultAnalysis().revision;
        ClipLock lock (clipState);
        // The unsigned difference stays right when the counter wraps: from 0xFFFFFF00 to
        // 0x00000100 it is 512 ms.
        if ((std::uint32_t) (now - lock->lastCloseTime) < reloadAfterCloseMs)
            return;
        // The wait after a failure holds only for the revision that failed. A new revision has
        // only the wait after the close to pass.
        if (revision == lock->failedLoadRevision
            && (std::uint32_t) (now - lock->lastFailedLoadTime) < reloadAfterFailureMs)
            return;
    }

    startLoading (processor);
}

void LoudnessARAPlaybackRegion::loadModificationResultForChange()
{
    auto* modification = getLoudnessAudioModification();
    auto* processor = currentProcessorOf (*this);
    if (modification == nullptr || processor == nullptr)
        return;

    // Equal parameters need no load, because the modification's result already matches what the
    // clip shows.
    if (! audioParametersMatch (createTargetState().parameters, modification->createTargetState().parameters))
        loadModificationResult (processor, false);
}

void LoudnessARAPlaybackRegion::releaseFrozenEngine()
{
    // The live flag is dropped first, and even if the engine cannot be released yet, so a clip
    // whose commit is current counts as frozen again.
    if (isCommitCurrent())
    {
        ClipLock lock (clipState);
        lock->playsLiveWhileFrozen = false;
    }

    bool taskThread = false;
    {
        EditorTaskProtector::Lock lock (editorTask);
        taskThread = lock->thread.joinable();
    }

    // Until the modification can play the same parameters, this clip's own audio is still needed.
    // A running load or editor task may be using the engine, so either one also postpones the
    // release.
    if (holdsNoAudio() || loadingThreadRunning || taskThread || ! isCommitCurrent()
        || ! modificationPlaysCommittedRender())
        return;

    {
        LoadingLock loading (loadingResources);
        RenderLock render (renderResources);
        closeLoadedAudio();
        // The modification's engine holds and plays the render; this one keeps
        // the analysis its frozen view shows and nothing its block path needs.
        releaseBlockPath();
        notifyLayoutChanged();
    }
    // Called after both guards are gone; the new close time keeps a throttled load from filling
    // the engine again at once.
    markClosed();
}

bool LoudnessARAPlaybackRegion::modificationPlaysCommittedRender()
{
    auto* modification = getLoudnessAudioModification();
    // Ready alone is not enough: the modification's commit must be current and made with the same
    // audio parameters as the clip's, or another sound would replace it.
    return modification != nullptr && modification->isReady() && modification->isCommitCurrent()
           && audioParametersMatch (modification->createTargetState().parameters, createTargetState().parameters);
}

//==============================================================================
bool LoudnessARAPlaybackRegion::isLoadInProgress()
{
    if (LoudnessARATarget::isLoadInProgress())
        return true;
    // A change still waiting for its deferred update counts as loading, although no thread runs
    // yet.
    ClipLock lock (clipState);
    return lock->pendingChange;
}

bool LoudnessARAPlaybackRegion::getARAAudioSourceRange (LoudnessARAAudioSource*& source,
                                                        juce::Range<std::int64_t>& range)
{
    auto* modification = getAudioModification();
    if (modification == nullptr || modification->getAudioSource() == nullptr)
        return false;

    source = getLoudnessAudioSource();
    const auto own = getSourceSampleRange (modification->getAudioSource()->getSampleRate());
    if (own.isEmpty())
        return false;

    range = own;
    // The modification's played range replaces the clip's own when it has one. A clip playing 0 to
    // 1000 under a modification played over 0 to 5000 loads 0 to 5000, and renderOwnAudio finds
    // the clip inside it.
    if (auto* shared = getLoudnessAudioModification())
    {
        const auto played = shared->getPlayedSourceRange();
        if (! played.isEmpty())
            range = played;
    }
    return true;
}

std::vector<LoudnessARATarget*> LoudnessARAPlaybackRegion::getCommittedInputs()
{
    return { getLoudnessAudioSource() };
}

void LoudnessARAPlaybackRegion::invalidateAnalysis()
{
    // The thread is stopped before the locks are taken, because a failing load takes the render
    // lock itself and could not end while it is held here.
    stopLoadingThread();
    {
        LoadingLock loading (loadingResources);
        RenderLock render (renderResources);
        LoudnessARATarget::invalidateAnalysis();
    }
    const auto now = millisecondCounter();
    ClipLock lock (clipState);
    lock->lastCloseTime = now;
    lock->playsLiveWhileFrozen = false;
}

void LoudnessARAPlaybackRegion::rebuildForChangedInput()
{
    if (deferWhileBusy (PENDING_UPDATE_REBUILD_FOR_CHANGED_INPUT))
        return;

    // Only a clip with audio, a running load or an engine that is not cleared has anything to
    // drop. The restart below follows in either case.
    if (! holdsNoAudio() || loadingThreadRunning || engine.getOptimizationState() != OPTIMIZATION_STATE_CLEARED)
        invalidateAnalysis();
    restartLoading();
}

void LoudnessARAPlaybackRegion::reapplySavedState()
{
    if (deferWhileBusy (PENDING_UPDATE_REAPPLY_SAVED_STATE))
        return;
    if (auto* modification = getLoudnessAudioModification())
        modification->applyStateToTarget (*this);
}

// Copies the parameters the modification now plays into this clip after a sibling was edited.
// Equal parameters end the call early, so an unchanged clip notifies nobody.
void LoudnessARAPlaybackRegion::followSharedChange()
{
    if (deferWhileBusy (PENDING_UPDATE_FOLLOW_SHARED_CHANGE))
        return;

    auto* modification = getLoudnessAudioModification();
    if (modification == nullptr)
        return;

    const auto playing = modification->createPlayingTargetState (nullptr);
    const auto previous = createParameterTree();
    if (! playing.parameters.isValid() || audioParametersMatch (playing.parameters, previous))
        return;

    {
        TargetProtector::Lock lock (target);
        // The flag is up just while the parameters are written. The lock is released in between,
        // so code called by the serializer can take it.
        lock->applyingState = true;
    }
    {
        // A processor that shows this clip listens to its engine and tells the
        // host of each value as it changes here, once.
        LoudnessStateSerializationBase<false> serializer (&engine);
        serializer.processor = engine.araProcessor.load();
        serializer.applyParametersFromState (playing.parameters);
    }
    {
        TargetProtector::Lock lock (target);
        lock->applyingState = false;
    }

    engine.loudnessListeners.notify ([] (LoudnessListener& listener) { listener.parametersChanged(); });
    engine.loudnessListeners.notify ([] (LoudnessListener& listener) { listener.layoutChanged(); });

    // The state now in place is recorded as already notified, so the values just copied do not
    // count as a new edit of this clip.
    const auto now = createTargetState();
    {
        TargetProtector::Lock lock (target);
        lock->notifiedParameters = now.parameters;
        lock->notifiedFrozenParameters = now.frozenParameters;
        lock->notifiedStage = now.stage;
    }
}

void LoudnessARAPlaybackRegion::rebuildTargetsAbove()
{
    if (auto* modification = getLoudnessAudioModification())
        modification->rebuildTargetsAbove();
}

bool LoudnessARAPlaybackRegion::isARATargetStarted()
{
    if (LoudnessARATarget::isARATargetStarted())
        return true;
    // Saved state on the modification is enough to count the clip as started, even if the clip's
    // own target is not.
    auto* modification = getLoudnessAudioModification();
    return modification != nullptr && modification->hasPersistentState;
}

ARATargetMode LoudnessARAPlaybackRegion::getPlayingARATargetMode()
{
    // The first started target wins, from the track down to the source: with both track and clip
    // started the answer is the track. ARA_TARGET_MODE_COUNT means that none is started.
    if (auto* track = dynamic_cast<LoudnessARATarget*> (getRegionSequence()); track != nullptr && track->isARATargetStarted())
        return ARA_TARGET_MODE_REGION_SEQUENCE;
    if (isARATargetStarted())
        return ARA_TARGET_MODE_PLAYBACK_REGION;
    if (auto* source = getLoudnessAudioSource(); source != nullptr && source->isARATargetStarted())
        return ARA_TARGET_MODE_AUDIO_SOURCE;
    return ARA_TARGET_MODE_COUNT;
}

bool LoudnessARAPlaybackRegion::isShownFrozen()
{
    {
        // Playing live overrides the rest, including a base class that would call the clip frozen.
        ClipLock lock (clipState);
        if (lock->playsLiveWhileFrozen)
            return false;
    }
    if (LoudnessARATarget::isShownFrozen())
        return true;
    if (! holdsNoAudio())
        return false;

    {
        TargetProtector::Lock lock (target);
        if (lock->stage != ARA_TARGET_STAGE_COMMITTED)
            return false;
    }

    auto* modification = getLoudnessAudioModification();
    if (modification == nullptr || hasPendingParameterChange())
        return false;

    // Without audio of its own, the clip is shown frozen only if the modification is committed
    // too. Its lock is taken after the clip's own was released.
    TargetProtector::Lock lock (modification->target);
    return lock->stage == ARA_TARGET_STAGE_COMMITTED;
}

// There are two ways to be ready: the clip's own commit is current, or the clip is empty and idle
// and its modification plays the committed render for it.
bool LoudnessARAPlaybackRegion::isFrozenResultReady()
{
    if (isCommitCurrent())
        return true;
    if (! holdsNoAudio() || loadingThreadRunning)
        return false;
    {
        TargetProtector::Lock lock (target);
        if (lock->stage != ARA_TARGET_STAGE_COMMITTED)
            return false;
    }
    {
        ClipLock lock (clipState);
        if (lock->playsLiveWhileFrozen)
            return false;
    }
    return ! hasPendingParameterChange() && modificationPlaysCommittedRender();
}

void LoudnessARAPlaybackRegion::didLoadSourceRange (juce::Range<std::int64_t> range)
{
    ClipLock lock (clipState);
    lock->loadedSourceRange = range;
}

void LoudnessARAPlaybackRegion::notifyPersistentStateChanged()
{
    if (auto* modification = getLoudnessAudioModification())
        modification->notifyPersistentStateChanged();
}

void LoudnessARAPlaybackRegion::parametersChangedWhileClosed()
{
    // The message thread can restart loading directly. Any other thread only marks the change and
    // leaves the work to a deferred update.
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        restartLoading();
        loadModificationResultForChange();
        return;
    }

    ARATargetStage stage = ARA_TARGET_STAGE_NONE;
    {
        TargetProtector::Lock lock (target);
        stage = lock->stage;
    }
    auto* modification = getLoudnessAudioModification();
    if (stage == ARA_TARGET_STAGE_NONE && (modification == nullptr || ! modification->hasPersistentState))
        return;

    {
        ClipLock lock (clipState);
        // Marked before the update is requested, so startPendingChangeLoad finds the change when
        // the update runs.
        lock->pendingChange = true;
    }
    deferUpdate (PENDING_UPDATE_RESTART_LOADING);
}

void LoudnessARAPlaybackRegion::shareSavedStateChange()
{
    if (auto* modification = getLoudnessAudioModification())
        for (auto* sibling : modification->getClips())
            if (sibling != this)
                sibling->followSharedChange();
}

bool LoudnessARAPlaybackRegion::getCommittedRenderRange (LoudnessARAAudioSource*& source,
                                                         juce::Range<std::int64_t>& range)
{
    source = getLoudnessAudioSource();
    {
        // This is the range last given to a load, which can differ from the clip's present
        // placement. Both outputs are written even when the result is false.
        ClipLock lock (clipState);
        range = lock->loadedSourceRange;
    }
    return source != nullptr && ! range.isEmpty();
}

void LoudnessARAPlaybackRegion::takeHostName()
{
    // An empty name counts as missing: a clip named "" under a modification named "Verse" becomes
    // "Verse". The source's name comes last before "Unknown".
    std::string name = "Unknown";
    const auto nonEmpty = [] (const std::optional<std::string>& text) { return text.has_value() && ! text->empty(); };
    if (nonEmpty (getName()))
        name = *getName();
    else if (getAudioModification() != nullptr && nonEmpty (getAudioModification()->getName()))
        name = *getAudioModification()->getName();
    else if (getAudioModification() != nullptr && getAudioModification()->getAudioSource() != nullptr
             && nonEmpty (getAudioModification()->getAudioSource()->getName()))
        name = *getAudioModification()->getAudioSource()->getName();
    setARATargetName (name);
}

void LoudnessARAPlaybackRegion::didUpdatePlaybackRegionProperties (ara::ARAPlaybackRegion*)
{
    takeHostName();

    if (getRegionSequence() != nullptr)
        getLoudnessDocument()->notifyTargetsChanged();

    LoudnessARAAudioSource* source = nullptr;
    juce::Range<std::int64_t> range;
    // The result is not needed: on failure the range stays empty, and the comparison below still
    // notices that a clip has lost its audio.
    getARAAudioSourceRange (source, range);
    const auto flags = (std::int32_t) getTransformationFlags();

    bool changed = false;
    {
        ClipLock lock (clipState);
        // Comparing with the recorded values keeps a rename or a move on the timeline from
        // discarding a load whose source range is unchanged.
        if (lock->recordedSourceRange != range || lock->recordedTransformationFlags != flags)
        {
            lock->recordedSourceRange = range;
            lock->recordedTransformationFlags = flags;
            changed = true;
        }
    }

    // Done after the lock is released, because the rebuild takes clipState itself.
    if (changed)
        rebuildForChangedInput();
}

void LoudnessARAPlaybackRegion::willDestroyPlaybackRegion (ara::ARAPlaybackRegion*)
{
    // A host may destroy a region it still has an instance play or preview:
    // no renderer keeps it, and the listeners below already see it gone.
    if (auto* controller = getDocument()->getDocumentController())
    {
        for (auto* renderer : controller->getPlaybackRenderers())
            renderer->removePlaybackRegion (this);
        for (auto* renderer : controller->getEditorRenderers())
            renderer->removePlaybackRegion (this);
    }

    // The clip is still whole during this call, so a listener can read it, but must not keep the
    // pointer afterwards.
    getLoudnessDocument()->notifyDocumentListeners ([this] (LoudnessARADocumentListener& listener)
                                                    { listener.araPlaybackRegionWillBeDestroyed (this); });
}
