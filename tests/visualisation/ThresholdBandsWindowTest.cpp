// The threshold bands drawn by the editor's OpenGL frame in a real window on
// the virtual display: two synthetic panes (source at the left half of the
// panel, target at the right, both showing -70..0) are handed to the bands
// by a renderer behind the panel, as the raster pass hands its panes. The
// frame's regions, its hover bubbles, the knee and delta rules, a drag
// through the overlay, the steady frame's allocations, and the frame read back
// from OpenGL written to build/screens/viz-threshold-drag*.png.
#include "AllocationCount.h"
#include "ControlTabHarness.h"
#include "DisplayRequired.h"
#include "ScreenPictures.h"

#include "look/PluginLookAndFeelManager.h"
#include "visualisation/LoudnessThresholdOverlayComponent.h"
#include "visualisation/LoudnessThresholds.h"

#include <gtest/gtest.h>

#include <juce_opengl/juce_opengl.h>

#include <atomic>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace threshold_bands_window_test
{
using namespace juce::gl;

namespace
{
constexpr float inf = std::numeric_limits<float>::infinity();

bool pumpUntil (const std::function<bool()>& done)
{
    const auto end = juce::Time::getMillisecondCounter() + 20000;
    while (! done() && juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (2);
    return done();
}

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

// Hands the bands a source pane (left half of the panel) and a target pane
// (right half) every frame, right after the panel started it.
struct SyntheticPanes : LoudnessAudioProcessorEditor::Renderer
{
    explicit SyntheticPanes (LoudnessVisualizationComponent& v) : viz (v) {}

    void drawRasterFX (int, int) override
    {
        const auto panel = viz.getPaneBounds();
        auto& thresholds = viz.getThresholds();
        // -70..0 widened by a tenth at each end, as the panes map values.
        const juce::Range<float> values (-77.0f, 7.0f);
        thresholds.queuePane (MEASUREMENT_TYPE_SOURCE, false, panel.withWidth (panel.getWidth() / 2.0f), values);
        thresholds.queuePane (rightPane.load(), targetIsDelta.load(), panel.withTrimmedLeft (panel.getWidth() / 2.0f),
                              values);
        ++frames;
    }
    void drawThresholds() override {}
    void drawOverlay() override {}
    void drawOverlay (juce::Graphics&) override {}
    void setCaptureText (std::string) override {}

    LoudnessVisualizationComponent& viz;
    std::atomic<bool> targetIsDelta { false };
    std::atomic<MeasurementType> rightPane { MEASUREMENT_TYPE_TARGET };
    std::atomic<int> frames { 0 };
};

class BandsWindow
{
public:
    BandsWindow (bool dark, const juce::String& scaleText) : scale (scaleText)
    {
        engine.setBool (BoolParam::preferDark, dark, false);
        processor.prepareToPlay (48000.0, 512);
        editor.reset (dynamic_cast<LoudnessAudioProcessorEditor*> (processor.createEditor()));

        auto content = std::make_unique<ControlTabHarness> (processor);
        tab = content.get();
        editor->replaceContent (std::move (content));
        tab->attach (*editor);
        tab->addVisualization();
        viz = tab->visualization.get();

        // No raster: the panel's own panes (and their bands) stay away, only the synthetic ones draw.
        engine.setInt (IntParam::rasterType, 0, false);
        engine.setBool (BoolParam::showThresholds, true, false);
        engine.setInt (IntParam::rasterOrientation, 0, false);
        engine.setFloat (FloatParam::targetLoudnessV2, -23.0f, false);
        engine.setFloat (FloatParam::targetTolerance, 2.0f, false);
        engine.setInt (IntParam::lowLevelTypeV3, 1, false); // "Hold"
        engine.setFloat (FloatParam::lowLevelThreshold, -60.0f, false);
        engine.setFloat (FloatParam::lowLevelKnee, 3.0f, false);

        panes = std::make_unique<SyntheticPanes> (*viz);
        {
            PluginProtector<LoudnessAudioProcessorEditor::RendererListeners, true, std::mutex>::Lock list (editor->renderers);
            list->push_back (panes.get());
        }

        window = std::make_unique<juce::DocumentWindow> ("bands", juce::Colours::black, 0);
        window->setUsingNativeTitleBar (true);
        window->setContentNonOwned (editor.get(), true);
        window->setVisible (true);
        layOut();
    }

    ~BandsWindow()
    {
        {
            PluginProtector<LoudnessAudioProcessorEditor::RendererListeners, true, std::mutex>::Lock list (editor->renderers);
            list->remove (panes.get());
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
    }

    bool start()
    {
        // The display's own pointer stays away from the window, so that only the
        // test's events move the panel's mouse.
        const auto display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea;
        juce::Desktop::setMousePosition (display.getBottomRight() - juce::Point<int> (1, 1));
        if (! pumpUntil ([&] { return editor->getFullSetupCount() > 0; }) || ! editor->isOpenGLSupported())
            return false;
        if (! waitForFrames (5))
            return false;
        layOut();
        return waitForFrames (3);
    }

    bool waitForFrames (int count)
    {
        const int target = panes->frames.load() + count;
        return pumpUntil ([&] { return panes->frames.load() >= target; });
    }

    // The panes on screen (component coordinates of the panel).
    juce::Rectangle<float> sourcePane() const { auto v = viz->getVizBounds(); return v.withWidth (v.getWidth() / 2.0f); }
    juce::Rectangle<float> targetPane() const { auto v = viz->getVizBounds(); return v.withTrimmedLeft (v.getWidth() / 2.0f); }

    // The row of a value on a pane: -70..0 widened by a tenth at each end.
    static float rowOf (juce::Rectangle<float> pane, float value)
    {
        return pane.getBottom() - (value + 77.0f) / 84.0f * pane.getHeight();
    }

    juce::MouseEvent eventAt (juce::Component& c, juce::Point<float> p, juce::ModifierKeys mods = {}) const
    {
        const auto now = juce::Time::getCurrentTime();
        return { juce::Desktop::getInstance().getMainMouseSource(), p, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, p,
                 now, 1, false };
    }

    // The mouse over the panel with no external bubble: the frame's own hover
    // bubble shows, its lines joined. The display's pointer, away from the window,
    // may still send the panel a late exit; the frames are then drawn again with
    // the mouse put back.
    juce::String hoverText (juce::Point<float> p)
    {
        const juce::Point<float> stored (std::round (p.x), std::round (p.y));
        juce::StringArray lines;
        for (int attempt = 0; attempt < 5; ++attempt)
        {
            viz->mouseMove (eventAt (*viz, p));
            viz->setExternalMouseBubble ({}, { inf, inf }, {});
            waitForFrames (3);
            lines.clear();
            for (const auto& line : viz->getBubbleState().publishedBubbleLines)
                lines.add (line);
            if (viz->getMousePosition() == stored)
                break;
        }
        return lines.joinIntoString ("\n");
    }

    // The frame as the window shows it, read back from OpenGL.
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
        return frame;
    }

    ScopedScale scale;
    LoudnessAudioProcessor processor;
    Loudness& engine = processor.engine;
    std::unique_ptr<LoudnessAudioProcessorEditor> editor;
    std::unique_ptr<juce::DocumentWindow> window;
    ControlTabHarness* tab = nullptr;
    LoudnessVisualizationComponent* viz = nullptr;
    std::unique_ptr<SyntheticPanes> panes;
};

void expectNear (juce::Rectangle<float> actual, juce::Rectangle<float> expected, float tolerance)
{
    EXPECT_NEAR (actual.getX(), expected.getX(), tolerance) << actual.toString() << " vs " << expected.toString();
    EXPECT_NEAR (actual.getY(), expected.getY(), tolerance) << actual.toString() << " vs " << expected.toString();
    EXPECT_NEAR (actual.getWidth(), expected.getWidth(), tolerance) << actual.toString() << " vs " << expected.toString();
    EXPECT_NEAR (actual.getHeight(), expected.getHeight(), tolerance) << actual.toString() << " vs " << expected.toString();
}
} // namespace

TEST (ThresholdBandsWindow, TheFrameRecordsItsBandsAndShowsTheirBubbles)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    BandsWindow w (false, "100%");
    ASSERT_TRUE (w.start()) << "no OpenGL frames";

    // The low-level band on the source pane, the target range on the target pane.
    auto regions = w.viz->getThresholds().getRegions();
    ASSERT_EQ (regions.size(), 2u);
    const auto source = w.sourcePane(), target = w.targetPane();

    EXPECT_EQ (regions[0].kind, THRESHOLD_KIND_LOW_LEVEL);
    EXPECT_EQ (regions[0].paramA, FloatParam::lowLevelThreshold);
    EXPECT_EQ (regions[0].edgeMode, THRESHOLD_EDGE_UPPER);
    expectNear (regions[0].paneRect, source, 0.5f);
    expectNear (regions[0].hitRect, source.withTop (BandsWindow::rowOf (source, -60.0f)), 0.5f);

    EXPECT_EQ (regions[1].kind, THRESHOLD_KIND_TARGET_TOLERANCE);
    EXPECT_EQ (regions[1].label, "target range: ");
    EXPECT_EQ (regions[1].lower, -25.0f);
    EXPECT_EQ (regions[1].upper, -21.0f);
    EXPECT_EQ (regions[1].rangeMin, -77.0f);
    EXPECT_EQ (regions[1].rangeMax, 7.0f);
    expectNear (regions[1].hitRect,
                target.withTop (BandsWindow::rowOf (target, -21.0f)).withBottom (BandsWindow::rowOf (target, -25.0f)), 0.5f);

    // Hovering the target band shows its range.
    const juce::Point<float> onTarget (target.getCentreX(), BandsWindow::rowOf (target, -23.0f));
    EXPECT_EQ (w.hoverText (onTarget), "target range: -25.00 LUFS to -21.00 LUFS (range: 4.00 LUFS)");

    // "Hold" has no knee; "Gate" with a knee of 3 shows one from 3 below the threshold up to it.
    const juce::Point<float> inKnee (source.getCentreX(), BandsWindow::rowOf (source, -61.5f));
    EXPECT_EQ (w.hoverText (inKnee), "low-level threshold: -60.00 LUFS");
    w.engine.setInt (IntParam::lowLevelTypeV3, 3, false);
    EXPECT_EQ (w.hoverText (inKnee),
               "low-level threshold: -60.00 LUFS\nlow-level knee: -63.00 LUFS to -60.00 LUFS (range: 3.00 LUFS)");
    // The knee is never a region.
    EXPECT_EQ (w.viz->getThresholds().getRegions().size(), 2u);

    // With the sidechain shown too, each has half of the source pane.
    w.engine.setInt (IntParam::sidechainModeV2, 1, false);
    ASSERT_TRUE (w.waitForFrames (3));
    regions = w.viz->getThresholds().getRegions();
    ASSERT_EQ (regions.size(), 3u);
    EXPECT_EQ (regions[0].kind, THRESHOLD_KIND_LOW_LEVEL);
    expectNear (regions[0].paneRect, source.withWidth (source.getWidth() / 2.0f), 0.5f);
    EXPECT_EQ (regions[1].kind, THRESHOLD_KIND_SIDECHAIN);
    expectNear (regions[1].paneRect, source.withTrimmedLeft (source.getWidth() / 2.0f), 0.5f);
    w.engine.setInt (IntParam::sidechainModeV2, 0, false);

    // An output pane shows the target's bands.
    w.panes->rightPane = MEASUREMENT_TYPE_OUTPUT;
    ASSERT_TRUE (w.waitForFrames (3));
    regions = w.viz->getThresholds().getRegions();
    ASSERT_EQ (regions.size(), 2u);
    EXPECT_EQ (regions[1].kind, THRESHOLD_KIND_TARGET_TOLERANCE);
    EXPECT_EQ (regions[1].measurementType, MEASUREMENT_TYPE_TARGET);
    expectNear (regions[1].paneRect, target, 0.5f);
    w.panes->rightPane = MEASUREMENT_TYPE_TARGET;

    // A delta pane shows no band.
    w.panes->targetIsDelta = true;
    ASSERT_TRUE (w.waitForFrames (3));
    regions = w.viz->getThresholds().getRegions();
    ASSERT_EQ (regions.size(), 1u);
    EXPECT_EQ (regions[0].kind, THRESHOLD_KIND_LOW_LEVEL);
    EXPECT_TRUE (w.hoverText (onTarget).isEmpty());
    w.panes->targetIsDelta = false;

    // A compression shows only its threshold on both panes; it has no host parameter, so no region.
    w.engine.setInt (IntParam::dynamicsType, 1, false);
    w.engine.setFloat (FloatParam::thresholdLUFS, -30.0f, false);
    EXPECT_EQ (w.hoverText ({ target.getCentreX(), BandsWindow::rowOf (target, -30.0f) - 1.0f }),
               "threshold: -30.00 LUFS to -30.00 LUFS (range: 0.00 LUFS)");
    EXPECT_TRUE (w.viz->getThresholds().getRegions().empty());
    w.engine.setInt (IntParam::dynamicsType, 0, false);

    // Hidden: no bands, no regions.
    w.engine.setBool (BoolParam::showThresholds, false, false);
    w.engine.paramContext.kind = LoudnessParams::ParamContext::none;
    ASSERT_TRUE (w.waitForFrames (3));
    EXPECT_TRUE (w.viz->getThresholds().getRegions().empty());
}

TEST (ThresholdBandsWindow, ASteadyFrameWithBandsAllocatesNothing)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    BandsWindow w (false, "100%");
    ASSERT_TRUE (w.start()) << "no OpenGL frames";
    w.engine.setInt (IntParam::lowLevelTypeV3, 3, false);
    ASSERT_TRUE (w.waitForFrames (3));
    w.viz->stopTimer();

    long allocations = -1;
    std::size_t regionCount = 0;
    w.editor->getOpenGLContext().executeOnGLThread ([&] (juce::OpenGLContext&)
    {
        const auto frame = [&]
        {
            w.editor->vertexBuffer.reset (false); // as the threshold pass does
            w.viz->drawRasterFX (0, 0);
            w.panes->drawRasterFX (0, 0);
            w.viz->drawThresholds();
        };
        frame();
        testsupport::AllocationCount count;
        for (int i = 0; i < 50; ++i)
            frame();
        allocations = count.count();
        regionCount = w.viz->getThresholds().getRegions().size();
    }, true);

    EXPECT_EQ (regionCount, 2u);
    EXPECT_EQ (allocations, 0);
}

