/*
 * Finds which entry of a preset list describes the current parameters, so that a selection can be
 * derived from the values themselves. SPL types compare one level with each entry. The other types
 * first reduce the parameters to a low and high value and a ceiling, then test the entries in list
 * order, and the first match wins. Results are positions counted from 1, with 0 for no match. The
 * detector window chosen from the timing mode and channel link decides which histogram the
 * percentile entries are checked against.
 */
#include "settings/LoudnessGlobalPresets.h"

#include "settings/LoudnessSPLPreset.h"

#include <cmath>

namespace
{
constexpr float presetTolerance = 0.01f;
constexpr float noCeiling = 6.0f; // the ceiling when no limiter applies one

bool near (float a, float b) noexcept
{
    // The equality test lets two equal infinities match, because their difference is NaN and would
    // fail the tolerance test.
    return a == b || std::abs (a - b) < presetTolerance;
}

float number (const juce::var& entry, const char* key, float fallback = 0.0f)
{
    // Only a missing property takes the fallback; a stored 0 is kept as 0.
    const juce::var& value = entry.getProperty (key, {});
    return value.isVoid() ? fallback : static_cast<float> (static_cast<double> (value));
}

bool flag (const juce::var& entry, const char* key)
{
    return static_cast<bool> (entry.getProperty (key, false));
}
} // namespace

LoudnessWindowType LoudnessGlobalPresets::getDetectorWindow (const PluginParameterState& params) noexcept
{
    int window = LOUDNESS_TYPE_MOMENTARY;
    switch (params.intValues[IntParam::timingModeV3])
    {
        case 3: window = LOUDNESS_TYPE_SHORT_TERM; break;
        case 4: window = LOUDNESS_TYPE_RMS; break;
        default: break;
    }

    // Adding the first linked type as an offset relies on the linked types following the same
    // order as the per-channel ones.
    if (params.boolValues[BoolParam::channelLink])
        window += LOUDNESS_TYPE_MOMENTARY_LINKED;

    return static_cast<LoudnessWindowType> (window);
}

// customVisualRange is both read and written: a match on a manual entry sets it, and this function
// never clears it, so the caller decides how long that choice lasts.
int LoudnessGlobalPresets::findMatching (GlobalPresetType type, const juce::var& list, const PluginParameterState& params,
                                         int numChannels, const HistogramRange& getRangeFromHistogram, bool& customVisualRange)
{
    if (type < 0 || type >= GLOBAL_PRESET_TYPE_COUNT)
        return 0;

    // An unknown type name or a property that is not an array gives null here, which counts as no
    // match.
    const auto* entries = list.getProperty (LoudnessGlobals::globalPresetTypeNames[static_cast<size_t> (type)], {}).getArray();
    if (entries == nullptr)
        return 0;

    const auto& floats = params.floatValues;

    if (type == GLOBAL_PRESET_TYPE_REFERENCE_SPL || type == GLOBAL_PRESET_TYPE_TARGET_SPL)
    {
        const float level = floats[type == GLOBAL_PRESET_TYPE_REFERENCE_SPL ? FloatParam::referenceSPL : FloatParam::targetSPL];
        for (int k = 0; k < entries->size(); ++k)
            if (near (static_cast<float> (LoudnessSPLPreset::getSPL (entries->getReference (k))), level))
                return k + 1;
        return 0;
    }

    const LoudnessWindowType window = getDetectorWindow (params);
    const bool linked = window >= LOUDNESS_TYPE_MOMENTARY_LINKED;

    float low = 0.0f, high = 0.0f, ceiling = noCeiling;
    switch (type)
    {
        case GLOBAL_PRESET_TYPE_SOURCE:
            low = floats[FloatParam::sourceMinLUFS];
            high = floats[FloatParam::sourceMaxLUFS];
            break;

        case GLOBAL_PRESET_TYPE_TARGET:
        {
            const float target = floats[FloatParam::targetLoudnessV2];
            const float tolerancePlusMinus = floats[FloatParam::targetTolerance];
            low = target - tolerancePlusMinus;
            high = target + tolerancePlusMinus;
            // Only these two limiter modes bring the ceiling into the comparison; otherwise it
            // keeps the noCeiling marker and entries are judged by loudness alone.
            const int limiterMode = params.intValues[IntParam::limiterMode];
            if (limiterMode == 1 || limiterMode == 2)
                ceiling = floats[FloatParam::limiterCeiling];
            break;
        }

        default:
            low = floats[FloatParam::loudnessMin];
            high = floats[FloatParam::loudnessMax];
            break;
    }

    const float mid = (low + high) * 0.5f;
    // Compared exactly, without the tolerance used elsewhere.
    const bool fullRange = low == -70.0f && high == 0.0f;
    const bool visual = type == GLOBAL_PRESET_TYPE_VISUAL;
    const bool rangeAuto = params.boolValues[BoolParam::rangeAuto];
    const bool rangePerPanel = params.boolValues[BoolParam::rangePerPanel];

    const auto matches = [&] (const juce::var& entry)
    {
        const bool autoGlobal = flag (entry, "autoGlobal");
        const bool autoPerPanel = flag (entry, "autoPerPanel");
        const bool manual = flag (entry, "manual");

        // An automatic visual range is matched by its flags alone, before any numbers are looked
        // at.
        if (visual && rangeAuto)
            return rangePerPanel ? autoPerPanel : autoGlobal;

        // While a custom range is in force, numeric entries are passed over even if their values
        // happen to fit.
        if (customVisualRange)
            return manual;

        if (entry.hasProperty ("sourceMaxPercentile"))
        {
            const float minPercentile = number (entry, "sourceMinPercentile", 0.0f);
            const float maxPercentile = number (entry, "sourceMaxPercentile");
            const int channels = linked ? 1 : numChannels;

            // One channel whose percentile range reproduces both source limits is enough. Linked
            // windows have a single channel to try, and an empty callback skips the loop, so the
            // entry does not match.
            for (int channel = 0; channel < channels && getRangeFromHistogram; ++channel)
            {
                float lower = 0.0f, upper = -70.0f;
                getRangeFromHistogram (lower, upper, minPercentile, maxPercentile, window, channel);
                if (near (lower, floats[FloatParam::sourceMinLUFS]) && near (upper, floats[FloatParam::sourceMaxLUFS]))
                    return true;
            }
            return false;
        }

        if (entry.hasProperty ("targetLUFS"))
        {
            // For a target of -23 with tolerance 2 the range is -25 to -21 and mid is -23 again.
            // With the limiter in mode 1 and a ceiling of -1, the entry must also hold a maxDBTP
            // within 0.01 of -1.
            if (! near (mid, number (entry, "targetLUFS")))
                return false;
            if (ceiling == noCeiling)
                return true;
            return entry.hasProperty ("maxDBTP") && near (ceiling, number (entry, "maxDBTP"));
        }

        if (autoGlobal || autoPerPanel)
            return false;

        // A manual entry accepts whatever range reaches it, so entries placed after it are not
        // tried in that call.
        if (manual)
        {
            customVisualRange = true;
            return true;
        }

        // An entry with none of the properties above stands for the full range from -70 to 0.
        return fullRange;
    };

    for (int j = 0; j < entries->size(); ++j)
        if (matches (entries->getReference (j)))
            return j + 1;

    return 0;
}
