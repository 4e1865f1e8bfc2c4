// Tab bars and table headers: a tab is a flat label sized to its text, with a
// hover fill, a focus ring and an accent bar under the front tab; the bar draws
// only a hairline toward the content. Table header columns are a highlight
// under the mouse, a sort arrow and a bold caption.
#include "look/PluginLookAndFeel.h"
#include "look/PluginLookAndFeelManager.h"
#include "look/PluginPaint.h"

using namespace PluginPaint;

namespace
{
// The plate every part of a tab is drawn on: the active area less a small margin, in whole pixels.
juce::Rectangle<float> tabPlate (const juce::TabBarButton& button)
{
    // The cross margin is 2 pixels for a vertical bar and 2.5 for a horizontal one. Rounding to
    // whole pixels keeps the fill crisp and lets the focus ring rely on a half pixel offset; the
    // clamps keep a tiny tab from giving a negative size.
    const auto area = button.getActiveArea().toFloat();
    const float c = button.getTabbedButtonBar().isVertical() ? 2.0f : 2.5f;
    return juce::Rectangle<float> (area.getX() + 2.0f, area.getY() + c, juce::jmax (area.getWidth() - 4.0f, 0.0f),
                                   juce::jmax (area.getHeight() - 2.0f * c, 0.0f))
        .toNearestInt()
        .toFloat();
}

// The front tab's bar along the plate's edge that faces the content.
juce::Rectangle<float> frontIndicator (juce::Rectangle<float> r, juce::TabbedButtonBar::Orientation orientation)
{
    using Bar = juce::TabbedButtonBar;

    if (orientation == Bar::TabsAtLeft || orientation == Bar::TabsAtRight)
    {
        // Both ends are pulled in by 18% of the edge, at most 8 pixels: a 30 pixel high plate
        // loses 5.4 at each end, while a 76 pixel wide one in a horizontal bar is capped at 8 and
        // gets a bar of 60.
        const float m = juce::jmin (0.18f * r.getHeight(), 8.0f);
        // Tabs on the left have their content to the right, so the bar sits on the right edge, and
        // the other way round.
        const float x = orientation == Bar::TabsAtLeft ? r.getRight() - 2.0f : r.getX();
        return juce::Rectangle<float> (x, r.getY() + m, 2.0f, juce::jmax (r.getHeight() - 2.0f * m, 0.0f)).toNearestInt().toFloat();
    }

    const float m = juce::jmin (0.18f * r.getWidth(), 8.0f);
    const float y = orientation == Bar::TabsAtTop ? r.getBottom() - 2.0f : r.getY();
    return juce::Rectangle<float> (r.getX() + m, y, juce::jmax (r.getWidth() - 2.0f * m, 0.0f), 2.0f).toNearestInt().toFloat();
}
} // namespace

int PluginLookAndFeel::getTabButtonBestWidth (juce::TabBarButton& button, int tabDepth)
{
    const auto text = button.getButtonText().trim();
    // Measures the same trimmed text in the same font as drawTabButton, so the two must change
    // together or captions will wrap or sit loose. Rounding up avoids losing a fraction of a
    // pixel; the overlap counts once for each end.
    int width = (int) std::ceil (manager->getFancyFont (13.0f).getStringWidthFloat (text)) + 2 * getTabButtonOverlap (tabDepth) + 20;

    // The result is a length along the bar, which runs downwards in a vertical bar, so there the
    // extra component adds its height.
    if (auto* extra = button.getExtraComponent())
        width += button.getTabbedButtonBar().isVertical() ? extra->getHeight() : extra->getWidth();

    return width;
}

// Cuts a strip of up to 24 pixels off the left of the text area for the extra component, and
// shrinks textArea in place so the caption keeps clear of it. A text area of 10, 4, 80, 20 becomes
// 33, 5, 56, 20, and the strip returned is 10, 6, 24, 20. The side is the left one for every bar
// orientation.
juce::Rectangle<int> PluginLookAndFeel::getTabButtonExtraComponentBounds (const juce::TabBarButton&, juce::Rectangle<int>& textArea,
                                                                         juce::Component&)
{
    const auto area = textArea.translated (-1, 1);
    const int n = juce::jmin (area.getWidth(), 24);
    textArea = { area.getX() + n, area.getY(), area.getWidth() - n, area.getHeight() };
    return { area.getX() + 1, area.getY() + 1, n, area.getHeight() };
}

