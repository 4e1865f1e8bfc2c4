// The K-weighting of ITU-R BS.1770 (high-shelf pre-filter times high-pass) as
// one fourth-order direct-form-II section per channel. The measurement core
// weights with it through LoudnessIIRFilter, normally without normalisation
// (its +0.7 dB at 1 kHz is part of the loudness formula's offset).
#pragma once

#include <array>
#include <vector>

class KWeighting
{
public:
    // Discards everything, then (channels >= 1, rate > 0) designs the filter
    // for the rate and zeroes one state per channel. With normalize the
    // response is scaled to exactly 1 at 1 kHz.
    void initialize (int channels, double sampleRate, bool normalize);

    // Releases the states; channels, rate and all coefficients become 0.
    void cleanup();

    // Zeroes every state and keeps the coefficients.
    void reset() noexcept;

    // Filters interleaved frames of all channels; x / scale enters the filter.
    // No-op for a scale of 0, no frames, null buffers or an empty filter.
    template <typename InputType, typename OutputType>
    void processInterleaved (const InputType* input, OutputType* output, int frames, double scale) noexcept;

    // Linear magnitude; the frequency is clamped to [0, rate / 2]; 1 when empty.
    double getMagnitude (double frequencyHz) const;

    int getChannels() const noexcept { return channels; }
    double getSampleRate() const noexcept { return sampleRate; }
    const std::array<double, 5>& getNumerator() const noexcept { return b; }
    const std::array<double, 5>& getDenominator() const noexcept { return a; } // a[0] is 1

private:
    int channels = 0;
    double sampleRate = 0.0;
    std::array<double, 5> b {};
    std::array<double, 5> a {};
    std::vector<std::array<double, 5>> states; // s0 ... s4 per channel, s0 the newest
};

extern template void KWeighting::processInterleaved<float, double> (const float*, double*, int, double) noexcept;
extern template void KWeighting::processInterleaved<double, double> (const double*, double*, int, double) noexcept;