TEST (ThresholdBandsWindow, DraggingTheTargetBandThroughTheOverlayScreens)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    ASSERT_TRUE (screens::folder().createDirectory());

    for (const bool dark : { false, true })
        for (const auto* scaleText : { "100%", "150%" })
        {
            SCOPED_TRACE (juce::String (dark ? "dark " : "light ") + scaleText);
            BandsWindow w (dark, scaleText);
            ASSERT_TRUE (w.start()) << "no OpenGL frames";

            // Press the target band's upper edge through the overlay, drag it up by 3 LU.
            auto& overlay = w.viz->getThresholdOverlay();
            const auto target = w.targetPane();
            const juce::Point<float> upperEdge (target.getCentreX(), BandsWindow::rowOf (target, -21.0f) + 1.0f);
            ASSERT_EQ (w.viz->getComponentAt (upperEdge.toInt()), &overlay);
            ASSERT_EQ (w.viz->getComponentAt (juce::Point<int> ((int) target.getCentreX(), (int) BandsWindow::rowOf (target, -40.0f))), w.viz);

            overlay.mouseDown (w.eventAt (overlay, upperEdge, juce::ModifierKeys::leftButtonModifier));
            ASSERT_TRUE (w.viz->isThresholdDragging());
            const juce::Point<float> dragged (upperEdge.x, BandsWindow::rowOf (target, -18.0f));
            overlay.mouseDrag (w.eventAt (overlay, dragged, juce::ModifierKeys::leftButtonModifier));
            EXPECT_FLOAT_EQ (w.engine.floatValues[FloatParam::targetLoudnessV2], -23.0f);
            EXPECT_FLOAT_EQ (w.engine.floatValues[FloatParam::targetTolerance], 5.0f);
            EXPECT_EQ (w.viz->getBubbleState().externalText,
                       "target range: -28.00 LUFS to -18.00 LUFS (range: 10.00 LUFS)");
            ASSERT_TRUE (w.waitForFrames (3));

            // The frame draws the band where the parameters now put it.
            const auto regions = w.viz->getThresholds().getRegions();
            ASSERT_EQ (regions.size(), 2u);
            EXPECT_EQ (regions[1].lower, -28.0f);
            EXPECT_EQ (regions[1].upper, -18.0f);

            const float factor = PluginUiScale::getScaleFactor (scaleText);
            const auto picture = w.capture();
            ASSERT_EQ (picture.getWidth(), juce::roundToInt (1024 * factor));

            // Sampled at the panes' middle columns (component coordinates times the
            // scale), each row in both panes, so that what spans the panel (grid
            // lines, shading) is alike: outside the bands the panes match, the
            // target band (-28..-18) and the low-level band (up to -60) stand out.
            const auto pixel = [&] (juce::Rectangle<float> pane, float value)
            {
                return picture.getPixelAt (juce::roundToInt (pane.getCentreX() * factor),
                                           juce::roundToInt (BandsWindow::rowOf (pane, value) * factor));
            };
            const auto distance = [] (juce::Colour a, juce::Colour b)
            {
                return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen())
                     + std::abs (a.getBlue() - b.getBlue());
            };
            const auto source = w.sourcePane();
            const auto across = [&] (float value) { return distance (pixel (target, value), pixel (source, value)); };
            EXPECT_LE (across (-40.0f), 8) << pixel (target, -40.0f).toDisplayString (false);
            EXPECT_LE (across (-5.0f), 8) << pixel (target, -5.0f).toDisplayString (false);
            EXPECT_GE (across (-23.0f), 15) << pixel (target, -23.0f).toDisplayString (false);
            EXPECT_GE (across (-65.0f), 15) << pixel (source, -65.0f).toDisplayString (false);

            const auto name = juce::String ("viz-threshold-drag-") + (dark ? "dark-" : "light-")
                            + juce::String (juce::roundToInt (factor * 100)) + ".png";
            for (const auto& fileName : { name, juce::String (! dark && factor == 1.0f ? "viz-threshold-drag.png" : "") })
            {
                if (fileName.isEmpty())
                    continue;
                ASSERT_TRUE (screens::write (picture, fileName)) << fileName;
            }

            overlay.mouseUp (w.eventAt (overlay, dragged));
            EXPECT_FALSE (w.viz->isThresholdDragging());
        }
}
} // namespace threshold_bands_window_test
