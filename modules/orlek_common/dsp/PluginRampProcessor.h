// Carries a level from its current value toward a target, one step per sample,
// and turns each sample's level into that sample's gain. The base class works
// in decibels with unity at 0 dB; a derived class changes the unity level and
// the level-to-gain law. Single-threaded, no allocation.
#pragma once

#include <cstdint>

class PluginRampProcessor
{
public:
    explicit PluginRampProcessor (float unityLevel = 0.0f);
    virtual ~PluginRampProcessor();

    // Back at the unity level with no ramp pending.
    void reset() noexcept;

    // Ramps over the next processed block with step per sample; the target is
    // step * count + the current level. Step 0 leaves the level where it is.
    void startRamp (float step, std::int32_t count) noexcept;

    // Applies the level of each sample to in and writes out (in place allowed).
    // Without a ramp the block is copied unchanged. Sample n of a ramp carries
    // n + 1 steps and never passes the target; the level is then the last sample's.
    void process (const float* in, float* out, std::int32_t count) noexcept;

    float getLevel() const noexcept { return level; }
    float getTarget() const noexcept { return target; }
    float getUnityLevel() const noexcept { return unityLevel; }

protected:
    // The gain of a level: 10^(level / 20); minus infinity gives 0.
    virtual float gainForLevel (float value) const noexcept;

private:
    const float unityLevel;
    float level;
    float target;
    float step = 0.0f;
    bool pending = false;
};
