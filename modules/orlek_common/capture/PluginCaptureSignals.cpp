#include "capture/PluginCaptureSignals.h"

namespace
{
volatile std::sig_atomic_t captureStopSignal = 0;

// Every signal whose default action ends the process and that may come from
// outside while the run goes on: a user's kill, a job's timer, the CPU time
// limit. Each would otherwise end the run mid-write with its temporary files
// left behind.
constexpr int stoppingSignals[] = { SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGXCPU };
constexpr size_t stoppingSignalCount = std::size (stoppingSignals);

extern "C" void noteCaptureStopSignal (int signalNumber)
{
    if (captureStopSignal == 0)
        captureStopSignal = signalNumber;
}
} // namespace

PluginCaptureSignals::PluginCaptureSignals()
{
    static_assert (sizeof (previous) / sizeof (previous[0]) == stoppingSignalCount + 1);
    captureStopSignal = 0;

    struct sigaction action {};
    action.sa_handler = noteCaptureStopSignal;
    sigemptyset (&action.sa_mask);
    // No SA_RESTART: a wait that cannot end by itself (the open of a FIFO
    // nobody reads) is cut short by the signal.
    action.sa_flags = 0;
    for (size_t i = 0; i < std::size (stoppingSignals); ++i)
        sigaction (stoppingSignals[i], &action, &previous[i]);

    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset (&ignore.sa_mask);
    sigaction (SIGPIPE, &ignore, &previous[stoppingSignalCount]);
}

PluginCaptureSignals::~PluginCaptureSignals()
{
    for (size_t i = 0; i < std::size (stoppingSignals); ++i)
        sigaction (stoppingSignals[i], &previous[i], nullptr);
    sigaction (SIGPIPE, &previous[stoppingSignalCount], nullptr);
}

int PluginCaptureSignals::received() noexcept
{
    return captureStopSignal;
}

juce::String PluginCaptureSignals::getName (int signalNumber)
{
    switch (signalNumber)
    {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        case SIGUSR1: return "SIGUSR1";
        case SIGUSR2: return "SIGUSR2";
        case SIGALRM: return "SIGALRM";
        case SIGVTALRM: return "SIGVTALRM";
        case SIGXCPU: return "SIGXCPU";
        default: return "signal " + juce::String (signalNumber);
    }
}
