// Helpers shared by the product processor's tests: a play head the test sets
// by hand, a stand-in for a live editor, and a counter of engine notifications.
#pragma once

#include "processor/LoudnessAudioProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

struct FakePlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override { return position; }

    juce::Optional<PositionInfo> position;
};

// Records the commands the processor posts; the flags are left for the test to clear.
struct FakeEditor : LoudnessAudioProcessor::EditorLink
{
    void postCommand (int command) override { commands.push_back (command); }

    int count (int command) const
    {
        int n = 0;
        for (const int c : commands)
            n += c == command ? 1 : 0;
        return n;
    }

    std::vector<int> commands;
};

// Registers as an editor of the processor for the life of the scope.
struct ScopedFakeEditor : FakeEditor
{
    explicit ScopedFakeEditor (LoudnessAudioProcessor& p) : processor (p) { processor.editors.add (this); }
    ~ScopedFakeEditor() override { processor.editors.remove (this); }

    LoudnessAudioProcessor& processor;
};

// Counts what the engine tells its listeners; attached for the life of the scope.
struct ScopedEngineLog : LoudnessListener
{
    explicit ScopedEngineLog (Loudness& e) : engine (e) { engine.loudnessListeners.attach (this); }
    ~ScopedEngineLog() override { engine.loudnessListeners.detach (this); }

    void parametersChanged() override { ++parametersChangedCount; }
    void layoutChanged() override { ++layoutChangedCount; }
    void latencySamplesChanged (int samples) override { latencies.push_back (samples); }

    Loudness& engine;
    int parametersChangedCount = 0;
    int layoutChangedCount = 0;
    std::vector<int> latencies;
};

// The host-facing side of a parameter (the typed classes hide these overrides).
inline juce::AudioProcessorParameter& hostSide (juce::AudioProcessorParameter& parameter) { return parameter; }
