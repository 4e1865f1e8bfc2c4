/*
 * Plays one ARA track as the mix of its clips, either live or from a render prepared on a loading
 * thread, and keeps the state by which an archive can find the track again. capturePersistentState
 * stores identity and target state under persistentStateMutex. Host edits come in through
 * rebuildForEditedPlacement, which passes through rebuildForChangedInput and restartLoading to
 * startLoading; load then works on copies of that state and sets loaded. processBlock reads loaded
 * and hasPersistentState to choose between the render, silence and the live mix. A load starts
 * only while the stored identity still matches the clips' present placement.
 */
#include "ara/LoudnessARARegionSequence.h"

#include "ara/ARARegionSequenceReader.h"
#include "ara/LoudnessARAAudioModification.h"
#include "ara/LoudnessARAAudioSource.h"
#include "ara/LoudnessARADocument.h"
#include "ara/LoudnessARAPlaybackRegion.h"
#include "processor/LoudnessAudioProcessor.h"

#include "ara/ARADocumentController.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <shared_mutex>
#include <tuple>

namespace
{
using RenderLock = PluginProtector<LoudnessARATarget::RenderResources, true, std::mutex>::Lock;

// A ValueTree is a handle to shared nodes, so a plain copy would still see later edits of the
// original. createCopy gives the receiver a tree of its own that another thread can read.
juce::ValueTree deepCopySequenceTree (const juce::ValueTree& tree)
{
    return tree.isValid() ? tree.createCopy() : juce::ValueTree();
}

// JUCE keeps a flag for a buffer that holds nothing but zeros. Testing it first saves writing the
// zeros again on the audio thread.
void clearSequenceUnlessClear (juce::AudioBuffer<float>& buffer)
{
    if (! buffer.hasBeenCleared())
        buffer.clear();
}
} // namespace

//==============================================================================
LoudnessARARegionSequence::ArchiveIdentity LoudnessARARegionSequence::createArchiveIdentity() const
{
    // An identity without regions is the sign for "cannot be matched": getArchiveMatchScore
    // answers -1 for it and startLoading refuses it. The early returns below rely on that.
    ArchiveIdentity identity;
    identity.name = getName().value_or (std::string());
    identity.orderIndex = getOrderIndex();

    for (auto* region : getPlaybackRegions())
    {
        if (region == nullptr)
            continue;

        auto* modification = region->getAudioModification();
        // One clip without a modification or persistent ID empties the whole identity. Leaving out
        // just that clip would describe a different, smaller track, which could then match the
        // wrong archive entry.
        if (modification == nullptr || modification->getPersistentID().empty())
            return {};

        RegionDescriptor descriptor { modification->getPersistentID(),
                                      region->getStartInAudioModificationTime(),
                                      region->getDurationInAudioModificationTime(),
                                      region->getStartInPlaybackTime(),
                                      region->getDurationInPlaybackTime(),
                                      (std::int32_t) (region->getTransformationFlags() & 0xf) };

        // The isfinite test is needed beside the comparison because infinity is greater than zero
        // as well. A clip with a zero, negative or non-finite duration, or with one of the four
        // masked transformation flags set, leaves the track without an identity.
        const auto validDuration = [] (double d) { return std::isfinite (d) && d > 0.0; };
        if (! std::isfinite (descriptor.startInModificationTime) || ! std::isfinite (descriptor.startInPlaybackTime)
            || ! validDuration (descriptor.durationInModificationTime)
            || ! validDuration (descriptor.durationInPlaybackTime) || descriptor.transformationFlags != 0)
            return {};

        identity.regions.push_back (std::move (descriptor));
    }

    // getArchiveMatchScore and rebuildForEditedPlacement compare regions index by index, so an
    // identity has to be put in its canonical form before it is returned.
    identity.canonicalize();
    return identity;
}

// Rates an archived identity against the track as it is now. Geometry decides whether there is a
// match at all; name and order index then rank the candidates, the name weighing more. With equal
// geometry and name but order index 4 against 5 the score is 2 + 0 = 2; equal geometry alone gives
// 0, which still counts as a match, and -1 means none.
int LoudnessARARegionSequence::getArchiveMatchScore (const ArchiveIdentity& archived) const
{
    const auto current = createArchiveIdentity();
    if (current.regions.empty() || current.regions.size() != archived.regions.size())
        return -1;

    for (size_t k = 0; k < current.regions.size(); ++k)
        if (! current.regions[k].geometryMatches (archived.regions[k]))
            return -1;

    return (current.name == archived.name ? 2 : 0) + (current.orderIndex == archived.orderIndex ? 1 : 0);
}

