// The bound processor's real-time blocks through its playback renderer: 8
// tracks of 4 clips assigned to one instance, 48 kHz, 256-sample blocks (every
// other track's source leveled live). Reports the mean and worst block, the
// allocations per block after one preparation pass over the timeline (the goal
// is none), and the worst block while a host edit holds the edit lock for
// writing on another thread: such a block must return at once and silent
// (nonsilent_blocks must stay 0).
#include "AllocationCount.h"
#include "LoudnessARATest.h"

#include "ara/ARADocumentController.h"
#include "ara/LoudnessARAAudioSource.h"
#include "ara/LoudnessARAPlaybackRegion.h"
#include "ara/LoudnessARARegionSequence.h"
#include "ara/LoudnessARARenderers.h"
#include "processor/LoudnessAudioProcessor.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace loudness_ara_playback_renderer_bench
{
namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 256;
constexpr int trackCount = 8;
constexpr int clipsPerTrack = 4;
// Clips start every 1.5 s but last 2 s, so neighbours on a track overlap by half a second. In
// those stretches 16 of the 32 regions sound at once, otherwise 8.
constexpr double clipSeconds = 2.0;

// Reports a transport that is always playing at the sample renderBlock stored last. processBlock
// takes no position argument, so this is how the scene moves through the timeline.
class PlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setTimeInSamples (position.load());
        info.setIsPlaying (true);
        return info;
    }
    std::atomic<std::int64_t> position { 0 };
};

// Plays the host's part: builds the document, binds the processor to it, and returns from the
// constructor after waiting for the sources to load. The base class supplies the format manager
// and the temporary WAV files.
class RendererScene : public LoudnessARATest
{
public:
    RendererScene()
    {
        // prepareToPlay does not set what getSampleRate() and getBlockSize() return, so the host's
        // side of that is done here first.
        processor.setRateAndBufferSizeDetails (rate, blockSize);
        const auto& face = *host.interfaceStruct;
        const auto doc = host.documentControllerRef;
        auto* controller = ara::ARADocumentController::fromRef (doc);

        // ARA allows changes to the document graph only between beginEditing and endEditing. The
        // musical context comes first because every region sequence below refers to it.
        face.beginEditing (doc);
        const ara::ARAMusicalContextProperties context { sizeof (context), "context", 0, nullptr };
        host.musicalContextRef = face.createMusicalContext (
            doc, LoudnessARATestDocument::hostRefOf<ara::ARAMusicalContextHostRef> (host.musicalContextToken), &context);
        face.endEditing (doc);

        std::vector<ara::ARAPlaybackRegionRef> regions;
        for (int t = 0; t < trackCount; ++t)
        {
            hostSources.push_back (std::make_unique<LoudnessARATestAudioSource>());
            auto& served = *hostSources.back();
            // Eight seconds cover the last clip, which reads from 4.5 s to 6.5 s of its source.
            juce::AudioBuffer<float> loop (2, (int) (rate * 8.0));
            // Each track gets its own pitch: 0.01 rad per sample is about 76 Hz on track 0, and
            // track 7 runs at eight times that, about 611 Hz. The second channel is one radian
            // ahead.
            for (int n = 0; n < loop.getNumSamples(); ++n)
                for (int c = 0; c < 2; ++c)
                    loop.setSample (c, n, (float) (0.3 * std::sin (0.01 * n * (t + 1) + c)));
            served.open (m_formatManager, writeTemporaryWav (loop, rate));
            names.push_back (std::make_unique<std::string> ("source" + std::to_string (t)));
            const ara::ARAAudioSourceProperties sourceProperties { sizeof (sourceProperties), names.back()->c_str(),
                                                                   names.back()->c_str(), served.sampleCount,
                                                                   served.sampleRate, served.channelCount,
                                                                   ara::kARAFalse };
            face.beginEditing (doc);
            const auto sourceRef = face.createAudioSource (doc, served.getHostRef(), &sourceProperties);
            const ara::ARARegionSequenceProperties trackProperties { sizeof (trackProperties), names.back()->c_str(), t,
                                                                     host.musicalContextRef, nullptr };
            const auto trackRef = face.createRegionSequence (doc, token<ara::ARARegionSequenceHostRef>(), &trackProperties);
            for (int k = 0; k < clipsPerTrack; ++k)
            {
                names.push_back (std::make_unique<std::string> (juce::String::formatted ("m%d.%d", t, k).toStdString()));
                const ara::ARAAudioModificationProperties modificationProperties { sizeof (modificationProperties),
                                                                                   names.back()->c_str(),
                                                                                   names.back()->c_str() };
                const auto modificationRef = face.createAudioModification (
                    doc, sourceRef, token<ara::ARAAudioModificationHostRef>(), &modificationProperties);
                // Start and duration are the same in modification and playback time, so nothing is
                // stretched: clip 2 plays source seconds 3 to 5 at timeline seconds 3 to 5.
                const ara::ARAPlaybackRegionProperties region { sizeof (region), 0, k * 1.5, clipSeconds, k * 1.5,
                                                                clipSeconds, nullptr, trackRef, "clip", nullptr };
                regions.push_back (face.createPlaybackRegion (doc, modificationRef,
                                                              token<ara::ARAPlaybackRegionHostRef>(), &region));
            }
            face.endEditing (doc);
            // A new audio source has no sample access until the host grants it; without this call
            // the load could not read and waitForLoads would run to its time limit.
            face.enableAudioSourceSamplesAccess (doc, sourceRef, ara::kARATrue);

            auto* source = dynamic_cast<LoudnessARAAudioSource*> (controller->getAudioSource (sourceRef));
            // Tracks 0, 2, 4 and 6 are started as targets, the odd ones stay as created, so one
            // block mixes both kinds.
            if (t % 2 == 0)
                source->restoreARATargetStage (ARA_TARGET_STAGE_STARTED, {});
            sources.push_back (source);
        }

        // Passed both as the roles the host knows and as those it assigns, so this one instance
        // takes both.
        const auto roles = ara::kARAPlaybackRendererRole | ara::kARAEditorRendererRole;
        const auto* bound = processor.bindToARA (doc, roles, roles);
        // All 32 regions are assigned before prepareToPlay, so the renderer's set does not change
        // while blocks run.
        for (auto ref : regions)
            bound->playbackRendererInterface->addPlaybackRegion (bound->playbackRendererRef, ref);

        processor.setPlayHead (&playHead);
        processor.prepareToPlay (rate, blockSize);
        waitForLoads();

        block.setSize (2, blockSize);
    }

