/*
 * Filters interleaved audio with a K-weighting curve, a high shelf and a high-pass merged into one
 * fourth-order recursion. initialize derives the coefficients for a sample rate and gives each
 * channel its own state, which processInterleaved carries from block to block. Channels are
 * filtered in pairs, with a single-channel loop for one left over. Before a successful initialize,
 * processing does nothing and getMagnitude returns 1.
 */
#include "KWeighting.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <type_traits>

namespace
{
using Coefficients = std::array<double, 5>;
using ChannelState = std::array<double, 5>;

// The fourth-order recursion for one channel. Its state stays in locals for
// the whole run and is written back once.
template <typename InputType>
void runOne (const Coefficients& b, const Coefficients& a, ChannelState& state, const InputType* in, double* out,
             int n, std::ptrdiff_t stride, double scale) noexcept
{
    // a[0] is taken to be 1 and is not read.
    const double b0 = b[0], b1 = b[1], b2 = b[2], b3 = b[3], b4 = b[4];
    const double a1 = a[1], a2 = a[2], a3 = a[3], a4 = a[4];
    double s0 = state[0], s1 = state[1], s2 = state[2], s3 = state[3], s4 = state[4];
    const std::ptrdiff_t end = static_cast<std::ptrdiff_t> (n) * stride;

    for (std::ptrdiff_t i = 0; i < end; i += stride)
    {
        // s1 to s4 are the four previous values of s0, shared by the feedback here and the output
        // sum below. The input is divided by scale, so 2.0 with a scale of 4.0 enters as 0.5.
        s0 = static_cast<double> (in[i]) / scale - a1 * s1 - a2 * s2 - a3 * s3 - a4 * s4;
        out[i] = b0 * s0 + b1 * s1 + b2 * s2 + b3 * s3 + b4 * s4;
        s4 = s3;
        s3 = s2;
        s2 = s1;
        s1 = s0;
    }

    // Only s1 to s4 matter to the next block; s0 is recomputed before it is read.
    state = { s0, s1, s2, s3, s4 };
}

// Two neighbouring channels in one loop: each recursion is one long chain of
// dependent operations, and two independent chains keep the pipeline busy. The
// two channels sit side by side in one vector, so each instruction serves both;
// every lane does the same operations in the same order as runOne.
using Double2 = double __attribute__ ((vector_size (16)));

template <typename InputType>
void runTwo (const Coefficients& b, const Coefficients& a, ChannelState& left, ChannelState& right,
             const InputType* in, double* out, int n, std::ptrdiff_t stride, double scale) noexcept
{
    const Double2 b0 = { b[0], b[0] }, b1 = { b[1], b[1] }, b2 = { b[2], b[2] }, b3 = { b[3], b[3] }, b4 = { b[4], b[4] };
    const Double2 a1 = { a[1], a[1] }, a2 = { a[2], a[2] }, a3 = { a[3], a[3] }, a4 = { a[4], a[4] };
    const Double2 divisor = { scale, scale };
    Double2 s0 = { left[0], right[0] }, s1 = { left[1], right[1] }, s2 = { left[2], right[2] };
    Double2 s3 = { left[3], right[3] }, s4 = { left[4], right[4] };
    const std::ptrdiff_t end = static_cast<std::ptrdiff_t> (n) * stride;

    for (std::ptrdiff_t i = 0; i < end; i += stride)
    {
        // Both inputs are read before either output is written, so double samples can be filtered
        // in place. The stride must be at least 2.
        const Double2 x = { static_cast<double> (in[i]), static_cast<double> (in[i + 1]) };
        s0 = x / divisor - a1 * s1 - a2 * s2 - a3 * s3 - a4 * s4;
        const Double2 y = b0 * s0 + b1 * s1 + b2 * s2 + b3 * s3 + b4 * s4;
        out[i] = y[0];
        out[i + 1] = y[1];
        s4 = s3;
        s3 = s2;
        s2 = s1;
        s1 = s0;
    }

    left = { s0[0], s1[0], s2[0], s3[0], s4[0] };
    right = { s0[1], s1[1], s2[1], s3[1], s4[1] };
}

// Evaluates the polynomial in the unit delay at w radians per sample. At w = 0 this is simply the
// sum of the coefficients.
std::complex<double> polynomialAt (const Coefficients& c, double w)
{
    std::complex<double> sum = 0.0;
    for (std::size_t k = 0; k < c.size(); ++k)
        sum += c[k] * std::complex<double> (std::cos (static_cast<double> (k) * w), -std::sin (static_cast<double> (k) * w));
    return sum;
}
} // namespace

