// "AudioProcessorState": the product processor as a host and a saved state see
// it, in ten scenarios on real processors and one bare engine.
#include "LoudnessTest/LoudnessTest.h"
#include "LoudnessTest/LoudnessTestHostListener.h"

#include "processor/LoudnessAudioProcessor.h"
#include "processor/LoudnessStateSerializationBase.h"
#include "processor/PluginStateFile.h"
#include "records/LoudnessDispersal.h"

#include <chrono>
#include <cmath>
#include <future>
#include <iomanip>
#include <mutex>
#include <numeric>
#include <sstream>
#include <thread>

namespace
{
// Tolerance for floats compared after a slot or state has been loaded. Scenarios 2, 3 and 9
// compare exactly instead, because there the value must not move at all.
constexpr float LOUDNESS_INC = 0.001f;
// The look-ahead parameters that must stay hidden from the host.
constexpr int PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS = FloatParam::lookaheadMsV2;
constexpr int PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS_V1 = FloatParam::lookaheadMs;
// One probe for each value type, since the engine keeps floats, ints and bools in separate arrays
// and a slot has to restore all three.
constexpr int probeFloatParam = FloatParam::panelParam1;
constexpr int probeIntParam = IntParam::layoutSourceMode;
constexpr int probeBoolParam = BoolParam::barMode;

// The first macro reports the condition's own source text, the second a text built at run time
// with the values in it. Both use sourceName unqualified and so work inside LoudnessTest; the free
// helpers above that class's methods call PluginTest::expect directly.
#define STATE_EXPECT(condition) PluginTest::expect (condition, #condition, sourceName, __LINE__, "runAudioProcessorStateTest")
#define STATE_EXPECT_TEXT(condition, text) PluginTest::expect (condition, text, sourceName, __LINE__, "runAudioProcessorStateTest")

struct ProbeValues
{
    float floatValue = 0.0f;
    int intValue = 0;
    bool boolValue = false;
};

// The values a host holds, as the processor announces them (on whatever thread).
class HostParameterCopy : public juce::AudioProcessorListener
{
public:
    // The index is the processor's parameter index, not a FloatParam one, and the value is the
    // normalized position from 0 to 1. Nothing grows the vector here, so it needs an entry for
    // each parameter beforehand.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        const std::lock_guard lock (mutex);
        values[(std::size_t) index] = value;
    }
    // Empty but required, as the JUCE base class declares it pure virtual.
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    float get (int index) const
    {
        // Reads lock too, because an announcement may be writing on another thread; that is why
        // the mutex is mutable.
        const std::lock_guard lock (mutex);
        return values[(std::size_t) index];
    }

    std::vector<float> values; // filled before the copy listens
    mutable std::mutex mutex;
};

// The processor publishes its engine's values to the host in this scope.
class PublishingScope
{
public:
    // The initializers store the previous pointers before the body replaces them, so scopes can be
    // nested.
    explicit PublishingScope (LoudnessAudioProcessor& processor)
        : silent (PluginAudioParameterState::s_silentChangeState), publishing (PluginAudioParameterState::s_publishingState)
    {
        PluginAudioParameterState::s_silentChangeState = &processor;
        PluginAudioParameterState::s_publishingState = &processor;
    }

    // Restoring in the destructor ends the publishing state on every way out of the block, an
    // exception included.
    ~PublishingScope()
    {
        PluginAudioParameterState::s_silentChangeState = silent;
        PluginAudioParameterState::s_publishingState = publishing;
    }

private:
    PluginAudioParameterState* const silent;
    PluginAudioParameterState* const publishing;
};

// Takes a snapshot of the engine's parameters as they are now. Scenarios 2 and 3 take it before
// changing the engine, so the tree they sync from is older than the engine's values.
juce::ValueTree parameterTree (Loudness& engine)
{
    juce::ValueTree tree ("LoudnessParameterState");
    LoudnessStateSerializationBase<true> (&engine).writeParametersToState (tree);
    return tree;
}

// What the interface does when the A/B/C switch loads a slot.
void loadSlot (LoudnessAudioProcessor& processor, StateSlot slot)
{
    // The gain change output is cleared just after a successful load; scenario 7 relies on this
    // when it expects 0 there.
    if (processor.stateSlots.load (slot, processor.engine, processor))
        processor.clearGainChangeWrite();
}

