// The snapshot file ("*.xml"): the XML form of a "Snapshots" tree. The snapshot
// export and import use it; the file is checked where it enters, so a damaged or
// foreign file gives one clear error text and never reaches the snapshots.
#pragma once

#include <juce_data_structures/juce_data_structures.h>

class LoudnessSnapshotFile
{
public:
    // Writes the tree's XML with JUCE's default text format (declaration, "\r\n"
    // line ends, attributes wrapped past 60 columns), replacing the file only when
    // the whole text was written. Returns an error text, empty on success.
    static juce::String write (const juce::ValueTree& snapshots, const juce::File& file);

    // Parses the file with the outside-XML reader and checks its XML before
    // converting it: a root "Snapshots" and no text content, or the file is refused.
    // A "base64:" attribute (a channel's counts) must be complete: its byte count
    // within what a snapshot can hold and exactly the characters that count needs,
    // all from the encoding's alphabet; one that is not is left out before
    // conversion, so only that channel is lost, and `skipped` gets a line saying so.
    // On success `snapshots` holds the tree; otherwise it is left alone. Returns an
    // error text, empty on success.
    static juce::String read (const juce::File& file, juce::ValueTree& snapshots, juce::StringArray& skipped);

    // The same checks on an already parsed element, dropping the damaged
    // attributes from it.
    static juce::String checkXml (juce::XmlElement& root, juce::StringArray& skipped);
};
