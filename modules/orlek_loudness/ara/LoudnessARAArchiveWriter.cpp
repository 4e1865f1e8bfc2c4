/*
 * Encodes the archive into a seekable output stream, mirroring the reader's field order. Each
 * entry method opens a sized block, writes its fields and target state, then closes the block,
 * which goes back to fill in the length. The numbers and strings end in writeBytes, where the
 * shared ok flag stops further output after a stream failure. Content that is refused, such as an
 * invalid tree, returns false without clearing that flag.
 */
#include "ara/LoudnessARAArchiveWriter.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
// Takes the lowest byte first by shifting, independent of the machine's byte order: 300 gives 2C
// 01 00 00.
template <typename Unsigned>
std::array<unsigned char, sizeof (Unsigned)> littleEndianBytes (Unsigned value) noexcept
{
    std::array<unsigned char, sizeof (Unsigned)> bytes {};
    for (std::size_t i = 0; i < sizeof (Unsigned); ++i)
        bytes[i] = static_cast<unsigned char> (value >> (8 * i));
    return bytes;
}

// Looks only at properties held as doubles, in this tree and its descendants; text that happens to
// spell "nan" needs no rewriting.
bool holdsNaN (const juce::ValueTree& tree)
{
    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto& value = tree.getProperty (tree.getPropertyName (i));
        if (value.isDouble() && std::isnan (static_cast<double> (value)))
            return true;
    }
    for (const auto& child : tree)
        if (holdsNaN (child))
            return true;
    return false;
}

// The framework writes a double through an integer conversion that is undefined
// for a NaN; a NaN is written from here as the same text ("nan", "-nan"), which
// a restore drops as it always did.
void writeNaNAsText (juce::ValueTree& tree)
{
    // Replacing a value keeps the property's name and place, so the count and indices stay valid
    // during the loop.
    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto name = tree.getPropertyName (i);
        const auto& value = tree.getProperty (name);
        if (value.isDouble() && std::isnan (static_cast<double> (value)))
            tree.setProperty (name, std::signbit (static_cast<double> (value)) ? "-nan" : "nan", nullptr);
    }
    // A juce::ValueTree is a handle to a shared node, so the by-value child still edits the tree
    // itself.
    for (auto child : tree)
        writeNaNAsText (child);
}
} // namespace

bool LoudnessARAArchiveWriter::fail() noexcept
{
    okFlag = false;
    return false;
}

bool LoudnessARAArchiveWriter::writeBytes (const void* data, std::size_t size)
{
    if (! okFlag)
        return false;
    // An empty write succeeds without touching the stream, so empty strings and blocks need no
    // special case and no valid data pointer.
    if (size > 0 && ! stream.write (data, size))
        return fail();
    return true;
}

// The conversion to unsigned is modular, so -1 is written as FF FF FF FF and readInt turns it back
// into -1.
bool LoudnessARAArchiveWriter::writeInt (std::int32_t value) { return writeUInt32 (static_cast<std::uint32_t> (value)); }

bool LoudnessARAArchiveWriter::writeUInt32 (std::uint32_t value)
{
    const auto bytes = littleEndianBytes (value);
    return writeBytes (bytes.data(), bytes.size());
}

bool LoudnessARAArchiveWriter::writeInt64 (std::int64_t value)
{
    const auto bytes = littleEndianBytes (static_cast<std::uint64_t> (value));
    return writeBytes (bytes.data(), bytes.size());
}

bool LoudnessARAArchiveWriter::writeDouble (double value)
{
    std::uint64_t bits = 0;
    static_assert (sizeof (bits) == sizeof (value));
    std::memcpy (&bits, &value, sizeof (bits));
    const auto bytes = littleEndianBytes (bits);
    return writeBytes (bytes.data(), bytes.size());
}

bool LoudnessARAArchiveWriter::writeString (const std::string& text)
{
    if (! okFlag)
        return false;
    // The length goes out as an int32, so a longer text would be stored with a wrong length.
    // Checking first means nothing of it is written.
    if (text.size() > static_cast<std::size_t> (std::numeric_limits<std::int32_t>::max()))
        return fail();
    return writeInt (static_cast<std::int32_t> (text.size())) && writeBytes (text.data(), text.size());
}

bool LoudnessARAArchiveWriter::beginSizedBlock (std::int64_t& start)
{
    if (! okFlag)
        return false;

    const auto position = stream.getPosition();
    if (position < 0)
        return fail();

    start = position;
    // Reserves the 8 bytes of the length, which is not known until the content has been written;
    // endSizedBlock overwrites the 0. The caller keeps start for that call.
    return writeInt64 (0);
}

bool LoudnessARAArchiveWriter::endSizedBlock (std::int64_t start)
{
    if (! okFlag)
        return false;

    const auto end = stream.getPosition();
    // The upper bound on start keeps start + 8 from overflowing. An end before start + 8 means
    // that the reserved field is not in the stream, so the length would come out negative.
    if (start < 0 || start > std::numeric_limits<std::int64_t>::max() - 8 || end < start + 8)
        return fail();

    // The length excludes its own field: start 16 and end 124 store 124 - 16 - 8 = 100.
    if (! stream.setPosition (start) || ! writeInt64 (end - start - 8))
        return fail();

    // Without moving back to the end, the next write would land on this entry's content.
    return stream.setPosition (end) || fail();
}

