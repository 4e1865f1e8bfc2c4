// The content of the batch export's modal window: the folder every file of the
// list is exported into (chosen with a folder dialog) and the pattern each
// output name is made from. Confirming stores both in the product settings;
// the batch export reads them after the window has closed. Message thread.
#pragma once

#include "ui/PluginFileChooser.h"
#include "ui/PluginPlainTextEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class Loudness;

class LoudnessAudioFileExportDialog : public juce::Component, public juce::Button::Listener
{
public:
    static constexpr int width = 600;
    static constexpr int height = 140;

    LoudnessAudioFileExportDialog();
    ~LoudnessAudioFileExportDialog() override;

    void resized() override;
    void buttonClicked (juce::Button* button) override;

    // Opens the dialog in a modal window, centred on the editor's window when
    // there is one; done gets true for the confirm button.
    static void show (Loudness& engine, juce::Component* editor, std::function<void (bool)> done);

    juce::Label directoryLabel { {}, "Export Directory:" };
    juce::Label patternLabel { {}, "Filename Pattern:" };
    PluginPlainTextEditor directoryEditor;
    PluginPlainTextEditor patternEditor;
    juce::Label noteLabel { {}, "Note: Enter %filename% for input filename" };
    juce::TextButton browseButton { "Browse..." };
    juce::TextButton resetButton { "Reset" };
    juce::TextButton confirmButton { "OK" };
    juce::TextButton cancelButton { "Cancel" };

private:
    void close (int result);

    PluginFileChooser chooser;
};
