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
#include <utility>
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
// Devices "system" (two channels each way) and "other" (one), all at 48 kHz,
// under a type of the given name. The first device made for the "system"
// output says it has no rates, as a JACK device whose client timed out does.
class OneTimeOutDeviceType : public juce::AudioIODeviceType
{
public:
    explicit OneTimeOutDeviceType (const juce::String& name) : juce::AudioIODeviceType (name) {}

    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool) const override { return { "system", "other" }; }
    int getDefaultDeviceIndex (bool) const override { return 0; }
    bool hasSeparateInputsAndOutputs() const override { return true; }

    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override
    {
        auto* fake = dynamic_cast<Device*> (device);
        return fake == nullptr ? -1 : getDeviceNames (asInput).indexOf (asInput ? fake->input : fake->output);
    }

    juce::AudioIODevice* createDevice (const juce::String& output, const juce::String& input) override
    {
        const bool timedOut = output == "system" && ! systemOutputMade;
        systemOutputMade = systemOutputMade || output == "system";
        return new Device (getTypeName(), output, input, timedOut);
    }

private:
    struct Device : juce::AudioIODevice
    {
        Device (const juce::String& type, const juce::String& out, const juce::String& in, bool noRates)
            : juce::AudioIODevice (out.isNotEmpty() ? out : in, type), output (out), input (in), timedOut (noRates) {}

        static juce::StringArray channels (const juce::String& device)
        {
            return device == "system" ? juce::StringArray { "1", "2" } : device.isEmpty() ? juce::StringArray() : juce::StringArray { "1" };
        }

        juce::StringArray getOutputChannelNames() override { return channels (output); }
        juce::StringArray getInputChannelNames() override { return channels (input); }
        juce::Array<double> getAvailableSampleRates() override { return timedOut ? juce::Array<double>() : juce::Array<double> { 48000.0 }; }
        juce::Array<int> getAvailableBufferSizes() override { return { 256 }; }
        int getDefaultBufferSize() override { return 256; }
        juce::String open (const juce::BigInteger& ins, const juce::BigInteger& outs, double, int) override
        {
            activeIns = ins;
            activeOuts = outs;
            isOpened = true;
            return {};
        }
        void close() override { isOpened = false; }
        bool isOpen() override { return isOpened; }
        void start (juce::AudioIODeviceCallback* callback) override
        {
            if (callback != nullptr)
                callback->audioDeviceAboutToStart (this);
            playing = callback;
        }
        void stop() override
        {
            if (auto* callback = std::exchange (playing, nullptr))
                callback->audioDeviceStopped();
        }
        bool isPlaying() override { return playing != nullptr; }
        juce::String getLastError() override { return {}; }
        int getCurrentBufferSizeSamples() override { return 256; }
        double getCurrentSampleRate() override { return 48000.0; }
        int getCurrentBitDepth() override { return 32; }
        juce::BigInteger getActiveOutputChannels() const override { return activeOuts; }
        juce::BigInteger getActiveInputChannels() const override { return activeIns; }
        int getOutputLatencyInSamples() override { return 0; }
        int getInputLatencyInSamples() override { return 0; }

        const juce::String output, input;
        const bool timedOut;
        bool isOpened = false;
        juce::BigInteger activeIns, activeOuts;
        juce::AudioIODeviceCallback* playing = nullptr;
    };

    bool systemOutputMade = false;
};
} // namespace

// A trial device that times out while the framework compares the defaults'
// rates makes it pair the system's inputs with another client's input. Under
// JACK the holder opens the defaults again, both ways; elsewhere the
// framework's pick stands.
TEST (StandaloneAudioDevices, JackKeepsItsDefaultsWhenATrialDeviceTimesOut)
{
    for (const auto* typeName : { "JACK", "ALSA" })
    {
        SCOPED_TRACE (typeName);
        const bool jack = juce::String (typeName) == "JACK";
        juce::AudioDeviceManager devices;
        devices.addAudioDeviceType (std::make_unique<OneTimeOutDeviceType> (typeName));
        ASSERT_EQ (devices.initialise (2, 2, nullptr, true), "");
        ASSERT_EQ (devices.getAudioDeviceSetup().outputDeviceName, "other"); // the framework's own pick

        EXPECT_EQ (PluginStandalonePluginHolder::keepJackDefaults (devices, true, true, false), jack);

        const auto setup = devices.getAudioDeviceSetup();
        EXPECT_EQ (setup.outputDeviceName, jack ? "system" : "other");
        EXPECT_EQ (setup.inputDeviceName, "system");
        ASSERT_NE (devices.getCurrentAudioDevice(), nullptr);
        EXPECT_EQ (devices.getCurrentAudioDevice()->getOutputChannelNames().size(), jack ? 2 : 1);
    }
}

// The framework's holder opens the set-up its settings remember and saves
// the open one at every exit, an empty one when nothing was chosen: the start
// after that keeps the JACK defaults as the first did. A set-up the user chose
// in the audio settings stands at every start.
TEST (StandaloneAudioDevices, JackKeepsItsDefaultsAtEveryStartUnlessTheUserChoseTheSetUp)
{
    juce::PropertySet settings;
    const auto start = [&settings] (const juce::String& chosen = {})
    {
        juce::AudioDeviceManager devices;
        devices.addAudioDeviceType (std::make_unique<OneTimeOutDeviceType> ("JACK"));
        const auto remembered = settings.getXmlValue ("audioSetup");
        EXPECT_EQ (devices.initialise (2, 2, remembered.get(), true), "");
        PluginStandalonePluginHolder::keepJackDefaultsAtStart (devices, &settings, true, true);
        const auto opened = devices.getAudioDeviceSetup().outputDeviceName;
        if (chosen.isNotEmpty())
        {
            auto setup = devices.getAudioDeviceSetup();
            setup.outputDeviceName = chosen;
            devices.setAudioDeviceSetup (setup, true);
            PluginStandalonePluginHolder::noteUsersAudioSetup (&settings);
        }
        settings.setValue ("audioSetup", devices.createStateXml().get());
        return opened;
    };

    EXPECT_EQ (start(), "system") << "first start";
    EXPECT_EQ (start(), "system") << "second start";
    EXPECT_EQ (start ("other"), "system") << "the start at which the user chose";
    EXPECT_EQ (start(), "other") << "the start after the user's choice";
}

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

    // What a run without the application's ports saw, for its failure message.
    const auto whyNoPorts = [&] (const StandaloneProcess& app)
    {
        const bool windowShown = app.findShownWindow ("Orlek Gainwright", 1.0) != 0;
        return std::string ("\n(its window ") + (windowShown ? "shown" : "not shown") + ")\nthe server's ports:\n"
             + probe->listAllPorts() + "the server said:\n" + jack.output();
    };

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
                const auto seen = whyNoPorts (*app);
                const auto noDevice = app->finish (true);
                ASSERT_NE (noDevice.err.find ("No audio device could be opened"), std::string::npos)
                    << "the application registered no ports, yet opened a device:\n" << noDevice.err << seen;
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
        EXPECT_TRUE (portsUp) << "the application registered no ports" << (portsUp ? "" : whyNoPorts (*app));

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
