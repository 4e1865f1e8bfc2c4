// The resampling source over a generated sine: position mapping, input sizing,
// untouched pass-through at equal rates, silence past the end, and a sine that
// keeps its frequency, level and timing across rate pairs (no added delay).
#include "files/ResampledPositionableAudioSource.h"

#include "MemoryAudioSource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
using MemorySource = MemoryAudioSource;

juce::AudioBuffer<float> sine (int channels, double rate, double frequency, float amplitude, int length)
{
    juce::AudioBuffer<float> buffer (channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            buffer.setSample (c, i, amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / rate));
    return buffer;
}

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
    source.prepareToPlay (512, 48000.0);

    source.setSourceReadPosition (44100);
    EXPECT_EQ (source.getNextReadPosition(), 48000);
    EXPECT_EQ (memory.position, 44100);

    source.setNextReadPosition (48000);
    EXPECT_EQ (memory.position, 44100);

    source.setNextReadPosition (-5);
    EXPECT_EQ (source.getNextReadPosition(), 0);
    EXPECT_EQ (source.getTotalLength(), 48000);
}

TEST (ResampledPositionableAudioSource, SizesInputForTheLargerOfBlockAndMinimum)
{
    struct Case { int block; double from; double to; int expected; };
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
    out.setSample (1, 17, 1.0f);
    for (int start = 0; start < 4000; start += 256)
        source.getNextAudioBlock (juce::AudioSourceChannelInfo (&out, start, std::min (256, 4000 - start)));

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
    for (int i = 0; i < 512; ++i)
        out.setSample (0, i, 1.0f);
    source.getNextAudioBlock (juce::AudioSourceChannelInfo (&out, 0, 512));

    EXPECT_EQ (out.getMagnitude (0, 0, 512), 0.0f);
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
        for (int c = 0; c < 2; ++c)
            for (int k = outputLength / 10; k < outputLength * 9 / 10; ++k)
                worst = std::max (worst, std::abs (out.getSample (c, k) - 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * k / to)));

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
    for (int k = 2000; k < 8000; ++k)
        worst = std::max (worst, std::abs (out.getSample (0, k) - 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (24000 + k) / 48000.0)));
    EXPECT_LT (worst, 1.0e-4);
}
