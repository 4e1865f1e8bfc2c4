// Small drawing helpers shared by the widget painters of PluginLookAndFeel.
#pragma once

#include "look/PluginLookAndFeel.h"

namespace PluginPaint
{
// The image slots the painters texture with.
constexpr int backgroundImage = PLUGIN_IMAGE_TYPE_BACKGROUND;
constexpr int sliderImage = PLUGIN_IMAGE_TYPE_SLIDER;
constexpr int panelImage = PLUGIN_IMAGE_TYPE_PANEL;

// The palette slots of PluginLookAndFeelManager; the normal slot's accent differs.
constexpr int sourceSlot = 0;
constexpr int normalSlot = 1;
constexpr int outputSlot = 3;

// The colour with its alpha byte replaced (capped at 255).
inline juce::Colour alpha (juce::Colour colour, int alphaByte) noexcept
{
    return colour.withAlpha (static_cast<juce::uint8> (juce::jmin (255, alphaByte)));
}

// A rounded rectangle; with connected-edge flags (left 1, right 2, top 4,
// bottom 8) the corners touching a connected edge stay square.
inline juce::Path roundedRect (float x, float y, float w, float h, float corner, int edges = 0)
{
    juce::Path p;
    p.addRoundedRectangle (x, y, w, h, corner, corner, (edges & 5) == 0, (edges & 6) == 0, (edges & 9) == 0, (edges & 10) == 0);
    return p;
}

inline juce::Path roundedRect (juce::Rectangle<float> r, float corner)
{
    return roundedRect (r.getX(), r.getY(), r.getWidth(), r.getHeight(), corner);
}

inline void fillRounded (juce::Graphics& g, juce::Colour colour, float x, float y, float w, float h, float corner)
{
    g.setColour (colour);
    g.fillRoundedRectangle (x, y, w, h, corner);
}

inline void strokeRounded (juce::Graphics& g, juce::Colour colour, float x, float y, float w, float h, float corner, float thickness = 1.0f)
{
    g.setColour (colour);
    g.strokePath (roundedRect (x, y, w, h, corner), juce::PathStrokeType (thickness));
}

inline void strokeRounded (juce::Graphics& g, juce::Colour colour, juce::Rectangle<float> r, float corner, float thickness = 1.0f)
{
    strokeRounded (g, colour, r.getX(), r.getY(), r.getWidth(), r.getHeight(), corner, thickness);
}

// A white gloss fading downward over a rounded rectangle, clipped to it.
inline void fillGloss (juce::Graphics& g, juce::Rectangle<float> r, float corner, juce::Colour top)
{
    juce::Graphics::ScopedSaveState state (g);
    const auto p = roundedRect (r, corner);
    g.reduceClipRegion (p);
    g.setGradientFill (juce::ColourGradient (top, r.getX(), r.getY(), top.withAlpha (static_cast<juce::uint8> (0)), r.getX(), r.getBottom(), false));
    g.fillPath (p);
}
} // namespace PluginPaint
