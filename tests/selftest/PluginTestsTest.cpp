// The runner in this process: a synthetic suite through the pool, its JUnit
// document against a golden file, its progress lines, the filter, the check
// and its failure detail, the common registry's SQLite case.
#include "SelfTestSupport.h"

#include "PluginTests/PluginTest.h"
#include "PluginTests/PluginTests.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <map>
#include <regex>
#include <stdexcept>

namespace plugin_tests_test
{
using namespace selftest;

namespace
{
// The runner with fixed elapsed times per subtest, so that its document is
// reproducible, and a way to wait for the end of the run.
class RecordingRunner : public PluginTests
{
public:
    // The lookup goes by subtest name alone, so cases that share a name share a time: both "same"
    // cases get 61000 ms. A name that is not in the map keeps its measured time.
    void testResult (std::string test, std::string subtest, int id, bool passed, std::int64_t elapsedMs,
                     std::string message) override
    {
        const auto fixed = fixedElapsedMs.find (subtest);
        PluginTests::testResult (test, subtest, id, passed, fixed != fixedElapsedMs.end() ? fixed->second : elapsedMs,
                                 std::move (message));
    }

    // The base class finishes first and the signal comes last. A waiting test therefore wakes only
    // after the base's closing work is done and the count has been raised.
    void testsDone() override
    {
        PluginTests::testsDone();
        ++doneCount;
        done.signal();
    }

    // Returns false after 60 seconds without an end. The event resets itself when a wait succeeds,
    // so a second call after the same run would not return at once.
    bool waitUntilDone() { return done.wait (60000); }

    // Fill this before start: results look it up while the run is going on, with no lock of its
    // own.
    std::map<std::string, std::int64_t> fixedElapsedMs;
    // Atomic because the run may end on a worker thread while the test thread reads it. A value
    // above one would reveal a run that was ended twice.
    std::atomic<int> doneCount { 0 };

private:
    juce::WaitableEvent done;
};

void queueSyntheticSuite (PluginTests* tests)
{
    tests->queueTest ("Runner & Co", "pass", [] {});
    // The condition, path, line and function are passed as literals, not taken from this source,
    // so that edits here do not alter the golden document.
    tests->queueTest ("Runner & Co", "expect failure",
                      [] { PluginTest::expect (false, "a < b", "selftest/Synthetic.cpp", 7, "expectFailure"); });
    // The quotes, ampersand, apostrophes and angle brackets take the escaping through both a case
    // name and a failure message.
    tests->queueTest ("Runner & Co", "runtime error <&>",
                      [] { throw std::runtime_error ("expected \"quotes\" & 'apostrophes' <tags>"); });
    // The same names twice: both run, the result recorded last is reported.
    tests->queueTest ("Duplicate", "same", [] {});
    tests->queueTest ("Duplicate", "same", [] { throw std::runtime_error ("second"); });
    // The last argument makes the case run at once on the calling thread, although it is queued
    // last.
    tests->queueTest ("Alpha", "first", [] {}, true);
}

// Building the object performs the complete run. What is left afterwards is the folder with the
// report and log, the path and the thread tag, which the tests then compare.
struct SyntheticRun
{
    // The members are initialised in this order, and the path is built from the folder, so the
    // folder has to stay first. The object must be kept while its files are read.
    TempFolder folder;
    std::string junitPath = folder.path ("out.xml");
    // Taken on the thread that also calls start, so it is the tag a case run at once has to carry.
    std::string callingThreadTag = PluginTests::formatThreadTag();

