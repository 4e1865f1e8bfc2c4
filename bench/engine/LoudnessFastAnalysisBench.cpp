// Speed of the engine's offline fast analysis: one hour of stereo 48 kHz noise
// analysed for the current loudness type, as a multiple of real time, and how
// it scales from one worker to one per hardware thread.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "engine/Loudness.h"
#include "settings/PluginGlobalsStorage.h"

namespace
{
constexpr double benchRate = 48000.0;
constexpr int benchSeconds = 3600;

const juce::AudioBuffer<float>& hourOfNoise()
{
    static const juce::AudioBuffer<float> buffer = []
    {
        juce::AudioBuffer<float> b (2, (int) benchRate * benchSeconds);
        std::uint32_t seed = 12345u;

        for (int c = 0; c < b.getNumChannels(); ++c)
        {
            auto* out = b.getWritePointer (c);
            for (int i = 0; i < b.getNumSamples(); ++i)
            {
                seed = seed * 1664525u + 1013904223u;
                // Level steps every second, so that the windows see a moving signal.
                out[i] = ((float) (seed >> 8) * (1.0f / 8388608.0f) - 1.0f) * 0.05f * (float) (1 + (i / 48000) % 5);
            }
        }
        return b;
    }();
    return buffer;
}

double singleWorkerSeconds = 0.0;

void BM_LoudnessFastAnalyze (benchmark::State& state)
{
    const int workers = (int) state.range (0);
    auto& buffer = const_cast<juce::AudioBuffer<float>&> (hourOfNoise());

    PluginGlobalsStorage storage { juce::File(), "Orlek-settings-fast-analysis-bench" };
    Loudness engine { storage };
    engine.updatePlayback (benchRate, 512, 2, 2);

    for (auto _ : state)
    {
        {
            Loudness::TimelineProtector::Lock lock (engine.timeline);
            lock->timeline.initialize (lock->timeline.getChannelCount());
        }

        const auto start = std::chrono::steady_clock::now();
        const bool complete = engine.fastAnalyze (buffer, {}, workers);
        const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();

        if (! complete)
            state.SkipWithError ("analysis did not complete");

        state.SetIterationTime (seconds);
        state.counters["realtime_x"] = benchSeconds / seconds;

        if (workers == 1)
            singleWorkerSeconds = seconds;
        if (singleWorkerSeconds > 0.0)
        {
            state.counters["speedup"] = singleWorkerSeconds / seconds;
            state.counters["speedup_per_thread"] = singleWorkerSeconds / seconds / workers;
        }
    }
}

void workerCounts (benchmark::internal::Benchmark* b)
{
    const int threads = (int) std::max (1u, std::thread::hardware_concurrency());
    for (int w = 1; w < threads; w *= 2)
        b->Arg (w);
    b->Arg (threads);
}
} // namespace

BENCHMARK (BM_LoudnessFastAnalyze)->Apply (workerCounts)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
