/*
 * Builds interleaved float audio in memory: sines at a fixed or stepped level, and seeded noise.
 * Lengths given in seconds become whole frames, and levels in dBFS become linear gains before any
 * sample is written. Both sine builders put one value on every channel of a frame, while the noise
 * draws each sample separately, so its channels differ.
 */
#include "TestSignals.h"

#include <cmath>
#include <random>

namespace testsignals
{
// Amplitude ratio, not power: -20 dB gives 0.1 and 0 dB gives 1.
static double dbToGain (double db) { return std::pow (10.0, db / 20.0); }

std::vector<float> sine (int channels, double sampleRate, double frequency, double peakDb, double seconds,
                         double phaseRadians)
{
    const auto frames = static_cast<std::size_t> (std::llround (seconds * sampleRate));
    std::vector<float> out (frames * static_cast<std::size_t> (channels));
    const double gain = dbToGain (peakDb);
    const double step = 2.0 * M_PI * frequency / sampleRate;
    for (std::size_t i = 0; i < frames; ++i)
    {
        // The angle comes from the frame index, not a running sum, so rounding errors do not build
        // up.
        const auto v = static_cast<float> (gain * std::sin (phaseRadians + step * static_cast<double> (i)));
        for (int c = 0; c < channels; ++c)
            out[i * static_cast<std::size_t> (channels) + static_cast<std::size_t> (c)] = v;
    }
    return out;
}

std::vector<float> sineSteps (int channels, double sampleRate, double frequency, const std::vector<Segment>& segments)
{
    std::vector<float> out;
    // Declared outside the segment loop so the wave runs on across a level change; restarting it
    // would add a jump.
    double phase = 0.0;
    const double step = 2.0 * M_PI * frequency / sampleRate;
    for (const auto& s : segments)
    {
        const auto frames = static_cast<std::size_t> (std::llround (s.seconds * sampleRate));
        const double gain = dbToGain (s.levelDb);
        for (std::size_t i = 0; i < frames; ++i)
        {
            const auto v = static_cast<float> (gain * std::sin (phase));
            phase = std::fmod (phase + step, 2.0 * M_PI);
            for (int c = 0; c < channels; ++c)
                out.push_back (v);
        }
    }
    return out;
}

std::vector<float> noise (int channels, double sampleRate, double seconds, double amplitude, std::uint32_t seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (static_cast<float> (-amplitude), static_cast<float> (amplitude));
    const auto frames = static_cast<std::size_t> (std::llround (seconds * sampleRate));
    std::vector<float> out (frames * static_cast<std::size_t> (channels));
    for (auto& v : out)
        v = dist (rng);
    return out;
}

std::vector<float> channelOf (const std::vector<float>& interleaved, int channels, int channel)
{
    const auto n = static_cast<std::size_t> (channels);
    // Needs at least one channel. The division drops an incomplete last frame: 7 samples of stereo
    // give 3.
    std::vector<float> out (interleaved.size() / n);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = interleaved[i * n + static_cast<std::size_t> (channel)];
    return out;
}
} // namespace testsignals
