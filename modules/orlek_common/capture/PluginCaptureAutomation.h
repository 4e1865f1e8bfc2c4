// The scripted ranges of a capture run: each command-line argument
// "--<target>=<value>[,<start>[,<end>]]" becomes one Range that moves a
// parameter (float, int, bool) or fires a special action over a stretch of the
// input's time. PluginCaptureParameters applies them block by block.
#pragma once

#include <juce_core/juce_core.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

class PluginCaptureAutomation
{
public:
    enum Kind : int
    {
        KIND_FLOAT = 0,
        KIND_INT = 1,
        KIND_BOOL = 2,
        KIND_SPECIAL = 3,
        KIND_DONE = 4 // a special action already carried out; never runs again
    };

    enum SpecialAction : int
    {
        SPECIAL_LOOP = 0,
        SPECIAL_ZOOM = 1,
        SPECIAL_LOAD = 2,
        SPECIAL_OPTIMIZE = 3,
        SPECIAL_EXPORT = 4,
        SPECIAL_START_PLAYBACK = 5,
        SPECIAL_TERMINATE = 6,
        SPECIAL_TEXT_BUBBLE = 7,
        SPECIAL_SAMPLE_RATE = 8,
        SPECIAL_AUTO_PAN_ZOOM = 9,
        SPECIAL_REFERENCE = 10,
        SPECIAL_CAPTURE_VIEW = 11,
        SPECIAL_COUNT = 12
    };

    // The command-line names of the special actions, by number.
    static const char* getSpecialActionName (int action) noexcept;

    struct Range
    {
        int kind = KIND_FLOAT;
        int index = 0;
        float start = 0.0f; // seconds of the input
        float end = 0.0f;
        float startValue = -std::numeric_limits<float>::infinity(); // taken when the range first becomes active
        float value = 0.0f;
        std::string text; // text bubble and capture view only
        std::string valueText; // the value as written, for the messages about it
    };

    // The rates the "sampleRate" action may set: those the engine processes.
    static constexpr double minimumSampleRate = 4000.0, maximumSampleRate = 2822400.0;

    // Adds one range from an argument; false (nothing added) with fewer than two
    // tokens. Quoted texts (single quotes) keep their "=" and ",".
    bool addParameter (const juce::String& argument, int kind, int index);

    // "h:m:s" as seconds; any other text is read as one number of seconds, so
    // "1:30" reads as 1.
    static float parseTimestamp (const juce::String& text);

    // The text as a number when it is one and nothing else (blanks around it
    // aside): decimal, with an exponent, or an infinity; never NaN.
    static std::optional<double> parseNumber (const juce::String& text);

    std::vector<Range> ranges; // command-line order
};
