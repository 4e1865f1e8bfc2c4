// Speed of the audio-file road, as multiples of real time: loading and
// analysing one hour of stereo 48 kHz audio, exporting ten minutes with two
// and with three passes (compensation learning), side by side with ffmpeg's
// two-pass loudnorm on the same file; and the resampler from 44.1 to 48 kHz
// stereo, side by side with sox at its very high quality, with a count of the
// allocations a prepared resampler makes per block (none expected). The
// outside programs are skipped when they are not installed.
#include <benchmark/benchmark.h>

#include "../engine/BenchExternalTools.h"

#include "AllocationCount.h"
#include "MemoryAudioSource.h"
#include "app/PluginCommandLine.h"
#include "files/ResampledPositionableAudioSource.h"
#include "processor/LoudnessAudioProcessor.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>

namespace
{
using Clock = std::chrono::steady_clock;

constexpr double fileRate = 48000.0;

// Stereo noise whose level steps every second, so every window sees a moving signal.
std::vector<std::vector<float>> programme (double rate, double seconds)
{
    // One hour at 48 kHz is 172,800,000 frames, or about 1.4 GB of floats over both channels, so
    // callers build the signal outside their timed spans.
    const auto frames = (std::size_t) (rate * seconds);
    std::vector<std::vector<float>> signal (2, std::vector<float> (frames));
    std::uint32_t seed = 12345u;
    // The seed runs on from the first channel into the second, so the two differ, while its fixed
    // start gives every call the same signal.
    for (auto& channel : signal)
        for (std::size_t i = 0; i < frames; ++i)
        {
            seed = seed * 1664525u + 1013904223u;
            // The shift leaves 24 bits, which a float holds exactly: 0 to 16777215 scales to 0 up
            // to just under 2, then shifts to -1 up to just under 1. The level factor runs from 1
            // to 5, so peaks go from 0.05 to 0.25; at 48 kHz, frame 240000 starts the sixth second
            // and falls back to factor 1.
            channel[i] = ((float) (seed >> 8) * (1.0f / 8388608.0f) - 1.0f) * 0.05f
                       * (float) (1 + (i / (std::size_t) rate) % 5);
        }
    return signal;
}

juce::File benchFile (const char* name)
{
    // The fixed name gives the same path on each call, so a file can be found again and deleted by
    // name.
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (name);
}

// Written once per run and reused by every benchmark that needs it.
const juce::File& programmeFile (double seconds)
{
    // Keyed by the exact length asked for. A std::map keeps its elements in place when others are
    // added, so a returned reference stays valid until the program ends.
    static std::map<double, juce::File> files;
    auto& file = files[seconds];
    // The lookup above inserts an empty File for a new length, and that marks the file as not yet
    // written.
    if (file == juce::File())
    {
        file = benchFile (seconds >= 3600.0 ? "orlek-bench-hour.wav" : "orlek-bench-ten-minutes.wav");
        // A failed write is reported here but the path stays in the map, so later calls return it
        // without a second try.
        if (! writeBenchWav (file, programme (fileRate, seconds), fileRate))
            std::fprintf (stderr, "could not write %s\n", file.getFullPathName().toRawUTF8());
    }
    return file;
}

// Made at the top of a benchmark, before its processor exists. There is no destructor to undo it,
// so the arguments stay set after the benchmark returns.
struct TestMode
{
    TestMode()
    {
        // Tasks run inline, without progress windows.
        PluginCommandLine::setArguments ({ "--test" });
        // Answers cached under earlier arguments would otherwise outlive the change.
        PluginCommandLine::resetCachedPredicates();
    }
};

void BM_LoadAndAnalyseOneHour (benchmark::State& state)
{
    const TestMode testMode;
    const auto& file = programmeFile (3600.0);

    for (auto _ : state)
    {
        // A fresh processor for each pass, built before the clock starts and destroyed after it is
        // read, so neither is in the reported time.
        LoudnessAudioProcessor processor;
        const auto start = Clock::now();
        const bool loaded = processor.audioFileModel.loadFiles (processor.filePlayback, { file.getFullPathName() }, true);
        const double seconds = std::chrono::duration<double> (Clock::now() - start).count();
        state.SetIterationTime (seconds);
        // A load that takes 36 s gives 100.
        state.counters["xRealTime"] = 3600.0 / seconds;
        if (! loaded)
            state.SkipWithError ("the file did not load");
    }
}
BENCHMARK (BM_LoadAndAnalyseOneHour)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);

