// The renderers the document controller makes for a bound instance. The
// playback renderer mixes, track by track, what the region-sequence targets
// render for the regions the host assigned it, under the controller's edit lock
// for reading: tried once in real time (busy: a silent block), waited for
// offline, where it also waits for played targets that are still loading. The
// editor renderer plays nothing; it keeps every target of the document
// prepared for the processor whose editor may show any of them.
//
// Threads: processBlock on the audio thread; everything else on the thread that
// prepares and releases the processor, under its prepare lock.
#pragma once

#include "core/PluginTrace.h"

#include "ara/ARARenderers.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

class LoudnessAudioProcessor;
class LoudnessARATarget;
class LoudnessARARegionSequence;
class LoudnessARAAudioModification;
class LoudnessARAAudioSource;
class LoudnessARADocumentController;

class LoudnessARAPlaybackRenderer : public PluginTrace<LoudnessARAPlaybackRenderer>, public ara::ARAPlaybackRenderer
{
public:
    // Offline: how long one failed try waits on the lock, and the pause (lock
    // released) while a played target is still loading.
    static constexpr int offlineLockRetryMs = 100;
    static constexpr int offlineLoadingSleepMs = 1;

    explicit LoudnessARAPlaybackRenderer (ara::ARADocumentController* controller);
    ~LoudnessARAPlaybackRenderer() override;

    void prepareToPlay (double sampleRate, int maximumSamplesPerBlock, int numChannels,
                        juce::AudioProcessor::ProcessingPrecision precision, bool alwaysNonRealtime) override;
    void releaseResources() override;

    // The mix of the rendered regions; false without a processor or a document.
    bool processBlock (juce::AudioBuffer<float>& buffer, juce::AudioProcessor::Realtime realtime,
                       const juce::AudioPlayHead::PositionInfo& position) noexcept override;
    using ara::ARAPlaybackRenderer::processBlock;

    // The distinct tracks of the rendered regions, in the order of their first region.
    void updateRegionSequences();
    // updateRegionSequences, then the distinct modifications and their sources.
    void updateTargets();

    // running, or target loading without waiting on a frozen input that is stuck.
    static bool isPlayedTargetLoading (LoudnessARATarget* target, bool running);

    LoudnessAudioProcessor* processor = nullptr;
    std::vector<LoudnessARARegionSequence*> regionSequences;
    std::vector<LoudnessARAAudioModification*> audioModifications;
    std::vector<LoudnessARAAudioSource*> audioSources;
    juce::AudioBuffer<float> mixBuffer;

private:
    LoudnessARADocumentController* getLoudnessController() const noexcept;
    bool anyPlayedTargetLoading();
};

class LoudnessARAEditorRenderer : public PluginTrace<LoudnessARAEditorRenderer>, public ara::ARAEditorRenderer
{
public:
    explicit LoudnessARAEditorRenderer (ara::ARADocumentController* controller);
    ~LoudnessARAEditorRenderer() override;

    void prepareToPlay (double sampleRate, int maximumSamplesPerBlock, int numChannels,
                        juce::AudioProcessor::ProcessingPrecision precision, bool alwaysNonRealtime) override;
    void releaseResources() override;
    void reset() override;

    // Every modification, then every track, clip and source target of the document.
    void prepareTargets();
    void releaseTargets();
    void resetTargets();

    LoudnessAudioProcessor* processor = nullptr;
    double sampleRate = 0.0;
    bool prepared = false;

private:
    template <typename Visit>
    void forEachDocumentTarget (Visit&& visit);
};
