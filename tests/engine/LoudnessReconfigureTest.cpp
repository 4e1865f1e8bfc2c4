/*
 * Exercises how the loudness engine rebuilds its shared context when the sample rate, block size,
 * timing, channel counts or layout change, and what it tells its listeners. A test writes
 * parameters silently, calls an engine entry point, then takes the context lock to compare the
 * rebuilt state with hand-worked numbers. A recording listener logs each notification as text, so
 * both the content and the order of events can be compared. The context lock is not re-entrant, so
 * a test releases its own before calling code that takes it, usually by reading inside an inner
 * scope. Calls that work on an already locked context are given that lock or the context behind
 * it.
 */
#include "engine/Loudness.h"

#include "settings/PluginGlobalsStorage.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <cmath>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

namespace loudness_reconfigure_test
{
namespace
{
// Takes the context lock in every notification: a notification made while the
// engine still held it would never return.
struct LockingListener : LoudnessListener
{
    // Logs two figures that can differ: the latency passed in, and the one stored in the context
    // at that moment. With delay compensation off, the first is 0 while the second can be 19968.
    void latencySamplesChanged (int samples) override
    {
        Loudness::Context::Lock lock (engine->context);
        events.push_back ("latencySamples " + std::to_string (samples));
        latencies.push_back (lock->latencySamples);
    }

    void latencyChanged (int inputs, int outputs, double rate, bool force) override
    {
        Loudness::Context::Lock lock (engine->context);
        // The rate is cut to a whole number and the flag prints as 0 or 1, so an unforced stereo
        // update at 48 kHz reads "latency 2 2 48000 0".
        events.push_back ("latency " + std::to_string (inputs) + " " + std::to_string (outputs) + " "
                          + std::to_string ((int) rate) + " " + std::to_string (force));
    }

    void channelSetChanged (std::optional<juce::AudioChannelSet> channelSet) override
    {
        Loudness::Context::Lock lock (engine->context);
        // -1 stands for "no layout", which keeps it apart from a layout of any real size.
        events.push_back ("channelSet " + std::to_string (channelSet ? channelSet->size() : -1));
    }

    // Not owned. Each callback dereferences it, so it has to be set before the listener is
    // attached.
    Loudness* engine = nullptr;
    std::vector<std::string> events;
    std::vector<int> latencies;
};

// The parameters that decide the latency.
struct Timing
{
    int blockSize = 512;
    // The latency table implies these windows: 0 is 25 ms, 1 is 100 ms, 2 is 400 ms, 3 is 3 s and
    // 4 is 300 ms, while the unknown mode 7 behaves like 25 ms. The window counts only while
    // lowLatency is off; otherwise the look-ahead is the attack budget alone.
    int timingMode = 2; // 400 ms
    bool lowLatency = false;
    int attackBudgetUnits = 0; // 0: samples, 1: ms
    float attackBudget = 0.0f;
    // Changes only what listeners are told. The stored latency and the processing delay stay the
    // same when it is off.
    bool delayCompensation = true;
};

struct Reconfigure : ::testing::Test
{
    void SetUp() override
    {
        listener.engine = &engine;
        engine.loudnessListeners.attach (&listener);
    }

    // Detaching here, while both objects still exist, means the engine's destructor runs with no
    // listener attached.
    void TearDown() override { engine.loudnessListeners.detach (&listener); }

    // Silently, so that no reaction rebuilds anything before the call under test.
    void setTiming (const Timing& t)
    {
        engine.setInt (IntParam::blockSizeUnits, 0, true);
        engine.setFloat (FloatParam::blockSize, (float) t.blockSize, true);
        engine.setInt (IntParam::timingModeV3, t.timingMode, true);
        engine.setBool (BoolParam::timingLowLatency, t.lowLatency, true);
        engine.setInt (IntParam::attackBudgetUnits, t.attackBudgetUnits, true);
        // Only the parameter of the chosen unit is written, so the other keeps its value from an
        // earlier case. In the latency table the 100.4 sample row follows the 10 ms row and still
        // expects T 101 rather than 581, so a leftover value must not be added in.
        engine.setFloat (t.attackBudgetUnits == 1 ? FloatParam::attackBudgetMs : FloatParam::attackBudget, t.attackBudget,
                         true);
        engine.setBool (BoolParam::delayCompensation, t.delayCompensation, true);
    }

