// Drives an engine of its own (fileless settings) through processBlockImpl the
// way the processor does: prepared for a rate, host block size and layout,
// then fed a planar signal in host blocks of a chosen size. Used by the block
// tests, the allocation test and the block benchmark (header only: its users
// link the engine library).
#pragma once

#include "engine/Loudness.h"
#include "settings/PluginGlobalsStorage.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <memory>
#include <vector>

class LoudnessBlockRunner
{
public:
    using Planar = std::vector<std::vector<float>>;

    struct LatencyListener : LoudnessListener
    {
        void latencySamplesChanged (int samples) override { reportedLatency = samples; }
        int reportedLatency = -1;
    };

    LoudnessBlockRunner() { engine->loudnessListeners.attach (&latency); }
    ~LoudnessBlockRunner() { engine->loudnessListeners.detach (&latency); }

    LoudnessBlockRunner (const LoudnessBlockRunner&) = delete;
    LoudnessBlockRunner& operator= (const LoudnessBlockRunner&) = delete;

    // What the processor does when it prepares to play.
    void prepare (double sampleRate, int hostBlockSize, int inputs, int outputs)
    {
        inputChannels = inputs;
        outputChannels = outputs;
        engine->updatePlayback (sampleRate, hostBlockSize, inputs, outputs);
    }

    // Rebuilds the context with the current parameters (after changing ones
    // whose reactions would do so anyway).
    void reconfigure() { engine->updateLatencyFromCurrentContext (true); }

    // Feeds the whole signal (one vector per input channel) in host blocks of
    // hostBlockSize samples with contiguous positions from startPosition (or -1
    // throughout) and returns what came out, one vector per output channel.
    // The sidechain input is the main input itself unless a key signal of the
    // same length is given (with as many channels as the key has).
    template <typename T = float>
    Planar run (const Planar& input, int hostBlockSize, long long startPosition = 0, const Planar* key = nullptr)
    {
        const int length = input.empty() ? 0 : (int) input.front().size();
        Planar result ((std::size_t) outputChannels, std::vector<float> ((std::size_t) length, 0.0f));

        juce::AudioBuffer<T> in (std::max (inputChannels, 1), hostBlockSize);
        juce::AudioBuffer<T> out (std::max (outputChannels, 1), hostBlockSize);
        const int keyChannels = key != nullptr ? (int) key->size() : 0;
        juce::AudioBuffer<T> side (std::max (keyChannels, 1), hostBlockSize);

        for (int start = 0; start < length; start += hostBlockSize)
        {
            const int n = std::min (hostBlockSize, length - start);
            in.setSize (in.getNumChannels(), n, false, false, true);
            out.setSize (out.getNumChannels(), n, false, false, true);
            side.setSize (side.getNumChannels(), n, false, false, true);

            for (int c = 0; c < inputChannels; ++c)
                for (int i = 0; i < n; ++i)
                    in.setSample (c, i, (T) input[(std::size_t) c][(std::size_t) (start + i)]);
            for (int c = 0; c < keyChannels; ++c)
                for (int i = 0; i < n; ++i)
                    side.setSample (c, i, (T) (*key)[(std::size_t) c][(std::size_t) (start + i)]);

            const long long position = startPosition < 0 ? -1 : startPosition + start;
            engine->processBlockImpl<T> (engine->context, true, inputChannels, outputChannels, in, key != nullptr ? side : in, out,
                                         position, forcePassThrough);

            for (int c = 0; c < outputChannels; ++c)
                for (int i = 0; i < n; ++i)
                    result[(std::size_t) c][(std::size_t) (start + i)] = (float) out.getSample (c, i);
        }

        return result;
    }

    PluginGlobalsStorage storage { juce::File(), "Orlek-settings-block-test" };
    std::unique_ptr<Loudness> engine = std::make_unique<Loudness> (storage);
    LatencyListener latency;
    bool forcePassThrough = false; // what a host's bypassed blocks set
    int inputChannels = 0;
    int outputChannels = 0;
};
