/*
 * Carries a store or a restore between the document and the host's archive. Each stream keeps its
 * own byte position and passes it with every transfer to the document controller, which makes the
 * host call; a refused transfer sets a flag that stops later ones. The filters turn the host's
 * optional lists into objects of the controller's document. The store filter collects them once in
 * its constructor, while the restore filter either fills its maps there or, without a host filter,
 * searches the document at each lookup.
 */
#include "ara/ARAStreams.h"

#include "ara/ARADocumentController.h"

#include <algorithm>
#include <limits>

namespace ara
{
// The size is asked for once, and the later range checks use that value. The cap also keeps the
// casts in getTotalLength and getPosition from turning negative.
ARAInputStream::ARAInputStream (const ARADocumentController& controllerIn, ARAArchiveReaderHostRef archiveIn)
    : controller (controllerIn), archive (archiveIn)
{
    // A size the stream's own position type cannot express is treated as that
    // much less: the bytes beyond it are never asked for.
    size = std::min<ARASize> (controller.getArchiveSize (archive), (ARASize) std::numeric_limits<juce::int64>::max());
}

// Returns the bytes delivered, which may be fewer than asked for. A failed host read and the end
// of the archive both give 0; the failed flag tells them apart.
int ARAInputStream::read (void* destBuffer, int maxBytesToRead)
{
    if (failed || destBuffer == nullptr || maxBytesToRead <= 0 || position >= size)
        return 0;

    // position never exceeds size, so the subtraction cannot wrap. With size 100, position 90 and
    // 64 bytes wanted, count is 10. It is at most maxBytesToRead, so the cast back to int below
    // loses nothing.
    const auto count = std::min<ARASize> ((ARASize) maxBytesToRead, size - position);
    if (! controller.readBytesFromArchive (archive, position, count, static_cast<ARAByte*> (destBuffer)))
    {
        // Nothing in this class clears the flag, and isExhausted is true from here on, so a loop
        // that reads until exhaustion ends.
        failed = true;
        return 0;
    }

    position += count;
    return (int) count;
}

bool ARAInputStream::setPosition (juce::int64 newPosition)
{
    // The end itself is a valid position: with size 100, 100 is accepted and 101 refused. A
    // refused move leaves the old position in place.
    if (newPosition < 0 || (ARASize) newPosition > size)
        return false;

    position = (ARASize) newPosition;
    return true;
}

//==============================================================================
ARAOutputStream::ARAOutputStream (const ARADocumentController& controllerIn, ARAArchiveWriterHostRef archiveIn)
    : controller (controllerIn), archive (archiveIn)
{
}

// Only records where the next write goes: the host is not called, and a failed stream stays
// failed.
bool ARAOutputStream::setPosition (juce::int64 newPosition)
{
    // Cast to the unsigned ARASize, a negative position would become a huge offset.
    if (newPosition < 0)
        return false;

    position = (ARASize) newPosition;
    return true;
}

bool ARAOutputStream::write (const void* dataToWrite, size_t numberOfBytes)
{
    if (failed)
        return false;
    // Comes before the null check, so an empty write with a null pointer succeeds.
    if (numberOfBytes == 0)
        return true;
    // Compares with the room left instead of adding first, since position + numberOfBytes could
    // wrap round to a small offset.
    if (dataToWrite == nullptr || numberOfBytes > std::numeric_limits<ARASize>::max() - position)
    {
        failed = true;
        return false;
    }

    if (! controller.writeBytesToArchive (archive, position, numberOfBytes, static_cast<const ARAByte*> (dataToWrite)))
    {
        failed = true;
        return false;
    }

    // Moves on only after the host took the bytes, so position never counts a failed write.
    position += numberOfBytes;
    return true;
}

//==============================================================================
StoreObjectsFilter::StoreObjectsFilter (const ARADocumentController& controller, const ARAStoreObjectsFilter* filter)
{
    auto* document = controller.getDocument();
    // Without a document both lists stay empty and documentData keeps its default, true.
    if (document == nullptr)
        return;

    if (filter == nullptr)
    {
        for (auto* source : document->getAudioSources())
        {
            audioSources.push_back (source);
            for (auto* modification : source->getAudioModifications())
                audioModifications.push_back (modification);
        }
        return;
    }

    // The two lists below are independent: naming a source does not bring in its modifications,
    // and a ref listed twice is stored twice.
    documentData = filter->documentData != kARAFalse;

    if (filter->audioSourceRefs != nullptr)
        for (ARASize i = 0; i < filter->audioSourceRefsCount; ++i)
            if (auto* source = controller.getAudioSource (filter->audioSourceRefs[i]))
                audioSources.push_back (source);

    if (filter->audioModificationRefs != nullptr)
        for (ARASize i = 0; i < filter->audioModificationRefsCount; ++i)
            if (auto* modification = controller.getAudioModification (filter->audioModificationRefs[i]))
                audioModifications.push_back (modification);
}

//==============================================================================
namespace
{
// Searches in document order; the first source with the ID wins. Null means no match or no
// document.
ARAAudioSource* findSource (const ARADocumentController& controller, const std::string& id)
{
    if (auto* document = controller.getDocument())
        for (auto* source : document->getAudioSources())
            if (source->getPersistentID() == id)
                return source;
    return nullptr;
}

// Modifications are reached through their sources, so the search goes source by source and stops
// at the first match.
ARAAudioModification* findModification (const ARADocumentController& controller, const std::string& id)
{
    if (auto* document = controller.getDocument())
        for (auto* source : document->getAudioSources())
            for (auto* modification : source->getAudioModifications())
                if (modification->getPersistentID() == id)
                    return modification;
    return nullptr;
}
} // namespace

RestoreObjectsFilter::RestoreObjectsFilter (const ARADocumentController& controllerIn,
                                            const ARARestoreObjectsFilter* filter)
    : controller (controllerIn)
{
    if (filter == nullptr)
        return;

    // From here on only the maps answer lookups, so a filter without lists restores no sources or
    // modifications.
    everything = false;
    documentData = filter->documentData != kARAFalse;

    // Without a list of current IDs, each archived object is restored onto
    // the object that has the same ID now.
    if (filter->audioSourceArchiveIDs != nullptr)
        for (ARASize i = 0; i < filter->audioSourceIDsCount; ++i)
        {
            // With archived ID "a" and current ID "b", the object now called "b" is stored under
            // "a".
            const auto* current = filter->audioSourceCurrentIDs != nullptr ? filter->audioSourceCurrentIDs[i]
                                                                            : filter->audioSourceArchiveIDs[i];
            // Both pointers are checked because a std::string cannot be built from null. A current
            // ID that matches nothing stores null, which a lookup returns just as for an unlisted
            // ID. If an archived ID is repeated, the last entry counts.
            if (filter->audioSourceArchiveIDs[i] != nullptr && current != nullptr)
                audioSources[filter->audioSourceArchiveIDs[i]] = findSource (controller, current);
        }

    if (filter->audioModificationArchiveIDs != nullptr)
        for (ARASize i = 0; i < filter->audioModificationIDsCount; ++i)
        {
            const auto* current = filter->audioModificationCurrentIDs != nullptr
                                      ? filter->audioModificationCurrentIDs[i]
                                      : filter->audioModificationArchiveIDs[i];
            if (filter->audioModificationArchiveIDs[i] != nullptr && current != nullptr)
                audioModifications[filter->audioModificationArchiveIDs[i]] = findModification (controller, current);
        }
}

// Without a filter the document is searched at each call; with one, the answer is the object found
// at construction.
ARAAudioSource* RestoreObjectsFilter::getAudioSourceToRestoreStateWithID (const std::string& archivedID) const
{
    if (everything)
        return findSource (controller, archivedID);

    const auto found = audioSources.find (archivedID);
    return found != audioSources.end() ? found->second : nullptr;
}

ARAAudioModification* RestoreObjectsFilter::getAudioModificationToRestoreStateWithID (const std::string& archivedID) const
{
    if (everything)
        return findModification (controller, archivedID);

    const auto found = audioModifications.find (archivedID);
    return found != audioModifications.end() ? found->second : nullptr;
}
} // namespace ara