void BM_ExportTenMinutes (benchmark::State& state)
{
    const TestMode testMode;
    const auto& file = programmeFile (600.0);
    // The argument is the number of passes: 3 turns compensation learning on, 2 leaves it off.
    const bool learning = state.range (0) == 3;
    const auto target = benchFile ("orlek-bench-export.wav").getFullPathName();

    for (auto _ : state)
    {
        LoudnessAudioProcessor processor;
        auto& audioFile = processor.audioFileModel;
        if (! audioFile.loadFiles (processor.filePlayback, { file.getFullPathName() }, true))
        {
            // Leaves the loop but not the function, so the clean-up of the export target below
            // still runs.
            state.SkipWithError ("the file did not load");
            break;
        }
        // Set before the clock starts, as is the loading above, so the time covers the export call
        // alone.
        processor.engine.setBool (BoolParam::compensationLearn, learning);

        const auto start = Clock::now();
        const bool exported = audioFile.exportFile (processor.filePlayback, &target, true);
        const double seconds = std::chrono::duration<double> (Clock::now() - start).count();
        state.SetIterationTime (seconds);
        state.counters["xRealTime"] = 600.0 / seconds;
        state.counters["engineBlock"] = processor.engine.getBlocksize();
        if (! exported)
            state.SkipWithError ("the export failed");
    }
    juce::File (target).deleteFile();
}
BENCHMARK (BM_ExportTenMinutes)->Arg (2)->Arg (3)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);

constexpr double resampleSeconds = 600.0;

void BM_Resample44To48Stereo (benchmark::State& state)
{
    // Static, so the signal is generated once per process even if the function is entered again.
    static const auto signal = programme (44100.0, resampleSeconds);
    const int block = (int) state.range (0);

    for (auto _ : state)
    {
        juce::AudioBuffer<float> samples (2, (int) signal[0].size());
        for (int c = 0; c < 2; ++c)
            samples.copyFrom (c, 0, signal[(std::size_t) c].data(), samples.getNumSamples());
        MemoryAudioSource memory (std::move (samples));
        ResampledPositionableAudioSource source (44100.0, 2, &memory, 0, false);
        source.prepareToPlay (block, 48000.0);
        juce::AudioBuffer<float> out (2, block);
        const auto total = source.getTotalLength();

        testsupport::AllocationCount allocations;
        // Stopped at once, so that nothing is counted until the loop starts it.
        allocations.stop();
        const auto start = Clock::now();
        for (juce::int64 done = 0; done < total; done += block)
        {
            // With 512-sample blocks this is the seventeenth call, after 8192 samples. The
            // position moves in whole blocks, so it meets this value exactly, provided the total
            // is longer. The time still includes the first sixteen calls.
            if (done == block * 16) // past the filter's start-up
                allocations.start();
            source.getNextAudioBlock (juce::AudioSourceChannelInfo (&out, 0, block));
        }
        // Stopped before the results are stored, because adding counters to the state can itself
        // allocate.
        allocations.stop();
        const double seconds = std::chrono::duration<double> (Clock::now() - start).count();
        state.SetIterationTime (seconds);
        state.counters["xRealTime"] = resampleSeconds / seconds;
        state.counters["allocations"] = (double) allocations.count();
    }
}
BENCHMARK (BM_Resample44To48Stereo)->Arg (512)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);

double sideBySide (const char* label, const juce::StringArray& arguments, double audioSeconds)
{
    juce::String messages;
    const double seconds = timeBenchProgram (arguments, messages);
    // A negative time means failure; it is also handed back to the caller unchanged.
    if (seconds < 0.0)
        std::printf ("  %s: failed (%s)\n", label, messages.trim().toRawUTF8());
    else
        std::printf ("  %s: %.2f s, %.1fx real time\n", label, seconds, audioSeconds / seconds);
    return seconds;
}