void checkProbeValues (LoudnessAudioProcessor& processor, const ProbeValues& expected)
{
    Loudness* currentLoudness = &processor.engine;
    // The float is compared with a tolerance because it may have passed through a saved state,
    // while the int and the bool below must match exactly.
    PluginTest::expect (std::abs (currentLoudness->floatValues[probeFloatParam] - expected.floatValue) < LOUDNESS_INC,
                        "std::abs(currentLoudness->getFloat(probeFloatParam) - expected.floatValue) < LOUDNESS_INC", LoudnessTest::sourceName,
                        __LINE__, "operator()");
    PluginTest::expect (currentLoudness->intValues[probeIntParam] == expected.intValue,
                        "currentLoudness->getInt(probeIntParam) == expected.intValue", LoudnessTest::sourceName, __LINE__, "operator()");
    PluginTest::expect (currentLoudness->boolValues[probeBoolParam] == expected.boolValue,
                        "currentLoudness->getBool(probeBoolParam) == expected.boolValue", LoudnessTest::sourceName, __LINE__, "operator()");
}

void setProbes (Loudness& engine, float f, int i, bool b)
{
    engine.setFloat (probeFloatParam, f, false);
    engine.setInt (probeIntParam, i, false);
    engine.setBool (probeBoolParam, b, false);
}

// A parameter that is not offered to the host comes back as null, so this is the precondition for
// the slot checks.
bool hasProbeParameters (const LoudnessAudioProcessor& processor)
{
    return processor.getFloatParameter (probeFloatParam) != nullptr && processor.getIntParameter (probeIntParam) != nullptr
        && processor.getBoolParameter (probeBoolParam) != nullptr;
}

void prepareAsHost (LoudnessAudioProcessor& processor)
{
    // In JUCE, prepareToPlay does not store the rate and block size in the base class, so a host
    // sets them first; a processor asking for its sample rate would otherwise find the old one.
    processor.setRateAndBufferSizeDetails (44100.0, 512);
    processor.prepareToPlay (44100.0, 512);
}

// Walks down through all children because the attribute may occur at any depth, and leaves the
// elements themselves in place.
void stripAttribute (juce::XmlElement& element, const juce::Identifier& name)
{
    element.removeAttribute (name);
    for (auto* child : element.getChildIterator())
        stripAttribute (*child, name);
}

// Does nothing on purpose. Called from another thread, callFunctionOnMessageThread returns after
// the message thread has run it, by which time messages posted earlier have been handled.
void* messageThreadNoOp (void*)
{
    return nullptr;
}

// Used just for the text of a failed check; 0 and any unknown mode read as "Disabled".
const char* sidechainModeName (int mode)
{
    switch (mode)
    {
        case 1: return "Engage";
        case 2: return "Disengage";
        case 3: return "Direct";
        case 4: return "Engage Trg";
        case 5: return "Disengage Trg";
        default: return "Disabled";
    }
}
} // namespace

void LoudnessTest::startAudioProcessorStateTests (PluginTests* tests)
{
    tests->queueTest ("AudioProcessorState", "AudioProcessorState", []
    {
        // The run method is static and never names the fixture, but the object is built first and
        // lives until the scenarios have ended.
        LoudnessTest fixture (GROUP_AUDIO_PROCESSOR_STATE);
        runAudioProcessorStateTest();
    });
}

