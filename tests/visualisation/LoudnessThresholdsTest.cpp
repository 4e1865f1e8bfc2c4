// The draggable threshold bands as the mouse meets them: hit testing of the
// last frame's regions, the value bubble, dragging (snap, Alt, Ctrl, Shift),
// the writes clamped to the host ranges, the double-click reset, the
// visibility rule with its fade, and the overlay that lets other clicks
// through. The regions are laid out here as the drawing records them, on a
// pane whose values run up: 0..400 x 0..200 on screen for -50..-10, 5 px per LU.
#include "ControlTabHarness.h"

#include "visualisation/LoudnessThresholdOverlayComponent.h"
#include "visualisation/LoudnessThresholds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace loudness_thresholds_test
{
namespace
{
using Viz = LoudnessVisualizationComponent;
constexpr float inf = std::numeric_limits<float>::infinity();

const juce::Rectangle<float> pane { 0.0f, 0.0f, 400.0f, 200.0f };
constexpr float rangeMin = -50.0f, rangeMax = -10.0f;

// The screen row of a value on the pane.
float rowOf (float value)
{
    return pane.getBottom() - (value - rangeMin) / (rangeMax - rangeMin) * pane.getHeight();
}

struct Band
{
    LoudnessThresholdKind kind;
    float lower, upper;
    int paramA = -1, paramB = -1;
    LoudnessThresholdEdgeMode edgeMode = THRESHOLD_EDGES_BOTH;
    const char* label = nullptr;
    juce::Rectangle<float> area = pane;
};

// A frame that drew these bands, in order, published to the message thread.
void publish (LoudnessThresholds& thresholds, std::initializer_list<Band> bands)
{
    thresholds.beginFrame();
    for (const auto& band : bands)
    {
        LoudnessThresholdDrawSpec spec;
        spec.kind = band.kind;
        spec.measurementType = MEASUREMENT_TYPE_TARGET;
        spec.label = band.label;
        spec.rangeMin = rangeMin;
        spec.rangeMax = rangeMax;
        spec.lower = band.lower;
        spec.upper = band.upper;
        spec.edgeMode = band.edgeMode;
        spec.paramA = band.paramA;
        spec.paramB = band.paramB;

        const float lo = band.edgeMode == THRESHOLD_EDGE_UPPER ? rangeMin : std::min (band.lower, band.upper);
        const float hi = band.edgeMode == THRESHOLD_EDGE_LOWER ? rangeMax : std::max (band.lower, band.upper);
        // At least 2 px thick, upward from the lower value.
        const float bottom = rowOf (lo), top = std::min (rowOf (hi), bottom - 2.0f);
        const juce::Rectangle<float> hit (band.area.getX(), top, band.area.getWidth(), bottom - top);
        thresholds.appendThresholdRegion (spec, band.area, hit.getIntersection (band.area));
    }
    thresholds.publishRegions();
}

juce::MouseEvent eventAt (juce::Component& c, juce::Point<float> p, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier,
                          juce::Point<float> down = {})
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), p, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, down,
             now, 1, false };
}

const juce::ModifierKeys left = juce::ModifierKeys::leftButtonModifier;
const juce::ModifierKeys leftAlt = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier);
const juce::ModifierKeys leftCtrl = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier);
const juce::ModifierKeys leftShift = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);

const Band targetBand { THRESHOLD_KIND_TARGET_TOLERANCE, -25.0f, -21.0f, FloatParam::targetLoudnessV2,
                        FloatParam::targetTolerance, THRESHOLD_EDGES_BOTH, "target range: " };

class ThresholdsTest : public ::testing::Test
{
protected:
    ThresholdsTest()
        : editor (dynamic_cast<LoudnessAudioProcessorEditor*> (processor.createEditor())),
          viz (editor.get()),
          thresholds (viz.getThresholds())
    {
        viz.setSize (400, 200);
        engine.setBool (BoolParam::showThresholds, true, false);
        engine.setInt (IntParam::rasterOrientation, 0, false);
        setTarget (-23.0f, 2.0f);
    }

    void setTarget (float centre, float tolerance)
    {
        engine.setFloat (FloatParam::targetLoudnessV2, centre, false);
        engine.setFloat (FloatParam::targetTolerance, tolerance, false);
    }

    float value (int index) const { return engine.floatValues[(size_t) index]; }

