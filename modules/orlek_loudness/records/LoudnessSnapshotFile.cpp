/*
 * Writes a snapshot tree to an XML file and reads it back. Reading parses the file, checks the
 * root's name, walks all elements to remove damaged binary attributes, and only then converts the
 * XML to a ValueTree. Errors come back as text, with an empty string for success; removed
 * attributes are reported through skipped and don't make the read fail.
 */
#include "LoudnessSnapshotFile.h"

#include <cstddef>

#include "files/PluginXmlReader.h"
#include "records/LoudnessSnapshots.h"

namespace
{
// JUCE puts this prefix on the names of attributes that hold binary data, and decodes them by it
// when it builds the tree.
const juce::String base64Prefix ("base64:");

juce::String describe (const juce::XmlElement& element, const juce::String& attribute)
{
    return "attribute \"" + attribute + "\" of element \"" + element.getTagName() + "\"";
}

// JUCE decodes whatever text it is given, padding short data with zeros and
// sizing the block from the leading count alone, so a truncated or hostile value
// must be caught before it is converted.
juce::String checkBase64 (const juce::XmlElement& element, const juce::String& attribute, const juce::String& text)
{
    // The limit allows four bytes for each of the largest possible number of buckets.
    const auto maxBytes = static_cast<std::size_t> (LoudnessSnapshots::maxBucketCount()) * 4;

    if (const auto problem = PluginXmlReader::checkBase64Value (text, maxBytes); problem.isNotEmpty())
        return "The snapshot file is damaged: " + describe (element, attribute) + " " + problem + ".";

    return {};
}

juce::String checkElement (juce::XmlElement& element, juce::StringArray& skipped)
{
    // A ValueTree has no counterpart for XML text, so text anywhere rejects the whole file, unlike
    // a damaged attribute.
    if (element.isTextElement())
        return "The snapshot file is damaged: it holds unexpected text.";

    juce::StringArray damaged;

    for (int i = 0; i < element.getNumAttributes(); ++i)
    {
        const auto name = element.getAttributeName (i);

        if (name.startsWith (base64Prefix))
        {
            if (auto error = checkBase64 (element, name, element.getAttributeValue (i)); error.isNotEmpty())
            {
                skipped.add (error + " It was skipped.");
                // Names are only collected here, since removing an attribute inside the loop would
                // shift the indices and skip the next one.
                damaged.add (name);
            }
        }
    }

    for (const auto& name : damaged)
        element.removeAttribute (name);

    for (auto* child : element.getChildIterator())
        if (auto error = checkElement (*child, skipped); error.isNotEmpty())
            return error;

    return {};
}
} // namespace

juce::String LoudnessSnapshotFile::write (const juce::ValueTree& snapshots, const juce::File& file)
{
    const auto xml = snapshots.createXml();

    // createXml returns null for an invalid tree, which is reported like a failed write.
    if (xml == nullptr || ! xml->writeTo (file))
        return "Could not write the snapshot file \"" + file.getFullPathName() + "\".";

    return {};
}

juce::String LoudnessSnapshotFile::read (const juce::File& file, juce::ValueTree& snapshots, juce::StringArray& skipped)
{
    if (! file.existsAsFile())
        return "The snapshot file \"" + file.getFullPathName() + "\" does not exist.";

    juce::String parseError;
    const auto root = PluginXmlReader::parseFile (file, parseError);

    if (root == nullptr)
        return "The file \"" + file.getFileName() + "\" is not a valid XML document (" + parseError + ").";

    // The messages are gathered locally first, so a rejected file leaves both skipped and
    // snapshots as the caller passed them.
    juce::StringArray dropped;
    if (auto error = checkXml (*root, dropped); error.isNotEmpty())
        return error;

    skipped.addArray (dropped);

    // Must follow checkXml, because this conversion decodes the binary attributes that are left.
    snapshots = juce::ValueTree::fromXml (*root);
    return {};
}

juce::String LoudnessSnapshotFile::checkXml (juce::XmlElement& root, juce::StringArray& skipped)
{
    if (! root.hasTagName ("Snapshots"))
        return "The file holds no snapshot: its root element is \"" + root.getTagName() + "\", not \"Snapshots\".";

    return checkElement (root, skipped);
}
