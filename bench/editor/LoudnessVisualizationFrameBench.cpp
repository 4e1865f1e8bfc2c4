// The visualisation drawing a programme: a minute of synthetic programme
// (noise bands and a tone under a slow loudness swell, two channels) plays
// through the processor while the panel draws it.
//
// - GL frame: the editor's whole frame (raster pass with the panel's strips,
//   delta, panel, threshold and overlay passes, copy to the window) on
//   whatever OpenGL the display offers (llvmpipe under xvfb-run), for the
//   empty raster, histories, histograms and the combined raster, at 1024 x 576
//   and 2048 x 1152, timed on the context's thread up to glFinish. Between
//   frames one frame's worth of audio (800 samples) goes through the processor
//   (not timed). frames_per_cpu_second counts the process's CPU time over the
//   frames (llvmpipe's threads included).
// - ffmpeg: the same programme through ffmpeg's ebur128 filter drawing its
//   graph (video=1) at the same sizes: its frames (10 a second of programme)
//   per CPU second of the child.
// - Raster pass: drawRasterFX and drawThresholds alone on the test thread
//   (no GL), two channels, three panes, histories of 10^4 and 10^5 entries,
//   steady (a few new entries a frame) against forced rebuilds (the bucket
//   count changes every frame); allocations per frame and axis-layer redraws
//   counted.
//
// Run under a display:
//   xvfb-run -a -s "-screen 0 2560x1440x24" build/bench/orlek_editor_bench --benchmark_filter=VisualizationFrame
#include "editor/LoudnessAudioProcessorEditor.h"
#include "editor/LoudnessGui.h"
#include "editor/LoudnessGuiStandard.h"
#include "visualisation/LoudnessVisualizationComponent.h"

#include "AllocationCount.h"
#include "ChildProcess.h"
#include "WindowManagerAtoms.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <sys/resource.h>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace loudness_visualization_frame_bench
{
using namespace juce::gl;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int programmeSeconds = 60;

bool ensureDisplay()
{
    static Display* const display = openDisplayWithWindowManagerAtoms();
    static const auto* const juceInitialiser = display != nullptr ? new juce::ScopedJuceInitialiser_GUI() : nullptr;
    juce::ignoreUnused (juceInitialiser);
    return display != nullptr;
}

void pump (const std::function<bool()>& done, int rounds = 400)
{
    for (int i = 0; i < rounds && ! done(); ++i)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (5);
}

double processCpuSeconds (int who = RUSAGE_SELF)
{
    rusage usage {};
    getrusage (who, &usage);
    return (double) usage.ru_utime.tv_sec + (double) usage.ru_utime.tv_usec / 1.0e6 + (double) usage.ru_stime.tv_sec
         + (double) usage.ru_stime.tv_usec / 1.0e6;
}

// The programme, made once: two channels of band-passed noise and a tone whose
// level swells between about -35 and -14 LUFS over 20 s.
const juce::AudioBuffer<float>& programme()
{
    static const auto made = []
    {
        const int length = (int) sampleRate * programmeSeconds;
        juce::AudioBuffer<float> buffer (2, length);
        std::mt19937 random (5);
        std::normal_distribution<float> noise (0.0f, 1.0f);
        for (int c = 0; c < 2; ++c)
        {
            float low = 0.0f, band = 0.0f;
            for (int i = 0; i < length; ++i)
            {
                const double t = (double) i / sampleRate;
                const float swell = (float) std::pow (10.0, (-25.0 + 10.5 * std::sin (2.0 * juce::MathConstants<double>::pi * t / 20.0)) / 20.0);
                low += 0.05f * (noise (random) - low);
                band += 0.3f * (low - band);
                const float tone = 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * (220.0 + 110.0 * c) * t);
                buffer.setSample (c, i, swell * (2.0f * band + tone));
            }
        }
        return buffer;
    }();
    return made;
}

juce::File programmeFile()
{
    static const auto file = []
    {
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("orlek-visualisation-programme.wav");
        f.deleteFile();
        std::unique_ptr<juce::OutputStream> stream (f.createOutputStream().release());
        std::unique_ptr<juce::AudioFormatWriter> writer (
            juce::WavAudioFormat().createWriterFor (stream.get(), sampleRate, 2, 16, {}, 0));
        if (writer != nullptr)
        {
            stream.release();
            writer->writeFromAudioSampleBuffer (programme(), 0, programme().getNumSamples());
        }
        return f;
    }();
    return file;
}

// Feeds the programme through the processor in host blocks, from where it stopped.
struct ProgrammePlayer
{
    explicit ProgrammePlayer (LoudnessAudioProcessor& p) : processor (p) {}

