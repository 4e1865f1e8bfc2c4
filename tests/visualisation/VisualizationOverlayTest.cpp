// The overlay's parts that need no OpenGL: where a text bubble goes (anchor
// positions, the avoid rectangle, constraining, multiline texts), the mouse hit
// test's edges and quiet states, the axis layer's cache, and what the panel
// shows when OpenGL is refused.
#include "VisualizationFrameSupport.h"

#include "app/PluginCommandLine.h"
#include "look/PluginLookAndFeelManager.h"

#include <cmath>

namespace visualization_overlay_test
{
using namespace vizframe;

namespace
{
using Rect = juce::Rectangle<float>;
constexpr float inf = std::numeric_limits<float>::infinity();

class Bubbles : public FrameFixture
{
protected:
    Viz::TextBubbleLayout place (const Rect& area, float x, float y, int position, bool constrain = false,
                                 const Rect& avoid = {}, const juce::String& text = "-23.00 LUFS", bool multiline = false)
    {
        return viz->layoutTextBubble (area, text, x, y, position, true, constrain, multiline, avoid);
    }
};

class HitTests : public FrameFixture
{
};

class Overlay : public FrameFixture
{
};
} // namespace

TEST_F (Bubbles, EachPositionAnchorsTheBoxItsOwnWay)
{
    const Rect area { 0.0f, 0.0f, 400.0f, 300.0f };
    const float x = 200.0f, y = 150.0f;
    const auto probe = place (area, x, y, 7);
    // With a background the box is the placement: the text's width + 10, its height + 9.
    const float w = probe.placementWidth, lh = probe.lineHeight, h = lh + 9.0f;
    ASSERT_EQ (probe.box.getWidth(), std::nearbyint (w));
    ASSERT_EQ (probe.box.getHeight(), std::nearbyint (h));
    ASSERT_EQ (probe.lines.size(), 1);

    // The box's left edge and bottom edge for each position.
    const std::pair<float, float> anchors[] {
        { x, y + h },                             // 0
        { x - 200.0f - w / 2, y + h },            // 1: centred in the area
        { x - w / 2, y + h },                     // 2
        { x - w, y - h },                         // 3
        { x, y - h / 2 },                         // 4
        { x - 200.0f - w / 2, y + 150.0f - h / 2 }, // 5
        { x - w, y + lh / 2 + 6 },                // 6
        { x, y },                                 // 7
        { x - 200.0f - w / 2, y + 2.5f * h },     // 8
        { x - w, y },                             // 9
        { x - w / 2, y - 10 },                    // 10
        { x, y },                                 // anything else: as 7
    };
    for (int position = 0; position < 12; ++position)
    {
        SCOPED_TRACE (position);
        const auto placed = place (area, x, y, position);
        EXPECT_TRUE (placed.drawn);
        EXPECT_EQ (placed.box.getX(), std::nearbyint (anchors[position].first));
        EXPECT_EQ (placed.box.getBottom(), std::nearbyint (anchors[position].second));
    }

    // Infinite anchors draw nothing but still say how wide the bubble is.
    const auto nowhere = place (area, inf, y, 2);
    EXPECT_FALSE (nowhere.drawn);
    EXPECT_EQ (nowhere.placementWidth, w);
}

TEST_F (Bubbles, APositionTenBubbleStepsOffWhatItDescribes)
{
    // The box is placed centred 10 px above the anchor, then moved off the
    // avoid rectangle grown by 12 (and cut to the area) to the nearest place
    // that is free, or overlaps least.
    const Rect area { 0.0f, 0.0f, 400.0f, 300.0f };
    const auto placed = place (area, 200.0f, 150.0f, 10, true).box;
    const float h = placed.getHeight();

    struct Case
    {
        const char* name;
        juce::Point<float> anchor;
        Rect avoid;
        std::function<bool (const Rect&)> expected;
    };
    const Case cases[] {
        { "nothing in the way", { 200.0f, 150.0f }, { 10.0f, 10.0f, 5.0f, 5.0f }, [&] (const Rect& box) { return box == placed; } },
        // A band across the whole width: left and right stay in it, above is nearer than below.
        { "a band: above it", { 200.0f, 150.0f }, { 0.0f, 140.0f, 400.0f, 20.0f },
          [] (const Rect& box) { return box.getBottom() == 128.0f - 12.0f; } },
        // A handle at the top edge: above is cut back into it, below is nearest of the free places.
        { "a handle at the top: below it", { 200.0f, 20.0f }, { 190.0f, 10.0f, 20.0f, 20.0f },
          [] (const Rect& box) { return box.getY() == 30.0f + 12.0f + 12.0f; } },
        // Nearly everything in the way: the place cut to the top edge overlaps least.
        { "no free place: least overlap", { 200.0f, 150.0f }, { 0.0f, 20.0f, 400.0f, 268.0f },
          [h] (const Rect& box) { return box.getY() == 0.0f && box.getHeight() == h; } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto box = place (area, c.anchor.x, c.anchor.y, 10, true, c.avoid).box;
        EXPECT_TRUE (c.expected (box)) << box.toString();
    }
}

TEST_F (Bubbles, ConstrainedBubblesStayInTheirAreaAndMultilineTextsLoseTrailingBlanks)
{
    const Rect area { 10.0f, 20.0f, 60.0f, 200.0f };
    const auto wide = place (area, 30.0f, 100.0f, 2, true, {}, "a bubble far wider than its area");
    EXPECT_EQ (wide.box.getX(), 10.0f);
    EXPECT_EQ (wide.box.getWidth(), 60.0f);

    const Rect room { 0.0f, 0.0f, 400.0f, 300.0f };
    EXPECT_EQ (place (room, 100.0f, 100.0f, 7, false, {}, "one\ntwo\n\n", true).lines, juce::StringArray ({ "one", "two" }));
    EXPECT_EQ (place (room, 100.0f, 100.0f, 7, false, {}, "\n\n", true).lines.size(), 1);
    const auto two = place (room, 100.0f, 100.0f, 7, false, {}, "one\ntwo", true);
    EXPECT_EQ (two.box.getHeight(), std::nearbyint (2.0f * two.lineHeight + 2.0f + 9.0f));
    EXPECT_EQ (place (room, 100.0f, 100.0f, 7, false, {}, "one\ntwo", false).lines.size(), 1);
}

TEST_F (HitTests, EdgesCountByType)
{
    frame(); // the render target and component are 800 x 400
    const Rect area { 100.0f, 100.0f, 50.0f, 20.0f }; // rows 280 to 300 from the top, columns 100 to 150

    struct Case
    {
        Viz::HitTestType type;
        juce::Point<float> mouse;
        bool hit;
    };
    const Case cases[] {
        { Viz::HIT_TEST_ROWS, { 120.0f, 290.0f }, true },
        { Viz::HIT_TEST_ROWS, { 120.0f, 300.0f }, false },           // lower edge
        { Viz::HIT_TEST_ROWS, { 150.0f, 290.0f }, false },           // right edge
        { Viz::HIT_TEST_COLUMNS, { 120.0f, 280.0f }, true },
        { Viz::HIT_TEST_COLUMNS, { 120.0f, 300.0f }, false },
        { Viz::HIT_TEST_HORIZONTAL_BAND, { 700.0f, 300.0f }, true }, // the lower edge counts
        { Viz::HIT_TEST_HORIZONTAL_BAND, { 700.0f, 301.0f }, false },
        { Viz::HIT_TEST_VERTICAL_BAND, { 150.0f, 10.0f }, true },    // so does the right edge
        { Viz::HIT_TEST_VERTICAL_BAND, { 151.0f, 10.0f }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ((int) c.type) + " at " + c.mouse.toString());
        viz->setMousePosition (c.mouse);
        EXPECT_EQ (viz->hitTest (area, c.type, false), c.hit);
    }

    // An empty area of the rectangle types never hits; a band of no height hits on its line.
    viz->setMousePosition ({ 100.0f, 300.0f });
    EXPECT_FALSE (viz->hitTest ({ 100.0f, 100.0f, 0.0f, 0.0f }, Viz::HIT_TEST_ROWS, false));
    EXPECT_TRUE (viz->hitTest ({ 0.0f, 100.0f, 0.0f, 0.0f }, Viz::HIT_TEST_HORIZONTAL_BAND, false));

    // What a hit leaves: the pane's rows highlighted, or the crosshair on the band.
    viz->setMousePosition ({ 120.0f, 290.0f });
    ASSERT_TRUE (viz->hitTest (area, Viz::HIT_TEST_ROWS, false));
    EXPECT_EQ (viz->getHighlightBounds(), (Rect { 0.0f, 280.0f, 800.0f, 20.0f }));
    ASSERT_TRUE (viz->hitTest (area, Viz::HIT_TEST_HORIZONTAL_BAND, false));
    EXPECT_EQ (viz->getCrosshair(), (juce::Point<float> (150.0f, inf)));
}

TEST_F (HitTests, QuietWithoutAMouseInCaptureModeAndForPanesDuringADrag)
{
    frame();
    const Rect area { 100.0f, 100.0f, 50.0f, 20.0f };
    int callbacks = 0;
    viz->setHitCallback ([&] { ++callbacks; });

    viz->setMousePosition ({ inf, inf });
    EXPECT_FALSE (viz->hitTest (area, Viz::HIT_TEST_ROWS, true));

    viz->setMousePosition ({ 120.0f, 290.0f });
    viz->setThresholdDragging (true);
    EXPECT_FALSE (viz->hitTest (area, Viz::HIT_TEST_ROWS, false));
    EXPECT_TRUE (viz->hitTest (area, Viz::HIT_TEST_ROWS, true)); // the handles' own tests still hit
    EXPECT_EQ (callbacks, 1);
    viz->setThresholdDragging (false);

    PluginCommandLine::setArguments ({ "--capture" });
    PluginCommandLine::resetCachedPredicates();
    EXPECT_FALSE (viz->hitTest (area, Viz::HIT_TEST_ROWS, true));
    PluginCommandLine::setArguments ({});
    PluginCommandLine::resetCachedPredicates();
    EXPECT_EQ (callbacks, 1);
}

TEST_F (Overlay, TheAxisLayerIsRedrawnOnlyWhenAnInputChanges)
{
    auto& e = engine();
    e.boolValues[BoolParam::showAxis] = true;
    e.boolValues[BoolParam::showAxisLines] = true;
    e.intValues[IntParam::rasterType] = LOUDNESS_RASTER_HISTORY_LOUDNESS;
    addValues (MEASUREMENT_TYPE_SOURCE, 0, { -20.0f });
    juce::Image canvas (juce::Image::ARGB, 800, 400, true);
    juce::Graphics g (canvas);

    const auto redrawsOver = [&] (int frames)
    {
        const int before = viz->getAxisLayerRedraws();
        for (int i = 0; i < frames; ++i)
        {
            frame();
            viz->drawOverlay (g);
        }
        return viz->getAxisLayerRedraws() - before;
    };

    EXPECT_EQ (redrawsOver (1), 1);
    EXPECT_EQ (redrawsOver (10), 0);
    e.floatValues[FloatParam::loudnessMin] = -50.0f; // the ticks move
    EXPECT_EQ (redrawsOver (10), 1);
    e.boolValues[BoolParam::showAxisLines] = false;
    EXPECT_EQ (redrawsOver (10), 1);
    viz->setBounds (0, 0, 800, 300); // a new size
    EXPECT_GE (redrawsOver (2), 1);
}

TEST_F (Overlay, WithOpenGLRefusedThePanelSaysSo)
{
    // A saturated output colour: the bubble takes red's hue with its saturation and brightness.
    auto& looks = *engine().lookAndFeelManagerInUse;
    looks.setConfiguredColour (MEASUREMENT_TYPE_OUTPUT, 40.0f, 160.0f, 120.0f);
    looks.refreshAll (false);
    target.openGL = false;
    viz->queueMouseBubbleText ("hover");
    engine().intValues[IntParam::outputType] = 1; // a status line that must not show
    frame();

    juce::Image canvas (juce::Image::ARGB, 800, 400, true);
    {
        juce::Graphics g (canvas);
        viz->drawOverlay (g);
    }

    // The chassis everywhere but the bubble, which sits in the middle of the panel in red.
    const auto chassis = engine().lookAndFeelManagerInUse->getChassisColour();
    EXPECT_EQ (canvas.getPixelAt (5, 5), chassis);
    EXPECT_EQ (canvas.getPixelAt (400, 30), chassis); // where the status line would be
    int reddish = 0;
    for (int y = 150; y < 250; ++y)
        for (int x = 100; x < 700; ++x)
        {
            const auto p = canvas.getPixelAt (x, y);
            reddish += p != chassis && p.getRed() > p.getGreen() + 40 && p.getRed() > p.getBlue() + 40 ? 1 : 0;
        }
    EXPECT_GT (reddish, 50);

    const auto layout = viz->layoutTextBubble ({ 8.0f, 8.0f, 800.0f - 16.0f - viz->getAxisMetrics().axisLabelWidth, 384.0f },
                                               Viz::incompatibleOpenGLText, 792.0f - viz->getAxisMetrics().axisLabelWidth,
                                               20.0f, 5, true, true, false, {});
    EXPECT_TRUE (layout.box.contains (400.0f - viz->getAxisMetrics().axisLabelWidth / 2.0f, 200.0f));
}
} // namespace visualization_overlay_test
