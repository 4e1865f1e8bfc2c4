// The standalone application's holder of one processor, its audio device
// manager and the player between them, on the framework's holder: it restores
// the remembered audio set-up, input-mute choice and processor state from the
// application's properties file, starts audio, and stores them again when it
// goes. The processor comes from the deliverable's createPluginFilter.
//
// Devices come from ALSA and JACK. When the remembered or default device cannot
// be opened, the holder tries the default device of every other device type;
// when none opens, the application runs without audio and says why, once on
// standard error when its window shows (reportAudioDeviceProblem) and in the
// audio settings. libjack's own messages (a JACK server that is not running is
// looked for at every start) are dropped instead of reaching standard error.
// Message thread only; the processor runs on the device's audio thread.
#pragma once

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <memory>

class PluginStandalonePluginHolder : public juce::StandalonePluginHolder
{
public:
    // The settings stay the caller's; no preferred device, set-up or channel
    // configuration: the stored set-up or the system's default device is used.
    explicit PluginStandalonePluginHolder (juce::PropertySet* settingsToUse);
    ~PluginStandalonePluginHolder() override;

    // A new processor through the deliverable's factory (used by the reset).
    void createPlugin() override;

    // Why no audio device is open, naming each device type and what it said;
    // empty while a device is open.
    juce::String getAudioDeviceProblem() const;

    // The problem on standard error, once per process; nothing while a device is open.
    void reportAudioDeviceProblem() const;

    // The audio settings: the framework's device selector, the feedback-loop
    // mute where input and output meet, and above them a notice with the
    // problem while no device is open (component id "audioDeviceProblem").
    // Replaces the framework's dialog of the same name for the Options menu
    // and the muted-input notice.
    std::unique_ptr<juce::Component> createAudioSettingsComponent();
    void showAudioSettingsDialog();

    // The Options menu's "Load a saved state...": the framework's chooser titled
    // "Load a saved state" in the folder last used (any file name); the chosen
    // file is read as a state file, and what loadStateWithReport says about it
    // is shown in a message box of the same title. Asynchronous.
    void askUserToLoadStateWithReport();

    // Loads a state file into the processor; the text to tell the user: why
    // the file was not loaded, or which parts of its state could not be taken
    // (one line each). Empty when everything was taken.
    juce::String loadStateWithReport (const juce::File& file);

    // JACK runs every client at the server's one rate, yet before it opens
    // default devices the framework opens a throw-away client per candidate to
    // compare their rates. On a slow server one of those can time out, and the
    // framework then pairs the system's ports with another client's: the output
    // goes into another application, a channel short, and nothing says so.
    // nameJackDefaults names the type's default devices in the set-up for the
    // directions asked for, where the type is JACK (other types keep the
    // framework's pick, where comparing rates means something); true when a
    // name changed. keepJackDefaults opens those defaults in place of the open
    // device where it is JACK's and not them; true when it tried.
    static bool nameJackDefaults (const juce::AudioIODeviceType& type, juce::AudioDeviceManager::AudioDeviceSetup& setup,
                                  bool input, bool output);
    static bool keepJackDefaults (juce::AudioDeviceManager& devices, bool input, bool output, bool treatAsChosenDevice);

    // At a start, once the framework opened the remembered set-up or its own
    // pick: the JACK defaults unless the user chose the set-up in the audio
    // settings (noteUsersAudioSetup, which they call; kept in the settings
    // under usersAudioSetupKey). The framework's holder saves a set-up at
    // every exit, an empty one too, so a saved set-up alone is no choice.
    static bool keepJackDefaultsAtStart (juce::AudioDeviceManager& devices, const juce::PropertySet* settings, bool input,
                                         bool output);
    static bool isUsersAudioSetup (const juce::PropertySet* settings);
    static void noteUsersAudioSetup (juce::PropertySet* settings);
    static constexpr const char* usersAudioSetupKey = "audioSetupChosenByUser";

    // The id of the notice's label inside the audio settings.
    static constexpr const char* problemNoticeId = "audioDeviceProblem";

private:
    // After the framework's start: the default device of each other type, in
    // the framework's order, until one opens; otherwise the reasons.
    void openAnyDevice();

    juce::String devicesTried; // "ALSA: ...; JACK: ..." from the last failed search
};
