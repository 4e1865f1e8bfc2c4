/*
 * Checks the static parameter tables, their id lookups, host ranges, reset and host orders and
 * choice texts against values written down here. The tests share no mutable state and can run in
 * any order: an edition is handed to the catalogue as an argument and never set for the process.
 * The fixed numbers depend on each other, so adding a parameter usually means changing the table
 * sizes, the registered counts per edition and the length of the host order together.
 */
#include "params/PluginParamCatalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace plugin_param_catalogue_test
{
namespace
{
// Accepts an ASCII-style identifier: a letter first, then letters and digits only, so a space,
// hyphen or underscore fails. The case of the first letter is not checked, which lets
// IIRContourTypeV2 pass. The id must not be null, because a std::string is built from it.
bool isCamelCaseId (const char* id)
{
    const std::string text (id);
    // The empty test comes first so that an empty id is rejected before its first character is
    // looked at. The casts are needed because the character functions are undefined for negative
    // values, which a plain char can hold.
    return ! text.empty() && std::isalpha ((unsigned char) text[0])
        && std::all_of (text.begin(), text.end(), [] (char c) { return std::isalnum ((unsigned char) c) != 0; });
}

// A template because the three tables have different row types that share id, name and
// description. The caller passes in the set, and the ids found are left in it, so uniqueness holds
// among whatever tables are run through the same set.
template <typename Table>
void expectIdsAndTexts (const Table& table, std::set<std::string>& ids)
{
    for (const auto& row : table)
    {
        EXPECT_TRUE (isCamelCaseId (row.id)) << row.id;
        // insert reports false in second when the id is already in the set, so the second of two
        // equal ids is the one named in the failure.
        EXPECT_TRUE (ids.insert (row.id).second) << "duplicate " << row.id;
        EXPECT_GT (std::strlen (row.name), 0u) << row.id;
        EXPECT_GT (std::strlen (row.description), 0u) << row.id;
    }
}

// Both kinds, for the checks that have to hold whichever edition is running.
constexpr PluginEdition::Kind editions[] = { PluginEdition::application, PluginEdition::plugin };
} // namespace

TEST (PluginParamCatalogue, IdsAreUniqueCamelCaseAndEveryRowHasTexts)
{
    // The exact sizes make any added or removed row show up here first. The bool size of 87 is
    // also the number of rows in the written table further down.
    EXPECT_EQ (PluginParamCatalogue::floats().size(), 207u);
    EXPECT_EQ (PluginParamCatalogue::ints().size(), 75u);
    EXPECT_EQ (PluginParamCatalogue::bools().size(), 87u);

    // One set per kind: an id has to be unique among the floats, the ints or the bools, while the
    // same id in two kinds would not be reported.
    std::set<std::string> floatIds, intIds, boolIds;
    expectIdsAndTexts (PluginParamCatalogue::floats(), floatIds);
    expectIdsAndTexts (PluginParamCatalogue::ints(), intIds);
    expectIdsAndTexts (PluginParamCatalogue::bools(), boolIds);

    for (const auto& row : PluginParamCatalogue::floats())
    {
        if (std::string (row.id).ends_with ("BeatsDen"))
        {
            // The label has to match to the last character, including the space after the slash.
            EXPECT_STREQ (row.label, "/ ") << row.id;
        }
    }

    // The lookups run from id to index, so each line ties a row's id to the constant that the code
    // uses for its position. The match takes in the version suffix and the capital letters.
    EXPECT_EQ (PluginParamCatalogue::findFloat ("lookaheadMsV2"), FloatParam::lookaheadMsV2);
    EXPECT_EQ (PluginParamCatalogue::findInt ("IIRContourTypeV2"), IntParam::IIRContourTypeV2);
    EXPECT_EQ (PluginParamCatalogue::findBool ("compensationLearn"), BoolParam::compensationLearn);
    // An unknown id gives -1, which a caller has to test for before using the result as an index.
    EXPECT_EQ (PluginParamCatalogue::findFloat ("noSuchParameter"), -1);
}

// Bools are left out since they have no range. The floats and ints have one default for both
// editions, so that single value must fit the range of each edition in which the parameter is
// registered.
TEST (PluginParamCatalogue, EveryDefaultLiesInsideItsHostRangeInBothEditions)
{
    for (auto edition : editions)
    {
        for (const auto& row : PluginParamCatalogue::floats())
        {
            // In an edition that does not register the parameter its range says nothing, so the
            // row is skipped there.
            if (const auto range = row.hostRange (edition); range.registered)
            {
                // Both ends are inclusive: a default may sit exactly on the minimum or the
                // maximum. Floats also need a step above 0, which is not asked of ints.
                EXPECT_LE (range.min, row.defaultValue) << row.id;
                EXPECT_GE (range.max, row.defaultValue) << row.id;
                EXPECT_GT (range.interval, 0.0f) << row.id;
            }
        }

        for (const auto& row : PluginParamCatalogue::ints())
        {
            if (const auto range = row.hostRange (edition); range.registered)
            {
                EXPECT_LE (range.min, row.defaultValue) << row.id;
                EXPECT_GE (range.max, row.defaultValue) << row.id;
                // A choice count of 0 marks an int without choice texts, for which there is no
                // list to stay inside.
                if (row.choiceCount() > 0)
                {
                    // Choices count from 0, so the highest value a host can send has to be below
                    // the count: 12 choices allow a maximum of 11. Otherwise the host could select
                    // an entry that has no text.
                    EXPECT_LT (range.max, row.choiceCount()) << row.id;
                }
            }
            // This stands outside the range check, so it also covers ints that no host sees. Rows
            // that are never reset are exempt from it.
            if (row.choiceCount() > 0 && row.reset != PARAM_RESET_NEVER)
            {
                EXPECT_LT (row.defaultValue, row.choiceCount()) << row.id;
            }
        }
    }
}

// Counts the rows of each table that an edition registers, which catches a host flag changed by
// mistake even where the parameter's other data is still right.
TEST (PluginParamCatalogue, RegisteredCountsPerEdition)
{
    struct Counts
    {
        PluginEdition::Kind edition;
        int floats, ints, bools;
    };
    // The bool counts can be traced in the written table below: 32 rows are for both editions, 4
    // for the application only and 2 for the plug-in only, which gives 32 + 4 = 36 and 32 + 2 =
    // 34.
    for (const auto& expected : { Counts { PluginEdition::application, 107, 37, 36 }, Counts { PluginEdition::plugin, 99, 32, 34 } })
    {
        const auto e = expected.edition;
        // Registration is worked out from the row's host flag alone, without asking for its range.
        const auto floats = std::count_if (PluginParamCatalogue::floats().begin(), PluginParamCatalogue::floats().end(),
                                           [e] (const auto& row) { return isRegisteredIn (row.host, e); });
        const auto ints = std::count_if (PluginParamCatalogue::ints().begin(), PluginParamCatalogue::ints().end(),
                                         [e] (const auto& row) { return isRegisteredIn (row.host, e); });
        const auto bools = std::count_if (PluginParamCatalogue::bools().begin(), PluginParamCatalogue::bools().end(),
                                          [e] (const auto& row) { return isRegisteredIn (row.host, e); });
        EXPECT_EQ (floats, expected.floats) << e;
        EXPECT_EQ (ints, expected.ints) << e;
        EXPECT_EQ (bools, expected.bools) << e;
    }

    // Edition-only ranges as the host sees them.
    EXPECT_FALSE (PluginParamCatalogue::floatInfo (FloatParam::gainChangeWrite).hostRange (PluginEdition::application).registered);
    // The same parameter is unregistered in one edition and has a real range in the other, so a
    // range must always be asked for with the edition it is meant for.
    EXPECT_EQ (PluginParamCatalogue::floatInfo (FloatParam::gainChangeWrite).hostRange (PluginEdition::plugin).max, 35.0f);
    EXPECT_FALSE (PluginParamCatalogue::floatInfo (FloatParam::detectorEQMidBandQ).hostRange (PluginEdition::plugin).registered);
    EXPECT_TRUE (PluginParamCatalogue::intInfo (IntParam::sidechainMode).hostRange (PluginEdition::application).registered);
}

// The bool rows as written down independently of the catalogue's source: id,
// texts, default per edition, reset group, where the host sees it and the
// latency flags.
TEST (PluginParamCatalogue, BoolRowsMatchTheirWrittenTable)
{
    // One expected row, made of plain literals, so that a change in the catalogue cannot change
    // the expectation along with it.
    struct Row
    {
        // The position in the catalogue, written as a number and not as a BoolParam constant. A
        // row inserted in the middle moves all later ones, and every line after it then fails
        // until it is renumbered.
        int index;
        const char* id;
        const char* name;
        const char* label;
        // Two columns because a bool's default may depend on the edition. Only hostBPM makes use
        // of that: false in the application, true in the plug-in.
        bool defaultApplication, defaultPlugin;
        ParamReset reset;
        ParamHost host;
        // Set for two rows only: delayCompensation has both flags, timingLowLatency has latency
        // without the deferred one.
        bool latency, latencyDeferred;
    };
    // The indices run from 0 to 86 without a gap. Rows 71 to 81, the equalizer's, are never reset;
    // all others belong to the main reset group, and none to the block size group. An empty label
    // is an expected value too, as for the enable switches of the filters and bands.
    const Row rows[] = {
        { 0, "sidechain", "Sidechain", "Sidechain", false, false, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false },
        { 1, "bypass", "Bypass", "Bypass", false, false, PARAM_RESET_MAIN, PARAM_HOST_BOTH, false, false },
        { 2, "delayCompensation", "Delay Compensation", "Delay compensation", true, true, PARAM_RESET_MAIN, PARAM_HOST_PLUGIN, true, true },
        { 3, "deltaField", "Delta Field", "Delta field", false, false, PARAM_RESET_MAIN, PARAM_HOST_BOTH, false, false },
        { 4, "histogramHold", "Histogram Hold", "Histogram hold", false, false, PARAM_RESET_MAIN, PARAM_HOST_BOTH, false, false },
        { 5, "rangeAuto", "Auto Range", "Auto range", false, false, PARAM_RESET_MAIN, PARAM_HOST_BOTH, false, false },
        { 6, "rangePerPanel", "Range Per Panel", "Range per panel", false, false, PARAM_RESET_MAIN, PARAM_HOST_BOTH, false, false },
        { 7, "preferDark", "Dark Mode", "Dark mode", true, true, PARAM_RESET_MAIN, PARAM_HOST_BOTH, false, false },
        { 8, "miniMode", "Mini Mode", "Mini mode", false, false, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false },
        { 9, "breath", "Breath Residual", "Breath residual", false, false, PARAM_RESET_MAIN, PARAM_HOST_BOTH, false, false },
        { 10, "showThresholds", "Show Thresholds", "Show thresholds", true, true, PARAM_RESET_MAIN, PARAM_HOST_BOTH, false, false },
        { 11, "showMeter", "Show Meter", "Show meter", false, false, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false },
        { 12, "showTransfer", "Show Transfer Function", "Show transfer", false, false, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false },
        { 13, "showContour", "Show Loudness Contour", "Show contour", false, false, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false },
        { 14, "showStats", "Show Stats", "Show statistics", false, false, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false },
        { 15, "showAxis", "Show Axis", "Show axis labels", true, true, PARAM_RESET_MAIN, PARAM_HOST_BOTH, false, false },
        { 16, "showAxisLines", "Show Axis Lines", "Show axis lines", true, true, PARAM_RESET_MAIN, PARAM_HOST_BOTH, false, false },
        { 17, "showAltAxis", "Show Alt Axis", "Show alt axis labels", false, false, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false },
        { 18, "showAltAxisLines", "Show Alt Axis Lines", "Show alt axis lines", false, false, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false },
        { 19, "showPeakMeter", "Show Peak Meter", "Show peak meter", true, true, PARAM_RESET_MAIN, PARAM_HOST_BOTH, false, false },
        { 20, "showParamContext", "Show Param Context", "Show param context", false, false, PARAM_RESET_MAIN, PARAM_HOST_BOTH, false, false },
        { 21, "vibeCheck", "Enable Vibe Check", "Vibe Check", false, false, PARAM_RESET_MAIN, PARAM_HOST_BOTH, false, false },
        { 22, "snapshotEnableSrc", "Enable Source Snapshot", "source", false, false, PARAM_RESET_MAIN, PARAM_HOST_BOTH, false, false },
        { 23, "snapshotEnableTrg", "Enable Target Snapshot", "target", false, false, PARAM_RESET_MAIN, PARAM_HOST_BOTH, false, false },
        { 24, "snapshotEnableOut", "Enable Output Snapshot", "output", false, false, PARAM_RESET_MAIN, PARAM_HOST_BOTH, false, false },
        { 25, "snapshotFillSrc", "Fill Source Snapshot", "fill", false, false, PARAM_RESET_MAIN, PARAM_HOST_BOTH, false, false },
        { 26, "snapshotFillTrg", "Fill Target Snapshot", "fill", false, false, PARAM_RESET_MAIN, PARAM_HOST_BOTH, false, false },
        { 27, "snapshotFillOut", "Fill Output Snapshot", "fill", false, false, PARAM_RESET_MAIN, PARAM_HOST_BOTH, false, false },
        { 28, "snapshotShowSrc", "Show Source Snapshot", "show", true, true, PARAM_RESET_MAIN, PARAM_HOST_BOTH, false, false },
        { 29, "snapshotShowTrg", "Show Target Snapshot", "show", true, true, PARAM_RESET_MAIN, PARAM_HOST_BOTH, false, false },
        { 30, "snapshotShowOut", "Show Output Snapshot", "show", true, true, PARAM_RESET_MAIN, PARAM_HOST_BOTH, false, false },
        { 31, "learnSource", "Learn Source Range", "Learn", false, false, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false },
        { 32, "learnTarget", "Learn Target Range", "Learn", false, false, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false },
        { 33, "hostBPM", "Host BPM", "Host BPM", false, true, PARAM_RESET_MAIN, PARAM_HOST_BOTH, false, false },
        { 34, "milkMode", "Milk Mode", "Milk mode", false, false, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false },
        { 35, "adaptiveStartup", "Adaptive Startup", "Adaptive startup", true, true, PARAM_RESET_MAIN, PARAM_HOST_BOTH, false, false },
        { 36, "adaptiveEdges", "Adaptive Edges", "Adaptive edges", false, false, PARAM_RESET_MAIN, PARAM_HOST_BOTH, false, false },
        { 37, "liveMonitoring", "Live Monitoring", "Live monitoring", true, true, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false },
        { 38, "resetOnPlay", "Reset on Play", "Reset on play", false, false, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false },
        { 39, "playbackLoop", "Playback Loop", "Loop", false, false, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false },
        { 40, "timingLowLatency", "Timing Low Latency", "LL", false, false, PARAM_RESET_MAIN, PARAM_HOST_BOTH, true, false },
        { 41, "channelLink", "Channel-Link", "Channel link", true, true, PARAM_RESET_MAIN, PARAM_HOST_BOTH, false, false },
        { 42, "channelLinkMomentary", "Channel-Link (Momentary)", "Momentary link", true, true, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false },
        { 43, "channelLinkShortTerm", "Channel-Link (Short Term)", "Short term link", true, true, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false },
        { 44, "channelLinkRMS", "Channel-Link (RMS)", "RMS link", true, true, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false },
        { 45, "channelLinkTruePeak", "Channel-Link (True Peak)", "True Peak link", false, false, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false },
        { 46, "channelLinkPeak", "Channel-Link (Peak)", "Peak link", false, false, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false },
        { 47, "channelLinkIntegrated", "Channel-Link (Integrated)", "Integrated link", true, true, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false },
        { 48, "thresholdLinkMomentary", "Threshold-Link (Momentary)", "Momentary link", true, true, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false },
        { 49, "thresholdLinkShortTerm", "Threshold-Link (Short Term)", "Short term link", true, true, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false },
        { 50, "thresholdLinkRMS", "Threshold-Link (RMS)", "RMS link", true, true, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false },
        { 51, "thresholdLinkTruePeak", "Threshold-Link (True Peak)", "True Peak link", false, false, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false },
        { 52, "thresholdLinkPeak", "Threshold-Link (Peak)", "Peak link", false, false, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false },
        { 53, "thresholdLinkIntegrated", "Threshold-Link (Integrated)", "Integrated link", true, true, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false },
        { 54, "enableMomentary", "Enable Momentary", "Momentary enable", false, false, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false },
        { 55, "enableShortTerm", "Enable Short Term", "Short term enable", false, false, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false },
        { 56, "enableRMS", "Enable RMS", "RMS enable", false, false, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false },
        { 57, "enableTruePeak", "Enable True Peak", "True Peak enable", false, false, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false },
        { 58, "enablePeak", "Enable Peak", "Peak enable", false, false, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false },
        { 59, "enableIntegrated", "Enable Integrated", "Integrated enable", false, false, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false },
        { 60, "enableGainCorrection", "Enable Gain Correction", "Gain correction", true, true, PARAM_RESET_MAIN, PARAM_HOST_BOTH, false, false },
        { 61, "enableMakeupGain", "Enable Makeup Gain", "Makeup gain", false, false, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false },
        { 62, "applyGain", "Apply Gain", "Apply gain", false, false, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false },
        { 63, "thresholdLink", "Threshold-Link", "Threshold link", true, true, PARAM_RESET_MAIN, PARAM_HOST_BOTH, false, false },
        { 64, "analyzeAll", "Analyze All", "Analyze all", true, true, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false },
        { 65, "playCalibrationSignal", "Play Calibration Signal", "Play calibration signal", false, false, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false },
        { 66, "adaptiveSPL", "Adaptive SPL", "Adaptive SPL", false, false, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false },
        { 67, "barMode", "Bar Mode", "Bar mode", false, false, PARAM_RESET_MAIN, PARAM_HOST_BOTH, false, false },
        { 68, "detectorEQLowPassEnabled", "Detector EQ Low-pass Enabled", "", false, false, PARAM_RESET_MAIN, PARAM_HOST_APPLICATION, false, false },
        { 69, "detectorEQMidBandEnabled", "Detector EQ Mid Band Enabled", "", false, false, PARAM_RESET_MAIN, PARAM_HOST_APPLICATION, false, false },
        { 70, "detectorEQHighPassEnabled", "Detector EQ High-pass Enabled", "", false, false, PARAM_RESET_MAIN, PARAM_HOST_APPLICATION, false, false },
        { 71, "eqUtilLpEnabled", "Equalizer Utility Low-pass Enabled", "", false, false, PARAM_RESET_NEVER, PARAM_HOST_NONE, false, false },
        { 72, "eqUtilHpEnabled", "Equalizer Utility High-pass Enabled", "", false, false, PARAM_RESET_NEVER, PARAM_HOST_NONE, false, false },
        { 73, "eqAdaptiveQ", "Equalizer Adaptive Q", "Adaptive Q", false, false, PARAM_RESET_NEVER, PARAM_HOST_NONE, false, false },
        { 74, "eqBand1Enabled", "Equalizer Band 1 Enabled", "", false, false, PARAM_RESET_NEVER, PARAM_HOST_NONE, false, false },
        { 75, "eqBand2Enabled", "Equalizer Band 2 Enabled", "", false, false, PARAM_RESET_NEVER, PARAM_HOST_NONE, false, false },
        { 76, "eqBand3Enabled", "Equalizer Band 3 Enabled", "", false, false, PARAM_RESET_NEVER, PARAM_HOST_NONE, false, false },
        { 77, "eqBand4Enabled", "Equalizer Band 4 Enabled", "", false, false, PARAM_RESET_NEVER, PARAM_HOST_NONE, false, false },
        { 78, "eqBand5Enabled", "Equalizer Band 5 Enabled", "", false, false, PARAM_RESET_NEVER, PARAM_HOST_NONE, false, false },
        { 79, "eqBand6Enabled", "Equalizer Band 6 Enabled", "", false, false, PARAM_RESET_NEVER, PARAM_HOST_NONE, false, false },
        { 80, "eqBand7Enabled", "Equalizer Band 7 Enabled", "", false, false, PARAM_RESET_NEVER, PARAM_HOST_NONE, false, false },
        { 81, "eqBand8Enabled", "Equalizer Band 8 Enabled", "", false, false, PARAM_RESET_NEVER, PARAM_HOST_NONE, false, false },
        { 82, "showDetectorEQ", "Show Detector EQ", "Show detector EQ", false, false, PARAM_RESET_MAIN, PARAM_HOST_APPLICATION, false, false },
        { 83, "showHistoryPeak", "Show History Peak", "Show history peak", false, false, PARAM_RESET_MAIN, PARAM_HOST_BOTH, false, false },
        { 84, "showSpectrumPeak", "Show Spectrum Peak", "Show spectrum peak", false, false, PARAM_RESET_MAIN, PARAM_HOST_NONE, false, false },
        { 85, "showCompanion", "Show Companion", "Show companion", true, true, PARAM_RESET_MAIN, PARAM_HOST_PLUGIN, false, false },
        { 86, "compensationLearn", "Learn Compensation", "Learn", false, false, PARAM_RESET_MAIN, PARAM_HOST_BOTH, false, false },
    };
    // This has to stop the test: with a shorter catalogue the loop would ask for rows that do not
    // exist, and with a longer one the extra rows would go unchecked.
    ASSERT_EQ (std::size (rows), PluginParamCatalogue::bools().size());

    for (const auto& row : rows)
    {
        const auto& info = PluginParamCatalogue::boolInfo (row.index);
        // The STREQ checks compare the characters, where EXPECT_EQ on two const char pointers
        // would compare addresses. These three print the index, since the id itself may be what
        // differs.
        EXPECT_STREQ (info.id, row.id) << row.index;
        EXPECT_STREQ (info.name, row.name) << row.index;
        EXPECT_STREQ (info.label, row.label) << row.index;
        // The default is a function of the edition here, so both values are read without switching
        // the process to another edition.
        EXPECT_EQ (info.defaultValue (PluginEdition::application), row.defaultApplication) << row.id;
        EXPECT_EQ (info.defaultValue (PluginEdition::plugin), row.defaultPlugin) << row.id;
        EXPECT_EQ (info.reset, row.reset) << row.id;
        EXPECT_EQ (info.host, row.host) << row.id;
        EXPECT_EQ (info.latency, row.latency) << row.id;
        EXPECT_EQ (info.latencyDeferred, row.latencyDeferred) << row.id;
    }

    // The descriptions other behaviour relies on, word for word.
    const std::pair<int, const char*> descriptions[] = {
        { 4, "Histogram hold enable/disable. The histogram will continuously accumulate samples while hold is enabled. "
             "Otherwise, samples are cycled out according to the configured history time." },
        { 7, "Dark mode enable/disable. When enabled, theme colors have their brightness inverted." },
        { 33, "Host BPM enable/disable. If enabled, the plugin will use host BPM to configure tempo-relative parameters. "
              "Otherwise, the BPM parameter will be used" },
        { 37, "Live monitoring. If enabled, the plugin will actively monitor the input signal for analysis. "
              "Otherwise, only during timeline/arrangement playback" },
        { 38, "Reset on play. If enabled, measurement state and visualization history will reset as if the reset button "
              "was pressed when host transport changes from stopped or paused to playing." },
        { 40, "Low-latency timing. If enabled, timing uses the selected loudness window with no real look-ahead budget." },
        { 63, "Threshold-link. If enabled, limiter threshold+ceiling will be linked." },
        { 64, "Analyze all. If enabled, all loudness types will be analyzed (slower). Otherwise, only the current loudness "
              "type will be analyzed (faster)." },
        { 85, "Show companion. Draws the other input (main or sidechain) as a thinner, lighter history trace while a "
              "sidechain is active." },
    };
    // Only the indices listed above are compared word for word. For the other bools the first test
    // asks no more than that the description is not empty.
    for (const auto& [index, text] : descriptions)
        EXPECT_STREQ (PluginParamCatalogue::boolInfo (index).description, text) << index;
}

// Works in two steps: it first collects what the two orders contain, refusing duplicates, then
// goes through each parameter and compares its row's reset group and host flag with what was
// collected. This catches a parameter that was added to a table but forgotten in an order, and the
// reverse.
TEST (PluginParamCatalogue, ResetOrderAndHostOrderCoverExactlyTheirParameters)
{
    // Keyed by kind and index together, because the indices of floats, ints and bools all start at
    // 0 and would collide on their own.
    std::map<std::pair<int, int>, ParamReset> resetSeen;
    // The main group comes in two parts with the block size group between them, so a parameter in
    // either main part is recorded under the same group.
    const std::pair<std::span<const ParamRun>, ParamReset> parts[] = {
        { PluginParamCatalogue::resetOrderMainFirst(), PARAM_RESET_MAIN },
        { PluginParamCatalogue::resetOrderBlockSize(), PARAM_RESET_BLOCK_SIZE },
        { PluginParamCatalogue::resetOrderMainSecond(), PARAM_RESET_MAIN },
    };
    // A run includes both ends: first 3 and last 5 cover 3, 4 and 5. emplace reports false for a
    // key already present, so runs that overlap fail, whether they are in the same part or in two
    // different ones.
    for (const auto& [runs, group] : parts)
        for (const auto& run : runs)
            for (int i = run.first; i <= run.last; ++i)
                EXPECT_TRUE (resetSeen.emplace (std::make_pair ((int) run.kind, i), group).second) << run.kind << ":" << i;

    std::set<std::pair<int, int>> hostSeen;
    // The host order lists single parameters and not runs. One that is listed twice fails at its
    // second entry.
    for (const auto& ref : PluginParamCatalogue::hostOrder())
        EXPECT_TRUE (hostSeen.emplace ((int) ref.kind, ref.index).second);
    // This agrees with the counts per edition: 107 + 37 + 36 = 180 in the application and 99 + 32
    // + 34 = 165 in the plug-in. Together that is 345 registrations for 184 parameters, so 161 of
    // them are in both.
    EXPECT_EQ (hostSeen.size(), 184u);

    // Called once per parameter with the reset group and host flag from its row. Failures print
    // kind:index, the same form as in the loop over the runs.
    auto check = [&] (int kind, int index, ParamReset reset, ParamHost host) {
        const auto key = std::make_pair (kind, index);
        if (reset == PARAM_RESET_NEVER)
        {
            // A parameter that is never reset must not appear in any run, or a reset would change
            // it after all.
            EXPECT_EQ (resetSeen.count (key), 0u) << kind << ":" << index;
        }
        else
        {
            EXPECT_EQ (resetSeen[key], reset) << kind << ":" << index;
        }
        // Compares two yes/no answers, so it fails in both directions: a visible parameter missing
        // from the host order, and a hidden one that is listed there.
        EXPECT_EQ (hostSeen.count (key) == 1, host != PARAM_HOST_NONE) << kind << ":" << index;
    };
    // The three loops cover every index of every kind, so a new parameter is checked without a
    // change here.
    for (int i = 0; i < FloatParam::count; ++i)
        check (PARAM_KIND_FLOAT, i, PluginParamCatalogue::floatInfo (i).reset, PluginParamCatalogue::floatInfo (i).host);
    for (int i = 0; i < IntParam::count; ++i)
        check (PARAM_KIND_INT, i, PluginParamCatalogue::intInfo (i).reset, PluginParamCatalogue::intInfo (i).host);
    for (int i = 0; i < BoolParam::count; ++i)
        check (PARAM_KIND_BOOL, i, PluginParamCatalogue::boolInfo (i).reset, PluginParamCatalogue::boolInfo (i).host);

    // The last host parameter is the plug-in's gain change write mode.
    EXPECT_EQ (PluginParamCatalogue::hostOrder().back().kind, PARAM_KIND_INT);
    // Pins the end of the order: a host parameter appended after this one fails here, even if the
    // counts have been adjusted.
    EXPECT_EQ (PluginParamCatalogue::hostOrder().back().index, IntParam::gainChangeWriteMode);
}

// Checks the texts shown for int parameters by samples: the number of choices, the first one and
// the text for no selection, then a few later entries, and last the indices that must give
// nothing.
TEST (PluginParamCatalogue, ChoiceTextsOfIntParameters)
{
    struct Case
    {
        int index;
        int size;
        const char* first;
        // Shown when no choice is selected. Only the first four cases have such a text; for the
        // others it must be empty.
        const char* noSelection;
        bool highlight;
    };
    // Only the calibration signal asks for a highlight. The bytes in the dynamicsType text are the
    // UTF-8 form of a single right-pointing angle quotation mark.
    const Case cases[] = {
        { IntParam::blockSizeUnits, 3, "Samples", "samples", false },
        { IntParam::historyLengthUnitsV2, 4, "Samples", "time (secs)", false },
        { IntParam::rateMode, 3, "Linear rate: OFF", "Disabled", false },
        { IntParam::lookaheadModeV2, 9, "OFF", "Disabled", false },
        { IntParam::loudnessTypeV2, 12, "Momentary", "", false },
        { IntParam::meterTypeV2, 11, "Integrated (LUFS)", "", false },
        { IntParam::gateAttackMode, 3, "Gate attack: sync", "", false },
        { IntParam::gateReleaseMode, 3, "Gate release: sync", "", false },
        { IntParam::calibrationSignalTypeV2, 5, "Speakers: Pink Noise (Band-Limited)", "", true },
        { IntParam::detectorEQLowPassSlope, 6, "6 dB/oct", "", false },
        { IntParam::detectorEQHighPassSlope, 6, "6 dB/oct", "", false },
        { IntParam::eqUtilLpSlope, 5, "12 dB/oct", "", false },
        { IntParam::eqUtilHpSlope, 5, "12 dB/oct", "", false },
        { IntParam::optimizerCompensationMode, 3, "Compensation: None", "", false },
        { IntParam::dynamicsType, 6, "Source \xe2\x80\xba Target", "", false },
    };
    for (const auto& c : cases)
    {
        const auto p = PluginParamCatalogue::getIntParamPresentation (c.index);
        // A wrong size ends the whole test here, so the cases after it are not tried and no text
        // is read from a list of unexpected length.
        ASSERT_EQ (p.texts.size(), c.size) << c.index;
        // fromUTF8 is needed for the text with the arrow-like character, because the plain
        // juce::String constructor expects ASCII and would not decode its three bytes as one
        // character.
        EXPECT_EQ (p.texts[0], juce::String::fromUTF8 (c.first)) << c.index;
        EXPECT_EQ (p.noSelectionText, c.noSelection) << c.index;
        EXPECT_EQ (p.highlight, c.highlight) << c.index;
    }

    // Entries beyond the first show that the order is right and not only the length. Index 2 of 3
    // and index 10 of 11 are the last entries of their lists, while timingModeV3 is checked in the
    // middle of its list.
    EXPECT_EQ (PluginParamCatalogue::getIntParamPresentation (IntParam::optimizerCompensationMode).texts[2],
               "Compensation: Integrated");
    EXPECT_EQ (PluginParamCatalogue::getIntParamPresentation (IntParam::gateReleaseMode).texts[2], "Gate release: ms-soft");
    EXPECT_EQ (PluginParamCatalogue::getIntParamPresentation (IntParam::meterTypeV2).texts[10], "Crest (Peak - RMS)");
    EXPECT_EQ (PluginParamCatalogue::getIntParamPresentation (IntParam::timingModeV3).texts[2], "Present (400ms)");

    // These ints have no choices, and the last two values lie just outside the table on either
    // side. All must give an empty presentation, so callers may pass an index without checking it
    // first. The cast makes every element an int, as a braced list in a range for needs a single
    // type.
    for (int index : { 7, 9, 18, 19, 35, 38, 42, 44, 48, 65, 66, 69, -1, int (IntParam::count) })
    {
        const auto p = PluginParamCatalogue::getIntParamPresentation (index);
        EXPECT_TRUE (p.texts.isEmpty() && p.noSelectionText.isEmpty() && ! p.highlight) << index;
    }
}

// The function limits a value to 0 up to the number of choices minus 1, and returns it untouched
// where there are no choices to limit it by.
TEST (PluginParamCatalogue, ClampToChoicesBoundsEnumerationsOnly)
{
    struct Case
    {
        int index, value, expected;
    };
    // loudnessTypeV2 has 12 choices, so 13 becomes 11, -3 becomes 0 and 4 stays. For timingModeV3
    // the last choice is 4. channelIndex and timingMode return 99 and 7 as they came, and so do
    // the two indices outside the table, where even the negative value -5 is kept.
    const Case cases[] = {
        { IntParam::loudnessTypeV2, 13, 11 }, { IntParam::loudnessTypeV2, -3, 0 }, { IntParam::loudnessTypeV2, 4, 4 },
        { IntParam::timingModeV3, 9, 4 },     { IntParam::channelIndex, 99, 99 },   { IntParam::timingMode, 7, 7 },
        { IntParam::count, 5, 5 },            { -1, -5, -5 },
    };
    // The index and the value passed in are both printed, as several cases share the same
    // parameter.
    for (const auto& c : cases)
        EXPECT_EQ (PluginParamCatalogue::clampToChoices (c.index, c.value), c.expected) << c.index << " " << c.value;
}
} // namespace plugin_param_catalogue_test
