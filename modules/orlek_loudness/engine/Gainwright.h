// The leveler's decisions as stateless functions over plain records: the gain
// law with its tolerance modes, the sidechain and low-level blends, the guard
// modes that may overrule a target, and the gate ballistics that reshape a
// response time. The engine's per-block processing, the low-latency scheduler,
// the visualisation and the self-tests call them; every record they work on is
// owned by the caller (the process state, a context channel, the histories).
#pragma once

#include <limits>

#include "engine/LoudnessEnums.h"
#include "measurement/LoudnessTypes.h"

struct LearnContext;
class LoudnessHistory;
class LoudnessHistograms;

class Gainwright
{
public:
    //==============================================================================
    // One target band: its centre and half width; a negative width counts as 0.
    struct TargetRangeConfig
    {
        int toleranceMode = TOLERANCE_MODE_DEAD_ZONE; // a ToleranceMode
        float targetLoudness = 0.0f;                 // LUFS
        float targetTolerance = 0.0f;                // LU
    };

    // The bands, the sidechain relation and the global correction the law resolves with.
    struct TargetConfig
    {
        int sidechainMode = SIDECHAIN_MODE_DISABLED; // a SidechainMode
        TargetRangeConfig primary;
        TargetRangeConfig secondary;
        float sidechainThreshold = 0.0f;          // LUFS
        float sidechainKnee = 0.0f;               // dB
        float globalCorrectionGainDeltaDb = 0.0f; // dB, added to every resolved target
    };

    struct LowLevelConfig
    {
        int type = LOW_LEVEL_TYPE_DISABLED; // a LevelerLowLevelType
        float threshold = 0.0f;             // LUFS
        float knee = 0.0f;                  // dB; negative counts as 0
    };

    // The guard's settings (the first six fields, kept by the process state) and
    // what the caller fills per channel and block (the last three).
    struct GuardInputs
    {
        bool tailGuardEnabled = false;
        bool transientGuardEnabled = false;
        float guardWindowMs = 0.0f;       // the guard acts only above 0
        float tailPercentile = 0.0f;      // 0 ... 100
        float transientPercentile = 0.0f; // 0 ... 100
        float tailSuppressionDb = 0.0f;   // at least 0
        LoudnessWindowType loudnessType = LOUDNESS_TYPE_ALL;
        float currentGainDeltaDb = 0.0f;
        float currentLoudness = -std::numeric_limits<float>::infinity();
    };

    enum ActiveGuard : int
    {
        ACTIVE_GUARD_NONE = 0,
        ACTIVE_GUARD_TAIL = 1,
        ACTIVE_GUARD_TRANSIENT = 2
    };

    // Per channel, carried from block to block; all zero is idle.
    struct GuardRuntimeState
    {
        int activeGuard = ACTIVE_GUARD_NONE;
        float heldGainDeltaDb = 0.0f; // the current gain when the guard engaged

        bool operator== (const GuardRuntimeState&) const = default;
    };

    struct GuardResult
    {
        float targetGainDeltaDb = 0.0f;        // what the guard was given
        float guardedTargetGainDeltaDb = 0.0f; // after the guard
        float currentPercentile = 0.0f;        // 0 ... 100, display only
        bool tailGuardActive = false;
        bool transientGuardActive = false;
        bool percentileValid = false;
    };

    // A channel's low-latency target, prepared at the end of one block for the
    // next: the guard result with the limited gains, the guard state that goes
    // with it, and whether it may be used. All zero and invalid when cleared.
    struct ScheduledTarget
    {
        GuardResult scheduledTarget;
        GuardRuntimeState scheduledGuardState;
        bool scheduledTargetValid = false;

        void clear() noexcept { *this = ScheduledTarget(); }
    };

    // A channel's low-level gate: whether the loudness is at or above the
    // threshold and how many samples have passed since it last opened or closed.
    struct GateState
    {
        bool open = false;
        float holdCounter = std::numeric_limits<float>::infinity();
    };

    // The gate's own time and hold and how it applies them (a GateMode).
    struct GateSettings
    {
        int mode = GATE_MODE_SYNC;
        float timeMs = 0.0f;
        float holdMs = 0.0f;
    };

    //==============================================================================
    // A band whose edges reach from -70 LUFS to 0 covers everything: no leveling.
    static bool isFullRange (float targetLoudness, float targetTolerance) noexcept;
    static bool isFullRange (const TargetRangeConfig& range) noexcept;

    // x^2 (3 - 2x): the knee shape of the blends.
    static float smoothStep (float x) noexcept;

    // The learned loudness window (centre LUFS, width LU) the law reads for a
    // channel: the channel's own when it has one, else the stream's.
    struct LearnedWindow
    {
        float loudness = -std::numeric_limits<float>::infinity();
        float range = -std::numeric_limits<float>::infinity();
    };

