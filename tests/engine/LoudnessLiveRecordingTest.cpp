// What the engine records from real audio, block by block, when it is not a
// "--test" process: live blocks (no running analysis) feed the current-block
// measurements, the history queues and the learn window but leave the engine
// timeline alone; blocks of a timeline analysis write the timeline's SOURCE
// only and skip the history and the learn window. A "--test" process, as every
// engine self-test runs, records the same blocks into the timeline.
#include "LoudnessBlockRunner.h"
#include "TestSignals.h"

#include "app/PluginCommandLine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>

namespace loudness_live_recording_test
{
namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 480;
constexpr float minusInfinity = -std::numeric_limits<float>::infinity();

// The process's command line for as long as it lives, back to a plain unit-test run after.
struct CommandLine
{
    explicit CommandLine (bool test) { set (test ? juce::StringArray { "--unit-tests", "--test" } : juce::StringArray { "--unit-tests" }); }
    ~CommandLine() { set ({ "--unit-tests" }); }

    static void set (const juce::StringArray& arguments)
    {
        PluginCommandLine::setArguments (arguments);
        PluginCommandLine::resetCachedPredicates();
    }
};

LoudnessBlockRunner::Planar stereoNoise (double seconds)
{
    const auto frames = testsignals::noise (2, rate, seconds, 0.1, 30);
    return { testsignals::channelOf (frames, 2, 0), testsignals::channelOf (frames, 2, 1) };
}
} // namespace

TEST (LoudnessLiveRecording, WhatRealAudioLeavesInEachBlockState)
{
    enum Role
    {
        live,
        liveOnRunningTimeline,
        analysing,
        selfTest
    };

    struct Case
    {
        const char* name;
        Role role;
        bool timelineSource;       // the timeline holds a SOURCE value for every output block
        bool timelineTargetOutput; // ... and TARGET and OUTPUT values
        bool historyValues;        // SOURCE, TARGET, OUTPUT and NORMAL reach the history, one per output block
        bool learnWindowFed;
    };

    const Case cases[] = {
        { "live, no running timeline", live, false, false, true, true },
        { "live on a running timeline", liveOnRunningTimeline, false, false, true, true },
        { "analysing the host timeline", analysing, true, false, false, false },
        { "self-test process", selfTest, true, true, true, true },
    };

    const auto input = stereoNoise (2.0);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const CommandLine commandLine (c.role == selfTest);

        LoudnessBlockRunner runner;
        auto& engine = *runner.engine;
        engine.setInt (IntParam::blockSizeUnits, 0, true);
        engine.setFloat (FloatParam::blockSize, (float) blockSize, true);
        engine.setBool (BoolParam::channelLink, false, true);
        engine.setInt (IntParam::timingModeV3, 1, true); // momentary: the window type is 0
        engine.setPlaybackState (c.role == live ? PLAYBACK_STATE_NO_TIMELINE : PLAYBACK_STATE_TIMELINE_REALTIME);
        if (c.role == analysing)
            engine.setOptimizationState (OPTIMIZATION_STATE_ANALYZING);
        runner.prepare (rate, blockSize, 2, 2);

        runner.run (input, blockSize, 0);

        std::int64_t outputBlocks = 0;
        float currentSource = 0.0f, currentTarget = 0.0f, currentOutput = 0.0f;
        int learnValues = 0;
        {
            Loudness::Context::Lock lock (engine.context);
            outputBlocks = lock->outputBlockCounter;
            const auto* current = lock->currentMeasurements.getMeasurement (0, LOUDNESS_TYPE_MOMENTARY, 0);
            ASSERT_NE (current, nullptr);
            currentSource = current->getMeasurement (MEASUREMENT_TYPE_SOURCE);
            currentTarget = current->getMeasurement (MEASUREMENT_TYPE_TARGET);
            currentOutput = current->getMeasurement (MEASUREMENT_TYPE_OUTPUT);
            const auto& learn = lock->rollingWindows.learnWindow.channels;
            learnValues = learn.getChannelCount() > 0 ? (int) learn.channels[0].sampleCount : 0;
        }
        ASSERT_GT (outputBlocks, 150); // 2 s of 10 ms blocks, less the start-up delay

        // Every block state measures the block in hand.
        EXPECT_TRUE (std::isfinite (currentSource));
        EXPECT_TRUE (std::isfinite (currentTarget));
        EXPECT_TRUE (std::isfinite (currentOutput));

        EXPECT_EQ (learnValues, c.learnWindowFed ? (int) outputBlocks : 0);

        {
            Loudness::TimelineProtector::Lock timeline (engine.timeline);
            const auto& table = timeline->timeline;
            if (! c.timelineSource)
            {
                EXPECT_EQ (table.getBlockCount(), 0);
            }
            else
            {
                // Positions start at 0, so output block i lands in row i of the timeline.
                ASSERT_GE (table.getBlockCount(), (int) outputBlocks);
                int sourceRows = 0, targetOutputRows = 0;
                for (int row = 0; row < table.getBlockCount(); ++row)
                {
                    const auto* m = table.getMeasurement (row, LOUDNESS_TYPE_MOMENTARY, 0);
                    sourceRows += std::isfinite (m->getMeasurement (MEASUREMENT_TYPE_SOURCE)) ? 1 : 0;
                    targetOutputRows += std::isfinite (m->getMeasurement (MEASUREMENT_TYPE_TARGET))
                                            && std::isfinite (m->getMeasurement (MEASUREMENT_TYPE_OUTPUT))
                                          ? 1
                                          : 0;
                    EXPECT_EQ (m->getMeasurement (MEASUREMENT_TYPE_NORMAL), minusInfinity) << row;
                }
                EXPECT_GE (sourceRows, (int) outputBlocks - 40); // the momentary window fills after 10 blocks
                EXPECT_EQ (targetOutputRows, c.timelineTargetOutput ? sourceRows : 0);

                const auto* last = table.getMeasurement (table.getBlockCount() - 1, LOUDNESS_TYPE_MOMENTARY, 0);
                EXPECT_EQ (last->getMeasurement (MEASUREMENT_TYPE_SOURCE), currentSource);
            }
        }

        // What the render pass would draw: every queued update applied.
        const std::lock_guard history (engine.historyMutex);
        engine.history.flushDispersal (engine.history.getDispersalNow());
        for (const auto measurement : { MEASUREMENT_TYPE_SOURCE, MEASUREMENT_TYPE_TARGET, MEASUREMENT_TYPE_OUTPUT, MEASUREMENT_TYPE_NORMAL })
        {
            SCOPED_TRACE (measurement);
            const auto& channels = engine.history.getMeasurementHistory (measurement, LOUDNESS_TYPE_MOMENTARY);
            ASSERT_GT (channels.getChannelCount(), 0);
            const auto& channel = channels.channels[0];
            EXPECT_EQ (channel.sampleCount, c.historyValues ? outputBlocks : 0);
            if (c.historyValues)
            {
                const float expected = measurement == MEASUREMENT_TYPE_TARGET ? currentTarget
                                     : measurement == MEASUREMENT_TYPE_OUTPUT ? currentOutput
                                                                              : currentSource;
                EXPECT_EQ (channel.values.back(), expected);
            }
        }
    }
}
} // namespace loudness_live_recording_test