    // Takes the context lock itself, so a caller must not already hold one. Tests compare two
    // readings to count rebuilds, since the absolute value has no meaning for them.
    std::int64_t reconfigureGeneration()
    {
        Loudness::Context::Lock lock (engine.context);
        return lock->reconfigureGeneration;
    }

    LockingListener listener; // outlives the engine
    PluginGlobalsStorage storage { juce::File(), "Orlek-settings-reconfigure-test" };
    // Declared after the storage because it is constructed from it. Members are destroyed in
    // reverse order, so the engine goes first, then the storage, then the listener.
    Loudness engine { storage };
};

// Copies the samples not yet read, from the read index to the end. With 5 samples and a read index
// of 2 it returns the last 3. The channel must exist, as the index is not checked.
std::vector<float> queued (const BlockFifo<float>& fifo, int channel)
{
    const auto& c = fifo.channels[(std::size_t) channel];
    return { c.samples.begin() + (std::ptrdiff_t) c.readIndex, c.samples.end() };
}
} // namespace

//==============================================================================
TEST_F (Reconfigure, LatencyAcrossTimingModesRatesAndBlockSizes)
{
    struct Case
    {
        double rate;
        Timing timing;
        // The latency is the look-ahead rounded to blocks, the delay is what the signal is really
        // held back by, and reported is what listeners receive. They part in two rows: without
        // compensation 0 is reported, and with T 0 the latency is 0 while one block is delayed and
        // reported.
        int latency, delay, reported;
    };

    // First row worked through: 0.4 s at 48000 gives T 19200, and 19200 / 512 is 37.5, rounded up
    // to 38. One more block makes 39, and 39 x 512 is 19968. Even an exact fit gets the extra
    // block: 288000 / 128 is 2250, so L is 2251 x 128 = 288128.
    const Case cases[] {
        // T = ceil (rate x window); L = (ceil (T / B) + 1) x B.
        { 48000.0, { 512, 2, false, 0, 0.0f, true }, 19968, 19968, 19968 },  // T 19200
        { 48000.0, { 512, 2, false, 0, 0.0f, false }, 19968, 19968, 0 },     // no delay compensation
        { 44100.0, { 64, 0, false, 0, 0.0f, true }, 1216, 1216, 1216 },      // T 1103 (1102.5 up)
        { 96000.0, { 128, 3, false, 0, 0.0f, true }, 288128, 288128, 288128 }, // T 288000, whole blocks
        { 48000.0, { 100, 4, false, 0, 0.0f, true }, 14500, 14500, 14500 },  // 300 ms
        { 48000.0, { 64, 7, false, 0, 0.0f, true }, 1280, 1280, 1280 },      // unknown mode: 25 ms
        { 22050.0, { 32, 1, false, 0, 0.0f, true }, 2240, 2240, 2240 },      // T 2205
        { 48000.0, { 512, 2, true, 0, 1.0f, true }, 1024, 1024, 1024 },      // T 1
        { 48000.0, { 512, 2, true, 0, 0.0f, true }, 0, 512, 512 },           // T 0: one block of delay
        { 48000.0, { 64, 2, true, 1, 10.0f, true }, 576, 576, 576 },         // 10 ms attack budget: T 480
        { 48000.0, { 64, 2, true, 0, 100.4f, true }, 192, 192, 192 },        // T 101 (100.4 up)
        { 48000.0, { 64, 2, false, 0, 480.0f, true }, 19776, 19776, 19776 }, // T 480 + 19200
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.rate) + " B " + std::to_string (c.timing.blockSize) + " mode "
                      + std::to_string (c.timing.timingMode) + " attack " + std::to_string (c.timing.attackBudget));

        setTiming (c.timing);
        listener.events.clear();
        // The host size of 256 stays fixed while the engine's block size varies, and none of the
        // expected latencies depend on it.
        engine.updatePlayback (c.rate, 256, 2, 2);

        {
            Loudness::Context::Lock lock (engine.context);
            EXPECT_EQ (lock->latencySamples, c.latency);
            EXPECT_EQ (lock->processingDelaySamples, c.delay);
        }

