// The target of one ARA audio modification: the clip settings that every clip
// playing it shares, with one frozen result for all of them. Not a level of its
// own: it enters the document's modification list only.
//
// Clips publish their state into it (captureStateFromPlaybackRegion); it
// applies that state to its siblings and to its own engine, loads the frozen
// result once (or takes over the clip's own frozen render) and serves it to
// every clip that plays the modification.
//
// Threads: model callbacks, publishing and the end-of-edit rebuild on the
// message thread; the load function on the loading thread; clips read the
// loaded range, the loaded flag and the audio file on the audio thread.
#pragma once

#include "ara/LoudnessARATarget.h"
#include "core/PluginTrace.h"

#include "ara/ARAModel.h"

#include <functional>
#include <mutex>
#include <vector>

class LoudnessARADocument;
class LoudnessARAPlaybackRegion;
class LoudnessARARegionSequence;

class LoudnessARAAudioModification : public PluginTrace<LoudnessARAAudioModification>,
                                     public LoudnessARATarget,
                                     public ara::ARAAudioModification,
                                     public ara::ARAAudioModificationListener
{
public:
    struct PersistentState
    {
        TargetState targetState;
        juce::MemoryBlock analysis; // travels with the archive; nothing fills it
        juce::Range<std::int64_t> sourceRange;
        std::int32_t revision = 0;
    };

    struct ResultAnalysis
    {
        juce::MemoryBlock analysis;
        std::int32_t revision = 0;
    };

    // modificationToClone: the modification the host cloned this one from, or null.
    LoudnessARAAudioModification (ara::ARAAudioSource* audioSource, ara::ARAAudioModificationHostRef hostRef,
                                  const ara::ARAAudioModification* modificationToClone);
    ~LoudnessARAAudioModification() override;

    LoudnessARADocument* getLoudnessDocument() const noexcept;
    LoudnessARAAudioSource* getLoudnessAudioSource() const noexcept;

    //==============================================================================
    // The persistent state (each takes its lock only for the copy or change).
    PersistentState createPersistentState();
    TargetState createPersistentTargetState();
    ResultAnalysis createResultAnalysis();
    juce::ValueTree createPersistentParameterState();
    void replacePersistentState (const PersistentState& state);
    void applyPersistentStateToSelf();
    void applyStateToTarget (LoudnessARATarget& target);
    void captureStateFromPlaybackRegion (LoudnessARAPlaybackRegion& clip);
    TargetState createPlayingTargetState (LoudnessARATarget* excluded);

    // Replaces the persistent state with an archived one (deep copies of the
    // trees), applies it here and to every clip, and loads again.
    void restoreStateFromArchive (const TargetState& state, juce::Range<std::int64_t> sourceRange,
                                  juce::MemoryBlock analysis);

    // The state a clip or a clone takes: the playing one when it is at the
    // stored (not pass-through) stage, else the stored one; deep copies.
    static TargetState chooseState (const TargetState& stored, const TargetState& playing);

    //==============================================================================
    juce::Range<std::int64_t> getPlayedSourceRange();
    juce::Range<std::int64_t> getPersistentSourceRange();

    // Whether the persistent state holds a result (a frozen stage or an
    // archived analysis), and the archived analysis's size (under its lock).
    bool hasPersistentResult() const noexcept { return hasPersistentState; }
    size_t getPersistentAnalysisStateSize();
    std::vector<LoudnessARARegionSequence*> getRegionSequences();
    std::vector<LoudnessARAPlaybackRegion*> getClips() const;
    juce::Range<std::int64_t> getLoadedSourceRange();

    // Counts the frozen results this modification built or took over: it moves
    // with every rebuild, and not when a clip only moves on the timeline.
    int getResultGeneration();

    void startLoading (LoudnessAudioProcessor* processor);
    void updateAudioSourceSamplesAccess (bool enabled);

    // At the end of every host edit: rebuilds a result whose clips' span changed.
    virtual void rebuildForEditedSpan();

    //==============================================================================
    bool isReady() override { return loaded; }
    void restartLoading() override;
    bool getARAAudioSourceRange (LoudnessARAAudioSource*& source, juce::Range<std::int64_t>& range) override;
    std::vector<LoudnessARATarget*> getCommittedInputs() override;
    void invalidateAnalysis() override { closeLoadedEngine(); }
    void rebuildForChangedInput() override;
    void rebuildTargetsAbove() override;
    void notifyPersistentStateChanged() override;
    void didLoadSourceRange (juce::Range<std::int64_t> range) override;
    void didFailLoading() override;

    void didUpdateAudioModificationProperties (ara::ARAAudioModification*) override {}
    void didAddPlaybackRegionToAudioModification (ara::ARAAudioModification*, ara::ARAPlaybackRegion* region) override;

    //==============================================================================
    PluginProtector<PersistentState, true, std::mutex> persistentState;
    std::atomic<bool> hasPersistentState { false };

    std::mutex loadedSourceRangeMutex;
    juce::Range<std::int64_t> loadedSourceRange;

    // Called by the render handover between copying the clip's render and
    // taking this target's locks to install it (a seam for the tests).
    std::function<void()> afterRenderCopy;

    // What the host cloned this modification from (gone once that one is destroyed).
    const ara::ARAAudioModification* const clonedFrom;

private:
    static bool computeHasPersistentState (const PersistentState& state);
    bool load (LoudnessAudioProcessor* processor, PersistentState state, juce::Range<std::int64_t> range,
               std::vector<LoudnessARATarget*> inputs);
    bool takeOverRender (LoudnessARAPlaybackRegion& clip, juce::Range<std::int64_t> range);
};
