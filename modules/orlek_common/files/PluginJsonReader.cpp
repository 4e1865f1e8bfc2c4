/*
 * Screens JSON bytes in several passes before JUCE's parser sees them, and answers with an empty
 * string or a sentence naming the first check that failed. The file and String entry points both
 * end in the byte overload of parse, which holds the checks and their order. Depth and number
 * scans share one walker that skips string contents. It may compare single bytes because UTF-8 was
 * checked first: bytes of a multi-byte character are all 0x80 or above and never match a quote,
 * bracket or digit. No state is kept between calls.
 */
#include "files/PluginJsonReader.h"

#include "files/PluginRegularFile.h"

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <limits>
#include <new>

namespace
{
juce::String tooLarge (const PluginJsonReader::Limits& limits)
{
    return "the document is larger than " + juce::String ((juce::int64) limits.maxBytes) + " bytes";
}

// Hands visit the index of every byte outside strings, in order; visit answers
// the last index it read (that one, or the end of a run), or size to stop.
template <typename Visit>
void visitOutsideStrings (const char* text, std::size_t size, Visit&& visit)
{
    bool inString = false;

    for (std::size_t i = 0; i < size; ++i)
    {
        const char c = text[i];

        if (inString)
        {
            // The byte after a backslash is stepped over unread, so an escaped quote does not end
            // the string and an escaped backslash does not escape what follows it.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
        {
            inString = true;
        }
        else
        {
            // The loop still adds one to the answer, so a visitor that consumed a run returns its
            // last index, not the one after it.
            i = visit (i);
        }
    }
}
} // namespace

bool PluginJsonReader::isValidUtf8 (const void* data, std::size_t size) noexcept
{
    const auto* s = static_cast<const unsigned char*> (data);
    std::size_t i = 0;

    while (i < size)
    {
        const unsigned char c = s[i];

        if (c < 0x80)
        {
            ++i;
            continue;
        }

        int extra = 0;
        std::uint32_t lowest = 0;
        std::uint32_t value = 0;

        // 0xC0, 0xC1 and 0xF5 upwards can't start a character; 0x80 to 0xBF here is a continuation
        // byte without a lead.
        if (c >= 0xC2 && c <= 0xDF)      { extra = 1; lowest = 0x80;    value = c & 0x1Fu; }
        else if (c >= 0xE0 && c <= 0xEF) { extra = 2; lowest = 0x800;   value = c & 0x0Fu; }
        else if (c >= 0xF0 && c <= 0xF4) { extra = 3; lowest = 0x10000; value = c & 0x07u; }
        else return false;

        // The bytes left include the lead itself, so a three-byte character with two bytes left (2
        // <= 2) is cut off.
        if (size - i <= static_cast<std::size_t> (extra))
            return false;

        for (int k = 1; k <= extra; ++k)
        {
            const unsigned char next = s[i + static_cast<std::size_t> (k)];
            if ((next & 0xC0) != 0x80)
                return false;
            value = (value << 6) | (next & 0x3Fu);
        }

        // E0 80 80 decodes to 0, below 0x800, so it is overlong; ED A0 80 gives the surrogate
        // 0xD800; F4 90 80 80 gives 0x110000, past the end.
        if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return false;

        i += static_cast<std::size_t> (extra) + 1;
    }

    return true;
}

int PluginJsonReader::nestingDepth (const char* text, std::size_t size, int limit) noexcept
{
    int depth = 0;
    int deepest = 0;

    visitOutsideStrings (text, size, [&] (std::size_t i)
    {
        const char c = text[i];
        // Bracket kinds are not matched against each other, and a closer with nothing open is
        // ignored so that depth can't go negative; such text is left to the parser.
        if (c == '[' || c == '{')
            deepest = std::max (deepest, ++depth);
        else if ((c == ']' || c == '}') && depth > 0)
            --depth;
        // Past the limit the answer is limit + 1, which is enough for the caller's comparison.
        return deepest <= limit ? i : size;
    });

    return deepest;
}

bool PluginJsonReader::hasOverlongWholePart (const char* text, std::size_t size) noexcept
{
    static constexpr char largest[] = "9223372036854775807";
    constexpr std::size_t largestDigits = sizeof (largest) - 1;
    const auto isDigit = [] (char c) { return c >= '0' && c <= '9'; };
    bool overlong = false;

    visitOutsideStrings (text, size, [&] (std::size_t i)
    {
        if (! isDigit (text[i]))
            return i;

        std::size_t end = i;
        while (end < size && isDigit (text[end]))
            ++end;

        // A fraction or an exponent is read whole, by another reader.
        const char before = i > 0 ? text[i - 1] : ' ';
        const char beforeSign = i > 1 ? text[i - 2] : ' ';
        const bool wholePart = ! (before == '.' || before == 'e' || before == 'E'
                                  || ((before == '+' || before == '-') && (beforeSign == 'e' || beforeSign == 'E')));
        // Leading zeros don't count towards the length, but one digit stays, so "000" is measured
        // as "0".
        auto first = i;
        while (first + 1 < end && text[first] == '0')
            ++first;
        const auto digits = end - first;

        // With equal digit counts, byte order is numeric order: 9223372036854775808 compares
        // greater and is refused, 9223372036854775807 passes. The sign is not considered.
        overlong = wholePart && (digits > largestDigits || (digits == largestDigits && std::memcmp (text + first, largest, largestDigits) > 0));
        return overlong ? size : end - 1;
    });

    return overlong;
}

juce::String PluginJsonReader::parse (const void* data, std::size_t size, juce::var& result, const Limits& limits)
{
    result = juce::var();
    const auto* text = static_cast<const char*> (data);

    if (text == nullptr)
        size = 0;

    if (size >= 3 && static_cast<unsigned char> (text[0]) == 0xEF && static_cast<unsigned char> (text[1]) == 0xBB
        && static_cast<unsigned char> (text[2]) == 0xBF)
    {
        text += 3;
        size -= 3;
    }

    // The int bound holds whatever limit the caller sets, since fromUTF8 takes its length as an
    // int.
    if (size > limits.maxBytes || size > static_cast<std::size_t> (std::numeric_limits<int>::max()))
        return tooLarge (limits);

    if (! isValidUtf8 (text, size))
        return "the text is not valid UTF-8";

    // Must come before the parse, whose recursion follows the nesting.
    if (const int depth = nestingDepth (text, size, limits.maxDepth); depth > limits.maxDepth)
        return "arrays and objects are nested deeper than " + juce::String (limits.maxDepth) + " levels";

    if (hasOverlongWholePart (text, size))
        return "a number's whole part is larger than 9223372036854775807";

    try
    {
        const auto parsed = juce::JSON::parse (juce::String::fromUTF8 (text, static_cast<int> (size)), result);

        if (parsed.failed())
        {
            result = juce::var();
            return parsed.getErrorMessage();
        }
    }
    catch (const std::bad_alloc&)
    {
        result = juce::var();
        return "out of memory";
    }

    return {};
}

juce::String PluginJsonReader::parse (const juce::String& text, juce::var& result, const Limits& limits)
{
    return parse (text.toRawUTF8(), text.getNumBytesAsUTF8(), result, limits);
}

juce::String PluginJsonReader::parseFile (const juce::File& file, juce::var& result, const Limits& limits)
{
    // Cleared here too, because a failed read returns without reaching parse.
    result = juce::var();
    juce::MemoryBlock bytes;

    switch (PluginRegularFile::read (file, limits.maxBytes, bytes))
    {
        case PluginRegularFile::Read::ok: return parse (bytes.getData(), bytes.getSize(), result, limits);
        case PluginRegularFile::Read::cannotOpen: return "the file cannot be opened";
        case PluginRegularFile::Read::notPlain: return "it is not a plain file";
        case PluginRegularFile::Read::tooLarge: return tooLarge (limits);
        case PluginRegularFile::Read::cannotRead: break;
    }

    return "the file cannot be read";
}
