/*
 * Turns each weighting curve into a cascade of biquads with a0 normalised to 1 and hands it to
 * LoudnessContourIIR::initialize. The A and C curves are built from fixed pole frequencies through
 * matchedPole and then scaled to unit gain at 1 kHz. The ITU-R 468 curve takes analog poles from a
 * table row and maps them at the stream's own rate, while the ECMA-418 sections are designed once
 * at the table rates and looked up. nearestContourTableRow picks the row for both of these, so the
 * tables must list their rates in the same order.
 */
#include "LoudnessWeightings.h"
#include "LoudnessTypes.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace
{
using Biquad = LoudnessContourIIR::Biquad;
using Complex = std::complex<double>;

constexpr double twoPi = 2.0 * std::numbers::pi;

// Evaluates the transfer function on the unit circle, with z1 and z2 standing for one and two
// samples of delay. The leading 1.0 in the denominator is the a0 that Biquad does not store.
double sectionMagnitude (const Biquad& q, double frequencyHz, double sampleRate)
{
    const double w = twoPi * frequencyHz / sampleRate;
    const Complex z1 (std::cos (w), -std::sin (w));
    const Complex z2 (std::cos (2.0 * w), -std::sin (2.0 * w));
    return std::abs (q.b0 + q.b1 * z1 + q.b2 * z2) / std::abs (1.0 + q.a1 * z1 + q.a2 * z2);
}

// An analog pole at f Hz under the matched z-transform.
double matchedPole (double frequencyHz, double sampleRate)
{
    // For positive arguments the result lies between 0 and 1, so the pole is stable. At 48000 Hz,
    // 20.6 Hz gives about 0.9973 and 12200 Hz about 0.2025.
    return std::exp (-twoPi * frequencyHz / sampleRate);
}

// Scales the first section so that the cascade is exactly 1 at 1 kHz. A rate at
// which 1 kHz falls on a zero leaves the gain alone rather than making it infinite.
void normaliseAt1kHz (std::vector<Biquad>& biquads, double sampleRate)
{
    double product = 1.0;
    for (const auto& q : biquads)
        product *= sectionMagnitude (q, 1000.0, sampleRate);

    const double x = 1.0 / product;
    if (! std::isfinite (x) || ! (product > 0.0))
        return;

    // Section gains multiply, so scaling one numerator scales the whole cascade and leaves the
    // poles alone: a product of 0.8 at 1 kHz gives x = 1.25. The list must not be empty.
    biquads[0].b0 *= x;
    biquads[0].b1 *= x;
    biquads[0].b2 *= x;
}

using LoudnessCommon::isUsableRate;

// Analog poles of the ITU-R 468 weighting in rad/s, one row per table rate:
// d0 and d9 real parts of real poles, (d1, d2) ... (d7, d8) real and imaginary
// parts of the four conjugate pairs.
constexpr double s_params[8][10] {
    { -1000000000.0, -809548984.0, 26623.0689, -72303.2305, 168573.681, -928308959.0, 50129.1467, -114663.481,
      5.60071178, -34599.6048 },
    { 1000000000.0, -96895.4058, 202600.013, -999997641.0, 260.731929, -999822726.0, 761.408275, -49863.8541,
      43683.9779, -36870.5296 },
    { -35967.7195, -125120407.0, 1029053.18, -43888.7425, -56416.9033, -38146.8869, 207267.065, -51281.2227,
      -41753.8757, -12667316.7 },
    { -999998463.0, -32307.4386, 68549.591, -30277.4176, 36270.2071, -57783.3353, 194354.407, -57783.3446,
      194354.391, -27079.1887 },
    { -23860.203, -21346.0602, 62341.7841, -24514.3613, 34247.5272, -126570.984, 235084.769, -999997113.0,
      931.68004, -999991806.0 },
    { -999949690.0, -24533.8133, 34335.3878, -999989194.0, 867.02857, -21076.3111, 62097.7623, -999947567.0,
      -7653.78207, -24010.4751 },
    { -24322.1931, -24150.3875, 34771.0748, -11464890.2, 4812.51632, -19676.4805, 61416.2983, -167584.443,
      6.86810719, 373063.935 },
    { -84156.2892, -19847.8034, 61862.8813, -17534253.1, -264.328673, -24667.1825, 35643.4511, -67271533.3,
      50242.8419, -25394.6972 },
};

// The stored values may carry either sign; poles always lie in the left half-plane.
double realPart (double d) { return -std::max (std::abs (d), 1e-9); }
// Gives only the positive half; the caller adds both signs to form a conjugate pair.
double imaginaryPart (double d) { return std::max (std::abs (d), 1e-9); }

// The second-order polynomial 1, -Re(r + q), Re(r q) of a pair of roots.
std::array<double, 3> pairPolynomial (Complex r, Complex q)
{
    // The sum and product of a conjugate pair, or of two real roots, are real, so taking the real
    // part drops nothing. Roots 1 and -1 give 1, 0, -1.
    return { 1.0, -(r + q).real(), (r * q).real() };
}
} // namespace

