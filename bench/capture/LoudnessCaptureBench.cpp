// Capture mode's speed: a 10-minute stereo file leveled without video (as
// run.sh does), with its measurements file, reported as a multiple of real
// time. Frames need the capture window on a display, which only the
// application object sets up: video speed is measured on the built program.
#include "app/PluginCommandLine.h"
#include "capture/LoudnessCapture.h"

#include "TestSignals.h"

#include <benchmark/benchmark.h>

#include <juce_events/juce_events.h>

namespace loudness_capture_bench
{
namespace
{
constexpr double rate = 48000.0;

juce::File writeNoise (const juce::File& file, double seconds)
{
    const auto frames = testsignals::noise (2, rate, seconds, 0.1, 11);
    const int n = (int) frames.size() / 2;
    juce::AudioBuffer<float> buffer (2, n);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
            buffer.setSample (c, i, frames[(size_t) (2 * i + c)]);

    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 2, 32, {}, 0));
    stream.release();
    writer->writeFromAudioSampleBuffer (buffer, 0, n);
    return file;
}

void runCapture (benchmark::State& state, double seconds, const juce::StringArray& options)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::TemporaryFile folderFile;
    const auto folder = folderFile.getFile();
    folder.createDirectory();
    const auto previous = juce::File::getCurrentWorkingDirectory();
    folder.setAsCurrentWorkingDirectory();
    writeNoise (folder.getChildFile ("in.wav"), seconds);

    auto arguments = options;
    arguments.add ("--inputPath=in.wav");
    PluginCommandLine::setArguments (arguments);
    PluginCommandLine::resetCachedPredicates();

    for (auto _ : state)
        if (LoudnessCapture::runCaptureMode (arguments) != 0)
            state.SkipWithError ("the capture failed");

    state.counters["x_realtime"] = benchmark::Counter (seconds * (double) state.iterations(), benchmark::Counter::kIsRate);
    previous.setAsCurrentWorkingDirectory();
    folder.deleteRecursively();
}

void BM_CaptureWithoutVideo10Minutes (benchmark::State& state)
{
    runCapture (state, 600.0, { "--capture", "--novideo", "--outputPath=out.wav", "--measurementsPath=out.csv" });
}
BENCHMARK (BM_CaptureWithoutVideo10Minutes)->Unit (benchmark::kSecond)->Iterations (1)->UseRealTime();
} // namespace
} // namespace loudness_capture_bench
