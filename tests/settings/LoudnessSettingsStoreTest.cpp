/*
 * Checks how settings turn into stored text and back: defaults, validation of what is read, the
 * round trip, and the choice of texture paths. Most tests build a property set, read it into a
 * Settings value and write that out again, so they compare the text a file would hold. Only the
 * last test replaces the shared settings, and it restores them afterwards.
 */
#include "settings/LoudnessSettingsStore.h"

#include <gtest/gtest.h>

namespace loudness_settings_store_test
{
namespace
{
// Gives the pairs as write() stores them, so a test sees the normalised form: a scale read as
// "130" appears here as "130%".
juce::StringPairArray written (const LoudnessSettingsStore::Settings& values)
{
    juce::PropertySet set (false);
    LoudnessSettingsStore::write (values, set);
    return set.getAllProperties();
}

// fileExists tells read() whether a settings file was there at all, which affects the default of
// resetOnPresetLoad. It is true unless a test plays a first run.
LoudnessSettingsStore::Settings readPairs (std::initializer_list<std::pair<const char*, const char*>> entries,
                                           bool fileExists = true)
{
    juce::PropertySet set (false);
    for (const auto& [key, value] : entries)
        set.setValue (key, value);
    return LoudnessSettingsStore::read (set, fileExists);
}
} // namespace

// A new key needs a row at the same position: the loop runs to numKeys and uses one index for the
// written keys, getKeys() and this table.
TEST (LoudnessSettingsStore, DefaultsOfAFreshAccountInTableOrder)
{
    const std::pair<const char*, juce::String> expected[] = {
        { "renderBPP", "8" },
        { "velocitySensitiveKnobs", "0" },
        { "resetOnPresetLoad", "1" },
        { "loadPresetVisuals", "1" },
        { "loadPresetRanges", "0" },
        { "scaleFactorAxis", "100%" },
        { "meterFilename", "" },
        { "panelFilename", "" },
        { "sliderFilename", "" },
        { "backgroundFilename", "" },
        { "meterExternal", "0" },
        { "panelExternal", "0" },
        { "sliderExternal", "0" },
        { "backgroundExternal", "0" },
        { "exportDirectory", LoudnessSettingsStore::getDefaultExportDirectory() },
        { "exportPattern", "%filename%-optimized" },
    };

    const auto values = written (readPairs ({}, false));
    // Both sizes are asserted before the loop, so a missing or extra key stops the test here
    // instead of showing up as a row of shifted mismatches.
    ASSERT_EQ (values.size(), LoudnessSettingsStore::numKeys);
    ASSERT_EQ (LoudnessSettingsStore::getKeys().size(), LoudnessSettingsStore::numKeys);

    for (int i = 0; i < LoudnessSettingsStore::numKeys; ++i)
    {
        EXPECT_EQ (values.getAllKeys()[i], expected[i].first);
        EXPECT_EQ (LoudnessSettingsStore::getKeys()[i], expected[i].first);
        EXPECT_EQ (values[expected[i].first], expected[i].second) << expected[i].first;
    }

    // The default must name a folder that exists on disk, not merely a plausible path.
    EXPECT_TRUE (juce::File (LoudnessSettingsStore::getDefaultExportDirectory()).isDirectory());
}

// The default is true only when there is no file and neither of the two other keys is stored. One
// stored key is enough to make it false, even with fileExists false, as the third and fourth rows
// show.
TEST (LoudnessSettingsStore, ResetOnPresetLoadDefaultsTrueOnlyOnAFirstRun)
{
    struct Case
    {
        bool fileExists, hasVisuals, hasRanges, expected;
    };
    const Case cases[] = {
        { false, false, false, true }, { true, false, false, false }, { false, true, false, false },
        { false, false, true, false }, { true, true, true, false },
    };

    for (const auto& c : cases)
    {
        juce::PropertySet set (false);
        if (c.hasVisuals)
            set.setValue ("loadPresetVisuals", "1");
        // Stored as "0" on purpose in this row: what counts is that the key is present, not its
        // value.
        if (c.hasRanges)
            set.setValue ("loadPresetRanges", "0");

        EXPECT_EQ (LoudnessSettingsStore::read (set, c.fileExists).resetOnPresetLoad, c.expected)
            << c.fileExists << c.hasVisuals << c.hasRanges;
    }

    // A stored value wins over the first-run default, which would be true here.
    EXPECT_FALSE (readPairs ({ { "resetOnPresetLoad", "0" } }, false).resetOnPresetLoad);
}

// Text is trimmed and must be valid as a whole: " 32 " gives 32, but "16abc" falls back to 8, as
// do the unsupported 24 and a number too large for 32 bits. For flags, any non-zero number or
// "true" is on, and "maybe" keeps the default. Scales are rounded to whole percent, so 112.6%
// becomes 113%, while 500% and nan% give 100%.
TEST (LoudnessSettingsStore, ValuesFromTheFileAreCheckedAndMalformedOnesKeepTheirDefault)
{
    struct Case
    {
        const char* key;
        const char* text;
        const char* expected; // as written back
    };
    const Case cases[] = {
        { "renderBPP", "16", "16" },
        { "renderBPP", " 32 ", "32" },
        { "renderBPP", "24", "8" },
        { "renderBPP", "abc", "8" },
        { "renderBPP", "16abc", "8" },
        { "renderBPP", "99999999999", "8" },
        { "loadPresetVisuals", "0", "0" },
        { "loadPresetRanges", "7", "1" },
        { "meterExternal", "true", "1" },
        { "loadPresetVisuals", "maybe", "1" },
        { "velocitySensitiveKnobs", "", "0" },
        { "scaleFactorAxis", "120%", "120%" },
        { "scaleFactorAxis", "130", "130%" },
        { "scaleFactorAxis", "112.6%", "113%" },
        { "scaleFactorAxis", "500%", "100%" },
        { "scaleFactorAxis", "nan%", "100%" },
        { "scaleFactorAxis", "", "100%" },
        { "exportPattern", "%filename%-x", "%filename%-x" },
        { "meterFilename", "/some/where.jpg", "/some/where.jpg" },
    };

    for (const auto& c : cases)
    {
        // A neighbouring good entry must survive whatever happens to the tested one.
        const auto values = written (readPairs ({ { c.key, c.text }, { "panelExternal", "1" } }));
        EXPECT_EQ (values[c.key], c.expected) << c.key << " = \"" << c.text << "\"";
        EXPECT_EQ (values["panelExternal"], "1") << c.key;
    }
}

// Every value set here differs from its default, so a key that is lost or rejected on the way back
// falls to the default and shows up as a difference.
TEST (LoudnessSettingsStore, WrittenValuesReadBackUnchanged)
{
    LoudnessSettingsStore::Settings values;
    values.renderBPP = 32;
    values.velocitySensitiveKnobs = true;
    values.resetOnPresetLoad = false;
    values.loadPresetVisuals = false;
    values.loadPresetRanges = true;
    values.scaleFactorAxis = "140%";
    values.sliderFilename = "slider.png";
    values.backgroundExternal = true;
    values.exportDirectory = "/export/here";
    values.exportPattern = "%filename%";

    juce::PropertySet set (false);
    LoudnessSettingsStore::write (values, set);
    EXPECT_EQ (written (LoudnessSettingsStore::read (set, true)), set.getAllProperties());
}

// All four paths are filled in but only the panel and slider flags are on, so the result has text
// in the second and fourth places and empty strings in the others.
TEST (LoudnessSettingsStore, TexturePathsOnlyWhereTheirFlagIsOn)
{
    auto values = LoudnessSettingsStore::getDefaults();
    values.backgroundFilename = "/pictures/background.jpg";
    values.panelFilename = "/pictures/panel.jpg";
    values.meterFilename = "/pictures/meter.jpg";
    values.sliderFilename = "/pictures/slider.jpg";
    values.panelExternal = true;
    values.sliderExternal = true;

    const std::array<juce::String, 4> expected { "", "/pictures/panel.jpg", "", "/pictures/slider.jpg" };
    EXPECT_EQ (LoudnessSettingsStore::getImagePaths (values), expected);

    // From the store, as the editor reads them.
    const auto saved = [] {
        // Copies the shared settings under the lock, which ends with the lambda, so that they can
        // be put back at the end of the test.
        const LoudnessSettingsStore::Protected::Lock lock (LoudnessSettingsStore::settings);
        return *lock;
    }();
    {
        // The block releases the lock before getImagePaths() reads the same store.
        LoudnessSettingsStore::Protected::Lock lock (LoudnessSettingsStore::settings);
        *lock = values;
    }
    // EXPECT rather than ASSERT matters here: a failure must not leave the test before the saved
    // settings are restored below.
    EXPECT_EQ (LoudnessSettingsStore::getImagePaths(), expected);
    {
        LoudnessSettingsStore::Protected::Lock lock (LoudnessSettingsStore::settings);
        *lock = saved;
    }
}
} // namespace loudness_settings_store_test
