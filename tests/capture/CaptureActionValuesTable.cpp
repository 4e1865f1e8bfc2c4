// The values of the "loop" and "terminate" actions as the program takes them:
// each is used as written, or said in a line which one is used, or refused
// before the input is read; none is passed over without a word.
#include "../app/StandaloneProcess.h"

#include "CaptureTestFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace capture_action_values_table
{
namespace
{
constexpr int inputFrames = 8000; // 1 s at 8 kHz

struct ActionValue
{
    const char* name;
    std::vector<std::string> options;
    int exitCode;
    std::string error; // the whole of standard error
    int outputFrames;  // 0: no output is written
};

void PrintTo (const ActionValue& row, std::ostream* os)
{
    *os << row.name;
}

const ActionValue table[] = {
    // Beyond what a double holds: an infinity, which no time reaches.
    { "TerminateOfAnInfiniteValue", { "--terminate=1e309,0.5" }, 1,
      "Capture option --terminate=1e309,0.5: an action's value must be finite\n", 0 },
    // A terminate stops the run at its time: a value other than 1 reads as
    // something else it does not do.
    { "TerminateOfValue0", { "--terminate=0,0.5" }, 1,
      "Capture option --terminate=0,0.5: a terminate's value is 1 (--terminate=1,<time> stops the run at that time)\n", 0 },
    { "TerminateOfValue1", { "--terminate=1,0.5" }, 0, "", inputFrames },
    // The repeats are read whole before the first block: a loop has neither
    // a start nor an end but 0 s.
    { "LoopWithAnEnd", { "--loop=2,0,0.5" }, 1,
      "Capture option --loop: the input's repeats are read whole before the first block, so a loop is given without an "
      "end, not to 0.5 s\n",
      0 },
    { "LoopFromAndTo0", { "--loop=2,0,0" }, 0, "", 2 * inputFrames },
    { "LoopGivenTwice", { "--loop=2", "--loop=3" }, 0,
      "Capture option --loop is given more than once; the last, --loop=3, is used.\n", 3 * inputFrames },
    { "LoopGivenTwiceByNameAndNumber", { "--special:0=3", "--loop=2" }, 0,
      "Capture option --loop is given more than once; the last, --loop=2, is used.\n", 2 * inputFrames },
};

class CaptureActionValue : public ::testing::TestWithParam<ActionValue>
{
};

TEST_P (CaptureActionValue, IsTakenAsWrittenOrSaid)
{
    const auto& row = GetParam();
    StandaloneProcess process;
    const auto folder = process.workingDirectory;

    capturetest::writeTone (folder.getChildFile ("in.wav"), 1.0);

    std::vector<std::string> arguments { "--capture", "--novideo", "--inputPath=in.wav", "--outputPath=out.wav" };
    arguments.insert (arguments.end(), row.options.begin(), row.options.end());
    const auto result = process.run (arguments);

    EXPECT_EQ (result.exitCode, row.exitCode);
    EXPECT_EQ (result.err, row.error);

    const auto output = folder.getChildFile ("out.wav");
    if (row.outputFrames == 0)
    {
        EXPECT_FALSE (output.exists());
        return;
    }
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (output.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, row.outputFrames);
}

INSTANTIATE_TEST_SUITE_P (Values, CaptureActionValue, ::testing::ValuesIn (table),
                          [] (const ::testing::TestParamInfo<ActionValue>& row) { return std::string (row.param.name); });
} // namespace
} // namespace capture_action_values_table
