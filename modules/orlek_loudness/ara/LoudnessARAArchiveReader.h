// Reads the document archive (LoudnessARAArchiveFormat.h) from an input
// stream, in practice the layer's stream over the host's archive reader: the
// primitives, sized blocks, parameter, target and analysis states. Every read
// is checked against the limit (the end of the entry being read and, when the
// stream knows it, the stream's end) before anything is read or allocated; a
// read past it, a short read or a negative length clears the ok flag and every
// later read fails. Outputs stay untouched on failure.
//
// A length or size is only believed as far as bytes back it: against a stream
// that knows its length, the limit bounds it before the one allocation; against
// one that does not, the bytes are read in pieces and put together once they
// have all arrived, so a declared size never allocates more than arrived.
//
// Parameter XML comes from outside the process and goes through the project's
// reader for outside XML (PluginXmlReader), never the framework's own parser.
//
// Threads: the thread of the host's restore call.
#pragma once

#include "ara/LoudnessARAArchiveFormat.h"
#include "ara/LoudnessARATarget.h"

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

class LoudnessARAArchiveReader
{
public:
    using TargetState = LoudnessARATarget::TargetState;

    // The largest piece read into one buffer while the bytes behind a length
    // are not known to be there.
    static constexpr std::size_t pieceBytes = 64 * 1024;

    explicit LoudnessARAArchiveReader (juce::InputStream& input) noexcept : stream (input) {}

    bool ok() const noexcept { return okFlag; }

    // The entry being read comes from a newer writer and is to be skipped.
    void markSkip() noexcept { skipFlag = true; }
    bool takeSkip() noexcept { return std::exchange (skipFlag, false); }

    bool readInt (int& value);
    bool readInt64 (std::int64_t& value);
    bool readDouble (double& value);
    bool readUInt32 (std::uint32_t& value);
    bool readMagic (std::uint32_t& value) { return readUInt32 (value); }
    bool readVersion (int& value) { return readInt (value); }

    // An int32 length (0 to the bytes left) and the bytes.
    bool readString (std::string& text);

    // An int64 size (0 to maxSize and the bytes left) and the bytes.
    bool readMemoryBlock (juce::MemoryBlock& block, std::size_t maxSize);

    // Enters an entry: reads its length L and confines reads to the L bytes
    // that follow (end = their end). Blocks do not nest.
    bool beginSizedBlock (std::int64_t& end);

    // Leaves the entry begun with end and moves to its end, skipping what was
    // not read. Anything else than the current block's end clears ok.
    bool endSizedBlock (std::int64_t end);

    // Bytes between the position and the limit; -1 when the position is
    // negative or past the limit.
    std::int64_t getRemainingBytes();
    std::int64_t getPosition() { return stream.getPosition(); }

    // Whether the stream knows its length, and so vouches for the bytes left.
    bool streamLengthIsKnown() { return stream.getTotalLength() >= 0; }

    // A binary XML block holding one "LoudnessParameterState" element (any case)
    // with attributes only and no more than three '<' in all; attributes whose
    // value reads as NaN are dropped. A refused block returns false with ok set.
    bool readParameterState (juce::ValueTree& tree);

    // The stage, "APRM" and its tree, and "ACPM" with the frozen tree when
    // present (frozen stage only). A stage of 3 or more marks the entry to skip.
    bool readTargetState (TargetState& state);

    // An optional "LANA" block, read and dropped: the block comes back empty.
    bool readAnalysisState (juce::MemoryBlock& block);

private:
    bool fail() noexcept;
    std::int64_t getLimit();
    bool readRaw (void* destination, int count);
    bool readCounted (std::int64_t count, juce::MemoryBlock& block);
    bool skipCounted (std::int64_t count);
    bool seekBack (std::int64_t position);

    juce::InputStream& stream;
    bool okFlag = true;
    bool skipFlag = false;
    std::int64_t blockLimit = std::numeric_limits<std::int64_t>::max();
};
