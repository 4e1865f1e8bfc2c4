// What one plug-in instance costs a host before it plays anything, and what it
// holds after it has played: the built VST3 and LV2 bundles are loaded through
// JUCE's hosting classes, as a host loads them.
//
// BM_InstantiatePrepareRelease: create an instance, prepare it (48 kHz, 512
// samples), release it and delete it, beside a first instance that stays
// loaded (as the twentieth instance of a session meets the nineteen before
// it). Time per instance and the peak resident memory it added; first_ms and
// first_peak_MB are the first instance's own, the library's loading included.
//
// BM_ProcessedInstance: an instance prepared at a rate and block size
// processes ten seconds of noise; the resident memory it holds afterwards and
// its peak on the way, by rate and block size. The hosted plug-in passes audio
// through until something binds its engine; the standalone application's
// processor (BM_ProcessedEngine, built in this program) runs its engine on
// every block, as a bound plug-in does.
//
// Every measurement runs in a fresh process (this program started again with
// --measure): memory an earlier instance gave back would otherwise be handed
// to the next one and hide what it costs. Peak resident memory is the kernel's
// high-water mark, reset before the measured step (/proc/self/clear_refs).
#include <benchmark/benchmark.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include "app/PluginCommandLine.h"
#include "app/PluginEdition.h"
#include "processor/LoudnessAudioProcessor.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#if defined(ORLEK_PLUGIN_VST3_PATH) && defined(ORLEK_PLUGIN_LV2_PATH) && defined(ORLEK_PLUGIN_LV2_URI)

namespace
{
// The VmRSS or VmHWM line of /proc/self/status, in MB.
double statusMegabytes (const std::string& key)
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind (key + ":", 0) == 0)
            return std::stod (line.substr (key.size() + 1)) / 1024.0;
    return 0.0;
}

double residentMegabytes() { return statusMegabytes ("VmRSS"); }
double peakMegabytes() { return statusMegabytes ("VmHWM"); }

// Lowers the high-water mark to the current resident size.
void resetPeak()
{
    std::ofstream clearRefs ("/proc/self/clear_refs");
    clearRefs << "5";
}

juce::String programPath;

struct Measured
{
    bool ok = false;
    double ms = 0.0;
    double peakMB = 0.0;
    double heldMB = 0.0;
    double firstMs = 0.0;    // the first instance of the process, library load included
    double firstPeakMB = 0.0;
};

//==============================================================================
// The child's side: one measurement, printed as "ms peak held".
int measure (const juce::String& what)
{
    const auto args = juce::StringArray::fromTokens (what, ",", "");
    if (args.size() != 4)
        return 2;

    const bool lv2 = args[0] == "lv2";
    const bool application = args[0] == "app";
    const bool process = args[1] == "process";
    const double rate = args[2].getDoubleValue();
    const int block = args[3].getIntValue();

    if (application)
    {
        // Settings storage without a file: the user's settings stay untouched.
        PluginCommandLine::setArguments (juce::StringArray { "--unit-tests" });
        PluginCommandLine::resetCachedPredicates();
        PluginEdition::set (PluginEdition::application);
    }

    const juce::ScopedJuceInitialiser_GUI initialiser;
    std::unique_ptr<juce::AudioPluginFormat> format;
    juce::OwnedArray<juce::PluginDescription> types;
    if (application)
    {
        // Stands in for the hosting classes: the processor made directly.
        format = nullptr;
    }
    else if (lv2)
    {
        format = std::make_unique<juce::LV2PluginFormat>();
        format->searchPathsForPlugins (
            juce::FileSearchPath (juce::File (ORLEK_PLUGIN_LV2_PATH).getParentDirectory().getFullPathName()), true, false);
        format->findAllTypesForFile (types, ORLEK_PLUGIN_LV2_URI);
    }
    else
    {
        format = std::make_unique<juce::VST3PluginFormat>();
        format->findAllTypesForFile (types, ORLEK_PLUGIN_VST3_PATH);
    }
    if (! application && types.size() != 1)
        return 3;

    const auto create = [&]() -> std::unique_ptr<juce::AudioProcessor>
    {
        if (application)
            return std::make_unique<LoudnessAudioProcessor>();
        juce::String error;
        return format->createInstanceFromDescription (*types[0], rate, block, error);
    };

    // The first instance loads the library and stays, as in a session.
    const double beforeFirst = residentMegabytes();
    resetPeak();
    const auto firstStart = std::chrono::steady_clock::now();
    auto first = create();
    if (first == nullptr)
        return 4;
    first->prepareToPlay (rate, block);
    first->releaseResources();
    const double firstMs = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - firstStart).count();
    const double firstPeak = peakMegabytes() - beforeFirst;
    first->prepareToPlay (rate, block);

    const double before = residentMegabytes();
    resetPeak();
    const auto start = std::chrono::steady_clock::now();

    auto instance = create();
    instance->prepareToPlay (rate, block);

    if (process)
    {
        juce::AudioBuffer<float> buffer (std::max (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels()),
                                         block);
        juce::MidiBuffer midi;
        juce::Random random (7);
        for (int done = 0; done < (int) (10.0 * rate); done += block)
        {
            buffer.clear();
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block; ++i)
                    buffer.setSample (c, i, 0.2f * (random.nextFloat() * 2.0f - 1.0f));
            instance->processBlock (buffer, midi);
        }
    }
    else
    {
        instance->releaseResources();
        instance.reset();
    }

    const double ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
    const double held = residentMegabytes() - before;
    const double peak = peakMegabytes() - before;

    std::printf ("%f %f %f %f %f\n", ms, peak, held, firstMs, firstPeak);
    std::fflush (stdout);
    instance.reset();
    first.reset();
    return 0;
}

