/*
 * Checks the bookkeeping of LoudnessOptimizationState without a running engine. One part walks its
 * state through the operations and watches which changes pass through the virtual setter. The
 * others write ranges into tables indexed by channel and then by loudness type, and compare the
 * cells that changed. The table-writing functions are static and work on a bare table, while the
 * caches owned by a state object are reached only with a lock on a timeline, so those tests create
 * a timeline just to hold its lock. The caches have to be resized before ranges are stored in
 * them.
 */
#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "engine/LoudnessOptimizationState.h"

namespace loudness_optimization_state_test
{
namespace
{
using State = LoudnessOptimizationState;
using Table = State::RangeCacheTable;
using Timeline = PluginProtector<LoudnessEngineTimeline, true, GatedMutex<PriorityInheritanceMutex>>;

// Records every state the operations hand to the virtual setter, as the engine's
// notifying override sees them.
class RecordingState : public LoudnessOptimizationState
{
public:
    // Forwards to the base setter, which does the actual change, so getOptimizationState keeps
    // working in the tests. An operation that changed the state without going through this virtual
    // call would leave no entry in changes.
    void setOptimizationState (OptimizationState newState) override
    {
        // Has to be read before the base setter runs, because afterwards the old state is gone.
        const auto old = getOptimizationState();
        LoudnessOptimizationState::setOptimizationState (newState);
        changes.emplace_back (old, newState);
    }

