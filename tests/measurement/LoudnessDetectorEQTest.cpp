/*
 * Checks the detector equaliser through its public calls: settings go in through setParams, audio
 * goes through processPrePost, and results are read back as section coefficients, filter states,
 * magnitudes and samples. makeEqualiser builds the object under test and calls initialize before
 * setParams, because a design needs the sample rate. pre is the trimmed input and post is the same
 * signal after the filters, so comparing the two isolates the filtering. Expected values come from
 * Butterworth theory and decibel arithmetic, not from stored output.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "TestSignals.h"
#include "measurement/LoudnessDetectorEQ.h"

namespace loudness_detector_eq_test
{
namespace
{
using Params = LoudnessDetectorEQ::Params;

constexpr double rate = 48000.0;
// 1 / sqrt (2), about -3.01 dB: the gain of a Butterworth filter of any order at its cut-off.
constexpr double halfPower = 0.70710678118654752;

double toDb (double gain) { return 20.0 * std::log10 (gain); }

// The comparison is exact, so a section that only comes close to unity still counts as a filter.
// The states s1 and s2 play no part.
bool isIdentity (const LoudnessDetectorEQ::Section& s)
{
    return s.b0 == 1.0f && s.b1 == 0.0f && s.b2 == 0.0f && s.a1 == 0.0f && s.a2 == 0.0f;
}

// Q of a high- or low-pass section designed at a quarter of the sample rate,
// where cos w = 0 and so a2 = (1 - a) / (1 + a) with a = 1 / (2Q).
double qAtQuarterRate (const LoudnessDetectorEQ::Section& s)
{
    // From the formula above, 1 + a2 = 2 / (1 + a) and 1 - a2 = 2a / (1 + a), so their ratio is 1
    // / a = 2Q and half of it is Q. For Q = 1, a = 0.5 and a2 = 1/3, which gives (4/3) / (4/3) =
    // 1.
    return (1.0 + s.a2) / (2.0 * (1.0 - s.a2));
}

// The order matters: setParams clamps and designs against the rate that initialize has set. A rate
// of 0 is allowed and leaves the equaliser without a design.
LoudnessDetectorEQ makeEqualiser (const Params& p, double sampleRate = rate, int channels = 1, int block = 64)
{
    LoudnessDetectorEQ eq;
    eq.initialize (channels, sampleRate, block);
    eq.setParams (p);
    return eq;
}

// Gain of post against the input for a steady sine, over the second half of one second.
double measuredGainDb (LoudnessDetectorEQ& eq, double frequency)
{
    // One second gives 48000 samples, or exactly 100 blocks of 480. The caller has to initialise
    // the equaliser for blocks of at least that size.
    const auto input = testsignals::sine (1, rate, frequency, 0.0, 1.0);
    constexpr int block = 480;
    double inEnergy = 0.0, outEnergy = 0.0;
    for (size_t start = 0; start + block <= input.size(); start += block)
    {
        const auto [pre, post] = eq.processPrePost (0, input.data() + start, block);
        // The skip comes after processing so that the first 50 blocks still run through the
        // filters. Their start-up transient has then died away before any energy is counted.
        if (start < input.size() / 2)
            continue;
        for (int i = 0; i < block; ++i)
        {
            inEnergy += (double) pre[i] * pre[i];
            outEnergy += (double) post[i] * post[i];
        }
    }
    // These are energies, hence 10 and not 20 in front of the logarithm: a ratio of 0.5 reads
    // -3.01 dB. A trim would cancel out, as pre carries it too.
    return 10.0 * std::log10 (outEnergy / inEnergy);
}
} // namespace

TEST (LoudnessDetectorEQ, EverythingOffPassesTheInputPointerThrough)
{
    auto eq = makeEqualiser (Params {});
    const auto input = testsignals::sine (1, rate, 1000.0, -6.0, 0.01);

    const auto [pre, post] = eq.processPrePost (0, input.data(), 64);
    EXPECT_EQ (pre, input.data());
    EXPECT_EQ (post, input.data());

    // A null input comes back as null on both sides, with nothing read from it.
    const auto [nullPre, nullPost] = eq.processPrePost (0, nullptr, 64);
    EXPECT_EQ (nullPre, nullptr);
    EXPECT_EQ (nullPost, nullptr);
}

TEST (LoudnessDetectorEQ, TrimOfSixDecibelsDoublesPreAndPost)
{
    Params p;
    // 10^(6.0206 / 20) is 2.0000, so the expected samples are simply twice the input.
    p.trim = 6.0206f;
    auto eq = makeEqualiser (p);
    const auto input = testsignals::sine (1, rate, 1000.0, -6.0, 0.01);

    const auto [pre, post] = eq.processPrePost (0, input.data(), 64);
    // The input is const, so trimmed samples must land in another buffer. Were the pointers equal,
    // the loop below would compare the input with itself.
    ASSERT_NE (pre, input.data());
    for (int i = 0; i < 64; ++i)
    {
        EXPECT_NEAR (pre[i], 2.0f * input[(size_t) i], 1.0e-5f);
        EXPECT_NEAR (post[i], 2.0f * input[(size_t) i], 1.0e-5f);
    }
}

TEST (LoudnessDetectorEQ, FrequenciesAreClampedAndOrdered)
{
    struct Case
    {
        double sampleRate;
        float lowPass, highPass;
        float expectedLowPass, expectedHighPass;
        bool lowPassOn = true, highPassOn = true;
    };
    // The ceiling follows the rate: 0.98 * 24000 = 23520 Hz at 48 kHz and 0.98 * 4000 = 3920 Hz at
    // 8 kHz. The swap applies only when both filters are on, which the last two rows check one
    // filter at a time.
    const Case cases[] {
        { 48000.0, 30000.0f, 5.0f, 23520.0f, 20.0f }, // 0.98 of Nyquist, 20 Hz floor
        { 48000.0, 200.0f, 5000.0f, 5000.0f, 200.0f }, // high-pass above low-pass is swapped
        { 8000.0, 30000.0f, 100.0f, 3920.0f, 100.0f },
        { 0.0, 30000.0f, 5.0f, 30000.0f, 5.0f },      // without a rate nothing is clamped
        // A filter that is off bounds nothing: the other keeps its own frequency.
        { 48000.0, 500.0f, 4000.0f, 500.0f, 4000.0f, false, true },
        { 48000.0, 500.0f, 4000.0f, 500.0f, 4000.0f, true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.sampleRate << " Hz, low-pass " << c.lowPass << (c.lowPassOn ? "" : " (off)")
                                         << ", high-pass " << c.highPass << (c.highPassOn ? "" : " (off)"));
        Params p;
        p.lowPassEnabled = c.lowPassOn;
        p.highPassEnabled = c.highPassOn;
        p.lowPassFreq = c.lowPass;
        p.highPassFreq = c.highPass;
        const auto eq = makeEqualiser (p, c.sampleRate);

        EXPECT_FLOAT_EQ (eq.getLowPassFrequency(), c.expectedLowPass);
        EXPECT_FLOAT_EQ (eq.getHighPassFrequency(), c.expectedHighPass);

        if (c.sampleRate > 0.0)
        {
            // Each Butterworth filter is 3 dB down at the frequency it was designed at.
            if (c.lowPassOn)
            {
                // getMagnitude covers the whole chain, so the tolerance also has to absorb the
                // slight loss from the other filter at this frequency.
                EXPECT_NEAR (eq.getMagnitude (c.expectedLowPass), halfPower, 0.01);
            }
            if (c.highPassOn)
            {
                EXPECT_NEAR (eq.getMagnitude (c.expectedHighPass), halfPower, 0.01);
            }
        }
        else
        {
            // With no rate there is nothing to design against, so setParams stores the frequencies
            // and leaves the counter at 0.
            EXPECT_EQ (eq.getDesignCount(), 0);
        }
    }
}

TEST (LoudnessDetectorEQ, SlopesGiveButterworthSections)
{
    struct Case
    {
        int slope;
        bool firstOrder;
        // Expected Q values in slot order, lowest first. Slots past the end of the list must be
        // identities.
        std::vector<double> qs;
    };
    // Slopes 0 to 5 stand for orders 1, 2, 3, 4, 6 and 8. Each pole pair has Q = 1 / (2 cos t):
    // for order 4, t is 22.5 and 67.5 degrees, giving 0.5412 and 1.3066. Odd orders add a
    // first-order section. The values 9 and -1 lie outside the range and fall back to first order.
    const Case cases[] {
        { 0, true, {} },
        { 1, false, { 0.7071 } },
        { 2, true, { 1.0 } },
        { 3, false, { 0.5412, 1.3066 } },
        { 4, false, { 0.5176, 0.7071, 1.9319 } },
        { 5, false, { 0.5098, 0.6013, 0.9000, 2.5629 } },
        { 9, true, {} },
        { -1, true, {} },
    };

    for (const auto& c : cases)
    {
        for (const bool highPass : { true, false })
        {
            SCOPED_TRACE (testing::Message() << "slope " << c.slope << (highPass ? " high-pass" : " low-pass"));
            Params p;
            p.highPassEnabled = highPass;
            p.lowPassEnabled = ! highPass;
            // qAtQuarterRate holds only at this frequency, 12 kHz here, so both filters are set to
            // it whichever one is on.
            p.highPassFreq = p.lowPassFreq = (float) rate / 4.0f;
            p.highPassSlope = p.lowPassSlope = c.slope;
            const auto eq = makeEqualiser (p);

            // Each filter owns a run of slots: its first-order section, then
            // maxSecondOrderSections second-order ones. That is why the loops below index from
            // this slot.
            const int first = highPass ? LoudnessDetectorEQ::highPassFirstOrderSlot : LoudnessDetectorEQ::lowPassFirstOrderSlot;
            const int other = highPass ? LoudnessDetectorEQ::lowPassFirstOrderSlot : LoudnessDetectorEQ::highPassFirstOrderSlot;

            EXPECT_EQ (! isIdentity (eq.getSection (0, first)), c.firstOrder);
            for (int k = 0; k < LoudnessDetectorEQ::maxSecondOrderSections; ++k)
            {
                const auto& s = eq.getSection (0, first + 1 + k);
                if (k < (int) c.qs.size())
                    EXPECT_NEAR (qAtQuarterRate (s), c.qs[(size_t) k], 1.0e-4) << "section " << k;
                else
                    EXPECT_TRUE (isIdentity (s)) << "section " << k;
            }
            // The bound is inclusive because the run has one slot more than the second-order
            // count, namely the first-order slot at k = 0.
            for (int k = 0; k <= LoudnessDetectorEQ::maxSecondOrderSections; ++k)
                EXPECT_TRUE (isIdentity (eq.getSection (0, other + k)));
            EXPECT_TRUE (isIdentity (eq.getSection (0, LoudnessDetectorEQ::midBandSlot)));

            // The count covers second-order sections only, so slope 0 reports 0 although its
            // first-order section is active.
            EXPECT_EQ (highPass ? eq.getHighPassSections() : eq.getLowPassSections(), (int) c.qs.size());
            // At the cut-off a second-order section has a gain equal to its Q, so the product must
            // be 0.7071 for every slope: 0.5412 * 1.3066 for order 4, or 0.7071 * 1.0 for order 3.
            EXPECT_NEAR (eq.getMagnitude (rate / 4.0), halfPower, 1.0e-4);
        }
    }
}

TEST (LoudnessDetectorEQ, HighPassOfFourthOrderMeasuredWithSines)
{
    Params p;
    p.highPassEnabled = true;
    p.highPassFreq = 1000.0f;
    p.highPassSlope = 3; // 24 dB/oct

    struct Case
    {
        double frequency, expectedDb, tolerance;
    };
    // A fourth-order high-pass loses 10 log10 (1 + (fc / f)^8) dB. One octave below the cut-off
    // that is 10 log10 (257) = 24.1 dB, and two octaves above it practically nothing.
    const Case cases[] { { 1000.0, -3.01, 0.1 }, { 500.0, -24.1, 0.3 }, { 4000.0, 0.0, 0.1 } };

    for (const auto& c : cases)
    {
        // A fresh equaliser for each frequency keeps the filter states of the previous sine out of
        // the measurement. The block size matches the 480 samples that measuredGainDb sends.
        auto eq = makeEqualiser (p, rate, 1, 480);
        EXPECT_NEAR (measuredGainDb (eq, c.frequency), c.expectedDb, c.tolerance) << c.frequency << " Hz";
        EXPECT_NEAR (toDb (eq.getMagnitude (c.frequency)), c.expectedDb, c.tolerance) << c.frequency << " Hz";
    }
}

TEST (LoudnessDetectorEQ, MidBandShapes)
{
    struct Case
    {
        int shape;
        float gain;
        double probe, expectedDb;
    };
    // The probes sit at the centre for the bell and band-pass, and far out on either side for the
    // shelves, where the gain has settled at its full value or at 0 dB.
    const Case cases[] {
        { 0, 6.0f, 1000.0, 6.0 },   { 0, 6.0f, 20.0, 0.0 },      // bell
        { 1, 6.0f, 20.0, 6.0 },     { 1, 6.0f, 20000.0, 0.0 },   // low shelf
        { 2, 6.0f, 20000.0, 6.0 },  { 2, 6.0f, 20.0, 0.0 },      // high shelf
        { 3, 6.0206f, 1000.0, 6.0206 }, { 3, 0.0f, 1000.0, 0.0 }, // band-pass: gain applied after the band
        { 7, -6.0f, 1000.0, -6.0 },                                // unknown shapes are bells
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "shape " << c.shape << ", gain " << c.gain << ", probe " << c.probe);
        Params p;
        p.midBandEnabled = true;
        p.midBandShape = c.shape;
        p.midBandGain = c.gain;
        p.midBandFreq = 1000.0f;
        p.midBandQ = 0.707f;
        const auto eq = makeEqualiser (p);
        EXPECT_NEAR (toDb (eq.getMagnitude (c.probe)), c.expectedDb, 0.15);
    }
}

TEST (LoudnessDetectorEQ, MidBandWithoutGainFiltersOnlyAsBandPass)
{
    const auto input = testsignals::sine (1, rate, 100.0, -6.0, 0.01);
    Params p;
    p.midBandEnabled = true;
    p.midBandGain = 0.0f;

    p.midBandShape = DETECTOR_EQ_MID_BAND_SHAPE_BELL;
    auto bell = makeEqualiser (p);
    // A bell at 0 dB would change nothing, so its slot stays an identity and the samples can be
    // compared exactly below.
    EXPECT_TRUE (isIdentity (bell.getSection (0, LoudnessDetectorEQ::midBandSlot)));
    const auto [bellPre, bellPost] = bell.processPrePost (0, input.data(), 64);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ (bellPost[i], bellPre[i]);

    p.midBandShape = DETECTOR_EQ_MID_BAND_SHAPE_BAND_PASS;
    auto bandPass = makeEqualiser (p);
    EXPECT_FALSE (isIdentity (bandPass.getSection (0, LoudnessDetectorEQ::midBandSlot)));
    EXPECT_LT (bandPass.getMagnitude (100.0), 0.2); // a decade below the centre
    const auto [bandPre, bandPost] = bandPass.processPrePost (0, input.data(), 64);
    double difference = 0.0;
    for (int i = 0; i < 64; ++i)
        difference += std::abs (bandPost[i] - bandPre[i]);
    // Over 64 samples this asks for an average change above 1/64 per sample, far more than
    // rounding could produce.
    EXPECT_GT (difference, 1.0);
}

TEST (LoudnessDetectorEQ, DesignsOnlyOnChangeAndKeepsFilterStates)
{
    Params p;
    p.highPassEnabled = true;
    p.highPassFreq = 1000.0f;
    auto eq = makeEqualiser (p);
    EXPECT_EQ (eq.getDesignCount(), 1);

    eq.setParams (p);
    EXPECT_EQ (eq.getDesignCount(), 1);

    auto nearlySame = p;
    nearlySame.trim = 5.0e-7f; // within the change tolerance
    nearlySame.midBandGain = -5.0e-7f;
    eq.setParams (nearlySame);
    EXPECT_EQ (eq.getDesignCount(), 1);

    const auto input = testsignals::sine (1, rate, 300.0, 0.0, 0.01);
    eq.processPrePost (0, input.data(), 64);
    // A copy, not a reference, because the next setParams rewrites the section in place.
    const auto before = eq.getSection (0, 1);
    // Without this check, the later comparison of states could pass on two zeros.
    ASSERT_NE (before.s1, 0.0f);

    p.highPassFreq = 1100.0f;
    eq.setParams (p);
    EXPECT_EQ (eq.getDesignCount(), 2);
    const auto after = eq.getSection (0, 1);
    EXPECT_NE (after.b0, before.b0);
    EXPECT_EQ (after.s1, before.s1); // a redesign does not restart the filter
    EXPECT_EQ (after.s2, before.s2);

    eq.clearFilterMemories();
    const auto cleared = eq.getSection (0, 1);
    EXPECT_EQ (cleared.s1, 0.0f);
    EXPECT_EQ (cleared.s2, 0.0f);
    // Clearing drops the states but keeps the coefficients, so no new design is needed afterwards.
    EXPECT_EQ (cleared.b0, after.b0);

    // initialize forces the next setParams to design, even with the same record.
    eq.initialize (1, 96000.0, 64);
    EXPECT_GT (std::abs (eq.getMagnitude (1100.0) - halfPower), 0.01); // still the 48 kHz design
    eq.setParams (p);
    // initialize does not reset the counter, so this is the third design in all. The old
    // coefficients read at 96 kHz had moved the cut-off from 1100 to about 2200 Hz.
    EXPECT_EQ (eq.getDesignCount(), 3);
    EXPECT_NEAR (eq.getMagnitude (1100.0), halfPower, 1.0e-3);
}

TEST (LoudnessDetectorEQ, ClampsSettingsAndGuardsChannels)
{
    struct Case
    {
        float q, mix, expectedQ, expectedMix;
    };
    // Q is held to 0.2 to 20 and mix to 0 to 1. The last row lies inside both ranges and must come
    // back unchanged.
    const Case cases[] { { 0.01f, 1.5f, 0.2f, 1.0f }, { 50.0f, -0.5f, 20.0f, 0.0f }, { 2.0f, 0.25f, 2.0f, 0.25f } };
    for (const auto& c : cases)
    {
        Params p;
        p.midBandQ = c.q;
        p.mix = c.mix;
        const auto eq = makeEqualiser (p);
        EXPECT_FLOAT_EQ (eq.getParams().midBandQ, c.expectedQ);
        EXPECT_FLOAT_EQ (eq.getMix(), c.expectedMix);
    }

    Params p;
    p.highPassEnabled = true;
    p.trim = 6.0206f;
    auto eq = makeEqualiser (p, rate, 1, 16);
    // Asks for 256 samples from an equaliser set up for blocks of 16, and must still get a buffer.
    EXPECT_NE (eq.getMixBuffer (256), nullptr);

    // A channel beyond the set-up count has no sections: post is the trimmed input.
    const auto input = testsignals::sine (1, rate, 300.0, -6.0, 0.01);
    const auto [pre, post] = eq.processPrePost (3, input.data(), 64);
    // Compares pointers: although the high-pass is on, this channel has nothing to run it with, so
    // both results are one buffer.
    EXPECT_EQ (pre, post);
    EXPECT_NEAR (pre[10], 2.0f * input[10], 1.0e-5f);
}
} // namespace loudness_detector_eq_test