int nearestContourTableRow (double sampleRate) noexcept
{
    // The strict comparison below keeps the earlier row on a tie. A NaN or infinite rate never
    // compares as nearer, so it yields row 0.
    int row = 0;
    for (int i = 1; i < static_cast<int> (contourTableRates.size()); ++i)
        if (std::abs (sampleRate - contourTableRates[static_cast<std::size_t> (i)])
            < std::abs (sampleRate - contourTableRates[static_cast<std::size_t> (row)]))
            row = i;
    return row;
}

void AWeighting::initialize (int newChannels, double newSampleRate)
{
    if (newChannels <= 0 || ! isUsableRate (newSampleRate))
    {
        // No channels and no sections: an unusable request replaces the earlier design instead of
        // keeping it.
        LoudnessContourIIR::initialize (0, 0.0, {});
        return;
    }

    const double p1 = matchedPole (20.598997, newSampleRate);
    const double p2 = matchedPole (107.65265, newSampleRate);
    const double p3 = matchedPole (737.86223, newSampleRate);
    const double p4 = matchedPole (12194.217, newSampleRate);

    // Each 1, -2, 1 numerator is a double zero at z = 1, which blocks DC. p1 and p4 are double
    // poles, p2 and p3 single ones sharing a section.
    std::vector<Biquad> sections {
        { 1.0, -2.0, 1.0, -2.0 * p1, p1 * p1 },
        { 1.0, -2.0, 1.0, -(p2 + p3), p2 * p3 },
        { 1.0, 0.0, 0.0, -2.0 * p4, p4 * p4 },
    };
    normaliseAt1kHz (sections, newSampleRate);
    LoudnessContourIIR::initialize (newChannels, newSampleRate, sections);
}

void CWeighting::initialize (int newChannels, double newSampleRate)
{
    if (newChannels <= 0 || ! isUsableRate (newSampleRate))
    {
        LoudnessContourIIR::initialize (0, 0.0, {});
        return;
    }

    const double p1 = matchedPole (20.6, newSampleRate);
    const double p2 = matchedPole (12200.0, newSampleRate);

    // The A-weighting layout without its middle section: two zeros at DC over a double low pole,
    // then a double high pole.
    std::vector<Biquad> sections {
        { 1.0, -2.0, 1.0, -2.0 * p1, p1 * p1 },
        { 1.0, 0.0, 0.0, -2.0 * p2, p2 * p2 },
    };
    normaliseAt1kHz (sections, newSampleRate);
    LoudnessContourIIR::initialize (newChannels, newSampleRate, sections);
}

void ITU468::initialize (int newChannels, double newSampleRate)
{
    if (newChannels < 1 || ! isUsableRate (newSampleRate))
    {
        LoudnessContourIIR::initialize (0, 0.0, {});
        return;
    }

    // Only the choice of poles depends on the nearest table rate; the transform and the gain below
    // use the actual one.
    const auto& d = s_params[nearestContourTableRow (newSampleRate)];
    const Complex analog[10] {
        { realPart (d[0]), 0.0 },
        { realPart (d[1]), imaginaryPart (d[2]) },  { realPart (d[1]), -imaginaryPart (d[2]) },
        { realPart (d[3]), imaginaryPart (d[4]) },  { realPart (d[3]), -imaginaryPart (d[4]) },
        { realPart (d[5]), imaginaryPart (d[6]) },  { realPart (d[5]), -imaginaryPart (d[6]) },
        { realPart (d[7]), imaginaryPart (d[8]) },  { realPart (d[7]), -imaginaryPart (d[8]) },
        { realPart (d[9]), 0.0 },
    };

    // Bilinear transform at the actual rate, no pre-warping.
    const double twoFs = 2.0 * newSampleRate;
    // Negative real parts land inside the unit circle and keep the divisor from reaching zero. A
    // pole near -1e9 lands at about -0.9998 for 48000 Hz, where it almost cancels a zero at -1.
    Complex poles[10];
    for (int i = 0; i < 10; ++i)
        poles[i] = (twoFs + analog[i]) / (twoFs - analog[i]);

    // The analog zero at s = 0 lands on z = 1, the nine at infinity on z = -1.
    Complex zeros[10];
    zeros[0] = 1.0;
    for (int i = 1; i < 10; ++i)
        zeros[i] = -1.0;

    // Here e is z itself, not its inverse. With ten zeros and ten poles the powers of z cancel, so
    // the magnitude matches that of the cascade.
    const double w0 = twoPi * 6300.0 / newSampleRate;
    const Complex e (std::cos (w0), std::sin (w0));
    Complex h0 = 1.0;
    for (int i = 0; i < 10; ++i)
        h0 *= (e - zeros[i]) / (e - poles[i]);
    // The small addend keeps k finite when 6.3 kHz falls on a zero.
    const double k = 4.073802778041127 / (std::abs (h0) + 1e-30); // +12.2 dB at 6.3 kHz

    // Conjugates must stay together for real coefficients; the two real poles, 0 and 9, form the
    // remaining pair.
    static constexpr int polePairs[5][2] { { 0, 9 }, { 1, 2 }, { 3, 4 }, { 5, 6 }, { 7, 8 } };
    std::vector<Biquad> sections;
    sections.reserve (5);
    for (int i = 0; i < 5; ++i)
    {
        // The first section gets the zeros 1 and -1, the others a double zero at -1 (1, 2, 1).
        const auto num = pairPolynomial (zeros[2 * i], zeros[2 * i + 1]);
        const auto den = pairPolynomial (poles[polePairs[i][0]], poles[polePairs[i][1]]);
        const double g = i == 0 ? k : 1.0;
        sections.push_back ({ g * num[0], g * num[1], g * num[2], den[1], den[2] });
    }
    LoudnessContourIIR::initialize (newChannels, newSampleRate, sections);
}

