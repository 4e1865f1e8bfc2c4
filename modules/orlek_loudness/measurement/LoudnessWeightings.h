// The weightings that run as cascades of second-order sections: A-weighting,
// C-weighting, ITU-R 468 and ECMA-418. Each only designs its section list at
// set-up; magnitude, processing and reset are LoudnessContourIIR's.
// LoudnessIIRFilter holds one of them (or the K-weighting) for the measurement core.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "LoudnessContourIIR.h"

// The rates that ITU-R 468 and ECMA-418 keep a design for, in table order.
inline constexpr std::array<double, 8> contourTableRates { 22050.0, 32000.0, 44100.0, 48000.0,
                                                           88200.0, 96000.0, 176400.0, 192000.0 };

// The table row whose rate is nearest to sampleRate; the earlier row on a tie.
int nearestContourTableRow (double sampleRate) noexcept;

// Matched z-transform of the analog A-weighting, exactly 1 at 1 kHz.
class AWeighting : public LoudnessContourIIR
{
public:
    void initialize (int channels, double sampleRate);
};

// Matched z-transform of the analog C-weighting, exactly 1 at 1 kHz.
class CWeighting : public LoudnessContourIIR
{
public:
    void initialize (int channels, double sampleRate);
};

// ITU-R 468 noise weighting: ten analog poles per table rate, mapped by the
// bilinear transform at the actual rate and scaled to +12.2 dB at 6.3 kHz.
class ITU468 : public LoudnessContourIIR
{
public:
    void initialize (int channels, double sampleRate);
};

// ECMA-418 weighting: a stored list of 22 cookbook sections per table rate
// (low shelf, 20 peaking sections, high shelf), used unchanged at any rate
// nearest to the table's.
class ECMA418 : public LoudnessContourIIR
{
public:
    void initialize (int channels, double sampleRate);

    enum Form
    {
        LowShelf,
        Peaking,
        HighShelf
    };

    struct Section
    {
        Form form;
        double f0;     // Hz
        double gainDb;
        double q;
    };

    static constexpr std::size_t sectionCount = 22;
    static constexpr std::size_t tableRateCount = contourTableRates.size();
    using SectionList = std::array<Section, sectionCount>;

    // One list per entry of contourTableRates, designed for that rate.
    static const std::array<SectionList, tableRateCount> sectionLists;

    // The Audio EQ Cookbook section for (form, f0, gain, Q) at the given rate.
    static Biquad cookbookSection (const Section& section, double rate) noexcept;
};