    bool hits (juce::Point<float> p, LoudnessThresholdHitType* type = nullptr)
    {
        LoudnessThresholdControl control;
        LoudnessThresholdHitType hit = THRESHOLD_HIT_NONE;
        const bool found = thresholds.findThresholdControlForPosition (p, control, hit);
        if (type != nullptr)
            *type = hit;
        return found;
    }

    void press (juce::Point<float> p, juce::ModifierKeys mods = left) { viz.mouseDown (eventAt (viz, p, mods)); }
    void drag (juce::Point<float> p, juce::ModifierKeys mods = left) { viz.mouseDrag (eventAt (viz, p, mods)); }
    void release (juce::Point<float> p) { viz.mouseUp (eventAt (viz, p, juce::ModifierKeys())); }

    LoudnessAudioProcessor processor;
    Loudness& engine = processor.engine;
    std::unique_ptr<LoudnessAudioProcessorEditor> editor;
    Viz viz;
    LoudnessThresholds& thresholds;
};
} // namespace

TEST_F (ThresholdsTest, TheGrownHitRectangleIsHalfOpen)
{
    // A band 20 px high (y 55-75) across x 100-150.
    publish (thresholds, { { targetBand.kind, -25.0f, -21.0f, FloatParam::targetLoudnessV2, FloatParam::targetTolerance,
                             THRESHOLD_EDGES_BOTH, "target range: ", { 100.0f, 0.0f, 50.0f, 200.0f } } });
    ASSERT_EQ (thresholds.getRegions().size(), 1u);
    EXPECT_EQ (thresholds.getRegions()[0].hitRect, (juce::Rectangle<float> (100.0f, 55.0f, 50.0f, 20.0f)));

    const struct
    {
        juce::Point<float> point;
        bool hit;
    } cases[] = {
        { { 98.0f, 65.0f }, true },   // 2 px left
        { { 97.0f, 65.0f }, false },  // 3 px left
        { { 151.0f, 65.0f }, true },  // 1 px right
        { { 152.0f, 65.0f }, false }, // 2 px right
        { { 120.0f, 53.0f }, true },  // 2 px above
        { { 120.0f, 52.0f }, false }, // 3 px above
        { { 120.0f, 76.0f }, true },  // 1 px below
        { { 120.0f, 77.0f }, false }, // 2 px below
    };
    for (const auto& c : cases)
        EXPECT_EQ (hits (c.point), c.hit) << c.point.toString();
}

TEST_F (ThresholdsTest, EdgesWithinSixPixelsAreTakenInsteadOfTheBand)
{
    publish (thresholds, { targetBand,
                           { THRESHOLD_KIND_LOW_LEVEL, -40.0f, -40.0f, FloatParam::lowLevelThreshold, -1,
                             THRESHOLD_EDGE_UPPER, "low-level threshold: ", { 0.0f, 0.0f, 100.0f, 200.0f } },
                           { THRESHOLD_KIND_THRESHOLD, -30.0f, -30.0f, FloatParam::sourceMinLUFS, -1,
                             THRESHOLD_EDGES_BOTH, "threshold: ", { 300.0f, 0.0f, 100.0f, 200.0f } } });

    // rowOf: -21 at 55, -25 at 75, -40 at 150, -30 at 100.
    const struct
    {
        juce::Point<float> point;
        LoudnessThresholdHitType hit;
    } cases[] = {
        { { 200.0f, 57.0f }, THRESHOLD_HIT_UPPER },  // 2 px inside the upper edge
        { { 200.0f, 65.0f }, THRESHOLD_HIT_BAND },   // the middle, 10 px from both
        { { 200.0f, 69.0f }, THRESHOLD_HIT_LOWER },  // 6 px from the lower edge
        { { 50.0f, 155.0f }, THRESHOLD_HIT_UPPER },  // an upper-edge band: its edge
        { { 50.0f, 190.0f }, THRESHOLD_HIT_BAND },   // ... and down to the bottom of its range
        { { 350.0f, 99.0f }, THRESHOLD_HIT_BAND },   // a single threshold moves as a whole
    };
    for (const auto& c : cases)
    {
        LoudnessThresholdHitType hit = THRESHOLD_HIT_NONE;
        EXPECT_TRUE (hits (c.point, &hit)) << c.point.toString();
        EXPECT_EQ (hit, c.hit) << c.point.toString();
    }

    // The upper-edge band's region runs from the bottom of the range.
    const auto regions = thresholds.getRegions();
    ASSERT_EQ (regions.size(), 3u);
    EXPECT_EQ (regions[1].lower, rangeMin);
    EXPECT_EQ (regions[1].upper, -40.0f);
}

