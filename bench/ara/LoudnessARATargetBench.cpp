// A loaded ARA target on the host's audio thread and on its task thread, with
// ten minutes of stereo 48 kHz audio (Deep timing):
// - renderLoadedTargetBlock with 512-sample blocks, live and frozen, played on
//   and with a jump before every block: time per block, worst block and the
//   allocations after the first block (the goal is none);
// - the flush of a playback state's own context after a jump, alone;
// - the frozen render with compensation learning off and on, as multiples of
//   real time, side by side with the file mode's export of the same audio (two
//   passes, three with learning) and, after the benchmarks, ffmpeg's two-pass
//   loudnorm;
// - the track reader mixing four overlapping clips served by the fake host.
#include "../engine/BenchExternalTools.h"
#include "ARABenchTarget.h"

#include "AllocationCount.h"
#include "LoudnessARATest.h"
#include "app/PluginCommandLine.h"
#include "app/PluginEdition.h"
#include "ara/ARADocumentController.h"
#include "ara/ARARegionSequenceReader.h"
#include "ara/LoudnessARAAudioSource.h"
#include "ara/LoudnessARAPlaybackRegion.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace
{
using Clock = std::chrono::steady_clock;

constexpr double rate = 48000.0;
constexpr int hostBlock = 512;
constexpr double seconds = 600.0;

// Stereo noise whose level steps every second, the second channel quieter.
juce::AudioBuffer<float> programme (double lengthSeconds, std::uint32_t seed = 12345u)
{
    juce::AudioBuffer<float> signal (2, (int) (rate * lengthSeconds));
    for (int i = 0; i < signal.getNumSamples(); ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        const float s = ((float) (seed >> 8) * (1.0f / 8388608.0f) - 1.0f) * 0.05f
                        * (float) (1 + (i / (int) rate) % 5);
        signal.setSample (0, i, s);
        signal.setSample (1, i, 0.5f * s);
    }
    return signal;
}

const juce::AudioBuffer<float>& tenMinutes()
{
    static const auto signal = programme (seconds);
    return signal;
}

// One target with the ten minutes loaded and auditioned (live); frozen()
// renders it once and commits it.
struct LoadedTarget : ARABenchTarget<RecordingTarget>
{
    LoadedTarget() : ARABenchTarget (rate, hostBlock, true)
    {
        target.engine.setInt (IntParam::timingModeV3, 3, true); // Deep (3000ms)
        load (tenMinutes(), rate);
    }

    // Renders the frozen result with learning on or off; the seconds it took, negative on failure.
    double render (bool learn)
    {
        target.engine.setBool (BoolParam::compensationLearn, learn);
        LoudnessAudioFilePlaybackState player (processor);
        const auto start = Clock::now();
        const bool rendered = target.audioFile.performARARender (player, {});
        const double took = std::chrono::duration<double> (Clock::now() - start).count();
        target.audioFile.terminatePlayback (player);
        target.engine.setBool (BoolParam::compensationLearn, false);
        return rendered ? took : -1.0;
    }

    bool freeze()
    {
        if (! target.audioFile.hasRender() && render (false) < 0.0)
            return false;
        target.markCommitted();
        return target.isCommitCurrent();
    }

    // Live: a frozen render stays, its settings released; frozen: rendered once and committed.
    bool play (bool frozen)
    {
        if (! loaded)
            return false;
        if (frozen)
            return freeze();
        LoudnessARATarget::TargetProtector::Lock lock (target.target);
        lock->frozenSettingsReleased = true;
        return true;
    }

    bool block (juce::AudioBuffer<float>& output, std::int64_t offset)
    {
        auto& state = *target.getPlaybackState (&processor, nullptr);
        PluginProtector<LoudnessARATarget::RenderResources, true, std::mutex>::Lock resources (target.renderResources);
        return target.renderLoadedTargetBlock (output, *resources, state, { 0, hostBlock }, offset, rate, rate, 0);
    }
};

// Made on first use, gone before the framework shuts down.
std::unique_ptr<LoadedTarget> sharedTarget;

LoadedTarget& loadedTarget()
{
    if (sharedTarget == nullptr)
        sharedTarget = std::make_unique<LoadedTarget>();
    return *sharedTarget;
}

struct Measured
{
    double worst = 0.0;
    long allocations = 0;
    long calls = 0;
};

// One measured call: its time and its allocations.
template <typename Op>
void measureCall (Measured& m, benchmark::State& state, Op&& op)
{
    testsupport::AllocationCount counter;
    const auto start = Clock::now();
    op();
    const double took = std::chrono::duration<double> (Clock::now() - start).count();
    counter.stop();
    state.SetIterationTime (took);
    m.worst = std::max (m.worst, took);
    m.allocations += counter.count();
    ++m.calls;
}

void report (benchmark::State& state, const Measured& m)
{
    state.counters["worst_us"] = m.worst * 1.0e6;
    state.counters["allocations"] = (double) m.allocations;
    state.counters["measured_blocks"] = (double) m.calls;
}

// Arg 0 live, 1 frozen. The target plays on from 0; the first block (placing
// the state) and the block after a wrap to the start are not measured.
void BM_TargetBlockContinuous (benchmark::State& state)
{
    auto& t = loadedTarget();
    if (! t.play (state.range (0) == 1))
    {
        state.SkipWithError ("the target did not load or freeze");
        return;
    }

    juce::AudioBuffer<float> output (2, hostBlock);
    const std::int64_t blocks = (std::int64_t) (seconds * rate) / hostBlock;
    std::int64_t next = 0;
    t.block (output, 0);
    ++next;

    Measured m;
    for (auto _ : state)
    {
        if (next == blocks)
        {
            next = 0;
            t.block (output, 0);
            ++next;
        }
        measureCall (m, state, [&] { t.block (output, next * hostBlock); });
        ++next;
    }
    report (state, m);
}
BENCHMARK (BM_TargetBlockContinuous)->Arg (0)->Arg (1)->UseManualTime()->Unit (benchmark::kMicrosecond);

// Arg 0 live, 1 frozen: every block jumps somewhere else in the ten minutes,
// so each places the state anew (live: the histories and the learn windows
// rebuilt from the analysis, the state's context flushed, the latency played first).
void BM_TargetBlockAfterJump (benchmark::State& state)
{
    auto& t = loadedTarget();
    if (! t.play (state.range (0) == 1))
    {
        state.SkipWithError ("the target did not load or freeze");
        return;
    }

    juce::AudioBuffer<float> output (2, hostBlock);
    const std::uint64_t span = (std::uint64_t) (seconds * rate) - hostBlock;
    std::uint64_t jumps = 12345;
    const auto nextJump = [&]
    {
        jumps = jumps * 6364136223846793005ull + 1442695040888963407ull;
        return (std::int64_t) ((jumps >> 11) % span);
    };
    t.block (output, nextJump());

    Measured m;
    for (auto _ : state)
    {
        const auto offset = nextJump();
        measureCall (m, state, [&] { t.block (output, offset); });
    }
    report (state, m);

    // What a live jump plays first and drops: the engine's latency.
    Loudness::Context::Lock lock (t.target.engine.context);
    state.counters["preroll_samples"] = lock->processingDelaySamples + lock->extraLatency;
}
BENCHMARK (BM_TargetBlockAfterJump)->Arg (0)->Arg (1)->UseManualTime()->Unit (benchmark::kMicrosecond);

// The flush alone of the playing state's own context, as a live jump runs it.
void BM_TargetFlushAfterJump (benchmark::State& state)
{
    auto& t = loadedTarget();
    if (! t.play (false))
    {
        state.SkipWithError ("the target did not load");
        return;
    }

    // The context was built by blocks played live.
    juce::AudioBuffer<float> output (2, hostBlock);
    for (int i = 0; i < 8; ++i)
        t.block (output, 100000 + i * hostBlock);

    auto& context = t.target.getPlaybackState (&t.processor, nullptr)->ownContextStore;
    t.target.engine.flush (context);

    Measured m;
    for (auto _ : state)
        measureCall (m, state, [&] { t.target.engine.flush (context); });
    report (state, m);
}
BENCHMARK (BM_TargetFlushAfterJump)->UseManualTime()->Unit (benchmark::kMicrosecond);

// What the primary state adds to a live jump: the engine's measurement
// history started again and the analysis's histograms put back.
void BM_TargetHistoryResetOnJump (benchmark::State& state)
{
    auto& t = loadedTarget();
    if (! t.play (false))
    {
        state.SkipWithError ("the target did not load");
        return;
    }

    auto& engine = t.target.engine;
    const auto reset = [&engine]
    {
        {
            const std::lock_guard lock (engine.historyMutex);
            engine.history.resetMeasurementHistory (true, false);
        }
        engine.restoreHistogramSnapshot();
    };
    reset();

    Measured m;
    for (auto _ : state)
        measureCall (m, state, reset);
    report (state, m);
}
BENCHMARK (BM_TargetHistoryResetOnJump)->UseManualTime()->Unit (benchmark::kMicrosecond);

// Arg 0 without, 1 with compensation learning (a learn pass before the final one).
void BM_FrozenRenderTenMinutes (benchmark::State& state)
{
    auto& t = loadedTarget();
    if (! t.loaded)
    {
        state.SkipWithError ("the target did not load");
        return;
    }

    for (auto _ : state)
    {
        const double took = t.render (state.range (0) == 1);
        if (took < 0.0)
        {
            state.SkipWithError ("the render failed");
            break;
        }
        state.SetIterationTime (took);
        state.counters["xRealTime"] = seconds / took;
        state.counters["engineBlock"] = t.target.engine.getBlocksize();
    }
}
BENCHMARK (BM_FrozenRenderTenMinutes)->Arg (0)->Arg (1)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);

