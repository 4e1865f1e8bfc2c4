// The document archive's decoding: an archive's bytes become plain records, one
// per stored audio source, audio modification and track, and the decoding
// decides whether the archive can be used at all. An entry of a newer writer is
// skipped; anything malformed gives up the whole restore silently (abort), and
// so does an archive that is not ours or cannot hold what its header announces
// (nothing to restore); a newer version is reported to the host as a failure.
// Also the way back: decoded records written as an archive again.

#include "ara/LoudnessARADocumentController.h"

#include "ara/LoudnessARAArchiveFormat.h"
#include "ara/LoudnessARAArchiveReader.h"
#include "ara/LoudnessARAArchiveWriter.h"

#include <cmath>
#include <limits>
#include <utility>

using Format = LoudnessARAArchiveFormat;

LoudnessARADocumentController::RestoredRegionSequenceArchiveEntry::RestoredRegionSequenceArchiveEntry (
    RestoredRegionSequenceArchiveEntry&& other) noexcept
{
    *this = std::move (other);
}

LoudnessARADocumentController::RestoredRegionSequenceArchiveEntry&
    LoudnessARADocumentController::RestoredRegionSequenceArchiveEntry::operator= (
        RestoredRegionSequenceArchiveEntry&& other) noexcept
{
    if (this != &other)
    {
        identity.name = std::exchange (other.identity.name, {});
        identity.regions = std::exchange (other.identity.regions, {});
        identity.orderIndex = std::exchange (other.identity.orderIndex, 0);
        targetState.parameters = std::exchange (other.targetState.parameters, {});
        targetState.frozenParameters = std::exchange (other.targetState.frozenParameters, {});
        targetState.stage = std::exchange (other.targetState.stage, ARA_TARGET_STAGE_NONE);
        analysisState = std::exchange (other.analysisState, {});
    }
    return *this;
}

//==============================================================================
bool LoudnessARADocumentController::readAudioSourceArchiveEntry (LoudnessARAArchiveReader& reader,
                                                                 RestoredAudioSourceArchiveEntry& entry)
{
    RestoredAudioSourceArchiveEntry read;
    if (! reader.readString (read.persistentID) || ! reader.readDouble (read.sampleRate)
        || ! reader.readInt64 (read.sampleCount) || ! reader.readInt (read.channelCount))
        return false;

    // Zero, NaN, infinities and negative rates fail; positive subnormals pass.
    if (! std::isfinite (read.sampleRate) || read.sampleRate <= 0.0 || read.sampleCount < 0 || read.channelCount <= 0)
        return false;

    if (! reader.readTargetState (read.targetState) || ! reader.readAnalysisState (read.analysisState))
        return false;

    entry = std::move (read);
    return true;
}

bool LoudnessARADocumentController::readAudioModificationArchiveEntry (LoudnessARAArchiveReader& reader,
                                                                       RestoredAudioModificationArchiveEntry& entry)
{
    RestoredAudioModificationArchiveEntry read;
    std::int64_t start = 0;
    std::int64_t length = 0;
    if (! reader.readString (read.persistentID) || ! reader.readInt64 (start) || ! reader.readInt64 (length))
        return false;

    if (start < 0 || length < 0 || start > std::numeric_limits<std::int64_t>::max() - length)
        return false;
    read.sourceRange = { start, start + length };

    if (! reader.readTargetState (read.targetState) || ! reader.readAnalysisState (read.analysisState))
        return false;

    entry = std::move (read);
    return true;
}