// Paints from the back: hover or press fill, focus ring, front indicator, then the caption. The
// shapes use plain button coordinates, while the caption is laid out as a horizontal line and
// turned into place last.
void PluginLookAndFeel::drawTabButton (juce::TabBarButton& button, juce::Graphics& g, bool isMouseOver, bool isMouseDown)
{
    auto& bar = button.getTabbedButtonBar();
    const auto orientation = bar.getOrientation();
    const bool vertical = bar.isVertical();
    const bool front = button.getIndex() == bar.getCurrentTabIndex();
    const bool enabled = button.isEnabled();
    const bool focused = button.hasKeyboardFocus (false);
    const bool lit = enabled && (isMouseOver || isMouseDown || focused);
    const auto accent = light ? focusColour : sourceColour;

    const auto r = tabPlate (button);
    const float rc = juce::jmin (0.42f * juce::jmin (r.getWidth(), r.getHeight()), 6.0f);

    // The front tab gets no hover fill, as the indicator already marks it.
    if (lit && ! front)
        fillRounded (g, alpha (inkColour, isMouseDown ? 0x14 : 0x0D), r.getX(), r.getY(), r.getWidth(), r.getHeight(), rc);

    if (focused)
        strokeRounded (g, alpha (accent, 0x6B), r.getX() + 0.5f, r.getY() + 0.5f, juce::jmax (r.getWidth() - 1.0f, 0.0f),
                       juce::jmax (r.getHeight() - 1.0f, 0.0f), rc);

    juce::Colour textColour;
    // A disabled front tab drops to the other branch, so it shows no indicator and takes the
    // faintest caption.
    if (front && enabled)
    {
        const auto indicator = frontIndicator (r, orientation);
        fillRounded (g, alpha (accent, 0xEB), indicator.getX(), indicator.getY(), indicator.getWidth(), indicator.getHeight(), 1.0f);
        textColour = inkColour.interpolatedWith (accent, 0.18f).withAlpha ((juce::uint8) 0xFF);
    }
    else
    {
        textColour = inkColour.withAlpha (! enabled ? 0.35f : lit ? 0.88f : 0.62f);
    }

    const auto area = button.getTextArea();
    const int length = vertical ? area.getHeight() : area.getWidth();
    const int depth = vertical ? area.getWidth() : area.getHeight();

    juce::AttributedString text;
    text.setJustification (juce::Justification::centred);
    auto font = manager->getFancyFont (13.0f);
    if (focused)
        font = font.withStyle (font.getStyleFlags() | juce::Font::underlined);
    text.append (button.getButtonText().trim(), font, textColour);

    juce::TextLayout layout;
    layout.createLayout (text, (float) length);

    juce::AffineTransform placement;
    // Rotates about the origin first and then moves it: a quarter turn back from the bottom left
    // corner makes the text read upwards, and a quarter turn forward from the top right corner
    // makes it read downwards. Swapping the two steps would rotate the offset as well.
    if (orientation == juce::TabbedButtonBar::TabsAtLeft)
        placement = juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi).translated ((float) area.getX(), (float) area.getBottom());
    else if (orientation == juce::TabbedButtonBar::TabsAtRight)
        placement = juce::AffineTransform::rotation (juce::MathConstants<float>::halfPi).translated ((float) area.getRight(), (float) area.getY());
    else
        placement = juce::AffineTransform::translation ((float) area.getX(), (float) area.getY());

    juce::Graphics::ScopedSaveState state (g);
    g.addTransform (placement);
    layout.draw (g, { 0.0f, 0.0f, (float) length, (float) depth });
}

void PluginLookAndFeel::drawTabbedButtonBarBackground (juce::TabbedButtonBar& bar, juce::Graphics& g)
{
    const int w = bar.getWidth();
    const int h = bar.getHeight();
    g.setColour (alpha (inkColour, light ? 0x1A : 0x14));

    // The line lies on the side opposite the one the orientation names, so tabs at the top draw it
    // in the last pixel row. An unknown orientation is treated as top.
    switch (bar.getOrientation())
    {
        case juce::TabbedButtonBar::TabsAtBottom: g.fillRect (0, 0, w, 1); break;
        case juce::TabbedButtonBar::TabsAtLeft: g.fillRect (w - 1, 0, 1, h); break;
        case juce::TabbedButtonBar::TabsAtRight: g.fillRect (0, 0, 1, h); break;
        case juce::TabbedButtonBar::TabsAtTop:
        default: g.fillRect (0, h - 1, w, 1); break;
    }
}

void PluginLookAndFeel::drawTableHeaderColumn (juce::Graphics& g, juce::TableHeaderComponent& header, const juce::String& columnName, int,
                                               int width, int height, bool isMouseOver, bool isMouseDown, int columnFlags)
{
    // Both colours are looked up through the header, so a colour set on one header takes
    // precedence over the look and feel's.
    const auto highlight = header.findColour (juce::TableHeaderComponent::highlightColourId);
    const auto ink = header.findColour (juce::TableHeaderComponent::textColourId);

    if (isMouseDown)
        g.fillAll (highlight);
    else if (isMouseOver)
        g.fillAll (highlight.withMultipliedAlpha (0.625f));

    int textWidth = juce::jmax (width - 8, 0);
    const bool forwards = (columnFlags & juce::TableHeaderComponent::sortedForwards) != 0;

    if (forwards || (columnFlags & juce::TableHeaderComponent::sortedBackwards) != 0)
    {
        // The arrow takes a strip of half the height, at most the text width, off the right end.
        // At 100 by 24 the text width is 92 and s is 12, so the arrow box starts at x = 86 and is
        // 8 wide, and 80 pixels remain for the caption.
        const int s = juce::jmin (height / 2, textWidth);
        const juce::Rectangle<float> box ((float) (4 + textWidth - s + 2), 2.0f, (float) (juce::jmax (s, 4) - 4),
                                          (float) (juce::jmax (height, 4) - 4));
        juce::Path arrow;
        // With y growing downwards, -0.8 puts the tip above the base, so a forwards sort points
        // up. Scaling keeps the proportions, so a box 8 wide and 20 high holds an arrow of 8 by
        // 6.4.
        arrow.addTriangle (0.0f, 0.0f, 0.5f, forwards ? -0.8f : 0.8f, 1.0f, 0.0f);
        g.setColour (ink);
        g.fillPath (arrow, arrow.getTransformToScaleToFit (box, true));
        textWidth -= s;
    }

    // Short headers shrink the caption to height - 2, so 12 gives 10, and anything from 15 up
    // stays at 13.
    const float size = height <= 0 ? 13.0f : (float) juce::jlimit (3, 13, height - 2);
    g.setColour (ink);
    g.setFont (manager->getFancyFont (size).boldened());
    g.drawText (columnName, juce::Rectangle<int> (4, 0, textWidth, juce::jmax (height, 0)), juce::Justification::centredLeft, true);
}
