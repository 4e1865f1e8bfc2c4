/*
 * Feeds synthetic signals to the loudness meter and compares its readings with values worked out
 * from the signal, with a second meter or with the meter's own earlier readings. A helper splits
 * interleaved audio into blocks and hands them over channel by channel, with a callback after each
 * complete block for tests that follow a reading over time. Tests usually initialize the meter,
 * then adjust its public fields, then feed it. Silence and absent measurements both read as minus
 * infinity, so finiteness checks guard several comparisons that would otherwise hold for a meter
 * that measured nothing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "TestSignals.h"
#include "measurement/LoudnessMeter.h"

#include "AllocationCount.h"

namespace loudness_meter_test
{
namespace
{
using testsignals::Segment;

constexpr double rate = 48000.0;
// At 48 kHz a block lasts about 10.7 ms, so one second is 93 full blocks and a remainder of 384
// samples.
constexpr int block = 512;
// The reading for silence and for anything not measured. It can be compared with ==, since two
// infinities of the same sign are equal.
constexpr float none = -std::numeric_limits<float>::infinity();
constexpr auto allTypes = LOUDNESS_TYPE_COUNT; // initialize's "every type"

LoudnessWindowType typeAt (int t) { return static_cast<LoudnessWindowType> (t); }

// Feeds interleaved frames block by block, one channel at a time, and calls
// onBlock after every block.
template <typename OnBlock>
void feed (LoudnessMeter& meter, const std::vector<float>& frames, int channels, OnBlock&& onBlock)
{
    // Each channel receives its part of a block before the callback runs, so readings taken there
    // see the same time span on all channels. The last block is shorter when the length is not a
    // multiple of 512, and a trailing incomplete frame is dropped by the division.
    const auto n = static_cast<std::size_t> (channels);
    const std::size_t total = frames.size() / n;
    std::vector<float> one (block);
    for (std::size_t pos = 0; pos < total; pos += block)
    {
        const auto count = std::min<std::size_t> (block, total - pos);
        for (std::size_t c = 0; c < n; ++c)
        {
            for (std::size_t i = 0; i < count; ++i)
                one[i] = frames[(pos + i) * n + c];
            meter.addSamples (static_cast<int> (c), one.data(), static_cast<int> (count));
        }
        onBlock();
    }
}

void feed (LoudnessMeter& meter, const std::vector<float>& frames, int channels)
{
    feed (meter, frames, channels, [] {});
}

// Equal infinities need their own test because their difference is NaN, which fails the tolerance
// comparison. An infinity against a finite value, or against the opposite infinity, counts as
// different.
bool sameValue (float a, float b, float tolerance)
{
    return (std::isinf (a) && std::isinf (b) && a == b) || std::abs (a - b) <= tolerance;
}
} // namespace

TEST (LoudnessMeterTest, FullScaleSineReadsAsStereoPairOnEachChannel)
{
    struct Case
    {
        int channels;
        double expectedLufs;
    };
    // A full-scale sine has a mean square of 0.5, or -3.01 dB. Two such channels sum to 1.0, or 0
    // dB. In the stereo meter each channel alone also reads 0, as if it were such a pair, while
    // the mono meter stays at -3.01.
    for (const auto& c : { Case { 2, 0.0 }, Case { 1, -3.01 } })
    {
        SCOPED_TRACE (c.channels);
        LoudnessMeter meter;
        meter.initialize (c.channels, rate, allTypes, block, true, std::nullopt);
        feed (meter, testsignals::sine (c.channels, rate, 1000.0, 0.0, 1.0), c.channels);

        const float linkedMomentary = meter.getMeasurement (0, LOUDNESS_TYPE_MOMENTARY_LINKED, false);
        for (int ch = 0; ch < c.channels; ++ch)
        {
            const float momentary = meter.getMeasurement (ch, LOUDNESS_TYPE_MOMENTARY, false);
            EXPECT_NEAR (momentary, c.expectedLufs, 0.2);
            // The channels carry the same signal, so the linked value has to agree with each
            // single reading.
            EXPECT_NEAR (momentary, linkedMomentary, 1e-3);
        }
    }
}

TEST (LoudnessMeterTest, LfeIsUnweightedButCountsForRmsAndPeaks)
{
    // Channel positions are looked up in the layout rather than written as numbers, so the test
    // does not depend on the channel order of 5.1.
    const auto layout = juce::AudioChannelSet::create5point1();
    const int lfe = layout.getChannelIndexForType (juce::AudioChannelSet::LFE);
    const int left = layout.getChannelIndexForType (juce::AudioChannelSet::left);
    const int surround = layout.getChannelIndexForType (juce::AudioChannelSet::leftSurround);
    ASSERT_GE (lfe, 0);

    const auto tone = testsignals::sine (1, rate, 1000.0, -20.0, 2.0);
    const auto bass = testsignals::sine (1, rate, 50.0, 0.0, 2.0);

    // The two runs differ only in the LFE channel, a full-scale 50 Hz tone or silence, so any
    // difference between the meters comes from that channel. The meter is held by pointer so that
    // it can be returned without being moved.
    auto run = [&] (bool loudLfe)
    {
        std::vector<float> frames (tone.size() * 6);
        for (std::size_t i = 0; i < tone.size(); ++i)
            for (int c = 0; c < 6; ++c)
                frames[i * 6 + (std::size_t) c] = c == lfe ? (loudLfe ? bass[i] : 0.0f) : tone[i];
        auto meter = std::make_unique<LoudnessMeter>();
        meter->initialize (6, rate, allTypes, block, true, layout);
        feed (*meter, frames, 6);
        return meter;
    };
    const auto withLfe = run (true);
    const auto withoutLfe = run (false);

    for (auto t : { LOUDNESS_TYPE_MOMENTARY, LOUDNESS_TYPE_SHORT_TERM, LOUDNESS_TYPE_INTEGRATED })
        EXPECT_EQ (withLfe->getMeasurement (lfe, t, false), none) << t;
    // The full-scale bass tone peaks at 0 dB and has an RMS of -3.01 dB, read without any loudness
    // weighting.
    for (auto t : { LOUDNESS_TYPE_RMS, LOUDNESS_TYPE_TRUE_PEAK, LOUDNESS_TYPE_PEAK })
        EXPECT_NEAR (withLfe->getMeasurement (lfe, t, false), t == LOUDNESS_TYPE_RMS ? -3.01 : 0.0, 0.1) << t;

    // A surround channel weighs 1.41 (+1.5 dB) against a front channel.
    EXPECT_NEAR (withLfe->getMeasurement (surround, LOUDNESS_TYPE_MOMENTARY, false)
                     - withLfe->getMeasurement (left, LOUDNESS_TYPE_MOMENTARY, false),
                 10.0 * std::log10 (1.41), 0.01);

    for (auto t : { LOUDNESS_TYPE_MOMENTARY_LINKED, LOUDNESS_TYPE_SHORT_TERM_LINKED, LOUDNESS_TYPE_INTEGRATED_LINKED })
    {
        EXPECT_TRUE (std::isfinite (withLfe->getMeasurement (0, t, false))) << t;
        // Exact equality is possible because the LFE must not enter the sum at all; even a small
        // weight would change the value.
        EXPECT_EQ (withLfe->getMeasurement (0, t, false), withoutLfe->getMeasurement (0, t, false)) << t;
    }
    // For RMS and peaks the 0 dB bass stands far above the -20 dB tones, so the linked values must
    // rise clearly. The linked peak, for example, goes from about -20 to 0 dB.
    for (auto t : { LOUDNESS_TYPE_RMS_LINKED, LOUDNESS_TYPE_TRUE_PEAK_LINKED, LOUDNESS_TYPE_PEAK_LINKED })
        EXPECT_GT (withLfe->getMeasurement (0, t, false), withoutLfe->getMeasurement (0, t, false) + 3.0f) << t;
}

TEST (LoudnessMeterTest, AdaptiveEdgesStartTheShortTermWindowWithTheSound)
{
    // The tone starts on a block boundary after about one second of silence.
    const double silenceSeconds = 94.0 * block / rate;
    const auto frames = testsignals::sineSteps (2, rate, 1000.0, { { -INFINITY, silenceSeconds }, { -20.0, 3.5 } });
    const int firstToneBlock = 94;
    // 144000 samples are 281.25 blocks, truncated to 281.
    const int blocksIn3s = static_cast<int> (3.0 * rate / block);

    for (const bool adaptive : { true, false })
    {
        SCOPED_TRACE (adaptive);
        LoudnessMeter meter;
        meter.initialize (2, rate, allTypes, block, true, std::nullopt);
        meter.adaptiveEdges = adaptive;
        meter.adaptiveType = 0;

        std::vector<float> shortTerm;
        feed (meter, frames, 2, [&] { shortTerm.push_back (meter.getMeasurement (1, LOUDNESS_TYPE_SHORT_TERM, false)); });
        // Guards the indexing below: the checks reach up to 10 blocks beyond the point where the
        // tone fills the 3 s window.
        ASSERT_GT ((int) shortTerm.size(), firstToneBlock + blocksIn3s + 10);

        EXPECT_EQ (shortTerm[firstToneBlock - 1], none);
        if (adaptive)
        {
            // With adaptive edges the window holds only sound, so the reading is right from the
            // first tone block and stays so while the window fills.
            for (int k = firstToneBlock; k < firstToneBlock + blocksIn3s + 10; ++k)
                ASSERT_NEAR (shortTerm[(std::size_t) k], -20.0, 0.3) << "block " << k;
        }
        else
        {
            // A fixed window still holds almost three seconds of silence. One block out of 144000
            // samples is 512 / 144000, about -24.5 dB, so the -20 dB tone reads near -44.5.
            EXPECT_LT (shortTerm[firstToneBlock], -40.0f);
            // Turns seconds after the start of the tone into a block index, rounded down: 1.5 s
            // gives 94 + 140.6, so block 234.
            const auto at = [&] (double seconds) { return shortTerm[(std::size_t) (firstToneBlock + seconds * rate / block)]; };
            // Half the window is filled, which costs 3.01 dB: -20 becomes about -23. After 3.1 s
            // the silence has left the window and the full level is reached.
            EXPECT_NEAR (at (1.5), -23.0, 0.3);
            EXPECT_LT (at (1.0), at (2.0));
            EXPECT_LT (at (2.0), at (2.9));
            EXPECT_NEAR (at (3.1), -20.0, 0.1);
        }
    }
}

TEST (LoudnessMeterTest, AccumulatedValuesAreMeanOfFiniteValuesAndLargestPeak)
{
    LoudnessMeter meter;
    meter.initialize (1, rate, allTypes, block, true, std::nullopt);
    for (auto t : { LOUDNESS_TYPE_MOMENTARY, LOUDNESS_TYPE_PEAK, LOUDNESS_TYPE_MOMENTARY_LINKED })
        EXPECT_EQ (meter.getMeasurement (0, t, true), none) << t;

    // The opening silence produces readings of minus infinity, which must not enter the mean, and
    // the loudest segment is not the last one, so a peak that merely followed the signal would
    // fail.
    const auto frames = testsignals::sineSteps (1, rate, 1000.0,
                                                { { -INFINITY, 0.5 }, { -30.0, 1.0 }, { -10.0, 1.0 }, { -20.0, 1.0 } });
    double momentarySum = 0.0;
    int momentaryCount = 0, silentBlocks = 0;
    float largestPeak = none;
    feed (meter, frames, 1, [&] {
        const float m = meter.getMeasurement (0, LOUDNESS_TYPE_MOMENTARY, false);
        if (std::isfinite (m))
        {
            // The expected value is the plain mean of the dB readings, one per block, not a mean
            // of energies.
            momentarySum += m;
            ++momentaryCount;
        }
        else
        {
            ++silentBlocks;
        }
        largestPeak = std::max (largestPeak, meter.getMeasurement (0, LOUDNESS_TYPE_PEAK, false));
    });

    // Makes sure that silent blocks did occur; otherwise the exclusion of infinite values would go
    // untested.
    ASSERT_GT (silentBlocks, 0);
    EXPECT_NEAR (meter.getMeasurement (0, LOUDNESS_TYPE_MOMENTARY, true), momentarySum / momentaryCount, 1e-3);
    EXPECT_EQ (meter.getMeasurement (0, LOUDNESS_TYPE_PEAK, true), largestPeak);
    // The largest peak comes from the -10 dB segment and is kept through the -20 dB segment after
    // it.
    EXPECT_NEAR (largestPeak, -10.0, 0.01);
}

TEST (LoudnessMeterTest, MaskRemovalKeepsLinkedValueAndClearsPerChannelValue)
{
    struct Pair
    {
        LoudnessWindowType linkedType, perChannelType;
    };
    const Pair pairs[] = { { LOUDNESS_TYPE_MOMENTARY_LINKED, LOUDNESS_TYPE_MOMENTARY },
                           { LOUDNESS_TYPE_SHORT_TERM_LINKED, LOUDNESS_TYPE_SHORT_TERM },
                           { LOUDNESS_TYPE_RMS_LINKED, LOUDNESS_TYPE_RMS },
                           { LOUDNESS_TYPE_TRUE_PEAK_LINKED, LOUDNESS_TYPE_TRUE_PEAK },
                           { LOUDNESS_TYPE_PEAK_LINKED, LOUDNESS_TYPE_PEAK },
                           { LOUDNESS_TYPE_INTEGRATED_LINKED, LOUDNESS_TYPE_INTEGRATED } };
    const auto frames = testsignals::noise (2, rate, 1.0, 0.5, 7);
    // A second signal with a different level: a reading that was still being updated would move
    // away from the value stored before the mask change.
    const auto more = testsignals::noise (2, rate, 0.1, 0.1, 8);

    for (const auto& p : pairs)
    {
        SCOPED_TRACE (p.linkedType);
        LoudnessMeter meter;
        meter.initialize (2, rate, allTypes, block, true, std::nullopt);
        feed (meter, frames, 2);

        const float linkedBefore = meter.getMeasurement (0, p.linkedType, false);
        ASSERT_TRUE (std::isfinite (linkedBefore));
        ASSERT_TRUE (std::isfinite (meter.getMeasurement (1, p.perChannelType, false)));

        // Each type owns the bit at its enumerator's position. Both bits are cleared, so neither
        // member of the pair is measured during the next feed, yet the two behave differently: the
        // linked value stays frozen while the per-channel values go back to none.
        meter.typeMask &= ~((1u << p.linkedType) | (1u << p.perChannelType));
        feed (meter, more, 2);

        EXPECT_EQ (meter.getMeasurement (0, p.linkedType, false), linkedBefore);
        EXPECT_EQ (meter.getMeasurement (0, p.perChannelType, false), none);
        EXPECT_EQ (meter.getMeasurement (1, p.perChannelType, false), none);
    }
}

TEST (LoudnessMeterTest, WeightingChangeAppliesAtNextBlock)
{
    const auto frames = testsignals::sine (1, rate, 100.0, -10.0, 2.0);
    // The signal is cut into one second to fill the window, exactly one block to see the change
    // take effect, and nearly a second more, well over the 400 ms window, to flush out the
    // K-weighted audio.
    const std::vector<float> lead (frames.begin(), frames.begin() + 48000);
    const std::vector<float> next (frames.begin() + 48000, frames.begin() + 48000 + block);
    const std::vector<float> rest (frames.begin() + 48000 + block, frames.end());

    LoudnessMeter kWeighted, aWeighted;
    for (auto* m : { &kWeighted, &aWeighted })
    {
        m->initialize (1, rate, LOUDNESS_TYPE_MOMENTARY, block, true, std::nullopt);
        feed (*m, lead, 1);
    }

    aWeighted.weighting = IIR_CONTOUR_A_WEIGHTING;
    // The new weighting is stored before the flag is raised. Neither assignment changes a reading
    // by itself, as the equality below shows; that takes new samples.
    aWeighted.weightingPending = true;
    EXPECT_EQ (aWeighted.getMeasurement (0, LOUDNESS_TYPE_MOMENTARY, false),
               kWeighted.getMeasurement (0, LOUDNESS_TYPE_MOMENTARY, false));

    for (auto* m : { &kWeighted, &aWeighted })
        feed (*m, next, 1);
    // One block is 512 of the 19200 samples in the window, about 2.7 percent. If that part becomes
    // nearly silent the level drops by about 0.12 dB, so 0.02 dB is enough to detect it.
    EXPECT_LT (aWeighted.getMeasurement (0, LOUDNESS_TYPE_MOMENTARY, false),
               kWeighted.getMeasurement (0, LOUDNESS_TYPE_MOMENTARY, false) - 0.02f);

    // Once the window holds only A-weighted audio, 100 Hz sits about 19 dB lower.
    for (auto* m : { &kWeighted, &aWeighted })
        feed (*m, rest, 1);
    EXPECT_NEAR (aWeighted.getMeasurement (0, LOUDNESS_TYPE_MOMENTARY, false)
                     - kWeighted.getMeasurement (0, LOUDNESS_TYPE_MOMENTARY, false),
                 -18.5, 1.5);
}

TEST (LoudnessMeterTest, SecondInitializeMeasuresLikeAFreshMeter)
{
    const auto before = testsignals::noise (2, rate, 1.5, 0.8, 1);
    auto after = testsignals::noise (2, rate, 1.0, 0.3, 2);
    // Silence followed by a tone makes adaptive edges restart the windows, so leftovers in that
    // logic would show as well.
    const auto tail = testsignals::sineSteps (2, rate, 1000.0, { { -INFINITY, 0.5 }, { -15.0, 1.0 } });
    after.insert (after.end(), tail.begin(), tail.end());

    // Records the readings of both channels for each type, current and accumulated, after each
    // block. A difference at any time is caught, even one that has faded by the end.
    auto capture = [&] (LoudnessMeter& meter)
    {
        std::vector<float> values;
        feed (meter, after, 2, [&] {
            for (int t = 0; t < LOUDNESS_TYPE_COUNT; ++t)
                for (int ch = 0; ch < 2; ++ch)
                    for (bool accumulated : { false, true })
                        values.push_back (meter.getMeasurement (ch, typeAt (t), accumulated));
        });
        return values;
    };

    LoudnessMeter reused, fresh;
    // Both meters get the same settings before initialize, so the only difference between them is
    // the audio that one has already measured.
    for (auto* m : { &reused, &fresh })
    {
        m->adaptiveEdges = true;
        m->adaptiveType = 0;
    }
    reused.initialize (2, rate, allTypes, block, true, std::nullopt);
    feed (reused, before, 2);
    reused.initialize (2, rate, allTypes, block, true, std::nullopt);
    fresh.initialize (2, rate, allTypes, block, true, std::nullopt);

    const auto a = capture (reused);
    const auto b = capture (fresh);
    ASSERT_EQ (a.size(), b.size());
    // Silent stretches read as minus infinity in both lists, hence sameValue instead of a plain
    // difference.
    for (std::size_t i = 0; i < a.size(); ++i)
        ASSERT_TRUE (sameValue (a[i], b[i], 1e-6f)) << "value " << i << ": " << a[i] << " vs " << b[i];
}

TEST (LoudnessMeterTest, UnusableChannelCountsAndRatesMeasureNothing)
{
    struct Case
    {
        int channels;
        double sampleRate;
    };
    // No channels, 65 channels, a zero rate and a rate of 3 MHz: each set-up must leave a meter
    // that accepts calls but measures nothing.
    const Case cases[] = { { 0, rate }, { 65, rate }, { 2, 0.0 }, { 2, 3000000.0 } };
    // The duration is that of one block at 48 kHz, so the buffers hold the 512 samples that
    // addSamples is told to read.
    const auto tone = testsignals::sine (1, rate, 1000.0, -6.0, double (block) / rate);
    const std::vector<double> toneDouble (tone.begin(), tone.end());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.channels << " channels at " << c.sampleRate);
        LoudnessMeter meter;
        meter.setRangeEnabled (true);
        meter.initialize (c.channels, c.sampleRate, allTypes, block, true, std::nullopt);

        for (int k = 0; k < 20; ++k)
            for (int ch = 0; ch < std::max (c.channels, 1); ++ch)
            {
                meter.addSamples (ch, tone.data(), block);
                meter.addSamples (ch, toneDouble.data(), block);
                // The cast selects the float overload; a bare nullptr would fit the float and the
                // double pointer equally well.
                meter.addSamples (ch, static_cast<const float*> (nullptr), block);
            }
        meter.flushLRA();
        EXPECT_EQ (meter.loudnessRange, none);

        for (int t = 0; t < LOUDNESS_TYPE_COUNT; ++t)
            for (bool accumulated : { false, true })
            {
                for (int ch = 0; ch < c.channels; ++ch)
                    EXPECT_EQ (meter.getMeasurement (ch, typeAt (t), accumulated), none) << t;
                // Linked types are read at channel 0 even when the meter has no channels, and must
                // return none there. The per-channel loop above does not run in that case.
                if (isLinkedLoudnessType (t))
                {
                    EXPECT_EQ (meter.getMeasurement (0, typeAt (t), accumulated), none) << t;
                }
            }

        // The first index past the last channel throws for a per-channel type, so with zero
        // channels already index 0 does.
        EXPECT_THROW (meter.getMeasurement (std::max (c.channels, 0), LOUDNESS_TYPE_MOMENTARY, false), std::out_of_range);
    }
}

TEST (LoudnessMeterTest, IntegratedBasisDbReadsLikeRms)
{
    struct Case
    {
        int basis;
        double expected;
    };
    const auto frames = testsignals::sine (2, rate, 997.0, -20.0, 3.0);

    // A -20 dB sine has an RMS of -23.01 dB. On the LUFS basis the two channels count as a pair,
    // which adds 3.01 dB and gives -20; on the dB basis that step is absent and the value matches
    // the RMS reading.
    for (const auto& c : { Case { MEASUREMENT_BASIS_LUFS, -20.0 }, Case { MEASUREMENT_BASIS_DB, -23.01 } })
    {
        SCOPED_TRACE (c.basis);
        LoudnessMeter meter;
        meter.initialize (2, rate, allTypes, block, true, std::nullopt);
        // The basis is set before any audio arrives, so the whole measurement uses it.
        meter.measurementBasis = c.basis;
        feed (meter, frames, 2);

        EXPECT_NEAR (meter.getMeasurement (0, LOUDNESS_TYPE_INTEGRATED, false), c.expected, 0.1);
        EXPECT_NEAR (meter.getMeasurement (0, LOUDNESS_TYPE_INTEGRATED_LINKED, false), c.expected, 0.1);
        if (c.basis == MEASUREMENT_BASIS_DB)
        {
            EXPECT_NEAR (meter.getMeasurement (1, LOUDNESS_TYPE_INTEGRATED, false),
                         meter.getMeasurement (1, LOUDNESS_TYPE_RMS, false), 0.05);
            EXPECT_NEAR (meter.getMeasurement (0, LOUDNESS_TYPE_INTEGRATED_LINKED, false),
                         meter.getMeasurement (0, LOUDNESS_TYPE_RMS_LINKED, false), 0.05);
        }
    }
}

TEST (LoudnessMeterTest, LoudnessRangeOfTenDbStepIsTenLu)
{
    // Half the signal sits at -20 and half at -30, each long enough to fill the 3 s windows many
    // times, so the low and high ends of the range settle on the two levels.
    const auto frames = testsignals::sineSteps (2, rate, 1000.0, { { -20.0, 20.0 }, { -30.0, 20.0 } });

    for (auto type : { LOUDNESS_TYPE_MOMENTARY_LINKED, LOUDNESS_TYPE_MOMENTARY })
    {
        SCOPED_TRACE (type);
        LoudnessMeter meter;
        // The range is enabled before initialize. The meter is asked for a single momentary type,
        // linked or per channel, and the range must come out the same either way.
        meter.setRangeEnabled (true);
        meter.initialize (2, rate, type, block, true, std::nullopt);
        feed (meter, frames, 2);

        // While the flag is set the stored range is not yet up to date; flushLRA brings it up to
        // date and clears the flag, so it has to come before loudnessRange is read.
        EXPECT_TRUE (meter.rangePending);
        meter.flushLRA();
        EXPECT_FALSE (meter.rangePending);
        EXPECT_NEAR (meter.loudnessRange, 10.0, 0.2);
    }
}

TEST (LoudnessMeterTest, ChannelTypesMapToCoreChannelValues)
{
    using CS = juce::AudioChannelSet;
    struct Case
    {
        CS layout;
        CS::ChannelType type;
        int expected;
    };
    // The two layouts differ only in the surround pair, and the top channels map differently for
    // it: topFrontLeft gives 17 with surrounds and 19 without, topRearRight 24 and 26.
    const CS withSurrounds = CS::channelSetWithChannels ({ CS::left, CS::right, CS::leftSurround, CS::rightSurround,
                                                           CS::topFrontLeft, CS::topRearRight });
    const CS withoutSurrounds = CS::channelSetWithChannels ({ CS::left, CS::right, CS::topFrontLeft, CS::topRearRight });
    // The type asked for need not be in the layout: wideRight is absent from it and still gives
    // 10. LFE2 and the ambisonic channel give 0.
    const Case cases[] = {
        { withSurrounds, CS::leftSurround, 4 },     { withSurrounds, CS::wideRight, 10 },
        { withSurrounds, CS::leftSurroundRear, 13 }, { withSurrounds, CS::bottomFrontRight, 31 },
        { withSurrounds, CS::LFE2, 0 },              { withSurrounds, CS::ambisonicACN0, 0 },
        { withSurrounds, CS::topFrontLeft, 17 },     { withSurrounds, CS::topRearRight, 24 },
        { withoutSurrounds, CS::topFrontLeft, 19 },  { withoutSurrounds, CS::topRearRight, 26 },
    };

    LoudnessMeter meter;
    for (const auto& c : cases)
    {
        // The mapping reads the layout field directly, so no initialize is needed here.
        meter.channelLayout = c.layout;
        EXPECT_EQ (meter.channelTypeToEbur (c.type), c.expected) << c.type;
    }
}

TEST (LoudnessMeterTest, ChannelIsUsedFollowsTheLayoutPositions)
{
    using CS = juce::AudioChannelSet;
    const auto layout = CS::create7point1point4();

    LoudnessMeter meter;
    meter.initialize (layout.size(), rate, LOUDNESS_TYPE_MOMENTARY, block, true, layout);
    // The channel index follows the order of the layout, so the LFE is the one position expected
    // to be unused.
    for (int c = 0; c < layout.size(); ++c)
        EXPECT_EQ (meter.channelIsUsed (c), layout.getTypeOfChannel (c) != CS::LFE) << c;
    // Both ends are checked: the first index past the last channel, and a negative one.
    EXPECT_THROW ((void) meter.channelIsUsed (layout.size()), std::out_of_range);
    EXPECT_THROW ((void) meter.channelIsUsed (-1), std::out_of_range);

    // Without a layout both channels of a pair are measured.
    meter.initialize (2, rate, LOUDNESS_TYPE_MOMENTARY, block, true, std::nullopt);
    EXPECT_TRUE (meter.channelIsUsed (0));
    EXPECT_TRUE (meter.channelIsUsed (1));
}

TEST (LoudnessMeterTest, BlockPathDoesNotAllocateAfterInitialize)
{
    if (! testsupport::AllocationCount::available)
        GTEST_SKIP() << testsupport::AllocationCount::unavailableReason;
    // At 11025 Hz 400 ms and 3 s are not whole 100 ms steps of the core, and a
    // scaled window (the guard meters') differs from the standard lengths too,
    // so the windowed sums change length on the block path; a reset between
    // runs restores the core's standard lengths.
    struct Case
    {
        int channels;
        double sampleRate;
        double windowScale;
    };
    const Case cases[] = { { 2, rate, 1.0 }, { 12, rate, 1.0 }, { 2, 11025.0, 1.0 }, { 2, rate, 0.25 }, { 3, 11025.0, 0.25 } };

    for (const auto& k : cases)
    {
        SCOPED_TRACE (testing::Message() << k.channels << " channels, " << k.sampleRate << " Hz, scale " << k.windowScale);
        const int channels = k.channels;
        constexpr int blocks = 300;

        // Noise with silent stretches, so that adaptive edges restart windows.
        auto frames = testsignals::noise (channels, k.sampleRate, double (blocks * block) / k.sampleRate, 0.5, 3);
        for (std::size_t i = 0; i < frames.size(); ++i)
            if ((i / (std::size_t) channels / 4096) % 5 == 2)
                frames[i] = 0.0f;
        // The channels are split and converted to double in advance, since building these vectors
        // allocates and must not happen while the counter runs.
        std::vector<std::vector<float>> perChannel;
        std::vector<std::vector<double>> perChannelDouble;
        for (int c = 0; c < channels; ++c)
        {
            perChannel.push_back (testsignals::channelOf (frames, channels, c));
            perChannelDouble.emplace_back (perChannel.back().begin(), perChannel.back().end());
        }

        LoudnessMeter meter;
        float sink = 0.0f;
        // The second run initializes a meter that has already been used, with windows changed by
        // the first run, and must be just as free of allocations.
        for (int run = 0; run < 2; ++run)
        {
            meter.initialize (channels, k.sampleRate, allTypes, block, true, std::nullopt);
            meter.adaptiveEdges = true;
            // The lengths are truncated to whole samples: 3 s at 11025 Hz with a scale of 0.25 is
            // 8268.75, so 8268.
            const auto scaled = [&k] (double seconds) { return (int) std::trunc (seconds * k.windowScale * k.sampleRate); };
            meter.rmsWindow = scaled (0.3);
            meter.momentaryWindow = scaled (0.4);
            meter.shortTermWindow = scaled (3.0);
            // An active high-pass and a partial mix bring the detector EQ into the counted path as
            // well.
            LoudnessDetectorEQ::Params eq;
            eq.highPassEnabled = true;
            eq.mix = 0.5f;
            meter.detectorEQ.setParams (eq);

            // Counting starts only after initialize and the settings, which are allowed to
            // allocate, and stops before the test macros, which may allocate too.
            testsupport::AllocationCount counter;
            for (int b = 0; b < blocks; ++b)
            {
                // Settings change while audio is running: the adaptive type switches halfway, and
                // the measurement basis alternates every 50 blocks, so changes of mode are covered
                // by the count too.
                meter.adaptiveType = b < blocks / 2 ? 0 : 1;
                meter.adaptiveThreshold = -30.0f;
                meter.measurementBasis = (b / 50) % 2;
                const auto offset = (std::size_t) b * block;
                for (int c = 0; c < channels; ++c)
                {
                    // Blocks 3, 10, 17 and so on arrive as double, blocks 5, 16, 27 as null input
                    // and the rest as float. Where both patterns meet, as at block 38, the double
                    // branch comes first.
                    if (b % 7 == 3)
                        meter.addSamples (c, perChannelDouble[(std::size_t) c].data() + offset, block);
                    else if (b % 11 == 5)
                        meter.addSamples (c, static_cast<const float*> (nullptr), block);
                    else
                        meter.addSamples (c, perChannel[(std::size_t) c].data() + offset, block);
                }
                // Reading is part of the counted work, so each type is queried after each block.
                for (int t = 0; t < LOUDNESS_TYPE_COUNT; ++t)
                    sink += meter.getMeasurement (0, typeAt (t), true);
            }
            counter.stop();

            EXPECT_EQ (counter.count(), 0) << "run " << run;
            // Finite readings show that the meter really measured, so the zero count does not come
            // from a path that did nothing.
            EXPECT_TRUE (std::isfinite (meter.getMeasurement (0, LOUDNESS_TYPE_INTEGRATED_LINKED, false)));
            EXPECT_TRUE (std::isfinite (meter.getMeasurement (0, LOUDNESS_TYPE_SHORT_TERM, true)));
        }
        (void) sink;
    }
}

// A meter given a twin that just read the same block takes the twin's weighted
// samples and reads exactly what it reads weighting them itself, per channel
// and linked, with windows of its own; a twin with another weighting, or one
// that did not weigh this block's channel, leaves it weighting for itself.
TEST (LoudnessMeterTest, TwinWeightingGivesTheSameValues)
{
    const auto audio = testsignals::noise (2, rate, 6.0, 0.3, 31);

    struct Case
    {
        const char* name;
        LoudnessWindowType type;
        unsigned twinMask;
        int twinWeighting;
    };
    // In the first two cases the twin's weighted samples can be used. In the last two they cannot,
    // because the weighting differs or because a twin that measures only peaks has weighted
    // nothing.
    const Case cases[] = {
        { "linked momentary", LOUDNESS_TYPE_MOMENTARY_LINKED, 1u << LOUDNESS_TYPE_MOMENTARY_LINKED, IIR_CONTOUR_K_WEIGHTING },
        { "per-channel short-term", LOUDNESS_TYPE_SHORT_TERM, 1u << LOUDNESS_TYPE_SHORT_TERM, IIR_CONTOUR_K_WEIGHTING },
        { "twin of another weighting", LOUDNESS_TYPE_MOMENTARY, 1u << LOUDNESS_TYPE_MOMENTARY, IIR_CONTOUR_A_WEIGHTING },
        { "twin measuring only peaks", LOUDNESS_TYPE_MOMENTARY_LINKED, 1u << LOUDNESS_TYPE_PEAK, IIR_CONTOUR_K_WEIGHTING },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LoudnessMeter twin, withTwin, alone;
        twin.initialize (2, rate, c.type, 48, true, std::nullopt);
        // The mask and the weighting are set after initialize and before the first block, so the
        // twin runs with them from the start.
        twin.typeMask = c.twinMask;
        twin.weighting = c.twinWeighting;
        for (auto* meter : { &withTwin, &alone })
        {
            meter->initialize (2, rate, c.type, 48, true, std::nullopt);
            // These are 4800 and 36000 samples, 100 and 750 ms, while the twin keeps its own
            // windows. Only weighted samples can be shared then, not finished sums. In the second
            // line the multiplication comes first, since 3 / 4 alone would be 0 in integers.
            meter->momentaryWindow = (int) rate / 10; // a guard's shorter windows
            meter->shortTermWindow = (int) rate * 3 / 4;
        }

        std::vector<float> one (48);
        for (std::size_t pos = 0; pos + 48 <= audio.size() / 2; pos += 48)
        {
            for (int ch = 0; ch < 2; ++ch)
            {
                for (std::size_t i = 0; i < 48; ++i)
                    one[i] = audio[(pos + i) * 2 + (std::size_t) ch];
                // The twin has to read the block first: the next call relies on its weighted
                // samples for the same channel and the same 48 samples.
                twin.addSamples (ch, one.data(), 48);
                withTwin.addSamples (ch, one.data(), 48, &twin);
                alone.addSamples (ch, one.data(), 48);
            }
            for (int ch = 0; ch < 2; ++ch)
                ASSERT_EQ (withTwin.getMeasurement (ch, c.type, false), alone.getMeasurement (ch, c.type, false)) << pos;
        }
        EXPECT_TRUE (std::isfinite (alone.getMeasurement (0, c.type, false)));
    }
}
} // namespace loudness_meter_test
