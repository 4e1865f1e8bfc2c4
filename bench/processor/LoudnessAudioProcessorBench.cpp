// What the product processor adds to the engine on the audio thread: the play
// head, the tempo, the playback state, the bus views and the denormal guard, at
// 64-sample host blocks where that overhead weighs most. The same engine is
// also run directly with the same views. The processor's own locks are held by
// another thread throughout (outside capture mode the block path takes none, or
// the run would stall), and allocations are counted after a warm-up.
#include <benchmark/benchmark.h>

#include "AllocationCount.h"
#include "TestSignals.h"
#include "app/PluginCommandLine.h"
#include "app/PluginEdition.h"
#include "processor/LoudnessAudioProcessor.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

namespace loudness_audio_processor_bench
{
namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 64;
constexpr int warmUpBlocks = 2000;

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

// Holds the processor's locks on another thread for its lifetime.
class LockHolder
{
public:
    explicit LockHolder (LoudnessAudioProcessor& processor)
        : worker ([this, &processor]
                  {
                      const std::lock_guard<std::recursive_mutex> state (processor.stateLock);
                      const std::lock_guard<std::recursive_mutex> prepare (processor.prepareLock);
                      std::unique_lock<std::mutex> lock (mutex);
                      held = true;
                      changed.notify_all();
                      changed.wait (lock, [this] { return release; });
                  })
    {
        std::unique_lock<std::mutex> lock (mutex);
        changed.wait (lock, [this] { return held; });
    }

    ~LockHolder()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            release = true;
        }
        changed.notify_all();
        worker.join();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool release = false;
    std::thread worker;
};

struct Fixture
{
    Fixture()
    {
        prepareProcess();
        processor = std::make_unique<LoudnessAudioProcessor>();
        processor->prepareToPlay (sampleRate, blockSize);

        const auto noise = testsignals::noise (2, sampleRate, 1.0, 0.1, 7);
        source.setSize (2, static_cast<int> (noise.size() / 2));
        for (int ch = 0; ch < 2; ++ch)
            source.copyFrom (ch, 0, testsignals::channelOf (noise, 2, ch).data(), source.getNumSamples());
    }

    // The next 64 samples of the noise, as the host would hand them over.
    void fill()
    {
        if (position + blockSize > source.getNumSamples())
            position = 0;
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, source, ch, position, blockSize);
        position += blockSize;
    }

    std::unique_ptr<LoudnessAudioProcessor> processor;
    juce::AudioBuffer<float> source;
    juce::AudioBuffer<float> buffer { 2, blockSize };
    juce::MidiBuffer midi;
    int position = 0;
};

template <typename Process>
void run (benchmark::State& state, Fixture& fixture, Process&& process)
{
    for (int i = 0; i < warmUpBlocks; ++i)
    {
        fixture.fill();
        process();
    }

    const LockHolder locks (*fixture.processor);
    testsupport::AllocationCount counter;

    for (auto _ : state)
    {
        fixture.fill();
        process();
        benchmark::ClobberMemory();
    }

    counter.stop();
    state.counters["allocations"] = static_cast<double> (counter.count());
    state.counters["realtime_x"] = benchmark::Counter (static_cast<double> (state.iterations()) * blockSize / sampleRate,
                                                        benchmark::Counter::kIsRate);
}

void BM_EngineAlone64 (benchmark::State& state)
{
    Fixture fixture;
    auto& engine = fixture.processor->engine;
    float* const* channels = fixture.buffer.getArrayOfWritePointers();

    // As the processor leaves it for a host without a play head.
    engine.setPlaybackState (PLAYBACK_STATE_NO_TIMELINE);

    run (state, fixture, [&]
    {
        juce::AudioBuffer<float> input (channels, 2, blockSize);
        juce::AudioBuffer<float> output (channels, 2, blockSize);
        engine.processBlockImpl<float> (engine.context, true, 2, 2, input, input, output, -1, false);
    });
}

void BM_ProcessorBlock64 (benchmark::State& state)
{
    Fixture fixture;
    auto& processor = *fixture.processor;

    run (state, fixture, [&] { processor.processBlock (fixture.buffer, fixture.midi); });
}

// The processor's own part alone: the plug-in edition passes audio on without
// the engine, so what remains is the play head, tempo, playback state, views
// and denormal guard.
void BM_ProcessorOwnPath64 (benchmark::State& state)
{
    const auto previous = PluginEdition::get();
    PluginEdition::set (PluginEdition::plugin);
    {
        Fixture fixture;
        auto& processor = *fixture.processor;
        run (state, fixture, [&] { processor.processBlock (fixture.buffer, fixture.midi); });
    }
    PluginEdition::set (previous);
}

BENCHMARK (BM_EngineAlone64);
BENCHMARK (BM_ProcessorBlock64);
BENCHMARK (BM_ProcessorOwnPath64);
} // namespace
} // namespace loudness_audio_processor_bench
