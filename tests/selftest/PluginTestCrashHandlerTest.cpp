// Crashes in a child process: the driver runs a suite whose case faults, and
// the log, the JUnit file and the way the process ended are read back. The
// handler's own rules (one report, none once its runner is gone) are also
// checked in this process through a signal whose default action is to ignore it.
#include "SelfTestSupport.h"

#include "PluginTests/PluginTestCrashHandler.h"
#include "PluginTests/PluginTests.h"

#include <regex>

namespace plugin_test_crash_handler_test
{
using namespace selftest;

namespace
{
// Group 1 is the thread tag with its brackets and group 2 the qualified case name. Both patterns
// are used with regex_match, so a line with anything before or after them does not count.
const std::regex startLine (R"(TEST START   (\[thread=0x[0-9a-f]+\]) (.+))");
const std::regex crashLine (R"(TEST CRASH   (\[thread=0x[0-9a-f]+\]) (.+))");

// The log is not named separately: the tests find it at the JUnit path with ".log" appended. One
// thread is the default, so a suite gets concurrent workers only when a test asks for them.
std::vector<std::string> driverArguments (const char* suite, const TempFolder& folder, int threads = 1)
{
    return { "--unit-tests", "--test-auto-close", std::string ("--driver-suite=") + suite,
             "--test-thread-count=" + std::to_string (threads), "--test-junit-path=" + folder.path ("out.xml") };
}
// The crash lines in the driver's log.
int countCrashLines (const TempFolder& folder)
{
    // Only lines with a thread tag are counted; an "[unattributed]" crash line does not match the
    // pattern.
    int crashes = 0;
    for (const auto& line : splitLines (readWholeFile (folder.path ("out.xml.log"))))
        crashes += std::regex_match (line, crashLine) ? 1 : 0;
    return crashes;
}
} // namespace

// Three things must agree for each suite: the signal that ended the child, the two log lines and
// the JUnit document.
TEST (PluginTestCrashHandlerTest, FaultInACaseIsReportedAsThatCaseAndEndsWithItsSignal)
{
    struct Case
    {
        const char* suite;
        const char* subtest;
        // The two memory faults must end the child with SIGSEGV and the non-standard exception
        // with SIGABRT, so the reporting may not turn a crash into an ordinary exit.
        int signal;
    };
    const Case cases[] = {
        { "segv", "segmentation fault", SIGSEGV },
        { "throw-other", "non-standard exception", SIGABRT },
        { "segv-locked", "fault under the runner lock", SIGSEGV },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.suite);
        const TempFolder folder;
        const auto result = runDriver (folder, driverArguments (c.suite, folder), std::chrono::seconds (60));

        ASSERT_FALSE (result.timedOut);
        EXPECT_EQ (result.signal, c.signal);

        const auto lines = splitLines (readWholeFile (folder.path ("out.xml.log")));
        // Exactly a start line and a crash line are expected, so a result or summary line after
        // the crash would fail here. The assertion also guards the two indexed reads that follow.
        ASSERT_EQ (lines.size(), 2u);
        // The match objects point into the strings of the log lines, so those strings have to stay
        // alive and unchanged while the groups are read.
        std::smatch start, crash;
        ASSERT_TRUE (std::regex_match (lines[0], start, startLine)) << lines[0];
        ASSERT_TRUE (std::regex_match (lines[1], crash, crashLine)) << lines[1];
        // Equal tags show that the crash is attributed to the thread that started the case.
        EXPECT_EQ (start[1], crash[1]);
        EXPECT_EQ (crash[2], std::string ("Crash :: ") + c.subtest);

        // The expected text comes from the same builder, called here with the names of the case.
        // Its exact wording is pinned by the last test of this file.
        EXPECT_EQ (readWholeFile (folder.path ("out.xml")), PluginTests::buildCrashJunitDocument ("Crash", c.subtest));
    }
}

// With no report path there is no log file either, so the crash line has to follow the start line
// on standard output.
TEST (PluginTestCrashHandlerTest, WithoutJunitPathTheCrashLineGoesToStandardOutput)
{
    const TempFolder folder;
    const auto result = runDriver (folder, { "--unit-tests", "--driver-suite=segv" }, std::chrono::seconds (60));

    ASSERT_FALSE (result.timedOut);
    EXPECT_EQ (result.signal, SIGSEGV);
    const auto lines = splitLines (result.standardOutput);
    ASSERT_EQ (lines.size(), 2u);
    EXPECT_TRUE (std::regex_match (lines[1], crashLine)) << lines[1];
    // A report or log written to some default place in this folder would raise the count above
    // two.
    EXPECT_EQ (folder.get().getNumberOfChildFiles (juce::File::findFiles), 2); // the driver's two output files
}

TEST (PluginTestCrashHandlerTest, CrashOutsideAnyCaseIsUnattributedAndKeepsTheReport)
{
    const TempFolder folder;
    const auto junitPath = folder.path ("out.xml");
    // The file exists before the child starts, which makes an overwritten or emptied report
    // visible at the end.
    juce::File (junitPath).replaceWithText ("earlier report");

    const auto result = runDriver (folder, driverArguments ("unattributed", folder), std::chrono::seconds (60));

    ASSERT_FALSE (result.timedOut);
    EXPECT_EQ (result.signal, SIGSEGV);
    // The whole log is compared: with no case started there is no start line, only the
    // unattributed crash.
    EXPECT_EQ (readWholeFile (junitPath + ".log"), "TEST CRASH   [unattributed]\n");
    EXPECT_EQ (readWholeFile (junitPath), "earlier report");
}

