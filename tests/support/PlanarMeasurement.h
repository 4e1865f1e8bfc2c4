// The measurement core's integrated loudness and true peak over a stretch of a
// planar signal (one vector per channel), for tests that judge what a run put out.
#pragma once

#include "measurement/LoudnessEbur128.h"
#include "measurement/LoudnessTypes.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <vector>

struct PlanarMeasurement
{
    double integrated = 0.0; // LUFS
    double truePeakDb = 0.0; // dBTP, the largest of the channels
};

// Samples [from, to) of every channel.
inline PlanarMeasurement measurePlanar (const std::vector<std::vector<float>>& signal, double sampleRate,
                                        std::size_t from, std::size_t to)
{
    const auto channels = (unsigned) signal.size();
    ebur128_state* state = ebur128_init (channels, (unsigned long) sampleRate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK, 0, 0);

    std::vector<float> frames;
    constexpr std::size_t chunk = 4800;
    for (std::size_t start = from; start < to; start += chunk)
    {
        const std::size_t n = std::min (chunk, to - start);
        frames.resize (n * channels);
        for (std::size_t i = 0; i < n; ++i)
            for (unsigned c = 0; c < channels; ++c)
                frames[i * channels + c] = signal[c][start + i];
        ebur128_add_frames (state, frames.data(), n, 1.0);
    }

    PlanarMeasurement m;
    ebur128_gated_loudness (&state, 1, &m.integrated);
    m.truePeakDb = -std::numeric_limits<double>::infinity();
    for (unsigned c = 0; c < channels; ++c)
        m.truePeakDb = std::max (m.truePeakDb, linearToDecibels (ebur128_true_peak (state, c)));

    ebur128_destroy (&state);
    return m;
}
