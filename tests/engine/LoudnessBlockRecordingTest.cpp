/*
 * Checks what one processed block leaves behind in the engine's current measurements, histories,
 * task queues, learn window and timeline. A Recorder puts an engine into the state that block
 * processing would leave, and the cases then call the two recording steps directly. Part one turns
 * the delayed capture and the output meter into current measurements; part two passes those on,
 * depending on playback state, optimisation state and whether the block publishes. Engine data is
 * touched under its locks, taken in the order context, timeline, history.
 */
#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <cmath>
#include <limits>
#include <memory>
#include <mutex>

#include "app/PluginCommandLine.h"
#include "engine/Loudness.h"
#include "settings/PluginGlobalsStorage.h"

namespace loudness_block_recording_test
{
namespace
{
constexpr float minusInfinity = -std::numeric_limits<float>::infinity();
// One bit per window type; the other types count as not measured.
constexpr unsigned measuredTypes = (1u << LOUDNESS_TYPE_MOMENTARY) | (1u << LOUDNESS_TYPE_MOMENTARY_LINKED);

// Per block: 6 per-channel types x 2 channels + 6 linked types = 18 entries, of
// which the source meter measures 3 (momentary on two channels, linked momentary).
constexpr int entryCount = 18;
// Kept in step with measuredTypes: another bit there changes the task counts expected below.
constexpr int measuredEntryCount = 3;

// An engine with two channels, momentary leveling, and its own context set up
// as block processing leaves it just before the recording.
struct Recorder
{
    // Declared before the engine, which is constructed from it and so must also be destroyed
    // first.
    PluginGlobalsStorage storage { juce::File(), "Orlek-settings-block-recording-test" };
    Loudness engine { storage };

    Recorder()
    {
        engine.setCurrentSampleRate (48000.0f);
        engine.setInt (IntParam::blockSizeUnits, 0, true);
        // 480 samples at 48 kHz make a block of 10 ms.
        engine.setFloat (FloatParam::blockSize, 480.0f, true);
        engine.setBool (BoolParam::channelLink, false, true);
        engine.setInt (IntParam::timingModeV3, 0, true);
        engine.channelCount = 2;

        {
            // The inner scope gives the history lock back before the context is locked below, as
            // history comes last in the lock order.
            const std::lock_guard history (engine.historyMutex);
            engine.history.resetMeasurementHistory (true, true);
        }

        // The engine's lock order: the context before the timeline.
        Loudness::Context::Lock lock (engine.context);
        Loudness::TimelineProtector::Lock timeline (engine.timeline);
        // Two channels but no blocks yet, so a block count above 0 later shows that something has
        // extended the timeline.
        timeline->timeline.initialize (2);

        auto& context = *lock;
        context.channels.assign (2, LoudnessContext::Channel());
        context.currentMeasurements.initialize (2);
        context.currentMeasurements.ensureBlockCount (1);
        context.lookaheadTimeline.initialize (2);
        context.lookaheadTimeline.ensureBlockCount (2);
        // Points at the second of the two captured blocks; the capture case writes its values
        // there.
        context.lookaheadReadIndex = 1;

        context.meters[LoudnessContext::METER_SLOT_SOURCE] = std::make_unique<LoudnessMeter>();
        // This mask decides which entries count as measured, for the output side too.
        context.meters[LoudnessContext::METER_SLOT_SOURCE]->typeMask = measuredTypes;
        auto& output = context.meters[LoudnessContext::METER_SLOT_OUTPUT];
        output = std::make_unique<LoudnessMeter>();
        // One record per channel, which the capture case fills by index.
        output->perChannel.resize (2);
    }

