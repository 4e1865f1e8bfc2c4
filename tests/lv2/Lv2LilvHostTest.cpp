// A small LV2 host on the system's lilv, as LV2 hosts load plug-ins: it loads the
// built bundle, offers exactly the features JUCE's LV2 wrapper asks for (urid:map,
// options with the block lengths and the sample rate, boundedBlockLength), runs
// the plug-in in blocks of 37, 512 and 4096 samples, compares its output with its
// input at the delay the latency port reports, and unloads it. It also reads the
// bundle's description as hosts show it, reads the parameter values the plug-in
// tells its host (patch:Set on its output) after it is made and after a restored
// state, and keeps running when the X server the plug-in connected to ends. This
// binary links no JUCE, so the lilv here is the system's and not JUCE's own copy.
#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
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

    std::string unmap (LV2_URID urid)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return urid >= 1 && urid <= uris.size() ? uris[urid - 1] : std::string();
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

        // The host's parameter changes in (patch:Set, as hosts send them); room
        // for the plug-in's events out.
        LV2_Atom_Forge forge;
        lv2_atom_forge_init (&forge, &urids.feature);
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (atomInput.bytes.data()), atomCapacity);
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head (&forge, &sequence, 0);
        for (const auto& [property, value] : hostChanges)
        {
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_frame_time (&forge, 0);
            lv2_atom_forge_object (&forge, &object, 0, urids.map (LV2_PATCH__Set));
            lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__property));
            lv2_atom_forge_urid (&forge, urids.map (property.c_str()));
            lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__value));
            lv2_atom_forge_float (&forge, value);
            lv2_atom_forge_pop (&forge, &object);
        }
        lv2_atom_forge_pop (&forge, &sequence);
        hostChanges.clear();

        auto* outEvents = reinterpret_cast<LV2_Atom*> (atomOutput.bytes.data());
        outEvents->size = static_cast<uint32_t> (atomCapacity - sizeof (LV2_Atom));
        outEvents->type = urids.map (LV2_ATOM__Chunk);

        lilv_instance_run (instance, static_cast<uint32_t> (samples));

        for (std::size_t p = 0; p < audioOutputs.size(); ++p)
            out[p].insert (out[p].end(), audioOutputs[p].samples.begin(), audioOutputs[p].samples.begin() + samples);

        readToldValues();
    }

    // A block of silence.
    void runSilence (int samples)
    {
        std::vector<std::vector<float>> inputs (audioInputs.size(), std::vector<float> (static_cast<std::size_t> (samples)));
        std::vector<std::vector<float>> outputs (audioOutputs.size());
        run (inputs, 0, samples, outputs);
    }

    // The plug-in's saved state through its state interface, key by key, and
    // that state given back, as a host saves and reloads a session.
    struct StoredValue
    {
        uint32_t type;
        uint32_t flags;
        std::vector<char> bytes;
    };
    using SavedState = std::map<uint32_t, StoredValue>;

    SavedState saveState()
    {
        SavedState state;
        const auto* interface = static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface));
        if (interface == nullptr || interface->save == nullptr)
            return state;
        const LV2_State_Store_Function store = [] (LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t type,
                                                   uint32_t flags) -> LV2_State_Status
        {
            const auto* bytes = static_cast<const char*> (value);
            (*static_cast<SavedState*> (handle))[key] = { type, flags, std::vector<char> (bytes, bytes + size) };
            return LV2_STATE_SUCCESS;
        };
        interface->save (lilv_instance_get_handle (instance), store, &state, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features.data());
        return state;
    }

    // The keys are this instance's URIDs, given back by name.
    bool restoreState (HostedInstance& from, const SavedState& saved)
    {
        const auto* interface = static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface));
        if (interface == nullptr || interface->restore == nullptr)
            return false;
        struct Retrieval
        {
            HostedInstance& self;
            HostedInstance& from;
            const SavedState& saved;
        } retrieval { *this, from, saved };
        const LV2_State_Retrieve_Function retrieve = [] (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type,
                                                         uint32_t* flags) -> const void*
        {
            auto& r = *static_cast<Retrieval*> (handle);
            for (const auto& [savedKey, value] : r.saved)
            {
                if (r.from.urids.unmap (savedKey) != r.self.urids.unmap (key))
                    continue;
                *size = value.bytes.size();
                *type = r.self.urids.map (r.from.urids.unmap (value.type).c_str());
                *flags = value.flags;
                return value.bytes.data();
            }
            return nullptr;
        };
        return interface->restore (lilv_instance_get_handle (instance), retrieve, &retrieval, 0, features.data()) == LV2_STATE_SUCCESS;
    }

    // Every value the plug-in told the host so far, by parameter URI.
    std::map<std::string, float> toldValues;
    // Sent with the next block, by parameter URI.
    std::vector<std::pair<std::string, float>> hostChanges;

    float latency() const { return latencyPort >= 0 ? controls[static_cast<std::size_t> (latencyPort)] : -1.0f; }

    // The patch:Set messages of the last block's output.
    void readToldValues()
    {
        const auto* sequence = reinterpret_cast<const LV2_Atom_Sequence*> (atomOutput.bytes.data());
        if (sequence->atom.type != urids.map (LV2_ATOM__Sequence))
            return;
        const LV2_URID set = urids.map (LV2_PATCH__Set), propertyKey = urids.map (LV2_PATCH__property),
                       valueKey = urids.map (LV2_PATCH__value), floatType = urids.map (LV2_ATOM__Float),
                       uridType = urids.map (LV2_ATOM__URID);
        LV2_ATOM_SEQUENCE_FOREACH (sequence, event)
        {
            const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
            if (event->body.type != urids.map (LV2_ATOM__Object) || object->body.otype != set)
                continue;
            const LV2_Atom* property = nullptr;
            const LV2_Atom* value = nullptr;
            lv2_atom_object_get (object, propertyKey, &property, valueKey, &value, 0);
            if (property != nullptr && value != nullptr && property->type == uridType && value->type == floatType)
                toldValues[urids.unmap (reinterpret_cast<const LV2_Atom_URID*> (property)->body)] =
                    reinterpret_cast<const LV2_Atom_Float*> (value)->body;
        }
    }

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

