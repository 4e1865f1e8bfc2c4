/*
 * Finds the preset or theme that the current parameters correspond to, and checks that loading an
 * entry makes it the match. findMatchingPreset answers a position counted from 1, or 0 for none,
 * and also stores the index counted from 0 in matchedIndex. Both the first entry and no match
 * leave 0 there, so only the return value tells them apart. When several presets agree, the match
 * hint decides; the load settings determine which parameters are compared for presets.
 */
#include "PresetsTestFixture.h"

#include <functional>

namespace loudness_presets_matching_test
{
// Adds nothing to the shared fixture, but GoogleTest names the suite after this class and requires
// all tests of a suite to use the same one.
class LoudnessPresetsMatching : public PresetsTestFixture
{
};

TEST_F (LoudnessPresetsMatching, FreshDefaultsMatchTheirPresetAndTheme)
{
    // The defaults are the "Present" leveling starting point in the Aquamarine theme.
    EXPECT_EQ (presets.findMatchingPreset(), 6);
    EXPECT_EQ (getList (PRESET_TYPE_PRESETS)[5]["name"].toString(), "Leveling - Present (look-ahead)");
    EXPECT_EQ (presets.matchedIndex.load(), 5);

    EXPECT_EQ (themes.findMatchingPreset(), 13);
    EXPECT_EQ (getList (PRESET_TYPE_THEMES)[12]["name"].toString(), "Orlek Aquamarine");
}

// Loads each built-in preset in turn and expects its own position back. Entries that agree with
// one another, or a preset that fails to set what it compares, would break this.
TEST_F (LoudnessPresetsMatching, EveryBuiltInPresetMatchesRightAfterItsLoad)
{
    const auto list = getList (PRESET_TYPE_PRESETS);
    for (int k = 0; k < list.size(); ++k)
    {
        // Clears the values of the previous preset, which the next one might not set itself.
        params.resetParams (true, true, true);
        const auto preset = list[k];
        const std::string name = preset["name"].toString().toStdString();

        // The three load steps.
        presets.resetForPresetLoad (preset);
        themes.loadPreset (themes.findPreset (preset["themeNameHint"].toString().toStdString()), true);
        presets.loadPreset (preset, true);

        // The defaults remain after "Full Reset", and they match entry 6, as in the test above.
        const int expected = name == "Full Reset" ? 6 : k + 1; // "Full Reset" names nothing and is skipped
        EXPECT_EQ (presets.findMatchingPreset(), expected) << name;

        if (preset.hasProperty ("themeNameHint"))
        {
            const int theme = themes.findMatchingPreset();
            // Stops here on 0, which would turn into the index -1 in the next line.
            ASSERT_GT (theme, 0) << name;
            EXPECT_EQ (getList (PRESET_TYPE_THEMES)[theme - 1]["name"], preset["themeNameHint"]) << name;
        }
    }
}

// One matching over a list of entries made for the case.
struct MatchCase
{
    const char* description;
    const char* entries;
    std::function<void (PluginParams&)> change;
    // Name given to setPresetMatchHint. It matters only when more than one entry agrees.
    const char* hint;
    // With ranges, the first two load settings; they decide whether visual and range floats take
    // part in the comparison.
    bool visuals;
    bool ranges;
    int expected;
};

// An entry is compared only on the parameters it names, so {"name": "A"} agrees with any state.
// Floats must differ by less than 0.01: against a dryWet of 100, 99.991 agrees and 99.99 does not.
// A trueGainV3 of 0.005 is taken as 0 first, so the entry's 0.012 is 0.012 away and fails,
// although the raw distance of 0.007 would pass. In coupled mode the gain is targetSPL minus
// reference, 86 - 83 = 3. If several hinted entries agree, the last one wins.
const MatchCase matchCases[] = {
    { "two agree, the hint names one", R"([{"name": "A"}, {"name": "B", "parametersFloat": {"dryWet": 100}}])",
      nullptr, "A", true, false, 1 },
    { "two agree, the hint names neither", R"([{"name": "A"}, {"name": "B", "parametersFloat": {"dryWet": 100}}])",
      nullptr, "C", true, false, 0 },
    { "a single agreeing entry whatever the hint", R"([{"name": "A", "parametersFloat": {"dryWet": 50}}, {"name": "B", "parametersFloat": {"dryWet": 100}}])",
      nullptr, "A", true, false, 2 },
    { "a later hinted entry replaces an earlier one", R"([{"name": "A"}, {"name": "A", "parametersInt": {"guardMode": 1}}])",
      nullptr, "A", true, false, 2 },
    { "0.009 apart agrees", R"([{"name": "A", "parametersFloat": {"dryWet": 99.991}}])", nullptr, "", true, false, 1 },
    { "0.01 apart does not", R"([{"name": "A", "parametersFloat": {"dryWet": 99.99}}])", nullptr, "", true, false, 0 },
    { "visuals off: a visual float is not compared", R"([{"name": "A", "parametersFloat": {"deltaX": 9}}])", nullptr, "", false, false, 1 },
    { "visuals on: it is", R"([{"name": "A", "parametersFloat": {"deltaX": 9}}])", nullptr, "", true, false, 0 },
    { "ranges off: a range float is not compared", R"([{"name": "A", "parametersFloat": {"targetLoudnessV2": -20}}])", nullptr, "", true, false, 1 },
    { "ranges off, but forced", R"([{"name": "A", "parametersFloat": {"targetLoudnessV2": -20}, "options": {"forceLoadPresetRanges": true}}])",
      nullptr, "", true, false, 0 },
    { "never compared: gainReduction", R"([{"name": "A", "parametersFloat": {"gainReduction": 9}}])", nullptr, "", true, true, 1 },
    { "version 2 ignores a legacy key", R"([{"name": "A", "parametersInt": {"7": 3}, "options": {"version": 2}}])", nullptr, "", true, false, 1 },
    { "no version honours it", R"([{"name": "A", "parametersInt": {"7": 3}}])", nullptr, "", true, false, 0 },
    { "bools are never filtered", R"([{"name": "A", "parametersBool": {"bypass": true}}])", nullptr, "", false, false, 0 },
    { "a small trueGainV3 counts as 0", R"([{"name": "A", "parametersFloat": {"trueGainV3": 0.012}}])",
      [] (PluginParams& p) { p.setFloat (FloatParam::trueGainMin, -48.0f); p.setFloat (FloatParam::trueGainMax, 48.0f); p.setFloat (FloatParam::trueGainV3, 0.005f); },
      "", true, false, 0 },
    { "targetSPL at the reference agrees with it", R"([{"name": "A", "parametersFloat": {"targetSPL": 83}}])",
      [] (PluginParams& p) { p.setFloat (FloatParam::trueGainMin, -48.0f); p.setFloat (FloatParam::trueGainMax, 48.0f); p.setFloat (FloatParam::trueGainV3, 0.005f); },
      "", true, false, 1 },
    { "coupled mode compares the SPL difference", R"([{"name": "A", "parametersFloat": {"trueGainV3": 3}}])",
      [] (PluginParams& p) { p.setInt (IntParam::trueGainModeV2, 1); p.setFloat (FloatParam::targetSPL, 86.0f); },
      "", true, false, 1 },
    { "scaled look-ahead is compared after scaling", R"([{"name": "A", "parametersFloat": {"lookaheadBudgetMs": 0.25}, "options": {"version": 2, "scaleLookahead": true}}])",
      nullptr, "", true, false, 1 }, // 0.25 x 400 ms = the default 100 ms
    { "Full Reset is skipped by its name", R"([{"name": "Full Reset"}])", nullptr, "Full Reset", true, false, 0 },
    { "an empty list", "[]", nullptr, "", true, false, 0 },
};

TEST_F (LoudnessPresetsMatching, MatchTable)
{
    for (const auto& c : matchCases)
    {
        params.resetParams (true, true, true);
        // The rows naming dryWet rely on this value. It is set before the row's own change, which
        // may still replace it.
        params.setFloat (FloatParam::dryWet, 100.0f);
        if (c.change)
            c.change (params);
        setLoadSettings (c.visuals, c.ranges, true);
        setList (PRESET_TYPE_PRESETS, c.entries);
        presets.setPresetMatchHint (c.hint);
        // No row expects the index 7, so the check below shows that findMatchingPreset writes the
        // index even when nothing matches, and then writes 0.
        presets.matchedIndex = 7;

        EXPECT_EQ (presets.findMatchingPreset(), c.expected) << c.description;
        EXPECT_EQ (presets.matchedIndex.load(), c.expected > 0 ? c.expected - 1 : 0) << c.description;
    }
}

// "Mine" differs from the current state in deltaX, timingModeV3 and bypass and still matches,
// because a theme is compared by its colours alone. Its sourceR of 61.005 passes through the same
// small tolerance as a preset float.
TEST_F (LoudnessPresetsMatching, ThemesCompareOnlyTheirColours)
{
    setList (PRESET_TYPE_THEMES, R"([
        {"name": "Other", "parametersFloat": {"sourceR": 1}},
        {"name": "Mine", "parametersFloat": {"sourceR": 61.005, "outputB": 81, "deltaX": 12},
         "parametersInt": {"timingModeV3": 4}, "parametersBool": {"bypass": true}}])");

