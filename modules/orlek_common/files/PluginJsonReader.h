// The one way JSON from outside the process (preset and theme files, lists in the
// settings file) reaches JUCE's JSON parser: the bytes must be valid UTF-8 and the
// text within a size and a nesting depth first, because the parser recurses once
// per level and reads whatever a String holds.
#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

struct PluginJsonLimits
{
    std::size_t maxBytes = 16 * 1024 * 1024;
    int maxDepth = 32; // arrays and objects inside each other
};

class PluginJsonReader
{
public:
    using Limits = PluginJsonLimits;

    // Parses UTF-8 bytes (a byte-order mark is skipped). On success result holds
    // the value and the answer is empty; otherwise result is void and the answer
    // says what was wrong.
    static juce::String parse (const void* data, std::size_t size, juce::var& result, const Limits& limits = {});
    static juce::String parse (const juce::String& text, juce::var& result, const Limits& limits = {});

    // Reads and parses a file no larger than limits.maxBytes.
    static juce::String parseFile (const juce::File& file, juce::var& result, const Limits& limits = {});

    // Strict UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
    static bool isValidUtf8 (const void* data, std::size_t size) noexcept;

    // How deeply arrays and objects nest, counting outside strings only; stops
    // counting once past limit.
    static int nestingDepth (const char* text, std::size_t size, int limit) noexcept;

    // Whether a number outside strings has a whole part past the largest
    // 64-bit integer: the framework's reader sums those digits in one before
    // it looks for a point or an exponent, and would overflow.
    static bool hasOverlongWholePart (const char* text, std::size_t size) noexcept;
};
