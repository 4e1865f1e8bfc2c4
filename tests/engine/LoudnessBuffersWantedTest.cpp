// An engine told to build no processing buffers (what an unbound plug-in's
// processor asks for) is prepared as far as rate, block size and latency go
// but holds nothing for any channel; asked for buffers later, it builds them
// from that preparation and then plays exactly as an engine that had them
// from the start.
#include "LoudnessBlockRunner.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

namespace loudness_buffers_wanted_test
{
namespace
{
LoudnessBlockRunner::Planar stereoNoise (double sampleRate, double seconds)
{
    const auto interleaved = testsignals::noise (2, sampleRate, seconds, 0.2, 3);
    return { testsignals::channelOf (interleaved, 2, 0), testsignals::channelOf (interleaved, 2, 1) };
}

int meterChannels (Loudness& engine, int slot)
{
    Loudness::Context::Lock context (engine.context);
    const auto& meter = context->meters[(std::size_t) slot];
    return meter != nullptr ? meter->getChannelCount() : 0;
}
} // namespace

TEST (LoudnessBuffersWanted, PreparationWithoutBuffersBuildsThemLaterAndThenPlaysTheSame)
{
    constexpr double rate = 48000.0;
    constexpr int hostBlock = 512;

    for (const bool lowLatency : { false, true })
    {
        SCOPED_TRACE (lowLatency);
        LoudnessBlockRunner eager;
        LoudnessBlockRunner lazy;
        for (auto* runner : { &eager, &lazy })
        {
            runner->engine->setFloat (FloatParam::targetLoudnessV2, -20.0f);
            runner->engine->setBool (BoolParam::timingLowLatency, lowLatency);
        }

        eager.prepare (rate, hostBlock, 2, 2);
        lazy.engine->setBuffersWanted (false);
        lazy.prepare (rate, hostBlock, 2, 2);

        // Prepared: the same rate and latency, nothing built for a channel.
        EXPECT_FLOAT_EQ (lazy.engine->getCurrentSampleRate(), (float) rate);
        EXPECT_EQ (lazy.latency.reportedLatency, eager.latency.reportedLatency);
        EXPECT_EQ (lazy.engine->getOutputDelaySamples(), eager.engine->getOutputDelaySamples());
        EXPECT_EQ (lazy.engine->getChannelCount(), 0);
        for (int slot = 0; slot < LoudnessContext::METER_SLOT_COUNT; ++slot)
            EXPECT_EQ (meterChannels (*lazy.engine, slot), 0) << slot;
        {
            Loudness::Context::Lock context (lazy.engine->context);
            EXPECT_TRUE (context->mainFifo->channels.empty());
            EXPECT_TRUE (context->outputFifo->channels.empty());
        }
        {
            const std::lock_guard historyLock (lazy.engine->historyMutex);
            EXPECT_EQ (lazy.engine->history.getMeasurementHistory (MEASUREMENT_TYPE_OUTPUT, LOUDNESS_TYPE_SHORT_TERM)
                           .getChannelCount(),
                       0);
        }

        // Until buffers are wanted, blocks pass through untouched.
        const auto signal = stereoNoise (rate, 4.0);
        const LoudnessBlockRunner::Planar head { std::vector<float> (signal[0].begin(), signal[0].begin() + 2048),
                                                 std::vector<float> (signal[1].begin(), signal[1].begin() + 2048) };
        EXPECT_EQ (lazy.run (head, hostBlock), head);

        lazy.engine->setBuffersWanted (true);
        EXPECT_EQ (lazy.engine->getChannelCount(), 2);
        for (int slot = 0; slot < LoudnessContext::METER_SLOT_COUNT; ++slot)
            EXPECT_EQ (meterChannels (*lazy.engine, slot), 2) << slot;

        const auto expected = eager.run (signal, hostBlock);
        EXPECT_EQ (lazy.run (signal, hostBlock), expected);
        EXPECT_NE (expected, signal); // the engine did level it
    }
}
} // namespace loudness_buffers_wanted_test