TEST_F (ThresholdsTest, OverlappingBandsTheOneDrawnLaterWins)
{
    publish (thresholds, { targetBand,
                           { THRESHOLD_KIND_TARGET_TOLERANCE, -26.0f, -20.0f, FloatParam::secondaryLoudness,
                             FloatParam::secondaryTolerance, THRESHOLD_EDGES_BOTH, "secondary target range: " } });
    LoudnessThresholdControl control;
    LoudnessThresholdHitType hit;
    ASSERT_TRUE (thresholds.findThresholdControlForPosition ({ 200.0f, 65.0f }, control, hit));
    EXPECT_EQ (control.paramA, FloatParam::secondaryLoudness);
}

TEST_F (ThresholdsTest, TheBubbleSaysTheBandsValuesAndTheCursorWhatADragDoes)
{
    publish (thresholds, { targetBand });

    viz.mouseMove (eventAt (viz, { 200.0f, 65.0f }, {}));
    auto state = viz.getBubbleState();
    EXPECT_EQ (state.externalText, "target range: -25.00 LUFS to -21.00 LUFS (range: 4.00 LUFS)");
    EXPECT_EQ (state.externalPosition, juce::Point<float> (200.0f, 65.0f));
    EXPECT_EQ (state.externalBounds, (juce::Rectangle<float> (0.0f, 55.0f, 400.0f, 20.0f)));
    EXPECT_EQ (viz.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::DraggingHandCursor));

    viz.mouseMove (eventAt (viz, { 200.0f, 56.0f }, {}));
    EXPECT_EQ (viz.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::UpDownResizeCursor));

    // Beside the band: no bubble, the normal cursor.
    viz.mouseMove (eventAt (viz, { 200.0f, 120.0f }, {}));
    EXPECT_TRUE (viz.getBubbleState().externalText.isEmpty());
    EXPECT_EQ (viz.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::NormalCursor));

    // The texts by kind, edge mode and loudness type.
    const struct
    {
        LoudnessThresholdKind kind;
        LoudnessThresholdEdgeMode edgeMode;
        int paramA;
        int timingMode;
        int sidechainMode;
        const char* text;
    } cases[] = {
        { THRESHOLD_KIND_TARGET_TOLERANCE, THRESHOLD_EDGES_BOTH, FloatParam::targetLoudnessV2, 4, 0,
          "target range: -25.00 dBFS to -21.00 dBFS (range: 4.00 dBFS)" },
        { THRESHOLD_KIND_TARGET_TOLERANCE, THRESHOLD_EDGES_BOTH, FloatParam::targetLoudnessV2, 2, 4,
          "primary target range: -25.00 LUFS to -21.00 LUFS (range: 4.00 LUFS)" },
        { THRESHOLD_KIND_TARGET_TOLERANCE, THRESHOLD_EDGES_BOTH, FloatParam::secondaryLoudness, 2, 4,
          "secondary target range: -25.00 LUFS to -21.00 LUFS (range: 4.00 LUFS)" },
        { THRESHOLD_KIND_TARGET_RANGE, THRESHOLD_EDGES_BOTH, FloatParam::targetMinLUFS, 3, 0,
          "target range: -25.00 LUFS to -21.00 LUFS (range: 4.00 LUFS)\ntarget average: -23.00 LUFS" },
        { THRESHOLD_KIND_LOW_LEVEL, THRESHOLD_EDGE_UPPER, FloatParam::lowLevelThreshold, 2, 0, "low-level threshold: -21.00 LUFS" },
        { THRESHOLD_KIND_LIMITER_CEILING, THRESHOLD_EDGE_LOWER, FloatParam::limiterCeiling, 2, 0, "limiter ceiling: -25.00 LUFS" },
        { THRESHOLD_KIND_GUARD_BAND, THRESHOLD_EDGE_UPPER, -1, 2, 0, "guard band: -21.00%" },
    };
    for (const auto& c : cases)
    {
        engine.setInt (IntParam::timingModeV3, c.timingMode, false);
        engine.setInt (IntParam::sidechainModeV2, c.sidechainMode, false);
        LoudnessThresholdControl control;
        control.kind = c.kind;
        control.edgeMode = c.edgeMode;
        control.paramA = c.paramA;
        EXPECT_EQ (thresholds.getBubbleText (control, -21.0f, -25.0f), c.text);
    }

    // A control's own label and unit win.
    LoudnessThresholdControl labelled;
    labelled.kind = THRESHOLD_KIND_THRESHOLD;
    labelled.label = "knee: ";
    labelled.unit = " LU";
    labelled.edgeMode = THRESHOLD_EDGE_UPPER;
    EXPECT_EQ (thresholds.getBubbleText (labelled, -3.0f, -1.0f), "knee: -1.00 LU");
}

