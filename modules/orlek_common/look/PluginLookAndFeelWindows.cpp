/*
 * Sizes, places and paints tooltips, and paints window backgrounds, document title bars and group
 * captions. Tooltip text is laid out twice by the same helper, once to find the bounds and once to
 * draw, so the width and font used in both must stay in step. The window painters choose between a
 * flat tint in the light theme and a panel texture in the dark one. Title and caption widths are
 * limited to the room available before the text is drawn.
 */
#include "look/PluginLookAndFeel.h"
#include "look/PluginLookAndFeelManager.h"
#include "look/PluginPaint.h"
#include "look/PluginStyleProperties.h"

using namespace PluginPaint;

namespace
{
juce::TextLayout layoutTooltip (const juce::String& text, const juce::Font& font, juce::Colour colour, float maxWidth)
{
    juce::AttributedString s;
    s.setJustification (juce::Justification::topLeft);
    s.setWordWrap (juce::AttributedString::byWord);
    s.append (text, font, colour);

    juce::TextLayout layout;
    layout.createLayout (s, maxWidth);
    return layout;
}
} // namespace

juce::Rectangle<int> PluginLookAndFeel::getTooltipBounds (const juce::String& tipText, juce::Point<int> p, juce::Rectangle<int> area)
{
    // Without a usable area, a 400 pixel square around the pointer stands in, so the centre tests
    // and limits below still work: a pointer at 50, 50 gives -150, -150, 400, 400.
    if (area.getWidth() < 1 || area.getHeight() < 1)
        area = { p.x - 200, p.y - 200, 400, 400 };

    // Wraps at the area's width less 12, kept within 120 to 420. The colour does not affect the
    // measuring.
    const auto layout = layoutTooltip (tipText, manager->getFont (13.0f), juce::Colours::black,
                                       (float) juce::jlimit (120, 420, area.getWidth() - 12));
    // drawTooltip takes only 12 off the width, so the 14 added here leaves spare room for the
    // fraction lost in the cast. A layout 100.7 wide gives 114, hence 102 for the text, and the
    // lines break as measured.
    const int w = (int) (layout.getWidth() + 14.0f);
    const int h = (int) (layout.getHeight() + 6.0f);

    // Past the middle of the area the tooltip flips to the other side of the pointer. In an area
    // from 0 to 1000 with w = 114, a pointer at 800 gives 674 and one at 100 gives 124.
    int x = p.x > area.getX() + area.getWidth() / 2 ? p.x - 12 - w : p.x + 24;
    int y = p.y > area.getY() + area.getHeight() / 2 ? p.y - 6 - h : p.y + 6;
    // A tooltip larger than the area is pinned to its left or top edge, and the return value then
    // trims the size.
    x = juce::jmax (area.getX(), juce::jmin (x, area.getX() + juce::jmax (area.getWidth() - w, 0)));
    y = juce::jmax (area.getY(), juce::jmin (y, area.getY() + juce::jmax (area.getHeight() - h, 0)));
    return { x, y, juce::jmin (w, area.getWidth()), juce::jmin (h, area.getHeight()) };
}

void PluginLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    g.setColour (findColour (juce::TooltipWindow::backgroundColourId));
    g.fillRect (0, 0, width, height);
    g.setColour (findColour (juce::TooltipWindow::outlineColourId));
    g.drawRect (0, 0, width, height, 1);

    const float textWidth = (float) juce::jmax (width - 12, 0);
    layoutTooltip (text, manager->getFont (13.0f), findColour (juce::TooltipWindow::textColourId), textWidth)
        .draw (g, { 6.0f, 2.0f, textWidth, (float) juce::jmax (height - 8, 0) });
}

void PluginLookAndFeel::drawResizableWindowBorder (juce::Graphics& g, int w, int h, const juce::BorderSize<int>&, juce::ResizableWindow&)
{
    if (light)
    {
        g.fillAll (chassisColour.interpolatedWith (sourceColour, 0.018f));
        return;
    }

    g.fillAll (chassisColour);
    drawTexture (g, { 0.0f, 0.0f, (float) w, (float) h }, 0.12f, panelImage, PLUGIN_FILL_TYPE_RECTANGLE);
}

