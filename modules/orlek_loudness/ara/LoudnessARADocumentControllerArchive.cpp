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
#include "ara/LoudnessARAAudioModification.h"
#include "ara/LoudnessARAAudioSource.h"
#include "ara/LoudnessARADocument.h"
#include "ara/LoudnessARARegionSequence.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

using Format = LoudnessARAArchiveFormat;

// Goes through the move assignment below, so both moves follow one rule: the entry moved from is
// left reset, not in some unspecified state.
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
        // Exchanged rather than plainly moved, because a move leaves plain values such as
        // orderIndex and stage unchanged in the source. Afterwards the source holds no regions,
        // order 0 and stage NONE.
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
    // Decoded into a local first and moved out at the end, so a read that fails halfway leaves the
    // caller's entry untouched.
    RestoredAudioSourceArchiveEntry read;
    // The order of these reads is the byte layout of the entry, and the chain of || stops at the
    // first one that fails. Reordering them would misread existing archives.
    if (! reader.readString (read.persistentID) || ! reader.readDouble (read.sampleRate)
        || ! reader.readInt64 (read.sampleCount) || ! reader.readInt (read.channelCount))
        return false;

    // Zero, NaN, infinities and negative rates fail; positive subnormals pass.
    if (! std::isfinite (read.sampleRate) || read.sampleRate <= 0.0 || read.sampleCount < 0 || read.channelCount <= 0)
        return false;

    // Both states lie behind the plain fields in the stream, so they can only be read once those
    // have been consumed.
    if (! reader.readTargetState (read.targetState) || ! reader.readAnalysisState (read.analysisState))
        return false;

    entry = std::move (read);
    return true;
}

bool LoudnessARADocumentController::readAudioModificationArchiveEntry (LoudnessARAArchiveReader& reader,
                                                                       RestoredAudioModificationArchiveEntry& entry)
{
    // Same pattern as for audio sources: the caller's entry changes only when the whole decoding
    // has succeeded.
    RestoredAudioModificationArchiveEntry read;
    std::int64_t start = 0;
    std::int64_t length = 0;
    if (! reader.readString (read.persistentID) || ! reader.readInt64 (start) || ! reader.readInt64 (length))
        return false;

    // Each rule stands on its own: the sum is checked without any arithmetic
    // that could itself overflow, whatever the signs.
    std::int64_t end = 0;
    // Example: start 100 and length 50 give end 150. A start of the largest int64 with length 1
    // passes both sign tests, but the addition overflows, the builtin returns true and the entry
    // is refused. A length of 0 is accepted and gives an empty range.
    if (start < 0 || length < 0 || __builtin_add_overflow (start, length, &end))
        return false;
    // The archive stores start and length, while the range is built from start and end.
    read.sourceRange = { start, end };

    if (! reader.readTargetState (read.targetState) || ! reader.readAnalysisState (read.analysisState))
        return false;

    entry = std::move (read);
    return true;
}

