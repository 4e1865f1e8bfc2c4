/*
 * Finds an audio device for the standalone application and, when none opens, keeps the reasons for
 * the user. The framework's holder starts first; then a JACK device it picked is replaced by the
 * defaults unless the user chose the set-up, and the other device types are tried if nothing is
 * open. The settings dialog watches the device manager, refreshes its notice from the same problem
 * text that goes to standard error, and marks a set-up changed there as the user's, which the next
 * start reads. Saved states are loaded through a file chooser, with a report of what was not
 * taken.
 */
#include "app/PluginStandalonePluginHolder.h"

#include "processor/PluginStateFile.h"

#include <atomic>
#include <dlfcn.h>
#include <iostream>

namespace
{
// libjack keeps a pointer to this function, so it has to stay valid as long as the library is
// loaded.
void dropJackMessage (const char*) {}

// libjack writes to standard error whenever it looks for a server that is not
// running, which the device scan does at every start. Its messages are dropped
// before the scan; the holder says itself, once, when no device opens. The
// framework's JACK device installs its own handler when it opens one. The
// library stays loaded, as the framework keeps it too.
juce::PropertySet* quietenLibjack (juce::PropertySet* settings)
{
    // The static's initialiser runs once per process, however many holders are created. The
    // settings pass through unchanged, which lets the call stand in the constructor's initialiser
    // list, ahead of the device scan.
    static const bool done = []
    {
        // The versioned name is the one a plain runtime installation has; the bare name is the
        // fallback. Without either library there is nothing to quieten.
        void* library = dlopen ("libjack.so.0", RTLD_LAZY);
        if (library == nullptr)
            library = dlopen ("libjack.so", RTLD_LAZY);
        if (library == nullptr)
            return false;

        using SetHandler = void (*) (void (*) (const char*));
        for (const char* name : { "jack_set_error_function", "jack_set_info_function" })
            if (auto* setHandler = reinterpret_cast<SetHandler> (dlsym (library, name)))
                setHandler (dropJackMessage);
        return true;
    }();
    juce::ignoreUnused (done);
    return settings;
}

// The settings dialog's content: the problem notice, the feedback-loop mute and
// the framework's device selector, the notice following the device manager.
class AudioSettingsContent : public juce::Component,
                             private juce::ChangeListener
{
public:
    // The zeros are the smallest channel counts the selector accepts. MIDI inputs are offered in
    // any case, a MIDI output only if the processor produces MIDI.
    AudioSettingsContent (PluginStandalonePluginHolder& holderToUse, int maximumInputs, int maximumOutputs)
        : holder (holderToUse),
          selector (holder.deviceManager, 0, maximumInputs, 0, maximumOutputs, true,
                    holder.processor != nullptr && holder.processor->producesMidi(), true, false)
    {
        setOpaque (true);

        notice.setComponentID (PluginStandalonePluginHolder::problemNoticeId);
        notice.setJustificationType (juce::Justification::centredLeft);
        notice.setColour (juce::Label::backgroundColourId, juce::Colours::lightgoldenrodyellow);
        notice.setColour (juce::Label::textColourId, juce::Colours::black);
        addChildComponent (notice);

        muteButton.setClickingTogglesState (true);
        // The button works on the holder's own value, so a click mutes at once and also reaches
        // the notice in the main window.
        muteButton.getToggleStateValue().referTo (holder.shouldMuteInput);
        if (holder.getProcessorHasPotentialFeedbackLoop())
        {
            addAndMakeVisible (muteButton);
            addAndMakeVisible (muteLabel);
            muteLabel.attachToComponent (&muteButton, true);
        }

        addAndMakeVisible (selector);
        // Taken before listening starts, so that later changes are compared with the set-up the
        // dialog opened with.
        setUpOnOpening = setUpText (holder.deviceManager);
        holder.deviceManager.addChangeListener (this);
        setSize (500, 550);
        updateNotice();
    }

    ~AudioSettingsContent() override { holder.deviceManager.removeChangeListener (this); }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
    }

