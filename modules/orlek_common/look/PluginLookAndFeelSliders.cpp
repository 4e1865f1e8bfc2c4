/*
 * Paints the rotary slider, decides where a slider's track and text box go, and builds the label
 * used as that text box. The rotary paint works from one centred square outwards in: track, value
 * arc, knob, rim, pointer, with later parts covering earlier ones. The layout starts from the
 * stock JUCE result and adjusts it by style, size and the properties set on the slider. Painting
 * reads the theme colours and the light flag held by the look and feel, and changes neither.
 */
#include "look/PluginLookAndFeel.h"
#include "look/PluginPaint.h"
#include "look/PluginLookAndFeelManager.h"
#include "look/PluginStyleProperties.h"

using namespace PluginPaint;

namespace
{
namespace sp = PluginStyleProperties;

} // namespace

void PluginLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float position,
                                          float startAngle, float endAngle, juce::Slider& slider)
{
    const int spanX = juce::jmax (width - 12, 0), spanY = juce::jmax (height - 12, 0);
    const float d = (float) juce::jmin (spanX, spanY);
    if (d <= 0.0f)
        return;

    // Centres a d by d square in what is left after a 6 pixel margin: 100 by 60 gives spans of 88
    // and 48, so d is 48 and the square starts at x + 26, y + 6.
    const float qx = (float) x + 6.0f + ((float) spanX - d) / 2.0f;
    const float qy = (float) y + 6.0f + ((float) spanY - d) / 2.0f;
    const float R = d / 2.0f;
    const juce::Point<float> centre (qx + R, qy + R);
    const auto at = [&] (float angle, float radius) { return centre.getPointOnCircumference (radius, angle); };

    const float angle = startAngle + position * (endAngle - startAngle);
    const bool enabled = slider.isEnabled();
    const float f = enabled ? 1.0f : 0.42f;
    const bool lit = enabled && (slider.isMouseOverOrDragging() || slider.hasKeyboardFocus (true));

    auto value = slot == normalSlot ? (light ? focusColour : sourceColour) : slotColour;
    value = value.withMultipliedAlpha (f);

    const double start = slider.getMinimum(), end = slider.getMaximum();
    // Since start is below zero here, the maximum is positive only if end is. Such a range fills
    // from zero instead of from the start angle, unless minRelative is set.
    const bool bipolar = start < 0.0 && juce::jmax (start, end) > 0.0 && ! sp::get (slider, sp::minRelative);
    // The slider's own mapping places zero, so a skewed range still has its origin where the
    // pointer stands at zero. A linear -24 to 24 range gives 0.5, the middle of the sweep.
    const float origin = bipolar ? startAngle + (endAngle - startAngle) * (float) slider.valueToProportionOfLength (0.0) : startAngle;

    const float t = juce::jlimit (3.0f, 7.0f, 0.11f * R);
    // The radius runs along the middle of the stroke, so half the thickness and half a pixel come
    // off to keep it inside the square. With R = 50, t is 5.5 and r is 46.75.
    const float r = R - t / 2.0f - 0.5f;
    const juce::PathStrokeType arcStroke (t, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path track;
    track.addCentredArc (centre.x, centre.y, r, r, 0.0f, startAngle, endAngle, true);
    g.setColour (inkColour.withAlpha ((light ? 0.13f : 0.11f) * f));
    g.strokePath (track, arcStroke);

    if (bipolar)
    {
        g.setColour (inkColour.withAlpha (0.45f * f));
        g.drawLine ({ at (origin, r - t / 2.0f), at (origin, r + t / 2.0f) }, 1.5f);
    }

    // Below zero the pointer is on the near side of the origin, so the two angles are put in order
    // before the arc is built.
    const float lo = juce::jmin (origin, angle), hi = juce::jmax (origin, angle);
    if (hi - lo > 0.001f)
    {
        juce::Path arc;
        arc.addCentredArc (centre.x, centre.y, r, r, 0.0f, lo, hi, true);
        g.setColour (lit ? value.interpolatedWith (inkColour, 0.2f) : value);
        g.strokePath (arc, arcStroke);
    }

    // Leaves room for the track plus a gap of at least 2 pixels. With t = 5.5 the inset is 4.125 +
    // 5.5 + 0.5 = 10.125, so a 100 pixel square holds a 79.75 pixel knob.
    const float inset = juce::jmax (0.75f * t, 2.0f) + t + 0.5f;
    const float kd = juce::jmax (d - 2.0f * inset, 0.0f);
    const juce::Rectangle<float> knob (qx + inset, qy + inset, kd, kd);

    g.setColour ((light ? raisedColour : chassisColour.interpolatedWith (inkColour, 0.08f)).withMultipliedAlpha (f));
    g.fillEllipse (knob);

    if (! light && kd > 0.0f)
    {
        // The saved state drops the round clip at the end of this block; otherwise the rim's outer
        // edge would be cut.
        juce::Graphics::ScopedSaveState state (g);
        juce::Path round;
        round.addEllipse (knob);
        g.reduceClipRegion (round);
        drawTexture (g, knob, 0.24f * f, sliderImage, PLUGIN_FILL_TYPE_ELLIPSE, false, true);
    }

    const juce::Rectangle<float> rim (knob.getX() + 0.5f, knob.getY() + 0.5f, juce::jmax (kd - 1.0f, 0.0f), juce::jmax (kd - 1.0f, 0.0f));
    if (lit)
    {
        g.setColour (value.withAlpha (0.55f * f));
        g.drawEllipse (rim, 1.5f);
    }
    else
    {
        g.setColour (inkColour.withAlpha ((light ? 0.16f : 0.1f) * f));
        g.drawEllipse (rim, 1.0f);
    }

    const float kr = kd / 2.0f;
    juce::Path pointer;
    pointer.startNewSubPath (at (angle, 0.4f * kr));
    pointer.lineTo (at (angle, 0.84f * kr));
    g.setColour (inkColour.withAlpha (0.88f * f));
    g.strokePath (pointer, juce::PathStrokeType (juce::jlimit (2.0f, 3.5f, 0.07f * R), juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

juce::Slider::SliderLayout PluginLookAndFeel::getSliderLayout (juce::Slider& slider)
{
    auto layout = juce::LookAndFeel_V2::getSliderLayout (slider);

    if (sp::get (slider, sp::textboxOnly))
    {
        layout.sliderBounds = {};
        layout.textBoxBounds = slider.getLocalBounds();
        return layout;
    }

    if (slider.isRotary())
        return layout;

    // A reference, so each change to bounds below goes straight into the layout that is returned.
    auto& bounds = layout.sliderBounds;
    const auto style = slider.getSliderStyle();

    if (slider.isHorizontal() || style == juce::Slider::LinearBar)
    {
        if (slider.getWidth() <= 80)
            bounds.setSize (0, 0);

        const bool condensed = sp::get (slider, sp::condensed);
        // Moves the left edge out by 50 and keeps the right edge, taking up the 50 pixels by which
        // the condensed text box is narrower (40 against 90). A slider emptied above gets a width
        // back here, but its height stays 0.
        if (condensed)
            bounds = { bounds.getX() - 50, bounds.getY(), juce::jmax (bounds.getWidth() + 50, 0), bounds.getHeight() };

        layout.textBoxBounds.setSize (condensed ? 40 : 90, 22);

        if (style == juce::Slider::TwoValueHorizontal)
            bounds.setX (bounds.getX() - 4);
        else
            bounds = { bounds.getX() + 8, bounds.getY(), juce::jmax (bounds.getWidth() - 16, 0), bounds.getHeight() };

        return layout;
    }

    if (slider.getHeight() <= 24)
        bounds.setSize (0, 0);

    layout.textBoxBounds.setSize (90, 22);

    // Only the position changes, not the height, and it stops at the top edge of the slider.
    if (style != juce::Slider::TwoValueVertical)
        bounds.setY (juce::jmax (bounds.getY() - 2, 0));

    return layout;
}

juce::Label* PluginLookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    auto* box = juce::LookAndFeel_V4::createSliderTextBox (slider);
    box->setJustificationType (juce::Justification::centred);
    box->setFont (manager->getFancyFont (13.0f));

    PluginLookAndFeelManager::applySlot (box, manager, slot);

    // A Label passes its explicitly set colours to the editor it opens, so setting them on the box
    // is what makes the selection follow this look and feel while a value is being typed.
    box->setColour (juce::TextEditor::highlightColourId, findColour (juce::TextEditor::highlightColourId));
    box->setColour (juce::TextEditor::highlightedTextColourId, findColour (juce::TextEditor::highlightedTextColourId));
    box->getProperties().set (sp::themed, true);
    return box;
}
