// Host automation while the engine plays, as a plug-in validator drives it:
// an audio thread gives every host parameter in turn a random value and then
// processes one host block, over and over. What the audio thread spends per
// block on the change and the block (us_per_block, the benchmark's time), how
// much it allocates, how long from the first change until every change has
// taken effect (settled_s: what was handed to the engine's reaction worker has
// landed too), and the peak resident memory of the process.
//
// landed:1 is the automation test's way: before each block the audio thread
// waits (untimed) until what the change handed on has landed, so every block
// meets the state a message-thread change would have left, as where every
// reaction ran on the audio thread. landed:0 is a host's way: the blocks go on
// meanwhile (passing audio through while a context rebuild runs), and changes
// made before a rebuild starts are carried out together.
//
// The processor is the standalone application's (the edition whose processor
// runs its engine); the benchmark's main thread is the message thread.
#include <benchmark/benchmark.h>

#include "AllocationCount.h"
#include "app/PluginCommandLine.h"
#include "app/PluginEdition.h"
#include "processor/LoudnessAudioProcessor.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

namespace loudness_host_automation_bench
{
namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blocksPerRun = 3000;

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

double peakMegabytes()
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind ("VmHWM:", 0) == 0)
            return std::stod (line.substr (6)) / 1024.0;
    return 0.0;
}

void resetPeak()
{
    std::ofstream clearRefs ("/proc/self/clear_refs");
    clearRefs << "5";
}

void BM_HostAutomation (benchmark::State& state)
{
    prepareProcess();
    const int block = static_cast<int> (state.range (0));
    const bool waitForLanding = state.range (1) != 0;

    for (auto _ : state)
    {
        resetPeak();

        auto processor = std::make_unique<LoudnessAudioProcessor>();
        processor->prepareToPlay (sampleRate, block);
        const auto& parameters = processor->getParameters();

        double audioSeconds = 0.0;
        long allocations = 0;
        std::chrono::steady_clock::time_point automationStart;

        std::thread audio ([&]
        {
            juce::AudioBuffer<float> buffer (2, block);
            juce::MidiBuffer midi;
            juce::Random random (11);

            const auto fill = [&]
            {
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < block; ++i)
                        buffer.setSample (c, i, 0.2f * (random.nextFloat() * 2.0f - 1.0f));
            };

            // The first block makes this the audio thread.
            fill();
            processor->processBlock (buffer, midi);

            testsupport::AllocationCount counter;
            counter.stop();
            automationStart = std::chrono::steady_clock::now();
            for (int b = 0; b < blocksPerRun; ++b)
            {
                fill();
                const auto start = std::chrono::steady_clock::now();
                counter.start();
                parameters[b % parameters.size()]->setValueNotifyingHost (random.nextFloat());
                counter.stop();
                allocations += counter.count();

                if (waitForLanding)
                {
                    const auto waiting = std::chrono::steady_clock::now();
                    processor->engine.waitForPendingReconfiguration();
                    audioSeconds -= std::chrono::duration<double> (std::chrono::steady_clock::now() - waiting).count();
                }

                counter.start();
                processor->processBlock (buffer, midi);
                counter.stop();
                allocations += counter.count();
                audioSeconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            }
        });
        audio.join();

        // Whatever was handed on from the audio thread has taken effect when
        // the engine reports no change waiting.
        processor->engine.waitForPendingReconfiguration();
        const double settledSeconds
            = std::chrono::duration<double> (std::chrono::steady_clock::now() - automationStart).count();
        processor.reset();

        state.SetIterationTime (audioSeconds);
        state.counters["us_per_block"] = audioSeconds / blocksPerRun * 1.0e6;
        state.counters["audio_allocations"] = static_cast<double> (allocations);
        state.counters["settled_s"] = settledSeconds;
        state.counters["peak_MB"] = peakMegabytes();
    }
}

BENCHMARK (BM_HostAutomation)
    ->ArgNames ({ "block", "landed" })
    ->ArgsProduct ({ { 32, 512 }, { 1, 0 } })
    ->Iterations (1)
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond);
} // namespace
} // namespace loudness_host_automation_bench
