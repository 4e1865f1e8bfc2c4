// The leveler's learning as stateless functions over the records they change:
// the learning step that moves the learned loudness windows (and, on request,
// the source and target range parameters) toward the learn window's histograms,
// the predictive look-ahead that turns a channel's predictive model into a
// loudness for the gain law, the global correction (compensation) learned from
// the output meter with its two parameter reactions, and the leveler's display
// state in the history.
//
// LoudnessLearnFeature binds these to the engine (parameters, own context,
// published learn copy, process state); the per-block processing, the offline
// analysis and the parameter reactions reach them through it. Everything takes
// its inputs as arguments so that it can be used and tested without an engine.
// Callers hold the locks the records need: the context mutex for a context and
// its learn state, the history mutex for the history.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/GainwrightTypes.h"
#include "engine/LoudnessEnums.h"
#include "engine/LoudnessLearnTypes.h"
#include "records/LoudnessHistoryLevelerState.h"

class Loudness;
class LoudnessContext;
class LoudnessHistory;
class LoudnessMeter;
class LoudnessParams;

class LoudnessLearn
{
public:
    //==============================================================================
    // Learning step

    // What Loudness::resetLearnContext does to a context: its learn state back to
    // nothing learned (sizes kept) and every channel's scheduled target dropped.
    // engineLearnCopy, when given, is reset the same way (the engine's published
    // copy, when the context is the engine's own).
    static void resetLearnContext (LoudnessContext& context, LearnContext* engineLearnCopy = nullptr);

    // One learning step for the context (the caller holds the context, timeline
    // and history mutexes). Nothing happens while parameterResetDepth is above 0.
    // May write the source and target range parameters through params.
    static void performLearn (LoudnessParams& params, int parameterResetDepth, LoudnessHistory& history,
                              bool learnSource, bool learnTarget, LoudnessContext& context,
                              LearnContext* engineLearnCopy = nullptr);

    // The parameters one learning step reads, read once: a caller taking many
    // steps in a row (the offline analysis writing a slice of blocks) reads them
    // once per run of steps instead of once per step.
    struct StepSettings
    {
        bool lraMode = false;
        LoudnessWindowType type = LOUDNESS_TYPE_MOMENTARY;
        int blockSize = 0;
        float up = 0.0f, down = 0.0f;
        std::int64_t minCount = 0;
        std::int64_t needed = 0; // learn-window entries a channel needs
    };
    static StepSettings readStepSettings (LoudnessParams& params);

    // One learning step with settings read before. Returns false when taking
    // the step again right away, with nothing else changed in between, would
    // change nothing (no reset, no range parameter set, no learned window moved).
    static bool performLearn (LoudnessParams& params, const StepSettings& settings, int parameterResetDepth,
                              LoudnessHistory& history, bool learnSource, bool learnTarget, LoudnessContext& context,
                              LearnContext* engineLearnCopy = nullptr);

    // steps learning steps in a row with nothing else changed in between (the
    // offline analysis writing a group of blocks): the result of taking them one
    // by one, which stops taking them once a step would change nothing more.
    static void performLearnSteps (LoudnessParams& params, const StepSettings& settings, int parameterResetDepth,
                                   LoudnessHistory& history, bool learnSource, bool learnTarget,
                                   LoudnessContext& context, LearnContext* engineLearnCopy, int steps);

    // The engine's form: reads the engine's parameter-reset depth and, for the
    // engine's own context (ownContext; the caller knows, holding its lock),
    // resets the engine's published learn copy along with the context's.
    static void performLearn (Loudness& engine, LoudnessHistory& history, bool learnSource, bool learnTarget,
                              LoudnessContext& context, bool ownContext);
    static void resetLearnContext (Loudness& engine, LoudnessContext& context, bool ownContext);

    // How a learned value x moves toward y in one step: up (block / release) for
    // a rise, down (block / attack) for a fall, never past y; a change below
    // 0.001 leaves x. jumpFromNone lets a non-finite x take y at once.
    static float followLearnedValue (float x, float y, float up, float down, bool jumpFromNone) noexcept;

    // The attack (or release) time in samples as the gain stage computes it before
    // its automatic and gate adjustments, whole and at least 0.
    static float getResponseSamples (const LoudnessParams& params, bool attack);

    // The learn window's length in samples by historyLengthUnitsV2.
    static double getLearnLengthSamples (const LoudnessParams& params);

    // Blocks in 0.4 s: how many entries the learn window needs before the ranges learn.
    static std::int64_t getLearnMinCount (float sampleRate, int blockSize) noexcept;

    // Blocks a channel's window needs: the learn length in blocks, at least 1,
    // at most minCount.
    static std::int64_t getLearnChannelCount (double lengthSamples, int blockSize, std::int64_t minCount) noexcept;

