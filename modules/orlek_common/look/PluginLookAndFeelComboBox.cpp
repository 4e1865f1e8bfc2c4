/*
 * Paints combo boxes and sets up the text label and popup options that go with them. drawComboBox
 * works out the state and hands over to drawComboBoxSurface, which also serves buttons styled like
 * combo boxes and ends by drawing the arrows through drawComboBoxIcon. The label made by
 * createComboBoxTextBox carries properties that make the label painter leave out its own
 * background, so the surface shows behind the text. positionComboBoxText later refits that label's
 * bounds and font to the box.
 */
#include "look/PluginLookAndFeel.h"
#include "look/PluginPaint.h"
#include "look/PluginLookAndFeelManager.h"
#include "look/PluginStyleProperties.h"

using namespace PluginPaint;


// Takes its state as plain flags rather than a component, so a combo box and a button can share
// it. The field is one pixel smaller than the bounds each way, leaving room for the outline: 120
// by 24 gives W = 119 and H = 23.
void PluginLookAndFeel::drawComboBoxSurface (juce::Graphics& g, juce::Rectangle<float> bounds, juce::Colour base,
                                             bool enabled, bool lit, bool down, bool highlight) const
{
    const auto whole = bounds.toNearestInt().toFloat();
    const float x = (float) juce::roundToInt (whole.getX() + 0.5f);
    const float y = (float) juce::roundToInt (whole.getY() + 0.5f);
    const float W = (float) juce::roundToInt (juce::jmax (whole.getWidth() - 1.0f, 0.0f));
    const float H = (float) juce::roundToInt (juce::jmax (whole.getHeight() - 1.0f, 0.0f));
    const auto field = roundedRect (x, y, W, H, 6.0f);
    // Left edge of the arrow area, 20 pixels in from the right end of the field; with x = 0 and W
    // = 119 it is 99.
    const float dx = (float) juce::roundToInt (x + W - 20.0f);
    const auto black = juce::Colours::black;
    const auto white = juce::Colours::white;

    if (light)
    {
        const float a = enabled ? 1.0f : 0.42f;
        // Highlight comes first; after that the normal slot uses the focus colour and other slots
        // use their own.
        const auto accent = highlight ? sourceColour.darker (0.08f) : slot == normalSlot ? focusColour : slotColour;

        // The caller's colour keeps only 18% of the mix, so in the light palette it merely tints
        // the field.
        auto fill = base.interpolatedWith (fieldColour, 0.82f);
        if (down)
            fill = fill.interpolatedWith (accent, 0.08f);
        else if (lit)
            fill = fill.interpolatedWith (accent, 0.035f);

        g.setColour (fill.withMultipliedAlpha (a));
        g.fillPath (field);

        // The casts pick the 0 to 255 overload of withAlpha; a plain int would be ambiguous with
        // the one taking a float from 0 to 1.
        const auto outline = highlight || lit ? accent.withAlpha ((juce::uint8) (lit ? 0x5C : 0x42)) : inkColour.withAlpha ((juce::uint8) 0x2B);
        g.setColour (outline.withMultipliedAlpha (a));
        g.strokePath (field, juce::PathStrokeType (lit ? 1.5f : 1.0f));

        g.setColour (inkColour.withAlpha (0.08f * a));
        g.fillRect (dx, (float) juce::roundToInt (y), 1.0f, (float) juce::roundToInt (H));
    }
    else
    {
        auto k = base.interpolatedWith (black, 0.22f);
        if (! enabled)
            k = k.withMultipliedAlpha (0.55f);
        // Pressed beats lit, so hovering does not brighten a box that is held down.
        k = down ? k.darker (0.1f) : lit ? k.brighter (0.02f) : k;

        // Runs from 34% of the width at the top to 66% at the bottom, so the shading leans
        // slightly instead of falling straight down.
        juce::ColourGradient gradient (k.brighter (0.0385f), x + 0.34f * W, y, k.darker (0.224f), x + 0.66f * W, y + H, false);
        gradient.addColour (0.55, k.interpolatedWith (slotColour, highlight ? 0.06f : 0.03f).darker (0.08f));
        g.setGradientFill (gradient);
        g.fillPath (field);

        {
            // The clip is dropped at the end of this block, because the outlines below reach half
            // a pixel outside the field.
            juce::Graphics::ScopedSaveState state (g);
            g.reduceClipRegion (field);
            drawTexture (g, { x, y, W, H }, lit ? 0.0552f : 0.048f, backgroundImage);
        }

        const float iw = juce::jmax (W - 2.0f, 0.0f), ih = juce::jmax (H - 2.0f, 0.0f);
        // A dark outline, a dark line inside it and a light line one pixel lower together make the
        // field look recessed.
        g.setColour (black.withAlpha ((juce::uint8) 0x52));
        g.strokePath (field, juce::PathStrokeType (1.0f));
        g.setColour (black.withAlpha ((juce::uint8) 0x33));
        g.strokePath (roundedRect (x + 1.0f, y + 1.0f, iw, ih, 5.0f), juce::PathStrokeType (1.0f));
        g.setColour (white.withAlpha ((juce::uint8) 0x0F));
        g.strokePath (roundedRect (x + 1.0f, y + 2.0f, iw, ih, 5.0f), juce::PathStrokeType (1.0f));

        // The gloss covers the top 42% of the inset height, 7.98 for H = 23, and is zero for a
        // field of 4 or less.
        fillGloss (g, { x + 2.0f, y + 2.0f, juce::jmax (W - 4.0f, 0.0f), H - 4.0f > 0.0f ? 0.42f * (H - 4.0f) : 0.0f }, 4.0f, alpha (white, 0x0D));

        // A wide faint stroke under a narrow stronger one gives a soft glow around a crisp line.
        if (enabled && (lit || highlight))
        {
            const auto ring = highlight ? sourceColour.interpolatedWith (inkColour, 0.5f) : slotColour;
            g.setColour (ring.withAlpha ((juce::uint8) (lit ? 0x24 : 0x1A)));
            g.strokePath (field, juce::PathStrokeType (2.5f));
            g.setColour (ring.withAlpha ((juce::uint8) (lit ? 0x4C : 0x3D)));
            g.strokePath (field, juce::PathStrokeType (highlight ? 1.5f : 1.0f));
        }
    }

    // Both icons share the centre dx + 7, y + H / 2. The larger, heavily faded one goes first and
    // forms a soft rim around the smaller one.
    const float cy0 = y + (H - 14.0f) / 2.0f;
    drawComboBoxIcon (g, { dx + 1.5f, cy0 + 1.5f, 11.0f, 11.0f }, inkColour, chassisColour, 0.8f);
    drawComboBoxIcon (g, { dx + 2.5f, cy0 + 2.5f, 9.0f, 9.0f }, inkColour, chassisColour, 0.0f);
}

