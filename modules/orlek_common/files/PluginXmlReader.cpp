/*
 * Builds a JUCE element tree from XML with expat, under limits on size, depth, names and
 * attributes, and checks binary attributes before a ValueTree is made from it. Text, file and
 * saved-state inputs all come down to parseBytes, which runs a TreeBuilder once and, only after a
 * bad character reference, a second time on a marked copy. Expat's handlers grow a stack of open
 * elements, and the first refusal stops the parser and supplies the error text. Failures return a
 * null or invalid result with the reason in error.
 */
#include "files/PluginXmlReader.h"

#include "files/PluginRegularFile.h"

#include <expat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace
{
// Control characters 1..31 other than tab, line feed and carriage return are not
// XML characters, yet JUCE's writer stores them as character references. When a
// document holds such references, they are read as these private code points
// (U+10FF00 + the character) and turned back once expat has passed them.
constexpr unsigned char controlMarker[] = { 0xF4, 0x8F, 0xBC };

// Zero is left out, so a reference to it is never marked and expat goes on refusing it.
bool isStoredControl (std::uint32_t c) noexcept
{
    return c >= 1 && c < 32 && c != '\t' && c != '\n' && c != '\r';
}

// The document with every reference to a control character replaced by its marker.
std::string markControlReferences (const char* data, std::size_t size)
{
    std::string out;
    out.reserve (size);

    for (std::size_t i = 0; i < size; ++i)
    {
        if (data[i] == '&' && i + 2 < size && data[i + 1] == '#')
        {
            std::size_t j = i + 2;
            const bool hex = data[j] == 'x';
            if (hex)
                ++j;

            std::uint32_t value = 0;
            const std::size_t digitsStart = j;

            // Eight digits are the most that fit 32 bits in hex (FFFFFFFF), so value cannot
            // overflow. A longer number stops short of its semicolon and is copied unchanged.
            while (j < size && j - digitsStart < 8)
            {
                const char c = data[j];
                const int digit = (c >= '0' && c <= '9') ? c - '0'
                                : (hex && c >= 'a' && c <= 'f') ? c - 'a' + 10
                                : (hex && c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
                if (digit < 0)
                    break;
                value = value * (hex ? 16u : 10u) + (std::uint32_t) digit;
                ++j;
            }

            // "&#27;" has value 27 and becomes F4 8F BC 9B. If any part of the test fails, only
            // the ampersand is copied below and the scan goes on with the next character.
            if (j > digitsStart && j < size && data[j] == ';' && isStoredControl (value))
            {
                out.append (reinterpret_cast<const char*> (controlMarker), sizeof (controlMarker));
                out.push_back (static_cast<char> (0x80 + value));
                // Leaves i on the semicolon, which the loop's own increment then passes.
                i = j;
                continue;
            }
        }

        out.push_back (data[i]);
    }

    return out;
}

// Converts expat's UTF-8 to a String. With restoreControls set, the markers are turned back on the
// raw bytes first, where each one is a fixed four-byte sequence: F4 8F BC 9B becomes the single
// byte 27.
juce::String fromExpat (const XML_Char* text, int length, bool restoreControls)
{
    auto result = juce::String::fromUTF8 (text, length);

    if (! restoreControls || result.isEmpty())
        return result;

    const std::string raw (text, static_cast<std::size_t> (length));
    if (raw.find (reinterpret_cast<const char*> (controlMarker), 0, sizeof (controlMarker)) == std::string::npos)
        return result;

    std::string restored;
    restored.reserve (raw.size());

    for (std::size_t i = 0; i < raw.size(); ++i)
    {
        if (i + 3 < raw.size() && std::memcmp (raw.data() + i, controlMarker, sizeof (controlMarker)) == 0)
        {
            const auto last = static_cast<unsigned char> (raw[i + 3]);
            // Markers end in 0x81 to 0x9F, that is 0x80 plus 1 to 31; other characters that share
            // the first three bytes are copied as they are.
            if (last > 0x80 && last < 0xA0)
            {
                restored.push_back (static_cast<char> (last - 0x80));
                i += 3;
                continue;
            }
        }
        restored.push_back (raw[i]);
    }

    return juce::String::fromUTF8 (restored.data(), static_cast<int> (restored.size()));
}

// Turns one document into one tree. The counters, name tables and stack are not reset, so each run
// needs a new builder.
class TreeBuilder
{
public:
    TreeBuilder (const PluginXmlReader::Limits& l, bool restore) : limits (l), restoreControls (restore) {}

    std::unique_ptr<juce::XmlElement> run (const char* data, std::size_t size, juce::String& error, bool& badCharRef)
    {
        struct ParserDeleter
        {
            void operator() (XML_Parser p) const noexcept { XML_ParserFree (p); }
        };

        // The encoding is fixed: a declaration naming another one cannot switch
        // off the UTF-8 check.
        const std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserDeleter> owner (XML_ParserCreate ("UTF-8"));
        parser = owner.get();

        if (parser == nullptr)
        {
            error = "out of memory";
            return {};
        }

        XML_SetUserData (parser, this);
        XML_SetElementHandler (parser, &TreeBuilder::onStart, &TreeBuilder::onEnd);
        XML_SetCharacterDataHandler (parser, &TreeBuilder::onText);
        XML_SetCdataSectionHandler (parser, &TreeBuilder::onCdataStart, &TreeBuilder::onCdataEnd);
        XML_SetProcessingInstructionHandler (parser, &TreeBuilder::onInstruction);
        XML_SetStartDoctypeDeclHandler (parser, &TreeBuilder::onDoctype);
        XML_SetParamEntityParsing (parser, XML_PARAM_ENTITY_PARSING_NEVER);

        // XML_TRUE says that this is the whole document, so an unclosed element is reported as an
        // error here instead of being waited for.
        const bool parsed = XML_Parse (parser, data, static_cast<int> (size), XML_TRUE) == XML_STATUS_OK;
        const auto code = XML_GetErrorCode (parser);
        // Tells parseBytes whether a second pass over marked references could help; a refusal by a
        // handler gives a different code.
        badCharRef = code == XML_ERROR_BAD_CHAR_REF;

        if (! parsed || root == nullptr)
        {
            // A refusal has already noted its own position; for expat's own errors it is taken
            // here, while the parser still exists.
            if (problem.isEmpty())
                notePosition();

            const auto where = " at line " + juce::String ((juce::int64) line) + ", column " + juce::String ((juce::int64) column);
            const auto why = problem.isNotEmpty() ? problem
                           : juce::String (code != XML_ERROR_NONE ? XML_ErrorString (code) : "no root element");
            error = why + where;
            return {};
        }

        return std::move (root);
    }

private:
    // An element whose end tag has not come yet. Its children wait in document order in the vector
    // and are attached in end().
    struct Open
    {
        std::unique_ptr<juce::XmlElement> element;
        std::vector<std::unique_ptr<juce::XmlElement>> children;
    };

    // Held by reference, so the caller's limits must outlive the builder.
    const PluginXmlReader::Limits& limits;
    const bool restoreControls;
    // Borrowed from the owner inside run, which frees it on return; handlers use it only while
    // XML_Parse is running.
    XML_Parser parser = nullptr;

    std::vector<Open> open;
    std::unique_ptr<juce::XmlElement> root;
    std::string text;
    bool textHasContent = false;
    bool inCdata = false;
    int elements = 0;
    int attributes = 0;
    // Each different name is converted once and then reused. The sizes of both tables together are
    // what checkName holds against maxDistinctNames.
    std::unordered_map<std::string, juce::String> tagNames;
    std::unordered_map<std::string, juce::Identifier> attributeNames;
    juce::String problem;

    static TreeBuilder& self (void* data) { return *static_cast<TreeBuilder*> (data); }

    XML_Size line = 0;
    XML_Size column = 0;

    // Inside a handler, the start of the construct being reported.
    void notePosition()
    {
        line = XML_GetCurrentLineNumber (parser);
        column = XML_GetCurrentColumnNumber (parser) + 1;
    }

    void refuse (const juce::String& why)
    {
        // Keeps the first reason and its position, since expat may still call a handler after it
        // has been told to stop.
        if (problem.isEmpty())
        {
            problem = why;
            notePosition();
        }
        // XML_FALSE makes the stop final: XML_Parse returns an error, and run then reports problem
        // rather than expat's own message.
        XML_StopParser (parser, XML_FALSE);
    }

    // Handlers run inside expat's C code, which an exception must never cross.
    template <typename Body>
    static void guarded (void* data, Body&& body)
    {
        auto& builder = self (data);
        try
        {
            body (builder);
        }
        catch (const std::bad_alloc&)
        {
            // The short message is stored as the problem like any other refusal, so run reports it
            // with a position.
            builder.refuse ("out of memory");
        }
    }

    bool checkName (const XML_Char* name)
    {
        if (std::strlen (name) > limits.maxNameBytes)
        {
            refuse ("a name is longer than " + juce::String ((juce::int64) limits.maxNameBytes) + " bytes");
            return false;
        }
        // At the limit only a name already known as a tag or as an attribute passes; a new one is
        // refused.
        if (static_cast<int> (tagNames.size() + attributeNames.size()) >= limits.maxDistinctNames
            && tagNames.count (name) == 0 && attributeNames.count (name) == 0)
        {
            refuse ("more than " + juce::String (limits.maxDistinctNames) + " different names");
            return false;
        }
        return true;
    }

    // Turns the collected text into a text child of the innermost open element. Text of nothing
    // but whitespace, such as the indentation between tags, is dropped unless it stands in a CDATA
    // section. It must run before every change of element or CDATA state, or the text would land
    // in the wrong place.
    void flushText()
    {
        if (! open.empty() && (textHasContent || inCdata))
            open.back().children.push_back (std::unique_ptr<juce::XmlElement> (
                juce::XmlElement::createTextElement (fromExpat (text.data(), static_cast<int> (text.size()), restoreControls))));
        text.clear();
        textHasContent = false;
    }

    void start (const XML_Char* name, const XML_Char** attributePairs)
    {
        // The new element is not on the stack yet, so with maxDepth 2 the third nested element
        // finds two open and is refused.
        if (static_cast<int> (open.size()) >= limits.maxDepth)
            return refuse ("elements are nested deeper than " + juce::String (limits.maxDepth) + " levels");
        if (++elements > limits.maxElements)
            return refuse ("more than " + juce::String (limits.maxElements) + " elements");
        if (! checkName (name))
            return;

        // The text so far belongs to the parent and comes before this element, so it is stored
        // before the element is opened.
        flushText();

        auto tag = tagNames.find (name);
        if (tag == tagNames.end())
            tag = tagNames.emplace (name, juce::String::fromUTF8 (name)).first;

        auto element = std::make_unique<juce::XmlElement> (tag->second);
        int count = 0;

        // Expat passes names and values in turn, ended by a null name: a[0] is the name and a[1]
        // its value.
        for (auto** a = attributePairs; *a != nullptr; a += 2)
        {
            if (++count > limits.maxAttributesPerElement)
                return refuse ("an element has more than " + juce::String (limits.maxAttributesPerElement) + " attributes");
            if (++attributes > limits.maxAttributes)
                return refuse ("more than " + juce::String (limits.maxAttributes) + " attributes");
            if (! checkName (a[0]))
                return;

            const auto valueBytes = std::strlen (a[1]);
            if (valueBytes > limits.maxAttributeBytes)
                return refuse ("attribute \"" + juce::String::fromUTF8 (a[0]) + "\" is longer than "
                               + juce::String ((juce::int64) limits.maxAttributeBytes) + " bytes");

            auto id = attributeNames.find (a[0]);
            if (id == attributeNames.end())
                id = attributeNames.emplace (a[0], juce::Identifier (juce::String::fromUTF8 (a[0]))).first;

            element->setAttribute (id->second, fromExpat (a[1], static_cast<int> (valueBytes), restoreControls));
        }

        // Pushed only after all checks have passed, so a refused element never reaches the stack.
        open.push_back ({ std::move (element), {} });
    }

    // Closes the innermost element: its last text is flushed, its children are attached, and it is
    // handed to its parent's list, or kept as the root when the stack is empty.
    void end()
    {
        flushText();

        auto finished = std::move (open.back());
        open.pop_back();

        // Prepending from the last child keeps the whole build linear: appending
        // walks the element's list every time.
        for (auto it = finished.children.rbegin(); it != finished.children.rend(); ++it)
            finished.element->prependChildElement (it->release());

        if (open.empty())
            root = std::move (finished.element);
        else
            open.back().children.push_back (std::move (finished.element));
    }

    static void XMLCALL onStart (void* data, const XML_Char* name, const XML_Char** attributePairs)
    {
        guarded (data, [&] (TreeBuilder& b) { b.start (name, attributePairs); });
    }

    static void XMLCALL onEnd (void* data, const XML_Char*)
    {
        guarded (data, [] (TreeBuilder& b)
        {
            // Expat may still report the end of an empty element such as <a/> after start refused
            // it, and then nothing may be open. What is built after a refusal is thrown away by
            // run.
            if (! b.open.empty())
                b.end();
        });
    }

    static void XMLCALL onText (void* data, const XML_Char* s, int length)
    {
        guarded (data, [&] (TreeBuilder& b)
        {
            // Expat may deliver one stretch of text in several calls, for instance around an
            // entity or a line break, so the pieces are joined here until the next flush.
            b.text.append (s, static_cast<std::size_t> (length));
            for (int i = 0; i < length && ! b.textHasContent; ++i)
                b.textHasContent = ! juce::CharacterFunctions::isWhitespace (static_cast<char> (s[i]));
        });
    }

    static void XMLCALL onCdataStart (void* data)
    {
        guarded (data, [] (TreeBuilder& b)
        {
            // The flush comes before the flag, so whitespace ahead of the section is still judged
            // as ordinary text. At the section's end the order is the same, and there the flag is
            // still set, which keeps text of spaces only.
            b.flushText();
            b.inCdata = true;
        });
    }

    static void XMLCALL onCdataEnd (void* data)
    {
        guarded (data, [] (TreeBuilder& b)
        {
            b.flushText();
            b.inCdata = false;
        });
    }

    static void XMLCALL onInstruction (void* data, const XML_Char*, const XML_Char*)
    {
        guarded (data, [] (TreeBuilder& b)
        {
            // Instructions ahead of the root element, such as a stylesheet line, are ignored; one
            // inside the root or after it is refused. The XML declaration does not count as an
            // instruction for expat.
            if (! b.open.empty() || b.root != nullptr)
                b.refuse ("a processing instruction inside the document");
        });
    }

    static void XMLCALL onDoctype (void* data, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        // Refusing at the start of the declaration stops expat before it reads any entity the
        // document defines, so none can be expanded.
        guarded (data, [] (TreeBuilder& b) { b.refuse ("a document type declaration"); });
    }
};

std::unique_ptr<juce::XmlElement> parseBytes (const char* data, std::size_t size, juce::String& error,
                                              const PluginXmlReader::Limits& limits)
{
    error.clear();

    // XML_Parse takes its length as an int, hence the second bound.
    if (size > limits.maxBytes || size > static_cast<std::size_t> (std::numeric_limits<int>::max()))
    {
        error = "the document is larger than " + juce::String ((juce::int64) limits.maxBytes) + " bytes";
        return {};
    }

    bool badCharRef = false;

    try
    {
        // The first pass reads the bytes unchanged and restores nothing, so a document that needs
        // no marking keeps any private code points of its own.
        if (auto root = TreeBuilder (limits, false).run (data, size, error, badCharRef))
            return root;

        if (! badCharRef)
            return {};

        const auto marked = markControlReferences (data, size);
        // The second error is dropped when that pass fails too: its columns would refer to the
        // marked copy, where "&#27;" takes four bytes instead of five. The first error, with
        // positions in the caller's text, stays.
        juce::String secondError;
        if (auto root = TreeBuilder (limits, true).run (marked.data(), marked.size(), secondError, badCharRef))
        {
            error.clear();
            return root;
        }
    }
    catch (const std::bad_alloc&)
    {
        error = "out of memory";
    }

    return {};
}

juce::String describe (const juce::XmlElement& element, const juce::String& attribute)
{
    return "attribute \"" + attribute + "\" of element \"" + element.getTagName() + "\"";
}

// JUCE's MemoryBlock text encoding: the byte count, a dot, then one character per
// six bits from this alphabet.
const juce::String base64Alphabet (".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+");
// Attributes whose names start with this hold binary data, which ValueTree::fromXml decodes.
const juce::String base64Prefix ("base64:");

// Goes through the element's own attributes and then its children, depth first, and returns the
// first problem found. It recurses once per level, so the depth of the tree bounds the stack it
// uses.
juce::String checkElement (const juce::XmlElement& element, std::size_t maxBytes)
{
    for (int i = 0; i < element.getNumAttributes(); ++i)
    {
        const auto name = element.getAttributeName (i);

        if (name.startsWith (base64Prefix))
            if (auto problem = PluginXmlReader::checkBase64Value (element.getAttributeValue (i), maxBytes); problem.isNotEmpty())
                return describe (element, name) + " " + problem;
    }

    for (const auto* child : element.getChildIterator())
        if (auto problem = checkElement (*child, maxBytes); problem.isNotEmpty())
            return problem;

    return {};
}
} // namespace

std::unique_ptr<juce::XmlElement> PluginXmlReader::parse (const void* data, std::size_t size, juce::String& error,
                                                          const Limits& limits)
{
    // Null data is treated as an empty document, which expat reports as an error.
    return parseBytes (static_cast<const char*> (data), data != nullptr ? size : 0, error, limits);
}

std::unique_ptr<juce::XmlElement> PluginXmlReader::parse (const juce::String& text, juce::String& error, const Limits& limits)
{
    return parseBytes (text.toRawUTF8(), text.getNumBytesAsUTF8(), error, limits);
}

std::unique_ptr<juce::XmlElement> PluginXmlReader::parseFile (const juce::File& file, juce::String& error, const Limits& limits)
{
    juce::MemoryBlock bytes;

    switch (PluginRegularFile::read (file, limits.maxBytes, bytes))
    {
        case PluginRegularFile::Read::ok: return parse (bytes.getData(), bytes.getSize(), error, limits);
        case PluginRegularFile::Read::cannotOpen: error = "the file cannot be opened"; break;
        case PluginRegularFile::Read::notPlain: error = "it is not a plain file"; break;
        case PluginRegularFile::Read::tooLarge:
            error = "the document is larger than " + juce::String ((juce::int64) limits.maxBytes) + " bytes";
            break;
        case PluginRegularFile::Read::cannotRead: error = "the file cannot be read"; break;
    }

    return {};
}

// Unpacks a saved state, four bytes of magic, four of text length and then the XML text, and
// parses the text like any other document.
std::unique_ptr<juce::XmlElement> PluginXmlReader::parseStateBlock (const void* data, std::size_t size, juce::String& error,
                                                                    const Limits& limits)
{
    constexpr std::uint32_t magic = 0x21324356;
    const auto* bytes = static_cast<const unsigned char*> (data);

    // Put together byte by byte, so neither the alignment of the data nor the byte order of the
    // machine matters: 0A 01 00 00 gives 266.
    const auto littleEndian = [bytes] (std::size_t at)
    {
        return static_cast<std::uint32_t> (bytes[at]) | (static_cast<std::uint32_t> (bytes[at + 1]) << 8)
             | (static_cast<std::uint32_t> (bytes[at + 2]) << 16) | (static_cast<std::uint32_t> (bytes[at + 3]) << 24);
    };

    // The order counts: the null and size tests come first, so the reads at 0 and 4 stay inside
    // the data. Eight bytes or fewer leave no room for text.
    if (bytes == nullptr || size <= 8 || littleEndian (0) != magic)
    {
        error = "the data is not a saved state";
        return {};
    }

    // The length is read as the framework reads it (signed); the text ends at its
    // first zero byte or at the end of the data, whichever comes first.
    const auto declared = static_cast<std::int32_t> (littleEndian (4));

    // Also takes in lengths with the top bit set, which are negative here; past this point the
    // cast to size_t cannot turn one into a huge value.
    if (declared <= 0)
    {
        error = "the saved state is empty";
        return {};
    }

    // A declared length beyond the data is cut to what is there: 108 bytes that declare 500 give
    // 100 bytes of text.
    auto length = std::min (size - 8, static_cast<std::size_t> (declared));
    const auto* text = bytes + 8;

    if (const auto* zero = static_cast<const unsigned char*> (std::memchr (text, 0, length)))
        length = static_cast<std::size_t> (zero - text);

    return parse (text, length, error, limits);
}

// Checks the text form of a binary value without decoding it. The answer is empty when it is well
// formed, otherwise the rest of a sentence that describe begins.
juce::String PluginXmlReader::checkBase64Value (const juce::String& text, std::size_t maxBytes)
{
    const int dot = text.indexOfChar ('.');
    const auto digits = text.substring (0, juce::jmax (dot, 0));

    // The test on dot is needed besides the digits: without a dot, or with one in front, digits is
    // empty, and containsOnly accepts an empty string.
    if (dot <= 0 || ! digits.containsOnly ("0123456789"))
        return "is not binary data";

    const auto limit = static_cast<std::int64_t> (std::min<std::size_t> (maxBytes, std::numeric_limits<int>::max()));
    // Eighteen digits always fit a signed 64-bit integer; a longer count is taken as just over the
    // limit without being converted, even if it has leading zeros.
    const std::int64_t bytes = digits.length() <= 18 ? digits.getLargeIntValue() : limit + 1;

    if (bytes > limit)
        return "declares " + digits + " bytes, more than " + juce::String (limit);

    const auto encoded = text.substring (dot + 1);

    // Each character carries six bits, rounded up: 4 bytes are 32 bits and need (32 + 5) / 6 = 6
    // characters. Longer text is refused as well as shorter.
    if (encoded.length() != (int) ((bytes * 8 + 5) / 6) || ! encoded.containsOnly (base64Alphabet))
        return "is truncated or holds invalid characters";

    return {};
}

juce::String PluginXmlReader::checkBase64Attributes (const juce::XmlElement& root, std::size_t maxBytes)
{
    return checkElement (root, maxBytes);
}

juce::ValueTree PluginXmlReader::toValueTree (const juce::XmlElement& root, juce::String& error, std::size_t maxBase64Bytes)
{
    // Must come before fromXml, which decodes the binary attributes and sizes its buffers by the
    // counts they declare.
    error = checkBase64Attributes (root, maxBase64Bytes);
    if (error.isNotEmpty())
        return {};

    return juce::ValueTree::fromXml (root);
}

juce::ValueTree PluginXmlReader::parseStateTree (const void* data, std::size_t size, juce::String& error, const Limits& limits)
{
    const auto xml = parseStateBlock (data, size, error, limits);
    // maxAttributeBytes serves as the binary limit too: encoded data is longer than the bytes it
    // stands for, so a value that fits an attribute cannot hold more than that. When parsing
    // fails, error already has the reason and the tree returned is invalid.
    return xml != nullptr ? toValueTree (*xml, error, limits.maxAttributeBytes) : juce::ValueTree();
}
