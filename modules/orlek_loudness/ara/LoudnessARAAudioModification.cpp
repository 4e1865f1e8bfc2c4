/*
 * Keeps one set of clip settings and one frozen result for the clips that play an audio
 * modification, and decides whether that result is copied from a clip or rendered again.
 * Publishing, archive restore and cloning each go through replacePersistentState and then
 * applyPersistentStateToSelf; the first two also bring the clips into line and obtain a new
 * result. A render goes from restartLoading through startLoading to load, which runs on the
 * loading thread. The persistent state has its own lock, apart from the target's, so methods copy
 * what they need under a lock and work on the copy.
 */
#include "ara/LoudnessARAAudioModification.h"

#include "ara/ARASourceReaders.h"
#include "ara/LoudnessARAAudioSource.h"
#include "ara/LoudnessARADocument.h"
#include "ara/LoudnessARAPlaybackRegion.h"
#include "ara/LoudnessARARegionSequence.h"
#include "processor/LoudnessAudioProcessor.h"

#include "ara/ARADocumentController.h"

#include <algorithm>
#include <limits>

namespace
{
// The largest range, in samples, that startLoading accepts: 2147483647, about 12.4 hours at 48000
// Hz. For a longer one it returns without starting a thread.
constexpr std::int64_t longestLoad = std::numeric_limits<std::int32_t>::max();

// A ValueTree is a handle to a shared node, so plain assignment would let two owners edit the same
// tree. An invalid tree stays invalid, which callers read as "no settings".
juce::ValueTree deepCopy (const juce::ValueTree& tree)
{
    return tree.isValid() ? tree.createCopy() : juce::ValueTree();
}
} // namespace

LoudnessARAAudioModification::LoudnessARAAudioModification (ara::ARAAudioSource* source,
                                                            ara::ARAAudioModificationHostRef modificationHostRef,
                                                            const ara::ARAAudioModification* modificationToClone)
    : ara::ARAAudioModification (source, modificationHostRef, modificationToClone), clonedFrom (modificationToClone)
{
    auto* owner = source != nullptr ? getLoudnessDocument() : nullptr;

    if (owner != nullptr && modificationToClone != nullptr)
    {
        // The pointer to clone is only compared with the entries of the document's list. The state
        // is read through the matching entry, so a modification that is not listed is not copied.
        for (auto* candidate : owner->audioModifications)
        {
            if (candidate == nullptr || static_cast<const ara::ARAAudioModification*> (candidate) != modificationToClone)
                continue;

            // The copy includes the archived analysis and the source range. The revision is not
            // carried over by replacePersistentState, so the clone counts its own results from 0.
            auto state = candidate->createPersistentState();
            // Null excludes no clip: each clip of the original may supply the playing state.
            const auto chosen = chooseState (state.targetState, candidate->createPlayingTargetState (nullptr));
            state.targetState = chosen;
            replacePersistentState (state);
            applyPersistentStateToSelf();
            break;
        }
    }

    // Added after the search above, so the loop does not meet this half-built object.
    if (owner != nullptr)
        owner->audioModifications.push_back (this);
    // Listening to itself is what delivers didAddPlaybackRegionToAudioModification.
    addListener (this);
}

LoudnessARAAudioModification::~LoudnessARAAudioModification()
{
    // Deferred updates and callbacks end first, since either could begin another load after the
    // loading thread has been stopped. That thread runs a function holding this pointer, so it
    // must be gone before the members are.
    stopDeferredUpdates();
    removeListener (this);
    stopLoadingThread();

    auto& list = getLoudnessDocument()->audioModifications;
    list.erase (std::remove (list.begin(), list.end(), this), list.end());
    stopEditorTaskThread (nullptr);
}

LoudnessARADocument* LoudnessARAAudioModification::getLoudnessDocument() const noexcept
{
    return static_cast<LoudnessARADocument*> (getDocument());
}

LoudnessARAAudioSource* LoudnessARAAudioModification::getLoudnessAudioSource() const noexcept
{
    // Null when there is no source or it is of another type; startLoading and load then give up.
    return dynamic_cast<LoudnessARAAudioSource*> (getAudioSource());
}