//==============================================================================
LoudnessARARegionSequence::LoudnessARARegionSequence (ara::ARADocument* owningDocument,
                                                      ara::ARARegionSequenceHostRef sequenceHostRef)
    : ara::ARARegionSequence (owningDocument, sequenceHostRef)
{
    // The track enters itself in the document's list before the change is announced, so that
    // whoever reads the list on the notification finds it there. The destructor undoes both the
    // entry and the listener.
    auto* owner = getLoudnessDocument();
    owner->regionSequences.push_back (this);
    owner->notifyTargetsChanged();
    addListener (this);
}

LoudnessARARegionSequence::~LoudnessARARegionSequence()
{
    // Deferred updates, the editor task and the loading thread have to end first: the load
    // function runs on this object and uses its members, which are gone once the destructor body
    // is left.
    stopDeferredUpdates();
    stopEditorTaskThread (nullptr);
    stopLoadingThread();

    auto* owner = getLoudnessDocument();
    auto& list = owner->regionSequences;
    list.erase (std::remove (list.begin(), list.end(), this), list.end());
    owner->notifyTargetsChanged();
    removeListener (this);
}

LoudnessARADocument* LoudnessARARegionSequence::getLoudnessDocument() const noexcept
{
    // The cast is unchecked, so a track may only be created in a document that is a
    // LoudnessARADocument.
    return static_cast<LoudnessARADocument*> (getDocument());
}

std::vector<LoudnessARAPlaybackRegion*> LoudnessARARegionSequence::getClips() const
{
    // Regions of another type are left out without notice. A caller that needs the complete track
    // has to compare the size with getPlaybackRegions(), as getARAAudioSourceRange does.
    std::vector<LoudnessARAPlaybackRegion*> clips;
    for (auto* region : getPlaybackRegions())
        if (auto* clip = dynamic_cast<LoudnessARAPlaybackRegion*> (region))
            clips.push_back (clip);
    return clips;
}

//==============================================================================
LoudnessARARegionSequence::PersistentState LoudnessARARegionSequence::createPersistentState()
{
    // The copy is made field by field under the mutex because the trees need a deep copy. The
    // result shares no tree nodes with persistentState, so startLoading can hand it to the loading
    // thread without holding the lock.
    const std::lock_guard<std::mutex> lock (persistentStateMutex);
    PersistentState copy;
    copy.identity = persistentState.identity;
    copy.targetState = { deepCopySequenceTree (persistentState.targetState.parameters),
                         deepCopySequenceTree (persistentState.targetState.frozenParameters), persistentState.targetState.stage };
    copy.analysis = persistentState.analysis;
    return copy;
}

void LoudnessARARegionSequence::capturePersistentState()
{
    // The entry is built before the mutex is taken, which keeps the locked part down to a flag and
    // a move. Its analysis stays empty, and it replaces the stored state as a whole.
    PersistentState entry;
    entry.identity = createArchiveIdentity();
    entry.targetState = createTargetState();

    // The track counts as loaded when it has a stage, an identity, valid parameters and audio in
    // its engine. If one of these is lacking, loaded becomes false, and with a stage set isReady
    // then reports false.
    const bool ready = entry.targetState.stage != ARA_TARGET_STAGE_NONE && ! entry.identity.regions.empty()
                       && entry.targetState.parameters.isValid() && holdsLoadedAudio();

    loadStale = false;
    {
        const std::lock_guard<std::mutex> lock (persistentStateMutex);
        hasPersistentState = entry.targetState.stage != ARA_TARGET_STAGE_NONE;
        persistentState = std::move (entry);
    }

    loaded = ready;
    if (ready)
        notifyPersistentStateChanged();
}

