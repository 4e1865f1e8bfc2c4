/*
 * Moves a level in decibels along a straight line and multiplies each sample by the gain of its
 * level. startRamp only records the step and the target; the next process call carries the ramp
 * out, keeps the last sample's level and drops the ramp. So each ramped block needs its own
 * startRamp first, with that block's count.
 */
#include "dsp/PluginRampProcessor.h"

#include <algorithm>
#include <cmath>
#include <limits>

PluginRampProcessor::PluginRampProcessor (float unityLevel_) : unityLevel (unityLevel_), level (unityLevel_), target (unityLevel_)
{
}

PluginRampProcessor::~PluginRampProcessor() = default;

void PluginRampProcessor::reset() noexcept
{
    level = unityLevel;
    target = unityLevel;
    step = 0.0f;
    pending = false;
}

void PluginRampProcessor::startRamp (float newStep, std::int32_t count) noexcept
{
    step = newStep;
    target = newStep * (float) count + level;
    pending = newStep != 0.0f && count > 0;
}

float PluginRampProcessor::gainForLevel (float value) const noexcept
{
    return value == -std::numeric_limits<float>::infinity() ? 0.0f : std::pow (10.0f, value * 0.05f);
}

void PluginRampProcessor::process (const float* in, float* out, std::int32_t count) noexcept
{
    if (! pending)
    {
        if (in != out)
            std::copy (in, in + std::max (count, 0), out);

        return;
    }

    const float first = step + level;
    float value = level;

    for (std::int32_t n = 0; n < count; ++n)
    {
        // Sample 0 skips the product: 0 times an infinite step (a ramp to
        // silence) would be NaN, and for a finite step it adds exactly nothing.
        value = n == 0 ? first : (float) n * step + first;
        // Holds the level at the target despite rounding: from 0 with step -1.5 over 4 samples it
        // runs -1.5, -3, -4.5, -6.
        value = step > 0.0f ? std::min (value, target) : std::max (value, target);

        const float gain = gainForLevel (value);
        out[n] = std::isinf (gain) ? 0.0f : gain * in[n];
    }

    level = value;
    pending = false;
}
