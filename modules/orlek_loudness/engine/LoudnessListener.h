// What the engine tells the processor and the interface: parameter resets, layout
// and latency changes, and changes of the playback and optimisation states. A
// listener registers with the engine's list (Loudness::loudnessListeners) and is
// called in registration order on the thread that caused the change, never
// while the engine holds its context lock. Every operation does nothing by
// default, so a listener overrides only what it needs.
#pragma once

#include <optional>

#include <juce_audio_basics/juce_audio_basics.h>

#include "engine/LoudnessEnums.h"

class LoudnessListener
{
public:
    virtual ~LoudnessListener() = default;

    // Before and after a parameter reset, with the reset's main-group,
    // block-size-group and silent arguments.
    virtual void paramsResetting (bool /*mainGroup*/, bool /*blockSizeGroup*/, bool /*silent*/) {}
    virtual void paramsReset (bool /*mainGroup*/, bool /*blockSizeGroup*/, bool /*silent*/) {}

    // The engine's channel layout changed.
    virtual void channelSetChanged (std::optional<juce::AudioChannelSet> /*channelSet*/) {}

    // The latency in samples to report to the host changed.
    virtual void latencySamplesChanged (int /*latencySamples*/) {}

    // Declared for changes of the parameter set; the engine itself never calls it.
    virtual void parametersChanged() {}

    // The interface should lay itself out again.
    virtual void layoutChanged() {}

    // After every latency update, with its channel counts, rate and force argument.
    virtual void latencyChanged (int /*inputChannels*/, int /*outputChannels*/, double /*sampleRate*/, bool /*force*/) {}

    virtual void optimizationStateChanged (OptimizationState /*oldState*/, OptimizationState /*newState*/) {}
    virtual void playbackStateChanged (PlaybackState /*oldState*/, PlaybackState /*newState*/) {}
};
