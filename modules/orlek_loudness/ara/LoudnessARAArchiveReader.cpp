/*
 * Decodes archive values from a juce::InputStream. Numbers go through readRaw, which checks the
 * bytes left first; strings and blocks read a length, check it themselves and hand over to
 * readCounted. The block limit is shared by these checks: beginSizedBlock lowers it and
 * endSizedBlock lifts it, so the reads of an entry belong between the two. Two kinds of refusal
 * are kept apart: a stream or length failure clears ok for good, while unwanted content inside a
 * sound frame returns false with ok still set, so that the entry can still be left through
 * endSizedBlock.
 */
#include "ara/LoudnessARAArchiveReader.h"

#include "files/PluginXmlReader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
// Shifting byte by byte gives the same value whatever the byte order of the machine: 2C 01 00 00
// becomes 0x2C + (0x01 << 8) = 300.
template <typename Unsigned>
Unsigned fromLittleEndian (const unsigned char* bytes) noexcept
{
    Unsigned value = 0;
    for (std::size_t i = 0; i < sizeof (Unsigned); ++i)
        value |= static_cast<Unsigned> (bytes[i]) << (8 * i);
    return value;
}

// Reads exactly count bytes unless the stream runs dry (a stream may hand out
// fewer than asked before its end).
bool readFully (juce::InputStream& stream, char* destination, std::int64_t count)
{
    while (count > 0)
    {
        // The stream takes an int count, so a longer read is split into calls of at most INT_MAX
        // bytes.
        const int asked = static_cast<int> (std::min<std::int64_t> (count, std::numeric_limits<int>::max()));
        const int got = stream.read (destination, asked);
        // Zero or less means the end or an error, and stopping there prevents an endless loop.
        // More than was asked would push destination past its buffer and count below zero.
        if (got <= 0 || got > asked)
            return false;
        destination += got;
        count -= got;
    }
    return true;
}

const juce::String parameterStateType ("LoudnessParameterState");
} // namespace

// Returns false so that callers can write "return fail()" or "|| fail()". Nothing in the class
// sets the flag back to true.
bool LoudnessARAArchiveReader::fail() noexcept
{
    okFlag = false;
    return false;
}

std::int64_t LoudnessARAArchiveReader::getLimit()
{
    // A negative total means that the stream does not know its length, which leaves the end of the
    // current block as the only bound.
    const auto total = stream.getTotalLength();
    return total >= 0 ? std::min<std::int64_t> (blockLimit, total) : blockLimit;
}

std::int64_t LoudnessARAArchiveReader::getRemainingBytes()
{
    const auto position = stream.getPosition();
    const auto limit = getLimit();
    return position < 0 || position > limit ? -1 : limit - position;
}

bool LoudnessARAArchiveReader::readRaw (void* destination, int count)
{
    if (! okFlag)
        return false;

    const auto left = getRemainingBytes();
    // The -1 for a position outside the limit is below any count passed here, so it fails by the
    // same test.
    if (left < count)
        return fail();

    return readFully (stream, static_cast<char*> (destination), count) || fail();
}

bool LoudnessARAArchiveReader::readInt (int& value)
{
    std::array<unsigned char, 4> bytes {};
    if (! readRaw (bytes.data(), 4))
        return false;
    // The bytes are assembled unsigned and converted afterwards, so FF FF FF FF comes out as -1.
    value = static_cast<std::int32_t> (fromLittleEndian<std::uint32_t> (bytes.data()));
    return true;
}

bool LoudnessARAArchiveReader::readUInt32 (std::uint32_t& value)
{
    std::array<unsigned char, 4> bytes {};
    if (! readRaw (bytes.data(), 4))
        return false;
    value = fromLittleEndian<std::uint32_t> (bytes.data());
    return true;
}

bool LoudnessARAArchiveReader::readInt64 (std::int64_t& value)
{
    std::array<unsigned char, 8> bytes {};
    if (! readRaw (bytes.data(), 8))
        return false;
    value = static_cast<std::int64_t> (fromLittleEndian<std::uint64_t> (bytes.data()));
    return true;
}

bool LoudnessARAArchiveReader::readDouble (double& value)
{
    std::array<unsigned char, 8> bytes {};
    if (! readRaw (bytes.data(), 8))
        return false;
    const auto bits = fromLittleEndian<std::uint64_t> (bytes.data());
    // The bit pattern is copied as it stands, so infinities and NaN get through; a caller that
    // needs a finite number has to test for it.
    std::memcpy (&value, &bits, sizeof (value));
    return true;
}

