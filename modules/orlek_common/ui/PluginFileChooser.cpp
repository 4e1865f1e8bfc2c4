/*
 * Opens one file dialog at a time; a new launch and destruction each delete the previous chooser
 * first.
 */
#include "ui/PluginFileChooser.h"

PluginFileChooser::~PluginFileChooser()
{
    chooser.reset();
    callback = nullptr;
}

void PluginFileChooser::launchAsync (const juce::String& title, const juce::File& initialFileOrDirectory,
                                     const juce::String& filePatterns, int flags, Callback completion, bool, bool,
                                     juce::Component*)
{
    callback = std::move (completion);
    // Without this reset, make_unique would build the new chooser while the old one still exists.
    chooser.reset();
    chooser = std::make_unique<juce::FileChooser> (title, initialFileOrDirectory, filePatterns);
    chooser->launchAsync (flags, callback);
}