// The parameters the bundle declares writable, by URI.
static std::vector<std::string> writableParameters (const LoadedBundle& loaded)
{
    std::vector<std::string> uris;
    const Node writable = loaded.uri (LV2_PATCH__writable);
    LilvNodes* nodes = lilv_plugin_get_value (loaded.plugin, writable.get());
    LILV_FOREACH (nodes, i, nodes)
        uris.emplace_back (lilv_node_as_uri (lilv_nodes_get (nodes, i)));
    lilv_nodes_free (nodes);
    return uris;
}

// A host shows and automates from the values the plug-in tells it: a new
// instance tells every parameter's value with its first block, and a restored
// one every restored value with the block after the restore, the values it did
// not change too. Measurements the plug-in reports every block are left out.
TEST (Lv2LilvHost, TellsTheHostEveryValueAfterInstantiationAndAfterARestore)
{
    LoadedBundle loaded;
    ASSERT_NE (loaded.plugin, nullptr) << "no plug-in " << ORLEK_PLUGIN_LV2_URI << " in " << ORLEK_PLUGIN_LV2_PATH;
    const auto parameters = writableParameters (loaded);
    ASSERT_GT (parameters.size(), 100u);

    const std::string uriPrefix = std::string (ORLEK_PLUGIN_LV2_URI) + ":";
    const std::string target = uriPrefix + "targetLoudnessV2";
    const auto isMeasurement = [&] (const std::string& uri)
    { return uri == uriPrefix + "gainReduction" || uri == uriPrefix + "gainChangeWrite"; };

    const auto expectEveryParameterTold = [&] (const HostedInstance& hosted)
    {
        for (const auto& uri : parameters)
            EXPECT_EQ (hosted.toldValues.count (uri), 1u) << uri << " was not told";
    };

    HostedInstance first (loaded, 512);
    ASSERT_NE (first.instance, nullptr);
    first.runSilence (512);
    expectEveryParameterTold (first);
    EXPECT_EQ (first.toldValues[target], -16.0f);

    first.hostChanges.emplace_back (target, -30.0f);
    first.runSilence (512);
    first.runSilence (512);
    const auto saved = first.saveState();
    ASSERT_FALSE (saved.empty());
    auto expected = first.toldValues;
    expected[target] = -30.0f;

    // A session reload: a new instance, then the saved state.
    HostedInstance second (loaded, 512);
    ASSERT_NE (second.instance, nullptr);
    second.runSilence (512);
    second.toldValues.clear();
    ASSERT_TRUE (second.restoreState (first, saved));
    second.runSilence (512);
    expectEveryParameterTold (second);
    EXPECT_EQ (second.toldValues[target], -30.0f);
    for (const auto& [uri, value] : expected)
    {
        if (! isMeasurement (uri))
        {
            EXPECT_EQ (second.toldValues[uri], value) << uri;
        }
    }
}