    // Every current entry {-20, -21, -16, -17}: SOURCE, NORMAL, TARGET, OUTPUT.
    void fillCurrentMeasurements()
    {
        Loudness::Context::Lock lock (engine.context);
        auto& current = lock->currentMeasurements;
        // The stride is the number of entries in one block, so this loop covers every type and
        // channel. The four values differ, which reveals a mix-up between them.
        for (int i = 0; i < current.getStride(); ++i)
            current.getBlock (0)[i].values = { -20.0f, -21.0f, -16.0f, -17.0f };
    }

    // Takes no history lock, since this step works on the context and the timeline alone.
    void recordPartOne (const Loudness::BlockRecording& block)
    {
        Loudness::Context::Lock lock (engine.context);
        Loudness::TimelineProtector::Lock timeline (engine.timeline);
        engine.recordCurrentMeasurements (*lock, *timeline, block);
    }

    void recordPartTwo (const Loudness::BlockRecording& block)
    {
        Loudness::Context::Lock lock (engine.context);
        Loudness::TimelineProtector::Lock timeline (engine.timeline);
        const std::lock_guard history (engine.historyMutex);
        // Publishing is switched through the history as well as through the block, and switched on
        // again afterwards so that later direct use of the history is not affected.
        engine.history.setDisperseEnabled (block.publish);
        engine.recordBlockMeasurements (*lock, *timeline, block);
        engine.history.setDisperseEnabled (true);
    }

    const LoudnessMeasurement& current (LoudnessWindowType type, int channel)
    {
        Loudness::Context::Lock lock (engine.context);
        return *lock->currentMeasurements.getMeasurement (0, type, channel);
    }
};

// A "--test" process for as long as it lives.
struct TestProcess
{
    // The predicates are cached, so new arguments have no effect until the cache is reset; set
    // does both in that order.
    TestProcess() { set ({ "--unit-tests", "--test" }); }
    // Puts back arguments without --test, or the cases that follow would also count as self-test
    // runs.
    ~TestProcess() { set ({ "--unit-tests" }); }

