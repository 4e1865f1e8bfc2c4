#include "params/PluginParamCatalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>

namespace plugin_param_catalogue_test
{
namespace
{
bool isCamelCaseId (const char* id)
{
    const std::string text (id);
    return ! text.empty() && std::isalpha ((unsigned char) text[0])
        && std::all_of (text.begin(), text.end(), [] (char c) { return std::isalnum ((unsigned char) c) != 0; });
}

template <typename Table>
void expectIdsAndTexts (const Table& table, std::set<std::string>& ids)
{
    for (const auto& row : table)
    {
        EXPECT_TRUE (isCamelCaseId (row.id)) << row.id;
        EXPECT_TRUE (ids.insert (row.id).second) << "duplicate " << row.id;
        EXPECT_GT (std::strlen (row.name), 0u) << row.id;
        EXPECT_GT (std::strlen (row.description), 0u) << row.id;
    }
}

constexpr PluginEdition::Kind editions[] = { PluginEdition::application, PluginEdition::plugin };
} // namespace

TEST (PluginParamCatalogue, IdsAreUniqueCamelCaseAndEveryRowHasTexts)
{
    EXPECT_EQ (PluginParamCatalogue::floats().size(), 207u);
    EXPECT_EQ (PluginParamCatalogue::ints().size(), 75u);
    EXPECT_EQ (PluginParamCatalogue::bools().size(), 87u);

    std::set<std::string> floatIds, intIds, boolIds;
    expectIdsAndTexts (PluginParamCatalogue::floats(), floatIds);
    expectIdsAndTexts (PluginParamCatalogue::ints(), intIds);
    expectIdsAndTexts (PluginParamCatalogue::bools(), boolIds);

    for (const auto& row : PluginParamCatalogue::floats())
    {
        if (std::string (row.id).ends_with ("BeatsDen"))
        {
            EXPECT_STREQ (row.label, "/ ") << row.id;
        }
    }

    EXPECT_EQ (PluginParamCatalogue::findFloat ("lookaheadMsV2"), FloatParam::lookaheadMsV2);
    EXPECT_EQ (PluginParamCatalogue::findInt ("IIRContourTypeV2"), IntParam::IIRContourTypeV2);
    EXPECT_EQ (PluginParamCatalogue::findBool ("compensationLearn"), BoolParam::compensationLearn);
    EXPECT_EQ (PluginParamCatalogue::findFloat ("noSuchParameter"), -1);
}

TEST (PluginParamCatalogue, EveryDefaultLiesInsideItsHostRangeInBothEditions)
{
    for (auto edition : editions)
    {
        for (const auto& row : PluginParamCatalogue::floats())
        {
            if (const auto range = row.hostRange (edition); range.registered)
            {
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
                if (row.choiceCount() > 0)
                {
                    EXPECT_LT (range.max, row.choiceCount()) << row.id;
                }
            }
            if (row.choiceCount() > 0 && row.reset != PARAM_RESET_NEVER)
            {
                EXPECT_LT (row.defaultValue, row.choiceCount()) << row.id;
            }
        }
    }
}

TEST (PluginParamCatalogue, RegisteredCountsPerEdition)
{
    struct Counts
    {
        PluginEdition::Kind edition;
        int floats, ints, bools;
    };
    for (const auto& expected : { Counts { PluginEdition::application, 107, 37, 36 }, Counts { PluginEdition::plugin, 99, 32, 34 } })
    {
        const auto e = expected.edition;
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
    EXPECT_EQ (PluginParamCatalogue::floatInfo (FloatParam::gainChangeWrite).hostRange (PluginEdition::plugin).max, 35.0f);
    EXPECT_FALSE (PluginParamCatalogue::floatInfo (FloatParam::detectorEQMidBandQ).hostRange (PluginEdition::plugin).registered);
    EXPECT_TRUE (PluginParamCatalogue::intInfo (IntParam::sidechainMode).hostRange (PluginEdition::application).registered);
}

TEST (PluginParamCatalogue, ResetOrderAndHostOrderCoverExactlyTheirParameters)
{
    std::map<std::pair<int, int>, ParamReset> resetSeen;
    const std::pair<std::span<const ParamRun>, ParamReset> parts[] = {
        { PluginParamCatalogue::resetOrderMainFirst(), PARAM_RESET_MAIN },
        { PluginParamCatalogue::resetOrderBlockSize(), PARAM_RESET_BLOCK_SIZE },
        { PluginParamCatalogue::resetOrderMainSecond(), PARAM_RESET_MAIN },
    };
    for (const auto& [runs, group] : parts)
        for (const auto& run : runs)
            for (int i = run.first; i <= run.last; ++i)
                EXPECT_TRUE (resetSeen.emplace (std::make_pair ((int) run.kind, i), group).second) << run.kind << ":" << i;

    std::set<std::pair<int, int>> hostSeen;
    for (const auto& ref : PluginParamCatalogue::hostOrder())
        EXPECT_TRUE (hostSeen.emplace ((int) ref.kind, ref.index).second);
    EXPECT_EQ (hostSeen.size(), 184u);

    auto check = [&] (int kind, int index, ParamReset reset, ParamHost host) {
        const auto key = std::make_pair (kind, index);
        if (reset == PARAM_RESET_NEVER)
        {
            EXPECT_EQ (resetSeen.count (key), 0u) << kind << ":" << index;
        }
        else
        {
            EXPECT_EQ (resetSeen[key], reset) << kind << ":" << index;
        }
        EXPECT_EQ (hostSeen.count (key) == 1, host != PARAM_HOST_NONE) << kind << ":" << index;
    };
    for (int i = 0; i < FloatParam::count; ++i)
        check (PARAM_KIND_FLOAT, i, PluginParamCatalogue::floatInfo (i).reset, PluginParamCatalogue::floatInfo (i).host);
    for (int i = 0; i < IntParam::count; ++i)
        check (PARAM_KIND_INT, i, PluginParamCatalogue::intInfo (i).reset, PluginParamCatalogue::intInfo (i).host);
    for (int i = 0; i < BoolParam::count; ++i)
        check (PARAM_KIND_BOOL, i, PluginParamCatalogue::boolInfo (i).reset, PluginParamCatalogue::boolInfo (i).host);

    // The last host parameter is the plug-in's gain change write mode.
    EXPECT_EQ (PluginParamCatalogue::hostOrder().back().kind, PARAM_KIND_INT);
    EXPECT_EQ (PluginParamCatalogue::hostOrder().back().index, IntParam::gainChangeWriteMode);
}

TEST (PluginParamCatalogue, ChoiceTextsOfIntParameters)
{
    struct Case
    {
        int index;
        int size;
        const char* first;
        const char* noSelection;
        bool highlight;
    };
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
        ASSERT_EQ (p.texts.size(), c.size) << c.index;
        EXPECT_EQ (p.texts[0], juce::String::fromUTF8 (c.first)) << c.index;
        EXPECT_EQ (p.noSelectionText, c.noSelection) << c.index;
        EXPECT_EQ (p.highlight, c.highlight) << c.index;
    }

    EXPECT_EQ (PluginParamCatalogue::getIntParamPresentation (IntParam::optimizerCompensationMode).texts[2],
               "Compensation: Integrated");
    EXPECT_EQ (PluginParamCatalogue::getIntParamPresentation (IntParam::gateReleaseMode).texts[2], "Gate release: ms-soft");
    EXPECT_EQ (PluginParamCatalogue::getIntParamPresentation (IntParam::meterTypeV2).texts[10], "Crest (Peak - RMS)");
    EXPECT_EQ (PluginParamCatalogue::getIntParamPresentation (IntParam::timingModeV3).texts[2], "Present (400ms)");

    for (int index : { 7, 9, 18, 19, 35, 38, 42, 44, 48, 65, 66, 69, -1, int (IntParam::count) })
    {
        const auto p = PluginParamCatalogue::getIntParamPresentation (index);
        EXPECT_TRUE (p.texts.isEmpty() && p.noSelectionText.isEmpty() && ! p.highlight) << index;
    }
}

TEST (PluginParamCatalogue, ClampToChoicesBoundsEnumerationsOnly)
{
    struct Case
    {
        int index, value, expected;
    };
    const Case cases[] = {
        { IntParam::loudnessTypeV2, 13, 11 }, { IntParam::loudnessTypeV2, -3, 0 }, { IntParam::loudnessTypeV2, 4, 4 },
        { IntParam::timingModeV3, 9, 4 },     { IntParam::channelIndex, 99, 99 },   { IntParam::timingMode, 7, 7 },
        { IntParam::count, 5, 5 },            { -1, -5, -5 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (PluginParamCatalogue::clampToChoices (c.index, c.value), c.expected) << c.index << " " << c.value;
}
} // namespace plugin_param_catalogue_test
