// The guard meter: its layout for a size, the trail of a percentile history,
// the handles' hit test, drag, reset and value bubble, what it paints into a
// software image, and the tolerances below which an adoption does not repaint.
#include "ControlTabHarness.h"

#include "look/PluginLookAndFeelManager.h"
#include "visualisation/LoudnessGuardMeter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace loudness_guard_meter_test
{
namespace
{
using Viz = LoudnessVisualizationComponent;
using Target = GuardMeter::DragTarget;
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();

int distance (juce::Colour a, juce::Colour b)
{
    return std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                       std::abs (a.getBlue() - b.getBlue()) });
}

juce::MouseEvent eventAt (juce::Component& c, juce::Point<float> p, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), p, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, p, now, 1, false };
}

GuardMeter::DisplayState guardState (std::initializer_list<float> history, int capacity = 64)
{
    GuardMeter::DisplayState state;
    state.anyGuard = true;
    state.tailEnabled = true;
    state.channel = 0;
    state.channelState.percentileHistory.set_capacity ((size_t) capacity);
    for (const float p : history)
        state.channelState.percentileHistory.push_back (p);
    return state;
}

class GuardMeterTest : public ::testing::Test
{
protected:
    GuardMeterTest() : editor (dynamic_cast<LoudnessAudioProcessorEditor*> (processor.createEditor()))
    {
        // The engine writes its theme into the palette.
        engine().updatePlayback (48000.0, 512, 2, 2);
        viz = std::make_unique<Viz> (editor.get());
        viz->stopTimer();
        viz->setSize (400, 300);
        meter = dynamic_cast<GuardMeter*> (viz->getGuardMeter());
    }

    Loudness& engine() { return processor.engine; }

    void show (const GuardMeter::DisplayState& state)
    {
        meter->setPendingGuardState (state);
        meter->applyPendingDisplayState();
    }

    juce::Image paint()
    {
        juce::Image image (juce::Image::ARGB, meter->getWidth(), meter->getHeight(), true, juce::SoftwareImageType());
        juce::Graphics g (image);
        meter->paint (g);
        return image;
    }

    LoudnessAudioProcessor processor;
    std::unique_ptr<LoudnessAudioProcessorEditor> editor;
    std::unique_ptr<Viz> viz;
    GuardMeter* meter = nullptr;
};
} // namespace

TEST_F (GuardMeterTest, IsBuiltByThePanelWithItsIdAndTooltip)
{
    ASSERT_NE (meter, nullptr);
    EXPECT_EQ (meter->getComponentID(), "GuardMeter");
    EXPECT_TRUE (meter->isOpaque());
    EXPECT_EQ (meter->getTooltip(), "Guard meter\nVertical scale: rolling percentile\nCenter ribbon: recent percentile history\n"
                                    "Bright bead: current percentile\nTop/bottom tints: guarded zones\n"
                                    "Drag an edge handle to adjust a threshold\nDouble click a handle to reset it");
}

TEST_F (GuardMeterTest, LayoutOfTheSizes)
{
    struct Case
    {
        int w, h;
        juce::Rectangle<float> panel;
        float column, gap;
        juce::Rectangle<float> trace;
        int bins;
    } cases[] {
        // 20 x 100: the handle columns leave the ribbon no room, so it is 4 px wide in the middle.
        { 20, 100, { 5.5f, 6.5f, 9.0f, 87.0f }, 4.5f, 1.22f, { 8.0f, 7.5f, 4.0f, 85.0f }, 85 },
        // 40 x 213: columns of 0.18 * 29 + 2, the ribbon between them.
        { 40, 213, { 5.5f, 6.5f, 29.0f, 200.0f }, 7.22f, 2.5f, { 15.22f, 7.5f, 9.56f, 198.0f }, 198 },
        // Too small: no panel.
        { 15, 100, {}, 0.0f, 0.0f, {}, 0 },
        { 40, 25, {}, 0.0f, 0.0f, {}, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.w) + " x " + juce::String (c.h));
        meter->setSize (c.w, c.h);
        const auto& g = meter->getGeometry();
        EXPECT_EQ (g.content, juce::Rectangle<float> (4.0f, 5.0f, (float) std::max (c.w - 8, 0), (float) std::max (c.h - 10, 0)));
        EXPECT_EQ (g.panel, c.panel);
        EXPECT_NEAR (g.columnWidth, c.column, 1.0e-5f);
        EXPECT_NEAR (g.gap, c.gap, 1.0e-5f);
        EXPECT_NEAR (g.trace.getX(), c.trace.getX(), 1.0e-4f);
        EXPECT_NEAR (g.trace.getY(), c.trace.getY(), 1.0e-4f);
        EXPECT_NEAR (g.trace.getWidth(), c.trace.getWidth(), 1.0e-4f);
        EXPECT_NEAR (g.trace.getHeight(), c.trace.getHeight(), 1.0e-4f);
        EXPECT_EQ (g.binCount, c.bins);
        EXPECT_EQ (meter->getTraceBins().size(), (size_t) c.bins);
    }

    // The scale of the 20 x 100 meter: the panel's rows 7 (100 %) to 93 (0 %), 0.86 px per percent.
    meter->setSize (20, 100);
    EXPECT_EQ (meter->getGeometry().panelPixels, juce::Rectangle<int> (6, 7, 9, 87));
    EXPECT_EQ (meter->rowOf (0.0f), 93);
    EXPECT_EQ (meter->rowOf (100.0f), 7);
    EXPECT_EQ (meter->rowOf (50.0f), 93 - 43);
    EXPECT_EQ (meter->rowOf (-5.0f), 93);
    EXPECT_EQ (meter->rowOf (250.0f), 7);
}

