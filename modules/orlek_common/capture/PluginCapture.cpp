#include "capture/PluginCapture.h"

#include "params/PluginParams.h"
#include "processor/PluginAudioParameterState.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace
{
// Edits (insert, delete, replace one character, letter case ignored) that turn a into b.
int editDistance (const juce::String& a, const juce::String& b)
{
    const auto x = a.toLowerCase(), y = b.toLowerCase();
    std::vector<int> row ((size_t) y.length() + 1);
    for (int j = 0; j <= y.length(); ++j)
        row[(size_t) j] = j;

    for (int i = 1; i <= x.length(); ++i)
    {
        int diagonal = row[0];
        row[0] = i;
        for (int j = 1; j <= y.length(); ++j)
        {
            const int above = row[(size_t) j];
            row[(size_t) j] = std::min ({ above + 1, row[(size_t) j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1) });
            diagonal = above;
        }
    }
    return row[(size_t) y.length()];
}

juce::String parameterId (int kind, int index)
{
    return kind == PluginCaptureAutomation::KIND_FLOAT ? PluginParams::getFloatParamId (index)
         : kind == PluginCaptureAutomation::KIND_INT   ? PluginParams::getIntParamId (index)
                                                         : PluginParams::getBoolParamId (index);
}

// A parameter's id without its version ("targetLoudnessV2" -> "targetLoudness"):
// the versions of one parameter set one value (an older one is carried over
// into the current one when it is set).
juce::String withoutVersion (const juce::String& id)
{
    const auto digits = id.length() - id.trimCharactersAtEnd ("0123456789").length();
    if (digits > 0 && id.length() > digits + 1 && id[id.length() - digits - 1] == 'V')
        return id.dropLastCharacters (digits + 1);
    return id;
}

// The known name nearest to a name, by the share of characters to edit, so
// that a long name is not matched with a short one merely for having fewer to
// delete. Both with their "--".
juce::String nearestName (const juce::String& name, const juce::StringArray& known)
{
    const auto wanted = name.substring (2);
    juce::String nearest;
    double best = std::numeric_limits<double>::max();
    for (const auto& candidate : known)
    {
        const auto other = candidate.substring (2);
        const double d = (double) editDistance (wanted, other) / (double) std::max ({ wanted.length(), other.length(), 1 });
        if (d < best)
        {
            best = d;
            nearest = candidate;
        }
    }
    return nearest;
}

// How a float prints in the command line's messages: as short as it reads back.
juce::String printed (double value)
{
    return juce::String (value, 6).trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
}

// A range's value as the command line wrote it.
juce::String givenText (const PluginCaptureAutomation::Range& range)
{
    return range.valueText.empty() ? printed (range.value) : juce::String (range.valueText);
}

// The number the command line wrote, which a float may round to 0 (4.9e-324)
// or to a whole number (1.00000001) though it is neither.
double givenValue (const PluginCaptureAutomation::Range& range)
{
    const auto number = PluginCaptureAutomation::parseNumber (juce::String (range.valueText));
    if (! number.has_value())
        return range.value;
    // The framework's reader takes a double's subnormals as 0; the C library keeps them.
    if (*number == 0.0)
        return std::strtod (juce::String (range.valueText).trim().toRawUTF8(), nullptr);
    return *number;
}

// How many times the character stands in the text outside single quotes, as
// the automation's tokens are split.
int countUnquoted (const juce::String& text, juce::juce_wchar wanted)
{
    int count = 0;
    bool quoted = false;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        if (*p == '\'')
            quoted = ! quoted;
        else if (*p == wanted && ! quoted)
            ++count;
    }
    return count;
}
} // namespace

PluginCapture::PluginCapture (const juce::StringArray& commandLineToUse)
    : juce::DocumentWindow ("Orlek Gainwright",
                            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                            juce::DocumentWindow::closeButton, false),
      commandLine (commandLineToUse),
      arguments (juce::String(), commandLineToUse)
{
}

