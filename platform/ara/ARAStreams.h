// Streams over a host's archive, and the filters that say what a store or a
// restore covers. The input stream knows the archive's size from the host and
// reads by position; the output stream writes by position and may seek, so a
// writer can go back and fill in a length it learns later. A failed host call
// marks the stream failed and reads or writes nothing more.
//
// Threads: the thread of the host's store or restore call.
#pragma once

#include "ara/ARAModel.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ara
{
class ARADocumentController;

class ARAInputStream : public juce::InputStream
{
public:
    ARAInputStream (const ARADocumentController& controller, ARAArchiveReaderHostRef archive);

    juce::int64 getTotalLength() override { return (juce::int64) size; }
    bool isExhausted() override { return failed || position >= size; }
    int read (void* destBuffer, int maxBytesToRead) override;
    juce::int64 getPosition() override { return (juce::int64) position; }

    // Moves within the archive; a position outside it is refused (false).
    bool setPosition (juce::int64 newPosition) override;

    // Whether a host read has failed.
    bool failed = false;

private:
    const ARADocumentController& controller;
    const ARAArchiveReaderHostRef archive;
    ARASize size = 0;
    ARASize position = 0;
};

class ARAOutputStream : public juce::OutputStream
{
public:
    ARAOutputStream (const ARADocumentController& controller, ARAArchiveWriterHostRef archive);

    void flush() override {}
    juce::int64 getPosition() override { return (juce::int64) position; }

    // Any position from 0 on; the host fills a gap that a later write leaves.
    bool setPosition (juce::int64 newPosition) override;
    bool write (const void* dataToWrite, size_t numberOfBytes) override;

    // Whether a host write has failed.
    bool failed = false;

private:
    const ARADocumentController& controller;
    const ARAArchiveWriterHostRef archive;
    ARASize position = 0;
};

//==============================================================================
// The objects a store covers: the host's lists, or without a filter every audio
// source of the document and every modification of those sources. Refs the
// document does not hold are left out.
class StoreObjectsFilter
{
public:
    StoreObjectsFilter (const ARADocumentController& controller, const ARAStoreObjectsFilter* filter);

    bool shouldStoreDocumentData() const noexcept { return documentData; }
    const std::vector<ARAAudioSource*>& getAudioSourcesToStore() const noexcept { return audioSources; }
    const std::vector<ARAAudioModification*>& getAudioModificationsToStore() const noexcept
    {
        return audioModifications;
    }

private:
    bool documentData = true;
    std::vector<ARAAudioSource*> audioSources;
    std::vector<ARAAudioModification*> audioModifications;
};

// What a restore covers: for each archived persistent ID, the current object
// whose state it restores. Without a filter an archived ID maps to the current
// object with the same persistent ID.
class RestoreObjectsFilter
{
public:
    RestoreObjectsFilter (const ARADocumentController& controller, const ARARestoreObjectsFilter* filter);

    bool shouldRestoreDocumentData() const noexcept { return documentData; }

    // Null when the archived object restores nothing now.
    ARAAudioSource* getAudioSourceToRestoreStateWithID (const std::string& archivedID) const;
    ARAAudioModification* getAudioModificationToRestoreStateWithID (const std::string& archivedID) const;

private:
    const ARADocumentController& controller;
    bool documentData = true;
    bool everything = true;
    std::map<std::string, ARAAudioSource*> audioSources;
    std::map<std::string, ARAAudioModification*> audioModifications;
};
} // namespace ara
