/*
 * Matches the current parameters against lists of global presets and reads the SPL of a single
 * entry. Most cases sit in one table: a row starts from reset parameters, may change some, and
 * gives the position findMatching must answer, counted from 1, with 0 for no match. The
 * custom-range flag goes in and comes out by reference, so a row states it before and after the
 * call. Lambdas stand in for the histograms, which lets the source cases run without an engine and
 * record which windows and channels are asked for.
 */
#include "settings/LoudnessGlobalPresets.h"
#include "settings/LoudnessSPLPreset.h"

#include "engine/LoudnessParams.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace loudness_global_presets_test
{
namespace
{
// The result is the whole parsed object, not the array inside it. findMatching picks the array by
// type, as the hand-written lists show: both SPL types read the key "spl".
juce::var builtInList (GlobalPresetType type)
{
    return juce::JSON::parse (LoudnessGlobals::getBuiltInGlobalPresetText (type));
}

struct GlobalCase
{
    const char* description;
    GlobalPresetType type;
    const char* list; // null: the built-in list of the type
    // May be empty; the case then runs on the reset values.
    std::function<void (PluginParams&)> change;
    bool customBefore;
    // Position in the list counted from 1; 0 means that nothing matched.
    int expected;
    bool customAfter;
};

// The visual rows turn on the middle of the range: -60..0 and -50..-10 both have -30 and give
// entry 3, -70..0 has -35 and gives 4. -40..-10 has -25, which no fixed entry holds, so the answer
// is the custom entry 5 and the flag becomes true. Automatic range goes before the flag: with the
// flag already set, the per-panel row still answers 2. In the source row without percentiles,
// -30..-10 has the middle -20, the entry's targetLUFS.
const GlobalCase globalCases[] = {
    { "target -14, limiter off: the first -14 entry", GLOBAL_PRESET_TYPE_TARGET, nullptr,
      [] (PluginParams& p) { p.setFloat (FloatParam::targetLoudnessV2, -14.0f); p.setInt (IntParam::limiterMode, 0); }, false, 2, false },
    { "target -14, true-peak limiter at -2", GLOBAL_PRESET_TYPE_TARGET, nullptr,
      [] (PluginParams& p) { p.setFloat (FloatParam::targetLoudnessV2, -14.0f); p.setFloat (FloatParam::limiterCeiling, -2.0f); }, false, 3, false },
    { "target -11, ceiling -1: entry 1 needs -2", GLOBAL_PRESET_TYPE_TARGET, nullptr,
      [] (PluginParams& p) { p.setFloat (FloatParam::targetLoudnessV2, -11.0f); p.setFloat (FloatParam::limiterCeiling, -1.0f); }, false, 0, false },
    { "target within 0.01 of the middle", GLOBAL_PRESET_TYPE_TARGET, nullptr,
      [] (PluginParams& p) { p.setFloat (FloatParam::targetLoudnessV2, -20.505f); p.setFloat (FloatParam::limiterCeiling, -3.0f); }, false, 7, false },
    { "custom range set: the target list answers 0", GLOBAL_PRESET_TYPE_TARGET, nullptr,
      [] (PluginParams& p) { p.setFloat (FloatParam::targetLoudnessV2, -14.0f); p.setInt (IntParam::limiterMode, 0); }, true, 0, true },
    { "visual -60..0", GLOBAL_PRESET_TYPE_VISUAL, nullptr,
      [] (PluginParams& p) { p.setFloat (FloatParam::loudnessMin, -60.0f); p.setFloat (FloatParam::loudnessMax, 0.0f); }, false, 3, false },
    { "visual -50..-10: only the middle counts", GLOBAL_PRESET_TYPE_VISUAL, nullptr,
      [] (PluginParams& p) { p.setFloat (FloatParam::loudnessMin, -50.0f); p.setFloat (FloatParam::loudnessMax, -10.0f); }, false, 3, false },
    { "visual -70..0: full range", GLOBAL_PRESET_TYPE_VISUAL, nullptr,
      [] (PluginParams& p) { p.setFloat (FloatParam::loudnessMin, -70.0f); p.setFloat (FloatParam::loudnessMax, 0.0f); }, false, 4, false },
    { "visual -40..-10: the custom range, which sets the flag", GLOBAL_PRESET_TYPE_VISUAL, nullptr,
      [] (PluginParams& p) { p.setFloat (FloatParam::loudnessMin, -40.0f); p.setFloat (FloatParam::loudnessMax, -10.0f); }, false, 5, true },
    { "visual automatic, per panel", GLOBAL_PRESET_TYPE_VISUAL, nullptr,
      [] (PluginParams& p) { p.setBool (BoolParam::rangeAuto, true); p.setBool (BoolParam::rangePerPanel, true); }, true, 2, true },
    { "visual automatic, global", GLOBAL_PRESET_TYPE_VISUAL, nullptr,
      [] (PluginParams& p) { p.setBool (BoolParam::rangeAuto, true); }, false, 1, false },
    { "visual with the custom flag set", GLOBAL_PRESET_TYPE_VISUAL, nullptr,
      [] (PluginParams& p) { p.setFloat (FloatParam::loudnessMin, -60.0f); }, true, 5, true },
    { "built-in SPL list is empty", GLOBAL_PRESET_TYPE_REFERENCE_SPL, nullptr, nullptr, false, 0, false },
    { "reference SPL", GLOBAL_PRESET_TYPE_REFERENCE_SPL, R"({"spl": [{"name": "a", "spl": 79}, {"name": "b", "spl": 85.005}]})",
      [] (PluginParams& p) { p.setFloat (FloatParam::referenceSPL, 85.0f); }, false, 2, false },
    { "target SPL: an entry without spl stands for 83", GLOBAL_PRESET_TYPE_TARGET_SPL, R"({"spl": [{"name": "a", "spl": 79}, {"name": "b"}]})",
      nullptr, false, 2, false },
    { "source range without percentiles", GLOBAL_PRESET_TYPE_SOURCE, R"({"source": [{"name": "a", "targetLUFS": -20}]})",
      [] (PluginParams& p) { p.setFloat (FloatParam::sourceMinLUFS, -30.0f); p.setFloat (FloatParam::sourceMaxLUFS, -10.0f); }, false, 1, false },
    { "source percentiles, empty histograms, range 0..-70", GLOBAL_PRESET_TYPE_SOURCE,
      R"({"source": [{"name": "p", "sourceMinPercentile": 0.1, "sourceMaxPercentile": 0.9}]})",
      [] (PluginParams& p) { p.setFloat (FloatParam::sourceMinLUFS, 0.0f); p.setFloat (FloatParam::sourceMaxLUFS, -70.0f); }, false, 1, false },
    { "source percentiles, empty histograms, another range", GLOBAL_PRESET_TYPE_SOURCE,
      R"({"source": [{"name": "p", "sourceMinPercentile": 0.1, "sourceMaxPercentile": 0.9}]})", nullptr, false, 0, false },
    { "a list that is not an array", GLOBAL_PRESET_TYPE_TARGET, R"({"target": 5})", nullptr, false, 0, false },
    { "an entry that is not an object matches a full range", GLOBAL_PRESET_TYPE_VISUAL, R"({"visual": [5]})",
      [] (PluginParams& p) { p.setFloat (FloatParam::loudnessMin, -70.0f); }, false, 1, false },
};
} // namespace

TEST (LoudnessGlobalPresets, MatchTable)
{
    // Reports 0 as the low end and -70 as the high end, an inverted range. The percentile row that
    // sets sourceMinLUFS to 0 and sourceMaxLUFS to -70 therefore matches, and the same list with
    // the default range does not.
    const auto emptyHistograms = [] (float& low, float& high, float, float, LoudnessWindowType, int) { low = 0.0f; high = -70.0f; };

    for (const auto& c : globalCases)
    {
        LoudnessParams params;
        params.resetParams (true, true, true);
        if (c.change)
            c.change (params);

        const auto list = c.list != nullptr ? juce::JSON::parse (c.list) : builtInList (c.type);
        // A fresh copy per row, because findMatching may write to it.
        bool custom = c.customBefore;
        EXPECT_EQ (LoudnessGlobalPresets::findMatching (c.type, list, params, 2, emptyHistograms, custom), c.expected) << c.description;
        EXPECT_EQ (custom, c.customAfter) << c.description;
    }
}

// The callback notes each request, so the test sees not only the answer but also which histograms
// it came from. Only sourceMaxPercentile is given in the entry; the callback checks that the
// missing lower percentile arrives as 0.
TEST (LoudnessGlobalPresets, SourcePercentilesAskEveryChannelOrTheLinkedOne)
{
    LoudnessParams params;
    params.resetParams (true, true, true);
    params.setFloat (FloatParam::sourceMinLUFS, -30.0f);
    params.setFloat (FloatParam::sourceMaxLUFS, -10.0f);
    // With this timing mode the short-term window is the one asked for, in its linked form when
    // the channels are linked.
    params.setInt (IntParam::timingModeV3, 3);

    const auto list = juce::JSON::parse (R"({"source": [{"name": "p", "sourceMaxPercentile": 0.95}]})");
    std::vector<std::pair<int, int>> asked; // window, channel
    const auto histograms = [&asked] (float& low, float& high, float lowP, float highP, LoudnessWindowType type, int channel)
    {
        asked.emplace_back (type, channel);
        EXPECT_FLOAT_EQ (lowP, 0.0f);
        EXPECT_FLOAT_EQ (highP, 0.95f);
        // Only channel 1 reports the range set above, its high end 0.005 away from -10 and so
        // still within tolerance. Channel 0 reports the inverted empty range, so the first call
        // can match only if channel 1 is asked as well.
        low = channel == 1 ? -30.0f : 0.0f;
        high = channel == 1 ? -10.005f : -70.0f;
    };

    bool custom = false;
    params.setBool (BoolParam::channelLink, false);
    EXPECT_EQ (LoudnessGlobalPresets::findMatching (GLOBAL_PRESET_TYPE_SOURCE, list, params, 2, histograms, custom), 1);
    EXPECT_EQ (asked, (std::vector<std::pair<int, int>> { { LOUDNESS_TYPE_SHORT_TERM, 0 }, { LOUDNESS_TYPE_SHORT_TERM, 1 } }));

    // Without this the requests of the unlinked call would still be in the list compared below.
    asked.clear();
    params.setBool (BoolParam::channelLink, true);
    // Linked channels lead to a single request, for channel 0. It gets the empty range 0..-70,
    // which does not fit -30..-10, so the answer is 0.
    EXPECT_EQ (LoudnessGlobalPresets::findMatching (GLOBAL_PRESET_TYPE_SOURCE, list, params, 2, histograms, custom), 0);
    EXPECT_EQ (asked, (std::vector<std::pair<int, int>> { { LOUDNESS_TYPE_SHORT_TERM_LINKED, 0 } }));

    // An engine without channels has nothing to compare.
    params.setBool (BoolParam::channelLink, false);
    EXPECT_EQ (LoudnessGlobalPresets::findMatching (GLOBAL_PRESET_TYPE_SOURCE, list, params, 0, histograms, custom), 0);
}

// A missing or non-finite "spl" falls back to 83, so a caller gets a usable number from either
// kind of entry.
TEST (LoudnessGlobalPresets, SPLOfAnEntry)
{
    EXPECT_DOUBLE_EQ (LoudnessSPLPreset::getSPL (juce::JSON::parse (R"({"spl": 85})")), 85.0);
    EXPECT_DOUBLE_EQ (LoudnessSPLPreset::getSPL (juce::JSON::parse (R"({"name": "x"})")), 83.0);

    // JSON text has no way to write infinity, so the entry is built by hand. The object is
    // reference counted and the juce::var below takes it over, so it needs no delete.
    auto* entry = new juce::DynamicObject();
    entry->setProperty ("spl", std::numeric_limits<double>::infinity());
    EXPECT_DOUBLE_EQ (LoudnessSPLPreset::getSPL (juce::var (entry)), 83.0);
}
} // namespace loudness_global_presets_test
