/*
 * Paints button backgrounds for the light and dark palettes, after deciding which of several looks
 * a button gets. getButtonLook picks the look from the button's properties and the light flag, and
 * drawButtonBackground runs one branch for it; getButtonCaption makes the matching choice for the
 * text. Apart from the framework look, a branch reads the button through one ButtonState snapshot
 * taken before painting. The dark leveler branch gets the place of its raised key from
 * getLevelerKey. Within a branch fills come first and outlines and markers after, since later
 * drawing covers earlier drawing.
 */
#include "look/PluginLookAndFeel.h"
#include "look/PluginPaint.h"
#include "look/PluginLookAndFeelManager.h"
#include "look/PluginStyleProperties.h"

using namespace PluginPaint;

namespace
{
namespace sp = PluginStyleProperties;


// Short names for JUCE's connected-edge flags. They are separate bits that together fill 0xF, so
// edges & 0xF asks whether any side is joined to a neighbour.
enum Edge
{
    left = juce::Button::ConnectedOnLeft,
    right = juce::Button::ConnectedOnRight,
    top = juce::Button::ConnectedOnTop,
    bottom = juce::Button::ConnectedOnBottom
};







// What every button painter derives from the button and the two arguments.
struct ButtonState
{
    // The order of assignment matters: lit reads enabled and mouseOver, while toggled and
    // segmented read canToggle, so those are set first.
    ButtonState (const juce::Button& b, bool highlightedArg, bool downArg)
        : highlighted (highlightedArg), down (downArg)
    {
        edges = b.getConnectedEdgeFlags();
        // One less than the component's size, so a one-pixel outline centred on the right or
        // bottom edge still fits: a width of 80 gives W = 79 and a stroke from 78.5 to 79.5. An
        // empty button gives 0, not -1.
        W = (float) juce::roundToInt (juce::jmax (b.getWidth() - 1, 0));
        H = (float) juce::roundToInt (juce::jmax (b.getHeight() - 1, 0));
        enabled = b.isEnabled();
        // Passing true here and to isMouseOver counts child components too, so a focused or
        // hovered child lights the button.
        focused = b.hasKeyboardFocus (true);
        mouseOver = b.isMouseOver (true);
        // A disabled button is never lit, whatever the mouse, focus or arguments say.
        lit = enabled && (mouseOver || highlighted || down || focused);
        canToggle = b.isToggleable() || b.getClickingTogglesState();
        toggled = canToggle && b.getToggleState();
        on = sp::getOnState (b);
        // A toggle joined on some side counts as segmented even without the property; a joined
        // push button needs the property. getButtonLook repeats this test, so the two must change
        // together.
        segmented = sp::get (b, sp::segmented) || (canToggle && (edges & 0xF) != 0);
        highlight = sp::get (b, sp::highlight);
        subpage = sp::get (b, sp::subpage);
        subpageBack = sp::get (b, sp::subpageBack);
    }

    // The raw arguments, not masked by enabled; lit is the masked combination.
    bool highlighted, down;
    int edges = 0;
    float W = 0, H = 0;
    bool enabled = false, focused = false, mouseOver = false, lit = false;
    bool canToggle = false, toggled = false, on = false, segmented = false;
    bool highlight = false, subpage = false, subpageBack = false;
};
} // namespace

// Places the raised key inside a leveler button of W by H. The margin m is 12% of the shorter
// side, held between 2 and 5, with slightly less above and below than at the sides. For W = 79 and
// H = 29, m is 3.48, giving x = 3.48, y = 2.96, width = 72.04 and height = 23.08 before the
// adjustments below.
PluginLookAndFeel::KeyGeometry PluginLookAndFeel::getLevelerKey (float W, float H, bool down) noexcept
{
    const float m = juce::jlimit (2.0f, 5.0f, 0.12f * juce::jmin (W, H));
    KeyGeometry key { m, 0.85f * m, juce::jmax (W - 2.0f * m, 0.0f), juce::jmax (H - 1.7f * m, 0.0f) };

    // Takes half a pixel off the top and half off the bottom, so the key stays centred; in the
    // example y becomes 3.46 and height 22.08. Keys of 6 or less keep their full height.
    if (key.height > 6.0f)
    {
        key.height = juce::jmax (key.height - 1.0f, 0.0f);
        key.y += 0.5f;
    }

    // A pressed key moves down one pixel without changing size.
    if (down)
        key.y += 1.0f;

    return key;
}

