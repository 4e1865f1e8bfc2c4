// The built-in self-test runner. Suites hand it cases with queueTest; it keeps
// the pending ones, runs them on its pool of worker threads (or at once on the
// calling thread), reports every start and result as a progress line, keeps
// each result, and once the last case has ended writes the JUnit XML report and
// the summary, sets the application's exit code and, on request, ends the
// program. A crash during a case is reported by its PluginTestCrashHandler.
//
// The test window (PluginTestGui) is the runner the editor shows under
// "--unit-tests"; it derives from this class, hands out the case ids and turns
// every event into a row change. Progress lines and reports: PluginTestReports.cpp.
//
// Threads: start, queueing and the cases that run at once are on the message
// thread; the pool's workers run every other case. mutex guards the pending
// set, the queued flag, the results and the window's rows; the crash handler's
// progress lock is only ever taken inside it.
#pragma once

#include "PluginTests/PluginTestCrashHandler.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace boost::asio
{
class thread_pool;
}

class PluginTests
{
public:
    struct TestResult
    {
        bool passed = false;
        std::int64_t elapsedMs = 0;
        std::string message; // empty for a passed case
    };

    // Test name, then subtest name, each in byte order.
    using Results = std::map<std::string, std::map<std::string, TestResult>>;

    // A suite's queue function: queues its cases on the runner.
    using Suite = std::function<void (PluginTests*)>;

    PluginTests();
    virtual ~PluginTests();

    PluginTests (const PluginTests&) = delete;
    PluginTests& operator= (const PluginTests&) = delete;

    //==============================================================================
    // Start, on the message thread.

    // Reads "--test-substr", "--test-thread-count", "--test-auto-close" and
    // "--test-junit-path" from the command line.
    void readOptions();

    // Makes the crash handler (the active one), the worker pool, the empty log
    // file, and installs the signal handlers.
    void startRunner();

    // Calls each suite's queue function in order, then setTestsQueued.
    void queueSuites (const std::vector<Suite>& suites);

    // The whole start: readOptions, startRunner, queueSuites.
    void start (const std::vector<Suite>& suites);

    //==============================================================================
    // What suites call.

    // Queues one case, or with runNow runs it on the calling thread before
    // returning (such a case is never filtered). Other cases whose subtest name
    // does not contain "--test-substr" are dropped.
    template <typename Body>
    void queueTest (std::string test, std::string subtest, Body body, bool runNow = false)
    {
        queueCase (std::move (test), std::move (subtest), std::function<void()> (std::move (body)), runNow);
    }

    // Queueing is over; completes the run when nothing is pending any more.
    void setTestsQueued();

    // Runs the function on the message thread and returns when it has finished;
    // directly when already there. An exception it throws is rethrown here.
    static void callSync (const std::function<void()>& function);

    //==============================================================================
    // Events; the test window overrides all but testsDone.

    // Registers a case and returns its id, distinct for every case of this runner.
    virtual int insertTest (std::string test, std::string subtest);
    // Prints the start line and arms the calling thread's crash context.
    virtual void testRunning (std::string test, std::string subtest, int id);
    // Records the result (a later one for the same names replaces it) and prints the result line.
    virtual void testResult (std::string test, std::string subtest, int id, bool passed, std::int64_t elapsedMs,
                             std::string message);
    // Writes the JUnit report and the summary and sets the exit code; mutex held.
    virtual void testsDone();

    //==============================================================================
    // Report building blocks (PluginTestReports.cpp).

    static std::string getAboutDesc();
    static std::string formatQualifiedTestName (const std::string& test, const std::string& subtest);
    static std::string formatThreadTag();
    static std::string formatSeconds (std::int64_t milliseconds);
    static std::string xmlEscape (const std::string& text);

    // The JUnit document of a set of results.
    static std::string buildJunitDocument (const Results& results);
    // The one-case document written when the process dies during that case.
    static std::string buildCrashJunitDocument (const std::string& test, const std::string& subtest);

    // Options as read.
    const std::string& getTestSubstr() const noexcept { return testSubstr; }
    int getThreadCount() const noexcept { return threadCount; }
    bool getAutoClose() const noexcept { return autoClose; }
    const std::string& getJunitPath() const noexcept { return junitPath; }
    const std::string& getJunitLogPath() const noexcept { return junitLogPath; }

    // A copy of the results, under mutex.
    Results getResults() const;

    // Sends one progress line to the crash handler's writer (standard output
    // while the runner has none).
    void writeProgressMessage (const std::string& line);

protected:
    // Hands a queued case to the worker pool. A runner that only lists the suite
    // overrides it; the case then stays pending until the override finishes it.
    virtual void postCase (std::string test, std::string subtest, int id, std::function<void()> body);

    // Waits until the pool has run every queued case; the window's destructor
    // calls it before its rows go. Idempotent.
    void joinPool();

    std::unique_ptr<PluginTestCrashHandler> crashHandler;
    mutable std::mutex mutex;
    std::unique_ptr<boost::asio::thread_pool> pool;
    std::set<int> pendingTestIds;
    bool testsQueued = false;
    Results results;
    std::string testSubstr;
    int threadCount = 1;
    bool autoClose = false;
    std::string junitPath;
    std::string junitLogPath;

private:
    void queueCase (std::string test, std::string subtest, std::function<void()> body, bool runNow);
    void runCase (const std::string& test, const std::string& subtest, int id, const std::function<void()>& body);

    // Removes a finished case and completes the run when it was the last one.
    void caseFinished (int id);
    void completeRunLocked (std::unique_lock<std::mutex>& lock);

    std::atomic<int> nextTestId { 0 };
};
