/*
 * Checks how the store builds its lists from two sources, the documents embedded in the program
 * and the user's settings. Loading merges a settings value with its shipped document, so built-ins
 * keep their positions at the front and accepted user entries follow them; saving writes the
 * merged result, and the next load has to sort the built-ins out again. The merge itself is run
 * through the static mergeResource with a table of texts. The remaining tests cover the embedded
 * lists, limits on user values, list replacement and the lookup of old numeric keys.
 */
#include "settings/LoudnessResourceStore.h"

#include "OrlekResources.h"

#include <gtest/gtest.h>

namespace loudness_resource_store_test
{
namespace
{
// Collects the names in list order. An entry without a name adds an empty string, so positions
// still match the document, and a key that holds no array gives an empty list.
juce::StringArray namesOf (const juce::var& document, const char* key)
{
    juce::StringArray names;
    if (auto* entries = document.getProperty (key, {}).getArray())
        for (const auto& entry : *entries)
            names.add (entry.getProperty ("name", {}).toString());
    return names;
}

// JUCE keeps the properties of an object in the order they were added, so this returns the key
// order of the parsed text.
juce::StringArray keysOf (const juce::var& object)
{
    juce::StringArray keys;
    if (auto* dynamic = object.getDynamicObject())
        for (const auto& property : dynamic->getProperties())
            keys.add (property.name.toString());
    return keys;
}

// Reads the embedded document directly, past the store, so the result shows what was shipped
// rather than what a merge made of it.
juce::var embeddedList (const char* fileName, const char* key)
{
    int size = 0;
    const char* data = OrlekResources::getNamedResource (fileName, size);
    return juce::JSON::parse (juce::String::fromUTF8 (data, size)).getProperty (key, {});
}
} // namespace

TEST (LoudnessResourceStore, BuiltInListsLoadWithExactCountsAndOrder)
{
    LoudnessResourceStore store;
    store.load (juce::PropertySet());

    EXPECT_TRUE (store.factoryDefaultPresetName.isEmpty());
    EXPECT_TRUE (store.defaultPreset.isVoid());

    const auto presets = namesOf (store.presets, "presets");
    ASSERT_EQ (presets.size(), 32);
    EXPECT_EQ (presets[0], "Full Reset");
    EXPECT_EQ (presets[1], "Leveling - Tight (look-ahead)");
    EXPECT_EQ (presets[9], "Leveling - Traditional (look-ahead)");
    EXPECT_EQ (presets[11], "Leveling - Tight HD (low-latency)");
    EXPECT_EQ (presets[19], "Narration - ACX Chapter");
    EXPECT_EQ (presets[31], "Broadcast - ATSC A/85 Short Form");

    const auto themes = namesOf (store.themes, "themes");
    ASSERT_EQ (themes.size(), 25);
    EXPECT_EQ (themes[0], "Orlek Default");
    EXPECT_EQ (themes[12], "Orlek Aquamarine");
    EXPECT_EQ (themes[24], "Orlek Crimson");

    ASSERT_EQ (store.parametersInt.size(), 25u);
    ASSERT_EQ (store.parametersFloat.size(), 103u);
    ASSERT_EQ (store.parametersBool.size(), 36u);
    // The position in these lists is the meaning of an old numeric key: "7" among the ints is
    // lookaheadMode. Moving or removing an entry, even a duplicate, would shift the later ones and
    // make old presets set other parameters.
    EXPECT_EQ (store.parametersInt[7], "lookaheadMode");
    EXPECT_EQ (store.parametersFloat[3], "blockSizeBeatsDen");
    EXPECT_EQ (store.parametersFloat[91], "limiterLookaheadMomentary"); // duplicates are part of the data
    EXPECT_EQ (store.parametersBool[35], "showParamContext");
    EXPECT_TRUE (store.shaders.getProperty ("shaders", {}).isObject());

    // Key order as shipped, and a sample of the transcribed values.
    const auto leveling = store.presets["presets"][11];
    EXPECT_EQ (keysOf (leveling).joinIntoString (","),
               "name,parametersInt,parametersFloat,parametersBool,options,category,categoryOrder,tags,description,themeNameHint");
    EXPECT_EQ (static_cast<int> (leveling["parametersInt"]["IIRContourTypeV2"]), 1);
    EXPECT_TRUE (static_cast<bool> (leveling["parametersBool"]["timingLowLatency"]));
    EXPECT_EQ (leveling["themeNameHint"].toString(), "Orlek Indigo");

    // Here themeNameHint comes before options, unlike in the entry above, so the order belongs to
    // each entry and is not imposed by a sort.
    const auto purpose = store.presets["presets"][24];
    EXPECT_EQ (keysOf (purpose).joinIntoString (","),
               "name,parametersInt,parametersFloat,parametersBool,themeNameHint,options,category,categoryOrder,tags,description");
    EXPECT_EQ (purpose["name"].toString(), "Mastering - Amazon Music Reference (Stereo)");
    EXPECT_DOUBLE_EQ (static_cast<double> (purpose["parametersFloat"]["limiterCeiling"]), -2.0);
    EXPECT_TRUE (static_cast<bool> (purpose["options"]["forceLoadPresetRanges"]));

    const auto green = store.themes["themes"][9]["parametersFloat"];
    EXPECT_EQ (keysOf (green).joinIntoString (","),
               "sourceR,sourceG,sourceB,normalR,normalG,normalB,targetR,targetG,targetB,outputR,outputG,outputB");
    EXPECT_EQ (static_cast<int> (green["targetB"]), 115);
}

TEST (LoudnessResourceStore, EmbeddedGlobalPresetListsHoldTheirEntries)
{
    EXPECT_EQ (embeddedList ("globalPresetsSource.json", "source").size(), 0);
    EXPECT_EQ (embeddedList ("globalPresetsSPL.json", "spl").size(), 0);

    const auto targets = embeddedList ("globalPresetsTarget.json", "target");
    ASSERT_EQ (targets.size(), 10);
    EXPECT_EQ (targets[6]["name"].toString(), "ACX Chapter (-20.5, -3)");
    EXPECT_EQ (keysOf (targets[6]).joinIntoString (","), "name,name_only,targetLUFS,maxDBTP,rangeLUFS,limiterTargetLUFS,purposeKey");
    // rangeLUFS is optional: entry 6 has it and this one does not, so code reading these lists
    // must cope with its absence.
    EXPECT_FALSE (targets[0].hasProperty ("rangeLUFS"));

    const auto visual = embeddedList ("globalPresetsVisual.json", "visual");
    ASSERT_EQ (visual.size(), 5);
    EXPECT_EQ (visual[4]["name"].toString(), "Custom Range ...");
    EXPECT_EQ (keysOf (visual[3]).joinIntoString (","), "name");
}

// What survives the merge of one settings value with the shipped document.
struct MergeCase
{
    const char* description;
    const char* key;
    const char* userText;
    // A negative count marks a key that takes nothing from the settings; the result must then
    // equal the built-in document as a whole, and the expected names are not looked at.
    int expectedCount;
    std::vector<std::pair<int, const char*>> expectedNames; // position, name
    int expectedMessages;
};

class LoudnessResourceStoreMerge : public ::testing::TestWithParam<MergeCase>
{
};

TEST_P (LoudnessResourceStoreMerge, KeepsBuiltInsAndValidUserEntries)
{
    const auto& c = GetParam();
    // A constructed store already holds the shipped texts, without any call to load.
    const LoudnessResourceStore shipped;
    // Any key other than the three named here gets the migration text.
    const juce::String builtIn = juce::String (c.key) == "presets" ? shipped.presetsText
                               : juce::String (c.key) == "themes"  ? shipped.themesText
                               : juce::String (c.key) == "shaders" ? shipped.shadersText
                                                                   : shipped.paramsMigrationText;

    juce::StringArray messages;
    const auto merged = LoudnessResourceStore::mergeResource (c.key, c.userText, builtIn, &messages);

    if (c.expectedCount < 0)
    {
        // Always the built-in document.
        EXPECT_EQ (juce::JSON::toString (merged), juce::JSON::toString (juce::JSON::parse (builtIn))) << c.description;
    }
    else
    {
        const auto names = namesOf (merged, c.key);
        EXPECT_EQ (names.size(), c.expectedCount) << c.description;
        for (const auto& [position, name] : c.expectedNames)
            EXPECT_EQ (names[position], name) << c.description << " at " << position;
    }
    EXPECT_EQ (messages.size(), c.expectedMessages) << c.description << ": " << messages.joinIntoString ("\n");
}

// The counts are the built-in number plus the accepted user entries: 32 presets and Mine give 33,
// 25 themes and Kept give 26. A name that a built-in already has is dropped even with the user
// flag, as Orlek Red shows, while two user entries may share a name. Entries without the flag or
// with a built-in name go silently; the malformed 5 and Bad cost one message each, hence 2.
INSTANTIATE_TEST_SUITE_P (
    Table, LoudnessResourceStoreMerge,
    ::testing::Values (
        MergeCase { "no value", "presets", "", 32, { { 0, "Full Reset" } }, 0 },
        MergeCase { "not JSON, said once", "themes", "{not json", 25, {}, 1 },
        MergeCase { "user entry named like a built-in", "presets",
                    R"({"presets": [{"name": "Full Reset", "user": true}, {"name": "Mine", "user": true}]})",
                    33, { { 0, "Full Reset" }, { 32, "Mine" } }, 0 },
        MergeCase { "bare array", "themes", R"([{"name": "Night", "user": true}])", 26, { { 24, "Orlek Crimson" }, { 25, "Night" } }, 0 },
        MergeCase { "duplicate user names stay in file order", "presets",
                    R"([{"name": "Twin", "user": true, "description": "a"}, {"name": "Twin", "user": true}])",
                    34, { { 32, "Twin" }, { 33, "Twin" } }, 0 },
        MergeCase { "entry without the user flag", "presets", R"([{"name": "Lost"}])", 32, {}, 0 },
        MergeCase { "built-ins written back are dropped again", "themes",
                    R"([{"name": "Orlek Default"}, {"name": "Orlek Red", "user": true}, {"name": "Kept", "user": true}])",
                    26, { { 0, "Orlek Default" }, { 1, "Orlek Red" }, { 25, "Kept" } }, 0 },
        MergeCase { "malformed entries skipped with a message, the rest kept", "presets",
                    R"([5, {"name": "Bad", "user": true, "parametersFloat": 3}, {"name": "Good", "user": true}])",
                    33, { { 32, "Good" } }, 2 },
        MergeCase { "shaders always built-in", "shaders", R"({"shaders": {"vertexShader": "x"}})", -1, {}, 0 },
        MergeCase { "migration always built-in", "paramsMigration", R"({"parametersInt": ["a"]})", -1, {}, 0 }));

TEST (LoudnessResourceStore, UserEntriesAreCheckedAtTheBoundary)
{
    const LoudnessResourceStore shipped;
    const auto merged = LoudnessResourceStore::mergeResource (
        "presets",
        R"([{"name": "Wild", "user": true,
             "parametersInt": {"limiterMode": 9, "timingModeV3": -3, "channelIndex": 12345},
             "parametersFloat": {"deltaX": 1e999, "rmsWindowMs": 1e9, "lookaheadMsV2": -5, "targetLoudnessV2": -20.5},
             "parametersBool": {"bypass": true}}])",
        shipped.presetsText);

    // The 32 built-ins take positions 0 to 31, so the single user entry is at 32.
    const auto entry = merged["presets"][32];
    ASSERT_EQ (entry["name"].toString(), "Wild");
    EXPECT_EQ (static_cast<int> (entry["parametersInt"]["limiterMode"]), 2);  // into its three choices
    EXPECT_EQ (static_cast<int> (entry["parametersInt"]["timingModeV3"]), 0);
    EXPECT_EQ (static_cast<int> (entry["parametersInt"]["channelIndex"]), 12345); // no enumeration: unchanged
    EXPECT_FALSE (entry["parametersFloat"].hasProperty ("deltaX"));             // not finite: dropped
    // 1e9 is cut to 30000, the same value that a preset load ends up with for this parameter; the
    // -5 below is raised to 0.
    EXPECT_FLOAT_EQ (static_cast<float> (entry["parametersFloat"]["rmsWindowMs"]), 30000.0f);
    EXPECT_FLOAT_EQ (static_cast<float> (entry["parametersFloat"]["lookaheadMsV2"]), 0.0f);
    EXPECT_DOUBLE_EQ (static_cast<double> (entry["parametersFloat"]["targetLoudnessV2"]), -20.5);
    EXPECT_TRUE (static_cast<bool> (entry["parametersBool"]["bypass"]));
}

