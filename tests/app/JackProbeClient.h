// A JACK client for the tests that run the standalone application against a
// dummy JACK server of their own: it plays a signal into the application and
// hears what comes back.
#pragma once

#include "ChildProcess.h"

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace jack_probe
{
// libjack complains on standard error about every server it cannot reach.
inline void quietenLibjack()
{
    jack_set_error_function ([] (const char*) {});
    jack_set_info_function ([] (const char*) {});
}

template <typename Condition>
bool waitFor (Condition&& condition, double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
    return true;
}

// What the client plays: a steady 440 Hz sine at a quarter of full scale, or
// a programme that swells and falls back every 1.6 s with a quiet second every
// 6 s, so that histories and meters have something to show.
enum class ProbeSignal
{
    sine,
    programme
};

// A JACK client of the test's own: its signal out of "source", the loudest
// sample that reached "sink".
class ProbeClient
{
public:
    explicit ProbeClient (const std::string& server, ProbeSignal signalToPlay = ProbeSignal::sine) : signal (signalToPlay)
    {
        quietenLibjack(); // while the server is starting
        jack_status_t status {};
        client = jack_client_open ("orlek-probe", static_cast<jack_options_t> (JackNoStartServer | JackServerName),
                                   &status, server.c_str());
        if (client == nullptr)
            return;

        source = jack_port_register (client, "source", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        sink = jack_port_register (client, "sink", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback (client, &ProbeClient::process, this);
        active = source != nullptr && sink != nullptr && jack_activate (client) == 0;
    }

    ~ProbeClient()
    {
        if (client != nullptr)
        {
            if (active)
                jack_deactivate (client);
            jack_client_close (client);
        }
    }

    ProbeClient (const ProbeClient&) = delete;
    ProbeClient& operator= (const ProbeClient&) = delete;

    bool isActive() const { return active; }

    // The application's ports, input or output, under the name JACK gave its
    // client: "Orlek Gainwright", or with a number after it ("Orlek
    // Gainwright-01") where the server still held a client of that name, as a
    // loaded server may for a moment after the application closed a first one.
    std::vector<std::string> appPorts (unsigned long flags) const
    {
        std::vector<std::string> names;
        const char** ports = jack_get_ports (client, "^Orlek Gainwright(-[0-9]+)?:", JACK_DEFAULT_AUDIO_TYPE, flags);
        for (int i = 0; ports != nullptr && ports[i] != nullptr; ++i)
            names.emplace_back (ports[i]);
        jack_free (ports);
        std::sort (names.begin(), names.end());
        return names;
    }

    int countPorts (unsigned long flags) const { return static_cast<int> (appPorts (flags).size()); }

    // Every port the server holds, one a line, for a failure's message.
    std::string listAllPorts() const
    {
        std::string list;
        const char** ports = jack_get_ports (client, nullptr, nullptr, 0);
        for (int i = 0; ports != nullptr && ports[i] != nullptr; ++i)
            list += std::string (ports[i]) + "\n";
        jack_free (ports);
        return list.empty() ? "(none)\n" : list;
    }

    // The probe's source into each of the application's inputs and its first
    // output into the probe's sink.
    bool connectToApp()
    {
        const auto inputs = appPorts (JackPortIsInput);
        const auto outputs = appPorts (JackPortIsOutput);
        if (inputs.empty() || outputs.empty())
            return false;
        for (const auto& input : inputs)
            if (! connect ("orlek-probe:source", input.c_str()))
                return false;
        return connect (outputs.front().c_str(), "orlek-probe:sink");
    }

    // Connected (now or before); fails while the other client is not active yet.
    bool connect (const char* from, const char* to)
    {
        const int result = jack_connect (client, from, to);
        return result == 0 || result == EEXIST;
    }

    float loudestHeard() const { return loudest.load(); }
    void resetLoudest() { loudest.store (0.0f); }

private:
    static int process (jack_nframes_t frames, void* argument)
    {
        auto& self = *static_cast<ProbeClient*> (argument);
        auto* out = static_cast<float*> (jack_port_get_buffer (self.source, frames));
        const auto* in = static_cast<const float*> (jack_port_get_buffer (self.sink, frames));
        float peak = self.loudest.load (std::memory_order_relaxed);

        for (jack_nframes_t i = 0; i < frames; ++i)
        {
            out[i] = self.level() * std::sin (self.phase);
            self.phase = std::fmod (self.phase + 2.0f * 3.14159265f * 440.0f / 48000.0f, 2.0f * 3.14159265f);
            ++self.samplesPlayed;
            peak = std::max (peak, std::abs (in[i]));
        }

        self.loudest.store (peak, std::memory_order_relaxed);
        return 0;
    }

    float level() const
    {
        if (signal == ProbeSignal::sine)
            return 0.25f;

        const double seconds = static_cast<double> (samplesPlayed) / 48000.0;
        if (std::fmod (seconds, 6.0) < 1.0)
            return 0.01f;
        const double swell = std::sin (3.14159265 * seconds / 1.6);
        return static_cast<float> (0.3 * (0.15 + 0.85 * swell * swell));
    }

    const ProbeSignal signal;
    jack_client_t* client = nullptr;
    jack_port_t* source = nullptr;
    jack_port_t* sink = nullptr;
    bool active = false;
    float phase = 0.0f;
    std::uint64_t samplesPlayed = 0; // the process callback's own
    std::atomic<float> loudest { 0.0f };
};

// Starts a dummy JACK server of that name (48 kHz, 256-frame periods) as the
// child process jack and connects a client playing the signal to it; null when
// the server did not come up (jack.output() says why).
inline std::unique_ptr<ProbeClient> startDummyServer (ChildProcess& jack, const std::string& jackd, const std::string& server,
                                                      ProbeSignal signal = ProbeSignal::sine)
{
    // A client timeout far above the default half second: on a loaded machine
    // a client's handshake can take longer, the client then gives up while the
    // server still counts it, and every later client (the application's
    // own) is refused because the server cannot tell that lost one of it.
    if (! jack.start ({ jackd, "--no-realtime", "--timeout", "10000", "--name", server, "-d", "dummy", "-r", "48000", "-p", "256" }))
        return nullptr;

    std::unique_ptr<ProbeClient> probe;
    waitFor ([&]
             {
                 probe = std::make_unique<ProbeClient> (server, signal);
                 return probe->isActive() || ! jack.isRunning();
             },
             20.0);
    return probe->isActive() ? std::move (probe) : nullptr;
}
} // namespace jack_probe
