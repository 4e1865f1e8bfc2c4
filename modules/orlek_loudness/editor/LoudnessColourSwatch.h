// The button of a theme colour on the Theme page: drawn as the look-and-feel
// draws a button, with the colour it stands for filling its face, so that each
// picker shows what it edits. The colour is asked for at every paint, so a
// theme change shows at the next repaint. Message thread.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class LoudnessColourSwatch : public juce::TextButton
{
public:
    using ColourSource = std::function<juce::Colour()>;

    LoudnessColourSwatch (const juce::String& name, ColourSource source);

    // The colour the face shows now (transparent without a source).
    juce::Colour getSwatchColour() const;

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

private:
    ColourSource colourSource;
};
