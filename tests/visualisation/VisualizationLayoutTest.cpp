// Where the panes lie (side panes of 150 px, measurement panes sharing the
// rest, the callbacks with their effective modes, the captions) and the value
// axes (the tick step for the label room, which ticks and labels are drawn).
#include "VisualizationFrameSupport.h"

#include "app/PluginEdition.h"

#include <cmath>

namespace visualization_layout_test
{
using namespace vizframe;

namespace
{
using Rect = juce::Rectangle<float>;

struct RecordingSidePane : Viz::SidePane
{
    explicit RecordingSidePane (Viz& v) : viz (v) {}
    void render (LoudnessRenderContext&) override { rects.push_back (viz.getPaneBounds()); }
    Viz& viz;
    std::vector<Rect> rects;
};

struct Call
{
    MeasurementType type;
    int mode;
    Rect pane;
    bool operator== (const Call&) const = default;
};

void PrintTo (const Call& c, std::ostream* os)
{
    *os << "{" << c.type << ", mode " << c.mode << ", " << c.pane.toString() << "}";
}

class Layouts : public FrameFixture
{
protected:
    Layouts() : transfer (*viz), detector (*viz) { viz->setSidePanes (&transfer, &detector); }

    // One layout of a panel width x 400 with the frame's other work done;
    // afterFrame runs between that work and the layout.
    std::vector<Call> layOut (float width, bool delta = false, const std::function<void()>& afterFrame = {})
    {
        setPanel ((int) width, 400);
        frame();
        if (afterFrame)
            afterFrame();
        transfer.rects.clear();
        detector.rects.clear();

        LoudnessRenderContext context (engine().history, engine().snapshots);
        context.delta = delta;
        std::vector<Call> calls;
        const auto record = [&] (MeasurementType type)
        {
            return [&, type] (int mode) { calls.push_back ({ type, mode, viz->getPaneBounds() }); };
        };
        viz->setPaneBounds ({ 0.0f, 0.0f, width, 400.0f });
        viz->enumerateLayouts (context, record (MEASUREMENT_TYPE_SOURCE), record (MEASUREMENT_TYPE_TARGET),
                               record (MEASUREMENT_TYPE_OUTPUT));
        labels = context.paneLabels;
        return calls;
    }

