/*
 * Shared drawing helpers: soft shadows and inner glows built from a few translucent layers instead
 * of a blur, plus textured fills, a small hover colour shift and the test for a lit component. The
 * light flag changes the shadow's build and the direction of the colour shift. Shadows have to be
 * drawn before the surface they belong to, because they also fill its rectangle.
 */
#include "look/PluginLookAndFeel.h"
#include "look/PluginLookAndFeelManager.h"

namespace
{
// Six fading layers growing from the spread to nothing, then the rectangle itself.
void fillShadowSet (juce::Graphics& g, juce::Rectangle<float> base, float maxSpread, juce::Colour colour, float baseAlpha)
{
    for (int k = 0; k < 6; ++k)
    {
        // For a maxSpread of 6 the spreads are 6, 5, 4, 3, 2 and 1. The squared fraction runs from
        // 0 to 25/36, so the outermost layer is invisible and the overlapping ones build up
        // towards the rectangle.
        const float spread = maxSpread * (1.0f - (float) k / 6.0f);
        const float fraction = (float) k / 6.0f;
        const auto layer = base.expanded (spread);
        g.setColour (colour.withAlpha (baseAlpha * fraction * fraction));
        g.fillRoundedRectangle (layer.withSize (juce::jmax (0.0f, layer.getWidth()), juce::jmax (0.0f, layer.getHeight())), 5.0f + spread);
    }

    g.setColour (colour.withAlpha (baseAlpha));
    g.fillRoundedRectangle (base, 5.0f);
}
} // namespace

// The light palette layers a wide even shadow and a tighter one set 1.5 pixels lower; the dark
// palette uses one set shifted right and down. An empty rectangle draws nothing.
void PluginLookAndFeel::drawRectangleDropShadow (juce::Graphics& g, const juce::Component& component, juce::Rectangle<float> r) const
{
    if (r.getWidth() <= 0.0f || r.getHeight() <= 0.0f)
        return;

    const bool enabled = component.isEnabled();
    const int strength = light ? (enabled ? 38 : 23) : (enabled ? 86 : 51);
    const auto black = juce::Colours::black;

    if (light)
    {
        // An enabled light component has strength 38, which gives about 0.06 here and 30 / 255,
        // about 0.12, for the lower shadow.
        const float ambient = black.withAlpha ((float) strength / 255.0f * 0.5f).withMultipliedAlpha (0.8f).getFloatAlpha();
        const float key = (float) juce::jmin (255, juce::roundToInt ((float) strength * 0.8f)) / 255.0f;

        fillShadowSet (g, { r.getX() - 0.5f, r.getY() - 0.5f, r.getWidth() + 1.0f, r.getHeight() + 1.0f }, 10.0f, black, ambient);
        fillShadowSet (g, { r.getX() - 0.5f, r.getY() + 1.0f, r.getWidth() + 1.0f, r.getHeight() + 1.0f }, 8.0f, black, key);
        return;
    }

    fillShadowSet (g, { r.getX() + 0.5f, r.getY() + 0.75f, r.getWidth() + 2.0f, r.getHeight() + 2.0f }, 6.0f,
                   chassisColour.interpolatedWith (black, 0.42f), (float) strength / 255.0f);
}

void PluginLookAndFeel::drawFastInnerGlowPath (juce::Graphics& g, const juce::Path& path, juce::Colour colour) const
{
    if (path.isEmpty())
        return;

    // The clip keeps only the part of each stroke that falls inside the path, which turns outlines
    // into an inner glow.
    juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (path);

    if (g.isClipEmpty())
        return;

    // Moving the outline up and left pushes it out of the clip at the top and left and into it at
    // the bottom and right, where the glow is therefore thicker.
    auto moved = path;
    moved.applyTransform (juce::AffineTransform::translation (-1.0f, -1.0f));

    for (int i = 0; i < 3; ++i)
    {
        // The passes go from wide and faint to narrow and strong: widths 10, 5.5 and 1 with alphas
        // 0.06, 0.17 and 0.28, each scaled by the colour's own alpha.
        const float t = 0.5f * (float) i;
        g.setColour (colour.withAlpha ((0.06f + 0.22f * t) * colour.getFloatAlpha()));
        g.strokePath (moved, juce::PathStrokeType (10.0f - 9.0f * t, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
}

// In the light palette this darkens slightly, since a hover has to stand out against pale colours.
juce::Colour PluginLookAndFeel::brighten (juce::Colour colour) const
{
    return light ? colour.darker (0.0096f) : colour.brighter (0.011f);
}

void PluginLookAndFeel::drawTexture (juce::Graphics& g, juce::Rectangle<float> r, float opacity, int imageType, int fillType, bool flip,
                                     bool cover) const
{
    // The texture fill would otherwise stay the context's fill for whatever the painter draws next.
    juce::Graphics::ScopedSaveState state (g);
    manager->drawImage (g, r, flip, opacity, imageType, fillType, cover);
}

// The same rule as ButtonState::lit, for components of other kinds; keep the two in step.
bool PluginLookAndFeel::isLit (const juce::Component& component, bool highlighted, bool down)
{
    return component.isEnabled()
        && (component.isMouseOver (true) || highlighted || down || component.hasKeyboardFocus (true));
}