// A parameter as the bundle describes it to hosts.
struct DescribedParameter
{
    std::string uri;
    std::string label;
    float minimum = 0.0f;
    float maximum = 1.0f;
    bool stepped = false; // an enumeration, a toggle or an integer
};

static std::vector<DescribedParameter> describedParameters (const LoadedBundle& loaded)
{
    const Node labelKey = loaded.uri ("http://www.w3.org/2000/01/rdf-schema#label"), minimumKey = loaded.uri (LV2_CORE__minimum),
               maximumKey = loaded.uri (LV2_CORE__maximum), propertyKey = loaded.uri (LV2_CORE__portProperty),
               enumeration = loaded.uri (LV2_CORE__enumeration), toggled = loaded.uri (LV2_CORE__toggled),
               integer = loaded.uri (LV2_CORE__integer);
    std::vector<DescribedParameter> described;
    for (const auto& uri : writableParameters (loaded))
    {
        const Node subject = loaded.uri (uri.c_str());
        const auto number = [&] (const LilvNode* key, float fallback)
        {
            const Node value (lilv_world_get (loaded.world.get(), subject.get(), key, nullptr));
            return value != nullptr && lilv_node_is_float (value.get()) ? lilv_node_as_float (value.get())
                 : value != nullptr && lilv_node_is_int (value.get()) ? static_cast<float> (lilv_node_as_int (value.get()))
                                                                       : fallback;
        };
        const Node label (lilv_world_get (loaded.world.get(), subject.get(), labelKey.get(), nullptr));
        DescribedParameter parameter { uri, label != nullptr ? lilv_node_as_string (label.get()) : "", number (minimumKey.get(), 0.0f),
                                       number (maximumKey.get(), 1.0f) };
        for (const auto* property : { enumeration.get(), toggled.get(), integer.get() })
            parameter.stepped = parameter.stepped || lilv_world_ask (loaded.world.get(), subject.get(), propertyKey.get(), property);
        described.push_back (parameter);
    }
    return described;
}

// A host that keeps, for every parameter, the last value it set or was told
// (patch:Set on the plug-in's output), as hosts show and automate them.
class HostView
{
public:
    HostView (HostedInstance& instance) : hosted (instance)
    {
        hosted.toldValues.clear();
        hosted.runSilence (512);
        values = hosted.toldValues;
    }

    void set (const std::string& uri, float value)
    {
        hosted.hostChanges.emplace_back (uri, value);
        values[uri] = value;
    }

