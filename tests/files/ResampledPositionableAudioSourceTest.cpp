// The resampling source over a generated sine: position mapping, input sizing,
// untouched pass-through at equal rates, silence past the end, and a sine that
// keeps its frequency, level and timing across rate pairs (no added delay).
#include "files/ResampledPositionableAudioSource.h"

#include "MemoryAudioSource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace resampled_positionable_audio_source_test
{
namespace
{
using MemorySource = MemoryAudioSource;

// Each phase is computed from the index in double precision, so no rounding error builds up along
// the signal, and all channels carry the same samples.
juce::AudioBuffer<float> sine (int channels, double rate, double frequency, float amplitude, int length)
{
    juce::AudioBuffer<float> buffer (channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            buffer.setSample (c, i, amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / rate));
    return buffer;
}

// Pulls total samples in playback-sized pieces, the last one shorter where needed: 48000 in blocks
// of 512 are 93 full blocks and one of 384. The buffer is not cleared first, so the source must
// fill all of it.
juce::AudioBuffer<float> pullAll (juce::PositionableAudioSource& source, int channels, int total, int block)
{
    juce::AudioBuffer<float> out (channels, total);
    for (int start = 0; start < total; start += block)
        source.getNextAudioBlock (juce::AudioSourceChannelInfo (&out, start, std::min (block, total - start)));
    return out;
}
} // namespace

TEST (ResampledPositionableAudioSource, MapsSeeksBetweenRates)
{
    MemorySource memory (sine (1, 44100.0, 1000.0, 0.5f, 44100));
    ResampledPositionableAudioSource source (44100.0, 1, &memory, 0, false);
    // The output rate becomes known here, so the seeks below have to come after this call.
    source.prepareToPlay (512, 48000.0);

    // This call takes a position in source samples, whereas the next read position counts output
    // samples: 44100 * 48000 / 44100 = 48000.
    source.setSourceReadPosition (44100);
    EXPECT_EQ (source.getNextReadPosition(), 48000);
    EXPECT_EQ (memory.position, 44100);

    // The opposite direction: output sample 48000 moves the wrapped source to 44100.
    source.setNextReadPosition (48000);
    EXPECT_EQ (memory.position, 44100);

    // A negative position is clamped to the start.
    source.setNextReadPosition (-5);
    EXPECT_EQ (source.getNextReadPosition(), 0);
    EXPECT_EQ (source.getTotalLength(), 48000);
}

TEST (ResampledPositionableAudioSource, SizesInputForTheLargerOfBlockAndMinimum)
{
    struct Case { int block; double from; double to; int expected; };
    // The expected figures fit the larger of block and 2048, scaled by from / to, rounded up and
    // not below 2048. Halving the rate gives 2048 * 2 = 4096; 8192 * 48000 / 44100 = 8916.3 gives
    // 8917; going up to 48 kHz would need 1881.6 and stays at 2048.
    for (const auto& c : { Case { 512, 44100.0, 22050.0, 4096 }, Case { 512, 44100.0, 48000.0, 2048 },
                           Case { 8192, 48000.0, 44100.0, 8917 }, Case { 512, 44100.0, 44100.0, 2048 } })
    {
        MemorySource memory (juce::AudioBuffer<float> (1, 16));
        ResampledPositionableAudioSource source (c.from, 1, &memory, 0, false);
        source.prepareToPlay (c.block, c.to);
        EXPECT_EQ (source.getMaxInputLength(), c.expected) << c.block << " " << c.from << " " << c.to;
    }
}

TEST (ResampledPositionableAudioSource, EqualRatesPassBitForBitAndClearExtraChannels)
{
    auto input = sine (1, 48000.0, 997.0, 0.7f, 4000);
    MemorySource memory (input);
    ResampledPositionableAudioSource source (48000.0, 1, &memory, 0, false);
    source.prepareToPlay (256, 48000.0);

    juce::AudioBuffer<float> out (2, 4000);
    out.clear();
    // The source has one channel and the output two. This marker shows whether the second channel
    // is really cleared and not just left alone.
    out.setSample (1, 17, 1.0f);
    for (int start = 0; start < 4000; start += 256)
        source.getNextAudioBlock (juce::AudioSourceChannelInfo (&out, start, std::min (256, 4000 - start)));

    // The comparison is of bytes, so even a rounding difference from filtering or scaling would
    // fail it.
    EXPECT_EQ (std::memcmp (out.getReadPointer (0), input.getReadPointer (0), 4000 * sizeof (float)), 0);
    EXPECT_EQ (out.getMagnitude (1, 0, 4000), 0.0f);
    EXPECT_EQ (source.getNextReadPosition(), 4000);
}

TEST (ResampledPositionableAudioSource, BeyondTheEndIsSilenceAndThePositionStillAdvances)
{
    MemorySource memory (sine (1, 44100.0, 1000.0, 0.5f, 4410));
    ResampledPositionableAudioSource source (44100.0, 1, &memory, 0, false);
    source.prepareToPlay (512, 48000.0);
    source.setNextReadPosition (6000); // the end is 4800

    juce::AudioBuffer<float> out (1, 512);
    out.applyGain (0.0f);
    // Filled with ones so that a block the source did not touch cannot pass for silence.
    for (int i = 0; i < 512; ++i)
        out.setSample (0, i, 1.0f);
    source.getNextAudioBlock (juce::AudioSourceChannelInfo (&out, 0, 512));

    EXPECT_EQ (out.getMagnitude (0, 0, 512), 0.0f);
    // The position moves on by the full block, 6000 + 512, though there was nothing left to read.
    EXPECT_EQ (source.getNextReadPosition(), 6512);
}

TEST (ResampledPositionableAudioSource, SineKeepsFrequencyLevelAndTiming)
{
    const double rates[][2] = { { 44100, 48000 }, { 48000, 44100 }, { 44100, 22050 }, { 96000, 44100 }, { 22050, 48000 } };
    for (const auto& pair : rates)
    {
        const double from = pair[0];
        const double to = pair[1];
        const int inputLength = (int) from; // one second
        MemorySource memory (sine (2, from, 1000.0, 0.5f, inputLength));
        ResampledPositionableAudioSource source (from, 2, &memory, 0, false);
        source.prepareToPlay (480, to);

        const int outputLength = (int) source.getTotalLength();
        ASSERT_EQ (outputLength, (int) std::llround (to)) << from << " to " << to;
        const auto out = pullAll (source, 2, outputLength, 480);

        // Away from the edges, sample k is the ideal sine at time k / to: any
        // delay, level change or frequency error shows as an error far above this.
        double worst = 0.0;
        // The first and last tenth are left out, where the filter meets the abrupt start and end
        // of the input; for 48000 samples k runs from 4800 to 43199.
        for (int c = 0; c < 2; ++c)
            for (int k = outputLength / 10; k < outputLength * 9 / 10; ++k)
                worst = std::max (worst, std::abs (out.getSample (c, k) - 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * k / to)));

        // For scale, a delay of one sample at 48 kHz would alone give an error of up to 2 * 0.5 *
        // sin (pi * 1000 / 48000), about 0.065.
        EXPECT_LT (worst, 1.0e-5) << from << " to " << to;
    }
}

