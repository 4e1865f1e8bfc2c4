// Loads the built plug-in bundles the way a host does (JUCE's VST3 and LV2
// hosting), processes a block and carries a changed parameter through a saved
// state into a second instance; checks the latency the host is told against the
// delay the output has. The plug-in edition passes its main input on unchanged
// until its ARA side exists.
#include "AllocationCount.h"
#include "LockCount.h"
#include "ProcessorProductTestSupport.h"
#include "processor/ProcessorTestSupport.h"

#include "params/PluginParams.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace loudness_plugin_hosting_test
{
#if defined(ORLEK_PLUGIN_VST3_PATH) && defined(ORLEK_PLUGIN_LV2_PATH) && defined(ORLEK_PLUGIN_LV2_URI)

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

struct HostedFormat
{
    const char* name;
    std::function<std::unique_ptr<juce::AudioPluginFormat>()> create;
    juce::String bundle;
    juce::String identifier; // what findAllTypesForFile is given
};

std::ostream& operator<< (std::ostream& out, const HostedFormat& format) { return out << format.name; }

std::vector<HostedFormat> hostedFormats()
{
    return {
        { "VST3", [] { return std::make_unique<juce::VST3PluginFormat>(); }, ORLEK_PLUGIN_VST3_PATH, ORLEK_PLUGIN_VST3_PATH },
        { "LV2", [] { return std::make_unique<juce::LV2PluginFormat>(); }, ORLEK_PLUGIN_LV2_PATH, ORLEK_PLUGIN_LV2_URI },
    };
}

class LoudnessPluginHosting : public ::testing::TestWithParam<HostedFormat>
{
protected:
    void SetUp() override
    {
        const auto& hosted = GetParam();
        ASSERT_TRUE (juce::File (hosted.bundle).exists()) << hosted.bundle;

        format = hosted.create();

        // LV2 plug-ins are found by URI once their folder has been scanned.
        if (std::string (hosted.name) == "LV2")
            format->searchPathsForPlugins (juce::FileSearchPath (juce::File (hosted.bundle).getParentDirectory().getFullPathName()),
                                           true, false);

        format->findAllTypesForFile (types, hosted.identifier);
        ASSERT_EQ (types.size(), 1);
    }

    std::unique_ptr<juce::AudioPluginInstance> createInstance()
    {
        juce::String error;
        auto instance = format->createInstanceFromDescription (*types[0], sampleRate, blockSize, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    // The hosted parameter with that display name, or null.
    static juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& name)
    {
        for (auto* parameter : instance.getParameters())
            if (parameter->getName (1024) == name)
                return parameter;
        return nullptr;
    }

    // The host's program of that name, or -1.
    static int findProgram (juce::AudioPluginInstance& instance, const juce::String& name)
    {
        for (int k = 0; k < instance.getNumPrograms(); ++k)
            if (instance.getProgramName (k) == name)
                return k;
        return -1;
    }

    // Lets the host's deferred work run (a VST3 host takes latency changes on
    // the message thread).
    static void runMessages()
    {
        while (juce::dispatchNextMessageOnSystemQueue (true))
        {
        }
    }

    // Runs the message loop for a while, as a host's runs beside its audio
    // thread: the plug-in's and the host's timers fire meanwhile.
    static void runMessagesFor (int milliseconds)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
        while (juce::Time::getMillisecondCounter() < end)
        {
            runMessages();
            juce::Thread::sleep (5);
        }
        runMessages();
    }

    static void processSine (juce::AudioPluginInstance& instance, juce::AudioBuffer<float>& buffer)
    {
        buffer.setSize (std::max (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels()), blockSize);
        buffer.clear();
        for (int ch = 0; ch < std::min (2, buffer.getNumChannels()); ++ch)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (ch, i, 0.5f * std::sin (0.03f * static_cast<float> (i) + static_cast<float> (ch)));

        juce::MidiBuffer midi;
        instance.processBlock (buffer, midi);
    }

    std::unique_ptr<juce::AudioPluginFormat> format;
    juce::OwnedArray<juce::PluginDescription> types;
};
} // namespace

