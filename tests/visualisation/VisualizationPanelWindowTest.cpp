// The visualisation panel in a real window on the virtual display's Mesa
// renderer: its timer draws frames without repainting or laying out any
// widget, and the panel's frame, read back from OpenGL with the widget layer
// laid over it as the context composites it, is written to build/screens/ at
// 100 % and 150 %, light and dark.
#include "ControlTabHarness.h"

#include "look/PluginLookAndFeelManager.h"

#include <gtest/gtest.h>

#include <juce_opengl/juce_opengl.h>

#include <atomic>
#include <map>

using namespace juce::gl;

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
bool pumpUntil (const std::function<bool()>& done)
{
    const auto end = juce::Time::getMillisecondCounter() + 20000;
    while (! done() && juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (2);
    return done();
}

void pumpFor (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (2);
}

// Counts what paints, lays out or refreshes inside the interface.
struct CountingTab : ControlTabHarness
{
    using ControlTabHarness::ControlTabHarness;
    void resized() override { ++resizes; }
    void handleCommandMessage (int) override { ++commands; }
    int resizes = 0;
    int commands = 0;
};

struct Probe : juce::Component
{
    void paint (juce::Graphics&) override { ++paints; }
    void resized() override { ++resizes; }
    std::atomic<int> paints { 0 };
    int resizes = 0;
};

// Counts the frames that reach the renderers.
struct FrameCounter : LoudnessAudioProcessorEditor::Renderer
{
    void drawRasterFX (int, int) override { ++frames; }
    void drawThresholds() override {}
    void drawOverlay() override {}
    void drawOverlay (juce::Graphics&) override {}
    void setCaptureText (std::string) override {}
    std::atomic<int> frames { 0 };
};

class ScopedScale
{
public:
    explicit ScopedScale (const juce::String& text) { PluginUiScale::setScaleFactorText (text); }
    ~ScopedScale()
    {
        PluginUiScale::setScaleFactorText ("100%");
        juce::Desktop::getInstance().setGlobalScaleFactor (1.0f);
    }
};

// The editor in a window, the harness as its content with the panel laid out
// in the "Visualization" group under a 28 px strip.
class PanelWindow
{
public:
    PanelWindow (bool dark, const juce::String& scaleText) : scale (scaleText)
    {
        processor.engine.setBool (BoolParam::preferDark, dark, false);
        processor.prepareToPlay (48000.0, 512); // the engine writes its theme into the palette
        editor.reset (dynamic_cast<LoudnessAudioProcessorEditor*> (processor.createEditor()));

        auto content = std::make_unique<CountingTab> (processor);
        tab = content.get();
        editor->replaceContent (std::move (content));
        tab->attach (*editor);
        tab->addVisualization();
        tab->addAndMakeVisible (probe);

        // A history delta raster with its range set by hand, both meters' slots.
        auto& engine = processor.engine;
        engine.setInt (IntParam::rasterType, 4, false);
        engine.setBool (BoolParam::rangeAuto, false, false);
        engine.setBool (BoolParam::showPeakMeter, true, false);
        engine.setInt (IntParam::guardMode, 1, false);

        {
            PluginProtector<LoudnessAudioProcessorEditor::RendererListeners, true, std::mutex>::Lock list (editor->renderers);
            list->push_back (&counter);
        }

        window = std::make_unique<juce::DocumentWindow> ("panel", juce::Colours::black, 0);
        window->setUsingNativeTitleBar (true);
        window->setContentNonOwned (editor.get(), true);
        window->setVisible (true);
        layOut();
    }

    ~PanelWindow()
    {
        {
            PluginProtector<LoudnessAudioProcessorEditor::RendererListeners, true, std::mutex>::Lock list (editor->renderers);
            list->remove (&counter);
        }
        window.reset();
        editor.reset();
    }

    void layOut()
    {
        tab->parkEverything();
        tab->getGroup ("Visualization").setBounds (tab->getLocalBounds().withTrimmedTop (34).reduced (4, 0).withTrimmedBottom (4));
        tab->getGroup ("Visualization").setVisible (true);
        tab->setCurrentPageId (LoudnessGuiTab::PAGE_LEVELING);
        tab->setupVizRect();
        probe.setBounds (tab->visualization->getVizBounds().toNearestInt().withSizeKeepingCentre (40, 20));
    }

    bool waitForFrames (int count)
    {
        const int target = counter.frames.load() + count;
        return pumpUntil ([&] { return counter.frames.load() >= target; });
    }

    // The frame as the window shows it: OpenGL's read back, the widget layer over it.
    juce::Image capture()
    {
        juce::Image frame;
        editor->getOpenGLContext().executeOnGLThread ([&] (juce::OpenGLContext&)
        {
            editor->drawOpenGL ([&]
            {
                GLint viewport[4] {};
                glGetIntegerv (GL_VIEWPORT, viewport);
                GLint target = 0;
                glGetIntegerv (GL_DRAW_FRAMEBUFFER_BINDING, &target);
                glBindFramebuffer (GL_READ_FRAMEBUFFER, (GLuint) target);
                if (target == 0)
                    glReadBuffer (GL_BACK);
                const int w = viewport[2], h = viewport[3];
                std::vector<GLubyte> pixels ((size_t) (w * h * 4));
                glReadPixels (0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());

                frame = juce::Image (juce::Image::ARGB, w, h, false, juce::SoftwareImageType());
                juce::Image::BitmapData data (frame, juce::Image::BitmapData::writeOnly);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                    {
                        const auto* p = &pixels[(size_t) (((h - 1 - y) * w + x) * 4)];
                        data.setPixelColour (x, y, juce::Colour (p[0], p[1], p[2]));
                    }
            });
        }, true);

        const float factor = (float) frame.getWidth() / (float) editor->getWidth();
        const auto widgets = tab->createComponentSnapshot (tab->getLocalBounds(), true, factor);
        juce::Graphics g (frame);
        g.drawImageAt (widgets, 0, 0);
        return frame;
    }

    ScopedScale scale;
    LoudnessAudioProcessor processor;
    std::unique_ptr<LoudnessAudioProcessorEditor> editor;
    std::unique_ptr<juce::DocumentWindow> window;
    CountingTab* tab = nullptr;
    Probe probe;
    FrameCounter counter;
};
} // namespace