//==============================================================================
bool LoudnessARAAudioModification::computeHasPersistentState (const PersistentState& state)
{
    // Settings alone are not a result: without the frozen stage or analysis bytes this is false,
    // and restartLoading does nothing.
    return state.targetState.stage == ARA_TARGET_STAGE_COMMITTED || state.analysis.getSize() != 0;
}

// Copied field by field because the trees need deep copies; the loading thread can then read its
// copy without the lock.
LoudnessARAAudioModification::PersistentState LoudnessARAAudioModification::createPersistentState()
{
    PluginProtector<PersistentState, true, std::mutex>::Lock lock (persistentState);
    PersistentState copy;
    copy.targetState.parameters = deepCopy (lock->targetState.parameters);
    copy.targetState.frozenParameters = deepCopy (lock->targetState.frozenParameters);
    copy.targetState.stage = lock->targetState.stage;
    copy.analysis = lock->analysis;
    copy.sourceRange = lock->sourceRange;
    copy.revision = lock->revision;
    return copy;
}

LoudnessARATarget::TargetState LoudnessARAAudioModification::createPersistentTargetState()
{
    PluginProtector<PersistentState, true, std::mutex>::Lock lock (persistentState);
    return { deepCopy (lock->targetState.parameters), deepCopy (lock->targetState.frozenParameters),
             lock->targetState.stage };
}

// Bytes and revision are read under one lock, so they belong to the same moment.
LoudnessARAAudioModification::ResultAnalysis LoudnessARAAudioModification::createResultAnalysis()
{
    PluginProtector<PersistentState, true, std::mutex>::Lock lock (persistentState);
    return { lock->analysis, lock->revision };
}

juce::ValueTree LoudnessARAAudioModification::createPersistentParameterState()
{
    {
        PluginProtector<PersistentState, true, std::mutex>::Lock lock (persistentState);
        if (lock->targetState.parameters.isValid())
            return lock->targetState.parameters.createCopy();
    }

    // Without stored settings the audio source's parameters stand in. The lock is already released
    // here, so the source is not called while it is held.
    if (auto* source = getLoudnessAudioSource())
        return source->createParameterTree();
    return {};
}

// The trees are taken over as handles, not copied; the create methods copy them on the way out.
// The revision is left alone because it counts results, not settings: only load and takeOverRender
// move it.
void LoudnessARAAudioModification::replacePersistentState (const PersistentState& state)
{
    loadStale = false;
    PluginProtector<PersistentState, true, std::mutex>::Lock lock (persistentState);
    lock->targetState = state.targetState;
    // An empty block has no data: the framework's copy would hand memcpy a null pointer.
    if (state.analysis.isEmpty())
        lock->analysis.reset();
    else
        lock->analysis = state.analysis;
    lock->sourceRange = state.sourceRange;
    // Recomputed under the lock but kept in an atomic, so restartLoading can test it without
    // locking.
    hasPersistentState = computeHasPersistentState (*lock);
}

void LoudnessARAAudioModification::applyPersistentStateToSelf()
{
    const auto stored = createPersistentTargetState();
    if (! stored.parameters.isValid() && ! stored.frozenParameters.isValid())
        return;

    TargetState state;
    // With both trees stored, this target gets the frozen one as its parameters, and the other
    // stays in the persistent state only. The frozen slot of the applied state is left empty.
    state.parameters = stored.frozenParameters.isValid() ? stored.frozenParameters.createCopy()
                                                         : stored.parameters.createCopy();
    state.stage = stored.stage;

    invalidateAnalysis();
    applyTargetState (state);
}

void LoudnessARAAudioModification::applyStateToTarget (LoudnessARATarget& clip)
{
    // Here both trees are passed on as stored. Valid parameters are required: a frozen tree alone
    // is not applied.
    auto state = createPersistentTargetState();
    if (! state.parameters.isValid())
        return;

    // The old result goes before the settings change and the reload comes last, so it starts from
    // the new state.
    clip.invalidateAnalysis();
    clip.applyTargetState (state);
    clip.restartLoading();
}

