// An entry of the SPL global-preset list (reference and target sound pressure
// level). The standard interface applies it and global-preset matching compares
// it through getSPL.
#pragma once

#include <juce_core/juce_core.h>

#include <cmath>

class LoudnessSPLPreset
{
public:
    static constexpr double defaultSPL = 83.0;

    // The entry's "spl" in dB; 83 when it is missing or not finite.
    static double getSPL (const juce::var& preset)
    {
        const juce::var& spl = preset.getProperty ("spl", {});
        if (spl.isVoid())
            return defaultSPL;

        const double value = static_cast<double> (spl);
        return std::isfinite (value) ? value : defaultSPL;
    }
};