        const auto budget = engine.computeLatencyBudget();
        EXPECT_EQ (budget.blockSize, c.timing.blockSize);
        EXPECT_EQ (budget.latencySamples, c.latency);
        // Asserted rather than expected, because the next two lines index into the vector and
        // would read past its end if an event were absent.
        ASSERT_EQ (listener.events.size(), 2u);
        EXPECT_EQ (listener.events[0], "latencySamples " + std::to_string (c.reported));
        EXPECT_EQ (listener.events[1], "latency 2 2 " + std::to_string ((int) c.rate) + " 0");
    }
}

TEST_F (Reconfigure, OnlyAConfigurationWithoutLookaheadSkipsTheRebuild)
{
    struct Case
    {
        bool lowLatency;
        float attackBudget;
        bool force;
        bool rebuilds;
    };

    const Case cases[] {
        { true, 0.0f, false, false }, // T 0: identical inputs take the short cut
        { true, 0.0f, true, true },   // unless forced
        { true, 1.0f, false, true },  // T > 0: the stored latency is never T
        { false, 0.0f, false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.lowLatency) + " " + std::to_string (c.attackBudget) + " " + std::to_string (c.force));
        setTiming ({ 512, 2, c.lowLatency, 0, c.attackBudget, true });
        // Brings the context in line with the new timing first, so the update under test sees
        // nothing changed except, in one case, the force flag.
        engine.updatePlayback (48000.0, 512, 2, 2);

        listener.events.clear();
        const auto before = reconfigureGeneration();
        engine.updateLatencyFromCurrentContext (c.force);

        // A rebuild raises the generation by exactly one, so this also catches an update that
        // rebuilds twice.
        EXPECT_EQ (reconfigureGeneration() - before, c.rebuilds ? 1 : 0);
        const std::string latencyEvent = "latency 2 2 48000 " + std::to_string (c.force);

        // Skipping the rebuild drops the latencySamples event but not the latency event, so
        // listeners still get an answer to each update.
        if (c.rebuilds)
            EXPECT_EQ (listener.events.size(), 2u);
        else
            EXPECT_EQ (listener.events, std::vector<std::string> { latencyEvent });

        EXPECT_EQ (listener.events.back(), latencyEvent);
    }
}