TEST_F (GuardMeterTest, TheTrailLightsTheBinsBetweenSamplesAndBreaksAtGaps)
{
    meter->setSize (20, 100); // 85 bins: 10 % is bin 8, 90 % bin 76
    std::vector<GuardMeter::TraceBin> bins;

    const auto lit = [&bins]
    {
        std::vector<int> rows;
        for (size_t i = 0; i < bins.size(); ++i)
            if (bins[i].valid)
                rows.push_back ((int) i);
        return rows;
    };
    const auto span = [] (int from, int to)
    {
        std::vector<int> rows;
        for (int i = from; i <= to; ++i)
            rows.push_back (i);
        return rows;
    };

    // A jump from 10 % to 90 % lights every bin between with the newer sample's recency.
    meter->buildTraceBins (guardState ({ 10.0f, 90.0f }), 85, bins);
    EXPECT_EQ (lit(), span (8, 76));
    for (int i = 8; i <= 76; ++i)
        EXPECT_EQ (bins[(size_t) i].recency, 1.0f) << i;

    // Not a number between them breaks the trail: only the two ends are lit.
    meter->buildTraceBins (guardState ({ 10.0f, notANumber, 90.0f }), 85, bins);
    EXPECT_EQ (lit(), (std::vector<int> { 8, 76 }));
    EXPECT_EQ (bins[8].recency, 0.0f);
    EXPECT_EQ (bins[76].recency, 1.0f);

    // Recency grows with the sample's place; a bin keeps its newest.
    meter->buildTraceBins (guardState ({ 50.0f, 60.0f, 50.0f, 40.0f, 40.0f }), 85, bins);
    EXPECT_EQ (bins[42].recency, 0.75f); // 50 %: the third sample, then the fourth's step down
    EXPECT_EQ (bins[50].recency, 0.5f);  // 60 %: the third sample's step down
    EXPECT_EQ (bins[34].recency, 1.0f);  // 40 %: the last
    EXPECT_EQ (lit(), span (34, 50));

    // No guard, no history or no rows: all dark.
    auto off = guardState ({ 10.0f, 90.0f });
    off.anyGuard = false;
    meter->buildTraceBins (off, 85, bins);
    EXPECT_TRUE (lit().empty());
    EXPECT_EQ (bins.size(), 85u);
    meter->buildTraceBins (guardState ({}), 85, bins);
    EXPECT_TRUE (lit().empty());
    meter->buildTraceBins (guardState ({ 10.0f }), 0, bins);
    EXPECT_TRUE (bins.empty());
}