PluginCapture::~PluginCapture()
{
    closeWindow();
}

int PluginCapture::truncateToInt (float value) noexcept
{
    const double v = value;
    if (std::isnan (v))
        return 0;
    if (v >= (double) std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (v <= (double) std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return (int) v;
}

void PluginCapture::closeWindow()
{
    setVisible (false);
    clearContentComponent();
    if (isOnDesktop())
        removeFromDesktop();
}

void PluginCapture::activeWindowStatusChanged()
{
    juce::ResizableWindow::activeWindowStatusChanged();
}

void PluginCapture::captureSampleRateChanged (float) {}

void PluginCapture::addAutomationParameters (const PluginAudioParameterState& hostParameters,
                                             const ParameterFilter& filter)
{
    auto& list = automation.parameters;
    list.clear();

    const auto accept = [&filter] (const juce::String& id) { return ! filter || filter (id); };

    for (int i = 0; i < FloatParam::count; ++i)
        if (hostParameters.getFloatParameter (i) != nullptr && accept (PluginParams::getFloatParamId (i)))
            list.push_back ({ PluginCaptureAutomation::KIND_FLOAT, i });
    for (int i = 0; i < IntParam::count; ++i)
        if (hostParameters.getIntParameter (i) != nullptr && accept (PluginParams::getIntParamId (i)))
            list.push_back ({ PluginCaptureAutomation::KIND_INT, i });
    for (int i = 0; i < BoolParam::count; ++i)
        if (hostParameters.getBoolParameter (i) != nullptr && accept (PluginParams::getBoolParamId (i)))
            list.push_back ({ PluginCaptureAutomation::KIND_BOOL, i });
}

void PluginCapture::scanAutomationArguments (const juce::StringArray& texts)
{
    for (const auto& argument : texts)
    {
        for (const auto& p : automation.parameters)
        {
            const auto id = p.kind == PluginCaptureAutomation::KIND_FLOAT ? PluginParams::getFloatParamId (p.index)
                          : p.kind == PluginCaptureAutomation::KIND_INT   ? PluginParams::getIntParamId (p.index)
                                                                            : PluginParams::getBoolParamId (p.index);
            if (argument.startsWith ("--" + id + "="))
                automation.automation.addParameter (argument, p.kind, p.index);
        }

        for (int action = 0; action < PluginCaptureAutomation::SPECIAL_COUNT; ++action)
        {
            if (argument.startsWith (juce::String ("--") + PluginCaptureAutomation::getSpecialActionName (action) + "=")
                || argument.startsWith ("--special:" + juce::String (action) + "="))
            {
                automation.automation.addParameter (argument, PluginCaptureAutomation::KIND_SPECIAL, action);
                break;
            }
        }
    }
}

juce::String PluginCapture::checkArguments (const juce::StringArray& texts, const juce::StringArray& optionNames,
                                           juce::StringArray& notices, const juce::StringArray& valueOptionUsages) const
{
    using A = PluginCaptureAutomation;

    juce::StringArray known (optionNames);
    for (const auto& p : automation.parameters)
        known.add ("--" + parameterId (p.kind, p.index));
    for (int action = 0; action < A::SPECIAL_COUNT; ++action)
        known.add (juce::String ("--") + A::getSpecialActionName (action));

    juce::StringArray repeated;
    for (const auto& argument : texts)
    {
        if (! argument.startsWith ("--"))
        {
            // An option written with one dash or none would be passed over by
            // every reader of the command line, and the run would go on
            // without it. Other words (a file name) are not options.
            const auto name = "--" + argument.trimCharactersAtStart ("-").upToFirstOccurrenceOf ("=", false, false);
            if (argument.startsWithChar ('-') || argument.containsChar ('=') || known.contains (name, true))
                return "Capture options begin with \"--\": " + argument + " (nearest known: " + nearestName (name, known)
                     + ")\n";
            continue;
        }

        const auto name = argument.upToFirstOccurrenceOf ("=", false, false);
        // Without its value the option would be read as absent: a run told to
        // write a file would write none.
        for (const auto& usage : valueOptionUsages)
            if (usage.upToFirstOccurrenceOf ("=", false, false) == name
                && argument.fromFirstOccurrenceOf ("=", false, false).isEmpty())
                return "Capture option " + name + " needs a value: " + usage + "\n";

        if (optionNames.contains (name))
        {
            // Every option's value is read from its first appearance.
            if (argument.containsChar ('=') && ! repeated.contains (name))
            {
                const auto first = std::find_if (texts.begin(), texts.end(), [&name] (const juce::String& a)
                                                 { return a.upToFirstOccurrenceOf ("=", false, false) == name; });
                if (first != texts.end() && *first != argument)
                {
                    repeated.add (name);
                    notices.add ("Capture option " + name + " is given more than once; the first, " + *first
                                 + ", is used.");
                }
            }
            continue;
        }

        // What the argument scan would make of it: a parameter, an action by name or by number.
        int kind = -1, action = -1;
        for (const auto& p : automation.parameters)
            if (name == "--" + parameterId (p.kind, p.index))
                kind = p.kind;
        for (int a = 0; a < A::SPECIAL_COUNT && kind < 0; ++a)
            if (name == juce::String ("--") + A::getSpecialActionName (a)
                || (name == "--special:" + juce::String (a)))
            {
                kind = A::KIND_SPECIAL;
                action = a;
            }

        if (kind < 0)
            return "Unknown capture option: " + argument + " (nearest known: " + nearestName (name, known) + ")\n";

        if (! argument.containsChar ('='))
            return "Capture option " + name + " needs a value: " + name + "=<value>[,<start>[,<end>]]\n";

        // The argument splits at every "=" and "," outside quotes: a second
        // "=" would make the rest of the value a time, and a fourth field
        // would be passed over.
        if (countUnquoted (argument, '=') > 1)
            return "Capture option " + argument + ": a value holds no \"=\" (a text that has one is quoted: 'a=b')\n";

        juce::StringArray tokens;
        tokens.addTokens (argument, "=,", "'");

        if (tokens.size() > 4)
            return "Capture option " + argument + ": \"" + tokens[4]
                 + "\" is one field too many (<value>,<start>,<end>; a text with \",\" is quoted)\n";

        const bool textValue = kind == A::KIND_SPECIAL && (action == A::SPECIAL_TEXT_BUBBLE || action == A::SPECIAL_CAPTURE_VIEW);
        if (! textValue)
        {
            const auto value = A::parseNumber (tokens[1]);
            if (! value)
                return "Capture option " + argument + ": \"" + tokens[1] + "\" is not a number\n";
            // An infinity is a value no parameter takes and at which no action
            // runs: a stop or a loop would be passed over without a word.
            if (! std::isfinite (*value))
                return "Capture option " + argument + (kind == A::KIND_SPECIAL ? ": an action's value must be finite\n"
                                                                                : ": a parameter's value must be finite\n");
            // A terminate stops the run at its time whatever its value: 0
            // would read as "no stop" and stop it all the same.
            if (action == A::SPECIAL_TERMINATE && *value != 1.0)
                return "Capture option " + argument
                     + ": a terminate's value is 1 (--terminate=1,<time> stops the run at that time)\n";
        }

        for (int t = 2; t < std::min (tokens.size(), 4); ++t)
        {
            juce::StringArray fields;
            fields.addTokens (tokens[t], ":", "");
            const bool numeric = std::all_of (fields.begin(), fields.end(),
                                              [] (const juce::String& f) { return A::parseNumber (f).has_value(); });
            if (fields.size() > 3 || fields.isEmpty() || ! numeric)
                return "Capture option " + argument + ": \"" + tokens[t]
                     + "\" is not a time (seconds, or hours:minutes:seconds)\n";
            // Beyond the float's range a time is an infinity, and a ramp
            // between two of them computes no number at all.
            if (! std::isfinite (A::parseTimestamp (tokens[t])))
                return "Capture option " + argument + ": the time " + tokens[t].trim()
                     + " is beyond any time a run reaches\n";
            // Times count from the input's start: a time before it, or a
            // clock's field below 0, says something a run cannot do ("-1" is
            // not "a second before the end").
            if (fields.size() == 3 && std::any_of (fields.begin(), fields.end(), [] (const juce::String& f)
                                                   { return *A::parseNumber (f) < 0.0 || f.trim().startsWithChar ('-'); }))
                return "Capture option " + argument + ": \"" + tokens[t]
                     + "\" is not a time (hours, minutes and seconds count up from 0)\n";
            if (A::parseTimestamp (tokens[t]) < 0.0f)
                return "Capture option " + argument + ": the time " + tokens[t].trim()
                     + " is before the input's start (times count from 0 s, where it starts)\n";
            if (fields.size() == 2)
                notices.add ("Capture option " + argument + ": the time " + tokens[t] + " reads as "
                             + printed (A::parseTimestamp (tokens[t])) + " s; minutes and seconds are written 0:"
                             + tokens[t] + ".");
            // A clock's minutes and seconds run to 59: more is read as the
            // time it adds up to, which may not be the one meant.
            if (fields.size() == 3)
                for (const auto& [field, unit] : { std::pair { 1, "minutes" }, std::pair { 2, "seconds" } })
                    if (*A::parseNumber (fields[field]) >= 60.0)
                        notices.add ("Capture option " + argument + ": the time " + tokens[t].trim() + " has "
                                     + fields[field].trim() + " " + unit + "; it reads as "
                                     + printed (A::parseTimestamp (tokens[t])) + " s.");
        }

        // A range that ends before it starts is dropped before its start comes.
        if (tokens.size() == 4)
            if (const auto start = A::parseTimestamp (tokens[2]), end = A::parseTimestamp (tokens[3]); end < start)
                return "Capture option " + argument + ": the range ends (" + printed (end) + " s) before it starts ("
                     + printed (start) + " s)\n";
    }

    return {};
}

juce::StringArray PluginCapture::settleRepeatedAutomation()
{
    using A = PluginCaptureAutomation;
    juce::StringArray notices;
    auto& ranges = automation.automation.ranges;

    const auto isParameter = [] (const A::Range& r) { return r.kind <= A::KIND_BOOL; };
    const auto written = [] (const A::Range& r) { return "--" + parameterId (r.kind, r.index) + "=" + printed (r.value); };

    std::vector<bool> overridden (ranges.size(), false);
    for (size_t i = 0; i < ranges.size(); ++i)
    {
        if (! isParameter (ranges[i]))
            continue;
        const auto family = withoutVersion (parameterId (ranges[i].kind, ranges[i].index));
        // The last range of the parameter that starts at the same time and
        // lasts at least as long: it decides every pass the earlier one is in.
        // One that ends sooner leaves the earlier range to decide after it.
        for (size_t j = ranges.size(); j-- > i + 1;)
        {
            const auto& later = ranges[j];
            if (isParameter (later) && later.kind == ranges[i].kind && later.start == ranges[i].start
                && later.end >= ranges[i].end && withoutVersion (parameterId (later.kind, later.index)) == family)
            {
                overridden[i] = true;
                notices.add ("Capture option " + written (ranges[i]) + " is overridden by " + written (later) + " from "
                             + printed (later.start) + " s; " + written (later) + " is used.");
                break;
            }
        }
    }

    std::vector<A::Range> kept;
    for (size_t i = 0; i < ranges.size(); ++i)
        if (! overridden[i])
            kept.push_back (std::move (ranges[i]));
    ranges = std::move (kept);
    return notices;
}

juce::StringArray PluginCapture::limitAutomationValues (const PluginParams& params, const RangeFilter& unused)
{
    using A = PluginCaptureAutomation;
    juce::StringArray notices;

    for (auto& range : automation.automation.ranges)
    {
        double low = 0.0, high = 0.0, used = range.value;
        if (range.kind == A::KIND_FLOAT)
        {
            const auto& limit = params.getFloatLimit (range.index);
            if (! limit.enabled || ! std::isfinite (range.value))
                continue;
            low = limit.min;
            high = limit.max;
            used = limit.min < limit.max ? std::clamp (range.value, limit.min, limit.max) : limit.min;
        }
        else if (range.kind == A::KIND_INT)
        {
            const auto& limit = params.getIntLimit (range.index);
            if (! limit.enabled || ! std::isfinite (range.value))
                continue;
            low = limit.min;
            high = limit.max;
            // The setter takes the nearest integer; beyond the ints it is past either end anyway.
            const double nearest = std::abs (range.value) < 2.0e9f ? (double) std::lroundf (range.value) : (double) range.value;
            used = limit.min < limit.max ? std::clamp (nearest, (double) limit.min, (double) limit.max) : (double) limit.min;
            if (nearest == used)
            {
                // A choice or count takes whole numbers: a fraction is taken to the nearest one.
                if ((float) nearest != range.value)
                    notices.add ("Capture option --" + parameterId (range.kind, range.index) + ": " + givenText (range)
                                 + " is not a whole number; " + printed (nearest) + " is used.");
                range.value = (float) nearest;
                continue;
            }
        }
        else if (range.kind == A::KIND_BOOL)
        {
            // Every value but 0 would otherwise count as on, -1 among them.
            if (! std::isfinite (range.value))
                continue;
            high = 1.0;
            used = std::clamp ((double) range.value, low, high);
            if (const double given = givenValue (range); (float) used == range.value && given != 0.0 && given != 1.0)
            {
                const double nearest = std::lroundf (range.value) != 0 ? 1.0 : 0.0;
                notices.add ("Capture option --" + parameterId (range.kind, range.index) + ": " + givenText (range)
                             + " is neither 0 nor 1; " + printed (nearest) + " is used.");
                range.value = (float) nearest;
                continue;
            }
        }
        else if (range.kind == A::KIND_SPECIAL && range.index == A::SPECIAL_SAMPLE_RATE)
        {
            // The clock turns samples into time: no rate, or one the engine
            // does not process, would leave the run unleveled (and an
            // infinite one would be passed over without a word).
            low = A::minimumSampleRate;
            high = A::maximumSampleRate;
            used = std::clamp ((double) range.value, low, high);
        }
        else
        {
            continue;
        }

        if ((float) used == range.value)
            continue;

        if (unused && unused (range))
        {
            range.value = (float) used; // held in its limits as any other, but no value of it is used
            continue;
        }

        const auto name = range.kind == A::KIND_SPECIAL ? juce::String (A::getSpecialActionName (range.index))
                                                        : parameterId (range.kind, range.index);
        notices.add ("Capture option --" + name + ": " + givenText (range) + " is outside " + printed (low) + " .. " + printed (high)
                     + "; " + printed (used) + " is used.");
        range.value = (float) used;
    }

    return notices;
}

juce::String PluginCapture::settleLoopCount (juce::StringArray& notices)
{
    using A = PluginCaptureAutomation;
    // Every loop sets the count in turn: the last one given decides.
    const A::Range* last = nullptr;
    int loops = 0;
    for (auto& range : automation.automation.ranges)
    {
        if (range.kind != A::KIND_SPECIAL || range.index != A::SPECIAL_LOOP)
            continue;
        if (range.start > 0.0f)
            return "Capture option --loop: the input's repeats are read before the first block, so a loop is given from 0 s, "
                   "not from " + printed (range.start) + " s\n";
        if (range.end > 0.0f)
            return "Capture option --loop: the input's repeats are read whole before the first block, so a loop is given "
                   "without an end, not to " + printed (range.end) + " s\n";
        last = &range;
        ++loops;
    }
    if (loops > 1)
        notices.add ("Capture option --loop is given more than once; the last, --loop=" + givenText (*last) + ", is used.");

    for (auto& range : automation.automation.ranges)
    {
        if (range.kind != A::KIND_SPECIAL || range.index != A::SPECIAL_LOOP)
            continue;
        // Halves away from zero, as a count parameter takes it.
        const double nearest = std::isfinite (range.value) ? std::round ((double) range.value) : (double) range.value;
        if (! std::isfinite (nearest) || nearest < 1.0)
            return "Capture option --loop: " + givenText (range) + " is no number of times to read the input (1 or more)\n";
        if ((float) nearest != range.value)
            notices.add ("Capture option --loop: " + givenText (range) + " is not a whole number; " + printed (nearest)
                         + " is used.");
        range.value = (float) nearest;
        loopCount = truncateToInt (range.value);
    }
    return {};
}

juce::StringArray PluginCapture::dropRangesAfterTheInput (double seconds)
{
    using A = PluginCaptureAutomation;
    juce::StringArray notices;
    auto& ranges = automation.automation.ranges;
    std::vector<A::Range> kept;
    for (auto& range : ranges)
    {
        if ((double) range.start < seconds)
        {
            kept.push_back (std::move (range));
            continue;
        }
        const auto name = range.kind == A::KIND_SPECIAL || range.kind == A::KIND_DONE
                            ? juce::String (A::getSpecialActionName (range.index))
                            : parameterId (range.kind, range.index);
        notices.add ("Capture option --" + name + ": " + printed (range.start) + " s is after the input's end ("
                     + printed (seconds) + " s); it is not used.");
    }
    ranges = std::move (kept);
    return notices;
}

bool PluginCapture::processAutomation (PluginParams& params, float time, bool specialsOn, const ActionHandler& handler)
{
    const auto getter = [&params] (int kind, int index) -> float
    {
        switch (kind)
        {
            case PluginCaptureAutomation::KIND_FLOAT:
                return index >= 0 && index < FloatParam::count ? params.floatValues[(size_t) index].load() : 0.0f;
            case PluginCaptureAutomation::KIND_INT:
                return index >= 0 && index < IntParam::count ? (float) params.intValues[(size_t) index] : 0.0f;
            case PluginCaptureAutomation::KIND_BOOL:
                return index >= 0 && index < BoolParam::count && params.boolValues[(size_t) index] ? 1.0f : 0.0f;
            default: return 0.0f;
        }
    };

    const auto setter = [&params] (int kind, int index, float value)
    {
        switch (kind)
        {
            case PluginCaptureAutomation::KIND_FLOAT: params.setFloat (index, value, false); break;
            case PluginCaptureAutomation::KIND_INT: params.setInt (index, (int) std::lroundf (value), false); break;
            case PluginCaptureAutomation::KIND_BOOL: params.setBool (index, std::lroundf (value) != 0, false); break;
            default: break;
        }
    };

    const auto special = [this, &handler] (PluginCaptureAutomation::Range& range, float now) -> bool
    {
        switch (range.index)
        {
            case PluginCaptureAutomation::SPECIAL_LOOP:
                range.kind = PluginCaptureAutomation::KIND_DONE;
                loopCount = truncateToInt (range.value);
                return true;
            case PluginCaptureAutomation::SPECIAL_TERMINATE:
                range.kind = PluginCaptureAutomation::KIND_DONE;
                return false;
            case PluginCaptureAutomation::SPECIAL_SAMPLE_RATE:
                range.kind = PluginCaptureAutomation::KIND_DONE;
                captureSampleRate = range.value;
                captureSampleRateChanged (range.value);
                return true;
            default:
                return handler ? handler (range, now) : true;
        }
    };

    return automation.processAutomation (time, specialsOn, getter, setter, special);
}