TEST_F (ThresholdsTest, AThresholdBandMovesAsAWhole)
{
    // A single value, 2 px thick: pressed at its edge it is still moved whole.
    publish (thresholds, { { THRESHOLD_KIND_THRESHOLD, -30.0f, -30.0f, FloatParam::targetLoudnessV2, -1,
                             THRESHOLD_EDGES_BOTH, "threshold: " } });
    press ({ 200.0f, 99.0f });
    ASSERT_TRUE (viz.isThresholdDragging());
    EXPECT_EQ (thresholds.getDragHit(), THRESHOLD_HIT_BAND);

    // 10 px up is 2 LU; the two values keep their (least) distance of 0.001.
    float lower = 0.0f, upper = 0.0f;
    ASSERT_TRUE (thresholds.getDraggedThresholdValues (eventAt (viz, { 200.0f, 89.0f }), lower, upper));
    EXPECT_NEAR (lower, -28.0005f, 1e-5f);
    EXPECT_NEAR (upper, -27.9995f, 1e-5f);
    drag ({ 200.0f, 89.0f });
    EXPECT_FLOAT_EQ (value (FloatParam::targetLoudnessV2), -28.0f);

    release ({ 200.0f, 89.0f });
    EXPECT_FALSE (viz.isThresholdDragging());
}

TEST_F (ThresholdsTest, ATargetEdgeDragMirrorsAndWritesCentreAndHalfWidthAtEveryStep)
{
    publish (thresholds, { targetBand });

    press ({ 200.0f, 56.0f });
    ASSERT_EQ (thresholds.getDragHit(), THRESHOLD_HIT_UPPER);

    const struct
    {
        float y;
        float tolerance;
    } upperSteps[] = { { 45.0f, 4.0f }, { 60.0f, 1.0f }, { 35.0f, 6.0f } }; // -19, -22, -17
    for (const auto& step : upperSteps)
    {
        drag ({ 200.0f, step.y });
        EXPECT_FLOAT_EQ (value (FloatParam::targetLoudnessV2), -23.0f) << step.y;
        EXPECT_FLOAT_EQ (value (FloatParam::targetTolerance), step.tolerance) << step.y;
        // The bubble follows the dragged values.
        EXPECT_TRUE (viz.getBubbleState().externalText.startsWith ("target range: ")) << step.y;
    }
    release ({ 200.0f, 35.0f });

    // The lower edge of the band as it was drawn (the regions are the last frame's).
    setTarget (-23.0f, 2.0f);
    press ({ 200.0f, 74.0f });
    ASSERT_EQ (thresholds.getDragHit(), THRESHOLD_HIT_LOWER);
    drag ({ 200.0f, 85.0f }); // -27
    EXPECT_FLOAT_EQ (value (FloatParam::targetLoudnessV2), -23.0f);
    EXPECT_FLOAT_EQ (value (FloatParam::targetTolerance), 4.0f);
    release ({ 200.0f, 85.0f });
}

TEST_F (ThresholdsTest, ATargetEdgeDraggedPastTheMiddleStaysUnderTheMouse)
{
    // The held edge lands where the mouse is, the other mirrors it: the target
    // stays at the middle whichever way the edge crosses it.
    const struct
    {
        float tolerance;
        float pressY, dragY; // rows of the pane
        LoudnessThresholdHitType hit;
        float expectedTolerance;
    } cases[] = {
        { 2.0f, 56.0f, 75.0f, THRESHOLD_HIT_UPPER, 2.0f }, // the top of -23 +- 2 down to -25
        { 2.0f, 74.0f, 45.0f, THRESHOLD_HIT_LOWER, 4.0f }, // the bottom up to -19
        { 0.0f, 65.0f, 55.0f, THRESHOLD_HIT_LOWER, 2.0f }, // a line of tolerance 0 up to -21
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.tolerance) + " from row " + juce::String (c.pressY) + " to " + juce::String (c.dragY));
        setTarget (-23.0f, c.tolerance);
        publish (thresholds, { { THRESHOLD_KIND_TARGET_TOLERANCE, -23.0f - c.tolerance, -23.0f + c.tolerance,
                                 FloatParam::targetLoudnessV2, FloatParam::targetTolerance, THRESHOLD_EDGES_BOTH,
                                 "target range: " } });
        press ({ 200.0f, c.pressY });
        ASSERT_EQ (thresholds.getDragHit(), c.hit);
        drag ({ 200.0f, c.dragY });
        EXPECT_FLOAT_EQ (value (FloatParam::targetLoudnessV2), -23.0f);
        EXPECT_FLOAT_EQ (value (FloatParam::targetTolerance), c.expectedTolerance);
        release ({ 200.0f, c.dragY });
    }
}