TEST_F (GuardMeterTest, HandlesAreHitByTheirRowsAndZones)
{
    auto& e = engine();
    meter->setSize (40, 213);
    const auto& g = meter->getGeometry();
    const float centre = g.panel.getCentreX();

    // Both thresholds on one row: the pointer at the panel's centre takes the transient handle.
    e.setInt (IntParam::guardMode, 3, false);
    e.setFloat (FloatParam::tailPercentile, 50.0f, false);
    e.setFloat (FloatParam::transientPercentile, 50.0f, false);
    const float row = (float) meter->rowOf (50.0f);

    struct Case
    {
        juce::Point<float> at;
        Target expected;
    } cases[] {
        { { centre, row }, GuardMeter::DRAG_TARGET_TRANSIENT },
        { { centre - 0.5f, row }, GuardMeter::DRAG_TARGET_TAIL },
        { { g.content.getX(), row + 3.0f }, GuardMeter::DRAG_TARGET_TAIL },           // the tail's column
        { { g.content.getRight(), row - 3.0f }, GuardMeter::DRAG_TARGET_TRANSIENT },  // the transient's column
        { { centre, row + 8.0f }, GuardMeter::DRAG_TARGET_TRANSIENT },
        { { centre, row + 8.5f }, GuardMeter::DRAG_TARGET_NONE },                    // beyond 8 px
        { { -3.0f, row }, GuardMeter::DRAG_TARGET_NONE },                              // outside the grown content
    };
    for (const auto& c : cases)
        EXPECT_EQ (meter->getDragTargetForPosition (c.at), c.expected) << c.at.toString();

    // Apart, the nearer handle wins outside the columns.
    e.setFloat (FloatParam::transientPercentile, 52.0f, false);
    const float upper = (float) meter->rowOf (52.0f);
    EXPECT_EQ (meter->getDragTargetForPosition ({ centre, row + 1.0f }), GuardMeter::DRAG_TARGET_TAIL);
    EXPECT_EQ (meter->getDragTargetForPosition ({ centre, upper - 1.0f }), GuardMeter::DRAG_TARGET_TRANSIENT);
    // In the tail's column the tail wins unless the transient is clearly nearer and its column reaches there too.
    EXPECT_EQ (meter->getDragTargetForPosition ({ g.content.getX() + 2.0f, upper }), GuardMeter::DRAG_TARGET_TAIL);

    // "guardMode" 1: only the tail handle can be taken; 0: none.
    e.setInt (IntParam::guardMode, 1, false);
    EXPECT_EQ (meter->getDragTargetForPosition ({ g.content.getRight(), upper }), GuardMeter::DRAG_TARGET_TAIL);
    EXPECT_EQ (meter->getDragTargetForPosition ({ g.content.getRight(), upper - 7.0f }), GuardMeter::DRAG_TARGET_NONE);
    e.setInt (IntParam::guardMode, 0, false);
    EXPECT_EQ (meter->getDragTargetForPosition ({ centre, row }), GuardMeter::DRAG_TARGET_NONE);
}

TEST_F (GuardMeterTest, DraggingAHandleMovesItsThresholdAndADoubleClickResetsIt)
{
    auto& e = engine();
    e.setInt (IntParam::guardMode, 1, false);
    e.setFloat (FloatParam::tailPercentile, 20.0f, false);
    meter->setSize (40, 213); // a panel 200 px high: half a percent per pixel
    ASSERT_EQ (meter->getGeometry().panel.getHeight(), 200.0f);

    const juce::Point<float> handle (meter->getGeometry().content.getX() + 2.0f, (float) meter->rowOf (20.0f));
    meter->mouseDown (eventAt (*meter, handle));
    EXPECT_TRUE (meter->isDragging());
    EXPECT_EQ (meter->getHoverTarget(), GuardMeter::DRAG_TARGET_TAIL);

    // 10 px up adds 5; the value follows the pointer, not the handle's new row.
    meter->mouseDrag (eventAt (*meter, handle.translated (0.0f, -10.0f)));
    EXPECT_FLOAT_EQ (e.floatValues[FloatParam::tailPercentile], 25.0f);
    meter->mouseDrag (eventAt (*meter, handle.translated (30.0f, 7.0f)));
    EXPECT_FLOAT_EQ (e.floatValues[FloatParam::tailPercentile], 16.5f);
    // Snapped to the parameter's 0.01 steps and held within 0 to 100.
    meter->mouseDrag (eventAt (*meter, handle.translated (0.0f, -1.234f)));
    EXPECT_FLOAT_EQ (e.floatValues[FloatParam::tailPercentile], 20.62f);
    meter->mouseDrag (eventAt (*meter, handle.translated (0.0f, -500.0f)));
    EXPECT_FLOAT_EQ (e.floatValues[FloatParam::tailPercentile], 100.0f);

    // While dragging, the hover stays on the handle even far from it.
    EXPECT_EQ (meter->getHoverTarget(), GuardMeter::DRAG_TARGET_TAIL);
    meter->mouseUp (eventAt (*meter, handle.translated (0.0f, -500.0f)));
    EXPECT_FALSE (meter->isDragging());
    EXPECT_EQ (meter->getHoverTarget(), GuardMeter::DRAG_TARGET_NONE);

    // A right-button press starts no drag.
    const juce::Point<float> top (handle.x, (float) meter->rowOf (100.0f));
    meter->mouseDown (eventAt (*meter, top, juce::ModifierKeys::rightButtonModifier));
    EXPECT_FALSE (meter->isDragging());

    // A double click on the handle resets the threshold to its default (20 %).
    meter->mouseDoubleClick (eventAt (*meter, top));
    EXPECT_FLOAT_EQ (e.floatValues[FloatParam::tailPercentile], 20.0f);
    EXPECT_FALSE (meter->isDragging());
}