// Picks the state of the clip changed last among those not at stage none. With clips changed at 10
// s and 12 s the second wins; on a tie the earlier in the list stays.
LoudnessARATarget::TargetState LoudnessARAAudioModification::createPlayingTargetState (LoudnessARATarget* excluded)
{
    TargetState result;
    std::chrono::steady_clock::time_point best {};

    for (auto* clip : getClips())
    {
        if (clip == excluded)
            continue;

        ARATargetStage stage = ARA_TARGET_STAGE_NONE;
        std::chrono::steady_clock::time_point changed {};
        {
            // Held for the two reads only and released before createTargetState is called on the
            // same clip.
            TargetProtector::Lock lock (clip->target);
            stage = lock->stage;
            changed = lock->lastPersistentChange;
        }
        if (stage == ARA_TARGET_STAGE_NONE)
            continue;

        // The first candidate is taken whatever its time, because result has no valid tree yet;
        // best only matters from the second on.
        if (! result.parameters.isValid() || changed > best)
        {
            result = clip->createTargetState();
            best = changed;
        }
    }

    return result;
}

LoudnessARATarget::TargetState LoudnessARAAudioModification::chooseState (const TargetState& stored,
                                                                          const TargetState& playing)
{
    // Stored and playing both frozen: the playing state wins if its tree is valid. Stored at none,
    // or the two at different stages: the stored state wins, even if a clip is playing.
    const bool playingWins = stored.stage != ARA_TARGET_STAGE_NONE && stored.stage == playing.stage
                             && playing.parameters.isValid();
    const auto& from = playingWins ? playing : stored;
    return { deepCopy (from.parameters), deepCopy (from.frozenParameters), from.stage };
}

void LoudnessARAAudioModification::didAddPlaybackRegionToAudioModification (ara::ARAAudioModification*,
                                                                           ara::ARAPlaybackRegion* region)
{
    auto* clip = dynamic_cast<LoudnessARAPlaybackRegion*> (region);
    if (clip == nullptr)
        return;

    // A new clip takes its host name at once (its properties come with its creation).
    clip->takeHostName();

    // The new clip is excluded so that its own initial state cannot be chosen as the one to give
    // it.
    auto chosen = chooseState (createPersistentTargetState(), createPlayingTargetState (clip));
    // Nothing has been published or is playing, so the clip keeps the state it has.
    if (! chosen.parameters.isValid())
        return;

    clip->invalidateAnalysis();
    clip->applyTargetState (chosen);
    clip->restartLoading();
}

void LoudnessARAAudioModification::captureStateFromPlaybackRegion (LoudnessARAPlaybackRegion& clip)
{
    const auto published = clip.createTargetState();
    // The result must cover what the clips play together, not just the publishing clip. If none
    // plays a usable stretch, the whole source is taken.
    auto range = getPlayedSourceRange();
    if (range.isEmpty())
        range = { 0, std::max<std::int64_t> (getAudioSource()->getSampleCount(), 0) };

    // A running load works on a copy of the old state and would mark this target loaded with it
    // after the replacement below.
    stopLoadingThread();

    // The analysis stays empty, so publishing drops archived bytes: they belong to the previous
    // settings.
    PersistentState state;
    state.targetState = published;
    state.sourceRange = range;
    replacePersistentState (state);
    applyPersistentStateToSelf();

    // The publishing clip is skipped, as the state came from it.
    for (auto* sibling : getClips())
        if (sibling != &clip)
            sibling->reapplySavedState();

    // Copying the clip's finished render saves a second one; a refusal leads to an ordinary load.
    if (! takeOverRender (clip, getPersistentSourceRange()))
        restartLoading();

    notifyPersistentStateChanged();
}

