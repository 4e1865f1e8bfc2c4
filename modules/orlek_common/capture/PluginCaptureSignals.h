// Stops a capture run cleanly when it is asked to end: while an object of this
// class lives, SIGINT, SIGTERM, SIGHUP and the other signals that would end
// the process from outside (SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGXCPU)
// only note the signal (the run looks at received() before every block and at
// each stage, drops its temporary files and keeps every earlier file), and
// SIGPIPE is ignored so that a stream nobody reads any more fails a write
// instead of ending the process. The run takes place inside the application's
// start-up, before the framework's own handling of these signals, which is
// put back afterwards.
#pragma once

#include <juce_core/juce_core.h>

#include <csignal>

class PluginCaptureSignals
{
public:
    PluginCaptureSignals();
    ~PluginCaptureSignals();

    PluginCaptureSignals (const PluginCaptureSignals&) = delete;
    PluginCaptureSignals& operator= (const PluginCaptureSignals&) = delete;

    // The first of the signals received since construction, 0 for none.
    static int received() noexcept;

    // "SIGINT", "SIGTERM", "SIGHUP", "SIGUSR1" and so on.
    static juce::String getName (int signalNumber);

private:
    struct sigaction previous[9] {}; // the stopping signals', then SIGPIPE's
};