    void runBlocks (int count)
    {
        for (int block = 0; block < count; ++block)
        {
            hosted.toldValues.clear();
            hosted.runSilence (512);
            for (const auto& [uri, value] : hosted.toldValues)
                values[uri] = value;
        }
    }

    HostedInstance& hosted;
    std::map<std::string, float> values;
};

// The parameters whose values the host shows otherwise than the plug-in holds
// them, with both values: what the plug-in holds is what it tells a new
// instance restored from its state. Measurements are left out; a float may
// differ by the step it snaps to (a hundredth of its range at most here).
static std::string valuesTheHostMisses (const LoadedBundle& loaded, HostView& view,
                                        const std::vector<DescribedParameter>& parameters)
{
    const auto saved = view.hosted.saveState();
    HostedInstance restored (loaded, 512);
    restored.runSilence (512);
    restored.toldValues.clear();
    if (! restored.restoreState (view.hosted, saved))
        return "the state did not restore";
    restored.runSilence (512);

    const std::string uriPrefix = std::string (ORLEK_PLUGIN_LV2_URI) + ":";
    std::ostringstream missed;
    for (const auto& parameter : parameters)
    {
        if (parameter.uri == uriPrefix + "gainReduction" || parameter.uri == uriPrefix + "gainChangeWrite")
            continue;
        const auto held = restored.toldValues.find (parameter.uri);
        const auto shown = view.values.find (parameter.uri);
        if (held == restored.toldValues.end() || shown == view.values.end())
        {
            missed << " " << parameter.label << " (not told)";
            continue;
        }
        const float tolerance = parameter.stepped ? 0.0f : 0.01f * (parameter.maximum - parameter.minimum);
        if (std::abs (held->second - shown->second) > tolerance)
            missed << " " << parameter.label << " (host " << shown->second << ", plug-in " << held->second << ")";
    }
    return missed.str();
}

// A value a host may set: a step for a stepped parameter, else a hundredth.
static float anyValue (const DescribedParameter& parameter, std::mt19937& random)
{
    std::uniform_real_distribution<float> position (0.0f, 1.0f);
    const float value = parameter.minimum + position (random) * (parameter.maximum - parameter.minimum);
    return std::clamp (parameter.stepped ? std::round (value) : std::round (value * 100.0f) / 100.0f, parameter.minimum,
                       parameter.maximum);
}

// A host change of a first version moves its current form, a timing change
// the low-latency switch and the look-ahead it clamps: the plug-in tells the
// host every such value with the blocks after the change, so that a few blocks
// later the host shows every parameter as the plug-in holds it. Each first
// version and each timing parameter alone, then every parameter at once.
TEST (Lv2LilvHost, HostShowsEveryValueThePluginMovesInAnswerToItsChange)
{
    LoadedBundle loaded;
    ASSERT_NE (loaded.plugin, nullptr) << "no plug-in " << ORLEK_PLUGIN_LV2_URI << " in " << ORLEK_PLUGIN_LV2_PATH;
    const auto parameters = describedParameters (loaded);
    ASSERT_GT (parameters.size(), 100u);

    std::mt19937 random (77);
    int alone = 0;
    for (const auto& parameter : parameters)
    {
        const bool firstVersion = parameter.label.find ("V1") != std::string::npos;
        const bool timing = parameter.label.rfind ("Timing", 0) == 0;
        if (! firstVersion && ! timing)
            continue;
        ++alone;

        HostedInstance hosted (loaded, 512);
        ASSERT_NE (hosted.instance, nullptr);
        HostView view (hosted);
        // A value other than the one the host shows.
        float value = view.values.count (parameter.uri) != 0 ? view.values[parameter.uri] : parameter.minimum;
        for (int attempt = 0; attempt < 20 && value == view.values[parameter.uri]; ++attempt)
            value = anyValue (parameter, random);
        view.set (parameter.uri, value);
        view.runBlocks (4);
        EXPECT_EQ (valuesTheHostMisses (loaded, view, parameters), "") << parameter.label << " set to " << value;
    }
    EXPECT_GE (alone, 15);

    for (int round = 0; round < 3; ++round)
    {
        HostedInstance hosted (loaded, 512);
        ASSERT_NE (hosted.instance, nullptr);
        HostView view (hosted);
        std::vector<std::size_t> order (parameters.size());
        for (std::size_t k = 0; k < order.size(); ++k)
            order[k] = k;
        std::shuffle (order.begin(), order.end(), random);
        for (const auto k : order)
            view.set (parameters[k].uri, anyValue (parameters[k], random));
        view.runBlocks (4);
        EXPECT_EQ (valuesTheHostMisses (loaded, view, parameters), "") << "every parameter at random, round " << round;
    }
}