TEST (ResampledPositionableAudioSource, SeekingRestartsTheStreamInStep)
{
    MemorySource memory (sine (1, 44100.0, 1000.0, 0.5f, 44100));
    ResampledPositionableAudioSource source (44100.0, 1, &memory, 0, false);
    source.prepareToPlay (512, 48000.0);

    source.setNextReadPosition (24000);
    const auto out = pullAll (source, 1, 8000, 512);

    double worst = 0.0;
    // The first 2000 samples after the seek are skipped, as the stream starts in the middle of the
    // signal there. The ideal phase counts from 24000 + k, the position in the whole file.
    for (int k = 2000; k < 8000; ++k)
        worst = std::max (worst, std::abs (out.getSample (0, k) - 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (24000 + k) / 48000.0)));
    EXPECT_LT (worst, 1.0e-4);
}

// A wrapped source that delays its content lands on whole output samples: an
// impulse at a source position that is whole at both rates comes out exactly
// the reported delay later, as a peak with equal neighbours (a sub-sample
// offset leaves them unequal). A delay already whole at the output rate plays
// the very samples of an undelayed stream.
TEST (ResampledPositionableAudioSource, ADelayedSourceLandsOnItsReportedWholeDelay)
{
    // delay counts source samples and expectedDelay output samples.
    struct Case { double from; double to; int delay; std::int64_t expectedDelay; };
    const Case cases[] = {
        { 44100.0, 48000.0, 13312, 14489 }, // 14489.25
        { 44100.0, 48000.0, 100, 109 },     // 108.84
        { 48000.0, 44100.0, 13312, 12230 }, // 12230.4
        { 48000.0, 44100.0, 1000, 919 },    // 918.75
        { 44100.0, 48000.0, 1470, 1600 },   // whole already
    };
    constexpr int impulseAt = 23520; // whole at both rates: 25600 at 48 kHz, 21609 at 44.1 kHz

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.from << " to " << c.to << ", delay " << c.delay);
        // The 8000 samples after the impulse keep the peak and the filter's tail clear of the end.
        juce::AudioBuffer<float> delayed (1, impulseAt + c.delay + 8000);
        delayed.clear();
        delayed.setSample (0, impulseAt + c.delay, 0.5f);

        MemorySource memory (delayed);
        ResampledPositionableAudioSource source (c.from, 1, &memory, 0, false);
        // The query is set before prepareToPlay. It holds c by reference, which is valid for as
        // long as this pass of the loop uses the source.
        source.setSourceDelayQuery ([&c] { return c.delay; });
        source.prepareToPlay (512, c.to);
        // The delay is scaled by to / from and rounded to the nearest sample: 1000 * 44100 / 48000
        // = 918.75 becomes 919.
        EXPECT_EQ (source.toOutputDelay (c.delay), c.expectedDelay);

        const int length = (int) source.getTotalLength();
        const auto out = pullAll (source, 1, length, 512);
        EXPECT_EQ (source.getStreamDelay(), c.expectedDelay);

        // For the first row this is 25600 + 14489 = 40089.
        const auto at = (int) (std::llround (impulseAt * c.to / c.from) + c.expectedDelay);
        const float* samples = out.getReadPointer (0);
        const auto peak = (int) (std::max_element (samples, samples + length,
                                                   [] (float a, float b) { return std::abs (a) < std::abs (b); })
                                 - samples);
        EXPECT_EQ (peak, at);
        // These two bounds protect the reads of the neighbours at - 1 and at + 1 below.
        ASSERT_GT (at, 0);
        ASSERT_LT (at + 1, length);
        // An ideal band limit at the lower rate would bring the peak down to 0.5 * 44100 / 48000 =
        // 0.46, so 0.4 leaves room for both directions.
        EXPECT_GT (samples[at], 0.4f);
        EXPECT_LT (std::abs (samples[at - 1] - samples[at + 1]), 1.0e-4f * samples[at]);

        // Cross-multiplying tests without a division whether the delay is whole at the output
        // rate: 1600 * 44100 equals 1470 * 48000, while 109 * 44100 differs from 100 * 48000.
        if (c.expectedDelay * c.from == c.delay * c.to)
        {
            // The same samples are played without a delay query; as no fractional shift is due,
            // both streams must match bit for bit.
            MemorySource plainMemory (delayed);
            ResampledPositionableAudioSource plain (c.from, 1, &plainMemory, 0, false);
            plain.prepareToPlay (512, c.to);
            const auto undelayed = pullAll (plain, 1, length, 512);
            EXPECT_EQ (std::memcmp (undelayed.getReadPointer (0), samples, (size_t) length * sizeof (float)), 0);
        }
    }
}
} // namespace resampled_positionable_audio_source_test
