// The target of one ARA playback region: the level "Clip". It enters the
// document's clip list only when a track receives it (never at creation), and
// tells the document's listeners before the host destroys it.
//
// A clip shares its settings with every clip of its audio modification (the
// modification keeps them with one frozen result). For each block it plays its
// own loaded audio, else its modification's frozen render, else its source's
// level; a busy lock sends the block to the next cheaper of these or to
// silence, never to a wait for a load.
//
// Threads: host edits, listener callbacks and sibling following on the message
// thread; the load function on the loading thread; processBlock on the audio
// thread. clipStateMutex guards the clip's own records and is never held while
// the render lock is taken.
#pragma once

#include "ara/LoudnessARATarget.h"
#include "core/PluginTrace.h"

#include "ara/ARAModel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <mutex>

class LoudnessARADocument;
class LoudnessARAAudioModification;

class LoudnessARAPlaybackRegion : public PluginTrace<LoudnessARAPlaybackRegion>,
                                  public LoudnessARATarget,
                                  public ara::ARAPlaybackRegion,
                                  public ara::ARAPlaybackRegionListener
{
public:
    // A reloaded result is not reloaded again within this time of the last close,
    // nor within the longer one while the modification's result is that of the
    // last failed load.
    static constexpr std::uint32_t reloadAfterCloseMs = 500;
    static constexpr std::uint32_t reloadAfterFailureMs = 5000;

    LoudnessARAPlaybackRegion (ara::ARAAudioModification* audioModification, ara::ARAPlaybackRegionHostRef hostRef);
    ~LoudnessARAPlaybackRegion() override;

    LoudnessARADocument* getLoudnessDocument() const noexcept;
    LoudnessARAAudioModification* getLoudnessAudioModification() const noexcept;
    LoudnessARAAudioSource* getLoudnessAudioSource() const noexcept;

    // The farthest a position reaches either way: beyond any timeline, and
    // the distance between two positions still fits in 64 bits.
    static constexpr std::int64_t maxSamplePosition = std::int64_t (1) << 62;

    // Seconds at rate as a sample position: floor (seconds x rate + 0.5),
    // held within maxSamplePosition; a time that is no number is position 0.
    // A host may give any finite time, and a product beyond 64 bits has no
    // defined conversion.
    static std::int64_t toSamples (double seconds, double rate) noexcept
    {
        const double position = std::floor (seconds * rate + 0.5);
        if (std::isnan (position))
            return 0;
        constexpr double limit = (double) maxSamplePosition;
        return (std::int64_t) std::clamp (position, -limit, limit);
    }

    // [pStart, pEnd) on the host's timeline at rate.
    juce::Range<std::int64_t> getPlaybackSampleRange (double rate) const noexcept;
    // [sStart, sEnd) of the source at rate (end raised to start when below).
    juce::Range<std::int64_t> getSourceSampleRange (double rate) const noexcept;

    //==============================================================================
    // Renders one block of this clip into buffer (audio thread).
    void processBlock (LoudnessAudioProcessor* processor, juce::AudioBuffer<float>& buffer,
                       const juce::AudioPlayHead::PositionInfo& position);

    void startLoading (LoudnessAudioProcessor* processor);
    bool needsLiveLoading();
    bool playsFrozen();
    void closeIncompleteLoad();
    void startPendingChangeLoad();
    void loadModificationResult (LoudnessAudioProcessor* processor, bool throttle);
    void loadModificationResultForChange();
    void releaseFrozenEngine();
    bool modificationPlaysCommittedRender();

    //==============================================================================
    bool isReady() override { return ! loadingThreadRunning; }
    bool isLoadInProgress() override;
    void restartLoading() override;
    void restartStoppedLoading() override;
    bool getARAAudioSourceRange (LoudnessARAAudioSource*& source, juce::Range<std::int64_t>& range) override;
    std::vector<LoudnessARATarget*> getCommittedInputs() override;
    void invalidateAnalysis() override;
    void rebuildForChangedInput() override;
    void reapplySavedState() override;
    void followSharedChange() override;
    void rebuildTargetsAbove() override;
    bool isARATargetStarted() override;
    bool isShownFrozen() override;

    // The level whose render plays this clip: its track when started, else the
    // clip itself when started, else its audio source when started, else
    // ARA_TARGET_MODE_COUNT (nothing plays it). Answers from the stages as set
    // under the target locks, without waiting for the message thread.
    ARATargetMode getPlayingARATargetMode();
    bool isFrozenResultReady() override;
    void didLoadSourceRange (juce::Range<std::int64_t> range) override;
    void notifyPersistentStateChanged() override;
    void parametersChangedWhileClosed() override;
    void shareSavedStateChange() override;
    bool getCommittedRenderRange (LoudnessARAAudioSource*& source, juce::Range<std::int64_t>& range) override;

    void didUpdatePlaybackRegionProperties (ara::ARAPlaybackRegion*) override;

    // Takes the host's name as the target's name, else its modification's,
    // else its source's, else "Unknown": on creation and on every update.
    void takeHostName();

    // Leaves every renderer and tells the document's listeners (araPlaybackRegionWillBeDestroyed).
    void willDestroyPlaybackRegion (ara::ARAPlaybackRegion*) override;

    //==============================================================================
    struct ClipState
    {
        std::int32_t failedLoadRevision = -1;
        std::uint32_t lastFailedLoadTime = 0;
        std::uint32_t lastCloseTime = 0;
        juce::Range<std::int64_t> loadedSourceRange;
        bool playsLiveWhileFrozen = false;
        bool pendingChange = false;
        bool pendingChangeLoading = false;
        juce::Range<std::int64_t> recordedSourceRange;
        std::int32_t recordedTransformationFlags = -1;
    };

    PluginProtector<ClipState, true, std::mutex> clipState;

    // The millisecond counter of the reload throttle (monotonic, shared).
    std::function<std::uint32_t()> millisecondCounter = [] { return juce::Time::getMillisecondCounter(); };

private:
    bool load (LoudnessAudioProcessor* processor, LoudnessARAAudioSource* source, juce::Range<std::int64_t> range,
               std::int32_t revision, bool frozenAtStart, std::vector<LoudnessARATarget*> inputs);
    void markClosed();
    bool renderOwnAudio (LoudnessAudioProcessor* processor, juce::AudioBuffer<float>& buffer, std::int64_t blockStart,
                         std::int64_t blockEnd);
    // 1: rendered or done, 0: go to the source, -1: silence was given.
    int renderModification (LoudnessAudioProcessor* processor, juce::AudioBuffer<float>& buffer,
                            std::int64_t blockStart, std::int64_t blockEnd);
};
