/*
 * Takes the standalone program from its command line to its exit. initialise works through steps
 * that can each end the run early, then builds the window, applies the preset options to the
 * processor inside it and shows it. The processor is reached from the window through its holder,
 * and each getter on that path answers null when the link before it is missing. The close button
 * and the quit signals both lead to systemRequestedQuit, which saves the state before it stops the
 * message loop; shutdown then takes the window down before the properties file is written.
 */
#include "app/PluginStandaloneFilterApp.h"

#include "app/PluginCommandLine.h"
#include "app/PluginDisplayCheck.h"
#include "files/PluginXmlReader.h"
#include "processor/PluginAudioProcessor.h"
#include "processor/PluginParameterTraits.h"
#include "processor/PluginStateFile.h"
#include "settings/PluginGlobalsStorage.h"

#include <atomic>
#include <csignal>
#include <cstdio>

namespace
{
// SIGTERM (a session ending, a kill) and SIGINT ask to quit like the close
// button: the handler only raises a flag, a message-thread timer acts on it.
std::atomic<bool> quitSignalled { false };

// A signal can interrupt any code, even an allocation or a held lock, so the handler must do no
// more than this atomic store. It has C linkage because sigaction takes a C function.
extern "C" void onQuitSignal (int)
{
    quitSignalled.store (true);
}

const char* const applicationName = "Orlek Gainwright";
const char* const applicationVersion = "6.1.6";

// A static inside the function is built at its first use, so setCaptureHook also works when it is
// called while another file's static objects are being initialised.
PluginStandaloneFilterApp::CaptureHook& captureHook()
{
    static PluginStandaloneFilterApp::CaptureHook hook;
    return hook;
}

void writeAll (std::FILE* stream, const juce::String& text)
{
    // The length passed on is in UTF-8 bytes, not characters: "é" is one character but two bytes.
    const auto utf8 = text.toStdString();
    std::fwrite (utf8.data(), 1, utf8.size(), stream);
    std::fflush (stream);
}
} // namespace

// Carries a quit signal over to the message thread, where saving state and closing windows are
// allowed. Creating it installs the handlers and starts the polling.
class PluginStandaloneFilterApp::QuitSignalWatcher : public juce::Timer
{
public:
    QuitSignalWatcher()
    {
        // The braces zero the structure, so sa_flags holds no option left over from the stack.
        struct sigaction action {};
        action.sa_handler = onQuitSignal;
        sigemptyset (&action.sa_mask);
        sigaction (SIGTERM, &action, nullptr);
        sigaction (SIGINT, &action, nullptr);
        startTimer (pollIntervalMs);
    }

    void timerCallback() override
    {
        // Reading and clearing in one step means a signal that arrives in between is not lost.
        // Several signals within one interval become a single quit request.
        if (quitSignalled.exchange (false))
            if (auto* app = juce::JUCEApplicationBase::getInstance())
                app->systemRequestedQuit();
    }

private:
    static constexpr int pollIntervalMs = 50;
};

//==============================================================================
void PluginStandaloneFilterApp::setCaptureHook (CaptureHook hook) { captureHook() = std::move (hook); }
const PluginStandaloneFilterApp::CaptureHook& PluginStandaloneFilterApp::getCaptureHook() { return captureHook(); }

PluginStandaloneFilterApp::PluginStandaloneFilterApp()
{
    // Engines built from now on share this manager: one palette for every window.
    g_lookAndFeelManager = &lookAndFeelManager;
}

PluginStandaloneFilterApp::~PluginStandaloneFilterApp()
{
    // Cleared only while it still points at this object's manager, so a manager that someone else
    // has set since then stays in use.
    if (g_lookAndFeelManager == &lookAndFeelManager)
        g_lookAndFeelManager = nullptr;

    // The window goes before the properties because its holder was built with the pointer from
    // getUserSettings. After a normal shutdown the window is already gone and this does nothing.
    mainWindow.reset();
    appProperties.reset();
}

const juce::String PluginStandaloneFilterApp::getApplicationName() { return applicationName; }
const juce::String PluginStandaloneFilterApp::getApplicationVersion() { return applicationVersion; }
bool PluginStandaloneFilterApp::moreThanOneInstanceAllowed() { return true; }
void PluginStandaloneFilterApp::anotherInstanceStarted (const juce::String&) {}

// Reads JUCE's own array, so a list given to PluginCommandLine::setArguments does not show up
// here, although isCapture does follow it.
juce::ArgumentList PluginStandaloneFilterApp::makeArgumentList() const
{
    return juce::ArgumentList (juce::String(), getCommandLineParameterArray());
}

// quit only asks the message loop to stop and comes back at once, so a caller has to return right
// after this.
void PluginStandaloneFilterApp::endRun (int exitCode)
{
    setApplicationReturnValue (exitCode);
    quit();
}

