/*
 * Each constructor here just stores the object's parent and, below the document, its host ref.
 * Properties keep their defaults and no parent's list is touched, so an object is unlinked until
 * the friend ARADocumentController enters it in the model.
 */
#include "ara/ARAModel.h"

namespace ara
{
ARADocument::ARADocument (ARADocumentController* controllerIn) : controller (controllerIn) {}
ARADocument::~ARADocument() = default;

ARAMusicalContext::ARAMusicalContext (ARADocument* documentIn, ARAMusicalContextHostRef hostRefIn)
    : document (documentIn), hostRef (hostRefIn)
{
}
ARAMusicalContext::~ARAMusicalContext() = default;

ARARegionSequence::ARARegionSequence (ARADocument* documentIn, ARARegionSequenceHostRef hostRefIn)
    : document (documentIn), hostRef (hostRefIn)
{
}
ARARegionSequence::~ARARegionSequence() = default;

ARAAudioSource::ARAAudioSource (ARADocument* documentIn, ARAAudioSourceHostRef hostRefIn)
    : document (documentIn), hostRef (hostRefIn)
{
}
ARAAudioSource::~ARAAudioSource() = default;

// The modification to clone from is left unnamed because this base copies nothing from it; a
// derived class that keeps its own edits has to copy them in its own constructor.
ARAAudioModification::ARAAudioModification (ARAAudioSource* source, ARAAudioModificationHostRef hostRefIn,
                                            const ARAAudioModification*)
    : audioSource (source), hostRef (hostRefIn)
{
}
ARAAudioModification::~ARAAudioModification() = default;

ARAPlaybackRegion::ARAPlaybackRegion (ARAAudioModification* modification, ARAPlaybackRegionHostRef hostRefIn)
    : audioModification (modification), hostRef (hostRefIn)
{
}
ARAPlaybackRegion::~ARAPlaybackRegion() = default;
} // namespace ara