void LoudnessARARegionSequence::rebuildForEditedPlacement()
{
    // The exchange reads and resets the flag in one step, so a clip's removal is answered once,
    // even when this call returns early because nothing is stored.
    const bool clipLeft = clipLeftInEdit.exchange (false);
    auto current = createArchiveIdentity();
    {
        // The lock must end before rebuildForChangedInput: that call can reach
        // createPersistentState, which takes the same mutex, and a std::mutex locked twice by one
        // thread is undefined behaviour.
        const std::lock_guard<std::mutex> lock (persistentStateMutex);
        if (persistentState.targetState.stage == ARA_TARGET_STAGE_NONE && persistentState.analysis.getSize() == 0)
            return;

        const auto& stored = persistentState.identity.regions;
        bool same = stored.size() == current.regions.size();
        for (size_t k = 0; same && k < stored.size(); ++k)
            same = stored[k].geometryMatches (current.regions[k]);

        // The new placement has to be stored before the rebuild, because startLoading compares the
        // stored identity with the current one and would refuse the old placement. With equal
        // geometry and no clip removed there is nothing to do.
        if (! same)
            persistentState.identity = std::move (current);
        else if (! clipLeft)
            return;
    }

    // The same placements by other clips: a load the removal stopped has to run
    // again (for the clips the track has now), or the track stays silent.
    rebuildForChangedInput();
}

//==============================================================================
LoudnessARARegionSequence::ReaderInput LoudnessARARegionSequence::createReaderInput (double sampleRate)
{
    // The rate is taken from the argument, else from the target, else from the source of the first
    // clip. With no rate from the first two and sources at 44100 and 48000 in that order, the mix
    // is read at 44100. The negated comparison also turns away NaN.
    if (! (sampleRate > 0.0))
    {
        TargetProtector::Lock lock (target);
        sampleRate = lock->sampleRate;
    }

    ReaderInput input;
    input.sampleRate = sampleRate;
    for (auto* region : getPlaybackRegions())
    {
        auto* clip = dynamic_cast<LoudnessARAPlaybackRegion*> (region);
        // One clip without a readable source gives back an empty input, so the track is not loaded
        // with a clip missing from its mix.
        if (clip == nullptr || clip->getAudioModification() == nullptr
            || clip->getAudioModification()->getAudioSource() == nullptr)
            return {};

        const auto* source = clip->getAudioModification()->getAudioSource();
        input.regions.push_back (clip);
        if (! (input.sampleRate > 0.0))
            input.sampleRate = source->getSampleRate();
        // The widest source sets the channel count: a mono and a stereo clip give 2. A track
        // without clips stays at 0 and returns the empty input below.
        input.channelCount = std::max (input.channelCount, (int) source->getChannelCount());
    }

    if (input.channelCount < 1 || ! (input.sampleRate > 0.0))
        return {};
    return input;
}

bool LoudnessARARegionSequence::hasAudioSourceSamplesAccess() const
{
    // A track without clips answers false, since there is nothing to read. Otherwise a single
    // source whose sample access is off is enough to hold back the load.
    const auto& regions = getPlaybackRegions();
    if (regions.empty())
        return false;

    for (auto* region : regions)
    {
        auto* modification = region->getAudioModification();
        if (modification == nullptr || modification->getAudioSource() == nullptr
            || ! modification->getAudioSource()->isSampleAccessEnabled())
            return false;
    }
    return true;
}

bool LoudnessARARegionSequence::isReady()
{
    // A track without persistent state has nothing to load and therefore counts as ready, which
    // also makes startLoading return at once for it.
    return hasPersistentState ? loaded.load() : true;
}

bool LoudnessARARegionSequence::hasAudioToProcess()
{
    return ! createReaderInput (0.0).regions.empty();
}

void LoudnessARARegionSequence::restartLoading()
{
    // The processor is copied out under the lock, and the lock ends before startLoading, whose
    // createReaderInput locks the target again. Without a processor, sample access or stored state
    // nothing is started.
    LoudnessAudioProcessor* processor = nullptr;
    {
        TargetProtector::Lock lock (target);
        processor = lock->currentProcessor;
    }
    if (processor != nullptr && hasAudioSourceSamplesAccess() && hasPersistentState)
        startLoading (processor);
}

