// The automation pass of a capture run: the automatable parameters, their last
// seen values and the ranges of PluginCaptureAutomation, applied at one time of
// the input. A parameter range ramps (smoothstep) from the value its parameter
// had when the range began to the range's value; special actions go to a
// handler. The functions make it independent of any processor.
#pragma once

#include "capture/PluginCaptureAutomation.h"

#include <functional>
#include <map>
#include <vector>

class PluginCaptureParameters
{
public:
    struct ParameterInfo
    {
        int kind = 0; // 0 float, 1 int, 2 bool
        int index = 0;
    };

    using Getter = std::function<float (int kind, int index)>;
    using Setter = std::function<void (int kind, int index, float value)>;
    using SpecialHandler = std::function<bool (PluginCaptureAutomation::Range& range, float time)>;

    // The ramp's value at x in [0, 1] (clamped) between from and to.
    static float smoothstep (float from, float to, float x) noexcept;

    // One pass at time; false when a special action asked to stop (the pass ends at once).
    bool processAutomation (float time, bool specialsOn, const Getter& getter, const Setter& setter,
                            const SpecialHandler& special);

    PluginCaptureAutomation automation;
    std::vector<ParameterInfo> parameters; // kind order, ascending index
    // The values the ranges that begin in a pass start from, taken as the pass begins.
    std::map<int, float> floatValues;
    std::map<int, int> intValues;
    std::map<int, bool> boolValues;

private:
    void snapshot (float time, const Getter& getter);
    float snapshotValue (int kind, int index);
};
