/*
 * Applies trim, high-pass, mid band and low-pass to one channel block at a time and reports the
 * magnitude of that chain. The expected order is initialize, then setParams, then processPrePost
 * for each channel. setParams limits the settings and, when they differ from the last designed
 * ones, has design write identical coefficients into the fixed slots of every channel; only the
 * filter states differ between channels. The working buffers are shared by all channels, so one
 * channel's result must be used before the next is processed. getMagnitude walks the same slots in
 * the same order as the audio path and has to change along with it.
 */
#include "LoudnessDetectorEQ.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace
{
constexpr double pi = std::numbers::pi;
// An absolute tolerance, used for Hz, dB and plain factors alike. From 16 Hz upwards neighbouring
// float values lie further apart than this, so any different frequency there counts as a change.
constexpr float changeTolerance = 1.0e-6f;
constexpr float midBandGainTolerance = 1.0e-4f;

int slopeOrder (int slope) noexcept
{
    return slope >= 0 && slope < DETECTOR_EQ_SLOPE_COUNT ? DetectorEQSlopeOrders[(size_t) slope] : 1;
}

// Q of the k-th second-order section of an even-order Butterworth filter.
float butterworthQ (int order, int k) noexcept
{
    // k runs from 0 to order / 2 - 1. Order 2 gives 0.707; order 4 gives 0.541 for k = 0 and 1.307
    // for k = 1, and together these sections make the flat Butterworth response.
    const double c = std::cos ((2.0 * k + 1.0) * pi / (2.0 * order));
    return static_cast<float> (c == 0.0 ? 0.7071067811865476 : 1.0 / (2.0 * c));
}

// A NaN on either side compares false and therefore counts as a change.
bool nearSetting (float a, float b) noexcept { return std::abs (a - b) <= changeTolerance; }

// A new setting that enters a coefficient has to be compared here, or setParams would keep the old
// design when only that setting moves.
bool sameSettings (const LoudnessDetectorEQ::Params& a, const LoudnessDetectorEQ::Params& b) noexcept
{
    return a.lowPassEnabled == b.lowPassEnabled && a.midBandEnabled == b.midBandEnabled
        && a.highPassEnabled == b.highPassEnabled && a.lowPassSlope == b.lowPassSlope
        && a.highPassSlope == b.highPassSlope && a.midBandShape == b.midBandShape
        && nearSetting (a.lowPassFreq, b.lowPassFreq) && nearSetting (a.midBandFreq, b.midBandFreq)
        && nearSetting (a.highPassFreq, b.highPassFreq) && nearSetting (a.midBandGain, b.midBandGain)
        && nearSetting (a.midBandQ, b.midBandQ) && nearSetting (a.trim, b.trim) && nearSetting (a.mix, b.mix);
}

// Coefficients designed in double before they are stored as float.
struct BiquadCoefficients
{
    // The defaults pass the signal through unchanged, which design relies on for slots it does not
    // fill.
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

BiquadCoefficients firstOrder (bool highPass, double f, double fs) noexcept
{
    // Bilinear transform with the corner pre-warped, so the -3 dB point falls exactly on f. At f =
    // fs / 4, k is 1 and the low-pass becomes b0 = b1 = 0.5 with a1 = 0. f must stay below fs / 2,
    // where the tangent diverges.
    const double k = std::tan (pi * f / fs);
    BiquadCoefficients c;
    c.b0 = highPass ? 1.0 / (1.0 + k) : k / (1.0 + k);
    c.b1 = highPass ? -1.0 / (1.0 + k) : k / (1.0 + k);
    c.a1 = (k - 1.0) / (k + 1.0);
    return c;
}

BiquadCoefficients secondOrder (bool highPass, double f, double fs, double q) noexcept
{
    const double w = 2.0 * pi * f / fs;
    const double cw = std::cos (w);
    // The floor on q prevents a division by zero. The low-pass has unity gain at 0 Hz, the
    // high-pass at fs / 2.
    const double alpha = std::sin (w) / (2.0 * std::max (q, 1.0e-4));
    const double norm = 1.0 + alpha;
    BiquadCoefficients c;
    if (highPass)
    {
        c.b0 = c.b2 = (1.0 + cw) / 2.0 / norm;
        c.b1 = -(1.0 + cw) / norm;
    }
    else
    {
        c.b0 = c.b2 = (1.0 - cw) / 2.0 / norm;
        c.b1 = (1.0 - cw) / norm;
    }
    c.a1 = -2.0 * cw / norm;
    c.a2 = (1.0 - alpha) / norm;
    return c;
}

BiquadCoefficients midBand (int shape, double f, double fs, double gainDb, double qIn) noexcept
{
    const double w = 2.0 * pi * f / fs;
    const double cw = std::cos (w);
    const double sw = std::sin (w);
    // The square root of the linear gain: for 12 dB a is about 1.995, and the bell centre or the
    // shelf plateau reaches a * a, about 3.98.
    const double a = std::pow (10.0, gainDb / 40.0);
    const double q = std::max (0.2, qIn);
    BiquadCoefficients c;

    if (shape == DETECTOR_EQ_MID_BAND_SHAPE_LOW_SHELF || shape == DETECTOR_EQ_MID_BAND_SHAPE_HIGH_SHELF)
    {
        // The slope is limited so that the square root below stays real.
        const double h = a + 1.0 / a;
        // For shelves q acts as the slope. The root needs s <= h / (h - 2); the added 0.0025 keeps
        // s just under that limit and avoids dividing by zero at 0 dB, where h is 2. At 12 dB h is
        // about 2.50, so a slope of 20 is cut to about 5.0.
        const double s = std::min (q, h / (h - 2.0 + 0.0025));
        const double alpha = sw / 2.0 * std::sqrt (std::max (h * (1.0 / s - 1.0) + 2.0, 0.0));
        const double ra = 2.0 * std::sqrt (a) * alpha;

        if (shape == DETECTOR_EQ_MID_BAND_SHAPE_LOW_SHELF)
        {
            const double a0 = (a + 1.0) + (a - 1.0) * cw + ra;
            c.b0 = a * ((a + 1.0) - (a - 1.0) * cw + ra) / a0;
            c.b1 = 2.0 * a * ((a - 1.0) - (a + 1.0) * cw) / a0;
            c.b2 = a * ((a + 1.0) - (a - 1.0) * cw - ra) / a0;
            c.a1 = -2.0 * ((a - 1.0) + (a + 1.0) * cw) / a0;
            c.a2 = ((a + 1.0) + (a - 1.0) * cw - ra) / a0;
        }
        else
        {
            // The low-shelf formulas with the sign of cw reversed and b1 and a1 negated, which
            // moves the plateau from 0 Hz to fs / 2.
            const double a0 = (a + 1.0) - (a - 1.0) * cw + ra;
            c.b0 = a * ((a + 1.0) + (a - 1.0) * cw + ra) / a0;
            c.b1 = -2.0 * a * ((a - 1.0) + (a + 1.0) * cw) / a0;
            c.b2 = a * ((a + 1.0) + (a - 1.0) * cw - ra) / a0;
            c.a1 = 2.0 * ((a - 1.0) - (a + 1.0) * cw) / a0;
            c.a2 = ((a + 1.0) - (a - 1.0) * cw - ra) / a0;
        }
        return c;
    }

    const double alpha = sw / (2.0 * q);

    // gainDb has no effect on these coefficients; processPrePost and getMagnitude each multiply by
    // it themselves.
    if (shape == DETECTOR_EQ_MID_BAND_SHAPE_BAND_PASS)
    {
        // Unity gain at the centre; the band gain is applied after the section.
        c.b0 = alpha / (1.0 + alpha);
        c.b1 = 0.0;
        c.b2 = -alpha / (1.0 + alpha);
        c.a1 = -2.0 * cw / (1.0 + alpha);
        c.a2 = (1.0 - alpha) / (1.0 + alpha);
        return c;
    }

    // The bell, also reached by unknown shapes. Negating the gain turns a into 1 / a and swaps
    // numerator and denominator, so a cut exactly mirrors the boost of the same size.
    const double norm = 1.0 + alpha / a;
    c.b0 = (1.0 + alpha * a) / norm;
    c.b1 = c.a1 = -2.0 * cw / norm;
    c.b2 = (1.0 - alpha * a) / norm;
    c.a2 = (1.0 - alpha / a) / norm;
    return c;
}

// Touches only the coefficients; s1 and s2 stay as they are.
void store (LoudnessDetectorEQ::Section& s, const BiquadCoefficients& c) noexcept
{
    s.b0 = static_cast<float> (c.b0);
    s.b1 = static_cast<float> (c.b1);
    s.b2 = static_cast<float> (c.b2);
    s.a1 = static_cast<float> (c.a1);
    s.a2 = static_cast<float> (c.a2);
}

void runSection (LoudnessDetectorEQ::Section& s, float* x, int n) noexcept
{
    const float b0 = s.b0, b1 = s.b1, b2 = s.b2, a1 = s.a1, a2 = s.a2;
    float s1 = s.s1, s2 = s.s2;
    for (int i = 0; i < n; ++i)
    {
        const float in = x[i];
        const float y = b0 * in + s1;
        // The order matters: s1 needs the old s2, so s2 is updated last. In a section whose
        // coefficients have become pass-through, whatever is left in the states runs out within
        // two samples.
        s1 = b1 * in - a1 * y + s2;
        s2 = b2 * in - a2 * y;
        x[i] = y;
    }
    s.s1 = s1;
    s.s2 = s2;
}

// Uses the stored float coefficients, so the reported curve includes their rounding.
std::complex<double> response (const LoudnessDetectorEQ::Section& s, std::complex<double> zInv) noexcept
{
    const auto zInv2 = zInv * zInv;
    return ((double) s.b0 + (double) s.b1 * zInv + (double) s.b2 * zInv2)
         / (1.0 + (double) s.a1 * zInv + (double) s.a2 * zInv2);
}

float dbToGain (float db) noexcept { return static_cast<float> (std::pow (10.0, db / 20.0)); }
} // namespace

void LoudnessDetectorEQ::initialize (int newChannels, double newSampleRate, int newBlockSize)
{
    channels = std::max (0, newChannels);
    sampleRate = newSampleRate;
    blockSize = std::max (0, newBlockSize);

    // Resizing keeps the coefficients of existing channels, while added channels start as
    // pass-through. That is why the states are cleared separately below and a new design is
    // requested.
    sections.resize ((size_t) channels);
    preBuffer.assign ((size_t) blockSize, 0.0f);
    postBuffer.assign ((size_t) blockSize, 0.0f);
    mixBuffer.assign ((size_t) blockSize, 0.0f);

    clearFilterMemories();
    needsDesign = true;
}

void LoudnessDetectorEQ::setParams (const Params& newParams)
{
    params = newParams;
    // Limited before the comparison, so two out-of-range values that end at the same limit do not
    // cause a redesign.
    params.midBandQ = std::clamp (params.midBandQ, 0.2f, 20.0f);
    params.mix = std::clamp (params.mix, 0.0f, 1.0f);

    updateEffectiveFrequencies();

    // Compared with the record the coefficients were designed from, so that many
    // tiny steps of a glide cannot add up to settings that are never designed.
    if (sameSettings (params, appliedParams) && ! needsDesign)
        return;

    appliedParams = params;

    // design divides by the sample rate and therefore needs a positive one. Skipping it here loses
    // nothing, because initialize raises needsDesign again once a usable setup arrives.
    if (channels > 0 && sampleRate > 0.0)
        design();

    needsDesign = false;
}

void LoudnessDetectorEQ::updateEffectiveFrequencies() noexcept
{
    // Without a rate there is no upper limit to apply, so the requested values are reported as
    // they are.
    if (sampleRate <= 0.0)
    {
        highPassFrequency = params.highPassFreq;
        lowPassFrequency = params.lowPassFreq;
        midBandFrequency = params.midBandFreq;
        return;
    }

    // Keeps corners below half the rate, where the designs break down: at 48 kHz the limit is
    // 23520 Hz.
    const float upper = 0.98f * static_cast<float> (sampleRate / 2.0);
    // At very low rates upper falls below 20 Hz; lower follows it because std::clamp requires its
    // bounds in order.
    const float lower = std::min (upper, 20.0f);
    const float hp = std::clamp (params.highPassFreq, lower, upper);
    const float lp = std::clamp (params.lowPassFreq, lower, upper);

    // With both on, the high-pass sits at or below the low-pass; a filter that
    // is off bounds nothing, so the other keeps its own frequency.
    const bool bounded = params.lowPassEnabled && params.highPassEnabled;
    // Crossed settings trade places: a high-pass of 5000 Hz with a low-pass of 1000 Hz runs as a
    // high-pass at 1000 Hz and a low-pass at 5000 Hz.
    highPassFrequency = bounded ? std::min (lp, hp) : hp;
    lowPassFrequency = bounded ? std::max (lp, hp) : lp;
    midBandFrequency = std::clamp (params.midBandFreq, lower, upper);
}

void LoudnessDetectorEQ::design()
{
    ++designCount;

    highPassOrder = slopeOrder (params.highPassSlope);
    lowPassOrder = slopeOrder (params.lowPassSlope);

    // Splits an order into an optional first-order section and second-order ones: 1 is first-order
    // only, 3 is one of each, and 2, 4, 6 and 8 use 1 to 4 second-order sections. An odd order
    // above 3 would need a new case here.
    const auto layout = [] (int order, bool& hasFirstOrder, int& secondOrderCount)
    {
        hasFirstOrder = (order % 2) != 0;
        secondOrderCount = order == 3 ? 1 : (hasFirstOrder ? 0 : order / 2);
    };
    layout (highPassOrder, highPassFirstOrder, highPassSections);
    layout (lowPassOrder, lowPassFirstOrder, lowPassSections);

    // A third-order Butterworth filter is a first-order section followed by a second-order one
    // with a Q of exactly 1.
    const auto sectionQ = [] (int order, int k)
    { return order == 3 ? 1.0f : butterworthQ (order, k); };

    // Every slot starts as pass-through, including the first-order slot of an even order, which
    // the processing loops still run.
    std::array<BiquadCoefficients, sectionCount> designed {};
    const double fs = sampleRate;

    const auto designFilter = [&] (bool highPass, double f, int order, bool hasFirstOrder, int count, int firstSlot)
    {
        if (hasFirstOrder)
            designed[(size_t) firstSlot] = firstOrder (highPass, f, fs);
        // Second-order sections begin one slot after the first-order slot even if that is unused:
        // a 48 dB/oct low-pass leaves slot 5 as pass-through and fills 6 to 9, just before the mid
        // band in slot 10.
        for (int k = 0; k < count; ++k)
            designed[(size_t) (firstSlot + 1 + k)] = secondOrder (highPass, f, fs, (double) sectionQ (order, k));
    };

    if (params.highPassEnabled)
        designFilter (true, highPassFrequency, highPassOrder, highPassFirstOrder, highPassSections, highPassFirstOrderSlot);
    if (params.lowPassEnabled)
        designFilter (false, lowPassFrequency, lowPassOrder, lowPassFirstOrder, lowPassSections, lowPassFirstOrderSlot);
    if (midBandActive())
        designed[midBandSlot] = midBand (params.midBandShape, midBandFrequency, fs, params.midBandGain, params.midBandQ);

    // The states are kept, so a change of settings does not restart the filters.
    for (auto& channel : sections)
        for (size_t i = 0; i < designed.size(); ++i)
            store (channel[i], designed[i]);
}

bool LoudnessDetectorEQ::midBandActive() const noexcept
{
    // A bell or shelf at 0 dB is flat and can be skipped, but a band-pass still removes the rest
    // of the spectrum. Design, processing and magnitude share this test so that they agree on
    // whether the slot is in use.
    return params.midBandEnabled
        && (params.midBandShape == DETECTOR_EQ_MID_BAND_SHAPE_BAND_PASS || std::abs (params.midBandGain) > midBandGainTolerance);
}

bool LoudnessDetectorEQ::isBypassed() const noexcept
{
    // Looks at the switches, not at midBandActive, so an enabled bell at 0 dB still goes through
    // the working buffers.
    return ! params.lowPassEnabled && ! params.highPassEnabled && ! params.midBandEnabled
        && std::abs (params.trim) <= changeTolerance;
}

std::pair<const float*, const float*> LoudnessDetectorEQ::processPrePost (int channel, const float* input, int count)
{
    if (input == nullptr)
        return { nullptr, nullptr };

    if (count <= 0)
        return { input, input };

    // Has to come before the data pointers are taken, since growing a buffer can move it. It
    // allocates only when a block is longer than the buffers.
    ensureBufferSize (count);

    if (isBypassed())
        return { input, input };

    float* pre = preBuffer.data();
    float* post = postBuffer.data();

    const float trimGain = dbToGain (params.trim);
    // The trim goes into pre, from which post is copied, so both results carry it and blending
    // them does not change the level.
    for (int i = 0; i < count; ++i)
        pre[i] = input[i] * trimGain;

    // A channel the equaliser was not set up for has no sections to run.
    if (channel < 0 || channel >= channels)
        return { pre, pre };

    std::copy (pre, pre + count, post);
    auto& channelSections = sections[(size_t) channel];

    // k = 0 is the first-order slot and 1 upwards the second-order ones, hence the <=. At 24
    // dB/oct slots 0, 1 and 2 run. The limit of 4 keeps the index out of the low-pass slots.
    if (params.highPassEnabled)
        for (int k = 0; k <= std::min (highPassSections, maxSecondOrderSections); ++k)
            runSection (channelSections[(size_t) (highPassFirstOrderSlot + k)], post, count);

    if (midBandActive())
    {
        runSection (channelSections[midBandSlot], post, count);
        if (params.midBandShape == DETECTOR_EQ_MID_BAND_SHAPE_BAND_PASS)
        {
            const float bandGain = dbToGain (params.midBandGain);
            for (int i = 0; i < count; ++i)
                post[i] *= bandGain;
        }
    }

    if (params.lowPassEnabled)
        for (int k = 0; k <= std::min (lowPassSections, maxSecondOrderSections); ++k)
            runSection (channelSections[(size_t) (lowPassFirstOrderSlot + k)], post, count);

    return { pre, post };
}

void LoudnessDetectorEQ::clearFilterMemories() noexcept
{
    for (auto& channel : sections)
        for (auto& s : channel)
            s.s1 = s.s2 = 0.0f;
}

void LoudnessDetectorEQ::ensureBufferSize (int count)
{
    const auto needed = (size_t) std::max (0, count);
    // Buffers only grow. Growing may reallocate, which ends the validity of pointers handed out
    // earlier.
    for (auto* buffer : { &preBuffer, &postBuffer, &mixBuffer })
        if (buffer->size() < needed)
            buffer->resize (needed, 0.0f);
}

float LoudnessDetectorEQ::getMix() const noexcept
{
    return std::clamp (params.mix, 0.0f, 1.0f);
}

float* LoudnessDetectorEQ::getMixBuffer (int count)
{
    // Only the mix buffer is resized here, so the pre and post pointers of the preceding
    // processPrePost call stay valid while the caller blends them.
    const auto needed = (size_t) std::max (0, count);
    if (mixBuffer.size() < needed)
        mixBuffer.resize (needed, 0.0f);
    return mixBuffer.data();
}

const LoudnessDetectorEQ::Section& LoudnessDetectorEQ::getSection (int channel, int index) const
{
    // The checked access throws std::out_of_range for a bad channel or slot; a negative value
    // becomes a huge index and throws as well.
    return sections.at ((size_t) channel).at ((size_t) index);
}

double LoudnessDetectorEQ::getMagnitude (double frequencyHz) const
{
    if (isBypassed())
        return 1.0;

    // Without channels or a rate there are no usable sections, and the trim alone is returned.
    double magnitude = dbToGain (params.trim);
    if (channels < 1 || sampleRate <= 0.0)
        return magnitude;

    // One sample of delay at this frequency: 12 kHz at 48 kHz gives -i.
    const auto zInv = std::polar (1.0, -2.0 * pi * frequencyHz / sampleRate);
    const auto& channelSections = sections.front();
    std::complex<double> h = 1.0;

    // The same slots and conditions as in processPrePost. The complex responses are multiplied,
    // and the phase is dropped only in the final absolute value. The mix setting plays no part.
    if (params.highPassEnabled)
        for (int k = 0; k <= std::min (highPassSections, maxSecondOrderSections); ++k)
            h *= response (channelSections[(size_t) (highPassFirstOrderSlot + k)], zInv);

    if (midBandActive())
    {
        h *= response (channelSections[midBandSlot], zInv);
        if (params.midBandShape == DETECTOR_EQ_MID_BAND_SHAPE_BAND_PASS)
            h *= (double) dbToGain (params.midBandGain);
    }

    if (params.lowPassEnabled)
        for (int k = 0; k <= std::min (lowPassSections, maxSecondOrderSections); ++k)
            h *= response (channelSections[(size_t) (lowPassFirstOrderSlot + k)], zInv);

    return magnitude * std::abs (h);
}
