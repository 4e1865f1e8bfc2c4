/*
 * Runs a list of second-order sections over interleaved or single-channel audio and evaluates the
 * magnitude of the same list. Both processing entry points check their arguments and hand each
 * channel to runCascade with a start pointer and a stride, so the sample loops exist once. The
 * cascade advances the states owned by the object, which lets consecutive blocks of a channel
 * continue as one stream. Until initialize has accepted a channel count and a rate, processing
 * leaves the output untouched.
 */
#include "LoudnessContourIIR.h"
#include "LoudnessTypes.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <type_traits>

namespace
{
using Biquad = LoudnessContourIIR::Biquad;
using State = LoudnessContourIIR::State;

// One direct-form-II step. Every path below evaluates exactly this expression
// order, so that block sizes, channel counts and resets never change a result.
inline double step (const Biquad& q, double& w1, double& w2, double x) noexcept
{
    const double w = x - q.a1 * w1 - q.a2 * w2;
    const double y = q.b0 * w + q.b1 * w1 + q.b2 * w2;
    w2 = w1;
    w1 = w;
    return y;
}

// The cascade runs section by section over the whole run, two sections per
// pass: the two recursions overlap in the pipeline and their states stay in
// registers. The first pass reads the input and divides it by scale; later
// passes work in place on the output.
template <bool firstPass, typename InputType>
void runOne (const Biquad& q, State& s, const InputType* in, double* out, int n, std::ptrdiff_t stride,
             double scale) noexcept
{
    // The states and coefficients are copied to locals because out also points to double: without
    // the copies each write to out could alias them and force a reload.
    double w1 = s.w1, w2 = s.w2;
    const Biquad c = q;
    // Widened before the multiplication so that a long block with many channels cannot overflow
    // int. With 3 frames and a stride of 2, end is 6 and the loop visits 0, 2 and 4.
    const std::ptrdiff_t end = static_cast<std::ptrdiff_t> (n) * stride;

    for (std::ptrdiff_t i = 0; i < end; i += stride)
    {
        double x = static_cast<double> (in[i]);
        if constexpr (firstPass)
            x = x / scale;
        out[i] = step (c, w1, w2, x);
    }

    s.w1 = w1;
    s.w2 = w2;
}

template <bool firstPass, typename InputType>
void runPair (const Biquad* q, State* s, const InputType* in, double* out, int n, std::ptrdiff_t stride,
              double scale) noexcept
{
    double w1 = s[0].w1, w2 = s[0].w2, v1 = s[1].w1, v2 = s[1].w2;
    const Biquad c = q[0], d = q[1];
    const std::ptrdiff_t end = static_cast<std::ptrdiff_t> (n) * stride;

    for (std::ptrdiff_t i = 0; i < end; i += stride)
    {
        double x = static_cast<double> (in[i]);
        if constexpr (firstPass)
            x = x / scale;
        // The inner step is evaluated first, so section d filters what section c produced for the
        // same sample. The result equals two runOne passes.
        out[i] = step (d, v1, v2, step (c, w1, w2, x));
    }

    s[0] = { w1, w2 };
    s[1] = { v1, v2 };
}

// One channel's whole cascade over n samples spaced stride apart.
template <typename InputType>
void runCascade (const Biquad* q, State* s, std::size_t count, const InputType* in, double* out, int n,
                 std::ptrdiff_t stride, double scale) noexcept
{
    // An empty section list still has to deliver output, so the samples are only converted and
    // divided by scale.
    if (count == 0)
    {
        const std::ptrdiff_t end = static_cast<std::ptrdiff_t> (n) * stride;
        for (std::ptrdiff_t i = 0; i < end; i += stride)
            out[i] = static_cast<double> (in[i]) / scale;
        return;
    }

    // k counts the sections already run. Five sections run as the pairs 0-1 and 2-3 and then
    // section 4 alone; a single section is finished by the first pass.
    std::size_t k = 0;
    if (count >= 2)
    {
        runPair<true> (q, s, in, out, n, stride, scale);
        k = 2;
    }
    else
    {
        runOne<true> (q[0], s[0], in, out, n, stride, scale);
        k = 1;
    }

    for (; k + 1 < count; k += 2)
        runPair<false> (q + k, s + k, out, out, n, stride, scale);

    if (k < count)
        runOne<false> (q[k], s[k], out, out, n, stride, scale);
}

using LoudnessCommon::isUsableRate;
} // namespace

