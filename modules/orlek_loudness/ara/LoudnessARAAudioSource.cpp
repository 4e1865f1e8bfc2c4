#include "ara/LoudnessARAAudioSource.h"

#include "ara/ARASourceReaders.h"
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

void LoudnessARAAudioSource::willEnableAudioSourceSamplesAccess (ara::ARAAudioSource*, bool enable)
{
    if (enable)
        return;

    ReaderRegistry::Lock registry (readerRegistry);
    registry->samplesAccessEnabled = false;
    for (auto* reader : registry->hostReaders)
        reader->setSampleAccess (false);
}

void LoudnessARAAudioSource::didEnableAudioSourceSamplesAccess (ara::ARAAudioSource*, bool enable)
{
    if (! enable)
        return;

    ReaderRegistry::Lock registry (readerRegistry);
    registry->samplesAccessEnabled = true;
    for (auto* reader : registry->hostReaders)
        reader->setSampleAccess (true);
}

bool LoudnessARAAudioSource::getARAAudioSourceRange (LoudnessARAAudioSource*& source, juce::Range<std::int64_t>& range)
{
    source = this;
    if (getSampleCount() <= 0)
        return false;
    range = { 0, getSampleCount() };
    return true;
}