void LoudnessARARegionSequence::startLoading (LoudnessAudioProcessor* processor)
{
    // Starts the background load if the track has a stored state that is not loaded yet. Each
    // early return leaves the track not ready, so a later restart can try again, apart from the
    // case where it is ready already.
    if (! hasAudioSourceSamplesAccess() || isReady())
        return;

    if (deferWhileBusy (PENDING_UPDATE_RESTART_LOADING))
        return;

    auto lock = tryLockToStartLoading();
    // The conditions are tested again under the lock, because they may have changed since the
    // first test. A load that is already running is left alone.
    if (! lock.ownsLock() || loadingThreadRunning || isReady() || ! hasAudioSourceSamplesAccess())
        return;

    // Audio from an earlier load is dropped before the new one starts. The qualified name picks
    // the base class version and not this class's override, which calls closeLoadedEngine.
    if (! holdsNoAudio())
        LoudnessARATarget::invalidateAnalysis();

    // The state must hold a stage or an analysis, valid parameters and a placement. A score below
    // 0 means the clips no longer lie where the state says, so its result would not fit them.
    auto state = createPersistentState();
    if ((state.targetState.stage == ARA_TARGET_STAGE_NONE && state.analysis.getSize() == 0)
        || ! state.targetState.parameters.isValid() || state.identity.regions.empty()
        || getArchiveMatchScore (state.identity) < 0)
        return;

    auto input = createReaderInput (0.0);
    if (input.regions.empty())
        return;

    {
        // The length must fit a 32-bit sample count: 2147483647 samples, about 12.4 hours at 48000
        // Hz. The probe reader is gone when this block ends; load creates its own on the loading
        // thread.
        ARARegionSequenceReader probe (input.sampleRate, input.channelCount, input.regions);
        if (probe.lengthInSamples < 1 || probe.lengthInSamples > std::numeric_limits<std::int32_t>::max())
            return;
    }

    // State and input are captured by value, so later changes of persistentState do not reach the
    // running load. The clip pointers in input are plain pointers, however, which is why removing
    // a clip stops this thread.
    startLoadingThread (lock, processor, getCommittedInputs(),
                        [this, processor, state, input] { return load (processor, state, input); });
}

bool LoudnessARARegionSequence::load (LoudnessAudioProcessor* processor, PersistentState state, ReaderInput input)
{
    // Runs on the loading thread. When there is no playback state or the load fails, loaded stays
    // false, and a track with persistent state then plays silence instead of its live clips.
    auto* playback = getPlaybackState (processor, nullptr);
    if (playback == nullptr)
    {
        loaded = false;
        return false;
    }

    ARARegionSequenceReader reader (input.sampleRate, input.channelCount, input.regions);
    const auto result = loadPersistentTarget (*playback, reader, state.analysis, state.targetState.stage);
    if (! result.succeeded)
    {
        loaded = false;
        return false;
    }

    loadStale = false;
    loaded = true;
    prepareLoadedTargetPlaybackStates();
    return true;
}

bool LoudnessARARegionSequence::getARAAudioSourceRange (LoudnessARAAudioSource*& source,
                                                        juce::Range<std::int64_t>& range)
{
    // Finds the one source the whole track plays and the span it uses there. It fails if a region
    // is no clip target, if a clip lacks a source, or if two clips with audio use different
    // sources. The output arguments are written only on success.
    const auto clips = getClips();
    if (clips.empty() || clips.size() != getPlaybackRegions().size())
        return false;

    LoudnessARAAudioSource* shared = nullptr;
    juce::Range<std::int64_t> united;
    for (auto* clip : clips)
    {
        auto* own = clip->getLoudnessAudioSource();
        if (clip->getAudioModification() == nullptr || own == nullptr)
            return false;

        const auto r = clip->getSourceSampleRange (own->getSampleRate());
        if (r.isEmpty())
            continue;
        if (shared != nullptr && shared != own)
            return false;
        // The first non-empty range is taken as it is, since a union with the default range 0..0
        // would stretch it down to 0. The union includes gaps: 1000..5000 and 8000..9000 give
        // 1000..9000.
        united = shared == nullptr ? r : united.getUnionWith (r);
        shared = own;
    }

    if (shared == nullptr || united.isEmpty())
        return false;
    source = shared;
    range = united;
    return true;
}

