/*
 * Paints toggle buttons: an optional plate, then the tick box, then the caption. The tick box has
 * its own method that takes explicit bounds and state, so it works for a component other than a
 * toggle button too. In the light theme both parts stay flat; in the dark theme each is built up
 * from gradient, texture, thin strokes and accent marks. Clips are confined to inner blocks, so
 * strokes drawn after them can reach the outer edge.
 */
#include "look/PluginLookAndFeel.h"
#include "look/PluginPaint.h"
#include "look/PluginLookAndFeelManager.h"
#include "look/PluginStyleProperties.h"

using namespace PluginPaint;

namespace
{
namespace sp = PluginStyleProperties;






float rounded (float v) noexcept
{
    return (float) juce::roundToInt (v);
}
} // namespace

void PluginLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlightedArg, bool downArg)
{
    const bool noshadow = sp::get (button, sp::noshadow);
    const bool highlight = sp::get (button, sp::highlight);
    const bool enabled = button.isEnabled();
    const bool lit = isLit (button, highlightedArg, downArg);
    const bool toggled = button.getToggleState();
    // The light theme ignores the highlight property; in the dark one it picks sourceColour over
    // slotColour. drawTickBox makes the same choice for itself, so the two must be changed
    // together.
    const auto accent = light ? sourceColour.darker (0.08f) : highlight ? sourceColour : slotColour;
    const int width = button.getWidth(), height = button.getHeight();
    const auto black = juce::Colours::black;
    const auto white = juce::Colours::white;

    auto caption = button.findColour (juce::ToggleButton::textColourId).withMultipliedAlpha (enabled ? 1.0f : 0.5f);
    if (enabled && toggled)
        caption = caption.interpolatedWith (accent, lit ? 0.18f : 0.12f);

    // With noshadow set both branches are skipped, leaving just the tick box and caption. The
    // light theme has no resting plate, only a faint tint while lit.
    if (! noshadow && light)
    {
        if (lit)
            fillRounded (g, alpha (accent, downArg ? 0x13 : 0x0B), 0.5f, 0.5f, (float) juce::jmax (width - 1, 0), (float) juce::jmax (height - 1, 0), 6.0f);
    }
    else if (! noshadow)
    {
        const float W = rounded ((float) juce::jmax (width - 1, 0));
        const float H = rounded ((float) juce::jmax (height - 1, 0));
        // This one path serves as fill, texture clip and accent ring, which keeps their corners in
        // line.
        const auto plate = roundedRect (0, 0, W, H, 6.0f);

        auto k = chassisColour.interpolatedWith (black, 0.18f);
        if (! enabled)
            k = k.withMultipliedAlpha (0.55f);
        // Pressed is tested first, so a button that is both pressed and hovered darkens.
        k = downArg ? k.darker (0.1f) : lit ? k.brighter (0.02f) : k;

        // Share of accent in the middle of the gradient: 0.02 at rest, 0.04 when lit, 0.08 when
        // toggled and 0.1 when both.
        const float t = juce::jmin (0.12f, (toggled ? 0.08f : 0.02f) + (lit ? 0.02f : 0.0f));
        juce::ColourGradient gradient (k.brighter (0.055f), 0.18f * W, 0.0f, k.darker (0.294f), 0.82f * W, H, false);
        gradient.addColour (0.55, k.interpolatedWith (accent, t).darker (0.1f));
        g.setGradientFill (gradient);
        g.fillPath (plate);

        {
            juce::Graphics::ScopedSaveState state (g);
            g.reduceClipRegion (plate);
            drawTexture (g, { 0, 0, W, H }, lit ? 0.0552f : 0.048f, backgroundImage);
        }

        const float iw = juce::jmax (W - 2.0f, 0.0f), ih = juce::jmax (H - 2.0f, 0.0f);
        strokeRounded (g, alpha (black, 0x52), 0, 0, W, H, 6.0f);
        strokeRounded (g, alpha (black, 0x33), 1, 1, iw, ih, 5.0f);
        strokeRounded (g, alpha (white, 0x0F), 1, 2, iw, ih, 5.0f);

        fillGloss (g, { 2.0f, 2.0f, juce::jmax (W - 4.0f, 0.0f), H - 4.0f > 0.0f ? 0.55f * (H - 4.0f) : 0.0f }, 4.0f, alpha (white, 0x12));

        // A highlighted button keeps its ring without the mouse; being lit only strengthens it.
        if (enabled && (lit || highlight))
        {
            const juce::PathStrokeType::JointStyle joint = juce::PathStrokeType::mitered;
            g.setColour (alpha (accent, lit ? 0x1F : 0x17));
            g.strokePath (plate, juce::PathStrokeType (2.5f, joint, juce::PathStrokeType::butt));
            g.setColour (alpha (accent, lit ? 0x42 : 0x33));
            g.strokePath (plate, juce::PathStrokeType (highlight ? 1.5f : 1.0f, joint, juce::PathStrokeType::butt));
        }

        if (enabled && toggled)
        {
            // A faint band lies under the solid bar and shows 2 pixels above it. With H = 23 the
            // bar covers 20 to 23 and the band starts at 18; both stop 10 pixels short of either
            // end.
            fillRounded (g, alpha (accent, 0x42), 10.0f, H - 5.0f, juce::jmax (W - 20.0f, 0.0f), 7.0f, 1.0f);
            fillRounded (g, alpha (accent, 0xD9), 10.0f, H - 3.0f, juce::jmax (W - 20.0f, 0.0f), 3.0f, 1.0f);
        }
    }

    // Centres the box vertically: a height of 24 gives (24 - 15.4) / 2 = 4.3, rounded to 4.
    // drawTickBox rounds the size to 15, so the box ends at x = 21 and the caption starts 8 pixels
    // further on.
    drawTickBox (g, button, 6.0f, rounded (((float) height - 15.4f) * 0.5f), 15.4f, 15.4f, toggled, enabled, highlightedArg, downArg);

    g.setFont (manager->getFancyFont (13.0f));
    g.setColour (caption);
    // The text area stops 2 pixels before the right edge, and the last argument turns off the
    // ellipsis for captions that do not fit.
    g.drawText (button.getButtonText(), juce::Rectangle<float> (29.0f, -1.0f, (float) juce::jmax (width - 31, 0), (float) height),
                juce::Justification::centredLeft, false);
}