void compareWithOutsidePrograms()
{
    std::printf ("\nSide by side with outside programs on the same files\n");

    const auto ffmpeg = findBenchProgram ("ffmpeg");
    if (! ffmpeg.existsAsFile())
    {
        std::printf ("  ffmpeg: not installed; the loudnorm comparison is skipped\n");
    }
    else
    {
        // Two-pass loudnorm: a measuring pass, then the normalising pass with the
        // measured values, both on the ten-minute file.
        const auto input = programmeFile (600.0).getFullPathName();
        const auto output = benchFile ("orlek-bench-loudnorm.wav").getFullPathName();
        // The input comes last because ffmpeg applies options to the file that follows them, so
        // what each pass appends belongs to its output. The log level stays at its default:
        // loudnorm prints its measurements as log output, which a level of error would hide.
        const juce::StringArray common { ffmpeg.getFullPathName(), "-hide_banner", "-nostdin", "-nostats", "-y", "-i", input };

        juce::String report;
        const auto start = Clock::now();
        auto measuring = common;
        measuring.addArray ({ "-af", "loudnorm=I=-23:TP=-1:print_format=json", "-f", "null", "-" });
        const double first = timeBenchProgram (measuring, report);
        // Cuts the JSON object out of the surrounding log text. Without braces the result is empty
        // and parses to a non-object, which the next check catches.
        const auto json = juce::JSON::parse (report.fromFirstOccurrenceOf ("{", true, false).upToLastOccurrenceOf ("}", true, false));
        if (first < 0.0 || ! json.isObject())
        {
            std::printf ("  ffmpeg loudnorm: the measuring pass failed\n");
        }
        else
        {
            auto second = common;
            // The measured values go in as the text ffmpeg printed, so an input_i of -27.61
            // becomes measured_I=-27.61.
            second.addArray ({ "-af",
                               "loudnorm=I=-23:TP=-1:measured_I=" + json["input_i"].toString() + ":measured_TP="
                                   + json["input_tp"].toString() + ":measured_LRA=" + json["input_lra"].toString()
                                   + ":measured_thresh=" + json["input_thresh"].toString() + ":offset="
                                   + json["target_offset"].toString() + ":linear=true",
                               "-c:a", "pcm_f32le", output });
            juce::String messages;
            const double secondSeconds = timeBenchProgram (second, messages);
            // Counted from before the measuring pass, so it spans both passes and the parsing
            // between them.
            const double total = std::chrono::duration<double> (Clock::now() - start).count();
            if (secondSeconds < 0.0)
                std::printf ("  ffmpeg loudnorm: the normalising pass failed (%s)\n", messages.trim().toRawUTF8());
            else
                std::printf ("  ffmpeg loudnorm, two passes, ten minutes: %.2f s, %.1fx real time\n", total, 600.0 / total);
        }
        juce::File (output).deleteFile();
    }

    const auto sox = findBenchProgram ("sox");
    if (! sox.existsAsFile())
    {
        std::printf ("  sox: not installed; the resampler comparison is skipped\n");
    }
    else
    {
        const auto input = benchFile ("orlek-bench-44k.wav");
        const auto output = benchFile ("orlek-bench-48k.wav");
        // The shared programme files are at 48 kHz, so this one is made here. It holds the same
        // samples the resampler benchmark uses, since the generator starts from the same seed.
        writeBenchWav (input, programme (44100.0, resampleSeconds), 44100.0);
        // Unlike the resampler benchmark, which works from memory, sox also reads and writes files
        // in its run.
        sideBySide ("sox rate -v 48000, ten minutes of stereo",
                    { sox.getFullPathName(), input.getFullPathName(), "-e", "floating-point", output.getFullPathName(),
                      "rate", "-v", "48000" },
                    resampleSeconds);
        input.deleteFile();
        output.deleteFile();
    }
}
} // namespace

int main (int argc, char** argv)
{
    // Lives until main returns, so JUCE stays initialised for the benchmarks and the comparison.
    const juce::ScopedJuceInitialiser_GUI juce;

    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    compareWithOutsidePrograms();

    // Deleted last, because the benchmarks and the ffmpeg comparison share these files.
    programmeFile (3600.0).deleteFile();
    programmeFile (600.0).deleteFile();
    return 0;
}
