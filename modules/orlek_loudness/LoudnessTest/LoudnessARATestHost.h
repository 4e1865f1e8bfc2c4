// A fake ARA host for the tests: a document that creates the plug-in's own
// document controller through the plug-in's factory and then talks to it only
// through the C-style interfaces, as a host program would; the host side of
// audio access (LoudnessARATestAudioSource), serving samples from an audio
// file; and the host side of archives (LoudnessARATestArchive), a growable byte
// array. Nothing of the plug-in is replaced.
//
// Calling order: build the document; create model objects between beginEditing
// and endEditing of interfaceStruct; enable sample access outside an edit and
// set samplesAccessEnabled; use, store, restore; destroy the document before
// the audio source hosts it serves.
//
// Threads: the plug-in reads samples from its loading, task and audio threads,
// possibly at once: reader records are used by one thread at a time, each
// source serialises its file reads. The archive callbacks run on the thread of
// the store or restore. The destructor first lets the message thread run what
// was queued before it. No exception leaves a host callback: a failure (a
// write past any size the archive can hold, a failed allocation) is reported
// to the plug-in as the callback's failure, for an archive with lastError.
#pragma once

#include "ara/ARAInterface.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class LoudnessARATestAudioSource
{
public:
    // One host audio reader: the source it reads, whether the plug-in asked for
    // 64-bit samples, and the position just after its previous read (-1 first).
    struct Reader
    {
        LoudnessARATestAudioSource* source = nullptr;
        bool use64BitSamples = false;
        std::int64_t nextPosition = -1;
    };

    LoudnessARATestAudioSource() = default;
    LoudnessARATestAudioSource (const LoudnessARATestAudioSource&) = delete;
    LoudnessARATestAudioSource& operator= (const LoudnessARATestAudioSource&) = delete;

    // Replaces reader with one the manager makes for file and copies its
    // layout, channel count, length and rate; false when none could be made.
    // The counters stay as they are. Safe while the plug-in reads: both wait
    // for readMutex.
    bool open (juce::AudioFormatManager& formatManager, const juce::File& file);

    // The raw source: count samples from file position 0 into buffer.
    bool readSamples (juce::AudioBuffer<float>& buffer, int count);

    // The host reference the plug-in is given for this source.
    ara::ARAAudioSourceHostRef getHostRef() noexcept { return reinterpret_cast<ara::ARAAudioSourceHostRef> (this); }

    // Audio access callbacks (the controller host reference is not used).
    static ara::ARAAudioReaderHostRef createAudioReaderForSource (ara::ARAAudioAccessControllerHostRef,
                                                                 ara::ARAAudioSourceHostRef source,
                                                                 ara::ARABool use64BitSamples);
    static ara::ARABool readAudioSamples (ara::ARAAudioAccessControllerHostRef, ara::ARAAudioReaderHostRef reader,
                                          ara::ARASamplePosition position, ara::ARASampleCount count,
                                          void* const destinations[]);
    static void destroyAudioReader (ara::ARAAudioAccessControllerHostRef, ara::ARAAudioReaderHostRef reader);

private:
    // The body of readAudioSamples for a checked request (it may throw).
    static ara::ARABool serveSamples (Reader& record, ara::ARASamplePosition position, ara::ARASampleCount count,
                                      void* const destinations[]);

public:

    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::AudioChannelSet channelLayout;
    int channelCount = 0;
    std::int64_t sampleCount = 0;
    double sampleRate = 0.0;

    std::atomic<int> readerCreateCount { 0 };
    std::atomic<int> liveReaderCount { 0 };
    std::atomic<int> readDelayMs { 0 };     // above 0: every read sleeps this long first
    std::atomic<bool> failReads { false };  // every read delivers silence and fails
    std::atomic<bool> accessWithdrawn { false };
    std::atomic<int> callsWithoutAccess { 0 };
    std::mutex readMutex;
};

class LoudnessARATestArchive
{
public:
    static constexpr const char* defaultDocumentArchiveID = "com.OrlekSoftware.OrlekGainwright.aradocumentarchive.1";

    // The host references the plug-in is given for this archive.
    ara::ARAArchiveReaderHostRef getReaderRef() noexcept { return reinterpret_cast<ara::ARAArchiveReaderHostRef> (this); }
    ara::ARAArchiveWriterHostRef getWriterRef() noexcept { return reinterpret_cast<ara::ARAArchiveWriterHostRef> (this); }

