// JUCE's VST3 hosting as it stands, which hands the plug-in's block outputs
// to the plug-in's controller and keeps its own view of every value: after a
// host change that moves other values (a first version its current form, a
// timing the low-latency switch and the look-ahead it clamps), set from the
// host's audio thread or its message thread, every parameter the host shows
// has the plug-in's value and text.
#include "app/PluginEdition.h"
#include "params/PluginParamCatalogue.h"
#include "params/PluginParams.h"

#include "Vst3BundleTest.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>


namespace loudness_vst3_host_view_test
{
#if defined(ORLEK_PLUGIN_VST3_PATH)

namespace
{
using vst3bundle::blockSize;
using vst3bundle::sampleRate;

using vst3bundle::runMessages;

// The outputs the plug-in reports every block, not settings.
bool isReading (juce::AudioProcessorParameter& parameter)
{
    const auto name = parameter.getName (1024);
    return name == PluginParams::getFloatParamName (FloatParam::gainReduction)
        || name == PluginParams::getFloatParamName (FloatParam::gainChangeWrite);
}

class LoudnessVst3HostView : public vst3bundle::HostedBundleTest
{
protected:

    // The parameters the host shows otherwise than the plug-in holds them:
    // what it holds is what an instance restored from its state shows (the
    // host reads every value back from the plug-in after a restore).
    std::string valuesTheHostMisses (juce::AudioPluginInstance& instance)
    {
        juce::MemoryBlock state;
        instance.getStateInformation (state);
        auto restored = createInstance();
        if (restored == nullptr)
            return "no second instance";
        restored->setStateInformation (state.getData(), (int) state.getSize());
        runMessages();

        std::ostringstream missed;
        const auto& shown = instance.getParameters();
        const auto& held = restored->getParameters();
        for (int k = 0; k < shown.size(); ++k)
        {
            // The program follows the preset match, which is news of its own.
            if (isReading (*shown[k]) || shown[k]->getName (1024) == "Program")
                continue;
            const auto shownText = shown[k]->getText (shown[k]->getValue(), 1024);
            const auto heldText = held[k]->getText (held[k]->getValue(), 1024);
            // A value the host set between two of a parameter's steps reads as the nearer one.
            const int steps = shown[k]->getNumSteps();
            const float tolerance = shown[k]->isDiscrete() && steps > 1 ? 0.5f / (float) (steps - 1) : 0.005f;
            if (shownText != heldText || std::abs (shown[k]->getValue() - held[k]->getValue()) > tolerance)
                missed << " " << shown[k]->getName (1024) << " (host " << shownText << ", plug-in " << heldText << ")";
        }
        restored->releaseResources();
        return missed.str();
    }

    // Blocks on a thread of their own, as a host's audio thread runs them,
    // while the host's message loop runs here, until the host shows what the
    // plug-in holds (a generous bound). setOnAudioThread runs before the first block.
    std::string runUntilTheHostShowsThePlugin (juce::AudioPluginInstance& instance, const std::function<void()>& setOnAudioThread)
    {
        std::atomic<bool> hosting { true };
        std::atomic<int> blocks { 0 };
        std::thread audio ([&]
        {
            if (setOnAudioThread)
                setOnAudioThread();
            juce::AudioBuffer<float> buffer (std::max (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels()),
                                             blockSize);
            juce::MidiBuffer midi;
            while (hosting)
            {
                buffer.clear();
                instance.processBlock (buffer, midi);
                ++blocks;
                std::this_thread::yield();
            }
        });

        std::string missed;
        const auto end = juce::Time::getMillisecondCounter() + 5000;
        do
        {
            const int seen = blocks.load();
            while (blocks.load() < seen + 4 && juce::Time::getMillisecondCounter() < end)
                runMessages();
            // What the host was handed at 60 Hz reaches it from its message loop.
            for (const auto tick = juce::Time::getMillisecondCounter() + 40; juce::Time::getMillisecondCounter() < tick;)
                runMessages();
            missed = valuesTheHostMisses (instance);
        } while (! missed.empty() && juce::Time::getMillisecondCounter() < end);

        hosting = false;
        audio.join();
        runMessages();
        return missed;
    }