TEST_F (GuardMeterTest, WithBothGuardsTheTailHandleStaysAtOrBelowTheTransientOne)
{
    auto& e = engine();
    e.setInt (IntParam::guardMode, 3, false);
    e.setFloat (FloatParam::tailPercentile, 30.0f, false);
    e.setFloat (FloatParam::transientPercentile, 70.0f, false);
    meter->setSize (40, 213); // half a percent per pixel
    const float left = meter->getGeometry().content.getX() + 2.0f;
    const float right = meter->getGeometry().content.getRight() - 2.0f;

    // Dragged up past the transient handle, the tail handle stops on it.
    const juce::Point<float> tail (left, (float) meter->rowOf (30.0f));
    meter->mouseDown (eventAt (*meter, tail));
    meter->mouseDrag (eventAt (*meter, tail.translated (0.0f, -100.0f)));
    EXPECT_FLOAT_EQ (e.floatValues[FloatParam::tailPercentile], 70.0f);
    EXPECT_FLOAT_EQ (e.floatValues[FloatParam::transientPercentile], 70.0f);
    meter->mouseUp (eventAt (*meter, tail.translated (0.0f, -100.0f)));

    // A pair crossed elsewhere (a host, a preset) shows the lower value on the
    // tail's side, as the guard applies it: that handle is the tail's, and
    // dragging it puts the pair in order under the handles.
    e.setFloat (FloatParam::tailPercentile, 80.0f, false);
    e.setFloat (FloatParam::transientPercentile, 40.0f, false);
    const juce::Point<float> lower (left, (float) meter->rowOf (40.0f));
    EXPECT_EQ (meter->getDragTargetForPosition (lower), GuardMeter::DRAG_TARGET_TAIL);
    EXPECT_EQ (meter->getDragTargetForPosition ({ right, (float) meter->rowOf (80.0f) }), GuardMeter::DRAG_TARGET_TRANSIENT);
    meter->mouseDown (eventAt (*meter, lower));
    meter->mouseDrag (eventAt (*meter, lower.translated (0.0f, 10.0f)));
    EXPECT_FLOAT_EQ (e.floatValues[FloatParam::tailPercentile], 35.0f);
    EXPECT_FLOAT_EQ (e.floatValues[FloatParam::transientPercentile], 80.0f);
    meter->mouseUp (eventAt (*meter, lower.translated (0.0f, 10.0f)));
}

TEST_F (GuardMeterTest, TheHoveredHandleShowsItsValueInThePanelsBubble)
{
    auto& e = engine();
    e.setInt (IntParam::guardMode, 3, false);
    e.setFloat (FloatParam::tailPercentile, 12.5f, false);
    e.setFloat (FloatParam::transientPercentile, 95.0f, false);
    viz->setBounds (0, 0, 400, 300);
    viz->addAndMakeVisible (*meter); // beside the panel at (10, 40) in its coordinates
    meter->setBounds (10, 40, 40, 213);

    const juce::Point<float> tail (6.0f, (float) meter->rowOf (12.5f));
    meter->mouseMove (eventAt (*meter, tail, {}));
    auto bubble = viz->getBubbleState();
    EXPECT_EQ (bubble.externalText, "tail threshold: 12.50%");
    EXPECT_EQ (bubble.externalPosition, juce::Point<float> (16.0f, 40.0f + tail.y));
    EXPECT_EQ (bubble.externalBounds, juce::Rectangle<float> (10.0f, 40.0f, 40.0f, 213.0f));
    EXPECT_EQ (meter->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::UpDownResizeCursor));

    const juce::Point<float> transient (34.0f, (float) meter->rowOf (95.0f));
    meter->mouseMove (eventAt (*meter, transient, {}));
    EXPECT_EQ (viz->getBubbleState().externalText, "transient threshold: 95.00%");

    // Away from the handles, and on leaving, the bubble is cleared.
    meter->mouseMove (eventAt (*meter, { 20.0f, (float) meter->rowOf (50.0f) }, {}));
    bubble = viz->getBubbleState();
    EXPECT_TRUE (bubble.externalText.isEmpty());
    EXPECT_FALSE (std::isfinite (bubble.externalPosition.x));
    EXPECT_EQ (meter->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::NormalCursor));
    meter->mouseMove (eventAt (*meter, tail, {}));
    meter->mouseExit (eventAt (*meter, { -5.0f, -5.0f }, {}));
    EXPECT_TRUE (viz->getBubbleState().externalText.isEmpty());
    EXPECT_EQ (meter->getHoverTarget(), GuardMeter::DRAG_TARGET_NONE);
}

