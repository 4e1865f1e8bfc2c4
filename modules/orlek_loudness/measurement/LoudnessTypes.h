// The enumerations and small records that every measurement class shares: the
// loudness types a meter measures, the algorithms behind them, the signals the
// engine measures and the weighting filters.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

// The loudness type: what a value measures and whether it is per channel or
// linked across all channels. 12 is no type; 13 stands for "all types" in
// clear and filter calls and for "the current type" in range accessors.
enum LoudnessWindowType : int
{
    LOUDNESS_TYPE_MOMENTARY = 0,
    LOUDNESS_TYPE_SHORT_TERM = 1,
    LOUDNESS_TYPE_RMS = 2,
    LOUDNESS_TYPE_TRUE_PEAK = 3,
    LOUDNESS_TYPE_PEAK = 4,
    LOUDNESS_TYPE_MOMENTARY_LINKED = 5,
    LOUDNESS_TYPE_SHORT_TERM_LINKED = 6,
    LOUDNESS_TYPE_RMS_LINKED = 7,
    LOUDNESS_TYPE_TRUE_PEAK_LINKED = 8,
    LOUDNESS_TYPE_PEAK_LINKED = 9,
    LOUDNESS_TYPE_INTEGRATED = 10,
    LOUDNESS_TYPE_INTEGRATED_LINKED = 11,
    LOUDNESS_TYPE_COUNT = 12,
    LOUDNESS_TYPE_ALL = 13
};

// The order in which every walk over the twelve loudness types runs.
inline constexpr std::array<LoudnessWindowType, 12> EnumLoudnessTypes {
    LOUDNESS_TYPE_MOMENTARY,        LOUDNESS_TYPE_SHORT_TERM,        LOUDNESS_TYPE_INTEGRATED,
    LOUDNESS_TYPE_RMS,              LOUDNESS_TYPE_TRUE_PEAK,         LOUDNESS_TYPE_PEAK,
    LOUDNESS_TYPE_MOMENTARY_LINKED, LOUDNESS_TYPE_SHORT_TERM_LINKED, LOUDNESS_TYPE_INTEGRATED_LINKED,
    LOUDNESS_TYPE_RMS_LINKED,       LOUDNESS_TYPE_TRUE_PEAK_LINKED,  LOUDNESS_TYPE_PEAK_LINKED
};

// The ten types that are not integrated, in value order (0 to 9).
inline constexpr std::array<LoudnessWindowType, 10> EnumLoudnessTypesFixed {
    LOUDNESS_TYPE_MOMENTARY,        LOUDNESS_TYPE_SHORT_TERM,        LOUDNESS_TYPE_RMS,
    LOUDNESS_TYPE_TRUE_PEAK,        LOUDNESS_TYPE_PEAK,              LOUDNESS_TYPE_MOMENTARY_LINKED,
    LOUDNESS_TYPE_SHORT_TERM_LINKED, LOUDNESS_TYPE_RMS_LINKED,       LOUDNESS_TYPE_TRUE_PEAK_LINKED,
    LOUDNESS_TYPE_PEAK_LINKED
};

// Display texts of the loudness types, in value order.
inline constexpr std::array<const char*, LOUDNESS_TYPE_COUNT> EnumLoudnessWindowTypeTexts {
    "Momentary",          "Short term",          "RMS",          "True Peak",
    "Peak",               "Momentary (Linked)",  "Short term (Linked)", "RMS (Linked)",
    "True Peak (Linked)", "Peak (Linked)",       "Integrated",   "Integrated (Linked)"
};

enum LoudnessAlgorithmType : int
{
    LOUDNESS_ALGORITHM_MOMENTARY = 0,
    LOUDNESS_ALGORITHM_SHORT_TERM = 1,
    LOUDNESS_ALGORITHM_RMS = 2,
    LOUDNESS_ALGORITHM_TRUE_PEAK = 3,
    LOUDNESS_ALGORITHM_PEAK = 4,
    LOUDNESS_ALGORITHM_INTEGRATED = 5,
    LOUDNESS_ALGORITHM_COUNT = 6
};

// The signal a value belongs to; also the index of a look-and-feel and colour slot.
enum MeasurementType : int
{
    MEASUREMENT_TYPE_SOURCE = 0,
    MEASUREMENT_TYPE_NORMAL = 1,
    MEASUREMENT_TYPE_TARGET = 2,
    MEASUREMENT_TYPE_OUTPUT = 3,
    MEASUREMENT_TYPE_COUNT = 4
};

// The basis of the integrated measurement.
enum MeasurementBasis : int
{
    MEASUREMENT_BASIS_LUFS = 0, // gated loudness of the weighted signal
    MEASUREMENT_BASIS_DB = 1    // gated loudness of the unweighted signal, read like RMS
};

// The weighting filter kinds; also the alternative index of LoudnessIIRFilter.
enum IIRContourType : int
{
    IIR_CONTOUR_K_WEIGHTING = 0,
    IIR_CONTOUR_ECMA418 = 1,
    IIR_CONTOUR_ITU468 = 2,
    IIR_CONTOUR_A_WEIGHTING = 3,
    IIR_CONTOUR_C_WEIGHTING = 4,
    IIR_CONTOUR_COUNT = 5
};

