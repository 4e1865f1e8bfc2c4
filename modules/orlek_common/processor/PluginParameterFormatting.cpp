#include "processor/PluginParameterFormatting.h"

#include <algorithm>
#include <cmath>
#include <limits>

juce::String PluginParameterFormatting::textFromValueSmp (double value)
{
    if (std::isnan (value))
        return "0";

    // Clamped before the conversion: a double outside the int range has no int value.
    const double limited = std::clamp (value,
                                       static_cast<double> (std::numeric_limits<int>::min()),
                                       static_cast<double> (std::numeric_limits<int>::max()));
    return juce::String (static_cast<int> (limited));
}