void LoudnessContourIIR::initialize (int newChannels, double newSampleRate, const std::vector<Biquad>& newBiquads)
{
    // Clearing first means that rejected arguments leave an empty object rather than the previous
    // setup. It also empties the object's own list, so newBiquads must not refer to that one.
    cleanup();

    if (newChannels <= 0 || ! isUsableRate (newSampleRate))
        return;

    channels = newChannels;
    sampleRate = newSampleRate;
    biquads = newBiquads;
    // With 2 channels and 3 sections this makes 6 states, and channel 1 starts at index 3.
    states.assign (static_cast<std::size_t> (channels) * biquads.size(), State {});
}

void LoudnessContourIIR::cleanup()
{
    // Swapping with a temporary gives the memory back, whereas clear would keep the capacity.
    std::vector<State>().swap (states);
    std::vector<Biquad>().swap (biquads);
    channels = 0;
    sampleRate = 0.0;
}

void LoudnessContourIIR::reset() noexcept
{
    std::fill (states.begin(), states.end(), State {});
}

template <typename InputType, typename OutputType>
void LoudnessContourIIR::processInterleaved (const InputType* input, OutputType* output, int frames,
                                             double scale) noexcept
{
    // Passes after the first read their input back from the output buffer, so it has to hold the
    // full double values.
    static_assert (std::is_same_v<OutputType, double>, "the cascade writes double samples");

    if (scale == 0.0 || frames <= 0 || input == nullptr || output == nullptr || channels < 1)
        return;

    const std::size_t count = biquads.size();
    // Each channel starts at its own offset and steps by the channel count: of 2 channels, channel
    // 1 uses samples 1, 3, 5 and so on.
    for (int c = 0; c < channels; ++c)
        runCascade (biquads.data(), states.data() + static_cast<std::size_t> (c) * count, count, input + c,
                    output + c, frames, channels, scale);
}

// These match the extern template declarations in the header; another input type needs an entry in
// both places.
template void LoudnessContourIIR::processInterleaved<float, double> (const float*, double*, int, double) noexcept;
template void LoudnessContourIIR::processInterleaved<double, double> (const double*, double*, int, double) noexcept;

void LoudnessContourIIR::process (int channel, const double* input, double* output, int count,
                                  double scale) noexcept
{
    if (input == nullptr || output == nullptr || channels == 0 || channel < 0 || channel >= channels || count <= 0
        || scale == 0.0)
        return;

    // Uses the same states as processInterleaved, so a channel may switch between the two calls
    // and its filter carries on.
    const std::size_t sections = biquads.size();
    runCascade (biquads.data(), states.data() + static_cast<std::size_t> (channel) * sections, sections, input,
                output, count, 1, scale);
}

double LoudnessContourIIR::getMagnitude (double frequencyHz) const
{
    // The negated comparison also catches a NaN rate. An empty list passes the signal unchanged,
    // hence 1.
    if (! (sampleRate > 0.0) || biquads.empty())
        return 1.0;

    const double f = std::clamp (frequencyHz, 0.0, sampleRate / 2.0);
    const double w = 2.0 * std::numbers::pi * f / sampleRate;
    // z1 and z2 are z^-1 and z^-2 on the unit circle. For 12 kHz at a rate of 48 kHz, w is pi/2,
    // which gives about -i and -1.
    const std::complex<double> z1 (std::cos (w), -std::sin (w));
    const std::complex<double> z2 (std::cos (2.0 * w), -std::sin (2.0 * w));

    double magnitude = 1.0;
    for (const auto& q : biquads)
    {
        // A denominator this close to zero means a pole at the requested frequency; the whole
        // result becomes 0 instead of a division blowing up.
        const double denominator = std::abs (1.0 + q.a1 * z1 + q.a2 * z2);
        if (denominator < 1e-12)
            return 0.0;
        magnitude *= std::abs (q.b0 + q.b1 * z1 + q.b2 * z2) / denominator;
    }
    return magnitude;
}