std::vector<LoudnessARATarget*> LoudnessARARegionSequence::getCommittedInputs()
{
    // Lists source and modification for each clip, the source first. Clips that share a
    // modification repeat the pair, and a source can be null, so users of the list have to check
    // its entries.
    std::vector<LoudnessARATarget*> inputs;
    for (auto* clip : getClips())
    {
        auto* modification = clip->getLoudnessAudioModification();
        if (modification == nullptr)
            continue;
        inputs.push_back (modification->getLoudnessAudioSource());
        inputs.push_back (modification);
    }
    return inputs;
}

void LoudnessARARegionSequence::rebuildForChangedInput()
{
    if (deferWhileBusy (PENDING_UPDATE_REBUILD_FOR_CHANGED_INPUT))
        return;

    // Without persistent state the track is mixed live, so no load follows; audio still held from
    // before is merely dropped.
    if (! hasPersistentState)
    {
        if (! holdsNoAudio())
            invalidateAnalysis();
        return;
    }

    // The thread must have stopped before loaded is reset, because a load that finishes in between
    // would set it to true again. With loaded false, isReady lets restartLoading through.
    stopLoadingThread();
    loaded = false;
    loadStale = true;
    restartLoading();
}

std::string LoudnessARARegionSequence::formatStart (double seconds)
{
    // Whole hours are taken off first, then minutes, and fractions are cut: 3725.9 leaves 125.9
    // after one hour and 5.9 after two minutes, giving 01:02:05. As floor rounds down, a start at
    // -1 second gives -1:59:59.
    const auto hours = std::floor (seconds / 3600.0);
    const auto rest = seconds - 3600.0 * hours;
    const auto minutes = std::floor (rest / 60.0);
    const auto secs = std::floor (rest - 60.0 * minutes);
    char text[64];
    std::snprintf (text, sizeof (text), "%02lld:%02lld:%02lld", (long long) hours, (long long) minutes,
                   (long long) secs);
    return text;
}

std::vector<LoudnessARATarget::ARATargetListEntry> LoudnessARARegionSequence::getARATargetListEntries()
{
    auto clips = getClips();

    // Names are counted before labels are made, so that the first of two equal names gets its
    // start time as well. Two clips called Voice at 5 and 65 seconds end in 00:00:05 and 00:01:05;
    // a name used once stays bare.
    std::map<std::string, int> counts;
    std::vector<std::string> names;
    for (auto* clip : clips)
        ++counts[clip->getARATargetName()];

    // Entries follow the timeline. The stable sort leaves clips with the same start in the track's
    // order, so the list does not change between calls.
    std::stable_sort (clips.begin(), clips.end(), [] (const LoudnessARAPlaybackRegion* a, const LoudnessARAPlaybackRegion* b)
                      { return a->getStartInPlaybackTime() < b->getStartInPlaybackTime(); });

    std::vector<ARATargetListEntry> entries;
    for (auto* clip : clips)
    {
        auto label = clip->getARATargetName();
        if (counts[label] >= 2)
            label += " \xc2\xb7 " + formatStart (clip->getStartInPlaybackTime());
        entries.push_back ({ clip, label });
    }
    return entries;
}

bool LoudnessARARegionSequence::isARATargetStarted()
{
    return LoudnessARATarget::isARATargetStarted() || hasPersistentState;
}

void LoudnessARARegionSequence::notifyPersistentStateChanged()
{
    auto* controller = getDocument()->getDocumentController();
    if (controller == nullptr)
        return;
    for (auto* region : getPlaybackRegions())
        controller->notifyPlaybackRegionContentChanged (*region, ara::ARAContentUpdateScopes::everythingIsAffected());
}

void LoudnessARARegionSequence::takeHostName()
{
    setARATargetName (getName().has_value() && ! getName()->empty() ? *getName() : std::string ("Unknown"));
}

void LoudnessARARegionSequence::didUpdateRegionSequenceProperties (ara::ARARegionSequence*)
{
    // The name is taken over before the document is notified, so that listeners read the new one.
    takeHostName();
    getLoudnessDocument()->notifyTargetsChanged();
}

void LoudnessARARegionSequence::didAddPlaybackRegionToRegionSequence (ara::ARARegionSequence*,
                                                                      ara::ARAPlaybackRegion* region)
{
    if (auto* clip = dynamic_cast<LoudnessARAPlaybackRegion*> (region))
        getLoudnessDocument()->addLoudnessPlaybackRegion (clip);
}

