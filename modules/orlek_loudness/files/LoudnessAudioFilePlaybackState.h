// The player of the loaded audio file: a positionable source that copies file
// samples block by block, runs them through the engine in place and hands the
// result to whoever pulls audio. It works at the file's rate; when the device
// runs at another rate a ResampledPositionableAudioSource wraps it. It also
// keeps the fade state that the processor reads while a playback starts or
// stops, the seek request and the channel map from the file's layout to the
// output's.
//
// Threads: the audio thread pulls blocks and takes no lock of its own; the
// message thread or a load task initialises it while playback is paused.
#pragma once

#include "core/PluginProtector.h"
#include "core/PriorityInheritanceMutex.h"
#include "core/StateMachine.h"
#include "engine/LoudnessContext.h"
#include "files/LoudnessAudioFile.h"
#include "files/ResampledPositionableAudioSource.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

class LoudnessAudioProcessor;

class LoudnessAudioFilePlaybackState : public juce::PositionableAudioSource
{
public:
    static constexpr double fadeSeconds = 0.15;

    // The channel-map entry that mixes a stereo file into a mono output.
    static constexpr int mixStereoToMono = -2;

    explicit LoudnessAudioFilePlaybackState (LoudnessAudioProcessor& owner);
    ~LoudnessAudioFilePlaybackState() override;

    void prepareToPlay (int, double) override {}
    void releaseResources() override {}
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override;

    // position := p within 0 .. 2^31 - 1; nothing pending.
    void setNextReadPosition (juce::int64 p) override;
    juce::int64 getNextReadPosition() const override;
    juce::int64 getTotalLength() const override { return totalLength; }
    bool isLooping() const override { return false; }
    void setLooping (bool) override {}

    // Configures playback of file (null: none) to an output layout at the
    // device rate; builds the resampler when the rates differ.
    void initialize (LoudnessAudioFile* file, std::optional<juce::AudioChannelSet> outputLayout, double deviceRate,
                     std::optional<juce::AudioChannelSet> fileLayout, double fileRate, int fileChannels,
                     std::int64_t fileLength, int blockSize);

    // Starts a fade-out at sampleRate, from where a running fade-in stands.
    void startFadeOut (double sampleRate);

    // Pulls one block of output channels through the resampler (when there is
    // one) and the channel map; applies a pending seek first.
    void pullMapped (juce::AudioBuffer<float>& output, int numSamples);

    void setFileLength (std::int64_t fileLength);

    // The delay, in file samples, of what the next block starts to play: the
    // engine's latency less the pre-roll a flushed block drops; none for the
    // rendering or the raw samples. The resampler starts each stream from it.
    int getUpcomingDelay();
    void destroyResampler() { resampler.reset(); }
    ResampledPositionableAudioSource* getResampler() noexcept { return resampler ? &*resampler : nullptr; }

    LoudnessAudioProcessor& getOwner() noexcept { return owner; }

    // The engine that processes what this state plays: the engine of the file
    // it is bound to (an ARA target's own), else its processor's.
    Loudness& getEngine() noexcept;
    const std::optional<juce::AudioChannelSet>& getOutputLayout() const noexcept { return outputLayout; }
    const std::vector<int>& getChannelMap() const noexcept { return channelMap; }
    bool isIdentityMap() const noexcept { return identityMap; }
    double getDeviceRate() const noexcept { return deviceRate; }

    StateMachine<AudioFadeState> fade;
    int fadeCounter = 0;

    std::atomic<int> seekRequest { -1 };
    LoudnessAudioFile* file = nullptr;
    int pendingCount = 0;
    std::int64_t markers[2] { -1, -1 };
    bool renderMode = false;
    bool directMode = false;

    // Region playback: with ownContext set, blocks run through ownContextStore
    // (handed contextFlag) instead of the engine's main context, and when
    // shareKeys name owners of the file's parts only their share is processed
    // (or, in render mode, played).
    bool ownContext = false;
    bool contextFlag = false;
    PluginProtector<LoudnessContext, true, PriorityInheritanceMutex> ownContextStore;
    std::vector<const void*> shareKeys;

    // A flush request makes the next block drop what is pending, run preRoll
    // samples (one engine block when -1) through the engine before the
    // requested ones, and process at least a whole engine block, keeping what
    // lies beyond the request as pending for the next calls.
    bool flushRequest = false;
    int preRoll = -1;

    // An ARA target's state whose own context follows the target's engine
    // (its resets reach the state's context); set when a renderer prepares it.
    bool followsEngine = false;

    //==============================================================================
    // An ARA target's playback (LoudnessAudioFile::processBlock and the target's
    // block renderer). Audio thread, or the task thread while a frozen render runs.

    // The read position after the last block played (-1 before the first): a
    // block that does not start there is a jump.
    int previousBlockEnd = -1;
    // Set by the last jump; for whoever watches continuity.
    bool discontinuity = false;

    // Placed by a renderer: its blocks run through ownContextStore. Until
    // then they run through the engine's own context.
    bool positioned = false;
    // The state that rendered the engine's last block without a gap: only it
    // may reset the engine's histories.
    bool primary = false;
    // The modes of the last placement: the frozen render played, or the raw
    // samples of an engine with no channels (released).
    bool frozenMode = false;
    bool releasedMode = false;
    // Where the next block of the same placement continues (-1: unknown).
    std::int64_t expectedPlacementOffset = -1;
    std::int64_t expectedSourceStart = -1;
    // The renderer's count when this state last rendered.
    std::int64_t lastRenderCount = 0;
    // The state's offset on the host's timeline, and that offset plus the
    // engine's latency (clamped to 0 .. 2^31 - 1).
    std::int64_t baseOffset = 0;
    std::int64_t latencyAdjustedOffset = 0;

    // The loaded file's length (samples of the file's rate).
    int getFileLength() const noexcept { return fileLength; }
    // The total length from the file length and a latency (the file length
    // alone unless both are positive), without taking the engine's lock.
    void setTotalLengthForLatency (int latency) noexcept;

    // Per-block scratch of the channel mapping, kept between blocks.
    juce::AudioBuffer<float> mappingScratch;

private:
    void processBlock (juce::AudioBuffer<float>& dest, int start, int count);

    LoudnessAudioProcessor& owner;
    juce::AudioBuffer<float> fileLayoutBuffer;
    juce::AudioBuffer<float> blockBuffer;
    juce::AudioBuffer<float> shareBuffer;
    juce::AudioBuffer<float> carryOver;
    int position = 0;
    std::vector<int> channelMap;
    bool identityMap = false;
    std::optional<juce::AudioChannelSet> outputLayout;
    double deviceRate = 0.0;
    std::optional<ResampledPositionableAudioSource> resampler;
    int fileLength = 0;
    int totalLength = 0;
};
