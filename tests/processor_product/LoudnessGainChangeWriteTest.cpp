#include "ProcessorProductTestSupport.h"
#include "processor/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace loudness_gain_change_write_test
{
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

// The gesture calls a host hears, from whichever thread makes them; the
// listener lingers in each call, as a host that records automation may.
struct GestureLog : juce::AudioProcessorListener
{
    explicit GestureLog (juce::AudioProcessorParameter& p) : index (p.getParameterIndex()) {}

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int i) override { record (i, E::begin); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int i) override { record (i, E::end); }

    void record (int i, HostEvent::Kind kind)
    {
        if (i != index)
            return;
        std::this_thread::sleep_for (std::chrono::microseconds (50));
        const std::lock_guard<std::mutex> lock (mutex);
        kinds.push_back (kind);
        offMessageThread += juce::MessageManager::existsAndIsCurrentThread() ? 0 : 1;
    }

    std::vector<HostEvent::Kind> events()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return kinds;
    }

    const int index;
    std::mutex mutex;
    std::vector<HostEvent::Kind> kinds;
    int offMessageThread = 0;
};

// Begins and ends alternate, starting with a begin.
::testing::AssertionResult paired (const std::vector<HostEvent::Kind>& kinds)
{
    for (size_t i = 0; i < kinds.size(); ++i)
        if (kinds[i] != (i % 2 == 0 ? E::begin : E::end))
            return ::testing::AssertionFailure() << "event " << i << " of " << kinds.size() << " is an unpaired "
                                                 << (kinds[i] == E::begin ? "begin" : "end");
    return ::testing::AssertionSuccess();
}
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

// The plug-in writes nothing of its own: whatever a host wrote into the
// parameter is back at 0 after a block, also in a processor bound to no document.
TEST (LoudnessGainChangeWrite, AnUnboundPluginBlockReturnsTheWriteToZero)
{
    const ScopedEdition plugin (PluginEdition::plugin);
    GainWriteRig rig (2);
    rig.processor->prepareToPlay (48000.0, 64);

    hostSide (*rig.host.parameter).setValueNotifyingHost (rig.host.parameter->convertTo0to1 (7.0f));
    rig.processor->engine.setFloat (FloatParam::gainChangeWrite, 7.0f, true, nullptr);
    ASSERT_NEAR (rig.hostValue(), 7.0f, 1.0e-3f);

    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    juce::MidiBuffer midi;
    rig.processor->processBlock (buffer, midi);

    EXPECT_EQ (rig.engineValue(), 0.0f);
    EXPECT_NEAR (rig.hostValue(), 0.0f, 1.0e-4f);
}

TEST (LoudnessGainChangeWrite, RestoreOnAHostThreadLeavesTheGestureToTheNextTick)
{
    const ScopedEdition application (PluginEdition::application);
    GainWriteRig rig (2);
    GestureLog log (*rig.host.parameter);
    rig.processor->addListener (&log);

    juce::MemoryBlock state;
    rig.processor->getStateInformation (state);

    rig.block (2.5f, true);
    ASSERT_TRUE (rig.processor->gainChangeWriteFeature.isGestureOpen());

    std::thread host ([&] { rig.processor->setStateInformation (state.getData(), (int) state.getSize()); });
    host.join();

    // The host thread touched no gesture; the tick ends the open one and returns the values to 0.
    EXPECT_EQ (log.events(), (std::vector<HostEvent::Kind> { E::begin }));
    EXPECT_TRUE (rig.processor->gainChangeWriteFeature.isGestureOpen());

    rig.processor->gainChangeWriteFeature.timerCallback();
    EXPECT_EQ (log.events(), (std::vector<HostEvent::Kind> { E::begin, E::end }));
    EXPECT_FALSE (rig.processor->gainChangeWriteFeature.isGestureOpen());
    EXPECT_EQ (rig.engineValue(), 0.0f);
    EXPECT_NEAR (rig.hostValue(), 0.0f, 1.0e-4f);

    // The write carries on with a new gesture.
    rig.block (3.0f, true);
    EXPECT_EQ (log.events(), (std::vector<HostEvent::Kind> { E::begin, E::end, E::begin }));
    EXPECT_EQ (rig.engineValue(), 3.0f);
    EXPECT_EQ (log.offMessageThread, 0);

    rig.processor->removeListener (&log);
}

// A slot switch or restore on a worker thread reads 0 right after it, as the
// audio thread's zeroing does; only the gesture waits for the next tick.
TEST (LoudnessGainChangeWrite, AResetOffTheMessageThreadZeroesTheValuesAtOnce)
{
    const ScopedEdition application (PluginEdition::application);
    GainWriteRig rig (2);
    GestureLog log (*rig.host.parameter);
    rig.processor->addListener (&log);

    rig.block (2.5f, true);
    ASSERT_EQ (rig.engineValue(), 2.5f);

    std::thread worker ([&] { rig.processor->clearGainChangeWrite(); });
    worker.join();

    EXPECT_EQ (rig.engineValue(), 0.0f);
    EXPECT_NEAR (rig.hostValue(), 0.0f, 1.0e-4f);
    EXPECT_TRUE (rig.processor->gainChangeWriteFeature.isGestureOpen());
    EXPECT_EQ (log.events(), (std::vector<HostEvent::Kind> { E::begin }));
    EXPECT_EQ (log.offMessageThread, 0);

    rig.processor->removeListener (&log);
}

TEST (LoudnessGainChangeWrite, ResetsFromAHostThreadWhileTheTimerWritesKeepGesturesPaired)
{
    const ScopedEdition application (PluginEdition::application);
    GainWriteRig rig (2);
    rig.processor->removeListener (&rig.host); // it records from one thread only
    GestureLog log (*rig.host.parameter);
    rig.processor->addListener (&log);

    // A host restores again and again on its own thread (the restore's last step,
    // which is all a restore does to the write) while the message thread's timer
    // writes a moving gain that stops now and then.
    constexpr int resets = 400;
    std::atomic<bool> done { false };
    std::thread host ([&]
    {
        for (int i = 0; i < resets; ++i)
        {
            rig.processor->clearGainChangeWrite();
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
        done = true;
    });

    for (int tick = 0; ! done.load(); ++tick)
        rig.block ((float) (tick % 40) * 0.25f - 5.0f, tick % 9 != 8);
    host.join();

    // The host stops: the next ticks end whatever is open.
    rig.block (0.0f, false);
    rig.block (0.0f, false);
    EXPECT_FALSE (rig.processor->gainChangeWriteFeature.isGestureOpen());

    const auto events = log.events();
    EXPECT_TRUE (paired (events));
    EXPECT_EQ (events.size() % 2, 0u);
    EXPECT_GE (events.size(), 2u);
    EXPECT_EQ (log.offMessageThread, 0);

    rig.processor->removeListener (&log);
}
} // namespace loudness_gain_change_write_test
