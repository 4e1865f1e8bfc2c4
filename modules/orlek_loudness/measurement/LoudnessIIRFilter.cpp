/*
 * Routes each call through std::visit to the one weighting filter the variant holds. initialize
 * empties the old kind, puts the new one in its place and designs it through initializeFilter,
 * using the channels and rate stored just before. When it returns early, both stay 0 and the
 * filter is empty.
 */
#include "LoudnessIIRFilter.h"

#include <type_traits>

// getType casts the variant index straight to an IIRContourType, so reordering either the enum or
// the variant has to stop the build here.
static_assert (std::is_same_v<std::variant_alternative_t<IIR_CONTOUR_K_WEIGHTING, decltype (LoudnessIIRFilter::filter)>, KWeighting>);
static_assert (std::is_same_v<std::variant_alternative_t<IIR_CONTOUR_ECMA418, decltype (LoudnessIIRFilter::filter)>, ECMA418>);
static_assert (std::is_same_v<std::variant_alternative_t<IIR_CONTOUR_ITU468, decltype (LoudnessIIRFilter::filter)>, ITU468>);
static_assert (std::is_same_v<std::variant_alternative_t<IIR_CONTOUR_A_WEIGHTING, decltype (LoudnessIIRFilter::filter)>, AWeighting>);
static_assert (std::is_same_v<std::variant_alternative_t<IIR_CONTOUR_C_WEIGHTING, decltype (LoudnessIIRFilter::filter)>, CWeighting>);

void LoudnessIIRFilter::initialize (IIRContourType type, int newChannels, double newSampleRate)
{
    cleanup();
    channels = 0;
    sampleRate = 0.0;

    if (newChannels < 1 || newSampleRate == 0.0)
        return;

    switch (type)
    {
        case IIR_CONTOUR_K_WEIGHTING: filter.emplace<KWeighting>(); break;
        case IIR_CONTOUR_ECMA418:     filter.emplace<ECMA418>(); break;
        case IIR_CONTOUR_ITU468:      filter.emplace<ITU468>(); break;
        case IIR_CONTOUR_A_WEIGHTING: filter.emplace<AWeighting>(); break;
        case IIR_CONTOUR_C_WEIGHTING: filter.emplace<CWeighting>(); break;
        case IIR_CONTOUR_COUNT:
        // An unknown kind returns before the design step, so channels stays 0 while getType
        // reports K-weighting.
        default:                      filter.emplace<KWeighting>(); return;
    }

    channels = newChannels;
    sampleRate = newSampleRate;
    // Each initialize clears the flag, so a caller that wants normalisation sets it afterwards and
    // calls initializeFilter again.
    normalize = false;
    initializeFilter();
}

void LoudnessIIRFilter::initializeFilter()
{
    std::visit (
        [this] (auto& f) {
            // The third argument exists for KWeighting alone; if constexpr keeps that call from
            // being compiled for the other kinds.
            if constexpr (std::is_same_v<std::decay_t<decltype (f)>, KWeighting>)
                f.initialize (channels, sampleRate, normalize);
            else
                f.initialize (channels, sampleRate);
        },
        filter);
}

void LoudnessIIRFilter::cleanup()
{
    std::visit ([] (auto& f) { f.cleanup(); }, filter);
}

void LoudnessIIRFilter::reset()
{
    std::visit ([] (auto& f) { f.reset(); }, filter);
}

void LoudnessIIRFilter::process (const float* input, double* output, int frames, double scale)
{
    std::visit ([&] (auto& f) { f.processInterleaved (input, output, frames, scale); }, filter);
}

double LoudnessIIRFilter::getMagnitude (double frequencyHz) const
{
    return std::visit ([frequencyHz] (const auto& f) { return f.getMagnitude (frequencyHz); }, filter);
}
