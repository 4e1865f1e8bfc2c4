// The application's self-test mode through the driver, which shows the product
// processor's editor as the application does: the command-line table, the
// exit code and the JUnit report.
#include "SelfTestSupport.h"

#include <regex>

namespace self_test_mode_test
{
using namespace selftest;

namespace
{
// Returns the case names in document order, as the XML spells them: entities are not decoded. The
// pattern wants id, classname and name in that order, so a testcase element written otherwise is
// passed over and shows up as a missing name in the comparison.
std::vector<std::string> testcaseNames (const std::string& document)
{
    std::vector<std::string> names;
    // The raw string needs its own delimiter because the pattern itself holds a closing
    // parenthesis followed by a quote, which would end a plain one.
    const std::regex testcase (R"re(<testcase id="\d+" classname="[^"]*" name="([^"]*)")re");
    for (std::sregex_iterator it (document.begin(), document.end(), testcase), end; it != end; ++it)
        names.push_back ((*it)[1]);
    return names;
}
} // namespace

// Each row runs the driver once and checks exit code, report and log together. The mixed suite
// queues five cases, but the two called "same" share group and name and count once, hence tests=4.
// Its names are expected sorted by group, then case: Duplicate before Runner, whatever the queue
// order. The failed expectation and the thrown runtime_error make failures=2 and exit code 1.
TEST (SelfTestModeTest, CommandLineTable)
{
    struct Case
    {
        std::vector<std::string> options;
        std::vector<std::string> testcases;
        // Only the start of the last log line; it stops at "time=" because the duration differs
        // from run to run.
        std::string summary;
        int exitCode;
    };
    const Case cases[] = {
        { { "--null-unit-tests" }, { "Null" }, "TEST SUMMARY tests=1 failures=0 time=", 0 },
        // The filter drops every pooled case; the case run at once still runs.
        { { "--test-substr=ZZZ" }, { "SQLite" }, "TEST SUMMARY tests=1 failures=0 time=", 0 },
        { { "--driver-suite=mixed", "--test-thread-count=1" }, { "same", "expect failure", "pass", "runtime error" },
          "TEST SUMMARY tests=4 failures=2 time=", 1 },
        { { "--driver-suite=pass" }, { "pass" }, "TEST SUMMARY tests=1 failures=0 time=", 0 },
        // The plug-in edition's own program ends with the suite's outcome too.
        { { "--driver-edition=plugin", "--driver-suite=mixed", "--test-thread-count=1" },
          { "same", "expect failure", "pass", "runtime error" }, "TEST SUMMARY tests=4 failures=2 time=", 1 },
        { { "--driver-edition=plugin", "--driver-suite=pass" }, { "pass" }, "TEST SUMMARY tests=1 failures=0 time=", 0 },
    };

    for (const auto& c : cases)
    {
        std::string trace;
        for (const auto& option : c.options)
            trace += option + " ";
        SCOPED_TRACE (trace);
        // A new folder for each row, so a report or log left by an earlier row cannot satisfy the
        // checks.
        const TempFolder folder;
        auto arguments = c.options;
        arguments.insert (arguments.end(), { "--unit-tests", "--test-auto-close", "--test-junit-path=" + folder.path ("out.xml") });
        const auto result = runDriver (folder, arguments);

        // These two assertions end the whole test, later rows included: a killed child has no exit
        // code, and its files may be incomplete.
        ASSERT_FALSE (result.timedOut);
        ASSERT_TRUE (result.exited) << "signal " << result.signal;
        EXPECT_EQ (result.exitCode, c.exitCode);
        EXPECT_EQ (testcaseNames (readWholeFile (folder.path ("out.xml"))), c.testcases);

        const auto log = splitLines (readWholeFile (folder.path ("out.xml.log")));
        // Must come before the next check: size() is unsigned, so size() - 2 would wrap round on a
        // log of fewer than two lines.
        ASSERT_GE (log.size(), 2u);
        EXPECT_EQ (log[log.size() - 2], "TEST JUNIT   " + folder.path ("out.xml"));
        // rfind with position 0 can match only at the very start, so a result of 0 means "begins
        // with".
        EXPECT_EQ (log.back().rfind (c.summary, 0), 0u) << log.back();
        EXPECT_TRUE (result.standardOutput.empty()) << result.standardOutput;
    }
}

TEST (SelfTestModeTest, UnwritableJunitPathReportsOnStandardStreams)
{
    const TempFolder folder;
    // The parent folder is never created, so opening a file there fails.
    const auto junitPath = folder.path ("missing-folder/out.xml");
    const auto result = runDriver (folder, { "--unit-tests", "--test-auto-close", "--test-substr=ZZZ",
                                             "--test-junit-path=" + junitPath });

    ASSERT_TRUE (result.exited);
    // The exit code follows the outcome of the cases: one passed, so it stays 0 although the
    // report was not written.
    EXPECT_EQ (result.exitCode, 0);
    EXPECT_NE (result.standardError.find ("[PluginTests] Failed to write JUnit XML: " + junitPath + "\n"), std::string::npos)
        << result.standardError;
    // The log cannot be written either: progress lines and the document go to standard output.
    EXPECT_NE (result.standardOutput.find ("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"), std::string::npos);
    // The pattern is searched for anywhere in the text, so the progress lines around the document
    // do not disturb it.
    EXPECT_EQ (testcaseNames (result.standardOutput), std::vector<std::string> { "SQLite" });
    EXPECT_EQ (result.standardOutput.find ("TEST JUNIT"), std::string::npos);
    EXPECT_EQ (splitLines (result.standardOutput).back().rfind ("TEST SUMMARY tests=1 failures=0 time=", 0), 0u);
}
} // namespace self_test_mode_test
