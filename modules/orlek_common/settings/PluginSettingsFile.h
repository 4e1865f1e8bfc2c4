// The settings file's format, as the framework's properties file writes it: a
// "PROPERTIES" root with one "VALUE" element per pair ("name" and "val"
// attributes). Reading goes through the outside-XML reader; a damaged file can be
// searched for the entries that still parse on their own. PluginGlobals reads and
// writes the shared settings file with it.
#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

class PluginSettingsFile
{
public:
    // A settings file is a few hundred kilobytes at most; something far larger is
    // not worth reading into memory, to parse or to rescue.
    static constexpr std::size_t maxBytes = 16 * 1024 * 1024;

    // The pairs of a file or of its bytes; false with error set (pairs untouched)
    // when it is not a settings file. A value the framework stored as a child
    // element (it looked like XML) reads as that element's one-line text.
    static bool read (const juce::File& file, juce::StringPairArray& pairs, juce::String& error);
    static bool parse (const void* data, std::size_t size, juce::StringPairArray& pairs, juce::String& error);

    // The entries of a damaged file that still parse on their own, so that a
    // truncated or partly overwritten file loses only what is really gone.
    static juce::StringPairArray salvage (const juce::File& file);
    static juce::StringPairArray salvage (const void* data, std::size_t size);

    // Writes every pair as attributes, through a temporary file in the same
    // folder (created when missing). The framework's writer parsed values that
    // looked like XML to store them as children; this one never parses a value.
    static bool write (const juce::File& file, const juce::StringPairArray& pairs);
};
