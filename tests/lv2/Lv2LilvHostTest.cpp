// A small LV2 host on the system's lilv, as LV2 hosts load plug-ins: it loads the
// built bundle, offers exactly the features JUCE's LV2 wrapper asks for (urid:map,
// options with the block lengths and the sample rate, boundedBlockLength), runs
// the plug-in in blocks of 37, 512 and 4096 samples, compares its output with its
// input at the delay the latency port reports, and unloads it. It also reads the
// bundle's description as hosts show it. This binary links no JUCE, so the lilv
// here is the system's and not JUCE's own copy.
#include <gtest/gtest.h>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#if defined(ORLEK_PLUGIN_LV2_PATH) && defined(ORLEK_PLUGIN_LV2_URI)

namespace lv2_lilv_host_test
{
namespace
{
constexpr double sampleRate = 48000.0;
constexpr int maximumBlock = 4096;

// urid:map: a URI's number is its place in the list, from 1.
class UridMap
{
public:
    UridMap() : feature { this, &UridMap::mapUri } {}

    LV2_URID map (const char* uri)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        const auto found = std::find (uris.begin(), uris.end(), uri);
        if (found != uris.end())
            return static_cast<LV2_URID> (found - uris.begin() + 1);
        uris.emplace_back (uri);
        return static_cast<LV2_URID> (uris.size());
    }

    LV2_URID_Map feature;

private:
    static LV2_URID mapUri (LV2_URID_Map_Handle handle, const char* uri) { return static_cast<UridMap*> (handle)->map (uri); }

    std::mutex mutex;
    std::vector<std::string> uris;
};

struct NodeDeleter
{
    void operator() (LilvNode* node) const { lilv_node_free (node); }
};
using Node = std::unique_ptr<LilvNode, NodeDeleter>;

struct WorldDeleter
{
    void operator() (LilvWorld* world) const { lilv_world_free (world); }
};

// The world with the built bundle loaded, and the plug-in in it.
class LoadedBundle
{
public:
    LoadedBundle() : world (lilv_world_new())
    {
        const std::string bundleUri = "file://" + escapePath (ORLEK_PLUGIN_LV2_PATH) + "/";
        Node bundle (lilv_new_uri (world.get(), bundleUri.c_str()));
        lilv_world_load_bundle (world.get(), bundle.get());

        Node uri (lilv_new_uri (world.get(), ORLEK_PLUGIN_LV2_URI));
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world.get()), uri.get());
    }

    Node uri (const char* text) const { return Node (lilv_new_uri (world.get(), text)); }

    std::unique_ptr<LilvWorld, WorldDeleter> world;
    const LilvPlugin* plugin = nullptr;

private:
    // A file URI's path: everything but unreserved characters and "/" percent-encoded.
    static std::string escapePath (const std::string& path)
    {
        static const char* hex = "0123456789ABCDEF";
        std::string escaped;
        for (const unsigned char c : path)
        {
            if (std::isalnum (c) || std::strchr ("/-._~", c) != nullptr)
                escaped += static_cast<char> (c);
            else
                escaped += { '%', hex[c >> 4], hex[c & 15] };
        }
        return escaped;
    }
};