void KWeighting::initialize (int newChannels, double newSampleRate, bool normalize)
{
    // Runs before the checks, so rejected arguments leave an empty filter and not the previous
    // one. The negated comparison also rejects a NaN rate.
    cleanup();

    if (newChannels <= 0 || ! (newSampleRate > 0.0) || ! std::isfinite (newSampleRate))
        return;

    channels = newChannels;
    sampleRate = newSampleRate;
    const double fs = sampleRate;

    // High-shelf pre-filter.
    const double K = std::tan (std::numbers::pi * 1681.974450955533 / fs);
    const double Q = 0.7071752369554196;
    const double Vh = 1.5848647011308556;
    const double Vb = 1.2587209302325617;
    const double d = 1.0 + K / Q + K * K;
    const double pb0 = (Vh + Vb * K / Q + K * K) / d;
    const double pb1 = 2.0 * (K * K - Vh) / d;
    const double pb2 = (Vh - Vb * K / Q + K * K) / d;
    const double pa1 = 2.0 * (K * K - 1.0) / d;
    const double pa2 = (1.0 - K / Q + K * K) / d;

    // High-pass, numerator 1, -2, 1.
    const double Kr = std::tan (std::numbers::pi * 38.13547087602444 / fs);
    const double Qr = 0.5003270373238773;
    const double dr = 1.0 + Kr / Qr + Kr * Kr;
    const double ra1 = 2.0 * (Kr * Kr - 1.0) / dr;
    const double ra2 = (1.0 - Kr / Qr + Kr * Kr) / dr;

    // Multiplies the two sections' polynomials. The numerator is pb times 1, -2, 1, so its
    // coefficients sum to zero and a constant offset is removed.
    b = { pb0, pb1 - 2.0 * pb0, pb0 - 2.0 * pb1 + pb2, pb1 - 2.0 * pb2, pb2 };
    a = { 1.0, pa1 + ra1, pa2 + pa1 * ra1 + ra2, pa1 * ra2 + pa2 * ra1, pa2 * ra2 };

    if (normalize)
    {
        // Scales the numerator so that the gain at 1 kHz is 1. The denominator, and with it the
        // recursion's stability, is unaffected.
        const double w = 2.0 * std::numbers::pi * 1000.0 / fs;
        const double gain = 1.0 / std::abs (polynomialAt (b, w) / polynomialAt (a, w));
        for (auto& coefficient : b)
            coefficient *= gain;
    }

    states.assign (static_cast<std::size_t> (channels), ChannelState {});
}

void KWeighting::cleanup()
{
    // Swapping with an empty vector releases the memory, which clear() would keep.
    std::vector<ChannelState>().swap (states);
    channels = 0;
    sampleRate = 0.0;
    b = {};
    a = {};
}

// Forgets past audio but keeps the coefficients and channel count, and does not allocate.
void KWeighting::reset() noexcept
{
    std::fill (states.begin(), states.end(), ChannelState {});
}

template <typename InputType, typename OutputType>
void KWeighting::processInterleaved (const InputType* input, OutputType* output, int frames, double scale) noexcept
{
    static_assert (std::is_same_v<OutputType, double>, "the filter writes double samples");

    // A call rejected here leaves the output untouched.
    if (scale == 0.0 || frames <= 0 || input == nullptr || output == nullptr || channels < 1)
        return;

    if (channels == 1)
    {
        runOne (b, a, states[0], input, output, frames, 1, scale);
        return;
    }

    int c = 0;
    // Five channels run as 0 and 1, then 2 and 3, and channel 4 goes through runOne. The channel
    // count is the stride from one frame to the next.
    for (; c + 1 < channels; c += 2)
        runTwo (b, a, states[static_cast<std::size_t> (c)], states[static_cast<std::size_t> (c) + 1], input + c,
                output + c, frames, channels, scale);
    if (c < channels)
        runOne (b, a, states[static_cast<std::size_t> (c)], input + c, output + c, frames, channels, scale);
}

// The template's body is visible only here, so callers elsewhere can link just these two input
// types.
template void KWeighting::processInterleaved<float, double> (const float*, double*, int, double) noexcept;
template void KWeighting::processInterleaved<double, double> (const double*, double*, int, double) noexcept;

double KWeighting::getMagnitude (double frequencyHz) const
{
    if (! (sampleRate > 0.0))
        return 1.0;

    // Frequencies outside the range take the nearest edge: 30 kHz at a 48 kHz rate is evaluated at
    // 24 kHz.
    const double f = std::clamp (frequencyHz, 0.0, sampleRate / 2.0);
    const double w = 2.0 * std::numbers::pi * f / sampleRate;
    // Includes the 1 kHz normalization if it was requested, but not the scale passed to
    // processInterleaved.
    return std::abs (polynomialAt (b, w) / polynomialAt (a, w));
}
