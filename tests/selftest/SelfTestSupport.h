// What the runner's tests share: a scratch folder, the command line the runner
// reads, whole-file reads, and the driver program started as a child process
// whose exit code or ending signal is read back.
#pragma once

#include "PluginTests/PluginTests.h"
#include "app/PluginCommandLine.h"
#include "app/PluginEdition.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace selftest
{
class TempFolder
{
public:
    TempFolder()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("orlek-selftest-" + juce::Uuid().toString()))
    {
        folder.createDirectory();
    }

    ~TempFolder() { folder.deleteRecursively(); }

    std::string path (const char* name) const { return folder.getChildFile (name).getFullPathName().toStdString(); }
    const juce::File& get() const noexcept { return folder; }

private:
    juce::File folder;
};

// The runner's command line for one test; the application edition, so that it is read.
class ScopedArguments
{
public:
    explicit ScopedArguments (const juce::StringArray& arguments)
    {
        PluginEdition::set (PluginEdition::application);
        PluginCommandLine::setArguments (arguments);
        PluginCommandLine::resetCachedPredicates();
    }

    ~ScopedArguments()
    {
        PluginCommandLine::setArguments ({});
        PluginCommandLine::resetCachedPredicates();
    }
};

inline std::string readWholeFile (const std::string& path)
{
    std::ifstream file (path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

inline std::vector<std::string> splitLines (const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream (text);
    for (std::string line; std::getline (stream, line);)
        lines.push_back (line);
    return lines;
}

struct ChildResult
{
    bool timedOut = false;
    bool exited = false;
    int exitCode = -1;
    int signal = 0;
    std::string standardOutput;
    std::string standardError;
};

// Starts the driver in folder with the arguments (no shell), its standard
// output and error in files there, and waits for its end (killed after timeout).
inline ChildResult runDriver (const TempFolder& folder, const std::vector<std::string>& arguments,
                              std::chrono::seconds timeout = std::chrono::seconds (300))
{
    const auto outPath = folder.path ("driver.stdout");
    const auto errPath = folder.path ("driver.stderr");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np (&actions, folder.get().getFullPathName().toRawUTF8());

    std::vector<std::string> argumentStrings { ORLEK_SELFTEST_DRIVER_PATH };
    argumentStrings.insert (argumentStrings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : argumentStrings)
        argv.push_back (argument.data());
    argv.push_back (nullptr);

    ChildResult result;
    pid_t pid = 0;
    const int spawnError = posix_spawn (&pid, ORLEK_SELFTEST_DRIVER_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);

    if (spawnError != 0)
    {
        ADD_FAILURE() << "could not start the driver: " << spawnError;
        return result;
    }

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;

    while (waitpid (pid, &status, WNOHANG) == 0)
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            result.timedOut = true;
            kill (pid, SIGKILL);
            waitpid (pid, &status, 0);
            break;
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }

    result.exited = WIFEXITED (status);
    result.exitCode = result.exited ? WEXITSTATUS (status) : -1;
    result.signal = WIFSIGNALED (status) ? WTERMSIG (status) : 0;
    result.standardOutput = readWholeFile (outPath);
    result.standardError = readWholeFile (errPath);
    return result;
}
// A runner that records the qualified name of every case it queues, in order,
// and signals when the run is complete.
class QueueRecorder : public PluginTests
{
public:
    int insertTest (std::string test, std::string subtest) override
    {
        names.push_back (formatQualifiedTestName (test, subtest));
        return PluginTests::insertTest (test, subtest);
    }

    void testsDone() override
    {
        PluginTests::testsDone();
        done.signal();
    }

    std::vector<std::string> names;
    juce::WaitableEvent done;
};

// Records every queued case and drops it instead of posting it to the pool:
// lists a suite without running a case.
class SuiteLister : public QueueRecorder
{
protected:
    void postCase (std::string, std::string, int id, std::function<void()>) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        pendingTestIds.erase (id);
    }
};

// The test run checks that a suite ran every case its registry queues
// (scripts/check-test-coverage.py): with ORLEK_SELFTEST_LISTING_DIR set, a
// listing test leaves the queued names there, one "group :: case" per line.
inline void writeListingIfAsked (const char* fileName, const std::vector<std::string>& names)
{
    const char* folder = std::getenv ("ORLEK_SELFTEST_LISTING_DIR");
    if (folder == nullptr || *folder == 0)
        return;
    std::ofstream out (std::string (folder) + "/" + fileName, std::ios::trunc);
    for (const auto& name : names)
        out << name << '\n';
    ASSERT_TRUE (out.good()) << "cannot write the listing " << fileName << " into " << folder;
}

} // namespace selftest
