// How many times longer a test waits for what another thread or process does:
// ORLEK_TEST_TIME_SCALE when set (a number of at least 1), else 1. A sanitised
// build sets it, where everything runs many times slower.
#pragma once

#include <cstdlib>

inline double testTimeScale()
{
    const char* scale = std::getenv ("ORLEK_TEST_TIME_SCALE");
    const double factor = scale != nullptr ? std::atof (scale) : 1.0;
    return factor >= 1.0 ? factor : 1.0;
}

// A wait of that many milliseconds, scaled.
inline unsigned int scaledWaitMs (unsigned int milliseconds)
{
    return static_cast<unsigned int> (milliseconds * testTimeScale());
}
