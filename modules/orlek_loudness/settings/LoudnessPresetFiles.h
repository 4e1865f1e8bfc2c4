// Preset and theme files ("*.preset", "*.theme"): one JSON array of list
// entries, as the preset and theme managers' Export and Import buttons write and
// read them. The managers choose the file; these functions do the rest. What an
// import brings in is checked here, where it enters the program.
#pragma once

#include "settings/LoudnessPresets.h"

#include <juce_core/juce_core.h>

class LoudnessPresetFiles
{
public:
    // The line written to standard error for a file that is not a JSON array.
    static constexpr const char* parseFailureMessage = "Failed to parse JSON data";

    // Writes the entries, in order, as one multi-line JSON array (UTF-8, no
    // byte-order mark, no final line break), through a temporary file in the same
    // folder that replaces the target only once it is complete. With no entries,
    // or when the temporary file cannot be written or moved, the target is left
    // as it was and the answer is false.
    static bool exportEntries (const juce::Array<juce::var>& entries, const juce::File& file);

    // Reads a file and appends its entries to list. A file that cannot be opened
    // is passed over silently; one that is not a JSON array prints
    // parseFailureMessage on standard error; both answer false and leave list
    // unchanged. Malformed entries are left out, each with a line on standard
    // error (and in messages, when given); values are checked as for the user's
    // lists in the settings file.
    static bool importEntries (const juce::File& file, juce::Array<juce::var>& list, juce::StringArray* messages = nullptr);

    // importEntries into the resource store's presets or themes list. The list is
    // copied, extended and put back under the store's mutex, so no reader sees a
    // half-made change. The caller commits the list to the settings file
    // (SYNC_WRITE, then SYNC_READ_WRITE), whose reload keeps only user entries.
    static bool importIntoStore (PresetType type, const juce::File& file, juce::StringArray* messages = nullptr);

    // The store's entries at the given list positions, ascending whatever order
    // they are given in, for exportEntries; positions outside the list are left out.
    static juce::Array<juce::var> getStoreEntries (PresetType type, juce::Array<int> positions);
};