    void play (int samples)
    {
        const auto& source = programme();
        juce::MidiBuffer midi;
        while (samples > 0)
        {
            const int n = std::min ({ samples, 512, source.getNumSamples() - position });
            juce::AudioBuffer<float> block (2, n);
            for (int c = 0; c < 2; ++c)
                block.copyFrom (c, 0, source, c, position, n);
            processor.processBlock (block, midi);
            position = (position + n) % source.getNumSamples();
            samples -= n;
        }
    }

    LoudnessAudioProcessor& processor;
    int position = 0;
};

// Two channels, source, target and output panes each, values set by hand.
void setPanes (Loudness& e, int rasterType)
{
    e.setInt (IntParam::rasterType, rasterType, false);
    e.setBool (BoolParam::channelLink, false, false);
    e.setInt (IntParam::layoutSourceMode, 2, false);
    e.setInt (IntParam::layoutTargetMode, 2, false);
    e.setInt (IntParam::layoutOutputMode, 2, false);
    e.setBool (BoolParam::rangeAuto, false, false);
}

void BM_VisualizationFrameGL (benchmark::State& state)
{
    if (! ensureDisplay())
        return state.SkipWithError ("no display");
    const int width = (int) state.range (0), height = (int) state.range (1), raster = (int) state.range (2);

    LoudnessAudioProcessor processor;
    processor.prepareToPlay (sampleRate, 512);
    setPanes (processor.engine, raster);
    std::unique_ptr<LoudnessAudioProcessorEditor> editor (dynamic_cast<LoudnessAudioProcessorEditor*> (processor.createEditor()));
    editor->setSize (width, height);
    juce::DocumentWindow window ("bench", juce::Colours::black, 0);
    window.setUsingNativeTitleBar (true);
    window.setContentNonOwned (editor.get(), true);
    window.setVisible (true);

    pump ([&]
    {
        editor->getOpenGLContext().triggerRepaint();
        return editor->getFullSetupCount() > 0;
    });
    if (! editor->isOpenGLSupported())
        return state.SkipWithError ("no OpenGL context");
    auto* viz = editor->getGui()->getStandard().getMainPageWidgets().visualization;
    viz->stopTimer();
    viz->setMousePosition ({ std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity() });

    // Ten seconds of programme first, all of it in the histories.
    ProgrammePlayer player (processor);
    player.play ((int) sampleRate * 10);
    {
        auto& e = processor.engine;
        const std::lock_guard lock (e.historyMutex);
        e.history.flushDispersal (e.history.getDispersalNow());
    }
    pump ([] { return false; }, 20);

    const auto frame = [&] (double& seconds, double& cpu)
    {
        editor->getOpenGLContext().executeOnGLThread ([&] (juce::OpenGLContext&)
        {
            const double cpuStart = processCpuSeconds();
            const auto start = std::chrono::steady_clock::now();
            editor->drawOpenGL ({});
            glFinish();
            seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            cpu = processCpuSeconds() - cpuStart;
        }, true);
    };
    double seconds = 0.0, cpu = 0.0, cpuTotal = 0.0;
    for (int i = 0; i < 3; ++i)
        frame (seconds, cpu);

    for (auto _ : state)
    {
        player.play (800);
        frame (seconds, cpu);
        cpuTotal += cpu;
        state.SetIterationTime (seconds);
    }

    const auto size = editor->getRenderSize();
    state.counters["render_width"] = size.x;
    state.counters["frames_per_cpu_second"] = cpuTotal > 0.0 ? (double) state.iterations() / cpuTotal : 0.0;
    state.SetLabel ((juce::String ("raster ") + juce::String (raster) + (raster == 0 ? " (empty)" : "")).toStdString());
}

