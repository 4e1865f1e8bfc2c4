// A plain snapshot of every parameter value, freely copied: the base of the
// parameter store and what an A/B/C state slot keeps.
#pragma once

#include "params/PluginParamIds.h"

#include <array>
#include <type_traits>

// One parameter value. It is set by whichever thread moves it (a host's, the
// message thread, a state restore) while the audio, render and message
// threads read it, so every read and write is a whole relaxed atomic move: no
// reader sees a torn value or one the compiler kept in a register, and no
// ordering is implied beyond the value itself. On the processors this runs on
// each is a single plain move, so the audio thread pays nothing for it.
// It converts to and from its value like a plain one, and copies by value.
template <typename Value>
class ParamValueCell
{
public:
    static_assert (std::is_trivially_copyable_v<Value> && sizeof (Value) <= sizeof (void*));

    constexpr ParamValueCell() noexcept = default;
    constexpr ParamValueCell (Value initial) noexcept : value (initial) {}
    ParamValueCell (const ParamValueCell& other) noexcept : value (other.load()) {}
    ParamValueCell& operator= (const ParamValueCell& other) noexcept
    {
        store (other.load());
        return *this;
    }
    ParamValueCell& operator= (Value newValue) noexcept
    {
        store (newValue);
        return *this;
    }

    operator Value() const noexcept { return load(); }

    Value load() const noexcept
    {
        Value result;
        __atomic_load (&value, &result, __ATOMIC_RELAXED);
        return result;
    }

    void store (Value newValue) noexcept { __atomic_store (&value, &newValue, __ATOMIC_RELAXED); }

    // Read-modify-write from the one thread that owns the change; a value is
    // never moved by two writers at once.
    ParamValueCell& operator+= (Value delta) noexcept
    {
        store (static_cast<Value> (load() + delta));
        return *this;
    }
    ParamValueCell& operator-= (Value delta) noexcept
    {
        store (static_cast<Value> (load() - delta));
        return *this;
    }

private:
    Value value {};
};

class PluginParameterState
{
public:
    template <typename Value>
    static Value loadValue (const ParamValueCell<Value>& cell) noexcept
    {
        return cell.load();
    }

    template <typename Value>
    static void storeValue (ParamValueCell<Value>& cell, std::type_identity_t<Value> newValue) noexcept
    {
        cell.store (newValue);
    }

    static float loadFloat (const ParamValueCell<float>& cell) noexcept { return cell.load(); }
    static void storeFloat (ParamValueCell<float>& cell, float newValue) noexcept { cell.store (newValue); }

    // Every value loaded whole, for a reader on another thread than the writers'.
    PluginParameterState loadedCopy() const noexcept { return *this; }

    std::array<ParamValueCell<float>, FloatParam::count> floatValues {};
    std::array<ParamValueCell<int>, IntParam::count> intValues {};
    std::array<ParamValueCell<bool>, BoolParam::count> boolValues {};
};