// Decodes one track entry inside its own sized block. The inner lambda says whether the entry was
// read in full, the reader's skip mark says whether a failure is tolerable, and the two together
// select keep, skip or abort. The entry argument is written only when the result of the lambda is
// true.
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
        // As with the other kinds of entry, a local takes the data until everything has been read
        // and checked.
        RestoredRegionSequenceArchiveEntry read;
        int regionCount = 0;
        if (! reader.readString (read.identity.name) || ! reader.readInt (read.identity.orderIndex)
            || ! reader.readInt (regionCount))
            return false;

        const auto left = reader.getRemainingBytes();
        // Divided rather than multiplied, so a huge count cannot overflow the test. If, say, 100
        // bytes were left and a descriptor took at least 40, then 100 / 40 = 2 and a count of 3
        // would fail. A count of 0 fails as well: an identity without regions can match no track.
        if (regionCount <= 0 || left < 0 || left / Format::smallestRegionDescriptorBytes < regionCount)
            return false;

        // The count is only as good as the bytes behind it: room for all of it
        // when the stream's length vouches for them, else room grows as they come.
        constexpr int unvouchedRoom = 256;
        const bool vouched = reader.streamLengthIsKnown();
        // A count of 1,000,000 from a stream of unknown length reserves 256 places, and the vector
        // grows from there only as regions are really read. With a known length the division above
        // has already bounded the count.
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
                // The mark has to be set before returning, since false alone would abort the
                // restore. This comes ahead of the isValid test, so a transformed region is
                // skipped whatever that test would say of it. The unread rest of the entry is
                // passed over when the block is ended.
                reader.markSkip();
                return false;
            }
            if (! region.isValid())
                return false;

            read.identity.regions.push_back (std::move (region));
        }

        // Identities are compared region by region at equal indices, so the regions must be in
        // their canonical form before the entry is matched against anything.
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

    // The entry must be decoded before the mark is taken, because decoding is what sets it.
    const bool kept = readEntry();
    // Taken for kept entries too, so that no mark carries over to the entry that follows.
    const bool skipped = reader.takeSkip();

    // Kept and skipped entries alike must end their block properly, since that is what puts the
    // reader at the start of the next entry. Without it the remaining entries would be read from
    // the wrong place.
    if ((! kept && ! skipped) || ! reader.endSizedBlock (end))
        return RegionSequenceEntryResult::abort;

    return kept ? RegionSequenceEntryResult::keep : RegionSequenceEntryResult::skip;
}

// A track is restored whole or not at all: one region whose ID the filter does not map to an audio
// modification rules out the entire entry. Without a filter everything is allowed.
bool LoudnessARADocumentController::regionSequenceEntryAllowedByFilter (const RestoredRegionSequenceArchiveEntry& entry,
                                                                        const ara::RestoreObjectsFilter* filter)
{
    if (filter == nullptr)
        return true;

    // The persistentID of a stored region is looked up as the ID of an audio modification.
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
    // With a count of 0 the loop reads nothing and succeeds.
    for (int i = 0; i < count; ++i)
    {
        std::int64_t end = 0;
        if (! reader.beginSizedBlock (end))
            return false;

        // A fresh entry per round, so nothing of a skipped one shows up in the next.
        Entry entry;
        const bool valid = decode (reader, entry);
        const bool skipped = reader.takeSkip();

        // A decode that fails without a mark ends everything, and so does a block that cannot be
        // ended, even behind a valid entry. Example: of three entries the second is marked for
        // skipping; the first and third are appended and the result is true.
        if ((! valid && ! skipped) || ! reader.endSizedBlock (end))
            return false;
        if (valid)
            entries.push_back (std::move (entry));
    }
    return true;
}
} // namespace