    static juce::AudioProcessorParameter* named (juce::AudioPluginInstance& instance, const juce::String& name)
    {
        for (auto* parameter : instance.getParameters())
            if (parameter->getName (1024) == name)
                return parameter;
        return nullptr;
    }

    // A new instance with the plug-in's state.
    std::unique_ptr<juce::AudioPluginInstance> restoredCopy (juce::AudioPluginInstance& instance)
    {
        juce::MemoryBlock state;
        instance.getStateInformation (state);
        auto restored = createInstance();
        if (restored != nullptr)
        {
            restored->setStateInformation (state.getData(), (int) state.getSize());
            runMessages();
        }
        return restored;
    }
};

// A host's transport, playing or not.
struct Transport : juce::AudioPlayHead
{
    explicit Transport (bool isPlaying) : playing (isPlaying) {}

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo position;
        position.setIsPlaying (playing);
        position.setTimeInSamples (0);
        position.setBpm (120.0);
        return position;
    }

    bool playing;
};

// Heard on the host's side: any value of the listened parameters changing.
// The first change heard once armed, on the host's message thread, runs the
// armed action from inside the call that makes it.
struct ChangeHeard : juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged (int, float) override
    {
        heard = true;
        if (armed && juce::MessageManager::existsAndIsCurrentThread())
        {
            armed = false;
            action();
        }
    }
    void parameterGestureChanged (int, bool) override {}

    std::atomic<bool> heard { false };
    bool armed = false;
    std::function<void()> action;
};
} // namespace

TEST_F (LoudnessVst3HostView, HostShowsThePluginsValuesAfterChangesThatMoveOthers)
{
    std::mt19937 random (29);
    std::uniform_real_distribution<float> anyValue (0.0f, 1.0f);

    const auto alone = parametersThatMoveOthers(); // each set alone
    ASSERT_GE (alone.size(), 15u);

    for (const bool messageThread : { false, true })
    {
        const char* where = messageThread ? " on the host's message thread" : " on the host's audio thread";
        for (const int k : alone)
        {
            auto instance = createInstance();
            ASSERT_NE (instance, nullptr);
            auto* parameter = instance->getParameters()[k];
            // A value whose text differs from the one shown.
            float value = parameter->getValue();
            for (int attempt = 0; attempt < 20 && parameter->getText (value, 1024) == parameter->getText (parameter->getValue(), 1024);
                 ++attempt)
                value = anyValue (random);
            const auto what = parameter->getName (1024) + " set to " + parameter->getText (value, 1024) + where;

            if (messageThread)
                parameter->setValue (value);
            const auto missed = runUntilTheHostShowsThePlugin (*instance, [&]
            {
                if (! messageThread)
                    parameter->setValue (value);
            });
            EXPECT_EQ (missed, "") << what;
            instance->releaseResources();
        }

        auto instance = createInstance();
        ASSERT_NE (instance, nullptr);
        std::vector<juce::AudioProcessorParameter*> order;
        for (auto* parameter : instance->getParameters())
            if (parameter->isAutomatable() && parameter->getName (64) != "Program")
                order.push_back (parameter);
        std::shuffle (order.begin(), order.end(), random);
        std::vector<float> values;
        for (std::size_t k = 0; k < order.size(); ++k)
            values.push_back (anyValue (random));
        const auto setAll = [&]
        {
            for (std::size_t k = 0; k < order.size(); ++k)
                order[k]->setValue (values[k]);
        };

        if (messageThread)
            setAll();
        EXPECT_EQ (runUntilTheHostShowsThePlugin (*instance, messageThread ? std::function<void()>() : setAll), "")
            << "every parameter at random" << where;
        instance->releaseResources();
    }
}

