// Capture mode's frames: the built program recording three outputs (720p,
// landscape and square; frames composed but not encoded, so the encoder's
// speed stays out of it) on a tone, as frames per second of wall time after
// the command's fixed cost, beside ffmpeg scaling and overlaying one window
// picture on one background into the same three sizes for the same number of
// frames (its own start-up likewise taken off). Needs a display (xvfb-run)
// and ffmpeg. ORLEK_BENCH_APP names another build of the program to measure
// instead, so that two builds can be compared on the same machine.
#include "../engine/BenchExternalTools.h"
#include "CaptureBenchWorkspace.h"
#include "TestSignals.h"

#include <benchmark/benchmark.h>
#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace loudness_capture_video_bench
{
namespace
{
constexpr double rate = 48000.0;
constexpr double longSeconds = 6.0, shortSeconds = 0.5;
constexpr int rounds = 3;

using capture_bench::capturingProgram;

// The video benchmark's own folder.
struct Workspace : capture_bench::Workspace
{
    Workspace() : capture_bench::Workspace ("orlek-capture-video-bench") {}
};

bool writeTone (const juce::File& file, double seconds)
{
    const auto frames = testsignals::sine (2, rate, 997.0, -18.0, seconds);
    std::vector<std::vector<float>> channels (2, std::vector<float> (frames.size() / 2));
    for (size_t i = 0; i < frames.size() / 2; ++i)
        for (size_t c = 0; c < 2; ++c)
            channels[c][i] = frames[i * 2 + c];
    return writeBenchWav (file, channels, rate);
}

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values.empty() ? -1.0 : values[values.size() / 2];
}

double runCapture (const Workspace& space, const juce::File& input)
{
    juce::String messages;
    return timeBenchProgram ({ capturingProgram(), "--capture", "--novideo-write", "--720p", "--rda-landscape",
                               "--rda-square", "--inputPath=" + input.getFullPathName(),
                               "--outputPath=" + space.file ("leveled.wav").getFullPathName() },
                             messages);
}

// The window picture (at scale 2, as a capture with a square output draws it)
// scaled to its logical size and laid centred over the background in each of
// the three sizes, every frame, nothing written.
double runOverlay (const juce::File& ffmpeg, const Workspace& space, int frames)
{
    const juce::String graph = "[1:v]scale=1026:607,split=3[w1][w2][w3];"
                               "[0:v]split=3[b1][b2][b3];"
                               "[b1]scale=1280:720[c1];[b2]scale=1920:1080[c2];[b3]scale=1080:1080[c3];"
                               "[c1][w1]overlay=(W-w)/2:(H-h)/2[o1];[c2][w2]overlay=(W-w)/2:(H-h)/2[o2];"
                               "[c3][w3]overlay=(W-w)/2:(H-h)/2[o3]";
    juce::String messages;
    return timeBenchProgram ({ ffmpeg.getFullPathName(), "-hide_banner", "-nostdin", "-nostats", "-loglevel", "error",
                               "-loop", "1", "-framerate", "60", "-i", space.file ("background.png").getFullPathName(),
                               "-loop", "1", "-framerate", "60", "-i", space.file ("window.png").getFullPathName(),
                               "-filter_complex", graph, "-map", "[o1]", "-frames:v", juce::String (frames), "-f", "null",
                               "-", "-map", "[o2]", "-frames:v", juce::String (frames), "-f", "null", "-", "-map", "[o3]",
                               "-frames:v", juce::String (frames), "-f", "null", "-" },
                             messages);
}

bool writePicture (const juce::File& file, int width, int height, juce::Colour colour)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    {
        juce::Graphics g (image);
        g.setGradientFill (juce::ColourGradient (colour, 0.0f, 0.0f, colour.contrasting(), (float) width, (float) height, false));
        g.fillAll();
    }
    file.deleteFile();
    juce::FileOutputStream stream (file);
    return stream.openedOk() && juce::PNGImageFormat().writeImageToStream (image, stream);
}

void BM_CaptureThreeOutputsBesideFfmpegOverlay (benchmark::State& state)
{
    const auto ffmpeg = findBenchProgram ("ffmpeg");
    if (! ffmpeg.existsAsFile())
    {
        state.SkipWithError ("ffmpeg is not installed");
        return;
    }

    const Workspace space;
    const auto longInput = space.file ("long.wav"), shortInput = space.file ("short.wav");
    if (! writeTone (longInput, longSeconds) || ! writeTone (shortInput, shortSeconds)
        || ! writePicture (space.file ("background.png"), 2048, 2048, juce::Colours::darkslateblue)
        || ! writePicture (space.file ("window.png"), 2052, 1214, juce::Colours::orange))
    {
        state.SkipWithError ("the inputs could not be written");
        return;
    }

    const int frames = (int) std::round ((longSeconds - shortSeconds) * 60.0);
    std::vector<double> capture, overlay;
    for (auto _ : state)
    {
        for (int round = 0; round < rounds; ++round)
        {
            const double longRun = runCapture (space, longInput), shortRun = runCapture (space, shortInput);
            capture.push_back (longRun > 0.0 && shortRun > 0.0 ? longRun - shortRun : -1.0);
            const double longOverlay = runOverlay (ffmpeg, space, frames + 30), shortOverlay = runOverlay (ffmpeg, space, 30);
            overlay.push_back (longOverlay > 0.0 && shortOverlay > 0.0 ? longOverlay - shortOverlay : -1.0);
        }
    }

    const double c = median (capture), o = median (overlay);
    if (c <= 0.0 || o <= 0.0)
    {
        state.SkipWithError ("a program failed");
        return;
    }

    state.counters["capture_fps"] = frames / c;
    state.counters["ffmpeg_overlay_fps"] = frames / o;
    state.counters["capture_vs_ffmpeg"] = o / c;
}
BENCHMARK (BM_CaptureThreeOutputsBesideFfmpegOverlay)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();
} // namespace
} // namespace loudness_capture_video_bench