// The tests run from strongest to weakest, and the first match wins. A combo-box-like button
// therefore keeps that look in both palettes, and the three dark looks are reached only when light
// is off.
PluginLookAndFeel::ButtonLook PluginLookAndFeel::getButtonLook (const juce::Button& button) const
{
    // Only the dark palette leaves an unthemed button to the framework; in the light palette it is
    // still painted by the code here.
    if (! sp::get (button, sp::themed) && ! light)
        return ButtonLook::framework;

    if (sp::get (button, sp::comboBoxLike))
        return ButtonLook::comboBox;

    if (light)
        return ButtonLook::light;

    if (sp::isLevelerButton (button))
        return ButtonLook::darkLeveler;

    const bool canToggle = button.isToggleable() || button.getClickingTogglesState();

    if (sp::get (button, sp::segmented) || (canToggle && (button.getConnectedEdgeFlags() & 0xF) != 0))
        return ButtonLook::darkSegmented;

    return ButtonLook::darkPlain;
}

// Unlike getButtonLook, an unthemed button gets the simple caption in both palettes, so in the
// light one it has a custom background with a simple caption.
PluginLookAndFeel::ButtonCaption PluginLookAndFeel::getButtonCaption (const juce::Button& button) const
{
    if (! sp::get (button, sp::themed))
        return ButtonCaption::simple;

    if (sp::get (button, sp::comboBoxLike))
        return ButtonCaption::comboBox;

    // The key caption goes with the raised key, which is painted only in the dark palette.
    if (sp::isLevelerButton (button) && ! light)
        return ButtonCaption::key;

    return ButtonCaption::themed;
}