    // Archiving callbacks (the controller host reference is not used).
    static ara::ARASize getArchiveSize (ara::ARAArchivingControllerHostRef, ara::ARAArchiveReaderHostRef archive);
    static ara::ARABool readBytesFromArchive (ara::ARAArchivingControllerHostRef, ara::ARAArchiveReaderHostRef archive,
                                              ara::ARASize position, ara::ARASize length, ara::ARAByte buffer[]);
    static ara::ARABool writeBytesToArchive (ara::ARAArchivingControllerHostRef, ara::ARAArchiveWriterHostRef archive,
                                             ara::ARASize position, ara::ARASize length, const ara::ARAByte buffer[]);
    static void notifyDocumentArchivingProgress (ara::ARAArchivingControllerHostRef, float) {}
    static void notifyDocumentUnarchivingProgress (ara::ARAArchivingControllerHostRef, float) {}
    static ara::ARAPersistentID getDocumentArchiveID (ara::ARAArchivingControllerHostRef,
                                                      ara::ARAArchiveReaderHostRef archive);

    std::vector<unsigned char> bytes;
    std::function<void (const unsigned char* data, size_t size)> writeObserver; // sees every accepted write first
    std::string documentArchiveID = defaultDocumentArchiveID;
    std::string lastError;       // of the last refused write
    size_t lastWriteSize = 0;
    size_t lastWritePosition = 0;
    int writeCount = 0;          // refused writes included
};

class LoudnessARATestDocument
{
public:
    // The host reference of an object the host creates: only its address counts.
    struct HostToken
    {
    };

    // Creates the plug-in's controller through its factory; when that fails
    // both references stay null.
    explicit LoudnessARATestDocument (const char* name);

    // The same with another factory, and a change made to the host instance
    // before it is handed over (for a creation that must fail).
    LoudnessARATestDocument (const char* name, const ara::ARAFactory* factory,
                             const std::function<void (ara::ARADocumentControllerHostInstance&)>& adjustHostInstance);

    // Withdraws sample access, destroys every model object recorded here in an
    // edit, then the controller. Nothing when the controller was never made.
    ~LoudnessARATestDocument();

    LoudnessARATestDocument (const LoudnessARATestDocument&) = delete;
    LoudnessARATestDocument& operator= (const LoudnessARATestDocument&) = delete;

    bool isValid() const noexcept { return interfaceStruct != nullptr && documentControllerRef != nullptr; }

    // Adds a modification and a playback region on audioSourceRef (with, the
    // first time, a musical context and a region sequence). Call it in an edit.
    void createSourceClip (const char* name, double durationSeconds);

    // Gives region new properties in an edit of its own.
    void updatePlaybackRegion (ara::ARAPlaybackRegionRef region, const ara::ARAPlaybackRegionProperties& properties);

    // storeObjectsToArchive into archive (no edit); restoreObjectsFromArchive
    // from it inside an edit. True when the plug-in reports success.
    bool store (LoudnessARATestArchive& archive, const ara::ARAStoreObjectsFilter* filter = nullptr);
    bool restore (LoudnessARATestArchive& archive, const ara::ARARestoreObjectsFilter* filter = nullptr);

    // Model objects made in the caller's edit. Each stops at the first object
    // the plug-in refuses (that ref and those after it stay null), and makes
    // nothing whose parent is null.
    //
    // A musical context, a region sequence on it and an audio source read from
    // sourceHost, with these names, into the refs below.
    void createSourceTrack (const char* contextName, const char* sequenceName, const char* sourceName,
                            const char* sourceID, LoudnessARATestAudioSource& sourceHost);

    // A modification of audioSourceRef for token; not recorded (the caller
    // keeps it where its case wants it).
    ara::ARAAudioModificationRef createAudioModification (const char* name, const char* persistentID, HostToken& token);

    // The track above named after title ("<title> Context", "<title> Sequence",
    // "<title> Source", "orlek-ara-<id>-source") and a modification of its source
    // ("<title> Modification", "orlek-ara-<id>-modification") for modificationToken.
    ara::ARAAudioModificationRef createSourceModel (const std::string& title, const std::string& id,
                                                    LoudnessARATestAudioSource& sourceHost, HostToken& modificationToken);

    // A playback region of modification on regionSequenceRef (written into
    // properties) for token; not recorded.
    ara::ARAPlaybackRegionRef createPlaybackRegion (ara::ARAAudioModificationRef modification, HostToken& token,
                                                    ara::ARAPlaybackRegionProperties& properties);

    // In an edit of its own: createSourceModel, then a playback region of the
    // modification with properties for clipToken. Null refs where refused.
    struct SourceClip
    {
        ara::ARAAudioModificationRef audioModification = nullptr;
        ara::ARAPlaybackRegionRef playbackRegion = nullptr;
    };
    SourceClip createSourceModelClip (const std::string& title, const std::string& id,
                                      LoudnessARATestAudioSource& sourceHost, HostToken& modificationToken,
                                      HostToken& clipToken, ara::ARAPlaybackRegionProperties& properties);

