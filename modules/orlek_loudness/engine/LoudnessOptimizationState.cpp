/*
 * Holds the analysis state in one atomic and the range tables behind the timeline lock. The named
 * transitions all end in the virtual setOptimizationState, so an override sees each of them. Range
 * writes run from the public setters through setRangeCacheMin and setRangeCacheMax into write and
 * writeType, which choose the entries, while a pointer to member chooses between min and max. The
 * two distribution tables describe one target in two forms and have to be written together; in
 * distributionLoudnessCache min holds the centre and max the width.
 */
#include "LoudnessOptimizationState.h"

#include <algorithm>
#include <cassert>

namespace
{
using Table = LoudnessOptimizationState::RangeCacheTable;
using RangeField = float LoudnessOptimizationState::RangeCache::*;

// A type has to pass this test before it may index a ChannelRanges. LOUDNESS_TYPE_ALL does not
// pass and is handled separately.
bool isCacheType (int type) noexcept { return type >= 0 && type < LOUDNESS_TYPE_COUNT; }

// A linked type has one value for all channels, so every channel's copy is written.
void writeType (Table& table, float value, int type, int channel, RangeField field)
{
    // The channel plays no part for a linked type. Keeping the copies equal is what lets
    // getSourceRangeUnion read channel 0 alone.
    if (isLinkedLoudnessType (type))
    {
        for (auto& ranges : table)
            ranges[(std::size_t) type].*field = value;
    }
    else if (channel < (int) table.size())
    {
        // Negative channels were turned away in write, so the upper bound is the only test needed
        // before the cast.
        table[(std::size_t) channel][(std::size_t) type].*field = value;
    }
}

void write (Table& table, float value, LoudnessWindowType type, int channel, RangeField field)
{
    if (channel == -1)
    {
        // Every row is written anyway, so linked and per-channel types need no distinction here.
        // An unknown type matches no t and changes nothing.
        for (auto& ranges : table)
            for (int t = 0; t < LOUDNESS_TYPE_COUNT; ++t)
                if (type == LOUDNESS_TYPE_ALL || type == t)
                    ranges[(std::size_t) t].*field = value;
        return;
    }

    // Only -1 means all channels. Any other negative number would pass the upper bound test in
    // writeType and index outside the table.
    if (channel < 0)
        return;

    // For LOUDNESS_TYPE_ALL each type is sent through writeType by itself. With three rows and
    // channel 1, per-channel types change in row 1 only, linked types in all three.
    if (isCacheType (type))
        writeType (table, value, type, channel, field);
    else if (type == LOUDNESS_TYPE_ALL)
        for (const auto t : EnumLoudnessTypes)
            writeType (table, value, t, channel, field);
}

// The assert vanishes when NDEBUG is defined, which is why the parameter may be unused. It checks
// that the lock is held, not which timeline it belongs to.
void checkLocked ([[maybe_unused]] const LoudnessOptimizationState::TimelineLock& lock)
{
    assert (lock.ownsLock());
}
} // namespace

LoudnessOptimizationState::LoudnessOptimizationState() = default;
LoudnessOptimizationState::~LoudnessOptimizationState() = default;

//==============================================================================
OptimizationState LoudnessOptimizationState::getOptimizationState() const
{
    // This is a snapshot, as another thread may change the state right after the load.
    return static_cast<OptimizationState> (state.load());
}

void LoudnessOptimizationState::setOptimizationState (OptimizationState newState)
{
    exchangeOptimizationState (newState);
}

// Not virtual and free of calls to setOptimizationState, so an override of that function can use
// it without recursing.
OptimizationState LoudnessOptimizationState::exchangeOptimizationState (OptimizationState newState)
{
    // With a separate load and store, two threads could both read the same predecessor and one
    // change would go unreported.
    return static_cast<OptimizationState> (state.exchange (newState));
}

// None of these transitions checks the present state; calling them in a sensible order is up to
// the caller.
void LoudnessOptimizationState::startOpening() { setOptimizationState (OPTIMIZATION_STATE_OPENING); }
void LoudnessOptimizationState::stopOpening() { setOptimizationState (OPTIMIZATION_STATE_CLEARED); }
void LoudnessOptimizationState::startAnalyzing() { setOptimizationState (OPTIMIZATION_STATE_ANALYZING); }
void LoudnessOptimizationState::stopAnalyzing() { setOptimizationState (OPTIMIZATION_STATE_ANALYZED); }
void LoudnessOptimizationState::clearAnalysis() { setOptimizationState (OPTIMIZATION_STATE_CLEARED); }
void LoudnessOptimizationState::startOptimizing() { setOptimizationState (OPTIMIZATION_STATE_OPTIMIZING); }
// Stopping or clearing an optimization falls back to analyzed, not to cleared, so the state still
// says that an analysis is held.
void LoudnessOptimizationState::stopOptimizing() { setOptimizationState (OPTIMIZATION_STATE_ANALYZED); }
void LoudnessOptimizationState::finishOptimizing() { setOptimizationState (OPTIMIZATION_STATE_FINISHED); }
void LoudnessOptimizationState::clearOptimization() { setOptimizationState (OPTIMIZATION_STATE_ANALYZED); }

