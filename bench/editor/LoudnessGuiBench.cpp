// The product interface against JUCE's generic editor of the same processor:
// the software paint of the whole window and its OpenGL frame (the editor's
// passes with the component layer painted through the context, as the context
// composites it), at 100 % and 150 %, light and dark; and the costs of building
// the standard interface (managerAttached) and of a burst of parameter changes
// with its one coalesced refresh; and one layout pass of each control page
// (refreshLayout with the Leveling, Loudness or Limiter page current) at 100 %
// and 150 %, with the boxes it takes from the pool. Run under a display:
//   xvfb-run -a -s "-screen 0 2560x1440x24" build/bench/orlek_editor_bench --benchmark_filter=Gui
#include "editor/LoudnessAudioProcessorEditor.h"
#include "editor/LoudnessGui.h"
#include "editor/LoudnessGuiStandard.h"
#include "look/PluginUiScale.h"

#include "WindowManagerAtoms.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace loudness_gui_bench
{
using namespace juce::gl;

namespace
{
bool ensureDisplay()
{
    static Display* const display = openDisplayWithWindowManagerAtoms();
    static const auto* const juceInitialiser = display != nullptr ? new juce::ScopedJuceInitialiser_GUI() : nullptr;
    juce::ignoreUnused (juceInitialiser);
    return display != nullptr;
}

// Dispatches messages until done() holds (an empty function: never) or the rounds are used up.
void pump (const std::function<bool()>& done, int rounds = 400)
{
    for (int i = 0; i < rounds && ! (done && done()); ++i)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (2);
}

// The editor under test in a window: the product editor, or JUCE's generic
// editor with an OpenGL context of its own that paints its components.
struct Subject
{
    Subject (bool generic, bool dark, float scale)
    {
        processor.engine.setBool (BoolParam::preferDark, dark, false);
        processor.prepareToPlay (48000.0, 512);

        const juce::String scaleText = juce::String (juce::roundToInt (scale * 100)) + "%";
        PluginUiScale::setScaleFactorText (scaleText);
        if (generic)
        {
            juce::Desktop::getInstance().setGlobalScaleFactor (scale);
            editor = std::make_unique<juce::GenericAudioProcessorEditor> (processor);
            editor->setSize (1024, 576);
            context = std::make_unique<juce::OpenGLContext>();
            context->setComponentPaintingEnabled (true);
            context->setContinuousRepainting (false);
            context->setOpenGLVersionRequired (juce::OpenGLContext::openGL3_2);
            context->attachTo (*editor);
        }
        else
        {
            editor.reset (processor.createEditor());
        }

        window = std::make_unique<juce::DocumentWindow> ("bench", juce::Colours::black, 0);
        window->setUsingNativeTitleBar (true);
        window->setContentNonOwned (editor.get(), true);
        window->setVisible (true);

        auto& gl = getContext();
        pump ([&]
        {
            gl.triggerRepaint();
            return gl.isActive() || gl.getRawContext() != nullptr;
        });
        pump ({}, 50);
    }

    ~Subject()
    {
        if (context != nullptr)
            context->detach();
        window.reset();
        editor.reset();
        PluginUiScale::setScaleFactorText ("100%");
        juce::Desktop::getInstance().setGlobalScaleFactor (1.0f);
    }

    juce::OpenGLContext& getContext()
    {
        if (context != nullptr)
            return *context;
        return dynamic_cast<LoudnessAudioProcessorEditor&> (*editor).getOpenGLContext();
    }

    // Paints the window's components into a software image at the scale.
    void paintSoftware (juce::Image& image, float scale)
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        editor->paintEntireComponent (g, false);
    }

    // One frame on the context's thread up to glFinish, in seconds.
    double frame()
    {
        double seconds = 0.0;
        auto* product = dynamic_cast<LoudnessAudioProcessorEditor*> (editor.get());
        getContext().executeOnGLThread ([&] (juce::OpenGLContext& gl)
        {
            const double scale = gl.getRenderingScale();
            const int width = juce::roundToInt (editor->getWidth() * scale);
            const int height = juce::roundToInt (editor->getHeight() * scale);
            const auto paintComponents = [&]
            {
                GLint target = 0;
                glGetIntegerv (GL_DRAW_FRAMEBUFFER_BINDING, &target);
                auto layer = juce::createOpenGLGraphicsContext (gl, (unsigned int) target, width, height);
                juce::Graphics g (*layer);
                g.addTransform (juce::AffineTransform::scale ((float) scale));
                editor->paintEntireComponent (g, false);
            };

            const auto start = std::chrono::steady_clock::now();
            if (product != nullptr)
            {
                product->drawOpenGL (paintComponents);
            }
            else
            {
                glViewport (0, 0, width, height);
                glClearColor (0.0f, 0.0f, 0.0f, 1.0f);
                glClear (GL_COLOR_BUFFER_BIT);
                paintComponents();
            }
            glFinish();
            seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        }, true);
        return seconds;
    }

    LoudnessAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<juce::OpenGLContext> context;
    std::unique_ptr<juce::DocumentWindow> window;
};

// Arguments: 0 product / 1 generic editor, scale in percent, 0 light / 1 dark.
void describe (benchmark::State& state)
{
    state.SetLabel ((juce::String (state.range (0) != 0 ? "generic editor " : "product interface ")
                     + juce::String (state.range (1)) + "% " + (state.range (2) != 0 ? "dark" : "light"))
                        .toStdString());
}

void BM_GuiSoftwarePaint (benchmark::State& state)
{
    if (! ensureDisplay())
    {
        state.SkipWithError ("no display");
        return;
    }
    const float scale = (float) state.range (1) / 100.0f;
    Subject subject (state.range (0) != 0, state.range (2) != 0, scale);
    juce::Image image (juce::Image::ARGB, juce::roundToInt (1024 * scale), juce::roundToInt (576 * scale), true,
                       juce::SoftwareImageType());
    for (auto _ : state)
    {
        subject.paintSoftware (image, scale);
        benchmark::DoNotOptimize (image.getPixelData());
    }
    describe (state);
}

void BM_GuiOpenGLFrame (benchmark::State& state)
{
    if (! ensureDisplay())
    {
        state.SkipWithError ("no display");
        return;
    }
    Subject subject (state.range (0) != 0, state.range (2) != 0, (float) state.range (1) / 100.0f);
    if (! subject.getContext().isAttached())
    {
        state.SkipWithError ("no OpenGL context");
        return;
    }
    subject.frame();
    for (auto _ : state)
        state.SetIterationTime (subject.frame());
    describe (state);
}

void interfaceArguments (benchmark::internal::Benchmark* b)
{
    for (const int generic : { 0, 1 })
        for (const int scale : { 100, 150 })
            for (const int dark : { 0, 1 })
                b->Args ({ generic, scale, dark });
}

// The whole standard interface built again: detach and attach on the editor.
void BM_GuiManagerAttached (benchmark::State& state)
{
    if (! ensureDisplay())
    {
        state.SkipWithError ("no display");
        return;
    }
    LoudnessAudioProcessor processor;
    std::unique_ptr<LoudnessAudioProcessorEditor> editor (
        dynamic_cast<LoudnessAudioProcessorEditor*> (processor.createEditor()));
    auto* gui = editor->getGui();
    for (auto _ : state)
    {
        editor->detachObserver (gui);
        editor->attachObserver (gui);
    }
    pump ({}, 20);
}

// A burst of changes to many parameters (as a preset load makes them) and the
// one refresh that applies them; range(0) parameters, each changed once.
void BM_GuiBurstRefresh (benchmark::State& state)
{
    if (! ensureDisplay())
    {
        state.SkipWithError ("no display");
        return;
    }
    LoudnessAudioProcessor processor;
    std::unique_ptr<LoudnessAudioProcessorEditor> editor (
        dynamic_cast<LoudnessAudioProcessorEditor*> (processor.createEditor()));
    auto& standard = editor->getGui()->getStandard();
    auto& engine = processor.engine;
    pump ({}, 20);

    const int count = (int) state.range (0);
    const int first = FloatParam::sourceR; // the theme colours and the visual ranges onward
    float offset = 0.0f;
    for (auto _ : state)
    {
        offset = offset > 0.5f ? 0.0f : offset + 0.25f;
        for (int i = 0; i < count; ++i)
        {
            const int index = first + i % (FloatParam::count - first);
            const auto limit = engine.getFloatLimit (index);
            const float base = limit.enabled ? limit.min : 0.0f;
            engine.setFloat (index, base + offset);
        }
        standard.refreshParameters();
    }
    state.counters["widgets_per_refresh"] = (double) std::min (count, FloatParam::count - first);
    pump ({}, 20);
}

// One layout pass of a control page in the product window: every widget parked,
// the page's builder run from the pool's first box. Arguments: page (0 Leveling,
// 1 Loudness, 2 Limiter), scale in percent. The pool's boxes are the only ones a
// pass uses (checked by the pages tests); boxes_per_pass counts them.
void BM_GuiPageLayout (benchmark::State& state)
{
    if (! ensureDisplay())
    {
        state.SkipWithError ("no display");
        return;
    }
    const int page = (int) state.range (0);
    Subject subject (false, false, (float) state.range (1) / 100.0f);
    auto& standard = dynamic_cast<LoudnessAudioProcessorEditor&> (*subject.editor).getGui()->getStandard();
    standard.m_mainTabIndex = page;
    standard.refreshLayout();
    pump ({}, 20);

    for (auto _ : state)
        standard.refreshLayout();

    state.counters["boxes_per_pass"] = (double) standard.getFlexBoxCache().getUsed();
    static constexpr const char* names[] { "Leveling", "Loudness", "Limiter" };
    state.SetLabel ((juce::String (names[juce::jlimit (0, 2, page)]) + " " + juce::String (state.range (1)) + "%").toStdString());
    pump ({}, 20);
}

// The page's builder alone, on a page already laid out (the pool reset as a
// pass resets it; nothing parked, so widgets land where they already are).
void BM_GuiPageBuild (benchmark::State& state)
{
    if (! ensureDisplay())
    {
        state.SkipWithError ("no display");
        return;
    }
    const int page = (int) state.range (0);
    Subject subject (false, false, (float) state.range (1) / 100.0f);
    auto& standard = dynamic_cast<LoudnessAudioProcessorEditor&> (*subject.editor).getGui()->getStandard();
    standard.m_mainTabIndex = page;
    standard.refreshLayout();
    pump ({}, 20);

    for (auto _ : state)
    {
        standard.getFlexBoxCache().reset();
        if (page == 0)
            standard.updatePageLeveler();
        else if (page == 1)
            standard.updatePageLoudness();
        else
            standard.updatePageLimiter();
    }

    static constexpr const char* names[] { "Leveling", "Loudness", "Limiter" };
    state.SetLabel ((juce::String (names[juce::jlimit (0, 2, page)]) + " " + juce::String (state.range (1)) + "%").toStdString());
    pump ({}, 20);
}

void pageArguments (benchmark::internal::Benchmark* b)
{
    for (const int page : { 0, 1, 2 })
        for (const int scale : { 100, 150 })
            b->Args ({ page, scale });
}
} // namespace

BENCHMARK (BM_GuiSoftwarePaint)->Apply (interfaceArguments)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_GuiOpenGLFrame)->Apply (interfaceArguments)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_GuiManagerAttached)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_GuiBurstRefresh)->Arg (10)->Arg (150)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_GuiPageLayout)->Apply (pageArguments)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_GuiPageBuild)->Apply (pageArguments)->Unit (benchmark::kMicrosecond);
} // namespace loudness_gui_bench
