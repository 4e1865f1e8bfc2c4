/*
 * Checks list entries read from files and builds limited copies of them, leaving the input
 * unchanged. validateList sends each element through the check for ordinary or global presets and
 * collects the messages. A void result rejects the entry, while a result with a message means the
 * entry was kept but some values were left out. Parameter numbers are limited according to their
 * catalogue index, and values without a numeric rule must pass a size and depth test before they
 * are copied.
 */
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
    // A FloatParam index; both bounds are inclusive.
    int index;
    float min;
    float max;
};

// The lower bound of 1 keeps zero out of the denominators and windows: a stored 0 becomes 1. A
// parameter without a row here is held only to the finite float range by limitFloat.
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

// When an entry sets "scaleLookahead", these parameters are limited as factors by
// limitScaleFactor, and their millisecond rows in saneRanges are not applied.
bool isScaledByLookahead (int index) noexcept
{
    return index == FloatParam::lookaheadBudgetMs || index == FloatParam::lookaheadMs
        || index == FloatParam::lookaheadMsV2 || index == FloatParam::attackBudgetMs;
}

// Tells a legacy position such as "12" from a parameter name.
bool isDigitsOnly (const juce::String& key) noexcept
{
    return key.containsOnly ("0123456789");
}

// Starts with a space so that it can follow the entry number directly, as in: entry 3 ("Quiet").
juce::String describe (const juce::var& entry)
{
    if (auto* object = entry.getDynamicObject())
        if (object->hasProperty ("name"))
            return " (\"" + object->getProperty ("name").toString() + "\")";
    return {};
}

// Whether a value is within the size and depth an entry may carry for a key the
// program reads as a scalar, a short list or a flat object (or does not read at
// all): a deep or huge value would be copied into the settings file and read
// back at every start.
bool isSmall (const juce::var& value, int depth, std::size_t& budget)
{
    // Compares before subtracting because the budget is unsigned and would wrap round to a huge
    // value. A cost equal to what is left is still accepted.
    const auto spend = [&budget] (std::size_t bytes)
    {
        if (bytes > budget)
            return false;
        budget -= bytes;
        return true;
    };

    if (auto* array = value.getArray())
    {
        // Only containers are tested for depth, and the outermost is at depth 0. With a limit of
        // 2, [[1]] would pass and [[[1]]] would fail. The 2 bytes stand for the brackets.
        if (depth >= LoudnessPresetValidator::maxValueDepth || ! spend (2))
            return false;
        // One byte per item for the separator, so [1, 2] costs 2 + 2 * (1 + 24) = 52.
        for (const auto& item : *array)
            if (! spend (1) || ! isSmall (item, depth + 1, budget))
                return false;
        return true;
    }

    if (auto* object = value.getDynamicObject())
    {
        if (depth >= LoudnessPresetValidator::maxValueDepth || ! spend (2))
            return false;
        // The 4 extra bytes cover the quotes, colon and comma around a name: {"ab": 1} costs 2 +
        // (2 + 4) + 24 = 32.
        for (const auto& property : object->getProperties())
            if (! spend (static_cast<std::size_t> (property.name.toString().getNumBytesAsUTF8()) + 4)
                || ! isSmall (property.value, depth + 1, budget))
                return false;
        return true;
    }

    if (value.isString())
        return spend (static_cast<std::size_t> (value.toString().getNumBytesAsUTF8()) + 2);

    // Binary blocks and methods never come from JSON.
    if (value.isBinaryData() || value.isMethod() || value.isObject())
        return false;

    // A flat charge for numbers, booleans and null, which saves formatting them just to measure
    // their length.
    return spend (24);
}

bool isSmall (const juce::var& value)
{
    // Each call starts with a full budget, so the limit applies to one property's value and not to
    // the whole entry.
    std::size_t budget = LoudnessPresetValidator::maxValueBytes;
    return isSmall (value, 0, budget);
}

// Adds a copy of value under name when it is small; otherwise notes the name in dropped.
void copySmall (juce::DynamicObject& into, const juce::Identifier& name, const juce::var& value, juce::StringArray& dropped)
{
    // Cloned so that the checked entry shares no nested array or object with the input.
    if (isSmall (value))
        into.setProperty (name, value.clone());
    else
        dropped.add (name.toString());
}

juce::String describeDropped (const juce::StringArray& dropped)
{
    // The quotes between names come from the separator, the outer ones from the text around it: a
    // and b give "a", "b".
    return dropped.isEmpty() ? juce::String()
                             : "left out values too large or too deeply nested: \"" + dropped.joinIntoString ("\", \"") + "\"";
}

