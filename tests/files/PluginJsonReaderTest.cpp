/*
 * Runs a table of JSON texts through PluginJsonReader::parse and checks both results of each call:
 * the returned error text and the var it fills. An accepted text must give an empty error and a
 * non-void value, a refused one an error with the expected words and a void value.
 */
#include "files/PluginJsonReader.h"

#include <gtest/gtest.h>

#include <string>

namespace plugin_json_reader_test
{
TEST (PluginJsonReader, ChecksBytesDepthAndSizeBeforeParsing)
{
    struct Case
    {
        const char* description;
        std::string text;
        // Matched as a substring, so the reader may add detail around these words.
        const char* expectedError; // empty: parses
        bool smallLimits = false;
    };

    // Several rows sit on either side of a bound: 32 brackets parse and 33 do not;
    // 9223372036854775807 is the largest signed 64-bit value and one more is refused. Leading
    // zeros show that the value counts, not the number of digits.
    const Case cases[] = {
        { "a list", R"([{"a": [1, 2, {"b": "]]]]"}]}])", "" },
        { "byte-order mark", "\xEF\xBB\xBF[1]", "" },
        { "escaped quotes do not end a string", R"(["\"[[[[", 1])", "" },
        { "nested 80,000 deep", std::string (80000, '[') + std::string (80000, ']'), "nested deeper than 32 levels" },
        { "nested 33 deep", std::string (33, '[') + std::string (33, ']'), "nested deeper than 32 levels" },
        { "nested 32 deep", std::string (32, '[') + std::string (32, ']'), "" },
        { "invalid lead byte at the end", "[\"x\xFF", "not valid UTF-8" },
        { "surrogate", "[\"\xED\xA0\x80\"]", "not valid UTF-8" },
        { "overlong", "[\"\xC0\xAF\"]", "not valid UTF-8" },
        { "past U+10FFFF", "[\"\xF4\x90\x80\x80\"]", "not valid UTF-8" },
        { "cut-off sequence", "[\"\xE2\x82", "not valid UTF-8" },
        { "syntax error", "[1,", "Unexpected EOF" },
        { "the largest whole number", "[9223372036854775807, -9223372036854775807]", "" },
        { "a whole number past 64 bits", "[9223372036854775808]", "whole part is larger than" },
        { "forty digits", "[3333333333333333333333333333333333333333]", "whole part is larger than" },
        { "a long whole part before a point", "[12345678901234567890.5]", "whole part is larger than" },
        { "long fraction and exponent digits", "[0.12345678901234567890123, 1e0000000000000000000001]", "" },
        { "leading zeros", "[000000000000000000000001]", "" },
        { "digits in a string", R"(["33333333333333333333333333"])", "" },
        { "larger than allowed", std::string ("[").append (100, ' ').append ("]"), "larger than 64 bytes", true },
    };

    PluginJsonReader::Limits limits;
    // The last row has 102 bytes (two brackets and 100 spaces), so it exceeds this. The other rows
    // use the default limits.
    limits.maxBytes = 64;

    for (const auto& c : cases)
    {
        // Declared inside the loop so that each case starts void; a value kept from an earlier row
        // would break the void check after a refusal.
        juce::var result;
        const auto error = PluginJsonReader::parse (c.text.data(), c.text.size(), result, c.smallLimits ? limits : PluginJsonReader::Limits {});

        if (std::string (c.expectedError).empty())
        {
            EXPECT_TRUE (error.isEmpty()) << c.description << ": " << error;
            EXPECT_FALSE (result.isVoid()) << c.description;
        }
        else
        {
            EXPECT_TRUE (error.contains (c.expectedError)) << c.description << ": " << error;
            EXPECT_TRUE (result.isVoid()) << c.description;
        }
    }
}
} // namespace plugin_json_reader_test