// A host that runs its blocks back to back sets values of its own on its audio
// thread before every block, and first versions and a timing on its message
// thread, while the plug-in tells it the values those move; the last sets of
// each round meet the plug-in's telling. The host then shows every value as
// it last set it or as the plug-in moved it, and the plug-in holds the same.
TEST_F (LoudnessVst3HostView, HostKeepsEveryValueItSetWhileThePluginTellsItsOwn)
{
    const int plainIndices[] = { FloatParam::deltaX, FloatParam::deltaY, FloatParam::deltaT, FloatParam::shaderParam1,
                                 FloatParam::shaderParam2, FloatParam::shaderParam3, FloatParam::panelParam1,
                                 FloatParam::panelParam2, FloatParam::panelParam3, FloatParam::bpm,
                                 FloatParam::ditherStrength, FloatParam::bucketSize, FloatParam::dryWet,
                                 FloatParam::tailPercentile, FloatParam::transientPercentile };
    constexpr int rounds = 8;
    std::mt19937 random (41);
    std::uniform_real_distribution<float> anyValue (0.0f, 1.0f);

    for (const bool playing : { false, true })
    {
        auto instance = createInstance();
        ASSERT_NE (instance, nullptr);
        Transport transport (playing);
        instance->setPlayHead (&transport);

        std::vector<juce::AudioProcessorParameter*> plain, movers;
        for (const int index : plainIndices)
            plain.push_back (named (*instance, PluginParams::getFloatParamName (index)));
        movers = { named (*instance, "History Time Units V1"), named (*instance, "Timing Mode V1") };
        for (auto* parameter : plain)
            ASSERT_NE (parameter, nullptr);
        for (auto* parameter : movers)
            ASSERT_NE (parameter, nullptr);

        // Every other value changing on the host's side is the plug-in telling it.
        ChangeHeard telling;
        for (auto* parameter : instance->getParameters())
            if (std::find (plain.begin(), plain.end(), parameter) == plain.end()
                && std::find (movers.begin(), movers.end(), parameter) == movers.end() && ! isReading (*parameter))
                parameter->addListener (&telling);

        std::vector<float> lastPlain (plain.size()), lastMovers (movers.size());
        std::string missed;
        int missedCount = 0;
        for (int round = 0; round < rounds; ++round)
        {
            // 0: setting before every block; 1: the last sets wait for the
            // telling of what the last sets of the message thread moved (a
            // second at most: a move told while the controller holds its value
            // already is not handed over again); 2: done.
            std::atomic<int> stage { 0 };
            std::atomic<juce::uint32> lastStageStart { 0 };
            std::atomic<bool> hosting { true };
            std::atomic<int> blocks { 0 };
            std::thread audio ([&]
            {
                std::mt19937 audioRandom ((unsigned) (round * 7 + (playing ? 1 : 0)));
                juce::AudioBuffer<float> buffer (std::max (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels()),
                                                 blockSize);
                juce::MidiBuffer midi;
                while (hosting)
                {
                    const int now = stage.load();
                    if (now == 0 || (now == 1 && (telling.heard.load() || juce::Time::getMillisecondCounter() > lastStageStart.load() + 1000)))
                    {
                        for (std::size_t k = 0; k < plain.size(); ++k)
                            plain[k]->setValue (lastPlain[k] = anyValue (audioRandom));
                        if (now == 1)
                            stage = 2;
                    }
                    buffer.clear();
                    instance->processBlock (buffer, midi);
                    ++blocks;
                }
            });

            // Each to a value whose text differs from the one shown, so that it moves others.
            const auto setMovers = [&]
            {
                for (std::size_t k = 0; k < movers.size(); ++k)
                {
                    float value = anyValue (random);
                    for (int attempt = 0; attempt < 20 && movers[k]->getText (value, 1024) == movers[k]->getText (movers[k]->getValue(), 1024); ++attempt)
                        value = anyValue (random);
                    movers[k]->setValue (lastMovers[k] = value);
                }
            };
            const auto runMessagesFor = [] (int milliseconds)
            {
                for (const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds; juce::Time::getMillisecondCounter() < end;)
                    runMessages();
            };

            for (int k = 0; k < 25; ++k)
            {
                setMovers();
                runMessagesFor (4);
            }
            // The last sets of the message thread while the plug-in tells the
            // host what the sets before them moved, those of the audio thread
            // while it tells what the last ones moved.
            telling.action = [&]
            {
                setMovers();
                telling.heard = false;
                lastStageStart = juce::Time::getMillisecondCounter();
                stage = 1;
            };
            telling.armed = true;
            setMovers();
            // What these sets move may equal what the host shows already (the
            // sets before them moved it there), and then nothing is told: the
            // last sets follow a second later.
            for (const auto end = juce::Time::getMillisecondCounter() + 1000; telling.armed && juce::Time::getMillisecondCounter() < end;)
                runMessages();
            if (telling.armed)
            {
                telling.armed = false;
                telling.action();
            }
            for (const auto end = juce::Time::getMillisecondCounter() + 3000; stage.load() != 2 && juce::Time::getMillisecondCounter() < end;)
                runMessages();
            EXPECT_EQ (stage.load(), 2) << "the host's audio thread never made its last sets";
            const int seen = blocks.load();
            for (const auto end = juce::Time::getMillisecondCounter() + 3000; blocks.load() < seen + 20 && juce::Time::getMillisecondCounter() < end;)
                runMessages();
            runMessagesFor (180);
            hosting = false;
            audio.join();
            runMessages();

            auto restored = restoredCopy (*instance);
            ASSERT_NE (restored, nullptr);
            const auto check = [&] (juce::AudioProcessorParameter* parameter, float set)
            {
                const int k = parameter->getParameterIndex();
                const auto wanted = parameter->getText (set, 1024);
                const auto shown = parameter->getText (parameter->getValue(), 1024);
                const auto held = restored->getParameters()[k]->getText (restored->getParameters()[k]->getValue(), 1024);
                if (shown != wanted || held != wanted)
                {
                    ++missedCount;
                    if (missed.size() < 600)
                        missed += " " + (parameter->getName (1024) + " (set " + wanted + ", host " + shown + ", plug-in " + held + ")").toStdString();
                }
            };
            for (std::size_t k = 0; k < plain.size(); ++k)
                check (plain[k], lastPlain[k]);
            for (std::size_t k = 0; k < movers.size(); ++k)
                check (movers[k], lastMovers[k]);

            // What the last sets move: the restored instance's values after
            // each mover is set away and back again.
            for (std::size_t k = 0; k < movers.size(); ++k)
            {
                auto* mover = restored->getParameters()[movers[k]->getParameterIndex()];
                float away = 0.0f;
                while (mover->getText (away, 1024) == mover->getText (lastMovers[k], 1024) && away < 1.0f)
                    away += 0.125f;
                mover->setValue (away);
                runMessages();
                mover->setValue (lastMovers[k]);
                runMessages();
            }
            auto moved = restoredCopy (*restored);
            ASSERT_NE (moved, nullptr);
            for (auto* parameter : instance->getParameters())
            {
                const auto name = parameter->getName (1024);
                if (! (name.startsWith ("History Time Units") || name.startsWith ("Timing")) || name.contains ("V1"))
                    continue;
                auto* wanted = moved->getParameters()[parameter->getParameterIndex()];
                check (parameter, wanted->getValue());
            }
            moved->releaseResources();
            restored->releaseResources();
            const auto others = valuesTheHostMisses (*instance);
            if (! others.empty() && missed.size() < 600)
                missed += " round " + std::to_string (round) + ":" + others;
            missedCount += others.empty() ? 0 : 1;
        }

        for (auto* parameter : instance->getParameters())
            parameter->removeListener (&telling);
        EXPECT_EQ (missedCount, 0) << (playing ? "playing:" : "not playing:") << missed;
        instance->releaseResources();
    }
}

