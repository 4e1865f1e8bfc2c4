#include "ara/LoudnessARAAudioSource.h"

#include "ara/LoudnessARADocument.h"

#include <algorithm>

LoudnessARAAudioSource::LoudnessARAAudioSource (ara::ARADocument* owningDocument,
                                                ara::ARAAudioSourceHostRef sourceHostRef)
    : ara::ARAAudioSource (owningDocument, sourceHostRef)
{
    auto* owner = getLoudnessDocument();
    owner->audioSources.push_back (this);
    owner->notifyTargetsChanged();
    addListener (this);
}

LoudnessARAAudioSource::~LoudnessARAAudioSource()
{
    destroying = true;
    cancelPendingUpdate();
    stopEditorTaskThread (nullptr);
    stopLoadingThread();

    auto* owner = getLoudnessDocument();
    auto& list = owner->audioSources;
    list.erase (std::remove (list.begin(), list.end(), this), list.end());
    owner->notifyTargetsChanged();
    removeListener (this);
}

LoudnessARADocument* LoudnessARAAudioSource::getLoudnessDocument() const noexcept
{
    return static_cast<LoudnessARADocument*> (getDocument());
}
