/*
 * Runs LoudnessGlobals engines against a settings file in a temporary folder and checks what they
 * load, keep and write back. Each test builds an engine on the fixture's storage, loads with
 * SYNC_INITIAL, and then compares the engine's lists, the shared settings or the file's text.
 * Settings and resources are reached through statics, so they outlive an engine and a test that
 * changes them can affect the next one. Destroying an engine can write the file too, which is why
 * several tests put the engine in a block of its own.
 */
#include "SettingsTestSupport.h"

#include "settings/LoudnessGlobals.h"
#include "settings/LoudnessResourceStore.h"
#include "settings/LoudnessSettingsStore.h"

#include <gtest/gtest.h>

namespace loudness_globals_test
{
using namespace settingstest;

namespace
{
// The order of the members matters: settingsFile is made from temp, and storage from settingsFile
// and lock, so each must be declared after what it uses. GoogleTest builds a new fixture for each
// test, which gives every test its own folder and storage.
class LoudnessGlobalsTest : public ::testing::Test
{
protected:
    TempDir temp;
    UniqueLock lock;
    juce::File settingsFile = temp.file ("Loudness.global.settings");
    PluginGlobalsStorage storage { settingsFile, lock.name };

    // Returns a copy made while the lock is held. The lock is released on return, so callers can
    // compare values or sync without holding it.
    static LoudnessSettingsStore::Settings current()
    {
        LoudnessSettingsStore::Protected::Lock settings (LoudnessSettingsStore::settings);
        return *settings;
    }

    // Tells an empty list (0) from a missing one (-1). The local list must stay: it keeps the
    // array alive that the pointer refers to.
    static int entries (const LoudnessGlobals& globals, GlobalPresetType type)
    {
        const auto list = globals.getGlobalPresets (type).list;
        const auto* array = list.getProperty (LoudnessGlobals::globalPresetTypeNames[(size_t) type], {}).getArray();
        return array != nullptr ? array->size() : -1; // -1: no list at all
    }

