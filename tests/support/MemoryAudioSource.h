// A positionable source over channels held in memory: what a file player or a
// resampler reads from in tests and benchmarks. Past the end it gives silence.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>

class MemoryAudioSource : public juce::PositionableAudioSource
{
public:
    explicit MemoryAudioSource (juce::AudioBuffer<float> samplesIn) : samples (std::move (samplesIn)) {}

    void prepareToPlay (int, double) override {}
    void releaseResources() override {}

    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override
    {
        info.clearActiveBufferRegion();
        const int available = (int) std::clamp<juce::int64> (samples.getNumSamples() - position, 0, info.numSamples);
        for (int c = 0; c < std::min (info.buffer->getNumChannels(), samples.getNumChannels()); ++c)
            if (available > 0)
                info.buffer->copyFrom (c, info.startSample, samples, c, (int) position, available);
        position += info.numSamples;
    }

    void setNextReadPosition (juce::int64 p) override { position = p; }
    juce::int64 getNextReadPosition() const override { return position; }
    juce::int64 getTotalLength() const override { return samples.getNumSamples(); }
    bool isLooping() const override { return false; }
    void setLooping (bool) override {}

    juce::AudioBuffer<float> samples;
    juce::int64 position = 0;
};
