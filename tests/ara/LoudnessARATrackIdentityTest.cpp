// A track's archive identity and the end-of-edit rebuilds: the tolerance of
// same geometry, the canonical order, the match score, and what a moved clip
// does to a stored track and to a frozen modification.
#include "ARALevelsFixture.h"

#include <limits>

namespace loudness_ara_track_identity_test
{
namespace
{
// Checks hand-built region descriptors directly, then tracks, clips and modifications made through
// the fixture. The object tests build from the bottom up: a source gives a modification, which a
// clip then places on a track. The track turns its clips into an archive identity, which is scored
// against altered copies of itself. The last test stores state on both track and modification,
// edits the clip, and reads back which of the two stored states followed.
constexpr double rate = 48000.0;
using Descriptor = LoudnessARARegionSequence::RegionDescriptor;

TEST (LoudnessARATrackIdentity, GeometryMatchesWithinItsTolerance)
{
    // NaN compares unequal even to itself, so the two identical NaN descriptors in the table must
    // not match.
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char* what;
        Descriptor a, b;
        bool matches;
    };
    // The second and third rows together rule out one fixed tolerance. A difference of 5e-9 on a
    // value of 100 matches, while the smaller difference of 2e-10 at zero does not, so the allowed
    // difference has to grow with the values compared.
    const Case cases[] = {
        { "equal", { "m", 0.0, 1.0, 100.0, 1.0, 0 }, { "m", 0.0, 1.0, 100.0, 1.0, 0 }, true },
        { "relative 5e-9 at 100", { "m", 0.0, 1.0, 100.0, 1.0, 0 }, { "m", 0.0, 1.0, 100.000000005, 1.0, 0 }, true },
        { "absolute 2e-10 at 0", { "m", 0.0, 1.0, 0.0, 1.0, 0 }, { "m", 2e-10, 1.0, 0.0, 1.0, 0 }, false },
        { "NaN", { "m", nan, 1.0, 0.0, 1.0, 0 }, { "m", nan, 1.0, 0.0, 1.0, 0 }, false },
        { "other modification", { "m", 0.0, 1.0, 0.0, 1.0, 0 }, { "n", 0.0, 1.0, 0.0, 1.0, 0 }, false },
        { "other flags", { "m", 0.0, 1.0, 0.0, 1.0, 0 }, { "m", 0.0, 1.0, 0.0, 1.0, 1 }, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.a.geometryMatches (c.b), c.matches) << c.what;
}

TEST (LoudnessARATrackIdentity, CanonicalOrderSortsByModificationFirst)
{
    LoudnessARARegionSequence::ArchiveIdentity identity;
    // The input is out of order in both keys. "ab" at 0.0 must land after "a" at 5.0 and 10.0, so
    // the ID outranks the time, and the two "a" regions must swap, so the playback start breaks
    // the tie.
    identity.regions = { { "b", 0.0, 1.0, 0.0, 1.0, 0 }, { "a", 0.0, 1.0, 10.0, 1.0, 0 },
                         { "ab", 0.0, 1.0, 0.0, 1.0, 0 }, { "a", 0.0, 1.0, 5.0, 1.0, 0 } };
    identity.canonicalize();

    std::vector<std::pair<std::string, double>> order;
    for (const auto& region : identity.regions)
        order.push_back ({ region.persistentID, region.startInPlaybackTime });
    EXPECT_EQ (order, (std::vector<std::pair<std::string, double>> { { "a", 5.0 }, { "a", 10.0 }, { "ab", 0.0 }, { "b", 0.0 } }));
}

TEST_F (ARALevelsTest, ATracksMatchScoreCountsNameAndOrderIndex)
{
    const auto source = addSource (makeDrumLoop (1, 48000, rate), rate);
    const auto ref = addTrack ("drums", 3);
    addClip (addModification (source), ref, { 1.0, 0.5, 0.0, 0.5 });
    auto* track = trackOf (ref);

    auto identity = track->createArchiveIdentity();
    // Guards the access to regions[0] further down.
    ASSERT_EQ (identity.regions.size(), 1u);

    struct Case
    {
        const char* name;
        int orderIndex;
        int score;
    };
    // A matching name is worth 2 and a matching order index 1, so "drums" at index 0 scores 2 and
    // beats "other" at index 3 with 1. A score of 0 still means that the regions matched.
    for (const auto& c : { Case { "drums", 3, 3 }, Case { "drums", 0, 2 }, Case { "other", 3, 1 }, Case { "other", 0, 0 } })
    {
        auto archived = identity;
        archived.name = c.name;
        archived.orderIndex = c.orderIndex;
        EXPECT_EQ (track->getArchiveMatchScore (archived), c.score) << c.name << " " << c.orderIndex;
    }

    // Name and order index still agree here. One second of difference in a region overrides both
    // and gives -1, not 0.
    auto moved = identity;
    moved.regions[0].startInPlaybackTime += 1.0;
    EXPECT_EQ (track->getArchiveMatchScore (moved), -1);

    // No clips, or a stretched clip: an empty identity that matches nothing.
    EXPECT_TRUE (trackOf (addTrack ("empty"))->createArchiveIdentity().regions.empty());
    const auto stretchedRef = addTrack ("stretched");
    addClip (addModification (source), stretchedRef,
             { 0.0, 1.0, 0.0, 0.5, "clip", ara::kARAPlaybackTransformationTimestretch });
    // Shows that the clip really is on the track, so the empty identity below comes from the
    // stretch and not from a clip that was never added.
    ASSERT_EQ (trackOf (stretchedRef)->getPlaybackRegions().size(), 1u);
    EXPECT_TRUE (trackOf (stretchedRef)->createArchiveIdentity().regions.empty());
    EXPECT_EQ (trackOf (stretchedRef)->getArchiveMatchScore (identity), -1);
}

TEST_F (ARALevelsTest, AnEditThatMovesAClipRebuildsTheStoredLevelsAbove)
{
    const auto source = addSource (makeDrumLoop (1, 48000, rate), rate);
    const auto modificationRef = addModification (source);
    auto* modification = modificationOf (modificationRef);
    const auto trackRef = addTrack ("track");
    const Placement placement { 0.0, 0.2, 0.1, 0.2 };
    auto* clip = addClip (modificationRef, trackRef, placement);
    auto* track = trackOf (trackRef);

    // The range is the clip's source span in samples: 0.1 s * 48000 = 4800, and (0.1 + 0.2) s *
    // 48000 = 14400. Because it agrees with the placement, the "unchanged" row has nothing to
    // bring up to date.
    storeFrozenState (*modification, { 4800, 14400 });
    track->restoreARATargetStage (ARA_TARGET_STAGE_STARTED, {});
    track->capturePersistentState();

    struct Case
    {
        const char* what;
        Placement placement;
        bool span;     // the modification's stored range follows
        bool identity; // the track's stored identity follows
    };
    // The rows build on each other, since the clip keeps the placement of the row before. The last
    // row therefore keeps the start at 1.0 and changes only the source start, from 0.1 to 0.3 s,
    // which gives samples 14400 to 24000.
    const Case cases[] = { { "unchanged", placement, false, false },
                           { "moved on the timeline", { 1.0, 0.2, 0.1, 0.2 }, false, true },
                           { "other source span", { 1.0, 0.2, 0.3, 0.2 }, true, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Cleared before the edit, so that a flag found set afterwards was set by this row.
        modification->loadStale = false;
        track->loadStale = false;
        const auto before = modification->createPersistentState().sourceRange;

        updateClip (clip, trackRef, c.placement);

        EXPECT_EQ (modification->loadStale.load(), c.span);
        EXPECT_EQ (modification->createPersistentState().sourceRange != before, c.span);
        EXPECT_EQ (track->loadStale.load(), c.identity);
        // Read again in every row: the stored start has to equal the clip's current one, whether
        // or not this edit changed it.
        const auto stored = track->createPersistentState().identity;
        ASSERT_EQ (stored.regions.size(), 1u);
        EXPECT_DOUBLE_EQ (stored.regions[0].startInPlaybackTime, c.placement.playStart);
    }
}
} // namespace
} // namespace loudness_ara_track_identity_test
