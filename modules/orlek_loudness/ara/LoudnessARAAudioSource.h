// The target of one ARA audio source: the level "Source", the lowest of the
// stack. It enters the document's source list when it is built and leaves it
// when it goes; loading and analysing the host's samples come later.
#pragma once

#include "ara/LoudnessARATarget.h"
#include "core/PluginTrace.h"

#include "ara/ARAModel.h"

class LoudnessARADocument;

class LoudnessARAAudioSource : public PluginTrace<LoudnessARAAudioSource>,
                               public LoudnessARATarget,
                               public ara::ARAAudioSource,
                               public ara::ARAAudioSourceListener
{
public:
    LoudnessARAAudioSource (ara::ARADocument* document, ara::ARAAudioSourceHostRef hostRef);
    ~LoudnessARAAudioSource() override;

    LoudnessARADocument* getLoudnessDocument() const noexcept;
};
