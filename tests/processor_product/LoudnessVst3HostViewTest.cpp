// JUCE's VST3 hosting as it stands, which hands the plug-in's block outputs
// to the plug-in's controller and keeps its own view of every value: after a
// host change that moves other values (a first version its current form, a
// timing the low-latency switch and the look-ahead it clamps), set from the
// host's audio thread or its message thread, every parameter the host shows
// has the plug-in's value and text.
#include "params/PluginParams.h"

#include "Vst3BundleTest.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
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

#else

TEST (LoudnessVst3HostView, HostShowsThePluginsValuesAfterChangesThatMoveOthers)
{
    GTEST_SKIP() << "The plug-in bundles are not part of this build.";
}

#endif
} // namespace loudness_vst3_host_view_test