// Installs a copy of the clip's frozen render as this target's result. Returns false when the
// render does not match exactly, and the caller then loads instead.
bool LoudnessARAAudioModification::takeOverRender (LoudnessARAPlaybackRegion& clip, juce::Range<std::int64_t> range)
{
    LoudnessAudioProcessor* processor = nullptr;
    {
        TargetProtector::Lock lock (target);
        processor = lock->currentProcessor;
    }
    if (processor == nullptr)
        return false;

    {
        const auto stored = createPersistentTargetState();
        // Only a frozen stage without a separate frozen tree qualifies.
        if (stored.stage != ARA_TARGET_STAGE_COMMITTED || stored.frozenParameters.isValid())
            return false;
    }

    // A clip still loading, or whose commit is out of date, has no render to give.
    if (clip.loadingThreadRunning || ! clip.isCommitCurrent())
        return false;

    LoudnessARAAudioSource* source = nullptr;
    juce::Range<std::int64_t> rendered;
    // The ranges must be equal, not merely overlap. If the clip rendered 0 to 48000 but the clips
    // together play 0 to 96000, its render lacks the second half and is refused.
    if (! clip.getCommittedRenderRange (source, rendered) || source != getLoudnessAudioSource() || rendered != range)
        return false;

    const auto length = clip.audioFile.getLength();
    // One rendered sample must stand for one source sample, so both length and rate have to agree.
    if (range.getLength() != length || clip.audioFile.getSampleRate() != getAudioSource()->getSampleRate())
        return false;

    // The copy is made before this target's locks are taken: a clip block on
    // the audio thread waits for the render lock, and must not wait for a copy.
    auto copy = clip.audioFile.copyARARenderBuffer (length);
    if (afterRenderCopy)
        afterRenderCopy();

    {
        // The loading lock is taken before the render lock; the failure path below releases them
        // in reverse, before invalidateAnalysis is called.
        LoadingLock loading (loadingResources);
        PluginProtector<RenderResources, true, std::mutex>::Lock render (renderResources);

        auto* state = getPlaybackState (processor, nullptr);
        if (state == nullptr || length < 1 || copy.getNumSamples() == 0)
        {
            render.unlock();
            loading.unlock();
            LoudnessARATarget::invalidateAnalysis();
            return false;
        }

        // The previous audio is closed before the clip's description, layout and buffer are put in
        // its place.
        closeLoadedAudio();
        audioFile.describeLoadedAudio (clip.audioFile);
        audioFile.prepareLoadedLayout (*state);
        audioFile.setARARender (std::move (copy));
        if (clip.engine.getCompensationLearn())
            takeOverLearnedCompensation (clip.engine, engine);
        audioFile.releaseARAInput();
        // Ready is set once the buffer is installed and the input released, still under both
        // locks.
        audioFile.getStateMachine().setState (AUDIO_FILE_STATE_READY);
        notifyLayoutChanged();
    }

    markCommitted();
    didLoadSourceRange (range);
    {
        PluginProtector<PersistentState, true, std::mutex>::Lock lock (persistentState);
        // A takeover counts as a new result, so getResultGeneration moves just as after a load.
        ++lock->revision;
    }
    loadStale = false;
    // Set after the range is recorded, because clips read this flag on the audio thread and go on
    // to use the range.
    loaded = true;
    prepareLoadedTargetPlaybackStates();
    return true;
}

//==============================================================================
std::vector<LoudnessARAPlaybackRegion*> LoudnessARAAudioModification::getClips() const
{
    std::vector<LoudnessARAPlaybackRegion*> clips;
    // Regions that are not this plug-in's clip type are left out.
    for (auto* region : getPlaybackRegions())
        if (auto* clip = dynamic_cast<LoudnessARAPlaybackRegion*> (region))
            clips.push_back (clip);
    return clips;
}

