/*
 * Checks slider layout, slider text boxes and the painting of rotary and linear sliders. The
 * layout test compares rectangles with those of the framework's LookAndFeel_V2; the painting tests
 * draw into transparent images and compare pixels, many at positions worked out from the slider's
 * value. Most call the draw methods directly, while the linear fill test paints the whole
 * component so that its layout takes part. One test needs a display, because it moves the keyboard
 * focus between a window and its slider.
 */
#include "DisplayRequired.h"
#include "LookTheme.h"
#include "ScreenPictures.h"
#include "WindowTestEnvironment.h"
#include "look/PluginStyleProperties.h"

#include <gtest/gtest.h>

namespace plugin_look_and_feel_sliders_test
{
namespace
{
namespace sp = PluginStyleProperties;

// Angles run clockwise from twelve o'clock. The sweep is 1.6 pi, so its middle, 1.2 pi + 0.8 pi =
// 2 pi, is at the top.
constexpr float start = juce::MathConstants<float>::pi * 1.2f;
constexpr float end = juce::MathConstants<float>::pi * 2.8f;

} // namespace

// Lays out each slider twice, by the framework and by the theme, and checks the difference between
// the two. The cases therefore hold offsets, not absolute positions. Each slider is then laid out
// once more with textboxOnly set.
TEST (PluginLookAndFeelSliders, LayoutRules)
{
    using S = juce::Slider;
    struct Case
    {
        const char* name;
        S::SliderStyle style;
        S::TextEntryBoxPosition position;
        int width, height;
        // Null leaves the slider without a style property.
        const juce::Identifier* property;
        int dx, dy, dw, dh;    // slider bounds against the framework's; dw = -999: width and height 0
        int textW, textH;      // text box size; -1: the framework's
    };
    // The condensed text box is 50 pixels narrower (40 against 90) and the track takes up that
    // room: its x offset goes from 8 to -42 and its width offset from -16 to 34. Both tracks still
    // end 8 pixels short of the framework's right edge.
    const Case cases[] = {
        { "horizontal", S::LinearHorizontal, S::TextBoxRight, 300, 30, nullptr, 8, 0, -16, 0, 90, 22 },
        { "horizontal condensed", S::LinearHorizontal, S::TextBoxRight, 300, 30, &sp::condensed, -42, 0, 34, 0, 40, 22 },
        { "two-value horizontal", S::TwoValueHorizontal, S::TextBoxRight, 300, 30, nullptr, -4, 0, 0, 0, 90, 22 },
        { "horizontal of 80 has no track", S::LinearHorizontal, S::TextBoxRight, 80, 30, nullptr, 8, 0, -999, 0, 90, 22 },
        { "vertical", S::LinearVertical, S::TextBoxBelow, 100, 200, nullptr, 0, -2, 0, 0, 90, 22 },
        { "two-value vertical stays", S::TwoValueVertical, S::TextBoxBelow, 100, 200, nullptr, 0, 0, 0, 0, 90, 22 },
        { "vertical of 24 has no track", S::LinearVertical, S::TextBoxRight, 200, 24, nullptr, 0, 0, -999, 0, 90, 22 },
        { "rotary unchanged", S::RotaryHorizontalVerticalDrag, S::TextBoxBelow, 120, 120, nullptr, 0, 0, 0, 0, -1, -1 },
    };

    LookTheme theme (true);
    auto& laf = *theme.manager.getType (1);

    for (const auto& c : cases)
    {
        S slider (c.style, c.position);
        slider.setBounds (0, 0, c.width, c.height);
        if (c.property != nullptr)
            slider.getProperties().set (*c.property, true);

        // The qualified name bypasses the virtual override, so this is the framework's own layout
        // for the same slider, properties included.
        const auto framework = laf.juce::LookAndFeel_V2::getSliderLayout (slider);
        const auto layout = laf.getSliderLayout (slider);
        const auto& fb = framework.sliderBounds;

        // Only the size is checked here: a track without width and height has no position that
        // matters.
        if (c.dw == -999)
        {
            EXPECT_EQ (layout.sliderBounds.getWidth(), 0) << c.name;
            EXPECT_EQ (layout.sliderBounds.getHeight(), 0) << c.name;
        }
        else
        {
            // A negative dy stops at the top edge: were the framework's y 1, a dy of -2 would give
            // -1, and 0 is expected. The height offset is separate and does not make up for the
            // clamping.
            const int expectedY = juce::jmax (fb.getY() + c.dy, c.dy < 0 ? 0 : fb.getY() + c.dy);
            EXPECT_EQ (layout.sliderBounds, juce::Rectangle<int> (fb.getX() + c.dx, expectedY, fb.getWidth() + c.dw, fb.getHeight() + c.dh)) << c.name;
        }

        // The text box keeps the framework's top left corner; only its size may differ.
        EXPECT_EQ (layout.textBoxBounds.getPosition(), framework.textBoxBounds.getPosition()) << c.name;
        EXPECT_EQ (layout.textBoxBounds.getWidth(), c.textW < 0 ? framework.textBoxBounds.getWidth() : c.textW) << c.name;
        EXPECT_EQ (layout.textBoxBounds.getHeight(), c.textH < 0 ? framework.textBoxBounds.getHeight() : c.textH) << c.name;

        // Set last, on the same slider, so that it is seen to win over every style in the table
        // and over condensed.
        slider.getProperties().set (sp::textboxOnly, true);
        const auto only = laf.getSliderLayout (slider);
        EXPECT_TRUE (only.sliderBounds.isEmpty()) << c.name;
        EXPECT_EQ (only.textBoxBounds, slider.getLocalBounds()) << c.name;
    }
}

TEST (PluginLookAndFeelSliders, TextBoxIsAThemedLabelOfTheSlot)
{
    LookTheme theme (true);
    auto& laf = *theme.manager.getType (2);
    juce::Slider slider;
    // The caller owns the label that createSliderTextBox returns.
    std::unique_ptr<juce::Label> box (laf.createSliderTextBox (slider));

    EXPECT_TRUE (sp::get (*box, sp::themed));
    EXPECT_EQ (&box->getLookAndFeel(), &laf);
    // The label carries the number of its slot, the same 2 that was passed to getType.
    EXPECT_EQ ((int) box->getProperties()[sp::lookAndFeelKey], 2);
    EXPECT_EQ (box->getJustificationType(), juce::Justification::centred);
    EXPECT_EQ (box->getFont(), theme.manager.getFancyFont (13.0f));
    // The box's own colours, which its editor takes when the value is typed.
    for (const int id : { juce::TextEditor::highlightColourId, juce::TextEditor::highlightedTextColourId })
    {
        // Needed beside the next check: findColour falls back to the look-and-feel, so it would
        // give the right colour even if the label had none of its own.
        EXPECT_TRUE (box->isColourSpecified (id)) << id;
        EXPECT_EQ (box->findColour (id), laf.findColour (id)) << id;
    }
    box->setLookAndFeel (nullptr);
}

// Samples the ring close to the start angle and just short of the value to see where the value arc
// begins and ends. For -24..24 at 12 the proportion is 36 / 48 = 0.75, so the arc ends at 1.2 pi +
// 0.75 * 1.6 pi = 2.4 pi. It begins at 2 pi when filled from zero, and at 1.2 pi with minRelative.
TEST (PluginLookAndFeelSliders, RotaryArcsAndZeroTick)
{
    struct Case
    {
        const char* name;
        double min, max, value;
        bool minRelative;
        bool arcAtStart; // the value arc reaches the start angle
    };
    const Case cases[] = {
        { "bipolar fills from zero", -24.0, 24.0, 12.0, false, false },
        { "minRelative fills from the start", -24.0, 24.0, 12.0, true, true },
        { "unipolar fills from the start", 0.0, 10.0, 7.0, false, true },
    };

    for (bool dark : { false, true })
    {
        LookTheme theme (dark);
        auto& laf = *theme.manager.getType (1);
        const auto valueColour = dark ? laf.sourceColour : laf.focusColour;

        for (const auto& c : cases)
        {
            juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
            slider.setRange (c.min, c.max);
            slider.setValue (c.value, juce::dontSendNotification);
            // The property is present even when false, so the drawing has to go by its value and
            // not by its presence.
            slider.getProperties().set (sp::minRelative, c.minRelative);

            juce::Image image (juce::Image::ARGB, 112, 112, true);
            {
                juce::Graphics g (image);
                laf.drawRotarySlider (g, 0, 0, 112, 112, (float) slider.valueToProportionOfLength (c.value), start, end, slider);
            }

            // d = 100, R = 50, centre (56, 56), t = 5.5, arc radius 46.75.
            const auto onArc = [&] (float angle) { return image.getPixelAt (juce::roundToInt (56.0f + 46.75f * std::sin (angle)), juce::roundToInt (56.0f - 46.75f * std::cos (angle))); };
            // 0.1 radians is about 4.7 pixels along the arc, which keeps the sample off the arc's
            // very end.
            const float startSide = start + 0.1f;
            // Works both ways: the value colour must be missing here when the arc starts at zero.
            EXPECT_EQ (channelDistance (onArc (startSide), valueColour) <= 8, c.arcAtStart) << c.name << " dark " << dark;
            const float valueAngle = start + (float) slider.valueToProportionOfLength (c.value) * (end - start);
            EXPECT_LE (channelDistance (onArc (valueAngle - 0.05f), valueColour), 8) << c.name << " value end " << dark;
            EXPECT_GT (onArc (end - 0.1f).getAlpha(), 0) << "track " << c.name;
        }

        juce::Slider tiny;
        juce::Image image (juce::Image::ARGB, 20, 20, true);
        {
            juce::Graphics g (image);
            laf.drawRotarySlider (g, 0, 0, 12, 20, 0.5f, start, end, tiny);
        }
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x)
                ASSERT_EQ (image.getPixelAt (x, y).getAlpha(), 0) << "12 pixels wide draws nothing";
    }
}