// The plug-in tells a value it moved (a first version's current form) with
// a block; the host hands it over on its message thread, which the plug-in
// holds a moment at most, well under a block's time (512 samples are 10.7 ms),
// whether or not another block follows.
TEST_F (LoudnessVst3HostView, TellingAValueHoldsTheHostsMessageThreadOnlyAMoment)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    auto* mover = named (*instance, "History Time Units V1");
    auto* moved = named (*instance, "History Time Units");
    ASSERT_NE (mover, nullptr);
    ASSERT_NE (moved, nullptr);

    juce::AudioBuffer<float> buffer (std::max (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels()), blockSize);
    juce::MidiBuffer midi;
    std::vector<double> holds;
    for (int round = 0; round < 9; ++round)
    {
        const auto before = moved->getText (moved->getValue(), 1024);
        mover->setValue ((float) (round % 3) / 2.0f);
        runMessages();
        // One block on the host's audio thread, as a host runs it.
        std::thread audio ([&]
        {
            buffer.clear();
            instance->processBlock (buffer, midi);
        });
        audio.join();

        // The host's message loop, one message at a time, until the host shows the told value.
        double longest = 0.0;
        for (const auto end = juce::Time::getMillisecondCounter() + 2000;
             moved->getText (moved->getValue(), 1024) == before && juce::Time::getMillisecondCounter() < end;)
        {
            const auto start = juce::Time::getMillisecondCounterHiRes();
            juce::dispatchNextMessageOnSystemQueue (true);
            longest = std::max (longest, juce::Time::getMillisecondCounterHiRes() - start);
        }
        ASSERT_NE (moved->getText (moved->getValue(), 1024), before) << "round " << round;
        holds.push_back (longest);
    }

    // A round on a loaded machine may lose the processor for a while; most do not.
    std::sort (holds.begin(), holds.end());
    EXPECT_LT (holds[holds.size() / 2], 5.0) << "longest hold per told value, median of " << holds.size() << " rounds (ms); shortest "
                                             << holds.front() << ", longest " << holds.back();
    instance->releaseResources();
}

