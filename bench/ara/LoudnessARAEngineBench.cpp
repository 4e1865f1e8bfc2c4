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

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr int minutes = 10;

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

        // A programme whose level wanders, the second channel quieter.
        juce::AudioBuffer<float> signal (2, (int) rate * 60 * minutes);
        std::uint32_t noise = 1;
        for (int n = 0; n < signal.getNumSamples(); ++n)
        {
            noise = noise * 1664525u + 1013904223u;
            const float level = 0.05f + 0.4f * (0.5f + 0.5f * std::sin ((float) n / (float) rate * 0.05f));
            const float s = level * ((float) (noise >> 8) / 8388608.0f - 1.0f);
            signal.setSample (0, n, s);
            signal.setSample (1, n, 0.5f * s);
        }
        engine.fastAnalyze (signal);
        engine.stopAnalyzing();

        const std::lock_guard<std::mutex> lock (engine.historyMutex);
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
