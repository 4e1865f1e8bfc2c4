/*
 * Turns the document's own lists of model objects into the target lists and passes changes on to
 * the listeners. An added region goes through addLoudnessPlaybackRegion into notifyTargetsChanged,
 * which rebuilds the lists before it notifies, so listeners read the new state. The document is
 * also its own model listener, which is how new sources and tracks get their names and how its
 * coming destruction is announced.
 */
#include "ara/LoudnessARADocument.h"

#include "ara/LoudnessARAAudioModification.h"
#include "ara/LoudnessARAAudioSource.h"
#include "ara/LoudnessARAPlaybackRegion.h"
#include "ara/LoudnessARARegionSequence.h"

#include <algorithm>

namespace
{
template <typename Object>
void rebuild (std::vector<LoudnessARATarget*>& targets, const std::vector<Object*>& objects)
{
    // Null objects stay in as null entries, so index i means the same object in both lists;
    // readers have to check for null.
    targets.clear();
    targets.reserve (objects.size());
    for (auto* object : objects)
        targets.push_back (object != nullptr ? static_cast<LoudnessARATarget*> (object) : nullptr);
}
} // namespace

LoudnessARADocument::LoudnessARADocument (ara::ARADocumentController* documentController)
    : ara::ARADocument (documentController)
{
    addListener (this);
}

LoudnessARADocument::~LoudnessARADocument()
{
    removeListener (this);
}

void LoudnessARADocument::didAddAudioSourceToDocument (ara::ARADocument*, ara::ARAAudioSource* source)
{
    if (auto* target = dynamic_cast<LoudnessARAAudioSource*> (source))
        target->takeHostName();
}

void LoudnessARADocument::didAddRegionSequenceToDocument (ara::ARADocument*, ara::ARARegionSequence* sequence)
{
    if (auto* target = dynamic_cast<LoudnessARARegionSequence*> (sequence))
        target->takeHostName();
}

void LoudnessARADocument::willDestroyDocument (ara::ARADocument*)
{
    notifyDocumentListeners ([] (LoudnessARADocumentListener& listener) { listener.araDocumentWillBeDestroyed(); });
}

void LoudnessARADocument::notifyTargetsChanged()
{
    rebuild (trackTargets, regionSequences);
    rebuild (clipTargets, playbackRegions);
    rebuild (sourceTargets, audioSources);

    notifyDocumentListeners ([] (LoudnessARADocumentListener& listener) { listener.araTargetsChanged(); });
}

void LoudnessARADocument::addLoudnessPlaybackRegion (LoudnessARAPlaybackRegion* region)
{
    playbackRegions.push_back (region);
    notifyTargetsChanged();
}

bool LoudnessARADocument::isEditorTaskThreadRunning() const
{
    // The search ends at the first target whose task is not ARA_TARGET_TASK_NONE; three empty
    // lists give false.
    for (const auto* list : { &trackTargets, &clipTargets, &sourceTargets })
        for (auto* target : *list)
            if (target != nullptr && target->getEditorTask() != ARA_TARGET_TASK_NONE)
                return true;

    return false;
}

void LoudnessARADocument::addDocumentListener (LoudnessARADocumentListener* listener)
{
    Listeners::Lock lock (listeners);
    lock->push_back (listener);
}

void LoudnessARADocument::removeDocumentListener (LoudnessARADocumentListener* listener)
{
    // Waits until a running notification has released the shared lock, so a listener must not
    // remove itself from inside a callback.
    Listeners::Lock lock (listeners);
    lock->remove (listener);
}
