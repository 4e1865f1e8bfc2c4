/*
 * Splits a command-line argument into value and time tokens and appends the result to ranges, with
 * kind and index taken from the caller rather than from the target's name. Times go through
 * parseTimestamp, which accepts any text, while parseNumber is the strict reader that rejects
 * leftovers. Only addParameter changes the object's state; the other functions here depend on
 * their arguments alone.
 */
#include "capture/PluginCaptureAutomation.h"

#include <algorithm>
#include <cmath>
#include <limits>

const char* PluginCaptureAutomation::getSpecialActionName (int action) noexcept
{
    // The order must follow SpecialAction's numbers; a name too few would leave a null pointer at
    // the end.
    static constexpr const char* names[SPECIAL_COUNT] = { "loop",      "zoom",       "load",         "optimize",
                                                          "export",    "startPlayback", "terminate", "textBubble",
                                                          "sampleRate", "autoPanZoom", "reference",  "captureView" };
    return action >= 0 && action < SPECIAL_COUNT ? names[action] : "";
}

bool PluginCaptureAutomation::addParameter (const juce::String& argument, int kind, int index)
{
    juce::StringArray tokens;
    // Quote marks stay in the token, hence unquoted() for texts below.
    tokens.addTokens (argument, "=,", "'");

    if (tokens.size() < 2)
        return false;

    Range range;
    range.kind = kind;
    range.index = index;

    if (kind == KIND_SPECIAL && (index == SPECIAL_TEXT_BUBBLE || index == SPECIAL_CAPTURE_VIEW))
        range.text = tokens[1].unquoted().toStdString();
    else
    {
        // A finite number beyond the float's range is held at its end, where
        // the limits check sees it, instead of becoming an infinity that the
        // parameters and actions pass over.
        const double value = tokens[1].getDoubleValue();
        constexpr double largest = std::numeric_limits<float>::max();
        // An infinity written as such skips the clamp, which would make it finite; 1e39 becomes
        // about 3.4e38.
        range.value = static_cast<float> (std::isfinite (value) ? std::clamp (value, -largest, largest) : value);
        range.valueText = tokens[1].trim().toStdString();
    }

    if (tokens.size() == 3)
    {
        // One time gives a range of no length; without any, both ends stay 0.
        range.start = range.end = parseTimestamp (tokens[2]);
    }
    else if (tokens.size() >= 4)
    {
        // Tokens after the fourth are ignored, and end may precede start.
        range.start = parseTimestamp (tokens[2]);
        range.end = parseTimestamp (tokens[3]);
    }

    ranges.push_back (std::move (range));
    return true;
}

float PluginCaptureAutomation::parseTimestamp (const juce::String& text)
{
    juce::StringArray fields;
    fields.addTokens (text, ":", "");

    // "1:02:03.5" gives 3600 + 120 + 3.5 = 3723.5.
    if (fields.size() == 3)
        return static_cast<float> (fields[0].getDoubleValue()) * 3600.0f
             + static_cast<float> (fields[1].getDoubleValue()) * 60.0f
             + static_cast<float> (fields[2].getDoubleValue());

    return static_cast<float> (text.getDoubleValue());
}

std::optional<double> PluginCaptureAutomation::parseNumber (const juce::String& original)
{
    const auto text = original.trim();
    // Empty text or a lone sign would otherwise read as 0 with nothing left over.
    if (! text.containsAnyOf ("0123456789") && ! text.trimCharactersAtStart ("+-").startsWithIgnoreCase ("inf"))
        return std::nullopt;

    // The reader the automation itself uses, so that a number reads the same here and there.
    auto p = text.getCharPointer();
    const double value = juce::CharacterFunctions::readDoubleValue (p);
    // The reader stops at the first character it cannot use: "12abc" leaves "abc" and is refused.
    if (! p.isEmpty() || std::isnan (value))
        return std::nullopt;
    return value;
}