bool LoudnessARAArchiveReader::readCounted (std::int64_t count, juce::MemoryBlock& block)
{
    // Against a stream of known length the count was checked against the bytes
    // that are there, so one buffer of that size is made at once. Otherwise the
    // bytes come in pieces and are joined once the last one has arrived.
    if (stream.getTotalLength() >= 0 || count <= static_cast<std::int64_t> (pieceBytes))
    {
        juce::MemoryBlock bytes (static_cast<std::size_t> (count));
        if (! readFully (stream, static_cast<char*> (bytes.getData()), count))
            return fail();
        // The output is replaced only after the last byte has arrived, which keeps the caller's
        // block intact on failure.
        block = std::move (bytes);
        return true;
    }

    std::vector<juce::MemoryBlock> pieces;
    for (std::int64_t done = 0; done < count;)
    {
        // For 150000 bytes the pieces are 65536, 65536 and 18928. A stream that ends early costs
        // no more than the pieces read so far plus the current one.
        const auto size = std::min<std::int64_t> (count - done, static_cast<std::int64_t> (pieceBytes));
        juce::MemoryBlock piece (static_cast<std::size_t> (size));
        if (! readFully (stream, static_cast<char*> (piece.getData()), size))
            return fail();
        pieces.push_back (std::move (piece));
        done += size;
    }

    // The pieces are still held while they are joined, so for a moment this needs about twice
    // count bytes.
    juce::MemoryBlock joined (static_cast<std::size_t> (count));
    auto* destination = static_cast<char*> (joined.getData());
    for (const auto& piece : pieces)
    {
        std::memcpy (destination, piece.getData(), piece.getSize());
        destination += piece.getSize();
    }
    block = std::move (joined);
    return true;
}

// Reads through a small fixed buffer, so the size of the skipped data does not affect memory:
// 10000 bytes take reads of 4096, 4096 and 1808.
bool LoudnessARAArchiveReader::skipCounted (std::int64_t count)
{
    std::array<char, 4096> scratch {};
    while (count > 0)
    {
        const auto size = std::min<std::int64_t> (count, static_cast<std::int64_t> (scratch.size()));
        if (! readFully (stream, scratch.data(), size))
            return fail();
        count -= size;
    }
    return true;
}

bool LoudnessARAArchiveReader::readString (std::string& text)
{
    int length = 0;
    if (! readInt (length))
        return false;
    // The length field has been consumed by now, so the remaining bytes are those that follow it.
    // A position outside the limit gives -1 and refuses even a length of 0.
    if (length < 0 || length > getRemainingBytes())
        return fail();

    juce::MemoryBlock bytes;
    if (! readCounted (length, bytes))
        return false;

    // The explicit size keeps any zero bytes inside the text; the pointer alone would end it at
    // the first one.
    text.assign (static_cast<const char*> (bytes.getData()), bytes.getSize());
    return true;
}

bool LoudnessARAArchiveReader::readMemoryBlock (juce::MemoryBlock& block, std::size_t maxSize)
{
    std::int64_t size = 0;
    if (! readInt64 (size))
        return false;
    if (size < 0 || static_cast<std::uint64_t> (size) > maxSize || size > getRemainingBytes())
        return fail();

    return readCounted (size, block);
}

bool LoudnessARAArchiveReader::beginSizedBlock (std::int64_t& end)
{
    std::int64_t length = 0;
    if (! readInt64 (length))
        return false;

    // Taken after the length field, so the end excludes the field's 8 bytes: a field at offset 16
    // holding 100 puts the content at 24 and the end at 124.
    const auto position = stream.getPosition();
    if (length < 0 || position < 0 || getRemainingBytes() < length)
        return fail();

    end = position + length;
    blockLimit = end;
    return true;
}

bool LoudnessARAArchiveReader::endSizedBlock (std::int64_t end)
{
    const auto position = stream.getPosition();
    // A position equal to end is fine and means the entry was read completely. Comparing with
    // blockLimit catches an end from another block, or a call without a matching beginSizedBlock.
    if (! okFlag || blockLimit != end || position < 0 || position > end)
        return fail();

    // Without lifting the limit, the next entry's length field would find 0 bytes left and fail.
    blockLimit = std::numeric_limits<std::int64_t>::max();
    return stream.setPosition (end) || fail();
}

