// One archive entry record read back: a target state followed by an optional
// analysis block and bytes the reader does not know must read to the state,
// drop the analysis and end exactly at the record's end. Parameter trees a
// target cannot play (a nested element, a value that is not a number) are
// refused or cleaned when read, and a restored state never leaves a setting
// outside its registered range.
#include "LoudnessTest/LoudnessARATest.h"

#include "PluginTests/PluginTests.h"
#include "ara/LoudnessARAArchiveFormat.h"
#include "ara/LoudnessARAArchiveReader.h"
#include "ara/LoudnessARAArchiveWriter.h"
#include "ara/LoudnessARATarget.h"

#include <cmath>
#include <limits>
#include <sstream>

namespace
{
// Marks the hand-built trees of the first two phases. Its value 0.5 has an exact binary form, so
// the checks can compare with == after the round trip.
const juce::Identifier probeID ("probe");
constexpr const char* parameterStateType = "LoudnessParameterState";

// Phase 3 has to skip these two indices both when it writes the out-of-range values and when it
// checks the result. Skipping them in one loop alone would check a value that was never set, or
// set one that is never checked.
bool isTransientFloat (int index) noexcept
{
    return index == FloatParam::gainReduction || index == FloatParam::gainChangeWrite;
}
} // namespace

// The phases build on each other only through baseTree, which the first two share; the third makes
// its tree from a real target. Phase 1 reads whole sized records, phase 2 reads bare target states
// to see what the reader refuses or removes, and phase 3 applies a state directly to a target
// without an archive.
void LoudnessARATest::runARAArchiveRecordTest()
{
    constexpr const char* function = "runARAArchiveRecordTest";
    using TargetState = LoudnessARATarget::TargetState;

    juce::ValueTree baseTree (parameterStateType);
    baseTree.setProperty (probeID, 0.5, nullptr);

    // Phase 1: twelve records, without and with an analysis, 0 to 5 trailing bytes.
    const unsigned char analysisBytes[] { 1, 2, 3, 4, 5, 6, 7, 8 };
    const juce::MemoryBlock analysisStateData (analysisBytes, sizeof (analysisBytes));

    for (const bool withAnalysis : { false, true })
    {
        for (int trailing = 0; trailing <= 5; ++trailing)
        {
            juce::MemoryOutputStream output;
            LoudnessARAArchiveWriter archiveWriter (output);
            // beginSizedBlock fills this in and endSizedBlock takes it back once the content is
            // written, so both calls must get the same variable. Whatever is written between them
            // belongs to the record.
            std::int64_t sizePosition = 0;
            const TargetState targetState { baseTree, {}, ARA_TARGET_STAGE_STARTED };

            LOUDNESS_ARA_TEST_EXPECT (archiveWriter.beginSizedBlock (sizePosition)
                                          && archiveWriter.writeTargetState (targetState),
                                      "archiveWriter.beginSizedBlock(sizePosition) && archiveWriter.writeTargetState(targetState)",
                                      function);
            if (withAnalysis)
                LOUDNESS_ARA_TEST_EXPECT (archiveWriter.writeAnalysisState (analysisStateData),
                                          "archiveWriter.writeAnalysisState(analysisStateData)", function);
            // These bytes bypass archiveWriter but come before endSizedBlock, so they count
            // towards the record. Without an analysis they lie exactly where an analysis block
            // would begin, and readAnalysisState has to cope with them and still succeed.
            for (int i = 0; i < trailing; ++i)
                output.writeByte ('Z');
            LOUDNESS_ARA_TEST_EXPECT (archiveWriter.endSizedBlock (sizePosition),
                                      "archiveWriter.endSizedBlock(sizePosition)", function);

            const auto recordBytes = (std::int64_t) output.getDataSize();
            // The false argument makes the stream read output's memory in place, so output must
            // outlive input and must not be written to while input is in use.
            juce::MemoryInputStream input (output.getData(), output.getDataSize(), false);
            LoudnessARAArchiveReader archiveReader (input);
            TargetState restored;
            juce::MemoryBlock analysis;
            std::int64_t recordEnd = 0;
            // The calls mirror the writing order and && stops at the first failure. The final
            // position check shows that endSizedBlock skipped what was left: with three trailing
            // bytes, the reader must stand behind the third one, at recordBytes, and not where the
            // known content ended.
            const bool read = archiveReader.beginSizedBlock (recordEnd) && archiveReader.readTargetState (restored)
                              && archiveReader.readAnalysisState (analysis) && archiveReader.endSizedBlock (recordEnd)
                              && archiveReader.getPosition() == recordBytes;
            // Starting with read keeps a failed or partial read from passing on whatever restored
            // happens to contain.
            const bool stateRestored = read && restored.stage == ARA_TARGET_STAGE_STARTED
                                       && restored.parameters.hasProperty (probeID)
                                       && (double) restored.parameters.getProperty (probeID) == 0.5;

            std::ostringstream text;
            text << "record with" << (withAnalysis ? "" : "out") << " an analysis and " << trailing
                 << " trailing bytes: read=" << read << ", stateRestored=" << stateRestored
                 << ", analysisBytes=" << analysis.getSize() << " (expected " << 0 << ")";
            // The expected size is 0 in both halves of the loop: even when the eight analysis
            // bytes were written, the read succeeds and hands back an empty block.
            LOUDNESS_ARA_TEST_EXPECT (stateRestored && analysis.getSize() == 0, text.str().c_str(), function);
        }
    }

    // Phase 2: settings a target cannot play.
    const auto writeRead = [] (const juce::ValueTree& savedParameters, TargetState& state)
    {
        juce::MemoryOutputStream output;
        LoudnessARAArchiveWriter archiveWriter (output);
        // Writing must succeed even for a tree the reader will refuse. The lambda's return value
        // is then the reader's verdict alone, and a false cannot come from a failed write.
        LOUDNESS_ARA_TEST_EXPECT (archiveWriter.writeTargetState ({ savedParameters, {}, ARA_TARGET_STAGE_STARTED }),
                                  "archiveWriter.writeTargetState({ .parameters = savedParameters, .stage = ARA_TARGET_STAGE_STARTED, })",
                                  "operator()");
        juce::MemoryInputStream input (output.getData(), output.getDataSize(), false);
        LoudnessARAArchiveReader archiveReader (input);
        return archiveReader.readTargetState (state);
    };

    // A ValueTree variable is a handle to shared data, so plain assignment would add the child to
    // baseTree too and spoil the second case, which is copied from the same tree.
    auto nestedTree = baseTree.createCopy();
    nestedTree.appendChild (juce::ValueTree ("nested"), nullptr);
    TargetState nestedState;
    const bool nestedRead = writeRead (nestedTree, nestedState);

    auto unplayableTree = baseTree.createCopy();
    // The two values are treated differently: the NaN entry must vanish, while infinity must
    // survive the read along with the probe. Neither makes the reader refuse the whole tree, as
    // the nested child does.
    unplayableTree.setProperty ("notANumber", std::numeric_limits<double>::quiet_NaN(), nullptr);
    unplayableTree.setProperty ("infinite", std::numeric_limits<double>::infinity(), nullptr);
    TargetState unplayableState;
    const bool unplayableRead = writeRead (unplayableTree, unplayableState);
    const auto& restoredTree = unplayableState.parameters;
    // Requiring unplayableRead matters here, because a failed read could leave an empty tree, in
    // which the property would be missing for the wrong reason.
    const bool notANumberDropped = unplayableRead && ! restoredTree.hasProperty ("notANumber");
    const bool othersKept = unplayableRead && restoredTree.hasProperty ("infinite")
                            && std::isinf ((double) restoredTree.getProperty ("infinite"))
                            && (double) restoredTree.getProperty (probeID) == 0.5;

    std::ostringstream unplayableText;
    unplayableText << "settings a target cannot play: nestedRead=" << nestedRead << ", unplayableRead=" << unplayableRead
                   << ", notANumberDropped=" << notANumberDropped << ", othersKept=" << othersKept;
    LOUDNESS_ARA_TEST_EXPECT (! nestedRead && othersKept && notANumberDropped, unplayableText.str().c_str(), function);

    // Phase 3: restored settings far outside their ranges land inside them.
    LoudnessARATarget target;
    auto& engine = target.engine;
    // Starts from the target's own parameter tree, so the type and the settings not overwritten
    // below are ones this target produces itself.
    auto outOfRange = target.createParameterTree();

    int rangedFloats = 0;
    for (int index = 0; index < FloatParam::count; ++index)
    {
        if (isTransientFloat (index) || ! engine.getFloatLimit (index).enabled)
            continue;
        // The sign follows the count of settings written so far, not the index, so skipped indices
        // do not disturb the alternation: the first gets 2000000000, the second -2000000000, the
        // third 2000000000 again. Both ends of the ranges are exercised this way.
        outOfRange.setProperty (PluginParams::getFloatParamId (index), rangedFloats % 2 == 0 ? 2000000000.0 : -2000000000.0,
                                nullptr);
        ++rangedFloats;
    }

    int rangedInts = 0;
    for (int index = 0; index < IntParam::count; ++index)
    {
        const auto& limit = engine.getIntLimit (index);
        if (! limit.enabled)
            continue;
        // Integers go past their own limits instead of using one huge number. With limits of 0 and
        // 10, an even count writes 1010 and an odd count writes -1000.
        outOfRange.setProperty (PluginParams::getIntParamId (index),
                                rangedInts % 2 == 0 ? limit.max + 1000 : limit.min - 1000, nullptr);
        ++rangedInts;
    }

    TargetState restoreState { outOfRange, {}, ARA_TARGET_STAGE_NONE };
    PluginTests::callSync ([&] { target.applyTargetState (restoreState); });
    PluginTests::callSync ([] {});

    std::string leftOutside;
    for (int index = 0; index < FloatParam::count; ++index)
    {
        const auto& limit = engine.getFloatLimit (index);
        if (isTransientFloat (index) || ! limit.enabled)
            continue;
        const float value = engine.floatValues[(size_t) index];
        // The limits themselves count as inside, so a value clamped exactly to min or max passes.
        // Offending ids are collected instead of failing at once, so that one message names them
        // all.
        if (value < limit.min || value > limit.max)
            leftOutside.append (" ").append (PluginParams::getFloatParamId (index).toStdString());
    }
    for (int index = 0; index < IntParam::count; ++index)
    {
        const auto& limit = engine.getIntLimit (index);
        if (! limit.enabled)
            continue;
        const int value = engine.intValues[(size_t) index];
        if (value < limit.min || value > limit.max)
            leftOutside.append (" ").append (PluginParams::getIntParamId (index).toStdString());
    }

    std::ostringstream rangeText;
    rangeText << "restored settings outside their ranges: rangedFloats=" << rangedFloats << ", rangedInts=" << rangedInts
              << ", left outside:" << (leftOutside.empty() ? " none" : leftOutside);
    // The two counts guard against an empty pass: if no setting had an enabled limit, leftOutside
    // would be empty without anything having been tested.
    LOUDNESS_ARA_TEST_EXPECT (rangedFloats >= 1 && rangedInts >= 1 && leftOutside.empty(), rangeText.str().c_str(),
                              function);
}
