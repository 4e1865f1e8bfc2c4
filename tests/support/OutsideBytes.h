// Hostile inputs for the readers of outside data: long repetitions (deep
// nesting) and saved-state blocks framed the way JUCE's copyXmlToBinary frames them.
#pragma once

#include <cstdint>
#include <string>

namespace outsidebytes
{
inline std::string repeat (const std::string& piece, int times)
{
    std::string out;
    out.reserve (piece.size() * static_cast<size_t> (times));
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// "VC2!", the little-endian text length, the text, and the zero byte when asked.
inline std::string stateBlock (const std::string& text, bool terminated = true)
{
    std::string block ("VC2!");
    const auto length = static_cast<std::uint32_t> (text.size());
    for (int i = 0; i < 4; ++i)
        block.push_back (static_cast<char> ((length >> (8 * i)) & 0xFF));
    block += text;
    if (terminated)
        block.push_back ('\0');
    return block;
}
} // namespace outsidebytes
