// Checks preset, theme and global-preset entries that come from outside the
// program (the user's lists in the settings file, imported preset and theme
// files) once, where they enter, and limits single values that the parameter
// store would otherwise take unchecked. The resource store, the preset files and
// the preset loader use it; inside, the code trusts what it let through.
#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

class LoudnessPresetValidator
{
public:
    // A checked deep copy of one preset or theme entry, or void when the entry is
    // malformed (not an object, or "parametersInt", "parametersFloat",
    // "parametersBool" or "options" present but not an object); message then
    // says why. In the copy, parameter values that are not finite are dropped,
    // ints that index an enumeration are brought into it and the unregistered
    // window and scale floats are limited to their sane range (limitFloat).
    // Other values, the options and unknown keys included, are kept only within
    // maxValueDepth and maxValueBytes; when some were left out, the copy is
    // still returned and message names them.
    static juce::var validateEntry (const juce::var& entry, juce::String& message);

    // A checked deep copy of a global-preset entry (source, target, visual or SPL
    // list): void when it is not an object; numeric fields that are not finite
    // are dropped, percentiles are limited to 0..1; other values as for
    // validateEntry.
    static juce::var validateGlobalPresetEntry (const juce::var& entry, juce::String& message);

    // The checked entries of a list, malformed ones left out with one line each in
    // messages naming the list, the position (from 1) and the entry's name; an
    // entry that lost values gets a line too.
    static juce::Array<juce::var> validateList (const juce::var& list, const juce::String& listName,
                                                juce::StringArray& messages, bool globalPresets = false);

    // A float about to be stored: false when it is not finite (the value is then
    // to be left out); otherwise value limited to the sane range of an
    // unregistered window or scale parameter (other parameters pass unchanged).
    static bool limitFloat (int index, double value, float& limited) noexcept;

    // The same for a value that "scaleLookahead" will multiply by a window length:
    // a factor, kept within 0..maxScaleFactor.
    static bool limitScaleFactor (double value, float& limited) noexcept;

    // An int about to be stored: false when the value is not a finite number; an
    // int that indexes an enumeration is brought into it.
    static bool limitInt (int index, const juce::var& value, int& limited) noexcept;

    // The sane range of an unregistered window or scale float; false for every
    // other parameter, whose range (if any) the store's limits keep.
    static bool getSaneRange (int index, float& min, float& max) noexcept;

    static constexpr float maxScaleFactor = 100.0f;

    // What one value of an entry (other than the parameter objects) may hold.
    static constexpr int maxValueDepth = 4;
    static constexpr std::size_t maxValueBytes = 64 * 1024;
};
