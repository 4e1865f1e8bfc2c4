// The target of one ARA audio source: the level "Source", the lowest of the
// stack. It enters the document's source list when it is built and leaves it
// when it goes. It loads the host's samples of the whole source on its
// loading thread (analysed and leveled when started, with its frozen render
// when frozen), plays the placements that use the source unchanged, and
// follows the host's edits of the source: properties, content and sample
// access, telling the modifications, clips and tracks above when their input
// changed. It keeps the registry of the host-sample readers open on the
// source and passes the host's withdrawing and granting of sample access on
// to each of them.
//
// Threads: model callbacks, startLoading and the destructor on the message
// thread; the load function on the loading thread; processBlock on the audio
// thread, which only tries taskLock and the loading lock and holds every lock
// it takes in a scope guard.
#pragma once

#include "ara/LoudnessARATarget.h"
#include "core/PluginTrace.h"

#include "ara/ARAModel.h"

#include <mutex>
#include <vector>

class ARAHostSourceReader;
class LoudnessARADocument;
class LoudnessARAPlaybackRegion;

class LoudnessARAAudioSource : public PluginTrace<LoudnessARAAudioSource>,
                               public LoudnessARATarget,
                               public ara::ARAAudioSource,
                               public ara::ARAAudioSourceListener
{
public:
    LoudnessARAAudioSource (ara::ARADocument* document, ara::ARAAudioSourceHostRef hostRef);
    ~LoudnessARAAudioSource() override;

    LoudnessARADocument* getLoudnessDocument() const noexcept;

    // Starts a load for processor when one is needed and possible.
    void startLoading (LoudnessAudioProcessor* processor);

    // Renders the part of buffer that region places from this source (audio thread).
    void processBlock (LoudnessAudioProcessor* processor, juce::AudioBuffer<float>& buffer,
                       const juce::AudioPlayHead::PositionInfo& position, LoudnessARAPlaybackRegion& region);

    // Stops the loading thread and drops the loaded result (and, when asked,
    // the analysis record).
    void invalidateAnalysis (bool dropAnalysisBlock);

    //==============================================================================
    bool isReady() override { return loaded; }
    void restartLoading() override;
    void restartStoppedLoading() override;

    // This source over its whole length; false for a source without samples.
    bool getARAAudioSourceRange (LoudnessARAAudioSource*& source, juce::Range<std::int64_t>& range) override;

    void invalidateAnalysis() override { invalidateAnalysis (true); }
    void rebuildForChangedInput() override;
    void rebuildTargetsAbove() override;
    void stopProcessing() override;
    void notifyPersistentStateChanged() override;
    void didFailLoading() override;

    //==============================================================================
    void willUpdateAudioSourceProperties (ara::ARAAudioSource* source,
                                          const ara::AudioSourceProperties& newProperties) override;
    void didUpdateAudioSourceProperties (ara::ARAAudioSource* source) override;

    // Takes the host's name ("Unknown" without one) as the target's name: on
    // creation and on every update of the properties.
    void takeHostName();
    void didUpdateAudioSourceContent (ara::ARAAudioSource* source, ara::ARAContentUpdateScopes scopes) override;

    // Sample access: withdrawn, loading stops and every open reader drops its
    // host reader and refuses reads; granted, every open reader may read again
    // and a result that is not loaded loads again.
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

    // Analysis data kept with the project; no build fills it.
    struct AnalysisRecord
    {
        juce::MemoryBlock block;
    };

    PluginProtector<AnalysisRecord, true, std::mutex> analysisRecord;

    // Set when the host is about to change the rate, length or channel count.
    bool propertiesChanged = false;

private:
    bool load (LoudnessAudioProcessor* processor);
    void renderPassThrough (LoudnessAudioProcessor* processor, juce::AudioBuffer<float>& buffer,
                            std::int64_t blockStart, double hostRate, LoudnessARAPlaybackRegion& region,
                            bool loadedCopy, RenderResources& scratch);
};
