/*
 * Paints linear sliders in two styles, one with bevels and textures and one flat. drawLinearSlider
 * is the entry: it turns away empty bounds, hands over to drawLightLinearSlider when the light
 * flag is set, passes three-value sliders to LookAndFeel_V4 and paints the rest itself. Both
 * painters work back to front, track first, then value fill, then thumbs, so the order of the
 * blocks decides what covers what. Positions arrive as pixel coordinates along the track axis, and
 * the helpers at the top turn them into rectangles for either orientation.
 */
#include "look/PluginLookAndFeel.h"
#include "look/PluginPaint.h"
#include "look/PluginStyleProperties.h"

using namespace PluginPaint;

namespace
{
namespace sp = PluginStyleProperties;


// A style not listed here counts as vertical, LinearBarVertical included, and is then measured
// along y.
bool isHorizontalStyle (juce::Slider::SliderStyle style)
{
    return style == juce::Slider::LinearHorizontal || style == juce::Slider::LinearBar
        || style == juce::Slider::TwoValueHorizontal || style == juce::Slider::ThreeValueHorizontal;
}

// For these styles both painters read minSliderPos and maxSliderPos and leave sliderPos unused.
bool isTwoValue (juce::Slider::SliderStyle style)
{
    return style == juce::Slider::TwoValueHorizontal || style == juce::Slider::TwoValueVertical;
}

bool isThreeValue (juce::Slider::SliderStyle style)
{
    return style == juce::Slider::ThreeValueHorizontal || style == juce::Slider::ThreeValueVertical;
}


// Insets by half a pixel so that a one-pixel stroke, which is centred on its outline, stays inside
// the rectangle: 10 by 10 at 0 becomes 9 by 9 at 0.5. The size stops at zero for tiny input.
juce::Rectangle<float> inner (juce::Rectangle<float> r)
{
    return { r.getX() + 0.5f, r.getY() + 0.5f, juce::jmax (r.getWidth() - 1.0f, 0.0f), juce::jmax (r.getHeight() - 1.0f, 0.0f) };
}

// The rectangle with its extent along the track axis replaced by [from, to].
juce::Rectangle<float> span (juce::Rectangle<float> r, bool horizontal, float from, float to)
{
    // Callers pass from no greater than to; the other way round the extent would be negative.
    return horizontal ? juce::Rectangle<float> (from, r.getY(), to - from, r.getHeight())
                      : juce::Rectangle<float> (r.getX(), from, r.getWidth(), to - from);
}
} // namespace

// Gives the pixel position the value fill grows from. With the minRelative property set, that is
// where the slider's minimum lies; otherwise it is the minSliderPos handed in.
float PluginLookAndFeel::getFillOrigin (juce::Slider& slider, float minSliderPos)
{
    return sp::get (slider, sp::minRelative) ? slider.getPositionOfValue (slider.getMinimum()) : minSliderPos;
}

void PluginLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                                          float maxSliderPos, juce::Slider::SliderStyle style, juce::Slider& slider)
{
    if (width <= 0 || height <= 0)
        return;

    if (light)
    {
        drawLightLinearSlider (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
        return;
    }

    // Tested after the light branch, because the light painter draws three-value sliders itself.
    if (isThreeValue (style))
    {
        juce::LookAndFeel_V4::drawLinearSlider (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
        return;
    }

    const bool horizontal = isHorizontalStyle (style);
    if (horizontal && width < 21)
        return;

    const bool enabled = slider.isEnabled();
    // Dims the overlay strokes of a disabled slider. They need it because withAlpha replaces a
    // colour's alpha, which discards the multiplied alpha that C and M get below.
    const float f = enabled ? 1.0f : 0.55f;
    const bool hot = slider.isMouseOverOrDragging() || slider.hasKeyboardFocus (true);

    auto C = chassisColour, M = inkColour.interpolatedWith (slotColour, 0.5f), S = slotColour;
    if (! enabled)
    {
        C = C.withMultipliedAlpha (0.55f);
        M = M.withMultipliedAlpha (0.35f);
        S = S.withMultipliedAlpha (0.45f);
    }
    const auto glow = inkColour.interpolatedWith (chassisColour, 0.6f);
    const float fx = (float) x, fy = (float) y, fw = (float) width, fh = (float) height;

    juce::Rectangle<float> bed, groove;
    // Gives the thumb rectangle for a position on the track axis. It is filled in by the
    // orientation branch, whose locals it must capture by value because it is called after they
    // are gone.
    std::function<juce::Rectangle<float> (float)> thumbAt;

    if (horizontal)
    {
        // The track is at most 48 pixels thick and centred in anything larger. With height 60, top
        // is fy + 4, the bed starts at fy + 11 and is 36 high, the groove is 31 high and the thumb
        // 44.
        const float trackH = juce::jmin (fh, 48.0f);
        const float top = fy - 2.0f + juce::jmax (0.0f, (fh - 48.0f) / 2.0f);
        // The bed runs 8 pixels past each end of the slider area, so a 12-pixel thumb centred on
        // an end, which sticks out by 6, still lies over it.
        bed = { fx - 8.0f, top + 7.0f, fw + 16.0f, juce::jmax (juce::jmax (trackH - 10.0f, 0.0f) - 2.0f, 0.0f) };
        groove = { fx - 5.5f, top + 9.5f, fw + 11.0f, juce::jmax (bed.getHeight() - 5.0f, 0.0f) };
        thumbAt = [=] (float p) { return juce::Rectangle<float> (p - 6.0f, top + 3.0f, 12.0f, juce::jmax (trackH - 4.0f, 0.0f)); };
    }
    else
    {
        // Same construction turned on its side, with slightly different margins: width 60 gives a
        // bed 34 wide, a groove 29 wide and a thumb 44 wide.
        const float trackW = juce::jmin (fw, 48.0f);
        const float left = fx - 1.0f + juce::jmax (0.0f, (fw - 48.0f) / 2.0f);
        bed = { left + 8.0f, fy - 8.0f, juce::jmax (juce::jmax (trackW - 12.0f, 0.0f) - 2.0f, 0.0f), fh + 16.0f };
        groove = { left + 10.5f, fy - 5.5f, juce::jmax (bed.getWidth() - 5.0f, 0.0f), fh + 11.0f };
        thumbAt = [=] (float p) { return juce::Rectangle<float> (left + 3.0f, p - 6.0f, juce::jmax (trackW - 4.0f, 0.0f), 12.0f); };
    }

    // The bed: a shadowed plate with a bevelled rim.
    {
        const auto& R = bed;
        drawRectangleDropShadow (g, slider, R);

        juce::ColourGradient plate (C.brighter (0.0825f), R.getX() + 0.18f * R.getWidth(), R.getY() + 0.1f * R.getHeight(),
                                    C.darker (0.77f), R.getRight(), R.getBottom(), true);
        plate.addColour (0.55, C.darker (0.385f));
        g.setGradientFill (plate);
        g.fillRoundedRectangle (R, 6.0f);

        // The rim is 12 percent of the shorter side but at least one pixel. A bed 36 high gets
        // 4.32, which leaves an inner corner radius of 1.68.
        const float t = juce::jmax (1.0f, 0.12f * juce::jmin (R.getWidth(), R.getHeight()));
        const auto O = inner (R);
        const auto reduced = R.reduced (t + 0.5f);
        const juce::Rectangle<float> I (reduced.getX(), reduced.getY(), juce::jmax (reduced.getWidth(), 0.0f), juce::jmax (reduced.getHeight(), 0.0f));
        const float innerCorner = juce::jmax (6.0f - t, 1.0f);

        juce::Path ring = roundedRect (O, 6.0f);
        ring.addRoundedRectangle (I, innerCorner);
        // Even-odd filling turns the inner rectangle into a hole, so the gradient colours the rim
        // and leaves the plate visible.
        ring.setUsingNonZeroWinding (false);
        g.setGradientFill (juce::ColourGradient (C.brighter (0.3025f).withAlpha ((juce::uint8) 0xF2), O.getX() + 0.2f * O.getWidth(), O.getY() + 0.1f * O.getHeight(),
                                                 C.darker (0.875f).withAlpha ((juce::uint8) 0xF2), O.getRight(), O.getBottom(), false));
        g.fillPath (ring);

        g.setColour (C.brighter (0.33f).withAlpha (0.45f * f));
        g.drawRoundedRectangle (O, 6.0f, 1.0f);
        g.setColour (C.darker (0.735f).withAlpha (0.75f * f));
        g.drawRoundedRectangle (I, innerCorner, 1.0f);
    }

    // The groove cut into it.
    {
        const auto& R = groove;
        juce::ColourGradient well (C.brighter (hot ? 0.055f : 0.033f), R.getX() + 0.15f * R.getWidth(), R.getY() + 0.1f * R.getHeight(),
                                   C.darker (hot ? 0.826f : 1.001f), R.getX() + 0.5f * R.getWidth(), R.getY() + 1.15f * R.getHeight(), true);
        well.addColour (0.4, C.darker (hot ? 0.406f : 0.504f));
        // The radius may not exceed half the shorter side, or a thin groove could not hold its
        // corners.
        const float rg = juce::jmin (0.5f * juce::jmin (R.getWidth(), R.getHeight()), 5.0f);
        g.setGradientFill (well);
        g.fillRoundedRectangle (R, rg);

        // The dark line runs half a pixel outside the groove and the bright one half a pixel
        // inside, so the two sit side by side instead of covering each other.
        g.setColour (C.darker (0.945f).withAlpha ((hot ? 0.5f : 0.62f) * f));
        g.drawRoundedRectangle (R.expanded (0.5f), rg, 1.0f);
        g.setColour (C.brighter (0.165f).withAlpha ((hot ? 0.2f : 0.12f) * f));
        g.drawRoundedRectangle (inner (R), rg, 1.0f);

        if (hot && enabled)
        {
            // The saved state keeps this opacity from reaching the texture drawn next.
            juce::Graphics::ScopedSaveState state (g);
            g.setOpacity (0.55f * f);
            drawFastInnerGlowPath (g, roundedRect (R, rg), glow);
        }

        drawTexture (g, R, hot ? 0.4416f : 0.3936f, sliderImage);
    }

    // Gap kept between the fill and the end of its range, scaled to the groove: a thickness of 31
    // gives 8.68, limited to 6, and 15 gives 4.2.
    const float inset = juce::jlimit (1.0f, 6.0f, 0.28f * juce::jmin (groove.getWidth(), groove.getHeight()));
    juce::Rectangle<float> value;

    if (isTwoValue (style))
    {
        const float lo = juce::jmin (minSliderPos, maxSliderPos);
        // On a vertical slider larger values lie higher up, at smaller y, hence the swapped
        // subtraction. Ends in the wrong order give a length of zero and so no fill.
        const float length = juce::jmax (horizontal ? maxSliderPos - minSliderPos : minSliderPos - maxSliderPos, 0.0f);
        value = span (groove, horizontal, lo, lo + length).getIntersection (groove);

        const float along = horizontal ? value.getWidth() : value.getHeight();
        // Trims both ends only when something remains between them: 40 pixels with an inset of 6
        // leave 28, while 12 or fewer stay untrimmed.
        if (along > 2.0f * inset)
            value = horizontal ? value.reduced (inset, 0.0f) : value.reduced (0.0f, inset);
    }
    else
    {
        const float origin = getFillOrigin (slider, minSliderPos);
        const float lo = juce::jmin (origin, sliderPos);
        float length = juce::jmax (juce::jmax (origin, sliderPos) - lo, 0.0f);
        // The inset comes off the end with the larger coordinate, since lo stays put. From origin
        // 10 to position 60 with an inset of 6, the fill covers 10 to 54.
        if (length > inset)
            length = juce::jmax (length - inset, 0.0f);
        value = span (groove, horizontal, lo, lo + length);
    }

    // The value fill inside the groove.
    if (value.getWidth() > 1.0f && value.getHeight() > 1.0f)
    {
        const float rv = juce::jmin (0.5f * juce::jmin (groove.getWidth(), groove.getHeight()), 4.0f);
        const auto X = M.interpolatedWith (S, hot ? 0.28f : 0.18f);

        juce::Graphics::ScopedSaveState state (g);
        // Clips to the rounded groove, so neither the halo nor a fill that reaches past the groove
        // can spill onto the bed. The saved state lifts the clip before the thumbs are drawn.
        g.reduceClipRegion (roundedRect (groove, rv));

        const auto halo = groove.expanded (2.0f).getIntersection (value.expanded (2.0f));
        if (! halo.isEmpty())
        {
            g.setColour (X.withAlpha ((hot ? 0.2f : 0.14f) * f));
            g.fillRoundedRectangle (halo, rv);
        }

        juce::ColourGradient fill (X.brighter (0.099f).withAlpha (0.95f * f), value.getX(), value.getY(),
                                   X.darker (0.77f).withAlpha (0.95f * f), value.getRight(), value.getBottom(), true);
        fill.addColour (0.55, X.interpolatedWith (C.brighter (0.33f), 0.35f).withAlpha (0.95f * f));
        g.setGradientFill (fill);
        g.fillRoundedRectangle (value, rv);

        g.setColour (X.brighter (0.2475f).withAlpha ((hot ? 0.2f : 0.14f) * f));
        g.drawRoundedRectangle (value, rv, 1.0f);

        drawTexture (g, value, 0.36f, sliderImage);
        drawFastInnerGlowPath (g, roundedRect (value, rv), glow);
    }

    // Draws one thumb centred on p. It captures by reference and is called only within this
    // method, while those locals are alive.
    const auto thumb = [&] (float p)
    {
        const auto K = thumbAt (p);
        drawRectangleDropShadow (g, slider, K);

        const float rk = juce::jmin (0.5f * juce::jmin (K.getWidth(), K.getHeight()), 5.0f);
        g.setGradientFill (juce::ColourGradient (C.brighter (0.055f), K.getX() + 0.25f * K.getWidth(), K.getY() + 0.1f * K.getHeight(),
                                                 C.darker (0.805f), K.getX() + 0.5f * K.getWidth(), K.getBottom(), true));
        g.fillRoundedRectangle (K, rk);

        g.setColour (C.brighter (0.22f).withAlpha (0.16f * f));
        g.drawRoundedRectangle (K, rk, 1.0f);

        const float s = juce::jmin (K.getWidth(), K.getHeight());
        g.setColour (juce::Colours::white.withAlpha ((enabled ? 0.1f : 0.06f) * f));
        // A faint highlight set towards the top left. For a thumb of 12 by 44, s is 12 and the
        // highlight measures 7.68 by 39.68.
        g.fillRoundedRectangle (K.getX() + 0.1f * s, K.getY() + 0.08f * s, juce::jmax (K.getWidth() - 0.36f * s, 0.0f),
                                juce::jmax (K.getHeight() - 0.36f * s, 0.0f), juce::jmin (0.35f * s, rk));

        g.setColour (M.interpolatedWith (S, 0.35f).withAlpha ((hot ? 0.55f : 0.4f) * f));
        g.drawRoundedRectangle (K.getX() + 2.0f, K.getY() + 2.0f, juce::jmax (K.getWidth() - 4.0f, 0.0f), juce::jmax (K.getHeight() - 4.0f, 0.0f), rk, 1.0f);

        if (enabled)
        {
            // The grip line follows the longer side and stops 0.3 of the shorter side before each
            // end: 3.6 pixels on a thumb of 12 by 44, leaving a line of 36.8.
            const float v = 0.3f * s;
            g.setColour (M.withAlpha ((hot ? 0.55f : 0.4f) * f));
            if (K.getWidth() >= K.getHeight())
                g.drawLine (K.getX() + v, K.getCentreY(), K.getX() + v + juce::jmax (K.getWidth() - 2.0f * v, 0.0f), K.getCentreY(), 1.0f);
            else
                g.drawLine (K.getCentreX(), K.getY() + v, K.getCentreX(), K.getY() + v + juce::jmax (K.getHeight() - 2.0f * v, 0.0f), 1.0f);
        }

        drawTexture (g, K, 0.408f, sliderImage);

        if (hot)
            drawFastInnerGlowPath (g, roundedRect (K, rk), glow);
    };

    if (isTwoValue (style))
    {
        // The maximum's thumb is drawn last and lies on top where the two overlap.
        thumb (minSliderPos);
        thumb (maxSliderPos);
    }
    else
    {
        thumb (sliderPos);
    }
}

// Flat counterpart of the painter above, reached through it once the bounds are known to be
// non-empty. It handles single, two-value and three-value styles, sizing everything from the
// extent across the track.
void PluginLookAndFeel::drawLightLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                                               float maxSliderPos, juce::Slider::SliderStyle style, juce::Slider& slider)
{
    const bool enabled = slider.isEnabled();
    const float f = enabled ? 1.0f : 0.42f;
    // Unlike hot in the other painter, this also requires the slider to be enabled.
    const bool lit = enabled && (slider.isMouseOverOrDragging() || slider.hasKeyboardFocus (true));
    // The normal slot takes the focus colour as its accent, the other slots their own colour.
    const auto F = (slot == normalSlot ? focusColour : slotColour).withMultipliedAlpha (f);
    const bool horizontal = isHorizontalStyle (style);
    const float fx = (float) x, fy = (float) y, fw = (float) width, fh = (float) height;
    const float cross = horizontal ? fh : fw;
    // Thickness follows the cross size within limits: 20 gives 3.6, raised to 4, 30 gives 5.4, and
    // 40 gives 7.2, cut to 6.
    const float t = juce::jlimit (4.0f, 6.0f, 0.18f * cross);

    // Rounded to whole pixels so that the thin track has sharp edges.
    const auto track = (horizontal ? juce::Rectangle<float> (fx - 4.0f, fy + fh / 2.0f - t / 2.0f, fw + 8.0f, t)
                                   : juce::Rectangle<float> (fx + fw / 2.0f - t / 2.0f, fy - 4.0f, t, fh + 8.0f))
                           .toNearestInt()
                           .toFloat();

    g.setColour (recessColour.withMultipliedAlpha (f));
    g.fillRoundedRectangle (track, t / 2.0f);
    g.setColour (inkColour.withAlpha (0.12f * f));
    g.drawRoundedRectangle (inner (track), t / 2.0f, 1.0f);

    float from, to;
    if (isTwoValue (style) || isThreeValue (style))
    {
        from = juce::jmin (minSliderPos, maxSliderPos);
        to = juce::jmax (minSliderPos, maxSliderPos);
    }
    else
    {
        const float origin = getFillOrigin (slider, minSliderPos);
        from = juce::jmin (origin, sliderPos);
        to = juce::jmax (origin, sliderPos);
    }

    const float trackStart = horizontal ? track.getX() : track.getY();
    const float trackEnd = horizontal ? track.getRight() : track.getBottom();
    // Both ends are held within the track, so a position beyond it cannot stretch the fill; if
    // both fall past the same end, the span is empty and nothing is filled.
    from = juce::jlimit (trackStart, trackEnd, from);
    to = juce::jlimit (trackStart, trackEnd, to);

    const auto value = span (track, horizontal, from, to);
    if (value.getWidth() > 0.0f && value.getHeight() > 0.0f)
    {
        g.setColour (F);
        g.fillRoundedRectangle (value, t / 2.0f);
    }

    // A cross size of 30 gives a thumb of 19.2 by 10.2 before rounding. The long side lies across
    // the track.
    const float longSide = juce::jlimit (14.0f, 20.0f, 0.64f * cross);
    const float shortSide = juce::jlimit (8.0f, 11.0f, 0.34f * cross);

    const auto thumb = [&] (float p, bool main)
    {
        const auto K = (horizontal ? juce::Rectangle<float> (p - shortSide / 2.0f, fy + (fh - longSide) / 2.0f, shortSide, longSide)
                                   : juce::Rectangle<float> (fx + (fw - longSide) / 2.0f, p - shortSide / 2.0f, longSide, shortSide))
                           .toNearestInt()
                           .toFloat();
        const float r = juce::jmin (0.45f * juce::jmin (K.getWidth(), K.getHeight()), 4.0f);

        g.setColour (juce::Colours::black.withAlpha (0.1f * f));
        g.fillRoundedRectangle (K.translated (0.0f, 1.5f), r);
        // The middle thumb of a three-value slider gets its own colour to stand apart from the two
        // range thumbs.
        g.setColour ((main && isThreeValue (style) ? fieldOnColour : raisedColour).withMultipliedAlpha (f));
        g.fillRoundedRectangle (K, r);

        if (lit)
        {
            // withAlpha replaces the alpha already multiplied into F, so f is applied here afresh.
            g.setColour (F.withAlpha (0.52f * f));
            g.drawRoundedRectangle (inner (K), r, 1.5f);
        }
        else
        {
            g.setColour (inkColour.withAlpha (0.22f * f));
            g.drawRoundedRectangle (inner (K), r, 1.0f);
        }
    };

    if (isTwoValue (style) || isThreeValue (style))
    {
        thumb (minSliderPos, false);
        thumb (maxSliderPos, false);
    }
    // Single-value sliders get just this thumb; three-value ones get it last, above the range
    // thumbs.
    if (! isTwoValue (style))
        thumb (sliderPos, true);
}
