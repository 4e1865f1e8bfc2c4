/*
 * Paints popup menus in two stages: the panel behind the items, then one row at a time. Both
 * background entry points end in the same implementation, which only needs to know whether the
 * menu sits inside a parent component or in a window of its own. A row is split into icon, text,
 * shortcut and arrow boxes before its contents are drawn over an optional highlight plate. The
 * colours come from the look-and-feel's members, which are only read here, with the light flag
 * choosing between two sets of strengths.
 */
#include "look/PluginLookAndFeel.h"
#include "look/PluginPaint.h"
#include "look/PluginLookAndFeelManager.h"

using namespace PluginPaint;


void PluginLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    // Without options no parent is known, so the menu is treated as a window of its own.
    drawPopupMenuBackgroundImpl (g, width, height, false);
}

void PluginLookAndFeel::drawPopupMenuBackgroundWithOptions (juce::Graphics& g, int width, int height, const juce::PopupMenu::Options& options)
{
    drawPopupMenuBackgroundImpl (g, width, height, options.getParentComponent() != nullptr);
}

void PluginLookAndFeel::drawPopupMenuBackgroundImpl (juce::Graphics& g, int width, int height, bool embedded)
{
    // A window keeps a 2 pixel margin around the panel, an embedded menu none: a 200 x 100 window
    // gets a 196 x 96 panel at 2, 2.
    const int m = embedded ? 0 : 2;
    const float fm = (float) m;
    const float W = (float) juce::roundToInt (juce::jmax (width - 2 * m, 0));
    const float H = (float) juce::roundToInt (juce::jmax (height - 2 * m, 0));
    const juce::Rectangle<float> panel (fm, fm, W, H);
    // The corner radius is 7 except on very low panels: a height of 20 gives 3.6.
    const float k = juce::jmin (0.18f * H, 7.0f);

    // Shows in the corners that the rounded panel leaves free. A window skips it, so its margin
    // and corners stay transparent.
    if (embedded)
        g.fillAll (chassisColour.brighter (light ? 0.2f : 0.04f));

    const auto B = chassisColour.brighter (light ? 0.24f : 0.05f).interpolatedWith (slotColour, 0.02f);
    // A radial gradient: lightest near the top left, at 20 % of the width and 10 % of the height,
    // and darkest at the distance of the bottom right corner.
    juce::ColourGradient gradient (B.brighter (light ? 0.03f : 0.055f), fm + 0.2f * W, fm + 0.1f * H,
                                   B.darker (light ? 0.14f : 0.245f), fm + W, fm + H, true);
    gradient.addColour (0.55, B.darker (light ? 0.06f : 0.126f));
    g.setGradientFill (gradient);
    g.fillRoundedRectangle (panel, k);

    if (! light)
    {
        // The saved state confines the rounded clip to the texture; without it the outlines below
        // would be clipped as well.
        juce::Graphics::ScopedSaveState state (g);
        juce::Path clip;
        clip.addRoundedRectangle (panel, k);
        g.reduceClipRegion (clip);
        drawTexture (g, panel, 0.0576f, backgroundImage);
    }

    // One pixel further in on each side, with sizes held at zero or more so that a tiny menu gives
    // no negative rectangle.
    const juce::Rectangle<float> inner (fm + 1.0f, fm + 1.0f, juce::jmax (W - 2.0f, 0.0f), juce::jmax (H - 2.0f, 0.0f));
    const float k1 = juce::jmax (k - 1.0f, 1.0f);
    strokeRounded (g, alpha (juce::Colours::black, light ? 0x1F : 0x6B), panel, k);
    strokeRounded (g, alpha (juce::Colours::black, light ? 0x1A : 0x47), inner, k1);
    // Moved down by one pixel, the white line sits beside the dark one and gives the edge a slight
    // relief.
    strokeRounded (g, alpha (juce::Colours::white, light ? 0x1F : 0x0F), inner.translated (0.0f, 1.0f), k1);
}

juce::Font PluginLookAndFeel::getPopupMenuFont()
{
    // Size 14 means a point height of 12. The font comes from the manager's cache, so asking for
    // every row parses no typeface again.
    return manager->getFancyFont (14.0f);
}

int PluginLookAndFeel::getMenuWindowFlags()
{
    // Asks for no extra window style, such as the system's drop shadow.
    return 0;
}

void PluginLookAndFeel::preparePopupMenuWindow (juce::Component& window)
{
    // The background leaves the margin and corners of a desktop window unpainted, which an opaque
    // component must not do. An embedded menu fills its whole area and is left as it is.
    if (window.isOnDesktop())
        window.setOpaque (false);
}