LoudnessContourIIR::Biquad ECMA418::cookbookSection (const Section& section, double rate) noexcept
{
    // A is the square root of the linear gain, hence 40 rather than 20: 6 dB gives about 1.413,
    // and the full boost is A squared, about 1.995. At 0 dB, A is 1, numerator and denominator
    // match, and the section passes the signal unchanged.
    const double A = std::pow (10.0, section.gainDb / 40.0);
    const double w0 = twoPi * section.f0 / rate;
    const double c = std::cos (w0);
    const double alpha = std::sin (w0) / (2.0 * section.q);
    const double twoSqrtAAlpha = 2.0 * std::sqrt (A) * alpha;

    double b0, b1, b2, a0, a1, a2;
    switch (section.form)
    {
        case LowShelf:
            b0 = A * ((A + 1.0) - (A - 1.0) * c + twoSqrtAAlpha);
            b1 = 2.0 * A * ((A - 1.0) - (A + 1.0) * c);
            b2 = A * ((A + 1.0) - (A - 1.0) * c - twoSqrtAAlpha);
            a0 = (A + 1.0) + (A - 1.0) * c + twoSqrtAAlpha;
            a1 = -2.0 * ((A - 1.0) + (A + 1.0) * c);
            a2 = (A + 1.0) + (A - 1.0) * c - twoSqrtAAlpha;
            break;
        case HighShelf:
            b0 = A * ((A + 1.0) + (A - 1.0) * c + twoSqrtAAlpha);
            b1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * c);
            b2 = A * ((A + 1.0) + (A - 1.0) * c - twoSqrtAAlpha);
            a0 = (A + 1.0) - (A - 1.0) * c + twoSqrtAAlpha;
            a1 = 2.0 * ((A - 1.0) - (A + 1.0) * c);
            a2 = (A + 1.0) - (A - 1.0) * c - twoSqrtAAlpha;
            break;
        case Peaking:
        // Sharing this case leaves no form value with unset coefficients.
        default:
            b0 = 1.0 + alpha * A;
            b1 = -2.0 * c;
            b2 = 1.0 - alpha * A;
            a0 = 1.0 + alpha / A;
            a1 = -2.0 * c;
            a2 = 1.0 - alpha / A;
            break;
    }
    // Dividing by a0 gives the normalised form Biquad expects.
    return { b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0 };
}

void ECMA418::initialize (int newChannels, double newSampleRate)
{
    // Designed once per process, so that a set-up costs only a copy.
    static const auto biquadLists = [] {
        // Each row is designed at its table rate, not the stream's, so between table rates the
        // curve shifts in proportion: a 1000 Hz feature designed at 48000 Hz and run at 50000 Hz
        // sits near 1042 Hz. The first call does the design work and allocates.
        std::array<std::vector<Biquad>, tableRateCount> lists;
        for (std::size_t row = 0; row < tableRateCount; ++row)
            for (const auto& section : sectionLists[row])
                lists[row].push_back (cookbookSection (section, contourTableRates[row]));
        return lists;
    }();

    LoudnessContourIIR::initialize (newChannels, newSampleRate,
                                    biquadLists[static_cast<std::size_t> (nearestContourTableRow (newSampleRate))]);
}
