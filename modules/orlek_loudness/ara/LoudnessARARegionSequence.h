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

#include "ara/LoudnessARAArchiveIdentity.h"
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
    // How the document archive identifies a track (LoudnessARAArchiveIdentity.h).
    using RegionDescriptor = LoudnessARARegionDescriptor;
    using ArchiveIdentity = LoudnessARAArchiveIdentity;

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

    // At the end of every host edit: rebuilds a loaded mix whose clips moved, and
    // starts again a load that a clip's removal stopped.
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

    // Takes the host's name ("Unknown" without one) as the target's name: on
    // creation and on every update of the properties.
    void takeHostName();
    void didAddPlaybackRegionToRegionSequence (ara::ARARegionSequence*, ara::ARAPlaybackRegion* region) override;
    void willRemovePlaybackRegionFromRegionSequence (ara::ARARegionSequence*, ara::ARAPlaybackRegion* region) override;

    // The label of a clip start: hours, minutes, seconds, two digits at least.
    static std::string formatStart (double seconds);

    std::mutex persistentStateMutex;
    PersistentState persistentState;
    std::atomic<bool> hasPersistentState { false };

private:
    bool load (LoudnessAudioProcessor* processor, PersistentState state, ReaderInput input);

    // Set when a clip leaves the track (which stops its load), taken at the end of the edit.
    std::atomic<bool> clipLeftInEdit { false };
};
