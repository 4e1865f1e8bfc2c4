// A visualisation component driven frame by frame on the test thread: a
// processor's engine with its histories, an editor without an OpenGL context,
// and a frame target standing in for the editor's that records every bucket
// strip (rectangles, flags and the uploaded values). The panel covers the whole
// component, whose size equals the render size, so render pixels map to
// component pixels with only the vertical flip.
#pragma once

#include "ControlTabHarness.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <vector>

namespace vizframe
{
using Viz = LoudnessVisualizationComponent;
using Spec = LoudnessAudioProcessorEditor::BucketDrawSpec;

struct RecordingTarget : Viz::FrameTarget
{
    struct Strip
    {
        Spec spec;
        std::vector<float> values; // what an upload carried; empty without one
        int row = 0;
    };

    juce::Point<int> getRenderSize() const override { return size; }
    bool isOpenGLSupported() const override { return openGL; }
    void drawBuckets (const Spec& spec) override
    {
        Strip strip { spec, {}, row++ };
        if (keepValues && spec.upload && spec.values != nullptr)
            strip.values.assign (spec.values, spec.values + (size_t) spec.bucketCount * 4);
        strip.spec.values = nullptr;
        strips.push_back (std::move (strip));
    }
    int getBucketRow() const override { return row; }
    std::uint64_t getBucketGeneration() const override { return generation; }

    void beginFrame()
    {
        strips.clear();
        row = 0;
    }

    juce::Point<int> size { 800, 400 };
    bool openGL = true;
    bool keepValues = true; // off: strips without their values (no copy made)
    int row = 0;
    std::uint64_t generation = 1;
    std::vector<Strip> strips;
};

// The guard meter's side: what the raster pass hands it.
struct RecordingGuardMeter : Viz::Meter
{
    void setPendingGuardState (const Viz::GuardDisplayState& state) override
    {
        if (keep)
            last = state;
        ++handed;
    }
    void applyPendingDisplayState() override {}
    Viz::GuardDisplayState last;
    int handed = 0;
    bool keep = true; // off: counted only (a copy of the state allocates)
};

class FrameFixture : public ::testing::Test
{
protected:
    explicit FrameFixture (int channels = 2)
        : editor (dynamic_cast<LoudnessAudioProcessorEditor*> (processor.createEditor()))
    {
        engine().updatePlayback (48000.0, 512, channels, channels);
        auto guard = std::make_unique<RecordingGuardMeter>();
        guardMeter = guard.get();
        viz = std::make_unique<Viz> (editor.get());
        viz->setMeters (nullptr, std::move (guard));
        viz->setFrameTarget (&target);
        viz->stopTimer();

        // Per-channel momentary values, no axes, the range set by hand.
        auto& e = engine();
        e.boolValues[BoolParam::channelLink] = false;
        e.intValues[IntParam::timingModeV3] = 2;
        e.boolValues[BoolParam::showAxis] = false;
        e.boolValues[BoolParam::showAxisLines] = false;
        e.boolValues[BoolParam::showAltAxis] = false;
        e.boolValues[BoolParam::showAltAxisLines] = false;
        e.boolValues[BoolParam::rangeAuto] = false;
        e.boolValues[BoolParam::showThresholds] = false;
        e.intValues[IntParam::layoutSourceMode] = 2;
        e.intValues[IntParam::layoutTargetMode] = 0;
        e.intValues[IntParam::layoutOutputMode] = 0;
        e.channelLayout.reset();
        setPanel (800, 400);
    }

    ~FrameFixture() override { viz.reset(); }

    Loudness& engine() { return processor.engine; }

    // The component, the panel and the render target all width x height.
    void setPanel (int width, int height)
    {
        viz->setBounds (0, 0, width, height);
        viz->setVizBounds ({ 0.0f, 0.0f, (float) width, (float) height });
        target.size = { width, height };
    }

    void frame()
    {
        target.beginFrame();
        viz->drawRasterFX (0, 0);
        viz->drawThresholds();
    }

    // Dispersed history values, as the render pass applies queued ones.
    void addValues (MeasurementType measurement, int channel, std::initializer_list<float> values,
                    LoudnessWindowType type = LOUDNESS_TYPE_MOMENTARY)
    {
        const std::lock_guard lock (engine().historyMutex);
        for (const float v : values)
            engine().history.updateLoudness (channel, type, measurement, v);
    }

    void setHistoryLength (int entries)
    {
        auto& e = engine();
        e.intValues[IntParam::historyLengthUnitsV2] = HISTORY_LENGTH_UNITS_SAMPLES;
        e.floatValues[FloatParam::historyLength] = (float) entries * (float) e.getBlocksize();
        const std::lock_guard lock (e.historyMutex);
        e.history.resetMeasurementHistory (true, true);
        ASSERT_EQ (e.history.getHistoryCount(), entries);
    }

    LoudnessAudioProcessor processor;
    std::unique_ptr<LoudnessAudioProcessorEditor> editor;
    RecordingTarget target;
    RecordingGuardMeter* guardMeter = nullptr;
    std::unique_ptr<Viz> viz;
};
} // namespace vizframe
