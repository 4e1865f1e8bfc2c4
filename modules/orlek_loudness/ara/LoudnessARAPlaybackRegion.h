// The target of one ARA playback region: the level "Clip". It enters the
// document's clip list only when a track receives it (never at creation), and
// tells the document's listeners before the host destroys it.
#pragma once

#include "ara/LoudnessARATarget.h"
#include "core/PluginTrace.h"

#include "ara/ARAModel.h"

class LoudnessARADocument;
class LoudnessARAAudioModification;

class LoudnessARAPlaybackRegion : public PluginTrace<LoudnessARAPlaybackRegion>,
                                  public LoudnessARATarget,
                                  public ara::ARAPlaybackRegion,
                                  public ara::ARAPlaybackRegionListener
{
public:
    LoudnessARAPlaybackRegion (ara::ARAAudioModification* audioModification, ara::ARAPlaybackRegionHostRef hostRef);
    ~LoudnessARAPlaybackRegion() override;

    // Tells the document's listeners (araPlaybackRegionWillBeDestroyed).
    void willDestroyPlaybackRegion (ara::ARAPlaybackRegion*) override;

    LoudnessARADocument* getLoudnessDocument() const noexcept;
    LoudnessARAAudioModification* getLoudnessAudioModification() const noexcept;
};
