/*
 * Moves the product's settings between the settings file and memory, and answers questions about
 * them. A load runs the process-wide settings first, then the shared resource store, then this
 * engine's own global preset lists; a save covers only the first two. The store is reached through
 * a scoped lock on its mutex, held for one short operation, while the global lists belong to the
 * object and are read without that lock. Construction only records the built-in texts, so the
 * parsed lists stay void until a load has run.
 */
#include "settings/LoudnessGlobals.h"

#include "engine/Loudness.h"
#include "files/PluginJsonReader.h"
#include "settings/LoudnessGlobalPresets.h"

#include "settings/LoudnessPresetValidator.h"
#include "settings/LoudnessResourceStore.h"
#include "settings/LoudnessSettingsStore.h"

#include "OrlekResources.h"

namespace
{
// Indexed by GlobalPresetType, so the order has to follow that enum. The two SPL types take the
// same text because they also share a list key.
constexpr std::array<const char*, GLOBAL_PRESET_TYPE_COUNT> builtInGlobalPresetFiles {
    "globalPresetsSource.json", "globalPresetsTarget.json", "globalPresetsVisual.json",
    "globalPresetsSPL.json", "globalPresetsSPL.json"
};

// Tells migrateKey which kind of parameter the legacy key belongs to.
enum MigrationKind : int
{
    MIGRATION_INT = 0,
    MIGRATION_FLOAT = 1,
    MIGRATION_BOOL = 2
};

// Keeps array indexing in range: -1 or 5 gives 0, so an unknown type is answered with the source
// list.
int clampType (GlobalPresetType type) noexcept
{
    return type >= 0 && type < GLOBAL_PRESET_TYPE_COUNT ? static_cast<int> (type) : 0;
}

// The list of one slot from its text, or void when the text is not a list of
// that kind. Entries that are malformed are left out with a message each.
juce::var parseGlobalPresetList (const juce::String& text, const char* key, bool fromFile)
{
    juce::var parsed;

    // An empty problem means the text parsed. The second test catches valid JSON of the wrong
    // shape, such as {"target": 5} read under "target".
    const auto problem = PluginJsonReader::parse (text, parsed);
    if (problem.isNotEmpty() || ! parsed.getProperty (key, {}).isArray())
    {
        if (fromFile)
            PluginGlobals::reportProblem ("ignored the \"" + juce::String (key)
                                          + "\" list of the settings file: it is not a JSON object holding a \""
                                          + juce::String (key) + "\" array" + (problem.isNotEmpty() ? " (" + problem + ")" : juce::String()));
        return {};
    }

    // Built-in text is used as parsed; only text from the user's file goes through the validator.
    if (! fromFile)
        return parsed;

    juce::StringArray messages;
    const auto entries = LoudnessPresetValidator::validateList (parsed.getProperty (key, {}), key, messages, true);

    for (const auto& message : messages)
        PluginGlobals::reportProblem (message);

    // The object is rebuilt around the one key, so other properties of the file's text are
    // dropped. If every entry was malformed the result is an empty list, not void, and still
    // replaces the slot's list.
    juce::var list (new juce::DynamicObject());
    list.getDynamicObject()->setProperty (key, juce::var (entries));
    return list;
}
} // namespace

LoudnessGlobals::LoudnessGlobals (PluginGlobalsStorage& sharedStorage) : PluginGlobals (sharedStorage)
{
    for (int type = 0; type < GLOBAL_PRESET_TYPE_COUNT; ++type)
        globalPresets[(size_t) type].defaultText = getBuiltInGlobalPresetText (static_cast<GlobalPresetType> (type));
}

LoudnessGlobals::~LoudnessGlobals()
{
    // The last chance for this process's changes to reach the file: the storage
    // itself writes nothing when it goes.
    if (hasUnsavedChanges())
        syncGlobals (SYNC_WRITE);
}

juce::String LoudnessGlobals::getBuiltInGlobalPresetText (GlobalPresetType type)
{
    int size = 0;
    // The size bounds the conversion, so the resource need not end in a zero byte.
    const char* data = OrlekResources::getNamedResource (builtInGlobalPresetFiles[(size_t) clampType (type)], size);
    return data != nullptr ? juce::String::fromUTF8 (data, size) : juce::String();
}

