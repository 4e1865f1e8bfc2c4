// What an ARA target's playback does on the audio thread when it jumps, on a
// target engine that has analysed ten minutes of stereo audio at 48 kHz in Deep
// timing: the flush of a secondary context, its learn reset, and the rebuild
// of its rolling windows from the histogram snapshots with the analysed rows
// replayed up to the new position. Each reports its mean, its worst single
// call and the allocations made after the first use (the goal is none).
#include "AllocationCount.h"

#include "engine/Loudness.h"
#include "settings/PluginGlobalsStorage.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>

namespace loudness_ara_engine_bench
{
namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr int minutes = 10;

// A stereo programme whose level wanders, the second channel quieter.
juce::AudioBuffer<float> wanderingProgramme (double sampleRate, int samples)
{
    juce::AudioBuffer<float> signal (2, samples);
    std::uint32_t noise = 1;
    for (int n = 0; n < samples; ++n)
    {
        noise = noise * 1664525u + 1013904223u;
        const float level = 0.05f + 0.4f * (0.5f + 0.5f * std::sin ((float) n / (float) sampleRate * 0.05f));
        const float s = level * ((float) (noise >> 8) / 8388608.0f - 1.0f);
        signal.setSample (0, n, s);
        signal.setSample (1, n, 0.5f * s);
    }
    return signal;
}

struct AnalysedTarget
{
    AnalysedTarget()
    {
        engine.araEngine = true;
        engine.setInt (IntParam::timingModeV3, 3, true); // Deep (3000ms)
        engine.setInt (IntParam::blockSizeUnits, 0, true);
        engine.setFloat (FloatParam::blockSize, (float) blockSize, true);
        engine.updatePlayback (rate, blockSize, 2, 2);
        engine.updateChannelSet (juce::AudioChannelSet::stereo());

        auto signal = wanderingProgramme (rate, (int) rate * 60 * minutes);
        engine.fastAnalyze (signal);
        engine.stopAnalyzing();

        const std::lock_guard lock (engine.historyMutex);
        engine.history.getLoudnessHistograms().captureSnapshot();
        engine.history.getRollingWindows().guardWindow.histograms.captureSnapshot();
        engine.history.getRollingWindows().learnWindow.histograms.captureSnapshot();
    }

    std::int64_t analysedSamples()
    {
        Loudness::TimelineProtector::Lock lock (engine.timeline);
        return (std::int64_t) lock->timeline.getBlockCount() * blockSize;
    }

    PluginGlobalsStorage storage { juce::File(), "Orlek-settings-ara-bench" };
    Loudness engine { storage };
};

AnalysedTarget& target()
{
    static AnalysedTarget analysed;
    return analysed;
}

// Runs op once (its first use), then measures every further call.
void measure (benchmark::State& state, const std::function<void (std::int64_t iteration)>& op)
{
    using Clock = std::chrono::steady_clock;

    op (0);

    double worst = 0.0;
    long allocations = 0;
    std::int64_t iteration = 1;

    for (auto _ : state)
    {
        testsupport::AllocationCount counter;
        const auto start = Clock::now();
        op (iteration++);
        const auto elapsed = std::chrono::duration<double> (Clock::now() - start).count();
        counter.stop();

        worst = std::max (worst, elapsed);
        allocations += counter.count();
    }

    state.counters["worst_us"] = worst * 1.0e6;
    state.counters["allocations"] = (double) allocations;
    state.counters["allocations_per_call"] =
        benchmark::Counter ((double) allocations, benchmark::Counter::kAvgIterations);
}

void BM_ARAFlush (benchmark::State& state)
{
    auto& t = target();
    Loudness::Context context;
    measure (state, [&] (std::int64_t) { t.engine.flush (context); });
}
BENCHMARK (BM_ARAFlush)->Unit (benchmark::kMicrosecond);

void BM_ARAResetLearnContext (benchmark::State& state)
{
    auto& t = target();
    Loudness::Context context;
    t.engine.flush (context);
    measure (state, [&] (std::int64_t) { t.engine.resetLearnContext (context); });
}
BENCHMARK (BM_ARAResetLearnContext)->Unit (benchmark::kMicrosecond);

// A jump to a new place in the ten minutes each call (the analysed rows
// before it replayed into the learn window).
void BM_ARARestoreHistogramSnapshotOnJump (benchmark::State& state)
{
    auto& t = target();
    Loudness::Context context;
    t.engine.flush (context);
    const auto span = t.analysedSamples();

    std::uint64_t jumps = 12345;
    measure (state, [&] (std::int64_t)
    {
        jumps = jumps * 6364136223846793005ull + 1442695040888963407ull;
        const auto position = (std::int64_t) ((jumps >> 11) % (std::uint64_t) span);
        t.engine.restoreHistogramSnapshot (context, position);
    });
    state.counters["replayed_rows"] = t.engine.history.getHistoryCount();
}
BENCHMARK (BM_ARARestoreHistogramSnapshotOnJump)->Unit (benchmark::kMicrosecond);
} // namespace

namespace
{
// A target engine's analysis of 30 s of stereo at 44.1 kHz (what a Start or a
// Freeze runs), with its engine processing blocks of the first argument in
// samples and the timing mode of the second (4 Traditional, 3 Deep), as the
// region-sequence self-tests prepare their targets. Reports the real-time
// factor: seconds of audio analysed per second of wall time.
void BM_ARATargetAnalysisBlockSize (benchmark::State& state)
{
    constexpr double analysisRate = 44100.0;
    constexpr int seconds = 30;
    const auto engineBlock = (float) state.range (0);
    const auto timingMode = (int) state.range (1);

    PluginGlobalsStorage storage { juce::File(), "Orlek-settings-ara-bench" };
    Loudness engine { storage };
    engine.araEngine = true;
    engine.setFloat (FloatParam::blockSize, engineBlock, true);
    engine.setInt (IntParam::blockSizeUnits, 0, true);
    engine.setInt (IntParam::timingModeV3, timingMode, true);
    engine.updatePlayback (analysisRate, 1024, 2, 2);
    engine.updateChannelSet (juce::AudioChannelSet::stereo());

    auto signal = wanderingProgramme (analysisRate, (int) analysisRate * seconds);

    double elapsed = 0.0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize (engine.fastAnalyze (signal));
        engine.stopAnalyzing();
        elapsed += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    }

    state.counters["realtime_factor"] = elapsed > 0.0 ? (double) state.iterations() * seconds / elapsed : 0.0;
}
BENCHMARK (BM_ARATargetAnalysisBlockSize)
    ->ArgNames ({ "engineBlock", "timingMode" })
    ->ArgsProduct ({ { 45, 1024 }, { 4, 3 } })
    ->Unit (benchmark::kMillisecond)
    ->Iterations (3);
} // namespace
} // namespace loudness_ara_engine_bench
