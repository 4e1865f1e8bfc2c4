// The draggable threshold bands' costs: the render thread's share of a frame
// (two panes queued, their bands drawn into the vertex buffer, regions
// published) with the bands shown against the same frame with them hidden,
// timed on the context's thread in a window; the message thread's hit test of
// a mouse position (what the overlay asks on every move) and one drag step of
// the target band (values, two parameter writes, the bubble). Allocations are
// counted per iteration. Run under a display:
//   xvfb-run -a build/bench/orlek_editor_bench --benchmark_filter=Threshold
#include "AllocationCount.h"
#include "ControlTabHarness.h"
#include "WindowManagerAtoms.h"

#include "visualisation/LoudnessThresholds.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace loudness_thresholds_bench
{
namespace
{
bool initialiseGui()
{
    static Display* const display = openDisplayWithWindowManagerAtoms();
    if (display == nullptr)
        return false;
    // One message manager for the whole program, kept to its end.
    static const auto* const juceInitialiser = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juceInitialiser);
    return true;
}

void pumpUntil (const std::function<bool()>& done)
{
    for (int i = 0; i < 400 && ! done(); ++i)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (5);
}

// The panel in a window with every band a pane can show: on the source pane the
// low-level threshold (Gate, with its knee) beside the sidechain threshold and
// its knee, on the target pane the primary and the secondary target range.
struct BandsPanel
{
    BandsPanel()
    {
        auto& engine = processor.engine;
        editor.reset (dynamic_cast<LoudnessAudioProcessorEditor*> (processor.createEditor()));
        auto content = std::make_unique<ControlTabHarness> (processor);
        tab = content.get();
        editor->replaceContent (std::move (content));
        tab->attach (*editor);
        tab->addVisualization();
        viz = tab->visualization.get();
        viz->stopTimer();

        engine.setInt (IntParam::rasterType, 0, false);
        engine.setBool (BoolParam::showThresholds, true, false);
        engine.setInt (IntParam::lowLevelTypeV3, 3, false);
        engine.setInt (IntParam::sidechainModeV2, 4, false);
        engine.setFloat (FloatParam::targetLoudnessV2, -23.0f, false);
        engine.setFloat (FloatParam::targetTolerance, 2.0f, false);

        window = std::make_unique<juce::DocumentWindow> ("bands", juce::Colours::black, 0);
        window->setUsingNativeTitleBar (true);
        window->setContentNonOwned (editor.get(), true);
        window->setVisible (true);
        tab->parkEverything();
        tab->getGroup ("Visualization").setBounds (tab->getLocalBounds().withTrimmedTop (34).reduced (4, 0));
        tab->setupVizRect();
        pumpUntil ([&]
        {
            editor->getOpenGLContext().triggerRepaint();
            return editor->getFullSetupCount() > 0;
        });
    }

    ~BandsPanel()
    {
        window.reset();
        editor.reset();
    }

    // The thresholds' share of one frame, as the passes run it.
    void frame()
    {
        editor->vertexBuffer.reset (false);
        viz->drawRasterFX (0, 0);
        const auto panel = viz->getPaneBounds();
        const juce::Range<float> values (-77.0f, 7.0f);
        auto& thresholds = viz->getThresholds();
        thresholds.queuePane (MEASUREMENT_TYPE_SOURCE, false, panel.withWidth (panel.getWidth() / 2.0f), values);
        thresholds.queuePane (MEASUREMENT_TYPE_TARGET, false, panel.withTrimmedLeft (panel.getWidth() / 2.0f), values);
        viz->drawThresholds();
    }

    void frameOnGLThread()
    {
        editor->getOpenGLContext().executeOnGLThread ([this] (juce::OpenGLContext&) { frame(); }, true);
    }

    // The target pane on screen and a value's row on it.
    juce::Rectangle<float> targetPane() const { auto v = viz->getVizBounds(); return v.withTrimmedLeft (v.getWidth() / 2.0f); }
    static float rowOf (juce::Rectangle<float> pane, float value) { return pane.getBottom() - (value + 77.0f) / 84.0f * pane.getHeight(); }

    LoudnessAudioProcessor processor;
    std::unique_ptr<LoudnessAudioProcessorEditor> editor;
    std::unique_ptr<juce::DocumentWindow> window;
    ControlTabHarness* tab = nullptr;
    LoudnessVisualizationComponent* viz = nullptr;
};

void BM_ThresholdBandsFrame (benchmark::State& state)
{
    if (! initialiseGui())
        return state.SkipWithError ("no display");
    BandsPanel panel;
    if (! panel.editor->isOpenGLSupported())
        return state.SkipWithError ("no OpenGL context");
    const bool shown = state.range (0) != 0;
    panel.processor.engine.setBool (BoolParam::showThresholds, shown, false);
    panel.processor.engine.paramContext.kind = LoudnessParams::ParamContext::none;

    constexpr int framesPerIteration = 100;
    long allocations = 0;
    std::size_t quads = 0, regions = 0;
    for (auto _ : state)
    {
        double seconds = 0.0;
        panel.editor->getOpenGLContext().executeOnGLThread ([&] (juce::OpenGLContext&)
        {
            panel.frame(); // the lists find their storage
            testsupport::AllocationCount count;
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < framesPerIteration; ++i)
                panel.frame();
            seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            allocations += count.count();
            quads = panel.editor->vertexBuffer.vertices.size() / 4;
        }, true);
        regions = panel.viz->getThresholds().getRegions().size();
        state.SetIterationTime (seconds / framesPerIteration);
    }
    state.counters["allocations_per_frame"] = (double) allocations / (double) (state.iterations() * framesPerIteration);
    state.counters["quads"] = (double) quads;
    state.counters["regions"] = (double) regions;
}

