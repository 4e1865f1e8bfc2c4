// The state of one processing stream of the loudness engine: channel counts and
// latency, the FIFOs that cut host blocks into engine blocks, the meters, the
// look-ahead and guard timelines, the leveler's record of every input channel,
// the learn state and rolling windows, the detector-equaliser monitor and the
// generation stamps through which a stream follows the engine's resets.
//
// The engine owns one (its own context, behind its context mutex); the audio-file
// playback owns a secondary one and the self-tests make more. Every field is read
// and written only while the owning protector's mutex is held.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "core/PluginOptional.h"
#include "engine/Gainwright.h"
#include "engine/LoudnessLearnTypes.h"
#include "engine/LoudnessLookaheadTypes.h"
#include "measurement/BlockFifo.h"
#include "measurement/LoudnessDetectorEQ.h"
#include "measurement/LoudnessDetectorEQMonitor.h"
#include "dsp/PluginRampProcessor.h"
#include "measurement/LoudnessMeter.h"
#include "records/LoudnessHistory.h"
#include "records/LoudnessTimeline.h"

// The gain ramp's processor in loudness units: unity is -0.691 LU (a gain of 1
// under the meter's offset) and a level v has the gain sqrt(10^((v + 0.691) / 10)).
// Every context has one; the block processing ramps with its own code.
class LoudnessRampProcessor : public PluginRampProcessor
{
public:
    static constexpr float unityLoudness = -0.691f;

    LoudnessRampProcessor();
    ~LoudnessRampProcessor() override;

protected:
    float gainForLevel (float value) const noexcept override;
};

class LoudnessContext
{
public:
    using Lookahead = LoudnessLookaheadRequest;

    // The meter slots.
    enum MeterSlot : int
    {
        METER_SLOT_NORMAL = 0,       // main input, only while the sidechain is on
        METER_SLOT_SOURCE = 1,       // detector input
        METER_SLOT_OUTPUT = 2,
        METER_SLOT_GUARD_NORMAL = 3,
        METER_SLOT_GUARD_SOURCE = 4,
        METER_SLOT_COUNT = 5
    };

    // The leveler's record of one input channel; a fresh one after every loudness reset.
    struct Channel
    {
        static constexpr float minusInfinity = -std::numeric_limits<float>::infinity();

        // Set while no output block could be made and after a reset: the leveler
        // then takes the next target at once instead of ramping to it.
        bool warmUp = false;
        float appliedGainDb = 0.0f;    // the gain reached at the end of the channel's last block
        float carriedCorrectionDb = 0.0f; // the part of appliedGainDb that is the leveler's correction
        float rampSlopeDbPerSample = 0.0f;

        // Sample-clock values at which the current rise or fall began; +inf while the gain rests.
        double risingStart = std::numeric_limits<double>::infinity();
        double fallingStart = std::numeric_limits<double>::infinity();

        float predictedOutputLoudness = minusInfinity; // LUFS

        // The SOURCE value of the channel's last pending-measurement update, per window type.
        std::array<float, LOUDNESS_TYPE_COUNT> lastDetectorLoudness {};

        bool vibeCheckPhase = true;

        std::int64_t ditherBlockId = -1;
        std::uint32_t ditherState = 0; // 0: not seeded
        float ditherOffsetDb = 0.0f;

        Gainwright::GateState gate;                   // closed, hold counter +inf
        Gainwright::GuardRuntimeState guardRuntimeState; // idle

        // The low-latency target the predictive look-ahead prepared for the next
        // block (scheduledTarget, scheduledTargetValid, ...); cleared and invalid at first.
        Gainwright::ScheduledTarget leveler;
    };

    // The detector-equaliser state of the context: the parameters as smoothed
    // towards the current settings, the smoothing state, the monitor and its FIFOs.
    struct DetectorEQMonitor
    {
        static constexpr int smoothedValueCount = 7;

        LoudnessDetectorEQ::Params params; // the parameter defaults

        std::int64_t ditherBlockId = -1;
        std::uint32_t ditherState = 0;
        float ditherOffset = 0.0f;
        std::array<float, smoothedValueCount> slopes {};
        bool initialised = false;

        LoudnessDetectorEQMonitor monitor;
        BlockFifo<float> fifo;
        BlockFifo<double> fifoDouble;
    };

    // FIFOs created empty, everything else at its initial value: no channels,
    // no latency, no meters, generations 0, stamp 0 (so the first block
    // configures the meters).
    LoudnessContext();
    ~LoudnessContext();

    LoudnessContext (const LoudnessContext&) = delete;
    LoudnessContext& operator= (const LoudnessContext&) = delete;

    //==============================================================================
    // Set by the loudness reset to the engine's jumpOnReset(); block processing
    // clears it once the first output block's pending measurements are taken.
    bool reset = false;

    int inputChannelCount = 0;  // channels measured and leveled
    int outputChannelCount = 0; // channels written

    int latencySamples = 0;         // the main input's delay
    int processingDelaySamples = 0; // the output's delay: the latency, or one block when that is 0
    int extraLatency = 0;           // added to the reported latency (secondary contexts)

    int mainFifoFill = 0;        // samples waiting in the main FIFO's first channel after feeding
    int lookaheadWriteIndex = 0; // next block of the look-ahead timeline to write
    int lookaheadReadIndex = 0;  // block of the look-ahead timeline the output block reads

    std::int64_t outputBlockCounter = 0; // since the last reset
    int timelinePosition = -1;           // block of the engine's analysed timeline in use; -1 none
    std::uint64_t sampleClock = 0;       // samples processed since the last reset

    // The engine's meter generation the meters were last configured for, and the
    // generations through which a secondary context follows the engine's own.
    std::int64_t meterGenerationStamp = 0;
    std::int64_t reconfigureGeneration = 0;
    std::int64_t learnGeneration = 0;
    std::int64_t predictiveGeneration = 0;
    std::int64_t rollingWindowGeneration = 0;
    std::int64_t scheduledTargetGeneration = 0;

    int mainInputOffset = 0; // how far into the main FIFO the sidechain meters read

    std::unique_ptr<BlockFifo<float>> mainFifo;
    std::unique_ptr<BlockFifo<float>> detectorFifo;
    std::unique_ptr<BlockFifo<float>> outputFifo;
    std::unique_ptr<BlockFifo<double>> mainFifoDouble;
    std::unique_ptr<BlockFifo<double>> detectorFifoDouble;
    std::unique_ptr<BlockFifo<double>> outputFifoDouble;

    std::vector<Channel> channels; // one per input channel

    LoudnessTimeline currentMeasurements; // the block in hand: one block
    Lookahead lookahead;                  // reused by every look-ahead evaluation
    std::array<std::unique_ptr<LoudnessMeter>, METER_SLOT_COUNT> meters;
    PluginOptional<LimiterState, true> limiterState;
    LoudnessRampProcessor rampProcessor;
    LoudnessTimeline lookaheadTimeline; // ring of the last blocks' measurements
    LoudnessTimeline guardTimeline;     // the same for the guard meters
    PluginOptional<LearnContext, true> learnContext;
    PluginOptional<LoudnessHistory::RollingWindows, true> rollingWindows; // guard and learn window
    DetectorEQMonitor detectorEQMonitor;
};