// The span from the earliest start to the latest end, gaps included: clips playing 0 to 1000 and
// 5000 to 6000 give 0 to 6000. Empty without a source or a usable clip.
juce::Range<std::int64_t> LoudnessARAAudioModification::getPlayedSourceRange()
{
    const auto* source = getAudioSource();
    if (source == nullptr)
        return {};

    const auto length = std::max<std::int64_t> (source->getSampleCount(), 0);
    const double rate = source->getSampleRate();

    juce::Range<std::int64_t> result;
    bool any = false;
    for (auto* clip : getClips())
    {
        auto start = LoudnessARAPlaybackRegion::toSamples (clip->getStartInAudioModificationTime(), rate);
        auto end = LoudnessARAPlaybackRegion::toSamples (clip->getEndInAudioModificationTime(), rate);
        if (start >= end)
            continue;
        // Clips may reach past the source: -200 to 500 over 400 samples becomes 0 to 400. One
        // lying wholly outside ends up empty and is skipped.
        start = std::max<std::int64_t> (start, 0);
        end = std::min (end, length);
        if (end <= start)
            continue;

        // The first clip sets the range directly; merging it with the initial 0 to 0 would pull
        // each span's start down to 0.
        result = any ? juce::Range<std::int64_t> (std::min (result.getStart(), start), std::max (result.getEnd(), end))
                     : juce::Range<std::int64_t> (start, end);
        any = true;
    }
    return result;
}

void LoudnessARAAudioModification::restoreStateFromArchive (const TargetState& state,
                                                            juce::Range<std::int64_t> sourceRange,
                                                            juce::MemoryBlock analysis)
{
    PersistentState restored;
    // Deep copies, so the caller's trees stay independent of the stored ones.
    restored.targetState = { deepCopy (state.parameters), deepCopy (state.frozenParameters), state.stage };
    restored.analysis = std::move (analysis);
    restored.sourceRange = sourceRange;

    stopLoadingThread();
    replacePersistentState (restored);
    applyPersistentStateToSelf();

    // Done after this target has its state, since clips reapply what is saved.
    for (auto* clip : getClips())
        clip->reapplySavedState();

    restartLoading();
}

juce::Range<std::int64_t> LoudnessARAAudioModification::getPersistentSourceRange()
{
    const auto length = std::max<std::int64_t> (getAudioSource()->getSampleCount(), 0);

    juce::Range<std::int64_t> stored;
    {
        PluginProtector<PersistentState, true, std::mutex>::Lock lock (persistentState);
        stored = lock->sourceRange;
    }

    if (stored.isEmpty())
        return { 0, length };

    // Over a source of 3000 samples, a stored 1000 to 5000 becomes 1000 to 3000. Over 500 samples
    // it becomes the empty 1000 to 1000, which startLoading refuses.
    const auto start = std::max<std::int64_t> (stored.getStart(), 0);
    const auto end = std::max (std::min (stored.getEnd(), length), start);
    return { start, end };
}

size_t LoudnessARAAudioModification::getPersistentAnalysisStateSize()
{
    PluginProtector<PersistentState, true, std::mutex>::Lock lock (persistentState);
    return lock->analysis.getSize();
}

bool LoudnessARAAudioModification::getARAAudioSourceRange (LoudnessARAAudioSource*& source,
                                                           juce::Range<std::int64_t>& range)
{
    source = getLoudnessAudioSource();
    if (source == nullptr)
        return false;
    range = getPersistentSourceRange();
    return ! range.isEmpty();
}

std::vector<LoudnessARATarget*> LoudnessARAAudioModification::getCommittedInputs()
{
    return { getLoudnessAudioSource() };
}

std::vector<LoudnessARARegionSequence*> LoudnessARAAudioModification::getRegionSequences()
{
    std::vector<LoudnessARARegionSequence*> tracks;
    for (auto* clip : getClips())
        if (auto* track = dynamic_cast<LoudnessARARegionSequence*> (clip->getRegionSequence()))
            if (std::find (tracks.begin(), tracks.end(), track) == tracks.end())
                tracks.push_back (track);
    return tracks;
}

juce::Range<std::int64_t> LoudnessARAAudioModification::getLoadedSourceRange()
{
    // A mutex of its own, so a reader does not wait for tree copies made under the persistent
    // state's lock.
    const std::lock_guard<std::mutex> lock (loadedSourceRangeMutex);
    return loadedSourceRange;
}

int LoudnessARAAudioModification::getResultGeneration()
{
    PluginProtector<PersistentState, true, std::mutex>::Lock lock (persistentState);
    return lock->revision;
}

