// A VST3 host that reads the plug-in's output parameter changes, as hosts show
// and automate values: JUCE's hosting loads the bundle and prepares it; the
// blocks go straight to the plug-in's audio processor with parameter change
// lists of the test's own, so the test sees every value the plug-in tells its
// host. A host change of a first version moves its current form, a timing
// change the low-latency switch and the look-ahead it clamps; a few blocks
// later the host shows every parameter as the plug-in holds it, after changes
// from the host's audio thread and from its message thread alike.
#include "params/PluginParams.h"

#include "Vst3BundleTest.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <thread>
#include <vector>


namespace loudness_vst3_moved_values_test
{
#if defined(ORLEK_PLUGIN_VST3_PATH)

namespace
{
namespace vst = Steinberg::Vst;
using Steinberg::tresult;

using vst3bundle::blockSize;
using vst3bundle::sampleRate;

// The SDK's interfaces have no virtual destructors; these lists live on the stack.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// One parameter's points of a block (the last one counts, as hosts take it).
class ValueQueue final : public vst::IParamValueQueue
{
public:
    explicit ValueQueue (vst::ParamID parameter) : id (parameter) {}

    tresult PLUGIN_API queryInterface (const Steinberg::TUID, void** object) override
    {
        *object = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    vst::ParamID PLUGIN_API getParameterId() override { return id; }
    Steinberg::int32 PLUGIN_API getPointCount() override { return static_cast<Steinberg::int32> (points.size()); }
    tresult PLUGIN_API getPoint (Steinberg::int32 index, Steinberg::int32& offset, vst::ParamValue& value) override
    {
        if (index < 0 || index >= getPointCount())
            return Steinberg::kInvalidArgument;
        offset = points[(std::size_t) index].first;
        value = points[(std::size_t) index].second;
        return Steinberg::kResultTrue;
    }
    tresult PLUGIN_API addPoint (Steinberg::int32 offset, vst::ParamValue value, Steinberg::int32& index) override
    {
        index = getPointCount();
        points.emplace_back (offset, value);
        return Steinberg::kResultTrue;
    }

    vst::ParamID id;
    std::vector<std::pair<Steinberg::int32, vst::ParamValue>> points;
};

class ChangeList final : public vst::IParameterChanges
{
public:
    tresult PLUGIN_API queryInterface (const Steinberg::TUID, void** object) override
    {
        *object = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    Steinberg::int32 PLUGIN_API getParameterCount() override { return static_cast<Steinberg::int32> (queues.size()); }
    vst::IParamValueQueue* PLUGIN_API getParameterData (Steinberg::int32 index) override
    {
        return index >= 0 && index < getParameterCount() ? queues[(std::size_t) index].get() : nullptr;
    }
    vst::IParamValueQueue* PLUGIN_API addParameterData (const vst::ParamID& id, Steinberg::int32& index) override
    {
        for (std::size_t k = 0; k < queues.size(); ++k)
            if (queues[k]->id == id)
                return index = (Steinberg::int32) k, queues[k].get();
        index = getParameterCount();
        queues.push_back (std::make_unique<ValueQueue> (id));
        return queues.back().get();
    }

    std::vector<std::unique_ptr<ValueQueue>> queues;
};
#pragma GCC diagnostic pop

// A client of JUCE's VST3 hosting that hands over the plug-in's IComponent.
struct ComponentVisitor : juce::ExtensionsVisitor
{
    void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
    vst::IComponent* component = nullptr;
};

using vst3bundle::runMessages;

// The host: its view of every parameter (normalised, by VST3 id) is the last
// value it set or the plug-in told it.
class Host
{
public:
    explicit Host (juce::AudioPluginInstance& hosted) : instance (hosted)
    {
        ComponentVisitor visitor;
        instance.getExtensions (visitor);
        if (visitor.component != nullptr)
            visitor.component->queryInterface (vst::IAudioProcessor::iid, reinterpret_cast<void**> (&processor));

        for (auto* parameter : instance.getParameters())
            if (auto* hostedParameter = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
            {
                const auto id = (vst::ParamID) hostedParameter->getParameterID().getLargeIntValue();
                ids.push_back (id);
                byId[id] = parameter;
                view[id] = parameter->getValue();
            }
    }

    ~Host()
    {
        if (processor != nullptr)
            processor->release();
    }

    // A change the host makes with its next block, from its audio thread.
    void setWithNextBlock (vst::ParamID id, double value)
    {
        Steinberg::int32 index = 0;
        pending.addParameterData (id, index)->addPoint (0, value, index);
        view[id] = value;
    }

    // A change the host makes on its message thread, through JUCE's hosting
    // (its controller hears it there and then).
    void setOnMessageThread (vst::ParamID id, double value)
    {
        byId[id]->setValue ((float) value);
        view[id] = value;
        runMessages();
    }

    void processBlocks (int count)
    {
        std::vector<float> samples (2 * 2 * blockSize + 2 * blockSize, 0.0f);
        float* inputs[2][2] = { { &samples[0], &samples[blockSize] }, { &samples[2 * blockSize], &samples[3 * blockSize] } };
        float* outputs[2] = { &samples[4 * blockSize], &samples[5 * blockSize] };

        for (int block = 0; block < count; ++block)
        {
            vst::AudioBusBuffers in[2] {};
            for (int bus = 0; bus < 2; ++bus)
            {
                in[bus].numChannels = 2;
                in[bus].channelBuffers32 = inputs[bus];
            }
            vst::AudioBusBuffers out {};
            out.numChannels = 2;
            out.channelBuffers32 = outputs;

            ChangeList told;
            vst::ProcessData data;
            data.processMode = vst::kRealtime;
            data.symbolicSampleSize = vst::kSample32;
            data.numSamples = blockSize;
            data.numInputs = 2;
            data.numOutputs = 1;
            data.inputs = in;
            data.outputs = &out;
            data.inputParameterChanges = &pending;
            data.outputParameterChanges = &told;
            processor->process (data);
            pending.queues.clear();

            for (const auto& queue : told.queues)
                if (! queue->points.empty())
                    view[queue->id] = queue->points.back().second;
            runMessages();
        }
    }

    juce::AudioPluginInstance& instance;
    vst::IAudioProcessor* processor = nullptr;
    std::vector<vst::ParamID> ids;
    std::map<vst::ParamID, juce::AudioProcessorParameter*> byId;
    std::map<vst::ParamID, double> view;
    ChangeList pending;
};
} // namespace

class LoudnessVst3MovedValues : public vst3bundle::HostedBundleTest
{
protected:

