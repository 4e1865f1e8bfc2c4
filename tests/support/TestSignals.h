// Deterministic test signals: every test makes its own audio, so results never
// depend on files from elsewhere.
#pragma once

#include <cstdint>
#include <vector>

namespace testsignals
{
// Interleaved frames of a sine at the given peak level in dBFS on every channel.
std::vector<float> sine (int channels, double sampleRate, double frequency, double peakDb, double seconds,
                         double phaseRadians = 0.0);

// A sequence of sine segments at 1 kHz (level dBFS, seconds), as the EBU test cases use.
struct Segment
{
    double levelDb;
    double seconds;
};
std::vector<float> sineSteps (int channels, double sampleRate, double frequency, const std::vector<Segment>& segments);

// Uniform white noise in [-amplitude, amplitude] from a fixed seed.
std::vector<float> noise (int channels, double sampleRate, double seconds, double amplitude, std::uint32_t seed);

// Takes channel c out of interleaved frames.
std::vector<float> channelOf (const std::vector<float>& interleaved, int channels, int channel);
} // namespace testsignals