LoudnessGlobals::ResourceStore& LoudnessGlobals::getResources()
{
    // A function-local static is built once even when several threads make the first call.
    static ResourceStore resources;
    return resources;
}

const LoudnessGlobals::GlobalPresetSlot& LoudnessGlobals::getGlobalPresets (GlobalPresetType type) const
{
    return globalPresets[(size_t) clampType (type)];
}

void LoudnessGlobals::loadProductGlobals (juce::PropertiesFile& properties)
{
    // One lock at a time: the settings lock inside load(), then the store's mutex.
    LoudnessSettingsStore::load (properties, storage->getFile().existsAsFile());

    {
        // The braces end the lock before the global lists are parsed, which needs nothing from the
        // store.
        ResourceStore::Lock store (getResources());
        store->load (properties);
    }

    for (int type = 0; type < GLOBAL_PRESET_TYPE_COUNT; ++type)
    {
        auto& slot = globalPresets[(size_t) type];
        const char* key = globalPresetTypeNames[(size_t) type];
        // The key's presence alone decides the source: a present but unusable value does not fall
        // back on the built-in text. Both SPL types read "spl" and each parses its own copy.
        const bool fromFile = properties.containsKey (key);
        const auto list = parseGlobalPresetList (fromFile ? properties.getValue (key) : slot.defaultText, key, fromFile);

        // A list that does not parse leaves the slot as it was.
        if (! list.isVoid())
            slot.list = list;
    }
}

void LoudnessGlobals::saveProductGlobals (juce::PropertySet& properties)
{
    // Runs before the store's mutex is taken, so the two are not nested.
    LoudnessSettingsStore::save (properties);

    ResourceStore::Lock store (getResources());
    store->save (properties);
}

juce::var LoudnessGlobals::getPresetsList() const
{
    ResourceStore::Lock store (getResources());
    return store->presets.getProperty (LoudnessResourceStore::presetsKey, {});
}

juce::var LoudnessGlobals::getThemesList() const
{
    ResourceStore::Lock store (getResources());
    return store->themes.getProperty (LoudnessResourceStore::themesKey, {});
}

void LoudnessGlobals::setDefaultPreset (juce::var preset)
{
    // Both fields change under one lock, so no other holder of the lock sees the new default
    // beside the old unread value.
    ResourceStore::Lock store (getResources());
    store->defaultPreset = std::move (preset);
    store->unreadDefaultPreset = juce::var();
}

void LoudnessGlobals::factoryResetDefaultPreset()
{
    {
        // The inner block releases the mutex before synchronising: saveProductGlobals takes the
        // same mutex, and a std::mutex cannot be locked twice by one thread.
        ResourceStore::Lock store (getResources());
        store->defaultPreset = juce::var();
        store->unreadDefaultPreset = juce::var();
    }

    syncGlobals (SYNC_WRITE);
}

// This and the next two methods differ only in the kind they pass on; the caller's string is
// rewritten in place.
void LoudnessGlobals::getParamMigrationInt (juce::String& key) const
{
    ResourceStore::Lock store (getResources());
    store->migrateKey (MIGRATION_INT, key);
}

void LoudnessGlobals::getParamMigrationFloat (juce::String& key) const
{
    ResourceStore::Lock store (getResources());
    store->migrateKey (MIGRATION_FLOAT, key);
}

void LoudnessGlobals::getParamMigrationBool (juce::String& key) const
{
    ResourceStore::Lock store (getResources());
    store->migrateKey (MIGRATION_BOOL, key);
}

int LoudnessGlobals::findMatchingGlobalPreset (GlobalPresetType type)
{
    Loudness* engine = getInterfaces().loudness;
    // The range is tested here because getGlobalPresets would turn an unknown type into the source
    // list and could report a match from it.
    if (engine == nullptr || type < 0 || type >= GLOBAL_PRESET_TYPE_COUNT)
        return 0;

    // The flag goes in by reference and outlives the call, so a manual visual match now affects
    // what later calls can match.
    return LoudnessGlobalPresets::findMatching (
        type, getGlobalPresets (type).list, *engine, engine->getChannelCount(),
        [engine] (float& low, float& high, float lowPercentile, float highPercentile, LoudnessWindowType window, int channel) {
            engine->getRangeFromHistogram (low, high, lowPercentile, highPercentile, window, channel);
        },
        customVisualRange);
}