LoudnessARADocumentController::RegionSequenceEntryResult
    LoudnessARADocumentController::readRegionSequenceArchiveEntry (LoudnessARAArchiveReader& reader,
                                                                   RestoredRegionSequenceArchiveEntry& entry)
{
    std::int64_t end = 0;
    if (! reader.beginSizedBlock (end))
        return RegionSequenceEntryResult::abort;

    // True when the entry is kept; false leaves it to the skip mark.
    const auto readEntry = [&reader, &entry]
    {
        RestoredRegionSequenceArchiveEntry read;
        int regionCount = 0;
        if (! reader.readString (read.identity.name) || ! reader.readInt (read.identity.orderIndex)
            || ! reader.readInt (regionCount))
            return false;

        const auto left = reader.getRemainingBytes();
        if (regionCount <= 0 || left < 0 || left / Format::smallestRegionDescriptorBytes < regionCount)
            return false;

        // The count is only as good as the bytes behind it: room for all of it
        // when the stream's length vouches for them, else room grows as they come.
        constexpr int unvouchedRoom = 256;
        const bool vouched = reader.streamLengthIsKnown();
        read.identity.regions.reserve (static_cast<std::size_t> (vouched ? regionCount : std::min (regionCount, unvouchedRoom)));

        for (int i = 0; i < regionCount; ++i)
        {
            LoudnessARARegionDescriptor region;
            if (! reader.readString (region.persistentID) || ! reader.readDouble (region.startInModificationTime)
                || ! reader.readDouble (region.durationInModificationTime)
                || ! reader.readDouble (region.startInPlaybackTime)
                || ! reader.readDouble (region.durationInPlaybackTime) || ! reader.readInt (region.transformationFlags))
                return false;

            // A transformed region comes from a writer that can restore it: skip.
            if (region.transformationFlags != 0)
            {
                reader.markSkip();
                return false;
            }
            if (! region.isValid())
                return false;

            read.identity.regions.push_back (std::move (region));
        }

        read.identity.canonicalize();

        if (! reader.readTargetState (read.targetState) || ! reader.readAnalysisState (read.analysisState))
            return false;

        // A track that was never started would be kept only for its analysis,
        // and analyses are not kept with the project.
        if (read.targetState.stage == ARA_TARGET_STAGE_NONE)
            return false;

        reader.takeSkip();
        entry = std::move (read);
        return true;
    };

    const bool kept = readEntry();
    const bool skipped = reader.takeSkip();

    if ((! kept && ! skipped) || ! reader.endSizedBlock (end))
        return RegionSequenceEntryResult::abort;

    return kept ? RegionSequenceEntryResult::keep : RegionSequenceEntryResult::skip;
}

bool LoudnessARADocumentController::regionSequenceEntryAllowedByFilter (const RestoredRegionSequenceArchiveEntry& entry,
                                                                        const ara::RestoreObjectsFilter* filter)
{
    if (filter == nullptr)
        return true;

    for (const auto& region : entry.identity.regions)
        if (filter->getAudioModificationToRestoreStateWithID (region.persistentID) == nullptr)
            return false;

    return true;
}

//==============================================================================
namespace
{
// N or M entries of one kind, each in its sized block: a valid entry is
// appended, one of a newer writer dropped, anything else gives up.
template <typename Entry, typename Decode>
bool readEntries (LoudnessARAArchiveReader& reader, int count, std::vector<Entry>& entries, Decode decode)
{
    for (int i = 0; i < count; ++i)
    {
        std::int64_t end = 0;
        if (! reader.beginSizedBlock (end))
            return false;

        Entry entry;
        const bool valid = decode (reader, entry);
        const bool skipped = reader.takeSkip();

        if ((! valid && ! skipped) || ! reader.endSizedBlock (end))
            return false;
        if (valid)
            entries.push_back (std::move (entry));
    }
    return true;
}
} // namespace