void BM_VisualizationFrameFfmpegEbur128 (benchmark::State& state)
{
    const auto ffmpeg = ChildProcess::findProgram ("ffmpeg");
    if (ffmpeg.empty())
        return state.SkipWithError ("no ffmpeg");
    const auto file = programmeFile();
    const juce::String size = juce::String (state.range (0)) + "x" + juce::String (state.range (1));

    double cpuTotal = 0.0;
    long long frames = 0;
    for (auto _ : state)
    {
        const double before = processCpuSeconds (RUSAGE_CHILDREN);
        const auto start = std::chrono::steady_clock::now();
        const auto [code, output] = runProgram ({ ffmpeg, "-nostdin", "-hide_banner", "-i", file.getFullPathName().toStdString(),
                                                  "-filter_complex", ("[0:a]ebur128=video=1:size=" + size + "[v][a]").toStdString(),
                                                  "-map", "[v]", "-map", "[a]", "-f", "null", "-" },
                                                120.0);
        state.SetIterationTime (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
        cpuTotal += processCpuSeconds (RUSAGE_CHILDREN) - before;
        if (code != 0)
            return state.SkipWithError ("ffmpeg failed");
        // The last progress line's frame count.
        const auto text = juce::String (output);
        frames += text.fromLastOccurrenceOf ("frame=", false, false).trimStart().getLargeIntValue();
    }
    state.counters["frames"] = (double) frames / (double) state.iterations();
    state.counters["frames_per_cpu_second"] = cpuTotal > 0.0 ? (double) frames / cpuTotal : 0.0;
}

// No OpenGL: the strips go nowhere.
struct NullTarget : LoudnessVisualizationComponent::FrameTarget
{
    juce::Point<int> getRenderSize() const override { return { 1024, 576 }; }
    bool isOpenGLSupported() const override { return true; }
    void drawBuckets (const LoudnessAudioProcessorEditor::BucketDrawSpec& spec) override { benchmark::DoNotOptimize (spec.values); ++row; }
    int getBucketRow() const override { return row; }
    std::uint64_t getBucketGeneration() const override { return 1; }
    int row = 0;
};

void BM_VisualizationFrameRasterPass (benchmark::State& state)
{
    if (! ensureDisplay())
        return state.SkipWithError ("no display");
    const int entries = (int) state.range (0);
    const bool rebuild = state.range (1) != 0;

    LoudnessAudioProcessor processor;
    auto& e = processor.engine;
    e.updatePlayback (sampleRate, 512, 2, 2);
    setPanes (e, LOUDNESS_RASTER_HISTORY_LOUDNESS);
    e.intValues[IntParam::historyLengthUnitsV2] = HISTORY_LENGTH_UNITS_SAMPLES;
    e.floatValues[FloatParam::historyLength] = (float) entries * (float) e.getBlocksize();
    std::unique_ptr<LoudnessAudioProcessorEditor> editor (dynamic_cast<LoudnessAudioProcessorEditor*> (processor.createEditor()));
    NullTarget target;
    LoudnessVisualizationComponent viz (editor.get());
    viz.stopTimer();
    viz.setFrameTarget (&target);
    viz.setBounds (0, 0, 1024, 576);
    viz.setVizBounds ({ 0.0f, 0.0f, 1024.0f, 576.0f });

    std::mt19937 random (3);
    std::uniform_real_distribution<float> loudness (-40.0f, -10.0f);
    const auto add = [&] (int count)
    {
        const std::lock_guard lock (e.historyMutex);
        for (int i = 0; i < count; ++i)
            for (int c = 0; c < 2; ++c)
                for (const auto m : { MEASUREMENT_TYPE_SOURCE, MEASUREMENT_TYPE_TARGET, MEASUREMENT_TYPE_OUTPUT })
                    e.history.updateLoudness (c, e.getCurrentLoudnessType(), m, loudness (random));
    };
    {
        const std::lock_guard lock (e.historyMutex);
        e.history.resetMeasurementHistory (true, true);
    }
    if (e.history.getHistoryCount() != entries)
        return state.SkipWithError ("history length not taken");
    add (entries);

    juce::Image canvas (juce::Image::ARGB, 1024, 576, true);
    juce::Graphics g (canvas);
    const auto frame = [&]
    {
        target.row = 0;
        viz.drawRasterFX (0, 0);
        viz.drawThresholds();
    };
    for (int i = 0; i < 3; ++i)
    {
        frame();
        viz.drawOverlay (g);
    }

    testsupport::AllocationCount allocations;
    allocations.stop();
    long allocated = 0;
    const int redrawsBefore = viz.getAxisLayerRedraws();
    bool wide = false;
    for (auto _ : state)
    {
        state.PauseTiming();
        add (2); // about what 60 frames a second see of 512-sample blocks at 48 kHz
        if (rebuild)
            e.floatValues[FloatParam::bucketSize] = (wide = ! wide) ? 4.0f : 3.9f;
        state.ResumeTiming();

        allocations.start();
        frame();
        allocations.stop();
        allocated += allocations.count();

        state.PauseTiming();
        viz.drawOverlay (g);
        state.ResumeTiming();
    }
    state.counters["allocations_per_frame"] = (double) allocated / (double) state.iterations();
    state.counters["axis_layer_redraws"] = viz.getAxisLayerRedraws() - redrawsBefore;
    state.SetLabel (rebuild ? "forced rebuilds" : "steady");
}
} // namespace

BENCHMARK (BM_VisualizationFrameGL)
    ->ArgsProduct ({ { 1024 }, { 576 }, { 0, 3, 1, 5 } })
    ->ArgsProduct ({ { 2048 }, { 1152 }, { 0, 3, 1, 5 } })
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond);
BENCHMARK (BM_VisualizationFrameFfmpegEbur128)->Args ({ 1024, 576 })->Args ({ 2048, 1152 })->UseManualTime()->Iterations (2)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_VisualizationFrameRasterPass)->ArgsProduct ({ { 10000, 100000 }, { 0, 1 } })->Unit (benchmark::kMicrosecond);
} // namespace loudness_visualization_frame_bench
