#include "ui/PluginPlainTextEditor.h"

void PluginPlainTextEditor::lookAndFeelChanged()
{
    juce::TextEditor::lookAndFeelChanged();
    applyTextColour();
}

void PluginPlainTextEditor::colourChanged()
{
    juce::TextEditor::colourChanged();
    applyTextColour();
}

void PluginPlainTextEditor::applyTextColour()
{
    const auto colour = findColour (juce::TextEditor::textColourId);

    if (colourApplied && colour == appliedColour)
        return;

    applyColourToAllText (colour, true);
    repaint();
    appliedColour = colour;
    colourApplied = true;
}
