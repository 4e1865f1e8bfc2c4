// The detector-equaliser listen monitor: lets the user hear the detector signal
// (dry, equalised, blended or the difference) in place of the output, switched
// with short fades. The engine's context owns one, sets it up on every
// reconfiguration and renders it over each output block; it has its own
// equaliser, separate from the meters'.
#pragma once

#include <array>
#include <vector>

#include "LoudnessDetectorEQ.h"

// What the monitor plays; 0 plays the output.
enum DetectorEQMonitorMode : int
{
    DETECTOR_EQ_MONITOR_MODE_OFF = 0,
    DETECTOR_EQ_MONITOR_MODE_DETECTOR_POST_MIX = 1,
    DETECTOR_EQ_MONITOR_MODE_PRE_EQ = 2,
    DETECTOR_EQ_MONITOR_MODE_POST_EQ = 3,
    DETECTOR_EQ_MONITOR_MODE_DELTA = 4,
    DETECTOR_EQ_MONITOR_MODE_COUNT = 5
};

inline constexpr std::array<const char*, DETECTOR_EQ_MONITOR_MODE_COUNT> EnumDetectorEQMonitorModeTexts {
    "Monitor Off", "Detector (Post Mix)", "Pre-EQ", "Post-EQ", "Delta (Wet - Dry)"
};

class LoudnessDetectorEQMonitor
{
public:
    // Set-up for a new format; does nothing unless channels > 0 and sampleRate > 0.
    // Returns the monitor to off and empties the working buffers.
    void prepare (int channels, double sampleRate, int blockSize);

    // Follows the requested mode: fades the monitor in or out, or crossfades between modes.
    void updateMode (int request);

    // Grows the working buffers (and the equaliser's) to at least n samples; never shrinks.
    void ensureScratch (int n);

    // Renders one block of n samples over the given channels into out. main[c] is the
    // output block (null: silence). det is the detector block per channel; a null det
    // means there is no usable detector delay and main is used instead, a null det[c]
    // is silence. Doubles go through the float equaliser and blend and come back as double.
    template <typename T>
    void render (const LoudnessDetectorEQ::Params& params, int requestedMode, const T* const* main,
                 const T* const* det, T* const* out, int channels, int n);

    // Length of the level fade and of the mode crossfade: 5 ms, 16 to 2048 samples.
    int getFadeLength() const noexcept;

    LoudnessDetectorEQ& getEqualiser() noexcept { return equaliser; }
    const LoudnessDetectorEQ& getEqualiser() const noexcept { return equaliser; }

    int getChannels() const noexcept { return channels; }
    double getSampleRate() const noexcept { return sampleRate; }
    int getBlockSize() const noexcept { return blockSize; }
    DetectorEQMonitorMode getMode() const noexcept { return mode; }
    DetectorEQMonitorMode getTargetMode() const noexcept { return targetMode; }
    DetectorEQMonitorMode getPreviousMode() const noexcept { return previousMode; }
    bool isCrossfading() const noexcept { return crossfading; }
    float getLevel() const noexcept { return level; }
    float getTargetLevel() const noexcept { return targetLevel; }
    int getLevelRemaining() const noexcept { return levelRemaining; }
    float getCrossfadePosition() const noexcept { return crossfadePosition; }
    int getCrossfadeRemaining() const noexcept { return crossfadeRemaining; }

private:
    void renderLevelCurve (int n) noexcept;
    void renderCrossfadeCurve (int n) noexcept;
    void finishBlock (int requestedMode) noexcept;

    int channels = 0;
    double sampleRate = 0.0;
    int blockSize = 0;
    LoudnessDetectorEQ equaliser;
    DetectorEQMonitorMode mode = DETECTOR_EQ_MONITOR_MODE_OFF;
    DetectorEQMonitorMode targetMode = DETECTOR_EQ_MONITOR_MODE_OFF;
    bool crossfading = false;
    DetectorEQMonitorMode previousMode = DETECTOR_EQ_MONITOR_MODE_OFF;
    float level = 0.0f;
    float targetLevel = 0.0f;
    int levelRemaining = 0;
    float levelStep = 0.0f;
    float crossfadePosition = 1.0f;
    int crossfadeRemaining = 0;
    float crossfadeStep = 0.0f;
    std::vector<float> levelCurve, crossfadeCurve, detectorCopy;
};

extern template void LoudnessDetectorEQMonitor::render<float> (const LoudnessDetectorEQ::Params&, int, const float* const*,
                                                               const float* const*, float* const*, int, int);
extern template void LoudnessDetectorEQMonitor::render<double> (const LoudnessDetectorEQ::Params&, int, const double* const*,
                                                                const double* const*, double* const*, int, int);
