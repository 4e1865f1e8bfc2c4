// The vector routines the block processing uses on float and double blocks:
// clear, fill, copy, scale and scaled add, and the finiteness check that keeps
// NaN and infinity out of the filters, meters and gains. A stand-in for the platform's vector
// DSP library, kept apart so that swapping it touches this folder only.
//
// Plain loops over contiguous memory that the compiler vectorises. Results are
// deterministic, and a gain of exactly 1 copies (or adds) bit for bit, because
// some checks compare blocks exactly. Counts of 0 or below do nothing.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

class OrlekVectorOps
{
public:
    // dest[i] = 0
    template <typename T>
    static void clear (T* dest, int count) noexcept
    {
        static_assert (std::is_floating_point_v<T>);
        if (count > 0)
            std::fill (dest, dest + count, T (0));
    }

    // dest[i] = value
    template <typename T>
    static void fill (T* dest, T value, int count) noexcept
    {
        static_assert (std::is_floating_point_v<T>);
        if (count > 0)
            std::fill (dest, dest + count, value);
    }

    // dest[i] = source[i]; the two may be the same block, not otherwise overlap.
    template <typename T>
    static void copy (T* dest, const T* source, int count) noexcept
    {
        static_assert (std::is_floating_point_v<T>);
        if (count > 0 && dest != source)
            std::memcpy (dest, source, (size_t) count * sizeof (T));
    }

    // dest[i] = source[i] * gain; an exact copy at gain 1.
    template <typename T>
    static void scale (T* dest, const T* source, T gain, int count) noexcept
    {
        static_assert (std::is_floating_point_v<T>);
        if (count <= 0)
            return;

        if (gain == T (1))
        {
            copy (dest, source, count);
            return;
        }

        for (int i = 0; i < count; ++i)
            dest[i] = source[i] * gain;
    }

    // dest[i] += source[i] * gain; at gain 1 a plain add.
    template <typename T>
    static void addScaled (T* dest, const T* source, T gain, int count) noexcept
    {
        static_assert (std::is_floating_point_v<T>);
        if (count <= 0)
            return;

        if (gain == T (1))
        {
            for (int i = 0; i < count; ++i)
                dest[i] += source[i];
            return;
        }

        for (int i = 0; i < count; ++i)
            dest[i] += source[i] * gain;
    }

    // Whether no value is NaN or infinite. Reads the bits rather than
    // comparing, so that it vectorises and raises no floating-point flag: a
    // value is not finite when its exponent bits are all set, and then adding
    // one exponent step to its magnitude carries into the sign bit.
    template <typename T>
    static bool allFinite (const T* source, int count) noexcept
    {
        static_assert (std::is_floating_point_v<T>);
        using Bits = std::conditional_t<sizeof (T) == 4, std::uint32_t, std::uint64_t>;
        static_assert (sizeof (Bits) == sizeof (T));
        constexpr Bits magnitude = ~Bits (0) >> 1;
        constexpr Bits exponentStep = Bits (1) << (std::numeric_limits<T>::digits - 1);
        constexpr int lanes = 32 / (int) sizeof (T);

        Bits lane[lanes] = {};
        int i = 0;
        for (; i + lanes <= count; i += lanes)
        {
#pragma GCC unroll 8
            for (int j = 0; j < lanes; ++j)
            {
                Bits b;
                std::memcpy (&b, source + i + j, sizeof (b));
                lane[j] |= (b & magnitude) + exponentStep;
            }
        }

        Bits any = 0;
        for (int j = 0; j < lanes; ++j)
            any |= lane[j];
        for (; i < count; ++i)
        {
            Bits b;
            std::memcpy (&b, source + i, sizeof (b));
            any |= (b & magnitude) + exponentStep;
        }
        return (any & ~magnitude) == 0;
    }

    // dest[i] = 0 where dest[i] is NaN or infinite; finite values stay as they are.
    template <typename T>
    static void zeroNonFinite (T* dest, int count) noexcept
    {
        static_assert (std::is_floating_point_v<T>);
        for (int i = 0; i < count; ++i)
            dest[i] = std::isfinite (dest[i]) ? dest[i] : T (0);
    }
};