// Walks the archive strictly front to back: magic, version, the two counts, the source entries,
// the modification entries, then optional tagged sections. The filter is applied here to track
// entries only; sources and modifications are looked up in it later, when the records are applied.
// It may be null.
LoudnessARADocumentController::DecodedArchive
    LoudnessARADocumentController::decodeArchive (juce::InputStream& input, const ara::RestoreObjectsFilter* filter)
{
    DecodedArchive result;
    // The failure results are built anew instead of returning the partly filled result, so entries
    // decoded before a failure never reach the caller.
    const auto nothing = [] { return DecodedArchive { ArchiveOutcome::nothingToRestore, {}, {}, {} }; };
    const auto abort = [] { return DecodedArchive { ArchiveOutcome::abort, {}, {}, {} }; };

    const auto total = input.getTotalLength();
    // Only an exact 0 means an empty archive. A negative total is a stream that does not know its
    // length, and decoding goes on with it.
    if (total == 0)
        return nothing();

    LoudnessARAArchiveReader reader (input);

    std::uint32_t magic = 0;
    if (! reader.readMagic (magic) || magic != Format::magic)
        return nothing();

    int archiveVersion = 0;
    if (! reader.readVersion (archiveVersion) || archiveVersion < 1)
        return nothing();
    // Tested before anything behind the version number is read, as the layout there is only known
    // up to our own version.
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
        // Needed for the subtraction below, which would go negative for a stream shorter than the
        // header.
        if (total < Format::headerBytes)
            return nothing();
        const auto afterHeader = total - Format::headerBytes;
        // Passing this test also bounds the product in the next one: the smallest size times
        // sourceCount is then at most afterHeader.
        if (afterHeader / Format::smallestAudioSourceEntryBytes < sourceCount)
            return nothing();
        // What the sources need at the least is taken off first. If 100 bytes followed the header
        // and the smallest entries took 30 and 20, two sources would leave 40 bytes, so two
        // modifications would pass and three would fail.
        if ((afterHeader - Format::smallestAudioSourceEntryBytes * sourceCount) / Format::smallestAudioModificationEntryBytes
            < modificationCount)
            return nothing();
    }

    // The sources have to be consumed completely before the modifications, as nothing but the
    // counts tells where one kind ends and the other begins.
    if (! readEntries (reader, sourceCount, result.audioSources, readAudioSourceArchiveEntry)
        || ! readEntries (reader, modificationCount, result.audioModifications, readAudioModificationArchiveEntry))
        return abort();

    // Sections after the entries; without a known length there is no telling
    // where the archive ends, so decoding stops after the entries.
    bool regionSequencesRead = false;
    // Each round starts at a tag, so whatever handles a section must leave the reader exactly
    // behind it.
    while (total >= 0 && reader.getPosition() < total)
    {
        std::uint32_t tag = 0;
        if (! reader.readUInt32 (tag))
            return abort();

        if (tag == Format::regionSequenceMagic && ! regionSequencesRead)
        {
            // Set before the entries are read. A later section with the same tag therefore goes to
            // the skipping branch and cannot add its tracks a second time.
            regionSequencesRead = true;

            int count = 0;
            if (! reader.readInt (count))
                return abort();
            const auto left = reader.getRemainingBytes();
            // The count is held against the bytes left, again by division, before a single entry
            // is read.
            if (count < 0 || left < 0 || left / Format::smallestRegionSequenceEntryBytes < count)
                return abort();

            for (int i = 0; i < count; ++i)
            {
                RestoredRegionSequenceArchiveEntry entry;
                const auto decoded = readRegionSequenceArchiveEntry (reader, entry);
                if (decoded == RegionSequenceEntryResult::abort)
                    return abort();
                // A skipped entry simply falls through, since its block has already been ended.
                // One refused by the filter is dropped in the same way and does not spoil the rest
                // of the archive.
                if (decoded == RegionSequenceEntryResult::keep && regionSequenceEntryAllowedByFilter (entry, filter))
                    result.regionSequences.push_back (std::move (entry));
            }
            continue;
        }

        // Any other section, and a second "ASEQ": a tag, an int64 length, skipped.
        std::int64_t end = 0;
        // Beginning and ending a block with no read in between moves past its content.
        if (! reader.beginSizedBlock (end) || ! reader.endSizedBlock (end))
            return abort();
    }

    // Reached only after every section has been consumed, so a complete outcome stands for the
    // whole archive and not for a usable first part.
    result.outcome = ArchiveOutcome::complete;
    return result;
}