// A knob of -24..24 drawn as a user sees it: at rest, with the keyboard focus
// (lit) and disabled, in a window of its own so that the focus is real. Each
// frame goes to build/screens/. Geometry of 112 x 112: centre (56, 56), arc
// radius r = 46.75 of thickness 5.5, knob from 16.125 to 95.875 (radius
// 39.875), the pointer from the centre towards the value.
TEST (PluginLookAndFeelSliders, ADrawnKnobFollowsItsStyle)
{
    ASSERT_TRUE (testsupport::displayAvailable());
    constexpr int size = 112;
    const juce::Point<float> centre (56.0f, 56.0f);
    constexpr float r = 46.75f;
    // Pixel i covers i to i + 1 and has its centre at i + 0.5, so half a pixel comes off before
    // rounding: 80.2 becomes 79.7 and picks pixel 80.
    const auto pixel = [] (const juce::Image& image, juce::Point<float> p)
    { return image.getPixelAt (juce::roundToInt (p.x - 0.5f), juce::roundToInt (p.y - 0.5f)); };
    const auto onArc = [&] (float angle) { return centre.getPointOnCircumference (r, angle); };

    for (bool dark : { false, true })
    {
        SCOPED_TRACE (dark ? "dark" : "light");
        const juce::String look (dark ? "dark" : "light");
        LookTheme theme (dark);
        theme.manager.prepareImages ({}); // the knob's texture
        auto& laf = theme.normal();
        const auto value = dark ? laf.sourceColour : laf.focusColour;
        const auto litValue = value.interpolatedWith (laf.inkColour, 0.2f);
        ASSERT_GT (channelDistance (value, litValue), 4) << "lit and unlit arcs must be told apart";

        juce::Component window;
        juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
        // The window takes the focus too, so that it can be held away from the slider while the
        // knob is drawn at rest.
        window.setWantsKeyboardFocus (true);
        window.setLookAndFeel (&laf);
        window.addAndMakeVisible (slider);
        slider.setWantsKeyboardFocus (true);
        slider.setRange (-24.0, 24.0);
        slider.setBounds (0, 0, size, size);
        window.setBounds (60, 60, size, size);
        ASSERT_TRUE (WindowTestEnvironment::showOnDesktop (window));
        // Calls drawRotarySlider directly, without the component's own painting, so the focus and
        // disabled looks checked below come from that method reading the slider's state. The value
        // is set silently and the image starts transparent, which leaves the alpha measurable.
        const auto draw = [&] (double v, const char* state)
        {
            slider.setValue (v, juce::dontSendNotification);
            juce::Image image (juce::Image::ARGB, size, size, true);
            {
                juce::Graphics g (image);
                laf.drawRotarySlider (g, 0, 0, size, size, (float) slider.valueToProportionOfLength (v), start, end, slider);
            }
            screens::write (image, "look-rotary-" + look + "-" + state + ".png");
            return image;
        };
        const float zeroAngle = 2.0f * juce::MathConstants<float>::pi; // midway: twelve o'clock
        // The value 12 lies at 2.4 pi, so 2.2 pi is the middle of its arc, well clear of both
        // ends.
        const float arcMiddle = zeroAngle + 0.2f * juce::MathConstants<float>::pi; // between 0 and 12
        const juce::Point<float> knobSample (56.0f, 76.0f); // below the centre, away from the pointer

        // At rest, at 0: no value arc, the zero tick over the track.
        ASSERT_TRUE (WindowTestEnvironment::focusOn (window));
        const auto zero = draw (0.0, "zero");
        // The arc band at twelve o'clock runs from 56 - 49.5 = 6.5 down to 56 - 44 = 12, so row 9
        // is inside it.
        const auto tick = zero.getPixelAt (55, 9);
        // Taken near the start of the sweep, far from the tick at the top, where only the track is
        // drawn.
        const auto track = pixel (zero, onArc (start + 0.3f));
        EXPECT_GT (track.getAlpha(), 0);
        EXPECT_GT ((int) tick.getAlpha(), (int) track.getAlpha() + 40) << "the zero tick";

        // The knob: raised colour in light; in dark its fill under the slider texture.
        const auto knob = pixel (zero, knobSample);
        EXPECT_EQ (knob.getAlpha(), 255);
        if (! dark)
            EXPECT_LE (channelDistance (knob, laf.raisedColour), 2);
        else
        {
            // The dark fill as it would be without a texture. A single textured pixel may happen
            // to match it, so the largest difference over a 20 x 20 square counts. The square lies
            // 10 to 30 pixels below the centre; its far corners are about 31.6 away, still inside
            // the knob's radius of 39.875.
            const auto flat = laf.chassisColour.interpolatedWith (laf.inkColour, 0.08f);
            int largest = 0;
            for (int y = 66; y < 86; ++y)
                for (int x = 46; x < 66; ++x)
                    largest = juce::jmax (largest, channelDistance (zero.getPixelAt (x, y), flat));
            EXPECT_GT (largest, 3) << "the knob shows its texture";
        }

        // At 12 at rest: the arc in the value colour; lit by the focus: towards the ink.
        EXPECT_LE (channelDistance (pixel (draw (12.0, "rest"), onArc (arcMiddle)), value), 2);
        // The focus moves only after the frame at rest has been drawn; the same value then has to
        // give a different arc colour.
        ASSERT_TRUE (WindowTestEnvironment::focusOn (slider));
        EXPECT_LE (channelDistance (pixel (draw (12.0, "lit"), onArc (arcMiddle)), litValue), 2);

        // Disabled (the focus kept): unlit and everything at 0.42 of its opacity.
        slider.setEnabled (false);
        const auto disabled = draw (12.0, "disabled");
        const auto dimmed = pixel (disabled, onArc (arcMiddle));
        // Looser than the 2 used above: colour read back from a translucent pixel carries more
        // rounding.
        EXPECT_LE (channelDistance (dimmed, value), 8);
        EXPECT_NEAR (dimmed.getAlpha(), 0.42 * value.getAlpha(), 12.0);
        // 42 % of 255 is about 107. The dark knob gets only an upper bound, 153.
        if (! dark)
            EXPECT_NEAR (pixel (disabled, knobSample).getAlpha(), 0.42 * 255.0, 2.0);
        else
            EXPECT_LT (pixel (disabled, knobSample).getAlpha(), 0.6 * 255.0);

        // Each round has its own theme, so the window is taken down and unhooked before this one
        // goes.
        window.removeFromDesktop();
        window.setLookAndFeel (nullptr);
    }
}