// A host chooses a program through the plug-in's "Program" parameter on its
// message thread and runs no block after it: it shows the program's values.
TEST_F (LoudnessVst3HostView, HostShowsAProgramChosenThroughItsProgramParameter)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    auto* program = named (*instance, "Program");
    ASSERT_NE (program, nullptr);
    const int count = instance->getNumPrograms();
    ASSERT_GT (count, 3);

    for (const int chosen : { count - 1, 1, count / 2, 0 })
    {
        program->setValue ((float) chosen / (float) (count - 1));
        runMessages();
        EXPECT_EQ (valuesTheHostMisses (*instance), "") << "program " << instance->getProgramName (chosen);
    }
    instance->releaseResources();
}

namespace
{
// Blocks back to back on a thread of their own, as a host's audio thread runs
// them, of the sizes given in turn, until the object ends; what runs before
// each block (may be empty) runs on that thread too.
class BackToBackBlocks
{
public:
    BackToBackBlocks (juce::AudioPluginInstance& instance, std::vector<int> sizes, std::function<void()> beforeEachBlock = {})
        : audio ([this, &instance, sizes, beforeEachBlock]
                 {
                     juce::AudioBuffer<float> buffer (std::max (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels()),
                                                      blockSize);
                     juce::MidiBuffer midi;
                     for (std::size_t k = 0; hosting; ++k)
                     {
                         if (beforeEachBlock)
                             beforeEachBlock();
                         buffer.setSize (buffer.getNumChannels(), sizes[k % sizes.size()], false, false, true);
                         buffer.clear();
                         instance.processBlock (buffer, midi);
                         ++blocks;
                     }
                 })
    {
    }

    ~BackToBackBlocks() { stop(); }

    void stop()
    {
        hosting = false;
        if (audio.joinable())
            audio.join();
    }

    // Runs the host's message loop until count more blocks have run (a generous bound).
    void waitForBlocks (int count)
    {
        const int seen = blocks.load();
        for (const auto end = juce::Time::getMillisecondCounter() + 5000; blocks.load() < seen + count && juce::Time::getMillisecondCounter() < end;)
            runMessages();
    }

    std::atomic<bool> hosting { true };
    std::atomic<int> blocks { 0 };

private:
    std::thread audio;
};

// A property of the plug-in's own saved state, as JUCE's hosting saves it
// (the component's state inside the host's own); void when it holds none.
juce::var savedProperty (juce::AudioPluginInstance& instance, const juce::Identifier& id)
{
    juce::MemoryBlock state;
    instance.getStateInformation (state);
    const auto host = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    auto* component = host != nullptr ? host->getChildByName ("IComponent") : nullptr;
    if (component == nullptr)
        return {};
    juce::MemoryBlock own;
    own.fromBase64Encoding (component->getAllSubText());
    const auto xml = juce::AudioProcessor::getXmlFromBinary (own.getData(), (int) own.getSize());
    return xml != nullptr ? juce::ValueTree::fromXml (*xml).getProperty (id) : juce::var();
}
} // namespace

