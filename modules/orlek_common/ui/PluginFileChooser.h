// Keeps one asynchronous file chooser and its completion callback alive while
// its dialog is open (a chooser launched asynchronously must outlive the call
// that launched it). A new launch replaces the open chooser. Message thread.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class PluginFileChooser
{
public:
    using Callback = std::function<void (const juce::FileChooser&)>;

    PluginFileChooser() = default;
    ~PluginFileChooser();

    PluginFileChooser (const PluginFileChooser&) = delete;
    PluginFileChooser& operator= (const PluginFileChooser&) = delete;

    // Replaces the stored callback and chooser and launches the new chooser with
    // flags (juce::FileBrowserComponent flags). The last three arguments are
    // accepted for callers that pass them and have no effect.
    void launchAsync (const juce::String& title, const juce::File& initialFileOrDirectory,
                      const juce::String& filePatterns, int flags, Callback completion,
                      bool useNativeDialog = true, bool treatFilePackagesAsDirectories = false,
                      juce::Component* parent = nullptr);

    juce::FileChooser* getChooser() const noexcept { return chooser.get(); }

private:
    Callback callback;
    std::unique_ptr<juce::FileChooser> chooser;
};
