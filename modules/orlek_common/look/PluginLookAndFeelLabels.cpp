/*
 * Paints labels, fits their fonts and lays out their text. drawLabel chooses the colours, then
 * either a flat drawing for unthemed labels or a themed one whose background depends on the
 * palette and on isSliderTextBox. In both cases it sets the font from getLabelFont before calling
 * drawLabelText, which measures with the context's current font. Text that is to be cut in the
 * middle goes through getMiddleTruncatedText. While a label is being edited only its border is
 * handled as foreground, as the editor shows the text.
 */
#include "look/PluginLookAndFeel.h"
#include "look/PluginPaint.h"
#include "look/PluginLookAndFeelManager.h"
#include "look/PluginStyleProperties.h"

using namespace PluginPaint;

namespace
{
namespace sp = PluginStyleProperties;



// Spaces count towards the width, because the last argument includes whitespace in the bounding
// box.
float textWidth (const juce::String& text, const juce::Font& font)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    return glyphs.getBoundingBox (0, -1, true).getWidth();
}

} // namespace

// True for a label sitting directly in a slider that is rotary or has its text box above or below,
// provided the layout leaves the slider some area. drawLabel then leaves out the well and the
// outline.
bool PluginLookAndFeel::isSliderTextBox (const juce::Label& label)
{
    const auto* slider = dynamic_cast<const juce::Slider*> (label.getParentComponent());
    if (slider == nullptr)
        return false;

    const auto position = slider->getTextBoxPosition();
    if (! slider->isRotary() && position != juce::Slider::TextBoxAbove && position != juce::Slider::TextBoxBelow)
        return false;

    // getSliderLayout takes a non-const slider, so the const has to be cast away to ask for the
    // layout.
    auto& mutableSlider = const_cast<juce::Slider&> (*slider);
    const auto layout = mutableSlider.getLookAndFeel().getSliderLayout (mutableSlider);
    return layout.sliderBounds.getWidth() > 0 && layout.sliderBounds.getHeight() > 0;
}

juce::Font PluginLookAndFeel::getLabelFont (juce::Label& label)
{
    const int height = label.getHeight();
    auto font = label.getFont();

    // The default typeface name is taken to mean that no font was chosen, so the label gets the
    // themed font sized by its height: 24 gives 13 and 12 gives 10.
    if (font.getTypefaceName() == juce::Font::getDefaultSansSerifFontName())
        return manager->getFancyFont (height <= 0 ? 13.0f : (float) juce::jlimit (3, 13, height - 2));

    // A chosen font keeps its size unless it is too tall for the space inside the border: a height
    // of 20 with borders of 1 reduces a 22 font to 18. This changes a copy, not the label's own
    // font.
    const auto border = label.getBorderSize();
    const int available = height - border.getTop() - border.getBottom();
    if (available > 0 && font.getHeight() > (float) available)
        font.setHeight ((float) available);
    return font;
}

void PluginLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    const int W0 = label.getWidth(), H0 = label.getHeight();
    const float W = (float) juce::jmax (W0 - 1, 0), H = (float) juce::jmax (H0 - 1, 0);
    const juce::Rectangle<float> box (0, 0, W, H);
    // Inset by half a pixel so that a one-pixel line falls on whole pixels.
    const juce::Rectangle<float> outline (0.5f, 0.5f, juce::jmax (W - 1.0f, 0.0f), juce::jmax (H - 1.0f, 0.0f));
    const bool enabled = label.isEnabled();
    const bool editing = label.isBeingEdited();
    const bool highlight = sp::get (label, sp::highlight);
    const auto border = label.getBorderSize();

    // The later test wins: accent replaces the highlight colour, which replaces the label's own.
    auto text = label.findColour (juce::Label::textColourId);
    if (highlight)
        text = sourceColour.interpolatedWith (inkColour, 0.5f);
    if (sp::get (label, sp::accent))
        text = light ? sourceColour.darker (0.08f) : sourceColour;
    // Muting scales the opacity of the text only, on top of the disabled factor.
    const float m = sp::get (label, sp::muted) ? 0.84f : 1.0f;

    if (! sp::get (label, sp::themed))
    {
        g.fillAll (label.findColour (juce::Label::backgroundColourId));
        const float f = enabled ? 1.0f : 0.5f;

        if (! editing)
        {
            g.setColour (text.withMultipliedAlpha (m * f));
            g.setFont (getLabelFont (label));
            drawLabelText (g, label, { border.getLeft(), border.getTop(), W0 - border.getLeftAndRight(), H0 - border.getTopAndBottom() });
            g.setColour (label.findColour (juce::Label::outlineColourId).withMultipliedAlpha (f));
        }
        else if (enabled)
        {
            g.setColour (label.findColour (juce::Label::outlineColourId));
        }

        g.drawRect (0, 0, W0, H0, 1);
        return;
    }

    const float f = enabled ? 1.0f : light ? 0.45f : 0.5f;

    // Returns before the background and text are drawn; a disabled label being edited gets nothing
    // at all.
    if (editing)
    {
        if (! enabled)
            return;

        if (light)
        {
            g.setColour (alpha (focusColour, 0x70));
            g.drawRoundedRectangle (outline, 6.0f, 1.5f);
        }
        else
        {
            g.setColour (label.findColour (juce::Label::outlineColourId));
            g.drawRect (0, 0, W0, H0, 1);
        }
        return;
    }

    // Focus on a child counts, but the mouse has to be over the label itself.
    const bool lit = enabled && (label.hasKeyboardFocus (true) || label.isMouseOver (false));
    const bool textBox = isSliderTextBox (label);

    if (! sp::get (label, sp::noshadow))
    {
        // A slider's text box has no well; it gets only a faint wash while lit.
        if (textBox)
        {
            if (lit)
            {
                g.setColour (alpha (inkColour, 0x12));
                g.fillRoundedRectangle (box, 6.0f);
            }
        }
        else if (light)
        {
            const auto base = highlight ? fieldOnColour : fieldColour;
            if (lit)
            {
                g.setColour (base.interpolatedWith (focusColour, 0.035f).withMultipliedAlpha (f));
                g.fillRoundedRectangle (box, 6.0f);
                // alpha takes 0 to 255 here, so the scaled value is rounded. The idle outlines
                // below are the ones that fade: at f = 0.45, 64 becomes 29 and 41 becomes 18.
                g.setColour (alpha (focusColour, juce::roundToInt (87.0f * f)));
                g.drawRoundedRectangle (outline, 6.0f, 1.5f);
            }
            else
            {
                g.setColour (base.withMultipliedAlpha (f));
                g.fillRoundedRectangle (box, 6.0f);
                g.setColour (highlight ? alpha (focusColour, juce::roundToInt (64.0f * f)) : alpha (inkColour, juce::roundToInt (41.0f * f)));
                g.drawRoundedRectangle (outline, 6.0f, 1.0f);
            }
        }
        else
        {
            auto c = chassisColour;
            if (! enabled)
                c = c.withMultipliedAlpha (0.55f);

            const auto well = roundedRect (box, 6.0f);
            // Darkest at the top and slightly bright at the bottom, so the label looks sunk into
            // the surface.
            juce::ColourGradient gradient (c.darker (0.455f), 0.0f, 0.0f, c.brighter (0.033f), 0.0f, H, false);
            gradient.addColour (0.45, c.darker (0.28f));
            g.setGradientFill (gradient);
            g.fillPath (well);

            {
                // Limits the clip to the texture; the outline strokes that follow extend past the
                // well's edge.
                juce::Graphics::ScopedSaveState state (g);
                g.reduceClipRegion (well);
                drawTexture (g, box, lit ? 0.0768f : 0.096f, backgroundImage);
            }

            const juce::Rectangle<float> inner (1, 1, juce::jmax (W - 2.0f, 0.0f), juce::jmax (H - 2.0f, 0.0f));
            g.setColour (alpha (juce::Colours::black, 0x4C));
            g.drawRoundedRectangle (box, 6.0f, 1.0f);
            g.setColour (alpha (juce::Colours::black, 0x42));
            g.drawRoundedRectangle (inner, 5.0f, 1.0f);
            // The light line is the inner one moved down a pixel, which catches the lower lip of
            // the well.
            g.setColour (alpha (juce::Colours::white, 0x0F));
            g.drawRoundedRectangle (inner.translated (0.0f, 1.0f), 5.0f, 1.0f);

            if (enabled && (lit || highlight))
            {
                g.setColour (alpha (highlight ? sourceColour.interpolatedWith (inkColour, 0.5f) : inkColour, lit ? 0x2E : 0x24));
                g.drawRoundedRectangle (outline, 6.0f, highlight ? 1.5f : 1.0f);
            }
        }
    }

    g.setFont (getLabelFont (label));
    g.setColour (text.withMultipliedAlpha (m * f));
    // One pixel higher than in the unthemed branch; the combo box placeholder text uses the same
    // shift.
    drawLabelText (g, label, { border.getLeft(), border.getTop() - 1, W0 - border.getLeftAndRight(), H0 - border.getTopAndBottom() });

    const auto outlineColour = label.findColour (juce::Label::outlineColourId);
    // A transparent outline colour means no extra border.
    if (! textBox && outlineColour.getAlpha() != 0)
    {
        g.setColour (outlineColour.withMultipliedAlpha (f));
        g.drawRoundedRectangle (outline, 6.0f, 1.0f);
    }
}

