// A plain snapshot of every parameter value, freely copied: the base of the
// parameter store and what an A/B/C state slot keeps.
#pragma once

#include "params/PluginParamIds.h"

#include <array>

class PluginParameterState
{
public:
    // A value is set by whichever thread moves it (a host's, the message
    // thread, a state restore) while other threads read it. The store writes
    // each value whole, and a reader on another thread that must see a whole
    // value - not one torn or cached - loads it with loadFloat. Both are
    // single plain moves on the processors this runs on.
    static float loadFloat (const float& value) noexcept
    {
        float result;
        __atomic_load (&value, &result, __ATOMIC_RELAXED);
        return result;
    }

    static void storeFloat (float& value, float newValue) noexcept { __atomic_store (&value, &newValue, __ATOMIC_RELAXED); }

    std::array<float, FloatParam::count> floatValues {};
    std::array<int, IntParam::count> intValues {};
    std::array<bool, BoolParam::count> boolValues {};
};
