// The vector routines the block processing uses on float and double blocks:
// clear, fill, copy, scale and scaled add. A stand-in for the platform's vector
// DSP library, kept apart so that swapping it touches this folder only.
//
// Plain loops over contiguous memory that the compiler vectorises. Results are
// deterministic, and a gain of exactly 1 copies (or adds) bit for bit, because
// some checks compare blocks exactly. Counts of 0 or below do nothing.
#pragma once

#include <algorithm>
#include <cstring>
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
};