    static LearnedWindow getLearnedWindow (const LearnContext& learnContext, int channel) noexcept;

    // The gain change (dB, relative to loudness) that the band asks for.
    static float calculateTargetGainDeltaDb (float loudness, float currentGainDeltaDb, float targetLoudness,
                                             float targetTolerance, ToleranceMode mode,
                                             const LearnedWindow& window) noexcept;

    static float calculateTargetGainDeltaDb (const LearnContext& learnContext, float loudness,
                                             float currentGainDeltaDb, const TargetRangeConfig& range,
                                             int channel) noexcept;

    // The target gain change after the sidechain relation, plus the global
    // correction; 0 without it when the levelled loudness is not finite. The bands
    // see currentGainDeltaDb as the gain held apart from the correction: 0 gives
    // the static curve of a leveler at rest.
    static float getResolvedTargetGainDeltaDb (const LearnContext& learnContext, float keyLoudness,
                                               float mainLoudness, float currentGainDeltaDb,
                                               const TargetConfig& config, int channel,
                                               float* detectorLoudness = nullptr) noexcept;

    // The same for a leveler that applies appliedGainDeltaDb now, of which
    // carriedCorrectionDb is correction (see carryCorrection). A "Dead Zone" band
    // holds the output without the correction: the carried correction is taken
    // out of the applied gain before the band's clamp and the correction in force
    // is added once after it, so it moves the output by its own amount, as in the
    // other modes, which see the applied gain as it is.
    static float getResolvedTargetGainDeltaDbForAppliedGain (const LearnContext& learnContext, float keyLoudness,
                                                             float mainLoudness, float appliedGainDeltaDb,
                                                             float carriedCorrectionDb, const TargetConfig& config,
                                                             int channel, float* detectorLoudness = nullptr) noexcept;

    // How much of a gain is correction after the gain moved from startDb toward
    // targetDb, which carries targetCorrectionDb, and reached reachedDb: the gain
    // takes the target's correction by the share of the way it went (all of it
    // once it is there), so a changed correction reaches the gain as fast as
    // the gain follows its target.
    static float carryCorrection (float carriedCorrectionDb, float startDb, float targetDb, float targetCorrectionDb,
                                  float reachedDb) noexcept;

    // How much of the primary band's decision the key lets through, 0 ... 1.
    static float getSidechainBlendAmount (const TargetConfig& config, float keyLoudness) noexcept;

    // How far the loudness lies in the low-level region, 0 ... 1.
    static float getLowLevelBlendAmount (const LowLevelConfig& config, float loudness,
                                         bool silenceIsLowLevel) noexcept;

    static float applyLowLevelTargetGainDeltaDb (const LearnContext& learnContext, float targetGainDeltaDb,
                                                 float loudness, float currentGainDeltaDb,
                                                 const TargetRangeConfig& lowLevelTarget,
                                                 const LowLevelConfig& config, int channel, bool silenceIsLowLevel,
                                                 bool* lowLevelActive = nullptr) noexcept;

    // The self-tests' short form: no current gain (0 dB) and a full-range low-level
    // target, so "Hold" and "Target" lead toward 0 dB.
    static float applyLowLevelTargetGainDeltaDb (float targetGainDeltaDb, float loudness,
                                                 const LowLevelConfig& config, bool silenceIsLowLevel) noexcept;

    //==============================================================================
    // Decides the guard for one channel and block and updates its runtime state.
    // Reads only the history's guard histograms.
    static GuardResult applyGuardMode (LoudnessHistory& history, GuardRuntimeState& state, int channel,
                                       float targetGainDeltaDb, const GuardInputs& inputs);

    static GuardResult applyGuardMode (const LoudnessHistograms& guardHistograms, GuardRuntimeState& state,
                                       int channel, float targetGainDeltaDb, const GuardInputs& inputs);

    // Where loudness lies in the NORMAL histogram of the type, 0 ... 100.
    static bool getHistogramCurrentPercentile (const LoudnessHistograms& histograms, int channel,
                                               LoudnessWindowType type, float loudness, float& percentile);

    //==============================================================================
    // Replaces a response time (samples) by the gate's own time where the gate
    // state asks for it; advanceHold adds one block to the hold counter afterwards.
    static void applyGateBallistics (GateState& gate, const GateSettings& settings, double sampleRate,
                                     int blockSize, float loudness, float threshold, float& samples,
                                     bool advanceHold) noexcept;

    // The hysteresis of every threshold and band edge comparison.
    static constexpr float epsilon = 0.000001f;

private:
    // The resolution with the gain each band sees as held.
    static float resolveTargetGainDeltaDb (const LearnContext& learnContext, float keyLoudness, float mainLoudness,
                                           float primaryHeldGainDeltaDb, float secondaryHeldGainDeltaDb,
                                           const TargetConfig& config, int channel,
                                           float* detectorLoudness) noexcept;
};