LoudnessARADocumentController::DecodedArchive
    LoudnessARADocumentController::decodeArchive (juce::InputStream& input, const ara::RestoreObjectsFilter* filter)
{
    DecodedArchive result;
    const auto nothing = [] { return DecodedArchive { ArchiveOutcome::nothingToRestore, {}, {}, {} }; };
    const auto abort = [] { return DecodedArchive { ArchiveOutcome::abort, {}, {}, {} }; };

    const auto total = input.getTotalLength();
    if (total == 0)
        return nothing();

    LoudnessARAArchiveReader reader (input);

    std::uint32_t magic = 0;
    if (! reader.readMagic (magic) || magic != Format::magic)
        return nothing();

    int archiveVersion = 0;
    if (! reader.readVersion (archiveVersion) || archiveVersion < 1)
        return nothing();
    if (archiveVersion > Format::version)
        return DecodedArchive { ArchiveOutcome::newerVersion, {}, {}, {} };

    int sourceCount = 0;
    int modificationCount = 0;
    if (! reader.readInt (sourceCount) || ! reader.readInt (modificationCount) || sourceCount < 0
        || modificationCount < 0)
        return nothing();

    // Counts the archive cannot hold, checked before any entry is read.
    if (total >= 0)
    {
        if (total < Format::headerBytes)
            return nothing();
        const auto afterHeader = total - Format::headerBytes;
        if (afterHeader / Format::smallestAudioSourceEntryBytes < sourceCount)
            return nothing();
        if ((afterHeader - Format::smallestAudioSourceEntryBytes * sourceCount) / Format::smallestAudioModificationEntryBytes
            < modificationCount)
            return nothing();
    }

    if (! readEntries (reader, sourceCount, result.audioSources, readAudioSourceArchiveEntry)
        || ! readEntries (reader, modificationCount, result.audioModifications, readAudioModificationArchiveEntry))
        return abort();

    // Sections after the entries; without a known length there is no telling
    // where the archive ends, so decoding stops after the entries.
    bool regionSequencesRead = false;
    while (total >= 0 && reader.getPosition() < total)
    {
        std::uint32_t tag = 0;
        if (! reader.readUInt32 (tag))
            return abort();

        if (tag == Format::regionSequenceMagic && ! regionSequencesRead)
        {
            regionSequencesRead = true;

            int count = 0;
            if (! reader.readInt (count))
                return abort();
            const auto left = reader.getRemainingBytes();
            if (count < 0 || left < 0 || left / Format::smallestRegionSequenceEntryBytes < count)
                return abort();

            for (int i = 0; i < count; ++i)
            {
                RestoredRegionSequenceArchiveEntry entry;
                const auto decoded = readRegionSequenceArchiveEntry (reader, entry);
                if (decoded == RegionSequenceEntryResult::abort)
                    return abort();
                if (decoded == RegionSequenceEntryResult::keep && regionSequenceEntryAllowedByFilter (entry, filter))
                    result.regionSequences.push_back (std::move (entry));
            }
            continue;
        }

        // Any other section, and a second "ASEQ": a tag, an int64 length, skipped.
        std::int64_t end = 0;
        if (! reader.beginSizedBlock (end) || ! reader.endSizedBlock (end))
            return abort();
    }

    result.outcome = ArchiveOutcome::complete;
    return result;
}

bool LoudnessARADocumentController::encodeArchive (juce::OutputStream& output, const DecodedArchive& archive)
{
    constexpr auto largestCount = static_cast<std::size_t> (std::numeric_limits<std::int32_t>::max());
    if (archive.audioSources.size() > largestCount || archive.audioModifications.size() > largestCount
        || archive.regionSequences.size() > largestCount)
        return false;

    LoudnessARAArchiveWriter writer (output);
    if (! writer.writeHeader (static_cast<std::int32_t> (archive.audioSources.size()),
                              static_cast<std::int32_t> (archive.audioModifications.size())))
        return false;

    for (const auto& entry : archive.audioSources)
        if (! writer.writeAudioSourceEntry (entry.persistentID, entry.sampleRate, entry.sampleCount,
                                            entry.channelCount, entry.targetState))
            return false;

    for (const auto& entry : archive.audioModifications)
        if (! writer.writeAudioModificationEntry (entry.persistentID, entry.sourceRange, entry.targetState))
            return false;

    if (! archive.regionSequences.empty())
    {
        if (! writer.writeRegionSequenceSection (static_cast<std::int32_t> (archive.regionSequences.size())))
            return false;
        for (const auto& entry : archive.regionSequences)
            if (! writer.writeRegionSequenceEntry (entry.identity, entry.targetState))
                return false;
    }

    return writer.ok();
}
