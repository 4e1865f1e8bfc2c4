// Runs an outside program for a test: started with an argument vector (never a
// shell), with the caller's environment plus the given variables, standard input
// from /dev/null and standard output and error together in a file of its own.
// The tests of the LV2 bundle run lv2_validate with it, the JACK tests a jackd.
#pragma once

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

class ChildProcess
{
public:
    ChildProcess() = default;
    ~ChildProcess(); // ends a program still running (SIGTERM, then SIGKILL)

    ChildProcess (const ChildProcess&) = delete;
    ChildProcess& operator= (const ChildProcess&) = delete;

    // The full path of a program found on PATH, or empty.
    static std::string findProgram (const std::string& name);

    // Starts the program, in the given working directory when one is given;
    // false when it could not be started.
    bool start (const std::vector<std::string>& arguments,
                const std::vector<std::pair<std::string, std::string>>& environment = {},
                const std::string& workingDirectory = {});

    bool isRunning();

    // Waits for the end: the exit code, or -1 when it did not end in time (it
    // keeps running) or ended by a signal.
    int wait (double timeoutSeconds);

    // SIGTERM, a short wait, then SIGKILL; the exit code as wait gives it.
    int stop();

    // What the program wrote to standard output and error so far.
    std::string output() const;

private:
    pid_t pid = -1;
    int exitCode = -1;
    std::string outputPath;
};

// Starts a program, waits for its end and answers its exit code (-1 when it did
// not end in time or could not start) and its output.
std::pair<int, std::string> runProgram (const std::vector<std::string>& arguments, double timeoutSeconds,
                                        const std::vector<std::pair<std::string, std::string>>& environment = {},
                                        const std::string& workingDirectory = {});
