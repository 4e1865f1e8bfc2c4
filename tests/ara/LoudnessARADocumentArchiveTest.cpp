// Storing and restoring a document through the fake host, and the hand-out of
// restored track entries to the host's tracks at the end of the edit.
#include "ARALevelsFixture.h"

#include "ara/LoudnessARAArchiveFormat.h"
#include "ara/LoudnessARADocumentController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace loudness_ara_document_archive_test
{
namespace
{
using Controller = LoudnessARADocumentController;
using TargetState = LoudnessARATarget::TargetState;

// The test sources hold 48000 samples, so at this rate each lasts one second and a time in seconds
// times this factor gives the sample position: 0.5 s is sample 24000.
constexpr double rate = 48000.0;

// An invalid tree and a tree without the property both read as 0.0. The tests use negative
// loudness values throughout, so 0.0 can't pass for a restored one.
double loudnessOf (const juce::ValueTree& tree)
{
    return tree.isValid() ? static_cast<double> (tree.getProperty ("targetLoudnessV2", 0.0)) : 0.0;
}

// Looks for the tag's characters, without a terminating zero, at any position in the bytes. This
// answers whether a section was written without decoding the archive, but says nothing of where it
// lies.
bool contains (const std::vector<unsigned char>& bytes, const char* tag)
{
    const std::string text (tag);
    return std::search (bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

// Runs the matching on plain score tables, with no document. In the tie case entry 0 scores 2 on
// both tracks and entry 1 scores 3 on track 0 alone. Entry 1 and track 0 are each other's single
// best, so they pair first; that leaves entry 0 with track 1 as its one candidate, and the second
// pair follows.
TEST (LoudnessARADocumentArchive, EntriesGoToTheirMutualUniqueBestTrack)
{
    using Pairs = std::vector<std::pair<std::size_t, std::size_t>>;
    struct Case
    {
        const char* what;
        std::vector<std::vector<int>> scores; // [entry][track]
        // Pairs of {entry, track}. Whole vectors are compared, so the order counts as well: a pair
        // that becomes possible through another one is expected after it.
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
    // In the last case entry 0 has track 0 as its best, but track 0 scores higher with entry 1 (2
    // against 1). The pair has to wait until entry 1 has gone to track 1 with its 3, hence { 1, 1
    // } before { 0, 0 }.
    for (const auto& c : cases)
        EXPECT_EQ (Controller::matchRestoredEntries (c.scores), c.pairs) << c.what;
}

// Adds to the fixture the means to put a known loudness and stage on a source, modification or
// track. The inherited constructors matter: a derived fixture passes its own factory through them
// to have the document run by another controller class.
class DocumentArchiveTest : public ARALevelsTest
{
protected:
    using ARALevelsTest::ARALevelsTest;

    // A full parameter tree of target with the target loudness set.
    static TargetState stateWith (LoudnessARATarget& target, double loudness, ARATargetStage stage)
    {
        // The tree comes from the target itself, so it carries that target's other parameters too
        // and just the loudness differs. Setting the property passes no undo manager, which keeps
        // the change out of any undo history.
        auto tree = target.createParameterTree();
        tree.setProperty ("targetLoudnessV2", loudness, nullptr);
        // The tree goes in as the current parameters and the frozen parameters stay empty, also
        // for the committed stage.
        return { tree, {}, stage };
    }

    static void setModification (LoudnessARAAudioModification& modification, double loudness, ARATargetStage stage,
                                 juce::Range<std::int64_t> range)
    {
        // Goes through the persistent state instead of applying the state directly, because the
        // source range is part of it. The replacement has to come first, since the second call
        // applies what the first one stored. Clips are not set here: tests that need a clip to
        // hold this state call applyStateToTarget for it.
        LoudnessARAAudioModification::PersistentState stored;
        stored.targetState = stateWith (modification, loudness, stage);
        stored.sourceRange = range;
        modification.replacePersistentState (stored);
        modification.applyPersistentStateToSelf();
    }

    static void setTrack (LoudnessARARegionSequence& track, double loudness)
    {
        // The state is applied before it is captured, as the capture records what the track holds
        // at that moment. It also records the track's identity with its regions, so call this
        // after the clips are placed; a track whose regions differ from the captured ones is not
        // stored.
        auto state = stateWith (track, loudness, ARA_TARGET_STAGE_STARTED);
        track.applyTargetState (state);
        track.capturePersistentState();
    }

    Controller& loudnessController() const
    {
        // The cast is unchecked. It holds as long as each factory given to the fixture creates a
        // Controller or a class derived from it, as ObservedController is.
        return static_cast<Controller&> (controller()->getSpecialisation());
    }
};

// Drives the edit by hand instead of through host.restore, so that it can look at the document
// between the restore call and the end of the edit.
TEST_F (DocumentArchiveTest, StoreChangeRestoreGivesEveryLevelItsStoredStateTracksAtTheEndOfTheEdit)
{
    const auto source = addSource (makeDrumLoop (1, 48000, rate), rate);
    const auto modificationRef = addModification (source);
    auto* modification = modificationOf (modificationRef);
    const auto trackRef = addTrack ("drums", 2);
    addClip (modificationRef, trackRef, { 0.0, 0.5, 0.0, 0.5 });
    auto* track = trackOf (trackRef);

    // Source, modification and track get three different loudness values, -16, -20 and -18, so a
    // state restored to the wrong level shows up as a wrong number.
    auto sourceState = stateWith (*source.target, -16.0, ARA_TARGET_STAGE_STARTED);
    source.target->applyTargetState (sourceState);
    // Samples 4800 to 24000 are 0.1 s to 0.5 s of the source. The range lies inside the source, so
    // it must come back unchanged, neither widened nor clipped.
    setModification (*modification, -20.0, ARA_TARGET_STAGE_COMMITTED, { 4800, 24000 });
    setTrack (*track, -18.0);

    LoudnessARATestArchive archive;
    ASSERT_TRUE (host.store (archive));
    // The header takes 16 bytes. This is asserted before the magic is compared, as reading the
    // first four bytes of a shorter archive would run past its end.
    ASSERT_GE (archive.bytes.size(), 16u);
    EXPECT_TRUE (std::equal (archive.bytes.begin(), archive.bytes.begin() + 4, "LARA"));
    EXPECT_TRUE (contains (archive.bytes, "ASEQ"));

    // Moves every level away from what was stored, with the source and the modification in another
    // stage too. Without this a restore that did nothing would meet the expectations below.
    auto changedSource = stateWith (*source.target, -30.0, ARA_TARGET_STAGE_NONE);
    source.target->applyTargetState (changedSource);
    setModification (*modification, -31.0, ARA_TARGET_STAGE_STARTED, { 0, 100 });
    setTrack (*track, -32.0);

    face().beginEditing (doc());
    ASSERT_NE (face().restoreObjectsFromArchive (doc(), archive.getReaderRef(), nullptr), ara::kARAFalse);

    // Sources and clips at once, tracks not before the edit ends.
    EXPECT_EQ (source.target->createTargetState().stage, ARA_TARGET_STAGE_STARTED);
    EXPECT_DOUBLE_EQ (loudnessOf (source.target->createTargetState().parameters), -16.0);
    // The modification is read back through its persistent state because that holds the source
    // range next to the target state.
    const auto restoredClip = modification->createPersistentState();
    EXPECT_EQ (restoredClip.targetState.stage, ARA_TARGET_STAGE_COMMITTED);
    EXPECT_DOUBLE_EQ (loudnessOf (restoredClip.targetState.parameters), -20.0);
    EXPECT_EQ (restoredClip.sourceRange, (juce::Range<std::int64_t> { 4800, 24000 }));
    // The track still has the -32 set before the edit, while its stored entry waits in the
    // controller's pending list.
    EXPECT_DOUBLE_EQ (loudnessOf (track->createPersistentState().targetState.parameters), -32.0);
    EXPECT_EQ (loudnessController().pendingRegionSequenceEntries.size(), 1u);

    face().endEditing (doc());

    EXPECT_TRUE (loudnessController().pendingRegionSequenceEntries.empty());
    const auto restoredTrack = track->createPersistentState();
    EXPECT_EQ (restoredTrack.targetState.stage, ARA_TARGET_STAGE_STARTED);
    EXPECT_DOUBLE_EQ (loudnessOf (restoredTrack.targetState.parameters), -18.0);
    EXPECT_EQ (restoredTrack.identity.name, "drums");
    EXPECT_EQ (restoredTrack.identity.orderIndex, 2);
    // Checked apart from the persistent state above: the hand-out has to reach the track's live
    // target as well, or the track would save -18 and go on working with -32.
    EXPECT_DOUBLE_EQ (loudnessOf (track->createTargetState().parameters), -18.0);
}

// Encodes each document through the host and decodes the bytes directly, without restoring them,
// so the expectations are about the records in the archive and not about what a restore makes of
// them.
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
        // Worked through for the 48000-sample source: {} becomes { 0, 48000 }, { 24000, 96000 }
        // loses its part past 48000 and becomes { 24000, 48000 }, and { 100, 200 } stays.
        juce::Range<std::int64_t> stored; // as it comes back
        bool trackStarted;                // a state captured for the track
        bool section;                     // "ASEQ" written
    };
    const Case cases[] = {
        { "an empty range is the whole source", {}, { 0, 48000 }, true, true },
        { "a range past the end is clipped", { 24000, 96000 }, { 24000, 48000 }, true, true },
        { "no qualifying track: no track section", { 100, 200 }, { 100, 200 }, false, false },
    };
    // The cases share one document and run in order, so each must set or clear everything it
    // depends on.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        setModification (*modification, -20.0, ARA_TARGET_STAGE_COMMITTED, c.range);
        if (c.trackStarted)
            setTrack (*track, -18.0);
        else
        {
            // The earlier cases left a captured state on the track, and it has to be withdrawn for
            // this one. The state and its flag change together under the mutex that guards them,
            // so another thread can't see one without the other.
            const std::lock_guard<std::mutex> lock (track->persistentStateMutex);
            track->persistentState = {};
            track->hasPersistentState = false;
        }

        LoudnessARATestArchive archive;
        ASSERT_TRUE (host.store (archive));
        // Without a track to store, the tag itself is absent; no empty section is written.
        EXPECT_EQ (contains (archive.bytes, "ASEQ"), c.section);

        // The last argument makes the stream read the archive's bytes in place instead of copying
        // them, so the archive must outlive the stream and stay unchanged while it is decoded.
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
        // The clip starts at 0.0, so the sum is 1e-9 exactly and isn't lost to rounding. A
        // difference of one nanosecond between the captured and the actual placement is enough to
        // leave the track out.
        track->persistentState.identity.regions[0].startInPlaybackTime += 1e-9;
    }
    LoudnessARATestArchive archive;
    ASSERT_TRUE (host.store (archive));
    EXPECT_FALSE (contains (archive.bytes, "ASEQ"));
}

// The host is told of a failure in one case, the version above the known one. Empty, foreign or
// damaged data counts as a restore that succeeded with nothing to apply, so a caller can't infer
// from success that any state changed.
TEST_F (DocumentArchiveTest, AnArchiveThatCannotBeUsedRestoresNothingAndFailsOnlyWhenNewer)
{
    const auto source = addSource (makeDrumLoop (1, 48000, rate), rate);
    auto stored = stateWith (*source.target, -40.0, ARA_TARGET_STAGE_STARTED);
    source.target->applyTargetState (stored);
    LoudnessARATestArchive written;
    ASSERT_TRUE (host.store (written));

    struct Case
    {
        const char* what;
        // Alters a copy of the stored bytes in place. Bytes 0 to 3 are the magic, so index 3 turns
        // "LARA" into "LARB"; byte 4 is where the version number starts.
        std::function<void (std::vector<unsigned char>&)> change;
        bool reported; // what the host is told
        bool applied;
    };
    const Case cases[] = {
        { "as written", [] (auto&) {}, true, true },
        { "0 bytes", [] (auto& b) { b.clear(); }, true, false },
        { "another magic", [] (auto& b) { b[3] = 'B'; }, true, false },
        { "version 0", [] (auto& b) { b[4] = 0; }, true, false },
        { "version 2", [] (auto& b) { b[4] = 2; }, false, false },
        { "an entry cut short aborts", [] (auto& b) { b.pop_back(); }, true, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case starts again from -16. Otherwise the -40 applied by the first case would still
        // be there and would look like a restore in those that must change nothing.
        auto current = stateWith (*source.target, -16.0, ARA_TARGET_STAGE_STARTED);
        source.target->applyTargetState (current);

        LoudnessARATestArchive archive;
        archive.bytes = written.bytes;
        c.change (archive.bytes);
        EXPECT_EQ (host.restore (archive), c.reported);
        // The document has a source and nothing else, so the byte cut off in the last case belongs
        // to that source's entry, and an incomplete entry leaves its source at -16.
        EXPECT_DOUBLE_EQ (loudnessOf (source.target->createTargetState().parameters), c.applied ? -40.0 : -16.0);
    }
}

// Restoring is stricter than storing. A range past the source's end is clipped when the archive is
// written, but an entry read with such a range is dropped whole.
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
        // Gives the modification a loudness, stage and range that differ from both entries, so a
        // skipped entry can be told from one applied in part.
        setModification (*modification, -31.0, ARA_TARGET_STAGE_STARTED, { 0, 100 });

        // The records are built by hand, since storing a document would clip the range that the
        // second case needs. They hold no source entry: a modification entry is found by its
        // persistent ID and takes effect without one.
        Controller::DecodedArchive records;
        Controller::RestoredAudioModificationArchiveEntry entry;
        entry.persistentID = modification->getPersistentID();
        entry.targetState = stateWith (*modification, -20.0, ARA_TARGET_STAGE_COMMITTED);
        entry.sourceRange = c.range;
        records.audioModifications.push_back (std::move (entry));

        juce::MemoryOutputStream output;
        ASSERT_TRUE (Controller::encodeArchive (output, records));
        LoudnessARATestArchive archive;
        // Copies the encoded bytes, so the archive no longer depends on the output stream's
        // buffer.
        archive.bytes.assign (static_cast<const unsigned char*> (output.getData()),
                              static_cast<const unsigned char*> (output.getData()) + output.getDataSize());
        // The restore reports success in both cases, as a skipped entry is not a failure of the
        // archive.
        ASSERT_TRUE (host.restore (archive));

        const auto state = modification->createPersistentState();
        EXPECT_DOUBLE_EQ (loudnessOf (state.targetState.parameters), c.applied ? -20.0 : -31.0);
        // With 48001 as its end the entry passes the source by one sample, and the old range { 0,
        // 100 } stays together with the old loudness of -31.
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
        // Just the stage is set; the parameter tree stays invalid, which is what makes the encoder
        // turn to the source's.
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
    // The track's stored entry still says -18, so after the edit -18 can come from the archive
    // alone.
    setTrack (*track, -32.0);

    // Restored twice in one edit: one entry per track waits.
    face().beginEditing (doc());
    ASSERT_NE (face().restoreObjectsFromArchive (doc(), changed.getReaderRef(), nullptr), ara::kARAFalse);
    ASSERT_NE (face().restoreObjectsFromArchive (doc(), changed.getReaderRef(), nullptr), ara::kARAFalse);
    // Both restores bring an entry for the same track. The second must not add to the first, or
    // two equally good entries would compete for one track and neither would be given out.
    EXPECT_EQ (documentController.pendingRegionSequenceEntries.size(), 1u);
    face().endEditing (doc());

    EXPECT_DOUBLE_EQ (loudnessOf (source.target->createTargetState().parameters), -17.0);
    EXPECT_DOUBLE_EQ (loudnessOf (modification->createPersistentState().targetState.parameters), -21.0);
    EXPECT_DOUBLE_EQ (loudnessOf (track->createPersistentState().targetState.parameters), -18.0);

    // An entry with an invalid tree replaces the track's state but is not applied.
    setTrack (*track, -32.0);
    // An entry without a valid tree is made directly and queued by hand. Its identity is the one
    // the track has now, so it matches and the outcome depends on the tree alone.
    std::vector<Controller::RestoredRegionSequenceArchiveEntry> entries (1);
    entries[0].identity = track->createArchiveIdentity();
    entries[0].targetState.stage = ARA_TARGET_STAGE_STARTED;
    documentController.addPendingRegionSequenceEntries (std::move (entries));
    // Called directly, with no edit open, so what follows shows the hand-out by itself. The list
    // must be empty afterwards even though the entry could not be applied to the target.
    documentController.applyRestoredRegionSequenceStates();
    EXPECT_TRUE (documentController.pendingRegionSequenceEntries.empty());
    EXPECT_FALSE (track->createPersistentState().targetState.parameters.isValid());
    EXPECT_DOUBLE_EQ (loudnessOf (track->createTargetState().parameters), -32.0);
}
// A controller whose tracks and modifications note, while a watch runs, each
// step of the end of an edit that the test orders: the hand-out's analysis
// reset and reload of a track, and the rebuilds; and whether another thread
// could take the edit lock for writing at that moment.
class ObservedEndOfEdit
{
public:
    struct Step
    {
        std::string what;
        // Whether another thread could get the write lock at the moment of the step, not whether
        // it was free during the whole of it.
        bool lockFree;
    };

    // One shared instance, because the tracks and modifications are created by the controller and
    // have no other way to reach the test's record.
    static ObservedEndOfEdit& get()
    {
        static ObservedEndOfEdit observed;
        return observed;
    }

    void note (const char* what)
    {
        // Setting up a test runs the same methods, so steps are dropped unless a watch is on. The
        // controller is needed for its lock.
        if (controller == nullptr || ! watching)
            return;
        bool lockFree = false;
        // The probe needs a thread of its own. A juce::ReadWriteLock lets the thread that holds it
        // for writing enter again, so a try from the calling thread would succeed even while that
        // thread had it locked. The lock must be left by the thread that took it, so the exit
        // happens in here too.
        std::thread other ([&]
                           {
                               lockFree = controller->getEditLock().tryEnterWrite();
                               if (lockFree)
                                   controller->getEditLock().exitWrite();
                           });
        // Joining keeps the caller inside its step until the probe is done, and makes the plain
        // bool written by the other thread readable here.
        other.join();
        const std::lock_guard<std::mutex> lock (mutex);
        steps.push_back ({ what, lockFree });
    }

    // Returns the steps noted so far and leaves the list empty, so the test also uses it to
    // discard old steps before a watch.
    std::vector<Step> take()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return std::exchange (steps, {});
    }

    // Not owned. ObservedController sets it when constructed and clears it when destroyed, so
    // there may be one such controller at a time.
    Controller* controller = nullptr;
    // Atomic because note reads it on whichever thread runs the step, while the test switches it.
    std::atomic<bool> watching { false };

private:
    std::mutex mutex;
    std::vector<Step> steps;
};

// Each override notes its step before calling the base class, so the lock is probed on entry, in
// the state in which the caller left it.
class ObservedTrack : public LoudnessARARegionSequence
{
public:
    using LoudnessARARegionSequence::LoudnessARARegionSequence;

    void invalidateAnalysis() override
    {
        ObservedEndOfEdit::get().note ("invalidate");
        LoudnessARARegionSequence::invalidateAnalysis();
    }
    void restartLoading() override
    {
        ObservedEndOfEdit::get().note ("restart");
        LoudnessARARegionSequence::restartLoading();
    }
    void rebuildForEditedPlacement() override
    {
        ObservedEndOfEdit::get().note ("rebuild");
        LoudnessARARegionSequence::rebuildForEditedPlacement();
    }
};

class ObservedModification : public LoudnessARAAudioModification
{
public:
    using LoudnessARAAudioModification::LoudnessARAAudioModification;

    // Uses the same word as the track's rebuild. The test asks what comes before the first rebuild
    // of either kind, so the two need not be told apart.
    void rebuildForEditedSpan() override
    {
        ObservedEndOfEdit::get().note ("rebuild");
        LoudnessARAAudioModification::rebuildForEditedSpan();
    }
};

class ObservedController : public Controller
{
public:
    explicit ObservedController (ara::ARADocumentController& controller) : Controller (controller)
    {
        ObservedEndOfEdit::get().controller = this;
    }
    ~ObservedController() override { ObservedEndOfEdit::get().controller = nullptr; }

    // The controller calls this hook and the next for each new track and modification, so
    // everything added through the fixture is of an observed type without the tests creating it
    // themselves.
    ara::ARARegionSequence* doCreateRegionSequence (ara::ARADocument* document, ara::ARARegionSequenceHostRef ref) override
    {
        return new ObservedTrack (document, ref);
    }
    ara::ARAAudioModification* doCreateAudioModification (ara::ARAAudioSource* source, ara::ARAAudioModificationHostRef ref,
                                                          const ara::ARAAudioModification* clone) override
    {
        return new ObservedModification (source, ref, clone);
    }

    static const ara::ARAFactory* factory()
    {
        ara::ARAFactoryConfig config;
        config.factoryID = "test.observed-end-of-edit";
        // Must be the ID that the test archives carry by default, so that what this controller
        // stores and restores goes by the same archive ID.
        config.documentArchiveID = LoudnessARATestArchive::defaultDocumentArchiveID;
        return ara::ARADocumentControllerSpecialisation::createARAFactory<ObservedController> (config);
    }
};

class EndOfEditTest : public DocumentArchiveTest
{
protected:
    // Everything else of the fixture stays the same; the factory alone decides that the document
    // is run by the observed controller.
    EndOfEditTest() : DocumentArchiveTest (ObservedController::factory()) {}
};

TEST_F (EndOfEditTest, RestoredTracksAreHandedOutOnceWithTheLockFreeBeforeAnyRebuild)
{
    const auto source = addSource (makeDrumLoop (1, 48000, rate), rate);
    const auto modificationRef = addModification (source);
    setModification (*modificationOf (modificationRef), -20.0, ARA_TARGET_STAGE_COMMITTED, {});
    const auto trackRef = addTrack ("drums");
    addClip (modificationRef, trackRef, { 0.0, 0.5, 0.0, 0.5 });
    auto* track = trackOf (trackRef);
    // Checks that the observed classes are really in use. With plain tracks nothing would be
    // noted, and the failure would appear further down with no hint of its cause.
    ASSERT_NE (dynamic_cast<ObservedTrack*> (track), nullptr);

    setTrack (*track, -18.0);
    LoudnessARATestArchive archive;
    ASSERT_TRUE (host.store (archive));
    setTrack (*track, -32.0);

    auto& observed = ObservedEndOfEdit::get();
    // Runs one edit, with or without a restore in it, and returns the steps taken during
    // endEditing. The watch starts after the restore call, so what the restore does at once to
    // sources and modifications is not counted.
    const auto endOfEdit = [&] (bool restore)
    {
        face().beginEditing (doc());
        if (restore)
        {
            EXPECT_NE (face().restoreObjectsFromArchive (doc(), archive.getReaderRef(), nullptr), ara::kARAFalse);
        }
        observed.take();
        observed.watching = true;
        face().endEditing (doc());
        observed.watching = false;
        return observed.take();
    };

    // The steps before the first rebuild are the hand-out's: the track's
    // analysis reset and, last, its reload, once.
    const auto steps = endOfEdit (true);
    // For steps of "invalidate", "restart", "rebuild" this finds the third, and the two before it
    // form the hand-out. A second reload or a reset after the reload would change that list and
    // fail the comparison.
    const auto firstRebuild = std::find_if (steps.begin(), steps.end(), [] (const auto& s) { return s.what == "rebuild"; });
    ASSERT_NE (firstRebuild, steps.end());
    std::vector<std::string> handOut;
    for (auto s = steps.begin(); s != firstRebuild; ++s)
        handOut.push_back (s->what);
    EXPECT_EQ (handOut, (std::vector<std::string> { "invalidate", "restart" }));
    // Covers the rebuilds as well as the hand-out: the thread that ends the edit must not hold the
    // edit lock in any of these steps.
    for (const auto& s : steps)
        EXPECT_TRUE (s.lockFree) << s.what;
    EXPECT_DOUBLE_EQ (loudnessOf (track->createPersistentState().targetState.parameters), -18.0);

    // The next edit has nothing left to hand out.
    setTrack (*track, -32.0);
    const auto next = endOfEdit (false);
    // An edit that changes nothing still ends with a rebuild. The assertion also guards the access
    // to the first step below.
    ASSERT_FALSE (next.empty());
    EXPECT_EQ (next.front().what, "rebuild");
    // Had the entry of the previous edit been kept, the track would be back at -18.
    EXPECT_DOUBLE_EQ (loudnessOf (track->createPersistentState().targetState.parameters), -32.0);
}

// The filter decides what the host wants in the archive, and a track depends on it indirectly:
// with one of its two modifications left out, the whole track is omitted, not stored with fewer
// clips.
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
        // The struct's own size comes first, as ARA uses it to tell which fields are present. The
        // filter just points to the list of references, so that list must live until the store
        // call returns.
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
// One edit removes a loading track's clip and makes one just like it: the
// track's stored geometry still matches, and the load the removal stopped
// starts again at the end of the edit, so the track sounds.
TEST_F (DocumentArchiveTest, AnEditReplacingALoadingTracksClipByAnIdenticalOneLoadsTheTrackAgain)
{
    const auto source = addSource (makeDrumLoop (1, 48000, rate), rate);
    const auto modificationRef = addModification (source);
    const auto trackRef = addTrack ("drums");
    const Placement placement { 0.0, 1.0, 0.0, 1.0 };
    auto* clip = addClip (modificationRef, trackRef, placement);
    auto* track = trackOf (trackRef);

    setTrack (*track, -18.0);
    prepare (*source.target);
    // Slows down the host's reads so that the load is still under way when the edit begins.
    source.host->readDelayMs = 20; // the load outlasts the edit
    track->prepareToPlay (&processor, 48000.0, nullptr);
    // Without a running load the edit would have nothing to interrupt, and the rest would pass
    // without testing the restart.
    ASSERT_TRUE (track->loadingThreadRunning.load());

    const auto properties = propertiesOf (placement, trackRef);
    face().beginEditing (doc());
    // The clip pointer is dangling from here on. The replacement is made before the edit ends, so
    // at its end the track again has a clip with the placement it was captured with.
    face().destroyPlaybackRegion (doc(), refOf (clip));
    const auto replacement = face().createPlaybackRegion (doc(), modificationRef,
                                                          newToken<ara::ARAPlaybackRegionHostRef>(), &properties);
    face().endEditing (doc());
    // The replacement was created without addClip, so it is entered by hand in the lists of the
    // host and the fixture.
    host.playbackRegionRefs.push_back (replacement);
    regionRefs.push_back (replacement);
    source.host->readDelayMs = 0;

    // Waits for the thread to be done as well as for the audio, so no loading thread is left
    // working on the track while it renders.
    ASSERT_TRUE (waitUntil ([&] { return track->loaded.load() && loadingThreadDone (*track); }));
    auto rendered = block (256);
    track->processBlock (&processor, rendered, at (12000), {});
    EXPECT_GT (rendered.getMagnitude (0, 0, 256), 0.001f);
}

// A started clip placed at half its source's speed: its own audio is the
// source's span at the source's speed, which it cannot play stretched, so it
// plays what its source level plays for it, never its own audio at the
// source's speed.
TEST_F (DocumentArchiveTest, AStretchedStartedClipDoesNotPlayItsOwnAudioAtTheSourcesSpeed)
{
    const auto source = addSource (makeDrumLoop (1, 48000, rate), rate);
    const auto modificationRef = addModification (source);
    auto* modification = modificationOf (modificationRef);
    // One second of playback covers half a second of source. At playback sample 24000 the clip has
    // reached source sample 12000, whereas its own audio at the source's speed would be at sample
    // 24000 there.
    auto* clip = addClip (modificationRef, nullptr, { 0.0, 1.0, 0.0, 0.5 });

    setModification (*modification, -20.0, ARA_TARGET_STAGE_STARTED, {});
    modification->applyStateToTarget (*clip);
    prepare (*source.target);
    prepare (*clip);
    ASSERT_TRUE (waitUntil ([&] { return clip->loaded.load() && loadingThreadDone (*clip); }));
    // Makes sure the clip did load audio of its own. If it held none, playing the source level
    // would prove nothing about the stretch.
    ASSERT_FALSE (clip->holdsNoAudio());

    auto played = block (256);
    clip->processBlock (&processor, played, at (24000));
    auto sourceLevel = block (256);
    source.target->processBlock (&processor, sourceLevel, at (24000), *clip);

    // Rules out that the two blocks are equal merely because both are silent.
    EXPECT_GT (sourceLevel.getMagnitude (0, 256), 0.001f);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ (played.getSample (ch, i), sourceLevel.getSample (ch, i)) << "channel " << ch << " sample " << i;
}

TEST_F (DocumentArchiveTest, StoreChangeRestoreRendersTheStoredSamplesAtEveryLevel)
{
    const auto source = addSource (makeDrumLoop (1, 48000, rate), rate);
    const auto modificationRef = addModification (source);
    auto* modification = modificationOf (modificationRef);
    const auto trackRef = addTrack ("drums");
    auto* clip = addClip (modificationRef, trackRef, { 0.0, 1.0, 0.0, 1.0 });
    auto* track = trackOf (trackRef);

    // Every level started at a loudness of its own: the clip level as its
    // modification hands its state to the clip, the track with its state captured.
    const auto level = [&] (double loudness)
    {
        // With a loudness of -16 the source gets -16, the clip -20 and the track -18; with -40
        // they get -40, -44 and -42. Audio loaded earlier belongs to the old state, so source and
        // track are told to load again after their state has changed.
        auto sourceState = stateWith (*source.target, loudness, ARA_TARGET_STAGE_STARTED);
        source.target->applyTargetState (sourceState);
        source.target->restartLoading();
        setModification (*modification, loudness - 4.0, ARA_TARGET_STAGE_STARTED, {});
        modification->applyStateToTarget (*clip);
        setTrack (*track, loudness - 2.0);
        track->restartLoading();
    };

    struct Level
    {
        const char* what;
        LoudnessARATarget* target;
        // The three kinds of target take different arguments for rendering; wrapping the calls
        // lets one loop treat them alike.
        std::function<void (juce::AudioBuffer<float>&)> render;
    };
    const Level levels[] = {
        { "source", source.target, [&] (auto& b) { source.target->processBlock (&processor, b, at (12000), *clip); } },
        { "clip", clip, [&] (auto& b) { clip->processBlock (&processor, b, at (12000)); } },
        { "track", track, [&] (auto& b) { track->processBlock (&processor, b, at (12000), {}); } },
    };
    const auto renderAll = [&]
    {
        std::vector<juce::AudioBuffer<float>> rendered;
        for (const auto& l : levels)
        {
            // Each round prepares the target and waits until its audio is loaded and its thread
            // has ended, so a block can't be rendered from a load that is still running.
            prepare (*l.target);
            EXPECT_TRUE (waitUntil ([&] { return l.target->loaded.load() && loadingThreadDone (*l.target); })) << l.what;
            rendered.push_back (block (256));
            l.render (rendered.back());
        }
        return rendered;
    };

    level (-16.0);
    const auto before = renderAll();

    LoudnessARATestArchive archive;
    ASSERT_TRUE (host.store (archive));

    level (-40.0);
    const auto between = renderAll();

    // No restartLoading follows here, unlike in the level helper: the restore itself has to see to
    // it that the stored states are what the targets load and play.
    ASSERT_TRUE (host.restore (archive));
    const auto after = renderAll();

    for (std::size_t k = 0; k < std::size (levels); ++k)
    {
        SCOPED_TRACE (levels[k].what);
        float moved = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
            {
                ASSERT_EQ (after[k].getSample (ch, i), before[k].getSample (ch, i)) << "channel " << ch << " sample " << i;
                moved = std::max (moved, std::abs (between[k].getSample (ch, i) - before[k].getSample (ch, i)));
            }
        EXPECT_GT (moved, 0.0f); // the change was audible, so the equality means something
    }
}
// When a clip is in the modification's stage, the tree stored for the modification is that of the
// clip changed last. When the stages differ, as in the last case, the modification's own -20 is
// stored.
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
        // Taken once per case, so that both clips' times are offsets from the same instant and
        // their order doesn't depend on how fast the loop runs.
        const auto now = std::chrono::steady_clock::now();
        for (int k = 0; k < 2; ++k)
        {
            auto state = stateWith (*clips[k], k == 0 ? -25.0 : -27.0, c.playing);
            clips[k]->applyTargetState (state);
            LoudnessARATarget::TargetProtector::Lock lock (clips[k]->target);
            // Written after the state has been applied, so that this time is the one that counts.
            // The clip changed last gets two seconds, the other one: with lastChanged 0 the first
            // clip is ahead and its -25 is stored.
            lock->lastPersistentChange = now + std::chrono::seconds (k == c.lastChanged ? 2 : 1);
        }

        LoudnessARATestArchive archive;
        ASSERT_TRUE (host.store (archive));
        juce::MemoryInputStream input (archive.bytes.data(), archive.bytes.size(), false);
        const auto decoded = Controller::decodeArchive (input, nullptr);
        ASSERT_EQ (decoded.audioModifications.size(), 1u);
        const auto& stored = decoded.audioModifications[0].targetState;
        EXPECT_EQ (stored.stage, c.stored);
        // A frozen tree is preferred where there is one, so the same check serves the started and
        // the committed cases.
        const auto& tree = stored.frozenParameters.isValid() ? stored.frozenParameters : stored.parameters;
        EXPECT_DOUBLE_EQ (loudnessOf (tree), c.expected);
    }
}
TEST_F (DocumentArchiveTest, ASourceWithoutAPersistentIDIsNotStored)
{
    // The document refers to this object through its host reference, so the fixture keeps it alive
    // in its list.
    hostSources.push_back (std::make_unique<LoudnessARATestAudioSource>());
    auto& served = *hostSources.back();
    const ara::ARAAudioSourceProperties properties { sizeof (properties), "source", "", 48000, rate, 1, ara::kARAFalse };
    face().beginEditing (doc());
    const auto ref = face().createAudioSource (doc(), served.getHostRef(), &properties);
    face().endEditing (doc());
    ASSERT_NE (ref, nullptr);
    host.audioSourceRefs.push_back (ref);

    // Names the source explicitly, so its absence from the archive isn't due to the filter. The
    // modification list may be null because its count is 0.
    const ara::ARAStoreObjectsFilter filter { sizeof (filter), ara::kARATrue, 1, &ref, 0, nullptr };
    LoudnessARATestArchive archive;
    ASSERT_TRUE (host.store (archive, &filter));
    // 16 bytes are the header alone: no entry follows, and storing still succeeds.
    ASSERT_EQ (archive.bytes.size(), 16u);
    EXPECT_EQ (archive.bytes[8], 0u); // N, the number of source entries
}
} // namespace
} // namespace loudness_ara_document_archive_test