juce::File benchFile (const char* name)
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (name);
}

const juce::File& tenMinuteFile()
{
    static const juce::File file = []
    {
        const auto f = benchFile ("orlek-ara-bench-ten-minutes.wav");
        const auto& signal = tenMinutes();
        std::vector<std::vector<float>> channels (2);
        for (int c = 0; c < 2; ++c)
            channels[(size_t) c].assign (signal.getReadPointer (c), signal.getReadPointer (c) + signal.getNumSamples());
        if (! writeBenchWav (f, channels, rate))
            std::fprintf (stderr, "could not write %s\n", f.getFullPathName().toRawUTF8());
        return f;
    }();
    return file;
}

// The standalone application for the file mode's benchmark, in test mode
// (tasks inline, no progress windows); the plug-in again afterwards.
struct ApplicationInTestMode
{
    ApplicationInTestMode() { setEdition (PluginEdition::application); }
    ~ApplicationInTestMode() { setEdition (PluginEdition::plugin); }

    static void setEdition (PluginEdition::Kind kind)
    {
        PluginEdition::set (kind);
        PluginCommandLine::resetCachedPredicates();
    }
};

// The file mode's export of the same audio: arg 2 passes, 3 with compensation learning.
void BM_FileExportTenMinutes (benchmark::State& state)
{
    const ApplicationInTestMode application;
    const auto& file = tenMinuteFile();
    const auto target = benchFile ("orlek-ara-bench-export.wav").getFullPathName();

    for (auto _ : state)
    {
        LoudnessAudioProcessor processor;
        processor.engine.setInt (IntParam::timingModeV3, 3, true);
        auto& audioFile = processor.audioFileModel;
        if (! audioFile.loadFiles (processor.filePlayback, { file.getFullPathName() }, true))
        {
            state.SkipWithError ("the file did not load");
            break;
        }
        processor.engine.setBool (BoolParam::compensationLearn, state.range (0) == 3);

        const auto start = Clock::now();
        const bool exported = audioFile.exportFile (processor.filePlayback, &target, true);
        const double took = std::chrono::duration<double> (Clock::now() - start).count();
        state.SetIterationTime (took);
        state.counters["xRealTime"] = seconds / took;
        if (! exported)
            state.SkipWithError ("the export failed");
    }
    juce::File (target).deleteFile();
}
BENCHMARK (BM_FileExportTenMinutes)->Arg (2)->Arg (3)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);