//==============================================================================
void PluginStandaloneFilterApp::initialise (const juce::String&)
{
    // Before anything makes the framework's desktop: without DISPLAY it would
    // connect to the server at ":0", if only to reset the look-and-feel at the end.
    PluginDisplayCheck::keepOffAnyServerWithoutDisplay();

    const auto arguments = makeArgumentList();
    const auto options = getPublicCommandLineOptions (arguments);

    // Answered before prepareStandaloneApp and before any processor or window exists, so help also
    // works without a display.
    if (options.showHelp)
    {
        writeAll (stdout, getPublicCommandLineHelpText());
        endRun (0);
        return;
    }

    prepareStandaloneApp (arguments);

    // Runs ahead of the display check, so a job such as the parameter dump needs no screen.
    if (int code = 0; runStandaloneCommandLineHandler (arguments, code))
    {
        endRun (code);
        return;
    }

    // isCapture is asked first, so an override of the handler runs in capture mode only. When it
    // answers false, start-up carries on to the window.
    if (int code = 0; isCapture() && runStandaloneCaptureHandler (arguments, code))
    {
        endRun (code);
        return;
    }

    // Installed only now, so during the short runs above the signals keep the action they had
    // before. Runs without a window still get it, because the next test comes later.
    quitSignalWatcher = std::make_unique<QuitSignalWatcher>();

    // Returns without endRun, so the message loop keeps running. An override that answers false
    // must see to it that the run ends.
    if (! shouldShowStandaloneWindow (arguments))
        return;

    if (const auto missing = PluginDisplayCheck::describeMissing(); missing.isNotEmpty())
    {
        writeAll (stderr, "No display to open the window on: " + missing + ".\n");
        endRun (1);
        return;
    }

    juce::String error;

    // mainWindow is protected, so a derived class may have filled it already; then neither
    // afterCreateWindow nor the preset options are run here.
    if (mainWindow == nullptr)
    {
        mainWindow = createWindow();
        juce::LookAndFeel::setDefaultLookAndFeel (lookAndFeelManager.getType (3));
        afterCreateWindow (arguments);
        // The hook is asked a second time: its first answer decided on help and decides on the
        // exit after saving, this one is what gets applied. An override should give the same
        // answer both times.
        error = applyPublicCommandLineOptions (getPublicCommandLineOptions (arguments));

        if (error.isNotEmpty())
            mainWindow.reset();
    }

    if (error.isNotEmpty())
    {
        writeAll (stderr, error);
        endRun (1);
        return;
    }

    // A saved state is the whole job: the window was needed for its processor only.
    if (options.savePresetPath.isNotEmpty())
    {
        endRun (0);
        return;
    }

    showMainWindow (arguments);

}

// The first showing also styles the window beforehand and runs the audio report and
// afterShowWindow once it is up. A later call only restores the window and brings it to the front.
void PluginStandaloneFilterApp::showMainWindow (const juce::ArgumentList& arguments)
{
    if (mainWindow == nullptr)
        return;

    const bool firstShowing = ! windowShown;

    if (firstShowing)
        configureStandaloneWindow (arguments);

    mainWindow->setMinimised (false);
    mainWindow->setVisible (true);
    mainWindow->toFront (true);
    // Has to follow setVisible, since a component that is not showing cannot take the keyboard
    // focus.
    mainWindow->grabKeyboardFocus();

    if (firstShowing)
    {
        windowShown = true;

        // Once the window is there: runs that end without it do not need audio.
        if (auto* holder = getPluginHolder())
            holder->reportAudioDeviceProblem();

        afterShowWindow (arguments);
    }
}

// May run several times for one quit: with a dialog open, the first pass saves and cancels the
// dialog, and the pass 100 ms later saves again, finds nothing modal and quits.
void PluginStandaloneFilterApp::systemRequestedQuit()
{
    if (auto* holder = getPluginHolder())
        holder->savePluginState();

    auto* modalManager = juce::ModalComponentManager::getInstance();

    if (modalManager->getNumModalComponents() > 0)
    {
        // A dialog, chooser or menu is open: close it and ask again shortly.
        modalManager->cancelAllModalComponents();
        // Cancelled components leave their modal state only once the message loop runs again,
        // hence the delay. The lambda captures nothing and looks the application up, because it
        // may be gone by then.
        juce::Timer::callAfterDelay (quitRetryDelayMs, []
        {
            if (auto* app = juce::JUCEApplicationBase::getInstance())
                app->systemRequestedQuit();
        });
        return;
    }

    quit();
}