    void resized() override
    {
        // Placing the selector reports back through childBoundsChanged; the flag keeps that from
        // resizing this component in the middle of its own layout.
        const juce::ScopedValueSetter<bool> resizing (isResizing, true);
        auto area = getLocalBounds();
        const int itemHeight = selector.getItemHeight();

        if (notice.isVisible())
            notice.setBounds (area.removeFromTop (noticeLines * itemHeight).reduced (6, 4));

        if (muteButton.isVisible())
        {
            // The button starts half an item down and is one item high, so the row uses one and a
            // half items: with items of 24 it covers 12 to 36. The free 35 percent on the left is
            // where the attached label goes. fitToSelector adds the same height, and the two must
            // change together.
            auto row = area.removeFromTop (itemHeight);
            muteButton.setBounds (row.getX() + row.proportionOfWidth (0.35f), row.getY() + itemHeight / 2,
                                  row.proportionOfWidth (0.60f), itemHeight);
            area.removeFromTop (itemHeight / 2);
        }

        selector.setBounds (area);
    }

    // The selector changes its own height when its controls change, for example for another device
    // type; the dialog then grows or shrinks with it.
    void childBoundsChanged (juce::Component* child) override
    {
        if (! isResizing && child == &selector)
            fitToSelector();
    }

private:
    static constexpr int noticeLines = 3;

    void changeListenerCallback (juce::ChangeBroadcaster*) override
    {
        // A set-up chosen here is the user's (the framework's selector chooses
        // it for good); the device manager changes for other reasons too.
        if (const auto now = setUpText (holder.deviceManager); now.isNotEmpty() && now != setUpOnOpening)
            PluginStandalonePluginHolder::noteUsersAudioSetup (holder.settings.get());
        // Runs whether or not the set-up changed, because a device that opened or closed changes
        // the problem text.
        updateNotice();
    }

    // Empty while the device manager holds no explicitly chosen set-up, since createStateXml then
    // returns null. The caller does not take that as a choice.
    static juce::String setUpText (const juce::AudioDeviceManager& devices)
    {
        const auto xml = devices.createStateXml();
        return xml != nullptr ? xml->toString() : juce::String();
    }

    // Stays as it was at opening. Going from A to B marks the set-up as the user's, and going back
    // to A does not take the mark away.
    juce::String setUpOnOpening;

    void updateNotice()
    {
        const auto problem = holder.getAudioDeviceProblem();
        notice.setText (problem, juce::dontSendNotification);
        notice.setVisible (problem.isNotEmpty());
        // The height depends on whether the notice is visible, so this follows setVisible. setSize
        // lays nothing out when the size stays the same, hence the explicit resized() after it.
        fitToSelector();
        resized();
    }

    // With items of 24, the notice adds 72 and the mute row 36, so a selector 400 high gives a
    // component of 508.
    void fitToSelector()
    {
        const int itemHeight = selector.getItemHeight();
        const int extra = (notice.isVisible() ? noticeLines * itemHeight : 0)
                        + (muteButton.isVisible() ? itemHeight + itemHeight / 2 : 0);
        setSize (getWidth(), selector.getHeight() + extra);
    }

    // Declared before the selector, whose initialiser reads the device manager and processor
    // through it.
    PluginStandalonePluginHolder& holder;
    juce::AudioDeviceSelectorComponent selector;
    juce::Label notice;
    juce::Label muteLabel { "Feedback Loop:", "Feedback Loop:" };
    juce::ToggleButton muteButton { "Mute audio input" };
    bool isResizing = false;
};
} // namespace

// Quietening libjack is part of evaluating the base class's argument, so it happens before the
// framework's holder looks for devices. The false leaves the settings with the caller. The body
// runs when the framework has made its own attempt, and corrects or completes it.
PluginStandalonePluginHolder::PluginStandalonePluginHolder (juce::PropertySet* settingsToUse)
    : juce::StandalonePluginHolder (quietenLibjack (settingsToUse), false)
{
    keepJackDefaultsAtStart (deviceManager, settings.get(), getNumInputChannels() > 0, getNumOutputChannels() > 0);
    openAnyDevice();
}

bool PluginStandalonePluginHolder::isUsersAudioSetup (const juce::PropertySet* settings)
{
    // The framework's holder saves a set-up at every exit (an empty one when
    // nothing was chosen), so only the mark the audio settings leave makes one
    // the user's, whichever clients it names.
    return settings != nullptr && settings->getBoolValue (usersAudioSetupKey) && settings->getXmlValue ("audioSetup") != nullptr;
}