    static void set (const juce::StringArray& arguments)
    {
        PluginCommandLine::setArguments (arguments);
        PluginCommandLine::resetCachedPredicates();
    }
};

//==============================================================================
TEST (BlockRecording, CurrentMeasurementsTakeTheDelayedCaptureAndTheOutputMeter)
{
    // With a sidechain the entry's SOURCE comes from the captured NORMAL value, without one from
    // the captured SOURCE.
    for (const bool sidechain : { false, true })
    {
        SCOPED_TRACE (sidechain ? "sidechain" : "no sidechain");
        Recorder recorder;
        {
            Loudness::Context::Lock lock (recorder.engine.context);
            auto& context = *lock;
            // Writes into block 1, where lookaheadReadIndex points, as that is the block part one
            // reads.
            const auto capture = [&context] (LoudnessWindowType type, int channel, float source, float normal)
            {
                auto* entry = context.lookaheadTimeline.getMeasurement (1, type, channel);
                entry->setMeasurement (MEASUREMENT_TYPE_SOURCE, source);
                entry->setMeasurement (MEASUREMENT_TYPE_NORMAL, normal);
            };
            capture (LOUDNESS_TYPE_MOMENTARY, 0, -20.0f, -25.0f);
            // Silence has to stay silent after a gain is added, so this channel expects minus
            // infinity for SOURCE and TARGET.
            capture (LOUDNESS_TYPE_MOMENTARY, 1, minusInfinity, minusInfinity);
            capture (LOUDNESS_TYPE_MOMENTARY_LINKED, 0, -18.0f, -22.0f);
            capture (LOUDNESS_TYPE_SHORT_TERM, 1, -19.0f, -24.0f);

            // TARGET is SOURCE plus this gain: -20 + 3 = -17, or -25 + 3 = -22 with a sidechain.
            // The linked entry is also raised by the full 3 dB, from -18 to -15.
            context.channels[0].appliedGainDb = 3.0f;
            context.channels[1].appliedGainDb = std::numeric_limits<float>::quiet_NaN(); // counts as 0 dB

            auto& output = *context.meters[LoudnessContext::METER_SLOT_OUTPUT];
            output.perChannel[0].current[LOUDNESS_ALGORITHM_MOMENTARY] = -14.0f;
            output.perChannel[1].current[LOUDNESS_ALGORITHM_MOMENTARY] = -15.0f;
            output.perChannel[1].current[LOUDNESS_ALGORITHM_SHORT_TERM] = -11.0f; // not measured
            output.linked.current[LOUDNESS_ALGORITHM_MOMENTARY] = -13.0f;
        }

        Loudness::BlockRecording block;
        block.sidechain = sidechain;
        block.channelCount = 2;
        recorder.recordPartOne (block);

        struct Expected
        {
            LoudnessWindowType type;
            int channel;
            // The short-term row expects no OUTPUT although the output meter holds -11, because
            // the source meter's mask leaves that type out.
            float source, target, output;
        };

        const Expected expected[] = {
            { LOUDNESS_TYPE_MOMENTARY, 0, sidechain ? -25.0f : -20.0f, sidechain ? -22.0f : -17.0f, -14.0f },
            { LOUDNESS_TYPE_MOMENTARY, 1, minusInfinity, minusInfinity, -15.0f },
            { LOUDNESS_TYPE_MOMENTARY_LINKED, 0, sidechain ? -22.0f : -18.0f, sidechain ? -19.0f : -15.0f, -13.0f },
            { LOUDNESS_TYPE_SHORT_TERM, 1, sidechain ? -24.0f : -19.0f, sidechain ? -24.0f : -19.0f, minusInfinity },
        };

        for (const auto& e : expected)
        {
            SCOPED_TRACE (::testing::Message() << "type " << e.type << " channel " << e.channel);
            const auto& entry = recorder.current (e.type, e.channel);
            EXPECT_EQ (entry.getMeasurement (MEASUREMENT_TYPE_SOURCE), e.source);
            EXPECT_EQ (entry.getMeasurement (MEASUREMENT_TYPE_TARGET), e.target);
            EXPECT_EQ (entry.getMeasurement (MEASUREMENT_TYPE_OUTPUT), e.output);
            EXPECT_EQ (entry.getMeasurement (MEASUREMENT_TYPE_NORMAL), minusInfinity); // left as it was
        }
    }
}

// Follows one block through the engine's possible roles and looks at every place it may be
// recorded.
TEST (BlockRecording, WhatEachBlockStateRecords)
{
    enum Role
    {
        live,
        analysing,
        optimised,
        selfTest
    };

    struct Case
    {
        const char* name;
        // Each role is tried with a value of these two that can change where the block goes.
        Role role;
        bool deltaRaster, publish;
        // Expected queue sizes straight after the call, before anything has been applied.
        int loudnessTasks, deltaTasks;
        // True if the block reached the learn window of both channels.
        bool learnWindowFed;
        int timelineBlocks;       // after the call; 4 is block 3 written
        bool timelineSource;      // block 3 SOURCE written
        bool timelineTargetOutput; // block 3 TARGET and OUTPUT written
    };

    // Two tasks for each of the 18 entries and two more for each of the 3 measured ones: 36 + 6 =
    // 42.
    const int allTasks = 2 * entryCount + 2 * measuredEntryCount;

    const Case cases[] = {
        { "live", live, false, true, allTasks, 0, true, 0, false, false },
        { "live, delta raster", live, true, true, 0, measuredEntryCount, true, 0, false, false },
        { "live, not publishing", live, false, false, 0, 0, true, 0, false, false },
        { "analysing", analysing, false, true, 0, 0, false, 4, true, false },
        { "analysing, delta raster", analysing, true, true, 0, measuredEntryCount, false, 4, true, false },
        { "analysing, not publishing", analysing, false, false, 0, 0, false, 4, true, false },
        { "optimised", optimised, false, true, allTasks, 0, true, 4, false, true },
        { "optimised, not publishing", optimised, false, false, 0, 0, true, 4, false, false },
        { "self-test", selfTest, false, true, allTasks, 0, true, 4, true, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Recorder recorder;
        auto& engine = recorder.engine;
        // Declared after the recorder, so it is destroyed first and the arguments are back before
        // the next row starts.
        std::unique_ptr<TestProcess> testProcess;

        switch (c.role)
        {
            case analysing:
                // Analysing takes both states together: the optimisation runs while the timeline
                // plays.
                engine.setOptimizationState (OPTIMIZATION_STATE_ANALYZING);
                engine.setPlaybackState (PLAYBACK_STATE_TIMELINE_REALTIME);
                break;
            case optimised:
            {
                engine.setOptimizationState (OPTIMIZATION_STATE_FINISHED);
                engine.setPlaybackState (PLAYBACK_STATE_TIMELINE_REALTIME);
                // The braces of this case end the lock before the recording takes it again.
                Loudness::TimelineProtector::Lock timeline (engine.timeline);
                // The block count is therefore 4 even when nothing is written, so the optimised
                // rows rely on the values of block 3 instead.
                timeline->timeline.ensureBlockCount (4); // an optimised timeline exists
                break;
            }
            case selfTest:
                testProcess = std::make_unique<TestProcess>();
                break;
            case live:
                break;
        }

        recorder.fillCurrentMeasurements();

        Loudness::BlockRecording block;
        block.windowType = LOUDNESS_TYPE_MOMENTARY;
        // Writing index 3 into an empty timeline extends it to 4 blocks.
        block.outputBlockIndex = 3;
        block.channelCount = 2;
        block.deltaRaster = c.deltaRaster;
        block.publish = c.publish;
        recorder.recordPartTwo (block);

        {
            Loudness::Context::Lock lock (engine.context);
            const std::lock_guard history (engine.historyMutex);
            EXPECT_EQ ((int) engine.history.getLoudnessDispersal().size(), c.loudnessTasks);
            EXPECT_EQ ((int) engine.history.getDeltaDispersal().size(), c.deltaTasks);

            if (c.deltaTasks > 0)
            {
                // Deltas are taken against SOURCE: -16 + 20 = 4 for TARGET and -17 + 20 = 3 for
                // OUTPUT.
                const auto& task = engine.history.getDeltaDispersal().getQueue().front().task;
                EXPECT_FLOAT_EQ (task.targetDelta, 4.0f);
                EXPECT_FLOAT_EQ (task.outputDelta, 3.0f);
            }

            const auto& learnWindow = lock->rollingWindows.learnWindow;
            // The channel count is tested first, since an unfed window may have no channels to
            // index.
            const bool fed = learnWindow.channels.getChannelCount() == 2
                          && learnWindow.channels.channels[0].sampleCount == 1
                          && learnWindow.channels.channels[1].sampleCount == 1;
            EXPECT_EQ (fed, c.learnWindowFed);
        }

        Loudness::TimelineProtector::Lock timeline (engine.timeline);
        const auto& analysed = timeline->timeline;
        EXPECT_EQ (analysed.getBlockCount(), c.timelineBlocks);

        if (c.timelineBlocks > 3)
        {
            // Channel 1 is read so that a block written for the first channel alone would fail.
            const auto* measured = analysed.getMeasurement (3, LOUDNESS_TYPE_MOMENTARY, 1);
            // Short-term lies outside measuredTypes and shows whether the mask was applied to the
            // timeline.
            const auto* unmeasured = analysed.getMeasurement (3, LOUDNESS_TYPE_SHORT_TERM, 1);
            EXPECT_EQ (measured->getMeasurement (MEASUREMENT_TYPE_SOURCE), c.timelineSource ? -20.0f : minusInfinity);
            EXPECT_EQ (measured->getMeasurement (MEASUREMENT_TYPE_TARGET), c.timelineTargetOutput ? -16.0f : minusInfinity);
            EXPECT_EQ (measured->getMeasurement (MEASUREMENT_TYPE_OUTPUT), c.timelineTargetOutput ? -17.0f : minusInfinity);
            EXPECT_EQ (measured->getMeasurement (MEASUREMENT_TYPE_NORMAL), minusInfinity); // never the block's own

            // Only an optimised timeline restricts itself to the measured types.
            const bool unmeasuredWritten = c.role == analysing || c.role == selfTest;
            EXPECT_EQ (unmeasured->getMeasurement (MEASUREMENT_TYPE_SOURCE), unmeasuredWritten ? -20.0f : minusInfinity);
            // The block before must stay empty, which catches a write at the wrong index.
            EXPECT_EQ (analysed.getMeasurement (2, LOUDNESS_TYPE_MOMENTARY, 1)->getMeasurement (MEASUREMENT_TYPE_SOURCE),
                       minusInfinity);
        }
    }
}

// One measured entry queues four tasks in the order SOURCE, TARGET, OUTPUT, NORMAL, and the
// detector's loudness travels with the SOURCE task alone.
TEST (BlockRecording, TasksOfOneEntryGoInOrderWithTheDetectorCompanion)
{
    Recorder recorder;
    recorder.fillCurrentMeasurements();
    {
        Loudness::Context::Lock lock (recorder.engine.context);
        // Differs from every measurement value, so it cannot be confused with one of them.
        lock->channels[0].lastDetectorLoudness[LOUDNESS_TYPE_MOMENTARY] = -31.0f;
    }

    Loudness::BlockRecording block;
    block.channelCount = 2;
    recorder.recordPartTwo (block);

    const std::lock_guard history (recorder.engine.historyMutex);
    const auto& queue = recorder.engine.history.getLoudnessDispersal().getQueue();
    // Four elements are indexed below, so a shorter queue has to stop the case here.
    ASSERT_GE (queue.size(), 4u);

    struct Expected
    {
        MeasurementType measurement;
        float value, companion;
    };

    // The first entry visited is momentary, channel 0, which the source meter measures.
    const Expected expected[] = { { MEASUREMENT_TYPE_SOURCE, -20.0f, -31.0f },
                                  { MEASUREMENT_TYPE_TARGET, -16.0f, minusInfinity },
                                  { MEASUREMENT_TYPE_OUTPUT, -17.0f, minusInfinity },
                                  { MEASUREMENT_TYPE_NORMAL, -20.0f, minusInfinity } };

    for (std::size_t i = 0; i < 4; ++i)
    {
        const auto& task = queue[i].task;
        EXPECT_EQ (task.channel, 0);
        EXPECT_EQ (task.loudnessType, LOUDNESS_TYPE_MOMENTARY);
        EXPECT_EQ (task.measurementType, expected[i].measurement);
        // The NORMAL task carries -20, the entry's SOURCE value, and not the -21 stored as its
        // NORMAL.
        EXPECT_EQ (task.value, expected[i].value);
        EXPECT_EQ (task.companionValue, expected[i].companion);
        EXPECT_EQ (queue[i].time, queue[0].time); // one block, one stamp
    }
}

// Offline, tasks that fill the queue are applied to the history before the block adds its own. In
// real time they are dropped unapplied. Either way just the block's 42 tasks are left.
TEST (BlockRecording, AFullQueueIsAppliedOnlyOffline)
{
    for (const bool offline : { false, true })
    {
        SCOPED_TRACE (offline ? "offline" : "real time");
        Recorder recorder;
        auto& engine = recorder.engine;
        engine.setPlaybackState (offline ? PLAYBACK_STATE_TIMELINE_OFFLINE : PLAYBACK_STATE_NO_TIMELINE);
        recorder.fillCurrentMeasurements();

        {
            const std::lock_guard history (engine.historyMutex);
            auto& queue = engine.history.getLoudnessDispersal();
            UpdateLoudnessTask pending;
            // Type and measurement name the one history whose sample count is read at the end.
            pending.loudnessType = LOUDNESS_TYPE_SHORT_TERM;
            pending.measurementType = MEASUREMENT_TYPE_TARGET;
            pending.value = -23.0f;
            // Filled to the brim, so the first task of the block already finds no room.
            while (! queue.full())
                queue.enqueue (0.0, UpdateLoudnessTask (pending), false);
        }

        Loudness::BlockRecording block;
        block.channelCount = 2;
        recorder.recordPartTwo (block);

        const std::lock_guard history (engine.historyMutex);
        EXPECT_EQ ((int) engine.history.getLoudnessDispersal().size(), 2 * entryCount + 2 * measuredEntryCount);

        const auto& applied = engine.history.getMeasurementHistory (MEASUREMENT_TYPE_TARGET, LOUDNESS_TYPE_SHORT_TERM);
        // Offline the count equals the full capacity, so no waiting task was lost; 0 in real time
        // shows that none was applied.
        EXPECT_EQ (applied.channels[0].sampleCount,
                   offline ? (std::int64_t) LoudnessDispersal<UpdateLoudnessTask>::queueCapacity : 0);
    }
}

//==============================================================================
TEST (BlockRecording, BlockPeaks)
{
    // The largest magnitude is the negative sample, so the sign must be dropped: 20 log10(0.5) =
    // -6.0206.
    const float half[] = { 0.25f, -0.5f, 0.1f };
    const float silent[] = { 0.0f, 0.0f };
    const double loud[] = { -1.0, 0.5 };

    EXPECT_NEAR (Loudness::getBlockPeakDb (half, 3), -6.0206f, 1.0e-3f);
    EXPECT_EQ (Loudness::getBlockPeakDb (silent, 2), minusInfinity);
    // No samples count as silence, and so does a null pointer with a count of 3.
    EXPECT_EQ (Loudness::getBlockPeakDb (half, 0), minusInfinity);
    // The cast gives the null pointer a sample type, which a bare nullptr would not have.
    EXPECT_EQ (Loudness::getBlockPeakDb (static_cast<const float*> (nullptr), 3), minusInfinity);
    // The same function takes double samples; a magnitude of 1 is 0 dB.
    EXPECT_FLOAT_EQ (Loudness::getBlockPeakDb (loud, 2), 0.0f);
}

TEST (BlockRecording, PeaksAndLevelerStateOnlyWhilePublishing)
{
    for (const bool publish : { false, true })
    {
        SCOPED_TRACE (publish ? "publishing" : "not publishing");
        Recorder recorder;
        auto& engine = recorder.engine;

        // Held for the whole pass, as recording and reading back both work on the history.
        const std::lock_guard history (engine.historyMutex);
        engine.history.setDisperseEnabled (publish);

        LoudnessHistoryLevelerState::ChannelState state;
        state.gainDeltaLatestDb = -2.5f;
        engine.recordOutputPeak (1, -3.0f);
        // The louder 0 dB would stand out if it were written to channel 1 instead.
        engine.recordOutputPeak (5, 0.0f); // no such channel: ignored
        engine.recordLevelerState (1, state);
        // Switched back on before reading, so the checks depend on what was stored and not on the
        // switch.
        engine.history.setDisperseEnabled (true);

        EXPECT_EQ (engine.history.getPeakHistory().getExtremum (1, minusInfinity), publish ? -3.0f : minusInfinity);
        const auto& levelerChannels = engine.history.getLevelerState().channels;
        // The size is tested first because nothing may have created the channels when not
        // publishing.
        const bool stored = levelerChannels.size() > 1 && levelerChannels[1].gainDeltaLatestDb == -2.5f;
        EXPECT_EQ (stored, publish);
    }
}
} // namespace
} // namespace loudness_block_recording_test