// Four clips of two sources, each a minute long and starting 15 s after the
// previous one, so that up to four sound at once: the whole 105 s track read
// in 4096-sample chunks, as a track target's load reads it.
void BM_TrackReaderFourOverlappingClips (benchmark::State& state)
{
    LoudnessARATest files;
    LoudnessARATestDocument host { "bench" };
    std::vector<std::unique_ptr<LoudnessARATestAudioSource>> served;
    std::vector<std::unique_ptr<LoudnessARATestDocument::HostToken>> tokens;
    const auto* face = host.interfaceStruct;
    const auto document = host.documentControllerRef;
    auto* controller = ara::ARADocumentController::fromRef (document);

    std::vector<ara::ARAAudioSourceRef> sources;
    for (std::uint32_t s = 0; s < 2; ++s)
    {
        served.push_back (std::make_unique<LoudnessARATestAudioSource>());
        if (! served.back()->open (files.m_formatManager, files.writeTemporaryWav (programme (90.0, 7u + s), rate)))
        {
            state.SkipWithError ("the host's source did not open");
            return;
        }
        const auto id = "source" + std::to_string (s);
        const ara::ARAAudioSourceProperties properties { sizeof (properties), id.c_str(), id.c_str(),
                                                         served.back()->sampleCount, rate, 2, ara::kARAFalse };
        face->beginEditing (document);
        sources.push_back (face->createAudioSource (document, served.back()->getHostRef(), &properties));
        face->endEditing (document);
        host.audioSourceRefs.push_back (sources.back());
        face->enableAudioSourceSamplesAccess (document, sources.back(), ara::kARATrue);
    }

    std::vector<LoudnessARAPlaybackRegion*> clips;
    for (int i = 0; i < 4; ++i)
    {
        tokens.push_back (std::make_unique<LoudnessARATestDocument::HostToken>());
        auto& modificationToken = *tokens.back();
        tokens.push_back (std::make_unique<LoudnessARATestDocument::HostToken>());
        auto& regionToken = *tokens.back();

        face->beginEditing (document);
        const ara::ARAAudioModificationProperties modification { sizeof (modification), "m", "m" };
        const auto modificationRef = face->createAudioModification (
            document, sources[(size_t) (i % 2)],
            LoudnessARATestDocument::hostRefOf<ara::ARAAudioModificationHostRef> (modificationToken), &modification);
        const ara::ARAPlaybackRegionProperties region { sizeof (region), ara::kARAPlaybackTransformationNoChanges,
                                                        5.0 * i, 60.0, 15.0 * i, 60.0, nullptr, nullptr, "clip", nullptr };
        const auto regionRef = face->createPlaybackRegion (
            document, modificationRef, LoudnessARATestDocument::hostRefOf<ara::ARAPlaybackRegionHostRef> (regionToken),
            &region);
        face->endEditing (document);
        host.audioModificationRefs.push_back (modificationRef);
        host.playbackRegionRefs.push_back (regionRef);
        clips.push_back (dynamic_cast<LoudnessARAPlaybackRegion*> (controller->getPlaybackRegion (regionRef)));
    }

    constexpr int chunk = 4096;
    juce::AudioBuffer<float> buffer (2, chunk);
    double trackSeconds = 0.0;
    double readSeconds = 0.0;
    for (auto _ : state)
    {
        ARARegionSequenceReader reader (rate, 2, clips);
        const auto length = reader.lengthInSamples;
        trackSeconds = (double) length / rate;
        const auto start = Clock::now();
        bool ok = true;
        for (juce::int64 p = 0; p < length; p += chunk)
            ok = reader.readSamples (reinterpret_cast<int* const*> (buffer.getArrayOfWritePointers()), 2, 0, p,
                                     (int) std::min<juce::int64> (chunk, length - p))
                 && ok;
        const double took = std::chrono::duration<double> (Clock::now() - start).count();
        state.SetIterationTime (took);
        readSeconds += took;
        if (! ok)
        {
            state.SkipWithError ("a read failed");
            break;
        }
    }
    state.counters["trackSeconds"] = trackSeconds;
    if (readSeconds > 0.0)
        state.counters["xRealTime"] = trackSeconds * (double) state.iterations() / readSeconds;
}
BENCHMARK (BM_TrackReaderFourOverlappingClips)->Iterations (3)->UseManualTime()->Unit (benchmark::kMillisecond);

