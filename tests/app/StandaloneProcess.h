// Runs the built standalone application as a child process for the command-line
// tests: an argument vector (no shell), its own HOME and XDG folders, a working
// directory, standard output and error captured in files, and its exit code.
#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <sys/types.h>
#include <vector>

class StandaloneProcess
{
public:
    struct Result
    {
        int exitCode = -1; // -1: did not end by itself in time (it was killed)
        std::string out;
        std::string err;
    };

    // A fresh home folder (HOME and the XDG folders inside it) and working
    // directory, removed with the object.
    StandaloneProcess();
    ~StandaloneProcess();

    // Starts the application and waits for it to end. Every time limit here is
    // multiplied by ORLEK_TEST_TIME_SCALE when set (a number of at least 1): a
    // sanitised build of the program runs many times slower.
    Result run (const std::vector<std::string>& arguments, double timeoutSeconds = 60.0);

    // Starts it and returns at once; finish() sends SIGTERM unless told not to
    // and waits for the end.
    void start (const std::vector<std::string>& arguments);
    Result finish (bool terminate, double timeoutSeconds = 60.0);

    // Sends the started process a signal; false when there is none to send it to.
    bool signal (int signalNumber) const;

    // True once the started process shows a window with this title.
    bool waitForWindow (const char* title, double timeoutSeconds) const;

    // The X window id of that window once it is shown; 0 when it did not come.
    unsigned long findShownWindow (const char* title, double timeoutSeconds) const;

    juce::File home;
    juce::File workingDirectory; // where the application starts; may be set before start()

    // A program that starts the application, with its options (say
    // "prlimit", "--nproc=1"): the application's path and arguments follow
    // them. Empty: the application is started itself.
    std::vector<std::string> launcher;

    juce::File getSettingsFile() const; // the application's properties file

private:
    juce::File root;
    pid_t pid = -1;
};