// Also runs after the early exits of initialise, so the watcher, the window and the properties may
// each be null here.
void PluginStandaloneFilterApp::shutdown()
{
    quitSignalWatcher.reset();
    // The default look-and-feel belongs to lookAndFeelManager, which dies with this object, so
    // JUCE must stop pointing at it first.
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    // Destroyed before the save below, so that values stored while the window closes still reach
    // the file.
    mainWindow.reset();
    windowShown = false;

    // A failure to write is not reported: there is nobody left to tell.
    if (appProperties != nullptr)
        appProperties->saveIfNeeded();

    shutdownStandaloneApp();
}

//==============================================================================
juce::File PluginStandaloneFilterApp::getUserSettingsFile()
{
    // Beside the shared settings: "<config home>/Orlek Gainwright/Orlek Gainwright.settings".
    return PluginGlobalsStorage::getPreferredFile().getSiblingFile (juce::String (applicationName) + ".settings");
}

// The application keeps ownership and hands out the same pointer on each call; callers must not
// delete it or use it after the application is gone.
juce::PropertiesFile* PluginStandaloneFilterApp::getUserSettings()
{
    if (appProperties == nullptr)
    {
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.folderName = getApplicationName();
        options.osxLibrarySubFolder = "Application Support";
        // The file passed here settles the location; the names in the options play no part in
        // finding it.
        appProperties = std::make_unique<juce::PropertiesFile> (getUserSettingsFile(), options);
    }

    return appProperties.get();
}

// An override of createWindow may return another kind of DocumentWindow. The cast then gives null,
// and so do getPluginHolder and getStandaloneProcessor.
PluginStandaloneFilterWindow* PluginStandaloneFilterApp::getStandaloneWindow() const noexcept
{
    return dynamic_cast<PluginStandaloneFilterWindow*> (mainWindow.get());
}

PluginStandalonePluginHolder* PluginStandaloneFilterApp::getPluginHolder() const noexcept
{
    auto* window = getStandaloneWindow();
    return window != nullptr ? window->getPluginHolder() : nullptr;
}

juce::AudioProcessor* PluginStandaloneFilterApp::getStandaloneProcessor() const noexcept
{
    auto* holder = getPluginHolder();
    return holder != nullptr ? holder->processor.get() : nullptr;
}

juce::TextButton* PluginStandaloneFilterApp::findOptionsButton() const
{
    if (auto* window = getStandaloneWindow())
        return &window->optionsMenuButton;

    if (mainWindow != nullptr)
        for (auto* child : mainWindow->getChildren())
            if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getName() == "Options")
                return button;

    return nullptr;
}

// With "/work/a" as the working directory, "b.xml" becomes "/work/a/b.xml" and "../b.xml" becomes
// "/work/b.xml".
juce::File PluginStandaloneFilterApp::resolveCommandLinePath (const juce::String& path)
{
    if (path.startsWithChar ('~') || path.startsWithChar ('/'))
        return juce::File (path);

    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

//==============================================================================
std::unique_ptr<juce::DocumentWindow> PluginStandaloneFilterApp::createWindow()
{
    auto holder = std::make_unique<PluginStandalonePluginHolder> (getUserSettings());

    // The product's look-and-feel becomes the default only once the window exists.
    const auto background = juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);

    // Both callbacks capture this, so the window must not outlive the application; shutdown and
    // the destructor see to that.
    return std::make_unique<PluginStandaloneFilterWindow> (getApplicationName(), background, std::move (holder),
                                                           [this] { resetStandaloneState(); },
                                                           [this] { standaloneWindowCloseRequested(); });
}

PluginStandaloneFilterApp::PublicCommandLineOptions
    PluginStandaloneFilterApp::getPublicCommandLineOptions (const juce::ArgumentList& arguments)
{
    PublicCommandLineOptions options;
    options.showHelp = arguments.containsOption ("--help");
    options.loadPresetPath = PluginCommandLine::getParam (arguments, "--loadPreset");
    options.savePresetPath = PluginCommandLine::getParam (arguments, "--savePreset");
    return options;
}

// Written by hand, so it has to be kept in step with the options read in
// getPublicCommandLineOptions and runStandaloneCommandLineHandler.
juce::String PluginStandaloneFilterApp::getPublicCommandLineHelpText()
{
    return getApplicationName()
           + " standalone CLI\n"
             "\n"
             "Usage:\n"
             "  <standalone-app> [--help] [--loadPreset=<path>] [--savePreset=<path>] [--dump-param-traits]\n"
             "\n"
             "Options:\n"
             "  --help               Show this help and exit.\n"
             "  --loadPreset=<path>  Load a preset/state file before opening the window.\n"
             "  --savePreset=<path>  Save the resulting preset/state file and exit.\n"
             "  --dump-param-traits  Write parameter metadata to JSON and exit.\n"
             "  --dump-param-traits-path=<path>\n"
             "                       Override the parameter metadata output path.\n"
             "\n"
             "Notes:\n"
             "  --loadPreset and --savePreset use the same file format as the standalone\n"
             "  app's \"Save current state...\" and \"Load a saved state...\" commands.\n";
}

