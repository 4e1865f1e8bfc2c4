// What identifies a track in the document archive. ARA gives audio sources and
// modifications persistent IDs but not region sequences, so a track is known by
// its name, its order index and the exact placement of its playback regions,
// each named by the persistent ID of the modification it plays. The track
// target takes the identity when it captures its state, the store compares it
// again, the archive carries it, and a restore matches it against the host's
// tracks. LoudnessARARegionSequence knows these as RegionDescriptor and
// ArchiveIdentity.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct LoudnessARARegionDescriptor
{
    std::string persistentID; // of the modification the region plays; never empty when valid
    double startInModificationTime = 0.0;    // seconds
    double durationInModificationTime = 0.0; // seconds, above 0
    double startInPlaybackTime = 0.0;        // seconds
    double durationInPlaybackTime = 0.0;     // seconds, above 0
    std::int32_t transformationFlags = 0;    // ARA playback transformation flags; 0 when valid

    // A descriptor an identity may hold: an ID, finite starts, finite durations
    // above 0 (positive subnormals pass) and no transformation.
    bool isValid() const noexcept;

    // Same ID byte for byte, each of the four times within 1e-10 relative (1e-10
    // absolute below magnitude 1), same flags. A NaN never matches.
    bool geometryMatches (const LoudnessARARegionDescriptor& other) const noexcept;

    // The canonical order: persistentID as unsigned bytes (a prefix first), then
    // playback start and duration, modification start and duration, flags.
    static bool canonicalLess (const LoudnessARARegionDescriptor& a, const LoudnessARARegionDescriptor& b) noexcept;
};

struct LoudnessARAArchiveIdentity
{
    std::string name;                                // empty when the host gave none
    std::vector<LoudnessARARegionDescriptor> regions; // canonical order; empty: the empty identity
    std::int32_t orderIndex = 0;

    // Sorts the regions into canonical order (equal regions are interchangeable).
    void canonicalize();
};
