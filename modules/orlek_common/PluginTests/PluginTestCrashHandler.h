// The self-test runner's crash reporter and the single writer of its progress
// lines. Before every case the runner arms the running thread's CrashContext
// with the line and the one-case JUnit document that describe a crash of that
// case; if a fatal signal arrives, the signal handler writes them with nothing
// but open, write and close, then lets the signal end the process as it would
// have without it, so a driving script always finds a report.
//
// The runner owns its handler; the newest handler is the active one. The
// signal handlers, once installed, stay installed for the life of the process.
#pragma once

#include <atomic>
#include <csignal>
#include <cstddef>
#include <mutex>
#include <string>

class PluginTestCrashHandler
{
public:
    // Fixed buffers: the signal handler can neither allocate nor lock.
    struct CrashContext
    {
        bool armed;
        char crashLine[1024];
        std::size_t crashLineLength;
        char crashJunitXml[8192];
        std::size_t crashJunitXmlLength;
    };

    PluginTestCrashHandler();
    ~PluginTestCrashHandler();

    PluginTestCrashHandler (const PluginTestCrashHandler&) = delete;
    PluginTestCrashHandler& operator= (const PluginTestCrashHandler&) = delete;

    // Copies of the runner's paths, cut to 4095 bytes; empty means none.
    void setPaths (const std::string& junitPath, const std::string& logPath);

    // Installs handlePluginTestCrash for SIGABRT, SIGBUS, SIGFPE, SIGILL and
    // SIGSEGV, once per handler; a signal arriving while the handler runs on
    // the same thread waits until it has re-raised.
    void installSignalHandlers();

    // The calling thread's context.
    static CrashContext& getActiveCrashContext() noexcept;

    // A case starts on this thread: keeps its crash line and, when not empty,
    // its one-case crash document (cut to 1023 and 8191 bytes).
    static void arm (const std::string& crashLine, const std::string& crashJunitXml);
    static void disarm() noexcept;

    // The destination of every progress line: appended to the log file when one
    // is set and it opens, else written to standard output. Whole lines only.
    void writeProgressMessage (const std::string& line);

    // The signal handler.
    static void handlePluginTestCrash (int signalNumber, siginfo_t* info, void* machineContext);

    static constexpr const char* unattributedCrashLine = "TEST CRASH   [unattributed]\n";

private:
    char junitPath[4096];
    char logPath[4096];
    std::atomic<bool> installed { false };
    std::mutex progressMutex;
    // Claimed atomically (none to writing) so that two threads faulting at
    // once write one report; a fault while it is being written waits until it
    // is, a fault after that ends the process at once.
    enum ReportState : int
    {
        reportNone = 0,
        reportWriting = 1,
        reportWritten = 2
    };

    std::atomic<int> handled { reportNone };

    static std::atomic<PluginTestCrashHandler*> s_handlerInstance;
};