TEST (LoudnessResourceStore, SaveWritesWhatTheNextLoadMergesAgain)
{
    LoudnessResourceStore store;
    juce::PropertySet file;
    file.setValue ("presets", R"([{"name": "Mine", "user": true, "parametersFloat": {"deltaX": 2.5}}])");
    file.setValue ("defaultPreset", R"({"name": "Mine", "parametersFloat": {"deltaX": 2.5}})");
    // The merge ignores a shaders value from the settings, and save must not carry it on either.
    file.setValue ("shaders", R"({"shaders": {}})");
    store.load (file);

    ASSERT_TRUE (store.defaultPreset.isObject());
    EXPECT_EQ (store.defaultPreset["name"].toString(), "Mine");

    juce::PropertySet written;
    store.save (written);
    EXPECT_FALSE (written.containsKey ("shaders"));
    EXPECT_TRUE (written.getValue ("presets").contains ("\"Full Reset\"")); // built-ins are written too
    EXPECT_FALSE (written.getValue ("themes").containsAnyOf ("\r\n"));      // one line

    LoudnessResourceStore reloaded;
    reloaded.load (written);
    // 32 built-ins and Mine. The saved text holds the built-ins as well, so a merge that kept them
    // would give 32 + 33 = 65 entries here.
    EXPECT_EQ (namesOf (reloaded.presets, "presets").size(), 33);
    EXPECT_EQ (namesOf (reloaded.presets, "presets")[32], "Mine");
    EXPECT_EQ (namesOf (reloaded.themes, "themes").size(), 25);

    // No default preset is written as empty text and reads back as none.
    reloaded.defaultPreset = juce::var();
    juce::PropertySet cleared;
    reloaded.save (cleared);
    // The key is written with empty text rather than left out, so saving over settings with an
    // earlier default preset also clears that one.
    EXPECT_TRUE (cleared.containsKey ("defaultPreset"));
    EXPECT_TRUE (cleared.getValue ("defaultPreset").isEmpty());
    reloaded.load (cleared);
    EXPECT_TRUE (reloaded.defaultPreset.isVoid());

    // A default preset that is not a preset object is skipped.
    file.setValue ("defaultPreset", "[1, 2]");
    reloaded.load (file);
    EXPECT_TRUE (reloaded.defaultPreset.isVoid());
}

