// A cascade of second-order sections run in direct form II on interleaved
// audio, one state per section and channel, all channels sharing one section
// list. The A-, C-, ITU-R 468 and ECMA-418 weightings design their section
// lists and leave magnitude and processing to this class; LoudnessIIRFilter
// holds one of them for the measurement core.
#pragma once

#include <vector>

class LoudnessContourIIR
{
public:
    // H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2).
    struct Biquad
    {
        double b0 = 0.0;
        double b1 = 0.0;
        double b2 = 0.0;
        double a1 = 0.0;
        double a2 = 0.0;
    };

    // The intermediate value of one section one and two samples back.
    struct State
    {
        double w1 = 0.0;
        double w2 = 0.0;
    };

    // Discards everything, then (channels >= 1, rate > 0) takes the list and
    // gives every channel zeroed states; otherwise the contour stays empty.
    void initialize (int channels, double sampleRate, const std::vector<Biquad>& biquads);

    // Releases states and sections; channels and rate become 0.
    void cleanup();

    // Zeroes every state and keeps the sections.
    void reset() noexcept;

    // Filters interleaved frames of all channels; x / scale enters the cascade.
    // No-op for a scale of 0, no frames, null buffers or an empty contour.
    template <typename InputType, typename OutputType>
    void processInterleaved (const InputType* input, OutputType* output, int frames, double scale) noexcept;

    // Filters count consecutive samples of one channel through its own states.
    void process (int channel, const double* input, double* output, int count, double scale) noexcept;

    // Linear magnitude of the whole cascade; the frequency is clamped to [0, rate / 2].
    double getMagnitude (double frequencyHz) const;

    int getChannels() const noexcept { return channels; }
    double getSampleRate() const noexcept { return sampleRate; }
    const std::vector<Biquad>& getBiquads() const noexcept { return biquads; }

private:
    int channels = 0;
    double sampleRate = 0.0;
    std::vector<Biquad> biquads;
    std::vector<State> states; // channel-major: channel c's states start at c * biquads.size()
};

extern template void LoudnessContourIIR::processInterleaved<float, double> (const float*, double*, int, double) noexcept;
extern template void LoudnessContourIIR::processInterleaved<double, double> (const double*, double*, int, double) noexcept;
