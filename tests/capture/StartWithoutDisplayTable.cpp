// Without DISPLAY the program asks no X server anything: not for its window
// (it says there is no display to open it on), not for its help. Seen from outside through strace, which records
// every connect() the program and its threads make; skipped where strace is
// missing or may not trace.
#include "../app/StandaloneProcess.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace start_without_display_table
{
namespace
{
struct Start
{
    const char* name;
    std::vector<std::string> arguments;
    int exitCode;
    std::string error; // the whole of standard error
};

void PrintTo (const Start& start, std::ostream* os)
{
    *os << start.name;
}

const Start table[] = {
    { "Window", {}, 1, "No display to open the window on: DISPLAY is not set.\n" },
    { "Help", { "--help" }, 0, "" },
};

class StartWithoutDisplay : public ::testing::TestWithParam<Start>
{
};

TEST_P (StartWithoutDisplay, ConnectsToNoXServer)
{
    const auto& start = GetParam();
    StandaloneProcess process;
    const auto folder = process.workingDirectory;

    {
        juce::ChildProcess probe;
        if (! probe.start (juce::StringArray { "strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=connect", "true" })
            || ! probe.waitForProcessToFinish (60000) || probe.getExitCode() != 0)
            GTEST_SKIP() << "no strace that may trace the program here";
    }

    const auto trace = folder.getChildFile ("connects.txt");
    process.launcher = { "env", "-u", "DISPLAY", "strace", "-f", "-qq", "-o", trace.getFullPathName().toStdString(),
                         "-e", "trace=connect" };
    const auto result = process.run (start.arguments, 120.0);

    EXPECT_EQ (result.exitCode, start.exitCode);
    EXPECT_EQ (result.err, start.error);
    ASSERT_TRUE (trace.existsAsFile());
    juce::StringArray connects;
    connects.addLines (trace.loadFileAsString());
    for (const auto& line : connects)
        EXPECT_FALSE (line.contains (".X11-unix") || line.contains ("htons(6000)")) << line;
}

INSTANTIATE_TEST_SUITE_P (Starts, StartWithoutDisplay, ::testing::ValuesIn (table),
                          [] (const ::testing::TestParamInfo<Start>& start) { return std::string (start.param.name); });
} // namespace
} // namespace start_without_display_table