TEST_F (ThresholdsTest, ValuesSnapToATenthAltSlowsCtrlFreezesTheValueAxis)
{
    publish (thresholds, { targetBand });

    // The middle of the band is -23; 0.7 px up is 0.14 LU, which snaps to 0.1.
    press ({ 200.0f, 65.0f });
    drag ({ 200.0f, 64.3f });
    EXPECT_FLOAT_EQ (value (FloatParam::targetLoudnessV2), -22.9f);
    EXPECT_FLOAT_EQ (value (FloatParam::targetTolerance), 2.0f);
    release ({ 200.0f, 64.3f });

    // Alt: 4 LU of mouse movement moves the band by 1.
    setTarget (-23.0f, 2.0f);
    press ({ 200.0f, 65.0f });
    drag ({ 200.0f, 45.0f }, leftAlt);
    EXPECT_FLOAT_EQ (value (FloatParam::targetLoudnessV2), -22.0f);
    release ({ 200.0f, 45.0f });

    // Ctrl from the press on: the value stays, movement across widens the band (0.1 per px).
    setTarget (-23.0f, 2.0f);
    press ({ 200.0f, 65.0f }, leftCtrl);
    drag ({ 210.0f, 45.0f }, leftCtrl);
    EXPECT_FLOAT_EQ (value (FloatParam::targetLoudnessV2), -23.0f);
    EXPECT_FLOAT_EQ (value (FloatParam::targetTolerance), 3.0f);
    // Shift widens too, with the value axis free.
    drag ({ 210.0f, 45.0f }, leftShift);
    EXPECT_FLOAT_EQ (value (FloatParam::targetLoudnessV2), -19.0f);
    EXPECT_FLOAT_EQ (value (FloatParam::targetTolerance), 3.0f);
    // Released, the band follows the mouse again at its own width.
    drag ({ 210.0f, 45.0f });
    EXPECT_FLOAT_EQ (value (FloatParam::targetLoudnessV2), -19.0f);
    EXPECT_FLOAT_EQ (value (FloatParam::targetTolerance), 2.0f);
    release ({ 210.0f, 45.0f });

    // Ctrl going down during a drag freezes the value where it went down.
    setTarget (-23.0f, 2.0f);
    press ({ 200.0f, 65.0f });
    drag ({ 200.0f, 55.0f }); // -21
    drag ({ 200.0f, 55.0f }, leftCtrl);
    drag ({ 200.0f, 30.0f }, leftCtrl);
    EXPECT_FLOAT_EQ (value (FloatParam::targetLoudnessV2), -21.0f);
    release ({ 200.0f, 30.0f });
}

TEST_F (ThresholdsTest, DraggedEdgesStopAThousandthShortOfTheOtherEdge)
{
    publish (thresholds, { { THRESHOLD_KIND_SOURCE_RANGE, -30.0f, -20.0f, FloatParam::sourceMinLUFS,
                             FloatParam::sourceMaxLUFS, THRESHOLD_EDGES_BOTH, "source range: " } });
    float lower = 0.0f, upper = 0.0f;

    press ({ 200.0f, 99.0f });
    ASSERT_EQ (thresholds.getDragHit(), THRESHOLD_HIT_LOWER);
    ASSERT_TRUE (thresholds.getDraggedThresholdValues (eventAt (viz, { 200.0f, 20.0f }), lower, upper)); // -14
    EXPECT_FLOAT_EQ (upper, -20.0f);
    EXPECT_FLOAT_EQ (lower, -20.001f);
    release ({ 200.0f, 20.0f });

    press ({ 200.0f, 51.0f });
    ASSERT_EQ (thresholds.getDragHit(), THRESHOLD_HIT_UPPER);
    ASSERT_TRUE (thresholds.getDraggedThresholdValues (eventAt (viz, { 200.0f, 150.0f }), lower, upper)); // -40
    EXPECT_FLOAT_EQ (lower, -30.0f);
    EXPECT_FLOAT_EQ (upper, -29.999f);
    release ({ 200.0f, 150.0f });
}

