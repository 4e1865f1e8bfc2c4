// Memory of ARA targets as a user leaves them: a bound instance of the plug-in
// in a document made through the tests' fake host, 48 kHz stereo, 256-sample
// blocks, a level started (and then frozen) through the processor's tasks as
// the Leveler page starts and freezes it, then played through the instance's
// processBlock. Each scene runs in a child process of its own (this program
// started again with --scene=...), so that one scene's memory never counts
// for the next. Reported, in MiB:
// - peak_MiB: the child's peak resident size as the kernel counts it (wait4's
//   rusage), the load, the analysis and the render included;
// - settled_MiB: its resident size once the level reached its stage and every
//   load and task ended;
// - heap_MiB: what the allocator then holds in use (freed blocks it keeps are
//   not counted);
// - sound: 1 when the instance's blocks then gave sound (the input has it).
// Scenes: a plain instance alone; one target (the track or the clip level of
// one clip) of 10 s and of 3 min, started and frozen; a session of one track
// of ten 3-minute clips (ten sources) started and frozen with a plain instance
// beside the bound one.
//
// Run: build/bench/orlek_ara_memory_bench (about a minute; the session peaks
// at a few GB).
#include "LoudnessARATest.h"
#include "../engine/BenchExternalTools.h"

#include "app/PluginCommandLine.h"
#include "app/PluginEdition.h"
#include "ara/ARADocumentController.h"
#include "ara/LoudnessARAAudioModification.h"
#include "ara/LoudnessARAAudioSource.h"
#include "ara/LoudnessARAPlaybackRegion.h"
#include "ara/LoudnessARARegionSequence.h"
#include "processor/LoudnessAudioProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace loudness_ara_memory_bench
{
namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 256;

enum class Level
{
    plain,   // no document: a plain instance alone
    track,
    clip,
};

struct SceneSpec
{
    Level level = Level::plain;
    int clips = 0;
    int seconds = 0;
    bool frozen = false;
    bool plainBeside = false;
};

std::string describe (const SceneSpec& s)
{
    return std::to_string ((int) s.level) + ":" + std::to_string (s.clips) + ":" + std::to_string (s.seconds) + ":"
           + (s.frozen ? "1" : "0") + ":" + (s.plainBeside ? "1" : "0");
}

bool parse (const std::string& text, SceneSpec& s)
{
    int level = 0, frozen = 0, beside = 0;
    if (std::sscanf (text.c_str(), "%d:%d:%d:%d:%d", &level, &s.clips, &s.seconds, &frozen, &beside) != 5)
        return false;
    s.level = (Level) level;
    s.frozen = frozen != 0;
    s.plainBeside = beside != 0;
    return true;
}

//==============================================================================
// A drum-like loop: a decaying 60 Hz kick on every beat and a noise hat on
// every off-beat, the second channel a little different.
bool writeProgramme (const juce::File& file, int seconds)
{
    const int length = (int) (rate * seconds);
    juce::AudioBuffer<float> buffer (2, length);
    const int beat = (int) (rate * 0.5);
    std::uint32_t noise = 7;
    for (int n = 0; n < length; ++n)
    {
        const double t = (n % beat) / rate;
        const float kick = (float) (0.8 * std::exp (-t * 18.0) * std::sin (2.0 * juce::MathConstants<double>::pi * 60.0 * t));
        noise = noise * 1664525u + 1013904223u;
        const float hat = (float) (0.3 * std::exp (-(((n + beat / 2) % beat) / rate) * 60.0))
                          * ((float) (noise >> 8) / 8388608.0f - 1.0f);
        buffer.setSample (0, n, kick + hat);
        buffer.setSample (1, n, 0.7f * kick + 1.2f * hat);
    }

    return writeBenchWav (file, buffer, length, rate);
}

// Runs the message thread's queue until done() holds (false after 10 minutes).
bool pumpUntil (const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes (10);
    while (true)
    {
        while (juce::dispatchNextMessageOnSystemQueue (true))
        {
        }
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
}

double residentMiB()
{
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose (statm);
    }
    return (double) resident * (double) ::sysconf (_SC_PAGESIZE) / (1024.0 * 1024.0);
}

double heapInUseMiB()
{
    const auto info = ::mallinfo2();
    return (double) (info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

//==============================================================================
// The document of a scene: clips placed one after another on one track, each
// on a source of its own served from the same file.
class Session : public LoudnessARATest
{
public:
    Session (const SceneSpec& specIn, const juce::File& programme) : spec (specIn)
    {
        processor.setRateAndBufferSizeDetails (rate, blockSize);
        processor.prepareToPlay (rate, blockSize);

        auto* controller = ara::ARADocumentController::fromRef (host.documentControllerRef);
        const auto& face = *host.interfaceStruct;
        const auto doc = host.documentControllerRef;

        face.beginEditing (doc);
        const ara::ARAMusicalContextProperties context { sizeof (context), "context", 0, nullptr };
        host.musicalContextRef = face.createMusicalContext (
            doc, LoudnessARATestDocument::hostRefOf<ara::ARAMusicalContextHostRef> (host.musicalContextToken), &context);
        const ara::ARARegionSequenceProperties trackProperties { sizeof (trackProperties), "track", 0,
                                                                 host.musicalContextRef, nullptr };
        const auto trackRef = face.createRegionSequence (doc, token<ara::ARARegionSequenceHostRef>(), &trackProperties);
        host.regionSequenceRefs.push_back (trackRef);
        face.endEditing (doc);

        for (int k = 0; k < spec.clips; ++k)
        {
            hostSources.push_back (std::make_unique<LoudnessARATestAudioSource>());
            auto& served = *hostSources.back();
            served.open (m_formatManager, programme);
            names.push_back (std::make_unique<std::string> ("source" + std::to_string (k)));
            const ara::ARAAudioSourceProperties sourceProperties { sizeof (sourceProperties), names.back()->c_str(),
                                                                   names.back()->c_str(), served.sampleCount,
                                                                   served.sampleRate, served.channelCount,
                                                                   ara::kARAFalse };
            names.push_back (std::make_unique<std::string> ("modification" + std::to_string (k)));
            const ara::ARAAudioModificationProperties modificationProperties { sizeof (modificationProperties),
                                                                               names.back()->c_str(),
                                                                               names.back()->c_str() };
            const double length = (double) served.sampleCount / rate;
            const ara::ARAPlaybackRegionProperties region { sizeof (region), 0, 0.0, length, k * length, length,
                                                            nullptr, trackRef, "clip", nullptr };
            face.beginEditing (doc);
            const auto sourceRef = face.createAudioSource (doc, served.getHostRef(), &sourceProperties);
            const auto modificationRef = face.createAudioModification (doc, sourceRef,
                                                                       token<ara::ARAAudioModificationHostRef>(),
                                                                       &modificationProperties);
            const auto regionRef = face.createPlaybackRegion (doc, modificationRef,
                                                              token<ara::ARAPlaybackRegionHostRef>(), &region);
            face.endEditing (doc);
            face.enableAudioSourceSamplesAccess (doc, sourceRef, ara::kARATrue);
            host.audioSourceRefs.push_back (sourceRef);
            host.audioModificationRefs.push_back (modificationRef);
            host.playbackRegionRefs.push_back (regionRef);

            sources.push_back (dynamic_cast<LoudnessARAAudioSource*> (controller->getAudioSource (sourceRef)));
            clips.push_back (dynamic_cast<LoudnessARAPlaybackRegion*> (controller->getPlaybackRegion (regionRef)));
        }
        track = dynamic_cast<LoudnessARARegionSequence*> (controller->getRegionSequence (trackRef));

        const auto roles = ara::kARAPlaybackRendererRole | ara::kARAEditorRendererRole | ara::kARAEditorViewRole;
        bound = processor.bindToARA (doc, roles, roles);
        if (bound != nullptr)
            for (auto ref : host.playbackRegionRefs)
                bound->playbackRendererInterface->addPlaybackRegion (bound->playbackRendererRef, ref);
        processor.setPlayHead (&playHead);
        processor.prepareToPlay (rate, blockSize);
    }

    ~Session() { processor.setPlayHead (nullptr); }

    bool isValid() const { return bound != nullptr && track != nullptr && (int) clips.size() == spec.clips; }

    // No load or task of any level runs, and none waits to start.
    bool settled() const
    {
        std::vector<LoudnessARATarget*> all { track };
        for (size_t k = 0; k < clips.size(); ++k)
        {
            all.push_back (sources[k]);
            all.push_back (clips[k]);
            all.push_back (clips[k]->getLoudnessAudioModification());
        }
        for (auto* t : all)
            if (t->loadingThreadRunning || t->isLoadInProgress()
                || LoudnessARATarget::EditorTaskProtector::Lock (t->editorTask)->task != ARA_TARGET_TASK_NONE)
                return false;
        return true;
    }

    bool run (LoudnessARATarget& target, ARATargetTask task)
    {
        return pumpUntil ([&] { return settled() && target.isReadyToLoad(); })
               && processor.beginARATargetTask (&target, task) && pumpUntil ([this] { return settled(); });
    }

    // Two seconds of the instance's blocks from the start of each clip: sound in every clip.
    bool playsSound()
    {
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> buffer (2, blockSize);
        for (auto* clip : clips)
        {
            float peak = 0.0f;
            const auto start = clip->getPlaybackSampleRange (rate).getStart();
            for (std::int64_t at = start; at < start + 2 * (std::int64_t) rate; at += blockSize)
            {
                playHead.info = {};
                playHead.info.setTimeInSamples (at);
                playHead.info.setIsPlaying (true);
                buffer.clear();
                processor.processBlock (buffer, midi);
                peak = std::max (peak, buffer.getMagnitude (0, blockSize));
            }
            if (peak < minRenderedPeak)
                return false;
        }
        return true;
    }

    class FixedPlayHead : public juce::AudioPlayHead
    {
    public:
        juce::Optional<PositionInfo> getPosition() const override { return info; }
        PositionInfo info;
    };

    template <typename Ref>
    Ref token()
    {
        tokens.push_back (std::make_unique<LoudnessARATestDocument::HostToken>());
        return LoudnessARATestDocument::hostRefOf<Ref> (*tokens.back());
    }

    SceneSpec spec;
    LoudnessAudioProcessor processor { "OrlekBench" };
    std::vector<std::unique_ptr<LoudnessARATestAudioSource>> hostSources;
    std::vector<std::unique_ptr<std::string>> names;
    std::vector<std::unique_ptr<LoudnessARATestDocument::HostToken>> tokens;
    LoudnessARATestDocument host { "memory" };
    FixedPlayHead playHead;
    const ara::ARAPlugInExtensionInstance* bound = nullptr;
    std::vector<LoudnessARAAudioSource*> sources;
    std::vector<LoudnessARAPlaybackRegion*> clips;
    LoudnessARARegionSequence* track = nullptr;
};

// A plain instance, prepared and fed a second of the programme's kind of sound.
struct PlainInstance
{
    PlainInstance()
    {
        processor.setRateAndBufferSizeDetails (rate, blockSize);
        processor.prepareToPlay (rate, blockSize);
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> buffer (2, blockSize);
        for (int b = 0; b < (int) rate / blockSize; ++b)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (c, i, 0.25f * (float) std::sin (0.05 * (b * blockSize + i)));
            processor.processBlock (buffer, midi);
            peak = std::max (peak, buffer.getMagnitude (0, blockSize));
        }
    }

    LoudnessAudioProcessor processor { "OrlekBench" };
    float peak = 0.0f;
};

// The child's side: builds the scene, prints "settled heap sound" and leaves
// without tearing anything down (the peak is already counted).
int runScene (const SceneSpec& spec, const juce::File& programme)
{
    std::unique_ptr<PlainInstance> plain;
    if (spec.level == Level::plain || spec.plainBeside)
        plain = std::make_unique<PlainInstance>();

    std::unique_ptr<Session> session;
    bool sound = plain == nullptr || plain->peak > 0.0f;
    if (spec.level != Level::plain)
    {
        session = std::make_unique<Session> (spec, programme);
        if (! session->isValid())
            return 2;
        LoudnessARATarget* target = spec.level == Level::track ? (LoudnessARATarget*) session->track
                                                               : (LoudnessARATarget*) session->clips.front();
        if (! session->run (*target, ARA_TARGET_TASK_START))
            return 3;
        if (spec.frozen && ! session->run (*target, ARA_TARGET_TASK_COMMIT))
            return 4;
        sound = sound && session->playsSound();
    }

    std::printf ("%.1f %.1f %d\n", residentMiB(), heapInUseMiB(), sound ? 1 : 0);
    std::fflush (stdout);
    std::_Exit (0);
}

//==============================================================================
struct Figures
{
    double peak = -1.0, settled = -1.0, heap = -1.0;
    int sound = 0;
};

// Starts this program again for one scene and collects its figures; a
// negative peak when the child failed.
Figures measure (const SceneSpec& spec, const juce::File& programme)
{
    int out[2];
    if (::pipe (out) != 0)
        return {};

    const std::string self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();
    std::string scene = "--scene=" + describe (spec);
    std::string file = "--programme=" + programme.getFullPathName().toStdString();
    std::vector<char*> argv { const_cast<char*> (self.c_str()), scene.data(), file.data(), nullptr };

    const pid_t pid = ::fork();
    if (pid < 0)
        return {};
    if (pid == 0)
    {
        ::dup2 (out[1], STDOUT_FILENO);
        ::close (out[0]);
        ::close (out[1]);
        if (FILE* null = std::fopen ("/dev/null", "w"))
            ::dup2 (::fileno (null), STDERR_FILENO);
        ::execv (argv[0], argv.data());
        ::_exit (127);
    }
    ::close (out[1]);

    std::string text;
    char chunk[256];
    for (ssize_t n; (n = ::read (out[0], chunk, sizeof (chunk))) > 0;)
        text.append (chunk, (size_t) n);
    ::close (out[0]);

    int status = 0;
    rusage usage {};
    Figures figures;
    if (::wait4 (pid, &status, 0, &usage) != pid || ! WIFEXITED (status) || WEXITSTATUS (status) != 0)
        return figures;
    if (std::sscanf (text.c_str(), "%lf %lf %d", &figures.settled, &figures.heap, &figures.sound) != 3)
        return figures;
    figures.peak = (double) usage.ru_maxrss / 1024.0; // kilobytes on Linux
    return figures;
}

juce::File programmeFile (int seconds)
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory)
        .getChildFile ("orlek-ara-memory-bench-" + juce::String (::getpid()) + "-" + juce::String (seconds) + ".wav");
}

