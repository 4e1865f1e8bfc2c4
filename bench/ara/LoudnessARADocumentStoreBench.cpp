// Storing and restoring a large document through the fake host: 200 audio
// sources (without sample access, so nothing loads), 200 audio modifications
// frozen with a stored state, and 100 tracks of four regions each, every track
// started with a captured state. A restore runs in its own edit, so its time
// includes handing the track entries out at the end of the edit. Each reports
// the archive's size in bytes.
#include "LoudnessARATestHost.h"

#include "app/PluginEdition.h"
#include "ara/ARADocumentController.h"
#include "ara/LoudnessARAAudioModification.h"
#include "ara/LoudnessARAAudioSource.h"
#include "ara/LoudnessARADocumentController.h"
#include "ara/LoudnessARARegionSequence.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace loudness_ara_document_store_bench
{
namespace
{
constexpr int sourceCount = 200;
constexpr int modificationCount = 200;
constexpr int trackCount = 100;
constexpr int regionsPerTrack = 4;

struct StoredDocument
{
    // Builds the model through the interface functions a host calls, inside one edit, and only
    // after the edit closes sets the stored states directly on the objects behind the refs, which
    // the controller looks up.
    StoredDocument()
    {
        PluginEdition::set (PluginEdition::plugin);
        const auto& face = *host.interfaceStruct;
        const auto doc = host.documentControllerRef;
        auto* controller = ara::ARADocumentController::fromRef (doc);

        face.beginEditing (doc);
        const ara::ARAMusicalContextProperties context { sizeof (context), "context", 0, nullptr };
        host.musicalContextRef = face.createMusicalContext (
            doc, LoudnessARATestDocument::hostRefOf<ara::ARAMusicalContextHostRef> (host.musicalContextToken), &context);

        for (int i = 0; i < sourceCount; ++i)
        {
            hostSources.push_back (std::make_unique<LoudnessARATestAudioSource>());
            // Each string has its own heap allocation, so the c_str() passed in the properties
            // stays valid when the vector grows. Short strings kept by value would move with the
            // vector's storage.
            ids.push_back (std::make_unique<std::string> ("source-" + std::to_string (i)));
            // All sources share one display name; the persistent id, source-0 to source-199, is
            // what tells them apart in an archive. 48000 * 180 samples are three minutes.
            const ara::ARAAudioSourceProperties properties { sizeof (properties), "source", ids.back()->c_str(),
                                                             48000 * 180, 48000.0, 2, ara::kARAFalse };
            host.audioSourceRefs.push_back (face.createAudioSource (doc, hostSources.back()->getHostRef(), &properties));
        }

        for (int i = 0; i < modificationCount; ++i)
        {
            ids.push_back (std::make_unique<std::string> ("modification-" + std::to_string (i)));
            const ara::ARAAudioModificationProperties properties { sizeof (properties), "modification",
                                                                   ids.back()->c_str() };
            // Modification i belongs to source i, so modificationCount must not exceed sourceCount
            // or this index runs past the refs.
            host.audioModificationRefs.push_back (
                face.createAudioModification (doc, host.audioSourceRefs[(size_t) i], token<ara::ARAAudioModificationHostRef>(),
                                              &properties));
        }

        for (int t = 0; t < trackCount; ++t)
        {
            names.push_back (std::make_unique<std::string> ("Track " + std::to_string (t)));
            const ara::ARARegionSequenceProperties properties { sizeof (properties), names.back()->c_str(), t,
                                                                host.musicalContextRef, nullptr };
            const auto track = face.createRegionSequence (doc, token<ara::ARARegionSequenceHostRef>(), &properties);
            host.regionSequenceRefs.push_back (track);
            for (int k = 0; k < regionsPerTrack; ++k)
            {
                // Four clips of 30 s end to end fill 0 to 120 s of each track, each playing the
                // first 30 s of its modification.
                const ara::ARAPlaybackRegionProperties region { sizeof (region), ara::kARAPlaybackTransformationNoChanges,
                                                                0.0, 30.0, 30.0 * k, 30.0, nullptr, track, "clip", nullptr };
                // Track 50 starts at 50 * 4 % 200 = 0, so the second half of the tracks reuses the
                // modifications of the first half and each one ends up with two regions.
                host.playbackRegionRefs.push_back (face.createPlaybackRegion (
                    doc, host.audioModificationRefs[(size_t) ((t * regionsPerTrack + k) % modificationCount)],
                    token<ara::ARAPlaybackRegionHostRef>(), &region));
            }
        }
        face.endEditing (doc);

        for (auto ref : host.audioModificationRefs)
        {
            auto* modification = dynamic_cast<LoudnessARAAudioModification*> (controller->getAudioModification (ref));
            LoudnessARAAudioModification::PersistentState stored;
            stored.targetState = { modification->createParameterTree(), {}, ARA_TARGET_STAGE_COMMITTED };
            stored.sourceRange = { 0, 48000 * 30 };
            modification->replacePersistentState (stored);
        }
        for (auto ref : host.regionSequenceRefs)
        {
            auto* track = dynamic_cast<LoudnessARARegionSequence*> (controller->getRegionSequence (ref));
            LoudnessARATarget::TargetState started { track->createParameterTree(), {}, ARA_TARGET_STAGE_STARTED };
            // The state is applied first, so that the capture takes the track as started.
            track->applyTargetState (started);
            track->capturePersistentState();
        }
    }

    // Makes a new host object for each call. The token lives on the heap and stays in tokens, so
    // the ref made from it holds for as long as this document.
    template <typename Ref>
    Ref token()
    {
        tokens.push_back (std::make_unique<LoudnessARATestDocument::HostToken>());
        return LoudnessARATestDocument::hostRefOf<Ref> (*tokens.back());
    }

    std::vector<std::unique_ptr<LoudnessARATestAudioSource>> hostSources;
    std::vector<std::unique_ptr<std::string>> ids, names;
    std::vector<std::unique_ptr<LoudnessARATestDocument::HostToken>> tokens;
    // Declared last and so destroyed first, while the sources, strings and tokens that its refs
    // were made from still exist.
    LoudnessARATestDocument host { "Bench" };
};

// True once the four bytes ASEQ occur anywhere in the archive; empty bytes give false.
bool holdsEveryTrack (const std::vector<unsigned char>& bytes)
{
    const std::string tag ("ASEQ");
    return std::search (bytes.begin(), bytes.end(), tag.begin(), tag.end()) != bytes.end();
}

void BM_ARADocumentStore (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    StoredDocument document;
    LoudnessARATestArchive archive;
    for (auto _ : state)
    {
        // Emptied for every store, so that the bytes checked and counted after the loop come from
        // the last store alone.
        archive.bytes.clear();
        if (! document.host.store (archive))
            state.SkipWithError ("the store failed");
    }
    // Searched after the loop to keep the scan out of the measured time.
    if (! holdsEveryTrack (archive.bytes))
        state.SkipWithError ("no track was stored");
    state.counters["archiveBytes"] = (double) archive.bytes.size();
}
BENCHMARK (BM_ARADocumentStore)->Unit (benchmark::kMillisecond);

void BM_ARADocumentRestore (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    StoredDocument document;
    LoudnessARATestArchive archive;
    if (! document.host.store (archive) || ! holdsEveryTrack (archive.bytes))
    {
        state.SkipWithError ("the store failed");
        return;
    }
    // Each iteration restores the same archive into the document that wrote it, so the persistent
    // ids in it find their objects. From the second iteration on, the document has already been
    // through a restore.
    for (auto _ : state)
        if (! document.host.restore (archive))
            state.SkipWithError ("the restore failed");
    state.counters["archiveBytes"] = (double) archive.bytes.size();
}
BENCHMARK (BM_ARADocumentRestore)->Unit (benchmark::kMillisecond);
} // namespace
} // namespace loudness_ara_document_store_bench
