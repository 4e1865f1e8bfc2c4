/*
 * Builds a context with its six FIFOs, three for float and three for double samples, and turns
 * ramp levels into linear gains.
 */
#include "engine/LoudnessContext.h"

#include <cmath>

LoudnessRampProcessor::LoudnessRampProcessor() : PluginRampProcessor (unityLoudness)
{
}

LoudnessRampProcessor::~LoudnessRampProcessor() = default;

float LoudnessRampProcessor::gainForLevel (float value) const noexcept
{
    // The root makes an amplitude gain of the power ratio: 20 above unityLoudness gives 10,
    // unityLoudness itself gives 1.
    return std::sqrt (std::pow (10.0f, (value - unityLoudness) / 10.0f));
}

LoudnessContext::LoudnessContext()
    : mainFifo (std::make_unique<BlockFifo<float>>()),
      detectorFifo (std::make_unique<BlockFifo<float>>()),
      outputFifo (std::make_unique<BlockFifo<float>>()),
      mainFifoDouble (std::make_unique<BlockFifo<double>>()),
      detectorFifoDouble (std::make_unique<BlockFifo<double>>()),
      outputFifoDouble (std::make_unique<BlockFifo<double>>())
{
}

LoudnessContext::~LoudnessContext() = default;
