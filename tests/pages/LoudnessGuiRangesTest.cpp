// The two-thumb range slider (press, drag, double-click) and its binding to the
// range parameter pairs.
#include "PagesTestSupport.h"

#include <cmath>
#include <optional>

namespace loudness_gui_ranges_test
{
namespace
{
using Slider = LoudnessGuiRanges::RangeSlider;
constexpr auto shift = juce::ModifierKeys::shiftModifier;
constexpr auto ctrl = juce::ModifierKeys::ctrlModifier;
// Leaves room for rounding in double arithmetic only; a value that missed its tenth would fail.
constexpr double tolerance = 1e-9;

// Drives the sliders with made-up mouse events on an attached tab. Pixel positions are asked of
// the slider itself, so the tests do not depend on where its track begins or ends.
class RangeSliderTest : public ControlTabFixture
{
protected:
    void SetUp() override
    {
        tab->attach (*editor);
        // Rows without a slider give null and are skipped. The fixed size of 400 by 22 makes y =
        // 11, used by the helpers below, the middle of the slider.
        for (int row = 0; row < LoudnessGuiRanges::ROW_COUNT; ++row)
            if (auto* s = tab->ranges.getSlider (row))
                s->setBounds (0, 0, 400, 22);
    }

    // The row must be one that has a slider, since the pointer is used unchecked.
    Slider& slider (int row = LoudnessGuiRanges::ROW_LOUDNESS) { return *tab->ranges.getSlider (row); }

    // Both thumbs, without notification.
    static void setThumbs (Slider& s, double minimum, double maximum)
    {
        // With no notification the move does not count as the user's, so it writes no parameter.
        s.setMinAndMaxValues (minimum, maximum, juce::dontSendNotification);
    }

    // Cut to a whole pixel, so a press at this x can lie a fraction of a pixel left of the exact
    // thumb position.
    static int thumb (Slider& s, double value) { return (int) s.getPositionOfValue (value); }

    // A value whose thumb lies exactly pixels to the right of value's thumb.
    static double valuePixelsRightOf (Slider& s, double value, int pixels)
    {
        const int target = thumb (s, value) + pixels;
        // Searches upwards in steps of 0.01, fine enough to meet each whole pixel as long as a
        // pixel spans more than that. If none matches, the test is marked as failed and the start
        // value is returned.
        for (double v = value; v <= s.getMaximum(); v += 0.01)
            if (thumb (s, v) == target)
                return v;
        ADD_FAILURE() << "no value " << pixels << " px right of " << value;
        return value;
    }

    static int press (Slider& s, float x, juce::ModifierKeys mods = {})
    {
        // Both points are the same, as nothing has moved yet. The returned mode tells which part
        // of the slider the press took.
        s.mouseDown (mouseEvent (s, { x, 11.0f }, { x, 11.0f }, mods));
        return s.getDragMode();
    }

    static void drag (Slider& s, juce::Point<float> from, juce::Point<float> to, juce::ModifierKeys mods = {})
    {
        // The event takes the current point first and the pressed point second, the reverse of
        // this helper's parameters. No release is sent, so several drags can follow one press.
        s.mouseDrag (mouseEvent (s, to, from, mods));
    }

    static void doubleClick (Slider& s, float x)
    {
        s.mouseDoubleClick (mouseEvent (s, { x, 11.0f }, { x, 11.0f }, {}, 2));
    }