// A stopped host still runs blocks, and a user moves a first version in the
// host's own controls: the host sets it on its message thread, where JUCE's
// controller hands it to the plug-in at once, and the next block brings it
// again. Every value set reaches the plug-in and its saved state, with blocks
// of any size back to back.
TEST_F (LoudnessVst3HostView, MessageThreadSetsWhileNotPlayingReachThePlugin)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    Transport transport (false);
    instance->setPlayHead (&transport);

    struct Mover
    {
        juce::AudioProcessorParameter* parameter;
        int index;
        int current;
    };
    std::vector<Mover> movers;
    for (const int index : { IntParam::historyLengthUnits, IntParam::timingMode })
    {
        auto* parameter = named (*instance, PluginParams::getIntParamName (index));
        ASSERT_NE (parameter, nullptr);
        movers.push_back ({ parameter, index, static_cast<int> (savedProperty (*instance, PluginParams::getIntParamId (index))) });
    }

    BackToBackBlocks blocks (*instance, { 32, 512, 128, 256, 64 });
    std::mt19937 random (53);
    int lost = 0;
    std::string missed;
    constexpr int sets = 400;
    for (int set = 0; set < sets; ++set)
    {
        auto& mover = movers[static_cast<std::size_t> (set) % movers.size()];
        const auto range = PluginParamCatalogue::intInfo (mover.index).hostRange (PluginEdition::plugin);
        std::uniform_int_distribution<int> anyValue (range.min, range.max);
        int value = mover.current;
        while (value == mover.current)
            value = anyValue (random);
        mover.parameter->setValue ((float) (value - range.min) / (float) (range.max - range.min));
        mover.current = value;

        blocks.waitForBlocks (3);
        const auto saved = savedProperty (*instance, PluginParams::getIntParamId (mover.index));
        if (static_cast<int> (saved) != value)
        {
            ++lost;
            if (missed.size() < 400)
                missed += " " + mover.parameter->getName (1024).toStdString() + " set " + std::to_string (value) + ", held "
                        + saved.toString().toStdString() + ";";
            mover.current = static_cast<int> (saved);
        }
    }
    blocks.stop();
    runMessages();

    EXPECT_EQ (lost, 0) << "of " << sets << " sets:" << missed;
    instance->releaseResources();
}

// The standard validator's restoration steps right after automation in which
// the plug-in told values: the host reads every value, sets each at random,
// restores the state it saved before and reads them again. Every value it
// reads after the restore is the one it read before.
TEST_F (LoudnessVst3HostView, ARestoreRightAfterToldValuesShowsTheRestoredValues)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    auto& parameters = instance->getParameters();
    std::vector<juce::AudioProcessorParameter*> movers { named (*instance, "History Time Units V1"), named (*instance, "Timing Mode V1") };
    for (auto* mover : movers)
        ASSERT_NE (mover, nullptr);

    std::mt19937 random (7);
    std::uniform_real_distribution<float> anyValue (0.0f, 1.0f);
    int wrong = 0;
    std::string missed;
    for (int round = 0; round < 12; ++round)
    {
        {
            // Automation: the first versions set before blocks, and the
            // plug-in telling the host what they move.
            std::mt19937 audioRandom ((unsigned) round);
            int block = 0;
            BackToBackBlocks blocks (*instance, { blockSize }, [&]
            {
                if (block++ % 4 == 0)
                    for (auto* mover : movers)
                        mover->setValue (anyValue (audioRandom));
            });
            blocks.waitForBlocks (40 + round * 5);
        }

        juce::MemoryBlock state;
        instance->getStateInformation (state);
        // The restored values: what an instance restored from the state holds
        // (the host's view may not have caught up with the last told values yet).
        std::vector<juce::String> before;
        {
            auto held = createInstance();
            ASSERT_NE (held, nullptr);
            held->setStateInformation (state.getData(), (int) state.getSize());
            runMessages();
            for (auto* parameter : held->getParameters())
                before.push_back (parameter->getText (parameter->getValue(), 1024));
            held->releaseResources();
        }
        for (auto* parameter : parameters)
            (void) parameter->getValue(); // the validator reads every value first
        for (auto* parameter : parameters)
            if (parameter->isAutomatable())
                parameter->setValue (anyValue (random));
        instance->setStateInformation (state.getData(), (int) state.getSize());

        for (int k = 0; k < parameters.size(); ++k)
        {
            auto* parameter = parameters[k];
            if (isReading (*parameter) || parameter->getName (1024) == "Program")
                continue;
            const auto after = parameter->getText (parameter->getValue(), 1024);
            if (after != before[(std::size_t) k])
            {
                ++wrong;
                if (missed.size() < 600)
                    missed += " round " + std::to_string (round) + ": " + parameter->getName (1024).toStdString() + " (saved "
                            + before[(std::size_t) k].toStdString() + ", shown " + after.toStdString() + ")";
            }
        }
        runMessages();
    }
    EXPECT_EQ (wrong, 0) << missed;
    instance->releaseResources();
}