void BM_ThresholdHitTest (benchmark::State& state)
{
    if (! initialiseGui())
        return state.SkipWithError ("no display");
    BandsPanel panel;
    if (! panel.editor->isOpenGLSupported())
        return state.SkipWithError ("no OpenGL context");
    panel.frameOnGLThread();

    // Over the last band (found first) or beside every band (all walked).
    const auto pane = panel.targetPane();
    const bool beside = state.range (0) != 0;
    const juce::Point<float> point (pane.getCentreX(), BandsPanel::rowOf (pane, beside ? -40.0f : -23.0f));
    auto& thresholds = panel.viz->getThresholds();
    LoudnessThresholdControl control;
    LoudnessThresholdHitType hit = THRESHOLD_HIT_NONE;
    bool found = false;
    for (auto _ : state)
    {
        found = thresholds.findThresholdControlForPosition (point, control, hit);
        benchmark::DoNotOptimize (found);
    }
    state.counters["regions"] = (double) thresholds.getRegions().size();
    state.counters["found"] = found ? 1.0 : 0.0;
}

void BM_ThresholdDragStep (benchmark::State& state)
{
    if (! initialiseGui())
        return state.SkipWithError ("no display");
    BandsPanel panel;
    if (! panel.editor->isOpenGLSupported())
        return state.SkipWithError ("no OpenGL context");
    panel.processor.engine.setInt (IntParam::sidechainModeV2, 0, false);
    panel.processor.engine.setInt (IntParam::lowLevelTypeV3, 1, false);
    panel.frameOnGLThread();

    // Press the target band's upper edge, then move it between -20 and -19 at every step.
    auto& viz = *panel.viz;
    const auto pane = panel.targetPane();
    const auto at = [&] (float value)
    {
        const juce::Point<float> p (pane.getCentreX(), BandsPanel::rowOf (pane, value));
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p,
                                 juce::ModifierKeys::leftButtonModifier, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &viz, &viz, now, p,
                                 now, 1, false);
    };
    auto& thresholds = viz.getThresholds();
    thresholds.mouseDown (at (-21.0f + 0.2f));
    if (! viz.isThresholdDragging())
        return state.SkipWithError ("the band was not pressed");
    const auto first = at (-20.0f), second = at (-19.0f);

    testsupport::AllocationCount allocations;
    allocations.stop();
    long total = 0;
    bool odd = false;
    for (auto _ : state)
    {
        allocations.start();
        thresholds.mouseDrag ((odd = ! odd) ? first : second);
        allocations.stop();
        total += allocations.count();
    }
    thresholds.mouseUp (second);
    state.counters["allocations_per_step"] = benchmark::Counter ((double) total / (double) state.iterations());
}
} // namespace

BENCHMARK (BM_ThresholdBandsFrame)->Arg (0)->Arg (1)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_ThresholdHitTest)->Arg (0)->Arg (1);
BENCHMARK (BM_ThresholdDragStep)->Unit (benchmark::kMicrosecond);
} // namespace loudness_thresholds_bench
