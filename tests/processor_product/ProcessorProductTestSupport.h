// Helpers shared by the product processor's tests: a play head the test sets
// by hand, a stand-in for a live editor, a counter of engine notifications and
// the measured delay of an impulse through a processor.
#pragma once

#include "processor/LoudnessAudioProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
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
    void showTitle (const juce::String& title) override { titles.add (title); }

    int count (int command) const
    {
        int n = 0;
        for (const int c : commands)
            n += c == command ? 1 : 0;
        return n;
    }

    std::vector<int> commands;
    juce::StringArray titles;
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

// Runs a silent stream with one impulse on the main input's channels through the
// processor, in blocks of blockSize, and answers how many samples later the
// impulse's peak leaves the first output channel (-1 when it never does). The
// stream is long enough for the given delay bound.
inline int measureImpulseDelay (juce::AudioProcessor& processor, int blockSize, int maximumDelay)
{
    constexpr int impulseAt = 1000;
    constexpr float impulse = 0.25f;

    const int blocks = (impulseAt + maximumDelay + 2 * blockSize) / blockSize + 1;
    const int channels = std::max (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
    const int mainInputs = processor.getMainBusNumInputChannels();

    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;
    int peakAt = -1;
    float peak = 0.0f;

    for (int block = 0; block < blocks; ++block)
    {
        const int start = block * blockSize;
        buffer.clear();
        if (impulseAt >= start && impulseAt < start + blockSize)
            for (int ch = 0; ch < mainInputs; ++ch)
                buffer.setSample (ch, impulseAt - start, impulse);

        processor.processBlock (buffer, midi);

        for (int i = 0; i < blockSize; ++i)
        {
            const float magnitude = std::abs (buffer.getSample (0, i));
            if (magnitude > peak)
                peak = magnitude, peakAt = start + i;
        }
    }

    return peak > impulse * 0.01f ? peakAt - impulseAt : -1;
}