// ffmpeg's two-pass loudnorm on the same ten minutes.
void compareWithFfmpeg()
{
    const auto ffmpeg = findBenchProgram ("ffmpeg");
    if (! ffmpeg.existsAsFile())
    {
        std::printf ("  ffmpeg: not installed; the loudnorm comparison is skipped\n");
        return;
    }

    const auto input = tenMinuteFile().getFullPathName();
    const auto output = benchFile ("orlek-ara-bench-loudnorm.wav").getFullPathName();
    const juce::StringArray common { ffmpeg.getFullPathName(), "-hide_banner", "-nostdin", "-nostats", "-y", "-i", input };

    juce::String report;
    const auto start = Clock::now();
    auto measuring = common;
    measuring.addArray ({ "-af", "loudnorm=I=-23:TP=-1:print_format=json", "-f", "null", "-" });
    const double first = timeBenchProgram (measuring, report);
    const auto json = juce::JSON::parse (report.fromFirstOccurrenceOf ("{", true, false).upToLastOccurrenceOf ("}", true, false));
    if (first < 0.0 || ! json.isObject())
    {
        std::printf ("  ffmpeg loudnorm: the measuring pass failed\n");
        return;
    }

    auto second = common;
    second.addArray ({ "-af",
                       "loudnorm=I=-23:TP=-1:measured_I=" + json["input_i"].toString() + ":measured_TP="
                           + json["input_tp"].toString() + ":measured_LRA=" + json["input_lra"].toString()
                           + ":measured_thresh=" + json["input_thresh"].toString() + ":offset="
                           + json["target_offset"].toString() + ":linear=true",
                       "-c:a", "pcm_f32le", output });
    juce::String messages;
    const double secondSeconds = timeBenchProgram (second, messages);
    const double total = std::chrono::duration<double> (Clock::now() - start).count();
    if (secondSeconds < 0.0)
        std::printf ("  ffmpeg loudnorm: the normalising pass failed (%s)\n", messages.trim().toRawUTF8());
    else
        std::printf ("  ffmpeg loudnorm, two passes, ten minutes: %.2f s, %.1fx real time\n", total, seconds / total);
    juce::File (output).deleteFile();
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    PluginCommandLine::setArguments ({ "--test" });
    PluginEdition::set (PluginEdition::plugin);
    PluginCommandLine::resetCachedPredicates();

    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf ("\nSide by side with an outside program on the same ten minutes\n");
    compareWithFfmpeg();

    sharedTarget.reset();
    tenMinuteFile().deleteFile();
    return 0;
}
