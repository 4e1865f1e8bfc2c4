/*
 * Checks the loudness meter against known tones, against its own alternative storage paths and
 * against a separate reference meter. Interleaved float audio from testsignals goes through feed
 * into an ebur128_state, and small helpers then read window loudness, integrated loudness and
 * range. makeState wraps the state in an owning pointer, so a test that stops early still frees
 * it. The state builds up history with every frame, so results depend on feeding order, and tests
 * create a new state for each case or call ebur128_reset.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "ReferenceMeter.h"
#include "TestSignals.h"
#include "measurement/LoudnessEbur128.h"
#include "measurement/LoudnessTypes.h"

namespace loudness_ebur128_test
{
namespace
{
// Everything the meter can measure, with blocks kept in a histogram. Tests that need a narrower
// meter pass their own mode or mask bits off this one.
constexpr int fullMode = EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_SAMPLE_PEAK
                       | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_HISTOGRAM;

// ebur128_destroy wants the address of a pointer, so it gets that of the by-value parameter.
// unique_ptr does not call the deleter for null, so a rejected init needs no special case.
struct StateDeleter
{
    void operator() (ebur128_state* s) const { ebur128_destroy (&s); }
};
using StatePtr = std::unique_ptr<ebur128_state, StateDeleter>;

// Returns null when ebur128_init refuses the arguments. With keep at 0 the window energies are
// computed from the audio buffer; a non-zero value makes the state maintain running sums as well.
StatePtr makeState (unsigned channels, unsigned long rate, int mode = fullMode, int keep = 0)
{
    return StatePtr (ebur128_init (channels, rate, mode, keep, 0));
}

// chunkFrames counts frames, not samples. A failed ASSERT returns from this helper only, and the
// calling test carries on with the failure recorded.
void feed (ebur128_state* st, const std::vector<float>& frames, unsigned chunkFrames = 4800)
{
    const unsigned long total = frames.size() / st->channels;
    for (unsigned long pos = 0; pos < total; pos += chunkFrames)
    {
        // The last chunk may be short: 3.05 s at 48 kHz is 146400 frames, fed as 30 chunks of 4800
        // and one of 2400.
        const auto n = std::min<unsigned long> (chunkFrames, total - pos);
        ASSERT_EQ (ebur128_add_frames (st, frames.data() + pos * st->channels, n, 1.0), EBUR128_SUCCESS);
    }
}

double windowLoudness (ebur128_state* st, double ms)
{
    double e = 0.0;
    // ms is cut down to whole steps of 100 ms, so 400 gives 4 * 4800 = 19200 frames at 48 kHz. The
    // null sum in the next call has the energy computed from the audio buffer.
    const auto frames = static_cast<unsigned long> (ebur128_samples_in_100ms (st) * static_cast<std::uint64_t> (ms / 100.0));
    EXPECT_EQ (ebur128_calc_gating_block (st, frames, &e, nullptr), EBUR128_SUCCESS);
    return energyToLoudness (e);
}

// The library takes an array of states, and the address of the local pointer serves as an array of
// one. With no block above the gate the result is -INFINITY.
double integrated (ebur128_state* st)
{
    double v = 0.0;
    EXPECT_EQ (ebur128_gated_loudness (&st, 1, &v), EBUR128_SUCCESS);
    return v;
}

// Works like integrated, but a state with no short-term blocks gives 0 and not -INFINITY.
double range (ebur128_state* st)
{
    double v = 0.0;
    EXPECT_EQ (ebur128_loudness_range_multiple (&st, 1, &v), EBUR128_SUCCESS);
    return v;
}

using testsignals::Segment;
} // namespace

// Stereo 1 kHz tone sequences with known loudness: momentary, short-term and
// integrated for the steady cases, integrated for the gated ones.
TEST (LoudnessEbur128, ConformanceTonesIntegrated)
{
    struct Case
    {
        std::vector<Segment> segments;
        double expected;
        bool steady;
    };
    // In the third row the blocks average about -24.2, which puts the relative gate 10 LU lower at
    // -34.2 and drops the -36 parts. The fourth row adds -72 parts, which already fail the
    // absolute gate at -70. In the last row nothing is gated: 40 s at -26 and 20.1 s at -20
    // average to -23.
    const Case cases[] = {
        { { { -23.0, 20.0 } }, -23.0, true },
        { { { -33.0, 20.0 } }, -33.0, true },
        { { { -36.0, 10.0 }, { -23.0, 60.0 }, { -36.0, 10.0 } }, -23.0, false },
        { { { -72.0, 10.0 }, { -36.0, 10.0 }, { -23.0, 60.0 }, { -36.0, 10.0 }, { -72.0, 10.0 } }, -23.0, false },
        { { { -26.0, 20.0 }, { -20.0, 20.1 }, { -26.0, 20.0 } }, -23.0, false },
    };

    for (const auto& c : cases)
    {
        auto st = makeState (2, 48000);
        ASSERT_NE (st, nullptr);
        feed (st.get(), testsignals::sineSteps (2, 48000, 1000, c.segments));
        EXPECT_NEAR (integrated (st.get()), c.expected, 0.1);
        if (c.steady)
        {
            // Both windows end at the last frame fed, so they match the expected value only if the
            // level never changed.
            EXPECT_NEAR (windowLoudness (st.get(), 400), c.expected, 0.1);
            EXPECT_NEAR (windowLoudness (st.get(), 3000), c.expected, 0.1);
        }
    }
}

TEST (LoudnessEbur128, ConformanceLoudnessRange)
{
    struct Case
    {
        std::vector<Segment> segments;
        double expected;
    };
    // The range spans the 10th to the 95th percentile of short-term loudness, after a gate 20 LU
    // below the average. In the last row the average is about -26.7, so the gate near -46.7
    // removes the -50 parts and leaves -35 to -20, which is 15. In the third row the gate is near
    // -43, so -40 stays in.
    const Case cases[] = {
        { { { -20.0, 20.0 }, { -30.0, 20.0 } }, 10.0 },
        { { { -20.0, 20.0 }, { -15.0, 20.0 } }, 5.0 },
        { { { -40.0, 20.0 }, { -20.0, 20.0 } }, 20.0 },
        { { { -50.0, 20.0 }, { -35.0, 20.0 }, { -20.0, 20.0 }, { -35.0, 20.0 }, { -50.0, 20.0 } }, 15.0 },
    };
    for (const auto& c : cases)
    {
        for (int keep : { 0, 512 }) // from the audio buffer and from the running sums
        {
            auto st = makeState (2, 48000, fullMode, keep);
            feed (st.get(), testsignals::sineSteps (2, 48000, 1000, c.segments));
            EXPECT_NEAR (range (st.get()), c.expected, 1.0) << "keep " << keep;
        }
    }
}

TEST (LoudnessEbur128, TruePeakOfQuarterRateSine)
{
    // A sine at fs/4 with 45 degree phase: every sample sits at 0.5 while the
    // waveform between them peaks at 0.5 * sqrt(2).
    auto st = makeState (1, 48000);
    // The peak level is 20 log10 (0.7071) = -3.01 dB, and sampling at 45, 135, 225 and 315 degrees
    // gives 0.7071 * 0.7071 = 0.5 in magnitude.
    feed (st.get(), testsignals::sine (1, 48000, 12000, 20.0 * std::log10 (0.5 * std::sqrt (2.0)), 1.0, M_PI / 4));
    const double tp = linearToDecibels (ebur128_true_peak (st.get(), 0));
    // The lower bound of -3.41 dB fails a meter that only looks at samples, since those read
    // -6.02. The interpolator may fall further short of the peak than it may overshoot it.
    EXPECT_GT (tp, -3.01 - 0.4);
    EXPECT_LT (tp, -3.01 + 0.2);
    EXPECT_NEAR (linearToDecibels (ebur128_sample_peak (st.get(), 0)), -6.02, 0.01);
}

TEST (LoudnessEbur128, BufferAndOversamplerSizesFollowTheRate)
{
    struct Case
    {
        unsigned long rate;
        std::uint64_t s100, frames;
        unsigned factor;
    };
    // The buffer covers three seconds, rounded up to whole 100 ms steps. At 44101 Hz, 30 steps of
    // 4410 make 132300 frames, three short of the 132303 needed, so a 31st step brings it to
    // 136710. The oversampling factor drops from 4 to 2 at 96 kHz and to 0 at 192 kHz.
    const Case cases[] = {
        { 44100, 4410, 132300, 4 }, { 44101, 4410, 136710, 4 }, { 48000, 4800, 144000, 4 },
        { 96000, 9600, 288000, 2 }, { 191999, 19200, 576000, 2 }, { 192000, 19200, 576000, 0 },
    };
    for (const auto& c : cases)
    {
        auto st = makeState (1, c.rate);
        ASSERT_NE (st, nullptr);
        EXPECT_EQ (ebur128_samples_in_100ms (st.get()), c.s100) << c.rate;
        EXPECT_EQ (ebur128_audio_frames (st.get()), c.frames) << c.rate;
        EXPECT_EQ (ebur128_interpolator_factor (st.get()), c.factor) << c.rate;
    }

    // Without the short-term mask the buffer holds 400 ms.
    auto momentaryOnly = makeState (1, 48000, EBUR128_MODE_M);
    EXPECT_EQ (ebur128_audio_frames (momentaryOnly.get()), 19200u);

    // From 192 kHz up only the sample peak is measured.
    auto high = makeState (1, 192000);
    feed (high.get(), testsignals::sine (1, 192000, 1000, -6.0, 0.5), 19200);
    // Exactly 0, because without an oversampler no true peak is ever written.
    EXPECT_EQ (ebur128_block_true_peak (high.get(), 0), 0.0);
    EXPECT_NEAR (linearToDecibels (ebur128_sample_peak (high.get(), 0)), -6.0, 0.01);
}

// At the lowest rates 100 ms rounds up, so the ring must still hold the first
// 400 ms step (and the short-term window); every mode is fed across several
// wraps in odd chunk sizes so a write past the ring shows under a sanitiser.
TEST (LoudnessEbur128, RingHoldsTheFirstStepAtEveryRateAndMode)
{
    // A step is the rate divided by ten, rounded to the nearest frame. At 17 Hz that is 2 frames,
    // so four steps take 8 frames while 400 ms is only 6.8. A ring sized from the time alone would
    // be too small.
    const unsigned long rates[] = { EBUR128_MIN_RATE, 17, 18, 19, 25, 35, 44101, EBUR128_MAX_RATE };
    const int extraBits[] = { 0x02, 0x04, 0x08, 0x10, 0x20, 0x40 };

    for (const auto rate : rates)
    {
        // Every mode at the low rates; the high ones (slow to build) with none and all extra bits.
        for (int combination = 0; combination < 64; combination += rate < 1000 ? 1 : 63)
        {
            // The momentary bit is always set because ebur128_init refuses a mode without it. The
            // six extra bits come from the binary digits of combination.
            int mode = EBUR128_MODE_M;
            for (int b = 0; b < 6; ++b)
                if ((combination & (1 << b)) != 0)
                    mode |= extraBits[b];
            SCOPED_TRACE (testing::Message() << rate << " Hz, mode " << mode);

            auto st = makeState (2, rate, mode, 64);
            ASSERT_NE (st, nullptr);
            const auto s100 = ebur128_samples_in_100ms (st.get());
            // Compares against the whole mask because EBUR128_MODE_S includes the momentary bit.
            // Testing for non-zero would be true for every mode here.
            const bool shortTerm = (mode & EBUR128_MODE_S) == EBUR128_MODE_S;
            EXPECT_GE (ebur128_audio_frames (st.get()), (shortTerm ? 30 : 4) * s100);
            // A ring of whole steps lets each 100 ms step end at a step boundary in the buffer,
            // even after a wrap.
            EXPECT_EQ (ebur128_audio_frames (st.get()) % s100, 0u);

            // Low rates run for 8 s (many wraps); high ones past their first steps.
            const std::uint64_t total = rate < 1000 ? 8 * rate : 5 * s100 + 7;
            // Room for the largest call, 4096 stereo frames. Every call sends the same constant
            // samples from the start, as only the write positions matter here.
            const std::vector<float> frames (2 * 4096, 0.25f);
            for (std::uint64_t fed = 0, call = 0; fed < total; ++call)
            {
                // Calls alternate between 7 and up to 4096 frames, so steps rarely line up with
                // calls. At 17 Hz the total is 136 frames, fed as 7 and then 129, and the second
                // call alone wraps a short ring many times.
                const auto n = std::min<std::uint64_t> (total - fed, call % 2 == 0 ? 7 : 4096);
                ASSERT_EQ (ebur128_add_frames (st.get(), frames.data(), (unsigned long) n, 1.0), EBUR128_SUCCESS);
                fed += n;
            }
        }
    }
}

// Valid input is 1 to 64 channels and 16 to 2822400 Hz. Both ends are probed just outside, where
// init returns null, and exactly on the limit, where it succeeds.
TEST (LoudnessEbur128, InitRejectsArgumentsOutsideItsRange)
{
    EXPECT_EQ (makeState (0, 48000), nullptr);
    EXPECT_EQ (makeState (65, 48000), nullptr);
    EXPECT_EQ (makeState (2, 15), nullptr);
    EXPECT_EQ (makeState (2, 2822401), nullptr);
    EXPECT_EQ (makeState (2, 48000, EBUR128_MODE_HISTOGRAM), nullptr); // no momentary bit
    EXPECT_NE (makeState (64, 16), nullptr);
    EXPECT_NE (makeState (1, 2822400, EBUR128_MODE_M | EBUR128_MODE_HISTOGRAM), nullptr);

    ebur128_state* none = nullptr;
    double out = 0.0;
    // A null entry in the list is skipped and does not fail the call, so the result is that of no
    // blocks at all.
    EXPECT_EQ (ebur128_gated_loudness (&none, 1, &out), EBUR128_SUCCESS);
    EXPECT_EQ (out, -INFINITY);
    ebur128_destroy (&none); // destroying nothing is harmless
}

TEST (LoudnessEbur128, ChannelValueWeights)
{
    // A -20 dBFS peak sine in one channel reads about -23 LUFS, counted twice
    // as dual mono about -20, and nothing when the channel is not summed.
    const auto tone = testsignals::sine (1, 48000, 1000, -20.0, 5.0);
    struct Case
    {
        int value;
        double expected;
    };
    // Dual mono counts the energy twice, which adds 3.01 dB. A surround channel is weighted by
    // 1.41, which adds 10 log10 (1.41) = 1.5 dB.
    for (const auto& c : { Case { EBUR128_LEFT, -23.0 }, Case { EBUR128_DUAL_MONO, -20.0 }, Case { EBUR128_LEFT_SURROUND, -21.5 } })
    {
        auto st = makeState (1, 48000);
        ebur128_set_channel (st.get(), 0, c.value);
        feed (st.get(), tone);
        EXPECT_NEAR (integrated (st.get()), c.expected, 0.1) << c.value;
    }
    auto unused = makeState (1, 48000);
    ebur128_set_channel (unused.get(), 0, EBUR128_UNUSED);
    feed (unused.get(), tone);
    EXPECT_EQ (integrated (unused.get()), -INFINITY);
    // The weight of 0 takes effect while blocks are measured: their energy is 0, below the gate,
    // so none is stored. Channel roles therefore have to be set before feeding.
    EXPECT_EQ (ebur128_block_count (unused.get()), 0u);
}

TEST (LoudnessEbur128, GatingBlocksEvery100msAfterTheFirst400ms)
{
    auto st = makeState (1, 48000);
    const auto tone = testsignals::sine (1, 48000, 1000, -20.0, 1.0);
    // 399 * 48 = 19152 frames is 399 ms, one millisecond short of the first block. The next call
    // supplies those 48 frames, and the 300 ms after it complete three more blocks.
    ebur128_add_frames (st.get(), tone.data(), 399 * 48, 1.0);
    EXPECT_EQ (ebur128_block_count (st.get()), 0u);
    ebur128_add_frames (st.get(), tone.data() + 399 * 48, 48, 1.0);
    EXPECT_EQ (ebur128_block_count (st.get()), 1u);
    ebur128_add_frames (st.get(), tone.data() + 400 * 48, 300 * 48, 1.0);
    EXPECT_EQ (ebur128_block_count (st.get()), 4u);
}

TEST (LoudnessEbur128, AbsoluteGateBoundary)
{
    // A block at the gate is stored (in the lowest bin); just below it is not.
    const double gate = std::pow (10.0, (-70.0 + 0.691) / 10.0);
    // The upper margin of 1e-6 is there for the conversion to float, which can shift the energy by
    // about 1.2e-7 of its value. With no margin, rounding could push the block below the gate.
    for (const double energy : { gate * (1.0 + 1e-6), gate * 0.999 })
    {
        auto st = makeState (1, 48000);
        // A constant signal of amplitude a has energy a^2 per sample, unweighted.
        st->unweighted = 1;
        // 19200 frames are exactly 400 ms, so one block is measured and the count can only be 0 or
        // 1.
        const std::vector<float> dc (19200, static_cast<float> (std::sqrt (energy)));
        double e = 0.0;
        ebur128_add_frames (st.get(), dc.data(), dc.size(), 1.0);
        ebur128_calc_gating_block (st.get(), 19200, &e, nullptr);
        const bool stored = energy > gate;
        EXPECT_EQ (e >= gate, stored);
        EXPECT_EQ (ebur128_block_count (st.get()), stored ? 1u : 0u);
        if (stored)
        {
            // A histogram keeps only the bin, not the energy, so a block at -70 reads as the
            // middle of a bin 0.1 LU wide.
            EXPECT_NEAR (integrated (st.get()), -69.95, 0.001); // the centre of bin 0
        }
    }
}

TEST (LoudnessEbur128, ResetForgetsOldAudioAndRestoresTheMode)
{
    auto st = makeState (1, 48000, fullMode, 480);
    feed (st.get(), testsignals::sine (1, 48000, 1000, -10.0, 5.0));
    // Mode, weighting and channel role are all changed after init so that the checks below can
    // tell a real restore from values that were never touched.
    st->mode = EBUR128_MODE_M | EBUR128_MODE_HISTOGRAM;
    st->weighting = IIR_CONTOUR_A_WEIGHTING;
    ebur128_set_channel (st.get(), 0, EBUR128_DUAL_MONO);

    ebur128_reset (st.get());
    EXPECT_EQ (st->mode, fullMode);
    EXPECT_EQ (st->weighting, IIR_CONTOUR_K_WEIGHTING);
    EXPECT_EQ (ebur128_get_channel (st.get(), 0), EBUR128_LEFT);
    EXPECT_EQ (ebur128_block_count (st.get()), 0u);
    EXPECT_EQ (ebur128_sample_peak (st.get(), 0), 0.0);
    EXPECT_EQ (integrated (st.get()), -INFINITY);
    EXPECT_EQ (range (st.get()), 0.0);

    // 100 ms of a steady tone, then a 400 ms request: a quarter of the tone's
    // energy, whatever was fed before the reset.
    st->unweighted = 1;
    const std::vector<float> dc (4800, 0.5f);
    ebur128_add_frames (st.get(), dc.data(), dc.size(), 1.0);
    double e = 0.0;
    // The other 300 ms of the window must count as silence: 0.25 * 4800 / 19200 = 0.0625. Any of
    // the earlier tone left in the ring would raise this.
    ebur128_calc_gating_block (st.get(), 19200, &e, nullptr);
    EXPECT_NEAR (e, 0.25 / 4.0, 1e-12);
}

TEST (LoudnessEbur128, RunningSumsGiveTheBufferEnergy)
{
    // The two states differ only in keep: one updates sums every 441 frames, the other goes back
    // to its buffer. Chunks of 1000 frames divide neither 441 nor the 4410 of a step, so updates
    // also fall inside calls.
    auto summed = makeState (2, 44100, fullMode, 441);
    auto plain = makeState (2, 44100, fullMode, 0);
    const auto audio = testsignals::noise (2, 44100, 7.3, 0.3, 11);
    feed (summed.get(), audio, 1000);
    feed (plain.get(), audio, 1000);

    for (const auto& [frames, sum] : { std::pair { 4 * 4410ul, ebur128_momentary_sum (summed.get()) },
                                      std::pair { 30 * 4410ul, ebur128_short_term_sum (summed.get()) } })
    {
        double fromSum = 0.0, fromBuffer = 0.0;
        ebur128_calc_gating_block (summed.get(), frames, &fromSum, sum);
        ebur128_calc_gating_block (plain.get(), frames, &fromBuffer, nullptr);
        // The tolerance scales with the energy because a running sum collects rounding from its
        // additions and subtractions.
        EXPECT_NEAR (fromSum, fromBuffer, 1e-9 * fromBuffer);
    }
    EXPECT_NEAR (integrated (summed.get()), integrated (plain.get()), 1e-6);
    EXPECT_NEAR (range (summed.get()), range (plain.get()), 1e-6);
}

// Each running sum exists only for the measurements the state's mode can
// ever make: the loudness range's three-second sum is not held by a state
// made without the range (the engine's meters, five per context).
TEST (LoudnessEbur128, RangeSumOnlyWithTheRangeMode)
{
    // EBUR128_MODE_LRA contains the short-term bits. Masking off all of it would remove the
    // short-term sum as well, and the last check below would fail.
    constexpr int rangeBit = EBUR128_MODE_LRA & ~EBUR128_MODE_S; // the bit the range adds to short-term
    for (const int mode : { fullMode, fullMode & ~rangeBit })
    {
        SCOPED_TRACE (mode);
        auto st = makeState (2, 48000, mode, 480);
        const bool range = (mode & EBUR128_MODE_LRA) == EBUR128_MODE_LRA;
        EXPECT_EQ (ebur128_range_sum (st.get()) != nullptr, range);
        EXPECT_NE (ebur128_integrated_sum (st.get()), nullptr);
        EXPECT_NE (ebur128_momentary_sum (st.get()), nullptr);
        EXPECT_NE (ebur128_short_term_sum (st.get()), nullptr);
    }
}

// A window sum that waited while frames arrived holds, once read, what a sum
// fed all along holds: bit for bit after fewer missed frames than its window,
// the same window of values after more, across the buffer's wrap too.
TEST (LoudnessEbur128, DeferredWindowSumsCatchUpWhenRead)
{
    constexpr unsigned long rate = 48000, chunk = 480;
    const auto audio = testsignals::noise (2, rate, 8.0, 0.3, 21);
    const unsigned long total = audio.size() / 2;

    struct Case
    {
        const char* name;
        unsigned long from, to; // frames fed while both sums wait
        bool momentaryExact, shortTermExact;
    };
    // The windows are 19200 and 144000 frames. The first row misses 4800 frames, fewer than
    // either. The second misses 96000, more than the momentary window but not the short-term one,
    // and passes frame 144000, where the ring wraps. The third misses 264000, more than both.
    const Case cases[] = {
        { "a few blocks", 4 * rate, 4 * rate + 4800, true, true },
        { "across the wrap, under the short-term window", 5 * rate / 2, 9 * rate / 2, false, true },
        { "longer than every window", rate, 13 * rate / 2, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto fed = makeState (2, rate, fullMode, (int) chunk);
        auto waiting = makeState (2, rate, fullMode, (int) chunk);

        for (unsigned long pos = 0; pos + chunk <= total; pos += chunk)
        {
            // Set before the add, so the chunk starting at from is the first one missed and the
            // chunk starting at to is counted directly again.
            ebur128_defer_window_sums (waiting.get(), pos >= c.from && pos < c.to, pos >= c.from && pos < c.to);
            ASSERT_EQ (ebur128_add_frames (fed.get(), audio.data() + pos * 2, chunk, 1.0), EBUR128_SUCCESS);
            ASSERT_EQ (ebur128_add_frames (waiting.get(), audio.data() + pos * 2, chunk, 1.0), EBUR128_SUCCESS);

            // Read right after the wait and once more a second later.
            if (pos + chunk != c.to && pos + chunk != c.to + rate)
                continue;

            // Reading the sum is what makes it catch up, so the accessors are called only at the
            // two check points. The second check shows that a sum which has caught up also keeps
            // going correctly.
            for (const auto& [sumOf, exact] : { std::pair { &ebur128_momentary_sum, c.momentaryExact },
                                                std::pair { &ebur128_short_term_sum, c.shortTermExact } })
            {
                const RunningSum* expected = sumOf (fed.get());
                const RunningSum* caughtUp = sumOf (waiting.get());
                ASSERT_EQ (caughtUp->windowLength, expected->windowLength);
                for (unsigned ch = 0; ch < 2; ++ch)
                {
                    const auto& e = expected->channels[ch];
                    const auto& w = caughtUp->channels[ch];
                    // Compares the stored values in storage order, so the write position within
                    // the window has to agree as well as the contents.
                    EXPECT_EQ (std::vector<double> (w.values.begin(), w.values.end()),
                               std::vector<double> (e.values.begin(), e.values.end()));
                    // A floating-point sum depends on the order of its additions. Bitwise equality
                    // can be asked only when the missed values were replayed one by one, not when
                    // the window was rebuilt.
                    if (exact)
                        EXPECT_EQ (w.windowSum, e.windowSum) << pos;
                    else
                        EXPECT_NEAR (w.windowSum, e.windowSum, 1e-12 * e.windowSum) << pos;
                }
            }
        }
    }
}

TEST (LoudnessEbur128, CapabilityErrors)
{
    auto st = makeState (1, 48000, EBUR128_MODE_S | EBUR128_MODE_HISTOGRAM);
    ebur128_state* p = st.get();
    // An arbitrary marker: a call that fails with an invalid mode must leave the output as it was.
    double out = 123.0;
    EXPECT_EQ (ebur128_gated_loudness (&p, 1, &out), EBUR128_ERROR_INVALID_MODE);
    EXPECT_EQ (out, 123.0);
    EXPECT_EQ (ebur128_loudness_range_multiple (&p, 1, &out), EBUR128_ERROR_INVALID_MODE);

    // One short-term block gives a range of 0, as do none.
    auto one = makeState (1, 48000);
    EXPECT_EQ (range (one.get()), 0.0);
    // 3.05 s fills the three-second window once. The extra 50 ms is less than a step, so no second
    // block follows, and a single value has no spread.
    feed (one.get(), testsignals::sine (1, 48000, 1000, -20.0, 3.05));
    EXPECT_EQ (range (one.get()), 0.0);
}

TEST (LoudnessEbur128, ListStorageAgreesWithHistogramStorage)
{
    const auto audio = testsignals::sineSteps (2, 48000, 1000, { { -30.0, 10.0 }, { -18.0, 10.0 }, { -25.0, 10.0 } });
    auto hist = makeState (2, 48000, fullMode);
    auto list = makeState (2, 48000, fullMode & ~EBUR128_MODE_HISTOGRAM);
    feed (hist.get(), audio);
    feed (list.get(), audio);
    // Half the width of a histogram bin, the furthest a block can lie from the value its bin
    // stands for.
    EXPECT_NEAR (integrated (hist.get()), integrated (list.get()), 0.05);
    EXPECT_NEAR (range (hist.get()), range (list.get()), 0.1);

    // Several states pool their blocks.
    ebur128_state* both[] = { hist.get(), hist.get() };
    // Listing the same state twice doubles the count of every block and leaves the average alone,
    // so the pooled value must equal the single one.
    double pooled = 0.0;
    ebur128_gated_loudness (both, 2, &pooled);
    EXPECT_NEAR (pooled, integrated (hist.get()), 1e-9);
}

// Differential check against an independent implementation.
TEST (LoudnessEbur128, AgreesWithReferenceMeter)
{
    struct Case
    {
        const char* name;
        unsigned channels;
        std::vector<float> audio;
    };
    // Channel c is scaled by 0.2 + 0.2c. Between seconds 6 and 8 the second term shrinks to a
    // hundredth, so channel 4 falls from 1.0 to 0.208 while channel 0 stays at 0.2.
    std::vector<float> fiveChannel = testsignals::noise (5, 48000, 12.0, 0.25, 5);
    {
        // Give the channels different levels, and a quiet stretch.
        for (size_t i = 0; i < fiveChannel.size(); ++i)
            fiveChannel[i] *= 0.2f + 0.2f * static_cast<float> (i % 5) * (i / 5 > 48000 * 6 && i / 5 < 48000 * 8 ? 0.01f : 1.0f);
    }
    std::vector<Case> cases;
    cases.push_back ({ "noise", 2, testsignals::noise (2, 48000, 15.0, 0.5, 1) });
    cases.push_back ({ "tone steps", 2,
                       testsignals::sineSteps (2, 48000, 997, { { -40.0, 4.0 }, { -14.0, 4.0 }, { -28.0, 5.0 }, { -60.0, 2.0 } }) });
    cases.push_back ({ "five channels", 5, fiveChannel });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto ours = makeState (c.channels, 48000);
        ReferenceMeter* ref = reference_meter_create (c.channels, 48000, nullptr);
        ASSERT_NE (ref, nullptr);

        const unsigned long total = c.audio.size() / c.channels;
        // Chunks of 100 ms keep both meters on the same step boundary at each comparison. A tail
        // shorter than one chunk goes to neither of them.
        const unsigned long chunk = 4800;
        for (unsigned long pos = 0; pos + chunk <= total; pos += chunk)
        {
            const float* p = c.audio.data() + pos * c.channels;
            ASSERT_EQ (ebur128_add_frames (ours.get(), p, chunk, 1.0), EBUR128_SUCCESS);
            ASSERT_EQ (reference_meter_add (ref, p, chunk), 0);
            // Before three seconds have passed the short-term window is not yet full, so
            // comparison starts with the chunk that fills it.
            if (pos + chunk >= 48000 * 3)
            {
                EXPECT_NEAR (windowLoudness (ours.get(), 400), reference_meter_momentary (ref), 0.01) << pos;
                EXPECT_NEAR (windowLoudness (ours.get(), 3000), reference_meter_short_term (ref), 0.01) << pos;
            }
        }
        // Peaks are maxima over the whole run, so one check at the end covers all chunks. True
        // peaks get a wider tolerance because they depend on the interpolation filter, while
        // sample peaks are plain maxima.
        for (unsigned ch = 0; ch < c.channels; ++ch)
        {
            EXPECT_NEAR (linearToDecibels (ebur128_true_peak (ours.get(), ch)), reference_meter_true_peak_db (ref, ch), 0.05);
            EXPECT_NEAR (linearToDecibels (ebur128_sample_peak (ours.get(), ch)), reference_meter_sample_peak_db (ref, ch), 1e-6);
        }
        EXPECT_NEAR (integrated (ours.get()), reference_meter_integrated (ref), 0.1);
        EXPECT_NEAR (range (ours.get()), reference_meter_range (ref), 1.0);
        // The reference meter is a raw pointer with no owning wrapper, so it has to be released
        // here for each case.
        reference_meter_destroy (ref);
    }
}
} // namespace loudness_ebur128_test
