// A positionable source that plays another positionable source, running at a
// source rate, at an output rate: file playback wraps its playback state in one
// whenever the file's rate differs from the device's. Positions handed to it are
// in output samples; those it hands the wrapped source are in source samples.
// At equal rates it passes blocks through untouched.
//
// Threads: the audio thread pulls blocks, the message thread and load tasks
// seek; every operation holds the source's own mutex for its whole run. No
// allocation in getNextAudioBlock: its buffers are sized by prepareToPlay.
#pragma once

#include "resampler/OrlekResampler.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

class ResampledPositionableAudioSource : public juce::PositionableAudioSource
{
public:
    ResampledPositionableAudioSource (double sourceRate, int channelCount, juce::PositionableAudioSource* wrapped,
                                      std::int64_t initialOutputPosition, bool looping);
    ~ResampledPositionableAudioSource() override;

    void prepareToPlay (int samplesPerBlockExpected, double outputRate) override;
    void releaseResources() override;
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override;

    void setNextReadPosition (juce::int64 outputPosition) override;
    juce::int64 getNextReadPosition() const override;
    juce::int64 getTotalLength() const override;
    bool isLooping() const override;
    void setLooping (bool shouldLoop) override;

    // Seeks by a position in source samples.
    void setSourceReadPosition (std::int64_t sourcePosition);

    // Position and length mapping between the two rates (identity at equal rates
    // or before preparation).
    std::int64_t toSourcePosition (std::int64_t outputPosition) const noexcept;
    std::int64_t toOutputPosition (std::int64_t sourcePosition) const noexcept;

    int getMaxInputLength() const noexcept { return maxInputLength; }
    double getOutputRate() const noexcept { return outputRate; }

    // The smallest input block prepareToPlay sizes for.
    static constexpr int minimumInputLength = 2048;

private:
    struct ChannelState
    {
        std::unique_ptr<OrlekResampler> resampler;
        double* output = nullptr;
        int readIndex = 0;
        int outputLength = 0;
    };

    bool resampling() const noexcept;
    void resetStreams();

    const double sourceRate;
    const int channelCount;
    mutable std::mutex mutex;
    juce::PositionableAudioSource* wrapped;
    std::deque<ChannelState> channels;
    juce::AudioBuffer<float> inputBuffer;
    juce::AudioBuffer<double> conversionBuffer;
    double outputRate = 0.0;
    int maxInputLength = 0;
    int fedCount = 0;
    int producedCount = 0;
    std::int64_t outputPosition = 0;
    bool looping = false;
    bool prepared = false;
};