// A host sets the limiter's look-ahead while low latency is on, which clamps
// it, and then a timing that leaves low latency: the host shows the value
// the plug-in holds, not the one it set, set on its audio thread or its
// message thread.
TEST_F (LoudnessVst3HostView, ALookAheadClampedInLowLatencyIsShownAsThePluginHoldsIt)
{
    for (const bool messageThread : { false, true })
    {
        auto instance = createInstance();
        ASSERT_NE (instance, nullptr);
        auto* timing = named (*instance, "Timing Mode V1");
        auto* lookahead = named (*instance, PluginParams::getFloatParamName (FloatParam::limiterLookaheadMs));
        ASSERT_NE (timing, nullptr);
        ASSERT_NE (lookahead, nullptr);
        const char* where = messageThread ? " on the host's message thread" : " on the host's audio thread";

        // First version timing 5 is a low-latency one, 1 is not.
        const auto set = [&] (juce::AudioProcessorParameter* parameter, float value)
        {
            if (messageThread)
                parameter->setValue (value);
            return runUntilTheHostShowsThePlugin (*instance, [&]
            {
                if (! messageThread)
                    parameter->setValue (value);
            });
        };
        EXPECT_EQ (set (timing, 5.0f / 7.0f), "") << "low latency" << where;
        EXPECT_EQ (set (lookahead, 0.43f), "") << "look-ahead set in low latency" << where;
        EXPECT_EQ (set (timing, 1.0f / 7.0f), "") << "low latency left" << where;
        instance->releaseResources();
    }
}

namespace
{
// The value of a stepped parameter that reads as that text, or -1.
float valueReading (juce::AudioProcessorParameter& parameter, const juce::String& text)
{
    const int steps = std::max (2, parameter.getNumSteps());
    for (int k = 0; k < steps; ++k)
        if (const float value = (float) k / (float) (steps - 1); parameter.getText (value, 1024) == text)
            return value;
    return -1.0f;
}

// The standard validator's fuzzing: five values in turn for every parameter
// but the bypass, the program among them, on the host's message thread.
void setEveryParameterFiveTimes (juce::AudioPluginInstance& instance, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> anyValue (0.0f, 1.0f);
    for (auto* parameter : instance.getParameters())
        if (parameter != instance.getBypassParameter())
            for (int k = 0; k < 5; ++k)
                parameter->setValue (anyValue (random));
}

// Blocks back to back on the host's audio thread, the first versions set
// before every fourth of them (the plug-in tells what they move), until that
// many have run; then none.
void automateAndStop (juce::AudioPluginInstance& instance, unsigned seed, int count)
{
    std::vector<juce::AudioProcessorParameter*> movers;
    for (auto* parameter : instance.getParameters())
        if (parameter->getName (1024) == "History Time Units V1" || parameter->getName (1024) == "Timing Mode V1")
            movers.push_back (parameter);
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> anyValue (0.0f, 1.0f);
    int block = 0;
    BackToBackBlocks blocks (instance, { blockSize }, [&]
    {
        if (block++ % 4 == 0)
            for (auto* mover : movers)
                mover->setValue (anyValue (random));
    });
    blocks.waitForBlocks (count);
}
} // namespace