// Scenarios 1 to 4, 9 and 10 build their own objects in their own blocks. Scenarios 5 to 8 share
// one processor and depend on their order: 6 and 7 overwrite slot A and change its engine, which
// must not happen before scenario 5 has compared its slots and files.
void LoudnessTest::runAudioProcessorStateTest()
{
    // 1. The main input bus stays stereo in every sidechain mode.
    {
        LoudnessAudioProcessor processor ("OrlekTest");
        // Without any input bus the count is 0, so bus 0 is not queried when it does not exist.
        const auto inputChannels = [&processor] { return processor.getBusCount (true) > 0 ? processor.getChannelCountOfBus (true, 0) : 0; };
        const int mainInputChannelCount = inputChannels();
        STATE_EXPECT (mainInputChannelCount == 2);

        for (int mode = 1; mode <= 5; ++mode)
        {
            processor.engine.setInt (IntParam::sidechainModeV2, mode, false);
            const int inputChannelCount = inputChannels();
            const auto text = "inputChannelCount == mainInputChannelCount (sidechainMode: " + std::string (sidechainModeName (mode))
                            + ", inputChannelCount: " + std::to_string (inputChannelCount)
                            + ", mainInputChannelCount: " + std::to_string (mainInputChannelCount) + ")";
            STATE_EXPECT_TEXT (inputChannelCount == mainInputChannelCount, text.c_str());
        }
    }

    constexpr int publishedFloatParam = FloatParam::outputGainV2;
    constexpr int playbackFloatParam = FloatParam::inputGainV2;

    // 2. An off-grid engine value is published once and never snapped back.
    {
        LoudnessAudioProcessor publishingProcessor ("OrlekTest");
        if (auto* host = publishingProcessor.getFloatParameter (publishedFloatParam))
        {
            Loudness* publishingLoudness = &publishingProcessor.engine;
            // Taken before the change below, so the tree still holds the old gain while the engine
            // holds the new one.
            const auto tree = parameterTree (*publishingLoudness);
            const auto publishedRange = host->getNormalisableRange();
            // A quarter of a step lies off the grid and rounds back: with an interval of 0.1 and a
            // start at 0, the value is -0.975 and snaps to -1.0.
            const float publishedValue = publishingLoudness->floatValues[publishedFloatParam] - 1.0f + 0.25f * publishedRange.interval;
            publishingLoudness->setFloat (publishedFloatParam, publishedValue, true);
            // Makes sure the setup is what the scenario needs: the value is really off the grid
            // and the engine kept it unrounded. Otherwise the checks below would prove nothing.
            STATE_EXPECT (publishedRange.snapToLegalValue(publishedValue) != publishedValue && publishingLoudness->floatValues[publishedFloatParam] == publishedValue);

            HostParameterObserver hostNotifications;
            {
                // The block limits listening to the sync itself. The scope is destroyed first and
                // the listener after it, so both are gone before the results are checked.
                const LoudnessTestHostListener attached (publishingProcessor, hostNotifications);
                const PublishingScope scope (publishingProcessor);
                publishingProcessor.syncAudioParametersFromLoudness (tree);
            }

            // Comparing the whole list allows exactly one announcement; a second one, such as a
            // snapped value coming back, would add an entry and fail.
            STATE_EXPECT (hostNotifications.parameterIndices == std::vector<int>{ publishingProcessor.getFloatParameter(publishedFloatParam)->getParameterIndex() });
            STATE_EXPECT (publishingLoudness->floatValues[publishedFloatParam] == publishedValue);
        }
    }

    // 3. Publishing overlapped by a change from another thread.
    {
        LoudnessAudioProcessor overlappingProcessor ("OrlekTest");
        auto* playbackHost = overlappingProcessor.getFloatParameter (playbackFloatParam);
        auto* publishedHost = overlappingProcessor.getFloatParameter (publishedFloatParam);

        if (playbackHost != nullptr && publishedHost != nullptr)
        {
            // The overlap is forced by a handshake. Publishing the output gain starts a worker
            // that changes the input gain and waits for that change to be announced; the worker's
            // announcement in turn waits until the sync has ended. Each thread is thus inside a
            // callback while the other one publishes.
            Loudness* overlappingLoudness = &overlappingProcessor.engine;
            const auto tree = parameterTree (*overlappingLoudness);
            const float playbackValue = overlappingLoudness->floatValues[playbackFloatParam] - 1.0f;
            const float publishedValue = overlappingLoudness->floatValues[publishedFloatParam] - 1.0f;
            overlappingLoudness->setFloat (publishedFloatParam, publishedValue, true);

            // A promise can be fulfilled once, and a second set_value throws, so the input gain
            // may be announced just once while its listener is attached.
            std::promise<void> inputPublished, syncDone;
            auto inputPublishedFuture = inputPublished.get_future();
            auto syncDoneFuture = syncDone.get_future();
            std::thread worker;
            // Atomic because the worker's callback writes it, whereas playbackOverlapped is
            // written and read on the syncing thread alone.
            std::atomic<bool> publishOverlapped { false };
            bool playbackOverlapped = false;
            // If one thread's publishing blocked the other, the waits would run out and leave a
            // flag false, so the test fails instead of hanging.
            constexpr auto limit = std::chrono::seconds (10);

            ParameterChangeObserver onInputGainPublished;
            onInputGainPublished.callback = [&] (int, float)
            {
                inputPublished.set_value();
                // Holds the worker inside its announcement until the sync is over; the flag
                // becomes true if that happened within the limit.
                publishOverlapped.exchange (syncDoneFuture.wait_for (limit) == std::future_status::ready);
            };

            ParameterChangeObserver onOutputGainPublished;
            onOutputGainPublished.callback = [&] (int, float)
            {
                // Just the first announcement starts the worker, as assigning to a std::thread
                // that is still joinable would terminate the program.
                if (worker.joinable())
                    return;

                worker = std::thread ([&] { overlappingLoudness->setFloat (playbackFloatParam, playbackValue, true); });
                playbackOverlapped = inputPublishedFuture.wait_for (limit) == std::future_status::ready;
            };

            playbackHost->addListener (&onInputGainPublished);
            publishedHost->addListener (&onOutputGainPublished);
            {
                const PublishingScope scope (overlappingProcessor);
                overlappingProcessor.syncAudioParametersFromLoudness (tree);
            }
            // The order matters from here: the worker waits for this promise, so joining first
            // would stall for the whole limit, and the listeners can go only after the join
            // because the worker may still be in a callback.
            syncDone.set_value();
            if (worker.joinable())
                worker.join();
            playbackHost->removeListener (&onInputGainPublished);
            publishedHost->removeListener (&onOutputGainPublished);

            STATE_EXPECT (publishOverlapped && playbackOverlapped);

            // Checks that the silent mark of the publishing scope does not stick: an ordinary host
            // change afterwards must arrive exactly once and not silent.
            FloatSilenceObserver publishedChanges (publishedFloatParam);
            overlappingLoudness->listeners.attach (&publishedChanges);
            // The host side works with positions from 0 to 1, so the value one unit higher is
            // converted before it is sent.
            publishedHost->setValueNotifyingHost (publishedHost->convertTo0to1 (publishedHost->get() + 1.0f));
            overlappingLoudness->listeners.detach (&publishedChanges);

            // The tree held the old input gain, so this shows that the sync did not undo the
            // worker's change.
            STATE_EXPECT (overlappingLoudness->floatValues[playbackFloatParam] == playbackValue);
            STATE_EXPECT (publishedChanges.silent == std::vector<bool>{ false });
        }
    }

    // 4. Suspended history dispersal applies nothing and loses nothing.
    {
        auto engine = std::make_unique<Loudness>();
        Loudness& e = *engine;
        // A bare engine has no processor to prepare it, so playback format, tempo and latency are
        // set up by hand.
        e.updatePlayback (44100.0, 512, 2, 2);
        e.setLatencyBpm (e.getRealtimeBpm());
        {
            // The method takes the lock as an argument, so the caller must already hold the
            // context; the block releases it before the history is touched.
            Context::Lock lock (e.context);
            e.updateLatencyWithLockedContext (lock, 2, 2, 44100.0, true);
        }

        const int timingMode = e.intValues[IntParam::timingModeV3];
        // Computes the window type from the settings: mode 3 gives 1, mode 4 gives 2, anything
        // else 0, and linking adds 5, so mode 4 linked is 7. This depends on the order of the
        // LoudnessWindowType values.
        const int base = timingMode == 3 ? 1 : timingMode == 4 ? 2 : 0;
        const auto w = static_cast<LoudnessWindowType> (base + (e.boolValues[BoolParam::channelLink] ? 5 : 0));

        const auto sourceCount = [&]
        {
            // The lambda locks historyMutex itself and is therefore called outside the locked
            // blocks below.
            const std::lock_guard lock (e.historyMutex);
            const auto& counts = e.history.getLoudnessHistograms().getHistogramCounts (0, w, MEASUREMENT_TYPE_SOURCE);
            // The start value's type decides the type of the sum, hence the cast to a 64-bit zero.
            return std::accumulate (counts.begin(), counts.end(), (long long) 0);
        };
        const long long initialCount = sourceCount();

        {
            const std::lock_guard lock (e.historyMutex);
            if (e.history.isDisperseEnabled())
            {
                const double now = (double) e.getCurrentSampleRate() / 1000.0 * e.getCounter<COUNTER_TYPE_SAMPLE>();
                // The task names channel 0, type w and the source measurement, the same histogram
                // that sourceCount adds up.
                e.history.getLoudnessDispersal().enqueue (now,
                    UpdateLoudnessTask { 0, (int) w, -20.0f, MEASUREMENT_TYPE_SOURCE, -std::numeric_limits<float>::infinity() }, false);
            }
        }

        // With this flag set, disperse must leave the queued task where it is.
        e.exportInProgress.store (true);
        {
            const std::lock_guard lock (e.historyMutex);
            e.history.disperse();
        }
        STATE_EXPECT (sourceCount() == initialCount);

        e.exportInProgress.store (false);
        {
            const std::lock_guard lock (e.historyMutex);
            e.history.disperse();
        }
        // Exactly one more: the task outlived the suspended call and was applied once when
        // dispersal resumed.
        STATE_EXPECT (sourceCount() == initialCount + 1);
    }

    // 5. A/B/C slots in memory and through a state file.
    auto currentProcessor = std::make_unique<LoudnessAudioProcessor> ("OrlekTest");
    LoudnessAudioProcessor& processor = *currentProcessor;
    Loudness* currentLoudness = &processor.engine;
    const bool hasProbeParams = hasProbeParameters (processor);
    STATE_EXPECT (hasProbeParams);

    constexpr int transientMeterFloatParam = FloatParam::gainReduction;
    constexpr int transientOutputFloatParam = FloatParam::gainChangeWrite;
    constexpr int transientOutputModeIntParam = IntParam::gainChangeWriteMode;
    const bool hasTransientMeter = processor.getFloatParameter (transientMeterFloatParam) != nullptr;
    const bool hasTransientOutput = processor.getFloatParameter (transientOutputFloatParam) != nullptr
                                 && processor.getIntParameter (transientOutputModeIntParam) != nullptr;

    ProbeValues slots[3];
    // The three sets differ in float and int, so a slot that returned another slot's values would
    // be noticed.
    const ProbeValues stored[3] = { { 0.15f, 1, false }, { 0.25f, 2, true }, { 0.75f, 3, false } };

    for (int slot = 0; slot < 3; ++slot)
    {
        setProbes (*currentLoudness, stored[slot].floatValue, stored[slot].intValue, stored[slot].boolValue);
        // Records what the engine holds after setting, not what was asked for, so any rounding by
        // the engine does not count as a loss in the slot.
        slots[slot] = { currentLoudness->floatValues[probeFloatParam], currentLoudness->intValues[probeIntParam],
                        currentLoudness->boolValues[probeBoolParam] };
        processor.stateSlots.save ((StateSlot) slot, *currentLoudness, processor);
    }

    // Chosen before the state is written, since both reloaded processors are expected to come back
    // with C active.
    processor.setActiveState (SLOT_C);
    juce::MemoryBlock persistedState;
    processor.getStateInformation (persistedState);

    auto reloaded = std::make_unique<LoudnessAudioProcessor> ("OrlekTest");
    LoudnessAudioProcessor& reloadedProcessor = *reloaded;
    const bool hasReloadedProbeParams = hasProbeParameters (reloadedProcessor);
    STATE_EXPECT (hasReloadedProbeParams);
    reloadedProcessor.setStateInformation (persistedState.getData(), (int) persistedState.getSize());
    STATE_EXPECT (reloadedProcessor.getActiveState() == SLOT_C);

    const auto overwriteAndLoad = [&] (LoudnessAudioProcessor& target, float base)
    {
        // These values differ from the slot's own in all three types, so a load that did nothing
        // cannot pass. With base 0.90, slot 0 starts from 0.91, 4 and true and must return to
        // 0.15, 1 and false.
        const ProbeValues overwrite[3] = { { base + 0.01f, 4, true }, { base + 0.02f, 0, false }, { base + 0.03f, 1, true } };

        for (int slot = 0; slot < 3; ++slot)
        {
            setProbes (target.engine, overwrite[slot].floatValue, overwrite[slot].intValue, overwrite[slot].boolValue);
            loadSlot (target, (StateSlot) slot);
            checkProbeValues (target, slots[slot]);
        }
    };
    overwriteAndLoad (reloadedProcessor, 0.90f);

    // A name not yet in use keeps the test from overwriting an existing file; the file is deleted
    // at the end of the scenario.
    const auto presetFile = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getNonexistentChildFile ("orlek-audioprocessor-state", ".preset", true);
    STATE_EXPECT (PluginStateFile::saveProcessorState(processor, presetFile).wasOk());

    juce::MemoryBlock filePersistedState;
    const auto readPresetResult = PluginStateFile::readStateFile (presetFile, filePersistedState);
    STATE_EXPECT (readPresetResult.wasOk());
    // The bytes can match just because nothing has changed this processor since persistedState was
    // taken; the overwriting is done on the reloaded ones.
    STATE_EXPECT (filePersistedState == persistedState);

    auto fileReloaded = std::make_unique<LoudnessAudioProcessor> ("OrlekTest");
    LoudnessAudioProcessor& fileReloadedProcessor = *fileReloaded;
    const bool hasFileReloadedProbeParams = hasProbeParameters (fileReloadedProcessor);
    STATE_EXPECT (hasFileReloadedProbeParams);
    STATE_EXPECT (PluginStateFile::loadProcessorState(fileReloadedProcessor, presetFile).wasOk());
    STATE_EXPECT (fileReloadedProcessor.getActiveState() == SLOT_C);
    // Another base than before, so the overwriting values are new while the expected slots stay
    // the same.
    overwriteAndLoad (fileReloadedProcessor, 0.60f);
    presetFile.deleteFile();

    // 6. "gainReduction" is neither kept in a slot nor saved.
    if (hasTransientMeter)
    {
        auto& transientMeterParameter = *processor.getFloatParameter (transientMeterFloatParam);
        STATE_EXPECT (!transientMeterParameter.isAutomatable());
        STATE_EXPECT (PluginAudioParameterState::isMeterCategory(transientMeterParameter.getCategory()));

        // Saved at 12 and then set to -9: a slot that kept the meter would bring back 12, so
        // staying at -9 shows that loading does not touch it.
        currentLoudness->setFloat (transientMeterFloatParam, 12.0f, false);
        processor.stateSlots.save (SLOT_A, *currentLoudness, processor);
        currentLoudness->setFloat (transientMeterFloatParam, -9.0f, false);
        loadSlot (processor, SLOT_A);
        STATE_EXPECT (std::abs(currentLoudness->floatValues[transientMeterFloatParam] - (-9.0f)) < LOUDNESS_INC);

        juce::MemoryBlock state;
        processor.getStateInformation (state);
        LoudnessAudioProcessor transientReloadedProcessor ("OrlekTest");
        STATE_EXPECT (transientReloadedProcessor.getFloatParameter(transientMeterFloatParam) != nullptr);
        transientReloadedProcessor.setStateInformation (state.getData(), (int) state.getSize());
        // The state was written while the meter stood at -9, so 0 in the new processor means that
        // the value was not carried over.
        STATE_EXPECT (std::abs(transientReloadedProcessor.engine.floatValues[transientMeterFloatParam]) < LOUDNESS_INC);
    }

    // 7. "gainChangeWrite" is neither kept nor saved; its mode is.
    if (hasTransientOutput)
    {
        auto& transientOutputParameter = *processor.getFloatParameter (transientOutputFloatParam);
        STATE_EXPECT (transientOutputParameter.isAutomatable());
        STATE_EXPECT (!PluginAudioParameterState::isMeterCategory(transientOutputParameter.getCategory()));

        // The mode is saved as 2 and then set to 0, so it has to come back from the slot. The
        // value is expected at 0, neither the saved 12 nor the later -9, because loadSlot clears
        // it.
        currentLoudness->setInt (transientOutputModeIntParam, 2, false);
        currentLoudness->setFloat (transientOutputFloatParam, 12.0f, false);
        processor.stateSlots.save (SLOT_A, *currentLoudness, processor);
        currentLoudness->setFloat (transientOutputFloatParam, -9.0f, false);
        currentLoudness->setInt (transientOutputModeIntParam, 0, false);
        loadSlot (processor, SLOT_A);
        STATE_EXPECT (std::abs(currentLoudness->floatValues[transientOutputFloatParam]) < LOUDNESS_INC);
        STATE_EXPECT (currentLoudness->intValues[transientOutputModeIntParam] == GAIN_CHANGE_WRITE_MODE_COMPATIBILITY);

        juce::MemoryBlock state;
        processor.getStateInformation (state);
        LoudnessAudioProcessor transientReloadedProcessor ("OrlekTest");
        STATE_EXPECT (transientReloadedProcessor.getFloatParameter(transientOutputFloatParam) != nullptr);
        STATE_EXPECT (transientReloadedProcessor.getIntParameter(transientOutputModeIntParam) != nullptr);
        transientReloadedProcessor.setStateInformation (state.getData(), (int) state.getSize());
        STATE_EXPECT (std::abs(transientReloadedProcessor.engine.floatValues[transientOutputFloatParam]) < LOUDNESS_INC);
        STATE_EXPECT (transientReloadedProcessor.engine.intValues[transientOutputModeIntParam] == GAIN_CHANGE_WRITE_MODE_COMPATIBILITY);
    }

    // The references to both reloaded processors dangle from here on, so what follows must use the
    // shared processor or a new one.
    fileReloaded.reset();
    reloaded.reset();

    // 8. The companion display, and states written before it existed.
    if (processor.getBoolParameter (BoolParam::showCompanion) != nullptr)
    {
        // A new processor shows the companion by default, which the legacy check below must be
        // read against.
        STATE_EXPECT (LoudnessAudioProcessor("OrlekTest").engine.boolValues[BoolParam::showCompanion]);

        const auto callGetStateInformation = [&]
        {
            juce::MemoryBlock state;
            processor.getStateInformation (state);
            return state;
        };
        const auto reloadShowCompanion = [] (const juce::MemoryBlock& state)
        {
            LoudnessAudioProcessor reloadedCompanion ("OrlekTest");
            reloadedCompanion.setStateInformation (state.getData(), (int) state.getSize());
            return reloadedCompanion.engine.boolValues[BoolParam::showCompanion];
        };

        currentLoudness->setBool (BoolParam::showCompanion, true, false);
        STATE_EXPECT (reloadShowCompanion(callGetStateInformation()));
        currentLoudness->setBool (BoolParam::showCompanion, false, false);
        STATE_EXPECT (!reloadShowCompanion(callGetStateInformation()));

        // Saved as shown, so when the stripped state reads as hidden, the missing attribute is the
        // reason.
        currentLoudness->setBool (BoolParam::showCompanion, true, false);
        const auto saved = callGetStateInformation();
        const auto legacyXml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
        STATE_EXPECT (legacyXml != nullptr);
        stripAttribute (*legacyXml, "showCompanion");
        juce::MemoryBlock legacyState;
        juce::AudioProcessor::copyXmlToBinary (*legacyXml, legacyState);
        // A state without the attribute means hidden, although a new processor defaults to shown:
        // the restore must set the value and not just leave the default.
        STATE_EXPECT (!reloadShowCompanion(legacyState));
    }

    // 9. Every float setting survives a round trip between prepared processors.
    {
        LoudnessAudioProcessor source ("OrlekTest");
        // Both processors are prepared with the same rate and block size, so a difference found
        // below comes from the state.
        prepareAsHost (source);
        if (source.getFloatParameter (publishedFloatParam) != nullptr)
            source.engine.setFloat (publishedFloatParam, -1.5f, false);

        juce::MemoryBlock state;
        source.getStateInformation (state);
        LoudnessAudioProcessor restored ("OrlekTest");
        prepareAsHost (restored);
        restored.setStateInformation (state.getData(), (int) state.getSize());

        std::ostringstream changed;
        changed << std::setprecision (10);

        for (int index = 0; index < FloatParam::count; ++index)
        {
            // Settings not offered to the host are skipped, and so are the two transient ones,
            // which scenarios 6 and 7 expect not to be saved.
            if (source.getFloatParameter (index) == nullptr || index == transientMeterFloatParam || index == transientOutputFloatParam)
                continue;

            const float before = source.engine.floatValues[(std::size_t) index];
            const float after = restored.engine.floatValues[(std::size_t) index];

            // Written as a negated equality so that a NaN on either side also counts as a change.
            if (! (before == after))
                changed << " " << PluginParams::getFloatParamId (index) << " " << before << " -> " << after;
        }

        const auto text = "restored float settings changed:" + changed.str();
        STATE_EXPECT_TEXT (changed.str().empty(), text.c_str());

        restored.releaseResources();
        source.releaseResources();
    }

    // 10. Positions the host reads after a timing change; look-ahead hidden from it.
    {
        LoudnessAudioProcessor hostedProcessor ("OrlekTest");
        HostParameterCopy copy;
        // The parameters come in the order of their indices, so the position in the vector is the
        // index a later announcement uses.
        for (auto* parameter : hostedProcessor.getParameters())
            copy.values.push_back (parameter->getValue());
        // Declared after the copy and therefore destroyed before it, so no announcement can reach
        // a copy that is already gone.
        const LoudnessTestHostListener attached (hostedProcessor, copy);

        prepareAsHost (hostedProcessor);
        // Changing the timing mode can change a range, and then an old position means another
        // value: 0.5 is -30 between -60 and 0, but -10 between -20 and 0.
        hostedProcessor.engine.setInt (IntParam::timingModeV3, 0, false);

        // Returns the settings the host would misread as one text; an empty one means that host
        // and engine agree.
        const auto misreadSettings = [&]
        {
            std::ostringstream misread;
            misread << std::setprecision (6);

            for (int index = 0; index < FloatParam::count; ++index)
            {
                auto* parameter = hostedProcessor.getFloatParameter (index);

                if (parameter == nullptr || index == transientMeterFloatParam || index == transientOutputFloatParam
                    || PluginAudioParameterState::isMeterCategory (parameter->getCategory()))
                    continue;

                const float hostValue = parameter->convertFrom0to1 (copy.get (parameter->getParameterIndex()));
                const float engineValue = hostedProcessor.engine.floatValues[(std::size_t) index];

                // Half a step is allowed because the host position may be rounded to the grid,
                // plus a little for float error: an interval of 0.1 allows 0.0501.
                if (std::abs (hostValue - engineValue) > 0.5f * parameter->getNormalisableRange().interval + 0.0001f)
                    misread << " " << PluginParams::getFloatParamId (index) << " " << engineValue << " read by the host as " << hostValue;
            }
            return misread.str();
        };

        // The new ranges reach the host through the message thread, after
        // whatever the change handed to the reaction worker: wait until the
        // host reads every setting as the engine holds it, or give up after a while.
        hostedProcessor.engine.waitForPendingReconfiguration();
        // A steady clock keeps the limit at 20 seconds even if the system time is changed
        // meanwhile.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
        auto misread = misreadSettings();
        while (! misread.empty() && std::chrono::steady_clock::now() < deadline)
        {
            // Each pass lets the message thread finish what was posted, then waits for work this
            // may have handed to the worker, and compares again after that.
            juce::MessageManager::getInstance()->callFunctionOnMessageThread (&messageThreadNoOp, nullptr);
            hostedProcessor.engine.waitForPendingReconfiguration();
            misread = misreadSettings();
        }

        const auto text = "host positions misread float settings:" + misread;
        STATE_EXPECT_TEXT (misread.empty(), text.c_str());
        STATE_EXPECT (hostedProcessor.getFloatParameter(PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS) == nullptr);
        STATE_EXPECT (hostedProcessor.getFloatParameter(PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS_V1) == nullptr);

        hostedProcessor.releaseResources();
    }
}
