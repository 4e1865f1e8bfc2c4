// The panel drawing live: a steady stereo 1 kHz tone at -23 LUFS plays through
// the processor in real time while the editor's OpenGL context renders on the
// virtual display's Mesa renderer. The frames are read back from OpenGL and
// measured: the history bars' tops, the histogram's peak bar, the delta bars
// at the middle line, the scrolling, and the error text when OpenGL is
// refused. The frames are also written to build/screens/ for a person to see.
#include "DisplayRequired.h"
#include "PanelWindow.h"
#include "RealTimePlayer.h"
#include "ScreenPictures.h"

#include <cmath>
#include <mutex>

namespace visualization_live_test
{
using namespace panelwindow;

namespace
{
void writeScreen (const juce::Image& image, const juce::String& name)
{
    EXPECT_TRUE (screens::write (image, name)) << name;
}

float distance (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getFloatRed() - b.getFloatRed()) + std::abs (a.getFloatGreen() - b.getFloatGreen())
         + std::abs (a.getFloatBlue() - b.getFloatBlue());
}

// The row of a column span whose colour differs most from the column's
// background at `empty`: the trace drawn along a bar's top.
int strongestRow (const juce::Image& image, int x, int from, int to, int empty)
{
    const auto background = image.getPixelAt (x, empty);
    int best = -1;
    float strongest = 0.0f;
    for (int y = from; y <= to; ++y)
    {
        const float d = distance (background, image.getPixelAt (x, y));
        if (d > strongest)
        {
            strongest = d;
            best = y;
        }
    }
    return best;
}

class LivePanel
{
public:
    LivePanel (bool dark, int rasterType, const std::function<void (Loudness&)>& setUp = {},
               const juce::String& scale = "100%")
        : panel (dark, scale)
    {
        auto& e = panel.processor.engine;
        e.setInt (IntParam::rasterType, rasterType, false);
        e.setBool (BoolParam::rangeAuto, false, false);
        e.setFloat (FloatParam::loudnessMin, -70.0f, false);
        e.setFloat (FloatParam::loudnessMax, 0.0f, false);
        e.setInt (IntParam::layoutSourceMode, 2, false);
        e.setInt (IntParam::layoutTargetMode, 0, false);
        e.setInt (IntParam::layoutOutputMode, 0, false);
        e.setFloat (FloatParam::historyLengthSecs, 2.0f, false);
        // The panes' own drawing is checked here; the threshold bands over them have tests of their own.
        e.setBool (BoolParam::showThresholds, false, false);
        if (setUp)
            setUp (e);
    }

    bool start()
    {
        if (! pumpUntil ([&] { return panel.editor->getFullSetupCount() > 0; }) || ! panel.editor->isOpenGLSupported())
            return false;
        panel.waitForFrames (5);
        panel.layOut();
        panel.waitForFrames (3);
        // Where the display's pointer happens to be does not count.
        panel.tab->visualization->setMousePosition ({ std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity() });
        // Stopped until told to play.
        player = std::make_unique<testsupport::RealTimePlayer> (panel.processor, 48000.0, 512, 2,
                                                                 testsupport::sineFill (48000.0, 1000.0, std::pow (10.0f, -23.0f / 20.0f)), 0);
        return true;
    }

    // Plays `seconds` of audio and stops there; then waits until the panel has
    // taken in every update the audio queued for it (each is applied once its
    // time has come) and a few frames have drawn them. What a frame shows is
    // then the state at that time, however slowly the machine ran meanwhile.
    void playUntil (double seconds)
    {
        player->playTo (seconds);
        EXPECT_TRUE (pumpUntil ([&] { return player->reachedItsLimit(); })) << "the tone did not play to " << seconds << " s";
        auto& engine = panel.processor.engine;
        EXPECT_TRUE (pumpUntil ([&]
        {
            const std::lock_guard lock (engine.historyMutex);
            return engine.history.getLoudnessDispersal().empty() && engine.history.getDeltaDispersal().empty();
        })) << "the panel did not take in the updates of " << seconds << " s";
        panel.waitForFrames (4);
    }

    juce::Rectangle<int> paneOf (MeasurementType type) const
    {
        return panel.tab->visualization->getPaneScreenBounds()[(size_t) type].toNearestInt();
    }

    PanelWindow panel;
    std::unique_ptr<testsupport::RealTimePlayer> player;
};

// -23 on an axis from -70 to 0 widened by a tenth at both ends (-77 to 7).
constexpr float toneFraction = (-23.0f + 77.0f) / 84.0f;
} // namespace