void LoudnessARARegionSequence::willRemovePlaybackRegionFromRegionSequence (ara::ARARegionSequence*,
                                                                            ara::ARAPlaybackRegion* region)
{
    auto* owner = getLoudnessDocument();

    // No task may go on working on a stack that loses a clip.
    for (const auto* list : { &owner->trackTargets, &owner->clipTargets, &owner->sourceTargets })
        for (auto* level : *list)
            if (level != nullptr)
                level->stopEditorTaskThread (nullptr);

    // The clip leaves the document's list before the change is announced. Its placement playback
    // is released while the clip still leads to its modification and source.
    if (auto* clip = dynamic_cast<LoudnessARAPlaybackRegion*> (region))
    {
        auto& clips = owner->playbackRegions;
        clips.erase (std::remove (clips.begin(), clips.end(), clip), clips.end());
        owner->notifyTargetsChanged();

        if (auto* modification = clip->getLoudnessAudioModification())
        {
            modification->releasePlacementPlayback (clip);
            if (auto* source = dynamic_cast<LoudnessARAAudioSource*> (modification->getAudioSource()))
                source->releasePlacementPlayback (clip);
        }
    }

    // A running load holds plain pointers to this track's clips, so it has to end before the clip
    // goes. The flag makes rebuildForEditedPlacement load again even if the remaining placement
    // equals the stored one.
    stopLoadingThread();
    clipLeftInEdit = true;
}

