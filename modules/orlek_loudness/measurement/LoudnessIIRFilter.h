// One weighting filter of the measurement core: holds one kind (K-weighting,
// ECMA-418, ITU-R 468, A or C) at a time behind a common interface. Every
// ebur128_state owns one per kind and filters through the selected one.
#pragma once

#include <variant>

#include "KWeighting.h"
#include "LoudnessTypes.h"
#include "LoudnessWeightings.h"

class LoudnessIIRFilter
{
public:
    // cleanup, then (channels >= 1 and a rate other than 0) makes the kind
    // current and designs it; otherwise the filter stays empty. An unknown kind
    // leaves it empty too.
    void initialize (IIRContourType type, int channels, double sampleRate);

    // Designs the current kind for the stored channels, rate and normalize.
    void initializeFilter();

    // Releases the current kind's states and sections; its channels, rate (and
    // the K-weighting's coefficients) become 0.
    void cleanup();

    // Zeroes every state and keeps the coefficients.
    void reset();

    // Filters interleaved frames of `channels` channels; x / scale enters the
    // filter. Writes nothing when empty, for a scale of 0, no frames or null buffers.
    void process (const float* input, double* output, int frames, double scale);

    // Linear magnitude at a frequency clamped to [0, rate / 2]; 1 when empty.
    double getMagnitude (double frequencyHz) const;

    IIRContourType getType() const noexcept { return static_cast<IIRContourType> (filter.index()); }
    int getChannels() const noexcept { return channels; }

    // The alternative index is the IIRContourType.
    std::variant<KWeighting, ECMA418, ITU468, AWeighting, CWeighting> filter;
    int channels = 0;
    double sampleRate = 0.0;
    bool normalize = false; // K-weighting only: exactly 1 at 1 kHz
};