// The role of the host process in the test below, chosen by its environment.
constexpr const char* displayHostRole = "ORLEK_LV2_DISPLAY_HOST";

// A host that never opened the plug-in's editor goes on when the X server the
// plug-in connected to ends: it runs blocks after the end, tears the instance
// down, makes and runs another one and ends normally. The X library would end
// the whole process otherwise. The host is this program once more, in a child
// process with a display server of its own, which it stops itself.
TEST (Lv2LilvHost, HostWithoutAnEditorGoesOnWhenItsXServerEnds)
{
    if (std::getenv (displayHostRole) == nullptr)
    {
        ChildProcess host;
        ASSERT_TRUE (host.start ({ "/proc/self/exe", "--gtest_filter=Lv2LilvHost.HostWithoutAnEditorGoesOnWhenItsXServerEnds" },
                                 { { displayHostRole, "1" } }));
        const int code = host.wait (120.0);
        EXPECT_EQ (code, 0) << host.output();
        EXPECT_NE (host.output().find ("[  PASSED  ] 1 test"), std::string::npos) << host.output();
        // The plug-in was connected, and lost the connection.
        EXPECT_NE (host.output().find ("the connection to the X server broke; the plug-in goes on without it"), std::string::npos)
            << host.output();
        return;
    }

    const auto xvfb = ChildProcess::findProgram ("Xvfb");
    if (xvfb.empty())
        GTEST_SKIP() << "no Xvfb";
    ChildProcess server;
    ASSERT_TRUE (server.start ({ xvfb, "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24" }));
    // The server writes its display's number on a line of its own once it
    // takes connections; its warnings share the output.
    const auto displayNumber = [&]
    {
        std::istringstream lines (server.output());
        std::string line;
        while (std::getline (lines, line) && ! lines.eof())
            if (! line.empty() && std::all_of (line.begin(), line.end(), [] (unsigned char c) { return std::isdigit (c); }))
                return line;
        return std::string();
    };
    std::string display;
    for (int k = 0; k < 1000 && display.empty(); ++k)
    {
        if (const auto number = displayNumber(); ! number.empty())
            display = ":" + number;
        else
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    ASSERT_FALSE (display.empty()) << server.output();
    ::setenv ("DISPLAY", display.c_str(), 1);

    LoadedBundle loaded;
    ASSERT_NE (loaded.plugin, nullptr);
    {
        HostedInstance hosted (loaded, 512);
        ASSERT_NE (hosted.instance, nullptr);
        hosted.runSilence (512);

        server.stop();
        // The plug-in's message thread hears of the end on its own; blocks go on meanwhile.
        for (int block = 0; block < 50; ++block)
        {
            hosted.runSilence (512);
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    }

    HostedInstance next (loaded, 512);
    ASSERT_NE (next.instance, nullptr);
    next.runSilence (512);
    EXPECT_FALSE (next.toldValues.empty());
}

#else

TEST (Lv2LilvHost, RunsInEveryBlockLengthWithTheOutputAtTheReportedDelay)
{
    GTEST_SKIP() << "The LV2 bundle is not part of this build.";
}

#endif
} // namespace lv2_lilv_host_test
