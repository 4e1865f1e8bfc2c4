// Frame time of the editor's OpenGL pipeline with no renderer (delta, panel,
// threshold and overlay passes and the copy to the window) at the default size
// and at twice it, on whatever OpenGL the display offers (Mesa's llvmpipe under
// xvfb-run). Each iteration is one frame on the context's thread, timed there
// up to glFinish. Run under a display:
//   xvfb-run -a -s "-screen 0 2560x1440x24" build/bench/orlek_editor_bench
#include "editor/LoudnessAudioProcessorEditor.h"

#include "WindowManagerAtoms.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace loudness_editor_frame_bench
{
using namespace juce::gl;

namespace
{
void pumpUntil (const std::function<bool()>& done)
{
    for (int i = 0; i < 400 && ! done(); ++i)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (5);
}

void BM_EmptyRendererFrame (benchmark::State& state)
{
    static Display* const display = openDisplayWithWindowManagerAtoms();
    if (display == nullptr)
    {
        state.SkipWithError ("no display");
        return;
    }
    // One message manager for the whole program, kept to its end.
    static const auto* const juceInitialiser = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juceInitialiser);
    const int width = (int) state.range (0);
    const int height = (int) state.range (1);

    LoudnessAudioProcessor processor;
    std::unique_ptr<LoudnessAudioProcessorEditor> editor (
        dynamic_cast<LoudnessAudioProcessorEditor*> (processor.createEditor()));
    editor->setSize (width, height);
    juce::DocumentWindow window ("bench", juce::Colours::black, 0);
    window.setUsingNativeTitleBar (true);
    window.setContentNonOwned (editor.get(), true);
    window.setVisible (true);

    pumpUntil ([&]
    {
        editor->getOpenGLContext().triggerRepaint();
        return editor->getFullSetupCount() > 0;
    });
    if (! editor->isOpenGLSupported())
    {
        state.SkipWithError ("no OpenGL context");
        return;
    }

    int setupsBefore = 0;
    for (auto _ : state)
    {
        double seconds = 0.0;
        editor->getOpenGLContext().executeOnGLThread ([&] (juce::OpenGLContext&)
        {
            const auto start = std::chrono::steady_clock::now();
            editor->drawOpenGL ({});
            glFinish();
            seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        }, true);
        state.SetIterationTime (seconds);
        if (setupsBefore == 0)
            setupsBefore = editor->getFullSetupCount();
    }

    const auto size = editor->getRenderSize();
    state.counters["render_width"] = size.x;
    state.counters["render_height"] = size.y;
    // Full set-ups after the first frame: unchanged frames make no GL objects.
    state.counters["setups_after_first"] = editor->getFullSetupCount() - setupsBefore;
}
} // namespace

BENCHMARK (BM_EmptyRendererFrame)->Args ({ 1024, 576 })->Args ({ 2048, 1152 })->UseManualTime()->Unit (benchmark::kMillisecond);
} // namespace loudness_editor_frame_bench
