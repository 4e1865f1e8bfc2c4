// The power of one frequency in a stretch of a channel (the Goertzel
// filter), for the capture tests that find each part of an input where it
// lies in the leveled output by a tone of its own.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

namespace capturetests
{
// The power of a tone of hz in samples [from, from + length) of a channel at the rate.
inline double tonePower (const juce::AudioBuffer<float>& samples, int channel, int from, int length, double hz, double rate)
{
    const double coefficient = 2.0 * std::cos (2.0 * juce::MathConstants<double>::pi * hz / rate);
    double s1 = 0.0, s2 = 0.0;
    for (int i = from; i < from + length; ++i)
    {
        const double s0 = samples.getSample (channel, i) + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}
} // namespace capturetests
