#include "ProcessorProductTestSupport.h"
#include "processor/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
// What the host hears of one parameter: gesture begins and ends and notified values.
struct HostEvent
{
    enum Kind { begin, end, value } kind;
    float plain;

    bool operator== (const HostEvent& other) const { return kind == other.kind && plain == other.plain; }
};

struct RecordingHost : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float normalised) override
    {
        if (parameter != nullptr && index == hostSide (*parameter).getParameterIndex())
            events.push_back ({ HostEvent::value, parameter->convertFrom0to1 (normalised) });
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        if (parameter != nullptr && index == hostSide (*parameter).getParameterIndex())
            events.push_back ({ HostEvent::begin, 0.0f });
    }

    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        if (parameter != nullptr && index == hostSide (*parameter).getParameterIndex())
            events.push_back ({ HostEvent::end, 0.0f });
    }

    juce::AudioParameterFloat* parameter = nullptr;
    std::vector<HostEvent> events;
};

// "gainChangeWrite" is registered with the plug-in edition's host, so the
// processor is built there; the application's write path is then driven by
// switching the edition, with the timer callback called by hand.
struct GainWriteRig
{
    explicit GainWriteRig (int mode)
    {
        {
            const ScopedEdition plugin (PluginEdition::plugin);
            processor = std::make_unique<LoudnessAudioProcessor>();
        }
        host.parameter = processor->getFloatParameter (FloatParam::gainChangeWrite);
        // A finer step than the host range's 0.01 lets the write threshold show on its own.
        host.parameter->range = juce::NormalisableRange<float> (-35.0f, 35.0f, 0.0001f);
        processor->engine.setInt (IntParam::gainChangeWriteMode, mode);
        processor->addListener (&host);
    }

    ~GainWriteRig()
    {
        if (processor != nullptr)
            processor->removeListener (&host);
    }

    void block (float gain, bool playing)
    {
        processor->gainChangeWriteFeature.updateGainChangeWrite (gain, 63, playing);
        processor->gainChangeWriteFeature.timerCallback();
    }

    float engineValue() const { return processor->engine.floatValues[FloatParam::gainChangeWrite]; }
    float hostValue() const { return host.parameter->convertFrom0to1 (hostSide (*host.parameter).getValue()); }

    RecordingHost host;
    std::unique_ptr<LoudnessAudioProcessor> processor;
};

using E = HostEvent;
} // namespace

