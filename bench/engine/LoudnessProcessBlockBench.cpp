// Cost of the engine's block processing with the leveler, the look-ahead and
// the limiter on: real-time factor and the worst single call against the host
// block's real-time budget, by channel count, sample rate and host block size.
// Then a side-by-side run: the engine levelling ten minutes of generated stereo
// programme to -23 LUFS with a -1 dBTP ceiling, against ffmpeg's loudnorm
// filter on the same file (skipped when ffmpeg is not installed).
#include <benchmark/benchmark.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "BenchExternalTools.h"
#include "LoudnessBlockRunner.h"
#include "TestSignals.h"
#include "measurement/LoudnessEbur128.h"

namespace
{
using Clock = std::chrono::steady_clock;

// The settings every run shares: a -23 LUFS target, true-peak limiting at
// -1 dBTP; the leveler, look-ahead (Offset) and tail guard as they come.
void configureLeveler (Loudness& engine)
{
    engine.setFloat (FloatParam::targetLoudnessV2, -23.0f);
    engine.setFloat (FloatParam::limiterThreshold, -1.0f); // the ceiling is linked to it
    engine.setInt (IntParam::limiterMode, LIMITER_MODE_TRUE_PEAK);
}

void BM_LoudnessProcessBlock (benchmark::State& state)
{
    const int channels = static_cast<int> (state.range (0));
    const double rate = static_cast<double> (state.range (1));
    const int block = static_cast<int> (state.range (2));

    LoudnessBlockRunner runner;
    configureLeveler (*runner.engine);
    runner.prepare (rate, block, channels, channels);
    auto& engine = *runner.engine;

    // Ten seconds of noise per channel, fed round and round.
    std::vector<std::vector<float>> noise;
    for (int c = 0; c < channels; ++c)
        noise.push_back (testsignals::noise (1, rate, 10.0, 0.2, (std::uint32_t) (7 + c)));
    const int frames = static_cast<int> (noise.front().size());

    juce::AudioBuffer<float> buffer (channels, block);
    long long position = 0;
    int pos = 0;

    const auto feed = [&]
    {
        if (pos + block > frames)
            pos = 0;
        for (int c = 0; c < channels; ++c)
            buffer.copyFrom (c, 0, noise[(std::size_t) c].data() + pos, block);
        pos += block;
    };

    // Warm up past the look-ahead and the longest window.
    for (int i = 0; i < static_cast<int> (4.0 * rate) / block; ++i, position += block)
    {
        feed();
        engine.processBlockImpl<float> (engine.context, true, channels, channels, buffer, buffer, buffer, position, false);
    }

    double worstSeconds = 0.0;
    for (auto _ : state)
    {
        feed();
        const auto start = Clock::now();
        engine.processBlockImpl<float> (engine.context, true, channels, channels, buffer, buffer, buffer, position, false);
        worstSeconds = std::max (worstSeconds, std::chrono::duration<double> (Clock::now() - start).count());
        position += block;
    }

    const double budgetSeconds = static_cast<double> (block) / rate;
    state.SetItemsProcessed (static_cast<int64_t> (state.iterations()) * block * channels);
    state.counters["realtime_x"] = benchmark::Counter (budgetSeconds, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["worst_us"] = worstSeconds * 1.0e6;
    state.counters["budget_us"] = budgetSeconds * 1.0e6;
    state.counters["worst_of_budget"] = worstSeconds / budgetSeconds;
}

BENCHMARK (BM_LoudnessProcessBlock)
    ->ArgNames ({ "channels", "rate", "block" })
    ->ArgsProduct ({ { 2, 12 }, { 48000, 96000 }, { 32, 512 } })
    ->Unit (benchmark::kMicrosecond);

//==============================================================================
// The setting of the self-test "Low-latency prediction" at 1 ms (45-sample)
// blocks: mono, "Deep (3000ms)" timing with a look-ahead of half its window,
// or low-latency timing instead, for the look-ahead modes "Offset" (1) and
// "Avg" (2). One iteration is one block call; that case makes about 39,000
// of them per run (40 s of audio).
void BM_LowLatencyPredictionBlock (benchmark::State& state)
{
    constexpr double rate = 44100.0;
    const auto mode = static_cast<int> (state.range (0));
    const bool lowLatency = state.range (1) != 0;

    LoudnessBlockRunner runner;
    auto& engine = *runner.engine;
    engine.setCurrentSampleRate ((float) rate);
    engine.setInt (IntParam::responseMode, 0);
    engine.setInt (IntParam::timingModeV3, TIMING_MODE_DEEP);
    engine.setBool (BoolParam::timingLowLatency, lowLatency);
    engine.setInt (IntParam::lookaheadModeV2, mode);
    engine.setFloat (FloatParam::lookaheadPercent, 50.0f);
    engine.setInt (IntParam::blockSizeUnits, 1);
    engine.setFloat (FloatParam::blockSizeMs, 1.0f);
    const int block = engine.getBlocksize();
    runner.prepare (rate, block, 1, 1);

    const auto noise = testsignals::noise (1, rate, 10.0, 0.2, 11u);
    const int frames = static_cast<int> (noise.size());
    juce::AudioBuffer<float> buffer (1, block);
    long long position = 0;
    int pos = 0;
    const auto feed = [&]
    {
        if (pos + block > frames)
            pos = 0;
        buffer.copyFrom (0, 0, noise.data() + pos, block);
        pos += block;
    };

    // Past the look-ahead, so the whole look-ahead span holds measurements.
    for (int i = 0; i < static_cast<int> (4.0 * rate) / block; ++i, position += block)
    {
        feed();
        engine.processBlockImpl<float> (engine.context, true, 1, 1, buffer, buffer, buffer, position, false);
    }

    for (auto _ : state)
    {
        feed();
        engine.processBlockImpl<float> (engine.context, true, 1, 1, buffer, buffer, buffer, position, false);
        position += block;
    }

    state.counters["block"] = block;
}

BENCHMARK (BM_LowLatencyPredictionBlock)
    ->ArgNames ({ "mode", "lowLatency" })
    ->ArgsProduct ({ { 1, 2 }, { 0, 1 } })
    ->Unit (benchmark::kMicrosecond);

//==============================================================================
// Ten minutes of stereo programme: filtered noise whose level steps every few
// seconds between quiet and loud passages, with a tremolo and short loud tone
// bursts now and then, so the leveler and the limiter both have work.
std::vector<std::vector<float>> makeProgramme (double rate, double seconds)
{
    const auto frames = static_cast<std::size_t> (seconds * rate);
    std::vector<std::vector<float>> signal (2, std::vector<float> (frames));

    std::mt19937 rng (2024);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    constexpr float levelsDb[] = { -30.0f, -18.0f, -24.0f, -12.0f, -36.0f, -20.0f, -15.0f };
    const auto segment = static_cast<std::size_t> (2.5 * rate);
    const auto burstEvery = static_cast<std::size_t> (1.7 * rate);
    const auto burstLength = static_cast<std::size_t> (0.004 * rate);
    float lowLeft = 0.0f, lowRight = 0.0f;

    for (std::size_t i = 0; i < frames; ++i)
    {
        const double t = static_cast<double> (i) / rate;
        const float level = std::pow (10.0f, levelsDb[(i / segment) % std::size (levelsDb)] / 20.0f);
        const float tremolo = 0.75f + 0.25f * (float) std::sin (2.0 * M_PI * 5.0 * t);

        lowLeft += 0.3f * (uniform (rng) - lowLeft);
        lowRight += 0.3f * (uniform (rng) - lowRight);

        const bool burst = i % burstEvery < burstLength;
        const float tone = burst ? 0.9f * (float) std::sin (2.0 * M_PI * 1000.0 * t) : 0.0f;

        signal[0][i] = 2.0f * level * tremolo * lowLeft + tone;
        signal[1][i] = 2.0f * level * tremolo * lowRight + tone;
    }

    return signal;
}

struct CoreMeasurement
{
    double integrated = 0.0;
    double truePeakDb = 0.0;
};

CoreMeasurement measure (const std::vector<std::vector<float>>& signal, double rate)
{
    ebur128_state* state = ebur128_init (2, (unsigned long) rate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK, 0, 0);
    std::vector<float> frames;
    constexpr std::size_t chunk = 4800;
    const std::size_t length = signal[0].size();

    for (std::size_t start = 0; start < length; start += chunk)
    {
        const std::size_t n = std::min (chunk, length - start);
        frames.resize (n * 2);
        for (std::size_t i = 0; i < n; ++i)
        {
            frames[2 * i] = signal[0][start + i];
            frames[2 * i + 1] = signal[1][start + i];
        }
        ebur128_add_frames (state, frames.data(), n, 1.0);
    }

    CoreMeasurement m;
    ebur128_gated_loudness (&state, 1, &m.integrated);
    m.truePeakDb = std::max (linearToDecibels (ebur128_true_peak (state, 0)), linearToDecibels (ebur128_true_peak (state, 1)));
    ebur128_destroy (&state);
    return m;
}

struct EngineRun
{
    double seconds = 0.0;     // wall time of all block calls
    double worstSeconds = 0.0; // the slowest single call
    int engineBlock = 0;
    CoreMeasurement output;
};

// Levels the whole signal in host blocks as a player would hand them over;
// engineBlockMs 0 keeps the engine's default block size.
EngineRun levelWithEngine (const std::vector<std::vector<float>>& input, double rate, int hostBlock, float engineBlockMs)
{
    LoudnessBlockRunner runner;
    configureLeveler (*runner.engine);
    if (engineBlockMs > 0.0f)
        runner.engine->setFloat (FloatParam::blockSizeMs, engineBlockMs);
    runner.prepare (rate, hostBlock, 2, 2);
    auto& engine = *runner.engine;

    EngineRun run;
    run.engineBlock = engine.getBlocksize();
    std::vector<std::vector<float>> output (2, std::vector<float> (input[0].size()));
    juce::AudioBuffer<float> buffer (2, hostBlock);
    const auto frames = (int) input[0].size();

    const auto start = Clock::now();
    for (int first = 0; first + hostBlock <= frames; first += hostBlock)
    {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, input[(std::size_t) c].data() + first, hostBlock);

        const auto callStart = Clock::now();
        engine.processBlockImpl<float> (engine.context, true, 2, 2, buffer, buffer, buffer, first, false);
        run.worstSeconds = std::max (run.worstSeconds, std::chrono::duration<double> (Clock::now() - callStart).count());

        for (int c = 0; c < 2; ++c)
            std::copy_n (buffer.getReadPointer (c), hostBlock, output[(std::size_t) c].data() + first);
    }
    run.seconds = std::chrono::duration<double> (Clock::now() - start).count();
    run.output = measure (output, rate);
    return run;
}

void compareWithLoudnorm()
{
    constexpr double rate = 48000.0;
    constexpr double seconds = 600.0;
    constexpr int hostBlock = 512;

    std::printf ("\nSide by side: %.0f s of stereo programme at %.0f Hz to -23 LUFS, -1 dBTP\n", seconds, rate);
    const auto input = makeProgramme (rate, seconds);
    const auto inputMeasurement = measure (input, rate);
    std::printf ("  input:    %.2f LUFS, %.2f dBTP\n", inputMeasurement.integrated, inputMeasurement.truePeakDb);

    // The default engine block (1 ms), and the 10 ms block a file leveler might choose.
    std::vector<EngineRun> runs;
    for (float engineBlockMs : { 0.0f, 10.0f })
    {
        const auto run = levelWithEngine (input, rate, hostBlock, engineBlockMs);
        const double budget = hostBlock / rate;
        std::printf ("  engine (%d-sample engine blocks): %.2f s, %.1fx real time; output %.2f LUFS, %.2f dBTP;"
                     " worst call %.1f us of a %.1f us budget (%.3f)\n",
                     run.engineBlock, run.seconds, seconds / run.seconds, run.output.integrated, run.output.truePeakDb,
                     run.worstSeconds * 1.0e6, budget * 1.0e6, run.worstSeconds / budget);
        runs.push_back (run);
    }

    const auto ffmpeg = findBenchProgram ("ffmpeg");
    if (! ffmpeg.existsAsFile())
    {
        std::printf ("  ffmpeg:   not installed; the loudnorm comparison is skipped\n");
        return;
    }

    const auto wavFile = juce::File::getSpecialLocation (juce::File::tempDirectory)
                             .getNonexistentChildFile ("orlek-bench-programme", ".wav", false);
    if (! writeBenchWav (wavFile, input, rate))
    {
        std::printf ("  ffmpeg:   could not write %s; the comparison is skipped\n", wavFile.getFullPathName().toRawUTF8());
        return;
    }

    const juce::StringArray arguments { ffmpeg.getFullPathName(), "-hide_banner", "-nostdin", "-nostats", "-loglevel", "error",
                                        "-i", wavFile.getFullPathName(), "-af", "loudnorm=I=-23:TP=-1", "-f", "null", "-" };

    juce::String messages;
    const double ffmpegSeconds = timeBenchProgram (arguments, messages);
    wavFile.deleteFile();

    if (ffmpegSeconds < 0.0)
    {
        std::printf ("  ffmpeg:   failed (%s); the comparison is skipped\n", messages.trim().toRawUTF8());
        return;
    }

    std::printf ("  ffmpeg loudnorm: %.2f s, %.1fx real time\n", ffmpegSeconds, seconds / ffmpegSeconds);
    for (const auto& run : runs)
        std::printf ("  throughput ratio, engine (%d-sample blocks) / loudnorm: %.1fx (goal: at least 5x)\n", run.engineBlock,
                     ffmpegSeconds / run.seconds);
}
} // namespace

namespace loudness_fast_analysis_bench
{
void compareFastAnalysis (bool audioThreadOnly); // in LoudnessFastAnalysisBench.cpp
}

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // ORLEK_BENCH_SIDE_BY_SIDE=loudnorm or =analysis runs only that comparison
    // (with --benchmark_filter=NONE, only it), for quick turns on one of them;
    // =audio only the audio thread's loops beside the analysis.
    const auto only = juce::SystemStats::getEnvironmentVariable ("ORLEK_BENCH_SIDE_BY_SIDE", {});
    if (only.isEmpty() || only == "loudnorm")
        compareWithLoudnorm();
    if (only.isEmpty() || only == "analysis" || only == "audio")
        loudness_fast_analysis_bench::compareFastAnalysis (only == "audio");
    return 0;
}