TEST (VisualizationLive, HistoryBarsStandAtTheTonesLoudnessAndScroll)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    for (const bool dark : { false, true })
    {
        SCOPED_TRACE (dark ? "dark" : "light");
        LivePanel live (dark, LOUDNESS_RASTER_HISTORY_LOUDNESS);
        ASSERT_TRUE (live.start()) << "no OpenGL context";

        // Half a second in: the row is filled from its right end; the filled part grows leftward.
        live.playUntil (0.6);
        const auto pane = live.paneOf (MEASUREMENT_TYPE_SOURCE);
        ASSERT_GT (pane.getWidth(), 100);
        const auto early = live.panel.capture (false);
        live.playUntil (1.0);
        const auto later = live.panel.capture (false);

        const int expectedTop = pane.getBottom() - juce::roundToInt (toneFraction * (float) pane.getHeight());
        const int x = pane.getRight() - pane.getWidth() / 8;
        const int top = strongestRow (later, x, expectedTop - 8, expectedTop + 8, expectedTop - 12);
        EXPECT_NEAR (top, expectedTop, 2) << "tone's bar top in a pane " << pane.toString();

        // Where the filled part of the row begins, along the tone's loudness row.
        const auto filledFrom = [&] (const juce::Image& image)
        {
            const int row = expectedTop + 12;
            const auto empty = image.getPixelAt (pane.getX() + 2, row);
            for (int px = pane.getX() + 2; px < pane.getRight(); ++px)
                if (distance (empty, image.getPixelAt (px, row)) > 0.15f)
                    return px;
            return pane.getRight();
        };
        const int before = filledFrom (early), after = filledFrom (later);
        EXPECT_LT (after, before - 20) << "the row scrolls left as time passes";

        writeScreen (live.panel.capture(), dark ? "viz-history-dark.png" : "viz-history-light.png");
    }

    // The same at 150 %, for a person to compare.
    for (const bool dark : { false, true })
    {
        LivePanel live (dark, LOUDNESS_RASTER_HISTORY_LOUDNESS, {}, "150%");
        ASSERT_TRUE (live.start()) << "no OpenGL context";
        live.playUntil (1.0);
        const auto frame = live.panel.capture();
        EXPECT_EQ (frame.getWidth(), 1536);
        writeScreen (frame, dark ? "viz-history-dark-150.png" : "viz-history-light-150.png");
    }
}

TEST (VisualizationLive, TheHistogramsPeakBarIsTheTonesAndAsLongAsThePaneAllows)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    LivePanel live (false, LOUDNESS_RASTER_HISTOGRAM_LOUDNESS);
    ASSERT_TRUE (live.start()) << "no OpenGL context";
    live.playUntil (1.0);

    const auto pane = live.paneOf (MEASUREMENT_TYPE_SOURCE);
    const auto frame = live.panel.capture (false);
    const int row = pane.getBottom() - juce::roundToInt (toneFraction * (float) pane.getHeight());

    // The tone's bar is centred (one linked row) and the pane's width over 1.1
    // long, at its longest row (a trace joins a bar to its neighbours' ends).
    const auto empty = frame.getPixelAt (pane.getX() + 2, pane.getY() + 4);
    int left = -1, right = -1;
    for (int y = row - 6; y <= row + 6; ++y)
    {
        int l = -1, r = -1;
        for (int x = pane.getX(); x < pane.getRight(); ++x)
        {
            if (distance (empty, frame.getPixelAt (x, y)) > 0.3f)
            {
                if (l < 0)
                    l = x;
                r = x;
            }
        }
        if (l >= 0 && r - l > right - left)
        {
            left = l;
            right = r;
        }
    }
    ASSERT_GE (left, 0) << "no bar near row " << row;
    EXPECT_NEAR ((float) (right - left + 1), (float) pane.getWidth() / 1.1f, 6.0f); // with the trace's width
    EXPECT_NEAR ((float) (left + right) / 2.0f, (float) pane.getCentreX(), 3.0f);

    // Far from the tone nothing is drawn.
    for (const int y : { pane.getY() + 10, pane.getBottom() - 10 })
        EXPECT_LT (distance (empty, frame.getPixelAt (pane.getCentreX(), y)), 0.15f) << "row " << y;

    writeScreen (live.panel.capture(), "viz-histogram.png");
}

