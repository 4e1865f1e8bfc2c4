// The runner's start, its queue and the road of one case: start line and crash
// context, the body timed alone, the result, and the end-of-run check.
#include "PluginTests/PluginTests.h"

#include "PluginTests/PluginTest.h"
#include "app/PluginCommandLine.h"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <fstream>
#include <stdexcept>

namespace
{
// The number of workers when "--test-thread-count" is absent: half the
// physical cores, at least one.
int defaultThreadCount()
{
    // Integer division turns 8 cores into 4 workers and 1 core into 0, which max raises to 1.
    return std::max (1, juce::SystemStats::getNumPhysicalCpus() / 2);
}

// An option's text after "=", quotes removed and blanks trimmed.
juce::String optionValue (const char* option)
{
    // The first trim exposes quotes at the ends for unquoted to remove; the second drops blanks
    // that stood inside them.
    return getParam (option).trim().unquoted().trim();
}
} // namespace

PluginTests::PluginTests() = default;

PluginTests::~PluginTests()
{
    // Workers use the members, so they must finish before those go. A derived class has to join in
    // its own destructor, because by now its overrides are gone.
    joinPool();
}

void PluginTests::joinPool()
{
    if (pool != nullptr)
        pool->join();
}

//==============================================================================
void PluginTests::readOptions()
{
    testSubstr = optionValue ("--test-substr").toStdString();
    autoClose = hasBoolParam ("--test-auto-close");
    junitPath = optionValue ("--test-junit-path").toStdString();
    junitLogPath = junitPath.empty() ? std::string() : junitPath + ".log";

    if (! hasBoolParam ("--test-thread-count"))
    {
        threadCount = defaultThreadCount();
        return;
    }

    const auto value = optionValue ("--test-thread-count");
    // Text that does not start with a number gives 0, so "abc" is refused below just like "0" or
    // "-2".
    threadCount = value.getIntValue();

    // A pool without workers would leave every pooled case pending for ever, so
    // the run would never end; a count that is not a positive number is refused.
    if (threadCount < 1)
    {
        std::fprintf (stderr, "[PluginTests] Invalid --test-thread-count \"%s\": using 1 thread\n", value.toRawUTF8());
        threadCount = 1;
    }
}

void PluginTests::startRunner()
{
    crashHandler = std::make_unique<PluginTestCrashHandler>();
    pool = std::make_unique<boost::asio::thread_pool> (static_cast<std::size_t> (threadCount));

    crashHandler->setPaths (junitPath, junitLogPath);
    PluginTestCrashHandler::disarm();

    // The unnamed stream creates or empties the log and closes it at once, so lines of an earlier
    // run do not remain.
    if (! junitLogPath.empty())
        std::ofstream (junitLogPath, std::ios::binary | std::ios::trunc);

    // Comes last, so that a signal finds the paths already set.
    crashHandler->installSignalHandlers();
}

void PluginTests::queueSuites (const std::vector<Suite>& suites)
{
    for (const auto& suite : suites)
        suite (this);

    // Until the last suite has queued, an empty pending set may only mean that the workers are
    // faster than the queueing.
    setTestsQueued();
}

void PluginTests::start (const std::vector<Suite>& suites)
{
    // The order matters: the runner needs the thread count and paths, and queueing needs the
    // filter and the pool.
    readOptions();
    startRunner();
    queueSuites (suites);
}

//==============================================================================
void PluginTests::queueCase (std::string test, std::string subtest, std::function<void()> body, bool runNow)
{
    // A dropped case gets no id and no result, so it is absent from the report and its counts.
    if (! runNow && ! testSubstr.empty() && subtest.find (testSubstr) == std::string::npos)
        return;

    const int id = insertTest (test, subtest);

    {
        // The id must be pending before the case can run; otherwise a fast worker could erase it
        // first and the later insert would keep the run open for ever. The lock ends with this
        // block because runCase takes the same mutex.
        const std::lock_guard<std::mutex> lock (mutex);
        pendingTestIds.insert (id);
    }

    if (runNow)
    {
        runCase (test, subtest, id, body);
        return;
    }

    postCase (std::move (test), std::move (subtest), id, std::move (body));
}

void PluginTests::postCase (std::string test, std::string subtest, int id, std::function<void()> body)
{
    // The task owns its strings and body, since the caller's are gone by the time it runs. It
    // holds only a plain pointer to the runner, hence the join before destruction.
    boost::asio::post (*pool, [this, test = std::move (test), subtest = std::move (subtest), id, body = std::move (body)]
    {
        runCase (test, subtest, id, body);
    });
}

