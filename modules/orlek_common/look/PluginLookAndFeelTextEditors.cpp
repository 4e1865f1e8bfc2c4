/*
 * Paints text editors in two parts, the background and the outline, which share one test for the
 * hot state and one box so that fill and border agree. An editor with the flat property gets a
 * plain fill and a square border. Otherwise the light theme uses a single tinted fill and one
 * line, while the dark theme stacks shadow, gradient, texture and gloss, and then a bevel with a
 * ring when hot.
 */
#include "look/PluginLookAndFeel.h"
#include "look/PluginPaint.h"
#include "look/PluginStyleProperties.h"

using namespace PluginPaint;

namespace
{

// Hover counts on the editor itself only, so its scroll bars do not light it.
bool isHot (const juce::TextEditor& editor)
{
    // Focus inside a child counts as well, but a disabled editor is not hot whatever the mouse or
    // focus.
    return editor.isEnabled() && (editor.hasKeyboardFocus (true) || editor.isMouseOver (false));
}

// One pixel smaller than the editor each way, so 200 by 24 gives 199 by 23 and a line along the
// far edges still falls inside the component.
juce::Rectangle<float> field (int width, int height)
{
    return { 0.0f, 0.0f, (float) juce::roundToInt (juce::jmax (width - 1, 0)), (float) juce::roundToInt (juce::jmax (height - 1, 0)) };
}
} // namespace

void PluginLookAndFeel::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    const auto background = editor.findColour (juce::TextEditor::backgroundColourId);

    if (PluginStyleProperties::get (editor, PluginStyleProperties::flat))
    {
        g.fillAll (background);
        return;
    }

    auto base = background.interpolatedWith (juce::Colours::black, light ? 0.012f : 0.28f);
    if (! editor.isEnabled())
        base = base.withMultipliedAlpha (0.55f);

    const bool hot = isHot (editor);
    const auto box = field (width, height);

    if (light)
    {
        auto colour = base.interpolatedWith (fieldColour, 0.78f);
        if (hot)
            colour = colour.interpolatedWith (focusColour, 0.025f);
        g.setColour (colour);
        g.fillRoundedRectangle (box, 6.0f);
        return;
    }

    // Has to come before the fill, which then covers the part of the shadow under the box.
    drawRectangleDropShadow (g, editor, box);

    juce::ColourGradient gradient (base.brighter (0.055f), 0.18f * box.getWidth(), 0.0f, base.darker (0.294f), 0.82f * box.getWidth(), box.getHeight(), false);
    gradient.addColour (0.55, base.interpolatedWith (slotColour, 0.04f).darker (0.1f));
    g.setGradientFill (gradient);
    g.fillRoundedRectangle (box, 6.0f);

    {
        // Keeps the texture within the rounded corners and ends the clip before the gloss is
        // drawn.
        juce::Graphics::ScopedSaveState state (g);
        juce::Path clip;
        clip.addRoundedRectangle (box, 6.0f);
        g.reduceClipRegion (clip);
        drawTexture (g, box, hot ? 0.0552f : 0.048f, backgroundImage);
    }

    // The gloss covers the top 55% inside a 2 pixel margin: a 24 pixel editor has a 23 pixel box,
    // so the gloss is 0.55 * 19 = 10.45 high.
    fillGloss (g, { 2.0f, 2.0f, juce::jmax (box.getWidth() - 4.0f, 0.0f), box.getHeight() - 4.0f > 0.0f ? 0.55f * (box.getHeight() - 4.0f) : 0.0f }, 4.0f,
               alpha (juce::Colours::white, 0x12));
}

void PluginLookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    const bool enabled = editor.isEnabled();

    if (PluginStyleProperties::get (editor, PluginStyleProperties::flat))
    {
        if (enabled)
        {
            g.setColour (editor.findColour (juce::TextEditor::outlineColourId));
            g.drawRect (0, 0, width, height, 1);
        }
        return;
    }

    const bool hot = isHot (editor);
    const auto box = field (width, height);
    // Half a pixel in, so a 1 pixel line covers whole pixels instead of blurring over two.
    const juce::Rectangle<float> inner (0.5f, 0.5f, juce::jmax (box.getWidth() - 1.0f, 0.0f), juce::jmax (box.getHeight() - 1.0f, 0.0f));

    if (light)
    {
        g.setColour (! enabled ? inkColour.withAlpha ((juce::uint8) 19) : hot ? focusColour.withAlpha ((juce::uint8) 102) : inkColour.withAlpha ((juce::uint8) 46));
        g.drawRoundedRectangle (inner, 6.0f, hot ? 1.5f : 1.0f);
        return;
    }

    const juce::Rectangle<float> bevel (1.0f, 1.0f, juce::jmax (box.getWidth() - 2.0f, 0.0f), juce::jmax (box.getHeight() - 2.0f, 0.0f));
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x57));
    g.drawRoundedRectangle (box, 6.0f, 1.0f);
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x33));
    g.drawRoundedRectangle (bevel, 5.0f, 1.0f);
    // The pale line repeats the dark bevel one pixel lower, which makes the edge look cut in.
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x0F));
    g.drawRoundedRectangle (bevel.translated (0.0f, 1.0f), 5.0f, 1.0f);

    if (hot)
    {
        // A wide faint stroke under a narrower, stronger one gives the ring a soft edge.
        const auto ring = slotColour.interpolatedWith (inkColour, 0.35f);
        g.setColour (ring.withAlpha ((juce::uint8) 0x24));
        g.drawRoundedRectangle (inner, 6.0f, 2.5f);
        g.setColour (ring.withAlpha ((juce::uint8) 0x4C));
        g.drawRoundedRectangle (inner, 6.0f, 1.5f);
    }
}
