#include "settings/LoudnessPresetValidator.h"

#include "params/PluginParamCatalogue.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// Ranges for unregistered floats that size buffers or divide: a preset must not
// make the engine allocate minutes of look-ahead or divide by a zero window.
struct SaneRange
{
    int index;
    float min;
    float max;
};

constexpr SaneRange saneRanges[] = {
    { FloatParam::lookaheadBudget, 0.0f, 960000.0f }, // samples: 10 s at 96 kHz
    { FloatParam::lookaheadBudgetMs, 0.0f, 10000.0f },
    { FloatParam::lookaheadBudgetBeatsNum, 0.0f, 64.0f },
    { FloatParam::lookaheadBudgetBeatsDen, 1.0f, 64.0f },
    { FloatParam::lookaheadMs, 0.0f, 10000.0f },
    { FloatParam::lookaheadMsV2, 0.0f, 10000.0f },
    { FloatParam::sourceMinPercentile, 0.0f, 100.0f },
    { FloatParam::sourceMaxPercentile, 0.0f, 100.0f },
    { FloatParam::rmsWindowMs, 1.0f, 30000.0f },
    { FloatParam::momentaryWindowMs, 1.0f, 30000.0f },
    { FloatParam::shortTermWindowMs, 1.0f, 30000.0f },
    { FloatParam::attackBudget, 0.0f, 960000.0f },
    { FloatParam::attackBudgetMs, 0.0f, 10000.0f },
    { FloatParam::attackBudgetBeatsNum, 0.0f, 64.0f },
    { FloatParam::attackBudgetBeatsDen, 1.0f, 64.0f },
};

bool isScaledByLookahead (int index) noexcept
{
    return index == FloatParam::lookaheadBudgetMs || index == FloatParam::lookaheadMs
        || index == FloatParam::lookaheadMsV2 || index == FloatParam::attackBudgetMs;
}

bool isDigitsOnly (const juce::String& key) noexcept
{
    return key.containsOnly ("0123456789");
}

juce::String describe (const juce::var& entry)
{
    if (auto* object = entry.getDynamicObject())
        if (object->hasProperty ("name"))
            return " (\"" + object->getProperty ("name").toString() + "\")";
    return {};
}

// Copies one parameter object, keeping only values the store can take.
juce::var checkParameters (const juce::var& parameters, int kind, bool scaleLookahead)
{
    auto* source = parameters.getDynamicObject();
    auto* checked = new juce::DynamicObject();
    juce::var result (checked);

    for (const auto& property : source->getProperties())
    {
        const juce::String key = property.name.toString();
        const juce::var& value = property.value;

        if (kind == PARAM_KIND_BOOL)
        {
            checked->setProperty (property.name, value.clone());
            continue;
        }

        // A legacy position names its parameter only through the migration list;
        // the loader limits it once it knows which parameter it is.
        const int index = isDigitsOnly (key) ? -1
                        : (kind == PARAM_KIND_INT ? PluginParamCatalogue::findInt (key)
                                                  : PluginParamCatalogue::findFloat (key));

        if (kind == PARAM_KIND_INT)
        {
            int limited = 0;
            if (! LoudnessPresetValidator::limitInt (index, value, limited))
                continue;
            checked->setProperty (property.name, (value.isInt() || value.isInt64() || value.isDouble()) ? juce::var (limited) : value.clone());
            continue;
        }

        float limited = 0.0f;
        const bool ok = (scaleLookahead && isScaledByLookahead (index))
                      ? LoudnessPresetValidator::limitScaleFactor (static_cast<double> (value), limited)
                      : LoudnessPresetValidator::limitFloat (index, static_cast<double> (value), limited);
        if (! ok)
            continue;

        // Keep the stored number untouched unless it had to be limited, so a valid
        // entry reads back exactly as it was written.
        if (static_cast<double> (limited) == static_cast<double> (value) || static_cast<float> (static_cast<double> (value)) == limited)
            checked->setProperty (property.name, value.clone());
        else
            checked->setProperty (property.name, static_cast<double> (limited));
    }

    return result;
}
} // namespace