//==============================================================================
// The parent's side.
Measured runChild (const juce::String& what)
{
    juce::ChildProcess child;
    if (! child.start (juce::StringArray { programPath, "--measure=" + what }, juce::ChildProcess::wantStdOut))
        return {};

    const auto output = child.readAllProcessOutput();
    if (! child.waitForProcessToFinish (600000) || child.getExitCode() != 0)
        return {};

    const auto numbers = juce::StringArray::fromTokens (output.trim(), " ", "");
    if (numbers.size() != 5)
        return {};
    return { true,
             numbers[0].getDoubleValue(),
             numbers[1].getDoubleValue(),
             numbers[2].getDoubleValue(),
             numbers[3].getDoubleValue(),
             numbers[4].getDoubleValue() };
}

void report (benchmark::State& state, const juce::String& what)
{
    Measured worst;
    for (auto _ : state)
    {
        const auto m = runChild (what);
        if (! m.ok)
        {
            state.SkipWithError ("the measuring process failed");
            return;
        }
        state.SetIterationTime (m.ms / 1000.0);
        worst.peakMB = std::max (worst.peakMB, m.peakMB);
        worst.heldMB = std::max (worst.heldMB, m.heldMB);
        worst.firstMs = std::max (worst.firstMs, m.firstMs);
        worst.firstPeakMB = std::max (worst.firstPeakMB, m.firstPeakMB);
    }
    state.counters["peak_MB"] = worst.peakMB;
    state.counters["held_MB"] = worst.heldMB;
    state.counters["first_ms"] = worst.firstMs;
    state.counters["first_peak_MB"] = worst.firstPeakMB;
}

void BM_InstantiatePrepareRelease (benchmark::State& state)
{
    report (state, juce::String (state.range (0) != 0 ? "lv2" : "vst3") + ",release,48000,512");
}

void BM_ProcessedInstance (benchmark::State& state)
{
    report (state, "vst3,process," + juce::String (state.range (0)) + "," + juce::String (state.range (1)));
}

void BM_ProcessedEngine (benchmark::State& state)
{
    report (state, "app,process," + juce::String (state.range (0)) + "," + juce::String (state.range (1)));
}

BENCHMARK (BM_InstantiatePrepareRelease)->ArgName ("lv2")->Arg (0)->Arg (1)->Iterations (3)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ProcessedInstance)
    ->ArgNames ({ "rate", "block" })
    ->ArgsProduct ({ { 44100, 48000, 96000 }, { 64, 4096 } })
    ->Iterations (1)
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ProcessedEngine)
    ->ArgNames ({ "rate", "block" })
    ->ArgsProduct ({ { 44100, 48000, 96000 }, { 64, 4096 } })
    ->Iterations (1)
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    programPath = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();

    for (int i = 1; i < argc; ++i)
        if (std::strncmp (argv[i], "--measure=", 10) == 0)
            return measure (argv[i] + 10);

    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

#else

int main()
{
    std::printf ("The plug-in bundles are not part of this build.\n");
    return 0;
}

#endif