// One instance with its port buffers, run the way a host runs it.
class HostedInstance
{
public:
    HostedInstance (const LoadedBundle& loaded, int nominalBlock) : bundle (loaded)
    {
        const auto* plugin = bundle.plugin;
        minimumBlockValue = 1;
        maximumBlockValue = maximumBlock;
        nominalBlockValue = nominalBlock;
        rateValue = static_cast<float> (sampleRate);

        const LV2_URID intType = urids.map (LV2_ATOM__Int);
        options = {
            { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), intType, &minimumBlockValue },
            { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), intType, &maximumBlockValue },
            { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__nominalBlockLength), sizeof (int32_t), intType, &nominalBlockValue },
            { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_PARAMETERS__sampleRate), sizeof (float), urids.map (LV2_ATOM__Float), &rateValue },
            { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
        };

        mapFeature = { LV2_URID__map, &urids.feature };
        optionsFeature = { LV2_OPTIONS__options, options.data() };
        boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        features = { &mapFeature, &optionsFeature, &boundedFeature, nullptr };

        const auto audio = bundle.uri (LV2_CORE__AudioPort), control = bundle.uri (LV2_CORE__ControlPort),
                   atom = bundle.uri (LV2_ATOM__AtomPort), input = bundle.uri (LV2_CORE__InputPort),
                   output = bundle.uri (LV2_CORE__OutputPort), latencyDesignation = bundle.uri (LV2_CORE__latency),
                   enabledDesignation = bundle.uri (LV2_CORE__enabled);

        const auto portCount = lilv_plugin_get_num_ports (plugin);
        controls.assign (portCount, 0.0f);
        std::vector<float> defaults (portCount, 0.0f);
        lilv_plugin_get_port_ranges_float (plugin, nullptr, nullptr, defaults.data());

        for (uint32_t index = 0; index < portCount; ++index)
        {
            const auto* port = lilv_plugin_get_port_by_index (plugin, index);
            const bool isInput = lilv_port_is_a (plugin, port, input.get());

            if (lilv_port_is_a (plugin, port, audio.get()))
                (isInput ? audioInputs : audioOutputs).push_back ({ index, std::vector<float> (maximumBlock) });
            else if (lilv_port_is_a (plugin, port, atom.get()))
                (isInput ? atomInput : atomOutput) = { index, std::vector<std::uint64_t> (atomCapacity / sizeof (std::uint64_t)) };
            else if (lilv_port_is_a (plugin, port, control.get()))
                controls[index] = std::isfinite (defaults[index]) ? defaults[index] : 0.0f;
            else
                unknownPorts.push_back (index);
        }

        if (const auto* port = lilv_plugin_get_port_by_designation (plugin, output.get(), latencyDesignation.get()))
            latencyPort = static_cast<int> (lilv_port_get_index (plugin, port));
        if (const auto* port = lilv_plugin_get_port_by_designation (plugin, input.get(), enabledDesignation.get()))
            controls[lilv_port_get_index (plugin, port)] = 1.0f;

        instance = lilv_plugin_instantiate (plugin, sampleRate, features.data());
        if (instance == nullptr)
            return;

        for (auto& port : audioInputs)
            lilv_instance_connect_port (instance, port.index, port.samples.data());
        for (auto& port : audioOutputs)
            lilv_instance_connect_port (instance, port.index, port.samples.data());
        for (auto* port : { &atomInput, &atomOutput })
            if (port->index != noPort)
                lilv_instance_connect_port (instance, port->index, port->bytes.data());
        for (uint32_t index = 0; index < portCount; ++index)
            if (lilv_port_is_a (plugin, lilv_plugin_get_port_by_index (plugin, index), control.get()))
                lilv_instance_connect_port (instance, index, &controls[index]);

        lilv_instance_activate (instance);
    }

    ~HostedInstance()
    {
        if (instance != nullptr)
        {
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }
    }

    HostedInstance (const HostedInstance&) = delete;
    HostedInstance& operator= (const HostedInstance&) = delete;

    // One block: inputs[port][sample] in, outputs appended to `out` per output port.
    void run (const std::vector<std::vector<float>>& inputs, int offset, int samples, std::vector<std::vector<float>>& out)
    {
        for (std::size_t p = 0; p < audioInputs.size(); ++p)
            std::copy_n (inputs[p].begin() + offset, samples, audioInputs[p].samples.begin());

        // An empty event sequence in; room for the plug-in's events out.
        auto* in = reinterpret_cast<LV2_Atom_Sequence*> (atomInput.bytes.data());
        in->atom.size = sizeof (LV2_Atom_Sequence_Body);
        in->atom.type = urids.map (LV2_ATOM__Sequence);
        in->body.unit = 0;
        in->body.pad = 0;
        auto* outEvents = reinterpret_cast<LV2_Atom*> (atomOutput.bytes.data());
        outEvents->size = static_cast<uint32_t> (atomCapacity - sizeof (LV2_Atom));
        outEvents->type = urids.map (LV2_ATOM__Chunk);

        lilv_instance_run (instance, static_cast<uint32_t> (samples));

        for (std::size_t p = 0; p < audioOutputs.size(); ++p)
            out[p].insert (out[p].end(), audioOutputs[p].samples.begin(), audioOutputs[p].samples.begin() + samples);
    }

    float latency() const { return latencyPort >= 0 ? controls[static_cast<std::size_t> (latencyPort)] : -1.0f; }

    static constexpr uint32_t noPort = ~0u;
    static constexpr std::size_t atomCapacity = 65536;

    struct AudioPort
    {
        uint32_t index;
        std::vector<float> samples;
    };
    struct AtomPort
    {
        uint32_t index = noPort;
        std::vector<std::uint64_t> bytes; // 64-bit aligned, as atoms must be
    };

    const LoadedBundle& bundle;
    UridMap urids;
    int32_t minimumBlockValue = 0, maximumBlockValue = 0, nominalBlockValue = 0;
    float rateValue = 0.0f;
    std::vector<LV2_Options_Option> options;
    LV2_Feature mapFeature {}, optionsFeature {}, boundedFeature {};
    std::vector<const LV2_Feature*> features;

    std::vector<AudioPort> audioInputs, audioOutputs;
    AtomPort atomInput, atomOutput;
    std::vector<float> controls;
    std::vector<uint32_t> unknownPorts;
    int latencyPort = -1;
    LilvInstance* instance = nullptr;
};

