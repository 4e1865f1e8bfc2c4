// A burst far above any programme (but still a finite sample) passes through
// every windowed measurement: once it has left a window, that window must read
// what it reads without the burst. The window sums run over values some
// sixteen orders of magnitude apart here, so this is where an add-and-subtract
// sum would keep the burst's rounding for good.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "TestSignals.h"
#include "measurement/LoudnessEbur128.h"
#include "measurement/LoudnessMeter.h"
#include "dsp/RunningSum.h"

namespace burst_recovery_test
{
namespace
{
constexpr double rate = 48000.0;
constexpr int channels = 2;
constexpr int block = 512;
constexpr double before = 1.0; // programme before the burst, seconds
constexpr double after = 7.0;  // programme after it

struct Burst
{
    const char* name;
    double amplitude;
    double seconds;
};

constexpr Burst bursts[] = { { "short", 7.0e5, 0.1 }, { "long", 3.0e5, 3.0 } };
constexpr double programmePeaksDb[] = { -10.0, -30.0, -50.0 };

int frames (double seconds) { return (int) std::lround (seconds * rate); }

// Programme, then the burst (a 1 kHz square wave) in place of the programme,
// then programme again. Without the burst its place is silent.
std::vector<float> signal (double peakDb, const Burst& burst, bool withBurst)
{
    auto audio = testsignals::sine (channels, rate, 997.0, peakDb, before + burst.seconds + after);
    const int from = frames (before), to = frames (before + burst.seconds);
    for (int i = from; i < to; ++i)
    {
        const float value = withBurst ? (float) (((i / 24) % 2 == 0 ? 1.0 : -1.0) * burst.amplitude) : 0.0f;
        for (int c = 0; c < channels; ++c)
            audio[(std::size_t) (i * channels + c)] = value;
    }
    return audio;
}

// The windows of the meters the leveler follows (25 ms, 100 ms and the
// deep 3 s), besides the standard ones.
struct Windows
{
    const char* name;
    int momentary, shortTerm, rms;
};

constexpr Windows windowSets[] = { { "standard", -1, -1, -1 },
                                   { "leveler 25 ms", 1200, 144000, 1200 },
                                   { "leveler 100 ms", 4800, 144000, 4800 } };

constexpr LoudnessWindowType windowedTypes[] = { LOUDNESS_TYPE_MOMENTARY,        LOUDNESS_TYPE_SHORT_TERM,
                                                 LOUDNESS_TYPE_RMS,              LOUDNESS_TYPE_MOMENTARY_LINKED,
                                                 LOUDNESS_TYPE_SHORT_TERM_LINKED, LOUDNESS_TYPE_RMS_LINKED };

// Every windowed value after every block, per type, for one run.
std::vector<std::vector<float>> meterRun (const std::vector<float>& audio, const Windows& windows)
{
    LoudnessMeter meter;
    meter.momentaryWindow = windows.momentary;
    meter.shortTermWindow = windows.shortTerm;
    meter.rmsWindow = windows.rms;
    meter.initialize (channels, rate, LOUDNESS_TYPE_COUNT, block, true, std::nullopt);

    std::vector<std::vector<float>> values (std::size (windowedTypes));
    const std::size_t total = audio.size() / channels;
    std::vector<float> one (block);
    for (std::size_t pos = 0; pos + block <= total; pos += block)
    {
        for (int c = 0; c < channels; ++c)
        {
            for (int i = 0; i < block; ++i)
                one[(std::size_t) i] = audio[(pos + (std::size_t) i) * channels + (std::size_t) c];
            meter.addSamples (c, one.data(), block);
        }
        for (std::size_t t = 0; t < std::size (windowedTypes); ++t)
            values[t].push_back (meter.getMeasurement (0, windowedTypes[t], false));
    }
    return values;
}

struct StateDeleter
{
    void operator() (ebur128_state* s) const { ebur128_destroy (&s); }
};
using StatePtr = std::unique_ptr<ebur128_state, StateDeleter>;

constexpr int coreMode = EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_HISTOGRAM;
} // namespace

// The meter's windowed values (per channel and linked, including the short
// windows the leveler's detectors use) after the burst has left each window
// equal those of the same programme without the burst.
TEST (BurstRecovery, WindowedValuesReturnToTheBurstFreeValues)
{
    for (const auto& burst : bursts)
        for (const double peakDb : programmePeaksDb)
            for (const auto& windows : windowSets)
            {
                SCOPED_TRACE (std::string (burst.name) + " burst, programme at " + std::to_string (peakDb) + " dB, "
                              + windows.name + " windows");
                const auto withBurst = meterRun (signal (peakDb, burst, true), windows);
                const auto without = meterRun (signal (peakDb, burst, false), windows);

                // The longest window is 3 s; the weighting filters' ringing after
                // the burst has died away long before a further 0.5 s.
                const auto firstBlock = (std::size_t) (frames (before + burst.seconds + 3.5) / block);
                for (std::size_t t = 0; t < std::size (windowedTypes); ++t)
                {
                    ASSERT_GT (withBurst[t].size(), firstBlock + 100);
                    for (std::size_t k = firstBlock; k < withBurst[t].size(); ++k)
                    {
                        ASSERT_TRUE (std::isfinite (without[t][k]));
                        ASSERT_NEAR (withBurst[t][k], without[t][k], 1e-4) << "type " << windowedTypes[t] << ", block " << k;
                    }
                }
            }
}

// The core's running sums give the energies a fresh pass over the weighted
// samples gives, block by block after the burst: closely once the burst has
// left a window, and as closely as on any programme once a further window has
// passed. So too the integrated loudness and the loudness range.
TEST (BurstRecovery, CoreRunningSumsAgreeWithBufferSums)
{
    for (const auto& burst : bursts)
        for (const double peakDb : programmePeaksDb)
        {
            SCOPED_TRACE (std::string (burst.name) + " burst, programme at " + std::to_string (peakDb) + " dB");
            const auto audio = signal (peakDb, burst, true);
            StatePtr summed (ebur128_init (channels, (unsigned long) rate, coreMode, 4800, 0));
            StatePtr plain (ebur128_init (channels, (unsigned long) rate, coreMode, 0, 0));
            ASSERT_TRUE (summed && plain);

            const unsigned long hop = 4800, total = (unsigned long) (audio.size() / channels);
            const unsigned long clear = (unsigned long) frames (before + burst.seconds + 3.5);
            for (unsigned long pos = 0; pos + hop <= total; pos += hop)
            {
                ASSERT_EQ (ebur128_add_frames (summed.get(), audio.data() + pos * channels, hop, 1.0), EBUR128_SUCCESS);
                ASSERT_EQ (ebur128_add_frames (plain.get(), audio.data() + pos * channels, hop, 1.0), EBUR128_SUCCESS);
                if (pos + hop < clear)
                    continue;
                for (const auto& [window, sum] : { std::pair { 4 * hop, ebur128_momentary_sum (summed.get()) },
                                                  std::pair { 30 * hop, ebur128_short_term_sum (summed.get()) } })
                {
                    double fromSum = 0.0, fromBuffer = 0.0;
                    ebur128_calc_gating_block (summed.get(), window, &fromSum, sum);
                    ebur128_calc_gating_block (plain.get(), window, &fromBuffer, nullptr);
                    ASSERT_GT (fromBuffer, 0.0);
                    const double tolerance = pos + hop >= clear + window ? 1e-11 : 1e-6;
                    ASSERT_NEAR (fromSum, fromBuffer, tolerance * fromBuffer) << "window " << window << " at " << pos;
                }
            }

            double integratedSummed = 0.0, integratedPlain = 0.0, rangeSummed = 0.0, rangePlain = 0.0;
            ebur128_state* s = summed.get();
            ebur128_state* p = plain.get();
            ASSERT_EQ (ebur128_gated_loudness (&s, 1, &integratedSummed), EBUR128_SUCCESS);
            ASSERT_EQ (ebur128_gated_loudness (&p, 1, &integratedPlain), EBUR128_SUCCESS);
            ASSERT_EQ (ebur128_loudness_range_multiple (&s, 1, &rangeSummed), EBUR128_SUCCESS);
            ASSERT_EQ (ebur128_loudness_range_multiple (&p, 1, &rangePlain), EBUR128_SUCCESS);
            EXPECT_NEAR (integratedSummed, integratedPlain, 1e-6);
            EXPECT_NEAR (rangeSummed, rangePlain, 1e-6);
        }
}

// The sum itself: after a window of huge values, a window of small ones
// reads exactly their sum, whichever way the values arrive.
TEST (BurstRecovery, RunningSumForgetsHugeValuesOnceTheyLeave)
{
    struct Case
    {
        const char* name;
        double huge;
        double small;
    };
    for (const auto& c : { Case { "squares of a burst", 1.2e12, 1.0e-5 }, Case { "signed", -3.0e15, 0.25 },
                           Case { "small then zero", 1.0e16, 0.0 } })
        for (const bool oneByOne : { true, false })
        {
            SCOPED_TRACE (std::string (c.name) + (oneByOne ? ", one by one" : ", in runs"));
            constexpr unsigned long window = 1000;
            RunningSum sum;
            sum.initialize (window, 1);

            std::vector<double> values;
            for (int i = 0; i < 3000; ++i)
                values.push_back (i >= 500 && i < 1700 ? c.huge * (1.0 + 1e-3 * (i % 7)) : c.small * (1 + i % 3));
            const auto feed = [&] (std::size_t from, std::size_t to)
            {
                if (oneByOne)
                    for (auto i = from; i < to; ++i)
                        sum.addSample (values[i], 0);
                else
                {
                    // addSquares takes roots: the huge values are squares of a burst.
                    std::vector<double> roots;
                    for (auto i = from; i < to; ++i)
                        roots.push_back (std::sqrt (std::abs (values[i])));
                    sum.addSquares (roots.data(), 1, roots.size(), 0);
                }
            };
            if (! oneByOne && c.huge < 0)
                continue; // squares are never negative
            for (std::size_t from = 0; from < values.size(); from += 256)
                feed (from, std::min (values.size(), from + 256));

            double expected = 0.0;
            for (auto i = values.size() - window; i < values.size(); ++i)
            {
                const double v = oneByOne ? values[i] : std::sqrt (std::abs (values[i])) * std::sqrt (std::abs (values[i]));
                expected += v;
            }
            EXPECT_NEAR (sum.channels[0].windowSum, expected, 1e-12 * std::abs (expected) + 1e-300);
        }
}
} // namespace burst_recovery_test
