// Speed of the engine's offline fast analysis: one hour of stereo 48 kHz noise
// analysed for the current loudness type, as a multiple of real time, and how
// it scales from one worker to one per hardware thread.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <vector>
#include <cstdint>
#include <thread>

#include <pthread.h>
#include <sched.h>

#include "BenchExternalTools.h"
#include "ReferenceMeter.h"
#include "engine/Loudness.h"
#include "settings/PluginGlobalsStorage.h"

namespace loudness_audio_thread_bench
{
void compareAudioThreadBesideAnalysis (juce::AudioBuffer<float>& programme); // in LoudnessAudioThreadBench.cpp
}

namespace loudness_fast_analysis_bench
{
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

double threadCpuSeconds()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + (double) now.tv_nsec * 1.0e-9;
}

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
        const std::clock_t cpuStart = std::clock(); // all threads of the process
        const double writerStart = threadCpuSeconds();
        const bool complete = engine.fastAnalyze (buffer, {}, workers);
        const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        // The calling thread writes every measured block: its CPU time is the
        // serial part of the analysis.
        state.counters["writer_cpu_s"] = threadCpuSeconds() - writerStart;
        // On a shared machine the workers may get fewer cores than they are:
        // the cores the call actually used say how far the wall time can show scaling.
        state.counters["cores_used"] = (double) (std::clock() - cpuStart) / CLOCKS_PER_SEC / seconds;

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

// Side by side on one ten-minute stereo programme: the fast analysis on every
// hardware thread, the independent reference meter measuring momentary,
// short-term, integrated, loudness range, sample and true peak, and ffmpeg's
// ebur128 filter with true peak (skipped when ffmpeg is not installed).
void compareFastAnalysis (bool audioThreadOnly)
{
    constexpr double rate = benchRate;
    constexpr int seconds = 600;
    const int frames = (int) rate * seconds;

    juce::AudioBuffer<float> buffer (2, frames);
    if (audioThreadOnly)
    {
        // The same kind of programme without making the whole hour first.
        std::uint32_t seed = 54321u;
        for (int c = 0; c < 2; ++c)
        {
            auto* out = buffer.getWritePointer (c);
            for (int i = 0; i < frames; ++i)
            {
                seed = seed * 1664525u + 1013904223u;
                out[i] = ((float) (seed >> 8) * (1.0f / 8388608.0f) - 1.0f) * 0.05f * (float) (1 + (i / 48000) % 5);
            }
        }
    }
    else
    {
        const auto& hour = hourOfNoise();
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, hour, c, 0, frames);
    }

    std::printf ("\nSide by side: analysis of %d s of stereo programme at %.0f Hz\n", seconds, rate);
    if (audioThreadOnly)
    {
        loudness_audio_thread_bench::compareAudioThreadBesideAnalysis (buffer);
        return;
    }

    PluginGlobalsStorage storage { juce::File(), "Orlek-settings-fast-analysis-compare" };
    Loudness engine { storage };
    engine.updatePlayback (rate, 512, 2, 2);
    const auto engineStart = std::chrono::steady_clock::now();
    const std::clock_t engineCpuStart = std::clock(); // all threads of the process
    const bool complete = engine.fastAnalyze (buffer, {}, 0);
    const double engineSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - engineStart).count();
    const double engineCpuSeconds = (double) (std::clock() - engineCpuStart) / CLOCKS_PER_SEC;
    std::printf ("  fastAnalyze (%u threads%s): %.2f s, %.0fx real time; %.2f s of CPU, %.2f cores used\n",
                 std::thread::hardware_concurrency(), complete ? "" : ", incomplete", engineSeconds, seconds / engineSeconds,
                 engineCpuSeconds, engineCpuSeconds / engineSeconds);

    loudness_audio_thread_bench::compareAudioThreadBesideAnalysis (buffer);

    std::vector<float> interleaved ((std::size_t) frames * 2);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
            interleaved[(std::size_t) i * 2 + (std::size_t) c] = buffer.getSample (c, i);

    const auto referenceStart = std::chrono::steady_clock::now();
    ReferenceMeter* reference = reference_meter_create (2, (unsigned long) rate, nullptr);
    double sink = 0.0;
    constexpr int chunk = 4800; // momentary and short-term read every 100 ms
    for (int first = 0; first + chunk <= frames; first += chunk)
    {
        reference_meter_add (reference, interleaved.data() + (std::size_t) first * 2, chunk);
        sink += reference_meter_momentary (reference) + reference_meter_short_term (reference);
    }
    sink += reference_meter_integrated (reference) + reference_meter_range (reference) + reference_meter_true_peak_db (reference, 0);
    reference_meter_destroy (reference);
    const double referenceSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - referenceStart).count();
    benchmark::DoNotOptimize (sink);
    std::printf ("  reference meter (libebur128, one thread): %.2f s, %.0fx real time; throughput of fastAnalyze against it: %.1fx\n",
                 referenceSeconds, seconds / referenceSeconds, referenceSeconds / engineSeconds);

    const auto ffmpeg = findBenchProgram ("ffmpeg");
    if (! ffmpeg.existsAsFile())
    {
        std::printf ("  ffmpeg:   not installed; the ebur128 comparison is skipped\n");
        return;
    }

    const std::vector<std::vector<float>> planar { std::vector<float> (buffer.getReadPointer (0), buffer.getReadPointer (0) + frames),
                                                   std::vector<float> (buffer.getReadPointer (1), buffer.getReadPointer (1) + frames) };
    const auto wavFile = juce::File::getSpecialLocation (juce::File::tempDirectory)
                             .getNonexistentChildFile ("orlek-bench-analysis", ".wav", false);
    if (! writeBenchWav (wavFile, planar, rate))
    {
        std::printf ("  ffmpeg:   could not write %s; the comparison is skipped\n", wavFile.getFullPathName().toRawUTF8());
        return;
    }

    juce::String messages;
    const double ffmpegSeconds = timeBenchProgram ({ ffmpeg.getFullPathName(), "-hide_banner", "-nostdin", "-nostats", "-loglevel",
                                                     "error", "-i", wavFile.getFullPathName(), "-af", "ebur128=peak=true", "-f",
                                                     "null", "-" },
                                                   messages);
    wavFile.deleteFile();
    if (ffmpegSeconds < 0.0)
    {
        std::printf ("  ffmpeg:   failed (%s); the comparison is skipped\n", messages.trim().toRawUTF8());
        return;
    }
    std::printf ("  ffmpeg ebur128=peak=true: %.2f s, %.0fx real time; throughput of fastAnalyze against it: %.1fx\n", ffmpegSeconds,
                 seconds / ffmpegSeconds, ffmpegSeconds / engineSeconds);
}
} // namespace loudness_fast_analysis_bench
