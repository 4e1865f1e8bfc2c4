// The leveler's records that the engine's context and features share: the
// Gainwright records (bands, low-level and guard settings, the guard's runtime
// state and result, a channel's scheduled target and gate state) and the
// leveler's per-block process state, the snapshot of its parameters that
// GainwrightFeature rebuilds (GainwrightFeature::ProcessState).
#pragma once

#include "engine/Gainwright.h"
#include "engine/LoudnessLearnTypes.h"

// Copyable: a thread other than the one that processes builds a private copy
// (GainwrightFeature::buildProcessState) instead of rebuilding the engine's.
struct GainwrightProcessState
{
    // All zero but the transient percentile (100) and the correction's
    // measurement type (none).
    GainwrightProcessState() noexcept { guardInputs.transientPercentile = 100.0f; }

    Gainwright::TargetConfig targetConfig;
    Gainwright::LowLevelConfig lowLevelConfig;
    Gainwright::GuardInputs guardInputs; // the six stored fields; the per-block ones stay unused
    GlobalCorrectionConfig globalCorrectionConfig;
    GlobalCorrectionLearnState globalCorrectionLearnState;

    // A guard is on: one of the guards is enabled and the guard window is above 0.
    bool isGuardOn() const noexcept
    {
        return (guardInputs.tailGuardEnabled || guardInputs.transientGuardEnabled) && guardInputs.guardWindowMs > 0.0f;
    }
};