void PluginTests::runCase (const std::string& test, const std::string& subtest, int id,
                           const std::function<void()>& body)
{
    testRunning (test, subtest, id);
    // Started after the start line and the arming, so their cost is not counted.
    const auto start = juce::Time::getMillisecondCounter();

    // Only standard exceptions end a case as failed; anything else leaves the
    // case still armed and ends the process, which the crash handler reports.
    bool passed = true;
    std::string message;

    try
    {
        body();
    }
    catch (const std::exception& error)
    {
        // Recorded details win over what(). pluginTestRequire records none, so its text arrives
        // through what().
        const auto& details = PluginTest::lastErrorDetails();
        passed = false;
        message = details.empty() ? std::string (error.what()) : details;
    }

    // Unsigned subtraction survives a wrap of the 32-bit counter: from 4294967290 to 10 is 16 ms.
    const auto elapsed = static_cast<std::int64_t> (juce::Time::getMillisecondCounter() - start);
    testResult (test, subtest, id, passed, elapsed, std::move (message));

    // Left in place, these details would replace the message of a later case that fails with a
    // plain exception.
    PluginTest::lastErrorDetails().clear();
    PluginTestCrashHandler::disarm();
    // Last, because it may complete the run, and the report needs this case's result already
    // stored.
    caseFinished (id);
}

void PluginTests::caseFinished (int id)
{
    std::unique_lock<std::mutex> lock (mutex);
    // Erasing and testing under one lock means that of two workers ending together, only the later
    // one sees the set empty.
    pendingTestIds.erase (id);

    if (testsQueued && pendingTestIds.empty())
        completeRunLocked (lock);
}

void PluginTests::setTestsQueued()
{
    std::unique_lock<std::mutex> lock (mutex);
    testsQueued = true;

    // Covers a run whose cases all ended during queueing, and one where the filter left none.
    if (pendingTestIds.empty())
        completeRunLocked (lock);
}

void PluginTests::completeRunLocked (std::unique_lock<std::mutex>& lock)
{
    testsDone();

    if (! autoClose)
        return;

    // callSync waits for the message thread, which may itself be waiting for this mutex; holding
    // it here could block both for ever.
    lock.unlock();
    callSync ([] { juce::JUCEApplicationBase::quit(); });
}

//==============================================================================
int PluginTests::insertTest (std::string, std::string)
{
    // Distinct ids keep the pending set right even without the test window.
    return nextTestId++;
}

void PluginTests::testRunning (std::string test, std::string subtest, int)
{
    const auto qualified = formatQualifiedTestName (test, subtest);
    const auto threadTag = formatThreadTag();
    writeProgressMessage ("TEST START   " + threadTag + " " + qualified + "\n");

    // The crash line and document are built now, so that nothing has to be formatted once the
    // process is failing.
    PluginTestCrashHandler::arm ("TEST CRASH   " + threadTag + " " + qualified + "\n",
                                 junitPath.empty() ? std::string() : buildCrashJunitDocument (test, subtest));
}

void PluginTests::testResult (std::string test, std::string subtest, int, bool passed, std::int64_t elapsedMs,
                              std::string message)
{
    const std::lock_guard<std::mutex> lock (mutex);
    const auto line = std::string (passed ? "TEST PASS    " : "TEST FAIL    ") + formatThreadTag() + " "
                    + formatQualifiedTestName (test, subtest) + " (" + formatSeconds (elapsedMs) + "s)\n";

    results[test][subtest] = TestResult { passed, elapsedMs, std::move (message) };
    writeProgressMessage (line);
}

void PluginTests::writeProgressMessage (const std::string& line)
{
    if (crashHandler != nullptr)
    {
        crashHandler->writeProgressMessage (line);
        return;
    }

    std::fwrite (line.data(), 1, line.size(), stdout);
    std::fflush (stdout);
}

PluginTests::Results PluginTests::getResults() const
{
    // Copying under the lock lets the caller walk the results while workers add more.
    const std::lock_guard<std::mutex> lock (mutex);
    return results;
}

//==============================================================================
void PluginTests::callSync (const std::function<void()>& function)
{
    if (! function)
        throw std::bad_function_call();

    auto* messageManager = juce::MessageManager::getInstance();

    // Posting and then waiting here would block the very thread that has to run the call.
    if (messageManager->isThisTheMessageThread())
    {
        function();
        return;
    }

    juce::WaitableEvent finished;
    std::exception_ptr error;

    // The references to locals hold because this function does not return before the signal.
    const bool posted = juce::MessageManager::callAsync ([&function, &finished, &error]
    {
        try
        {
            function();
        }
        catch (...)
        {
            // The exception is carried back to the waiting thread instead of escaping into the
            // message loop.
            error = std::current_exception();
        }

        // Reached after success and failure alike; without it the caller would wait for ever.
        finished.signal();
    });

    // With the message loop gone nothing would ever run the call.
    if (! posted)
        throw std::runtime_error ("expected the message thread to accept the call");

    finished.wait();

    if (error != nullptr)
        std::rethrow_exception (error);
}
