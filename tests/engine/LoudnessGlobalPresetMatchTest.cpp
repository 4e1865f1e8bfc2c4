#include <gtest/gtest.h>

#include "engine/Loudness.h"

namespace loudness_global_preset_match_test
{
// The engine's own settings match the global presets against the engine's
// parameters: the delivery target the leveler is set to is found in the list.
TEST (LoudnessGlobalPresetMatch, EngineFindsTheTargetItIsSetTo)
{
    Loudness engine;
    engine.setFloat (FloatParam::targetLoudnessV2, -14.0f);
    engine.setFloat (FloatParam::limiterCeiling, -2.0f);
    EXPECT_EQ (engine.findMatchingGlobalPreset (GLOBAL_PRESET_TYPE_TARGET), 3); // "Amazon Music (-14, -2)"

    engine.setFloat (FloatParam::targetLoudnessV2, -11.0f);
    engine.setFloat (FloatParam::limiterCeiling, -1.0f);
    EXPECT_EQ (engine.findMatchingGlobalPreset (GLOBAL_PRESET_TYPE_TARGET), 0);

    LoudnessGlobals withoutEngine;
    EXPECT_EQ (withoutEngine.findMatchingGlobalPreset (GLOBAL_PRESET_TYPE_TARGET), 0);
}
} // namespace loudness_global_preset_match_test
