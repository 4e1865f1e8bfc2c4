// The editor in a real window on the virtual display's Mesa renderer, with a
// control-tab harness as its content and the visualisation laid out in its
// "Visualization" group: frames counted, and read back from OpenGL with the
// widget layer laid over them as the context composites it.
#pragma once

#include "ControlTabHarness.h"
#include "TestTimeScale.h"

#include "look/PluginLookAndFeelManager.h"

#include <gtest/gtest.h>

#include <juce_opengl/juce_opengl.h>

#include <atomic>
#include <functional>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace panelwindow
{
using namespace juce::gl;

inline bool pumpUntil (const std::function<bool()>& done)
{
    const auto end = juce::Time::getMillisecondCounter() + scaledWaitMs (20000);
    while (! done() && juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (2);
    return done();
}

inline void pumpFor (int milliseconds)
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
    // beforeShowing runs on the editor before its window (and so its OpenGL context) exists.
    PanelWindow (bool dark, const juce::String& scaleText,
                 const std::function<void (LoudnessAudioProcessorEditor&)>& beforeShowing = {})
        : scale (scaleText)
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

        if (beforeShowing)
            beforeShowing (*editor);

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

    // The frame as the window shows it: OpenGL's read back, the widget layer over it
    // (or without it, the panel's own pixels only).
    juce::Image capture (bool withWidgets = true)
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

        if (! withWidgets)
            return frame;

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
} // namespace panelwindow