void PluginLookAndFeel::drawDocumentWindowTitleBar (juce::DocumentWindow& window, juce::Graphics& g, int w, int h, int titleSpaceX, int titleSpaceW,
                                                    const juce::Image* icon, bool drawTitleTextOnLeft)
{
    if (w == 0 || h == 0)
        return;

    if (light)
    {
        g.fillAll (chassisColour.interpolatedWith (juce::Colours::white, 0.24f).interpolatedWith (sourceColour, 0.018f));
        g.setColour (alpha (inkColour, 0x29));
        g.fillRect (0, h - 1, w, 1);
    }
    else
    {
        g.setColour (getCurrentColourScheme().getUIColour (juce::LookAndFeel_V4::ColourScheme::widgetBackground));
        drawTexture (g, { 0.0f, 0.0f, (float) w, (float) h }, 0.12f, panelImage, PLUGIN_FILL_TYPE_ROUNDED, true);
    }

    if (PluginStyleProperties::get (window, PluginStyleProperties::hideDocumentWindowTitle))
        return;

    // The title scales with the bar: withHeight replaces the 13 points, so a 26 pixel bar gives a
    // height of 16.9.
    const auto font = PluginLookAndFeelManager::getBrandFont (13.0f).withHeight (0.65f * (float) h);
    const auto name = window.getName();
    const int textW = (int) std::ceil (font.getStringWidthFloat (name));
    int iconH = 0, iconW = 0;
    // The height test also protects the division below. The icon is scaled to the text height with
    // 4 pixels added as a gap: a 32 by 32 icon at 16 takes 20.
    if (icon != nullptr && icon->getHeight() > 0)
    {
        iconH = (int) font.getHeight();
        iconW = icon->getWidth() * iconH / icon->getHeight() + 4;
    }

    int total = juce::jmin (textW + iconW, titleSpaceW);
    // Centres in the whole window, then slides back if that overruns the title space. With w =
    // 400, total = 100 and a space from 10 to 210, x starts at 150 and ends at 110.
    int x = drawTitleTextOnLeft ? titleSpaceX : juce::jmax (titleSpaceX, (w - total) / 2);
    if (x + total > titleSpaceX + titleSpaceW)
        x = titleSpaceX + titleSpaceW - total;

    if (icon != nullptr && iconW > 0)
    {
        g.setOpacity (window.isActiveWindow() ? 1.0f : 0.6f);
        g.drawImageWithin (*icon, x, (h - iconH) / 2, iconW, iconH, juce::RectanglePlacement::centred, false);
        // The caption gets only what the icon leaves of the total, so a long title is shortened
        // with an ellipsis.
        x += iconW;
        total -= iconW;
    }

    // A title colour set on the window or on this look and feel wins over the scheme's default
    // text colour.
    const bool specified = window.isColourSpecified (juce::DocumentWindow::textColourId) || isColourSpecified (juce::DocumentWindow::textColourId);
    g.setColour (specified ? window.findColour (juce::DocumentWindow::textColourId)
                           : getCurrentColourScheme().getUIColour (juce::LookAndFeel_V4::ColourScheme::defaultText));
    g.setFont (font);
    g.drawText (name, x, 0, total, h, juce::Justification::centredLeft, true);
}

void PluginLookAndFeel::drawGroupComponentOutline (juce::Graphics& g, int w, int h, const juce::String& text, const juce::Justification& justification,
                                                   juce::GroupComponent& group)
{
    const float f = group.isEnabled() ? 1.0f : 0.5f;
    g.setColour (inkColour.withAlpha ((light ? 0.1f : 0.08f) * f));

    // A group without text acts as a separator: under 40 high it is a horizontal line, otherwise
    // under 40 wide a vertical one, and larger groups draw nothing.
    if (text.isEmpty())
    {
        if (h < 40)
            g.fillRect (2, h / 2, w - 4, 1);
        else if (w < 40)
            g.fillRect (w / 2, 2, 1, h - 4);
        return;
    }

    if (PluginStyleProperties::get (group, PluginStyleProperties::groupDivider))
        g.fillRect (0, 2, 1, h - 2);

    const auto caption = text.toUpperCase();
    const auto font = manager->getFancyFont (12.0f).withExtraKerningFactor (0.12f);
    // Leaves 7 pixels free on each side, with 2 spare for rounding. For w = 100 and text 60.3
    // wide, tw is 62, and x is 19 when centred, 31 at the right and 7 otherwise.
    const int tw = juce::jmin (juce::jmax (w - 14, 0), (int) (font.getStringWidthFloat (caption) + 2.0f));
    const int x = justification.testFlags (juce::Justification::horizontallyCentred) ? (w - tw) / 2
                : justification.testFlags (juce::Justification::right)                 ? w - 7 - tw
                                                                                        : 7;

    g.setColour (group.findColour (juce::GroupComponent::textColourId).withMultipliedAlpha (0.62f * f));
    g.setFont (font);
    // The justification is already in x, so the text itself is drawn from the left of its box.
    g.drawText (caption, x, -1, tw, 15, juce::Justification::centredLeft, true);
}
