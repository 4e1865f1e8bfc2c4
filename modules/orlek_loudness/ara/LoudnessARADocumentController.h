// The plug-in's document controller: the factory's configuration, one target
// for every model object the host creates (the layer owns them and deletes
// them when the host destroys the object), and the edit lock that separates
// the host's model edits (write) from rendering (read). The end of every host
// edit runs the rebuilds of the levels above, after the lock is released.
//
// Threads: the host's model-edit thread (the message thread in practice); the
// playback renderer takes the edit lock for reading on the audio thread.
#pragma once

#include "core/PluginTrace.h"

#include "ara/ARADocumentController.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

class LoudnessARADocument;

class LoudnessARADocumentController : public PluginTrace<LoudnessARADocumentController>,
                                      public ara::ARADocumentControllerSpecialisation
{
public:
    // A track entry the restore queued, handed to its track at the end of the edit.
    struct RestoredRegionSequenceArchiveEntry
    {
    };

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

    // Restored track entries waiting for the end of the edit.
    std::vector<RestoredRegionSequenceArchiveEntry> pendingRegionSequenceEntries;

private:
    // Hands the queued track entries to the tracks (the archive's work).
    void applyRestoredRegionSequenceStates();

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