TEST_F (Reconfigure, PreparationSizesFifosMetersAndChannels)
{
    struct Case
    {
        double rate;
        int host, inputs, outputs;
        Timing timing;
        int latency;
    };

    const Case cases[] {
        { 48000.0, 256, 2, 4, { 512, 2, false, 0, 0.0f, true }, 19968 },
        { 44100.0, 1024, 1, 1, { 64, 0, false, 0, 0.0f, true }, 1216 },
        { 48000.0, 0, 3, 2, { 512, 2, true, 0, 0.0f, true }, 0 }, // no host size: one block
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.inputs) + " in " + std::to_string (c.outputs) + " out");
        setTiming (c.timing);
        engine.setBool (BoolParam::adaptiveStartup, false, true);
        engine.updatePlayback (c.rate, c.host, c.inputs, c.outputs);

        Loudness::Context::Lock lock (engine.context);
        const auto& ctx = *lock;
        const std::size_t B = (std::size_t) c.timing.blockSize;
        // A host size of 0 falls back to one engine block, so the third case sizes its queues with
        // m = 512.
        const std::size_t m = c.host > 0 ? (std::size_t) c.host : B;
        // Without look-ahead one block of delay remains, so D is never 0 although L can be.
        const std::size_t D = c.latency > 0 ? (std::size_t) c.latency : B;
        const std::size_t L = (std::size_t) c.latency;

        EXPECT_EQ (ctx.inputChannelCount, c.inputs);
        EXPECT_EQ (ctx.outputChannelCount, c.outputs);
        EXPECT_EQ (engine.getChannelCount(), c.inputs);
        EXPECT_EQ (ctx.processingDelaySamples, (int) D);

        // Capacities: main max (B, L) + m, detector m + B, output D + m + B, monitor m + B + D.
        const struct
        {
            const BlockFifo<float>& fifo;
            const BlockFifo<double>& fifoDouble;
            int channels;
            std::size_t capacity;
            std::size_t queued;
        } fifos[] {
            { *ctx.mainFifo, *ctx.mainFifoDouble, c.inputs, std::max (B, L) + m, 0 },
            { *ctx.detectorFifo, *ctx.detectorFifoDouble, c.inputs, m + B, 0 },
            { *ctx.outputFifo, *ctx.outputFifoDouble, c.outputs, D + m + B, D },
            { ctx.detectorEQMonitor.fifo, ctx.detectorEQMonitor.fifoDouble, c.inputs, m + B + D, D },
        };

        for (const auto& f : fifos)
        {
            ASSERT_EQ ((int) f.fifo.channels.size(), f.channels);
            ASSERT_EQ ((int) f.fifoDouble.channels.size(), f.channels);
            EXPECT_EQ (f.fifo.blockSize, (int) B);

            for (int ch = 0; ch < f.channels; ++ch)
            {
                // A lower bound, since a vector may reserve more than it was asked for.
                EXPECT_GE (f.fifo.channels[(std::size_t) ch].samples.capacity(), f.capacity);
                EXPECT_GE (f.fifoDouble.channels[(std::size_t) ch].samples.capacity(), f.capacity);
                EXPECT_EQ ((std::size_t) f.fifo.available (ch), f.queued);
                EXPECT_EQ ((std::size_t) f.fifoDouble.available (ch), f.queued);
                // The output and monitor queues start out holding D zeros, which is what creates
                // the delay: the first real sample comes out only after that silence. The main and
                // detector queues start empty.
                EXPECT_EQ (queued (f.fifo, ch), std::vector<float> (f.queued, 0.0f));
                EXPECT_EQ (f.fifo.nextSegmentPosition (ch), -1);
            }
        }

        for (const auto& meter : ctx.meters)
        {
            ASSERT_NE (meter, nullptr);
            EXPECT_EQ (meter->getChannelCount(), c.inputs);
            EXPECT_EQ (meter->sampleRate, c.rate);
            EXPECT_EQ (meter->blockSize, (int) B);
        }

        EXPECT_EQ (ctx.channels.size(), (std::size_t) c.inputs);
        EXPECT_EQ (ctx.currentMeasurements.getBlockCount(), 1);
        EXPECT_EQ (ctx.currentMeasurements.getChannelCount(), c.inputs);
        EXPECT_EQ (ctx.lookaheadTimeline.getChannelCount(), c.inputs);
        // The monitor follows the output count while its queue above follows the input count. In
        // the first case the queue has 2 channels and the monitor 4.
        EXPECT_EQ (ctx.detectorEQMonitor.monitor.getChannels(), c.outputs);
        EXPECT_EQ (ctx.detectorEQMonitor.monitor.getSampleRate(), c.rate);
        EXPECT_FALSE (ctx.detectorEQMonitor.initialised);
        EXPECT_EQ (ctx.learnContext.leveler.lraStates.size(), (std::size_t) c.inputs);
        EXPECT_EQ (ctx.learnContext.leveler.sourcePredictiveStates.size(), (std::size_t) c.inputs);
        EXPECT_FLOAT_EQ (ctx.learnContext.leveler.secondsPerBlock, (float) ((double) B / c.rate));
        EXPECT_TRUE (ctx.reset);
        EXPECT_EQ (ctx.meterGenerationStamp, 0);
        EXPECT_EQ (ctx.outputBlockCounter, 0);

        // The limiter and the look-ahead scratch cover the look-ahead in blocks.
        const auto lookaheadBlocks = (engine.computeLatencyBudget().totalSamples + (std::int64_t) B - 1) / (std::int64_t) B;
        EXPECT_EQ (ctx.limiterState.window.windowLength, (unsigned long) (lookaheadBlocks + 3));
        EXPECT_GE (ctx.lookahead.scratch.capacity(), (std::size_t) (lookaheadBlocks + 1));
        EXPECT_FALSE (engine.reconfiguring.load());
    }
}

TEST_F (Reconfigure, ListenersAreToldAfterTheContextLockIsReleased)
{
    setTiming ({});
    engine.updatePlayback (48000.0, 512, 2, 2);
    engine.updateChannelSet (juce::AudioChannelSet::stereo());

    // The exact list also shows that the layout change adds no latency event of its own.
    EXPECT_EQ (listener.events, (std::vector<std::string> { "latencySamples 19968", "latency 2 2 48000 0", "channelSet 2" }));
    EXPECT_EQ (listener.latencies, std::vector<int> { 19968 });
}