    SyntheticRun()
    {
        // With a single worker the pooled cases run in the order they were queued, which the
        // progress-line test relies on.
        const ScopedArguments arguments (juce::StringArray { "--test-junit-path=" + juce::String (junitPath), "--test-thread-count=1" });
        RecordingRunner runner;
        // The times add up to 1500 + 1234 + 1 + 61000 + 0 = 63735 ms, with the shared name "same"
        // counted once. That is the 63.735s of the summary line.
        runner.fixedElapsedMs = { { "first", 0 }, { "same", 61000 }, { "expect failure", 1234 },
                                  { "pass", 1500 }, { "runtime error <&>", 1 } };
        runner.start ({ &queueSyntheticSuite });
        // These are EXPECT checks because the fatal ASSERT forms return from the function, which
        // GoogleTest does not allow in a constructor.
        EXPECT_TRUE (runner.waitUntilDone());
        EXPECT_EQ (runner.doneCount.load(), 1);
    }
};
} // namespace

TEST (PluginTestsTest, JunitDocumentOfASyntheticSuiteEqualsTheGoldenFile)
{
    const SyntheticRun run;
    // The folder macro has to expand to a string literal, since it is joined to the file name by
    // literal concatenation.
    EXPECT_EQ (readWholeFile (run.junitPath), readWholeFile (ORLEK_SELFTEST_GOLDEN_DIR "/junit-synthetic.xml"));
}

TEST (PluginTestsTest, ProgressLinesGoToTheLogInTheirFormats)
{
    const SyntheticRun run;
    const auto lines = splitLines (readWholeFile (run.junitPath + ".log"));
    // Six queued cases give a start and a result line each, which makes twelve, and the report
    // path and the summary follow.
    ASSERT_EQ (lines.size(), 14u);

    // The groups are the padded event word, the thread tag, the qualified name and the optional
    // time. The name is matched as short as possible; a greedy match would swallow the time and
    // leave the fourth group empty.
    const std::regex event (R"(TEST (START  |PASS   |FAIL   ) (\[thread=0x[0-9a-f]+\]) (.+ :: .+?)( \(\d+\.\d{3}s\))?)");
    std::map<std::string, std::string> startTags;
    std::vector<std::string> order;

    for (std::size_t i = 0; i < 12; ++i)
    {
        std::smatch match;
        ASSERT_TRUE (std::regex_match (lines[i], match, event)) << lines[i];
        const bool isStart = match[1] == "START  ";
        // A start line must have no time and a result line must have one.
        EXPECT_EQ (isStart, ! match[4].matched) << lines[i];

        // The two "same" cases share one entry. This works because the single worker logs the
        // first result before the second start overwrites the tag.
        if (isStart)
            startTags[match[3]] = match[2];
        else
            EXPECT_EQ (startTags[match[3]], match[2]) << "result and start on different threads: " << lines[i];

        // The case run at once runs on the calling thread while the worker
        // already runs the others: only the worker's order is fixed.
        if (match[3] != "Alpha :: first")
            order.push_back (std::string (match[1]).substr (0, 4) + " " + std::string (match[3]));
    }

    // The first check proves that the case run at once stayed on the calling thread, the second
    // that a pooled case did not.
    EXPECT_EQ (startTags["Alpha :: first"], run.callingThreadTag);
    EXPECT_NE (startTags["Runner & Co :: pass"], run.callingThreadTag);
    // "STAR" is the padded word START cut to four characters, as the loop stores it.
    const std::vector<std::string> expectedOrder {
        "STAR Runner & Co :: pass", "PASS Runner & Co :: pass",
        "STAR Runner & Co :: expect failure", "FAIL Runner & Co :: expect failure",
        "STAR Runner & Co :: runtime error <&>", "FAIL Runner & Co :: runtime error <&>",
        "STAR Duplicate :: same", "PASS Duplicate :: same",
        "STAR Duplicate :: same", "FAIL Duplicate :: same"
    };
    EXPECT_EQ (order, expectedOrder);
    EXPECT_NE (readWholeFile (run.junitPath + ".log").find (" Runner & Co :: pass (1.500s)\n"), std::string::npos);

    EXPECT_EQ (lines[12], "TEST JUNIT   " + run.junitPath);
    // Results replaced by a later one of the same names are not counted; times are summed.
    EXPECT_EQ (lines[13], "TEST SUMMARY tests=5 failures=3 time=63.735s");
}

TEST (PluginTestsTest, EmptyRunCompletesAtOnceWithAnEmptyDocument)
{
    const TempFolder folder;
    const auto junitPath = folder.path ("empty.xml");
    const ScopedArguments arguments (juce::StringArray { "--test-junit-path=" + juce::String (junitPath) });

    RecordingRunner runner;
    // With nothing queued the run ends inside start, so the count and the files are checked below
    // without waiting.
    runner.start ({});

    EXPECT_EQ (runner.doneCount.load(), 1);
    EXPECT_EQ (readWholeFile (junitPath),
               "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
               "<testsuites id=\"Orlek Gainwright v6.1.6\" name=\"Orlek Gainwright v6.1.6\" tests=\"0\" failures=\"0\" time=\"0.000\">\n"
               "</testsuites>\n");
    EXPECT_EQ (splitLines (readWholeFile (junitPath + ".log")).back(), "TEST SUMMARY tests=0 failures=0 time=0.000s");
}

// Each row calls readOptions directly and starts no run, so only the parsing is under test.
TEST (PluginTestsTest, OptionsAreReadOnlyWhenJoinedByEquals)
{
    struct Case
    {
        juce::StringArray arguments;
        std::string substr;
        int threads;
        bool autoClose;
        std::string junitPath;
    };
    // Half the physical cores, but at least one: 8 cores give 4 threads, and a single core gives 1
    // / 2 = 0, raised to 1.
    const int defaultThreads = std::max (1, juce::SystemStats::getNumPhysicalCpus() / 2);
    // The path row shows that outer spaces and quotes are stripped while the inner space stays. A
    // thread count is read up to its first non-digit, so "12abc" gives 12. A bare substring or
    // path option counts as empty, but a bare thread count gives one thread and not the default.
    const Case cases[] = {
        { {}, "", defaultThreads, false, "" },
        { { "--test-substr=Pass", "--test-thread-count=3", "--test-auto-close", "--test-junit-path= \"a b.xml\" " },
          "Pass", 3, true, "a b.xml" },
        { { "--test-substr", "--test-junit-path" }, "", defaultThreads, false, "" },
        { { "--test-thread-count=12abc" }, "", 12, false, "" },
        // No workers would leave the run pending for ever: one thread instead.
        { { "--test-thread-count", "4" }, "", 1, false, "" },
        { { "--test-thread-count=-2" }, "", 1, false, "" },
    };

    for (const auto& c : cases)
    {
        // The arguments are in force only while this object lives, so it has to exist before the
        // options are read.
        const ScopedArguments arguments (c.arguments);
        PluginTests runner;
        runner.readOptions();
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        EXPECT_EQ (runner.getTestSubstr(), c.substr);
        EXPECT_EQ (runner.getThreadCount(), c.threads);
        EXPECT_EQ (runner.getAutoClose(), c.autoClose);
        EXPECT_EQ (runner.getJunitPath(), c.junitPath);
        // The log path is derived from the report path and stays empty with it, so there is never
        // a file named just ".log".
        EXPECT_EQ (runner.getJunitLogPath(), c.junitPath.empty() ? "" : c.junitPath + ".log");
    }
}

TEST (PluginTestsTest, FilterMatchesSubtestNamesOnlyAndNeverCasesRunAtOnce)
{
    const TempFolder folder;
    const ScopedArguments arguments (juce::StringArray { "--test-substr=keep", "--test-junit-path=" + juce::String (folder.path ("f.xml")) });

    RecordingRunner runner;
    runner.start ({ [] (PluginTests* tests)
    {
        // Only this name contains "keep" as written. The next case differs in its capital letter,
        // the third has the word only in its group, and the last is exempt because it runs at
        // once.
        tests->queueTest ("Group", "keep me", [] {});
        tests->queueTest ("Group", "Keep me not", [] {});
        tests->queueTest ("keep group", "other", [] {});
        tests->queueTest ("Group", "at once", [] {}, true);
    } });
    ASSERT_TRUE (runner.waitUntilDone());

    const auto results = runner.getResults();
    // One group means that "keep group" left no entry at all, not even an empty one.
    ASSERT_EQ (results.size(), 1u);
    std::vector<std::string> subtests;
    for (const auto& [subtest, result] : results.at ("Group"))
        subtests.push_back (subtest);
    // The expected order is alphabetical and not the order of queueing, in which "keep me" comes
    // first.
    EXPECT_EQ (subtests, (std::vector<std::string> { "at once", "keep me" }));
}

TEST (PluginTestsTest, ExpectFailureDetailHasFourLinesAndExceptionTextOtherwise)
{
    // One thread makes both cases share a worker, without which the stale detail of the first
    // could not reach the second.
    const ScopedArguments arguments ({ "--test-thread-count=1" });
    RecordingRunner runner;
    runner.start ({ [] (PluginTests* tests)
    {
        // The expected line number is counted back from the comparison below, so adding or
        // removing a line between the two breaks the test. The function is reported as operator()
        // because the check sits in a lambda.
        tests->queueTest ("G", "check", [] { PLUGIN_TEST_EXPECT (2 + 2 == 5); });
        // Same worker, after a failed check: its own text, not the stale detail.
        tests->queueTest ("G", "plain", [] { throw std::runtime_error ("plain failure"); });
    } });
    ASSERT_TRUE (runner.waitUntilDone());

    const auto results = runner.getResults().at ("G");
    EXPECT_EQ (results.at ("check").message,
               std::string ("Test failure: 2 + 2 == 5\n  File: ") + __FILE__ + "\n  Line: " + std::to_string (__LINE__ - 8)
                   + "\n  Func: operator()\n");
    // The text is the bare exception message, with none of the File, Line and Func lines left by
    // the check before it.
    EXPECT_EQ (results.at ("plain").message, "plain failure");
    EXPECT_FALSE (results.at ("plain").passed);

    try
    {
        // Called directly, without the macro, so the path, line and function can be fixed values.
        // Should it return, FAIL on the next line reports that.
        PluginTest::expect (false, "x == y", "f.cpp", 3, "fn");
        FAIL() << "expect returned on a false condition";
    }
    catch (const std::runtime_error& error)
    {
        // The exception carries the condition alone, and the place of the failure is found only in
        // the separate detail text.
        EXPECT_STREQ (error.what(), "x == y");
        EXPECT_EQ (PluginTest::lastErrorDetails(), "Test failure: x == y\n  File: f.cpp\n  Line: 3\n  Func: fn\n");
    }
    // The detail stays set after the exception has been caught, so it is cleared to leave nothing
    // for later tests.
    PluginTest::lastErrorDetails().clear();
}

TEST (PluginTestsTest, CommonRegistryRunsTheSQLiteCaseAtOnceOnTheCallingThread)
{
    const TempFolder folder;
    // No product-independent case has "ZZZ" in its name, so the filter drops the pooled cases and
    // leaves the one it does not apply to.
    const ScopedArguments arguments (juce::StringArray { "--test-substr=ZZZ", "--test-junit-path=" + juce::String (folder.path ("s.xml")) });

    RecordingRunner runner;
    runner.start ({ &PluginTest::queueAllTests });
    // The count is read straight after start, without a wait, because a run with nothing left for
    // the pool has already ended by then.
    ASSERT_EQ (runner.doneCount.load(), 1);

    const auto results = runner.getResults();
    ASSERT_EQ (results.size(), 1u);
    EXPECT_TRUE (results.at ("SQLite test").at ("SQLite").passed);

    const auto lines = splitLines (readWholeFile (folder.path ("s.xml.log")));
    ASSERT_FALSE (lines.empty());
    // The tag is formed on this thread, so equality proves that the case ran on the caller.
    EXPECT_EQ (lines[0], "TEST START   " + PluginTests::formatThreadTag() + " SQLite test :: SQLite");
}

TEST (PluginTestsTest, FormatsAndEscaping)
{
    // Milliseconds become seconds with exactly three decimals, padded with zeros: 1 gives 0.001.
    // Minutes are not split off, so 61000 gives 61.000.
    const std::pair<std::int64_t, const char*> seconds[] = { { 0, "0.000" }, { 1, "0.001" }, { 1234, "1.234" },
                                                             { 1500, "1.500" }, { 61000, "61.000" } };
    for (const auto& [ms, text] : seconds)
        EXPECT_EQ (PluginTests::formatSeconds (ms), text);

    // All five reserved characters appear. The single &amp; for the ampersand shows that the
    // entities written for the others are not escaped a second time.
    EXPECT_EQ (PluginTests::xmlEscape ("<a href=\"x\">'&'</a>"), "&lt;a href=&quot;x&quot;&gt;&apos;&amp;&apos;&lt;/a&gt;");
    // Control characters, line feeds and multi-byte characters pass unchanged.
    EXPECT_EQ (PluginTests::xmlEscape ("\x01\n\xc3\xa9\t"), "\x01\n\xc3\xa9\t");
    EXPECT_EQ (PluginTests::getAboutDesc(), "Orlek Gainwright v6.1.6");
    EXPECT_EQ (PluginTests::formatQualifiedTestName ("T", "S"), "T :: S");
    // The first digit must not be zero, so the tag has neither leading zeros nor the value zero.
    EXPECT_TRUE (std::regex_match (PluginTests::formatThreadTag(), std::regex (R"(\[thread=0x[1-9a-f][0-9a-f]*\])")));
}
} // namespace plugin_tests_test
