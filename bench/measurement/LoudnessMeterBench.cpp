// Cost of one host block through a loudness meter measuring all twelve types,
// by channel count, sample rate and host block size.
#include <benchmark/benchmark.h>

#include <optional>
#include <vector>

#include "TestSignals.h"
#include "measurement/LoudnessMeter.h"

namespace loudness_meter_bench
{
namespace
{
void BM_LoudnessMeterAddSamples (benchmark::State& state)
{
    const int channels = static_cast<int> (state.range (0));
    const double rate = static_cast<double> (state.range (1));
    const int block = static_cast<int> (state.range (2));

    // Ten seconds of noise per channel, fed block by block round and round.
    const auto noise = testsignals::noise (1, rate, 10.0, 0.3, 7);
    const int frames = static_cast<int> (noise.size());

    LoudnessMeter meter;
    meter.initialize (channels, rate, LOUDNESS_TYPE_COUNT, block, true, std::nullopt);

    // Warm up past the longest window, so the rings have been written once
    // and page faults of first use are not counted.
    int pos = 0;
    for (int warm = 0; warm < static_cast<int> (4.0 * rate) / block; ++warm, pos += block)
    {
        if (pos + block > frames)
            pos = 0;
        for (int c = 0; c < channels; ++c)
            meter.addSamples (c, noise.data() + pos, block);
    }

    for (auto _ : state)
    {
        if (pos + block > frames)
            pos = 0;
        for (int c = 0; c < channels; ++c)
            meter.addSamples (c, noise.data() + pos, block);
        pos += block;
        benchmark::DoNotOptimize (meter.getMeasurement (0, LOUDNESS_TYPE_MOMENTARY, false));
    }
    state.SetItemsProcessed (static_cast<int64_t> (state.iterations()) * block * channels);
    state.counters["realtime_x"] = benchmark::Counter (static_cast<double> (block) / rate,
                                                       benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK (BM_LoudnessMeterAddSamples)
    ->ArgNames ({ "channels", "rate", "block" })
    ->ArgsProduct ({ { 2, 12 }, { 48000, 96000 }, { 32, 512 } })
    ->Unit (benchmark::kMicrosecond);
} // namespace
} // namespace loudness_meter_bench
