// One channel of high-quality sample-rate conversion for the file playback's
// resampling source: built for a source rate, a target rate and the longest
// input it will be handed at once; it can be cleared for a new stream, tells how
// much input an output position needs, and converts blocks of doubles.
//
// A stand-in for the platform's resampler kit, kept apart so that swapping it
// touches this folder only. It runs libsoxr at its very high quality with a
// linear-phase filter. libsoxr aligns its output with the input itself, so the
// first output sample is the input's time zero: no delay is added. Every buffer
// is sized at construction; process allocates nothing of its own.
#pragma once

#include <memory>
#include <vector>

class OrlekResampler
{
public:
    // The filter's transition band (percent of the lower Nyquist frequency) and
    // stop-band attenuation (dB).
    static constexpr double transitionBandPercent = 2.0;
    static constexpr double stopBandAttenuationDb = 180.0;

    // maxInputLength: the most samples a single process call receives (at least 1).
    OrlekResampler (double sourceRate, double targetRate, int maxInputLength);
    ~OrlekResampler();

    OrlekResampler (const OrlekResampler&) = delete;
    OrlekResampler& operator= (const OrlekResampler&) = delete;

    // Forgets the stream: the next input starts at time zero again.
    void clear();

    // How many input samples, counted from the last clear, must have been passed
    // to process before the output sample at outputPosition comes out. An upper
    // estimate: feeding that many always yields it.
    int getInLenBeforeOutPos (int outputPosition) const;

    // Converts count input samples (count <= maxInputLength). output points at
    // the samples produced by this call (valid until the next call); the result
    // is their number, possibly 0 while the filter fills.
    int process (const double* input, int count, double*& output);

    double getSourceRate() const noexcept { return sourceRate; }
    double getTargetRate() const noexcept { return targetRate; }
    int getMaxInputLength() const noexcept { return maxInputLength; }

private:
    struct Engine;

    double sourceRate;
    double targetRate;
    int maxInputLength;
    double inputLag = 0.0; // input samples the output lags behind at most
    std::unique_ptr<Engine> engine;
    std::vector<double> outputBuffer;
};