TEST_P (LoudnessPluginHosting, LoadsProcessesAndRoundTripsItsState)
{
    const auto& description = *types[0];
    EXPECT_EQ (description.name, "Orlek Gainwright");
    EXPECT_EQ (description.manufacturerName, "Orlek Software");

    auto first = createInstance();
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first->getMainBusNumOutputChannels(), 2);
    EXPECT_GE (first->getTotalNumInputChannels(), 2);

    first->prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> buffer;
    processSine (*first, buffer);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < blockSize; ++i)
            ASSERT_FLOAT_EQ (buffer.getSample (ch, i), 0.5f * std::sin (0.03f * static_cast<float> (i) + static_cast<float> (ch)))
                << ch << " " << i;

    // A host change, delivered with the next block, then saved.
    const auto name = PluginParams::getFloatParamName (FloatParam::targetLoudnessV2);
    auto* parameter = findParameter (*first, name);
    ASSERT_NE (parameter, nullptr) << name;
    const float defaultValue = parameter->getValue();
    const float wanted = defaultValue < 0.5f ? 0.75f : 0.25f;
    parameter->setValueNotifyingHost (wanted);
    processSine (*first, buffer);
    const float changed = parameter->getValue();
    EXPECT_NEAR (changed, wanted, 0.01f);

    juce::MemoryBlock state;
    first->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);
    first->releaseResources();
    first.reset();

    auto second = createInstance();
    ASSERT_NE (second, nullptr);
    auto* restoredParameter = findParameter (*second, name);
    ASSERT_NE (restoredParameter, nullptr);
    EXPECT_NEAR (restoredParameter->getValue(), defaultValue, 1.0e-6f);

    second->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    second->prepareToPlay (sampleRate, blockSize);
    processSine (*second, buffer);
    EXPECT_NEAR (restoredParameter->getValue(), changed, 1.0e-6f);
    second->releaseResources();
}

// A host delays every other track by the latency the plug-in reports, so it
// must be the delay the output really has: 0 while the input is handed on, in
// every state a host can reach, programs that change the look-ahead included.
TEST_P (LoudnessPluginHosting, ReportedLatencyIsTheOutputsDelay)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (sampleRate, blockSize);

    for (const juce::String program : { "", "Leveling - Deep (look-ahead)", "Leveling - Tight (low-latency)",
                                        "Leveling - Present (look-ahead)" })
    {
        if (program.isNotEmpty())
        {
            const int k = findProgram (*instance, program);
            ASSERT_GE (k, 0) << program;
            instance->setCurrentProgram (k);
        }

        runMessages();
        // The longest look-ahead the presets offer, 3 s at 48 kHz, bounds the delay.
        const int measured = measureImpulseDelay (*instance, blockSize, std::max (instance->getLatencySamples(), 0) + 160000);
        runMessages();
        EXPECT_EQ (instance->getLatencySamples(), measured) << (program.isEmpty() ? juce::String ("defaults") : program);
    }

    instance->releaseResources();
}

// What the test automates: every parameter a host may automate (its bypass
// among them) but the program, which loads a preset over everything else.
static bool isAutomated (juce::AudioProcessorParameter& parameter)
{
    return parameter.isAutomatable() && parameter.getName (64) != "Program";
}

// Every host parameter as the host sees it.
static std::vector<float> hostValues (juce::AudioPluginInstance& instance)
{
    std::vector<float> values;
    for (auto* parameter : instance.getParameters())
        values.push_back (parameter->getValue());
    return values;
}

// The parameters whose range follows the timing: a timing change the host
// makes after them moves their values within the plug-in.
static bool followsTheTiming (juce::AudioProcessorParameter& parameter)
{
    const auto name = parameter.getName (1024);
    return name == PluginParams::getFloatParamName (FloatParam::limiterLookaheadMs)
        || name == PluginParams::getFloatParamName (FloatParam::lookaheadMs)
        || name == PluginParams::getFloatParamName (FloatParam::lookaheadMsV2);
}

