// What the engine's offline analysis data are doing (nothing held, opening,
// analysing, analysed, optimising, finished), plus three per-channel tables of
// value ranges, one range per loudness type: the source range between two
// percentiles, and the target distribution as bounds and as centre and width.
// A root base of the engine: every state change goes through the virtual
// setOptimizationState, which the engine overrides to notify its listeners.
//
// The state is an atomic read by any thread. The tables are guarded by the
// engine's timeline mutex: their mutable accessors and the writers below take
// the timeline lock as proof that it is held, so the parameter reactions, the
// file loading and the global-preset code never write them at the same time.
#pragma once

#include <array>
#include <atomic>
#include <mutex>
#include <vector>

#include "core/PluginProtector.h"
#include "core/LendingGate.h"
#include "core/PriorityInheritanceMutex.h"
#include "engine/LoudnessEnums.h"
#include "records/LoudnessTimeline.h"

class LoudnessOptimizationState
{
public:
    struct RangeCache
    {
        float min = LOUDNESS_MIN;
        float max = 0.0f;

        bool operator== (const RangeCache&) const = default;
    };

    using ChannelRanges = std::array<RangeCache, LOUDNESS_TYPE_COUNT>; // by LoudnessWindowType
    using RangeCacheTable = std::vector<ChannelRanges>;               // by channel
    using TimelineLock = PluginProtector<LoudnessEngineTimeline, true, GatedMutex<PriorityInheritanceMutex>>::Lock;

    LoudnessOptimizationState();
    virtual ~LoudnessOptimizationState();

    LoudnessOptimizationState (const LoudnessOptimizationState&) = delete;
    LoudnessOptimizationState& operator= (const LoudnessOptimizationState&) = delete;

    //==============================================================================
    virtual OptimizationState getOptimizationState() const;
    virtual void setOptimizationState (OptimizationState newState);
    virtual void startOpening();
    virtual void stopOpening();
    virtual void startAnalyzing();
    virtual void stopAnalyzing();
    virtual void clearAnalysis();
    virtual void startOptimizing();
    virtual void stopOptimizing();
    virtual void finishOptimizing();
    virtual void clearOptimization();

    // Stores the state and returns the one it replaced, in one atomic step, so an
    // owner that reports changes sees every change exactly once with its true
    // predecessor, whatever other threads do meanwhile.
    OptimizationState exchangeOptimizationState (OptimizationState newState);

    //==============================================================================
    // Store value into min (or max) of the entries that type and channel select:
    // channel -1 selects every channel (type 13: all twelve types); a channel >= 0
    // selects that channel's entry of a per-channel type and every channel's
    // entry of a linked type (type 13: each type so). A channel outside the table,
    // or a type other than 0-11 and 13, writes nothing. No lock of their own:
    // the table comes from a locked accessor.
    static void setRangeCacheMin (RangeCacheTable& table, float value, LoudnessWindowType type, int channel);
    static void setRangeCacheMax (RangeCacheTable& table, float value, LoudnessWindowType type, int channel);

    // The tables, reached only under the timeline lock.
    RangeCacheTable& getSourceRangeCache (TimelineLock& lock);
    RangeCacheTable& getDistributionRangeCache (TimelineLock& lock);
    RangeCacheTable& getDistributionLoudnessCache (TimelineLock& lock);
    const RangeCacheTable& getSourceRangeCache (const TimelineLock& lock) const;
    const RangeCacheTable& getDistributionRangeCache (const TimelineLock& lock) const;
    const RangeCacheTable& getDistributionLoudnessCache (const TimelineLock& lock) const;

    // Resizes all three tables; new channels get {-70, 0} for every type.
    void resizeRangeCaches (TimelineLock& lock, int channelCount);

    // The target distribution from its bounds or from its centre and width,
    // written into both distribution tables so that centre = (min + max) / 2 and
    // width = max - min always hold.
    void setDistributionRange (TimelineLock& lock, float minimum, float maximum, LoudnessWindowType type, int channel);
    void setDistributionLoudness (TimelineLock& lock, float centre, float width, LoudnessWindowType type, int channel);

    // The source range of the selected entries (see setRangeCacheMin).
    void setSourceRange (TimelineLock& lock, float lower, float upper, LoudnessWindowType type, int channel);

    // The union of a type's source ranges over channels 0 ... channelCount - 1
    // (channel 0 only for a linked type), starting from {20, -70}; a channel
    // beyond the table counts as {-70, 0}.
    RangeCache getSourceRangeUnion (const TimelineLock& lock, LoudnessWindowType type, int channelCount) const;

private:
    std::atomic<int> state { OPTIMIZATION_STATE_CLEARED };
    RangeCacheTable sourceRangeCache;
    RangeCacheTable distributionRangeCache;
    RangeCacheTable distributionLoudnessCache;
};
