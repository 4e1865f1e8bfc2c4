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
    // value - not one torn or cached - loads it with loadValue. Both are
    // single plain moves on the processors this runs on.
    template <typename Value>
    static Value loadValue (const Value& value) noexcept
    {
        Value result;
        __atomic_load (&value, &result, __ATOMIC_RELAXED);
        return result;
    }

    template <typename Value>
    static void storeValue (Value& value, Value newValue) noexcept { __atomic_store (&value, &newValue, __ATOMIC_RELAXED); }

    static float loadFloat (const float& value) noexcept { return loadValue (value); }
    static void storeFloat (float& value, float newValue) noexcept { storeValue (value, newValue); }

    // Every value loaded whole, for a reader on another thread than the writers'.
    PluginParameterState loadedCopy() const noexcept
    {
        PluginParameterState copy;
        for (size_t i = 0; i < floatValues.size(); ++i)
            copy.floatValues[i] = loadValue (floatValues[i]);
        for (size_t i = 0; i < intValues.size(); ++i)
            copy.intValues[i] = loadValue (intValues[i]);
        for (size_t i = 0; i < boolValues.size(); ++i)
            copy.boolValues[i] = loadValue (boolValues[i]);
        return copy;
    }

    std::array<float, FloatParam::count> floatValues {};
    std::array<int, IntParam::count> intValues {};
    std::array<bool, BoolParam::count> boolValues {};
};