// Draws an up and a down triangle with a two-pixel gap between their bases. A height of 11 gives
// triangles 4.5 tall and 4.5 wide, so their tips just reach the top and bottom of r.
void PluginLookAndFeel::drawComboBoxIcon (juce::Graphics& g, juce::Rectangle<float> r, juce::Colour a, juce::Colour b, float fade)
{
    const float cx = r.getCentreX(), cy = r.getCentreY();
    const float hh = r.getHeight() / 2.0f - 1.0f;
    const float q = 0.5f * hh;

    juce::Path triangles;
    triangles.addTriangle (cx - q, cy - 1.0f, cx, cy - 1.0f - hh, cx + q, cy - 1.0f);
    triangles.addTriangle (cx - q, cy + 1.0f, cx, cy + 1.0f + hh, cx + q, cy + 1.0f);

    // With opaque colours this leaves about 40% of a when fade is 0. A fade of 0.8 applied three
    // times keeps 0.008 of that, so the result is almost b.
    auto c = a.interpolatedWith (b, 0.4f);
    if (fade > 0.0f)
        for (int i = 0; i < 3; ++i)
            c = c.interpolatedWith (b, fade);
    c = c.interpolatedWith (b, 1.0f / 3.0f);

    // Same shape three times: the last colour sets the inside, while the repeated coats firm up
    // the anti-aliased edges.
    for (auto colour : { b, a, c })
    {
        g.setColour (colour);
        g.fillPath (triangles);
    }
}

