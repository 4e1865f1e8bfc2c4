// The detector-EQ pane: the narrow side pane at the left of the visualisation
// panel, in the standalone application only, that draws the magnitude response
// of the detector equaliser (the filter shaping what the loudness detector
// hears) as bars between the 0 dB line and the curve, over ±48 dB, along the
// frequency scale "fftScaleTypeV2" chooses. Hovering a column shows
// "detector eq: <frequency> => <level> dB".
//
// The curve is not read from the engine's equaliser: the pane keeps a
// one-channel LoudnessDetectorEQ of its own, sets it from the parameters every
// frame (it designs only on a real change) and multiplies out the designed
// sections, so every parameter change shows at once and the audio thread's
// filters are never touched.
//
// The visualisation's side-pane hook runs it once per frame on the render
// thread inside the raster pass; the equaliser belongs to that thread.
#pragma once

#include "measurement/LoudnessDetectorEQ.h"
#include "visualisation/LoudnessVisualizationComponent.h"

class LoudnessDetectorEQPane : public LoudnessVisualizationComponent::SidePane
{
public:
    static constexpr double lowestFrequency = 10.0;
    static constexpr float levelRangeDb = 48.0f; // the pane spans ±48 dB around 0 dB

    explicit LoudnessDetectorEQPane (LoudnessVisualizationComponent& visualization);

    void render (LoudnessRenderContext&) override { renderDetectorEQ(); }

    // The curve into the frame's next scratch slot and one bucket strip over
    // the visualisation's current pane (getPaneBounds). Render thread.
    void renderDetectorEQ();

    // The highest frequency drawn at a sample rate: 0.49 of it, or 21609 Hz
    // without a usable rate; never below 11 Hz.
    static double getTopFrequency (double sampleRate) noexcept;

    // The frequency scale of "fftScaleTypeV2" and its inverse.
    static double toScale (int scaleType, double frequency) noexcept;
    static double fromScale (int scaleType, double value) noexcept;

    // The frequency of column c of n on a scale from fLow to fTop.
    static double columnFrequency (int scaleType, int column, int columns, double topFrequency) noexcept;

    // The level (dB, not clamped) of the configured equaliser at a frequency:
    // the designed stages multiplied out, mixed with the dry path and trimmed.
    // 0 dB before the equaliser has a rate.
    static double responseDb (const LoudnessDetectorEQ& equaliser, double frequency) noexcept;

    const LoudnessDetectorEQ& getEqualiser() const noexcept { return equaliser; }

private:
    LoudnessVisualizationComponent& viz;

    // Render thread only.
    LoudnessDetectorEQ equaliser;
    double initialisedRate = 0.0;
    int initialisedChannels = 0;
};
