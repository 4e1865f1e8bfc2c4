// Cost of recording one engine block into the measurement history with 12
// channels: every loudness type and signal of every channel (576 values), once
// applied directly (updateLoudness) and once through the dispersal queue as
// the block path and the render pass share it (enqueue, then disperse). The
// histories are past their length, so every value also expires an old one.
#include <benchmark/benchmark.h>

#include <atomic>

#include "engine/LoudnessParams.h"
#include "records/LoudnessHistory.h"

namespace loudness_history_bench
{
namespace
{
constexpr int channels = 12;
constexpr int valuesPerBlock = channels * LOUDNESS_TYPE_COUNT * MEASUREMENT_TYPE_COUNT;
constexpr double blockSize = 480.0;

struct Rig
{
    Rig()
    {
        params.resetParams (true, true, true);
        params.setCurrentSampleRate (48000.0f);
        params.setInt (IntParam::blockSizeUnits, 0, true);
        params.setFloat (FloatParam::blockSize, (float) blockSize, true);
        params.setInt (IntParam::historyLengthUnitsV2, 1, true);
        params.setFloat (FloatParam::historyLengthSecs, 5.0f, true); // 500 blocks
        params.setBool (BoolParam::histogramHold, false, true);
        history.resetMeasurementHistory (true, true);
    }

    float valueFor (int block, int channel, int type) const
    {
        return -40.0f + (float) ((block * 7 + channel * 3 + type) % 300) * 0.1f;
    }

    LoudnessParams params;
    double now = 0.0;
    std::atomic<bool> exporting { false };
    LoudnessHistory::RollingWindows windows;
    LoudnessHistory history { LoudnessHistory::Owner { params, [] { return channels; }, &exporting, [this] { return now; } },
                              windows };
};

void recordBlock (Rig& rig, int block)
{
    for (int t = 0; t < LOUDNESS_TYPE_COUNT; ++t)
        for (int c = 0; c < channels; ++c)
            for (int m = 0; m < MEASUREMENT_TYPE_COUNT; ++m)
                rig.history.updateLoudness (c, (LoudnessWindowType) t, (MeasurementType) m, rig.valueFor (block, c, t));
}

void BM_HistoryUpdateLoudnessBlock (benchmark::State& state)
{
    Rig rig;
    int block = 0;
    for (; block < 600; ++block)
        recordBlock (rig, block);

    for (auto _ : state)
        recordBlock (rig, block++);

    state.SetItemsProcessed (state.iterations() * valuesPerBlock);
}
BENCHMARK (BM_HistoryUpdateLoudnessBlock)->Unit (benchmark::kMicrosecond);

void enqueueAndDisperseBlock (Rig& rig, int block)
{
    auto& queue = rig.history.getLoudnessDispersal();
    for (int t = 0; t < LOUDNESS_TYPE_COUNT; ++t)
        for (int c = 0; c < channels; ++c)
            for (int m = 0; m < MEASUREMENT_TYPE_COUNT; ++m)
                queue.enqueue (rig.now, { c, t, rig.valueFor (block, c, t), m, -30.0f }, false);
    queue.advanceTimeBase();

    rig.now += blockSize;
    rig.history.disperse();
}

void BM_HistoryEnqueueAndDisperseBlock (benchmark::State& state)
{
    Rig rig;
    int block = 0;
    for (; block < 600; ++block)
        enqueueAndDisperseBlock (rig, block);

    for (auto _ : state)
        enqueueAndDisperseBlock (rig, block++);

    benchmark::DoNotOptimize (rig.history.getLoudnessDispersal().size());
    state.SetItemsProcessed (state.iterations() * valuesPerBlock);
}
BENCHMARK (BM_HistoryEnqueueAndDisperseBlock)->Unit (benchmark::kMicrosecond);
} // namespace
} // namespace loudness_history_bench
