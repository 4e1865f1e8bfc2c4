/*
 * Carries the product settings between one lock-guarded Settings value and a property set, driven
 * by a table that ties each key to a member. Reading starts from the defaults, overwrites them
 * with the values that pass their type's check and reports the rest. load and save hold the lock
 * only to copy the whole value, so parsing and writing happen outside it.
 */
#include "settings/LoudnessSettingsStore.h"

#include "settings/PluginGlobals.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <variant>

LoudnessSettingsStore::Protected LoudnessSettingsStore::settings;

namespace
{
using Settings = LoudnessSettingsStore::Settings;
using Member = std::variant<int Settings::*, bool Settings::*, juce::String Settings::*>;

// The variant of member pointers lets one table serve three types; std::visit in read and write
// picks the matching branch. A new setting needs an entry below and a matching numKeys: too many
// entries do not compile, while too few leave trailing fields with a null key.
struct Field
{
    const char* key;
    Member member;
};

// The keys in the order the file gets them; one entry per Settings field.
const std::array<Field, LoudnessSettingsStore::numKeys> fields { {
    { "renderBPP", &Settings::renderBPP },
    { "velocitySensitiveKnobs", &Settings::velocitySensitiveKnobs },
    { "resetOnPresetLoad", &Settings::resetOnPresetLoad },
    { "loadPresetVisuals", &Settings::loadPresetVisuals },
    { "loadPresetRanges", &Settings::loadPresetRanges },
    { "scaleFactorAxis", &Settings::scaleFactorAxis },
    { "meterFilename", &Settings::meterFilename },
    { "panelFilename", &Settings::panelFilename },
    { "sliderFilename", &Settings::sliderFilename },
    { "backgroundFilename", &Settings::backgroundFilename },
    { "meterExternal", &Settings::meterExternal },
    { "panelExternal", &Settings::panelExternal },
    { "sliderExternal", &Settings::sliderExternal },
    { "backgroundExternal", &Settings::backgroundExternal },
    { "exportDirectory", &Settings::exportDirectory },
    { "exportPattern", &Settings::exportPattern },
} };

constexpr std::array<int, 3> renderDepths { 8, 16, 32 };

bool isIntegerText (const juce::String& text)
{
    const auto trimmed = text.trim();
    const auto digits = trimmed.startsWithChar ('-') || trimmed.startsWithChar ('+') ? trimmed.substring (1) : trimmed;
    // Nine digits at most, since 999999999 fits an int (maximum 2147483647) and a ten-digit number
    // might not. A lone sign or "1.5" fails.
    return digits.isNotEmpty() && digits.length() <= 9 && digits.containsOnly ("0123456789");
}

void reportMalformed (const char* key, const juce::String& text, const juce::String& kept)
{
    PluginGlobals::reportProblem ("ignored \"" + juce::String (key) + "\" = \"" + text + "\" (not a valid value); using \""
                                  + kept + "\"");
}

// Each reader leaves the default in place for a malformed value.
void readInt (const char* key, const juce::String& text, int& value)
{
    // getIntValue reads only the leading number, so "16 bits" gives 16; the isIntegerText test
    // below turns such a text down.
    const int parsed = text.getIntValue();

    // Only the depths the renderer knows; anything else would mean 8 bits anyway.
    if (isIntegerText (text) && std::find (renderDepths.begin(), renderDepths.end(), parsed) != renderDepths.end())
        value = parsed;
    else
        reportMalformed (key, text, juce::String (value));
}

void readBool (const char* key, const juce::String& text, bool& value)
{
    const auto trimmed = text.trim();

    // A non-zero number counts as true, "2" and "-1" included.
    if (isIntegerText (trimmed))
        value = trimmed.getIntValue() != 0;
    else if (trimmed.equalsIgnoreCase ("true") || trimmed.equalsIgnoreCase ("false"))
        value = trimmed.equalsIgnoreCase ("true");
    else
        reportMalformed (key, text, value ? "1" : "0");
}

void readText (const char* key, const juce::String& text, juce::String& value)
{
    if (juce::String (key) == "scaleFactorAxis")
    {
        // A scale outside the offered range would shrink or blow up the axis labels.
        const auto number = text.upToFirstOccurrenceOf ("%", false, false).trim().getDoubleValue();

        // The range is tested before rounding: "99.6%" becomes "100%", but "150.4" is refused
        // although it would round to 150. Text without a number reads as 0 and is refused too. NaN
        // would slip through both comparisons, hence isfinite.
        if (! std::isfinite (number) || number < 70.0 || number > 150.0)
        {
            reportMalformed (key, text, value);
            return;
        }

        value = juce::String (static_cast<int> (std::lround (number))) + "%";
        return;
    }

    value = text;
}
} // namespace