TEST (LoudnessResourceStore, SetResourceListAndMigrationLookup)
{
    juce::var target;
    // A void target is turned into an object first, so a caller need not prepare it.
    LoudnessResourceStore::setResourceList (target, "presets", juce::Array<juce::var> { juce::var (1) });
    ASSERT_TRUE (target.isObject());
    EXPECT_EQ (target.getDynamicObject()->getProperties().size(), 1);
    EXPECT_EQ (target["presets"].size(), 1);

    LoudnessResourceStore store;
    store.load (juce::PropertySet());

    // A key that yields a valid position is replaced by the name there; a leading blank and plus
    // sign do not matter, so " +3" reads as 3. With 103 names, 999 is out of range and stays as it
    // is, and so do -1 and the twenty-digit number.
    const std::pair<const char*, const char*> floatKeys[] = {
        { "3", "blockSizeBeatsDen" }, { " +3", "blockSizeBeatsDen" }, { "999", "999" }, { "-1", "-1" },
        { "99999999999999999999", "99999999999999999999" }, { "abc", "blockSize" } // no digits: position 0
    };
    for (const auto& [key, expected] : floatKeys)
    {
        // migrateKey changes its argument in place, so each key gets a String of its own.
        juce::String text (key);
        store.migrateKey (1, text);
        EXPECT_EQ (text, expected) << key;
    }
}
} // namespace loudness_resource_store_test
