/*
 * Checks, compares and orders the region placements that identify a track. isValid tests one
 * descriptor alone, geometryMatches compares two with a tolerance on the times, and canonicalLess
 * compares exactly so that canonicalize can sort by it.
 */
#include "ara/LoudnessARAArchiveIdentity.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>

namespace
{
// The tolerance grows with the larger magnitude but never drops below 1e-10. At 1000 seconds it is
// 1e-7, so 1000 and 1000.00000005 match; at 0 and 5e-11 the floor of 1.0 applies and they match
// too.
bool closeEnough (double a, double b) noexcept
{
    // NaN fails the comparison by itself.
    return std::abs (a - b) <= 1e-10 * std::max ({ 1.0, std::abs (a), std::abs (b) });
}

bool isStart (double value) noexcept { return std::isfinite (value); }
bool isDuration (double value) noexcept { return std::isfinite (value) && value > 0.0; }
} // namespace

bool LoudnessARARegionDescriptor::isValid() const noexcept
{
    return ! persistentID.empty() && isStart (startInModificationTime) && isDuration (durationInModificationTime)
           && isStart (startInPlaybackTime) && isDuration (durationInPlaybackTime) && transformationFlags == 0;
}

bool LoudnessARARegionDescriptor::geometryMatches (const LoudnessARARegionDescriptor& other) const noexcept
{
    return persistentID == other.persistentID && closeEnough (startInModificationTime, other.startInModificationTime)
           && closeEnough (durationInModificationTime, other.durationInModificationTime)
           && closeEnough (startInPlaybackTime, other.startInPlaybackTime)
           && closeEnough (durationInPlaybackTime, other.durationInPlaybackTime)
           && transformationFlags == other.transformationFlags;
}

bool LoudnessARARegionDescriptor::canonicalLess (const LoudnessARARegionDescriptor& a,
                                                 const LoudnessARARegionDescriptor& b) noexcept
{
    // std::string compares its chars through char_traits<char>::compare, which
    // is memcmp: unsigned bytes, the shorter string first when it is a prefix.
    if (const int c = a.persistentID.compare (b.persistentID); c != 0)
        return c < 0;

    // Times are compared exactly here: closeness within a tolerance is not transitive, so it could
    // not give std::sort a consistent order.
    return std::tie (a.startInPlaybackTime, a.durationInPlaybackTime, a.startInModificationTime,
                     a.durationInModificationTime, a.transformationFlags)
           < std::tie (b.startInPlaybackTime, b.durationInPlaybackTime, b.startInModificationTime,
                       b.durationInModificationTime, b.transformationFlags);
}

void LoudnessARAArchiveIdentity::canonicalize()
{
    // A NaN time would break the strict weak ordering that std::sort requires; descriptors that
    // pass isValid hold none.
    std::sort (regions.begin(), regions.end(), LoudnessARARegionDescriptor::canonicalLess);
}
