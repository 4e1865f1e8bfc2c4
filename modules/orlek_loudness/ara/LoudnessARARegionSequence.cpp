#include "ara/LoudnessARARegionSequence.h"

#include "ara/LoudnessARAAudioModification.h"
#include "ara/LoudnessARAAudioSource.h"
#include "ara/LoudnessARADocument.h"
#include "ara/LoudnessARAPlaybackRegion.h"

#include <algorithm>

LoudnessARARegionSequence::LoudnessARARegionSequence (ara::ARADocument* owningDocument,
                                                      ara::ARARegionSequenceHostRef sequenceHostRef)
    : ara::ARARegionSequence (owningDocument, sequenceHostRef)
{
    auto* owner = getLoudnessDocument();
    owner->regionSequences.push_back (this);
    owner->notifyTargetsChanged();
    addListener (this);
}

LoudnessARARegionSequence::~LoudnessARARegionSequence()
{
    destroying = true;
    cancelPendingUpdate();
    stopEditorTaskThread (nullptr);
    stopLoadingThread();

    auto* owner = getLoudnessDocument();
    auto& list = owner->regionSequences;
    list.erase (std::remove (list.begin(), list.end(), this), list.end());
    owner->notifyTargetsChanged();
    removeListener (this);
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

    stopLoadingThread();
}

LoudnessARADocument* LoudnessARARegionSequence::getLoudnessDocument() const noexcept
{
    return static_cast<LoudnessARADocument*> (getDocument());
}