// A host automates every parameter from its audio thread, block after block,
// then, on that same thread, saves, moves every parameter elsewhere and
// restores, while its message loop runs. Every parameter comes back as the
// host set it before the save (the VST3 host: every value it set reaches the
// plug-in in the order of its parameters, the twins' first versions before
// their second ones), and as a fresh instance restores it from that state.
// Values are compared as the plug-in shows them (their texts): a float set
// between two of its steps reads as the nearer step before and after alike.
TEST_P (LoudnessPluginHosting, RestoreAfterAudioThreadAutomationBringsBackEveryValue)
{
    auto automated = createInstance();
    ASSERT_NE (automated, nullptr);
    automated->prepareToPlay (sampleRate, blockSize);
    const auto& parameters = automated->getParameters();

    std::mt19937 random (17);
    std::uniform_real_distribution<float> anyValue (0.0f, 1.0f);
    juce::MemoryBlock state;
    std::vector<float> setBeforeSave;

    // The host's message loop runs beside its audio thread, as it does in a host.
    std::atomic<bool> hosting { true };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer;
        const auto randomise = [&] (bool onlyTimingFollowers)
        {
            for (auto* parameter : parameters)
                if (isAutomated (*parameter) && (! onlyTimingFollowers || followsTheTiming (*parameter)))
                    parameter->setValue (anyValue (random));
        };

        for (int block = 0; block < 20; ++block)
        {
            randomise (false);
            processSine (*automated, buffer);
            juce::Thread::sleep (10);
        }

        // JUCE's host follows the values the plug-in moves itself only once
        // its message loop has handed them to the controller and read them
        // back: it sets the look-ahead once more, after the timing.
        randomise (true);
        processSine (*automated, buffer);
        juce::Thread::sleep (400);

        setBeforeSave = hostValues (*automated);
        automated->getStateInformation (state);
        randomise (false);
        processSine (*automated, buffer);
        juce::Thread::sleep (400);
        automated->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
        juce::Thread::sleep (400);
        processSine (*automated, buffer);
        hosting = false;
    });
    while (hosting)
        runMessagesFor (5);
    audio.join();
    runMessagesFor (400);
    ASSERT_GT (state.getSize(), 0u);

    juce::AudioBuffer<float> buffer;
    auto fresh = createInstance();
    ASSERT_NE (fresh, nullptr);
    fresh->prepareToPlay (sampleRate, blockSize);
    fresh->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    runMessagesFor (400);
    processSine (*fresh, buffer);
    runMessagesFor (400);

    // JUCE's LV2 host hears nothing of a value the plug-in moves itself (a
    // first version moving its twin), so only the VST3 host's own values are
    // a measure of what comes back there.
    const bool hostHearsEveryValue = juce::String (GetParam().name) == "VST3";

    const auto restored = hostValues (*automated);
    const auto freshlyRestored = hostValues (*fresh);
    ASSERT_EQ (restored.size(), setBeforeSave.size());
    ASSERT_EQ (restored.size(), freshlyRestored.size());
    int differing = 0;
    int compared = 0;
    for (std::size_t i = 0; i < restored.size(); ++i)
    {
        auto& parameter = *parameters[(int) i];
        const auto name = parameter.getName (1024);
        // Outputs the plug-in reports, not settings, which a restore clears.
        if (name == PluginParams::getFloatParamName (FloatParam::gainReduction)
            || name == PluginParams::getFloatParamName (FloatParam::gainChangeWrite))
            continue;

        const auto got = parameter.getText (restored[i], 1024);
        EXPECT_EQ (got, parameter.getText (freshlyRestored[i], 1024)) << name << " (a fresh instance's)";
        if (got != parameter.getText (freshlyRestored[i], 1024))
            ++differing;

        // The program was never the host's: it shows the preset the values
        // match, which a VST3 host reads again after the restore.
        if (! hostHearsEveryValue || name == "Program")
            continue;
        ++compared;
        const auto wanted = parameter.getText (setBeforeSave[i], 1024);
        if (wanted != got)
            ++differing;
        EXPECT_EQ (got, wanted) << name << " (set " << setBeforeSave[i] << ", restored " << restored[i] << ")";
    }
    EXPECT_EQ (differing, 0);
    if (hostHearsEveryValue)
    {
        EXPECT_GT (compared, 150);
    }

    automated->releaseResources();
    fresh->releaseResources();
}