// Writes the records in the order in which decodeArchive reads them. None of the write calls is
// given an analysisState, so analyses do not survive a trip through decoding and encoding.
bool LoudnessARADocumentController::encodeArchive (juce::OutputStream& output, const DecodedArchive& archive)
{
    // Counts are stored as 32-bit integers. Checking the sizes here, before the first byte goes
    // out, keeps the casts below from truncating.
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

    // Without tracks the section is left out altogether and the archive ends after the
    // modifications, which the decoder accepts because its section loop then has nothing to read.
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

//==============================================================================
// Storing and restoring the document.

namespace
{
constexpr auto largestArchiveCount = static_cast<std::size_t> (std::numeric_limits<std::int32_t>::max());

// Copying a juce::ValueTree copies a reference to shared data, so later edits through one copy
// would show in the other. This makes a deep copy, and an invalid tree stays invalid.
juce::ValueTree copyTree (const juce::ValueTree& tree)
{
    return tree.isValid() ? tree.createCopy() : juce::ValueTree();
}

// A track's captured state worth storing: started or frozen (or with analysis
// data) and with a parameter tree. The caller holds the track's persistent lock.
bool holdsStorableState (const LoudnessARARegionSequence::PersistentState& state)
{
    return (state.targetState.stage != ARA_TARGET_STAGE_NONE || state.analysis.getSize() != 0)
           && state.targetState.parameters.isValid();
}

// Stricter than the match score: name, order and geometry must all agree. Identities without
// regions are never the same, not even as themselves.
bool sameIdentity (const LoudnessARAArchiveIdentity& a, const LoudnessARAArchiveIdentity& b)
{
    if (a.name != b.name || a.orderIndex != b.orderIndex || a.regions.empty() || a.regions.size() != b.regions.size())
        return false;
    // Sizes were compared above, so indexing b is in range.
    for (std::size_t k = 0; k < a.regions.size(); ++k)
        if (! a.regions[k].geometryMatches (b.regions[k]))
            return false;
    return true;
}

// Picks from the host's list the objects that can be stored, keeping the host's order. Left out
// are null pointers and objects of another type (the cast gives null for both), objects without a
// persistent ID, by which a restore would look them up, and objects the document does not list.
template <typename Target, typename Listed>
std::vector<Target*> selectStored (const std::vector<Listed*>& listed, const std::vector<Target*>& documentList)
{
    std::vector<Target*> selected;
    for (auto* object : listed)
    {
        auto* candidate = dynamic_cast<Target*> (object);
        if (candidate == nullptr || candidate->getPersistentID().empty()
            || std::find (documentList.begin(), documentList.end(), candidate) == documentList.end())
            continue;
        selected.push_back (candidate);
    }
    return selected;
}
} // namespace

bool LoudnessARADocumentController::doStoreObjectsToStream (ara::ARAOutputStream& output,
                                                            const ara::StoreObjectsFilter* filter)
{
    // Storing needs both a filter and a document and reports failure without them, whereas
    // restoring treats a null filter as success.
    auto* document = getLoudnessDocument();
    if (filter == nullptr || document == nullptr)
        return false;

    // Selecting can only shorten these lists, so this check also covers the casts in the header
    // below.
    if (filter->getAudioSourcesToStore().size() > largestArchiveCount
        || filter->getAudioModificationsToStore().size() > largestArchiveCount)
        return false;

    const auto sources = selectStored (filter->getAudioSourcesToStore(), document->audioSources);
    const auto modifications = selectStored (filter->getAudioModificationsToStore(), document->audioModifications);

    std::vector<LoudnessARARegionSequence*> tracks;
    for (auto* track : document->regionSequences)
    {
        if (track == nullptr)
            continue;

        // Stays empty when the track has nothing worth storing, which the test after the lock
        // catches. Only the copy is made under the lock; the match score and the region checks
        // work without it.
        LoudnessARAArchiveIdentity stored;
        {
            const std::lock_guard<std::mutex> lock (track->persistentStateMutex);
            if (holdsStorableState (track->persistentState))
                stored = track->persistentState.identity;
        }
        // A negative score means that the regions now on the track no longer fit the captured
        // identity, so the saved state no longer belongs to them.
        if (stored.regions.empty() || track->getArchiveMatchScore (stored) < 0)
            continue;

        // A track entry names its regions by persistent ID. It is stored only when the
        // modification of every region goes into the same archive, so a partial store does not
        // write a track it holds only in part.
        bool everyRegionStored = true;
        for (auto* region : track->getPlaybackRegions())
        {
            auto* modification = region != nullptr ? dynamic_cast<LoudnessARAAudioModification*> (region->getAudioModification())
                                                   : nullptr;
            if (modification == nullptr
                || std::find (modifications.begin(), modifications.end(), modification) == modifications.end())
            {
                everyRegionStored = false;
                break;
            }
        }
        if (everyRegionStored)
            tracks.push_back (track);
    }
    if (tracks.size() > largestArchiveCount)
        return false;

    LoudnessARAArchiveWriter writer (output);
    // The header fixes how many entries must follow. From here on a failed entry ends the store
    // with false instead of being left out, because the count would no longer be true.
    if (! writer.writeHeader (static_cast<std::int32_t> (sources.size()), static_cast<std::int32_t> (modifications.size())))
        return false;

    for (auto* source : sources)
        if (! writer.writeAudioSourceEntry (source->getPersistentID(), source->getSampleRate(), source->getSampleCount(),
                                            static_cast<std::int32_t> (source->getChannelCount()),
                                            source->createTargetState()))
            return false;

    for (auto* modification : modifications)
    {
        // Fetched before the modification's persistent state is locked below; that lock is held
        // until the entry has been written.
        const auto playing = modification->createPlayingTargetState (nullptr);
        auto* source = modification->getLoudnessAudioSource();
        const auto sourceLength = source != nullptr ? std::max<std::int64_t> (source->getSampleCount(), 0) : 0;

        PluginProtector<LoudnessARAAudioModification::PersistentState, true, std::mutex>::Lock lock (
            modification->persistentState);

        // An empty range stands for the whole source. Otherwise the range is cut to the source:
        // with 1000 samples, -50 to 1200 becomes 0 to 1000. The outer max keeps the end from
        // falling before the start: 1500 to 2000 becomes the empty range at 1500.
        auto range = lock->sourceRange;
        if (range.isEmpty())
            range = { 0, sourceLength };
        else
        {
            const auto start = std::max<std::int64_t> (range.getStart(), 0);
            range = { start, std::max (std::min (range.getEnd(), sourceLength), start) };
        }

        auto stored = lock->targetState;
        // Without a parameter tree of its own the modification is stored with the parameters of
        // its source. The change is made to a copy and leaves the modification as it is.
        if (! stored.parameters.isValid() && source != nullptr)
            stored.parameters = source->createARAParameterState();

        if (! writer.writeAudioModificationEntry (modification->getPersistentID(), range,
                                                  stored.selectPlayingState (playing)))
            return false;
    }

    if (! tracks.empty())
    {
        if (! writer.writeRegionSequenceSection (static_cast<std::int32_t> (tracks.size())))
            return false;
        // The section header has announced tracks.size() entries, so a track that changed since it
        // was selected fails the whole store.
        for (auto* track : tracks)
            if (! writeRegionSequenceArchiveEntry (writer, *track))
                return false;
    }

    return writer.ok();
}

// Writes one selected track. The checks made during selection are repeated here, as the track's
// lock was released in between.
bool LoudnessARADocumentController::writeRegionSequenceArchiveEntry (LoudnessARAArchiveWriter& writer,
                                                                     LoudnessARARegionSequence& track)
{
    // The identity and the live state are both collected before the persistent lock is taken.
    const auto current = track.createArchiveIdentity();

    ARATargetStage liveStage = ARA_TARGET_STAGE_NONE;
    {
        // Only the stage is read under the target's lock, which is released again before
        // createTargetState is called. A track that was not started contributes a default state.
        LoudnessARATarget::TargetProtector::Lock lock (track.target);
        liveStage = lock->stage;
    }
    const auto live = liveStage != ARA_TARGET_STAGE_NONE ? track.createTargetState() : LoudnessARATarget::TargetState {};

    const std::lock_guard<std::mutex> lock (track.persistentStateMutex);
    const auto& stored = track.persistentState;
    if (! holdsStorableState (stored) || stored.identity.regions.empty()
        || stored.identity.regions.size() > largestArchiveCount || current.regions.size() != stored.identity.regions.size())
        return false;
    for (std::size_t k = 0; k < current.regions.size(); ++k)
        if (! current.regions[k].geometryMatches (stored.identity.regions[k]))
            return false;

    // The identity written is the current one, so a new name or position since the capture is
    // stored. Only the geometry had to agree with the captured identity.
    return writer.writeRegionSequenceEntry (current, stored.targetState.selectPlayingState (live));
}

// Returns false only for an archive of a newer version. Empty, foreign and malformed archives
// count as success with nothing applied.
bool LoudnessARADocumentController::doRestoreObjectsFromStream (ara::ARAInputStream& input,
                                                                const ara::RestoreObjectsFilter* filter)
{
    auto decoded = decodeArchive (input, filter);
    if (decoded.outcome == ArchiveOutcome::newerVersion)
        return false;
    if (decoded.outcome != ArchiveOutcome::complete || filter == nullptr)
        return true;

    applyRestoredAudioSourceEntries (decoded.audioSources, filter);

    for (auto& entry : decoded.audioModifications)
    {
        // An entry is passed over when the filter gives no object for its ID or one of another
        // type.
        auto* modification = dynamic_cast<LoudnessARAAudioModification*> (
            filter->getAudioModificationToRestoreStateWithID (entry.persistentID));
        if (modification == nullptr)
            continue;

        const auto* source = modification->getAudioSource();
        const auto sourceLength = source != nullptr ? source->getSampleCount() : 0;
        // The entry was sound in itself, but it must also fit the source as it is now. With 48000
        // samples, 0 to 48000 is applied and 0 to 48001 is not. Without a source the length is 0,
        // so only an empty range at 0 passes.
        if (entry.sourceRange.getStart() < 0 || entry.sourceRange.getEnd() > sourceLength)
            continue;

        modification->restoreStateFromArchive (entry.targetState, entry.sourceRange, std::move (entry.analysisState));
    }

    // Tracks are queued instead of applied, because a track entry is found by comparing identities
    // with the tracks of the document, which applyRestoredRegionSequenceStates does later.
    addPendingRegionSequenceEntries (std::move (decoded.regionSequences));
    return true;
}

void LoudnessARADocumentController::applyRestoredAudioSourceEntries (
    std::vector<RestoredAudioSourceArchiveEntry>& entries, const ara::RestoreObjectsFilter* filter)
{
    if (filter == nullptr)
        return;

    for (auto& entry : entries)
    {
        auto* source = dynamic_cast<LoudnessARAAudioSource*> (filter->getAudioSourceToRestoreStateWithID (entry.persistentID));
        // The audio must be what the entry was saved for. The rate is compared exactly: stored and
        // current value are both doubles, and a source of another rate, length or channel count
        // keeps its present state.
        if (source == nullptr || source->getPersistentID() != entry.persistentID
            || source->getSampleRate() != entry.sampleRate || source->getSampleCount() != entry.sampleCount
            || source->getChannelCount() != entry.channelCount)
            continue;

        auto analysis = std::move (entry.analysisState);

        // Running work is stopped and the old analysis dropped before the new state goes in. The
        // restored block is put in after the invalidation, and loading restarts last, when state
        // and analysis are both in place.
        source->stopEditorTaskThread (nullptr);
        source->followEditorTaskThread();
        source->invalidateAnalysis (false);
        source->applyTargetState (entry.targetState);
        {
            PluginProtector<LoudnessARAAudioSource::AnalysisRecord, true, std::mutex>::Lock record (source->analysisRecord);
            record->block = std::move (analysis);
        }
        source->restartLoading();
    }
}

// Queues restored tracks, replacing those still waiting with the same identity, so restoring an
// archive twice does not leave two equal entries that would tie for one track. Entries within the
// new batch are not compared with each other.
void LoudnessARADocumentController::addPendingRegionSequenceEntries (std::vector<RestoredRegionSequenceArchiveEntry>&& entries)
{
    auto& pending = pendingRegionSequenceEntries;
    pending.erase (std::remove_if (pending.begin(), pending.end(),
                                   [&entries] (const RestoredRegionSequenceArchiveEntry& queued)
                                   {
                                       return std::any_of (entries.begin(), entries.end(),
                                                           [&queued] (const RestoredRegionSequenceArchiveEntry& added)
                                                           { return sameIdentity (added.identity, queued.identity); });
                                   }),
                   pending.end());

    for (auto& entry : entries)
        pending.push_back (std::move (entry));
    // The elements have been moved from, so the caller gets an empty list back instead of hollow
    // entries.
    entries.clear();
}

// Pairs entries (rows) with tracks (columns) only where each is the other's single best choice.
// With rows {0, 0} and {3, 1}, entry 0 ties at first and waits, and entry 1 takes track 0. In the
// second pass only track 1 is left for entry 0, so they pair. With {0, 0} and {0, 0} nothing is
// paired, since any choice would be a guess.
std::vector<std::pair<std::size_t, std::size_t>>
    LoudnessARADocumentController::matchRestoredEntries (const std::vector<std::vector<int>>& scores)
{
    const auto entryCount = scores.size();
    // The first row gives the number of tracks, so all rows must have the same length.
    const auto trackCount = entryCount == 0 ? std::size_t { 0 } : scores.front().size();
    std::vector<bool> entryMatched (entryCount, false);
    std::vector<bool> trackMatched (trackCount, false);
    std::vector<std::pair<std::size_t, std::size_t>> pairs;

    // The index of the unique highest score of 0 or more among the unmatched,
    // or -1 when there is none or two share it.
    const auto uniqueBest = [] (std::size_t count, const std::vector<bool>& matched, auto score)
    {
        int best = -1;
        std::ptrdiff_t bestIndex = -1;
        bool tied = false;
        for (std::size_t k = 0; k < count; ++k)
        {
            if (matched[k] || score (k) < 0)
                continue;
            // best starts at -1, so a score of 0 is enough to lead. A higher score also clears an
            // earlier tie: 1, 1, 2 ends with the third index, while 2, 1, 2 ends tied.
            if (score (k) > best)
            {
                best = score (k);
                bestIndex = static_cast<std::ptrdiff_t> (k);
                tied = false;
            }
            else if (score (k) == best)
                tied = true;
        }
        return tied ? std::ptrdiff_t { -1 } : bestIndex;
    };

    // Every match takes a competitor away and may resolve a tie elsewhere, so passes repeat until
    // one finds nothing. Each further pass needs a new match, which bounds their number by the
    // number of entries plus one.
    for (bool matchedAny = true; matchedAny;)
    {
        matchedAny = false;
        for (std::size_t i = 0; i < entryCount; ++i)
        {
            if (entryMatched[i])
                continue;
            const auto track = uniqueBest (trackCount, trackMatched, [&] (std::size_t j) { return scores[i][j]; });
            if (track < 0)
                continue;
            const auto f = static_cast<std::size_t> (track);
            const auto entry = uniqueBest (entryCount, entryMatched, [&] (std::size_t k) { return scores[k][f]; });
            // The track must prefer this entry in turn. A tie on the track's side yields -1, which
            // equals no index and so fails here too.
            if (entry != static_cast<std::ptrdiff_t> (i))
                continue;

            entryMatched[i] = true;
            trackMatched[f] = true;
            pairs.emplace_back (i, f);
            matchedAny = true;
        }
    }
    return pairs;
}

// Assigns the queued track entries to the tracks now in the document. Without a document the queue
// is kept for a later call.
void LoudnessARADocumentController::applyRestoredRegionSequenceStates()
{
    auto* document = getLoudnessDocument();
    if (document == nullptr || pendingRegionSequenceEntries.empty())
        return;

    // The queue is emptied whatever comes of it: entries that find no track below are dropped and
    // not tried again.
    auto entries = std::move (pendingRegionSequenceEntries);
    pendingRegionSequenceEntries.clear();

    std::vector<LoudnessARARegionSequence*> tracks;
    for (auto* track : document->regionSequences)
        if (track != nullptr)
            tracks.push_back (track);

    // Each track's identity taken once; scored as getArchiveMatchScore does.
    std::vector<LoudnessARAArchiveIdentity> current;
    current.reserve (tracks.size());
    for (auto* track : tracks)
        current.push_back (track->createArchiveIdentity());

    const auto score = [] (const LoudnessARAArchiveIdentity& now, const LoudnessARAArchiveIdentity& archived)
    {
        // Geometry decides whether a pair is possible at all; -1 takes it out of the matching.
        if (now.regions.empty() || now.regions.size() != archived.regions.size())
            return -1;
        for (std::size_t k = 0; k < now.regions.size(); ++k)
            if (! now.regions[k].geometryMatches (archived.regions[k]))
                return -1;
        // Among possible pairs the name weighs more than the position: the same name alone scores
        // 2, the same order alone 1, both 3, neither 0. A lone track that was renamed and moved
        // can still be matched with its 0.
        return (now.name == archived.name ? 2 : 0) + (now.orderIndex == archived.orderIndex ? 1 : 0);
    };

    // One row per entry and one column per track, the layout matchRestoredEntries expects.
    std::vector<std::vector<int>> scores (entries.size(), std::vector<int> (tracks.size(), -1));
    for (std::size_t i = 0; i < entries.size(); ++i)
        for (std::size_t j = 0; j < tracks.size(); ++j)
            scores[i][j] = score (current[j], entries[i].identity);

    // No entry index occurs twice in the pairs, so applying an entry may move its analysis out.
    for (const auto& [i, j] : matchRestoredEntries (scores))
        applyRestoredRegionSequenceEntry (entries[i], *tracks[j]);
}

void LoudnessARADocumentController::applyRestoredRegionSequenceEntry (RestoredRegionSequenceArchiveEntry& entry,
                                                                      LoudnessARARegionSequence& track)
{
    auto analysis = std::move (entry.analysisState);

    // The track's editor task and old analysis are dealt with before any restored data is stored.
    track.stopEditorTaskThread (nullptr);
    track.followEditorTaskThread();
    track.invalidateAnalysis();

    LoudnessARARegionSequence::PersistentState restored;
    restored.identity = entry.identity;
    // Deep copies, so the saved state kept here and the state applied further down share no tree;
    // an edit to the live one must not alter the saved one.
    restored.targetState = { copyTree (entry.targetState.parameters), copyTree (entry.targetState.frozenParameters),
                             entry.targetState.stage };
    restored.analysis = std::move (analysis);

    track.loadStale = false;
    {
        const std::lock_guard<std::mutex> lock (track.persistentStateMutex);
        // The flag is computed from restored before the next line moves it away, and both change
        // under one lock, so a reader holding it sees flag and state agree.
        track.hasPersistentState = restored.targetState.stage != ARA_TARGET_STAGE_NONE || restored.analysis.getSize() != 0;
        track.persistentState = std::move (restored);
    }

    // Without a parameter tree there is nothing to apply to the engine; the saved state above is
    // kept all the same.
    if (entry.targetState.parameters.isValid())
    {
        LoudnessARATarget::TargetState state { copyTree (entry.targetState.parameters),
                                               copyTree (entry.targetState.frozenParameters), entry.targetState.stage };
        track.applyTargetState (state);
    }

    // Comes last, when the saved state, the analysis and the parameters are all in place.
    track.restartLoading();
}
