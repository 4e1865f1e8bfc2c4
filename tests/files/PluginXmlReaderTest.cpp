/*
 * Feeds PluginXmlReader hostile and ordinary input at each of its entry points: plain text, binary
 * state blocks, single base64 values and whole state trees. A refusal shows as a null element or
 * an invalid tree together with an error text, and the tests compare a part of that text or all of
 * it. Accepted input is checked by its content, including a round trip through the JUCE writer.
 */
#include "files/PluginXmlReader.h"

#include <gtest/gtest.h>

#include "OutsideBytes.h"

#include <string>

namespace plugin_xml_reader_test
{
namespace
{
using outsidebytes::repeat;
using outsidebytes::stateBlock;

// Builds balanced nesting, so depth 2 gives <a><a></a></a> and the depth is the one thing wrong
// with the text.
std::string deepXml (int depth)
{
    return repeat ("<a>", depth) + repeat ("</a>", depth);
}

} // namespace

TEST (PluginXmlReader, RefusesWhatTheFrameworksParserMishandles)
{
    struct Case
    {
        const char* description;
        std::string text;
        const char* expectedError; // a part of the error text
        bool smallLimits = false;
    };

    // Three limits are lowered and the rest keep their defaults. Each row that uses them exceeds
    // one: 1007 bytes against 1000, a 9-byte value against 8, and 3 attributes against 2.
    PluginXmlReader::Limits small;
    small.maxBytes = 1000;
    small.maxAttributeBytes = 8;
    small.maxAttributesPerElement = 2;

    // The byte E9 is a valid letter in ISO-8859-1 but an incomplete sequence in UTF-8, so its
    // refusal shows that the declared encoding is not followed.
    const Case cases[] = {
        { "instruction inside an element", "<x><?x?>v</x>", "a processing instruction inside the document at line 1" },
        { "instruction after the root", "<x/><?x?>", "a processing instruction inside the document" },
        { "invalid lead byte at the end", "<PROPERTIES>\xFF", "not well-formed (invalid token)" },
        { "overlong form", "<x a=\"\xC0\xAF\"/>", "not well-formed (invalid token)" },
        { "encoding declared otherwise", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><x a=\"\xE9\"/>", "invalid token" },
        { "nested 40,000 deep", deepXml (40000), "nested deeper than 64 levels" },
        { "larger than allowed", "<x>" + std::string (1000, ' ') + "</x>", "larger than 1000 bytes", true },
        { "long attribute", "<x a=\"123456789\"/>", "attribute \"a\" is longer than 8 bytes", true },
        { "many attributes", "<x a=\"\" b=\"\" c=\"\"/>", "more than 2 attributes", true },
        { "document type declaration", "<!DOCTYPE x [<!ENTITY e \"ee\">]><x>&e;</x>", "a document type declaration" },
        { "undefined entity", "<x>&e;</x>", "undefined entity" },
        { "truncated", "<x><y>", "no element found" },
        { "empty", "", "no element found" },
        { "a zero character reference", "<x a=\"&#0;\"/>", "reference to invalid character number" },
    };

    for (const auto& c : cases)
    {
        juce::String error;
        const auto root = PluginXmlReader::parse (c.text.data(), c.text.size(), error, c.smallLimits ? small : PluginXmlReader::Limits {});
        EXPECT_EQ (root, nullptr) << c.description;
        EXPECT_TRUE (error.contains (c.expectedError)) << c.description << ": " << error;
    }
}

TEST (PluginXmlReader, ReadsWhatTheFrameworksWriterWrites)
{
    juce::XmlElement original ("Root");
    original.setAttribute ("plain", "a & b < \"c\" > d");
    // XML 1.0 does not allow bell or escape even as character references, yet the JUCE writer
    // emits them that way. The reader must take them back while still refusing the zero reference
    // in the table above.
    original.setAttribute ("controls", juce::String ("tab\there, line\nend, bell\x07, escape\x1B"));
    // Holds characters of two, three and four UTF-8 bytes.
    original.setAttribute ("unicode", juce::String (juce::CharPointer_UTF8 ("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5")));
    // The prefix is not declared as a namespace, so the colon has to be read as a plain part of
    // the name.
    original.setAttribute ("base64:data", "3.AAAA");
    auto* child = original.createNewChildElement ("Child");
    child->addTextElement ("  some text  ");
    original.createNewChildElement ("Empty");

    // The default format puts line breaks and indentation between elements, and the single-line
    // one does not. Both must give the same tree, so that white space may not turn into text
    // children.
    for (const auto& format : { juce::XmlElement::TextFormat(), juce::XmlElement::TextFormat().singleLine() })
    {
        juce::String error;
        const auto text = original.toString (format);
        const auto root = PluginXmlReader::parse (text, error);
        ASSERT_NE (root, nullptr) << error;
        // With false the order of the attributes counts too.
        EXPECT_TRUE (root->isEquivalentTo (&original, false)) << root->toString();
    }

    // White space between elements is dropped; CDATA and other text are kept.
    juce::String error;
    const auto root = PluginXmlReader::parse (juce::String ("<a>\n  <b/>\n  <c><![CDATA[x<y]]></c> t </a>"), error);
    ASSERT_NE (root, nullptr) << error;
    // The children are b, c and the text " t ", which JUCE keeps as an element of its own; the
    // line breaks before b and c add none.
    EXPECT_EQ (root->getNumChildElements(), 3);
    EXPECT_EQ (root->getChildByName ("c")->getAllSubText(), "x<y");
    EXPECT_EQ (root->getChildElement (2)->getText(), " t ");
}

TEST (PluginXmlReader, StateBlocksAreDecodedOnlyWithinTheirBytes)
{
    struct Case
    {
        const char* description;
        std::string block;
        const char* expectedTag; // null: refused
    };

    auto longer = stateBlock ("<S/>");
    // Bytes 4 to 7 hold the text length, lowest byte first, after the four magic bytes. Here 100
    // is declared for a text of 4, and the reader must stop at the real end of the data.
    longer[4] = 100; // declares more text than there is

    auto negative = stateBlock ("<S/>");
    // Byte 7 is the highest byte of the length, so 0x80 sets its sign bit.
    negative[7] = static_cast<char> (0x80);

    // The header-only block is built with an explicit size of 8, because its zero bytes would
    // otherwise end the string early. The last row has no zero byte after FF, so a decoder that
    // expects continuation bytes would run past the block.
    const Case cases[] = {
        { "as written", stateBlock ("<S a=\"1\"/>"), "S" },
        { "text ends at the zero byte", stateBlock ("<S/>") + "garbage", "S" },
        { "length past the data", longer, "S" },
        { "no zero byte", stateBlock ("<S/>", false), "S" },
        { "negative length", negative, nullptr },
        { "other magic", "VC3!" + stateBlock ("<S/>").substr (4), nullptr },
        { "header only", std::string ("VC2!\x04\0\0\0", 8), nullptr },
        { "invalid byte at the very end", stateBlock ("<S>\xFF", false), nullptr },
    };

    for (const auto& c : cases)
    {
        juce::String error;
        const auto root = PluginXmlReader::parseStateBlock (c.block.data(), c.block.size(), error);
        if (c.expectedTag == nullptr)
        {
            EXPECT_EQ (root, nullptr) << c.description;
            EXPECT_TRUE (error.isNotEmpty()) << c.description;
        }
        else
        {
            ASSERT_NE (root, nullptr) << c.description << ": " << error;
            EXPECT_EQ (root->getTagName(), c.expectedTag) << c.description;
        }
    }
}

TEST (PluginXmlReader, Base64AttributesAreCheckedBeforeDecoding)
{
    struct Case
    {
        const char* value;
        const char* expectedProblem; // empty: sound
    };

    // A value is a byte count, a dot and then 6 bits per character: 3 bytes are 24 bits and need 4
    // characters, so "3.AAA" is one short. The 20-digit count exceeds 64 bits and must be reported
    // as too large, not wrapped to a small number.
    const Case cases[] = {
        { "3.AAAA", "" },
        { "0.", "" },
        { "-1.", "is not binary data" },
        { "AAAA", "is not binary data" },
        { "99999999999999999999.AAAA", "more than" },
        { "1000.AAAA", "more than 100" },
        { "3.AAA", "is truncated" },
        { "3.AAA!", "invalid characters" },
    };

    for (const auto& c : cases)
    {
        const auto problem = PluginXmlReader::checkBase64Value (c.value, 100);
        // Emptiness is compared on its own because the contains check below holds for any problem
        // when the expected text is empty.
        EXPECT_EQ (problem.isEmpty(), *c.expectedProblem == 0) << c.value;
        EXPECT_TRUE (problem.contains (c.expectedProblem)) << c.value << ": " << problem;
    }

    // The 42-byte state that asked the framework for a block of the largest size.
    const auto block = stateBlock ("<OrlekGainwright base64:a=\"-1.\"/>");
    juce::String error;
    const auto tree = PluginXmlReader::parseStateTree (block.data(), block.size(), error);
    EXPECT_FALSE (tree.isValid());
    EXPECT_EQ (error, "attribute \"base64:a\" of element \"OrlekGainwright\" is not binary data");

    const auto good = stateBlock ("<S base64:a=\"3.AAAA\"/>");
    const auto decoded = PluginXmlReader::parseStateTree (good.data(), good.size(), error);
    ASSERT_TRUE (decoded.isValid()) << error;
    // The decoded property is called "a": the base64: prefix marks the encoding in the XML and is
    // not part of the property name.
    ASSERT_NE (decoded.getProperty ("a").getBinaryData(), nullptr);
    EXPECT_EQ (decoded.getProperty ("a").getBinaryData()->getSize(), 3u);
}
} // namespace plugin_xml_reader_test
