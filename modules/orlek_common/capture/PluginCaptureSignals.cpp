#include "capture/PluginCaptureSignals.h"

#include <unistd.h>

namespace
{
volatile std::sig_atomic_t captureStopSignal = 0;
volatile pid_t captureProcess = 0;

extern "C" void noteCaptureStopSignal (int signalNumber, siginfo_t* info, void*)
{
    // The kernel sends SIGXFSZ to the process whose write went past its file
    // size limit, as from the process itself: that write fails, and the run
    // reports the file it could not write.
    if (signalNumber == SIGXFSZ && info != nullptr && info->si_code == SI_USER && info->si_pid == captureProcess)
        return;
    if (captureStopSignal == 0)
        captureStopSignal = signalNumber;
}

struct NamedSignal
{
    int number;
    const char* name;
};

// Every signal whose default action ends the process (with a core dump or
// without) and that may come from outside while the run goes on: a user's
// kill or Ctrl-C or Ctrl-\, a session's end, a job's timer or profiler, a
// CPU or file size limit, a power failure, a program's own use of a real-time
// signal. Each would otherwise end the run mid-write with its temporary files
// left behind.
constexpr NamedSignal namedStoppingSignals[] = {
    { SIGHUP, "SIGHUP" },   { SIGINT, "SIGINT" },       { SIGQUIT, "SIGQUIT" },     { SIGUSR1, "SIGUSR1" },
    { SIGUSR2, "SIGUSR2" }, { SIGALRM, "SIGALRM" },     { SIGTERM, "SIGTERM" },     { SIGSTKFLT, "SIGSTKFLT" },
    { SIGXCPU, "SIGXCPU" }, { SIGXFSZ, "SIGXFSZ" },     { SIGVTALRM, "SIGVTALRM" }, { SIGPROF, "SIGPROF" },
    { SIGIO, "SIGIO" },     { SIGPWR, "SIGPWR" },
};
} // namespace

std::vector<int> PluginCaptureSignals::getStoppingSignals()
{
    std::vector<int> signals;
    for (const auto& s : namedStoppingSignals)
        signals.push_back (s.number);
    // SIGRTMIN and SIGRTMAX as the C library gives them leave out the ones
    // it keeps for its threads.
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s)
        signals.push_back (s);
    return signals;
}

PluginCaptureSignals::PluginCaptureSignals()
{
    captureStopSignal = 0;
    captureProcess = ::getpid();

    struct sigaction action {};
    action.sa_sigaction = noteCaptureStopSignal;
    sigemptyset (&action.sa_mask);
    // No SA_RESTART: a wait that cannot end by itself (the open of a FIFO
    // nobody reads) is cut short by the signal.
    action.sa_flags = SA_SIGINFO;
    for (const int s : getStoppingSignals())
    {
        struct sigaction old {};
        if (sigaction (s, &action, &old) == 0)
            previous.emplace_back (s, old);
    }

    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset (&ignore.sa_mask);
    if (struct sigaction old {}; sigaction (SIGPIPE, &ignore, &old) == 0)
        previous.emplace_back (SIGPIPE, old);
}

PluginCaptureSignals::~PluginCaptureSignals()
{
    for (const auto& [s, old] : previous)
        sigaction (s, &old, nullptr);
}

int PluginCaptureSignals::received() noexcept
{
    return captureStopSignal;
}

juce::String PluginCaptureSignals::getName (int signalNumber)
{
    for (const auto& s : namedStoppingSignals)
        if (s.number == signalNumber)
            return s.name;
    if (signalNumber >= SIGRTMIN && signalNumber <= SIGRTMAX)
        return "SIGRTMIN+" + juce::String (signalNumber - SIGRTMIN);
    return "signal " + juce::String (signalNumber);
}