TEST_F (Reconfigure, RatesOutsideTheCoreRangeNeverReachTheMeters)
{
    // Covers zero, negative, too low, too high and non-finite rates. The values 8, 15.9 and 3.0e6
    // are finite and positive, so a plain check for a rate above zero would let them through.
    const double badRates[] { 0.0, -44100.0, 8.0, 15.9, 3.0e6, std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity() };

    setTiming ({ 512, 2, true, 0, 0.0f, true }); // no look-ahead: nothing to delay at 3 MHz
    engine.updatePlayback (48000.0, 512, 2, 2);

    for (const double rate : badRates)
    {
        SCOPED_TRACE (rate);
        engine.updatePlayback (rate, 512, 2, 2);
        EXPECT_EQ (engine.getUsableSampleRate(), 0.0);

        {
            Loudness::Context::Lock lock (engine.context);

            for (const auto& meter : lock->meters)
            {
                ASSERT_NE (meter, nullptr);
                EXPECT_EQ (meter->sampleRate, 0.0) << "no rate rather than one the core cannot measure at";
                EXPECT_EQ (meter->getChannelCount(), 2);
            }

            EXPECT_EQ (lock->detectorEQMonitor.monitor.getSampleRate(), 48000.0) << "left as it was";
            // Block length in seconds follows the raw rate, not the usable one: at 8 Hz it is 512
            // / 8 = 64 s. It is 0 for zero, negative, NaN and infinite rates. Writing the test as
            // not (rate > 0) catches NaN, which fails every ordered comparison.
            EXPECT_EQ (lock->learnContext.leveler.secondsPerBlock == 0.0f, ! (rate > 0.0) || std::isinf (rate));
        }

        // A layout change does not build meters at that rate either.
        const auto generation = reconfigureGeneration();
        listener.events.clear();
        engine.updateChannelSet (juce::AudioChannelSet::stereo());
        EXPECT_EQ (reconfigureGeneration(), generation);
        EXPECT_EQ (listener.events, std::vector<std::string> { "channelSet 2" });
    }

    // A refused rate must not stick: the next valid one has to reach all the meters again.
    engine.updatePlayback (44100.0, 512, 2, 2);
    Loudness::Context::Lock lock (engine.context);
    for (const auto& meter : lock->meters)
        EXPECT_EQ (meter->sampleRate, 44100.0);
}

TEST_F (Reconfigure, LayoutChangeRebuildsMetersOnlyWhenPrepared)
{
    const auto layout = juce::AudioChannelSet::createLCR();

    // Unprepared: nothing is reset, the listeners still hear of it.
    auto generation = reconfigureGeneration();
    engine.updateChannelSet (layout);
    EXPECT_EQ (reconfigureGeneration(), generation);
    EXPECT_EQ (listener.events, std::vector<std::string> { "channelSet 3" });
    EXPECT_EQ (engine.channelLayout, std::optional<juce::AudioChannelSet> (layout));

    engine.updatePlayback (48000.0, 512, 3, 3);
    generation = reconfigureGeneration();
    // The engine already holds this layout from the unprepared call, so clearing it first makes
    // both calls real changes, each worth one rebuild.
    engine.updateChannelSet (std::nullopt);
    engine.updateChannelSet (layout);
    EXPECT_EQ (reconfigureGeneration(), generation + 2);
    EXPECT_EQ (listener.events.back(), "channelSet 3");

    Loudness::Context::Lock lock (engine.context);
    for (const auto& meter : lock->meters)
        EXPECT_EQ (meter->channelLayout, std::optional<juce::AudioChannelSet> (layout));
}

