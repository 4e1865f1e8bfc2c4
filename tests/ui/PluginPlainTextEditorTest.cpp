// The plain-text editor recolours the text it already holds when its text
// colour changes, which the framework's editor leaves in the old colour.
#include "ui/PluginPlainTextEditor.h"

#include <gtest/gtest.h>

namespace plugin_plain_text_editor_test
{
namespace
{
// Counts the pixels of the rendered editor that are close to a colour.
int pixelsNear (juce::Component& component, juce::Colour colour)
{
    const auto image = component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            if (std::abs (p.getRed() - colour.getRed()) + std::abs (p.getGreen() - colour.getGreen())
                    + std::abs (p.getBlue() - colour.getBlue()) < 30)
                ++count;
        }
    return count;
}
} // namespace

TEST (PluginPlainTextEditor, ExistingTextTakesTheNewColour)
{
    PluginPlainTextEditor editor;
    editor.setSize (300, 30);
    editor.setColour (juce::TextEditor::backgroundColourId, juce::Colours::black);
    editor.setColour (juce::TextEditor::outlineColourId, juce::Colours::black);
    editor.setColour (juce::TextEditor::textColourId, juce::Colours::red);
    editor.setText ("%filename%-optimized", false);
    ASSERT_GT (pixelsNear (editor, juce::Colours::red), 20);

    editor.setColour (juce::TextEditor::textColourId, juce::Colours::lime);
    EXPECT_EQ (pixelsNear (editor, juce::Colours::red), 0);
    EXPECT_GT (pixelsNear (editor, juce::Colours::lime), 20);

    // The framework's own editor keeps the old colour: the case this class exists for.
    juce::TextEditor plain;
    plain.setSize (300, 30);
    plain.setColour (juce::TextEditor::textColourId, juce::Colours::red);
    plain.setText ("%filename%-optimized", false);
    plain.setColour (juce::TextEditor::textColourId, juce::Colours::lime);
    EXPECT_GT (pixelsNear (plain, juce::Colours::red), 20);
}

TEST (PluginPlainTextEditor, TextTakesTheColourOfEachNewLookAndFeel)
{
    // Made before it has a look and feel of its own, as a child is before its
    // parent is styled: its text must still follow the look and feel it gets.
    PluginPlainTextEditor editor;
    editor.setSize (300, 30);
    editor.setText ("%filename%-optimized", false);

    for (const auto colour : { juce::Colours::red, juce::Colours::lime })
    {
        juce::LookAndFeel_V4 look;
        look.setColour (juce::TextEditor::backgroundColourId, juce::Colours::black);
        look.setColour (juce::TextEditor::outlineColourId, juce::Colours::black);
        look.setColour (juce::TextEditor::textColourId, colour);
        editor.setLookAndFeel (&look);

        EXPECT_FALSE (editor.isColourSpecified (juce::TextEditor::textColourId));
        EXPECT_GT (pixelsNear (editor, colour), 20) << colour.toDisplayString (false);
        editor.insertTextAtCaret ("x");
        EXPECT_GT (pixelsNear (editor, colour), 20);
        editor.setLookAndFeel (nullptr);
    }
}
} // namespace plugin_plain_text_editor_test
