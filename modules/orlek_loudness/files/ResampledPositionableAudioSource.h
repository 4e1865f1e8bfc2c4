// A positionable source that plays another positionable source, running at a
// source rate, at an output rate: file playback wraps its playback state in one
// whenever the file's rate differs from the device's. Positions handed to it are
// in output samples; those it hands the wrapped source are in source samples.
// At equal rates it passes blocks through untouched.
//
// The wrapped source may delay what it plays (the engine's latency, in source
// samples). At the output rate such a delay is rarely whole samples (13312
// samples at 44.1 kHz are 14489.25 at 48 kHz), so each stream is started at the
// sub-sample phase that rounds it to the nearest whole output sample: the
// resampler is handed a few zeros ahead of the source and the output they add
// is dropped, which shifts the stream by a whole number of input samples less a
// whole number of output samples. Playback is then delayed by exactly the whole
// samples it reports (getStreamDelay), with no filter of its own added.
//
// Threads: the audio thread pulls blocks, the message thread and load tasks
// seek; every operation holds the source's own mutex for its whole run. No
// allocation in getNextAudioBlock: its buffers are sized by prepareToPlay.
#pragma once

#include "resampler/OrlekResampler.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <deque>
#include <functional>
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

    // Asked as each stream starts (audio thread, under the source's mutex): the
    // delay, in source samples, of what the wrapped source plays from its next
    // block on. Without one the wrapped source plays undelayed.
    void setSourceDelayQuery (std::function<int()> query);

    // A delay of the wrapped source in whole output samples: at the output rate
    // and rounded to the nearest sample, halves up (itself at equal rates).
    std::int64_t toOutputDelay (int sourceDelay) const noexcept;

    // The running stream's delay in output samples (0 before it starts): what
    // resampled playback reports as its latency, and exactly what it plays.
    std::int64_t getStreamDelay() const;

    // The most zeros a stream is started with: enough for any pair of whole
    // rates whose reduced source term is below it (147 for 44.1 to 48 kHz, 160
    // back); other rates get the closest phase within it.
    static constexpr int maximumLead = 4096;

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
    // Picks the stream's phase from the wrapped source's delay.
    void startStream();
    // Feeds count input samples, from the wrapped source or, while the stream's
    // lead lasts, zeros.
    void feed (int count);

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
    std::function<int()> sourceDelayQuery;
    bool streamStarted = false;
    int leadRemaining = 0;     // zeros still to feed ahead of the source
    int skipRemaining = 0;     // converted samples still to drop
    std::int64_t streamDelay = 0;
    std::int64_t outputPosition = 0;
    bool looping = false;
    bool prepared = false;
};
