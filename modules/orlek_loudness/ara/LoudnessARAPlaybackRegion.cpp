#include "ara/LoudnessARAPlaybackRegion.h"

#include "ara/LoudnessARAAudioModification.h"
#include "ara/LoudnessARADocument.h"

#include <algorithm>

LoudnessARAPlaybackRegion::LoudnessARAPlaybackRegion (ara::ARAAudioModification* modification,
                                                      ara::ARAPlaybackRegionHostRef regionHostRef)
    : ara::ARAPlaybackRegion (modification, regionHostRef)
{
}

LoudnessARAPlaybackRegion::~LoudnessARAPlaybackRegion()
{
    destroying = true;
    cancelPendingUpdate();
    stopEditorTaskThread (nullptr);
    stopLoadingThread();

    auto* owner = getLoudnessDocument();
    auto& list = owner->playbackRegions;
    if (std::find (list.begin(), list.end(), this) != list.end())
    {
        list.erase (std::remove (list.begin(), list.end(), this), list.end());
        owner->notifyTargetsChanged();
    }
    removeListener (this);
}

void LoudnessARAPlaybackRegion::willDestroyPlaybackRegion (ara::ARAPlaybackRegion*)
{
    getLoudnessDocument()->notifyDocumentListeners ([this] (LoudnessARADocumentListener& listener)
                                                    { listener.araPlaybackRegionWillBeDestroyed (this); });
}

LoudnessARADocument* LoudnessARAPlaybackRegion::getLoudnessDocument() const noexcept
{
    return static_cast<LoudnessARADocument*> (getDocument());
}

LoudnessARAAudioModification* LoudnessARAPlaybackRegion::getLoudnessAudioModification() const noexcept
{
    return dynamic_cast<LoudnessARAAudioModification*> (getAudioModification());
}
