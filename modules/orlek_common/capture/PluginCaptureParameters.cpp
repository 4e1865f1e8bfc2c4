/*
 * Applies the automation ranges at one point in time. A pass first stores the current values of
 * parameters whose ranges are beginning, then walks the ranges in list order, and finally drops
 * those that have ended. An infinite startValue marks a range that has not begun; the first pass
 * at or after its start fills it in, and later passes reuse it.
 */
#include "capture/PluginCaptureParameters.h"

#include <algorithm>
#include <cmath>

float PluginCaptureParameters::smoothstep (float from, float to, float x) noexcept
{
    if (x <= 0.0f)
        return from;
    if (x >= 1.0f)
        return to;

    // Weight of the end value: x = 0.25 gives 0.0625 * 2.5 = 0.15625, so 0 to 10 yields 1.5625.
    const float s = x * x * (3.0f - 2.0f * x);
    return from * (1.0f - s) + to * s;
}

void PluginCaptureParameters::snapshot (float time, const Getter& getter)
{
    // Only the values a range is about to start from are ever read: reading
    // every parameter twice a block cost more than the rest of the pass.
    for (const auto& range : automation.ranges)
    {
        if (range.kind > PluginCaptureAutomation::KIND_BOOL || range.start > time || ! std::isinf (range.startValue))
            continue;

        // A parameter missing from the list, or an empty getter, makes the ramp start from 0.
        const bool automatable = std::any_of (parameters.begin(), parameters.end(), [&range] (const ParameterInfo& p)
                                              { return p.kind == range.kind && p.index == range.index; });
        const float value = automatable && getter ? getter (range.kind, range.index) : 0.0f;
        switch (range.kind)
        {
            case PluginCaptureAutomation::KIND_FLOAT: floatValues[range.index] = value; break;
            case PluginCaptureAutomation::KIND_INT: intValues[range.index] = static_cast<int> (value); break;
            case PluginCaptureAutomation::KIND_BOOL: boolValues[range.index] = static_cast<int> (value) != 0; break;
            default: break;
        }
    }
}

float PluginCaptureParameters::snapshotValue (int kind, int index)
{
    switch (kind)
    {
        case PluginCaptureAutomation::KIND_FLOAT: return floatValues[index];
        case PluginCaptureAutomation::KIND_INT: return static_cast<float> (intValues[index]);
        case PluginCaptureAutomation::KIND_BOOL: return boolValues[index] ? 1.0f : 0.0f;
        default: return 0.0f;
    }
}

bool PluginCaptureParameters::processAutomation (float time, bool specialsOn, const Getter& getter,
                                                 const Setter& setter, const SpecialHandler& special)
{
    // Must precede the setters, so that ranges beginning together on one parameter share the value
    // it had before this pass.
    snapshot (time, getter);

    for (auto& range : automation.ranges)
    {
        if (range.start > time)
            continue;

        if (range.kind <= PluginCaptureAutomation::KIND_BOOL)
        {
            if (std::isinf (range.startValue))
                range.startValue = snapshotValue (range.kind, range.index);

            // A range without length jumps straight to its value.
            const float span = range.end - range.start;
            const float x = span > 0.0f ? (time - range.start) / span : 1.0f;
            if (setter)
                setter (range.kind, range.index, smoothstep (range.startValue, range.value, x));
        }
        else if (range.kind == PluginCaptureAutomation::KIND_SPECIAL && specialsOn && std::isfinite (range.value))
        {
            if (std::isinf (range.startValue))
                range.startValue = range.index == PluginCaptureAutomation::SPECIAL_SAMPLE_RATE ? 44100.0f : 0.0f;

            // Stopping here keeps the parameters already set and skips the removal below.
            if (special && ! special (range, time))
                return false;
        }
    }

    // Strictly before time: a range that a pass overshoots has just been applied with x clamped to
    // 1, so it still lands on its value.
    std::erase_if (automation.ranges, [time] (const PluginCaptureAutomation::Range& r) { return r.end < time; });
    return true;
}
