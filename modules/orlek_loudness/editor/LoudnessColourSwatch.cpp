/*
 * Layers a rounded patch of the sourced colour over the normal button drawing, leaving a margin of
 * that drawing visible.
 */
#include "editor/LoudnessColourSwatch.h"

namespace
{
constexpr float faceInset = 4.0f;
constexpr float faceCorner = 2.0f;
} // namespace

LoudnessColourSwatch::LoudnessColourSwatch (const juce::String& name, ColourSource source)
    : juce::TextButton (name), colourSource (std::move (source))
{
}

juce::Colour LoudnessColourSwatch::getSwatchColour() const
{
    return colourSource ? colourSource() : juce::Colours::transparentBlack;
}

void LoudnessColourSwatch::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    juce::TextButton::paintButton (g, highlighted, down);

    const auto face = getLocalBounds().toFloat().reduced (faceInset);
    // The inset comes off both sides, so a button 8 units or less wide or high has no face.
    if (face.isEmpty())
        return;
    const auto colour = getSwatchColour();
    g.setColour (isEnabled() ? colour : colour.withMultipliedAlpha (0.5f));
    g.fillRoundedRectangle (face, faceCorner);
    // withAlpha replaces the alpha, so the outline shows even around a transparent colour.
    g.setColour (colour.contrasting (0.5f).withAlpha (0.35f));
    g.drawRoundedRectangle (face, faceCorner, 1.0f);
}
