// Real-time rendering of a whole ARA document on the audio thread: 8 tracks of
// 4 clips at 48 kHz in 256-sample blocks, every level and stage at once
// (unstarted tracks mixing clips that play their own live audio, their
// modification's frozen render, a leveled source and the host's samples;
// started and frozen tracks playing their own render). Reports the mean and
// worst time of one block of the whole document, the allocations after
// preparation (the goal is none), and the worst block and the allocations of
// the audio thread while loads and invalidations run on the loading threads
// meanwhile.
#include "AllocationCount.h"
#include "LoudnessARATest.h"

#include "app/PluginEdition.h"
#include "ara/ARADocumentController.h"
#include "ara/LoudnessARAAudioModification.h"
#include "ara/LoudnessARAAudioSource.h"
#include "ara/LoudnessARAPlaybackRegion.h"
#include "ara/LoudnessARARegionSequence.h"
#include "processor/LoudnessAudioProcessor.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace loudness_ara_levels_bench
{
namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 256;
constexpr int trackCount = 8;
constexpr int clipsPerTrack = 4;
constexpr double clipSeconds = 2.0;
constexpr double sourceSeconds = 8.0;

// A repeatable loop at 120 beats a minute: beat is 24000 samples, a decaying 60 Hz kick starts on
// each beat, and a noise burst starts half a beat later. At n = 12000 the hat's offset wraps to 0
// and its envelope peaks, while the kick's has fallen to exp (-4.5), about 1 percent.
juce::AudioBuffer<float> drumLoop (int channels, int length)
{
    juce::AudioBuffer<float> buffer (channels, length);
    const int beat = (int) (rate * 0.5);
    std::uint32_t noise = 7;
    for (int n = 0; n < length; ++n)
    {
        const double t = (n % beat) / rate;
        const float kick = (float) (0.8 * std::exp (-t * 18.0) * std::sin (2.0 * juce::MathConstants<double>::pi * 60.0 * t));
        // Unsigned overflow wraps by definition, so the fixed seed gives the same noise every run.
        // The top 24 bits divided by 2^23, less 1, land between -1 and just under 1.
        noise = noise * 1664525u + 1013904223u;
        const float hat = (float) (0.3 * std::exp (-(((n + beat / 2) % beat) / rate) * 60.0))
                          * ((float) (noise >> 8) / 8388608.0f - 1.0f);
        for (int c = 0; c < channels; ++c)
            buffer.setSample (c, n, (c == 0 ? 1.0f : 0.7f) * kick + hat);
    }
    return buffer;
}

bool waitFor (const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes (5);
    while (! done())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return true;
}

// The document both benchmarks render. The constructor builds the tracks one by one, waits for
// their loads, freezes the chosen clips, waits again and then prepares the playback states, after
// which renderBlock can be called. The source, track and clip pointers refer to objects of the
// document controller and are not owned here.
class Scene : public LoudnessARATest
{
public:
    Scene()
    {
        // prepareToPlay does not itself store the rate and block size in the processor, so they
        // are set first for anything that asks the processor for them.
        processor.setRateAndBufferSizeDetails (rate, blockSize);
        processor.prepareToPlay (rate, blockSize);

        auto* controller = ara::ARADocumentController::fromRef (host.documentControllerRef);
        const auto& face = *host.interfaceStruct;
        const auto doc = host.documentControllerRef;

        face.beginEditing (doc);
        const ara::ARAMusicalContextProperties context { sizeof (context), "context", 0, nullptr };
        host.musicalContextRef = face.createMusicalContext (
            doc, LoudnessARATestDocument::hostRefOf<ara::ARAMusicalContextHostRef> (host.musicalContextToken), &context);
        face.endEditing (doc);

        for (int t = 0; t < trackCount; ++t)
        {
            // One source per track: mono on odd tracks, leveled on every other one.
            hostSources.push_back (std::make_unique<LoudnessARATestAudioSource>());
            auto& served = *hostSources.back();
            // The file is opened before the properties are filled in, since they take the sample
            // count, rate and channel count from it. Each file holds 8 s, 384000 samples.
            served.open (m_formatManager, writeTemporaryWav (drumLoop (t % 2 == 0 ? 2 : 1, (int) (rate * sourceSeconds)), rate));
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
            host.audioSourceRefs.push_back (sourceRef);
            host.regionSequenceRefs.push_back (trackRef);

            std::vector<LoudnessARAPlaybackRegion*> clips;
            for (int k = 0; k < clipsPerTrack; ++k)
            {
                // Every clip gets a modification of its own, such as m3.2 for track 3, clip 2, so
                // freezing clip 1 leaves its neighbours' modifications alone.
                names.push_back (std::make_unique<std::string> (juce::String::formatted ("m%d.%d", t, k).toStdString()));
                const ara::ARAAudioModificationProperties modificationProperties { sizeof (modificationProperties),
                                                                                   names.back()->c_str(),
                                                                                   names.back()->c_str() };
                const auto modificationRef = face.createAudioModification (doc, sourceRef,
                                                                           token<ara::ARAAudioModificationHostRef>(),
                                                                           &modificationProperties);
                // Overlapping clips; the last one time-stretched.
                const double stretch = k == 3 ? 1.5 : 1.0;
                // Clip k begins at k * 1.5 s in both the source and the timeline, so neighbours
                // overlap by 0.5 s: clip 0 ends at 2.0 and clip 1 begins at 1.5. Clip 3 takes
                // source seconds 4.5 to 6.5 and plays them over 4.5 to 7.5.
                const ara::ARAPlaybackRegionProperties region { sizeof (region), 0, k * 1.5, clipSeconds, k * 1.5,
                                                                clipSeconds * stretch, nullptr, trackRef, "clip",
                                                                nullptr };
                const auto regionRef = face.createPlaybackRegion (doc, modificationRef,
                                                                  token<ara::ARAPlaybackRegionHostRef>(), &region);
                host.audioModificationRefs.push_back (modificationRef);
                host.playbackRegionRefs.push_back (regionRef);
                clips.push_back (dynamic_cast<LoudnessARAPlaybackRegion*> (controller->getPlaybackRegion (regionRef)));
            }
            face.endEditing (doc);
            // ARA allows reading a source's samples only while access is enabled, so this comes
            // before the prepareToPlay calls below.
            face.enableAudioSourceSamplesAccess (doc, sourceRef, ara::kARATrue);

            auto* source = dynamic_cast<LoudnessARAAudioSource*> (controller->getAudioSource (sourceRef));
            auto* track = dynamic_cast<LoudnessARARegionSequence*> (controller->getRegionSequence (trackRef));
            sources.push_back (source);
            tracks.push_back (track);
            trackClips.push_back (clips);

            // The stage is restored before prepareToPlay, here and for the clips and tracks below,
            // so that each target is prepared in the stage it is to play.
            if (t % 2 == 0)
                source->restoreARATargetStage (ARA_TARGET_STAGE_STARTED, {});
            source->prepareToPlay (&processor, rate, nullptr);

            // Two tracks of each kind result: 0 and 4 mix clips over a leveled source, 3 and 7
            // over an unleveled mono one, 1 and 5 are started, 2 and 6 frozen.
            switch (t % 4)
            {
                case 0:
                case 3:
                    // Unstarted: clip 0 live, clip 1 frozen into its modification, clips 2 and 3 the source.
                    clips[0]->restoreARATargetStage (ARA_TARGET_STAGE_STARTED, {});
                    clips[0]->prepareToPlay (&processor, rate, nullptr);
                    clips[1]->restoreARATargetStage (ARA_TARGET_STAGE_STARTED, {});
                    clips[1]->prepareToPlay (&processor, rate, nullptr);
                    // Only noted here: the freeze needs the clip's loaded audio and so waits until
                    // the loads are done.
                    frozenClips.push_back (clips[1]);
                    break;
                case 1:
                case 2:
                    track->restoreARATargetStage (t % 4 == 1 ? ARA_TARGET_STAGE_STARTED : ARA_TARGET_STAGE_COMMITTED, {});
                    track->capturePersistentState();
                    track->prepareToPlay (&processor, rate, nullptr);
                    break;
            }
        }

        waitForLoads();

        // Freeze clip 1 of the unstarted tracks and hand its render to its modification.
        for (auto* clip : frozenClips)
        {
            auto* modification = clip->getLoudnessAudioModification();
            modification->prepareToPlay (&processor, rate, nullptr);
            // The render goes through the clip's own playback state for this processor. The
            // capture follows markCommitted, so that the modification takes over from a frozen
            // clip, and the clip's engine is released last, once the render and the capture are
            // through with it.
            clip->audioFile.performARARender (*clip->getPlaybackState (&processor, nullptr), {});
            clip->markCommitted();
            modification->captureStateFromPlaybackRegion (*clip);
            clip->releaseFrozenEngine();
        }
        // waitForLoads also watches the modifications, so any load their new state has started is
        // waited for before playback is prepared.
        waitForLoads();

        // Sized once, so that renderBlock only clears and fills them and needs no allocation of
        // its own for mixing.
        mix.setSize (2, blockSize);
        scratch.setSize (2, blockSize);
        for (auto* track : tracks)
            track->prepareToPlay (&processor, rate, nullptr);

        // As the playback renderer prepares: every state a block plays follows
        // its engine, so that a finished load brings it up to date off the
        // audio thread.
        for (size_t t = 0; t < tracks.size(); ++t)
        {
            tracks[t]->preparePlayback (&processor, nullptr);
            for (auto* clip : trackClips[t])
            {
                clip->preparePlayback (&processor, nullptr);
                clip->getLoudnessAudioModification()->preparePlayback (&processor, clip);
                sources[t]->preparePlayback (&processor, clip);
            }
        }
    }

    void waitForLoads()
    {
        // The predicate sweeps the flags of sources, tracks, clips and modifications and succeeds
        // only when one whole sweep finds no thread running.
        waitFor ([this]
        {
            for (auto* source : sources)
                if (source->loadingThreadRunning)
                    return false;
            for (size_t t = 0; t < tracks.size(); ++t)
            {
                if (tracks[t]->loadingThreadRunning)
                    return false;
                for (auto* clip : trackClips[t])
                    if (clip->loadingThreadRunning || clip->getLoudnessAudioModification()->loadingThreadRunning)
                        return false;
            }
            return true;
        });
    }

    // One block of the whole document at position, as the playback renderer mixes it.
    void renderBlock (std::int64_t position)
    {
        juce::AudioPlayHead::PositionInfo info;
        info.setTimeInSamples (position);
        info.setIsPlaying (true);
        mix.clear();
        for (auto* track : tracks)
        {
            // Clearing sets the buffer's cleared flag, and JUCE drops it as soon as something asks
            // for write access. A track that wrote nothing leaves it set and is skipped in the
            // mix.
            scratch.clear();
            track->processBlock (&processor, scratch, info, noRegions);
            if (! scratch.hasBeenCleared())
                for (int c = 0; c < 2; ++c)
                    mix.addFrom (c, 0, scratch, c, 0, blockSize);
        }
    }

    // The end of clip 3: it begins at 3 * 1.5 = 4.5 s and lasts 2.0 * 1.5 = 3 s, together 7.5 s or
    // 360000 samples. It has to follow any change to the clip layout in the constructor.
    std::int64_t timelineLength() const { return (std::int64_t) (rate * (4.5 + clipSeconds * 1.5)); }

    template <typename Ref>
    Ref token()
    {
        tokens.push_back (std::make_unique<LoudnessARATestDocument::HostToken>());
        return LoudnessARATestDocument::hostRefOf<Ref> (*tokens.back());
    }

    LoudnessAudioProcessor processor { "OrlekBench" };
    std::vector<std::unique_ptr<LoudnessARATestAudioSource>> hostSources;
    std::vector<std::unique_ptr<std::string>> names;
    std::vector<std::unique_ptr<LoudnessARATestDocument::HostToken>> tokens;
    // Declared after the processor, sources, names and tokens, so it is destroyed before them,
    // while what its refs were made from still exists.
    LoudnessARATestDocument host { "bench" };

    std::vector<LoudnessARAAudioSource*> sources;
    std::vector<LoudnessARARegionSequence*> tracks;
    std::vector<std::vector<LoudnessARAPlaybackRegion*>> trackClips;
    std::vector<LoudnessARAPlaybackRegion*> frozenClips;
    const std::vector<ara::ARAPlaybackRegion*> noRegions;
    juce::AudioBuffer<float> mix, scratch;
};

Scene& scene()
{
    static Scene built;
    return built;
}

void report (benchmark::State& state, double worst, long allocations, long blocks)
{
    state.counters["worst_us"] = worst * 1.0e6;
    state.counters["allocations"] = (double) allocations;
    state.counters["allocations_per_block"] = blocks > 0 ? (double) allocations / (double) blocks : 0.0;
    // The time a block may take in real time: 256 / 48000 s is about 5333 us, the figure to hold
    // worst_us against.
    state.counters["block_budget_us"] = blockSize / rate * 1.0e6;
}

void BM_ARADocumentBlock (benchmark::State& state)
{
    auto& s = scene();
    const auto length = s.timelineLength();

    // Preparation: one pass over the whole timeline.
    for (std::int64_t p = 0; p < length; p += blockSize)
        s.renderBlock (p);

    double worst = 0.0;
    long allocations = 0;
    std::int64_t position = 0;
    for (auto _ : state)
    {
        // The clock runs inside the counter's span, so worst_us covers the render alone, while the
        // mean that the benchmark library reports also includes the counter and clock calls.
        testsupport::AllocationCount counter;
        const auto start = std::chrono::steady_clock::now();
        s.renderBlock (position);
        const auto elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        counter.stop();
        worst = std::max (worst, elapsed);
        allocations += counter.count();
        // The last block begins at 1406 * 256 = 359936; the next start, 360192, lies past the
        // 360000 samples, so position returns to 0.
        position = position + blockSize < length ? position + blockSize : 0;
    }
    report (state, worst, allocations, (long) state.iterations());
}
BENCHMARK (BM_ARADocumentBlock)->Unit (benchmark::kMicrosecond)->MinTime (3.0);

// The same blocks on an audio thread of their own while the message thread
// invalidates and reloads live clips, frozen modifications and started
// tracks one after another.
void BM_ARADocumentBlockDuringLoads (benchmark::State& state)
{
    auto& s = scene();
    const auto length = s.timelineLength();

    for (auto _ : state)
    {
        std::atomic<bool> done { false };
        // Plain variables, unlike done: only the audio thread touches them while it runs, and they
        // are read after join, which makes its writes visible.
        double worst = 0.0, total = 0.0;
        long blocks = 0, allocations = 0;

        std::thread audio ([&]
        {
            std::int64_t position = 0;
            while (! done)
            {
                testsupport::AllocationCount counter;
                const auto start = std::chrono::steady_clock::now();
                s.renderBlock (position);
                const auto elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
                counter.stop();
                allocations += counter.count();
                worst = std::max (worst, elapsed);
                total += elapsed;
                ++blocks;
                position = position + blockSize < length ? position + blockSize : 0;
                std::this_thread::sleep_for (std::chrono::microseconds (200));
            }
        });

        for (int round = 0; round < 2; ++round)
        {
            for (size_t t = 0; t < s.tracks.size(); ++t)
            {
                // Each case rebuilds something its tracks play: the live clip, the started track,
                // the frozen track, or the modification holding clip 1's render. Two rounds over
                // eight tracks make 16 rebuilds, each waited for before the next.
                switch (t % 4)
                {
                    case 0: s.trackClips[t][0]->rebuildForChangedInput(); break;
                    case 1: s.tracks[t]->rebuildForChangedInput(); break;
                    case 2: s.tracks[t]->rebuildForChangedInput(); break;
                    case 3: s.trackClips[t][1]->getLoudnessAudioModification()->rebuildForChangedInput(); break;
                }
                s.waitForLoads();
            }
        }

        // The audio thread checks done only between blocks, so join waits for the block in
        // progress and the totals hold whole blocks.
        done = true;
        audio.join();
        report (state, worst, allocations, blocks);
        state.counters["mean_us"] = blocks > 0 ? total / (double) blocks * 1.0e6 : 0.0;
        state.counters["blocks"] = (double) blocks;
    }
}
// One iteration is the whole run, so the library's time covers all 16 rebuilds; the per-block
// figures are in the counters.
BENCHMARK (BM_ARADocumentBlockDuringLoads)->Unit (benchmark::kMillisecond)->Iterations (1);
} // namespace
} // namespace loudness_ara_levels_bench
