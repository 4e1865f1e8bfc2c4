/*
 * Spawns a program with its output going to a temporary file, then polls for its end. A pid above
 * zero marks a child not yet reaped, and start(), stop() and the destructor all decide by it.
 * isRunning() reaps a finished child and stores its exit code; wait() repeats that call, and
 * stop() builds on wait(). The file outlasts the child, so output can still be read after the end,
 * and is removed with the object.
 */
#include "ChildProcess.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace
{
std::string makeOutputPath()
{
    const char* tmp = std::getenv ("TMPDIR");
    std::string pattern = std::string (tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/orlek-child-XXXXXX";
    // mkstemp writes the chosen name over the six X's, so it needs a writable, null-terminated
    // buffer.
    std::vector<char> name (pattern.begin(), pattern.end());
    name.push_back (0);
    const int fd = mkstemp (name.data());
    if (fd < 0)
        return {};
    close (fd);
    return name.data();
}
} // namespace

ChildProcess::~ChildProcess()
{
    if (pid > 0)
        stop();
    if (! outputPath.empty())
        unlink (outputPath.c_str());
}

std::string ChildProcess::findProgram (const std::string& name)
{
    const char* path = std::getenv ("PATH");
    std::stringstream folders (path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
    for (std::string folder; std::getline (folders, folder, ':');)
    {
        // An empty entry in PATH means the current directory: "/a::/b" searches /a, then ".", then
        // /b.
        const auto candidate = (folder.empty() ? std::string (".") : folder) + "/" + name;
        if (access (candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

bool ChildProcess::start (const std::vector<std::string>& arguments,
                          const std::vector<std::pair<std::string, std::string>>& environment,
                          const std::string& workingDirectory)
{
    // A child that has ended but has not been polled since still blocks a new start, because pid
    // is cleared only in isRunning() and stop().
    if (pid > 0 || arguments.empty())
        return false;

    // A second start reuses the same file, and O_TRUNC below drops the earlier output.
    if (outputPath.empty())
        outputPath = makeOutputPath();
    if (outputPath.empty())
        return false;

    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry)
    {
        const std::string text (*entry);
        bool replaced = false;
        // The "=" keeps longer names apart: a given PATH replaces "PATH=/bin" but leaves "PATHS=x"
        // in place.
        for (const auto& [name, value] : environment)
            replaced = replaced || text.rfind (name + "=", 0) == 0;
        if (! replaced)
            variables.push_back (text);
    }
    for (const auto& [name, value] : environment)
        variables.push_back (name + "=" + value);

    // posix_spawn wants pointers to non-const text. They point into these strings, so neither
    // vector of strings may change before the spawn.
    std::vector<std::string> argumentCopies (arguments);
    std::vector<char*> argv, envp;
    for (auto& a : argumentCopies)
        argv.push_back (a.data());
    argv.push_back (nullptr);
    for (auto& v : variables)
        envp.push_back (v.data());
    envp.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Has to follow the open of descriptor 1. Sharing that one open file gives both streams a
    // common write position, so neither overwrites the other.
    posix_spawn_file_actions_adddup2 (&actions, 1, 2);
    if (! workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np (&actions, workingDirectory.c_str());

    // Its own process group, so that stop() reaches helpers it starts as well.
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup (&attributes, 0);

    pid_t started = -1;
    // PATH is not searched here, so the first argument must be a path, such as findProgram()
    // returns.
    const int result = posix_spawn (&started, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy (&attributes);
    posix_spawn_file_actions_destroy (&actions);

    if (result != 0)
        return false;

    pid = started;
    exitCode = -1;
    return true;
}

bool ChildProcess::isRunning()
{
    if (pid <= 0)
        return false;

    int status = 0;
    const pid_t done = waitpid (pid, &status, WNOHANG);
    if (done == 0)
        return true;

    // An exit with 3 gives 3; death by a signal or a failed waitpid gives -1.
    exitCode = done == pid && WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    // Once reaped, the number may be given to another process, so it must not be signalled again.
    pid = -1;
    return false;
}

int ChildProcess::wait (double timeoutSeconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double> (timeoutSeconds);
    while (isRunning())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return -1;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    return exitCode;
}

int ChildProcess::stop()
{
    if (pid <= 0)
        return exitCode;

    // The negative number addresses the whole group, whose id is the child's pid because start()
    // asked for group 0.
    kill (-pid, SIGTERM);
    // A child that SIGTERM killed also gives -1, but isRunning() has then cleared pid and no
    // SIGKILL follows.
    if (wait (5.0) == -1 && pid > 0)
    {
        kill (-pid, SIGKILL);
        int status = 0;
        // SIGKILL cannot be caught or ignored, so this waits without a time limit and leaves no
        // zombie.
        waitpid (pid, &status, 0);
        pid = -1;
        exitCode = -1;
    }
    return exitCode;
}

std::string ChildProcess::output() const
{
    // Opened afresh for each call, so a running child's partial output can be read. Before the
    // first start the path is empty, the open fails and the text is empty.
    std::ifstream in (outputPath);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::pair<int, std::string> runProgram (const std::vector<std::string>& arguments, double timeoutSeconds,
                                        const std::vector<std::pair<std::string, std::string>>& environment,
                                        const std::string& workingDirectory)
{
    ChildProcess child;
    if (! child.start (arguments, environment, workingDirectory))
        return { -1, {} };

    const int code = child.wait (timeoutSeconds);
    // The code stays -1 even if the program answers SIGTERM with a normal exit, so a timeout
    // cannot pass for success.
    if (code == -1)
        child.stop();
    return { code, child.output() };
}