    RecordingSidePane transfer, detector;
    std::array<juce::String, MEASUREMENT_TYPE_COUNT> labels;
};

class Axes : public FrameFixture
{
};
} // namespace

TEST_F (Layouts, SidePanesTakeOneHundredFiftyPixelsEachWhileTheyFit)
{
    auto& e = engine();
    e.boolValues[BoolParam::showTransfer] = true;
    e.boolValues[BoolParam::showDetectorEQ] = true;
    e.intValues[IntParam::layoutOutputMode] = 2;

    struct Case
    {
        float width;
        std::vector<Rect> transfer, detector;
        Rect measurements; // what the source and output panes share
    };
    const Case cases[] {
        { 299.0f, { { 149.0f, 0.0f, 150.0f, 400.0f } }, {}, { 0.0f, 0.0f, 149.0f, 400.0f } },
        { 300.0f, { { 150.0f, 0.0f, 150.0f, 400.0f } }, { { 0.0f, 0.0f, 150.0f, 400.0f } }, { 150.0f, 0.0f, 0.0f, 400.0f } },
        { 100.0f, {}, {}, { 0.0f, 0.0f, 100.0f, 400.0f } },
        { 500.0f, { { 350.0f, 0.0f, 150.0f, 400.0f } }, { { 0.0f, 0.0f, 150.0f, 400.0f } }, { 150.0f, 0.0f, 200.0f, 400.0f } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.width);
        const auto calls = layOut (c.width);
        EXPECT_EQ (transfer.rects, c.transfer);
        EXPECT_EQ (detector.rects, c.detector);
        const auto& m = c.measurements;
        const float half = m.getWidth() / 2.0f;
        EXPECT_EQ (calls, (std::vector<Call> { { MEASUREMENT_TYPE_SOURCE, 2, { m.getX(), 0.0f, half, 400.0f } },
                                               { MEASUREMENT_TYPE_OUTPUT, 2, { m.getX() + half, 0.0f, half, 400.0f } } }));
    }

    // A dynamics type other than the leveler's asks for the transfer pane by itself;
    // the plug-in never shows the detector equaliser's.
    e.boolValues[BoolParam::showTransfer] = false;
    e.intValues[IntParam::dynamicsType] = 1;
    PluginEdition::set (PluginEdition::plugin);
    layOut (500.0f);
    PluginEdition::set (PluginEdition::application);
    EXPECT_EQ (transfer.rects, (std::vector<Rect> { { 350.0f, 0.0f, 150.0f, 400.0f } }));
    EXPECT_TRUE (detector.rects.empty());
}

// In the application the detector equaliser's pane shows, without its switch,
// while the setting changed last is one of the equaliser's and its record has
// not expired; the layout itself sees a record that ran out after the frame's
// text lines were made, and clears it.
TEST_F (Layouts, EditingADetectorEQSettingShowsItsPaneForAWhile)
{
    using Kind = LoudnessParams::ParamContext::Kind;
    auto& e = engine();
    e.boolValues[BoolParam::showDetectorEQ] = false;
    e.intValues[IntParam::layoutOutputMode] = 2;

    struct Case
    {
        const char* what;
        Kind kind;
        int index;
        bool expired;
        bool shown;
        bool afterTextLines = false; // the record written between the text lines and the layout
    };
    const Case cases[] {
        { "nothing edited", LoudnessParams::ParamContext::none, -1, false, false },
        { "the low-pass frequency", LoudnessParams::ParamContext::floatParam, FloatParam::detectorEQLowPassFreq, false, true },
        { "the trim", LoudnessParams::ParamContext::floatParam, FloatParam::detectorEQTrim, false, true },
        { "the trim, long ago", LoudnessParams::ParamContext::floatParam, FloatParam::detectorEQTrim, true, false },
        { "the trim, run out by the layout", LoudnessParams::ParamContext::floatParam, FloatParam::detectorEQTrim, true, false, true },
        { "the target loudness", LoudnessParams::ParamContext::floatParam, FloatParam::targetLoudnessV2, false, false },
        { "the low-pass slope", LoudnessParams::ParamContext::intParam, IntParam::detectorEQLowPassSlope, false, true },
        { "the high-pass slope", LoudnessParams::ParamContext::intParam, IntParam::detectorEQHighPassSlope, false, true },
        { "the low-pass switch", LoudnessParams::ParamContext::boolParam, BoolParam::detectorEQLowPassEnabled, false, true },
        { "the high-pass switch", LoudnessParams::ParamContext::boolParam, BoolParam::detectorEQHighPassEnabled, false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto write = [&]
        {
            e.paramContext.kind = c.kind;
            e.paramContext.index = c.index;
            e.paramContext.endMs = e.getParamContextCounterMs() + (c.expired ? -1 : 60000);
        };
        if (! c.afterTextLines)
            write();
        layOut (500.0f, false, c.afterTextLines ? std::function<void()> (write) : std::function<void()> {});
        EXPECT_EQ (detector.rects.empty(), ! c.shown);
        if (c.expired)
        {
            EXPECT_EQ (e.paramContext.index.load(), -1) << "an expired record is cleared";
        }
    }
}

// The plug-in has no detector-equaliser pane: with both switches on, the
// transfer pane takes the right-most 150 px while a whole column fits, and
// nothing under 150 px.
TEST_F (Layouts, ThePlugInLaysOutOnlyTheTransferPane)
{
    auto& e = engine();
    e.boolValues[BoolParam::showTransfer] = true;
    e.boolValues[BoolParam::showDetectorEQ] = true;
    e.intValues[IntParam::layoutOutputMode] = 2;

    struct Case
    {
        float width;
        std::vector<Rect> transfer;
        Rect measurements;
    };
    const Case cases[] {
        { 149.0f, {}, { 0.0f, 0.0f, 149.0f, 400.0f } },
        { 150.0f, { { 0.0f, 0.0f, 150.0f, 400.0f } }, { 0.0f, 0.0f, 0.0f, 400.0f } },
        { 151.0f, { { 1.0f, 0.0f, 150.0f, 400.0f } }, { 0.0f, 0.0f, 1.0f, 400.0f } },
        { 500.0f, { { 350.0f, 0.0f, 150.0f, 400.0f } }, { 0.0f, 0.0f, 350.0f, 400.0f } },
    };

    PluginEdition::set (PluginEdition::plugin);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.width);
        const auto calls = layOut (c.width);
        EXPECT_EQ (transfer.rects, c.transfer);
        EXPECT_TRUE (detector.rects.empty());
        const auto& m = c.measurements;
        const float half = m.getWidth() / 2.0f;
        EXPECT_EQ (calls, (std::vector<Call> { { MEASUREMENT_TYPE_SOURCE, 2, { m.getX(), 0.0f, half, 400.0f } },
                                               { MEASUREMENT_TYPE_OUTPUT, 2, { m.getX() + half, 0.0f, half, 400.0f } } }));
    }
    PluginEdition::set (PluginEdition::application);
}