// The functions of the hosted plug-in's own code that took the locks a
// counter saw. The framework's are left out: telling a value's listeners (every
// host change goes through it, and so does a value the plug-in publishes), and
// asking which thread is the message thread (a lock around reading one thread
// id, which the framework's VST3 wrapper itself takes for every value there).
static std::vector<std::string> pluginsOwnLocks (const testsupport::LockCount& locks)
{
    std::vector<std::string> owners;
    for (auto& owner : locks.whoseLocks ({ "juce::AudioProcessorParameter::sendValueChangedMessageToListeners",
                                           "juce::MessageManager::isThisTheMessageThread",
                                           "juce::MessageManager::existsAndIsCurrentThread" }))
        if (! owner.empty())
            owners.push_back (std::move (owner));
    return owners;
}

// The block that a new instance's host hands its first parameter changes with
// reacts to them as every later block does: nothing is allocated on the audio
// thread, nor a lock of the plug-in's own taken, also before the plug-in has
// seen a block.
TEST_P (LoudnessPluginHosting, FirstBlockWithHostChangesAllocatesNothing)
{
    if (! testsupport::AllocationCount::available)
        GTEST_SKIP() << testsupport::AllocationCount::unavailableReason;

    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (sampleRate, blockSize);
    runMessages();

    long firstBlock = -1;
    long laterBlock = -1;
    std::vector<std::string> lockOwners;
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (std::max (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels()),
                                         blockSize);
        juce::MidiBuffer midi;

        const auto blockWithChanges = [&] (float value)
        {
            for (auto* parameter : instance->getParameters())
                parameter->setValue (value);

            buffer.clear();
            testsupport::AllocationCount counter;
            // The hosting code's own queues are made on its first block.
            counter.countOnlyLoadedCode();
            testsupport::LockCount locks;
            instance->processBlock (buffer, midi);
            locks.stop();
            counter.stop();
            for (auto& owner : pluginsOwnLocks (locks))
                lockOwners.push_back (juce::String (value).toStdString() + ": " + owner);
            return counter.count();
        };

        firstBlock = blockWithChanges (0.25f);
        laterBlock = blockWithChanges (0.75f);
    });
    audio.join();
    runMessages();

    // JUCE 7.0.5's VST3 wrapper, compiled into the bundle, lists the host's
    // channels in two vectors it makes anew for every block; the plug-in's
    // own code allocates nothing in either block.
    const long wrapperPerBlock = juce::String (GetParam().name) == "VST3" ? 2 : 0;
    EXPECT_EQ (laterBlock, wrapperPerBlock);
    EXPECT_EQ (firstBlock, wrapperPerBlock);
    for (const auto& owner : lockOwners)
        ADD_FAILURE() << "a lock taken by " << owner;
    instance->releaseResources();
}

// A VST3 host lists one bypass: the product's own, which it also takes for the
// plug-in's bypass switch.
TEST_P (LoudnessPluginHosting, HostSeesOneBypass)
{
    // Every LV2 plug-in of JUCE's wrapper has an "enabled" port, the LV2 host's
    // own switch, which JUCE's LV2 host lists as a parameter named "Bypass".
    if (juce::String (GetParam().name) == "LV2")
        GTEST_SKIP() << "the LV2 host's switch is a port of its own";

    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    const auto name = PluginParams::getBoolParamName (BoolParam::bypass);
    std::vector<juce::AudioProcessorParameter*> bypasses;
    for (auto* parameter : instance->getParameters())
        if (parameter->getName (1024).equalsIgnoreCase (name))
            bypasses.push_back (parameter);

    ASSERT_EQ (bypasses.size(), 1u);
    EXPECT_EQ (instance->getBypassParameter(), bypasses.front());
}

