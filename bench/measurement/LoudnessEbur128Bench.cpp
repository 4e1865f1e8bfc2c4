// Throughput of the measurement core against the independent reference meter
// on the same ten-minute stereo programme: momentary and short-term read every
// 100 ms, integrated loudness, loudness range, sample and true peak.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ReferenceMeter.h"
#include "TestSignals.h"
#include "measurement/LoudnessEbur128.h"
#include "measurement/LoudnessTypes.h"

namespace
{
constexpr unsigned long benchRate = 48000;
// At 48000 Hz this is 100 ms, so one reading of both sliding windows follows each chunk.
constexpr unsigned long chunkFrames = 4800;

// Built on the first call and then shared, so every benchmark meters identical audio. Callers
// fetch it before their timing loop, which keeps the generation out of the measured time.
const std::vector<float>& programme()
{
    // Ten minutes of stereo: noise under a tone whose level steps every 5 s.
    static const std::vector<float> audio = [] {
        auto noise = testsignals::noise (2, benchRate, 600.0, 0.1, 42);
        std::vector<testsignals::Segment> steps;
        // The 120 steps of 5 s fill the 600 s of noise. Levels cycle through -35, -30, -25, -20,
        // -15 and -10, then start again at i = 6.
        for (int i = 0; i < 120; ++i)
            steps.push_back ({ -35.0 + 5.0 * (i % 6), 5.0 });
        const auto tone = testsignals::sineSteps (2, benchRate, 440, steps);
        for (size_t i = 0; i < noise.size() && i < tone.size(); ++i)
            noise[i] += tone[i];
        return noise;
    }();
    return audio;
}

constexpr int fullMode = EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_SAMPLE_PEAK
                       | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_HISTOGRAM;

// A keep of 0 passes null sums to the gating block calls; any other value goes to ebur128_init and
// the meter's own running sums are passed instead.
void runOurs (benchmark::State& state, int keep)
{
    const auto& audio = programme();
    const unsigned long frames = audio.size() / 2;
    for (auto _ : state)
    {
        // Created and destroyed inside the loop, so each iteration starts with no earlier audio,
        // and setup counts towards the time.
        ebur128_state* st = ebur128_init (2, benchRate, fullMode, keep, 0);
        double m = 0.0, s = 0.0, acc = 0.0;
        // pos counts frames, hence the doubled offset into the interleaved samples. A last chunk
        // shorter than 4800 frames is not fed.
        for (unsigned long pos = 0; pos + chunkFrames <= frames; pos += chunkFrames)
        {
            ebur128_add_frames (st, audio.data() + pos * 2, chunkFrames, 1.0);
            // Windows are given in frames: 4 * 4800 is 400 ms for momentary, and 30 * 4800 on the
            // next line is 3 s for short-term.
            ebur128_calc_gating_block (st, 4 * 4800, &m, keep != 0 ? ebur128_momentary_sum (st) : nullptr);
            ebur128_calc_gating_block (st, 30 * 4800, &s, keep != 0 ? ebur128_short_term_sum (st) : nullptr);
            acc += m + s;
        }
        double integrated = 0.0, range = 0.0;
        ebur128_gated_loudness (&st, 1, &integrated);
        ebur128_loudness_range_multiple (&st, 1, &range);
        acc += integrated + range + ebur128_true_peak (st, 0) + ebur128_sample_peak (st, 1);
        benchmark::DoNotOptimize (acc);
        // Both meters publish these under the same counter names, so their results can be compared
        // beside the timings.
        state.counters["integrated"] = integrated;
        state.counters["range"] = range;
        ebur128_destroy (&st);
    }
    // An item is one stereo frame, not one sample.
    state.SetItemsProcessed (static_cast<int64_t> (state.iterations()) * static_cast<int64_t> (frames));
}

void BM_CoreBufferSums (benchmark::State& state) { runOurs (state, 0); }
void BM_CoreRunningSums (benchmark::State& state) { runOurs (state, 4800); }

void BM_ReferenceMeter (benchmark::State& state)
{
    const auto& audio = programme();
    const unsigned long frames = audio.size() / 2;
    for (auto _ : state)
    {
        ReferenceMeter* ref = reference_meter_create (2, benchRate, nullptr);
        double acc = 0.0;
        for (unsigned long pos = 0; pos + chunkFrames <= frames; pos += chunkFrames)
        {
            reference_meter_add (ref, audio.data() + pos * 2, chunkFrames);
            acc += reference_meter_momentary (ref) + reference_meter_short_term (ref);
        }
        const double integrated = reference_meter_integrated (ref);
        const double range = reference_meter_range (ref);
        acc += integrated + range + reference_meter_true_peak_db (ref, 0) + reference_meter_sample_peak_db (ref, 1);
        benchmark::DoNotOptimize (acc);
        state.counters["integrated"] = integrated;
        state.counters["range"] = range;
        reference_meter_destroy (ref);
    }
    state.SetItemsProcessed (static_cast<int64_t> (state.iterations()) * static_cast<int64_t> (frames));
}

// The minimum time becomes part of the reported run name, which Finalize looks up, so change it
// there too.
BENCHMARK (BM_CoreBufferSums)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (BM_CoreRunningSums)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (BM_ReferenceMeter)->Unit (benchmark::kMillisecond)->MinTime (2.0);

// Prints how many times the reference meter's time each core run needs.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        // Aggregate rows such as means are left out, and the iteration check prevents a division
        // by zero. With repetitions, the last run of a name wins.
        for (const auto& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0)
                seconds[r.benchmark_name()] = r.real_accumulated_time / static_cast<double> (r.iterations);
        ConsoleReporter::ReportRuns (runs);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        // Without a reference run, for example when a filter excludes it, no ratios are printed.
        const auto ref = seconds.find ("BM_ReferenceMeter/min_time:2.000");
        if (ref == seconds.end())
            return;
        // Reference time is divided by core time: 3 s against 1.5 s prints 2.00x, so higher means
        // a faster core.
        for (const auto& [name, t] : seconds)
            if (name.rfind ("BM_Core", 0) == 0 && t > 0.0)
                std::printf ("throughput ratio %s vs reference: %.2fx\n", name.c_str(), ref->second / t);
    }

private:
    std::map<std::string, double> seconds;
};
} // namespace

int main (int argc, char** argv)
{
    // Removes the flags it recognises from argv, so whatever remains is reported and ends the
    // program with 1.
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();
    return 0;
}
