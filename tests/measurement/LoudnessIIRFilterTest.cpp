/*
 * Tests the loudness contour filters from two sides. Designed magnitudes are compared with
 * tabulated curves and reference points, and processed samples are compared with a plain
 * restatement of the recursions. The reference run takes its coefficients from the filter under
 * test, so it can only reveal processing errors; wrong coefficients have to show up in the
 * magnitude tests. A sine measurement then ties the two sides together. The other tests fix the
 * behaviour at the edges: empty set-ups, rejected arguments, frequencies outside the band and
 * sample rates between the table rows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "TestSignals.h"
#include "measurement/LoudnessIIRFilter.h"

namespace loudness_iir_filter_test
{
namespace
{
using Biquad = LoudnessContourIIR::Biquad;

// A kind missing here would escape the set-up, clamping, empty-filter, argument, extreme-input,
// recursion and sine tests, which loop over this list.
constexpr std::array<IIRContourType, 5> allKinds { IIR_CONTOUR_K_WEIGHTING, IIR_CONTOUR_ECMA418, IIR_CONTOUR_ITU468,
                                                   IIR_CONTOUR_A_WEIGHTING, IIR_CONTOUR_C_WEIGHTING };

// The enumerator's value is the index, so the names must stay in enum order. A value outside 0 to
// 4 would read past the array, which is why the empty-filter test, with its kind 7, prints the
// number instead.
std::string kindName (IIRContourType type)
{
    static const char* names[] { "K", "ECMA-418", "ITU-R 468", "A", "C" };
    return names[static_cast<int> (type)];
}

// The factor 20 is for amplitude ratios: 2.0 gives about 6.02 dB, and 0.0 gives minus infinity.
// Energy ratios need 10 instead, as in the sine test.
double toDb (double linear) { return 20.0 * std::log10 (linear); }

// Leaves normalize at its default, so the K-weighting keeps its natural gain at 1 kHz. Each caller
// gets a filter of its own and can process or reset it without disturbing another.
LoudnessIIRFilter makeFilter (IIRContourType type, int channels, double sampleRate)
{
    LoudnessIIRFilter filter;
    filter.initialize (type, channels, sampleRate);
    return filter;
}

// The section list of a cascade kind, null for the K-weighting.
const LoudnessContourIIR* contourOf (const LoudnessIIRFilter& filter)
{
    // The constexpr branch is needed because the address of an unrelated alternative would not
    // convert to the section-list pointer. The result points into the filter's variant, so it is
    // valid only while that filter lives and holds the same alternative.
    return std::visit (
        [] (const auto& f) -> const LoudnessContourIIR* {
            if constexpr (std::is_base_of_v<LoudnessContourIIR, std::decay_t<decltype (f)>>)
                return &f;
            else
                return nullptr;
        },
        filter.filter);
}

// The recursions exactly as defined: one frame, one channel, one section at a time.
std::vector<double> referenceOutput (const LoudnessIIRFilter& filter, int channels, const std::vector<float>& input,
                                     double scale)
{
    // Only coefficients are read from the filter, not its delay states, so a caller may compute
    // the expected output first and then process with the same filter.
    std::vector<double> output (input.size());
    const std::size_t frames = input.size() / static_cast<std::size_t> (channels);

    if (const auto* contour = contourOf (filter))
    {
        const auto& q = contour->getBiquads();
        // One state per channel and section, value-initialised, which stands for a filter that has
        // just been set up or reset.
        std::vector<std::vector<LoudnessContourIIR::State>> states (static_cast<std::size_t> (channels),
                                                                    std::vector<LoudnessContourIIR::State> (q.size()));
        for (std::size_t i = 0; i < frames; ++i)
            for (std::size_t c = 0; c < static_cast<std::size_t> (channels); ++c)
            {
                // The division comes before the first section, so with a scale of 2.5 a sample of
                // 0.5 enters as 0.2. Scaling the output instead would round differently and break
                // the bitwise comparison.
                double x = static_cast<double> (input[i * static_cast<std::size_t> (channels) + c]) / scale;
                for (std::size_t k = 0; k < q.size(); ++k)
                {
                    auto& s = states[c][k];
                    // The new w is formed from the two previous ones, and the output then uses all
                    // three. Since x is overwritten, it carries the result into the next section.
                    // Regrouping these terms could change the last bits that the recursion test
                    // compares.
                    const double w = x - q[k].a1 * s.w1 - q[k].a2 * s.w2;
                    x = q[k].b0 * w + q[k].b1 * s.w1 + q[k].b2 * s.w2;
                    // The shift has to follow the output, which still needs the old w1 and w2, and
                    // w2 must take w1 before w1 is replaced.
                    s.w2 = s.w1;
                    s.w1 = w;
                }
                output[i * static_cast<std::size_t> (channels) + c] = x;
            }
        return output;
    }

    // Reached only when there is no section list, so the variant has to hold the K-weighting here;
    // std::get throws std::bad_variant_access for any other alternative.
    const auto& k = std::get<KWeighting> (filter.filter);
    const auto& b = k.getNumerator();
    const auto& a = k.getDenominator();
    // Per channel, index 0 is the current value of the fourth-order recursion and indices 1 to 4
    // are the four before it, newest first.
    std::vector<std::array<double, 5>> s (static_cast<std::size_t> (channels), std::array<double, 5> {});
    for (std::size_t i = 0; i < frames; ++i)
        for (std::size_t c = 0; c < static_cast<std::size_t> (channels); ++c)
        {
            auto& v = s[c];
            // The leading denominator coefficient a[0] is left out, so the recursion relies on it
            // being 1.
            v[0] = static_cast<double> (input[i * static_cast<std::size_t> (channels) + c]) / scale - a[1] * v[1]
                 - a[2] * v[2] - a[3] * v[3] - a[4] * v[4];
            output[i * static_cast<std::size_t> (channels) + c] =
                b[0] * v[0] + b[1] * v[1] + b[2] * v[2] + b[3] * v[3] + b[4] * v[4];
            // The oldest value moves first. Starting with v[1] = v[0] would copy the current value
            // through the whole history.
            v[4] = v[3];
            v[3] = v[2];
            v[2] = v[1];
            v[1] = v[0];
        }
    return output;
}
} // namespace

TEST (LoudnessIIRFilterTest, ContourSingleSectionMagnitudeRecursionAndReset)
{
    LoudnessContourIIR contour;
    // With b0 = 1 and a1 = -0.5 each output is the input plus half the previous output. The gain
    // is therefore 1 / (1 - 0.5) = 2 at 0 Hz and 1 / (1 + 0.5) = 2/3 at half the sample rate.
    contour.initialize (2, 48000.0, { Biquad { 1.0, 0.0, 0.0, -0.5, 0.0 } });

    EXPECT_NEAR (contour.getMagnitude (0.0), 2.0, 1e-12);
    EXPECT_NEAR (contour.getMagnitude (24000.0), 2.0 / 3.0, 1e-12);

    // Two interleaved channels of three frames, each with a single impulse: the left 1 decays as
    // 1, 0.5, 0.25 and the right 2 as 2, 1, 0.5. Powers of two are exact in binary, so the outputs
    // can be compared without a tolerance.
    const float input[] { 1.0f, 2.0f, 0.0f, 0.0f, 0.0f, 0.0f };
    const double expected[] { 1.0, 2.0, 0.5, 1.0, 0.25, 0.5 };
    for (int pass = 0; pass < 2; ++pass)
    {
        double output[6] {};
        contour.processInterleaved (input, output, 3, 1.0);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ (output[i], expected[i]) << "pass " << pass << ", value " << i;
        // Without the reset the second pass would start from the left channel's remaining 0.25,
        // and its first output would be 1 + 0.125 = 1.125 instead of 1.
        contour.reset();
    }

    // One channel on its own runs through that channel's states only.
    const double right[] { 2.0, 0.0, 0.0 };
    double rightOut[3] {};
    contour.process (1, right, rightOut, 3, 1.0);
    EXPECT_EQ (rightOut[0], 2.0);
    EXPECT_EQ (rightOut[1], 1.0);
    EXPECT_EQ (rightOut[2], 0.5);
}

TEST (LoudnessIIRFilterTest, KWeightingIsThePublishedFilterAt48k)
{
    // The BS.1770 pre-filter and RLB high-pass at 48 kHz, multiplied out.
    const double pb[] { 1.53512485958697, -2.69169618940638, 1.19839281085285 };
    const double pa[] { 1.0, -1.69065929318241, 0.73248077421585 };
    const double rb[] { 1.0, -2.0, 1.0 };
    const double ra[] { 1.0, -1.99004745483398, 0.99007225036621 };
    double b[5] {}, a[5] {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
        {
            // Polynomial product: the terms of delay i and j add up at delay i + j, so two
            // second-order sections give five coefficients. For example b[1] = 1.53512485958697 *
            // -2 - 2.69169618940638, about -5.76195.
            b[i + j] += pb[i] * rb[j];
            a[i + j] += pa[i] * ra[j];
        }

    const auto filter = makeFilter (IIR_CONTOUR_K_WEIGHTING, 1, 48000.0);
    const auto& k = std::get<KWeighting> (filter.filter);
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_NEAR (k.getNumerator()[static_cast<std::size_t> (i)], b[i], 1e-6) << "b" << i;
        EXPECT_NEAR (k.getDenominator()[static_cast<std::size_t> (i)], a[i], 1e-6) << "a" << i;
    }
}

TEST (LoudnessIIRFilterTest, KWeightingNormalisation)
{
    auto filter = makeFilter (IIR_CONTOUR_K_WEIGHTING, 1, 48000.0);
    EXPECT_FALSE (filter.normalize);
    EXPECT_NEAR (toDb (filter.getMagnitude (1000.0)), 0.70, 0.01);

    // The flag takes effect through initializeFilter, which designs the filter again. The gain at
    // 1 kHz goes from about 1.084, the 0.70 dB above, to exactly 1 within rounding.
    filter.normalize = true;
    filter.initializeFilter();
    EXPECT_NEAR (filter.getMagnitude (1000.0), 1.0, 1e-12);
}

TEST (LoudnessIIRFilterTest, MagnitudeAtReferencePoints)
{
    struct Case
    {
        IIRContourType type;
        double sampleRate, frequency, expectedDb, toleranceDb;
    };
    // The A and C curves are pinned to 0 dB at 1 kHz whatever the rate, hence the 1e-10 there.
    // ITU-R 468 gets 0.05 dB at 1 kHz because its exact point is 6300 Hz, which the loop further
    // down holds to 1e-9.
    const Case cases[] {
        { IIR_CONTOUR_A_WEIGHTING, 48000.0, 1000.0, 0.0, 1e-10 },
        { IIR_CONTOUR_A_WEIGHTING, 48000.0, 10000.0, -1.4, 0.05 },
        { IIR_CONTOUR_A_WEIGHTING, 48000.0, 20000.0, -4.8, 0.05 },
        { IIR_CONTOUR_A_WEIGHTING, 44100.0, 1000.0, 0.0, 1e-10 },
        { IIR_CONTOUR_A_WEIGHTING, 96000.0, 1000.0, 0.0, 1e-10 },
        { IIR_CONTOUR_C_WEIGHTING, 48000.0, 1000.0, 0.0, 1e-10 },
        { IIR_CONTOUR_C_WEIGHTING, 48000.0, 10000.0, -3.3, 0.05 },
        { IIR_CONTOUR_C_WEIGHTING, 22050.0, 1000.0, 0.0, 1e-10 },
        { IIR_CONTOUR_C_WEIGHTING, 192000.0, 1000.0, 0.0, 1e-10 },
        { IIR_CONTOUR_ITU468, 48000.0, 31.5, -29.9, 0.05 },
        { IIR_CONTOUR_ITU468, 48000.0, 1000.0, 0.0, 0.05 },
        { IIR_CONTOUR_ITU468, 48000.0, 10000.0, 8.1, 0.05 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (toDb (makeFilter (c.type, 1, c.sampleRate).getMagnitude (c.frequency)), c.expectedDb,
                     c.toleranceDb)
            << kindName (c.type) << " at " << c.sampleRate << " Hz, " << c.frequency << " Hz";

    // ITU-R 468 is scaled at the actual rate, table rate or not.
    for (double rate : { 22050.0, 32000.0, 44100.0, 48000.0, 50000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
        EXPECT_NEAR (toDb (makeFilter (IIR_CONTOUR_ITU468, 1, rate).getMagnitude (6300.0)), 12.2, 1e-9) << rate;
}

TEST (LoudnessIIRFilterTest, ITU468FollowsTheStandardCurve)
{
    struct Point
    {
        double frequency, db;
    };
    const Point curve[] { { 31.5, -29.9 }, { 63, -23.9 },   { 100, -19.8 },   { 200, -13.8 },   { 400, -7.8 },
                          { 800, -1.9 },   { 1000, 0.0 },   { 2000, 5.6 },    { 3150, 9.0 },    { 4000, 10.5 },
                          { 5000, 11.7 },  { 6300, 12.2 },  { 7100, 12.0 },   { 8000, 11.4 },   { 9000, 10.1 },
                          { 10000, 8.1 },  { 12500, 0.0 },  { 14000, -5.3 },  { 16000, -11.7 }, { 20000, -22.2 } };
    struct Range
    {
        double sampleRate, highestHz;
    };
    // The upper limit keeps the comparison away from the end of the band. At 22050 Hz the band
    // ends at 11025 Hz and the points above 8000 Hz are left out; at 32000 Hz it ends at 16000 Hz
    // and the limit is 12500 Hz.
    const Range ranges[] { { 22050, 8000 },  { 32000, 12500 }, { 44100, 16000 },  { 48000, 16000 },
                           { 88200, 16000 }, { 96000, 16000 }, { 176400, 16000 }, { 192000, 16000 } };

    for (const auto& r : ranges)
    {
        const auto filter = makeFilter (IIR_CONTOUR_ITU468, 1, r.sampleRate);
        for (const auto& p : curve)
        {
            if (p.frequency <= r.highestHz)
            {
                EXPECT_NEAR (toDb (filter.getMagnitude (p.frequency)), p.db, 0.3)
                    << r.sampleRate << " Hz rate, " << p.frequency << " Hz";
            }
        }
    }
}

TEST (LoudnessIIRFilterTest, ECMA418MeetsTheTargetAtEveryTableRate)
{
    struct Point
    {
        double frequency, db;
    };
    const Point target[] { { 25, -22.29 },   { 31.5, -20.30 }, { 40, -18.28 },  { 50, -16.44 },  { 63, -14.58 },
                           { 80, -12.72 },   { 100, -11.09 },  { 125, -9.59 },  { 160, -8.10 },  { 200, -6.86 },
                           { 250, -5.68 },   { 315, -4.35 },   { 400, -2.81 },  { 500, -1.28 },  { 630, 0.23 },
                           { 800, 1.51 },    { 1000, 0.09 },   { 1250, -2.89 }, { 1600, -1.75 }, { 2000, 1.37 },
                           { 2500, 3.59 },   { 3150, 5.30 },   { 4000, 6.52 },  { 5000, 3.85 },  { 6300, -3.13 },
                           { 8000, -8.92 } };

    for (std::size_t row = 0; row < contourTableRates.size(); ++row)
    {
        // The rate table and the section lists are parallel, so one row index selects both. The
        // filter made at this rate is thus the one built from the list examined below.
        const double rate = contourTableRates[row];
        const auto filter = makeFilter (IIR_CONTOUR_ECMA418, 1, rate);
        for (const auto& p : target)
            EXPECT_NEAR (toDb (filter.getMagnitude (p.frequency)), p.db, 0.1) << rate << " Hz rate, " << p.frequency
                                                                              << " Hz";

        // Every list keeps its form: low shelf, 20 peaking sections in ascending
        // centre frequency, high shelf, all centres well inside the band.
        const auto& list = ECMA418::sectionLists[row];
        EXPECT_EQ (list.front().form, ECMA418::LowShelf) << rate;
        EXPECT_EQ (list.back().form, ECMA418::HighShelf) << rate;
        for (std::size_t i = 1; i + 1 < list.size(); ++i)
        {
            EXPECT_EQ (list[i].form, ECMA418::Peaking) << rate << " section " << i;
            // Index 0 is the low shelf, which takes no part in the ordering, so the first
            // comparison is between sections 1 and 2. Equal centre frequencies are accepted.
            if (i > 1)
            {
                EXPECT_LE (list[i - 1].f0, list[i].f0) << rate << " section " << i;
            }
        }
        for (const auto& s : list)
        {
            EXPECT_GT (s.f0, 0.0) << rate;
            // At 48000 Hz the limit is 23520 Hz, just below half the rate.
            EXPECT_LT (s.f0, 0.49 * rate) << rate;
            EXPECT_GT (s.q, 0.0) << rate;
        }
    }
}

TEST (LoudnessIIRFilterTest, RatesBetweenTableRowsUseTheNearestRow)
{
    // Row 3 is the 48000 Hz row, 2000 Hz away. In the tie below both neighbours are 1950 Hz away
    // and the lower row wins.
    EXPECT_EQ (nearestContourTableRow (50000.0), 3);
    EXPECT_EQ (nearestContourTableRow (46050.0), 2); // equally far from 44100 and 48000

    struct Case
    {
        double sampleRate, tableRate;
    };
    for (const Case& c : { Case { 50000.0, 48000.0 }, Case { 46050.0, 44100.0 } })
    {
        // ECMA-418 takes the row's sections as they are.
        const auto ecma = makeFilter (IIR_CONTOUR_ECMA418, 1, c.sampleRate);
        const auto ecmaRow = makeFilter (IIR_CONTOUR_ECMA418, 1, c.tableRate);
        const auto& got = contourOf (ecma)->getBiquads();
        const auto& want = contourOf (ecmaRow)->getBiquads();
        ASSERT_EQ (got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i)
        {
            // Exact equality is intended: both filters are built from the same row by the same
            // arithmetic, so any difference would mean that the actual rate had entered the
            // design.
            EXPECT_EQ (got[i].b0, want[i].b0);
            EXPECT_EQ (got[i].b1, want[i].b1);
            EXPECT_EQ (got[i].b2, want[i].b2);
            EXPECT_EQ (got[i].a1, want[i].a1);
            EXPECT_EQ (got[i].a2, want[i].a2);
        }
        // The filter still reports the actual rate. The same coefficients run at 50000 Hz stretch
        // the curve in frequency by 50000 / 48000, about 4 percent.
        EXPECT_EQ (contourOf (ecma)->getSampleRate(), c.sampleRate);

        // ITU-R 468 takes the row's analog poles but transforms them at the actual rate.
        const auto itu = makeFilter (IIR_CONTOUR_ITU468, 1, c.sampleRate);
        const auto ituRow = makeFilter (IIR_CONTOUR_ITU468, 1, c.tableRate);
        // A pole coefficient that differs from the row's shows that the transform used the actual
        // rate, while the level at 1 kHz stays within 0.1 dB because the analog poles are shared.
        EXPECT_NE (contourOf (itu)->getBiquads()[1].a1, contourOf (ituRow)->getBiquads()[1].a1);
        EXPECT_NEAR (toDb (itu.getMagnitude (1000.0)), toDb (ituRow.getMagnitude (1000.0)), 0.1);
    }
}

TEST (LoudnessIIRFilterTest, FrequencyIsClampedToTheBand)
{
    for (auto type : allKinds)
    {
        const auto filter = makeFilter (type, 1, 48000.0);
        // Equality is exact because both calls evaluate the same clamped frequency: -100 Hz
        // becomes 0 Hz, and 30000 Hz becomes 24000 Hz, half the rate.
        EXPECT_EQ (filter.getMagnitude (-100.0), filter.getMagnitude (0.0)) << kindName (type);
        EXPECT_EQ (filter.getMagnitude (30000.0), filter.getMagnitude (24000.0)) << kindName (type);
    }
}

TEST (LoudnessIIRFilterTest, SetUpStoresKindChannelsAndRate)
{
    // A default-constructed filter already counts as K-weighting, but with no channels. The loop
    // then reuses this one object, so each pass also checks that a new kind replaces the previous
    // one.
    LoudnessIIRFilter filter;
    EXPECT_EQ (filter.getType(), IIR_CONTOUR_K_WEIGHTING);
    EXPECT_EQ (filter.getChannels(), 0);

    for (auto type : allKinds)
    {
        filter.initialize (type, 3, 44100.0);
        EXPECT_EQ (filter.getType(), type);
        EXPECT_EQ (filter.getChannels(), 3);
        EXPECT_EQ (filter.sampleRate, 44100.0);
        EXPECT_FALSE (filter.normalize);
    }
}

TEST (LoudnessIIRFilterTest, EmptyFilterWritesNothing)
{
    // The kind is an int here so that the table can also hold a number that is not one of the five
    // enumerators.
    struct Case
    {
        int type, channels;
        double sampleRate;
    };
    std::vector<Case> cases;
    for (auto type : allKinds)
    {
        cases.push_back ({ type, 0, 48000.0 });
        cases.push_back ({ type, 1, 0.0 });
        cases.push_back ({ type, 1, -48000.0 });
        // NaN needs its own case: every ordered comparison with it is false, so a test such as
        // rate <= 0 would let it through.
        cases.push_back ({ type, 1, std::numeric_limits<double>::quiet_NaN() });
    }
    cases.push_back ({ 7, 1, 48000.0 }); // no such kind

    const std::vector<float> input (16, 0.5f);
    for (const auto& c : cases)
    {
        auto filter = makeFilter (static_cast<IIRContourType> (c.type), c.channels, c.sampleRate);
        filter.reset();
        // The marker 123.0 separates output that was left alone from output that was filled with
        // zeros.
        std::vector<double> output (16, 123.0);
        filter.process (input.data(), output.data(), 16, 1.0);
        for (double v : output)
            EXPECT_EQ (v, 123.0) << "kind " << c.type << ", " << c.channels << " channels, " << c.sampleRate << " Hz";
        // An empty filter reports unity gain, 0 dB, rather than zero.
        EXPECT_EQ (filter.getMagnitude (1000.0), 1.0) << "kind " << c.type;
    }
}

TEST (LoudnessIIRFilterTest, InvalidProcessArgumentsWriteNothing)
{
    const std::vector<float> input (8, 0.5f);
    for (auto type : allKinds)
    {
        auto filter = makeFilter (type, 1, 48000.0);
        std::vector<double> output (8, 123.0);
        // One argument is invalid per call: a zero scale, which would divide by zero, then an
        // empty count, a negative count, and a null input or output.
        filter.process (input.data(), output.data(), 8, 0.0);
        filter.process (input.data(), output.data(), 0, 1.0);
        filter.process (input.data(), output.data(), -4, 1.0);
        filter.process (nullptr, output.data(), 8, 1.0);
        filter.process (input.data(), nullptr, 8, 1.0);
        for (double v : output)
            EXPECT_EQ (v, 123.0) << kindName (type);

        // None of those calls touched the state.
        std::vector<double> first (8), second (8);
        // Had a rejected call advanced the recursion, this first run would start from leftover
        // state and differ from the second, which starts after a reset.
        filter.process (input.data(), first.data(), 8, 1.0);
        filter.reset();
        filter.process (input.data(), second.data(), 8, 1.0);
        EXPECT_EQ (first, second) << kindName (type);
    }
}

TEST (LoudnessIIRFilterTest, FiniteAt48kForExtremeInput)
{
    std::vector<float> input (128);
    // Signs and sizes change on periods of 3 and 5: sample 0 is +FLT_MAX, sample 1 is -FLT_MAX /
    // 2, sample 5 is -FLT_MAX. These values, about 3.4e38, lie far below the double limit of about
    // 1.8e308, so a stable recursion in double has ample headroom.
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = (i % 3 == 0 ? FLT_MAX : -FLT_MAX) * (i % 5 == 0 ? 1.0f : 0.5f);

    for (auto type : allKinds)
    {
        auto filter = makeFilter (type, 1, 48000.0);
        for (double f : { 50.0, 1000.0, 10000.0 })
            EXPECT_TRUE (std::isfinite (filter.getMagnitude (f))) << kindName (type) << " " << f;
        std::vector<double> output (input.size());
        filter.process (input.data(), output.data(), static_cast<int> (input.size()), 1.0);
        for (double v : output)
            ASSERT_TRUE (std::isfinite (v)) << kindName (type);
    }
}

// Processing in any block sizes, with any channel count, gives bit for bit the
// recursion as defined; after reset the same input gives the same output.
TEST (LoudnessIIRFilterTest, ProcessingIsTheDefinedRecursionBitForBit)
{
    // Uneven sizes make the states carry over at many different positions. One round covers 373
    // frames, so the roughly 882 frames of a run take two rounds, then blocks of 1, 7 and 64, and
    // a last one cut short by std::min.
    const int blockSizes[] { 1, 7, 64, 300, 1 };
    for (auto type : allKinds)
        for (int channels : { 1, 2, 3, 5 })
            for (double scale : { 1.0, 2.5 })
            {
                const auto input = testsignals::noise (channels, 44100.0, 0.02, 0.9, 17u);
                const int frames = static_cast<int> (input.size()) / channels;
                auto filter = makeFilter (type, channels, 44100.0);
                const auto expected = referenceOutput (filter, channels, input, scale);

                std::vector<double> output (input.size());
                for (int start = 0, b = 0; start < frames; ++b)
                {
                    const int n = std::min (blockSizes[b % 5], frames - start);
                    // Positions are counted in frames but the buffers are interleaved, hence the
                    // multiplication by the channel count.
                    filter.process (input.data() + start * channels, output.data() + start * channels, n, scale);
                    start += n;
                }
                ASSERT_EQ (output, expected) << kindName (type) << ", " << channels << " channels, scale " << scale;

                filter.reset();
                std::vector<double> again (input.size());
                // The second run takes the whole signal in one call, so it checks the reset and a
                // single large block together.
                filter.process (input.data(), again.data(), frames, scale);
                ASSERT_EQ (again, expected) << kindName (type) << ", " << channels << " channels after reset";
            }
}

// The steady-state gain of a processed sine agrees with the designed magnitude.
TEST (LoudnessIIRFilterTest, SineGainMatchesMagnitude)
{
    for (double rate : { 44100.0, 48000.0 })
        for (double frequency : { 1000.0, 6300.0 })
            for (auto type : allKinds)
            {
                const auto input = testsignals::sine (1, rate, frequency, -6.0, 1.5);
                auto filter = makeFilter (type, 1, rate);
                std::vector<double> output (input.size());
                filter.process (input.data(), output.data(), static_cast<int> (input.size()), 1.0);

                // Measure the last half second, after every transient has died away.
                const std::size_t start = input.size() - static_cast<std::size_t> (rate / 2.0);
                // Half a second holds 500 cycles at 1000 Hz and 3150 at 6300 Hz. Whole cycles keep
                // the phase shift of the filter from biasing the energy ratio.
                double inEnergy = 0.0, outEnergy = 0.0;
                for (std::size_t i = start; i < input.size(); ++i)
                {
                    inEnergy += static_cast<double> (input[i]) * static_cast<double> (input[i]);
                    outEnergy += output[i] * output[i];
                }
                // These are energies, so the factor is 10, while toDb applies 20 to the amplitude
                // gain; both give the same decibel value.
                EXPECT_NEAR (10.0 * std::log10 (outEnergy / inEnergy), toDb (filter.getMagnitude (frequency)), 0.01)
                    << kindName (type) << " at " << rate << " Hz, " << frequency << " Hz";
            }
}
} // namespace loudness_iir_filter_test