// A host automates every parameter on its audio thread, one parameter a block,
// to each end of its range and back: the plug-in's own code neither allocates
// nor takes a lock there that could make that thread wait. The format's
// wrapper allocates what it allocates in every block; the locks that the
// framework takes to tell the host and the parameter's listeners of a value
// (which every host change goes through, and a value the plug-in publishes)
// are the framework's.
TEST_P (LoudnessPluginHosting, AudioThreadAutomationOfEveryParameterNeitherAllocatesNorLocks)
{
    if (! testsupport::AllocationCount::available || ! testsupport::LockCount::available)
        GTEST_SKIP() << testsupport::AllocationCount::unavailableReason;

    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (sampleRate, blockSize);
    runMessages();

    struct Block
    {
        juce::String what;
        long allocations;
        std::vector<std::string> lockOwners; // the plug-in's own, see below
    };
    std::vector<Block> blocks;
    long quietAllocations = -1;

    std::atomic<bool> hosting { true };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (std::max (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels()),
                                         blockSize);
        juce::MidiBuffer midi;

        const auto block = [&] (juce::AudioProcessorParameter* parameter, float value)
        {
            if (parameter != nullptr)
                parameter->setValue (value);

            buffer.clear();
            testsupport::AllocationCount allocations;
            allocations.countOnlyLoadedCode();
            testsupport::LockCount locks;
            instance->processBlock (buffer, midi);
            locks.stop();
            allocations.stop();

            return Block { parameter != nullptr ? parameter->getName (64) + " to " + juce::String (value) : juce::String ("none"),
                           allocations.count(), pluginsOwnLocks (locks) };
        };

        // The first blocks set up what every later block reuses.
        for (int k = 0; k < 4; ++k)
            block (nullptr, 0.0f);
        quietAllocations = block (nullptr, 0.0f).allocations;

        for (auto* parameter : instance->getParameters())
        {
            if (! isAutomated (*parameter))
                continue;
            const float original = parameter->getValue();
            for (const float value : { 0.0f, 1.0f, original })
                blocks.push_back (block (parameter, value));
            blocks.push_back (block (nullptr, 0.0f)); // what the last change left to announce
        }
        hosting = false;
    });
    while (hosting)
        runMessagesFor (5);
    audio.join();
    runMessages();
    instance->releaseResources();

    ASSERT_GT (blocks.size(), 100u);
    for (const auto& b : blocks)
    {
        EXPECT_EQ (b.allocations, quietAllocations) << b.what;
        for (const auto& owner : b.lockOwners)
            ADD_FAILURE() << b.what << ": a lock taken by " << owner;
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, LoudnessPluginHosting, ::testing::ValuesIn (hostedFormats()),
                          [] (const ::testing::TestParamInfo<HostedFormat>& format) { return std::string (format.param.name); });

// Int and bool parameters reach the host stepped, one step per value, and a
// host shows the same value text as the plug-in's own parameter.
TEST_P (LoudnessPluginHosting, IntAndBoolParametersReachTheHostStepped)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    const ScopedEdition edition (PluginEdition::plugin);
    LoudnessAudioProcessor own;
    int checked = 0;

    for (auto* ownParameter : own.getParameters())
    {
        const int hostIndex = ownParameter->getParameterIndex();
        if (own.getIntIndexForHost (hostIndex) < 0 && own.getBoolIndexForHost (hostIndex) < 0)
            continue;

        const auto name = ownParameter->getName (1024);
        auto* hosted = findParameter (*instance, name);
        ASSERT_NE (hosted, nullptr) << name;

        EXPECT_TRUE (hosted->isDiscrete()) << name;
        EXPECT_EQ (hosted->getNumSteps(), ownParameter->getNumSteps()) << name;
        EXPECT_EQ (hosted->getText (hosted->getValue(), 1024), ownParameter->getText (ownParameter->getValue(), 1024)) << name;
        ++checked;
    }

    EXPECT_EQ (checked, 32 + 34); // the plug-in's int and bool host parameters
}

// Programs as a VST3 host sees them (JUCE's LV2 host remembers the preset it
// applied last and has no way to hear of another): a restore brings back the
// saved program, and an edit that leaves the preset moves the host's program.
class LoudnessPluginPrograms : public LoudnessPluginHosting
{
};

TEST_P (LoudnessPluginPrograms, RestoreAndEditsReachTheHostsProgram)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (sampleRate, blockSize);

    const int saved = findProgram (*instance, "Leveling - Focus (look-ahead)");
    const int other = findProgram (*instance, "Leveling - Deep (look-ahead)");
    ASSERT_GT (saved, 0);
    ASSERT_GT (other, 0);

    instance->setCurrentProgram (saved);
    runMessages();
    ASSERT_EQ (instance->getCurrentProgram(), saved);

    juce::MemoryBlock state;
    instance->getStateInformation (state);

    instance->setCurrentProgram (other);
    runMessages();
    ASSERT_EQ (instance->getCurrentProgram(), other);

    instance->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    runMessages();
    EXPECT_EQ (instance->getCurrentProgram(), saved);

    // Every leveling preset names the look-ahead percentage: at 80 % none
    // matches. With no editor open the plug-in has no thread of the host's to
    // tell it on (HostIsCalledBackOnlyOnItsOwnThread); the host reads the
    // program again with the next state it hands the instance.
    auto* lookahead = findParameter (*instance, PluginParams::getFloatParamName (FloatParam::lookaheadPercent));
    ASSERT_NE (lookahead, nullptr);
    lookahead->setValueNotifyingHost (0.8f);
    juce::AudioBuffer<float> buffer;
    processSine (*instance, buffer);
    runMessagesFor (300);

    juce::MemoryBlock edited;
    instance->getStateInformation (edited);
    instance->setStateInformation (edited.getData(), static_cast<int> (edited.getSize()));
    runMessages();
    EXPECT_EQ (instance->getCurrentProgram(), 0);

    instance->releaseResources();
}

