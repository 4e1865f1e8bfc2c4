// The meters and side panes of the visualisation panel:
//
// - Meter paint: one paint of the peak/gain-reduction meter (20 px wide) and
//   of the guard meter (40 px wide, a full percentile trail of 416 samples)
//   into a software image at the panel's heights of the 1024 x 576 window at
//   100 % and 150 % (473 and 710 px).
// - Steady tick: the timer's work with both real meters when nothing moved
//   past their tolerances (the engine's five values and a guard state handed
//   in again): what a steady programme costs 60 times a second, repaints and
//   allocations per tick counted.
// - Side pane: one frame's transfer-function or detector-EQ pane, 150 px wide,
//   at bucket sizes 4 (38 columns, the default) and 1 (150 columns), with the
//   mouse away or over the pane (a hover text a frame, whose text and deferred
//   call allocate); allocations per frame counted.
//
// Run under a display:
//   xvfb-run -a build/bench/orlek_editor_bench --benchmark_filter=Meter\|SidePane
#include "AllocationCount.h"
#include "ControlTabHarness.h"
#include "WindowManagerAtoms.h"

#include "visualisation/LoudnessDetectorEQPane.h"
#include "visualisation/LoudnessGuardMeter.h"
#include "visualisation/LoudnessPeakMeter.h"
#include "visualisation/LoudnessTransferPane.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace loudness_meters_bench
{
namespace
{
using Viz = LoudnessVisualizationComponent;

bool initialiseGui()
{
    static Display* const display = openDisplayWithWindowManagerAtoms();
    if (display == nullptr)
        return false;
    static const auto* const juceInitialiser = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juceInitialiser);
    return true;
}

// Takes the strips and drops them.
struct NullTarget : Viz::FrameTarget
{
    juce::Point<int> getRenderSize() const override { return { 1024, 576 }; }
    bool isOpenGLSupported() const override { return true; }
    void drawBuckets (const LoudnessAudioProcessorEditor::BucketDrawSpec& spec) override { benchmark::DoNotOptimize (spec.values); }
    int getBucketRow() const override { return 0; }
    std::uint64_t getBucketGeneration() const override { return 1; }
};

struct Panel
{
    Panel() : editor (dynamic_cast<LoudnessAudioProcessorEditor*> (processor.createEditor()))
    {
        processor.engine.updatePlayback (48000.0, 512, 2, 2); // the theme into the palette
        viz = std::make_unique<Viz> (editor.get());
        viz->stopTimer();
        viz->setFrameTarget (&target);
        viz->setBounds (0, 0, 1024, 576);
        viz->setVizBounds ({ 0.0f, 0.0f, 1024.0f, 576.0f });
    }

    LoudnessAudioProcessor processor;
    std::unique_ptr<LoudnessAudioProcessorEditor> editor;
    NullTarget target;
    std::unique_ptr<Viz> viz;
};

Viz::GuardDisplayState fullGuardState()
{
    Viz::GuardDisplayState state;
    state.anyGuard = state.tailEnabled = state.transientEnabled = true;
    state.channel = 0;
    state.lowerPercentile = 20.0f;
    state.upperPercentile = 95.0f;
    state.channelState.percentileValid = true;
    state.channelState.currentPercentile = 55.0f;
    state.channelState.gainDeltaTargetLatestDb = -3.0f;
    state.channelState.guardedTargetGainDeltaDb = -2.0f;
    state.channelState.tailGuardActive = true;
    state.channelState.percentileHistory.set_capacity (416);
    for (int i = 0; i < 416; ++i)
        state.channelState.percentileHistory.push_back (50.0f + 30.0f * std::sin ((float) i * 0.05f));
    return state;
}

void BM_PeakMeterPaint (benchmark::State& state)
{
    if (! initialiseGui())
        return state.SkipWithError ("no display");
    Panel panel;
    auto& meter = *panel.viz->getPeakMeter();
    meter.setSize (20, (int) state.range (0));
    meter.setPendingReadings ({ -12.0f, 0.3f, -1.0f, -4.0f, 2.0f });
    meter.applyPendingDisplayState();
    juce::Image image (juce::Image::ARGB, meter.getWidth(), meter.getHeight(), true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        juce::Graphics g (image);
        meter.paint (g);
    }
}

void BM_GuardMeterPaint (benchmark::State& state)
{
    if (! initialiseGui())
        return state.SkipWithError ("no display");
    Panel panel;
    auto& meter = *panel.viz->getGuardMeter();
    meter.setSize (40, (int) state.range (0));
    meter.setPendingGuardState (fullGuardState());
    meter.applyPendingDisplayState();
    juce::Image image (juce::Image::ARGB, meter.getWidth(), meter.getHeight(), true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        juce::Graphics g (image);
        meter.paint (g);
    }
}

void BM_MetersSteadyTick (benchmark::State& state)
{
    if (! initialiseGui())
        return state.SkipWithError ("no display");
    Panel panel;
    auto& viz = *panel.viz;
    auto* peak = dynamic_cast<PeakGRMeter*> (viz.getPeakMeter());
    auto* guard = dynamic_cast<GuardMeter*> (viz.getGuardMeter());
    peak->setSize (20, 473);
    guard->setSize (40, 473);
    auto& engine = panel.processor.engine;
    engine.latestOutputPeakDb = -12.0f;
    engine.lastAppliedGainDb = -3.0f;
    const auto guardState = fullGuardState();
    guard->setPendingGuardState (guardState);
    viz.tick();

    const int peakBefore = peak->getRepaintRequests(), guardBefore = guard->getRepaintRequests();
    testsupport::AllocationCount allocations;
    allocations.stop();
    long total = 0;
    for (auto _ : state)
    {
        allocations.start();
        guard->setPendingGuardState (guardState); // what the raster pass hands over each frame
        viz.tick();
        allocations.stop();
        total += allocations.count();
    }
    state.counters["repaints"] = (double) (peak->getRepaintRequests() - peakBefore + guard->getRepaintRequests() - guardBefore);
    state.counters["allocations_per_tick"] = benchmark::Counter ((double) total / (double) state.iterations());
}

void sidePaneFrames (benchmark::State& state, bool detector)
{
    if (! initialiseGui())
        return state.SkipWithError ("no display");
    Panel panel;
    auto& viz = *panel.viz;
    auto& engine = panel.processor.engine;
    engine.floatValues[FloatParam::bucketSize] = (float) state.range (0);
    engine.boolValues[BoolParam::detectorEQHighPassEnabled] = true;
    engine.boolValues[BoolParam::detectorEQMidBandEnabled] = true;
    engine.floatValues[FloatParam::detectorEQMidBandGain] = 6.0f;
    engine.boolValues[BoolParam::detectorEQLowPassEnabled] = true;
    engine.intValues[IntParam::detectorEQHighPassSlope] = DETECTOR_EQ_SLOPE_48_DB_OCT;
    engine.intValues[IntParam::detectorEQLowPassSlope] = DETECTOR_EQ_SLOPE_48_DB_OCT;

    // One ordinary frame sets the ranges and the frame's layout; the mouse sits over the pane.
    viz.drawRasterFX (0, 0);
    viz.drawThresholds();
    if (state.range (1) != 0)
        viz.setMousePosition ({ 60.0f, 300.0f });
    LoudnessTransferPane transfer (viz);
    LoudnessDetectorEQPane equaliser (viz);
    LoudnessRenderContext context (engine.history, engine.snapshots);

    testsupport::AllocationCount allocations;
    allocations.stop();
    long total = 0;
    for (auto _ : state)
    {
        allocations.start();
        viz.setPaneBounds ({ 0.0f, 0.0f, 150.0f, 576.0f });
        if (detector)
            equaliser.render (context);
        else
            transfer.render (context);
        allocations.stop();
        total += allocations.count();
        // The next frame starts its slots and deferred draws over (not timed).
        state.PauseTiming();
        viz.drawRasterFX (0, 0);
        viz.drawThresholds();
        state.ResumeTiming();
    }
    state.counters["allocations_per_frame"] = benchmark::Counter ((double) total / (double) state.iterations());
    state.counters["columns"] = std::ceil (150.0 / (double) state.range (0));
    state.counters["hover"] = (double) state.range (1);
}

void BM_TransferSidePane (benchmark::State& state) { sidePaneFrames (state, false); }
void BM_DetectorEQSidePane (benchmark::State& state) { sidePaneFrames (state, true); }
} // namespace

BENCHMARK (BM_PeakMeterPaint)->Arg (473)->Arg (710)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_GuardMeterPaint)->Arg (473)->Arg (710)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_MetersSteadyTick)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_TransferSidePane)->ArgsProduct ({ { 4, 1 }, { 0, 1 } })->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_DetectorEQSidePane)->ArgsProduct ({ { 4, 1 }, { 0, 1 } })->Unit (benchmark::kMicrosecond);
} // namespace loudness_meters_bench