TEST (LoudnessGainChangeWrite, WritesOneGestureAndOnlyChangesOfTheThreshold)
{
    const ScopedEdition application (PluginEdition::application);

    std::vector<std::vector<HostEvent>> logs;
    for (const int mode : { 1, 2 })
    {
        GainWriteRig rig (mode);

        rig.block (1.0f, true);
        EXPECT_EQ (rig.engineValue(), 1.0f);
        rig.block (1.0f, true);     // steady: nothing new
        rig.block (1.0009f, true);  // below the threshold
        rig.block (1.0011f, true);  // above it
        EXPECT_TRUE (rig.processor->gainChangeWriteFeature.isGestureOpen());

        rig.block (-3.0f, false);   // the host stops: the gesture ends silently at 0
        EXPECT_FALSE (rig.processor->gainChangeWriteFeature.isGestureOpen());
        EXPECT_EQ (rig.engineValue(), 0.0f);
        EXPECT_NEAR (rig.hostValue(), 0.0f, 1.0e-4f);

        const std::vector<HostEvent> expected { { E::begin, 0.0f }, { E::value, 1.0f }, { E::value, 1.0011f },
                                                { E::end, 0.0f } };
        ASSERT_EQ (rig.host.events.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
        {
            EXPECT_EQ (rig.host.events[i].kind, expected[i].kind) << i;
            EXPECT_NEAR (rig.host.events[i].plain, expected[i].plain, 1.0e-4f) << i;
        }
        logs.push_back (rig.host.events);
    }

    // Native behaves exactly as Compatibility.
    EXPECT_EQ (logs[0], logs[1]);
}

TEST (LoudnessGainChangeWrite, DisabledModeWritesNothingAndZeroesTheEngine)
{
    const ScopedEdition application (PluginEdition::application);
    GainWriteRig rig (2);

    rig.block (4.0f, true);
    ASSERT_EQ (rig.engineValue(), 4.0f);

    rig.host.events.clear();
    rig.processor->engine.setInt (IntParam::gainChangeWriteMode, GAIN_CHANGE_WRITE_MODE_DISABLED);
    EXPECT_EQ (rig.processor->gainChangeWriteFeature.updateGainChangeWrite (6.0f, 63, true), 0.0f);
    EXPECT_EQ (rig.engineValue(), 0.0f);
    EXPECT_NEAR (rig.hostValue(), 0.0f, 1.0e-4f);
    EXPECT_TRUE (rig.host.events.empty()); // set without telling the host

    rig.processor->gainChangeWriteFeature.timerCallback();
    rig.block (6.0f, true);
    ASSERT_EQ (rig.host.events.size(), 1u); // only the end of the open gesture
    EXPECT_EQ (rig.host.events[0].kind, E::end);
    EXPECT_FALSE (rig.processor->gainChangeWriteFeature.isGestureOpen());
}

TEST (LoudnessGainChangeWrite, PluginTimerOnlyEndsAPendingWrite)
{
    GainWriteRig rig (2);
    {
        const ScopedEdition application (PluginEdition::application);
        rig.block (-2.0f, true);
    }
    ASSERT_TRUE (rig.processor->gainChangeWriteFeature.isGestureOpen());

    const ScopedEdition plugin (PluginEdition::plugin);
    rig.host.events.clear();

    rig.block (-5.0f, true);
    EXPECT_FALSE (rig.processor->gainChangeWriteFeature.isGestureOpen());
    EXPECT_EQ (rig.engineValue(), 0.0f);
    EXPECT_NEAR (rig.hostValue(), 0.0f, 1.0e-4f);

    // Later ticks begin nothing, even with a value posted.
    rig.block (-5.0f, true);
    ASSERT_EQ (rig.host.events.size(), 1u);
    EXPECT_EQ (rig.host.events[0].kind, E::end);
}

TEST (LoudnessGainChangeWrite, TimerFollowsTheProcessor)
{
    {
        // The application registers no "gainChangeWrite": no timer.
        const ScopedEdition application (PluginEdition::application);
        LoudnessAudioProcessor processor;
        EXPECT_EQ (processor.getFloatParameter (FloatParam::gainChangeWrite), nullptr);
        EXPECT_FALSE (processor.gainChangeWriteFeature.isTimerRunning());
    }

    // Destroying the processor stops the timer and ends the open gesture.
    RecordingHost host;
    auto rig = std::make_unique<GainWriteRig> (2);
    EXPECT_TRUE (rig->processor->gainChangeWriteFeature.isTimerRunning());
    {
        const ScopedEdition application (PluginEdition::application);
        rig->block (1.5f, true);
    }
    host.parameter = rig->host.parameter;
    rig->processor->addListener (&host);
    rig->processor->removeListener (&rig->host);
    rig->processor.reset();

    ASSERT_EQ (host.events.size(), 1u);
    EXPECT_EQ (host.events[0].kind, E::end);
}

TEST (LoudnessGainChangeWrite, BlockPathPostsThePlayHeadsState)
{
    const ScopedEdition application (PluginEdition::application);
    GainWriteRig rig (2);
    rig.processor->prepareToPlay (48000.0, 64);

    FakePlayHead playHead;
    juce::AudioPlayHead::PositionInfo position;
    position.setIsPlaying (true);
    position.setTimeInSamples (0);
    playHead.position = position;
    rig.processor->setPlayHead (&playHead);

    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    juce::MidiBuffer midi;
    rig.processor->processBlock (buffer, midi);
    rig.processor->gainChangeWriteFeature.timerCallback();
    EXPECT_TRUE (rig.processor->gainChangeWriteFeature.isGestureOpen());

    position.setIsPlaying (false);
    playHead.position = position;
    rig.processor->processBlock (buffer, midi);
    rig.processor->gainChangeWriteFeature.timerCallback();
    EXPECT_FALSE (rig.processor->gainChangeWriteFeature.isGestureOpen());

    rig.processor->setPlayHead (nullptr);
}
