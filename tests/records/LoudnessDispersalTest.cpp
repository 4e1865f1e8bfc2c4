// The dispersal queues with a hand-driven clock ("now" in samples), 480-sample
// blocks, and the per-block code played by the tests: enqueue a block's tasks,
// then advance the time base by one block.
#include <gtest/gtest.h>

#include "AllocationCount.h"
#include "LoudnessHistoryTestSupport.h"

namespace loudness_dispersal_test
{
using namespace historytest;

namespace
{
// Addresses channel 0, momentary, source signal: the same slot that sourceRing reads back, so a
// test can follow a queued value into the history.
UpdateLoudnessTask sourceTask (float value)
{
    return { 0, LOUDNESS_TYPE_MOMENTARY, value, MEASUREMENT_TYPE_SOURCE, -inf };
}

const LoudnessHistoryChannels::Channel& sourceRing (HistoryRig& rig)
{
    return rig.history.getMeasurementHistory (MEASUREMENT_TYPE_SOURCE, LOUDNESS_TYPE_MOMENTARY).channels[0];
}
} // namespace

TEST (LoudnessDispersal, ABurstIsAppliedAsTheClockPassesEachBlocksStamp)
{
    HistoryRig rig;
    rig.reset();
    auto& queue = rig.history.getLoudnessDispersal();
    auto& deltas = rig.history.getDeltaDispersal();
    ASSERT_EQ (queue.getBlockAdvance(), 480.0);

    // Ten blocks processed at once, at clock time 0.
    for (int block = 0; block < 10; ++block)
    {
        // The value encodes the block number, which lets the newest value in the history tell
        // which block was applied last.
        queue.enqueue (rig.now, sourceTask ((float) -block), false);
        queue.enqueue (rig.now, { 0, LOUDNESS_TYPE_MOMENTARY, -40.0f, MEASUREMENT_TYPE_TARGET, -inf }, false);
        deltas.enqueue (rig.now, { 0, LOUDNESS_TYPE_MOMENTARY, 1.0f, 2.0f }, false);
        // Each queue keeps its own time base, so both must move on by 480 after a block or their
        // stamps would drift apart.
        queue.advanceTimeBase();
        deltas.advanceTimeBase();
    }

    ASSERT_EQ (queue.size(), 20u);
    // Two entries share each stamp, hence i / 2: entries 6 and 7 belong to block 3 and carry 1440.
    for (size_t i = 0; i < queue.size(); ++i)
        EXPECT_EQ (queue.getQueue()[i].time, 480.0 * (double) (i / 2));

    struct Step
    {
        double now;
        std::int64_t applied; // blocks applied so far
    };
    // A block is due once the clock reaches its stamp: 479 is still short of block 1, 480 includes
    // it, and 2000 covers the stamps 0, 480, 960, 1440 and 1920, so five blocks.
    const Step steps[] = { { 0.0, 1 }, { 479.0, 1 }, { 480.0, 2 }, { 2000.0, 5 }, { 4320.0, 10 }, { 1e9, 10 } };

    for (const auto& s : steps)
    {
        rig.now = s.now;
        rig.history.disperse();
        EXPECT_EQ (sourceRing (rig).sampleCount, s.applied) << "at " << s.now;
        EXPECT_EQ (sourceRing (rig).values.back(), (float) -(s.applied - 1));
        EXPECT_EQ (rig.history.getTargetDeltaHistory().channels[0].sampleCount, s.applied);
        EXPECT_EQ (queue.size(), (size_t) (10 - s.applied) * 2);
    }

    // Processing that has fallen more than a block behind the clock stamps with now.
    queue.enqueue (1e9, sourceTask (-5.0f), false);
    // After ten advances the time base stands at 4800, far behind 1e9, so the stamp comes from the
    // clock instead.
    EXPECT_EQ (queue.getQueue().back().time, 1e9);
}

TEST (LoudnessDispersal, AFullQueueIsDroppedInRealTimeAndAppliedOffline)
{
    for (const bool offline : { false, true })
    {
        HistoryRig rig;
        rig.reset();
        auto& queue = rig.history.getLoudnessDispersal();

        const auto capacity = LoudnessDispersal<UpdateLoudnessTask>::queueCapacity;
        for (size_t i = 0; i < capacity; ++i)
        {
            queue.enqueue (0.0, sourceTask (-20.0f), offline);
            queue.advanceTimeBase();
        }
        ASSERT_TRUE (queue.full());

        queue.enqueue (1234.0, sourceTask (-10.0f), offline);

        // The overflowing enqueue empties the queue, restarts the time base at its own clock time
        // and then queues its task, so one entry remains.
        EXPECT_EQ (queue.size(), 1u);
        EXPECT_EQ (queue.getTimeBase(), 1234.0);
        // Offline, the count equals the capacity and not one more, because the task that triggered
        // the overflow is itself still waiting.
        EXPECT_EQ (sourceRing (rig).sampleCount, offline ? (std::int64_t) capacity : 0) << "offline " << offline;
    }
}

TEST (LoudnessDispersal, ExportHoldsDispersalAndItsFlushAppliesEverything)
{
    HistoryRig rig;
    rig.reset();
    auto& queue = rig.history.getLoudnessDispersal();
    auto& deltas = rig.history.getDeltaDispersal();

    for (int block = 0; block < 4; ++block)
    {
        queue.enqueue (0.0, sourceTask (-30.0f), true);
        deltas.enqueue (0.0, { 0, LOUDNESS_TYPE_MOMENTARY, 1.0f, 2.0f }, true);
        queue.advanceTimeBase();
        deltas.advanceTimeBase();
    }

    rig.exporting = true;
    // By this clock time all four stamps, 0 to 1440, are long due, so it is the export flag that
    // holds the entries back.
    rig.now = 1e6;
    rig.history.disperse();
    EXPECT_EQ (queue.size(), 4u);
    EXPECT_EQ (sourceRing (rig).sampleCount, 0);

    // Called while exporting is still set, which shows that the flush is not held back as disperse
    // is.
    rig.history.flushDispersal (rig.now);
    rig.exporting = false;

    EXPECT_TRUE (queue.empty());
    EXPECT_TRUE (deltas.empty());
    EXPECT_EQ (queue.getTimeBase(), 1e6);
    EXPECT_EQ (deltas.getTimeBase(), 1e6);
    EXPECT_EQ (sourceRing (rig).sampleCount, 4);
    EXPECT_EQ (rig.history.getOutputDeltaHistory().channels[0].sampleCount, 4);
}

TEST (LoudnessDispersal, FlushWithoutApplyingOnlyRestartsTheTimeBase)
{
    HistoryRig rig;
    rig.reset();
    auto& queue = rig.history.getLoudnessDispersal();
    queue.enqueue (0.0, sourceTask (-30.0f), false);
    queue.advanceTimeBase();

    queue.flush (96000.0, false);
    EXPECT_TRUE (queue.empty());
    EXPECT_EQ (queue.getTimeBase(), 96000.0);
    EXPECT_EQ (sourceRing (rig).sampleCount, 0);

    // A history reset drops queued entries but keeps the time base.
    queue.enqueue (96000.0, sourceTask (-30.0f), false);
    rig.reset (false, false);
    EXPECT_TRUE (queue.empty());
    EXPECT_EQ (queue.getTimeBase(), 96000.0);
}

TEST (LoudnessDispersal, BlockPathAllocatesNothingAfterAReset)
{
    if (! testsupport::AllocationCount::available)
        GTEST_SKIP() << testsupport::AllocationCount::unavailableReason;
    constexpr int channels = 3;
    HistoryRig rig (channels);
    rig.params.setBool (BoolParam::showCompanion, true, true);
    rig.params.setInt (IntParam::sidechainModeV2, 1, true);
    rig.reset();
    auto& queue = rig.history.getLoudnessDispersal();
    auto& deltas = rig.history.getDeltaDispersal();

    // Counting begins after the rig, its parameters and the reset, so their allocations are left
    // out of the total.
    testsupport::AllocationCount allocations;
    for (int block = 0; block < 120; ++block) // past the 100-block history, so values expire too
    {
        for (int t = 0; t < LOUDNESS_TYPE_COUNT; ++t)
            for (int c = 0; c < channels; ++c)
            {
                for (int m = 0; m < MEASUREMENT_TYPE_COUNT; ++m)
                    queue.enqueue (rig.now, { c, t, -30.0f + (float) (block % 9), m, -25.0f }, false);
                deltas.enqueue (rig.now, { c, t, 1.5f, -0.5f }, false);
            }
        queue.advanceTimeBase();
        deltas.advanceTimeBase();
        // The clock moves before disperse, so the block just stamped is already due and the queues
        // drain on each pass.
        rig.now += 480.0;
        rig.history.disperse();
    }
    allocations.stop();

    EXPECT_EQ (allocations.count(), 0);
    // The full 120 shows that the work was really done, and that sampleCount counts arrivals
    // rather than the values still held.
    EXPECT_EQ (sourceRing (rig).sampleCount, 120);
}
} // namespace loudness_dispersal_test