void LoudnessARAAudioModification::didLoadSourceRange (juce::Range<std::int64_t> range)
{
    const std::lock_guard<std::mutex> lock (loadedSourceRangeMutex);
    loadedSourceRange = range;
}

//==============================================================================
void LoudnessARAAudioModification::restartLoading()
{
    auto* source = getAudioSource();
    if (source == nullptr || ! source->isSampleAccessEnabled() || ! hasPersistentState)
        return;

    // The processor is fetched under the target lock and used after its release. Without one there
    // is nothing to load for yet.
    LoudnessAudioProcessor* processor = nullptr;
    {
        TargetProtector::Lock lock (target);
        processor = lock->currentProcessor;
    }
    if (processor != nullptr)
        startLoading (processor);
}

void LoudnessARAAudioModification::startLoading (LoudnessAudioProcessor* processor)
{
    auto* source = getLoudnessAudioSource();
    if (source == nullptr || ! source->isSampleAccessEnabled() || isReady())
        return;

    if (deferWhileBusy (PENDING_UPDATE_RESTART_LOADING))
        return;

    // The conditions are tested again once the lock is held, as another load may have started or
    // finished since the first test.
    auto lock = tryLockToStartLoading();
    if (! lock.ownsLock() || loadingThreadRunning || isReady() || ! source->isSampleAccessEnabled())
        return;

    if (! holdsNoAudio())
        LoudnessARATarget::invalidateAnalysis();

    // State, range and inputs are gathered here and captured by value, so load does not see later
    // changes to them.
    auto state = createPersistentState();
    const auto range = getPersistentSourceRange();

    if (range.isEmpty() || ! state.targetState.parameters.isValid()
        || (state.targetState.stage != ARA_TARGET_STAGE_COMMITTED && state.analysis.getSize() == 0)
        || range.getLength() > longestLoad)
        return;

    auto inputs = getCommittedInputs();
    startLoadingThread (lock, processor, inputs,
                        [this, processor, state, range, inputs] { return load (processor, state, range, inputs); });
}

bool LoudnessARAAudioModification::load (LoudnessAudioProcessor* processor, PersistentState state,
                                         juce::Range<std::int64_t> range, std::vector<LoudnessARATarget*> inputs)
{
    auto* source = getLoudnessAudioSource();
    auto* playback = getPlaybackState (processor, nullptr);
    if (source == nullptr || playback == nullptr)
    {
        loaded = false;
        return false;
    }

    ARACommittedSourceReader committed (source, std::move (inputs));
    // With a source of 48000 samples and a range from 40000 of length 10000, 8000 are available
    // and the reader covers just those. A start past the end gives 0.
    const auto available = std::max<std::int64_t> (0, committed.lengthInSamples - range.getStart());
    // False leaves ownership with the local variable, which is declared first and so outlives this
    // reader.
    juce::AudioSubsectionReader reader (&committed, range.getStart(), std::min (range.getLength(), available), false);

    const auto result = loadPersistentTarget (*playback, reader, state.analysis, state.targetState.stage);
    if (! result.succeeded)
    {
        loaded = false;
        return false;
    }

    if (isCommitCurrent())
        audioFile.releaseARAInput();
    didLoadSourceRange (range);
    {
        PluginProtector<PersistentState, true, std::mutex>::Lock lock (persistentState);
        ++lock->revision;
        // Computed from the state as it is now, not from the copy this load started with.
        hasPersistentState = computeHasPersistentState (*lock);
    }
    loadStale = false;
    loaded = true;
    prepareLoadedTargetPlaybackStates();
    return true;
}

void LoudnessARAAudioModification::didFailLoading()
{
    bool frozen = false;
    {
        TargetProtector::Lock lock (target);
        frozen = lock->stage == ARA_TARGET_STAGE_COMMITTED;
    }
    // Only a frozen target is set back to none; the lock is released before the call.
    if (frozen)
        restoreARATargetStage (ARA_TARGET_STAGE_NONE, {});
}

