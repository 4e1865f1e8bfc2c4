// The target of one ARA region sequence: the level "Track". It lists in the
// document every playback region it receives (in the order received) and,
// when a region leaves it, ends every editor task of the document, unlists the
// region and drops the region's placement playback in the levels below.
//
// An unstarted track mixes its clips on the audio thread; a started or frozen
// one loads the mix of its clips into its own engine and plays that render (or
// silence while it is not available). It publishes its persistent state with
// its archive identity: its name, order index and the exact placement of its
// clips, each named by the persistent ID of the modification it plays.
//
// Threads: model callbacks and state changes on the message thread; the load
// function on the loading thread; processBlock on the audio thread, with
// try-locks only on taskLock and the loading lock, each held by its guard.
#pragma once

#include "ara/LoudnessARATarget.h"
#include "core/PluginTrace.h"

#include "ara/ARAModel.h"

#include <mutex>
#include <string>
#include <vector>

class LoudnessARADocument;
class LoudnessARAPlaybackRegion;

class LoudnessARARegionSequence : public PluginTrace<LoudnessARARegionSequence>,
                                  public LoudnessARATarget,
                                  public ara::ARARegionSequence,
                                  public ara::ARARegionSequenceListener
{
public:
    // One playback region of a track, as the archive identifies it.
    struct RegionDescriptor
    {
        std::string persistentID;
        double startInModificationTime = 0.0;
        double durationInModificationTime = 0.0;
        double startInPlaybackTime = 0.0;
        double durationInPlaybackTime = 0.0;
        std::int32_t transformationFlags = 0;

        // Same modification, the four times within 1e-10 relative (absolute
        // below magnitude 1), same flags; NaN never matches.
        bool geometryMatches (const RegionDescriptor& other) const;
    };

    struct ArchiveIdentity
    {
        std::string name;
        std::vector<RegionDescriptor> regions;
        std::int32_t orderIndex = 0;

        // Sorts regions by (persistentID, playback start and duration,
        // modification start and duration, flags).
        void canonicalize();
    };

    struct PersistentState
    {
        ArchiveIdentity identity;
        TargetState targetState;
        juce::MemoryBlock analysis;
    };

    struct ReaderInput
    {
        std::vector<LoudnessARAPlaybackRegion*> regions;
        double sampleRate = 0.0;
        int channelCount = 0;
    };

    LoudnessARARegionSequence (ara::ARADocument* document, ara::ARARegionSequenceHostRef hostRef);
    ~LoudnessARARegionSequence() override;

    LoudnessARADocument* getLoudnessDocument() const noexcept;

    // The track's clips that are clip targets, in the track's order.
    std::vector<LoudnessARAPlaybackRegion*> getClips() const;

    // Renders the track (audio thread); an empty list means all its clips.
    void processBlock (LoudnessAudioProcessor* processor, juce::AudioBuffer<float>& buffer,
                       const juce::AudioPlayHead::PositionInfo& position,
                       const std::vector<ara::ARAPlaybackRegion*>& regions);

    PersistentState createPersistentState();
    void capturePersistentState();
    ArchiveIdentity createArchiveIdentity() const;
    int getArchiveMatchScore (const ArchiveIdentity& archived) const;

    // At the end of every host edit: rebuilds a loaded mix whose clips moved.
    virtual void rebuildForEditedPlacement();

    ReaderInput createReaderInput (double sampleRate);
    bool hasAudioSourceSamplesAccess() const;
    void startLoading (LoudnessAudioProcessor* processor);

    //==============================================================================
    bool isReady() override;
    bool hasAudioToProcess() override;
    void restartLoading() override;
    bool getARAAudioSourceRange (LoudnessARAAudioSource*& source, juce::Range<std::int64_t>& range) override;
    std::vector<LoudnessARATarget*> getCommittedInputs() override;
    void invalidateAnalysis() override { closeLoadedEngine(); }
    void rebuildForChangedInput() override;
    std::vector<ARATargetListEntry> getARATargetListEntries() override;
    bool isARATargetStarted() override;
    void notifyPersistentStateChanged() override;

    void didUpdateRegionSequenceProperties (ara::ARARegionSequence*) override;
    void didAddPlaybackRegionToRegionSequence (ara::ARARegionSequence*, ara::ARAPlaybackRegion* region) override;
    void willRemovePlaybackRegionFromRegionSequence (ara::ARARegionSequence*, ara::ARAPlaybackRegion* region) override;

    // The label of a clip start: hours, minutes, seconds, two digits at least.
    static std::string formatStart (double seconds);

    std::mutex persistentStateMutex;
    PersistentState persistentState;
    std::atomic<bool> hasPersistentState { false };

private:
    bool load (LoudnessAudioProcessor* processor, PersistentState state, ReaderInput input);
};
