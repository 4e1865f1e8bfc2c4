// What the tests of the VST3 bundle share: the SDK's interfaces (their headers
// quietened, as they have no virtual destructors and cast freely), the message
// loop a host runs between calls, and a fixture that loads the built bundle
// through JUCE's own VST3 hosting.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wold-style-cast"
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#pragma GCC diagnostic pop

#include <memory>
#include <vector>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace vst3bundle
{
// The rate and block size the tests play the bundle at.
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// Everything the message loop holds now, as a host's loop runs it between calls.
inline void runMessages()
{
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}

#if defined(ORLEK_PLUGIN_VST3_PATH)
// The bundle as JUCE's hosting finds it; instances prepared to play.
class HostedBundleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (juce::File (ORLEK_PLUGIN_VST3_PATH).exists());
        format.findAllTypesForFile (types, ORLEK_PLUGIN_VST3_PATH);
        ASSERT_EQ (types.size(), 1);
    }

    std::unique_ptr<juce::AudioPluginInstance> createInstance()
    {
        juce::String error;
        auto instance = format.createInstanceFromDescription (*types[0], sampleRate, blockSize, error);
        EXPECT_NE (instance, nullptr) << error;
        if (instance != nullptr)
            instance->prepareToPlay (sampleRate, blockSize);
        return instance;
    }

    // The host indices of each first version and each timing parameter, the
    // changes that move other values, read from a probe instance.
    std::vector<int> parametersThatMoveOthers()
    {
        std::vector<int> found;
        auto probe = createInstance();
        if (probe == nullptr)
            return found;
        for (int k = 0; k < probe->getParameters().size(); ++k)
        {
            const auto name = probe->getParameters()[k]->getName (1024);
            if (name.contains ("V1") || name.startsWith ("Timing"))
                found.push_back (k);
        }
        probe->releaseResources();
        return found;
    }

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
};
#endif
} // namespace vst3bundle
