// Writes the document archive (LoudnessARAArchiveFormat.h) to a seekable
// output stream, in practice the layer's stream over the host's archive
// writer: the raw little-endian primitives, sized blocks whose length is
// filled in once their content is written, parameter and target states, and
// whole entries for the store and for writing decoded records back.
//
// A failed stream write or seek, a string too long for its length field or a
// block that ends before it began clears the ok flag, and every later write
// fails without touching the stream. A parameter tree that cannot be written
// (invalid, or binary XML over 2147483647 bytes) fails that write only; the
// caller gives up. Bytes already written are not taken back.
//
// Threads: the thread of the host's store call.
#pragma once

#include "ara/LoudnessARAArchiveFormat.h"
#include "ara/LoudnessARAArchiveIdentity.h"
#include "ara/LoudnessARATarget.h"

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <string>

class LoudnessARAArchiveWriter
{
public:
    using TargetState = LoudnessARATarget::TargetState;

    explicit LoudnessARAArchiveWriter (juce::OutputStream& output) noexcept : stream (output) {}

    bool ok() const noexcept { return okFlag; }

    bool writeInt (std::int32_t value);
    bool writeUInt32 (std::uint32_t value);
    bool writeInt64 (std::int64_t value);
    bool writeDouble (double value);

    // An int32 byte count and the bytes, no terminator.
    bool writeString (const std::string& text);

    // start = the stream position; an int64 0 stands in for the length.
    bool beginSizedBlock (std::int64_t& start);

    // Goes back to start, writes the length of what followed the length field
    // and returns to the end.
    bool endSizedBlock (std::int64_t start);

    // The tag, an int64 size and the tree's XML as the framework's binary XML block.
    bool writeParameterState (std::uint32_t tag, const juce::ValueTree& tree);

    // The stage, "APRM" with the parameters and, only for the frozen stage with a
    // valid frozen tree, "ACPM" with it.
    bool writeTargetState (const TargetState& state);

    // "LANA", an int64 size and the bytes. Analyses are not kept with the
    // project, so the store never calls it.
    bool writeAnalysisState (const juce::MemoryBlock& analysis);

    //==============================================================================
    // Whole pieces of an archive.

    // "LARA", the version, the numbers of source and modification entries.
    bool writeHeader (std::int32_t audioSourceCount, std::int32_t audioModificationCount);

    bool writeAudioSourceEntry (const std::string& persistentID, double sampleRate, std::int64_t sampleCount,
                                std::int32_t channelCount, const TargetState& state);

    // The range as its start and its length.
    bool writeAudioModificationEntry (const std::string& persistentID, juce::Range<std::int64_t> sourceRange,
                                      const TargetState& state);

    // "ASEQ" and the number of track entries that follow.
    bool writeRegionSequenceSection (std::int32_t count);

    // Name, order index, the region count (1 to 2147483647, else the write
    // fails with ok unchanged) and the regions as given, then the state.
    bool writeRegionSequenceEntry (const LoudnessARAArchiveIdentity& identity, const TargetState& state);

private:
    bool writeBytes (const void* data, std::size_t size);
    bool fail() noexcept;

    juce::OutputStream& stream;
    bool okFlag = true;
};