//==============================================================================
// Audio thread. Every lock is held by a guard, so that each early return
// releases what it took.
void LoudnessARARegionSequence::processBlock (LoudnessAudioProcessor* processor, juce::AudioBuffer<float>& buffer,
                                              const juce::AudioPlayHead::PositionInfo& position,
                                              const std::vector<ara::ARAPlaybackRegion*>& regions)
{
    // A position without a sample time counts as 0. Near the top of the 64-bit range the end stays
    // at the start, which makes the block empty instead of overflowing.
    const std::int64_t blockStart = position.getTimeInSamples().orFallback (0);
    std::int64_t blockEnd = blockStart;
    if (blockStart <= std::numeric_limits<std::int64_t>::max() - buffer.getNumSamples())
        blockEnd = blockStart + buffer.getNumSamples();

    const auto& all = getPlaybackRegions();
    const auto& toPlay = regions.empty() ? all : regions;

    // The audio thread does not wait here: while a task holds the lock exclusively, the block is
    // silent.
    std::shared_lock<std::shared_mutex> task (taskLock, std::try_to_lock);
    if (! task.owns_lock())
    {
        clearSequenceUnlessClear (buffer);
        return;
    }

    {
        // This scope ends before the live mix further down takes the render resources again.
        LoadingLock loading (loadingResources, std::try_to_lock);
        RenderLock render (renderResources);

        if (loading.ownsLock() && holdsLoadedAudio())
        {
            const double fileRate = audioFile.getSampleRate();
            double P = 0.0;
            {
                TargetProtector::Lock lock (target);
                P = lock->sampleRate;
            }
            // The playback rate P comes from the target, else from the processor, else from the
            // loaded file. Ranges below are counted in samples at P.
            if (! (P > 0.0))
                P = processor != nullptr && processor->getSampleRate() > 0.0 ? processor->getSampleRate() : fileRate;

            if (fileRate > 0.0 && P > 0.0)
            {
                // The returns from here to the render leave the buffer as it came in, so the
                // caller has to pass a cleared one, as the playback renderer does.
                if (all.empty())
                    return;

                // U spans the whole track and S the clips played here. With U 48000..480000, S
                // 240000..480000 and a block 239900..240412, the block is rendered in full from
                // position 239900 - 48000 = 191900 in the track, and its first 100 samples are
                // then silenced, as hearing starts at 240000.
                juce::Range<std::int64_t> U, S;
                bool anyU = false, anyS = false;
                int n = 0;
                for (auto* region : all)
                {
                    auto* clip = dynamic_cast<LoudnessARAPlaybackRegion*> (region);
                    if (clip == nullptr)
                        continue;
                    const auto r = clip->getPlaybackSampleRange (P);
                    if (r.isEmpty())
                        continue;
                    U = anyU ? U.getUnionWith (r) : r;
                    anyU = true;
                }
                if (! anyU)
                    return;

                for (auto* region : toPlay)
                {
                    auto* clip = dynamic_cast<LoudnessARAPlaybackRegion*> (region);
                    // The caller passes one region list for several tracks, so regions of other
                    // tracks are skipped.
                    if (clip == nullptr || region->getRegionSequence() != this)
                        continue;
                    ++n;
                    const auto r = clip->getPlaybackSampleRange (P);
                    if (r.isEmpty())
                        continue;
                    S = anyS ? S.getUnionWith (r) : r;
                    anyS = true;
                }
                if (! anyS)
                    return;

                // The track's render runs from the track's start, also for an
                // instance whose clips start later: the leveler then arrives at
                // those clips as the track's Freeze does, instead of starting
                // cold where they join. Only their span is heard.
                const auto renderStart = std::max (U.getStart(), blockStart);
                const auto renderEnd = std::min (std::max (std::min (U.getEnd(), S.getEnd()),
                                                           std::max (U.getStart(), S.getStart())),
                                                 blockEnd);
                if (renderStart >= renderEnd)
                    return;
                const auto heardStart = std::clamp (S.getStart(), renderStart, renderEnd);

                auto* state = getPlaybackState (processor, nullptr);
                if (state != nullptr)
                {
                    // The keys name the clips this instance plays. They stay empty when it plays
                    // the complete track, and are rebuilt for each block because the list can
                    // change.
                    state->shareKeys.clear();
                    if (n < (int) all.size())
                        for (auto* region : toPlay)
                            if (region->getRegionSequence() == this)
                                if (auto* clip = dynamic_cast<LoudnessARAPlaybackRegion*> (region))
                                    state->shareKeys.push_back (ARARegionSequenceReader::identityOf (clip));

                    clearSequenceUnlessClear (buffer);
                    if (renderLoadedTargetBlock (buffer, *render, *state,
                                                 { (int) (renderStart - blockStart), (int) (renderEnd - blockStart) },
                                                 renderStart - U.getStart(), P, fileRate, 0))
                    {
                        // Before the clips played here the render holds only
                        // their (silent) share, or the other clips' audio where
                        // no share is kept: neither is heard.
                        if (heardStart == renderEnd)
                            buffer.clear();
                        else if (heardStart > renderStart && ! buffer.hasBeenCleared())
                            for (int c = 0; c < buffer.getNumChannels(); ++c)
                                buffer.clear (c, (int) (renderStart - blockStart), (int) (heardStart - renderStart));
                        return;
                    }
                }
            }
        }
        else if (! loading.ownsLock() && (loadingThreadRunning || loaded))
        {
            // Its result is being replaced: silence, never the live mix.
            clearSequenceUnlessClear (buffer);
            return;
        }
    }

    // Reached when no render could be played. A track with persistent state stays silent; the
    // others go on to mix their clips live.
    clearSequenceUnlessClear (buffer);
    if (hasPersistentState)
        return;

    RenderLock render (renderResources);
    auto& scratch = render->buffer;
    // The last argument lets the buffer keep its memory when it is large enough, so the audio
    // thread allocates only when the size grows.
    scratch.setSize (buffer.getNumChannels(), buffer.getNumSamples(), false, false, true);

    for (auto* region : toPlay)
    {
        auto* clip = dynamic_cast<LoudnessARAPlaybackRegion*> (region);
        if (clip == nullptr || region->getRegionSequence() != this)
            continue;

        clearSequenceUnlessClear (scratch);
        clip->processBlock (processor, scratch, position);

        if (buffer.getNumChannels() < 1 || buffer.getNumSamples() < 1 || scratch.hasBeenCleared())
            continue;

        // The first clip with sound is copied and later ones are added. The flag is read before
        // the channel loop because writing the first channel resets it.
        const bool copy = buffer.hasBeenCleared();
        for (int c = 0; c < buffer.getNumChannels(); ++c)
        {
            if (copy)
                buffer.copyFrom (c, 0, scratch, c, 0, buffer.getNumSamples());
            else
                buffer.addFrom (c, 0, scratch, c, 0, buffer.getNumSamples());
        }
    }
}