    // Keys are case-sensitive, and a key given twice keeps its last value. A test removes a key
    // from the file by leaving it out of the next call.
    void writeFile (std::initializer_list<std::pair<const char*, const char*>> values) const
    {
        juce::StringPairArray pairs (false);
        for (const auto& [key, value] : values)
            pairs.set (key, value);
        writeFileValues (settingsFile, pairs);
    }
};
} // namespace

// With no file, resetOnPresetLoad starts as true; with a file that lacks the key, it is false. The
// block ends the first engine before the file is replaced, so its destructor cannot write over the
// new contents.
TEST_F (LoudnessGlobalsTest, FirstRunAndOlderFileDefaults)
{
    {
        LoudnessGlobals globals (storage);
        globals.syncGlobals (PluginGlobals::SYNC_INITIAL);
        const auto settings = current();
        EXPECT_TRUE (settings.resetOnPresetLoad);
        EXPECT_TRUE (settings.loadPresetVisuals);
        EXPECT_FALSE (settings.loadPresetRanges);
        EXPECT_EQ (settings.renderBPP, 8);
        EXPECT_EQ (settings.exportPattern, "%filename%-optimized");
        EXPECT_FALSE (globals.hasUnsavedChanges());
    }

    // A file from before the key existed, read by a new process.
    writeFile ({ { "loadPresetVisuals", "1" } });
    PluginGlobalsStorage otherProcess (settingsFile, lock.name);
    LoudnessGlobals globals (otherProcess);
    globals.syncGlobals (PluginGlobals::SYNC_INITIAL);
    EXPECT_FALSE (current().resetOnPresetLoad);
}

// The comparison covers order and exact content: the settings store's keys first, then the four
// added here. A list key such as "target" or "visual" among the written ones would fail it.
TEST_F (LoudnessGlobalsTest, WritesItsKeysInOrderAndNeverTheReadOnlyOnes)
{
    LoudnessGlobals globals (storage);
    globals.syncGlobals (PluginGlobals::SYNC_INITIAL);

    juce::PropertySet set (false);
    globals.saveProductGlobals (set);

    auto expected = LoudnessSettingsStore::getKeys();
    expected.addArray ({ "defaultPreset", "presets", "themes", "paramsMigration" });
    EXPECT_EQ (set.getAllProperties().getAllKeys(), expected);
}

TEST_F (LoudnessGlobalsTest, GlobalPresetListsComeFromTheFileOrTheBuiltInText)
{
    LoudnessGlobals globals (storage);

    // Built-in lists: empty source and SPL, ten targets, five visual ranges.
    globals.syncGlobals (PluginGlobals::SYNC_INITIAL);
    // Indexed by GlobalPresetType. A 0 stands for a list that is present but empty, since
    // entries() gives -1 where there is none.
    const int builtIn[] = { 0, 10, 5, 0, 0 };
    for (int type = 0; type < GLOBAL_PRESET_TYPE_COUNT; ++type)
        EXPECT_EQ (entries (globals, (GlobalPresetType) type), builtIn[type]) << type;

    // A list that does not parse keeps what the slot held; a stored list replaces
    // the built-in one, minus its malformed entries.
    writeFile ({ { "target", "{ not json" },
                 { "visual", R"({"visual": [{"name": "Mine"}, 5, {"name": "Also mine", "targetLUFS": -20.0}]})" } });
    globals.syncGlobals (PluginGlobals::SYNC_READ_WRITE);
    // The ten targets are those of the first sync, kept because the new text does not parse. Of
    // the three visual entries, the bare number 5 is dropped, which leaves two.
    EXPECT_EQ (entries (globals, GLOBAL_PRESET_TYPE_TARGET), 10);
    EXPECT_EQ (entries (globals, GLOBAL_PRESET_TYPE_VISUAL), 2);

    // A fresh engine whose first load meets an unparseable list has none.
    {
        LoudnessGlobals fresh (storage);
        fresh.syncGlobals (PluginGlobals::SYNC_INITIAL);
        // The same file gave 10 above because that engine already held a list. Here there is
        // nothing to keep, and the built-in list does not step in for text that is present but
        // unparseable.
        EXPECT_EQ (entries (fresh, GLOBAL_PRESET_TYPE_TARGET), -1);
    }

    // Removing the key brings the built-in list back.
    writeFile ({ { "target", "{ not json" } });
    globals.syncGlobals (PluginGlobals::SYNC_READ_WRITE);
    // Five is the built-in count, not the 2 of the earlier file: a missing key restores the
    // built-in list, while an unparseable value does not.
    EXPECT_EQ (entries (globals, GLOBAL_PRESET_TYPE_VISUAL), 5);
}

// The lookups change their argument in place: a position written as text becomes the parameter's
// name. With the float lookup, "3" turns into "blockSizeBeatsDen", while "999" and "-1" match no
// position and come back untouched.
TEST_F (LoudnessGlobalsTest, ParameterMigrationLooksUpLegacyPositions)
{
    LoudnessGlobals globals (storage);
    globals.syncGlobals (PluginGlobals::SYNC_INITIAL);

    struct Case
    {
        // Picks the lookup: 0 for int, 1 for float, 2 for bool. Each has its own numbering, so a
        // position means nothing without its kind.
        int kind;
        const char* key;
        const char* expected;
    };
    const Case cases[] = {
        { 1, "3", "blockSizeBeatsDen" }, { 1, "999", "999" }, { 1, "-1", "-1" },
        { 0, "0", "blockSizeUnits" },    { 2, "7", "preferDark" },
    };

    for (const auto& c : cases)
    {
        juce::String key (c.key);
        if (c.kind == 0)
            globals.getParamMigrationInt (key);
        else if (c.kind == 1)
            globals.getParamMigrationFloat (key);
        else
            globals.getParamMigrationBool (key);
        EXPECT_EQ (key, c.expected) << c.kind << " " << c.key;
    }
}

// The two changes reach the file differently. A preset that is set stays an unsaved change until
// SYNC_WRITE, whereas the factory reset writes by itself, so the file is read straight after it
// with no sync between.
TEST_F (LoudnessGlobalsTest, FactoryResetOfTheDefaultPresetReachesTheFile)
{
    LoudnessGlobals globals (storage);
    globals.syncGlobals (PluginGlobals::SYNC_INITIAL);

    globals.setDefaultPreset (juce::JSON::parse (R"({"name": "Mine", "user": true})"));
    EXPECT_TRUE (globals.hasUnsavedChanges());
    globals.syncGlobals (PluginGlobals::SYNC_WRITE);
    EXPECT_TRUE (readFileValues (settingsFile)["defaultPreset"].contains ("Mine"));

    globals.factoryResetDefaultPreset();
    const auto stored = readFileValues (settingsFile);
    // Needed beside the next check, because looking up a missing key also gives an empty string:
    // the reset must store an empty value, not drop the key.
    EXPECT_TRUE (stored.containsKey ("defaultPreset"));
    EXPECT_EQ (stored["defaultPreset"], "");
    EXPECT_FALSE (globals.hasUnsavedChanges());
}

TEST_F (LoudnessGlobalsTest, DestroyingAnEngineWritesItsUnsavedChanges)
{
    {
        LoudnessGlobals globals (storage);
        globals.syncGlobals (PluginGlobals::SYNC_INITIAL);
        // The lock is a temporary and is released at the end of this statement, before the
        // engine's destructor runs at the end of the block.
        LoudnessSettingsStore::Protected::Lock (LoudnessSettingsStore::settings)->renderBPP = 16;
    }

    EXPECT_EQ (readFileValues (settingsFile)["renderBPP"], "16");
    // The settings are static and outlive this test, so the default of 8 is put back for the tests
    // that follow.
    LoudnessSettingsStore::Protected::Lock (LoudnessSettingsStore::settings)->renderBPP = 8;
}

// Entries the engine rejects must survive its own rewriting of the file. Presets, themes and the
// default preset are written by the program; target and visual are only read, so their text must
// come through as it was, malformed entries included.
TEST_F (LoudnessGlobalsTest, UserEntriesThatFailValidationStayInTheFile)
{
    writeFile ({ { "presets", R"({"presets": [{"name": "Good", "user": true}, {"name": "Bad preset", "user": true, "parametersFloat": 3}]})" },
                 { "themes", R"({"themes": [{"name": "Bad theme", "user": true, "options": 1}]})" },
                 { "defaultPreset", R"({"name": "Bad default", "parametersInt": []})" },
                 { "target", R"({"target": [{"name": "T", "targetLUFS": -16}, "bad target"]})" },
                 { "visual", R"({"visual": [7, {"name": "V"}]})" } });

    ::testing::internal::CaptureStderr();
    {
        LoudnessGlobals globals (storage);
        globals.syncGlobals (PluginGlobals::SYNC_INITIAL);

        // A change to each list the program writes, then two rounds with the file.
        {
            // The inner block ends this lock before the syncs below. The array is copied, extended
            // and handed back through setResourceList rather than changed in place.
            LoudnessGlobals::ResourceStore::Lock store (LoudnessGlobals::getResources());
            for (auto [document, key] : { std::pair (&store->presets, "presets"), std::pair (&store->themes, "themes") })
            {
                auto list = *document->getProperty (key, {}).getArray();
                list.add (juce::JSON::parse (R"({"name": "New", "user": true})"));
                LoudnessResourceStore::setResourceList (*document, key, list);
            }
        }
        globals.syncGlobals (PluginGlobals::SYNC_WRITE);
        // Reading back the engine's own output and writing it again shows that rejected entries
        // are neither lost nor doubled: a second "Bad preset" would break the endsWith check
        // below.
        globals.syncGlobals (PluginGlobals::SYNC_READ_WRITE);
        globals.syncGlobals (PluginGlobals::SYNC_WRITE);
    }
    const auto error = ::testing::internal::GetCapturedStderr();

    const auto stored = readFileValues (settingsFile);
    // Lists a stored array as one comma-separated text: an object by its name, anything else as
    // JSON. So the number gives 7, and the string keeps its quotes, as in "bad target".
    const auto names = [&stored] (const char* key)
    {
        juce::StringArray found;
        const auto document = juce::JSON::parse (stored[key]);
        if (auto* list = document.getProperty (key, {}).getArray())
            for (const auto& entry : *list)
                found.add (entry.isObject() ? entry["name"].toString() : juce::JSON::toString (entry));
        return found.joinIntoString (",");
    };

    // Only the tail is compared, so other entries may stand ahead of "Good". The rejected entry
    // comes after the valid ones, even after the newly added "New".
    EXPECT_TRUE (names ("presets").endsWith ("Good,New,Bad preset")) << stored["presets"];
    EXPECT_EQ (names ("themes").fromLastOccurrenceOf (",", false, false), "Bad theme") << stored["themes"];
    // The commas on both sides make this match a whole name that is neither first nor last.
    EXPECT_TRUE (names ("themes").contains (",New,")) << stored["themes"];
    EXPECT_EQ (juce::JSON::parse (stored["defaultPreset"])["name"].toString(), "Bad default");
    EXPECT_EQ (names ("target"), "T,\"bad target\"");
    EXPECT_EQ (names ("visual"), "7,V");
    EXPECT_FALSE (stored["presets"].containsAnyOf ("\r\n"));

    // Each skipped entry is named on standard error once, however often the file is read.
    for (const char* line : { "Skipped presets entry 2 (\"Bad preset\")", "Skipped themes entry 1 (\"Bad theme\")",
                              "Skipped the default preset", "Skipped target entry 2", "Skipped visual entry 1" })
    {
        const auto first = error.find (line);
        EXPECT_NE (first, std::string::npos) << line << "\n" << error;
        // Searches again from just past the first hit, so a repeated message fails. Entry numbers
        // in the messages count from 1: "Bad preset" is the second of its list and is called entry
        // 2.
        EXPECT_EQ (error.find (line, first + 1), std::string::npos) << line << "\n" << error;
    }
}

// The brackets are balanced, so depth is the only thing wrong with the text: 80000 levels against
// a limit of 32. Presets and themes still hold their 32 and 25 entries, none of which can come
// from this file, while target is left without a list.
TEST_F (LoudnessGlobalsTest, ListsNestedTooDeepAreIgnoredWithAMessage)
{
    const std::string deep = std::string (80000, '[') + std::string (80000, ']');
    writeFile ({ { "presets", deep.c_str() }, { "themes", deep.c_str() }, { "target", deep.c_str() } });

    ::testing::internal::CaptureStderr();
    LoudnessGlobals globals (storage);
    globals.syncGlobals (PluginGlobals::SYNC_INITIAL);
    const auto error = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ (globals.getPresetsList().getArray()->size(), 32);
    EXPECT_EQ (globals.getThemesList().getArray()->size(), 25);
    EXPECT_EQ (entries (globals, GLOBAL_PRESET_TYPE_TARGET), -1);
    for (const char* line : { "Ignored the presets value of the settings file: arrays and objects are nested deeper than 32 levels",
                              "ignored the \"target\" list of the settings file: it is not a JSON object holding a \"target\" array "
                              "(arrays and objects are nested deeper than 32 levels)" })
        EXPECT_NE (error.find (line), std::string::npos) << line << "\n" << error;
}
} // namespace loudness_globals_test
