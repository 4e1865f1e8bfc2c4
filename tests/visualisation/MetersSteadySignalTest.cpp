// Both meters under a steady programme: a stereo 1 kHz tone goes through the
// processor a sixtieth of a second per tick while the raster pass and the
// timer run as they do on screen. Once the leveler has settled, 600 ticks
// (ten seconds) ask neither meter for a single repaint.
#include "VisualizationFrameSupport.h"

#include "visualisation/LoudnessGuardMeter.h"
#include "visualisation/LoudnessPeakMeter.h"

#include <cmath>

namespace meters_steady_signal_test
{
namespace
{
using Viz = LoudnessVisualizationComponent;

class SteadyProgramme
{
public:
    explicit SteadyProgramme (LoudnessAudioProcessor& p, float amplitude) : processor (p), level (amplitude) {}

    void play (int samples)
    {
        juce::AudioBuffer<float> buffer (2, samples);
        for (int i = 0; i < samples; ++i)
        {
            const float v = level * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (double) (position + i) / 48000.0);
            buffer.setSample (0, i, v);
            buffer.setSample (1, i, v);
        }
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
        position += samples;
    }

private:
    LoudnessAudioProcessor& processor;
    const float level;
    long long position = 0;
};
} // namespace

TEST (MetersSteadySignal, SixHundredTicksOfASteadyToneRepaintNeitherMeter)
{
    LoudnessAudioProcessor processor;
    auto& engine = processor.engine;
    engine.setInt (IntParam::guardMode, 3, false);
    engine.setBool (BoolParam::showTransfer, true, false);
    processor.prepareToPlay (48000.0, 800);
    std::unique_ptr<LoudnessAudioProcessorEditor> editor (dynamic_cast<LoudnessAudioProcessorEditor*> (processor.createEditor()));

    vizframe::RecordingTarget target;
    target.keepValues = false;
    Viz viz (editor.get());
    viz.stopTimer();
    viz.setFrameTarget (&target);
    viz.setBounds (0, 0, 800, 400);
    viz.setVizBounds ({ 0.0f, 0.0f, 800.0f, 400.0f });
    auto* peak = dynamic_cast<PeakGRMeter*> (viz.getPeakMeter());
    auto* guard = dynamic_cast<GuardMeter*> (viz.getGuardMeter());
    ASSERT_NE (peak, nullptr);
    ASSERT_NE (guard, nullptr);
    peak->setSize (20, 400);
    guard->setSize (40, 400);

    // -20 dBFS; what the screen does every sixtieth of a second: audio, a frame, a tick.
    SteadyProgramme programme (processor, 0.1f);
    const auto tick = [&]
    {
        programme.play (800);
        target.beginFrame();
        viz.drawRasterFX (0, 0);
        viz.drawThresholds();
        viz.tick();
    };

    // The leveler settles and the guard's percentile window fills.
    for (int i = 0; i < 60 * 30; ++i)
        tick();
    ASSERT_GT (peak->getRepaintRequests(), 0) << "the meter never showed the tone";
    ASSERT_TRUE (std::isfinite (peak->getShownReadings().outputPeak));
    EXPECT_NEAR (peak->getShownReadings().outputPeak, -20.0f, 12.0f);
    EXPECT_TRUE (guard->getDisplayState().anyGuard);

    const int peakBefore = peak->getRepaintRequests(), guardBefore = guard->getRepaintRequests();
    for (int i = 0; i < 600; ++i)
        tick();
    EXPECT_EQ (peak->getRepaintRequests() - peakBefore, 0);
    EXPECT_EQ (guard->getRepaintRequests() - guardBefore, 0);
}
} // namespace meters_steady_signal_test
