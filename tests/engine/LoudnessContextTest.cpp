#include "engine/LoudnessContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <type_traits>

namespace loudness_context_test
{
static_assert (std::has_virtual_destructor_v<LoudnessRampProcessor>);

// A fresh context is what the first block of a new stream starts from: no
// channels, no latency, FIFOs that exist but hold nothing, no meters, and a
// meter stamp of 0 so that the first block configures the meters.
TEST (LoudnessContext, StartsEmptyWithFifosAndWithoutMeters)
{
    LoudnessContext context;

    EXPECT_FALSE (context.reset);
    EXPECT_EQ (context.inputChannelCount, 0);
    EXPECT_EQ (context.outputChannelCount, 0);
    EXPECT_EQ (context.latencySamples, 0);
    EXPECT_EQ (context.processingDelaySamples, 0);
    EXPECT_EQ (context.timelinePosition, -1);
    EXPECT_EQ (context.sampleClock, 0u);
    EXPECT_EQ (context.meterGenerationStamp, 0);
    EXPECT_EQ (context.reconfigureGeneration, 0);

    for (auto* fifo : { context.mainFifo.get(), context.detectorFifo.get(), context.outputFifo.get() })
        ASSERT_NE (fifo, nullptr);
    for (auto* fifo : { context.mainFifoDouble.get(), context.detectorFifoDouble.get(), context.outputFifoDouble.get() })
        ASSERT_NE (fifo, nullptr);

    for (const auto& meter : context.meters)
        EXPECT_EQ (meter, nullptr);

    EXPECT_TRUE (context.channels.empty());

    for (const auto* timeline : { &context.currentMeasurements, &context.lookaheadTimeline, &context.guardTimeline })
    {
        EXPECT_EQ (timeline->getStride(), 1);
        EXPECT_EQ (timeline->getChannelCount(), 0);
        EXPECT_EQ (timeline->getBlockCount(), 0);
    }

    EXPECT_FALSE (context.learnContext.learned);

    for (const auto* window : { &context.rollingWindows.guardWindow, &context.rollingWindows.learnWindow })
    {
        EXPECT_EQ (window->windowType, LOUDNESS_TYPE_ALL);
        EXPECT_EQ (window->length, 0);
    }

    const auto& eq = context.detectorEQMonitor;
    EXPECT_FALSE (eq.params.lowPassEnabled || eq.params.midBandEnabled || eq.params.highPassEnabled);
    EXPECT_FLOAT_EQ (eq.params.lowPassFreq, 20000.0f);
    EXPECT_FLOAT_EQ (eq.params.midBandFreq, 1000.0f);
    EXPECT_FLOAT_EQ (eq.params.highPassFreq, 90.0f);
    EXPECT_FLOAT_EQ (eq.params.midBandQ, 0.707f);
    EXPECT_FLOAT_EQ (eq.params.mix, 1.0f);
    EXPECT_EQ (eq.ditherBlockId, -1);
    EXPECT_EQ (eq.ditherState, 0u);
    EXPECT_FALSE (eq.initialised);
    for (float slope : eq.slopes)
        EXPECT_EQ (slope, 0.0f);
}

// What a loudness reset leaves in every channel: the gain at rest (both
// movement starts at +inf), nothing predicted, the gate closed with an endless
// hold, the guard idle and no scheduled target.
TEST (LoudnessContext, ChannelStartsAtRest)
{
    const LoudnessContext::Channel channel;

    EXPECT_FALSE (channel.warmUp);
    EXPECT_EQ (channel.appliedGainDb, 0.0f);
    EXPECT_EQ (channel.rampSlopeDbPerSample, 0.0f);
    EXPECT_TRUE (std::isinf (channel.risingStart) && channel.risingStart > 0);
    EXPECT_TRUE (std::isinf (channel.fallingStart) && channel.fallingStart > 0);
    EXPECT_TRUE (std::isinf (channel.predictedOutputLoudness) && channel.predictedOutputLoudness < 0);

    for (float loudness : channel.lastDetectorLoudness)
        EXPECT_EQ (loudness, 0.0f);

    EXPECT_TRUE (channel.vibeCheckPhase);
    EXPECT_EQ (channel.ditherBlockId, -1);
    EXPECT_EQ (channel.ditherState, 0u);
    EXPECT_FALSE (channel.gate.open);
    EXPECT_TRUE (std::isinf (channel.gate.holdCounter) && channel.gate.holdCounter > 0);
    EXPECT_EQ (channel.guardRuntimeState, Gainwright::GuardRuntimeState {});
    EXPECT_FALSE (channel.leveler.scheduledTargetValid);
    EXPECT_EQ (channel.leveler.scheduledTarget.guardedTargetGainDeltaDb, 0.0f);
}
} // namespace loudness_context_test