// Each look but the last returns when done, and the dark leveler is what remains at the end.
// backgroundColour matters only to the framework look; the others take their colours from this
// object.
void PluginLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                              bool highlightedArg, bool downArg)
{
    const auto look = getButtonLook (button);

    if (look == ButtonLook::framework)
    {
        juce::LookAndFeel_V4::drawButtonBackground (g, button, backgroundColour, highlightedArg, downArg);
        return;
    }

    const ButtonState s (button, highlightedArg, downArg);
    const auto black = juce::Colours::black;
    const auto white = juce::Colours::white;
    const float W = s.W, H = s.H;

    if (look == ButtonLook::comboBox)
    {
        drawComboBoxSurface (g, button.getLocalBounds().toFloat(), findColour (juce::ComboBox::backgroundColourId),
                             s.enabled, s.lit, s.down, s.highlight);
        return;
    }

    const auto path = roundedRect (0, 0, W, H, 6.0f, s.edges);

    if (look == ButtonLook::light)
    {
        // Disabled drawing keeps the same colours and scales their opacity by this factor.
        const float f = s.enabled ? 1.0f : 0.42f;
        const auto accent = s.highlight || slot == normalSlot ? sourceColour.darker (0.08f) : slotColour;

        auto fill = s.segmented ? softFillColour : fieldColour;
        if (s.subpage && ! s.on && ! s.lit)
            fill = softFillColour;

        // The on tint beats the lit tint, which beats the highlight tint; they do not add up.
        if (s.on)
            fill = fieldOnColour.interpolatedWith (accent, 0.035f);
        else if (s.lit)
            fill = fill.interpolatedWith (accent, 0.055f);
        else if (s.highlight)
            fill = fill.interpolatedWith (accent, 0.03f);

        // Pressing is applied on top of whichever tint won, so a button that is already on still
        // reacts to the press.
        if (s.down)
            fill = fill.interpolatedWith (inkColour, 0.055f);

        g.setColour (fill.withMultipliedAlpha (f));
        g.fillPath (path);

        const auto outline = s.on ? alpha (accent, 0x6B) : s.lit ? alpha (accent, 0x4C) : s.highlight ? alpha (accent, 0x38) : alpha (inkColour, 0x26);
        g.setColour (outline.withMultipliedAlpha (f));
        g.strokePath (path, juce::PathStrokeType (s.focused ? 1.5f : 1.0f));

        // Only the left or top side draws a divider, so two joined buttons share one line instead
        // of each drawing its own. With both sides joined, left wins.
        g.setColour (inkColour.withAlpha (0.1f * f));
        if ((s.edges & left) != 0)
            g.fillRect (0.0f, 0.0f, 1.0f, H);
        else if ((s.edges & top) != 0)
            g.fillRect (0.0f, 0.0f, W, 1.0f);

        if (s.on && s.segmented && s.enabled)
        {
            // Buttons stacked in a column get the bar on the right side; a row, or a mix of both,
            // gets it along the bottom. With W = 79 and H = 23 the bottom bar starts at (6, 21)
            // and is 67 by 2.
            const bool vertical = (s.edges & (top | bottom)) != 0 && (s.edges & (left | right)) == 0;
            if (vertical)
                fillRounded (g, alpha (accent, 0xE0), W - 2.0f, 6.0f, 2.0f, juce::jmax (H - 12.0f, 0.0f), 1.0f);
            else
                fillRounded (g, alpha (accent, 0xE0), 6.0f, H - 2.0f, juce::jmax (W - 12.0f, 0.0f), 2.0f, 1.0f);
        }

        if (s.subpage)
        {
            // The stripe is inset by 18% of the height, held between 4 and 7: H = 29 gives 5.22
            // and a stripe 18.56 tall. It sits on the left, or on the right for a back button.
            const float c = juce::jlimit (4.0f, 7.0f, 0.18f * H);
            const float x = s.subpageBack ? W - 3.0f : 1.0f;
            fillRounded (g, alpha (accent, ! s.enabled ? 0x38 : s.lit ? 0xE6 : 0x9E), x, c, 2.0f, H - 2.0f * c, 1.0f);
        }
        return;
    }

    // The saved state undoes the clip afterwards; otherwise the outlines drawn next would be cut
    // off at the path too.
    const auto texture = [&] (const juce::Path& clip, float opacity)
    {
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (clip);
        drawTexture (g, { 0, 0, W, H }, opacity, backgroundImage);
    };

    if (look == ButtonLook::darkSegmented)
    {
        const auto accent = s.highlight ? sourceColour : slotColour;
        auto fill = chassisColour.darker (0.2f);

        if (s.toggled)
            fill = fill.brighter (0.08f).interpolatedWith (accent, s.highlight ? 0.1f : 0.07f);
        else if (s.lit)
            fill = fill.brighter (0.03f);

        if (! s.enabled)
            fill = fill.withMultipliedAlpha (0.55f);

        if (s.down)
            fill = fill.darker (0.1f);

        // Strength of the raised shading: full when toggled, about half when merely lit, and 0
        // when idle, which selects the sunken drawing instead. A toggled button keeps 1 even when
        // disabled.
        const float k = s.toggled ? 1.0f : s.lit ? 0.55f : 0.0f;

        if (k > 0.0f)
        {
            // Radial, with its bright centre near the top left. For k = 1 the centre is brightened
            // by 0.11 and the far end darkened by 0.406; for k = 0.55 these drop to about 0.08 and
            // 0.31.
            juce::ColourGradient gradient (fill.brighter ((0.12f * k + 0.08f) * 0.55f), 0.2f * W, 0.1f * H,
                                           fill.darker ((0.28f + 0.3f * k) * 0.7f), W, H, true);
            gradient.addColour (0.55, fill.darker ((0.14f * k + 0.18f) * 0.7f));
            g.setGradientFill (gradient);
            g.fillPath (path);

            texture (path, 0.048f * k * (s.lit ? 1.1f : 1.0f));

            g.setColour (white.withAlpha (0.08f * k));
            g.strokePath (path, juce::PathStrokeType (1.0f));
            strokeRounded (g, black.withAlpha (0.3f * k), 1.0f, 1.0f, juce::jmax (W - 2.0f, 0.0f), juce::jmax (H - 2.0f, 0.0f), 5.0f);

            if (s.toggled && s.enabled)
            {
                fillGloss (g, { 2.0f, 2.0f, juce::jmax (W - 4.0f, 0.0f), 0.55f * juce::jmax (H - 4.0f, 0.0f) }, 4.0f, alpha (white, 0x14));
                g.setColour (alpha (accent, 0x1F));
                g.strokePath (path, juce::PathStrokeType (2.5f));
                g.setColour (alpha (accent, 0x4C));
                g.strokePath (path, juce::PathStrokeType (1.5f));
            }
        }
        else
        {
            // Dark at the top and slightly bright at the bottom, which makes the idle segment look
            // pressed in.
            juce::ColourGradient gradient (fill.darker (0.385f), 0.0f, 0.0f, fill.brighter (0.033f), 0.0f, H, false);
            gradient.addColour (0.45, fill.darker (0.245f));
            g.setGradientFill (gradient);
            g.fillPath (path);
            g.setColour (alpha (black, 0x42));
            g.strokePath (path, juce::PathStrokeType (1.0f));
        }

        // A dark line with a faint light one beside it reads as a groove between segments.
        if ((s.edges & left) != 0)
        {
            g.setColour (alpha (black, 0x52));
            g.fillRect (0.0f, 0.0f, 1.0f, H);
            g.setColour (alpha (white, 0x0D));
            g.fillRect (1.0f, 0.0f, 1.0f, H);
        }
        else if ((s.edges & top) != 0)
        {
            g.setColour (alpha (black, 0x52));
            g.fillRect (0.0f, 0.0f, W, 1.0f);
            g.setColour (alpha (white, 0x0D));
            g.fillRect (0.0f, 1.0f, W, 1.0f);
        }

        if (s.toggled && s.enabled)
        {
            const bool vertical = (s.edges & (top | bottom)) != 0 && (s.edges & (left | right)) == 0;
            const auto bar = vertical ? juce::Rectangle<float> (W - 3.0f, 6.0f, 3.0f, juce::jmax (H - 12.0f, 0.0f))
                                      : juce::Rectangle<float> (6.0f, H - 3.0f, juce::jmax (W - 12.0f, 0.0f), 3.0f);

            // Leaves out the bar when the button is too small: W = 13 leaves a width of 1, which
            // fails the test.
            if (bar.getWidth() > 1.0f && bar.getHeight() > 1.0f)
            {
                g.setColour (alpha (accent, 0x47));
                g.fillRoundedRectangle (bar.getX(), bar.getY() - 2.0f, bar.getWidth(), bar.getHeight() + 4.0f, 1.0f);
                g.setColour (alpha (accent, 0xE6));
                g.fillRoundedRectangle (bar, 1.0f);
            }
        }

        if (s.enabled && (s.focused || s.highlight))
        {
            g.setColour (alpha (accent, s.focused ? 0x38 : 0x29));
            g.strokePath (path, juce::PathStrokeType (s.highlight ? 1.5f : 1.0f));
        }
        return;
    }

    if (look == ButtonLook::darkPlain)
    {
        // A toggled button swaps to the ink colour as its base, so the subpage tint applies only
        // while it is not toggled.
        auto fill = s.toggled ? inkColour : chassisColour;
        if (! s.toggled && s.subpage)
            fill = fill.interpolatedWith (sourceColour, 0.045f);
        if (! s.enabled)
            fill = fill.withMultipliedAlpha (0.55f);
        if (s.down)
            fill = fill.darker (0.105f);
        else if (s.highlighted)
            fill = brighten (fill);

        juce::ColourGradient gradient (fill.brighter (0.0275f), 0.0f, 0.0f, fill.darker (0.175f), W, H, true);
        gradient.addColour (0.55, fill.darker (0.07f));
        g.setGradientFill (gradient);
        g.fillPath (path);

        texture (path, s.highlighted ? 0.24f : 0.192f);

        // Without highlight the ring derives from the fill already adjusted for state, so it
        // follows pressing, hovering and disabling.
        const auto base = s.highlight ? sourceColour.interpolatedWith (inkColour, 0.5f) : fill;
        const auto ring = alpha (base.brighter (0.22f), 0x4C);
        const auto second = alpha (s.highlight ? base.brighter (0.055f) : base.darker (0.42f), 0x66);
        const juce::PathStrokeType stroke (s.highlight ? 2.0f : 1.0f);
        g.setColour (ring);
        g.strokePath (path, stroke);
        g.setGradientFill (juce::ColourGradient (ring, 0.0f, 0.0f, second, W, H, true));
        g.strokePath (path, stroke);

        if (s.toggled && s.enabled)
        {
            const auto u = s.highlight ? sourceColour : slotColour;
            fillRounded (g, alpha (u, 0x4C), 6.0f, H - 3.0f, juce::jmax (W - 12.0f, 0.0f), 4.0f, 1.0f);
            fillRounded (g, alpha (u, 0xA6), 6.0f, H - 2.0f, juce::jmax (W - 12.0f, 0.0f), 2.0f, 1.0f);
        }

        if (s.subpage)
        {
            // One brightness drives both the stripe and its halo, the halo at 18% of it: idle
            // gives 0.64 and about 0.115.
            const float level = ! s.enabled ? 0.24f : (s.down || s.highlighted || s.focused) ? 0.92f : 0.64f;
            const float c = juce::jlimit (4.0f, 7.0f, 0.18f * H);
            const float x = s.subpageBack ? W - 3.5f : 1.0f;
            fillRounded (g, sourceColour.withAlpha (0.18f * level), x - 1.0f, c - 1.5f, 4.5f, juce::jmax (H - 2.0f * c + 3.0f, 0.0f), 2.0f);
            fillRounded (g, sourceColour.withAlpha (level), x, c, 2.5f, H - 2.0f * c, 1.25f);
        }

        if (s.enabled && (s.focused || s.highlighted))
        {
            g.setColour (alpha (inkColour, 0x1F));
            g.strokePath (path, juce::PathStrokeType (s.highlight ? 1.5f : 1.0f));
        }
        return;
    }

    // Dark leveler look: a frame with a raised key inside.
    const float f = s.enabled ? 1.0f : 0.55f;
    // Opacity of the frame. It stays below 1, so the drop shadow drawn before the frame shows
    // through; a disabled button that is on gets 0.68 * 0.55 = 0.374.
    const float t = (s.on ? 0.68f : s.lit ? 0.6f : 0.52f) * f;

    auto fill = chassisColour;
    // Unlike the light look, these adjustments stack, so a lit button that is on and pressed gets
    // all three.
    if (s.on)
        fill = fill.interpolatedWith (sourceColour, 0.07f);
    if (s.lit)
        fill = fill.brighter (0.02f);
    if (s.down)
        fill = fill.darker (0.08f);

    // Small buttons get a tighter corner: a shorter side of 10 gives 3.5, and from about 17.2
    // upwards the limit of 6 applies.
    const float r = juce::jmin (0.35f * juce::jmin (W, H), 6.0f);
    const auto frame = roundedRect (0, 0, W, H, r, s.edges);

    // Only a button joined on no side casts a shadow. The shadow also fills the rectangle itself,
    // so it has to come before the frame.
    if ((s.edges & 0xF) == 0)
        drawRectangleDropShadow (g, button, { 0, 0, W, H });

    juce::ColourGradient frameFill (fill.brighter (0.022f).withAlpha (t), 0.2f * W, 0.0f, fill.darker (0.084f).withAlpha (t), W, H, true);
    frameFill.addColour (0.55, fill.interpolatedWith (sourceColour, s.on ? 0.1f : s.lit ? 0.05f : 0.02f).darker (0.1f).withAlpha (0.92f * t));
    g.setGradientFill (frameFill);
    g.fillPath (frame);

    texture (frame, s.lit ? 0.01848f : 0.0168f);

    const auto inner = roundedRect (1.0f, 1.0f, juce::jmax (W - 2.0f, 0.0f), juce::jmax (H - 2.0f, 0.0f), juce::jmax (r - 1.0f, 1.0f), s.edges);
    g.setColour (black.withAlpha (0.24f * f));
    g.strokePath (frame, juce::PathStrokeType (1.0f));
    // The same inner path is stroked dark, then light one pixel lower, for a bevelled edge.
    g.setColour (black.withAlpha (0.15f * f));
    g.strokePath (inner, juce::PathStrokeType (1.0f));
    g.setColour (white.withAlpha (0.05f * f));
    g.strokePath (inner, juce::PathStrokeType (1.0f), juce::AffineTransform::translation (0.0f, 1.0f));

    const auto key = getLevelerKey (W, H, s.down);
    // The key's corner stays 2 below the frame's, so the curves nest, unless the key is too flat
    // for it.
    const float rk = juce::jmin (0.45f * key.height, juce::jmax (r - 2.0f, 1.0f));
    const auto keyPath = roundedRect (key.x, key.y, key.width, key.height, rk);

    auto kb = chassisColour.interpolatedWith (black, 0.55f);
    kb = s.on ? kb.interpolatedWith (sourceColour, 0.1f) : kb.interpolatedWith (inkColour, 0.04f);
    if (s.lit)
        kb = kb.brighter (0.01f);
    if (! s.enabled)
        kb = kb.withMultipliedAlpha (0.6f);

    // The gradient starts at key.y, so the shading travels with the key when it is pressed.
    juce::ColourGradient keyFill (kb.brighter (0.055f), 0.0f, key.y, kb.darker (0.385f), 0.0f, key.y + key.height, false);
    keyFill.addColour (0.55, kb.interpolatedWith (black, 0.18f));
    g.setGradientFill (keyFill);
    g.fillPath (keyPath);

    const float innerW = juce::jmax (key.width - 2.0f, 0.0f), innerH = juce::jmax (key.height - 2.0f, 0.0f);
    const float innerCorner = juce::jmax (rk - 1.0f, 1.0f);
    g.setColour (black.withAlpha (0.85f * f));
    g.strokePath (keyPath, juce::PathStrokeType (1.0f));
    strokeRounded (g, black.withAlpha (0.55f * f), key.x + 1.0f, key.y + 1.0f, innerW, innerH, innerCorner);
    strokeRounded (g, white.withAlpha (0.04f * f), key.x + 1.0f, key.y + 2.0f, innerW, innerH, innerCorner);

    fillGloss (g, { key.x + 1.0f, key.y + 1.0f, innerW, 0.55f * innerH }, innerCorner, white.withAlpha (0.05f * f));

    if (s.enabled && (s.lit || s.on))
    {
        // A button that is only lit gets 65% of the glow of one that is on; focus strengthens
        // either.
        const float q = s.on ? 1.0f : 0.65f;
        g.setColour (sourceColour.withAlpha ((s.focused ? 0.12f : 0.08f) * q));
        g.strokePath (frame, juce::PathStrokeType (1.5f));
        g.setColour (sourceColour.withAlpha ((s.focused ? 0.22f : 0.15f) * q));
        g.strokePath (frame, juce::PathStrokeType (1.0f));
    }
}