TEST_F (GuardMeterTest, TakesDownOnlyItsOwnBubble)
{
    // The threshold bands show their values in the same bubble of the panel.
    const auto bandText = "target range: -25.00 .. -21.00 LUFS";
    viz->setExternalMouseBubble (bandText, { 200.0f, 100.0f }, { 100.0f, 50.0f, 300.0f, 200.0f });

    // Adopting changing states without a guard, a new size, a move over no handle: the band's bubble stays.
    auto state = guardState ({});
    state.anyGuard = state.tailEnabled = false;
    for (const float gain : { -1.0f, -2.0f, -3.0f })
    {
        state.channelState.gainDeltaTargetLatestDb = gain;
        show (state);
    }
    meter->setSize (40, 213);
    meter->mouseMove (eventAt (*meter, { 20.0f, 100.0f }, {}));
    EXPECT_EQ (viz->getBubbleState().externalText, bandText);

    // Its own comes and goes with the hover.
    engine().setInt (IntParam::guardMode, 1, false);
    engine().setFloat (FloatParam::tailPercentile, 30.0f, false);
    meter->mouseMove (eventAt (*meter, { 6.0f, (float) meter->rowOf (30.0f) }, {}));
    EXPECT_EQ (viz->getBubbleState().externalText, "tail threshold: 30.00%");
    meter->mouseExit (eventAt (*meter, { -5.0f, -5.0f }, {}));
    EXPECT_TRUE (viz->getBubbleState().externalText.isEmpty());
}

TEST_F (GuardMeterTest, PaintsZonesRibbonBeadAndHandlesInTheThemesColours)
{
    auto& looks = *viz->getInterfaces().lookAndFeelManager;
    const auto c0 = looks.getActiveColour (0), c1 = looks.getActiveColour (1), c2 = looks.getActiveColour (2),
               c3 = looks.getActiveColour (3);
    const auto accent = c2.interpolatedWith (c3, 0.22f);
    const auto beadColour = c0.interpolatedWith (c3, 0.45f);
    const auto panelColour = c1.overlaidWith (c1.interpolatedWith (c3, 0.08f).withAlpha ((juce::uint8) 0xF7));

    engine().setInt (IntParam::guardMode, 3, false);
    meter->setSize (40, 213);
    const auto& g = meter->getGeometry();

    auto state = guardState ({ 50.0f, 50.0f, 50.0f, 50.0f });
    state.transientEnabled = true;
    state.lowerPercentile = 20.0f;
    state.upperPercentile = 80.0f;
    state.channelState.percentileValid = true;
    state.channelState.currentPercentile = 50.0f;
    show (state);
    auto image = paint();

    // The component is filled with the normal colour; the content with the panel colour.
    EXPECT_EQ (image.getPixelAt (1, 1), c1);
    EXPECT_EQ (image.getPixelAt (39, 212), c1);
    const int x = (int) g.panel.getX() + 1; // inside the panel, left of the ribbon
    const int middle = meter->rowOf (35.0f);
    EXPECT_LE (distance (image.getPixelAt (x, middle), panelColour), 2);

    // The zones: a faint tint of the accent below the tail's row and above the transient's.
    const auto tinted = [&] (juce::Colour tint) { return panelColour.overlaidWith (tint.withAlpha (0.07f)); };
    EXPECT_LE (distance (image.getPixelAt (x, meter->rowOf (10.0f)), tinted (accent.darker (0.12f))), 2);
    EXPECT_LE (distance (image.getPixelAt (x, meter->rowOf (90.0f)), tinted (accent.brighter (0.05f))), 2);

    // The bead on the ribbon at 50 %, at the trace's centre.
    const int beadRow = meter->rowOf (50.0f);
    const int cx = (int) g.trace.getCentreX();
    EXPECT_LE (distance (image.getPixelAt (cx, beadRow), beadColour), 12);
    EXPECT_GT (distance (image.getPixelAt (cx, meter->rowOf (65.0f)), beadColour), 30);

    // The handles: the tail's bar at its row at the left edge, the transient's at the right.
    const int tailRow = meter->rowOf (20.0f), transientRow = meter->rowOf (80.0f);
    EXPECT_GT (distance (image.getPixelAt (10, tailRow), image.getPixelAt (10, tailRow + 10)), 20);
    const auto transientHandle = image.getPixelAt (30, transientRow);
    EXPECT_GT (distance (transientHandle, panelColour), 20);

    // With "guardMode" 1 the transient handle and zone are not drawn.
    state.transientEnabled = false;
    show (state);
    image = paint();
    EXPECT_LE (distance (image.getPixelAt (30, transientRow), panelColour), 2);
    EXPECT_LE (distance (image.getPixelAt (x, meter->rowOf (90.0f)), panelColour), 2);
    EXPECT_GT (distance (image.getPixelAt (10, tailRow), image.getPixelAt (10, tailRow + 10)), 20);
}