// The modes exclude one another in this order: word wrap, separate lines, middle truncation, then
// a single line cut at the end. The caller must have set the font, since both wrapping and
// truncation measure with it.
void PluginLookAndFeel::drawLabelText (juce::Graphics& g, juce::Label& label, juce::Rectangle<int> area)
{
    const auto text = label.getText();
    const auto justification = label.getJustificationType();
    const auto font = g.getCurrentFont();

    if (sp::get (label, sp::wordWrap))
    {
        // Allows as many lines as fit whole, but at least one: an area 40 tall with a font of 13
        // gives 3.
        g.drawFittedText (text, area, justification, juce::jmax (1, (int) ((float) area.getHeight() / font.getHeight())),
                          label.getMinimumHorizontalScale());
        return;
    }

    // A line break in the text is enough to get here, even without the property.
    if (sp::get (label, sp::multiline) || text.containsChar ('\n'))
    {
        auto lines = juce::StringArray::fromLines (text);
        if (lines.isEmpty())
            lines.add (text);

        // Whole-pixel division: 30 pixels for 4 lines gives 7 each, with 2 left at the bottom.
        // When there are more lines than pixels each gets 1, and the loop stops at the bottom of
        // the area.
        const int lineHeight = juce::jmax (1, area.getHeight() / juce::jmax (1, lines.size()));
        if (area.getHeight() <= 0)
            return;

        for (int i = 0; i < lines.size(); ++i)
        {
            const int top = area.getY() + i * lineHeight;
            if (top >= area.getBottom())
                break;
            g.drawText (lines[i], area.getX(), top, area.getWidth(), lineHeight, justification, true);
        }
        return;
    }

    if (sp::get (label, sp::middleTruncate))
    {
        g.drawText (getMiddleTruncatedText (text, font, (float) area.getWidth()), area, justification, true);
        return;
    }

    g.drawText (text, area, justification, true);
}

// Keeps the start and end of the text around an ellipsis and searches by halves for the largest
// number of kept characters that fits. Text that already fits comes back unchanged.
juce::String PluginLookAndFeel::getMiddleTruncatedText (const juce::String& text, const juce::Font& font, float availableWidth)
{
    if (textWidth (text, font) <= availableWidth)
        return text;

    const int n = text.length();
    const auto candidate = [&] (int k)
    {
        // An odd count gives the extra character to the front: "Threshold" with k = 5 keeps 3 and
        // 2, giving "Thr", the ellipsis and "ld". Spaces next to the ellipsis are trimmed.
        const int head = (k + 1) / 2, tail = k / 2;
        auto result = text.substring (0, head).trimEnd() + juce::String::charToString ((juce::juce_wchar) 0x2026);
        if (tail > 0)
            result += text.substring (n - tail).trimStart();
        return result;
    };

    // lo is the best count so far and hi is one taken as too wide, starting from the full length.
    // With 9 characters of which 5 fit, the search tries 4, 6 and 5 and ends at lo = 5.
    int lo = 0, hi = n;
    while (hi - lo > 1)
    {
        const int mid = (lo + hi) / 2;
        if (textWidth (candidate (mid), font) <= availableWidth)
            lo = mid;
        else
            hi = mid;
    }
    // If nothing fits, lo is still 0 and the ellipsis alone is returned, without checking that it
    // fits the width.
    return candidate (lo);
}