// Copies one parameter object, keeping only values the store can take.
juce::var checkParameters (const juce::var& parameters, int kind, bool scaleLookahead, juce::StringArray& dropped)
{
    // Used without a null test: validateEntry has already refused parameter values that are not a
    // DynamicObject.
    auto* source = parameters.getDynamicObject();
    auto* checked = new juce::DynamicObject();
    // Takes ownership of the new object at once through its reference count; the raw pointer is
    // only for filling it.
    juce::var result (checked);

    for (const auto& property : source->getProperties())
    {
        const juce::String key = property.name.toString();
        const juce::var& value = property.value;

        if (kind == PARAM_KIND_BOOL)
        {
            // Boolean values need no numeric limit, so whatever was stored is kept as long as it
            // is small.
            copySmall (*checked, property.name, value, dropped);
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
            // Fails only for a double that is infinite or not a number; the key is then left out
            // without a message.
            if (! LoudnessPresetValidator::limitInt (index, value, limited))
                continue;
            // Numbers are replaced by the limited int, so 2.7 loses its fraction. Other types,
            // such as text, keep their stored form and the limited value is not used for them.
            if (value.isInt() || value.isInt64() || value.isDouble())
                checked->setProperty (property.name, juce::var (limited));
            else
                copySmall (*checked, property.name, value, dropped);
            continue;
        }

        // A float because that is the precision being checked. A stored 0.1 differs from its float
        // widened back to double, so the comparison below is also made after narrowing; without
        // that, 0.1 would be rewritten with rounding digits.
        float limited = 0.0f;
        // A lookaheadMs of 20000 becomes 10000 here as milliseconds, but is held between 0 and
        // maxScaleFactor when the entry scales its look-ahead.
        const bool ok = (scaleLookahead && isScaledByLookahead (index))
                      ? LoudnessPresetValidator::limitScaleFactor (static_cast<double> (value), limited)
                      : LoudnessPresetValidator::limitFloat (index, static_cast<double> (value), limited);
        // Left out without a message, unlike the values noted in dropped.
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

// Checks the shape of the special keys before copying anything, then copies property by property
// in the stored order. An empty message with a non-void result means that no value was left out
// for its size or depth.
juce::var LoudnessPresetValidator::validateEntry (const juce::var& entry, juce::String& message)
{
    message.clear();
    auto* object = entry.getDynamicObject();
    if (object == nullptr)
    {
        message = "not a JSON object";
        return {};
    }

    // The positions matter: the copying loop below turns 0, 1 and 2 into the int, float and bool
    // kinds.
    static const juce::Identifier parameterKeys[] = { "parametersInt", "parametersFloat", "parametersBool" };

    for (const auto& key : { parameterKeys[0], parameterKeys[1], parameterKeys[2], juce::Identifier ("options") })
    {
        const juce::var& value = object->getProperty (key);
        // A missing key reads as void and is allowed, since an entry need not carry all of these.
        if (! value.isVoid() && ! value.isObject())
        {
            message = "\"" + key.toString() + "\" is not an object";
            return {};
        }
        // An object that is not a DynamicObject gets past the test above, and checkParameters
        // would then follow a null pointer.
        if (value.isObject() && value.getDynamicObject() == nullptr)
        {
            message = "\"" + key.toString() + "\" is not a JSON object";
            return {};
        }
    }

    const juce::var& options = object->getProperty ("options");
    // Read before the loop because "options" may be stored after "parametersFloat", whose limits
    // depend on it.
    const bool scaleLookahead = options.isObject() && static_cast<bool> (options.getProperty ("scaleLookahead", false));

    auto* checked = new juce::DynamicObject();
    juce::var result (checked);
    juce::StringArray dropped;

    for (const auto& property : object->getProperties())
    {
        int kind = -1;
        for (int k = 0; k < 3; ++k)
            if (property.name == parameterKeys[k])
                kind = k == 0 ? PARAM_KIND_INT : (k == 1 ? PARAM_KIND_FLOAT : PARAM_KIND_BOOL);

        // The object test is still needed: a parameter key holding a void value passed the checks
        // above and is copied as it is.
        if (kind >= 0 && property.value.isObject())
            checked->setProperty (property.name, checkParameters (property.value, kind, scaleLookahead, dropped));
        else
            copySmall (*checked, property.name, property.value, dropped);
    }

    message = describeDropped (dropped);
    return result;
}

// Global entries are flat, so there are no parameter objects to check. The known numeric keys must
// be finite, and other keys are kept if they are small.
juce::var LoudnessPresetValidator::validateGlobalPresetEntry (const juce::var& entry, juce::String& message)
{
    message.clear();
    auto* object = entry.getDynamicObject();
    if (object == nullptr)
    {
        message = "not a JSON object";
        return {};
    }

    // The percentile keys are addressed below as positions 5 and 6, so a new key belongs at the
    // end.
    static const juce::Identifier numericKeys[] = { "targetLUFS", "rangeLUFS", "maxDBTP", "limiterTargetLUFS",
                                                    "spl", "sourceMinPercentile", "sourceMaxPercentile" };

    auto* checked = new juce::DynamicObject();
    juce::var result (checked);
    juce::StringArray dropped;

    for (const auto& property : object->getProperties())
    {
        const bool numeric = std::find (std::begin (numericKeys), std::end (numericKeys), property.name) != std::end (numericKeys);
        if (! numeric)
        {
            copySmall (*checked, property.name, property.value, dropped);
            continue;
        }

        double value = static_cast<double> (property.value);
        // The key is left out without a message and the rest of the entry is kept.
        if (! std::isfinite (value))
            continue;

        // Percentiles are fractions in these lists, so 1.5 becomes 1.0, whereas the float
        // parameters of the same names run to 100 in saneRanges.
        if (property.name == numericKeys[5] || property.name == numericKeys[6])
            value = std::clamp (value, 0.0, 1.0);

        // An unchanged number is cloned to keep its stored type, so an integer -23 stays an
        // integer; a clamped one is stored as a double.
        checked->setProperty (property.name, value == static_cast<double> (property.value) ? property.value.clone() : juce::var (value));
    }

    message = describeDropped (dropped);
    return result;
}

juce::Array<juce::var> LoudnessPresetValidator::validateList (const juce::var& list, const juce::String& listName,
                                                              juce::StringArray& messages, bool globalPresets)
{
    juce::Array<juce::var> result;
    auto* entries = list.getArray();
    // Anything but an array gives an empty result without a message, so a caller that must tell
    // the two apart tests the type first.
    if (entries == nullptr)
        return result;

    for (int i = 0; i < entries->size(); ++i)
    {
        const juce::var& entry = entries->getReference (i);
        juce::String problem;
        juce::var checked = globalPresets ? validateGlobalPresetEntry (entry, problem) : validateEntry (entry, problem);

        // Void is the sign of rejection, so an entry whose values were all left out still counts
        // as valid and is added as an empty object.
        if (checked.isVoid())
        {
            messages.add ("Skipped " + listName + " entry " + juce::String (i + 1) + describe (entry) + ": " + problem);
            continue;
        }

        // The entry was kept with values missing, hence the different wording. Positions in
        // messages count from 1.
        if (problem.isNotEmpty())
            messages.add ("In " + listName + " entry " + juce::String (i + 1) + describe (entry) + ": " + problem);
        result.add (checked);
    }

    return result;
}

// Answers false, leaving limited unwritten, only for a value that is not finite. An index of -1,
// used for legacy positions, matches no row and gets just the float range.
bool LoudnessPresetValidator::limitFloat (int index, double value, float& limited) noexcept
{
    if (! std::isfinite (value))
        return false;

    // Narrowing a huge double gives an infinite float, which the store would keep.
    constexpr double largest = static_cast<double> (std::numeric_limits<float>::max());
    // Saturates while still a double: 1e300 becomes about 3.4e38, the largest float.
    value = std::clamp (value, -largest, largest);
    limited = static_cast<float> (value);

    float min = 0.0f, max = 0.0f;
    // Applied after narrowing, so the result is exactly within the row's float bounds.
    if (getSaneRange (index, min, max))
        limited = std::clamp (limited, min, max);

    return true;
}

bool LoudnessPresetValidator::limitScaleFactor (double value, float& limited) noexcept
{
    if (! std::isfinite (value))
        return false;

    // Clamped before narrowing, so a huge factor cannot become infinite; -0.5 gives 0.
    limited = static_cast<float> (std::clamp (value, 0.0, static_cast<double> (maxScaleFactor)));
    return true;
}

// Brings the value into the int range first, by a route that depends on its stored type, and only
// then applies the parameter's choices.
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
        // A plain cast would keep only the low 32 bits and turn 4294967297 into 1; clamping gives
        // 2147483647.
        limited = static_cast<int> (std::clamp (static_cast<juce::int64> (value), static_cast<juce::int64> (std::numeric_limits<int>::min()),
                                                static_cast<juce::int64> (std::numeric_limits<int>::max())));
    }
    else
    {
        // An int needs no saturating, and other types use the conversion of juce::var.
        // checkParameters ignores the number for those others.
        limited = static_cast<int> (value);
    }

    limited = PluginParamCatalogue::clampToChoices (index, limited);
    return true;
}

// The first row with the index wins. Without one, min and max are left as the caller set them, so
// they mean something only when the answer is true.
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
