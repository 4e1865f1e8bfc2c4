// Cost of histogram updates and queries by bucket count: an update (one value in,
// one out, as a full history does per block) and the percentile, integrated and
// loudness-range queries. Each should grow with log(bucket count), not with it.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "records/LoudnessHistograms.h"

namespace loudness_histograms_bench
{
namespace
{
constexpr auto type = LOUDNESS_TYPE_SHORT_TERM;
constexpr auto signal = MEASUREMENT_TYPE_SOURCE;

// Histograms over -70 to `maximum` holding `held` values spread over the range.
struct Filled
{
    LoudnessHistograms histograms;
    std::vector<float> values;

    Filled (float maximum, int held)
    {
        histograms.initialize (1, -70.0f, maximum, 0.01f, nullptr, LoudnessHistograms::StorageLayout::only (type, signal));
        std::mt19937 random (5);
        std::uniform_real_distribution<float> uniform (-70.0f, maximum);
        for (int i = 0; i < 4096; ++i)
            values.push_back (uniform (random));
        for (int i = 0; i < held; ++i)
            histograms.addValue (0, type, signal, values[(size_t) i % values.size()]);
    }
};

// Maximum loudness by argument: 20 (9002 buckets), 70 (14002), 1000 (107002), 10000 (1007002).
float maximumFor (benchmark::State& state) { return (float) state.range (0); }

void BM_HistogramUpdate (benchmark::State& state)
{
    Filled f (maximumFor (state), 1000);
    size_t i = 0;
    for (auto _ : state)
    {
        const float in = f.values[i % f.values.size()];
        const float out = f.values[(i + 1000) % f.values.size()];
        f.histograms.addValue (0, type, signal, in);
        f.histograms.removeValue (0, type, signal, out);
        ++i;
    }
    state.counters["buckets"] = f.histograms.getBucketCount();
}

void BM_HistogramPercentile (benchmark::State& state)
{
    Filled f (maximumFor (state), 1000);
    for (auto _ : state)
    {
        float low = 1e9f, high = -1e9f;
        f.histograms.getHistogramPercentile (0, type, signal, low, high, 0.1f, 0.99f);
        benchmark::DoNotOptimize (low);
        benchmark::DoNotOptimize (high);
    }
    state.counters["buckets"] = f.histograms.getBucketCount();
}

void BM_HistogramIntegrated (benchmark::State& state)
{
    Filled f (maximumFor (state), 1000);
    for (auto _ : state)
        benchmark::DoNotOptimize (f.histograms.getHistogramIntegrated (0, type, signal));
    state.counters["buckets"] = f.histograms.getBucketCount();
}

void BM_HistogramLRA (benchmark::State& state)
{
    Filled f (maximumFor (state), 1000);
    for (auto _ : state)
        benchmark::DoNotOptimize (f.histograms.getHistogramLRA (0, type, signal));
    state.counters["buckets"] = f.histograms.getBucketCount();
}

BENCHMARK (BM_HistogramUpdate)->ArgName ("maximum")->Arg (20)->Arg (70)->Arg (1000)->Arg (10000);
BENCHMARK (BM_HistogramPercentile)->ArgName ("maximum")->Arg (20)->Arg (70)->Arg (1000)->Arg (10000);
BENCHMARK (BM_HistogramIntegrated)->ArgName ("maximum")->Arg (20)->Arg (70)->Arg (1000)->Arg (10000);
BENCHMARK (BM_HistogramLRA)->ArgName ("maximum")->Arg (20)->Arg (70)->Arg (1000)->Arg (10000);
} // namespace
} // namespace loudness_histograms_bench