// The button rectangle is ignored, since the surface works out its own arrow area from the width
// and height.
void PluginLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int, int, int, int, juce::ComboBox& box)
{
    const bool enabled = box.isEnabled();
    const bool lit = enabled && (box.isMouseOver (true) || box.hasKeyboardFocus (true) || isButtonDown);
    drawComboBoxSurface (g, { 0.0f, 0.0f, (float) width, (float) height }, box.findColour (juce::ComboBox::backgroundColourId),
                         enabled, lit, isButtonDown, PluginStyleProperties::get (box, PluginStyleProperties::highlight));
}

// Two pixels less than the box height, held between 3 and 13: a height of 12 gives 10 and 24 gives
// 13. A box without a size yet gets 13.
juce::Font PluginLookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    const int height = box.getHeight();
    return manager->getFancyFont (height <= 0 ? 13.0f : (float) juce::jlimit (3, 13, height - 2));
}

// The combo box takes ownership of the returned label.
juce::Label* PluginLookAndFeel::createComboBoxTextBox (juce::ComboBox& box)
{
    namespace sp = PluginStyleProperties;
    auto* label = juce::LookAndFeel_V2::createComboBoxTextBox (box);
    label->setJustificationType (juce::Justification::centredLeft);
    label->setFont (manager->getFancyFont (13.0f));

    PluginLookAndFeelManager::applySlot (label, manager, slot);

    // themed without a shadow makes drawLabel paint the text but no well of its own over the
    // surface.
    label->getProperties().set (sp::themed, true);
    label->getProperties().set (sp::noshadow, true);
    // Copied once at creation; a later change to the box's highlight is not passed on by this
    // method.
    if (sp::get (box, sp::highlight))
        label->getProperties().set (sp::highlight, true);
    return label;
}

// Leaves the right end free for the arrows: a 120 by 24 box gives a label of 100 by 22. The
// minimum of 1 keeps a tiny box from producing a negative size.
void PluginLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    label.setJustificationType (box.getJustificationType());
    label.setFont (getComboBoxFont (box));
    label.setBounds (2, 1, juce::jmax (box.getWidth() - 20, 1), juce::jmax (box.getHeight() - 2, 1));
    // Overwrites the label's value on each call, so a change on the box reaches the label at the
    // next layout.
    label.getProperties().set (PluginStyleProperties::middleTruncate, box.getProperties()[PluginStyleProperties::middleTruncate]);
}

juce::PopupMenu::Options PluginLookAndFeel::getOptionsForComboBoxPopupMenu (juce::ComboBox& box, juce::Label& label)
{
    auto options = juce::LookAndFeel_V2::getOptionsForComboBoxPopupMenu (box, label);
    label.setFont (manager->getFancyFont (13.0f));
    label.getProperties().set (PluginStyleProperties::themed, true);

    // A list dropped inside a tall enough page stays in it rather than opening a window.
    if (auto* parent = box.getParentComponent(); parent != nullptr && parent->getHeight() > 103)
        options = options.withParentComponent (parent);

    // Set after the base options, so a fixed row height replaces one based on the label, and 0
    // replaces the selected item's id.
    return options.withStandardItemHeight (26).withItemThatMustBeVisible (0);
}

// Draws in the box's coordinates, hence the label's bounds rather than its local area. The shift
// up by one pixel matches the themed text in drawLabel, so the placeholder and a chosen item sit
// at the same height.
void PluginLookAndFeel::drawComboBoxTextWhenNothingSelected (juce::Graphics& g, juce::ComboBox& box, juce::Label& label)
{
    g.setFont (label.getLookAndFeel().getLabelFont (label));
    g.setColour (findColour (juce::ComboBox::textColourId).withAlpha (1.0f));

    const auto area = label.getLookAndFeel().getLabelBorderSize (label).subtractedFrom (label.getBounds()).translated (0, -1);
    g.drawText (box.getTextWhenNothingSelected(), area, label.getJustificationType(), true);
}