TEST (VisualizationPanelWindow, TimerFramesRepaintAndLayOutNothing)
{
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
    // The panel's rectangle is kept in render pixels: a frame at a new size
    // (its full set-up prepares the pictures again) has the interface laid out again.
    PanelWindow panel (false, "100%");
    ASSERT_TRUE (pumpUntil ([&] { return panel.editor->getFullSetupCount() > 0; })) << "no OpenGL context";
    ASSERT_TRUE (panel.waitForFrames (10));
    pumpFor (200);
    panel.tab->commands = 0;

    panel.window->setSize (1200, 700);
    ASSERT_TRUE (pumpUntil ([&] { return panel.editor->getRenderSize().x >= 1200; }));
    pumpFor (200);
    EXPECT_GE (panel.tab->commands, 1);
}

TEST (VisualizationPanelWindow, ScreensLightAndDarkAtOneHundredAndOneHundredFiftyPercent)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                            .getParentDirectory()
                            .getParentDirectory()
                            .getChildFile ("screens");
    ASSERT_TRUE (folder.createDirectory());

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

            const auto file = folder.getChildFile (juce::String ("viz-panel-") + (dark ? "dark-" : "light-")
                                                   + juce::String (juce::roundToInt (factor * 100)) + ".png");
            file.deleteFile();
            juce::FileOutputStream out (file);
            ASSERT_TRUE (out.openedOk());
            EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (picture, out));
        }
}
