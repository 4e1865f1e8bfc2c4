/*
 * Converts between settings XML and name/value pairs. read and parse differ only in where the
 * bytes come from and share pairsOf, which accepts or refuses a document as a whole. salvage
 * instead cuts the raw text into pieces and parses each alone, so one broken entry does not cost
 * the others. Both ways end in addPair, so an entry is read alike in either. write builds the
 * document in memory before it touches the file.
 */
#include "settings/PluginSettingsFile.h"

#include "files/PluginRegularFile.h"
#include "files/PluginXmlReader.h"

#include <string>

namespace
{
const char* const fileTag = "PROPERTIES";
const char* const valueTag = "VALUE";

PluginXmlReader::Limits settingsLimits()
{
    PluginXmlReader::Limits limits;
    limits.maxBytes = PluginSettingsFile::maxBytes;
    return limits;
}

// A child element takes precedence over "val": <VALUE name="a"><B c="1"/></VALUE> yields the text
// of B. With neither present the value is an empty string.
juce::String readValueOf (const juce::XmlElement& element)
{
    if (auto* child = element.getFirstChildElement())
        return child->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());

    return element.getStringAttribute ("val");
}

void addPair (const juce::XmlElement& element, juce::StringPairArray& pairs)
{
    const auto name = element.getStringAttribute ("name");

    // An entry without a name is skipped. A repeated name replaces the earlier value, so the last
    // one in the file wins.
    if (name.isNotEmpty())
        pairs.set (name, readValueOf (element));
}

bool pairsOf (const std::unique_ptr<juce::XmlElement>& root, juce::StringPairArray& pairs, juce::String& error)
{
    // The error text is left as the reader set it.
    if (root == nullptr)
        return false;

    if (! root->hasTagName (fileTag))
    {
        error = "its root element is \"" + root->getTagName() + "\", not \"" + fileTag + "\"";
        return false;
    }

    // Pairs are gathered apart and assigned at the end, so the caller's old pairs are replaced,
    // not added to.
    juce::StringPairArray read (false);
    for (const auto* element : root->getChildWithTagNameIterator (valueTag))
        addPair (*element, read);

    pairs = read;
    return true;
}
} // namespace

bool PluginSettingsFile::read (const juce::File& file, juce::StringPairArray& pairs, juce::String& error)
{
    return pairsOf (PluginXmlReader::parseFile (file, error, settingsLimits()), pairs, error);
}

bool PluginSettingsFile::parse (const void* data, std::size_t size, juce::StringPairArray& pairs, juce::String& error)
{
    return pairsOf (PluginXmlReader::parse (data, size, error, settingsLimits()), pairs, error);
}

juce::StringPairArray PluginSettingsFile::salvage (const juce::File& file)
{
    juce::MemoryBlock bytes;

    if (PluginRegularFile::read (file, maxBytes, bytes) != PluginRegularFile::Read::ok)
        return juce::StringPairArray (false);

    return salvage (bytes.getData(), bytes.getSize());
}

juce::StringPairArray PluginSettingsFile::salvage (const void* data, std::size_t size)
{
    juce::StringPairArray salvaged (false);

    if (data == nullptr || size > maxBytes)
        return salvaged;

    // Each piece from one "<VALUE" to the next goes through the same reader as
    // the whole file, up to its last complete end of element.
    const std::string text (static_cast<const char*> (data), size);
    // This also matches longer tag names that begin the same way; the tag check after parsing
    // drops those.
    const std::string open ("<VALUE");
    auto start = text.find (open);

    while (start != std::string::npos)
    {
        const auto next = text.find (open, start + 1);
        const auto chunk = text.substr (start, next == std::string::npos ? std::string::npos : next - start);

        const auto closing = chunk.rfind ("</VALUE>");
        const auto empty = chunk.rfind ("/>");
        // The 8 and 2 are the lengths of the two endings. For <VALUE name="a" val="1"/> the "/>"
        // is found at 23, so 25 characters are parsed and whatever follows is cut off. The closing
        // tag is preferred because a child element may itself end in "/>". An end of 0 means the
        // piece is incomplete and is skipped.
        const auto end = closing != std::string::npos ? closing + 8 : (empty != std::string::npos ? empty + 2 : 0);

        if (end > 0)
        {
            juce::String ignored;
            if (const auto element = PluginXmlReader::parse (chunk.data(), end, ignored, settingsLimits());
                element != nullptr && element->hasTagName (valueTag))
                addPair (*element, salvaged);
        }

        start = next;
    }

    return salvaged;
}

bool PluginSettingsFile::write (const juce::File& file, const juce::StringPairArray& pairs)
{
    // The new file replaces the old one by a rename: whatever else stands at the
    // path (a folder, a FIFO) is left alone.
    if (file.exists() && ! PluginRegularFile::isRegular (file))
        return false;

    // This also succeeds when the folder already exists.
    if (! file.getParentDirectory().createDirectory())
        return false;

    juce::XmlElement document (fileTag);

    for (int i = 0; i < pairs.size(); ++i)
    {
        auto* element = document.createNewChildElement (valueTag);
        element->setAttribute ("name", pairs.getAllKeys()[i]);
        element->setAttribute ("val", pairs.getAllValues()[i]);
    }

    return document.writeTo (file, {});
}
