// The target of one ARA region sequence: the level "Track". It lists in the
// document every playback region it receives (in the order received) and,
// when a region leaves it, ends every editor task of the document, unlists the
// region and drops the region's placement playback in the levels below.
#pragma once

#include "ara/LoudnessARAArchiveIdentity.h"
#include "ara/LoudnessARATarget.h"
#include "core/PluginTrace.h"

#include "ara/ARAModel.h"

class LoudnessARADocument;

class LoudnessARARegionSequence : public PluginTrace<LoudnessARARegionSequence>,
                                  public LoudnessARATarget,
                                  public ara::ARARegionSequence,
                                  public ara::ARARegionSequenceListener
{
public:
    // How the document archive identifies a track (LoudnessARAArchiveIdentity.h).
    using RegionDescriptor = LoudnessARARegionDescriptor;
    using ArchiveIdentity = LoudnessARAArchiveIdentity;

    LoudnessARARegionSequence (ara::ARADocument* document, ara::ARARegionSequenceHostRef hostRef);
    ~LoudnessARARegionSequence() override;

    void didAddPlaybackRegionToRegionSequence (ara::ARARegionSequence*, ara::ARAPlaybackRegion* region) override;
    void willRemovePlaybackRegionFromRegionSequence (ara::ARARegionSequence*, ara::ARAPlaybackRegion* region) override;

    LoudnessARADocument* getLoudnessDocument() const noexcept;

    // At the end of every host edit: rebuilds a loaded mix whose clips moved.
    // Nothing is loaded on a track yet, so nothing to do.
    virtual void rebuildForEditedPlacement() {}
};
