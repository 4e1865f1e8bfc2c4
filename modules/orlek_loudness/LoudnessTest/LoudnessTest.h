// The engine's self-test fixture and registry. A fixture is a complete engine
// in fixed test defaults; every engine case builds a fresh one on its own
// worker thread and lets it go when the case ends, so cases never share one.
// queueAllTests is the application's suite: the null case, the product-
// independent cases, then the engine groups, each under its group name.
#pragma once

#include "PluginTests/PluginTest.h"
#include "PluginTests/PluginTests.h"
#include "engine/Loudness.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <vector>

class LoudnessTest : public Loudness,
                     public PluginTest
{
public:
    // The source the engine cases' checks name.
    static constexpr const char* sourceName = "orlek_loudness/LoudnessTest/LoudnessTest";

    // Group numbers, one per group of cases; a case builds its fixture with its own.
    enum Group : int
    {
        GROUP_NULL = 0,
        GROUP_RAMP_PROCESSOR = 3,
        GROUP_LOUDNESS_TIMELINE = 28,
        GROUP_DISCONTINUITY = 30,
        GROUP_AUDIO_PROCESSOR_STATE = 35
    };

    // The engine with every test default applied, in order, each through the
    // parameter setters so that the engine reacts to one before the next.
    explicit LoudnessTest (int groupNumber);
    ~LoudnessTest() override;

    // A fixture jumps neither after a reset nor at a discontinuity unless its
    // case sets jumpFlag.
    bool jumpOnReset() const override { return jumpFlag; }
    bool jumpOnDiscontinuity() const override { return jumpFlag; }

    // Queues the whole suite on the runner, on the thread that starts it. With
    // "--null-unit-tests" only the null case.
    static void queueAllTests (PluginTests* tests);

    static void startNullTests (PluginTests* tests);

    // A fresh engine shows a neutral leveler on its first channel.
    static void runNullTest();

    // Ramps of both forms end exactly on their targets; no ramp copies the block.
    // The product processor as a host and a saved state see it: buses, host
    // publishing, dispersal, A/B/C slots, state files, transient parameters.
    static void startAudioProcessorStateTests (PluginTests* tests);
    static void runAudioProcessorStateTest();

    // Side observers of a processor, a host parameter and the parameter store.
    class HostParameterObserver : public juce::AudioProcessorListener
    {
    public:
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { parameterIndices.push_back (index); }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        std::vector<int> parameterIndices;
    };

    class ParameterChangeObserver : public juce::AudioProcessorParameter::Listener
    {
    public:
        void parameterValueChanged (int index, float value) override { callback (index, value); }
        void parameterGestureChanged (int, bool) override {}
        std::function<void (int, float)> callback;
    };

    class FloatSilenceObserver : public PluginParamsListener
    {
    public:
        explicit FloatSilenceObserver (int index) : floatIndex (index) {}
        void floatChanged (int index, float, float, bool silentFlag) override
        {
            if (index == floatIndex)
                silent.push_back (silentFlag);
        }
        const int floatIndex;
        std::vector<bool> silent;
    };

    // Every slot of a four-channel timeline holds its own value.
    static void startLoudnessTimelineTests (PluginTests* tests);
    void runLoudnessTimelineTest();

    static void startRampProcessorTests (PluginTests* tests);
    void runRampProcessorTest (int blockSize);

    // The group "Discontinuity": the predictive estimator restarts after a reset
    // and keeps source and detector apart, plan-changing parameters clear the
    // scheduled target, and bypass passes the input through from the first
    // audible sample while processing does change the same fixture.
    static void startDiscontinuityTests (PluginTests* tests);
    void runDiscontinuityTest();
    void runStartupBypassTest (bool bypass, bool delayed);
    // Secondary streams through contexts of their own stay independent of the
    // engine's stream and of each other; the output is linear in the main input.
    void runStreamContextTest();


    // The engine's output latency in samples: its own context's delay plus extra delay.
    int getContextLatencySamples();

    juce::AudioFormatManager formatManager;
    // The fixture file the running case opened last.
    std::unique_ptr<juce::AudioFormatReader> reader;
    bool jumpFlag = false;
    const int groupNumber;
};
