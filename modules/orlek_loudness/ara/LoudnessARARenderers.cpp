/*
 * Connects the host's ARA renderers to the loudness targets: the playback renderer mixes the
 * tracks of its regions into the output, and the editor renderer prepares, releases and resets the
 * document's targets. The playback renderer gathers tracks, modifications and sources from its
 * regions into lists of plain pointers, refreshed before use. Its processBlock holds the
 * controller's edit lock for reading while it mixes. In real time it gives silence if the lock is
 * taken; offline it waits for the lock and for pending loads. prepareToPlay must come first for
 * the targets to have playback resources.
 */
#include "ara/LoudnessARARenderers.h"

#include "ara/LoudnessARAAudioModification.h"
#include "ara/LoudnessARAAudioSource.h"
#include "ara/LoudnessARADocument.h"
#include "ara/LoudnessARADocumentController.h"
#include "ara/LoudnessARAPlaybackRegion.h"
#include "ara/LoudnessARARegionSequence.h"

#include "ara/ARADocumentController.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace
{
// Keeps the order of first appearance and drops null, so a failed dynamic_cast can be passed
// straight in. Several clips of one track thus give one entry, and the track is mixed once.
template <typename T>
void appendOnce (std::vector<T*>& list, T* item)
{
    if (item != nullptr && std::find (list.begin(), list.end(), item) == list.end())
        list.push_back (item);
}

// Returns null for a missing controller and for one whose specialisation is of another type, so
// callers have one check to make.
LoudnessARADocumentController* loudnessControllerOf (ara::ARADocumentController* controller)
{
    return controller != nullptr ? dynamic_cast<LoudnessARADocumentController*> (&controller->getSpecialisation())
                                 : nullptr;
}

// Holds the edit lock for reading until released or destroyed.
class ReadHold
{
public:
    // Creating the hold does not take the lock; that needs a successful tryTake.
    explicit ReadHold (juce::ReadWriteLock& l) : lock (l) {}
    ~ReadHold() { release(); }

    bool tryTake()
    {
        // Must not be called while the lock is held: a second entry would be counted by the lock,
        // but release gives back one.
        held = lock.tryEnterRead();
        return held;
    }

    void release()
    {
        // The flag makes a second release harmless, such as the destructor's after an explicit
        // one. An exitRead without a matching entry would upset the lock's count.
        if (held)
            lock.exitRead();
        held = false;
    }

private:
    juce::ReadWriteLock& lock;
    bool held = false;
};
} // namespace

//==============================================================================
LoudnessARAPlaybackRenderer::LoudnessARAPlaybackRenderer (ara::ARADocumentController* controller)
    : ara::ARAPlaybackRenderer (controller)
{
}

LoudnessARAPlaybackRenderer::~LoudnessARAPlaybackRenderer() = default;

LoudnessARADocumentController* LoudnessARAPlaybackRenderer::getLoudnessController() const noexcept
{
    return loudnessControllerOf (getDocumentController());
}

void LoudnessARAPlaybackRenderer::prepareToPlay (double sampleRate, int maximumSamplesPerBlock, int numChannels,
                                                 juce::AudioProcessor::ProcessingPrecision, bool)
{
    // The mix buffer gets its full size here, so that processBlock can shrink it for smaller
    // blocks without allocating.
    if (mixBuffer.getNumChannels() != numChannels || mixBuffer.getNumSamples() != maximumSamplesPerBlock)
        mixBuffer.setSize (numChannels, maximumSamplesPerBlock);

    if (processor == nullptr)
        return;

    updateTargets();

    // The targets are given this renderer as the user of their resources, and releaseResources
    // passes the same pointer to give them back.
    for (auto* track : regionSequences)
        track->prepareToPlay (processor, sampleRate, this);
    for (auto* modification : audioModifications)
        modification->prepareToPlay (processor, sampleRate, this);
    for (auto* source : audioSources)
        source->prepareToPlay (processor, sampleRate, this);
    for (auto* region : getPlaybackRegions())
        if (auto* clip = dynamic_cast<LoudnessARAPlaybackRegion*> (region))
            clip->prepareToPlay (processor, sampleRate, this);

    // Playback states follow once the targets above are prepared. Tracks and clips get one without
    // a placement; modifications and sources get one per clip, since two clips can play the same
    // modification at different positions.
    for (auto* track : regionSequences)
        track->preparePlayback (processor, nullptr);
    for (auto* region : getPlaybackRegions())
    {
        auto* clip = dynamic_cast<LoudnessARAPlaybackRegion*> (region);
        if (clip == nullptr)
            continue;
        clip->preparePlayback (processor, nullptr);
        if (auto* modification = clip->getLoudnessAudioModification())
        {
            modification->preparePlayback (processor, clip);
            if (auto* source = modification->getLoudnessAudioSource())
                source->preparePlayback (processor, clip);
        }
    }
}