    // The parameters the host shows otherwise than the plug-in holds them, as
    // texts: what the plug-in holds is what a new instance restored from its
    // state shows. The meter outputs are left out.
    std::string valuesTheHostMisses (Host& host)
    {
        juce::MemoryBlock state;
        host.instance.getStateInformation (state);
        auto restored = createInstance();
        if (restored == nullptr)
            return "no second instance";
        restored->setStateInformation (state.getData(), (int) state.getSize());
        runMessages();

        std::ostringstream missed;
        const auto& parameters = host.instance.getParameters();
        const auto& held = restored->getParameters();
        for (int k = 0; k < parameters.size(); ++k)
        {
            auto* parameter = parameters[k];
            const auto name = parameter->getName (1024);
            if (name == PluginParams::getFloatParamName (FloatParam::gainReduction)
                || name == PluginParams::getFloatParamName (FloatParam::gainChangeWrite) || name == "Program")
                continue;
            const auto id = host.ids[(std::size_t) k];
            const auto shown = parameter->getText ((float) host.view[id], 1024);
            const auto holds = held[k]->getText (held[k]->getValue(), 1024);
            if (shown != holds)
                missed << " " << name << " (host " << shown << ", plug-in " << holds << ")";
        }
        restored->releaseResources();
        return missed.str();
    }

};

TEST_F (LoudnessVst3MovedValues, HostShowsEveryValueThePluginMovesInAnswerToItsChange)
{
    std::mt19937 random (77);
    std::uniform_real_distribution<double> anyValue (0.0, 1.0);

    const auto alone = parametersThatMoveOthers(); // each set alone
    ASSERT_GE (alone.size(), 15u);

    for (const bool messageThread : { false, true })
    {
        for (const int k : alone)
        {
            auto instance = createInstance();
            ASSERT_NE (instance, nullptr);
            Host host (*instance);
            ASSERT_NE (host.processor, nullptr);
            host.processBlocks (2);

            auto* parameter = instance->getParameters()[k];
            const auto id = host.ids[(std::size_t) k];
            // A value whose text differs from the one the host shows.
            double value = host.view[id];
            for (int attempt = 0; attempt < 20 && parameter->getText ((float) value, 1024) == parameter->getText ((float) host.view[id], 1024); ++attempt)
                value = anyValue (random);
            if (messageThread)
                host.setOnMessageThread (id, value);
            else
                host.setWithNextBlock (id, value);
            host.processBlocks (4);

            EXPECT_EQ (valuesTheHostMisses (host), "")
                << parameter->getName (1024) << " set to " << parameter->getText ((float) value, 1024)
                << (messageThread ? " on the message thread" : " with a block");
            instance->releaseResources();
        }
    }

    // Every parameter at random, in a random order.
    for (const bool messageThread : { false, true })
    {
        auto instance = createInstance();
        ASSERT_NE (instance, nullptr);
        Host host (*instance);
        ASSERT_NE (host.processor, nullptr);
        host.processBlocks (2);

        auto order = host.ids;
        std::shuffle (order.begin(), order.end(), random);
        for (const auto id : order)
        {
            if (! host.byId[id]->isAutomatable())
                continue;
            if (messageThread)
                host.setOnMessageThread (id, anyValue (random));
            else
                host.setWithNextBlock (id, anyValue (random));
        }
        host.processBlocks (4);

        EXPECT_EQ (valuesTheHostMisses (host), "") << "every parameter at random" << (messageThread ? " on the message thread" : " with a block");
        instance->releaseResources();
    }
}

#else

TEST (LoudnessVst3MovedValues, HostShowsEveryValueThePluginMovesInAnswerToItsChange)
{
    GTEST_SKIP() << "The plug-in bundles are not part of this build.";
}

#endif
} // namespace loudness_vst3_moved_values_test