TEST_F (Layouts, AllAutoShowsSourceAndOutputOverTarget)
{
    auto& e = engine();
    for (const auto mode : { IntParam::layoutSourceMode, IntParam::layoutTargetMode, IntParam::layoutOutputMode })
        e.intValues[mode] = 1;

    EXPECT_EQ (layOut (600.0f), (std::vector<Call> { { MEASUREMENT_TYPE_SOURCE, 2, { 0.0f, 0.0f, 300.0f, 400.0f } },
                                                     { MEASUREMENT_TYPE_OUTPUT, 4, { 300.0f, 0.0f, 300.0f, 400.0f } } }));
    EXPECT_EQ (labels[MEASUREMENT_TYPE_SOURCE], "source");
    EXPECT_EQ (labels[MEASUREMENT_TYPE_OUTPUT], "output");
    EXPECT_EQ (viz->getPaneScreenBounds()[MEASUREMENT_TYPE_OUTPUT], (Rect { 300.0f, 0.0f, 300.0f, 400.0f }));

    // A target on "Auto" alone shows nothing.
    e.intValues[IntParam::layoutSourceMode] = 0;
    e.intValues[IntParam::layoutOutputMode] = 0;
    EXPECT_TRUE (layOut (600.0f).empty());
}

TEST_F (Layouts, DeltaRastersShowTheDifferencesFromTheSource)
{
    auto& e = engine();
    e.intValues[IntParam::layoutSourceMode] = 2;
    e.intValues[IntParam::layoutTargetMode] = 2;
    e.intValues[IntParam::layoutOutputMode] = 2;
    e.boolValues[BoolParam::showTransfer] = true;

    EXPECT_EQ (layOut (600.0f, true), (std::vector<Call> { { MEASUREMENT_TYPE_TARGET, 2, { 0.0f, 0.0f, 300.0f, 400.0f } },
                                                           { MEASUREMENT_TYPE_OUTPUT, 2, { 300.0f, 0.0f, 300.0f, 400.0f } } }));
    EXPECT_TRUE (transfer.rects.empty()); // no side panes in a delta raster
    EXPECT_EQ (labels[MEASUREMENT_TYPE_SOURCE], "source - source");
    EXPECT_EQ (labels[MEASUREMENT_TYPE_TARGET], "target - source");
    EXPECT_EQ (labels[MEASUREMENT_TYPE_OUTPUT], "output - source");
}

TEST_F (Axes, TheTickStepLetsEveryLabelFit)
{
    // One shared side strip with room for exactly five labels.
    auto& e = engine();
    e.boolValues[BoolParam::showAxis] = true;
    const float labelHeight = viz->getAxisMetrics().axisLabelHeight;
    ASSERT_GT (labelHeight, 0.0f);
    setPanel (400, (int) std::ceil (5.5f * labelHeight));
    frame();
    ASSERT_EQ (viz->getAxes().size(), 1u);
    EXPECT_FALSE (viz->getAxes()[0].alongBottom);

    // -60 to 0 widened by a tenth is -66 to 6: 72 / 12 = 6 labels do not fit, 72 / 18 = 4 do.
    EXPECT_EQ (viz->getLoudnessIncrement (Viz::widenValueRange ({ -60.0f, 0.0f })), 18.0f);
    EXPECT_EQ (viz->getLoudnessIncrement ({ -30.0f, -30.0f }), 0.1f);
    EXPECT_EQ (viz->getLoudnessIncrement ({ -700.0f, 0.0f }), 60.0f);

    // Milk mode sets up no axes: no step.
    e.boolValues[BoolParam::milkMode] = true;
    frame();
    EXPECT_TRUE (viz->getAxes().empty());
    EXPECT_EQ (viz->getLoudnessIncrement ({ -60.0f, 0.0f }), -std::numeric_limits<float>::infinity());
}