void report (benchmark::State& state, const SceneSpec& spec)
{
    const auto programme = programmeFile (std::max (spec.seconds, 1));
    if (spec.level != Level::plain && ! programme.existsAsFile() && ! writeProgramme (programme, spec.seconds))
    {
        state.SkipWithError ("the programme could not be written");
        return;
    }

    Figures figures;
    for (auto _ : state)
        figures = measure (spec, programme);
    if (figures.peak < 0.0)
    {
        state.SkipWithError ("the scene failed");
        return;
    }
    state.counters["peak_MiB"] = figures.peak;
    state.counters["settled_MiB"] = figures.settled;
    state.counters["heap_MiB"] = figures.heap;
    state.counters["sound"] = figures.sound;
}

void BM_ARAPlainInstanceMemory (benchmark::State& state)
{
    report (state, { Level::plain, 0, 0, false, false });
}
BENCHMARK (BM_ARAPlainInstanceMemory)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();

// level 0: the track, 1: the clip; frozen 0: started, 1: started and frozen.
void BM_ARATargetMemory (benchmark::State& state)
{
    report (state, { state.range (0) == 0 ? Level::track : Level::clip, 1, (int) state.range (1), state.range (2) != 0,
                     false });
}
BENCHMARK (BM_ARATargetMemory)
    ->ArgNames ({ "clip", "seconds", "frozen" })
    ->ArgsProduct ({ { 0, 1 }, { 10, 180 }, { 0, 1 } })
    ->Iterations (1)
    ->Unit (benchmark::kSecond)
    ->UseRealTime();

// One track of ten 3-minute clips, the track started (and frozen), a plain instance beside.
void BM_ARASessionMemory (benchmark::State& state)
{
    report (state, { Level::track, 10, 180, state.range (0) != 0, true });
}
BENCHMARK (BM_ARASessionMemory)->ArgName ("frozen")->Arg (0)->Arg (1)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();
} // namespace
} // namespace loudness_ara_memory_bench

int main (int argc, char** argv)
{
    using namespace loudness_ara_memory_bench;

    const juce::ScopedJuceInitialiser_GUI juce;
    PluginCommandLine::setArguments ({ "--test" });
    PluginEdition::set (PluginEdition::plugin);
    PluginCommandLine::resetCachedPredicates();

    if (argc == 3 && juce::String (argv[1]).startsWith ("--scene=") && juce::String (argv[2]).startsWith ("--programme="))
    {
        SceneSpec spec;
        if (! parse (juce::String (argv[1]).fromFirstOccurrenceOf ("=", false, false).toStdString(), spec))
            return 1;
        return runScene (spec, juce::File (juce::String (argv[2]).fromFirstOccurrenceOf ("=", false, false)));
    }

    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    for (int seconds : { 10, 180 })
        programmeFile (seconds).deleteFile();
    return 0;
}
