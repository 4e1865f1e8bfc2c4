#include "FuzzTargets.h"

#include "app/PluginCommandLine.h"
#include "files/PluginXmlReader.h"
#include "processor/LoudnessAudioProcessor.h"
#include "processor/PluginStateFile.h"
#include "records/LoudnessSnapshotFile.h"
#include "records/LoudnessSnapshots.h"
#include "settings/LoudnessGlobals.h"
#include "settings/LoudnessPresetFiles.h"
#include "settings/LoudnessResourceStore.h"
#include "settings/LoudnessSettingsStore.h"
#include "settings/PluginSettingsFile.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace orlekfuzz
{
namespace
{
juce::File scratchFolder()
{
    static const juce::File folder = []
    {
        auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getChildFile ("orlek-fuzz-" + juce::String (juce::Random::getSystemRandom().nextInt64()));
        dir.createDirectory();
        return dir;
    }();
    return folder;
}

// The bytes as a file of the given name in the scratch folder.
juce::File asFile (const char* name, const std::uint8_t* data, std::size_t size)
{
    const auto file = scratchFolder().getChildFile (name);
    if (! file.replaceWithData (data, size))
        fail ("cannot write the scratch file");
    return file;
}

// Built once and never destroyed: the fuzzer ends the process at any moment.
LoudnessAudioProcessor& processor()
{
    static auto* instance = new LoudnessAudioProcessor();
    return *instance;
}

// What the processor saves must always be a state its own reader takes.
void checkSavedState (juce::AudioProcessor& p)
{
    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    juce::String error;
    if (! PluginXmlReader::parseStateTree (saved.getData(), saved.getSize(), error).isValid())
        fail (("a saved state does not read back: " + error).toRawUTF8());
}

void runState (const std::uint8_t* data, std::size_t size)
{
    auto& p = processor();
    p.setStateInformation (data, static_cast<int> (std::min<std::size_t> (size, 1 << 30)));
    checkSavedState (p);
}

void runStateFile (const std::uint8_t* data, std::size_t size)
{
    auto& p = processor();
    PluginStateFile::loadProcessorState (p, asFile ("state", data, size));
    checkSavedState (p);
}

void runSnapshotFile (const std::uint8_t* data, std::size_t size)
{
    juce::ValueTree tree;
    juce::StringArray skipped;
    if (LoudnessSnapshotFile::read (asFile ("snapshot.xml", data, size), tree, skipped).isNotEmpty())
        return;

    LoudnessSnapshots snapshots;
    snapshots.initialize (2);
    if (snapshots.fromValueTree (tree, MEASUREMENT_TYPE_TARGET, 2).isEmpty())
    {
        const auto written = scratchFolder().getChildFile ("written.xml");
        juce::ValueTree again;
        if (LoudnessSnapshotFile::write (snapshots.toValueTree (2, MEASUREMENT_TYPE_TARGET), written).isEmpty()
            && LoudnessSnapshotFile::read (written, again, skipped).isNotEmpty())
            fail ("an exported snapshot does not read back");
    }
}

// An import into the store, then the round through the settings file's value.
void runImport (PresetType type, const std::uint8_t* data, std::size_t size)
{
    {
        LoudnessGlobals::ResourceStore::Lock store (LoudnessGlobals::getResources());
        store->load (juce::PropertySet());
    }

    if (! LoudnessPresetFiles::importIntoStore (type, asFile ("import", data, size)))
        return;

    juce::PropertySet written;
    LoudnessGlobals::ResourceStore::Lock store (LoudnessGlobals::getResources());
    store->save (written);
    const auto key = type == PRESET_TYPE_THEMES ? LoudnessResourceStore::themesKey : LoudnessResourceStore::presetsKey;
    if (written.getValue (key).containsAnyOf ("\r\n"))
        fail ("a list is written on more than one line");
    store->load (written);
}

void runPreset (const std::uint8_t* data, std::size_t size) { runImport (PRESET_TYPE_PRESETS, data, size); }
void runTheme (const std::uint8_t* data, std::size_t size) { runImport (PRESET_TYPE_THEMES, data, size); }

// The settings file as every instance reads it at start-up: its pairs (or what
// can be salvaged), the product's values taken from them and written back. What
// is written must read back pair for pair.
void runSettings (const std::uint8_t* data, std::size_t size)
{
    juce::StringPairArray pairs (false);
    juce::String error;
    if (! PluginSettingsFile::parse (data, size, pairs, error))
        pairs = PluginSettingsFile::salvage (data, size);

    static PluginGlobalsStorage fileless (juce::File(), "Orlek-fuzz");
    static LoudnessGlobals globals (fileless);

    juce::PropertiesFile properties (juce::File(), PluginGlobalsStorage::makeOptions());
    properties.getAllProperties().addArray (pairs);
    globals.loadProductGlobals (properties);

    juce::PropertySet written (false);
    globals.saveProductGlobals (written);
    properties.getAllProperties().addArray (written.getAllProperties());

    const auto file = scratchFolder().getChildFile ("written.settings");
    if (! PluginSettingsFile::write (file, properties.getAllProperties()))
        fail ("cannot write the scratch settings file");

    juce::StringPairArray again (false);
    if (! PluginSettingsFile::read (file, again, error))
        fail (("the settings file written does not read back: " + error).toRawUTF8());
    if (again != properties.getAllProperties())
        fail ("the settings file written reads back other values");
}

void add (std::vector<std::pair<juce::String, juce::MemoryBlock>>& out, const juce::String& name, const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (file.loadFileAsData (bytes) && bytes.getSize() > 0)
        out.emplace_back (name, bytes);
}
} // namespace

void fail (const char* what)
{
    std::fprintf (stderr, "orlek fuzz finding: %s\n", what);
    std::abort();
}

const std::vector<Target>& targets()
{
    static const std::vector<Target> all {
        { "state", runState },     { "statefile", runStateFile }, { "snapshotfile", runSnapshotFile },
        { "preset", runPreset },   { "theme", runTheme },         { "settings", runSettings },
    };
    return all;
}

const Target* findTarget (const juce::String& name)
{
    for (const auto& t : targets())
        if (name == t.name)
            return &t;
    return nullptr;
}

void initialise()
{
    static const bool done = []
    {
        PluginCommandLine::setArguments (juce::StringArray { "--unit-tests" });
        PluginCommandLine::resetCachedPredicates();
        juce::initialiseJuce_GUI(); // for the process's life, like the processor
        processor();
        return true;
    }();
    (void) done;
}

std::vector<std::pair<juce::String, juce::MemoryBlock>> seeds (const juce::String& target)
{
    initialise();
    std::vector<std::pair<juce::String, juce::MemoryBlock>> out;

    if (target == "state" || target == "statefile")
    {
        LoudnessAudioProcessor fresh;
        fresh.prepareToPlay (48000.0, 512);
        juce::MemoryBlock plain;
        fresh.getStateInformation (plain);
        out.emplace_back ("seed-default", plain);

        // Distinct values in two slots and captured snapshots.
        fresh.engine.setFloat (FloatParam::limiterCeiling, -2.5f);
        fresh.switchStateSlot (SLOT_B);
        fresh.engine.setFloat (FloatParam::targetLoudnessV2, -18.0f);
        {
            const std::lock_guard lock (fresh.engine.snapshotMutex);
            const int counts[] = { 3, 0, 5, 0x01020304, 7, 1, 0, 2 };
            for (int channel = 0; channel < 2; ++channel)
                fresh.engine.snapshots.updateSnapshotDynamics (MEASUREMENT_TYPE_TARGET, channel, 8, counts, false);
        }
        juce::MemoryBlock distinct;
        fresh.getStateInformation (distinct);
        out.emplace_back ("seed-slots-snapshots", distinct);
    }
    else if (target == "snapshotfile")
    {
        LoudnessSnapshots snapshots;
        snapshots.initialize (2);
        const int counts[] = { 3, 0, 5, 0x01020304, 7, 1, 0, 2 };
        for (auto m : { MEASUREMENT_TYPE_SOURCE, MEASUREMENT_TYPE_TARGET })
            for (int channel = 0; channel < 2; ++channel)
                snapshots.updateSnapshotDynamics (m, channel, 8, counts, false);

        const auto one = scratchFolder().getChildFile ("seed-one.xml");
        const auto all = scratchFolder().getChildFile ("seed-all.xml");
        LoudnessSnapshotFile::write (snapshots.toValueTree (2, MEASUREMENT_TYPE_TARGET), one);
        LoudnessSnapshotFile::write (snapshots.toValueTree (2, std::nullopt), all);
        add (out, "seed-target", one);
        add (out, "seed-all-signals", all);
    }
    else if (target == "preset" || target == "theme")
    {
        const auto type = target == "theme" ? PRESET_TYPE_THEMES : PRESET_TYPE_PRESETS;
        {
            LoudnessGlobals::ResourceStore::Lock store (LoudnessGlobals::getResources());
            store->load (juce::PropertySet());
        }
        const auto file = scratchFolder().getChildFile ("seed-export");
        LoudnessPresetFiles::exportEntries (LoudnessPresetFiles::getStoreEntries (type, { 0, 1, 2 }), file);
        add (out, "seed-export", file);
    }
    else if (target == "settings")
    {
        const auto file = scratchFolder().getChildFile ("seed.global.settings");
        file.deleteFile();
        {
            PluginGlobalsStorage storage (file, PluginGlobalsStorage::makeLockName ("Orlek Fuzz seeds"));
            LoudnessGlobals globals (storage);
            globals.syncGlobals (PluginGlobals::SYNC_INITIAL);
            {
                LoudnessGlobals::ResourceStore::Lock store (LoudnessGlobals::getResources());
                auto list = *store->presets.getProperty (LoudnessResourceStore::presetsKey, {}).getArray();
                list.add (juce::JSON::parse (R"({"name": "Mine", "user": true, "parametersFloat": {"deltaX": 2.5}})"));
                LoudnessResourceStore::setResourceList (store->presets, LoudnessResourceStore::presetsKey, list);
            }
            globals.syncGlobals (PluginGlobals::SYNC_WRITE);
            globals.syncGlobals (PluginGlobals::SYNC_READ_WRITE);
        }
        add (out, "seed-written", file);
    }

    return out;
}
} // namespace orlekfuzz