// What the host hears from the plug-in. JUCE's VST3 host runs a
// restartComponent made on its message thread at once and one made on any
// other thread later, from its message loop; a parameter edit reaches its
// listeners on the thread the plug-in made it on. So news that arrives on
// another thread, or while the host is not calling the instance, was sent
// from a thread other than the host's.
struct HostCallbacks : public juce::AudioProcessorListener
{
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override { heard(); }
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { heard(); }

    void heard()
    {
        if (! juce::MessageManager::existsAndIsCurrentThread())
            ++fromAnotherThread;
        else if (hostCalling)
            ++duringHostCalls;
        else
            ++fromAnotherThread;
    }

    bool hostCalling = false; // message thread only
    std::atomic<int> duringHostCalls { 0 };
    std::atomic<int> fromAnotherThread { 0 };
};

// A host restores a state whose program differs from a new instance's and
// deletes the instance at once, again and again (a validator's state test);
// every other round it lets its message loop run first. The plug-in tells it
// of the restored program only inside the host's own call; and edits that move
// the program, while no editor lends it the host's thread, never reach the
// host from the plug-in's own.
TEST_P (LoudnessPluginPrograms, HostIsCalledBackOnlyOnItsOwnThread)
{
    juce::MemoryBlock state;
    {
        auto instance = createInstance();
        ASSERT_NE (instance, nullptr);
        const int saved = findProgram (*instance, "Leveling - Focus (look-ahead)");
        ASSERT_GT (saved, 0);
        instance->setCurrentProgram (saved);
        runMessages();
        instance->getStateInformation (state);
    }

    HostCallbacks callbacks;
    for (int round = 0; round < 20; ++round)
    {
        auto instance = createInstance();
        ASSERT_NE (instance, nullptr);
        instance->addListener (&callbacks);

        callbacks.hostCalling = true;
        instance->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
        callbacks.hostCalling = false;

        if (round % 2 == 1)
            runMessagesFor (100);
        instance->removeListener (&callbacks);
    }
    runMessagesFor (100);

    EXPECT_EQ (callbacks.fromAnotherThread.load(), 0);
    // The host's own reading of the restored state is heard, inside its call.
    EXPECT_GT (callbacks.duringHostCalls.load(), 0);

    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (sampleRate, blockSize);
    instance->addListener (&callbacks);
    auto* lookahead = findParameter (*instance, PluginParams::getFloatParamName (FloatParam::lookaheadPercent));
    ASSERT_NE (lookahead, nullptr);
    for (const float value : { 0.8f, 0.3f, 0.6f })
    {
        callbacks.hostCalling = true;
        lookahead->setValueNotifyingHost (value);
        callbacks.hostCalling = false;
        std::thread audio ([&]
        {
            juce::AudioBuffer<float> buffer;
            processSine (*instance, buffer);
        });
        audio.join();
        runMessagesFor (300);
    }
    instance->removeListener (&callbacks);
    EXPECT_EQ (callbacks.fromAnotherThread.load(), 0);
    instance->releaseResources();
}

INSTANTIATE_TEST_SUITE_P (VST3, LoudnessPluginPrograms, ::testing::Values (hostedFormats()[0]),
                          [] (const ::testing::TestParamInfo<HostedFormat>& format) { return std::string (format.param.name); });

#else

TEST (LoudnessPluginHosting, LoadsProcessesAndRoundTripsItsState)
{
    GTEST_SKIP() << "The plug-in bundles are not part of this build.";
}

#endif
} // namespace loudness_plugin_hosting_test
