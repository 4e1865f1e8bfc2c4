// What a host pays per preparation beside an ARA target: one prepareToPlay and
// releaseResources pair of a second instance's playback of a loaded target
// (the pair the prepare-as-a-load-ends self-test repeats 2000 times), and one
// prepareToPlay of a processor (what its host thread repeats every 200 µs).
#include "ARABenchTarget.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace loudness_ara_prepare_bench
{
namespace
{
constexpr double rate = 48000.0;
constexpr int hostBlock = 1024;

// A target that does nothing of its own when prepared (no restart of a load).
class PlainTarget : public LoudnessARATarget
{
public:
    ~PlainTarget() override
    {
        destroying = true;
        cancelPendingUpdate();
        stopEditorTaskThread (nullptr);
        stopLoadingThread();
    }
};

// A target with one second of stereo audio loaded and played by its own processor.
struct PreparedTarget : ARABenchTarget<PlainTarget>
{
    PreparedTarget() : ARABenchTarget (rate, hostBlock, false)
    {
        juce::AudioBuffer<float> second (2, (int) rate);
        for (int i = 0; i < second.getNumSamples(); ++i)
            for (int c = 0; c < 2; ++c)
                second.setSample (c, i, 0.1f * (float) std::sin (0.01 * i * (c + 1)));
        load (std::move (second), rate);
    }
};

void BM_TargetPrepareReleasePair (benchmark::State& state)
{
    PreparedTarget prepared;
    if (! prepared.loaded)
    {
        state.SkipWithError ("the target did not load");
        return;
    }

    LoudnessAudioProcessor host ("OrlekBench");
    host.setRateAndBufferSizeDetails (44100.0, hostBlock);
    const int placement = 0;
    for (auto _ : state)
    {
        prepared.target.prepareToPlay (&host, 44100.0, &placement);
        prepared.target.releaseResources (&host, &placement);
    }
    prepared.target.releaseProcessor (&host);
}
BENCHMARK (BM_TargetPrepareReleasePair)->Unit (benchmark::kMicrosecond);

void BM_ProcessorPrepareToPlay (benchmark::State& state)
{
    LoudnessAudioProcessor processor ("OrlekBench");
    processor.setRateAndBufferSizeDetails (44100.0, hostBlock);
    for (auto _ : state)
        processor.prepareToPlay (44100.0, hostBlock);
}
BENCHMARK (BM_ProcessorPrepareToPlay)->Unit (benchmark::kMicrosecond);
} // namespace
} // namespace loudness_ara_prepare_bench