bool LoudnessARAArchiveWriter::writeParameterState (std::uint32_t tag, const juce::ValueTree& tree)
{
    if (! okFlag || ! tree.isValid())
        return false;

    // This shares the caller's nodes. The deep copy is made only when there is a NaN to replace,
    // so the caller's live tree is never changed.
    auto written = tree;
    if (holdsNaN (tree))
    {
        written = tree.createCopy();
        writeNaNAsText (written);
    }

    const auto xml = written.createXml();
    if (xml == nullptr)
        return false;

    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*xml, block);
    // The size is checked before the tag goes out, so a refused tree leaves no partial parameter
    // block behind.
    if (static_cast<std::int64_t> (block.getSize()) > LoudnessARAArchiveFormat::largestBlockBytes)
        return false;

    return writeUInt32 (tag) && writeInt64 (static_cast<std::int64_t> (block.getSize()))
           && writeBytes (block.getData(), block.getSize());
}

bool LoudnessARAArchiveWriter::writeTargetState (const TargetState& state)
{
    if (! writeInt (static_cast<std::int32_t> (state.stage))
        || ! writeParameterState (LoudnessARAArchiveFormat::parameterMagic, state.parameters))
        return false;

    // The frozen tree is optional even for this stage: without it the reader finds another tag or
    // too few bytes for one, and accepts the state. For other stages it is left out, as the reader
    // would refuse it.
    if (state.stage == ARA_TARGET_STAGE_COMMITTED && state.frozenParameters.isValid())
        return writeParameterState (LoudnessARAArchiveFormat::frozenParameterMagic, state.frozenParameters);

    return true;
}

bool LoudnessARAArchiveWriter::writeAnalysisState (const juce::MemoryBlock& analysis)
{
    return writeUInt32 (LoudnessARAArchiveFormat::analysisMagic)
           && writeInt64 (static_cast<std::int64_t> (analysis.getSize()))
           && writeBytes (analysis.getData(), analysis.getSize());
}

//==============================================================================
bool LoudnessARAArchiveWriter::writeHeader (std::int32_t audioSourceCount, std::int32_t audioModificationCount)
{
    // The counts go out ahead of the entries and nothing here compares them, so the caller has to
    // write exactly that many of each, sources first.
    return writeUInt32 (LoudnessARAArchiveFormat::magic) && writeInt (LoudnessARAArchiveFormat::version)
           && writeInt (audioSourceCount) && writeInt (audioModificationCount);
}

bool LoudnessARAArchiveWriter::writeAudioSourceEntry (const std::string& persistentID, double sampleRate,
                                                      std::int64_t sampleCount, std::int32_t channelCount,
                                                      const TargetState& state)
{
    std::int64_t start = 0;
    // The chain fixes the byte order and stops at the first failure. With an empty ID and an empty
    // parameter block it takes 8 + 4 + 8 + 8 + 4 bytes plus 16 for the target state, which is
    // smallestAudioSourceEntryBytes, 48. Changing a field means changing that constant too.
    return beginSizedBlock (start) && writeString (persistentID) && writeDouble (sampleRate)
           && writeInt64 (sampleCount) && writeInt (channelCount) && writeTargetState (state)
           && endSizedBlock (start);
}

bool LoudnessARAArchiveWriter::writeAudioModificationEntry (const std::string& persistentID,
                                                            juce::Range<std::int64_t> sourceRange,
                                                            const TargetState& state)
{
    std::int64_t start = 0;
    // The range is stored as start and length, not start and end. The smallest entry is 8 + 4 + 8
    // + 8 + 16 = 44 bytes, matching smallestAudioModificationEntryBytes.
    return beginSizedBlock (start) && writeString (persistentID) && writeInt64 (sourceRange.getStart())
           && writeInt64 (sourceRange.getLength()) && writeTargetState (state) && endSizedBlock (start);
}

bool LoudnessARAArchiveWriter::writeRegionSequenceSection (std::int32_t count)
{
    return writeUInt32 (LoudnessARAArchiveFormat::regionSequenceMagic) && writeInt (count);
}

bool LoudnessARAArchiveWriter::writeRegionSequenceEntry (const LoudnessARAArchiveIdentity& identity,
                                                         const TargetState& state)
{
    // An identity without regions is refused before the block is opened, so the stream stays as it
    // was and ok stays set. The upper bound keeps the region count within its int32 field.
    if (! okFlag || identity.regions.empty()
        || identity.regions.size() > static_cast<std::size_t> (std::numeric_limits<std::int32_t>::max()))
        return false;

    std::int64_t start = 0;
    if (! beginSizedBlock (start) || ! writeString (identity.name) || ! writeInt (identity.orderIndex)
        || ! writeInt (static_cast<std::int32_t> (identity.regions.size())))
        return false;

    // Modification times go before playback times here, the reverse of canonicalLess. A region
    // with an empty ID takes 4 + 4 * 8 + 4 = 40 bytes, which is smallestRegionDescriptorBytes.
    // Regions are written in the order given, so the identity should have been canonicalized
    // before.
    for (const auto& region : identity.regions)
        if (! writeString (region.persistentID) || ! writeDouble (region.startInModificationTime)
            || ! writeDouble (region.durationInModificationTime) || ! writeDouble (region.startInPlaybackTime)
            || ! writeDouble (region.durationInPlaybackTime) || ! writeInt (region.transformationFlags))
            return false;

    // The target state comes last, after the regions, and its optional frozen part then ends with
    // the entry.
    return writeTargetState (state) && endSizedBlock (start);
}
