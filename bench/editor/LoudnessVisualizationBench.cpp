// The visualisation panel's message-thread and per-frame costs outside the
// OpenGL passes: one 60 Hz timer tick with both meter hooks fed, one empty
// frame of the renderer operations, and one layout of the panel (header row,
// range row, meter slots, hand-over to the editor). Allocations are counted
// per iteration. Run under a display:
//   xvfb-run -a build/bench/orlek_editor_bench --benchmark_filter=Visualization
#include "AllocationCount.h"
#include "ControlTabHarness.h"
#include "WindowManagerAtoms.h"

#include <benchmark/benchmark.h>

namespace loudness_visualization_bench
{
namespace
{
// The statics are set once, on the first call: if the display cannot be opened then, every later
// call returns false too, and JUCE is never initialised.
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

// Stands in for both real meters, so a tick pays for handing the readings over but not for any
// meter's own work on them.
struct QuietMeter : LoudnessVisualizationComponent::Meter
{
    void setPendingReadings (const LoudnessVisualizationComponent::MeterReadings& r) override { readings = r; }
    // Keeps the compiler from discarding the stored readings as unused.
    void applyPendingDisplayState() override { benchmark::DoNotOptimize (readings); }
    LoudnessVisualizationComponent::MeterReadings readings;
};

struct Panel
{
    // Builds the editor from processor, so processor must stay declared before it; destruction
    // then runs tab, editor, processor.
    Panel() : editor (dynamic_cast<LoudnessAudioProcessorEditor*> (processor.createEditor())), tab (processor)
    {
        tab.setSize (editor->getWidth(), editor->getHeight());
        tab.attach (*editor);
        // Must come before the lines that dereference tab.visualization.
        tab.addVisualization();
        tab.visualization->setMeters (std::make_unique<QuietMeter>(), std::make_unique<QuietMeter>());
        processor.engine.setInt (IntParam::rasterType, 4, false);
        processor.engine.setBool (BoolParam::rangeAuto, false, false);
        processor.engine.setInt (IntParam::guardMode, 1, false);
    }

    // Places the group, then derives the panel's rectangle from it, so setupVizRect() comes last.
    // In a 1024 x 576 tab the group would be 1016 x 542 at (4, 34).
    void layOut()
    {
        tab.parkEverything();
        tab.getGroup ("Visualization").setBounds (tab.getLocalBounds().withTrimmedTop (34).reduced (4, 0));
        tab.setupVizRect();
    }

    LoudnessAudioProcessor processor;
    std::unique_ptr<LoudnessAudioProcessorEditor> editor;
    ControlTabHarness tab;
};

void BM_VisualizationTick (benchmark::State& state)
{
    if (! initialiseGui())
        return state.SkipWithError ("no display");
    Panel panel;
    auto& viz = *panel.tab.visualization;
    // With the timer stopped, ticks come only from the loop below.
    viz.stopTimer();

    testsupport::AllocationCount allocations;
    allocations.stop();
    long total = 0;
    for (auto _ : state)
    {
        // start() and stop() run inside the timed loop, so their own cost is part of the reported
        // time.
        allocations.start();
        viz.tick();
        allocations.stop();
        total += allocations.count();
    }
    // A mean over all iterations: 500 allocations in 1000 ticks give 0.5.
    state.counters["allocations_per_tick"] = benchmark::Counter ((double) total / (double) state.iterations());
}

void BM_VisualizationEmptyFrame (benchmark::State& state)
{
    if (! initialiseGui())
        return state.SkipWithError ("no display");
    Panel panel;
    auto& viz = *panel.tab.visualization;
    viz.stopTimer();
    // Made once outside the loop, so neither its allocation nor its clearing counts towards a
    // frame.
    juce::Image canvas (juce::Image::ARGB, 16, 16, true);
    juce::Graphics g (canvas);

    testsupport::AllocationCount allocations;
    allocations.stop();
    long total = 0;
    for (auto _ : state)
    {
        allocations.start();
        viz.drawRasterFX (0, 0);
        viz.drawThresholds();
        viz.drawOverlay();
        viz.drawOverlay (g);
        allocations.stop();
        total += allocations.count();
    }
    state.counters["allocations_per_frame"] = benchmark::Counter ((double) total / (double) state.iterations());
}

void BM_VisualizationLayout (benchmark::State& state)
{
    if (! initialiseGui())
        return state.SkipWithError ("no display");
    Panel panel;
    panel.tab.visualization->stopTimer();
    // The first layout happens before the version is read, so the counter sees only repeats with
    // unchanged bounds.
    panel.layOut();

    const auto version = panel.editor->vizRectVersion.load();
    for (auto _ : state)
        panel.layOut();
    // A total over the whole run, not a mean per layout; 0 means that no repeat changed the
    // version.
    state.counters["hud_writes"] = (double) (panel.editor->vizRectVersion.load() - version);
}
} // namespace

BENCHMARK (BM_VisualizationTick);
BENCHMARK (BM_VisualizationEmptyFrame);
BENCHMARK (BM_VisualizationLayout)->Unit (benchmark::kMicrosecond);
} // namespace loudness_visualization_bench