TEST_F (Axes, StripsTakeRoomOnlyForLabels)
{
    auto& e = engine();
    e.intValues[IntParam::rasterType] = LOUDNESS_RASTER_HISTORY_LOUDNESS;
    e.boolValues[BoolParam::rangePerPanel] = true;
    e.intValues[IntParam::layoutOutputMode] = 2;
    setPanel (800, 400);
    const auto metrics = viz->getAxisMetrics();

    // Lines alone: records, but the panes keep their size.
    e.boolValues[BoolParam::showAxisLines] = true;
    frame();
    EXPECT_EQ (viz->getAxes().size(), 2u);
    EXPECT_EQ (viz->getPaneScreenBounds()[MEASUREMENT_TYPE_SOURCE], (Rect { 0.0f, 0.0f, 400.0f, 400.0f }));

    // Labels on both edges: each pane loses its strips, the bottom strip stops short of the side strip.
    e.boolValues[BoolParam::showAxis] = true;
    e.boolValues[BoolParam::showAltAxis] = true;
    frame();
    ASSERT_EQ (viz->getAxes().size(), 4u);
    EXPECT_EQ (viz->getPaneScreenBounds()[MEASUREMENT_TYPE_SOURCE],
               (Rect { 0.0f, 0.0f, 400.0f - metrics.axisLabelWidth, 400.0f - metrics.axisStripHeight }));
    const auto& bottom = viz->getAxes()[0];
    EXPECT_TRUE (bottom.alongBottom);
    EXPECT_EQ (bottom.strip, (Rect { 0.0f, 400.0f - metrics.axisStripHeight, 400.0f - metrics.axisLabelWidth, metrics.axisStripHeight }));
}

TEST_F (Axes, TicksJustPastTheEndAreDrawnAndLabelsOverflowOnlyThere)
{
    auto& e = engine();
    frame();
    const auto metrics = viz->getAxisMetrics();
    const auto paintedIn = [] (const juce::Image& image, juce::Rectangle<int> area)
    {
        int painted = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                painted += image.getPixelAt (x, y).getAlpha() > 0 ? 1 : 0;
        return painted;
    };

    // A side strip's grid lines over a 100 x 50 area for values 0 to 10.
    e.boolValues[BoolParam::showAxisLines] = true;
    Viz::Axis side;
    side.area = { 0.0f, 0.0f, 100.0f, 50.0f };
    side.strip = side.area;
    for (const auto& [value, drawn] : { std::pair { 10.0005f, true }, std::pair { 10.002f, false }, std::pair { -0.0005f, true },
                                        std::pair { -0.002f, false } })
    {
        SCOPED_TRACE (value);
        juce::Image image (juce::Image::ARGB, 100, 50, true);
        juce::Graphics g (image);
        viz->drawAxisTick (g, side, side.area, { 0.0f, 10.0f }, 97.0f, value, true);
        EXPECT_EQ (paintedIn (image, image.getBounds()) > 0, drawn);
    }

    // A bottom strip's labels over a 200 px wide area: only the last tick's may overflow.
    e.boolValues[BoolParam::showAxisLines] = false;
    e.boolValues[BoolParam::showAltAxis] = true;
    Viz::Axis bottom;
    bottom.alongBottom = true;
    bottom.area = { 0.0f, 0.0f, 200.0f, 100.0f };
    bottom.strip = { 0.0f, 100.0f - metrics.axisStripHeight, 200.0f, metrics.axisStripHeight };
    const auto labelLine = juce::Rectangle<float> (0.0f, 100.0f - metrics.axisLabelHeight + 1.0f, 200.0f, metrics.axisLabelHeight - 1.0f)
                               .toNearestInt();
    for (const auto& [value, drawn] : { std::pair { 100.0f, true }, std::pair { 99.0f, false }, std::pair { 50.0f, true } })
    {
        SCOPED_TRACE (value);
        juce::Image image (juce::Image::ARGB, 200, 100, true);
        juce::Graphics g (image);
        viz->drawAxisTick (g, bottom, bottom.area, { 0.0f, 100.0f }, 197.0f, value, true);
        EXPECT_EQ (paintedIn (image, labelLine) > 0, drawn);
    }
}
} // namespace visualization_layout_test
