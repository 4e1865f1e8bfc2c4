// Plays audio through a processor block by block at the speed of real time,
// on a thread of its own, as an audio device would.
//
// Like a device after a dropout, a player that fell behind (a loaded machine
// held its thread) takes up its pace again from where it is, instead of making
// the lost time up with a burst: a burst of many blocks stamps the drawn
// histories' updates far ahead of the clock, and a long one overflows their
// queues, which then drop what they hold. A test would then see what a loaded
// machine did, not what the audio was.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>

namespace testsupport
{
class RealTimePlayer
{
public:
    // Writes the block that starts at sample `first` into `buffer`.
    using Fill = std::function<void (juce::AudioBuffer<float>& buffer, long long first)>;

    static constexpr long long unlimited = std::numeric_limits<long long>::max();

    // Blocks the player may run behind its pace before it takes the pace up anew.
    static constexpr int catchUpBlocks = 2;

    RealTimePlayer (juce::AudioProcessor& p, double rate, int block, int channels, Fill fillBlock,
                    long long limitSamples = unlimited)
        : processor (p), sampleRate (rate), blockSize (block), channelCount (channels), fill (std::move (fillBlock)),
          limit (limitSamples)
    {
        worker = std::thread ([this] { run(); });
    }

    ~RealTimePlayer()
    {
        running = false;
        worker.join();
    }

    RealTimePlayer (const RealTimePlayer&) = delete;
    RealTimePlayer& operator= (const RealTimePlayer&) = delete;

    // Plays on to the first block boundary at or after `seconds`, then stops
    // there as a stopped device would, until told to play on.
    void playTo (double seconds)
    {
        const auto blocks = (long long) std::ceil (seconds * sampleRate / (double) blockSize);
        limit = blocks * blockSize;
    }

    long long samplesPlayed() const { return samples.load(); }
    double secondsPlayed() const { return (double) samples.load() / sampleRate; }
    bool reachedItsLimit() const { return samples.load() >= limit.load(); }

private:
    void run()
    {
        using Clock = std::chrono::steady_clock;
        juce::AudioBuffer<float> buffer (channelCount, blockSize);
        juce::MidiBuffer midi;
        const auto blockTime = std::chrono::microseconds ((long long) ((double) blockSize / sampleRate * 1.0e6));
        // The pace counts from the last start, so neither a stop nor a dropout is made up for.
        auto start = Clock::now();
        long long startSamples = 0;
        while (running)
        {
            const auto first = samples.load();
            if (first >= limit.load())
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
                start = Clock::now();
                startSamples = first;
                continue;
            }

            const auto due = start + std::chrono::microseconds ((long long) ((double) (first - startSamples) / sampleRate * 1.0e6));
            if (Clock::now() > due + catchUpBlocks * blockTime)
            {
                start = Clock::now();
                startSamples = first;
            }

            buffer.clear();
            fill (buffer, first);
            processor.processBlock (buffer, midi);
            samples += blockSize;
            std::this_thread::sleep_until (start + std::chrono::microseconds ((long long) ((double) (samples.load() - startSamples) / sampleRate * 1.0e6)));
        }
    }

    juce::AudioProcessor& processor;
    const double sampleRate;
    const int blockSize;
    const int channelCount;
    const Fill fill;
    std::atomic<bool> running { true };
    std::atomic<long long> samples { 0 };
    std::atomic<long long> limit;
    std::thread worker;
};

// A sine of `frequency` Hz at `amplitude` on every channel.
inline RealTimePlayer::Fill sineFill (double sampleRate, double frequency, float amplitude)
{
    return [=] (juce::AudioBuffer<float>& buffer, long long first)
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const float v = amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * (double) (first + i) / sampleRate);
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                buffer.setSample (c, i, v);
        }
    };
}
} // namespace testsupport
