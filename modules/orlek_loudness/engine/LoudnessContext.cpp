#include "engine/LoudnessContext.h"

LoudnessRampProcessor::~LoudnessRampProcessor() = default;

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
