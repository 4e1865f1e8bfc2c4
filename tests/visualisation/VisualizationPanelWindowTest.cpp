// The visualisation panel in a real window on the virtual display's Mesa
// renderer: its timer draws frames without repainting or laying out any
// widget, and the panel's frame, read back from OpenGL with the widget layer
// laid over it as the context composites it, is written to build/screens/ at
// 100 % and 150 %, light and dark.
#include "DisplayRequired.h"
#include "PanelWindow.h"
#include "ScreenPictures.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace visualization_panel_window_test
{
using namespace panelwindow;

TEST (VisualizationPanelWindow, TimerFramesRepaintAndLayOutNothing)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    PanelWindow panel (false, "100%");
    ASSERT_TRUE (pumpUntil ([&] { return panel.editor->getFullSetupCount() > 0; })) << "no OpenGL context";
    ASSERT_TRUE (panel.editor->isOpenGLSupported());

    // The first frames settle the render size (which lays the panel out again) and the widget layer.
    ASSERT_TRUE (panel.waitForFrames (10));
    panel.layOut();
    pumpFor (300);

    panel.probe.paints = 0;
    panel.probe.resizes = 0;
    panel.tab->resizes = 0;
    panel.tab->commands = 0;
    const auto version = panel.editor->vizRectVersion.load();

    // Only the panel's timer asks for these frames.
    ASSERT_TRUE (panel.waitForFrames (30));
    EXPECT_EQ (panel.probe.paints.load(), 0);
    EXPECT_EQ (panel.probe.resizes, 0);
    EXPECT_EQ (panel.tab->resizes, 0);
    EXPECT_EQ (panel.tab->commands, 0);
    EXPECT_EQ (panel.editor->vizRectVersion.load(), version);

    // The counter is live: a repaint of the probe is painted with the next frame.
    panel.probe.repaint();
    ASSERT_TRUE (pumpUntil ([&] { return panel.probe.paints.load() > 0; }));
}

TEST (VisualizationPanelWindow, ANewRenderSizeAsksForALayout)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    // The panel's rectangle is kept in render pixels: a frame at a new size
    // (its full set-up prepares the pictures again) has the interface laid out again.
    PanelWindow panel (false, "100%");
    ASSERT_TRUE (pumpUntil ([&] { return panel.editor->getFullSetupCount() > 0; })) << "no OpenGL context";
    ASSERT_TRUE (panel.waitForFrames (10));
    pumpFor (200);
    panel.tab->commands = 0;

    panel.window->setSize (1200, 700);
    ASSERT_TRUE (pumpUntil ([&] { return panel.editor->getRenderSize().x >= 1200; }));
    EXPECT_TRUE (pumpUntil ([&] { return panel.tab->commands >= 1; })) << "no layout for the new render size";
}

TEST (VisualizationPanelWindow, ScreensLightAndDarkAtOneHundredAndOneHundredFiftyPercent)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    ASSERT_TRUE (screens::folder().createDirectory());

    for (const bool dark : { false, true })
        for (const auto* scaleText : { "100%", "150%" })
        {
            SCOPED_TRACE (juce::String (dark ? "dark " : "light ") + scaleText);
            PanelWindow panel (dark, scaleText);
            ASSERT_TRUE (pumpUntil ([&] { return panel.editor->getFullSetupCount() > 0; })) << "no OpenGL context";
            ASSERT_TRUE (panel.waitForFrames (5));
            panel.layOut();
            ASSERT_TRUE (panel.waitForFrames (3));

            const float factor = PluginUiScale::getScaleFactor (scaleText);
            const auto picture = panel.capture();
            EXPECT_EQ (picture.getWidth(), juce::roundToInt (1024 * factor));
            EXPECT_EQ (picture.getHeight(), juce::roundToInt (576 * factor));
            EXPECT_EQ (panel.editor->getRenderSize(), juce::Point<int> (picture.getWidth(), picture.getHeight()));

            // The editor's rectangle is the panel's, in render pixels.
            const auto viz = panel.tab->visualization->getVizBounds();
            EXPECT_NEAR (panel.editor->vizRect[0], viz.getX() * factor, 0.01);
            EXPECT_NEAR (panel.editor->vizRect[2], viz.getWidth() * factor, 0.01);

            // Outside the panel the chassis of the theme shows (the strip above it is empty here).
            const auto chassis = panel.processor.engine.lookAndFeelManagerInUse->getChassisColour();
            const auto corner = picture.getPixelAt (2, 2);
            EXPECT_NEAR (corner.getBrightness(), chassis.getBrightness(), 0.08f) << corner.toDisplayString (false);
            EXPECT_EQ (chassis.getBrightness() < 0.5f, dark);

            // Each range end's text stands well off its field, in either theme.
            for (const int index : { FloatParam::deltaMin, FloatParam::deltaMax })
            {
                auto& slider = *panel.tab->sliders[(size_t) index];
                const auto box = (panel.editor->getLocalArea (&slider, slider.getLocalBounds()).toFloat() * factor)
                                     .reduced (3.0f * factor)
                                     .toNearestInt();
                ASSERT_FALSE (box.isEmpty());
                const float field = picture.getPixelAt (box.getX(), box.getCentreY()).getPerceivedBrightness();
                float contrast = 0.0f;
                for (int y = box.getY(); y < box.getBottom(); ++y)
                    for (int x = box.getX(); x < box.getRight(); ++x)
                        contrast = std::max (contrast, std::abs (picture.getPixelAt (x, y).getPerceivedBrightness() - field));
                EXPECT_GT (contrast, 0.4f) << PluginParams::getFloatParamName (index);
            }

            const auto name = juce::String ("viz-panel-") + (dark ? "dark-" : "light-")
                            + juce::String (juce::roundToInt (factor * 100)) + ".png";
            ASSERT_TRUE (screens::write (picture, name)) << name;
        }
}
} // namespace visualization_panel_window_test
