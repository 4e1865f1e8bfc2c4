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

    // Not as the editor's own colour: that would pin it, and a later look and
    // feel could no longer give its text colour.
    applyColourToAllText (colour, false);
    repaint();
    appliedColour = colour;
    colourApplied = true;
}