// Cuts boxes off the row in a fixed order: icon from the left, then arrow and shortcut from the
// right; the text gets the rest. Each cut is capped at the width still left, so a narrow row
// yields empty boxes rather than negative ones.
PluginLookAndFeel::PopupItemLayout PluginLookAndFeel::getPopupItemLayout (juce::Rectangle<int> area, bool hasSubMenu, const juce::String& shortcutKeyText)
{
    PopupItemLayout layout;
    auto t = juce::Rectangle<int> (area.getX() + 1, area.getY() + 1, juce::jmax (area.getWidth() - 2, 0), juce::jmax (area.getHeight() - 2, 0));

    // The side inset grows with the width up to 5: a row 60 wide gets 3, one of 100 or more gets
    // 5.
    const int n = juce::jmin (area.getWidth() / 20, 5);
    t = { t.getX() + n, t.getY(), juce::jmax (t.getWidth() - 2 * n, 0), t.getHeight() };

    layout.font = getPopupMenuFont();
    // A row 24 high leaves 22 after the inset, so the font may be at most 22 / 1.3, about 16.9
    // high. Only this layout's copy is shrunk, not the cached font.
    const float maxHeight = juce::jmax ((float) t.getHeight() / 1.3f, 1.0f);
    if (layout.font.getHeight() > maxHeight)
        layout.font.setHeight (maxHeight);

    // Reserved even for items with neither icon nor tick, so that the texts of a menu line up. In
    // a row 24 high it is 17 wide.
    layout.icon = t.removeFromLeft (juce::jmin (juce::jmax ((int) std::round (maxHeight), 1), t.getWidth()));

    if (hasSubMenu)
    {
        layout.arrow = t.removeFromRight (juce::jmin (juce::jmax ((int) std::ceil (0.6f * layout.font.getAscent()), 1), t.getWidth()));
        t.removeFromRight (juce::jmin (3, t.getWidth()));
    }

    if (shortcutKeyText.isNotEmpty())
    {
        layout.shortcut = t.removeFromRight (juce::jmin ((int) std::ceil (layout.font.getStringWidthFloat (shortcutKeyText)), t.getWidth()));
        // Keeps a gap of three spaces between text and shortcut, which scales with the font.
        t.removeFromRight (juce::jmin ((int) std::ceil (layout.font.getStringWidthFloat ("   ")), t.getWidth()));
    }

    layout.text = t;
    return layout;
}

void PluginLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                                           bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                                           const juce::String& shortcutKeyText, const juce::Drawable* icon, const juce::Colour* textColour)
{
    const float x = (float) area.getX(), y = (float) area.getY(), w = (float) area.getWidth(), h = (float) area.getHeight();
    const auto black = juce::Colours::black;
    const auto white = juce::Colours::white;

    if (isSeparator)
    {
        // The line stops 8 pixels short of either end: a row 200 wide gets a line of 184.
        const float x1 = (float) juce::roundToInt (x + 8.0f);
        const float length = (float) juce::roundToInt (juce::jmax (w - 16.0f, 0.0f));
        const float yc = y + h / 2.0f;
        g.setColour (alpha (black, light ? 0x1A : 0x59));
        g.drawLine (x1, yc, x1 + length, yc, 1.0f);
        if (! light)
        {
            // On dark themes a faint white line right below the black one makes the separator look
            // engraved.
            g.setColour (alpha (white, 0x0D));
            g.drawLine (x1, yc + 1.0f, x1 + length, yc + 1.0f, 1.0f);
        }
        return;
    }

    if (isHighlighted)
    {
        // The plate is inset by 3 pixels at the sides and 1 above and below. A row 24 high gives a
        // plate of 22, a radius of min (9.9, 6) = 6 and an accent bar of 14.
        const juce::Rectangle<float> plate ((float) juce::roundToInt (x + 3.0f), (float) juce::roundToInt (y + 1.0f),
                                            (float) juce::roundToInt (juce::jmax (w - 6.0f, 0.0f)), (float) juce::roundToInt (juce::jmax (h - 2.0f, 0.0f)));
        const float c = juce::jmin (0.45f * plate.getHeight(), 6.0f);
        const float barHeight = juce::jmax (plate.getHeight() - 8.0f, 0.0f);

        if (light)
        {
            const auto accent = sourceColour.darker (0.08f);
            const auto lifted = chassisColour.interpolatedWith (white, 0.58f);
            // A disabled item is still marked under the pointer, but its plate is blended only
            // about halfway from the chassis colour and carries less accent.
            g.setColour (isActive ? lifted.interpolatedWith (accent, 0.13f)
                                  : chassisColour.interpolatedWith (lifted.interpolatedWith (accent, 0.05f), 0.48f));
            g.fillRoundedRectangle (plate, c);
            strokeRounded (g, alpha (accent, isActive ? 0x52 : 0x24), plate, c);

            if (isActive)
            {
                g.setColour (alpha (accent, 0xD1));
                g.fillRoundedRectangle (plate.getX(), plate.getY() + 4.0f, 2.0f, barHeight, 1.0f);
            }
        }
        else
        {
            auto D = chassisColour.brighter (0.06f).interpolatedWith (slotColour, 0.1f);
            // Applied before the gradient is built, so that its three colours, all derived from
            // this one, fade together.
            if (! isActive)
                D = D.withMultipliedAlpha (0.6f);

            juce::ColourGradient gradient (D.brighter (0.055f), plate.getX() + 0.2f * plate.getWidth(), plate.getY() + 0.1f * plate.getHeight(),
                                           D.darker (0.238f), plate.getRight(), plate.getBottom(), true);
            gradient.addColour (0.55, D.darker (0.126f));
            g.setGradientFill (gradient);
            g.fillRoundedRectangle (plate, c);

            {
                juce::Graphics::ScopedSaveState state (g);
                juce::Path clip;
                clip.addRoundedRectangle (plate, c);
                g.reduceClipRegion (clip);
                drawTexture (g, plate, 0.0528f, backgroundImage);
            }

            strokeRounded (g, alpha (black, 0x47), plate, c);

            if (isActive)
            {
                g.setColour (alpha (slotColour, 0x59));
                // The wide faint bar goes first and the narrower, stronger one over it, leaving a
                // one pixel glow on either side.
                g.fillRoundedRectangle (plate.getX() - 1.0f, plate.getY() + 4.0f, 5.0f, barHeight, 1.0f);
                g.setColour (alpha (slotColour, 0xCC));
                g.fillRoundedRectangle (plate.getX(), plate.getY() + 4.0f, 3.0f, barHeight, 1.0f);
            }
        }
    }

    // Laid out from the row and not from the plate, so the text does not move when the highlight
    // comes and goes.
    const auto layout = getPopupItemLayout (area, hasSubMenu, shortcutKeyText);
    const auto base = textColour != nullptr ? *textColour : inkColour;
    // An active item gets a fixed alpha; a disabled one is multiplied instead, so a given colour
    // that is already translucent gets fainter still.
    const auto colour = isActive ? base.withAlpha (isHighlighted ? 1.0f : 0.86f) : base.withMultipliedAlpha (0.45f);
    const auto& I = layout.icon;

    // Icon and tick share one box and the icon wins: a ticked item that has an icon shows no tick.
    if (icon != nullptr)
    {
        g.setOpacity (isActive ? 1.0f : 0.45f);
        icon->drawWithin (g, juce::Rectangle<float> ((float) I.getX() + 2.0f, (float) I.getY() + 2.0f,
                                                     (float) juce::jmax (I.getWidth() - 4, 0), (float) juce::jmax (I.getHeight() - 4, 0)),
                          juce::RectanglePlacement::centred, 1.0f);
        g.setOpacity (1.0f);
    }
    else if (isTicked)
    {
        // Margins of 18 % at the sides and 25 % above and below. An icon box of 17 x 22 gives 3.06
        // and 5.5, which leaves 11 x 11 for the tick.
        const float ix = juce::jmax (0.18f * (float) I.getWidth(), 1.0f), iy = juce::jmax (0.25f * (float) I.getHeight(), 1.0f);
        const float tx = (float) juce::roundToInt ((float) I.getX() + ix), ty = (float) juce::roundToInt ((float) I.getY() + iy);
        const float tw = (float) I.getWidth() - 2.0f * ix > 0.0f ? (float) juce::roundToInt ((float) I.getWidth() - 2.0f * ix) : 0.0f;
        const float th = (float) I.getHeight() - 2.0f * iy > 0.0f ? (float) juce::roundToInt ((float) I.getHeight() - 2.0f * iy) : 0.0f;

        juce::Path tick;
        tick.startNewSubPath (tx + 0.18f * tw, ty + 0.5f * th);
        tick.lineTo (tx + 0.42f * tw, ty + 0.78f * th);
        tick.lineTo (tx + 0.86f * tw, ty + 0.22f * th);
        g.setColour (alpha (isActive ? inkColour.interpolatedWith (slotColour, 0.25f) : inkColour, 0xF2));
        g.strokePath (tick, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    g.setFont (layout.font);
    g.setColour (colour);
    // The last argument shortens a text that is too long for its box with an ellipsis.
    g.drawText (text, layout.text, juce::Justification::centredLeft, true);

    if (shortcutKeyText.isNotEmpty())
    {
        // Faintest on a disabled item and strongest on a highlighted one; the arrow below follows
        // the same order.
        g.setColour (alpha (colour, ! isActive ? 0x59 : isHighlighted ? 0xD9 : 0xA6));
        g.drawText (shortcutKeyText, layout.shortcut, juce::Justification::centredRight, true);
    }

    if (hasSubMenu)
    {
        const auto centre = layout.arrow.toFloat().getCentre();
        juce::Path arrow;
        // Points right and is 5 wide and 6 high whatever the font; only its position follows the
        // arrow box.
        arrow.addTriangle (centre.x - 2.5f, centre.y - 3.0f, centre.x + 2.5f, centre.y, centre.x - 2.5f, centre.y + 3.0f);
        g.setColour (alpha (colour, ! isActive ? 0x59 : isHighlighted ? 0xE6 : 0xB2));
        g.fillPath (arrow);
    }
}