inline constexpr float LOUDNESS_MIN = -70.0f;
inline constexpr float LOUDNESS_NONE = -std::numeric_limits<float>::infinity();

inline constexpr bool isLinkedLoudnessType (int type) noexcept
{
    return (type >= LOUDNESS_TYPE_MOMENTARY_LINKED && type <= LOUDNESS_TYPE_PEAK_LINKED)
        || type == LOUDNESS_TYPE_INTEGRATED_LINKED;
}

inline constexpr bool isPeakLoudnessType (int type) noexcept
{
    return type == LOUDNESS_TYPE_TRUE_PEAK || type == LOUDNESS_TYPE_PEAK
        || type == LOUDNESS_TYPE_TRUE_PEAK_LINKED || type == LOUDNESS_TYPE_PEAK_LINKED;
}

inline constexpr bool isPerChannelLoudnessType (int type) noexcept
{
    return (type >= LOUDNESS_TYPE_MOMENTARY && type <= LOUDNESS_TYPE_PEAK) || type == LOUDNESS_TYPE_INTEGRATED;
}

// The per-channel type a linked type measures across channels (5-9 give 0-4,
// 11 gives 10); a per-channel type, and any value outside 0 ... 11, is its own.
inline constexpr LoudnessWindowType perChannelLoudnessType (LoudnessWindowType type) noexcept
{
    if (type == LOUDNESS_TYPE_INTEGRATED_LINKED)
        return LOUDNESS_TYPE_INTEGRATED;
    if (type >= LOUDNESS_TYPE_MOMENTARY_LINKED && type <= LOUDNESS_TYPE_PEAK_LINKED)
        return static_cast<LoudnessWindowType> (type - LOUDNESS_TYPE_MOMENTARY_LINKED);
    return type;
}

// The loudness type the leveler follows: the timing mode picks short-term (3),
// RMS (4) or momentary (any other), and channel link picks the linked variant.
// Always one of 0, 1, 2, 5, 6, 7, so never a peak-scale type.
inline constexpr LoudnessWindowType currentLoudnessType (bool channelLink, int timingMode) noexcept
{
    const int base = timingMode == 3 ? LOUDNESS_TYPE_SHORT_TERM : timingMode == 4 ? LOUDNESS_TYPE_RMS : LOUDNESS_TYPE_MOMENTARY;
    return static_cast<LoudnessWindowType> ((channelLink ? LOUDNESS_TYPE_MOMENTARY_LINKED : 0) + base);
}

// The algorithm behind a loudness type; 0 (momentary) for anything outside 1 ... 11.
inline constexpr LoudnessAlgorithmType loudnessAlgorithmOf (int type) noexcept
{
    if (type == LOUDNESS_TYPE_INTEGRATED || type == LOUDNESS_TYPE_INTEGRATED_LINKED)
        return LOUDNESS_ALGORITHM_INTEGRATED;
    if (type >= 1 && type <= 4)
        return static_cast<LoudnessAlgorithmType> (type);
    if (type >= 5 && type <= 9)
        return static_cast<LoudnessAlgorithmType> (type - 5);
    return LOUDNESS_ALGORITHM_MOMENTARY;
}

// Loudness from a mean energy, minus infinity for no energy.
inline double energyToLoudness (double energy) noexcept
{
    return energy > 0.0 ? 10.0 * std::log10 (energy) - 0.691 : -std::numeric_limits<double>::infinity();
}

// A linear peak in dB, minus infinity for no peak.
inline double linearToDecibels (double value) noexcept
{
    return value > 0.0 ? 20.0 * std::log10 (value) : -std::numeric_limits<double>::infinity();
}

// The value of one measurement for the four signals the engine measures.
struct LoudnessMeasurement
{
    std::array<float, MEASUREMENT_TYPE_COUNT> values { LOUDNESS_NONE, LOUDNESS_NONE, LOUDNESS_NONE, LOUDNESS_NONE };

    float getMeasurement (MeasurementType type) const noexcept { return values[static_cast<size_t> (type)]; }
    void setMeasurement (MeasurementType type, float value) noexcept { values[static_cast<size_t> (type)] = value; }
};

// Values and checks that many of the loudness sources spell the same way. They
// live in a namespace of their own, and each source names the ones it uses
// with a using-declaration, so that sources compiled together in one unit share
// one definition and code elsewhere that keeps its own copy sees no second one.
namespace LoudnessCommon
{
inline constexpr float minusInfinity = -std::numeric_limits<float>::infinity();
inline constexpr float infinity = std::numeric_limits<float>::infinity();

// The largest sample count or offset that still fits the int the buffers index with.
inline constexpr std::int64_t maxInt = std::numeric_limits<int>::max();

// A sample rate that a filter can be designed for.
inline bool isUsableRate (double sampleRate) noexcept
{
    return sampleRate > 0.0 && std::isfinite (sampleRate);
}
} // namespace LoudnessCommon
