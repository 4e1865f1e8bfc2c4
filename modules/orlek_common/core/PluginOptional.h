// Members and mixed-in features that are switched on or off when a deliverable
// is built. A switched-off member or feature leaves nothing behind: no state and
// no code runs. Used by the engine, the processor and the interface classes.
#pragma once

#include <type_traits>
#include <utility>

// An optional member: with Enabled it is exactly one T (constructed, copied and
// destroyed with its owner, reached directly); without it is empty, so an owner
// declaring it [[no_unique_address]] pays nothing.
template <typename T, bool Enabled>
class PluginOptional;

template <typename T>
class PluginOptional<T, true> : public T
{
public:
    static constexpr bool isEnabled = true;

    using T::T;
    PluginOptional() = default;

    T& get() noexcept { return *this; }
    const T& get() const noexcept { return *this; }
};

template <typename T>
class PluginOptional<T, false>
{
public:
    static constexpr bool isEnabled = false;
};

// What a host inherits in place of a switched-off feature: an empty class.
template <typename Feature>
class PluginOptionalBaseDisabled
{
};

// A host lists PluginOptionalBase<Feature, on> among its bases; with on it
// inherits the feature, otherwise an empty class. Hosts test isEnabled (for
// example with if constexpr) before calling into a feature.
template <typename Feature, bool Enabled>
class PluginOptionalBase;

template <typename Feature>
class PluginOptionalBase<Feature, true> : public Feature
{
public:
    static constexpr bool isEnabled = true;

    using Feature::Feature;
    PluginOptionalBase() = default;
};

template <typename Feature>
class PluginOptionalBase<Feature, false> : public PluginOptionalBaseDisabled<Feature>
{
public:
    static constexpr bool isEnabled = false;
};

// Base of a feature class F hosted by Host. It stores no pointer: the host is
// found from the feature's own address, since Host derives from
// PluginOptionalBase<F, true>, which derives from F.
template <typename Host, typename Feature>
class PluginOptionalFeature
{
protected:
    Host& host() noexcept
    {
        return static_cast<Host&> (static_cast<PluginOptionalBase<Feature, true>&> (static_cast<Feature&> (*this)));
    }

    const Host& host() const noexcept
    {
        return static_cast<const Host&> (
            static_cast<const PluginOptionalBase<Feature, true>&> (static_cast<const Feature&> (*this)));
    }
};