void PluginStandalonePluginHolder::noteUsersAudioSetup (juce::PropertySet* settings)
{
    if (settings != nullptr && ! settings->getBoolValue (usersAudioSetupKey))
        settings->setValue (usersAudioSetupKey, true);
}

bool PluginStandalonePluginHolder::keepJackDefaultsAtStart (juce::AudioDeviceManager& devices, const juce::PropertySet* settings,
                                                            bool input, bool output)
{
    // A set-up chosen by the user is not touched. The last argument is false so that the device
    // manager does not record this replacement as an explicit choice.
    return ! isUsersAudioSetup (settings) && keepJackDefaults (devices, input, output, false);
}

bool PluginStandalonePluginHolder::nameJackDefaults (const juce::AudioIODeviceType& type,
                                                     juce::AudioDeviceManager::AudioDeviceSetup& setup,
                                                     bool input, bool output)
{
    if (type.getTypeName() != "JACK")
        return false;

    bool renamed = false;
    // A direction that is not wanted, or that has no devices, keeps the name it had in the set-up.
    // The result is true if either direction was renamed.
    for (const bool isInput : { false, true })
    {
        const auto names = type.getDeviceNames (isInput);
        if (! (isInput ? input : output) || names.isEmpty())
            continue;

        // The default index is held within the list: with three names, -1 gives the first and 5
        // the last. The list is not empty here, so the limits are in order.
        const auto wanted = names[juce::jlimit (0, names.size() - 1, type.getDefaultDeviceIndex (isInput))];
        auto& name = isInput ? setup.inputDeviceName : setup.outputDeviceName;
        renamed = renamed || name != wanted;
        name = wanted;
    }
    return renamed;
}

bool PluginStandalonePluginHolder::keepJackDefaults (juce::AudioDeviceManager& devices, bool input, bool output,
                                                     bool treatAsChosenDevice)
{
    auto* type = devices.getCurrentDeviceTypeObject();
    auto setup = devices.getAudioDeviceSetup();
    // Only a device that is already open is replaced. If its names are the defaults already,
    // nothing is reopened and audio runs on without a break.
    if (type == nullptr || devices.getCurrentAudioDevice() == nullptr || ! nameJackDefaults (*type, setup, input, output))
        return false;

    // The error text is not passed on, and true means only that the change was tried. A caller
    // that needs an open device has to ask for the current one afterwards, as openAnyDevice does.
    devices.setAudioDeviceSetup (setup, treatAsChosenDevice);
    return true;
}

PluginStandalonePluginHolder::~PluginStandalonePluginHolder() = default;

// A virtual call made while the base class is being constructed does not reach this override. As
// it only forwards, the result is the same either way.
void PluginStandalonePluginHolder::createPlugin()
{
    juce::StandalonePluginHolder::createPlugin();
}

void PluginStandalonePluginHolder::openAnyDevice()
{
    // Reasons from an earlier search are cleared even when a device is open, so the problem text
    // cannot show outdated ones.
    devicesTried.clear();
    if (deviceManager.getCurrentAudioDevice() != nullptr)
        return;

    juce::StringArray reasons;

    for (auto* type : deviceManager.getAvailableDeviceTypes())
    {
        const auto name = type->getTypeName();

        // A type counts as empty only if it has neither outputs nor inputs; one direction is
        // enough to try it.
        if (type->getDeviceNames (false).isEmpty() && type->getDeviceNames (true).isEmpty())
        {
            reasons.add (name + ": no device found");
            continue;
        }

        // Opens the type's default devices unless it is already the current type;
        // the framework keeps the error to itself, so the set-up is asked for again.
        const bool input = getNumInputChannels() > 0, output = getNumOutputChannels() > 0;
        deviceManager.setCurrentAudioDeviceType (name, true);
        keepJackDefaults (deviceManager, input, output, true);
        if (deviceManager.getCurrentAudioDevice() != nullptr)
            return;

        // This second attempt is there for its error text, but it may also succeed, so the current
        // device is checked again before a reason is noted.
        auto setup = deviceManager.getAudioDeviceSetup();
        nameJackDefaults (*type, setup, input, output);
        const auto error = deviceManager.setAudioDeviceSetup (setup, true);
        if (deviceManager.getCurrentAudioDevice() != nullptr)
            return;

        reasons.add (name + ": " + (error.isNotEmpty() ? error : juce::String ("the device could not be opened")));
    }

    // Reached only when no type gave an open device, for example with "ALSA: no device found;
    // JACK: the device could not be opened".
    devicesTried = reasons.joinIntoString ("; ");
}