TEST_F (ThresholdsTest, WritesAreClampedToTheHostRangesAndSnappedToTheirSteps)
{
    const struct
    {
        int index;
        float value;
        float expected;
    } cases[] = {
        { FloatParam::targetLoudnessV2, 5.0f, 0.0f },
        { FloatParam::targetLoudnessV2, -75.0f, -60.0f },
        { FloatParam::targetLoudnessV2, -23.456f, -23.46f },
        { FloatParam::targetTolerance, -1.0f, 0.0f },
        { FloatParam::thresholdLUFS, 5.0f, 5.0f }, // no host parameter: unchanged
    };
    for (const auto& c : cases)
        EXPECT_NEAR (thresholds.clampControlParam (c.index, c.value), c.expected, 1e-5f) << c.index;

    // Without a host parameter nothing is written.
    const float threshold = value (FloatParam::thresholdLUFS);
    LoudnessThresholdControl control;
    control.kind = THRESHOLD_KIND_THRESHOLD;
    control.paramA = FloatParam::thresholdLUFS;
    EXPECT_FALSE (thresholds.applyThresholdControlValues (control, -10.0f, -10.0f));
    EXPECT_EQ (value (FloatParam::thresholdLUFS), threshold);

    // Dragged far above the pane: the centre stops at the top of its host range.
    publish (thresholds, { targetBand });
    press ({ 200.0f, 65.0f });
    drag ({ 200.0f, -100.0f }); // +10
    EXPECT_FLOAT_EQ (value (FloatParam::targetLoudnessV2), 0.0f);
    release ({ 200.0f, -100.0f });

    // A low-level threshold dragged above the top of its range.
    publish (thresholds, { { THRESHOLD_KIND_LOW_LEVEL, -40.0f, -40.0f, FloatParam::lowLevelThreshold, -1,
                             THRESHOLD_EDGE_UPPER, "low-level threshold: " } });
    press ({ 200.0f, 150.0f });
    drag ({ 200.0f, -200.0f }); // +30
    EXPECT_FLOAT_EQ (value (FloatParam::lowLevelThreshold), 0.0f);
    release ({ 200.0f, -200.0f });
}

TEST_F (ThresholdsTest, ADoubleClickResetsTheBandToItsDefaults)
{
    publish (thresholds, { targetBand });
    const float centre = processor.getFloatParamDefaultValue (FloatParam::targetLoudnessV2);
    const float tolerance = processor.getFloatParamDefaultValue (FloatParam::targetTolerance);
    ASSERT_NE (centre, -23.0f);

    // Only the left button resets.
    viz.mouseDoubleClick (eventAt (viz, { 200.0f, 65.0f }, juce::ModifierKeys::rightButtonModifier));
    EXPECT_FLOAT_EQ (value (FloatParam::targetLoudnessV2), -23.0f);

    viz.mouseDoubleClick (eventAt (viz, { 200.0f, 65.0f }));
    EXPECT_FLOAT_EQ (value (FloatParam::targetLoudnessV2), centre);
    EXPECT_FLOAT_EQ (value (FloatParam::targetTolerance), tolerance);

    // Beside the band nothing changes.
    setTarget (-23.0f, 2.0f);
    viz.mouseDoubleClick (eventAt (viz, { 200.0f, 150.0f }));
    EXPECT_FLOAT_EQ (value (FloatParam::targetLoudnessV2), -23.0f);
}

TEST_F (ThresholdsTest, MouseUpEndsTheDragAndShowsWhatNowLiesUnderTheMouse)
{
    publish (thresholds, { targetBand });
    press ({ 200.0f, 65.0f });
    drag ({ 200.0f, 160.0f });
    release ({ 200.0f, 160.0f });
    EXPECT_FALSE (viz.isThresholdDragging());
    EXPECT_TRUE (viz.getBubbleState().externalText.isEmpty());
    EXPECT_EQ (viz.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::NormalCursor));

    press ({ 200.0f, 65.0f });
    release ({ 200.0f, 65.0f });
    EXPECT_EQ (viz.getBubbleState().externalText, "target range: -25.00 LUFS to -21.00 LUFS (range: 4.00 LUFS)");
    EXPECT_EQ (viz.getMousePosition(), juce::Point<float> (200.0f, 65.0f));

    // Leaving during a drag keeps the bubble; leaving otherwise clears it.
    press ({ 200.0f, 65.0f });
    viz.mouseExit (eventAt (viz, { 500.0f, 65.0f }));
    EXPECT_TRUE (viz.getBubbleState().externalText.isNotEmpty());
    release ({ 500.0f, 65.0f });
    viz.mouseExit (eventAt (viz, { 500.0f, 65.0f }, {}));
    EXPECT_TRUE (viz.getBubbleState().externalText.isEmpty());
    EXPECT_EQ (viz.getMousePosition(), juce::Point<float> (inf, inf));
}