    //==============================================================================
    // Predictive look-ahead

    // The predictive input of the gain law for loudness F of channel in window
    // type: F itself when it is not finite or the look-ahead is off, else the
    // predictive look-ahead over the type's base window.
    static float getPredictiveLookaheadInput (const LoudnessParams& params, const LearnContext& learn,
                                              std::vector<float>& scratch, float loudness, int channel,
                                              LoudnessWindowType type);

    // The predictive look-ahead over horizonMs: the channel's source predictions
    // of steps 1 ... e + 1 (F where there is none), reduced by mode and combined
    // by lookaheadModeV2. scratch is the context's look-ahead scratch.
    static float performPredictiveLookaheadInput (const LoudnessParams& params, const LearnContext& learn,
                                                  std::vector<float>& scratch, float loudness, int channel,
                                                  LookaheadMode mode, float horizonMs);

    // The same on a context: its learn state and its look-ahead scratch.
    static float getPredictiveLookaheadInput (const LoudnessParams& params, LoudnessContext& context, float loudness,
                                              int channel, LoudnessWindowType type);
    static float performPredictiveLookaheadInput (const LoudnessParams& params, LoudnessContext& context,
                                                  float loudness, int channel, LookaheadMode mode, float horizonMs);

    // The base window (ms) of a window type; one block for a type without one.
    static float getPredictiveHorizonMs (const LoudnessParams& params, LoudnessWindowType type);

    // The extra steps e beyond the first over horizonMs (0 outside low-latency
    // timing while a timing window exists).
    static int getPredictiveExtraSteps (const LoudnessParams& params, float horizonMs);

    //==============================================================================
    // Global correction (compensation)

    // One step of the global correction from the output meter; true when the
    // correction changed (the caller then drops every scheduled target).
    // outputChannelCount is the engine context's; skip when the low-level
    // handling took part in any channel of the block. In "Dead Zone" the band
    // holds the output without the correction, so the step compares the target
    // with the output the meter averaged less the correction it averaged over
    // the same values: a steady input gets the correction that lands it on the
    // target at once, with no loop through the meter. The other modes take the
    // target minus the output meter as it is.
    static bool updateGlobalCorrectionGainDeltaDb (GainwrightProcessState& state, const LoudnessMeter& outputMeter,
                                                   int outputChannelCount, bool skip);

    // The engine's form, on its process state (audio thread, context lock held).
    static bool updateGlobalCorrectionGainDeltaDb (Loudness& engine, const LoudnessMeter& outputMeter,
                                                   int outputChannelCount, bool skip);

    // The output meter's value for the correction of channel (-inf for none).
    static float getGlobalCorrectionMeasurement (const GlobalCorrectionConfig& config,
                                                 const LoudnessMeter& outputMeter, int channel);

    // How many values the meter has counted into that value (0 for none).
    static double getGlobalCorrectionMeasurementCount (const GlobalCorrectionConfig& config,
                                                       const LoudnessMeter& outputMeter, int channel);

    // The reaction to bool compensationLearn: restart learning, or commit the
    // learned value into float compensationGainDeltaDb (flag false).
    static void handleCompensationLearnChange (LoudnessParams& params, GlobalCorrectionLearnState& state,
                                               bool learning);

    // The reaction to int compensationMode.
    static void handleCompensationModeChange (const LoudnessParams& params, GlobalCorrectionLearnState& state,
                                              CompensationMode mode);

    // The engine's forms, on its process state's learn state. They take no lock:
    // the learn state's fields are atomic, and committing the learned value runs
    // the engine's own parameter reactions, which take the engine's locks.
    static void handleCompensationLearnChange (Loudness& engine, bool learning);
    static void handleCompensationModeChange (Loudness& engine, CompensationMode mode);

    // Largest correction in either direction, and the smallest change a step makes.
    static constexpr float maxCorrectionDb = COMPENSATION_GAIN_MAX;
    static constexpr float correctionStepDb = 0.01f;

    //==============================================================================
    // Leveler display state

    // Stores one block's display state for channel (a negative channel writes
    // entry 0); grows the list with default entries as needed.
    static void updateChannelState (LoudnessHistoryLevelerState& levelerState, int channel,
                                    const LoudnessHistoryLevelerState::ChannelState& state);

    // The channel's state, or the shared default state when it has none.
    static const LoudnessHistoryLevelerState::ChannelState&
        getChannelState (const LoudnessHistoryLevelerState& levelerState, int channel) noexcept;

    static const LoudnessHistoryLevelerState::ChannelState& getDefaultChannelState() noexcept;
};