    // The x of a press whose drag, with the thumb pressed at pressX, makes base:
    // along the track, which runs between the thumbs' positions at the range's ends.
    static float xForBase (Slider& s, float pressX, double base)
    {
        const double lo = s.getMinimum(), hi = s.getMaximum();
        const double left = s.getPositionOfValue (lo), length = s.getPositionOfValue (hi) - left;
        // How far the press lies from the minimum thumb, as a share of the track. It is added back
        // below, so that base is the place of the minimum thumb and not of the mouse. A press
        // exactly on that thumb gives 0.
        const double offset = (pressX - left) / length - s.valueToProportionOfLength (s.getMinValue());
        return (float) (left + length * ((base - lo) / (hi - lo) + offset));
    }
};
} // namespace

TEST_F (RangeSliderTest, APressTakesWhatLiesWithinSixPixels)
{
    auto& s = slider();
    setThumbs (s, -50.0, -20.0);
    const int a = thumb (s, -50.0), b = thumb (s, -20.0);
    // The gap keeps the two thumbs' zones apart, so that a stretch of band is left between them.
    ASSERT_GT (b - a, 40);

    // A thumb's zone reaches six pixels outwards but five inwards. With thumbs at 100 and 200, x
    // from 94 to 105 takes the minimum, 106 to 194 the band and 195 to 206 the maximum.
    const struct
    {
        int x;
        int mode;
    } cases[] {
        { a - 7, Slider::DRAG_NONE }, { a - 6, Slider::DRAG_MIN }, { a + 5, Slider::DRAG_MIN },
        { a + 6, Slider::DRAG_BAND }, { b - 6, Slider::DRAG_BAND }, { b - 5, Slider::DRAG_MAX },
        { b + 6, Slider::DRAG_MAX },  { b + 7, Slider::DRAG_NONE },
    };
    for (const auto& c : cases)
        EXPECT_EQ (press (s, (float) c.x), c.mode) << "x " << c.x << " (thumbs at " << a << ", " << b << ")";
}

TEST_F (RangeSliderTest, ShiftOrControlTakesTheBandOfCloseThumbsFromOutside)
{
    auto& s = slider();
    const double low = -40.0;

    // At 10 px apart the plain band zone, from 6 px after the lower thumb to 6 px before the upper
    // one, is empty, so a modifier is needed to reach the band. This holds up to 12 px apart; at
    // 13 the modifier no longer changes the choice. The outer limit of six pixels stays, as the
    // press at -7 shows.
    const struct
    {
        int apart;
        int offset; // from the lower thumb (negative) or past the upper one (beyond apart)
        int mods;
        int mode;
    } cases[] {
        { 10, -6, shift, Slider::DRAG_BAND },
        { 10, 16, shift, Slider::DRAG_BAND },
        { 10, -6, ctrl, Slider::DRAG_BAND },
        { 10, -7, shift, Slider::DRAG_NONE },
        { 10, -6, 0, Slider::DRAG_MIN },
        { 10, 16, 0, Slider::DRAG_MAX },
        { 12, -6, shift, Slider::DRAG_BAND },
        { 13, -6, shift, Slider::DRAG_MIN },
    };
    for (const auto& c : cases)
    {
        // The lower thumb stays at low and the upper one is placed the wanted number of pixels
        // away, so an offset of 16 with 10 apart lies 6 px past the upper thumb.
        setThumbs (s, low, valuePixelsRightOf (s, low, c.apart));
        const int a = thumb (s, low);
        EXPECT_EQ (press (s, (float) (a + c.offset), juce::ModifierKeys (c.mods)), c.mode)
            << c.apart << " px apart, press at " << c.offset << ", mods " << c.mods;
    }
}

TEST_F (RangeSliderTest, DraggedValuesLandOnTenthsAndTheMaximumKeepsTheWidth)
{
    auto& s = slider();

    setThumbs (s, -50.0, -20.0);
    float pressX = (float) thumb (s, -50.0);
    ASSERT_EQ (press (s, pressX), Slider::DRAG_MIN);
    // -23.456 is rounded to the nearest tenth, -23.5, which is still below the maximum of -20.
    drag (s, { pressX, 11.0f }, { xForBase (s, pressX, -23.456), 11.0f });
    EXPECT_NEAR (s.getMinValue(), -23.5, tolerance);
    EXPECT_NEAR (s.getMaxValue(), -20.0, tolerance);

    setThumbs (s, -60.0, -50.0);
    pressX = (float) thumb (s, -50.0);
    ASSERT_EQ (press (s, pressX), Slider::DRAG_MAX);
    drag (s, { pressX, 11.0f }, { xForBase (s, pressX, -23.456), 11.0f });
    // For the maximum thumb the base is where the minimum would land. That is rounded to -23.5,
    // and the old width of 10 is added, giving -13.5, while the real minimum stays put.
    EXPECT_NEAR (s.getMaxValue(), -23.5 + 10.0, tolerance);
    EXPECT_NEAR (s.getMinValue(), -60.0, tolerance);
}

TEST_F (RangeSliderTest, ADraggedThumbStaysUnderTheMouse)
{
    auto& s = slider();
    // With the maximum at the far end, the minimum thumb can travel the whole way without meeting
    // it.
    setThumbs (s, s.getMinimum(), s.getMaximum());
    const float pressX = (float) s.getPositionOfValue (s.getMinimum());
    ASSERT_EQ (press (s, pressX), Slider::DRAG_MIN);

    // Within the snap to tenths, whatever the track's inset.
    for (const float moved : { 50.0f, 200.0f, 300.0f })
    {
        drag (s, { pressX, 11.0f }, { pressX + moved, 11.0f });
        EXPECT_NEAR (s.getPositionOfValue (s.getMinValue()), pressX + moved, 0.5) << moved;
    }
}

TEST_F (RangeSliderTest, DraggingTheBandKeepsItsWidthAndControlWidensItAroundAFixedCentre)
{
    auto& s = slider();
    setThumbs (s, -50.0, -30.0);
    const float middle = (float) ((thumb (s, -50.0) + thumb (s, -30.0)) / 2);
    const juce::Point<float> at { middle, 11.0f };

    // Plain: the band moves, its width stays.
    ASSERT_EQ (press (s, middle), Slider::DRAG_BAND);
    // The base is the new minimum, so -45 plus the width of 20 puts the maximum at -25.
    drag (s, at, { xForBase (s, middle, -45.0), 11.0f });
    EXPECT_NEAR (s.getMinValue(), -45.0, tolerance);
    EXPECT_NEAR (s.getMaxValue(), -25.0, tolerance);

    // Control held: 10 px down widens by 1.0 on each side whatever x does; up narrows.
    setThumbs (s, -50.0, -30.0);
    ASSERT_EQ (press (s, middle, ctrl), Slider::DRAG_BAND);
    // y goes from 11 to 21, which is 10 px at 0.1 each. The 37 px sideways must have no effect.
    drag (s, at, { middle + 37.0f, 21.0f }, ctrl);
    EXPECT_NEAR (s.getMinValue(), -51.0, tolerance);
    EXPECT_NEAR (s.getMaxValue(), -29.0, tolerance);
    // The change is measured from the press and not from the drag before: y = 6 is 5 px above 11,
    // so each side narrows by 0.5 from -50 and -30, not from -51 and -29.
    drag (s, at, { middle - 50.0f, 6.0f }, ctrl);
    EXPECT_NEAR (s.getMinValue(), -49.5, tolerance);
    EXPECT_NEAR (s.getMaxValue(), -30.5, tolerance);

    // Control pressed during the drag freezes x where it was pressed.
    setThumbs (s, -50.0, -30.0);
    ASSERT_EQ (press (s, middle), Slider::DRAG_BAND);
    const float moved = std::round (xForBase (s, middle, -45.0));
    drag (s, at, { moved, 11.0f });
    // Same place, now with control: this event sets the x at which the band is frozen.
    drag (s, at, { moved, 11.0f }, ctrl);
    // The x was rounded to a whole pixel, so the minimum need not be exactly -45. The values are
    // read back and serve as the reference for the next step.
    const double minimum = s.getMinValue(), maximum = s.getMaxValue();
    EXPECT_NEAR (maximum - minimum, 20.0, tolerance);
    // 5 px down widens each side by 0.5; the 80 px to the right are ignored because x is frozen.
    drag (s, at, { moved + 80.0f, 16.0f }, ctrl);
    EXPECT_NEAR (s.getMinValue(), minimum - 0.5, tolerance);
    EXPECT_NEAR (s.getMaxValue(), maximum + 0.5, tolerance);
}

TEST_F (RangeSliderTest, ANarrowBandDraggedFarInOneStepKeepsItsWidth)
{
    // One drag event past the band's own maximum: the maximum moves first, so
    // the minimum is not held at the old maximum.
    auto& s = slider();
    setThumbs (s, -50.0, -49.0);
    const float pressX = (float) thumb (s, -50.0) + 2.0f;
    // Two pixels from the lower thumb lies in a thumb's zone, so shift is needed to take the band.
    ASSERT_EQ (press (s, pressX, shift), Slider::DRAG_BAND);
    drag (s, { pressX, 11.0f }, { xForBase (s, pressX, -30.0), 11.0f }, shift);
    EXPECT_NEAR (s.getMinValue(), -30.0, tolerance);
    EXPECT_NEAR (s.getMaxValue(), -29.0, tolerance);
}

TEST_F (RangeSliderTest, ThumbsOnOnePixelFollowTheFirstMovement)
{
    auto& s = slider();
    // While both thumbs share a pixel the press cannot tell which one is meant. Moving left
    // settles on the minimum and moving right on the maximum; a purely vertical move leaves the
    // choice open.
    for (const int dx : { -20, 20, 0 })
    {
        setThumbs (s, -40.0, -40.0);
        const float x = (float) thumb (s, -40.0);
        ASSERT_EQ (press (s, x), Slider::DRAG_EITHER);
        drag (s, { x, 11.0f }, { x + (float) dx, dx == 0 ? 30.0f : 11.0f });

        SCOPED_TRACE (dx);
        EXPECT_EQ (s.getDragMode(), dx < 0 ? Slider::DRAG_MIN : dx > 0 ? Slider::DRAG_MAX : Slider::DRAG_EITHER);
        // The limits lie half a tenth from -40, so one step counts as a move and rounding does
        // not. Each thumb may move in its own direction only.
        EXPECT_EQ (s.getMinValue() < -40.05, dx < 0);
        EXPECT_EQ (s.getMaxValue() > -39.95, dx > 0);
    }
}

TEST_F (RangeSliderTest, DoubleClickRestoresTheDefaultsInAnOrderTheFrameworkKeeps)
{
    // The sample-level slider: defaults -40 to -3.
    auto& s = slider (LoudnessGuiRanges::ROW_SAMPLE);
    const struct
    {
        const char* where;
        double minimum, maximum;
        double resultMin, resultMax;
    } cases[] {
        { "min", -60.0, -20.0, -40.0, -20.0 },
        { "max", -60.0, -20.0, -60.0, -3.0 },
        { "band", -30.0, -10.0, -40.0, -3.0 },
        { "band", -60.0, -50.0, -40.0, -3.0 }, // the maximum below the default minimum goes first
        { "outside", -60.0, -20.0, -60.0, -20.0 },
    };

    for (const auto& c : cases)
    {
        setThumbs (s, c.minimum, c.maximum);
        const int a = thumb (s, c.minimum), b = thumb (s, c.maximum);
        const juce::String where (c.where);
        // The band is clicked halfway between the thumbs; 20 px past the upper thumb is well
        // beyond its six-pixel zone.
        const float x = (float) (where == "min" ? a : where == "max" ? b : where == "band" ? (a + b) / 2 : b + 20);
        doubleClick (s, x);

        SCOPED_TRACE (juce::String (c.where) + " of " + juce::String (c.minimum) + " .. " + juce::String (c.maximum));
        EXPECT_NEAR (s.getMinValue(), c.resultMin, tolerance);
        EXPECT_NEAR (s.getMaxValue(), c.resultMax, tolerance);
    }
}

TEST_F (RangeSliderTest, ADisabledSliderIgnoresPressAndDrag)
{
    auto& s = slider();
    setThumbs (s, -50.0, -20.0);
    const float x = (float) thumb (s, -50.0);

    // The first pass disables the slider itself, the second only the tab around it. A component
    // counts as enabled only if its parents are too, so both must block the press.
    for (const bool parentDisabled : { false, true })
    {
        s.setEnabled (parentDisabled);
        tab->setEnabled (! parentDisabled);
        EXPECT_EQ (press (s, x), Slider::DRAG_NONE);
        drag (s, { x, 11.0f }, { x + 60.0f, 11.0f });
        EXPECT_NEAR (s.getMinValue(), -50.0, tolerance);
    }
    s.setEnabled (true);
    tab->setEnabled (true);
    // The same x works again once both are enabled, so it was the disabled state that stopped the
    // earlier presses.
    EXPECT_EQ (press (s, x), Slider::DRAG_MIN);
}

//==============================================================================
TEST_F (RangeSliderTest, EverySliderTakesItsHostRangeAndDescription)
{
    for (int row = 0; row < LoudnessGuiRanges::ROW_COUNT; ++row)
    {
        const auto& pair = LoudnessGuiRanges::getPairs()[(size_t) row];
        auto* s = tab->ranges.getSlider (row);
        // A pair marked as not created must have no slider, so code that walks the rows has to
        // expect null.
        EXPECT_EQ (s != nullptr, pair.created) << row;
        if (s == nullptr)
            continue;

        // The slider's limits and step come from the pair's minimum parameter.
        const auto& range = processor.getFloatParameter (pair.minIndex)->getNormalisableRange();
        EXPECT_FLOAT_EQ ((float) s->getMinimum(), range.start);
        EXPECT_FLOAT_EQ ((float) s->getMaximum(), range.end);
        EXPECT_FLOAT_EQ ((float) s->getInterval(), range.interval);
        EXPECT_EQ (s->getTooltip(), PluginParams::getFloatParamDescription (pair.minIndex));
        EXPECT_EQ (s->getParentComponent(), tab.get());
        EXPECT_EQ (s->getSliderStyle(), juce::Slider::TwoValueHorizontal);
    }
}

TEST_F (RangeSliderTest, TargetThumbsMayMeetWhileSourceThumbsAreSentBack)
{
    const struct
    {
        int row;
        bool stored;
    } cases[] { { LoudnessGuiRanges::ROW_TARGET_LUFS, true }, { LoudnessGuiRanges::ROW_SOURCE_LUFS, false },
                { LoudnessGuiRanges::ROW_TARGET_DBFS, true }, { LoudnessGuiRanges::ROW_SOURCE_DBFS, false } };

    for (const auto& c : cases)
    {
        auto& s = slider (c.row);
        const auto& pair = LoudnessGuiRanges::getPairs()[(size_t) c.row];
        const float storedMin = engine().floatValues[(size_t) pair.minIndex];
        const float storedMax = engine().floatValues[(size_t) pair.maxIndex];
        // Puts the thumbs at the engine's values first, so that the drag starts from a matching
        // state.
        tab->ranges.notifyFloatParam (pair.minIndex, storedMin);
        tab->ranges.notifyFloatParam (pair.maxIndex, storedMax);

        // The minimum thumb dragged onto (and past) the maximum one.
        const float x = (float) thumb (s, storedMin);
        ASSERT_EQ (press (s, x), Slider::DRAG_MIN);
        // 399 is the last pixel of the slider, so the minimum is pulled as far as the maximum
        // allows and the two thumbs meet.
        drag (s, { x, 11.0f }, { 399.0f, 11.0f });
        pumpMessages();

        SCOPED_TRACE (PluginParams::getFloatParamId (pair.minIndex));
        // A target pair may be stored with equal ends. A source pair may not: the engine keeps its
        // old values and the thumbs return to them.
        if (c.stored)
        {
            EXPECT_FLOAT_EQ (engine().floatValues[(size_t) pair.minIndex], storedMax);
            EXPECT_FLOAT_EQ (engine().floatValues[(size_t) pair.maxIndex], storedMax);
        }
        else
        {
            EXPECT_FLOAT_EQ (engine().floatValues[(size_t) pair.minIndex], storedMin);
            EXPECT_FLOAT_EQ (engine().floatValues[(size_t) pair.maxIndex], storedMax);
            EXPECT_NEAR (s.getMinValue(), storedMin, tolerance);
            EXPECT_NEAR (s.getMaxValue(), storedMax, tolerance);
        }
    }
}

TEST_F (RangeSliderTest, SourceThumbsMeetingBelowTheStoredRangeGoBackToIt)
{
    // The band dragged left and narrowed with shift until both thumbs meet below
    // the stored minimum: both go back at once, neither held at the other's place.
    auto& s = slider (LoudnessGuiRanges::ROW_SOURCE_LUFS);
    engine().setFloat (FloatParam::sourceMinLUFS, -30.0f, false);
    engine().setFloat (FloatParam::sourceMaxLUFS, -20.0f, false);
    tab->ranges.notifyFloatParam (FloatParam::sourceMinLUFS, -30.0f);
    tab->ranges.notifyFloatParam (FloatParam::sourceMaxLUFS, -20.0f);

    const float middle = (float) ((thumb (s, -30.0) + thumb (s, -20.0)) / 2);
    ASSERT_EQ (press (s, middle, shift), Slider::DRAG_BAND);
    // Shift lets both axes act at once. Sideways, the band goes to -40 .. -30; 50 px up then
    // narrows each side by 5, so both thumbs end at -35.
    drag (s, { middle, 11.0f }, { xForBase (s, middle, -40.0), 11.0f - 50.0f }, shift);
    // The thumbs still stand at -35 here; they are sent back while the messages are pumped.
    ASSERT_NEAR (s.getMinValue(), -35.0, tolerance);
    ASSERT_NEAR (s.getMaxValue(), -35.0, tolerance);
    pumpMessages();

    EXPECT_NEAR (s.getMinValue(), -30.0, tolerance);
    EXPECT_NEAR (s.getMaxValue(), -20.0, tolerance);
    EXPECT_FLOAT_EQ (engine().floatValues[FloatParam::sourceMinLUFS], -30.0f);
    EXPECT_FLOAT_EQ (engine().floatValues[FloatParam::sourceMaxLUFS], -20.0f);
}

TEST_F (RangeSliderTest, AThumbMoveWritesThePairAndAParameterChangeMovesTheThumbWithoutWriting)
{
    auto& s = slider();
    // A notification moves the thumb but does not store the value in the engine, so the slider and
    // the engine can differ from here on.
    tab->ranges.notifyFloatParam (FloatParam::loudnessMin, -60.0f);
    tab->ranges.notifyFloatParam (FloatParam::loudnessMax, -20.0f);
    pumpMessages();
    EXPECT_NEAR (s.getMinValue(), -60.0, tolerance);

    // A parameter above the maximum pushes the maximum along and writes nothing.
    const float storedMax = engine().floatValues[FloatParam::loudnessMax];
    tab->ranges.notifyFloatParam (FloatParam::loudnessMin, -10.0f);
    pumpMessages();
    EXPECT_NEAR (s.getMinValue(), -10.0, tolerance);
    EXPECT_NEAR (s.getMaxValue(), -10.0, tolerance);
    // Had the pushed thumb been written back, a change of one parameter would have altered the
    // other.
    EXPECT_FLOAT_EQ (engine().floatValues[FloatParam::loudnessMax], storedMax);

    // A user's move writes both.
    setThumbs (s, -50.0, -20.0);
    const float x = (float) thumb (s, -50.0);
    press (s, x);
    drag (s, { x, 11.0f }, { xForBase (s, x, -44.0), 11.0f });
    pumpMessages();
    EXPECT_FLOAT_EQ (engine().floatValues[FloatParam::loudnessMin], -44.0f);
    // The maximum thumb was not dragged, yet its -20 is stored as well, since a user's move writes
    // the whole pair.
    EXPECT_FLOAT_EQ (engine().floatValues[FloatParam::loudnessMax], -20.0f);

    // Indices of no slider (the percentile and distribution pairs, a negative one) move nothing.
    std::vector<std::pair<double, double>> before;
    for (int row = 0; row < LoudnessGuiRanges::ROW_COUNT; ++row)
        if (auto* each = tab->ranges.getSlider (row))
            before.emplace_back (each->getMinValue(), each->getMaxValue());
    for (const int index : { (int) FloatParam::sourceMinPercentile, (int) FloatParam::distributionMin, -1, 5 })
        tab->ranges.notifyFloatParam (index, -33.0f);
    // Counts only the rows that have a slider, to match how the list was filled.
    size_t i = 0;
    for (int row = 0; row < LoudnessGuiRanges::ROW_COUNT; ++row)
        if (auto* each = tab->ranges.getSlider (row))
        {
            // Compared exactly, as an unknown index must not touch a thumb at all.
            EXPECT_EQ (each->getMinValue(), before[i].first) << row;
            EXPECT_EQ (each->getMaxValue(), before[i].second) << row;
            ++i;
        }
}

TEST_F (RangeSliderTest, ListensToTheEngineWhileAttachedAndReportsNothingOutsideCapture)
{
    // SetUp has already attached the tab, so this count includes the ranges object.
    const int attached = engine().listeners.size();
    int reports = 0;
    tab->ranges.onCaptureChange = [&] (const juce::String&, juce::Rectangle<float>) { ++reports; };
    // A parameter change alone must not be reported; no capture is under way.
    engine().setFloat (FloatParam::loudnessMin, -42.0f, false);
    EXPECT_EQ (reports, 0);

    editor->detachObserver (&tab->ranges);
    // Detaching has to remove exactly one listener, and attaching again adds one, so repeated
    // cycles leave no extra entries.
    EXPECT_EQ (engine().listeners.size(), attached - 1);
    editor->attachObserver (&tab->ranges);
    EXPECT_EQ (engine().listeners.size(), attached);
}
} // namespace loudness_gui_ranges_test