TEST_F (ThresholdsTest, TheBandsFadeWithTheParameterContext)
{
    // In over the first 100 ms, out over the last 400 ms of the 3000 ms after a change.
    const struct
    {
        std::int64_t sinceChange;
        float factor;
    } cases[] = { { 0, 0.0f }, { 50, 0.5f }, { 100, 1.0f }, { 1500, 1.0f }, { 2600, 1.0f }, { 2800, 0.5f }, { 3000, 0.0f } };
    for (const auto& c : cases)
        EXPECT_NEAR (LoudnessThresholds::getFadeFactor (1000 + c.sinceChange, 1000, 4000), c.factor, 1e-6f) << c.sinceChange;

    publish (thresholds, { targetBand });
    const juce::Point<float> onBand (200.0f, 65.0f);
    ASSERT_TRUE (hits (onBand));

    // Hidden: no context, nothing reacts.
    engine.setBool (BoolParam::showThresholds, false, false);
    auto& context = engine.paramContext;
    context.kind = LoudnessParams::ParamContext::none;
    context.index = -1;
    EXPECT_FALSE (hits (onBand));
    press (onBand);
    EXPECT_FALSE (viz.isThresholdDragging());
    viz.mouseMove (eventAt (viz, onBand, {}));
    EXPECT_TRUE (viz.getBubbleState().externalText.isEmpty());

    // A float parameter changed a second ago: the bands react.
    const auto now = engine.getParamContextCounterMs();
    context.kind = LoudnessParams::ParamContext::floatParam;
    context.index = FloatParam::targetTolerance;
    context.startMs = now - 1000;
    context.endMs = context.startMs + 3000;
    EXPECT_TRUE (hits (onBand));
    EXPECT_GT (thresholds.getVisibility(), 0.99f);

    // An int parameter's context does not show them.
    context.kind = LoudnessParams::ParamContext::intParam;
    EXPECT_FALSE (hits (onBand));

    // Expired: nothing, and the context is cleared.
    context.kind = LoudnessParams::ParamContext::floatParam;
    context.startMs = now - 3000;
    context.endMs = now;
    EXPECT_FALSE (hits (onBand));
    EXPECT_EQ (context.kind, LoudnessParams::ParamContext::none);
    EXPECT_EQ (context.index, -1);
    EXPECT_EQ (thresholds.getVisibility(), 0.0f);

    // Milk mode hides them whatever the switch says.
    engine.setBool (BoolParam::showThresholds, true, false);
    engine.setBool (BoolParam::milkMode, true, false);
    EXPECT_FALSE (hits (onBand));
}

TEST_F (ThresholdsTest, RegionsAreKeptOnlyForDraggableBandsOnScreen)
{
    const auto count = [this] (const Band& band)
    {
        publish (thresholds, { band });
        return thresholds.getRegions().size();
    };
    EXPECT_EQ (count (targetBand), 1u);
    EXPECT_EQ (count ({ THRESHOLD_KIND_NONE, -25.0f, -21.0f }), 0u);                          // a knee
    EXPECT_EQ (count ({ THRESHOLD_KIND_TARGET_TOLERANCE, -25.0f, -21.0f }), 0u);              // no parameter
    EXPECT_EQ (count ({ THRESHOLD_KIND_THRESHOLD, -30.0f, -30.0f, FloatParam::thresholdLUFS }), 0u); // no host parameter
    EXPECT_EQ (count ({ THRESHOLD_KIND_TARGET_TOLERANCE, 0.0f, 5.0f, FloatParam::targetLoudnessV2,
                        FloatParam::targetTolerance }), 0u); // above the pane: nothing left on screen
}

