// An editor with the product interface in a real window on the virtual
// display: the processor prepared (so the engine has written its theme into
// the palette), the scale and dark preference chosen, the OpenGL context up
// and the interface laid out against the context's render size. Frames are
// read back from the window on the context's thread.
#pragma once

#include "EditorTestSupport.h"

#include "editor/LoudnessGui.h"

#include "look/PluginLookAndFeelManager.h"
#include "look/PluginUiScale.h"

#include <atomic>
#include <memory>

// Counts the frames the editor draws (a renderer that draws nothing).
struct FrameCounter : LoudnessAudioProcessorEditor::Renderer
{
    void drawRasterFX (int, int) override { ++frames; }
    void drawThresholds() override {}
    void drawOverlay() override {}
    void drawOverlay (juce::Graphics&) override {}
    bool hasOverlayPaint() override { return false; }
    void setCaptureText (std::string) override {}

    std::atomic<int> frames { 0 };
};

class LoudnessGuiWindow
{
public:
    LoudnessGuiWindow (bool dark, const juce::String& scaleText) : LoudnessGuiWindow (nullptr, dark, scaleText) {}
    LoudnessGuiWindow (bool dark, const juce::String& scaleText, LoudnessAudioProcessor* external)
        : LoudnessGuiWindow (external, dark, scaleText) {}

    // On the caller's processor (prepared already, perhaps bound to ARA) when
    // one is given. Without a panel to wait for (a layout that places no
    // visualisation), the first frame makes the window ready.
    LoudnessGuiWindow (LoudnessAudioProcessor* external, bool dark, const juce::String& scaleText,
                       bool waitForPanel = true)
        : ownProcessor (external == nullptr ? std::make_unique<LoudnessAudioProcessor>() : nullptr),
          processor (external == nullptr ? *ownProcessor : *external),
          previousScale (PluginUiScale::getScaleFactorText())
    {
        processor.engine.setBool (BoolParam::preferDark, dark, false);
        if (external == nullptr)
            processor.prepareToPlay (48000.0, 512);
        else
            processor.prepareToPlay (processor.getSampleRate(), processor.getBlockSize());
        PluginUiScale::setScaleFactorText (scaleText);

        editor = createEditor (processor);
        window = std::make_unique<juce::DocumentWindow> ("Gainwright", juce::Colours::black, 0);
        window->setUsingNativeTitleBar (true);
        window->setContentNonOwned (editor.get(), true);
        window->setVisible (true);

        {
            PluginProtector<LoudnessAudioProcessorEditor::RendererListeners, true, std::mutex>::Lock list (
                editor->renderers);
            list->push_back (&counter);
        }

        // The context comes up with its first frame; the layout then writes the
        // visualisation rectangle against the render size.
        ready = pumpUntil ([this, waitForPanel]
        {
            editor->getOpenGLContext().triggerRepaint();
            return editor->getFullSetupCount() > 0 && (! waitForPanel || editor->vizRect[2] > 0.0f);
        });
        pumpMessages();
    }

    ~LoudnessGuiWindow()
    {
        {
            PluginProtector<LoudnessAudioProcessorEditor::RendererListeners, true, std::mutex>::Lock list (
                editor->renderers);
            list->remove (&counter);
        }
        window.reset();
        editor.reset();
        PluginUiScale::setScaleFactorText (previousScale);
        juce::Desktop::getInstance().setGlobalScaleFactor (1.0f);
    }

    // Draws frames until one has been drawn after every message so far was handled.
    bool settle()
    {
        for (int round = 0; round < 3; ++round)
        {
            pumpMessages();
            const int before = counter.frames.load();
            editor->getOpenGLContext().triggerRepaint();
            if (! pumpUntil ([&] { return counter.frames.load() > before; }))
                return false;
        }
        pumpMessages();
        return true;
    }

    // One frame of the editor on the context's thread, with the component
    // layer painted over it the way the context composites it (the component
    // tree through an OpenGL graphics context at the rendering scale), read
    // back from the window's framebuffer before it is shown. The message
    // thread waits meanwhile, so painting the components there is safe.
    juce::Image readFrame()
    {
        juce::Image picture;
        editor->getOpenGLContext().executeOnGLThread ([&] (juce::OpenGLContext& context)
        {
            using namespace juce::gl;
            const double scale = context.getRenderingScale();
            const int width = juce::roundToInt (editor->getWidth() * scale);
            const int height = juce::roundToInt (editor->getHeight() * scale);

            editor->drawOpenGL ([&]
            {
                GLint target = 0;
                glGetIntegerv (GL_DRAW_FRAMEBUFFER_BINDING, &target);
                {
                    auto layer = juce::createOpenGLGraphicsContext (context, (unsigned int) target, width, height);
                    juce::Graphics g (*layer);
                    g.addTransform (juce::AffineTransform::scale ((float) scale));
                    editor->paintEntireComponent (g, false);
                }

                std::vector<GLubyte> pixels ((size_t) (width * height * 4));
                glBindFramebuffer (GL_READ_FRAMEBUFFER, (GLuint) target);
                if (target == 0)
                    glReadBuffer (GL_BACK);
                glPixelStorei (GL_PACK_ALIGNMENT, 1);
                glReadPixels (0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());

                picture = juce::Image (juce::Image::RGB, width, height, false);
                juce::Image::BitmapData data (picture, juce::Image::BitmapData::writeOnly);
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < width; ++x)
                    {
                        const auto* p = &pixels[(size_t) (((height - 1 - y) * width + x) * 4)];
                        data.setPixelColour (x, y, juce::Colour (p[0], p[1], p[2]));
                    }
            });
        }, true);
        return picture;
    }

    LoudnessGui& gui() { return *editor->getGui(); }
    PluginLookAndFeelManager& manager() { return *processor.engine.lookAndFeelManagerInUse; }

    std::unique_ptr<LoudnessAudioProcessor> ownProcessor;
    LoudnessAudioProcessor& processor;
    std::unique_ptr<LoudnessAudioProcessorEditor> editor;
    std::unique_ptr<juce::DocumentWindow> window;
    FrameCounter counter;
    bool ready = false;

private:
    juce::String previousScale;
};
