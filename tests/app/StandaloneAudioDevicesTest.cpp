// The standalone application's audio devices, as a user meets them: with a JACK
// server running (a dummy one started here) it registers its ports there and
// audio flows through it; with no device at all it runs and says so once on
// standard error and in its audio settings.
#include "StandaloneProcess.h"

#include "DisplayRequired.h"
#include "ChildProcess.h"
#include "JackProbeClient.h"
#include "app/PluginStandalonePluginHolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <thread>
#include <unistd.h>
#include "ScopedProcessState.h"

namespace standalone_audio_devices_test
{
namespace
{
using testsupport::ScopedEnvironment;
using jack_probe::quietenLibjack;
using jack_probe::waitFor;

// An ALSA configuration whose default device is listed but cannot be opened.
const char* const unopenableAlsaDefault = R"(pcm.!default {
    type hw
    card 31
    hint {
        show on
        description "A card that is not there"
    }
}
)";

// Whether this machine offers a device the framework opens by default (JACK
// aside, which the tests point at a server that does not exist).
bool machineHasADevice()
{
    quietenLibjack();
    juce::AudioDeviceManager devices;
    devices.initialiseWithDefaultDevices (2, 2);
    return devices.getCurrentAudioDevice() != nullptr;
}
} // namespace

TEST (StandaloneAudioDevices, JackServerGetsThePortsAndAudioFlows)
{
    ASSERT_TRUE (testsupport::displayAvailable());
    const auto jackd = ChildProcess::findProgram ("jackd");
    if (jackd.empty())
        GTEST_SKIP() << "jackd is not installed (Debian jackd2): the JACK test runs a dummy server of its own";

    // A server of this test's own, found by the application through the
    // environment it inherits.
    const std::string server = "orlek-test-" + std::to_string (getpid());
    const ScopedEnvironment serverName ("JACK_DEFAULT_SERVER", server);
    ChildProcess jack;
    auto probe = jack_probe::startDummyServer (jack, jackd, server);
    ASSERT_NE (probe, nullptr) << "the dummy JACK server did not start:\n" << jack.output();

    // Twice: as on a machine without a sound card, and as on one whose ALSA
    // default device cannot be opened (JACK holds the card), where the
    // application must go on to JACK.
    for (const bool alsaDefaultFails : { false, true })
    {
        SCOPED_TRACE (alsaDefaultFails ? "ALSA default fails" : "no ALSA device");
        std::optional<StandaloneProcess> app;
        bool portsUp = false;

        // libjack gives up on a server that answers a client's opening later
        // than its own fixed socket time-out, and a starved machine can hold
        // the dummy server that long: the application then starts without
        // audio and says so. That start is the library's, not the one under
        // test, so it is tried again, a few times at most.
        for (int attempt = 1; attempt <= 3 && ! portsUp; ++attempt)
        {
            if (app.has_value())
            {
                const auto noDevice = app->finish (true);
                ASSERT_NE (noDevice.err.find ("No audio device could be opened"), std::string::npos)
                    << "the application registered no ports, yet opened a device:\n" << noDevice.err;
                ASSERT_TRUE (waitFor ([&] { return probe->countPorts (0) == 0; }, 10.0));
            }
            app.emplace();

            // The device input reaches the processor (no feedback-loop mute).
            app->getSettingsFile().getParentDirectory().createDirectory();
            {
                juce::PropertiesFile settings (app->getSettingsFile(), juce::PropertiesFile::Options());
                settings.setValue ("shouldMuteInput", false);
                ASSERT_TRUE (settings.save());
            }
            if (alsaDefaultFails)
            {
                ASSERT_TRUE (app->home.getChildFile (".asoundrc").replaceWithText (unopenableAlsaDefault));
            }

            app->start ({});
            portsUp = waitFor ([&] { return probe->countPorts (JackPortIsInput) == 2 && probe->countPorts (JackPortIsOutput) == 2; }, 60.0);
        }
        EXPECT_TRUE (portsUp) << "the application registered no ports";

        if (portsUp)
        {
            // The ports are there before the application's client is active.
            EXPECT_TRUE (waitFor ([&]
                                  {
                                      return probe->connectToApp();
                                  },
                                  30.0));

            // The engine's look-ahead holds the signal back for about 0.4 s.
            EXPECT_TRUE (waitFor ([&] { return probe->loudestHeard() > 0.01f; }, 30.0))
                << "nothing came back from the application; loudest " << probe->loudestHeard();
        }

        const auto result = app->finish (true);
        EXPECT_EQ (result.exitCode, 0) << result.err;
        EXPECT_EQ (result.err.find ("No audio device"), std::string::npos) << result.err;

        // The next run starts with nothing heard yet and the ports gone.
        ASSERT_TRUE (waitFor ([&] { return probe->countPorts (0) == 0; }, 10.0));
        probe->resetLoudest();
    }

    probe.reset();
    jack.stop();
}

TEST (StandaloneAudioDevices, WithoutADeviceItRunsAndSaysSoOnce)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    // No JACK server by that name: JACK has nothing to offer.
    const ScopedEnvironment serverName ("JACK_DEFAULT_SERVER", "orlek-absent-" + std::to_string (getpid()));
    if (machineHasADevice())
        GTEST_SKIP() << "this machine has an audio device the application would open";

    StandaloneProcess app;
    app.start ({ "--test" });
    ASSERT_TRUE (app.waitForWindow ("Orlek Gainwright", 30.0));
    const auto result = app.finish (true);
    EXPECT_EQ (result.exitCode, 0) << result.err;

    // One line, naming every device type and what each said.
    const std::string start = "No audio device could be opened (ALSA: ";
    const std::string end = "; JACK: no device found); the application runs without audio.\n";
    EXPECT_EQ (result.err.rfind (start, 0), 0u) << result.err;
    EXPECT_TRUE (result.err.size() > end.size() && result.err.compare (result.err.size() - end.size(), end.size(), end) == 0)
        << result.err;
    EXPECT_EQ (std::count (result.err.begin(), result.err.end(), '\n'), 1) << result.err;
}

// The same inside the process: the holder's audio settings show the problem
// above the device selector while no device is open.
TEST (StandaloneAudioDevices, AudioSettingsShowWhyNoDeviceIsOpen)
{
    const ScopedEnvironment serverName ("JACK_DEFAULT_SERVER", "orlek-absent-" + std::to_string (getpid()));
    PluginStandalonePluginHolder holder (nullptr);

    if (holder.deviceManager.getCurrentAudioDevice() != nullptr)
        GTEST_SKIP() << "this machine has an audio device the holder opened";

    const auto problem = holder.getAudioDeviceProblem();
    EXPECT_TRUE (problem.startsWith ("No audio device could be opened (ALSA: ")) << problem;
    EXPECT_TRUE (problem.contains ("; JACK: no device found)")) << problem;

    const auto settings = holder.createAudioSettingsComponent();
    auto* notice = dynamic_cast<juce::Label*> (settings->findChildWithID (PluginStandalonePluginHolder::problemNoticeId));
    ASSERT_NE (notice, nullptr);
    EXPECT_TRUE (notice->isVisible());
    EXPECT_EQ (notice->getText(), problem);
    EXPECT_GT (notice->getHeight(), 0);
}
} // namespace standalone_audio_devices_test