//==============================================================================
void LoudnessOptimizationState::setRangeCacheMin (RangeCacheTable& table, float value, LoudnessWindowType type,
                                                  int channel)
{
    write (table, value, type, channel, &RangeCache::min);
}

void LoudnessOptimizationState::setRangeCacheMax (RangeCacheTable& table, float value, LoudnessWindowType type,
                                                  int channel)
{
    write (table, value, type, channel, &RangeCache::max);
}

// Use the returned reference only while the lock is held. References to single rows also end at
// resizeRangeCaches, which may move the vector's storage.
LoudnessOptimizationState::RangeCacheTable& LoudnessOptimizationState::getSourceRangeCache (TimelineLock& lock)
{
    checkLocked (lock);
    return sourceRangeCache;
}

LoudnessOptimizationState::RangeCacheTable& LoudnessOptimizationState::getDistributionRangeCache (TimelineLock& lock)
{
    checkLocked (lock);
    return distributionRangeCache;
}

LoudnessOptimizationState::RangeCacheTable& LoudnessOptimizationState::getDistributionLoudnessCache (TimelineLock& lock)
{
    checkLocked (lock);
    return distributionLoudnessCache;
}

// A const lock can only reach these overloads, so it gives read access even on a non-const object.
const LoudnessOptimizationState::RangeCacheTable&
    LoudnessOptimizationState::getSourceRangeCache (const TimelineLock& lock) const
{
    checkLocked (lock);
    return sourceRangeCache;
}

const LoudnessOptimizationState::RangeCacheTable&
    LoudnessOptimizationState::getDistributionRangeCache (const TimelineLock& lock) const
{
    checkLocked (lock);
    return distributionRangeCache;
}

const LoudnessOptimizationState::RangeCacheTable&
    LoudnessOptimizationState::getDistributionLoudnessCache (const TimelineLock& lock) const
{
    checkLocked (lock);
    return distributionLoudnessCache;
}

void LoudnessOptimizationState::resizeRangeCaches (TimelineLock& lock, int channelCount)
{
    checkLocked (lock);
    // A negative count would turn into a huge size in the cast, so it becomes 0 and empties the
    // tables.
    const auto count = (std::size_t) std::max (channelCount, 0);
    const ChannelRanges fresh {}; // every type {-70, 0}

    // Rows that remain keep their values; rows past the new count are dropped. The tables stay
    // equally long, so a channel is inside all of them or none.
    for (auto* table : { &sourceRangeCache, &distributionRangeCache, &distributionLoudnessCache })
        table->resize (count, fresh);
}

void LoudnessOptimizationState::setDistributionRange (TimelineLock& lock, float minimum, float maximum,
                                                      LoudnessWindowType type, int channel)
{
    checkLocked (lock);
    setRangeCacheMin (distributionRangeCache, minimum, type, channel);
    setRangeCacheMax (distributionRangeCache, maximum, type, channel);
    // Bounds of -30 and -20 are stored here as centre -25 and width 10. Bounds in reverse order
    // are not swapped and give a negative width.
    setRangeCacheMin (distributionLoudnessCache, (minimum + maximum) * 0.5f, type, channel);
    setRangeCacheMax (distributionLoudnessCache, maximum - minimum, type, channel);
}

void LoudnessOptimizationState::setDistributionLoudness (TimelineLock& lock, float centre, float width,
                                                         LoudnessWindowType type, int channel)
{
    checkLocked (lock);
    // The reverse conversion: centre -24 and width 8 give the bounds -28 and -20.
    setRangeCacheMin (distributionRangeCache, centre - width * 0.5f, type, channel);
    setRangeCacheMax (distributionRangeCache, centre + width * 0.5f, type, channel);
    setRangeCacheMin (distributionLoudnessCache, centre, type, channel);
    setRangeCacheMax (distributionLoudnessCache, width, type, channel);
}

void LoudnessOptimizationState::setSourceRange (TimelineLock& lock, float lower, float upper, LoudnessWindowType type,
                                                int channel)
{
    checkLocked (lock);
    setRangeCacheMin (sourceRangeCache, lower, type, channel);
    setRangeCacheMax (sourceRangeCache, upper, type, channel);
}

LoudnessOptimizationState::RangeCache LoudnessOptimizationState::getSourceRangeUnion (const TimelineLock& lock,
                                                                                      LoudnessWindowType type,
                                                                                      int channelCount) const
{
    checkLocked (lock);
    // An inverted range, so that the first channel replaces both ends. With an unknown type or no
    // channels it is returned as it is, recognisable by min being above max.
    RangeCache result { 20.0f, LOUDNESS_MIN };
    if (! isCacheType (type))
        return result;

    // A linked type reads row 0 even when channelCount is 0.
    const int channels = isLinkedLoudnessType (type) ? 1 : channelCount;
    for (int c = 0; c < channels; ++c)
    {
        // Rows {-40, -12} and {-35, -8} join to {-40, -8}. If the second row does not exist, its
        // default widens the result to {-70, 0}.
        const RangeCache range = c < (int) sourceRangeCache.size() ? sourceRangeCache[(std::size_t) c][(std::size_t) type]
                                                                   : RangeCache {};
        result.min = std::min (result.min, range.min);
        result.max = std::max (result.max, range.max);
    }

    return result;
}