    // Model update callbacks (the controller host reference is the document).
    static void notifyAudioSourceAnalysisProgress (ara::ARAModelUpdateControllerHostRef, ara::ARAAudioSourceHostRef,
                                                   ara::ARAAnalysisProgressState, float)
    {
    }
    static void notifyAudioSourceContentChanged (ara::ARAModelUpdateControllerHostRef document,
                                                 ara::ARAAudioSourceHostRef, const ara::ARAContentTimeRange*,
                                                 ara::ARAContentUpdateFlags);
    static void notifyAudioModificationContentChanged (ara::ARAModelUpdateControllerHostRef document,
                                                       ara::ARAAudioModificationHostRef,
                                                       const ara::ARAContentTimeRange*, ara::ARAContentUpdateFlags);
    static void notifyPlaybackRegionContentChanged (ara::ARAModelUpdateControllerHostRef document,
                                                    ara::ARAPlaybackRegionHostRef, const ara::ARAContentTimeRange*,
                                                    ara::ARAContentUpdateFlags);
    static void notifyDocumentDataChanged (ara::ARAModelUpdateControllerHostRef) {}

    static const ara::ARAAudioAccessControllerInterface s_audioAccessControllerInterface;
    static const ara::ARAArchivingControllerInterface s_archivingControllerInterface;
    static const ara::ARAModelUpdateControllerInterface s_modelUpdateControllerInterface;

    template <typename Ref, typename Token>
    static Ref hostRefOf (Token& token) noexcept
    {
        return reinterpret_cast<Ref> (&token);
    }

    const ara::ARADocumentControllerInterface* interfaceStruct = nullptr;
    ara::ARADocumentControllerRef documentControllerRef = nullptr;
    ara::ARAMusicalContextRef musicalContextRef = nullptr;
    ara::ARARegionSequenceRef regionSequenceRef = nullptr;
    ara::ARAAudioSourceRef audioSourceRef = nullptr;
    ara::ARAAudioModificationRef audioModificationRef = nullptr;
    ara::ARAAudioModificationRef clonedAudioModificationRef = nullptr;
    ara::ARAPlaybackRegionRef playbackRegionRef = nullptr;
    std::vector<ara::ARARegionSequenceRef> regionSequenceRefs;
    std::vector<ara::ARAAudioSourceRef> audioSourceRefs;
    std::vector<ara::ARAAudioModificationRef> audioModificationRefs;
    std::vector<ara::ARAPlaybackRegionRef> playbackRegionRefs;
    ara::ARADocumentControllerHostInstance hostInstance {};
    bool samplesAccessEnabled = false;
    std::atomic<int> audioSourceContentChanges { 0 };
    std::atomic<ara::ARAContentUpdateFlags> lastAudioSourceContentFlags { -1 };
    std::atomic<int> audioModificationContentChanges { 0 };
    std::atomic<int> playbackRegionContentChanges { 0 };
    HostToken musicalContextToken, regionSequenceToken, audioModificationToken, playbackRegionToken;

private:
    void create (const char* name, const ara::ARAFactory* factory,
                 const std::function<void (ara::ARADocumentControllerHostInstance&)>& adjustHostInstance);
};

//==============================================================================
// A plug-in instance as the host sees it once bound to a document: the refs and
// tables of the roles it took. Through them the host assigns regions to its
// renderers and tells its editor view what the user selected; the view's open
// mark is the one an open plug-in editor sets. Bound on the calling thread;
// the renderers' lists change only while the instance does not render.
namespace ara
{
class AudioProcessorARAExtension;
}

class LoudnessARATestInstance
{
public:
    static constexpr ara::ARAPlugInInstanceRoleFlags allRoles =
        ara::kARAPlaybackRendererRole | ara::kARAEditorRendererRole | ara::kARAEditorViewRole;

    // Binds processor to document in roles (all of them: known roles too);
    // isBound() is false when the processor was bound before or the document
    // has no controller.
    LoudnessARATestInstance (ara::AudioProcessorARAExtension& processor, LoudnessARATestDocument& document,
                             ara::ARAPlugInInstanceRoleFlags roles);

    bool isBound() const noexcept { return instance != nullptr; }

    // Nothing for a role the instance was not given.
    void addToPlaybackRenderer (ara::ARAPlaybackRegionRef region) const;
    void removeFromPlaybackRenderer (ara::ARAPlaybackRegionRef region) const;
    void addToEditorRenderer (ara::ARAPlaybackRegionRef region) const;
    void removeFromEditorRenderer (ara::ARAPlaybackRegionRef region) const;

    // A view selection of these regions in this order, no region sequences, no
    // time range; an empty list sends no region list at all.
    void notifySelection (const std::vector<ara::ARAPlaybackRegionRef>& regions) const;

    // Marks the editor view open or closed, as an opening or closing editor does.
    void setEditorViewOpen (bool open) const;

    ara::AudioProcessorARAExtension& processor;
    const ara::ARAPlugInExtensionInstance* instance = nullptr;
};
