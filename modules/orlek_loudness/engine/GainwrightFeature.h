// The leveler feature of the loudness engine: it keeps the leveler's process
// state (the per-block snapshot of the leveler parameters and the global
// correction's learn state) and answers the engine-level questions of the gain
// law: automatic response times, gate ballistics, the fast guard window and the
// look-ahead spans. Loudness inherits it; the per-block processing, the
// pending-measurement update and the visualisation use it.
//
// Threads: the process state held here belongs to the thread that processes
// with the engine's context lock held (updateProcessState, getProcessState,
// getProcessStateForUpdate). Any other thread (the visualisation's render
// thread drawing the transfer function) calls buildProcessState and works on
// its own copy, so the engine's state is never rebuilt by two threads at once.
// The static functions take everything as arguments and hold no state.
#pragma once

#include "core/PluginOptional.h"
#include "engine/GainwrightTypes.h"

class Loudness;
class LoudnessContext;
class LoudnessParams;
class LoudnessTimeline;

class GainwrightFeature : public PluginOptionalFeature<Loudness, GainwrightFeature>
{
public:
    using ProcessState = GainwrightProcessState;
    using GlobalCorrectionConfig = ::GlobalCorrectionConfig;
    using GlobalCorrectionLearnState = ::GlobalCorrectionLearnState;

    //==============================================================================
    // Rebuilds the engine's process state from the parameters; of the learn state
    // it sets only learnEnabled and compensationMode and reads the live correction.
    void updateProcessState();

    const ProcessState& getProcessState() const noexcept { return processState; }

    // For the global correction's learning step and reactions, which change the
    // learn state and the correction in force between rebuilds.
    ProcessState& getProcessStateForUpdate() noexcept { return processState; }

    // A private copy built from the current parameters and learn state, safe to
    // call from any thread.
    ProcessState buildProcessState() const;

    // Fills state from params as updateProcessState does.
    static void refreshProcessState (const LoudnessParams& params, ProcessState& state);

    //==============================================================================
    // Attack and release (ms) of the "Auto" response for a loudness type, under
    // the engine's timing mode, block size and sample rate.
    void resolveAutoResponseMs (LoudnessWindowType type, float& attackMs, float& releaseMs) const;

    static void resolveAutoResponseMs (LoudnessWindowType type, int timingMode, int blockSize, double sampleRate,
                                       float& attackMs, float& releaseMs) noexcept;

    // Reshapes one response time (samples) of channel by its gate state: the
    // attack from the gate's release settings, or with releaseSide the release
    // from the gate's attack settings. A channel outside the context does nothing.
    void applyGateBallistics (LoudnessContext& context, int channel, float loudness, float threshold, float& samples,
                              bool releaseSide, bool advanceHold) const;

    static Gainwright::GateSettings getGateSettings (const LoudnessParams& params, bool releaseSide) noexcept;

    //==============================================================================
    // The fast guard window (ms): a quarter of the timing window while a guard is
    // on with a guard window above 0, else 0.
    float getLevelerFastGuardWindowMs() const;

    static float getFastGuardWindowMs (int guardMode, float guardWindowMs, int timingMode) noexcept;

    //==============================================================================
    // The look-ahead loudness of one channel for one type, minus infinity when none
    // is known; useMainSource reads the main source's values instead of the
    // detector's. analysedTimeline is the engine's analysed timeline, which the
    // caller holds under the timeline lock; it is read only while the context has
    // an offline block index, and null then reads as no value. Both use the
    // context's look-ahead request. Audio thread, under the context lock.
    float getLookaheadInput (LoudnessContext& context, const LoudnessTimeline* analysedTimeline,
                             LoudnessWindowType type, int channel, bool useMainSource) const;

    // The same over the guard timeline and the fast guard window; minus infinity
    // unless type is the leveler's type and a guard with a guard window is on.
    float getLookaheadInputFast (LoudnessContext& context, const LoudnessTimeline* analysedTimeline,
                                 LoudnessWindowType type, int channel, bool useMainSource) const;

    // The blocks of a context's look-ahead ring: the attack budget plus the timing
    // window (none in low-latency timing) in whole blocks, plus one.
    int getLookaheadRingLength() const;

    static int getLookaheadRingLength (double attackBudgetSamples, float timingWindowMs, double sampleRate,
                                       int blockSize, bool lowLatency) noexcept;

    // The attack budget in samples (not rounded) by attackBudgetUnits.
    static double getAttackBudgetSamples (const LoudnessParams& params) noexcept;

    // Blocks that a look-ahead of lookaheadPercent of windowMs spans (negative
    // looks back); 0 without a block size or rate, in low-latency timing, or for
    // a window shorter than one sample. timingWindowMs decides the last case.
    static int getLookaheadBlocks (float windowMs, float timingWindowMs, float lookaheadPercent, double sampleRate,
                                   int blockSize, bool lowLatency) noexcept;

private:
    float evaluateLookahead (LoudnessContext& context, const LoudnessTimeline* analysedTimeline,
                             const LoudnessTimeline& ringTimeline, LoudnessWindowType type, int channel,
                             int lookaheadBlocks, bool useMainSource) const;

    ProcessState processState;
};
