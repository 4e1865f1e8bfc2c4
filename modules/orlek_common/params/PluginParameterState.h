// A plain snapshot of every parameter value, freely copied: the base of the
// parameter store and what an A/B/C state slot keeps.
#pragma once

#include "params/PluginParamIds.h"

#include <array>

class PluginParameterState
{
public:
    std::array<float, FloatParam::count> floatValues {};
    std::array<int, IntParam::count> intValues {};
    std::array<bool, BoolParam::count> boolValues {};
};