void LoudnessARAAudioModification::rebuildForChangedInput()
{
    if (! hasPersistentState)
        return;
    // Deferral comes before any change, so a postponed rebuild leaves the present result in place.
    if (deferWhileBusy (PENDING_UPDATE_REBUILD_FOR_CHANGED_INPUT))
        return;

    stopLoadingThread();
    // Must be cleared before restarting: startLoading returns at once while isReady is true. The
    // stale mark stays until a load or takeover succeeds or the state is replaced.
    loaded = false;
    loadStale = true;
    restartLoading();
}

void LoudnessARAAudioModification::rebuildTargetsAbove()
{
    for (auto* track : getRegionSequences())
        track->rebuildForChangedInput();
}

void LoudnessARAAudioModification::notifyPersistentStateChanged()
{
    if (auto* controller = getDocument()->getDocumentController())
        controller->notifyAudioModificationContentChanged (*this, ara::ARAContentUpdateScopes::everythingIsAffected());
}

// Compares the span the clips now play with the stored one. Trimming the only clip from 0 to 48000
// down to 0 to 24000 stores the new range and rebuilds; moving it on the timeline changes nothing
// here.
void LoudnessARAAudioModification::rebuildForEditedSpan()
{
    const auto played = getPlayedSourceRange();
    // With no usable clip the stored range is kept.
    if (played.isEmpty())
        return;

    bool changed = false;
    {
        PluginProtector<PersistentState, true, std::mutex>::Lock lock (persistentState);
        const bool stored = lock->targetState.stage != ARA_TARGET_STAGE_NONE || lock->analysis.getSize() != 0;
        const auto length = std::max<std::int64_t> (getAudioSource()->getSampleCount(), 0);
        auto current = lock->sourceRange;
        // The same clamping as getPersistentSourceRange, written out because that method takes
        // this lock and a std::mutex cannot be locked twice by one thread.
        if (current.isEmpty())
            current = { 0, length };
        else
        {
            const auto start = std::max<std::int64_t> (current.getStart(), 0);
            current = { start, std::max (std::min (current.getEnd(), length), start) };
        }

        if (stored && current != played)
        {
            lock->sourceRange = played;
            changed = true;
        }
    }

    if (! changed)
        return;

    // Called after the lock is released, since the rebuild reads the persistent state under it.
    rebuildForChangedInput();

    for (auto* clip : getClips())
    {
        LoudnessARAAudioSource* source = nullptr;
        juce::Range<std::int64_t> range;
        clip->getARAAudioSourceRange (source, range);

        bool differs = false;
        {
            PluginProtector<LoudnessARAPlaybackRegion::ClipState, true, std::mutex>::Lock lock (clip->clipState);
            // Compared and recorded under one lock, so the next edit does not rebuild the clip
            // again for the same range.
            differs = lock->recordedSourceRange != range;
            if (differs)
                lock->recordedSourceRange = range;
        }
        if (differs)
            clip->rebuildForChangedInput();
    }

    bool frozen = false;
    {
        TargetProtector::Lock lock (target);
        frozen = lock->stage == ARA_TARGET_STAGE_COMMITTED;
    }
    // Tracks are rebuilt from here only if this target is frozen.
    if (frozen)
        rebuildTargetsAbove();
}

void LoudnessARAAudioModification::updateAudioSourceSamplesAccess (bool enabled)
{
    if (enabled)
    {
        if (! isReady())
            restartLoading();
        // Clips are asked without a readiness test here, unlike this target and the tracks.
        for (auto* clip : getClips())
            clip->restartLoading();
        for (auto* track : getRegionSequences())
            if (! track->isReady())
                track->restartLoading();
        return;
    }

    // Running loads read source samples, so they are stopped once access ends.
    stopLoadingThread();
    for (auto* clip : getClips())
    {
        // Only clips caught in mid-load are closed; finished results are kept.
        if (! clip->loadingThreadRunning)
            continue;
        clip->stopLoadingThread();
        clip->closeIncompleteLoad();
    }
    for (auto* track : getRegionSequences())
        track->stopLoadingThread();
}
