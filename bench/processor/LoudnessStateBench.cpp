// Cost and size of the product processor's saved state: a host saves it with
// every project save (and some hosts on every edit for their undo), and restores
// it when a project opens or a preset of the host is chosen. The processor is
// prepared at 48 kHz, so a restore includes the forced rebuild of the engine.
#include <benchmark/benchmark.h>

#include "app/PluginCommandLine.h"
#include "processor/LoudnessAudioProcessor.h"

#include <juce_events/juce_events.h>

#include <memory>

namespace loudness_state_bench
{
namespace
{
// Engines then use settings storage without a file, so the benchmark never
// touches the user's settings.
void prepareProcess()
{
    static const bool prepared = []
    {
        PluginCommandLine::setArguments (juce::StringArray { "--unit-tests" });
        PluginCommandLine::resetCachedPredicates();
        // Kept to the program's end: shut down among the other statics at
        // exit, the message manager would outlive what it deletes.
        static const auto* const initialiser = new juce::ScopedJuceInitialiser_GUI();
        juce::ignoreUnused (initialiser);
        return true;
    }();
    juce::ignoreUnused (prepared);
}

std::unique_ptr<LoudnessAudioProcessor> makeProcessor()
{
    prepareProcess();
    auto processor = std::make_unique<LoudnessAudioProcessor>();
    processor->prepareToPlay (48000.0, 512);
    processor->engine.setFloat (FloatParam::limiterCeiling, -2.5f);
    processor->engine.setInt (IntParam::timingModeV3, 2);
    processor->switchStateSlot (SLOT_B);
    processor->engine.setFloat (FloatParam::targetLoudnessV2, -18.0f);
    return processor;
}

void BM_StateSave (benchmark::State& state)
{
    auto processor = makeProcessor();
    juce::MemoryBlock data;

    for (auto _ : state)
    {
        data.reset();
        processor->getStateInformation (data);
        benchmark::DoNotOptimize (data.getData());
    }

    state.counters["bytes"] = static_cast<double> (data.getSize());
}

void BM_StateRestore (benchmark::State& state)
{
    auto processor = makeProcessor();
    juce::MemoryBlock data;
    processor->getStateInformation (data);

    auto target = makeProcessor();
    for (auto _ : state)
        target->setStateInformation (data.getData(), static_cast<int> (data.getSize()));

    state.counters["bytes"] = static_cast<double> (data.getSize());
}
} // namespace

BENCHMARK (BM_StateSave)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_StateRestore)->Unit (benchmark::kMicrosecond);
} // namespace loudness_state_bench
