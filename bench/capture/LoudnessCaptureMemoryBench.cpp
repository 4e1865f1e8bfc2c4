// The leveling command's peak memory by the length of its input, beside
// ffmpeg's loudnorm (one pass) on the same file: the built program started as
// run.sh starts it on 48 kHz programmes of 1 minute and 30 minutes of stereo
// and 90 seconds of 5.1, and, when ORLEK_BENCH_LONG=1 is set, 2 hours of
// stereo (a 2.8 GB input that takes minutes). Each figure is the peak resident
// size of the child process as the kernel counts it (wait4's rusage), in MiB,
// and the command's per second of audio beyond a 1-second run's. Skipped
// without ffmpeg.
//
// Goal: at most 0.5 MiB a second of stereo.
#include "../engine/BenchExternalTools.h"
#include "CaptureBenchWorkspace.h"
#include "TestSignals.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace loudness_capture_memory_bench
{
namespace
{
constexpr double rate = 48000.0;

// Noise whose level steps every 7 seconds, written 14 seconds at a time, so
// that an input of hours never has to be held by the benchmark.
bool writeLongProgramme (const juce::File& file, int channels, double seconds)
{
    constexpr double pieceSeconds = 14.0;
    const auto noise = testsignals::noise (channels, rate, pieceSeconds, 0.25, 23);
    const int pieceFrames = (int) (noise.size() / (size_t) channels);
    juce::AudioBuffer<float> piece (channels, pieceFrames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < pieceFrames; ++i)
            piece.setSample (c, i, noise[(size_t) i * (size_t) channels + (size_t) c] * (i < pieceFrames / 2 ? 1.0f : 0.1f));

    const auto writer = capture_bench::createFloatWavWriter (file, channels, rate);
    if (writer == nullptr)
        return false;

    const auto total = (std::int64_t) (seconds * rate);
    for (std::int64_t done = 0; done < total; done += pieceFrames)
        if (! writer->writeFromAudioSampleBuffer (piece, 0, (int) std::min<std::int64_t> (pieceFrames, total - done)))
            return false;
    return true;
}

// Runs the program to its end with its output thrown away; its peak resident
// size in MiB, or a negative value when it failed.
double peakMiB (const juce::StringArray& arguments)
{
    std::vector<std::string> strings;
    for (const auto& a : arguments)
        strings.push_back (a.toStdString());
    std::vector<char*> argv;
    for (auto& s : strings)
        argv.push_back (s.data());
    argv.push_back (nullptr);

    const pid_t pid = ::fork();
    if (pid < 0)
        return -1.0;
    if (pid == 0)
    {
        if (FILE* null = std::fopen ("/dev/null", "w"))
        {
            ::dup2 (::fileno (null), STDOUT_FILENO);
            ::dup2 (::fileno (null), STDERR_FILENO);
        }
        ::execv (argv[0], argv.data());
        ::_exit (127);
    }

    int status = 0;
    rusage usage {};
    if (::wait4 (pid, &status, 0, &usage) != pid || ! WIFEXITED (status) || WEXITSTATUS (status) != 0)
        return -1.0;
    return (double) usage.ru_maxrss / 1024.0; // kilobytes on Linux
}

std::map<int, double> baselineMiB; // a 1-second run's peak, by channel count

void BM_CapturePeakMemory (benchmark::State& state)
{
    const double seconds = (double) state.range (0);
    const int channels = (int) state.range (1);
    const auto ffmpeg = findBenchProgram ("ffmpeg");
    if (! ffmpeg.existsAsFile())
    {
        state.SkipWithError ("ffmpeg is not installed");
        return;
    }
    if (seconds > 3600.0 && juce::SystemStats::getEnvironmentVariable ("ORLEK_BENCH_LONG", {}) != "1")
    {
        state.SkipWithError ("set ORLEK_BENCH_LONG=1 for the 2-hour input");
        return;
    }

    const capture_bench::Workspace space ("orlek-capture-memory-bench");
    const auto input = space.file ("programme.wav");
    if (baselineMiB.count (channels) == 0)
    {
        if (! writeLongProgramme (input, channels, 1.0))
        {
            state.SkipWithError ("the programme could not be written");
            return;
        }
        baselineMiB[channels] = peakMiB (capture_bench::captureArguments (space, input));
    }
    if (! writeLongProgramme (input, channels, seconds))
    {
        state.SkipWithError ("the programme could not be written");
        return;
    }

    double capture = -1.0, loudnorm = -1.0;
    for (auto _ : state)
    {
        capture = peakMiB (capture_bench::captureArguments (space, input));
        loudnorm = peakMiB (capture_bench::loudnormOnePassArguments (ffmpeg, space, input));
    }
    if (capture <= 0.0 || loudnorm <= 0.0)
    {
        state.SkipWithError ("a program failed");
        return;
    }

    state.counters["capture_MiB"] = capture;
    state.counters["loudnorm_MiB"] = loudnorm;
    if (baselineMiB[channels] > 0.0)
        state.counters["capture_MiB_per_s"] = (capture - baselineMiB[channels]) / (seconds - 1.0); // goal (stereo): at most 0.5
}
BENCHMARK (BM_CapturePeakMemory)
    ->ArgNames ({ "seconds", "channels" })
    ->Args ({ 60, 2 })
    ->Args ({ 1800, 2 })
    ->Args ({ 7200, 2 })
    ->Args ({ 90, 6 })
    ->Iterations (1)
    ->Unit (benchmark::kSecond)
    ->UseRealTime();
} // namespace
} // namespace loudness_capture_memory_bench