void LoudnessARAPlaybackRenderer::releaseResources()
{
    if (processor != nullptr)
    {
        updateTargets();
        for (auto* track : regionSequences)
            track->releaseResources (processor, this);
        for (auto* modification : audioModifications)
            modification->releaseResources (processor, this);
        for (auto* source : audioSources)
            source->releaseResources (processor, this);
        for (auto* region : getPlaybackRegions())
            if (auto* clip = dynamic_cast<LoudnessARAPlaybackRegion*> (region))
                clip->releaseResources (processor, this);
    }

    // The lists hold plain pointers that the document may delete later, so they are emptied, even
    // without a processor.
    regionSequences.clear();
    audioModifications.clear();
    audioSources.clear();
    mixBuffer.setSize (0, 0);
}

void LoudnessARAPlaybackRenderer::updateRegionSequences()
{
    const auto& regions = getPlaybackRegions();
    regionSequences.clear();
    // There cannot be more tracks than regions, and clear keeps the capacity. Once grown, the list
    // is refilled in processBlock without allocating.
    if (regionSequences.capacity() < regions.size())
        regionSequences.reserve (regions.size());

    for (auto* region : regions)
        appendOnce (regionSequences, dynamic_cast<LoudnessARARegionSequence*> (region->getRegionSequence()));
}

void LoudnessARAPlaybackRenderer::updateTargets()
{
    // Refreshes the three lists together. Unlike updateRegionSequences it reserves nothing for the
    // other two, and processBlock calls it on the offline path alone.
    updateRegionSequences();

    audioModifications.clear();
    audioSources.clear();
    for (auto* region : getPlaybackRegions())
    {
        auto* modification = dynamic_cast<LoudnessARAAudioModification*> (region->getAudioModification());
        if (modification == nullptr)
            continue;
        appendOnce (audioModifications, modification);
        appendOnce (audioSources, modification->getLoudnessAudioSource());
    }
}

// Adds one target to a running answer: once something was found loading, the result stays true and
// the target is not asked.
bool LoudnessARAPlaybackRenderer::isPlayedTargetLoading (LoudnessARATarget* target, bool running)
{
    if (running)
        return true;
    if (target == nullptr || ! target->isLoadInProgress())
        return false;

    // A load that depends on a committed input which is neither ready nor loading cannot be
    // expected to finish. Counting it as loading would keep the offline loop in processBlock
    // waiting without end.
    for (auto* input : target->getCommittedInputs())
    {
        if (input == nullptr)
            continue;
        ARATargetStage stage = ARA_TARGET_STAGE_NONE;
        {
            LoudnessARATarget::TargetProtector::Lock lock (input->target);
            stage = lock->stage;
        }
        if (stage == ARA_TARGET_STAGE_COMMITTED && ! input->isReady() && ! input->isLoadInProgress())
            return false; // waits on a frozen input that is stuck
    }
    return true;
}

bool LoudnessARAPlaybackRenderer::anyPlayedTargetLoading()
{
    updateTargets();
    bool loading = false;
    for (auto* track : regionSequences)
        loading = isPlayedTargetLoading (track, loading);
    for (auto* modification : audioModifications)
        loading = isPlayedTargetLoading (modification, loading);
    for (auto* source : audioSources)
        loading = isPlayedTargetLoading (source, loading);
    for (auto* region : getPlaybackRegions())
        if (auto* clip = dynamic_cast<LoudnessARAPlaybackRegion*> (region))
            loading = isPlayedTargetLoading (clip, loading);
    return loading;
}

