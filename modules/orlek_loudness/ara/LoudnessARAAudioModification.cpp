#include "ara/LoudnessARAAudioModification.h"

#include "ara/LoudnessARADocument.h"

#include <algorithm>

LoudnessARAAudioModification::LoudnessARAAudioModification (ara::ARAAudioSource* source,
                                                            ara::ARAAudioModificationHostRef modificationHostRef,
                                                            const ara::ARAAudioModification* modificationToClone)
    : ara::ARAAudioModification (source, modificationHostRef, modificationToClone), clonedFrom (modificationToClone)
{
    getLoudnessDocument()->audioModifications.push_back (this);
    addListener (this);
}

LoudnessARAAudioModification::~LoudnessARAAudioModification()
{
    destroying = true;
    cancelPendingUpdate();
    stopEditorTaskThread (nullptr);
    stopLoadingThread();

    auto& list = getLoudnessDocument()->audioModifications;
    list.erase (std::remove (list.begin(), list.end(), this), list.end());
    removeListener (this);
}

LoudnessARADocument* LoudnessARAAudioModification::getLoudnessDocument() const noexcept
{
    return static_cast<LoudnessARADocument*> (getDocument());
}
