// A text editor whose whole text always takes its current text colour: text
// already typed is recoloured when the colour or the look-and-feel changes
// (the framework recolours only text typed afterwards). Message thread.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class PluginPlainTextEditor : public juce::TextEditor
{
public:
    using juce::TextEditor::TextEditor;

    void lookAndFeelChanged() override;
    void colourChanged() override;

private:
    void applyTextColour();

    juce::Colour appliedColour;
    bool colourApplied = false;
};
