// Stops a capture run cleanly when it is asked to end: while an object of this
// class lives, every signal whose default action would end the process
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGPROF, SIGPWR, the
// real-time signals, ...) only notes the signal: the run looks at received()
// before every block and at each stage, drops its temporary files and keeps
// every earlier file. The signals a fault raises (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL, SIGTRAP, SIGABRT, SIGSYS) keep their own behaviour, and SIGKILL and
// SIGSTOP cannot be caught. SIGPIPE is ignored so that a stream nobody reads
// any more fails a write instead of ending the process, and a SIGXFSZ that the
// run's own write past a file size limit raises fails that write (which the
// run reports) rather than counting as a stop. The run takes place inside the
// application's start-up, before the framework's own handling of these
// signals, which is put back afterwards.
#pragma once

#include <juce_core/juce_core.h>

#include <csignal>
#include <vector>

class PluginCaptureSignals
{
public:
    PluginCaptureSignals();
    ~PluginCaptureSignals();

    PluginCaptureSignals (const PluginCaptureSignals&) = delete;
    PluginCaptureSignals& operator= (const PluginCaptureSignals&) = delete;

    // The first of the signals received since construction, 0 for none.
    static int received() noexcept;

    // The signals that stop a run: every one whose default action ends the
    // process, but those a fault raises, SIGKILL, SIGSTOP and SIGPIPE.
    static std::vector<int> getStoppingSignals();

    // "SIGINT", "SIGTERM", "SIGHUP", "SIGUSR1", "SIGRTMIN+3" and so on.
    static juce::String getName (int signalNumber);

private:
    std::vector<std::pair<int, struct sigaction>> previous; // every signal changed, as it was
};
