/*
 * Pins the numbering of the loudness enums, the texts shown for their values and the helpers that
 * classify loudness types. The text test brings tables of different lengths into one row type and
 * compares them entry by entry with literals. The visiting test casts entries to int and compares
 * them with their positions. The last test runs the helpers over a hand-written row for each of
 * the twelve loudness types. Expected values are plain literals, so renumbering a checked enum or
 * changing a text fails here until both sides agree.
 */
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "engine/LoudnessEnums.h"

namespace loudness_enums_test
{
namespace
{
// One row of the text test. The row owns its expected strings, but texts only points into an array
// defined elsewhere, so that array has to outlive the row.
struct TextTable
{
    const char* name;
    std::span<const char* const> texts;
    std::vector<std::string> expected;
};

// Drops the array length from the type, so a table of 2 texts and one of 12 fit the same field.
// The result borrows the array's storage; a span made from a temporary array would dangle after
// the full expression.
template <size_t n>
std::span<const char* const> span (const std::array<const char*, n>& texts)
{
    return { texts.data(), texts.size() };
}
} // namespace

// Every text table holds one text per value, in value order.
TEST (LoudnessEnums, TextTablesAreCompleteAndInValueOrder)
{
    // The position in a list is the enum value it stands for: "RMS" is third in the first list, so
    // entry 2 of that table must read "RMS", and "Integrated" must be entry 10.
    const TextTable tables[] = {
        { "LoudnessWindowType", span (EnumLoudnessWindowTypeTexts),
          { "Momentary", "Short term", "RMS", "True Peak", "Peak", "Momentary (Linked)", "Short term (Linked)", "RMS (Linked)",
            "True Peak (Linked)", "Peak (Linked)", "Integrated", "Integrated (Linked)" } },
        { "LoudnessAlgorithmType", span (EnumLoudnessAlgorithmTypeTexts), { "Momentary", "Short term", "RMS", "True Peak", "Peak", "Integrated" } },
        { "TimingMode", span (EnumTimingModeTexts), { "Tight (25ms)", "Focus (100ms)", "Present (400ms)", "Deep (3000ms)", "Traditional (300ms)" } },
        { "LookaheadMode", span (EnumLookaheadModeTexts),
          { "OFF", "Offset", "Avg", "Peak", "Floor", "Percentile", "Trimmed Mean", "Weighted Average", "Trend" } },
        { "GuardMode", span (EnumGuardModeTexts), { "Disabled", "Tail Guard", "Transient Guard", "Dual Guard" } },
        { "ToleranceMode", span (EnumToleranceModeTexts), { "Dead Zone", "LRA Scaling", "Adaptive" } },
        { "CompensationMode", span (EnumCompensationModeTexts), { "Average", "Integrated" } },
        { "LevelerLowLevelType", span (EnumLevelerLowLevelTypeTexts), { "Disabled", "Hold", "Bypass", "Gate", "Target" } },
        { "SidechainMode", span (EnumSidechainModeTexts), { "Disabled", "Engage", "Disengage", "Direct", "Engage Trg", "Disengage Trg" } },
        { "RateMode", span (EnumRateModeTexts), { "OFF", "Peak", "Fixed" } },
        { "ResponseMode", span (EnumResponseModeTexts), { "Auto", "Manual" } },
        { "BallisticsType", span (EnumBallisticsTypeTexts), { "Natural: dithered", "Natural: direct", "Inertial: dithered", "Inertial: direct" } },
        { "LimiterMode", span (EnumLimiterModeTexts), { "Limiter: Disabled", "Limiter: True Peak", "Limiter: Peak" } },
        { "GateMode", span (EnumGateModeTexts), { "sync", "ms", "ms-soft" } },
        { "OutputType", span (EnumOutputTypeTexts), { "Normal", "Bypass", "Delta" } },
        { "AdaptiveType", span (EnumAdaptiveTypeTexts), { "Silence", "Threshold" } },
        { "TrueGainMode", span (EnumTrueGainModeTexts), { "Compensated Gain Control", "Compensated AGC", "Translation Check", "Gain Control" } },
        { "GainChangeWriteMode", span (EnumGainChangeWriteModeTexts), { "Gain Write: Disabled", "Gain Write: Native", "Gain Write: Compatibility" } },
        { "IIRContourType", span (EnumIIRContourTypeTexts), { "K-weighting", "ECMA-418", "ITU-R 468", "A-Weighting", "C-Weighting" } },
        { "LoudnessContourType", span (EnumLoudnessContourTypeTexts),
          { "None (Flat)", "K-weighting (LUFS)", "ECMA-418 (Precise)", "ISO 226:2003 (Modern)", "ISO 226:2023 (Refined)",
            "Fletcher-Munson (Classic)", "ITU-R 468 (Broadcast)", "A-Weighting (Environmental)", "C-Weighting (High-SPL)" } },
        { "DetectorEQMidBandShape", span (EnumDetectorEQMidBandShapeTexts), { "Bell", "Low shelf", "High shelf", "Band-pass" } },
        { "DetectorEQMonitorMode", span (EnumDetectorEQMonitorModeTexts),
          { "Monitor Off", "Detector (Post Mix)", "Pre-EQ", "Post-EQ", "Delta (Wet - Dry)" } },
        { "slopes", span (EnumDetectorEQSlopeTexts), { "6 dB/oct", "12 dB/oct", "18 dB/oct", "24 dB/oct", "36 dB/oct", "48 dB/oct" } },
        { "time units", span (EnumTimeUnitsTexts), { "Samples", "Time (ms)", "Beats" } },
        { "history units", span (EnumHistoryLengthUnitsTexts), { "Samples", "Time (secs)", "Time (mins)", "Beats" } },
        { "older history units", span (EnumHistoryLengthUnitsLegacyTexts), { "Samples", "Time (secs)", "Beats" } },
        { "attack units", span (EnumAttackUnitsTexts), { "Attack: samples", "Attack: ms", "Attack: beats", "Attack: look-ahead" } },
        { "release units", span (EnumReleaseUnitsTexts), { "Release: samples", "Release: ms", "Release: beats", "Release: look-ahead" } },
    };

    for (const auto& table : tables)
    {
        SCOPED_TRACE (table.name);
        // The sizes must match before the loop, which indexes both sides with the length of texts;
        // a longer text table would read past the end of expected. The assertion leaves the whole
        // test, so tables after a mismatch are not compared.
        ASSERT_EQ (table.texts.size(), table.expected.size());
        for (size_t i = 0; i < table.texts.size(); ++i)
            EXPECT_EQ (std::string (table.texts[i]), table.expected[i]) << i;
    }

    // EXPECT_STREQ compares characters rather than pointers, so the colon and the trailing space
    // of each prefix count too.
    EXPECT_STREQ (RateModeTextPrefix, "Linear rate: ");
    EXPECT_STREQ (GateAttackModeTextPrefix, "Gate attack: ");
    EXPECT_STREQ (GateReleaseModeTextPrefix, "Gate release: ");
}

// Every visiting table other than the loudness types lists the values in value order.
TEST (LoudnessEnums, VisitingTables)
{
    // Works on any indexable table of enum values and stops at the first entry whose value differs
    // from its index: values 0, 2, 1 fail at index 1. Only order is judged here, not length, so an
    // empty table would return true.
    const auto inValueOrder = [] (const auto& table)
    {
        for (size_t i = 0; i < table.size(); ++i)
            if ((int) table[i] != (int) i)
                return false;
        return true;
    };
    EXPECT_TRUE (inValueOrder (EnumLoudnessAlgorithmTypes));
    EXPECT_TRUE (inValueOrder (EnumMeasurementTypes));
    EXPECT_TRUE (inValueOrder (EnumTimingModes));
    EXPECT_TRUE (inValueOrder (EnumLookaheadModes));
    EXPECT_TRUE (inValueOrder (EnumGuardModes));
    EXPECT_TRUE (inValueOrder (EnumToleranceModes));
    EXPECT_TRUE (inValueOrder (EnumCompensationModes));
    EXPECT_TRUE (inValueOrder (EnumMeasurementSources));
    EXPECT_TRUE (inValueOrder (EnumLevelerLowLevelTypes));
    EXPECT_TRUE (inValueOrder (EnumSidechainModes));
    EXPECT_TRUE (inValueOrder (EnumRateModes));
    EXPECT_TRUE (inValueOrder (EnumResponseModes));
    EXPECT_TRUE (inValueOrder (EnumBallisticsTypes));
    EXPECT_TRUE (inValueOrder (EnumLimiterModes));
    EXPECT_TRUE (inValueOrder (EnumGateModes));
    EXPECT_TRUE (inValueOrder (EnumOutputTypes));
    EXPECT_TRUE (inValueOrder (EnumAdaptiveTypes));
    EXPECT_TRUE (inValueOrder (EnumTrueGainModes));
    EXPECT_TRUE (inValueOrder (EnumGainChangeWriteModes));
    EXPECT_TRUE (inValueOrder (EnumIIRContourTypes));
    EXPECT_TRUE (inValueOrder (EnumLoudnessContourTypes));
    EXPECT_TRUE (inValueOrder (EnumDetectorEQMidBandShapes));
    EXPECT_TRUE (inValueOrder (EnumDetectorEQSlopes));
    EXPECT_TRUE (inValueOrder (EnumDetectorEQMonitorModes));
    EXPECT_TRUE (inValueOrder (EnumTimeUnits));
    EXPECT_TRUE (inValueOrder (EnumHistoryLengthUnits));
    EXPECT_TRUE (inValueOrder (EnumPlaybackStates));
    EXPECT_TRUE (inValueOrder (EnumOptimizationStates));

    // The loudness types are visited in another order than their values: each integrated type
    // comes straight after the short-term type of its group. Value 10 therefore sits at index 2,
    // after 0 and 1, and value 11 at index 8, after 5 and 6. Code that walks this table must not
    // take the loop index for the type.
    const std::array<int, 12> typeOrder { 0, 1, 10, 2, 3, 4, 5, 6, 11, 7, 8, 9 };
    for (size_t i = 0; i < typeOrder.size(); ++i)
        EXPECT_EQ ((int) EnumLoudnessTypes[i], typeOrder[i]);
}

TEST (LoudnessEnums, LoudnessTypeRelations)
{
    // Expected answers for one loudness type, as raw numbers, so the row also fixes the numeric
    // values of the enums behind the helpers. perChannel is the unlinked type a linked one maps
    // to; an unlinked type maps to itself.
    struct Row
    {
        int type;
        int algorithm;
        int perChannel;
        bool linked, peakScale;
    };
    // Types 5 to 9 are the linked forms of 0 to 4, so type 7 has algorithm 2 and per-channel type
    // 2. The integrated pair breaks that distance of five: 11 maps to 10, and both use algorithm
    // 5. The peak scale holds for 3, 4, 8 and 9 only.
    const Row rows[] = {
        { 0, 0, 0, false, false }, { 1, 1, 1, false, false }, { 2, 2, 2, false, false }, { 3, 3, 3, false, true },
        { 4, 4, 4, false, true },  { 5, 0, 0, true, false },  { 6, 1, 1, true, false },  { 7, 2, 2, true, false },
        { 8, 3, 3, true, true },   { 9, 4, 4, true, true },   { 10, 5, 10, false, false }, { 11, 5, 10, true, false },
    };
    for (const auto& r : rows)
    {
        const auto type = (LoudnessWindowType) r.type;
        EXPECT_EQ ((int) loudnessAlgorithmOf (type), r.algorithm) << r.type;
        EXPECT_EQ ((int) perChannelLoudnessType (type), r.perChannel) << r.type;
        EXPECT_EQ (isLinkedLoudnessType (type), r.linked) << r.type;
        // Linked and per-channel must be exact opposites for each of the twelve types, with no
        // type in both groups or in neither.
        EXPECT_EQ (isPerChannelLoudnessType (type), ! r.linked) << r.type;
        EXPECT_EQ (isPeakLoudnessType (type), r.peakScale) << r.type;
    }
    // LOUDNESS_TYPE_ALL is not one of the twelve rows; the mapping has to hand it back unchanged.
    EXPECT_EQ (perChannelLoudnessType (LOUDNESS_TYPE_ALL), LOUDNESS_TYPE_ALL);

    // Window lengths in milliseconds by timing mode. They do not rise with the mode: the last mode
    // has 300, below the 3000 before it. The loop runs to TIMING_MODE_COUNT, so a new mode needs
    // an entry here as well.
    const int windows[] = { 25, 100, 400, 3000, 300 };
    for (int mode = 0; mode < TIMING_MODE_COUNT; ++mode)
        EXPECT_EQ (timingModeWindowMs (mode), windows[mode]);
    // A mode just outside the range, on either side, gets the 25 ms window of mode 0.
    EXPECT_EQ (timingModeWindowMs (-1), 25);
    EXPECT_EQ (timingModeWindowMs (5), 25);
}
} // namespace loudness_enums_test