TEST_F (Reconfigure, ResetMetersSwapsInFreshMetersAndClearsWhatWasPublished)
{
    engine.updatePlayback (48000.0, 512, 2, 2);

    // Raw addresses serve only to tell old meters from new ones and are never dereferenced after
    // the reset. If the old meters were freed before the new ones were allocated, an address could
    // be reused and the comparison would fail.
    std::array<const LoudnessMeter*, LoudnessContext::METER_SLOT_COUNT> before {};
    {
        Loudness::Context::Lock lock (engine.context);
        for (std::size_t i = 0; i < before.size(); ++i)
            before[i] = lock->meters[i].get();
    }

    // Each published value is moved away from its cleared state, so a field the reset skipped
    // would show up below.
    engine.latestOutputPeakDb = -3.0f;
    engine.heldOutputPeakDb = -1.0f;
    engine.lastAppliedGainDb = 2.0f;
    engine.LoudnessLimiterMeterFeature::channels.resize (2, { 4.0f });
    engine.limiting = true;
    engine.LoudnessLimiterMeterFeature::channel = 1;
    engine.setFloat (FloatParam::gainReduction, 5.0f, true);

    engine.resetMeters();

    {
        Loudness::Context::Lock lock (engine.context);
        for (std::size_t i = 0; i < before.size(); ++i)
        {
            EXPECT_NE (lock->meters[i].get(), before[i]) << i;
            EXPECT_EQ (lock->meters[i]->getChannelCount(), 2);
            EXPECT_EQ (lock->meters[i]->sampleRate, 48000.0);
        }
    }

    // Peaks clear to minus infinity, the decibel value of silence, while gains clear to 0 dB,
    // meaning no change.
    EXPECT_EQ (engine.latestOutputPeakDb.load(), -std::numeric_limits<float>::infinity());
    EXPECT_EQ (engine.heldOutputPeakDb.load(), -std::numeric_limits<float>::infinity());
    EXPECT_EQ (engine.lastAppliedGainDb.load(), 0.0f);
    EXPECT_FALSE (engine.limiting);
    EXPECT_EQ (engine.LoudnessLimiterMeterFeature::channel, -1);
    for (const auto& state : engine.LoudnessLimiterMeterFeature::channels)
        EXPECT_EQ (state.gainReductionDb, 0.0f);
    EXPECT_EQ (engine.floatValues[FloatParam::gainReduction], 0.0f);
}

TEST_F (Reconfigure, LoudnessResetAdoptsOnlyMatchingHotMetersAndArmsAdaptiveStartup)
{
    engine.updatePlayback (48000.0, 512, 2, 2);

    for (const bool startup : { false, true })
    {
        SCOPED_TRACE (startup);
        engine.setBool (BoolParam::adaptiveStartup, startup, true);

        Loudness::HotSwapMeters hot;
        for (const int channels : { 2, 3 })
        {
            // The 2-channel meter matches the prepared engine and goes into the output slot. The
            // 3-channel one goes into the source slot and differs only in its channel count, so
            // that alone must get it rejected.
            auto& meter = hot[channels == 2 ? LoudnessContext::METER_SLOT_OUTPUT : LoudnessContext::METER_SLOT_SOURCE];
            meter = std::make_unique<LoudnessMeter>();
            meter->initialize (channels, 48000.0, LOUDNESS_TYPE_MOMENTARY, 512, true, std::nullopt);
        }

        // Taken before the move, which hands over ownership but leaves the meter at the same
        // address. The mismatched pointer is only compared, as its meter may be gone after the
        // reset.
        const auto* matching = hot[LoudnessContext::METER_SLOT_OUTPUT].get();
        const auto* mismatched = hot[LoudnessContext::METER_SLOT_SOURCE].get();

        Loudness::Context::Lock lock (engine.context);
        engine.resetLoudness (*lock, std::move (hot));

        EXPECT_EQ (lock->meters[LoudnessContext::METER_SLOT_OUTPUT].get(), matching);
        EXPECT_NE (lock->meters[LoudnessContext::METER_SLOT_SOURCE].get(), mismatched);

        for (const auto& meter : lock->meters)
        {
            EXPECT_EQ (meter->getChannelCount(), 2);

            for (const auto* channel : { &meter->perChannel[0], &meter->perChannel[1], &meter->linked })
            {
                for (std::size_t a = 0; a < LOUDNESS_ALGORITHM_COUNT; ++a)
                {
                    EXPECT_EQ (channel->gated[a], startup);
                    // The counter is checked only with adaptive startup on; with it off, any value
                    // passes.
                    EXPECT_TRUE (! startup || channel->sinceEdge[a] == 0);
                }
            }
        }
    }
}

