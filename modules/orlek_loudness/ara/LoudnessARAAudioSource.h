// The target of one ARA audio source: the level "Source", the lowest of the
// stack. It enters the document's source list when it is built and leaves it
// when it goes. It keeps the registry of the host-sample readers open on the
// source and passes the host's withdrawing and granting of sample access on
// to each of them; loading and analysing the host's samples come later.
#pragma once

#include "ara/LoudnessARATarget.h"
#include "core/PluginTrace.h"

#include "ara/ARAModel.h"

#include <mutex>
#include <vector>

class ARAHostSourceReader;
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

    // This source over its whole length; false for a source without samples.
    bool getARAAudioSourceRange (LoudnessARAAudioSource*& source, juce::Range<std::int64_t>& range) override;

    // Sample access: withdrawn, every open reader drops its host reader and
    // refuses reads; granted, every open reader may read again.
    void willEnableAudioSourceSamplesAccess (ara::ARAAudioSource* source, bool enable) override;
    void didEnableAudioSourceSamplesAccess (ara::ARAAudioSource* source, bool enable) override;

    // The host-sample readers open on this source (each lists itself for its
    // lifetime) and the access state new readers start from.
    struct Readers
    {
        std::vector<ARAHostSourceReader*> hostReaders;
        bool samplesAccessEnabled = false;
    };

    using ReaderRegistry = PluginProtector<Readers, true, std::mutex>;
    ReaderRegistry readerRegistry;
};