const juce::StringArray& LoudnessSettingsStore::getKeys()
{
    static const juce::StringArray keys = []
    {
        juce::StringArray k;
        for (const auto& field : fields)
            k.add (field.key);
        return k;
    }();
    return keys;
}

juce::String LoudnessSettingsStore::getDefaultExportDirectory()
{
    const auto music = juce::File::getSpecialLocation (juce::File::userMusicDirectory);
    return (music.isDirectory() ? music : juce::File::getSpecialLocation (juce::File::userHomeDirectory))
        .getFullPathName();
}

LoudnessSettingsStore::Settings LoudnessSettingsStore::getDefaults()
{
    Settings defaults;
    defaults.exportDirectory = getDefaultExportDirectory();
    return defaults;
}

LoudnessSettingsStore::Settings LoudnessSettingsStore::read (const juce::PropertySet& properties, bool fileExists)
{
    Settings values = getDefaults();

    // A first run resets before preset loads; a file from before the key existed
    // keeps the older behaviour.
    values.resetOnPresetLoad = ! fileExists && ! properties.containsKey ("loadPresetVisuals")
                               && ! properties.containsKey ("loadPresetRanges");

    for (const auto& field : fields)
    {
        // A missing key keeps the default set above. The resetOnPresetLoad rule therefore matters
        // only while that key is absent, and an existing file without it gives false.
        if (! properties.containsKey (field.key))
            continue;

        const auto text = properties.getValue (field.key);

        std::visit (
            [&] (auto member)
            {
                // A reference to the chosen field, so the readers write straight into values;
                // decay_t strips the reference for the type tests.
                auto& value = values.*member;
                using T = std::decay_t<decltype (value)>;

                if constexpr (std::is_same_v<T, int>)
                    readInt (field.key, text, value);
                else if constexpr (std::is_same_v<T, bool>)
                    readBool (field.key, text, value);
                else
                    readText (field.key, text, value);
            },
            field.member);
    }

    return values;
}

void LoudnessSettingsStore::load (const juce::PropertySet& properties, bool fileExists)
{
    // Read outside the lock: the file's values are checked before anyone sees them.
    const auto values = read (properties, fileExists);

    // With a single assignment under the lock, a reader that takes the lock gets either all old or
    // all new values.
    Protected::Lock lock (settings);
    *lock = values;
}

void LoudnessSettingsStore::write (const Settings& values, juce::PropertySet& properties)
{
    // Defaults are written too, so after a save each key exists and the first-run rule in read no
    // longer decides anything.
    for (const auto& field : fields)
    {
        std::visit (
            [&] (auto member)
            {
                const auto& value = values.*member;
                using T = std::decay_t<decltype (value)>;

                if constexpr (std::is_same_v<T, int>)
                    properties.setValue (field.key, juce::String (value));
                else if constexpr (std::is_same_v<T, bool>)
                    properties.setValue (field.key, value ? "1" : "0");
                else
                    properties.setValue (field.key, value);
            },
            field.member);
    }
}

void LoudnessSettingsStore::save (juce::PropertySet& properties)
{
    Settings values;

    {
        Protected::Lock lock (settings);
        values = *lock;
    }

    write (values, properties);
}

// The order is background, panel, meter, slider, unlike the table's, and position alone tells the
// paths apart. An image not marked external gives an empty text, while its file name stays in the
// settings for when it is switched back on.
std::array<juce::String, 4> LoudnessSettingsStore::getImagePaths (const Settings& values)
{
    const auto chosen = [] (bool external, const juce::String& fileName) { return external ? fileName : juce::String(); };
    return { chosen (values.backgroundExternal, values.backgroundFilename), chosen (values.panelExternal, values.panelFilename),
             chosen (values.meterExternal, values.meterFilename), chosen (values.sliderExternal, values.sliderFilename) };
}

std::array<juce::String, 4> LoudnessSettingsStore::getImagePaths()
{
    const Protected::Lock lock (settings);
    // The returned strings are built before the lock is released at the end of the function.
    return getImagePaths (*lock);
}
