// The plug-in's document controller: the factory's configuration, one target
// for every model object the host creates (the layer owns them and deletes
// them when the host destroys the object), and the edit lock that separates
// the host's model edits (write) from rendering (read). The end of every host
// edit runs the rebuilds of the levels above, after the lock is released.
//
// Threads: the host's model-edit thread (the message thread in practice); the
// playback renderer takes the edit lock for reading on the audio thread.
#pragma once

#include "ara/LoudnessARAArchiveIdentity.h"
#include "ara/LoudnessARATarget.h"
#include "core/PluginTrace.h"

#include "ara/ARADocumentController.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class LoudnessARADocument;
class LoudnessARAArchiveReader;
class LoudnessARAArchiveWriter;
class LoudnessARARegionSequence;

class LoudnessARADocumentController : public PluginTrace<LoudnessARADocumentController>,
                                      public ara::ARADocumentControllerSpecialisation
{
public:
    //==============================================================================
    // The document archive decoded (LoudnessARADocumentControllerArchive.cpp):
    // plain records, one per stored audio source, audio modification and track,
    // owned by the restore and moved on to what applies them. Analyses are not
    // kept with the project: every analysisState is empty.
    struct RestoredAudioSourceArchiveEntry
    {
        std::string persistentID;
        double sampleRate = 0.0;
        std::int64_t sampleCount = 0;
        std::int32_t channelCount = 0;
        LoudnessARATarget::TargetState targetState;
        juce::MemoryBlock analysisState;
    };

    struct RestoredAudioModificationArchiveEntry
    {
        std::string persistentID;
        LoudnessARATarget::TargetState targetState;
        juce::MemoryBlock analysisState;
        juce::Range<std::int64_t> sourceRange; // the source samples the clip level was leveled over
    };

    // A track entry; the restore queues it and the end of the edit hands it to
    // the track that is its unique best match. Moving leaves the source empty.
    struct RestoredRegionSequenceArchiveEntry
    {
        RestoredRegionSequenceArchiveEntry() = default;
        RestoredRegionSequenceArchiveEntry (RestoredRegionSequenceArchiveEntry&& other) noexcept;
        RestoredRegionSequenceArchiveEntry& operator= (RestoredRegionSequenceArchiveEntry&& other) noexcept;

        LoudnessARAArchiveIdentity identity;
        LoudnessARATarget::TargetState targetState;
        juce::MemoryBlock analysisState;
    };

    // What decoding an archive comes to. Only a complete decoding carries
    // records and is applied; nothing to restore and abort report success to
    // the host, a newer version failure.
    enum class ArchiveOutcome
    {
        complete,
        nothingToRestore,
        abort,
        newerVersion
    };

    struct DecodedArchive
    {
        ArchiveOutcome outcome = ArchiveOutcome::nothingToRestore;
        std::vector<RestoredAudioSourceArchiveEntry> audioSources;           // archive order
        std::vector<RestoredAudioModificationArchiveEntry> audioModifications; // archive order
        std::vector<RestoredRegionSequenceArchiveEntry> regionSequences;       // archive order, filter passed
    };

    // What decoding one track entry says about it.
    enum class RegionSequenceEntryResult
    {
        keep = 0,
        skip = 1, // written by a newer version
        abort = 2
    };

    // The entry decoders, each given a reader just after the entry's length
    // field: true when the entry is valid. An entry of a newer writer returns
    // false with the reader's skip mark set.
    static bool readAudioSourceArchiveEntry (LoudnessARAArchiveReader& reader, RestoredAudioSourceArchiveEntry& entry);
    static bool readAudioModificationArchiveEntry (LoudnessARAArchiveReader& reader,
                                                   RestoredAudioModificationArchiveEntry& entry);

    // One whole track entry, its length field included.
    static RegionSequenceEntryResult readRegionSequenceArchiveEntry (LoudnessARAArchiveReader& reader,
                                                                     RestoredRegionSequenceArchiveEntry& entry);

    // Whether the host's restore covers a track entry: every region's
    // modification must map to a current one. No filter (an archive read
    // outside a host's restore) covers every entry.
    static bool regionSequenceEntryAllowedByFilter (const RestoredRegionSequenceArchiveEntry& entry,
                                                    const ara::RestoreObjectsFilter* filter);

    // Decodes a whole archive; the filter only decides which track entries are
    // listed. The first half of a restore.
    static DecodedArchive decodeArchive (juce::InputStream& input, const ara::RestoreObjectsFilter* filter);

    // Writes decoded records back as an archive: header, entries and, when
    // there are tracks, the track section. False when a write fails or a record
    // cannot be written (an invalid parameter tree, a track without regions).
    static bool encodeArchive (juce::OutputStream& output, const DecodedArchive& archive);

    static constexpr const char* factoryID = "com.OrlekSoftware.OrlekGainwright.factory";
    static constexpr const char* documentArchiveID = "com.OrlekSoftware.OrlekGainwright.aradocumentarchive.1";
    static constexpr const char* plugInName = "Orlek Gainwright ARA";
    static constexpr const char* manufacturerName = "Orlek Software";
    static constexpr const char* informationURL = "https://orlek.example";
    static constexpr const char* version = "6.1.6";

    explicit LoudnessARADocumentController (ara::ARADocumentController& controller);
    ~LoudnessARADocumentController() override;

    LoudnessARADocument* getLoudnessDocument() const noexcept;

    // Held for writing from the start to the end of every host edit.
    juce::ReadWriteLock& getEditLock() noexcept { return editLock; }

    // The creation hooks: one target per model object.
    ara::ARAPlaybackRenderer* doCreatePlaybackRenderer() override;
    ara::ARAEditorRenderer* doCreateEditorRenderer() override;
    bool doRestoreObjectsFromStream (ara::ARAInputStream& input, const ara::RestoreObjectsFilter* filter) override;
    bool doStoreObjectsToStream (ara::ARAOutputStream& output, const ara::StoreObjectsFilter* filter) override;
    ara::ARADocument* doCreateDocument() override;
    ara::ARARegionSequence* doCreateRegionSequence (ara::ARADocument* document,
                                                    ara::ARARegionSequenceHostRef hostRef) override;
    ara::ARAAudioSource* doCreateAudioSource (ara::ARADocument* document, ara::ARAAudioSourceHostRef hostRef) override;
    ara::ARAAudioModification* doCreateAudioModification (
        ara::ARAAudioSource* audioSource, ara::ARAAudioModificationHostRef hostRef,
        const ara::ARAAudioModification* optionalModificationToClone) override;
    ara::ARAPlaybackRegion* doCreatePlaybackRegion (ara::ARAAudioModification* modification,
                                                    ara::ARAPlaybackRegionHostRef hostRef) override;

    // Takes the edit lock for writing.
    void willBeginEditing (ara::ARADocument*) override;

    // Releases the edit lock, hands out the restored track entries, then
    // rebuilds the modifications and the tracks of the document, in order,
    // while renderers may already read the model again.
    void didEndEditing (ara::ARADocument*) override;

    // One track entry: the track as it is now with its captured state. False
    // (the writer's ok flag unchanged) when the track no longer fits the
    // identity its state was captured with.
    bool writeRegionSequenceArchiveEntry (LoudnessARAArchiveWriter& writer, LoudnessARARegionSequence& track);

    // Sources whose persistent ID, rate, length and channels still match take
    // their archived state.
    void applyRestoredAudioSourceEntries (std::vector<RestoredAudioSourceArchiveEntry>& entries,
                                          const ara::RestoreObjectsFilter* filter);

    // Queues restored track entries; a queued entry with the same identity as
    // a new one is replaced.
    void addPendingRegionSequenceEntries (std::vector<RestoredRegionSequenceArchiveEntry>&& entries);

    // The mutual unique best matches of a score table (scores[i][j]: entry i
    // against track j, -1 no match), made in passes until one matches
    // nothing: pairs (entry, track).
    static std::vector<std::pair<std::size_t, std::size_t>>
        matchRestoredEntries (const std::vector<std::vector<int>>& scores);

    // Restored track entries waiting for the end of the edit.
    std::vector<RestoredRegionSequenceArchiveEntry> pendingRegionSequenceEntries;

    // Hands the queued track entries to their tracks and drops the rest.
    void applyRestoredRegionSequenceStates();

private:
    void applyRestoredRegionSequenceEntry (RestoredRegionSequenceArchiveEntry& entry, LoudnessARARegionSequence& track);

    juce::ReadWriteLock editLock;
};

// The plug-in's ARA factory, built by the first call; every call returns it.
const ara::ARAFactory* createARAFactory();

// The host's request for the factory, as a plug-in wrapper answers its property
// query: the request carries the ARA magic number; a wrong one gives the
// invalid-property error and no factory, else no error and the factory.
constexpr std::uint32_t araFactoryRequestMagic = 0xA1A2F1C7u;
constexpr std::int32_t araInvalidPropertyError = -10879;
const ara::ARAFactory* getARAFactory (std::uint32_t magic, std::int32_t& error);