    // playHead is declared after processor and so destroyed before it; the processor must let go
    // of the pointer first.
    ~RendererScene() { processor.setPlayHead (nullptr); }

    // A source counts as loading until its thread has stopped and its audio is there, so one whose
    // load has not begun is waited for too. The limit keeps a stuck load from hanging the program.
    void waitForLoads()
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes (5);
        const auto loading = [this]
        {
            for (auto* source : sources)
                if (source->loadingThreadRunning || ! source->loaded)
                    return true;
            return false;
        };
        while (loading() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    // One host block at position; true when it carried any sound.
    bool renderBlock (std::int64_t position)
    {
        playHead.position = position;
        // The buffer goes in non-zero, so a processor that returns without clearing it counts as
        // sound, not as silence.
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (block.getWritePointer (c), 0.5f, blockSize);
        processor.processBlock (block, midi);
        return block.getMagnitude (0, blockSize) > 0.0f;
    }

    // 1.5 * 3 + 2 = 6.5 s, or 312000 samples: the end of the last clip.
    std::int64_t timelineLength() const { return (std::int64_t) (rate * (1.5 * (clipsPerTrack - 1) + clipSeconds)); }

    template <typename Ref>
    Ref token()
    {
        tokens.push_back (std::make_unique<LoudnessARATestDocument::HostToken>());
        return LoudnessARATestDocument::hostRefOf<Ref> (*tokens.back());
    }

    // Members are destroyed in reverse order: host goes before the tokens, names and served
    // sources its document was given, and processor goes last. Keep that order when adding
    // members.
    LoudnessAudioProcessor processor { "OrlekBench" };
    std::vector<std::unique_ptr<LoudnessARATestAudioSource>> hostSources;
    // Held by pointer because a short string keeps its characters inside itself; growing a plain
    // vector of strings would move what c_str() returned.
    std::vector<std::unique_ptr<std::string>> names;
    std::vector<std::unique_ptr<LoudnessARATestDocument::HostToken>> tokens;
    LoudnessARATestDocument host { "renderer bench" };
    std::vector<LoudnessARAAudioSource*> sources;
    PlayHead playHead;
    // Sized once in the constructor and reused, so the harness adds no allocations of its own to
    // the count.
    juce::AudioBuffer<float> block;
    juce::MidiBuffer midi;
};

RendererScene& rendererScene()
{
    // Built on first use and shared by both benchmarks, so repeated runs by the framework do not
    // load the sources again.
    static RendererScene built;
    return built;
}

void BM_ARAPlaybackRendererBlock (benchmark::State& state)
{
    auto& s = rendererScene();
    const auto length = s.timelineLength();
    // Visits the same block positions as the measured loop, 0 to 311808 in 1219 blocks, so what is
    // allocated on a first visit is not counted.
    for (std::int64_t p = 0; p < length; p += blockSize)
        s.renderBlock (p);

    double worst = 0.0;
    long allocations = 0, blocks = 0;
    std::int64_t position = 0;
    for (auto _ : state)
    {
        // The counter encloses the clock readings, which keeps its own cost out of worst_us. The
        // filling and the level scan in renderBlock are included.
        testsupport::AllocationCount counter;
        const auto start = std::chrono::steady_clock::now();
        s.renderBlock (position);
        const auto elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        counter.stop();
        worst = std::max (worst, elapsed);
        allocations += counter.count();
        ++blocks;
        // After the block at 311808 the next would start at 312064, past the end, so playback
        // jumps back to 0. That jump is measured like any other block.
        position = position + blockSize < length ? position + blockSize : 0;
    }
    state.counters["worst_us"] = worst * 1.0e6;
    state.counters["allocations_per_block"] = blocks > 0 ? (double) allocations / (double) blocks : 0.0;
    // The real time one block lasts: 256 / 48000 s, about 5333 µs, to hold worst_us against.
    state.counters["block_budget_us"] = blockSize / rate * 1.0e6;
}
BENCHMARK (BM_ARAPlaybackRendererBlock)->Unit (benchmark::kMicrosecond)->MinTime (3.0);

// The host holds the edit lock for writing on its own thread while the blocks run.
void BM_ARAPlaybackRendererBlockDuringEdit (benchmark::State& state)
{
    auto& s = rendererScene();
    const auto& face = *s.host.interfaceStruct;
    const auto doc = s.host.documentControllerRef;

    std::atomic<bool> editing { false }, done { false };
    // The same thread begins and ends the edit, since a write lock has to be released by the
    // thread that took it.
    std::thread hostThread ([&]
    {
        face.beginEditing (doc);
        editing = true;
        while (! done)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        face.endEditing (doc);
    });
    // No block may run before the edit is open, or it would rightly carry sound and be counted as
    // nonsilent.
    while (! editing)
        std::this_thread::yield();

    double worst = 0.0;
    long nonsilent = 0;
    // One second in, where the first clip of every track sounds, so silence comes from the held
    // lock and not from an empty timeline.
    std::int64_t position = 48000;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        nonsilent += s.renderBlock (position) ? 1 : 0;
        worst = std::max (worst, std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
        position += blockSize;
        if (position > s.timelineLength())
            position = 0;
    }
    // The thread uses this function's locals by reference, so it is told to finish and joined
    // before they go. The join also leaves the shared scene with no edit open.
    done = true;
    hostThread.join();

    state.counters["worst_us"] = worst * 1.0e6;
    state.counters["nonsilent_blocks"] = (double) nonsilent;
}
BENCHMARK (BM_ARAPlaybackRendererBlockDuringEdit)->Unit (benchmark::kMicrosecond)->MinTime (1.0);
} // namespace
} // namespace loudness_ara_playback_renderer_bench