// The smallest delay d at which every output sample equals the input d samples
// earlier (silence before the input starts), or -1.
int measureDelay (const std::vector<float>& input, const std::vector<float>& output, int maximumDelay)
{
    for (int delay = 0; delay <= maximumDelay; ++delay)
    {
        bool equal = true;
        for (std::size_t n = 0; n < output.size() && equal; ++n)
        {
            const float expected = n >= static_cast<std::size_t> (delay) ? input[n - static_cast<std::size_t> (delay)] : 0.0f;
            equal = output[n] == expected;
        }
        if (equal)
            return delay;
    }
    return -1;
}
} // namespace

TEST (Lv2LilvHost, BundleDescribesItselfAsHostsShowIt)
{
    LoadedBundle loaded;
    ASSERT_NE (loaded.plugin, nullptr) << "no plug-in " << ORLEK_PLUGIN_LV2_URI << " in " << ORLEK_PLUGIN_LV2_PATH;

    const auto text = [] (LilvNode* node)
    {
        const Node owned (node);
        return owned != nullptr ? std::string (lilv_node_as_string (owned.get())) : std::string ("(none)");
    };

    EXPECT_EQ (text (lilv_plugin_get_name (loaded.plugin)), "Orlek Gainwright");
    EXPECT_EQ (text (lilv_plugin_get_author_name (loaded.plugin)), "Orlek Software");
    // An address of its own, not the description's file, which a missing one resolves to.
    EXPECT_EQ (text (lilv_plugin_get_author_email (loaded.plugin)), "mailto:support@orlek.example");
    EXPECT_EQ (text (lilv_plugin_get_author_homepage (loaded.plugin)), "https://orlek.example");
    EXPECT_TRUE (lilv_plugin_has_latency (loaded.plugin));

    // A stereo host meets four inputs: the main pair and the sidechain pair.
    const Node audio (lilv_new_uri (loaded.world.get(), LV2_CORE__AudioPort));
    const Node input (lilv_new_uri (loaded.world.get(), LV2_CORE__InputPort));
    const Node output (lilv_new_uri (loaded.world.get(), LV2_CORE__OutputPort));
    EXPECT_EQ (lilv_plugin_get_num_ports_of_class (loaded.plugin, audio.get(), input.get(), nullptr), 4u);
    EXPECT_EQ (lilv_plugin_get_num_ports_of_class (loaded.plugin, audio.get(), output.get(), nullptr), 2u);

    // The features a host must offer: the ones this host offers, no others.
    std::vector<std::string> required;
    LilvNodes* features = lilv_plugin_get_required_features (loaded.plugin);
    LILV_FOREACH (nodes, i, features)
        required.emplace_back (lilv_node_as_uri (lilv_nodes_get (features, i)));
    lilv_nodes_free (features);
    std::sort (required.begin(), required.end());
    EXPECT_EQ (required, (std::vector<std::string> { LV2_BUF_SIZE__boundedBlockLength, LV2_OPTIONS__options, LV2_URID__map }));
}

TEST (Lv2LilvHost, RunsInEveryBlockLengthWithTheOutputAtTheReportedDelay)
{
    LoadedBundle loaded;
    ASSERT_NE (loaded.plugin, nullptr) << "no plug-in " << ORLEK_PLUGIN_LV2_URI << " in " << ORLEK_PLUGIN_LV2_PATH;

    constexpr int totalSamples = 24000; // half a second

    for (const int block : { 37, 512, 4096 })
    {
        SCOPED_TRACE ("block " + std::to_string (block));
        HostedInstance hosted (loaded, block);
        ASSERT_NE (hosted.instance, nullptr) << "the plug-in refused to instantiate";
        EXPECT_TRUE (hosted.unknownPorts.empty());
        ASSERT_EQ (hosted.audioInputs.size(), 4u);
        ASSERT_EQ (hosted.audioOutputs.size(), 2u);
        ASSERT_NE (hosted.atomInput.index, HostedInstance::noPort);
        ASSERT_NE (hosted.atomOutput.index, HostedInstance::noPort);

        // Seeded noise on every input, the sidechain's different from the main pair's.
        std::mt19937 random (static_cast<unsigned> (block));
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
        std::vector<std::vector<float>> inputs (4, std::vector<float> (totalSamples));
        for (auto& channel : inputs)
            for (auto& sample : channel)
                sample = noise (random);

        std::vector<std::vector<float>> outputs (2);
        for (int offset = 0; offset < totalSamples; offset += block)
            hosted.run (inputs, offset, std::min (block, totalSamples - offset), outputs);

        const float reported = hosted.latency();
        ASSERT_GE (reported, 0.0f) << "no latency port";
        for (int channel = 0; channel < 2; ++channel)
            EXPECT_EQ (measureDelay (inputs[static_cast<std::size_t> (channel)], outputs[static_cast<std::size_t> (channel)], totalSamples / 2),
                       static_cast<int> (reported))
                << "output " << channel;
    }
}

#else

TEST (Lv2LilvHost, RunsInEveryBlockLengthWithTheOutputAtTheReportedDelay)
{
    GTEST_SKIP() << "The LV2 bundle is not part of this build.";
}

#endif
} // namespace lv2_lilv_host_test