    setLoadSettings (false, false, true); // the settings filter nothing for themes
    EXPECT_EQ (themes.findMatchingPreset(), 2);
    EXPECT_EQ (themes.matchedIndex.load(), 1);

    EXPECT_EQ (themes.findPreset ("Mine")["name"].toString(), "Mine");
    // Names are compared with their case, and a name that is not found gives a void var. The line
    // after it shows that presets and themes search separate lists.
    EXPECT_TRUE (themes.findPreset ("mine").isVoid());
    EXPECT_TRUE (presets.findPreset ("Mine").isVoid());
}

// Without an ARA binding the entry's rasterType of 1 differs from the current value and prevents
// the match. Once the engine reports a binding, that parameter is left out and the entry matches.
TEST_F (LoudnessPresetsMatching, PluginBoundToARAIgnoresRasterType)
{
    setList (PRESET_TYPE_PRESETS, R"([{"name": "A", "parametersInt": {"rasterType": 1}}])");
    EXPECT_EQ (presets.findMatchingPreset(), 0);

    LoudnessPresetEngine access;
    // A plain pointer to the fixture's parameters, so matching and loading go on working with the
    // same object the test reads.
    access.params = &params;
    access.isBoundToARA = [] { return true; };
    presets.bindEngine (access);
    EXPECT_EQ (presets.findMatchingPreset(), 1);

    presets.loadPreset (presets.findPreset ("A"), true);
    // Loading respects the binding too: the entry asks for 1, but rasterType is 3 afterwards.
    EXPECT_EQ (params.intValues[IntParam::rasterType], 3);
}
} // namespace loudness_presets_matching_test