// Two workers are needed here so that both cases can be in flight together. Only crash lines are
// counted, because the order and number of start lines are not what matters.
TEST (PluginTestCrashHandlerTest, TwoWorkersFaultingAtOnceWriteOneReport)
{
    const TempFolder folder;
    const auto result = runDriver (folder, driverArguments ("segv-twice", folder, 2), std::chrono::seconds (60));

    ASSERT_FALSE (result.timedOut);
    EXPECT_EQ (result.signal, SIGSEGV);

    EXPECT_EQ (countCrashLines (folder), 1);
}

TEST (PluginTestCrashHandlerTest, AFaultAfterTheReportEndsTheProcessAtOnce)
{
    const TempFolder folder;
    const auto result = runDriver (folder, driverArguments ("segv-after-report", folder), std::chrono::seconds (60));
    // The time is taken before any check so that their cost is not measured. It can be compared
    // with the number from the child's run because steady_clock on Linux has one origin for all
    // processes.
    const auto ended = std::chrono::duration_cast<std::chrono::microseconds> (std::chrono::steady_clock::now().time_since_epoch());

    ASSERT_FALSE (result.timedOut);
    EXPECT_EQ (result.signal, SIGSEGV);

    EXPECT_EQ (countCrashLines (folder), 1);

    // A handler that waited for a report nobody writes any more would hold the
    // process for its whole two-second wait; ending at once is far below that.
    const auto faulted = std::chrono::microseconds (std::stoll (readWholeFile (folder.path ("fault-time"))));
    // The measured span also includes the end of the child and the driver call noticing it. One
    // second leaves room for that and is still only half of the handler's wait.
    EXPECT_LT (ended - faulted, std::chrono::milliseconds (1000));
}

TEST (PluginTestCrashHandlerTest, SecondSignalAndSignalsAfterTheRunnerWriteNothing)
{
    const TempFolder folder;
    const auto logPath = folder.path ("crash.log");

    {
        // The inner scope ends the handler's life before the third signal below, which is how the
        // test reaches the state after the runner.
        PluginTestCrashHandler handler;
        handler.setPaths ({}, logPath);
        PluginTestCrashHandler::arm ("TEST CRASH   [thread=0x1] G :: S\n", {});

        // SIGURG is ignored by default, so the handler's re-raise returns here.
        PluginTestCrashHandler::handlePluginTestCrash (SIGURG, nullptr, nullptr);
        // The second call finds the same text still armed, yet the log must hold the line once:
        // one handler gives one report.
        PluginTestCrashHandler::handlePluginTestCrash (SIGURG, nullptr, nullptr);
        EXPECT_EQ (readWholeFile (logPath), "TEST CRASH   [thread=0x1] G :: S\n");
    }

    PluginTestCrashHandler::handlePluginTestCrash (SIGURG, nullptr, nullptr);
    EXPECT_EQ (readWholeFile (logPath), "TEST CRASH   [thread=0x1] G :: S\n");
    // The armed text is reached through static functions and not through the destroyed handler, so
    // it is cleared here lest it be met by a later test.
    PluginTestCrashHandler::disarm();
}

TEST (PluginTestCrashHandlerTest, ArmedTextsAreCutToTheirBuffers)
{
    // The crash line is 13 + 2000 + 1 = 2014 characters long and keeps 1023 of them; the document
    // keeps 8191 of its 9000. Too long a text is shortened, not refused.
    PluginTestCrashHandler::arm ("TEST CRASH   " + std::string (2000, 'x') + "\n", std::string (9000, 'y'));
    // This is a reference to the live context, so the checks after disarm see the cleared state
    // without fetching it again.
    const auto& context = PluginTestCrashHandler::getActiveCrashContext();

    EXPECT_TRUE (context.armed);
    EXPECT_EQ (context.crashLineLength, 1023u);
    EXPECT_EQ (context.crashLine[1022], 'x'); // the line feed is lost
    EXPECT_EQ (context.crashJunitXmlLength, 8191u);

    PluginTestCrashHandler::disarm();
    EXPECT_FALSE (context.armed);
    EXPECT_EQ (context.crashLineLength, 0u);
    EXPECT_EQ (context.crashJunitXml[0], '\0');
}

// The test name must be escaped in both attributes and in the failure text, and the subtest name
// likewise in its attribute and the text. The counts are fixed at one test and one failure.
TEST (PluginTestCrashHandlerTest, CrashDocumentNamesTheCaseEscaped)
{
    EXPECT_EQ (PluginTests::buildCrashJunitDocument ("T & U", "a<b"),
               "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
               "<testsuites id=\"Orlek Gainwright v6.1.6\" name=\"Orlek Gainwright v6.1.6\" tests=\"1\" failures=\"1\" time=\"0.000\">\n"
               "  <testsuite id=\"0\" name=\"Orlek Gainwright v6.1.6 :: T &amp; U\" tests=\"1\" failures=\"1\" time=\"0.000\">\n"
               "    <testcase id=\"0\" classname=\"Orlek Gainwright v6.1.6 :: T &amp; U\" name=\"a&lt;b\" time=\"0.000\">\n"
               "      <failure message=\"Crash\" type=\"CRASH\">Crash while running T &amp; U :: a&lt;b</failure>\n"
               "    </testcase>\n"
               "  </testsuite>\n"
               "</testsuites>\n");
}
} // namespace plugin_test_crash_handler_test