    // Pairs of (old, new) in call order. A call that sets the state already held is recorded too.
    std::vector<std::pair<OptimizationState, OptimizationState>> changes;
};

Table makeTable (int channels)
{
    // The parentheses select the constructor that takes a number of rows, so each channel's row
    // starts with default ranges.
    return Table ((size_t) channels);
}

// A cell of a table: (channel, type).
struct Cell
{
    int channel, type;
    bool operator== (const Cell&) const = default;
};

// The cells that differ from a fresh table.
std::vector<Cell> changedCells (const Table& table)
{
    // Cells are gathered channel by channel and by rising type within a channel. Expected lists
    // must use the same order, because vectors compare element by element.
    std::vector<Cell> cells;
    for (int c = 0; c < (int) table.size(); ++c)
        for (int t = 0; t < LOUDNESS_TYPE_COUNT; ++t)
            if (! (table[(size_t) c][(size_t) t] == State::RangeCache {}))
                cells.push_back ({ c, t });
    return cells;
}
} // namespace

// The cases share one object and run in table order, so each operation starts from the state the
// previous one left. For example, stopOptimizing follows clearOptimization and is called when the
// state is already ANALYZED; it must still make one setter call, with ANALYZED as both old and new
// state.
TEST (LoudnessOptimizationState, EveryOperationSetsItsStateThroughTheVirtualSetter)
{
    RecordingState state;
    EXPECT_EQ (state.getOptimizationState(), OPTIMIZATION_STATE_CLEARED);

    struct Case
    {
        const char* name;
        std::function<void (LoudnessOptimizationState&)> operation;
        OptimizationState result;
    };
    const Case cases[] = {
        { "startOpening", [] (State& s) { s.startOpening(); }, OPTIMIZATION_STATE_OPENING },
        { "stopOpening", [] (State& s) { s.stopOpening(); }, OPTIMIZATION_STATE_CLEARED },
        { "startAnalyzing", [] (State& s) { s.startAnalyzing(); }, OPTIMIZATION_STATE_ANALYZING },
        { "stopAnalyzing", [] (State& s) { s.stopAnalyzing(); }, OPTIMIZATION_STATE_ANALYZED },
        { "startOptimizing", [] (State& s) { s.startOptimizing(); }, OPTIMIZATION_STATE_OPTIMIZING },
        { "finishOptimizing", [] (State& s) { s.finishOptimizing(); }, OPTIMIZATION_STATE_FINISHED },
        { "clearOptimization", [] (State& s) { s.clearOptimization(); }, OPTIMIZATION_STATE_ANALYZED },
        { "stopOptimizing", [] (State& s) { s.stopOptimizing(); }, OPTIMIZATION_STATE_ANALYZED },
        { "clearAnalysis", [] (State& s) { s.clearAnalysis(); }, OPTIMIZATION_STATE_CLEARED },
    };

    for (const auto& k : cases)
    {
        const auto before = state.getOptimizationState();
        state.changes.clear();
        k.operation (state);

        EXPECT_EQ (state.getOptimizationState(), k.result) << k.name;
        // Stops the test here if nothing was recorded, since the next lines read changes[0].
        ASSERT_EQ (state.changes.size(), 1u) << k.name;
        EXPECT_EQ (state.changes[0].first, before) << k.name;
        EXPECT_EQ (state.changes[0].second, k.result) << k.name;
    }
}

// Checks which cells a write reaches for a given type and channel. Channel -1 means all rows. A
// linked type is written to every row whichever channel is named, while a per-channel type needs
// an existing row.
TEST (LoudnessOptimizationState, RangeCacheWritesSelectTheirEntries)
{
    struct Case
    {
        const char* name;
        bool writeMin;
        LoudnessWindowType type;
        int channel;
        // The complete set of cells that may differ afterwards, so an extra write fails the case
        // just as a missing one does.
        std::vector<Cell> changed;
    };

    // Expected lists for a two-channel table. allOfChannel0 holds every type of channel 0 plus the
    // linked types of channel 1, because a linked write made for channel 0 also lands in the other
    // row.
    std::vector<Cell> everything, linkedBoth, allOfChannel0;
    for (int c = 0; c < 2; ++c)
        for (int t = 0; t < LOUDNESS_TYPE_COUNT; ++t)
        {
            everything.push_back ({ c, t });
            if (isLinkedLoudnessType (t))
                linkedBoth.push_back ({ c, t });
            if (isLinkedLoudnessType (t) || c == 0)
                allOfChannel0.push_back ({ c, t });
        }

    // Channel 2 lies outside the two rows. With all types selected, the per-channel types are
    // dropped there but the linked ones still fill rows 0 and 1. The type numbers 12 and 14 match
    // no column and must leave the table as it was.
    const Case cases[] = {
        { "all types, all channels", true, LOUDNESS_TYPE_ALL, -1, everything },
        { "one per-channel type, one channel", false, LOUDNESS_TYPE_MOMENTARY, 1, { { 1, 0 } } },
        { "one linked type, one channel", false, LOUDNESS_TYPE_MOMENTARY_LINKED, 1, { { 0, 5 }, { 1, 5 } } },
        { "one type, all channels", true, LOUDNESS_TYPE_INTEGRATED, -1, { { 0, 10 }, { 1, 10 } } },
        { "all types, channel 0", true, LOUDNESS_TYPE_ALL, 0, allOfChannel0 },
        { "linked types reach past a missing channel", true, LOUDNESS_TYPE_ALL, 2, linkedBoth },
        { "per-channel type beyond the table", true, LOUDNESS_TYPE_RMS, 2, {} },
        { "channel below -1", true, LOUDNESS_TYPE_RMS, -2, {} },
        { "no type", true, (LoudnessWindowType) 12, -1, {} },
        { "no type, one channel", false, (LoudnessWindowType) 14, 0, {} },
    };

    for (const auto& k : cases)
    {
        Table table = makeTable (2);
        if (k.writeMin)
            State::setRangeCacheMin (table, -30.0f, k.type, k.channel);
        else
            State::setRangeCacheMax (table, -10.0f, k.type, k.channel);

        EXPECT_EQ (changedCells (table), k.changed) << k.name;
        for (const auto& cell : k.changed)
        {
            const auto& entry = table[(size_t) cell.channel][(size_t) cell.type];
            // Writing one bound must leave the other at its default, which is LOUDNESS_MIN for min
            // and 0 for max.
            EXPECT_EQ (entry.min, k.writeMin ? -30.0f : LOUDNESS_MIN) << k.name;
            EXPECT_EQ (entry.max, k.writeMin ? 0.0f : -10.0f) << k.name;
        }
    }

    // A table without rows stays that way: neither the all-channels write nor a linked type may
    // add a row.
    Table empty;
    State::setRangeCacheMin (empty, -30.0f, LOUDNESS_TYPE_ALL, -1);
    State::setRangeCacheMin (empty, -30.0f, LOUDNESS_TYPE_MOMENTARY_LINKED, 0);
    EXPECT_TRUE (empty.empty());
}

TEST (LoudnessOptimizationState, TablesGrowWithDefaultsAndKeepTheDistributionInvariant)
{
    State state;
    Timeline timeline;
    // Held to the end of the test, since the cache accessors below take it as an argument.
    Timeline::Lock lock (timeline);

    // Grows from one row to two with a write in between, so row 0 must keep its -40 while row 1
    // appears with defaults.
    state.resizeRangeCaches (lock, 1);
    State::setRangeCacheMin (state.getSourceRangeCache (lock), -40.0f, LOUDNESS_TYPE_ALL, -1);
    state.resizeRangeCaches (lock, 2);

    const auto& source = state.getSourceRangeCache (lock);
    ASSERT_EQ (source.size(), 2u);
    for (int t = 0; t < LOUDNESS_TYPE_COUNT; ++t)
    {
        EXPECT_EQ (source[0][(size_t) t].min, -40.0f);
        EXPECT_EQ (source[1][(size_t) t], State::RangeCache {});
    }
    EXPECT_EQ (state.getDistributionRangeCache (lock).size(), 2u);
    EXPECT_EQ (state.getDistributionLoudnessCache (lock).size(), 2u);

    struct Case
    {
        // Selects what a and b mean: lower and upper bound when true, centre and width when false.
        bool fromBounds;
        float a, b;
        float lo, hi, centre, width;
    };
    // Both setters must leave the two caches in agreement. Bounds -30 and -10 give centre (-30 -
    // 10) / 2 = -20 and width 20; centre -23 with width 8 gives -23 - 4 = -27 and -23 + 4 = -19.
    const Case cases[] = {
        { true, -30.0f, -10.0f, -30.0f, -10.0f, -20.0f, 20.0f },
        { false, -23.0f, 8.0f, -27.0f, -19.0f, -23.0f, 8.0f },
    };
    for (const auto& k : cases)
    {
        if (k.fromBounds)
            state.setDistributionRange (lock, k.a, k.b, LOUDNESS_TYPE_SHORT_TERM, -1);
        else
            state.setDistributionLoudness (lock, k.a, k.b, LOUDNESS_TYPE_SHORT_TERM, -1);

        for (int c = 0; c < 2; ++c)
        {
            const auto& range = state.getDistributionRangeCache (lock)[(size_t) c][LOUDNESS_TYPE_SHORT_TERM];
            // This cache reuses the range type for other quantities: min holds the centre and max
            // holds the width.
            const auto& loudness = state.getDistributionLoudnessCache (lock)[(size_t) c][LOUDNESS_TYPE_SHORT_TERM];
            EXPECT_FLOAT_EQ (range.min, k.lo);
            EXPECT_FLOAT_EQ (range.max, k.hi);
            EXPECT_FLOAT_EQ (loudness.min, k.centre);
            EXPECT_FLOAT_EQ (loudness.max, k.width);
        }
    }

    state.resizeRangeCaches (lock, 0);
    EXPECT_TRUE (state.getSourceRangeCache (lock).empty());
}

// The union takes the lowest min and the highest max over the first given number of channels.
// Channels 0 and 1 overlap without either containing the other, so a result of -30 to -5 needs one
// bound from each.
TEST (LoudnessOptimizationState, SourceRangeUnionSpansTheChannels)
{
    State state;
    Timeline timeline;
    Timeline::Lock lock (timeline);
    state.resizeRangeCaches (lock, 2);
    state.setSourceRange (lock, -30.0f, -10.0f, LOUDNESS_TYPE_MOMENTARY, 0);
    state.setSourceRange (lock, -25.0f, -5.0f, LOUDNESS_TYPE_MOMENTARY, 1);
    state.setSourceRange (lock, -33.0f, -12.0f, LOUDNESS_TYPE_MOMENTARY_LINKED, 0);

    struct Case
    {
        LoudnessWindowType type;
        int channels;
        float min, max;
    };
    // With no channels the result is inverted, min 20 above max -70, so a caller can't take it for
    // a usable range.
    const Case cases[] = {
        { LOUDNESS_TYPE_MOMENTARY, 2, -30.0f, -5.0f },
        { LOUDNESS_TYPE_MOMENTARY, 1, -30.0f, -10.0f },
        { LOUDNESS_TYPE_MOMENTARY, 3, -70.0f, 0.0f },         // a third channel counts as {-70, 0}
        { LOUDNESS_TYPE_MOMENTARY_LINKED, 2, -33.0f, -12.0f }, // channel 0 only
        { LOUDNESS_TYPE_MOMENTARY, 0, 20.0f, -70.0f },         // nothing: the seed
    };
    for (const auto& k : cases)
    {
        const auto range = state.getSourceRangeUnion (lock, k.type, k.channels);
        EXPECT_EQ (range.min, k.min) << k.type << "/" << k.channels;
        EXPECT_EQ (range.max, k.max) << k.type << "/" << k.channels;
    }
}
} // namespace loudness_optimization_state_test
