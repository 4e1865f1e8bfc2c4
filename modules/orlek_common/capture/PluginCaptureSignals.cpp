#include "capture/PluginCaptureSignals.h"

namespace
{
volatile std::sig_atomic_t captureStopSignal = 0;

constexpr int stoppingSignals[] = { SIGINT, SIGTERM, SIGHUP };

extern "C" void noteCaptureStopSignal (int signalNumber)
{
    if (captureStopSignal == 0)
        captureStopSignal = signalNumber;
}
} // namespace

PluginCaptureSignals::PluginCaptureSignals()
{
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
    sigaction (SIGPIPE, &ignore, &previous[3]);
}

PluginCaptureSignals::~PluginCaptureSignals()
{
    for (size_t i = 0; i < std::size (stoppingSignals); ++i)
        sigaction (stoppingSignals[i], &previous[i], nullptr);
    sigaction (SIGPIPE, &previous[3], nullptr);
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
        default: return "signal " + juce::String (signalNumber);
    }
}