TEST_F (GuardMeterTest, AdoptionRepaintsOnlyPastTheTolerances)
{
    meter->setSize (40, 213);
    auto base = guardState ({ 50.0f, 50.0f, 50.0f });
    base.channelState.percentileValid = true;
    base.channelState.currentPercentile = 50.0f;
    base.channelState.gainDeltaTargetLatestDb = -3.0f;
    base.channelState.guardedTargetGainDeltaDb = -2.0f;
    base.lowerPercentile = 20.0f;
    show (base);
    EXPECT_EQ (meter->getDisplayState().channelState.currentPercentile, 50.0f);

    // A pending state is taken once.
    const int adopted = meter->getRepaintRequests();
    meter->applyPendingDisplayState();
    EXPECT_EQ (meter->getRepaintRequests(), adopted);

    struct Case
    {
        const char* what;
        std::function<void (GuardMeter::DisplayState&)> change;
        bool repaints;
    } cases[] {
        { "same", [] (auto&) {}, false },
        { "percentile by 0.2", [] (auto& s) { s.channelState.currentPercentile = 50.2f; }, false },
        { "percentile by 0.3", [] (auto& s) { s.channelState.currentPercentile = 50.3f; }, true },
        { "gain the latest only", [] (auto& s) { s.channelState.gainDeltaLatestDb = -7.0f; }, false },
        { "target gain by 0.0005", [] (auto& s) { s.channelState.gainDeltaTargetLatestDb = -3.0005f; }, false },
        { "target gain by 0.01", [] (auto& s) { s.channelState.gainDeltaTargetLatestDb = -3.01f; }, true },
        { "guarded gain", [] (auto& s) { s.channelState.guardedTargetGainDeltaDb = -2.1f; }, true },
        { "threshold", [] (auto& s) { s.lowerPercentile = 20.5f; }, true },
        { "tail engaged", [] (auto& s) { s.channelState.tailGuardActive = true; }, true },
        { "low level", [] (auto& s) { s.channelState.lowLevelActive = true; }, true },
        { "channel", [] (auto& s) { s.channel = 1; }, true },
        { "a new sample in the trail", [] (auto& s) { s.channelState.percentileHistory.push_back (70.0f); }, true },
        { "the trail older by one sample", [] (auto& s) { s.channelState.percentileHistory.push_front (50.0f); }, false },
        { "an invalid percentile moves", [] (auto& s) { s.channelState.percentileValid = false; }, true },
    };

    for (const auto& c : cases)
    {
        show (base);
        const int before = meter->getRepaintRequests();
        auto next = base;
        c.change (next);
        show (next);
        EXPECT_EQ (meter->getRepaintRequests() - before, c.repaints ? 1 : 0) << c.what;
    }

    // Once the percentile is invalid its value no longer counts.
    auto invalid = base;
    invalid.channelState.percentileValid = false;
    show (invalid);
    const int before = meter->getRepaintRequests();
    invalid.channelState.currentPercentile = 80.0f;
    show (invalid);
    EXPECT_EQ (meter->getRepaintRequests(), before);
}
} // namespace loudness_guard_meter_test