void PluginLookAndFeel::drawTickBox (juce::Graphics& g, juce::Component& component, float x, float y, float w, float h,
                                     bool ticked, bool enabled, bool highlightedArg, bool downArg)
{
    // Rounding comes first because the insets, radii and clips below are all derived from these
    // four values; fractions here would blur the 1 pixel lines.
    x = rounded (x);
    y = rounded (y);
    w = rounded (w);
    h = rounded (h);
    const float s = juce::jmin (w, h);
    const bool highlight = sp::get (component, sp::highlight);
    // Hover and focus are read from the component as well as the arguments, children included, so
    // the box also lights when the caller passes false for both flags. Disabled overrides them
    // all.
    const bool lit = enabled && (component.isMouseOver (true) || component.hasKeyboardFocus (true) || highlightedArg || downArg);
    const auto accent = light ? sourceColour.darker (0.08f) : highlight ? sourceColour : slotColour;
    const float af = enabled ? 1.0f : 0.55f;
    const auto black = juce::Colours::black;
    const auto white = juce::Colours::white;

    juce::Path tick;
    // Takes three points as x, y pairs in fractions of the given box and strokes them as one line.
    // The path lives outside the lambda and is not cleared, so a call adds to it; each theme
    // branch calls it at most once.
    const auto strokeTick = [&] (float tx, float ty, float tw, float th, std::array<float, 6> points, float opacity)
    {
        tick.startNewSubPath (tx + points[0] * tw, ty + points[1] * th);
        tick.lineTo (tx + points[2] * tw, ty + points[3] * th);
        tick.lineTo (tx + points[4] * tw, ty + points[5] * th);
        g.setColour (white.withAlpha (opacity * af));
        g.strokePath (tick, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    };

    if (light)
    {
        const float c = juce::jmin (0.25f * s, 3.0f);
        auto fill = ticked ? accent : fieldColour;
        // Pressing wins over hover. A ticked box keeps its accent fill when hovered and shows the
        // hover through the thicker outline instead.
        if (downArg)
            fill = fill.interpolatedWith (inkColour, ticked ? 0.1f : 0.04f);
        else if (lit && ! ticked)
            fill = fill.interpolatedWith (accent, 0.055f);
        fillRounded (g, fill.withMultipliedAlpha (af), x, y, w, h, c);

        const auto outline = lit || ticked ? alpha (accent, ticked ? 0xB8 : 0x6B) : alpha (inkColour, 0x3D);
        strokeRounded (g, outline.withMultipliedAlpha (af), x + 0.5f, y + 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f), c, lit ? 1.5f : 1.0f);

        if (ticked)
        {
            // For a 15 pixel box the inset is 3.45, so the tick gets 15 - 6.9 = 8.1, rounded to 8
            // pixels each way.
            const float i = 0.23f * s;
            const float tw = w - 2.0f * i > 0.0f ? rounded (w - 2.0f * i) : 0.0f;
            const float th = h - 2.0f * i > 0.0f ? rounded (h - 2.0f * i) : 0.0f;
            strokeTick (rounded (x + i), rounded (y + i), tw, th, { 0.08f, 0.5f, 0.4f, 0.92f, 1.0f, 0.06f }, 0.95f);
        }
        return;
    }

    // A 15 pixel box gets a radius of 5.25. The strokes and well further in use smaller radii, but
    // at least 1, so the curves stay nested.
    const float c = juce::jmin (0.35f * s, 6.0f);
    const auto outer = roundedRect (x, y, w, h, c);

    auto k = chassisColour.interpolatedWith (black, 0.24f);
    if (! enabled)
        k = k.withMultipliedAlpha (0.55f);
    k = downArg ? k.darker (0.1f) : lit ? k.brighter (0.02f) : k;

    juce::ColourGradient bezel (k.brighter (0.055f), x + 0.18f * w, y, k.darker (0.294f), x + 0.82f * w, y + h, false);
    bezel.addColour (0.55, k.darker (0.126f));
    g.setGradientFill (bezel);
    g.fillPath (outer);

    {
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (outer);
        drawTexture (g, { x, y, w, h }, lit ? 0.0552f : 0.048f, backgroundImage);
    }

    const float c1 = juce::jmax (c - 1.0f, 1.0f);
    strokeRounded (g, alpha (black, 0x4C), x, y, w, h, c);
    strokeRounded (g, alpha (black, 0x2E), x + 1.0f, y + 1.0f, juce::jmax (w - 2.0f, 0.0f), juce::jmax (h - 2.0f, 0.0f), c1);
    strokeRounded (g, alpha (white, 0x0F), x + 1.0f, y + 2.0f, juce::jmax (w - 2.0f, 0.0f), juce::jmax (h - 2.0f, 0.0f), c1);

    // Pressing moves the well and everything in it one pixel right and down while the bezel stays
    // put, which makes the box look pushed in.
    const float shift = downArg ? 1.0f : 0.0f;
    const float ix = rounded (x + 2.0f) + shift, iy = rounded (y + 2.0f) + shift;
    const float iw = rounded (juce::jmax (w - 4.0f, 0.0f)), ih = rounded (juce::jmax (h - 4.0f, 0.0f));
    const float ic = juce::jmax (c - 2.0f, 1.0f);

    juce::Colour well;
    if (ticked)
    {
        well = accent.brighter (0.06f);
        if (lit)
            well = well.brighter (0.06f);
    }
    else
    {
        well = chassisColour.darker (0.18f).interpolatedWith (black, 0.22f).interpolatedWith (accent, lit ? 0.06f : 0.03f);
    }
    if (! enabled)
        well = well.withMultipliedAlpha (0.65f);

    {
        juce::Graphics::ScopedSaveState state (g);
        // Everything up to the end of this block is cut to the well, so the glow, texture, accent
        // bars and tick cannot run onto the bezel.
        g.reduceClipRegion (roundedRect (ix, iy, iw, ih, ic));

        if (ticked && enabled)
            fillRounded (g, well.withAlpha (0.22f * af), ix - 2.0f, iy - 2.0f, iw + 4.0f, ih + 4.0f, ic + 2.0f);

        g.setGradientFill (juce::ColourGradient (well.brighter (ticked ? 0.099f : 0.055f).withAlpha (0.95f * af), ix, iy,
                                                 well.darker (ticked ? 0.385f : 0.28f).withAlpha (0.95f * af), ix + iw, iy + ih, false));
        g.fillPath (roundedRect (ix, iy, iw, ih, ic));

        drawTexture (g, { ix, iy, iw, ih }, (ticked ? 0.168f : 0.0864f) * af, sliderImage);

        // A small ellipse near the top left. For s = 15 and an 11 pixel well it starts 3 right and
        // 2 down, and measures 3 by 2 after rounding.
        const juce::Rectangle<float> gloss (rounded (ix + 0.2f * s), rounded (iy + 0.15f * s),
                                            rounded (juce::jmax (iw - 0.4f * s, 0.0f) * 0.55f), rounded (juce::jmax (ih - 0.4f * s, 0.0f) * 0.4f));
        g.setGradientFill (juce::ColourGradient (alpha (white, ticked ? 0x47 : 0x1A), gloss.getX(), gloss.getY(),
                                                 alpha (white, 0), gloss.getRight(), gloss.getBottom(), false));
        g.fillEllipse (gloss);

        strokeRounded (g, well.brighter (0.22f).withAlpha ((lit ? 0.45f : ticked ? 0.32f : 0.16f) * af),
                       ix + 0.5f, iy + 0.5f, juce::jmax (iw - 1.0f, 0.0f), juce::jmax (ih - 1.0f, 0.0f), ic);
        strokeRounded (g, alpha (black, 0x42), ix, iy, iw, ih, ic);

        if (ticked && enabled)
        {
            const float barX = rounded (ix + 2.0f), barW = rounded (juce::jmax (iw - 4.0f, 0.0f));
            // The faint bar takes the bottom 4 pixels and the solid one the middle 2 of them,
            // leaving a soft row above and below.
            fillRounded (g, alpha (accent, 0x4C), barX, iy + ih - 4.0f, barW, 4.0f, 1.0f);
            fillRounded (g, alpha (accent, 0xCC), barX, iy + ih - 3.0f, barW, 2.0f, 1.0f);
        }

        if (ticked)
        {
            const float tw = iw - 8.0f > 0.0f ? rounded (iw - 8.0f) : 0.0f;
            const float th = ih - 8.0f > 0.0f ? rounded (ih - 8.0f) : 0.0f;
            strokeTick (rounded (ix + 4.0f), rounded (iy + 4.0f), tw, th, { 0.18f, 0.5f, 0.42f, 0.78f, 0.86f, 0.22f }, 0.9f);
        }
    }

    // Drawn after the block has restored the clip, since this ring follows the outer edge of the
    // box.
    if (lit)
        strokeRounded (g, alpha (accent, 0x2E), x + 0.5f, y + 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f), c);
}
