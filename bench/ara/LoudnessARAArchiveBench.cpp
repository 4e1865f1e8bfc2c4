// The document archive of a large project: 200 audio sources, 200 audio
// modifications and 100 tracks of four regions each, every state holding a
// full parameter tree as a target captures it (modifications and tracks frozen,
// so with their frozen trees too). Encoding the records, decoding them from
// memory, and decoding them through the layer's input stream over the fake
// host's archive reader, as a restore receives them. Each reports the archive's
// size in bytes.
#include "LoudnessARATestHost.h"

#include "app/PluginEdition.h"
#include "ara/ARADocumentController.h"
#include "ara/LoudnessARADocumentController.h"
#include "engine/Loudness.h"
#include "processor/LoudnessStateSerializationBase.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace loudness_ara_archive_bench
{
namespace
{
using Controller = LoudnessARADocumentController;

constexpr int sourceCount = 200;
constexpr int modificationCount = 200;
constexpr int trackCount = 100;
constexpr int regionsPerTrack = 4;

// Writes the target into the shared engine, then the engine's parameters into a fresh tree, so one
// engine serves every record and no two records share a tree. Two calls inside one braced list run
// left to right, so each tree gets its own target.
juce::ValueTree engineTree (Loudness& engine, float targetLoudness)
{
    engine.setFloat (FloatParam::targetLoudnessV2, targetLoudness);
    juce::ValueTree tree ("LoudnessParameterState");
    LoudnessStateSerializationBase<true> (&engine).writeParametersToState (tree);
    return tree;
}

struct Project
{
    Project()
    {
        PluginEdition::set (PluginEdition::plugin);
        Loudness engine;

        // Source targets cycle from -16 to -23 with i % 8, so source 9 gets -17. The second tree
        // stays empty, as a source is only started here. 48000 * 180 samples are three minutes.
        for (int i = 0; i < sourceCount; ++i)
            records.audioSources.push_back ({ "source-" + std::to_string (i), 48000.0, 48000 * 180, 2,
                                              { engineTree (engine, -16.0f - (float) (i % 8)), {}, ARA_TARGET_STAGE_STARTED },
                                              {} });

        for (int i = 0; i < modificationCount; ++i)
            records.audioModifications.push_back ({ "modification-" + std::to_string (i),
                                                    { engineTree (engine, -14.0f), engineTree (engine, -18.0f), ARA_TARGET_STAGE_COMMITTED },
                                                    {},
                                                    { 0, 48000 * 180 } });

        for (int i = 0; i < trackCount; ++i)
        {
            Controller::RestoredRegionSequenceArchiveEntry track;
            track.identity.name = "Track " + std::to_string (i);
            track.identity.orderIndex = i;
            // The index runs on across tracks and wraps at modificationCount: track 0 takes
            // modifications 0 to 3, track 49 takes 196 to 199 and track 50 starts again at 0. The
            // 400 regions therefore refer to each modification twice, and always to an id that
            // exists.
            for (int k = 0; k < regionsPerTrack; ++k)
                track.identity.regions.push_back ({ "modification-" + std::to_string ((i * regionsPerTrack + k) % modificationCount),
                                                    0.0, 30.0, 30.0 * k, 30.0, 0 });
            track.identity.canonicalize();
            track.targetState = { engineTree (engine, -20.0f), engineTree (engine, -23.0f), ARA_TARGET_STAGE_COMMITTED };
            records.regionSequences.push_back (std::move (track));
        }

        juce::MemoryOutputStream stream;
        // The encoded bytes feed both decoding benchmarks and give the size each benchmark
        // reports, so a failure here throws instead of leaving them empty.
        if (! Controller::encodeArchive (stream, records))
            throw std::runtime_error ("the project does not encode");
        bytes = stream.getMemoryBlock();
    }

    Controller::DecodedArchive records;
    juce::MemoryBlock bytes;
};

// Built on the first call and kept until exit. The benchmarks call it before their timed loop, so
// the construction is not measured, and repeated runs of a benchmark function reuse the same
// records and bytes.
Project& project()
{
    static Project built;
    return built;
}

void BM_ARAArchiveEncode (benchmark::State& state)
{
    auto& p = project();
    for (auto _ : state)
    {
        // Reserves the known archive size up front, so growing the buffer is not part of the
        // measured time.
        juce::MemoryOutputStream stream (p.bytes.getSize());
        if (! Controller::encodeArchive (stream, p.records))
            state.SkipWithError ("encoding failed");
        benchmark::DoNotOptimize (stream.getData());
    }
    state.counters["archiveBytes"] = (double) p.bytes.getSize();
}
BENCHMARK (BM_ARAArchiveEncode)->Unit (benchmark::kMillisecond);

void BM_ARAArchiveDecode (benchmark::State& state)
{
    auto& p = project();
    for (auto _ : state)
    {
        // false makes the stream read p.bytes in place without a copy. A new stream each time
        // starts at the first byte again.
        juce::MemoryInputStream input (p.bytes, false);
        const auto decoded = Controller::decodeArchive (input, nullptr);
        if (decoded.outcome != Controller::ArchiveOutcome::complete || decoded.regionSequences.size() != trackCount)
            state.SkipWithError ("decoding failed");
    }
    state.counters["archiveBytes"] = (double) p.bytes.getSize();
}
BENCHMARK (BM_ARAArchiveDecode)->Unit (benchmark::kMillisecond);

void BM_ARAArchiveDecodeThroughHostArchive (benchmark::State& state)
{
    auto& p = project();
    // Declared before the document and so destroyed after it: JUCE is running for as long as the
    // document exists.
    const juce::ScopedJuceInitialiser_GUI juce;
    LoudnessARATestDocument document ("Bench");
    auto* controller = ara::ARADocumentController::fromRef (document.documentControllerRef);
    if (controller == nullptr)
    {
        // SkipWithError only marks the run as failed; the return keeps the input stream below from
        // dereferencing a null controller.
        state.SkipWithError ("no document controller");
        return;
    }

    LoudnessARATestArchive archive;
    const auto* raw = static_cast<const unsigned char*> (p.bytes.getData());
    archive.bytes.assign (raw, raw + p.bytes.getSize());

    for (auto _ : state)
    {
        ara::ARAInputStream input (*controller, archive.getReaderRef());
        const auto decoded = Controller::decodeArchive (input, nullptr);
        if (decoded.outcome != Controller::ArchiveOutcome::complete)
            state.SkipWithError ("decoding failed");
    }
    state.counters["archiveBytes"] = (double) p.bytes.getSize();
}
BENCHMARK (BM_ARAArchiveDecodeThroughHostArchive)->Unit (benchmark::kMillisecond);
} // namespace
} // namespace loudness_ara_archive_bench