// The fill runs between the value and an origin: zero where the range contains it, the end nearest
// zero where it does not, or the minimum with minRelative. For -60..-10 at -30 the origin is -10,
// so -20 is filled and -50 is not; minRelative turns both round.
TEST (PluginLookAndFeelSliders, LinearFillStartsAtTheOrigin)
{
    struct Case
    {
        const char* name;
        double min, max, value;
        bool minRelative;
        std::vector<std::pair<double, bool>> samples; // value position, filled
    };
    const Case cases[] = {
        { "around zero fills from zero", -12.0, 12.0, 6.0, false, { { 3.0, true }, { -6.0, false }, { 10.0, false } } },
        { "around zero, below zero", -12.0, 12.0, -6.0, false, { { -3.0, true }, { 3.0, false } } },
        { "minRelative fills from the start", -12.0, 12.0, 6.0, true, { { 3.0, true }, { -6.0, true }, { 10.0, false } } },
        { "below zero fills from the top end", -60.0, -10.0, -30.0, false, { { -20.0, true }, { -50.0, false } } },
        { "below zero with minRelative", -60.0, -10.0, -30.0, true, { { -20.0, false }, { -50.0, true } } },
    };

    LookTheme theme (false);
    auto& laf = *theme.manager.getType (1);

    for (const auto& c : cases)
    {
        juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
        // Set on the slider itself, because its layout, and with it getPositionOfValue below,
        // comes from the look-and-feel.
        slider.setLookAndFeel (&laf);
        slider.setRange (c.min, c.max);
        slider.setValue (c.value, juce::dontSendNotification);
        slider.getProperties().set (sp::minRelative, c.minRelative);
        slider.setBounds (0, 0, 240, 30);

        juce::Image image (juce::Image::ARGB, 240, 30, true);
        {
            juce::Graphics g (image);
            // Painting through the component uses the same track area as getPositionOfValue, so
            // the samples land where the values were drawn.
            slider.paintEntireComponent (g, true);
        }

        for (auto [at, filled] : c.samples)
        {
            const auto pixel = image.getPixelAt (juce::roundToInt (slider.getPositionOfValue (at)), 15);
            // Samples marked false must differ from the fill colour by more than 2, so a track
            // filled along its whole length fails as well.
            EXPECT_EQ (channelDistance (pixel, laf.focusColour) <= 2, filled) << c.name << " at " << at;
        }
        slider.setLookAndFeel (nullptr);
    }
}

