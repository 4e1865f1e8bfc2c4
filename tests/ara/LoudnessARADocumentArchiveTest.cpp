// Storing and restoring a document through the fake host, and the hand-out of
// restored track entries to the host's tracks at the end of the edit.
#include "ARALevelsFixture.h"

#include "ara/LoudnessARAArchiveFormat.h"
#include "ara/LoudnessARADocumentController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace
{
using Controller = LoudnessARADocumentController;
using TargetState = LoudnessARATarget::TargetState;

constexpr double rate = 48000.0;

double loudnessOf (const juce::ValueTree& tree)
{
    return tree.isValid() ? static_cast<double> (tree.getProperty ("targetLoudnessV2", 0.0)) : 0.0;
}

bool contains (const std::vector<unsigned char>& bytes, const char* tag)
{
    const std::string text (tag);
    return std::search (bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

TEST (LoudnessARADocumentArchive, EntriesGoToTheirMutualUniqueBestTrack)
{
    using Pairs = std::vector<std::pair<std::size_t, std::size_t>>;
    struct Case
    {
        const char* what;
        std::vector<std::vector<int>> scores; // [entry][track]
        Pairs pairs;
    };
    const Case cases[] = {
        { "nothing", {}, {} },
        { "one exact match", { { 3 } }, { { 0, 0 } } },
        { "same regions only still matches when unique", { { 0 } }, { { 0, 0 } } },
        { "no match at all", { { -1, -1 } }, {} },
        { "the higher score wins", { { 1, 2 } }, { { 0, 1 } } },
        { "a tie on two tracks waits until a score 3 entry takes one", { { 2, 2 }, { 3, -1 } }, { { 1, 0 }, { 0, 1 } } },
        { "two score 3 entries on one track: neither", { { 3 }, { 3 } }, {} },
        { "a tie left unbroken gets nothing", { { 2, 2 } }, {} },
        { "each its own exact track", { { 3, 0 }, { 0, 3 } }, { { 0, 0 }, { 1, 1 } } },
        { "an entry is not the track's best", { { 1, -1 }, { 2, 3 } }, { { 1, 1 }, { 0, 0 } } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (Controller::matchRestoredEntries (c.scores), c.pairs) << c.what;
}

class DocumentArchiveTest : public ARALevelsTest
{
protected:
    // A full parameter tree of target with the target loudness set.
    static TargetState stateWith (LoudnessARATarget& target, double loudness, ARATargetStage stage)
    {
        auto tree = target.createParameterTree();
        tree.setProperty ("targetLoudnessV2", loudness, nullptr);
        return { tree, {}, stage };
    }

    static void setModification (LoudnessARAAudioModification& modification, double loudness, ARATargetStage stage,
                                 juce::Range<std::int64_t> range)
    {
        LoudnessARAAudioModification::PersistentState stored;
        stored.targetState = stateWith (modification, loudness, stage);
        stored.sourceRange = range;
        modification.replacePersistentState (stored);
        modification.applyPersistentStateToSelf();
    }

    static void setTrack (LoudnessARARegionSequence& track, double loudness)
    {
        auto state = stateWith (track, loudness, ARA_TARGET_STAGE_STARTED);
        track.applyTargetState (state);
        track.capturePersistentState();
    }

    Controller& loudnessController() const
    {
        return static_cast<Controller&> (controller()->getSpecialisation());
    }
};

TEST_F (DocumentArchiveTest, StoreChangeRestoreGivesEveryLevelItsStoredStateTracksAtTheEndOfTheEdit)
{
    const auto source = addSource (makeDrumLoop (1, 48000, rate), rate);
    const auto modificationRef = addModification (source);
    auto* modification = modificationOf (modificationRef);
    const auto trackRef = addTrack ("drums", 2);
    addClip (modificationRef, trackRef, { 0.0, 0.5, 0.0, 0.5 });
    auto* track = trackOf (trackRef);

    auto sourceState = stateWith (*source.target, -16.0, ARA_TARGET_STAGE_STARTED);
    source.target->applyTargetState (sourceState);
    setModification (*modification, -20.0, ARA_TARGET_STAGE_COMMITTED, { 4800, 24000 });
    setTrack (*track, -18.0);

    LoudnessARATestArchive archive;
    ASSERT_TRUE (host.store (archive));
    ASSERT_GE (archive.bytes.size(), 16u);
    EXPECT_TRUE (std::equal (archive.bytes.begin(), archive.bytes.begin() + 4, "LARA"));
    EXPECT_TRUE (contains (archive.bytes, "ASEQ"));

    auto changedSource = stateWith (*source.target, -30.0, ARA_TARGET_STAGE_NONE);
    source.target->applyTargetState (changedSource);
    setModification (*modification, -31.0, ARA_TARGET_STAGE_STARTED, { 0, 100 });
    setTrack (*track, -32.0);

    face().beginEditing (doc());
    ASSERT_NE (face().restoreObjectsFromArchive (doc(), archive.getReaderRef(), nullptr), ara::kARAFalse);

    // Sources and clips at once, tracks not before the edit ends.
    EXPECT_EQ (source.target->createTargetState().stage, ARA_TARGET_STAGE_STARTED);
    EXPECT_DOUBLE_EQ (loudnessOf (source.target->createTargetState().parameters), -16.0);
    const auto restoredClip = modification->createPersistentState();
    EXPECT_EQ (restoredClip.targetState.stage, ARA_TARGET_STAGE_COMMITTED);
    EXPECT_DOUBLE_EQ (loudnessOf (restoredClip.targetState.parameters), -20.0);
    EXPECT_EQ (restoredClip.sourceRange, (juce::Range<std::int64_t> { 4800, 24000 }));
    EXPECT_DOUBLE_EQ (loudnessOf (track->createPersistentState().targetState.parameters), -32.0);
    EXPECT_EQ (loudnessController().pendingRegionSequenceEntries.size(), 1u);

    face().endEditing (doc());

    EXPECT_TRUE (loudnessController().pendingRegionSequenceEntries.empty());
    const auto restoredTrack = track->createPersistentState();
    EXPECT_EQ (restoredTrack.targetState.stage, ARA_TARGET_STAGE_STARTED);
    EXPECT_DOUBLE_EQ (loudnessOf (restoredTrack.targetState.parameters), -18.0);
    EXPECT_EQ (restoredTrack.identity.name, "drums");
    EXPECT_EQ (restoredTrack.identity.orderIndex, 2);
    EXPECT_DOUBLE_EQ (loudnessOf (track->createTargetState().parameters), -18.0);
}

TEST_F (DocumentArchiveTest, WhatIsStored)
{
    const auto source = addSource (makeDrumLoop (1, 48000, rate), rate);
    const auto modificationRef = addModification (source);
    auto* modification = modificationOf (modificationRef);
    const auto trackRef = addTrack ("drums");
    addClip (modificationRef, trackRef, { 0.0, 0.5, 0.0, 0.5 });
    auto* track = trackOf (trackRef);

    struct Case
    {
        const char* what;
        juce::Range<std::int64_t> range;  // the modification's stored range
        juce::Range<std::int64_t> stored; // as it comes back
        bool trackStarted;                // a state captured for the track
        bool section;                     // "ASEQ" written
    };
    const Case cases[] = {
        { "an empty range is the whole source", {}, { 0, 48000 }, true, true },
        { "a range past the end is clipped", { 24000, 96000 }, { 24000, 48000 }, true, true },
        { "no qualifying track: no track section", { 100, 200 }, { 100, 200 }, false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        setModification (*modification, -20.0, ARA_TARGET_STAGE_COMMITTED, c.range);
        if (c.trackStarted)
            setTrack (*track, -18.0);
        else
        {
            const std::lock_guard<std::mutex> lock (track->persistentStateMutex);
            track->persistentState = {};
            track->hasPersistentState = false;
        }

        LoudnessARATestArchive archive;
        ASSERT_TRUE (host.store (archive));
        EXPECT_EQ (contains (archive.bytes, "ASEQ"), c.section);

        juce::MemoryInputStream input (archive.bytes.data(), archive.bytes.size(), false);
        const auto decoded = Controller::decodeArchive (input, nullptr);
        ASSERT_EQ (decoded.outcome, Controller::ArchiveOutcome::complete);
        ASSERT_EQ (decoded.audioModifications.size(), 1u);
        EXPECT_EQ (decoded.audioModifications[0].sourceRange, c.stored);
        EXPECT_EQ (decoded.regionSequences.size(), c.section ? 1u : 0u);
    }

    // A track moved after its state was captured is not stored.
    setTrack (*track, -18.0);
    {
        const std::lock_guard<std::mutex> lock (track->persistentStateMutex);
        track->persistentState.identity.regions[0].startInPlaybackTime += 1e-9;
    }
    LoudnessARATestArchive archive;
    ASSERT_TRUE (host.store (archive));
    EXPECT_FALSE (contains (archive.bytes, "ASEQ"));
}

TEST_F (DocumentArchiveTest, AModificationEntryFitsItsSourceOrIsSkipped)
{
    const auto source = addSource (makeDrumLoop (1, 48000, rate), rate);
    auto* modification = modificationOf (addModification (source));

    struct Case
    {
        const char* what;
        juce::Range<std::int64_t> range;
        bool applied;
    };
    const Case cases[] = {
        { "ends at the source's end", { 1000, 48000 }, true },
        { "one sample beyond", { 1000, 48001 }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        setModification (*modification, -31.0, ARA_TARGET_STAGE_STARTED, { 0, 100 });

        Controller::DecodedArchive records;
        Controller::RestoredAudioModificationArchiveEntry entry;
        entry.persistentID = modification->getPersistentID();
        entry.targetState = stateWith (*modification, -20.0, ARA_TARGET_STAGE_COMMITTED);
        entry.sourceRange = c.range;
        records.audioModifications.push_back (std::move (entry));

        juce::MemoryOutputStream output;
        ASSERT_TRUE (Controller::encodeArchive (output, records));
        LoudnessARATestArchive archive;
        archive.bytes.assign (static_cast<const unsigned char*> (output.getData()),
                              static_cast<const unsigned char*> (output.getData()) + output.getDataSize());
        ASSERT_TRUE (host.restore (archive));

        const auto state = modification->createPersistentState();
        EXPECT_DOUBLE_EQ (loudnessOf (state.targetState.parameters), c.applied ? -20.0 : -31.0);
        EXPECT_EQ (state.sourceRange, c.applied ? c.range : (juce::Range<std::int64_t> { 0, 100 }));
    }
}
TEST_F (DocumentArchiveTest, RestoreEdgeCases)
{
    const auto source = addSource (makeDrumLoop (1, 48000, rate), rate);
    const auto modificationRef = addModification (source);
    auto* modification = modificationOf (modificationRef);
    const auto trackRef = addTrack ("drums", 1);
    addClip (modificationRef, trackRef, { 0.0, 0.5, 0.0, 0.5 });
    auto* track = trackOf (trackRef);
    auto& documentController = loudnessController();

    // A modification without a tree of its own is stored with its source's
    // frozen tree.
    auto frozenSource = stateWith (*source.target, -17.0, ARA_TARGET_STAGE_COMMITTED);
    source.target->applyTargetState (frozenSource);
    {
        LoudnessARAAudioModification::PersistentState stored;
        stored.targetState.stage = ARA_TARGET_STAGE_COMMITTED;
        modification->replacePersistentState (stored);
    }
    setTrack (*track, -18.0);

    LoudnessARATestArchive archive;
    ASSERT_TRUE (host.store (archive));
    juce::MemoryInputStream input (archive.bytes.data(), archive.bytes.size(), false);
    auto records = Controller::decodeArchive (input, nullptr);
    ASSERT_EQ (records.outcome, Controller::ArchiveOutcome::complete);
    ASSERT_EQ (records.audioModifications.size(), 1u);
    EXPECT_DOUBLE_EQ (loudnessOf (records.audioModifications[0].targetState.parameters), -17.0);
    ASSERT_EQ (records.regionSequences.size(), 1u);

    // Another source rate: the source stays as it is, the clip and the track
    // still take their states.
    records.audioSources[0].sampleRate = 44100.0;
    records.audioSources[0].targetState = stateWith (*source.target, -40.0, ARA_TARGET_STAGE_STARTED);
    records.audioModifications[0].targetState = stateWith (*modification, -21.0, ARA_TARGET_STAGE_STARTED);
    juce::MemoryOutputStream output;
    ASSERT_TRUE (Controller::encodeArchive (output, records));
    LoudnessARATestArchive changed;
    changed.bytes.assign (static_cast<const unsigned char*> (output.getData()),
                          static_cast<const unsigned char*> (output.getData()) + output.getDataSize());
    setTrack (*track, -32.0);

    // Restored twice in one edit: one entry per track waits.
    face().beginEditing (doc());
    ASSERT_NE (face().restoreObjectsFromArchive (doc(), changed.getReaderRef(), nullptr), ara::kARAFalse);
    ASSERT_NE (face().restoreObjectsFromArchive (doc(), changed.getReaderRef(), nullptr), ara::kARAFalse);
    EXPECT_EQ (documentController.pendingRegionSequenceEntries.size(), 1u);
    face().endEditing (doc());

    EXPECT_DOUBLE_EQ (loudnessOf (source.target->createTargetState().parameters), -17.0);
    EXPECT_DOUBLE_EQ (loudnessOf (modification->createPersistentState().targetState.parameters), -21.0);
    EXPECT_DOUBLE_EQ (loudnessOf (track->createPersistentState().targetState.parameters), -18.0);

    // An entry with an invalid tree replaces the track's state but is not applied.
    setTrack (*track, -32.0);
    std::vector<Controller::RestoredRegionSequenceArchiveEntry> entries (1);
    entries[0].identity = track->createArchiveIdentity();
    entries[0].targetState.stage = ARA_TARGET_STAGE_STARTED;
    documentController.addPendingRegionSequenceEntries (std::move (entries));
    documentController.applyRestoredRegionSequenceStates();
    EXPECT_TRUE (documentController.pendingRegionSequenceEntries.empty());
    EXPECT_FALSE (track->createPersistentState().targetState.parameters.isValid());
    EXPECT_DOUBLE_EQ (loudnessOf (track->createTargetState().parameters), -32.0);
}
TEST_F (DocumentArchiveTest, ATrackIsStoredOnlyWithEveryModificationItPlays)
{
    const auto source = addSource (makeDrumLoop (1, 48000, rate), rate);
    const auto a = addModification (source);
    const auto b = addModification (source);
    const auto trackRef = addTrack ("drums");
    addClip (a, trackRef, { 0.0, 0.5, 0.0, 0.5 });
    addClip (b, trackRef, { 1.0, 0.5, 0.0, 0.5 });
    for (auto ref : { a, b })
        setModification (*modificationOf (ref), -20.0, ARA_TARGET_STAGE_COMMITTED, {});
    setTrack (*trackOf (trackRef), -18.0);

    struct Case
    {
        const char* what;
        std::vector<ara::ARAAudioModificationRef> listed;
        bool trackStored;
    };
    const Case cases[] = { { "one of its modifications left out", { a }, false }, { "both listed", { a, b }, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const ara::ARAStoreObjectsFilter filter { sizeof (filter), ara::kARATrue, 1, &source.ref, c.listed.size(),
                                                  c.listed.data() };
        LoudnessARATestArchive archive;
        ASSERT_TRUE (host.store (archive, &filter));
        juce::MemoryInputStream input (archive.bytes.data(), archive.bytes.size(), false);
        const auto decoded = Controller::decodeArchive (input, nullptr);
        ASSERT_EQ (decoded.outcome, Controller::ArchiveOutcome::complete);
        EXPECT_EQ (decoded.audioSources.size(), 1u);
        EXPECT_EQ (decoded.audioModifications.size(), c.listed.size());
        EXPECT_EQ (decoded.regionSequences.size(), c.trackStored ? 1u : 0u);
    }
}
TEST_F (DocumentArchiveTest, ARestoredSourceRendersTheSamplesItRenderedWhenStored)
{
    const auto source = addSource (makeDrumLoop (1, 48000, rate), rate);
    auto* clip = addClip (addModification (source), nullptr, { 0.0, 1.0, 0.0, 1.0 });

    const auto render = [&]
    {
        prepare (*source.target);
        EXPECT_TRUE (waitUntil ([&] { return source.target->loaded.load() && ! source.target->loadingThreadRunning; }));
        auto buffer = block (256);
        clip->processBlock (&processor, buffer, at (12000));
        return buffer;
    };

    auto stored = stateWith (*source.target, -16.0, ARA_TARGET_STAGE_STARTED);
    source.target->applyTargetState (stored);
    source.target->restartLoading();
    const auto before = render();

    LoudnessARATestArchive archive;
    ASSERT_TRUE (host.store (archive));

    auto changed = stateWith (*source.target, -40.0, ARA_TARGET_STAGE_STARTED);
    source.target->applyTargetState (changed);
    source.target->restartLoading();
    const auto between = render();

    ASSERT_TRUE (host.restore (archive));
    const auto after = render();

    float moved = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; ++i)
        {
            ASSERT_EQ (after.getSample (ch, i), before.getSample (ch, i)) << "channel " << ch << " sample " << i;
            moved = std::max (moved, std::abs (between.getSample (ch, i) - before.getSample (ch, i)));
        }
    EXPECT_GT (moved, 0.0f); // the change was audible, so the equality means something
}
TEST_F (DocumentArchiveTest, AModificationIsStoredWithItsLastChangedClipOfTheSameStage)
{
    const auto source = addSource (makeDrumLoop (1, 48000, rate), rate);
    const auto modificationRef = addModification (source);
    auto* modification = modificationOf (modificationRef);
    LoudnessARAPlaybackRegion* clips[] = { addClip (modificationRef, nullptr, { 0.0, 0.5, 0.0, 0.5 }),
                                           addClip (modificationRef, nullptr, { 1.0, 0.5, 0.0, 0.5 }) };

    struct Case
    {
        const char* what;
        ARATargetStage stored;  // the modification's
        ARATargetStage playing; // both clips'
        int lastChanged;        // the clip changed last
        double expected;
    };
    const Case cases[] = {
        { "the second clip changed last", ARA_TARGET_STAGE_STARTED, ARA_TARGET_STAGE_STARTED, 1, -27.0 },
        { "the first clip changed last", ARA_TARGET_STAGE_STARTED, ARA_TARGET_STAGE_STARTED, 0, -25.0 },
        { "frozen both", ARA_TARGET_STAGE_COMMITTED, ARA_TARGET_STAGE_COMMITTED, 1, -27.0 },
        { "another stage: the stored state", ARA_TARGET_STAGE_STARTED, ARA_TARGET_STAGE_COMMITTED, 1, -20.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        setModification (*modification, -20.0, c.stored, { 0, 24000 });
        const auto now = std::chrono::steady_clock::now();
        for (int k = 0; k < 2; ++k)
        {
            auto state = stateWith (*clips[k], k == 0 ? -25.0 : -27.0, c.playing);
            clips[k]->applyTargetState (state);
            LoudnessARATarget::TargetProtector::Lock lock (clips[k]->target);
            lock->lastPersistentChange = now + std::chrono::seconds (k == c.lastChanged ? 2 : 1);
        }

        LoudnessARATestArchive archive;
        ASSERT_TRUE (host.store (archive));
        juce::MemoryInputStream input (archive.bytes.data(), archive.bytes.size(), false);
        const auto decoded = Controller::decodeArchive (input, nullptr);
        ASSERT_EQ (decoded.audioModifications.size(), 1u);
        const auto& stored = decoded.audioModifications[0].targetState;
        EXPECT_EQ (stored.stage, c.stored);
        const auto& tree = stored.frozenParameters.isValid() ? stored.frozenParameters : stored.parameters;
        EXPECT_DOUBLE_EQ (loudnessOf (tree), c.expected);
    }
}
TEST_F (DocumentArchiveTest, ASourceWithoutAPersistentIDIsNotStored)
{
    hostSources.push_back (std::make_unique<LoudnessARATestAudioSource>());
    auto& served = *hostSources.back();
    const ara::ARAAudioSourceProperties properties { sizeof (properties), "source", "", 48000, rate, 1, ara::kARAFalse };
    face().beginEditing (doc());
    const auto ref = face().createAudioSource (doc(), served.getHostRef(), &properties);
    face().endEditing (doc());
    ASSERT_NE (ref, nullptr);
    host.audioSourceRefs.push_back (ref);

    const ara::ARAStoreObjectsFilter filter { sizeof (filter), ara::kARATrue, 1, &ref, 0, nullptr };
    LoudnessARATestArchive archive;
    ASSERT_TRUE (host.store (archive, &filter));
    ASSERT_EQ (archive.bytes.size(), 16u);
    EXPECT_EQ (archive.bytes[8], 0u); // N, the number of source entries
}
} // namespace