// A host that stops running blocks (a stopped transport that suspends
// processing) and at once sets values on its message thread, with no block
// after them: the plug-in takes each set there and then. What the host
// shows, a state saved then and an instance restored from it all hold what
// an instance that never ran a block holds after the same sets from the same
// state.
TEST_F (LoudnessVst3HostView, SetsRightAfterTheLastBlockAreTakenWithNoBlockAfter)
{
    const auto setTo = [] (const char* name, const char* text)
    {
        return [name, text] (juce::AudioPluginInstance& instance)
        {
            auto* parameter = named (instance, name);
            ASSERT_NE (parameter, nullptr) << name;
            const float value = valueReading (*parameter, text);
            ASSERT_GE (value, 0.0f) << name << " never reads " << text;
            parameter->setValue (value);
        };
    };
    struct Case
    {
        const char* what;
        std::function<void (juce::AudioPluginInstance&)> set;
    };
    const Case cases[] = {
        { "History Time Units V1 set to Samples", setTo ("History Time Units V1", "Samples") },
        { "Timing Mode V1 set to 7", setTo ("Timing Mode V1", "7") },
        { "every parameter set five times, the program among them", [] (auto& instance) { setEveryParameterFiveTimes (instance, 42); } },
    };

    for (const auto& c : cases)
    {
        auto instance = createInstance();
        ASSERT_NE (instance, nullptr);
        automateAndStop (*instance, 3, 24);
        auto neverRan = restoredCopy (*instance);
        ASSERT_NE (neverRan, nullptr);

        c.set (*instance);
        c.set (*neverRan);
        runMessages();

        auto twin = restoredCopy (*instance);
        auto reference = restoredCopy (*neverRan);
        ASSERT_NE (twin, nullptr);
        ASSERT_NE (reference, nullptr);
        std::string differing;
        const auto text = [] (juce::AudioPluginInstance& of, int k)
        { return of.getParameters()[k]->getText (of.getParameters()[k]->getValue(), 1024).toStdString(); };
        for (int k = 0; k < instance->getParameters().size(); ++k)
        {
            auto* parameter = instance->getParameters()[k];
            if (isReading (*parameter) || parameter->getName (1024) == "Program")
                continue;
            if (text (*instance, k) != text (*twin, k) || text (*twin, k) != text (*reference, k))
                differing += " " + parameter->getName (1024).toStdString() + " (host " + text (*instance, k) + ", saved "
                           + text (*twin, k) + ", never ran " + text (*reference, k) + ")";
        }
        EXPECT_EQ (differing, "") << c.what;
        for (auto* done : { instance.get(), neverRan.get(), twin.get(), reference.get() })
            done->releaseResources();
    }
}

// The standard validator's restoration steps right after such sets: the
// host reads every value, saves the state, sets every value at random,
// restores the state and reads every value again: it reads what it read before.
TEST_F (LoudnessVst3HostView, RestorationStepsAfterSetsWithNoBlockAfterBringBackWhatTheHostRead)
{
    std::string wrong;
    for (const unsigned seed : { 5u, 7u, 42u })
    {
        auto instance = createInstance();
        ASSERT_NE (instance, nullptr);
        // Its own stream of values: a set the host makes that happens to be
        // bit for bit the value a block brought last is taken for that value
        // coming back (a collision a host's random fuzzing would rarely make).
        automateAndStop (*instance, seed + 1000, 40);
        setEveryParameterFiveTimes (*instance, seed);

        auto& parameters = instance->getParameters();
        std::vector<juce::String> before;
        for (auto* parameter : parameters)
            before.push_back (parameter->getText (parameter->getValue(), 1024));
        juce::MemoryBlock state;
        instance->getStateInformation (state);
        std::mt19937 random (seed + 1);
        std::uniform_real_distribution<float> anyValue (0.0f, 1.0f);
        for (auto* parameter : parameters)
            if (parameter->isAutomatable())
                parameter->setValue (anyValue (random));
        instance->setStateInformation (state.getData(), (int) state.getSize());

        for (int k = 0; k < parameters.size(); ++k)
            if (! isReading (*parameters[k]) && parameters[k]->getName (1024) != "Program"
                && parameters[k]->getText (parameters[k]->getValue(), 1024) != before[(std::size_t) k] && wrong.size() < 800)
                wrong += " seed " + std::to_string (seed) + ": " + parameters[k]->getName (1024).toStdString() + " (read "
                       + before[(std::size_t) k].toStdString() + ", restored "
                       + parameters[k]->getText (parameters[k]->getValue(), 1024).toStdString() + ")";
        runMessages();
        instance->releaseResources();
    }
    EXPECT_EQ (wrong, "");
}

#else

TEST (LoudnessVst3HostView, HostShowsThePluginsValuesAfterChangesThatMoveOthers)
{
    GTEST_SKIP() << "The plug-in bundles are not part of this build.";
}

#endif
} // namespace loudness_vst3_host_view_test
