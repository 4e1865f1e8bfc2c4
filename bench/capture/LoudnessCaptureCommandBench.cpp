// The whole leveling command against ffmpeg's loudnorm on the same files, side
// by side in one run: the built program started as run.sh starts it (capture
// mode without video, output WAV and measurements; start-up included) on a
// 90-second programme at 48 kHz in stereo and in 5.1, loudnorm one-pass and
// two-pass (a measuring pass, then the pass with its figures) to the same
// target, and the fixed cost of a command on a tenth of a second of audio.
// Each figure is the median of three rounds in which the tools take turns, so
// that both see the same load on a shared machine. Skipped without ffmpeg.
// ORLEK_BENCH_APP names another build of the program to measure instead.
//
// Goals: the command at least 2x loudnorm one-pass and 4x two-pass, a fixed
// cost under 0.3 s, and 5.1 at most 3.5 times stereo per second of audio.
#include "../engine/BenchExternalTools.h"
#include "CaptureBenchWorkspace.h"
#include "TestSignals.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

namespace loudness_capture_command_bench
{
namespace
{
constexpr double rate = 48000.0;
constexpr double programmeSeconds = 90.0;
constexpr int rounds = 3;

// Noise whose level steps every few seconds over 20 dB: work for the leveler,
// the look-ahead and the limiter.
bool writeProgramme (const juce::File& file, int channels, double seconds)
{
    const auto frames = testsignals::noise (channels, rate, seconds, 0.25, 17);
    const int n = (int) (frames.size() / (size_t) channels);
    juce::AudioBuffer<float> buffer (channels, n);
    const float levels[] = { 1.0f, 0.1f, 0.5f, 0.03f, 0.8f, 0.2f };
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            buffer.setSample (c, i, frames[(size_t) i * (size_t) channels + (size_t) c] * levels[(i / (int) (7 * rate)) % 6]);

    const auto writer = capture_bench::createFloatWavWriter (file, channels, rate);
    return writer != nullptr && writer->writeFromAudioSampleBuffer (buffer, 0, n);
}

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values.empty() ? -1.0 : values[values.size() / 2];
}

using capture_bench::capturingProgram;
using capture_bench::Workspace;

double runCapture (const Workspace& space, const juce::File& input)
{
    juce::String messages;
    return timeBenchProgram (capture_bench::captureArguments (space, input), messages);
}

using capture_bench::loudnormTarget;

double runLoudnormOnePass (const juce::File& ffmpeg, const Workspace& space, const juce::File& input)
{
    juce::String messages;
    return timeBenchProgram (capture_bench::loudnormOnePassArguments (ffmpeg, space, input), messages);
}

// The measuring pass prints its figures as JSON; the second pass levels with them.
double runLoudnormTwoPass (const juce::File& ffmpeg, const Workspace& space, const juce::File& input)
{
    juce::String report;
    const double first = timeBenchProgram ({ ffmpeg.getFullPathName(), "-hide_banner", "-nostdin", "-nostats", "-i",
                                             input.getFullPathName(), "-af", "loudnorm=" + loudnormTarget + ":print_format=json",
                                             "-f", "null", "-" },
                                           report);
    const auto json = juce::JSON::parse (report.fromLastOccurrenceOf ("{", true, false).upToLastOccurrenceOf ("}", true, false));
    if (first < 0.0 || ! json.isObject())
        return -1.0;

    const auto measured = ":measured_I=" + json["input_i"].toString() + ":measured_TP=" + json["input_tp"].toString()
                        + ":measured_LRA=" + json["input_lra"].toString() + ":measured_thresh="
                        + json["input_thresh"].toString() + ":offset=" + json["target_offset"].toString() + ":linear=true";
    juce::String messages;
    const double second = timeBenchProgram ({ ffmpeg.getFullPathName(), "-hide_banner", "-nostdin", "-nostats", "-loglevel",
                                              "error", "-y", "-i", input.getFullPathName(), "-af",
                                              "loudnorm=" + loudnormTarget + measured, "-ar", "48000", "-c:a", "pcm_f32le",
                                              space.file ("loudnorm2.wav").getFullPathName() },
                                            messages);
    return second < 0.0 ? -1.0 : first + second;
}

double stereoSecondsPerSecond = 0.0; // the stereo run's, for the 5.1 run's comparison

void BM_CaptureCommandAgainstLoudnorm (benchmark::State& state)
{
    const int channels = (int) state.range (0);
    const auto ffmpeg = findBenchProgram ("ffmpeg");
    if (! ffmpeg.existsAsFile())
    {
        state.SkipWithError ("ffmpeg is not installed");
        return;
    }

    const Workspace space;
    const auto input = space.file ("programme.wav");
    if (! writeProgramme (input, channels, programmeSeconds))
    {
        state.SkipWithError ("the programme could not be written");
        return;
    }

    std::vector<double> capture, onePass, twoPass;
    for (auto _ : state)
    {
        for (int round = 0; round < rounds; ++round)
        {
            capture.push_back (runCapture (space, input));
            onePass.push_back (runLoudnormOnePass (ffmpeg, space, input));
            twoPass.push_back (runLoudnormTwoPass (ffmpeg, space, input));
        }
    }

    const double c = median (capture), one = median (onePass), two = median (twoPass);
    if (std::min ({ c, one, two }) <= 0.0)
    {
        state.SkipWithError ("a program failed");
        return;
    }

    state.counters["capture_s"] = c;
    state.counters["loudnorm_one_pass_s"] = one;
    state.counters["loudnorm_two_pass_s"] = two;
    state.counters["vs_one_pass"] = one / c;       // goal: at least 2
    state.counters["vs_two_pass"] = two / c;       // goal: at least 4
    state.counters["x_realtime"] = programmeSeconds / c;

    if (channels == 2)
        stereoSecondsPerSecond = c / programmeSeconds;
    else if (stereoSecondsPerSecond > 0.0)
        state.counters["per_second_vs_stereo"] = c / programmeSeconds / stereoSecondsPerSecond; // goal: at most 3.5
}
BENCHMARK (BM_CaptureCommandAgainstLoudnorm)->ArgName ("channels")->Arg (2)->Arg (6)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();

// What a command costs before and after any audio: start-up, set-up, the
// editor it records from, and the end.
void BM_CaptureCommandFixedCost (benchmark::State& state)
{
    const Workspace space;
    const auto input = space.file ("short.wav");
    if (! writeProgramme (input, 2, 0.1))
    {
        state.SkipWithError ("the input could not be written");
        return;
    }

    std::vector<double> seconds;
    for (auto _ : state)
        for (int round = 0; round < 5; ++round)
            seconds.push_back (runCapture (space, input));

    const double fixed = median (seconds);
    if (fixed <= 0.0)
        state.SkipWithError ("the command failed");
    state.counters["fixed_s"] = fixed; // goal: under 0.3
}
BENCHMARK (BM_CaptureCommandFixedCost)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime();
} // namespace
} // namespace loudness_capture_command_bench
