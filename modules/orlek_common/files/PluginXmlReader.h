// The one reader for XML that comes from outside the process: saved states from a
// host or a state file, snapshot files and the settings file. It parses with
// libexpat (no recursion, strict UTF-8, no DTD) under limits on size, depth,
// names and attributes, and builds JUCE's XmlElement from what it accepted, so
// that nothing from outside reaches JUCE's own XML parser. Every refusal comes
// with one line of text saying what was wrong and where.
#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>
#include <memory>

// What one outside document may hold.
struct PluginXmlLimits
{
    std::size_t maxBytes = 64 * 1024 * 1024;          // the whole document
    int maxDepth = 64;                                // elements inside elements
    std::size_t maxAttributeBytes = 16 * 1024 * 1024; // one attribute value
    int maxAttributesPerElement = 1024;
    int maxAttributes = 256 * 1024;                   // in the whole document
    int maxElements = 1024 * 1024;
    std::size_t maxNameBytes = 256;                   // one element or attribute name
    int maxDistinctNames = 8192;                      // names are kept for the process's life
};

class PluginXmlReader
{
public:
    using Limits = PluginXmlLimits;

    // Parses UTF-8 bytes. Refused: malformed XML, invalid UTF-8 (whatever the
    // declaration says), a document type declaration, a processing instruction
    // once the root element has begun, and anything past the limits. Text that
    // is only white space between elements is dropped; other text and CDATA
    // become text elements, as JUCE's own reader makes them. Control characters
    // that JUCE's writer stores as character references are read back.
    // Returns the root, or nullptr with error set.
    static std::unique_ptr<juce::XmlElement> parse (const void* data, std::size_t size, juce::String& error,
                                                    const Limits& limits = {});
    static std::unique_ptr<juce::XmlElement> parse (const juce::String& text, juce::String& error,
                                                    const Limits& limits = {});

    // Reads and parses a file no larger than limits.maxBytes.
    static std::unique_ptr<juce::XmlElement> parseFile (const juce::File& file, juce::String& error,
                                                        const Limits& limits = {});

    // The XML of a saved-state block as AudioProcessor::copyXmlToBinary writes it
    // (the magic 0x21324356, a little-endian text length, the text, a zero byte).
    // A block without the magic or with a length of zero answers nullptr with
    // error set, like a document that does not parse.
    static std::unique_ptr<juce::XmlElement> parseStateBlock (const void* data, std::size_t size, juce::String& error,
                                                              const Limits& limits = {});

    // parseStateBlock, then toValueTree: the tree of a saved state, or an invalid
    // tree with error set.
    static juce::ValueTree parseStateTree (const void* data, std::size_t size, juce::String& error,
                                           const Limits& limits = {});

    // Checks every "base64:" attribute in the tree before ValueTree::fromXml
    // decodes it: JUCE sizes the block from the leading count alone and pads
    // short data, so the count must be decimal, at most maxBytes, and followed by
    // exactly the characters it needs from the encoding's alphabet. Returns an
    // error text, empty when all are sound.
    static juce::String checkBase64Attributes (const juce::XmlElement& root, std::size_t maxBytes);

    // The problem with one "base64:" value, empty when it is sound.
    static juce::String checkBase64Value (const juce::String& text, std::size_t maxBytes);

    // checkBase64Attributes, then ValueTree::fromXml; an invalid tree with error
    // set when a check fails.
    static juce::ValueTree toValueTree (const juce::XmlElement& root, juce::String& error,
                                        std::size_t maxBase64Bytes = 64 * 1024 * 1024);
};