juce::String PluginStandalonePluginHolder::getAudioDeviceProblem() const
{
    if (deviceManager.getCurrentAudioDevice() != nullptr)
        return {};

    if (devicesTried.isNotEmpty())
        return "No audio device could be opened (" + devicesTried + "); the application runs without audio.";

    // A device that was open after the start leaves no reasons behind. If it closes later, only
    // this general sentence applies.
    return "No audio device is open; the application runs without audio.";
}

void PluginStandalonePluginHolder::reportAudioDeviceProblem() const
{
    static std::atomic<bool> reported { false };

    const auto problem = getAudioDeviceProblem();
    // The order of the tests matters: exchange runs only when there is a problem, so a call while
    // a device is open does not use up the single report. The flag is shared by all holders in the
    // process.
    if (problem.isNotEmpty() && ! reported.exchange (true))
        std::cerr << problem << std::endl;
}

// Needs a processor, which is used without a check. The main buses take precedence over the
// channel configuration: a stereo input bus gives 2 whatever the configuration says, and a missing
// bus leaves the configured number, or 0 without one.
std::unique_ptr<juce::Component> PluginStandalonePluginHolder::createAudioSettingsComponent()
{
    int maximumInputs = 0, maximumOutputs = 0;

    if (! channelConfiguration.isEmpty())
    {
        maximumInputs = juce::jmax (0, (int) channelConfiguration.getReference (0).numIns);
        maximumOutputs = juce::jmax (0, (int) channelConfiguration.getReference (0).numOuts);
    }
    if (auto* bus = processor->getBus (true, 0))
        maximumInputs = juce::jmax (0, bus->getDefaultLayout().size());
    if (auto* bus = processor->getBus (false, 0))
        maximumOutputs = juce::jmax (0, bus->getDefaultLayout().size());

    return std::make_unique<AudioSettingsContent> (*this, maximumInputs, maximumOutputs);
}

void PluginStandalonePluginHolder::showAudioSettingsDialog()
{
    juce::DialogWindow::LaunchOptions launch;
    // The dialog takes over the component. It must be set before the background colour is read
    // from it below.
    launch.content.setOwned (createAudioSettingsComponent().release());
    launch.dialogTitle = TRANS ("Audio/MIDI Settings");
    launch.dialogBackgroundColour = launch.content->getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
    launch.escapeKeyTriggersCloseButton = true;
    launch.useNativeTitleBar = true;
    launch.resizable = false;
    // Returns while the dialog is still open. Its content keeps a reference to this holder, which
    // has to outlive it.
    launch.launchAsync();
}

//==============================================================================
void PluginStandalonePluginHolder::askUserToLoadStateWithReport()
{
    // Kept in a member because the chooser must stay alive until its callback has run; a local one
    // would be destroyed when this method returns.
    stateFileChooser = std::make_unique<juce::FileChooser> (TRANS ("Load a saved state"), getLastFile(), getFilePatterns ({}));
    stateFileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                   [this] (const juce::FileChooser& chooser)
                                   {
                                       const auto file = chooser.getResult();
                                       // A cancelled chooser returns an empty file. The remembered
                                       // folder and the processor's state then stay as they are.
                                       if (file == juce::File())
                                           return;

                                       setLastFile (chooser);
                                       const auto report = loadStateWithReport (file);
                                       if (report.isNotEmpty())
                                           juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon,
                                                                                   TRANS ("Load a saved state"), report);
                                   });
}

juce::String PluginStandalonePluginHolder::loadStateWithReport (const juce::File& file)
{
    if (processor == nullptr)
        return TRANS ("There is no processor to load the state into.");

    juce::StringArray notTaken;
    // Two kinds of trouble are kept apart: a failed result returns its own message, while parts
    // that were not taken come from a load that succeeded and are listed below.
    if (const auto result = PluginStateFile::loadProcessorState (*processor, file, &notTaken); result.failed())
        return result.getErrorMessage();

    if (notTaken.isEmpty())
        return {};

    return TRANS ("The state was loaded, but not all of it could be taken:") + "\n\n" + notTaken.joinIntoString ("\n");
}