juce::var LoudnessPresetValidator::validateEntry (const juce::var& entry, juce::String& message)
{
    message.clear();
    auto* object = entry.getDynamicObject();
    if (object == nullptr)
    {
        message = "not a JSON object";
        return {};
    }

    static const juce::Identifier parameterKeys[] = { "parametersInt", "parametersFloat", "parametersBool" };

    for (const auto& key : { parameterKeys[0], parameterKeys[1], parameterKeys[2], juce::Identifier ("options") })
    {
        const juce::var& value = object->getProperty (key);
        if (! value.isVoid() && ! value.isObject())
        {
            message = "\"" + key.toString() + "\" is not an object";
            return {};
        }
        if (value.isObject() && value.getDynamicObject() == nullptr)
        {
            message = "\"" + key.toString() + "\" is not a JSON object";
            return {};
        }
    }

    const juce::var& options = object->getProperty ("options");
    const bool scaleLookahead = options.isObject() && static_cast<bool> (options.getProperty ("scaleLookahead", false));

    auto* checked = new juce::DynamicObject();
    juce::var result (checked);

    for (const auto& property : object->getProperties())
    {
        int kind = -1;
        for (int k = 0; k < 3; ++k)
            if (property.name == parameterKeys[k])
                kind = k == 0 ? PARAM_KIND_INT : (k == 1 ? PARAM_KIND_FLOAT : PARAM_KIND_BOOL);

        if (kind >= 0 && property.value.isObject())
            checked->setProperty (property.name, checkParameters (property.value, kind, scaleLookahead));
        else
            checked->setProperty (property.name, property.value.clone());
    }

    return result;
}

juce::var LoudnessPresetValidator::validateGlobalPresetEntry (const juce::var& entry, juce::String& message)
{
    message.clear();
    auto* object = entry.getDynamicObject();
    if (object == nullptr)
    {
        message = "not a JSON object";
        return {};
    }

    static const juce::Identifier numericKeys[] = { "targetLUFS", "rangeLUFS", "maxDBTP", "limiterTargetLUFS",
                                                    "spl", "sourceMinPercentile", "sourceMaxPercentile" };

    auto* checked = new juce::DynamicObject();
    juce::var result (checked);

    for (const auto& property : object->getProperties())
    {
        const bool numeric = std::find (std::begin (numericKeys), std::end (numericKeys), property.name) != std::end (numericKeys);
        if (! numeric)
        {
            checked->setProperty (property.name, property.value.clone());
            continue;
        }

        double value = static_cast<double> (property.value);
        if (! std::isfinite (value))
            continue;

        if (property.name == numericKeys[5] || property.name == numericKeys[6])
            value = std::clamp (value, 0.0, 1.0);

        checked->setProperty (property.name, value == static_cast<double> (property.value) ? property.value.clone() : juce::var (value));
    }

    return result;
}

juce::Array<juce::var> LoudnessPresetValidator::validateList (const juce::var& list, const juce::String& listName,
                                                              juce::StringArray& messages, bool globalPresets)
{
    juce::Array<juce::var> result;
    auto* entries = list.getArray();
    if (entries == nullptr)
        return result;

    for (int i = 0; i < entries->size(); ++i)
    {
        const juce::var& entry = entries->getReference (i);
        juce::String problem;
        juce::var checked = globalPresets ? validateGlobalPresetEntry (entry, problem) : validateEntry (entry, problem);

        if (checked.isVoid())
            messages.add ("Skipped " + listName + " entry " + juce::String (i + 1) + describe (entry) + ": " + problem);
        else
            result.add (checked);
    }

    return result;
}

bool LoudnessPresetValidator::limitFloat (int index, double value, float& limited) noexcept
{
    if (! std::isfinite (value))
        return false;

    // Narrowing a huge double gives an infinite float, which the store would keep.
    constexpr double largest = static_cast<double> (std::numeric_limits<float>::max());
    value = std::clamp (value, -largest, largest);
    limited = static_cast<float> (value);

    float min = 0.0f, max = 0.0f;
    if (getSaneRange (index, min, max))
        limited = std::clamp (limited, min, max);

    return true;
}

bool LoudnessPresetValidator::limitScaleFactor (double value, float& limited) noexcept
{
    if (! std::isfinite (value))
        return false;

    limited = static_cast<float> (std::clamp (value, 0.0, static_cast<double> (maxScaleFactor)));
    return true;
}

bool LoudnessPresetValidator::limitInt (int index, const juce::var& value, int& limited) noexcept
{
    if (value.isDouble())
    {
        const double d = static_cast<double> (value);
        if (! std::isfinite (d))
            return false;

        // Converting a double beyond the int range is undefined; saturate first.
        limited = static_cast<int> (std::clamp (d, static_cast<double> (std::numeric_limits<int>::min()),
                                                static_cast<double> (std::numeric_limits<int>::max())));
    }
    else if (value.isInt64())
    {
        limited = static_cast<int> (std::clamp (static_cast<juce::int64> (value), static_cast<juce::int64> (std::numeric_limits<int>::min()),
                                                static_cast<juce::int64> (std::numeric_limits<int>::max())));
    }
    else
    {
        limited = static_cast<int> (value);
    }

    limited = PluginParamCatalogue::clampToChoices (index, limited);
    return true;
}

bool LoudnessPresetValidator::getSaneRange (int index, float& min, float& max) noexcept
{
    for (const auto& range : saneRanges)
    {
        if (range.index == index)
        {
            min = range.min;
            max = range.max;
            return true;
        }
    }
    return false;
}