TEST (VisualizationLive, DeltaBarsTouchTheMiddleLine)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    LivePanel live (false, LOUDNESS_RASTER_COMBINED_DELTA, [] (Loudness& e)
    {
        e.setInt (IntParam::layoutTargetMode, 2, false);
        e.setInt (IntParam::layoutOutputMode, 2, false);
    });
    ASSERT_TRUE (live.start()) << "no OpenGL context";
    live.playUntil (1.0);

    const auto frame = live.panel.capture (false);
    const auto colours = live.panel.processor.engine.lookAndFeelManagerInUse;
    for (const auto type : { MEASUREMENT_TYPE_TARGET, MEASUREMENT_TYPE_OUTPUT })
    {
        SCOPED_TRACE (type);
        const auto pane = live.paneOf (type);
        ASSERT_GT (pane.getWidth(), 50);
        // The history half (the right one): at its middle line the bars' colour shows.
        const int x = pane.getX() + pane.getWidth() * 7 / 8;
        const int middle = pane.getCentreY();
        const auto background = frame.getPixelAt (x, pane.getY() + 4);
        float strongest = 0.0f;
        for (int y = middle - 2; y <= middle + 2; ++y)
            strongest = std::max (strongest, distance (background, frame.getPixelAt (x, y)));
        EXPECT_GT (strongest, 0.3f) << colours->getActiveColour (type).toDisplayString (false);
    }

    writeScreen (live.panel.capture(), "viz-combined-delta.png");
}

TEST (VisualizationLive, HorizontalAndHoveredScreens)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    {
        LivePanel live (false, LOUDNESS_RASTER_COMBINED_LOUDNESS, [] (Loudness& e)
        {
            e.setInt (IntParam::rasterOrientation, RASTER_ORIENTATION_HORIZONTAL, false);
            e.setInt (IntParam::layoutOutputMode, 2, false);
        });
        ASSERT_TRUE (live.start()) << "no OpenGL context";
        live.playUntil (1.0);
        writeScreen (live.panel.capture(), "viz-horizontal.png");
    }

    LivePanel live (true, LOUDNESS_RASTER_HISTORY_LOUDNESS, [] (Loudness& e)
    {
        e.setInt (IntParam::layoutOutputMode, 2, false);
        e.setBool (BoolParam::showHistoryPeak, true, false);
    });
    ASSERT_TRUE (live.start()) << "no OpenGL context";
    live.playUntil (1.0);

    // The mouse over the newest bars of the source pane: a crosshair and the bar's value.
    auto& viz = *live.panel.tab->visualization;
    const auto pane = live.paneOf (MEASUREMENT_TYPE_SOURCE);
    viz.setMousePosition ({ (float) (pane.getRight() - 60), (float) pane.getCentreY() });
    live.panel.waitForFrames (3);
    const auto lines = viz.getBubbleState().publishedBubbleLines;
    ASSERT_EQ (lines.size(), 1u);
    EXPECT_TRUE (lines[0].startsWith ("source: -")) << lines[0];
    EXPECT_NEAR (lines[0].fromFirstOccurrenceOf (": ", false, false).getFloatValue(), -23.0f, 0.1f) << lines[0];
    EXPECT_TRUE (lines[0].endsWith (" LUFS")) << lines[0];
    writeScreen (live.panel.capture(), "viz-hover.png");
}

TEST (VisualizationLive, ARefusedOpenGLVersionShowsTheErrorText)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    PanelWindow panel (false, "100%", [] (LoudnessAudioProcessorEditor& editor) { editor.requiredOpenGLVersion = 990.0f; });
    // No frame reaches the renderers' raster pass: only the overlay is painted.
    ASSERT_TRUE (pumpUntil ([&] { return panel.editor->getOpenGLVersion() > 0.0f; })) << "no OpenGL context";
    pumpFor (500);
    EXPECT_FALSE (panel.editor->isOpenGLSupported());

    const auto frame = panel.capture (false);
    const auto viz = panel.tab->visualization->getVizBounds().toNearestInt();
    const auto chassis = panel.processor.engine.lookAndFeelManagerInUse->getChassisColour();

    // The chassis all over the panel, but for the bubble in its middle.
    EXPECT_LT (distance (frame.getPixelAt (viz.getX() + 20, viz.getY() + 40), chassis), 0.05f);
    int text = 0;
    for (int y = viz.getCentreY() - 30; y < viz.getCentreY() + 30; ++y)
        for (int x = viz.getX(); x < viz.getRight(); ++x)
            text += distance (frame.getPixelAt (x, y), chassis) > 0.3f ? 1 : 0;
    EXPECT_GT (text, 100);
    writeScreen (frame, "viz-opengl-refused.png");
}
} // namespace visualization_live_test