TEST_F (ThresholdsTest, TheOverlayTakesTheMouseOnlyOverABand)
{
    ControlTabHarness tab (processor);
    tab.setSize (400, 200);
    tab.attach (*editor);
    tab.addVisualization();
    auto& panel = *tab.visualization;
    auto& overlay = panel.getThresholdOverlay();
    EXPECT_EQ (overlay.getParentComponent(), &panel);
    EXPECT_EQ (overlay.getBounds(), panel.getLocalBounds());
    EXPECT_EQ (overlay.getComponentID(), "LoudnessThresholdOverlay");

    publish (panel.getThresholds(), { targetBand });
    const juce::Point<int> onBand (200, 65), beside (200, 120);
    EXPECT_TRUE (overlay.hitTest (onBand.x, onBand.y));
    EXPECT_FALSE (overlay.hitTest (beside.x, beside.y));
    EXPECT_EQ (panel.getComponentAt (onBand), &overlay);
    EXPECT_EQ (panel.getComponentAt (beside), &panel);

    // A drag through the overlay reaches the thresholds.
    overlay.mouseDown (eventAt (overlay, onBand.toFloat()));
    EXPECT_TRUE (panel.isThresholdDragging());
    overlay.mouseDrag (eventAt (overlay, { 200.0f, 55.0f }));
    EXPECT_FLOAT_EQ (value (FloatParam::targetLoudnessV2), -21.0f);
    overlay.mouseUp (eventAt (overlay, { 200.0f, 55.0f }, {}));
    EXPECT_FALSE (panel.isThresholdDragging());

    overlay.mouseMove (eventAt (overlay, onBand.toFloat(), {}));
    EXPECT_EQ (overlay.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::DraggingHandCursor));
    overlay.mouseExit (eventAt (overlay, beside.toFloat(), {}));
    EXPECT_EQ (overlay.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::NormalCursor));
}

TEST (ThresholdOverlay, WithoutCallbacksItNeverTakesTheMouseAndEventsArriveInTheTargetsCoordinates)
{
    juce::Component parent, target, elsewhere;
    parent.setSize (500, 400);
    target.setBounds (50, 40, 300, 200);
    elsewhere.setBounds (10, 20, 300, 200);
    parent.addChildComponent (target);
    parent.addChildComponent (elsewhere);

    LoudnessThresholdOverlayComponent overlay;
    elsewhere.addChildComponent (overlay);
    overlay.setBounds (5, 5, 100, 100);
    EXPECT_FALSE (overlay.hitTest (10, 10));
    overlay.mouseDown (eventAt (overlay, { 10.0f, 10.0f })); // no callback: nothing happens

    std::vector<juce::MouseEvent> received;
    const auto record = [&received] (const juce::MouseEvent& e) { received.push_back (e); };
    overlay.onMouseDown = overlay.onMouseDrag = overlay.onMouseUp = overlay.onMouseDoubleClick = overlay.onMouseMove
        = overlay.onMouseExit = record;
    overlay.hitTestCallback = [] (juce::Point<float> p) { return p.x < 20.0f; };
    EXPECT_TRUE (overlay.hitTest (10, 10));
    EXPECT_FALSE (overlay.hitTest (30, 10));

    // Without a target the event passes unchanged; with one it is in the target's coordinates.
    overlay.mouseMove (eventAt (overlay, { 10.0f, 10.0f }, {}));
    overlay.target = &target;
    const auto mods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier);
    overlay.mouseDown (eventAt (overlay, { 10.0f, 10.0f }, mods, { 4.0f, 6.0f }));
    overlay.mouseDrag (eventAt (overlay, { 12.0f, 10.0f }, mods, { 4.0f, 6.0f }));
    overlay.mouseUp (eventAt (overlay, { 12.0f, 10.0f }));
    overlay.mouseDoubleClick (eventAt (overlay, { 12.0f, 10.0f }));
    overlay.mouseExit (eventAt (overlay, { 12.0f, 10.0f }));
    ASSERT_EQ (received.size(), 6u);

    EXPECT_EQ (received[0].eventComponent, &overlay);
    EXPECT_EQ (received[0].position, juce::Point<float> (10.0f, 10.0f));
    // The overlay's (10, 10) is the parent's (25, 35), the target's (-25, -5).
    EXPECT_EQ (received[1].eventComponent, &target);
    EXPECT_EQ (received[1].position, juce::Point<float> (-25.0f, -5.0f));
    EXPECT_EQ (received[1].mouseDownPosition, juce::Point<float> (-31.0f, -9.0f));
    EXPECT_TRUE (received[1].mods.isAltDown());
    EXPECT_EQ (received[2].position, juce::Point<float> (-23.0f, -5.0f));
}
} // namespace loudness_thresholds_test