// Lets a caller return a tag it read but does not own. After an earlier failure it refuses to
// move, so a peek that failed cannot end up as a success.
bool LoudnessARAArchiveReader::seekBack (std::int64_t position)
{
    if (! okFlag)
        return false;
    if (position < 0)
        return fail();
    return stream.setPosition (position) || fail();
}

//==============================================================================
bool LoudnessARAArchiveReader::readParameterState (juce::ValueTree& tree)
{
    juce::MemoryBlock block;
    if (! readMemoryBlock (block, static_cast<std::size_t> (LoudnessARAArchiveFormat::largestBlockBytes)))
        return false;

    // A tree of attributes needs no more than three '<': an XML declaration,
    // the element and its end tag. Counted after the block's two header words.
    const auto* bytes = static_cast<const char*> (block.getData());
    // The size test comes first because bytes + 8 would lie beyond a block shorter than the header
    // words. Counting here turns away deeply nested XML before any parser sees it.
    if (block.getSize() >= 9 && std::count (bytes + 8, bytes + block.getSize(), '<') > 3)
        return false;

    // The two halves of PluginXmlReader::parseStateTree, so that the element is
    // seen before it becomes a tree (a text child leaves no trace in a tree).
    juce::String error;
    const auto xml = PluginXmlReader::parseStateBlock (block.getData(), block.getSize(), error);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (parameterStateType) || xml->getNumChildElements() != 0)
        return false;

    auto parsed = PluginXmlReader::toValueTree (*xml, error);
    if (! parsed.isValid())
        return false;

    // Runs from the last property to the first, since removing one shifts the indices of those
    // after it.
    for (int i = parsed.getNumProperties(); --i >= 0;)
    {
        const auto name = parsed.getPropertyName (i);
        if (std::isnan (static_cast<double> (parsed.getProperty (name))))
            parsed.removeProperty (name, nullptr);
    }

    tree = parsed;
    return true;
}

bool LoudnessARAArchiveReader::readTargetState (TargetState& state)
{
    int stage = 0;
    // A negative stage is refused with ok still set and no skip mark, which sets it apart from the
    // newer stages below.
    if (! readInt (stage) || stage < 0)
        return false;
    if (stage >= 3)
    {
        markSkip(); // written by a newer version: the entry is skipped
        return false;
    }

    std::uint32_t tag = 0;
    if (! readUInt32 (tag) || tag != LoudnessARAArchiveFormat::parameterMagic)
        return false;

    TargetState read;
    // The checks above leave only 0, 1 or 2 for this cast.
    read.stage = static_cast<ARATargetStage> (stage);
    if (! readParameterState (read.parameters))
        return false;

    const auto position = getPosition();
    // With 3 bytes or fewer left no tag can fit, and trying to read one would clear ok. A target
    // state that ends its entry is complete here.
    if (const auto left = getRemainingBytes(); position >= 0 && left >= 0 && left <= 3)
    {
        state = read;
        return true;
    }

    // If reading the tag fails, control drops to seekBack, which returns false because ok is
    // already cleared.
    if (readUInt32 (tag) && tag == LoudnessARAArchiveFormat::frozenParameterMagic)
    {
        // A frozen tree under any other stage contradicts the stage just read, so the whole state
        // is refused and the caller's state stays as it was.
        if (read.stage != ARA_TARGET_STAGE_COMMITTED || ! readParameterState (read.frozenParameters))
            return false;
        state = read;
        return true;
    }

    // Any other tag belongs to what follows.
    if (! seekBack (position))
        return false;
    state = read;
    return true;
}

bool LoudnessARAArchiveReader::readAnalysisState (juce::MemoryBlock& block)
{
    block.reset();

    // Remembered before the tag is read, so that a different tag can be handed back untouched. Too
    // few bytes for a tag count as an absent block, which is a success.
    const auto position = getPosition();
    if (const auto left = getRemainingBytes(); position >= 0 && left >= 0 && left < 4)
        return true;

    std::uint32_t tag = 0;
    if (readUInt32 (tag) && tag == LoudnessARAArchiveFormat::analysisMagic)
    {
        // Analyses are not kept with the project: the bytes are read and dropped
        // without a buffer of their size.
        std::int64_t size = 0;
        if (! readInt64 (size))
            return false;
        if (size < 0 || size > getRemainingBytes())
            return fail();
        return skipCounted (size);
    }

    return seekBack (position);
}