bool LoudnessARAPlaybackRenderer::processBlock (juce::AudioBuffer<float>& buffer,
                                                juce::AudioProcessor::Realtime realtime,
                                                const juce::AudioPlayHead::PositionInfo& position) noexcept
{
    // The output is silent from the start, so the early returns need not touch it. False means
    // there is no processor, controller or document to play from; a stopped transport or a taken
    // edit lock still returns true.
    if (! buffer.hasBeenCleared())
        buffer.clear();

    auto* controller = getLoudnessController();
    if (processor == nullptr || controller == nullptr || controller->getLoudnessDocument() == nullptr)
        return false;

    if (! position.getIsPlaying())
        return true;

    auto& editLock = controller->getEditLock();
    ReadHold hold (editLock);

    if (realtime == juce::AudioProcessor::Realtime::yes)
    {
        // One try and no waiting: while an edit holds the lock, the block is given up as silence
        // and the audio thread goes on.
        if (! hold.tryTake())
            return true;
    }
    else
    {
        // An offline render may take its time, so it waits until the loads it needs are done
        // instead of writing silence. Each pass takes the lock, starts what is pending and looks
        // for running loads.
        for (;;)
        {
            while (! hold.tryTake())
                std::this_thread::sleep_for (std::chrono::milliseconds (offlineLockRetryMs));

            // The lists are rebuilt on every pass, because an edit may have changed the document
            // while the lock was released.
            updateTargets();
            const auto restart = [] (LoudnessARATarget* target)
            {
                // The exchange takes the request and resets it in one step, so it leads to one
                // restart and not to another on each pass.
                if (target != nullptr && target->restartPending.exchange (false))
                    target->restartLoading();
            };
            for (auto* track : regionSequences)
                restart (track);
            for (auto* modification : audioModifications)
                restart (modification);
            for (auto* source : audioSources)
                restart (source);
            for (auto* region : getPlaybackRegions())
                if (auto* clip = dynamic_cast<LoudnessARAPlaybackRegion*> (region))
                    restart (clip);
            for (auto* region : getPlaybackRegions())
                if (auto* clip = dynamic_cast<LoudnessARAPlaybackRegion*> (region))
                    clip->startPendingChangeLoad();

            // The loop is left with the lock still held, so no edit can come between this check
            // and the mix. The hold gives it back when the function returns.
            if (! anyPlayedTargetLoading())
                break;

            // The lock is given up for the pause, so that an edit waiting for it can go ahead.
            hold.release();
            std::this_thread::sleep_for (std::chrono::milliseconds (offlineLoadingSleepMs));
        }
    }

    const int channels = buffer.getNumChannels();
    const int samples = buffer.getNumSamples();
    if (mixBuffer.getNumChannels() != channels || mixBuffer.getNumSamples() != samples)
        mixBuffer.setSize (channels, samples, false, false, true);

    updateRegionSequences();

    for (auto* track : regionSequences)
    {
        // A track may return without writing to its buffer. Without this clear the previous
        // track's audio would remain in it and be added a second time.
        mixBuffer.clear();
        track->processBlock (processor, mixBuffer, position, getPlaybackRegions());

        if (samples < 1 || channels < 1 || mixBuffer.hasBeenCleared())
            continue;

        // Tracks that stayed silent were skipped by their cleared flag. The first one with sound
        // is copied, which saves adding to zeros, and the next ones are added.
        const bool copy = buffer.hasBeenCleared();
        for (int c = 0; c < channels; ++c)
        {
            if (copy)
                buffer.copyFrom (c, 0, mixBuffer, c, 0, samples);
            else
                buffer.addFrom (c, 0, mixBuffer, c, 0, samples);
        }
    }

    return true;
}

//==============================================================================
LoudnessARAEditorRenderer::LoudnessARAEditorRenderer (ara::ARADocumentController* controller)
    : ara::ARAEditorRenderer (controller)
{
}

LoudnessARAEditorRenderer::~LoudnessARAEditorRenderer() = default;

void LoudnessARAEditorRenderer::prepareToPlay (double rate, int, int, juce::AudioProcessor::ProcessingPrecision, bool)
{
    // Rate and flag are set first because prepareTargets reads both.
    sampleRate = rate;
    prepared = true;
    prepareTargets();
}

void LoudnessARAEditorRenderer::releaseResources()
{
    releaseTargets();
    sampleRate = 0.0;
    prepared = false;
}

void LoudnessARAEditorRenderer::reset()
{
    resetTargets();
}

// Visits the modifications and then the track, clip and source targets. It walks over copies of
// the lists, so a visit that changes a list does not break the loop; the targets themselves have
// to live until it ends. Without a document or processor nothing is visited.
template <typename Visit>
void LoudnessARAEditorRenderer::forEachDocumentTarget (Visit&& visit)
{
    auto* controller = loudnessControllerOf (getDocumentController());
    auto* document = controller != nullptr ? controller->getLoudnessDocument() : nullptr;
    if (document == nullptr || processor == nullptr)
        return;

    for (auto* modification : std::vector<LoudnessARAAudioModification*> (document->audioModifications))
        if (modification != nullptr)
            visit (*modification);
    for (const auto* list : { &document->trackTargets, &document->clipTargets, &document->sourceTargets })
        for (auto* target : std::vector<LoudnessARATarget*> (*list))
            if (target != nullptr)
                visit (*target);
}

void LoudnessARAEditorRenderer::prepareTargets()
{
    // Before prepareToPlay and after releaseResources there is no valid rate, so a call at that
    // time does nothing.
    if (! prepared)
        return;
    forEachDocumentTarget ([this] (LoudnessARATarget& target) { target.prepareToPlay (processor, sampleRate, this); });
}

void LoudnessARAEditorRenderer::releaseTargets()
{
    forEachDocumentTarget ([this] (LoudnessARATarget& target) { target.releaseResources (processor, this); });
}

void LoudnessARAEditorRenderer::resetTargets()
{
    forEachDocumentTarget ([this] (LoudnessARATarget& target) { target.resetPlayback (processor); });
}
