// The target of one ARA audio modification: the clip settings that every clip
// playing it shares, with one frozen result for all of them. Not a level of its
// own: it enters the document's modification list only.
#pragma once

#include "ara/LoudnessARATarget.h"
#include "core/PluginTrace.h"

#include "ara/ARAModel.h"

class LoudnessARADocument;

class LoudnessARAAudioModification : public PluginTrace<LoudnessARAAudioModification>,
                                     public LoudnessARATarget,
                                     public ara::ARAAudioModification,
                                     public ara::ARAAudioModificationListener
{
public:
    // modificationToClone: the modification the host cloned this one from, or null.
    LoudnessARAAudioModification (ara::ARAAudioSource* audioSource, ara::ARAAudioModificationHostRef hostRef,
                                  const ara::ARAAudioModification* modificationToClone);
    ~LoudnessARAAudioModification() override;

    LoudnessARADocument* getLoudnessDocument() const noexcept;

    // At the end of every host edit: rebuilds a frozen result whose clips'
    // span changed. Nothing is frozen on a modification yet, so nothing to do.
    virtual void rebuildForEditedSpan() {}

    // What the host cloned this modification from (gone once that one is destroyed).
    const ara::ARAAudioModification* const clonedFrom;
};
