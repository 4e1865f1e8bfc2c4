/*
 * Paints the caption of a text button along one of four paths chosen by getButtonCaption. The
 * simple, combo box and key paths each return when done, and whatever remains is the themed
 * caption, which may add a chevron. Three paths take their font from getTextButtonFont, while the
 * key path sizes its own from the key rectangle. Apart from the simple path, which asks the
 * button, colours come from what refresh() stored in this look-and-feel, so that must have run
 * first.
 */
#include "look/PluginLookAndFeel.h"
#include "look/PluginLookAndFeelManager.h"
#include "look/PluginStyleProperties.h"

namespace
{
namespace sp = PluginStyleProperties;

bool connected (const juce::Button& b, int flag)
{
    return (b.getConnectedEdgeFlags() & flag) != 0;
}
} // namespace

juce::Font PluginLookAndFeel::getTextButtonFont (juce::TextButton& button, int buttonHeight)
{
    // Two pixels less than the button, kept within 3 to 13: height 12 gives 10 and height 20 gives
    // 13. A height of zero or less gets 13 instead of the minimum.
    const float size = buttonHeight >= 1 ? (float) juce::jlimit (3, 13, buttonHeight - 2) : 13.0f;
    return sp::get (button, sp::symbolic) ? manager->getSymbolicFont (size) : manager->getFancyFont (size);
}

void PluginLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool highlightedArg, bool downArg)
{
    const auto caption = getButtonCaption (button);
    const int width = button.getWidth(), height = button.getHeight();
    const bool enabled = button.isEnabled();

    // Colours are looked up through the button, so a colour set on that one button wins over the
    // theme. The combo box path below asks the look-and-feel and ignores such overrides.
    if (caption == ButtonCaption::simple)
    {
        const auto font = getTextButtonFont (button, height);
        g.setFont (font);
        g.setColour (button.findColour (button.getToggleState() ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId)
                         .withMultipliedAlpha (enabled ? 1.0f : 0.5f));

        const int yIndent = juce::jmin (4, juce::roundToInt (0.3f * (float) height));
        // A joined edge gets a smaller indent than a free one. For an 80 by 24 button, corner is
        // 12, so a free side gets 2 + 6 = 8 and a joined side 2 + 3 = 5, both capped at 60% of the
        // font height.
        const int corner = juce::jmin (width, height) / 2;
        const int fh = juce::roundToInt (0.6f * font.getHeight());
        const int leftIndent = juce::jmin (fh, 2 + corner / (connected (button, juce::Button::ConnectedOnLeft) ? 4 : 2));
        const int rightIndent = juce::jmin (fh, 2 + corner / (connected (button, juce::Button::ConnectedOnRight) ? 4 : 2));
        const int textWidth = width - leftIndent - rightIndent;

        if (textWidth > 0)
            g.drawText (button.getButtonText(), juce::Rectangle<float> ((float) leftIndent, (float) yIndent, (float) textWidth, (float) (height - 2 * yIndent)),
                        juce::Justification::centred, true);
        return;
    }

    if (caption == ButtonCaption::comboBox)
    {
        g.setFont (getTextButtonFont (button, height));
        g.setColour (findColour (juce::ComboBox::textColourId).withMultipliedAlpha (enabled ? 1.0f : 0.5f));
        // Starts 7 pixels in and leaves 23 free on the right for the icon: at width 100 the text
        // spans 7 to 77. The lower bounds keep tiny buttons from producing negative sizes.
        g.drawText (button.getButtonText(), juce::Rectangle<float> (7.0f, 1.0f, (float) juce::jmax (width - 30, 0), (float) juce::jmax (height - 4, 0)),
                    juce::Justification::centredLeft, true);
        return;
    }

    const bool focused = button.hasKeyboardFocus (true);
    const bool mouseOver = button.isMouseOver (true);
    const bool lit = enabled && (mouseOver || highlightedArg || downArg || focused);
    const bool canToggle = button.isToggleable() || button.getClickingTogglesState();
    // A button that cannot toggle counts as off here even if its toggle state is set.
    const bool toggled = canToggle && button.getToggleState();
    const bool highlight = sp::get (button, sp::highlight);

    if (caption == ButtonCaption::key)
    {
        const auto text = button.getButtonText().trim();
        if (text.isEmpty())
            return;

        const float W = (float) juce::roundToInt (juce::jmax (width - 1, 0));
        const float H = (float) juce::roundToInt (juce::jmax (height - 1, 0));
        // The caption is laid out inside the key rectangle for the current pressed state, not
        // inside the button, so it follows the key's geometry.
        const auto key = getLevelerKey (W, H, downArg);
        const bool on = sp::getOnState (button);

        // Follows the key height between limits: a key 24 high gives 14.88, one under about 16
        // stays at 10, and one over about 29 stays at 18.
        g.setFont (manager->getFancyFont (juce::jlimit (10.0f, 18.0f, 0.62f * key.height)).withExtraKerningFactor (0.08f));

        const float px = juce::jmax (0.06f * key.width, 4.0f), py = juce::jmax (0.16f * key.height, 2.0f);
        const auto area = juce::Rectangle<float> (key.x + px, key.y + py, juce::jmax (key.width - 2.0f * px, 0.0f), juce::jmax (key.height - 2.0f * py, 0.0f))
                              .toNearestInt();
        // Paints the whole caption at a pixel offset. The calls below stack from back to front, so
        // their order matters.
        const auto draw = [&] (juce::Colour colour, int dx, int dy)
        {
            g.setColour (colour);
            g.drawText (text, area.translated (dx, dy), juce::Justification::centred, true);
        };

        const float f = enabled ? 1.0f : 0.45f;
        auto c = on ? sourceColour : inkColour.withMultipliedAlpha (0.7f);
        if (lit)
            c = c.brighter (0.07f);
        c = c.withMultipliedAlpha (f);

        // A disabled caption stays flat, with neither relief nor glow.
        if (! enabled)
        {
            draw (c, 0, 0);
            return;
        }

        // An off caption gets a dark copy one pixel below and a faint light one above, which makes
        // it look raised.
        if (! on)
        {
            draw (juce::Colours::black.withAlpha (0.55f * f), 0, 1);
            draw (juce::Colours::white.withAlpha (0.04f * f), 0, -1);
        }

        // Halo alpha is 0.32 when on and lit, 0.26 when only on, and 0.32 * 0.3 = 0.096 when lit
        // but off. An off, unlit caption has no halo.
        const float glow = on ? 1.0f : lit ? 0.3f : 0.0f;
        if (glow > 0.0f)
        {
            const auto halo = sourceColour.withAlpha ((lit ? 0.32f : 0.26f) * glow);
            draw (halo, 0, -1);
            draw (halo, 0, 1);
            draw (halo, -1, 0);
            draw (halo, 1, 0);
            draw (sourceColour.withAlpha ((lit ? 0.18f : 0.14f) * glow), 0, 0);
        }

        // The sharp text goes last, or the halo copies would blur it.
        draw (c, 0, 0);
        return;
    }

    // Themed caption.
    const int edges = button.getConnectedEdgeFlags();
    juce::Colour colour;

    // The mask covers JUCE's four connected-edge flags, so a toggle joined to a neighbour on any
    // side is coloured like a segmented one.
    if (canToggle && (sp::get (button, sp::segmented) || (edges & 0xF) != 0))
    {
        auto accent = highlight ? sourceColour : slotColour;
        if (light)
            accent = accent.darker (0.2f);

        colour = inkColour;
        if (enabled && toggled)
            colour = colour.interpolatedWith (accent, 0.28f);
        if (toggled && light)
            colour = colour.darker (0.05f);

        // withAlpha replaces the ink's own alpha, while the other two cases multiply it. A
        // switched-on segment is fully opaque whether lit or not; only an off one reacts to hover.
        if (! enabled || toggled)
            colour = colour.withAlpha (enabled ? 1.0f : 0.45f);
        else
            colour = colour.withAlpha (lit ? (light ? 0.92f : 0.88f) : (light ? 0.78f : 0.7f));
    }
    else if (canToggle)
    {
        // In dark themes the ink equals fieldOnColour, so a switched-on caption changes to the
        // chassis colour for contrast.
        colour = (toggled && ! light ? chassisColour : inkColour)
                     .withMultipliedAlpha (! enabled ? 0.5f : button.getToggleState() ? 1.0f : 0.85f);
    }
    else
    {
        colour = inkColour.withMultipliedAlpha (enabled ? 1.0f : 0.5f);
    }

    const bool subpage = sp::get (button, sp::subpage);
    const bool back = sp::get (button, sp::subpageBack);
    const auto tint = light ? sourceColour.darker (0.12f) : sourceColour;
    const bool active = mouseOver || downArg || highlightedArg || focused;

    if (subpage && enabled)
        colour = colour.interpolatedWith (tint, active ? 0.34f : 0.18f);

    const auto font = getTextButtonFont (button, height);
    g.setFont (font);
    g.setColour (colour);

    const int yIndent = juce::jmin (4, juce::roundToInt (0.3f * (float) height));
    const int fh = juce::roundToInt (0.6f * font.getHeight());
    const int leftIndent = juce::jmin ((edges & juce::Button::ConnectedOnLeft) != 0 ? 3 : 5, fh);
    const int rightIndent = juce::jmin ((edges & juce::Button::ConnectedOnRight) != 0 ? 3 : 5, fh);
    // Space kept for the chevron, on the left for a back button and otherwise on the right. At 100
    // by 30 with indents of 5, room is 15 and the text is 75 wide, starting from a leftSide of 20
    // or 5. Without subpage room is 0, so the back property alone changes nothing.
    const int room = ! subpage ? 0 : height < 26 ? 13 : juce::jmin (height / 2, 18);
    const int leftSide = leftIndent + (back ? room : 0);
    const int textWidth = width - leftSide - rightIndent - (back ? 0 : room);

    if (textWidth > 0)
    {
        const int y = sp::get (button, sp::symbolic) ? yIndent + 1 : yIndent;
        g.drawText (button.getButtonText(), juce::Rectangle<float> ((float) (leftSide - 1), (float) y, (float) textWidth, (float) (height - 2 * yIndent)),
                    juce::Justification::centred, true);
    }

    // Drawn even when no width was left for the text.
    if (subpage)
    {
        const float l = (float) room;
        const float cx = back ? 0.65f * l : (float) width - 0.65f * l;
        // Pressing moves the chevron down one pixel while the caption stays put.
        const float cy = 0.5f * (float) height + (downArg ? 1.0f : 0.0f);
        const float a = juce::jlimit (3.5f, 5.0f, 0.14f * (float) height);
        // The sign sets the direction, since the tip lies at cx + d. At height 30, a is 4.2 and d
        // is 2.31, pointing right, or -2.31, pointing left.
        const float d = back ? -0.55f * a : 0.55f * a;

        juce::Path chevron;
        chevron.startNewSubPath (cx - d, cy - a);
        chevron.lineTo (cx + d, cy);
        chevron.lineTo (cx - d, cy + a);

        g.setColour (tint.withAlpha (! enabled ? 0.3f : (mouseOver || focused || highlightedArg || downArg) ? 0.95f : 0.72f));
        g.strokePath (chevron, juce::PathStrokeType (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
}