TEST_F (Reconfigure, PredictiveResetClearsModelsGuardsTargetsAndOptionallyTheGuardWindow)
{
    engine.updatePlayback (48000.0, 512, 2, 2);

    for (const bool clearWindow : { false, true })
    {
        SCOPED_TRACE (clearWindow);
        Loudness::Context::Lock lock (engine.context);
        auto& learn = lock->learnContext.leveler;
        learn.sourcePredictiveStates[0].valid = true;
        learn.detectorPredictiveStates[1].lastLoudness = -20.0f;
        learn.lraState.loudness = -23.0f;
        lock->channels[0].guardRuntimeState.activeGuard = 1;
        lock->channels[1].leveler.scheduledTargetValid = true;
        lock->channels[1].leveler.scheduledGuardState.activeGuard = 2;

        {
            const std::lock_guard history (engine.historyMutex);
            auto& window = engine.history.getRollingWindows().guardWindow;
            ASSERT_TRUE (window.channels.hasChannel (0));
            window.channels.addSample (0, -20.0f);
        }

        engine.invalidateLevelerPredictiveControl (*lock, clearWindow);

        EXPECT_FALSE (learn.sourcePredictiveStates[0].valid);
        EXPECT_EQ (learn.detectorPredictiveStates[1].lastLoudness, -std::numeric_limits<float>::infinity());
        EXPECT_EQ (learn.lraState.loudness, -23.0f) << "the learned window stays";
        EXPECT_EQ (lock->channels[0].guardRuntimeState, Gainwright::GuardRuntimeState());
        EXPECT_FALSE (lock->channels[1].leveler.scheduledTargetValid);
        EXPECT_EQ (lock->channels[1].leveler.scheduledGuardState, Gainwright::GuardRuntimeState());

        const std::lock_guard history (engine.historyMutex);
        // Exactly one sample was added, so the count must be 0 when the window is cleared and
        // above 0 when it is kept.
        EXPECT_EQ (engine.history.getRollingWindows().guardWindow.channels.channels[0].sampleCount == 0, clearWindow);
        // The first pass keeps its sample, so it is removed here to let the second pass start from
        // an empty window.
        engine.history.getRollingWindows().guardWindow.channels.clear();
    }
}

TEST_F (Reconfigure, LatencyUpdateRefusesALockThatDoesNotHoldTheMutex)
{
    Loudness::Context::Lock lock (engine.context);
    lock.unlock();

    // The refusal has to come before any state changes: the busy flag is down, no listener was
    // called and, once the lock is taken again, the channel count is still 0.
    EXPECT_THROW (engine.updateLatencyWithLockedContext (lock, 2, 2, 48000.0, false), std::system_error);
    EXPECT_FALSE (engine.reconfiguring.load());
    EXPECT_TRUE (listener.events.empty());

    lock.lock();
    EXPECT_EQ (lock->inputChannelCount, 0) << "nothing was rebuilt";
    engine.updateLatencyWithLockedContext (lock, 2, 2, 48000.0, false);
    // The call returns with the caller's lock released, because the listeners it notifies take
    // that lock themselves. A caller must lock again before touching the context.
    EXPECT_FALSE (lock.ownsLock());
    EXPECT_EQ (engine.getChannelCount(), 2);
}

TEST_F (Reconfigure, CurrentMeasurementsHoldOneBlockForAddressableChannelCounts)
{
    struct Case
    {
        int channels;
        int blocks;
        std::size_t entries;
    };

    const Case cases[] {
        { -1, 0, 0 },
        { 0, 0, 0 },
        { 3, 1, 24 }, // 6 x (3 + 1)
        { LoudnessTimeline::maxChannelCount + 1, 0, 0 },
    };

    LoudnessContext context;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.channels);
        // Without this first fill, the cases that expect nothing would pass even if the reset left
        // old contents in place.
        Loudness::resetCurrentMeasurements (context, 3); // start from a filled block
        Loudness::resetCurrentMeasurements (context, c.channels);

        EXPECT_EQ (context.currentMeasurements.getBlockCount(), c.blocks);
        EXPECT_EQ (context.currentMeasurements.getMeasurementCount(), c.entries);

        // A new block must read as silence in every value. In the empty cases there is nothing to
        // loop over, so the counts above carry the check.
        for (const auto& m : context.currentMeasurements.copyMeasurements())
            for (const float v : m.values)
                EXPECT_EQ (v, -std::numeric_limits<float>::infinity());
    }
}
} // namespace loudness_reconfigure_test
