#include "resampler/OrlekResampler.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

struct OrlekResampler::Engine
{
    soxr_t handle = nullptr;

    Engine (double sourceRate, double targetRate)
    {
        const soxr_io_spec_t io = soxr_io_spec (SOXR_FLOAT64_I, SOXR_FLOAT64_I);
        soxr_quality_spec_t quality = soxr_quality_spec (SOXR_VHQ | SOXR_LINEAR_PHASE, 0);
        quality.passband_end = 1.0 - transitionBandPercent / 100.0;
        quality.precision = std::max (quality.precision, stopBandAttenuationDb / 6.0206);
        // One thread: conversion runs on the caller's (audio) thread only.
        const soxr_runtime_spec_t runtime = soxr_runtime_spec (1);

        soxr_error_t error = nullptr;
        handle = soxr_create (sourceRate, targetRate, 1, &error, &io, &quality, &runtime);
        if (error != nullptr || handle == nullptr)
            throw std::runtime_error (std::string ("resampler: ") + (error != nullptr ? error : "cannot create"));
    }

    ~Engine() { soxr_delete (handle); }

    // Feeds count samples (null with 0 to just drain) and appends what comes out
    // at out, never more than space. Returns the samples written.
    size_t run (const double* input, size_t count, double* out, size_t space)
    {
        size_t written = 0;
        size_t consumed = 0;

        for (;;)
        {
            size_t used = 0;
            size_t made = 0;
            soxr_process (handle, input != nullptr ? input + consumed : nullptr, count - consumed, &used,
                          out + written, space - written, &made);
            consumed += used;
            written += made;

            if ((consumed >= count && made == 0) || written >= space || (used == 0 && made == 0))
                return written;
        }
    }
};

OrlekResampler::OrlekResampler (double sourceRateIn, double targetRateIn, int maxInputLengthIn)
    : sourceRate (sourceRateIn), targetRate (targetRateIn), maxInputLength (std::max (1, maxInputLengthIn))
{
    if (! (sourceRate > 0.0) || ! (targetRate > 0.0))
        throw std::invalid_argument ("resampler: rates must be positive");

    const double ratio = targetRate / sourceRate;

    // How far the output trails the input depends on the filter and on how the
    // input is cut; measure it once on silence fed in small pieces, which is the
    // worst case, and keep a margin of a few samples.
    {
        Engine probe (sourceRate, targetRate);
        const int piece = 16;
        std::vector<double> zeros ((size_t) piece, 0.0);
        std::vector<double> sink (65536);
        double fed = 0.0;
        double produced = 0.0;
        const double wanted = 8192.0 * std::max (1.0, ratio);

        while (produced < wanted)
        {
            produced += (double) probe.run (zeros.data(), (size_t) piece, sink.data(), sink.size());
            fed += piece;
            inputLag = std::max (inputLag, fed - produced / ratio);
        }

        inputLag += 4.0;
    }

    engine = std::make_unique<Engine> (sourceRate, targetRate);

    // One call can release what the filter held back plus what its input makes.
    const double lagOutput = inputLag * ratio;
    outputBuffer.resize ((size_t) std::ceil ((double) maxInputLength * ratio + lagOutput) + 64);
}

OrlekResampler::~OrlekResampler() = default;

void OrlekResampler::clear()
{
    soxr_clear (engine->handle);
}

int OrlekResampler::getInLenBeforeOutPos (int outputPosition) const
{
    const double needed = std::ceil ((double) (std::max (0, outputPosition) + 1) * sourceRate / targetRate + inputLag);
    return (int) std::min (needed, 2147483647.0);
}

int OrlekResampler::process (const double* input, int count, double*& output)
{
    output = outputBuffer.data();
    if (count <= 0)
        return 0;

    count = std::min (count, maxInputLength);
    return (int) engine->run (input, (size_t) count, outputBuffer.data(), outputBuffer.size());
}
