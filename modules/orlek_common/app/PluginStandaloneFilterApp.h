// The standalone application's generic object: its start-up sequence (help,
// command-line handler, capture hand-off, window with plug-in holder, public
// options, first showing), the quit request that saves the processor state and
// waits out modal components, and the shutdown that saves the properties file.
// A product derives from it and overrides the hooks it needs; the hooks' base
// forms serve any product. It owns the process's look-and-feel manager and the
// application's properties file ("<name>.settings" in the XDG config folder).
// Message thread only.
#pragma once

#include "app/PluginStandaloneFilterWindow.h"
#include "look/PluginLookAndFeelManager.h"
#include "look/PluginStyleProperties.h"

#include <functional>
#include <memory>

class PluginStandaloneFilterApp : public juce::JUCEApplication
{
public:
    struct PublicCommandLineOptions
    {
        bool showHelp = false;
        juce::String loadPresetPath; // empty when absent or given without a value
        juce::String savePresetPath;
    };

    // The self-test runner's entry under "--unit-tests", called once the window
    // is shown. It answers true when it took the run; it then ends the run itself
    // (return value and quit) when its tests are done. Without a registered
    // runner "--unit-tests" ends the run with an error.
    using SelfTestHook = std::function<bool (PluginStandaloneFilterApp& app, const juce::ArgumentList& arguments)>;
    static void setSelfTestHook (SelfTestHook hook);

    // Capture mode's entry under "--capture" or "--captureName": true when it
    // handled the command line (the run then ends with exitCode); false lets the
    // normal window start. Without a registered capture mode the product ends the
    // run with an error.
    using CaptureHook = std::function<bool (PluginStandaloneFilterApp& app, const juce::ArgumentList& arguments, int& exitCode)>;
    static void setCaptureHook (CaptureHook hook);
    static const CaptureHook& getCaptureHook();

    PluginStandaloneFilterApp();
    ~PluginStandaloneFilterApp() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;
    void systemRequestedQuit() override;

    //==============================================================================
    // Hooks, in the order start-up reaches them.

    virtual std::unique_ptr<juce::DocumentWindow> createWindow();
    virtual PublicCommandLineOptions getPublicCommandLineOptions (const juce::ArgumentList& arguments);
    virtual juce::String getPublicCommandLineHelpText();
    virtual void prepareStandaloneApp (const juce::ArgumentList& arguments);
    virtual bool runStandaloneCommandLineHandler (const juce::ArgumentList& arguments, int& exitCode);
    virtual bool runStandaloneCaptureHandler (const juce::ArgumentList& arguments, int& exitCode);
    virtual bool shouldShowStandaloneWindow (const juce::ArgumentList& arguments);
    virtual void standaloneWindowCloseRequested();
    virtual void afterCreateWindow (const juce::ArgumentList& arguments);
    // An error text ending in a line break, empty on success.
    virtual juce::String applyPublicCommandLineOptions (const PublicCommandLineOptions& options);
    virtual void configureStandaloneWindow (const juce::ArgumentList& arguments);
    virtual void resetStandaloneState();
    virtual void afterShowWindow (const juce::ArgumentList& arguments);
    virtual void shutdownStandaloneApp();

    //==============================================================================
    // The application's properties file, opened (and its folder resolved) on first use.
    juce::PropertiesFile* getUserSettings();
    static juce::File getUserSettingsFile();

    juce::DocumentWindow* getMainWindow() const noexcept { return mainWindow.get(); }
    PluginStandaloneFilterWindow* getStandaloneWindow() const noexcept;
    PluginStandalonePluginHolder* getPluginHolder() const noexcept;
    juce::AudioProcessor* getStandaloneProcessor() const noexcept;

    // The Options button: the program's own, else the first child text button
    // named "Options" of the main window; null when there is none.
    juce::TextButton* findOptionsButton() const;

    // Sets the return value and stops the message loop; shutdown follows.
    void endRun (int exitCode);

    // A state-file path of the command line: "~" and "/" start absolute paths,
    // anything else is relative to the working directory.
    static juce::File resolveCommandLinePath (const juce::String& path);

    static constexpr int quitRetryDelayMs = 100;

    PluginLookAndFeelManager lookAndFeelManager;

protected:
    std::unique_ptr<juce::PropertiesFile> appProperties;
    std::unique_ptr<juce::DocumentWindow> mainWindow;
    bool windowShown = false;

private:
    class QuitSignalWatcher;

    juce::ArgumentList makeArgumentList() const;
    void showMainWindow (const juce::ArgumentList& arguments);

    std::unique_ptr<juce::Timer> quitSignalWatcher;
};