void PluginStandaloneFilterApp::prepareStandaloneApp (const juce::ArgumentList&) {}

// "--dump-param-traits-path=x" alone starts no dump, since its name differs from the one tested.
// Once a dump is asked for the answer is true even if it fails, and the failure shows only in
// exitCode.
bool PluginStandaloneFilterApp::runStandaloneCommandLineHandler (const juce::ArgumentList& arguments, int& exitCode)
{
    if (! arguments.containsOption ("--dump-param-traits"))
        return false;

    // A processor of its own, without window or holder, that lives just for the dump.
    PluginAudioProcessor processor;
    exitCode = PluginParameterTraits::dump (processor, processor.getPluginParams(),
                                            PluginCommandLine::getParam (arguments, "--dump-param-traits-path"))
                   ? 0
                   : 1;
    return true;
}

// The base form answers false without calling the registered hook; an override can fetch it with
// getCaptureHook.
bool PluginStandaloneFilterApp::runStandaloneCaptureHandler (const juce::ArgumentList&, int&) { return false; }
bool PluginStandaloneFilterApp::shouldShowStandaloneWindow (const juce::ArgumentList&) { return true; }
void PluginStandaloneFilterApp::standaloneWindowCloseRequested() { systemRequestedQuit(); }
void PluginStandaloneFilterApp::afterCreateWindow (const juce::ArgumentList&) {}
void PluginStandaloneFilterApp::afterShowWindow (const juce::ArgumentList&) {}
void PluginStandaloneFilterApp::shutdownStandaloneApp() {}

// Loads before it saves, so giving both options writes the loaded state to the second path. The
// first failure returns at once, so nothing is saved after a failed load.
juce::String PluginStandaloneFilterApp::applyPublicCommandLineOptions (const PublicCommandLineOptions& options)
{
    static const juce::String noProcessor ("Failed to access the standalone processor.\n");

    if (options.loadPresetPath.isNotEmpty())
    {
        auto* processor = getStandaloneProcessor();
        if (processor == nullptr)
            return noProcessor;

        const auto file = resolveCommandLinePath (options.loadPresetPath);
        juce::MemoryBlock data;

        if (const auto read = PluginStateFile::readStateFile (file, data); read.failed())
            return read.getErrorMessage() + "\n";

        juce::String problem;
        const auto xml = PluginXmlReader::parseStateBlock (data.getData(), data.getSize(), problem);
        if (xml == nullptr)
            return "Preset file is not a valid standalone state file: " + file.getFullPathName() + "\n";

        juce::MemoryBlock current;
        processor->getStateInformation (current);

        // The root tag tells whose state it is: the file's must equal that of the processor's
        // present state, ignoring case. If the present state cannot be parsed, this test is passed
        // over and loadProcessorState decides.
        if (const auto currentXml = PluginXmlReader::parseStateBlock (current.getData(), current.getSize(), problem);
            currentXml != nullptr && ! currentXml->getTagName().equalsIgnoreCase (xml->getTagName()))
            return "Preset file is not compatible with this standalone app: " + file.getFullPathName() + "\n";

        // Up to here the processor has only been read, so a file rejected above leaves its state
        // as it was. This call gets the path, not the block parsed for the checks.
        if (const auto loaded = PluginStateFile::loadProcessorState (*processor, file); loaded.failed())
            return loaded.getErrorMessage() + "\n";
    }

    if (options.savePresetPath.isNotEmpty())
    {
        auto* processor = getStandaloneProcessor();
        if (processor == nullptr)
            return noProcessor;

        if (const auto saved = PluginStateFile::saveProcessorState (*processor, resolveCommandLinePath (options.savePresetPath));
            saved.failed())
            return saved.getErrorMessage() + "\n";
    }

    return {};
}

void PluginStandaloneFilterApp::configureStandaloneWindow (const juce::ArgumentList&)
{
    // Set before the look-and-feel change is sent, so the button already carries the property when
    // it is told to restyle.
    if (auto* button = findOptionsButton())
        button->getProperties().set (PluginStyleProperties::themed, true);

    if (mainWindow != nullptr)
        mainWindow->sendLookAndFeelChange();
}

// Does nothing unless the main window is the program's own kind and has a holder.
void PluginStandaloneFilterApp::resetStandaloneState()
{
    auto* window = getStandaloneWindow();
    if (window == nullptr || window->getPluginHolder() == nullptr)
        return;

    window->resetToDefaultState();

    if (auto* settings = window->getPluginHolder()->settings.get())
    {
        settings->removeValue ("windowX");
        settings->removeValue ("windowY");
    }

    // Uses the size the window has after the reset, so only its position changes here.
    window->centreWithSize (window->getWidth(), window->getHeight());
}