// Widths 20 and 21 sit on either side of the dark look's limit; the light look paints at both.
TEST (PluginLookAndFeelSliders, DarkLinearSliderNeedsTwentyOnePixels)
{
    for (bool dark : { false, true })
    {
        LookTheme theme (dark);
        auto& laf = *theme.manager.getType (3);
        juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);

        for (int width : { 20, 21 })
        {
            juce::Image image (juce::Image::ARGB, 60, 40, true);
            {
                juce::Graphics g (image);
                // The area starts at x = 20 and the value is at 30, so the pixel sampled at (25,
                // 20) lies between them, halfway down the area.
                laf.drawLinearSlider (g, 20, 5, width, 30, 30.0f, 20.0f, 40.0f, juce::Slider::LinearHorizontal, slider);
            }
            const bool painted = image.getPixelAt (25, 20).getAlpha() > 0;
            EXPECT_EQ (painted, ! dark || width >= 21) << "dark " << dark << " width " << width;
        }
    }
}
// The dark track band is centred across the slider area by the exact half of
// the room beyond 48 pixels: an odd size draws what the next smaller even size
// draws half a pixel further in, not what it draws in the same place.
TEST (PluginLookAndFeelSliders, DarkTrackCentresByTheExactHalfAtOddSizes)
{
    // For a size of 61 the room beyond 48 is 13 and its half 6.5; for 60 it is 6. Moving the 60
    // drawing by 0.5 must therefore reproduce the 61 one. Halving in whole numbers would give 6
    // for both, and the odd size would match the even one in place instead.
    LookTheme theme (true);
    auto& laf = *theme.manager.getType (3);

    for (const auto style : { juce::Slider::LinearHorizontal, juce::Slider::LinearVertical })
    {
        const bool horizontal = style == juce::Slider::LinearHorizontal;
        juce::Slider slider (style, juce::Slider::NoTextBox);

        // cross is the size across the track and shift moves the drawing in that same direction.
        // The vertical call swaps the axes and has its minimum at 170, the lower end, since y
        // grows downwards.
        const auto draw = [&] (int cross, float shift)
        {
            juce::Image image (juce::Image::ARGB, horizontal ? 200 : 90, horizontal ? 90 : 200, true);
            juce::Graphics g (image);
            g.addTransform (horizontal ? juce::AffineTransform::translation (0.0f, shift) : juce::AffineTransform::translation (shift, 0.0f));
            if (horizontal)
                laf.drawLinearSlider (g, 30, 10, 140, cross, 120.0f, 30.0f, 170.0f, style, slider);
            else
                laf.drawLinearSlider (g, 10, 30, cross, 140, 80.0f, 170.0f, 30.0f, style, slider);
            return image;
        };

        const auto odd = draw (61, 0.0f);
        const auto evenHalfIn = draw (60, 0.5f);
        const auto evenInPlace = draw (60, 0.0f);

        // The largest difference over the whole image is kept, so one stray pixel is enough to
        // fail the first check.
        int halfInDistance = 0, inPlaceDistance = 0;
        for (int y = 0; y < odd.getHeight(); ++y)
            for (int x = 0; x < odd.getWidth(); ++x)
            {
                halfInDistance = juce::jmax (halfInDistance, channelDistance (odd.getPixelAt (x, y), evenHalfIn.getPixelAt (x, y)));
                inPlaceDistance = juce::jmax (inPlaceDistance, channelDistance (odd.getPixelAt (x, y), evenInPlace.getPixelAt (x, y)));
            }

        EXPECT_LE (halfInDistance, 2) << "horizontal " << horizontal;
        // Shows that half a pixel is visible at all; without it the first check could pass on
        // drawings too soft to tell the two positions apart.
        EXPECT_GT (inPlaceDistance, 20) << "horizontal " << horizontal;
    }
}
} // namespace plugin_look_and_feel_sliders_test
