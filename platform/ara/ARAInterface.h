// The C-style face of the ARA layer: what a host and the plug-in exchange
// across the binary boundary. Plain structs and tables of function pointers,
// every struct opening with its own size so that either side can tell how much
// of it the other filled. The host hands the plug-in a host instance (audio
// access, archiving, model updates); the plug-in's factory hands back a
// document controller instance whose table the host drives (edit cycles, the
// model objects, sample access, store and restore); a bound plug-in instance
// hands out its renderers and editor view.
//
// This is our own stand-in for the extension, written from what the product
// needs of it. Nothing here is shared with any other implementation: sizes,
// values and layout are this layer's own. The C++ model the plug-in works with
// is in ARAModel.h and ARADocumentController.h.
//
// Threads: every call runs on the caller's thread and every callback comes back
// on it. Model edits come between beginEditing and endEditing, on one thread at
// a time; sample reads may come from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ara
{
//==============================================================================
// Scalars.
using ARABool = std::uint8_t;
constexpr ARABool kARATrue = 1;
constexpr ARABool kARAFalse = 0;

using ARAInt32 = std::int32_t;
using ARASize = std::size_t;
using ARAByte = std::uint8_t;
using ARASampleCount = std::int64_t;
using ARASamplePosition = std::int64_t;
using ARASampleRate = double;
using ARAChannelCount = std::int32_t;
using ARATimePosition = double; // seconds
using ARATimeDuration = double; // seconds
using ARAUtf8String = const char*;
using ARAPersistentID = const char*;

// The API generation a factory supports at most.
enum ARAAPIGeneration : ARAInt32
{
    kARAAPIGeneration_2_0_Final = 2
};

//==============================================================================
// References. A plug-in ref names an object of the plug-in, a host ref an object
// of the host; neither side ever looks inside the other's. Each is a pointer to
// its own incomplete type, so that refs of different kinds never mix.
#define ORLEK_ARA_REF(Name) \
    struct Name##Tag;      \
    using Name = Name##Tag*;

ORLEK_ARA_REF (ARADocumentControllerRef)
ORLEK_ARA_REF (ARAMusicalContextRef)
ORLEK_ARA_REF (ARARegionSequenceRef)
ORLEK_ARA_REF (ARAAudioSourceRef)
ORLEK_ARA_REF (ARAAudioModificationRef)
ORLEK_ARA_REF (ARAPlaybackRegionRef)
ORLEK_ARA_REF (ARAPlaybackRendererRef)
ORLEK_ARA_REF (ARAEditorRendererRef)
ORLEK_ARA_REF (ARAEditorViewRef)

ORLEK_ARA_REF (ARAAudioAccessControllerHostRef)
ORLEK_ARA_REF (ARAAudioReaderHostRef)
ORLEK_ARA_REF (ARAArchivingControllerHostRef)
ORLEK_ARA_REF (ARAArchiveReaderHostRef)
ORLEK_ARA_REF (ARAArchiveWriterHostRef)
ORLEK_ARA_REF (ARAContentAccessControllerHostRef)
ORLEK_ARA_REF (ARAModelUpdateControllerHostRef)
ORLEK_ARA_REF (ARAPlaybackControllerHostRef)
ORLEK_ARA_REF (ARAMusicalContextHostRef)
ORLEK_ARA_REF (ARARegionSequenceHostRef)
ORLEK_ARA_REF (ARAAudioSourceHostRef)
ORLEK_ARA_REF (ARAAudioModificationHostRef)
ORLEK_ARA_REF (ARAPlaybackRegionHostRef)

#undef ORLEK_ARA_REF

//==============================================================================
// Content: a time range and the scopes of a content change. A bit set in the
// scopes says that this kind of content remains unchanged; 0 means everything
// may have changed, all five bits together that only the plug-in's persistent
// state changed.
struct ARAContentTimeRange
{
    ARATimePosition start;
    ARATimeDuration duration;
};

using ARAContentUpdateFlags = ARAInt32;
constexpr ARAContentUpdateFlags kARAContentUpdateEverythingChanged = 0;
constexpr ARAContentUpdateFlags kARAContentUpdateSignalScopeRemainsUnchanged = 1 << 0;
constexpr ARAContentUpdateFlags kARAContentUpdateNotesScopeRemainsUnchanged = 1 << 1;
constexpr ARAContentUpdateFlags kARAContentUpdateTimingScopeRemainsUnchanged = 1 << 2;
constexpr ARAContentUpdateFlags kARAContentUpdateTuningScopeRemainsUnchanged = 1 << 3;
constexpr ARAContentUpdateFlags kARAContentUpdateHarmoniesScopeRemainsUnchanged = 1 << 4;
constexpr ARAContentUpdateFlags kARAContentUpdateNothingChanged = 0x1f;

// What a playback region asks of the plug-in besides placing its audio.
using ARAPlaybackTransformationFlags = ARAInt32;
constexpr ARAPlaybackTransformationFlags kARAPlaybackTransformationNoChanges = 0;
constexpr ARAPlaybackTransformationFlags kARAPlaybackTransformationTimestretch = 1 << 0;
constexpr ARAPlaybackTransformationFlags kARAPlaybackTransformationTimestretchReflectingTempo = 1 << 1;
constexpr ARAPlaybackTransformationFlags kARAPlaybackTransformationContentBasedFadeAtTail = 1 << 2;
constexpr ARAPlaybackTransformationFlags kARAPlaybackTransformationContentBasedFadeAtHead = 1 << 3;

// Where an audio source's analysis stands, for the host's progress display.
enum ARAAnalysisProgressState : ARAInt32
{
    kARAAnalysisProgressStarted = 0,
    kARAAnalysisProgressUpdated = 1,
    kARAAnalysisProgressCompleted = 2
};

//==============================================================================
// Model object properties, as the host describes them. Strings are the host's
// and live for the duration of the call only.
struct ARAColor
{
    float r;
    float g;
    float b;
};

struct ARADocumentProperties
{
    ARASize structSize;
    ARAUtf8String name; // may be null
};

struct ARAMusicalContextProperties
{
    ARASize structSize;
    ARAUtf8String name; // may be null
    ARAInt32 orderIndex;
    const ARAColor* color; // may be null
};

struct ARARegionSequenceProperties
{
    ARASize structSize;
    ARAUtf8String name; // may be null
    ARAInt32 orderIndex;
    ARAMusicalContextRef musicalContextRef; // required
    const ARAColor* color;                  // may be null
};

struct ARAAudioSourceProperties
{
    ARASize structSize;
    ARAUtf8String name;           // may be null
    ARAPersistentID persistentID; // required
    ARASampleCount sampleCount;   // 0 or more
    ARASampleRate sampleRate;     // above 0
    ARAChannelCount channelCount; // 1 or more
    ARABool merits64BitSamples;
};

struct ARAAudioModificationProperties
{
    ARASize structSize;
    ARAUtf8String name;           // may be null
    ARAPersistentID persistentID; // required
};

struct ARAPlaybackRegionProperties
{
    ARASize structSize;
    ARAPlaybackTransformationFlags transformationFlags;
    ARATimePosition startInModificationTime;
    ARATimeDuration durationInModificationTime;
    ARATimePosition startInPlaybackTime;
    ARATimeDuration durationInPlaybackTime;
    ARAMusicalContextRef musicalContextRef;   // may be null
    ARARegionSequenceRef regionSequenceRef;   // may be null: the region then plays on no track
    ARAUtf8String name;                       // may be null
    const ARAColor* color;                    // may be null
};

//==============================================================================
// Store and restore filters. A null filter stores (or restores) everything.
// Restoring maps each archived persistent ID to the current object whose state
// it restores; the two ID lists run in parallel.
struct ARAStoreObjectsFilter
{
    ARASize structSize;
    ARABool documentData;
    ARASize audioSourceRefsCount;
    const ARAAudioSourceRef* audioSourceRefs;
    ARASize audioModificationRefsCount;
    const ARAAudioModificationRef* audioModificationRefs;
};

struct ARARestoreObjectsFilter
{
    ARASize structSize;
    ARABool documentData;
    ARASize audioSourceIDsCount;
    const ARAPersistentID* audioSourceArchiveIDs;
    const ARAPersistentID* audioSourceCurrentIDs;
    ARASize audioModificationIDsCount;
    const ARAPersistentID* audioModificationArchiveIDs;
    const ARAPersistentID* audioModificationCurrentIDs;
};

//==============================================================================
// Host side: the interfaces the host implements for the plug-in. Each call's
// first argument is the host ref that came with the table.

// Sample access: one reader per caller; a reader is used by one thread at a
// time. buffers holds one pointer per channel of the source (float, or double
// for a 64-bit reader).
struct ARAAudioAccessControllerInterface
{
    ARASize structSize;
    ARAAudioReaderHostRef (*createAudioReaderForSource) (ARAAudioAccessControllerHostRef controllerHostRef,
                                                         ARAAudioSourceHostRef audioSourceHostRef,
                                                         ARABool use64BitSamples);
    ARABool (*readAudioSamples) (ARAAudioAccessControllerHostRef controllerHostRef, ARAAudioReaderHostRef readerRef,
                                 ARASamplePosition samplePosition, ARASampleCount samplesPerChannel,
                                 void* const buffers[]);
    void (*destroyAudioReader) (ARAAudioAccessControllerHostRef controllerHostRef, ARAAudioReaderHostRef readerRef);
};

// Archives: random access by position for reading and writing.
struct ARAArchivingControllerInterface
{
    ARASize structSize;
    ARASize (*getArchiveSize) (ARAArchivingControllerHostRef controllerHostRef, ARAArchiveReaderHostRef archiveRef);
    ARABool (*readBytesFromArchive) (ARAArchivingControllerHostRef controllerHostRef,
                                     ARAArchiveReaderHostRef archiveRef, ARASize position, ARASize length,
                                     ARAByte buffer[]);
    ARABool (*writeBytesToArchive) (ARAArchivingControllerHostRef controllerHostRef,
                                    ARAArchiveWriterHostRef archiveRef, ARASize position, ARASize length,
                                    const ARAByte buffer[]);
    void (*notifyDocumentArchivingProgress) (ARAArchivingControllerHostRef controllerHostRef, float value);
    void (*notifyDocumentUnarchivingProgress) (ARAArchivingControllerHostRef controllerHostRef, float value);
    ARAPersistentID (*getDocumentArchiveID) (ARAArchivingControllerHostRef controllerHostRef,
                                             ARAArchiveReaderHostRef archiveRef);
};

// What the plug-in tells the host about content it derives and state it keeps.
struct ARAModelUpdateControllerInterface
{
    ARASize structSize;
    void (*notifyAudioSourceAnalysisProgress) (ARAModelUpdateControllerHostRef controllerHostRef,
                                               ARAAudioSourceHostRef audioSourceHostRef,
                                               ARAAnalysisProgressState state, float value);
    void (*notifyAudioSourceContentChanged) (ARAModelUpdateControllerHostRef controllerHostRef,
                                             ARAAudioSourceHostRef audioSourceHostRef,
                                             const ARAContentTimeRange* range, ARAContentUpdateFlags scopeFlags);
    void (*notifyAudioModificationContentChanged) (ARAModelUpdateControllerHostRef controllerHostRef,
                                                   ARAAudioModificationHostRef audioModificationHostRef,
                                                   const ARAContentTimeRange* range,
                                                   ARAContentUpdateFlags scopeFlags);
    void (*notifyPlaybackRegionContentChanged) (ARAModelUpdateControllerHostRef controllerHostRef,
                                                ARAPlaybackRegionHostRef playbackRegionHostRef,
                                                const ARAContentTimeRange* range, ARAContentUpdateFlags scopeFlags);
    void (*notifyDocumentDataChanged) (ARAModelUpdateControllerHostRef controllerHostRef);
};

// The layer reads no content from the host and never asks it to play, so these
// two tables are only named: a host leaves them null.
struct ARAContentAccessControllerInterface;
struct ARAPlaybackControllerInterface;

// Everything the host hands the plug-in with a new document. Audio access,
// archiving and model updates are required.
struct ARADocumentControllerHostInstance
{
    ARASize structSize;
    ARAAudioAccessControllerHostRef audioAccessControllerHostRef;
    const ARAAudioAccessControllerInterface* audioAccessControllerInterface;
    ARAArchivingControllerHostRef archivingControllerHostRef;
    const ARAArchivingControllerInterface* archivingControllerInterface;
    ARAContentAccessControllerHostRef contentAccessControllerHostRef;
    const ARAContentAccessControllerInterface* contentAccessControllerInterface;
    ARAModelUpdateControllerHostRef modelUpdateControllerHostRef;
    const ARAModelUpdateControllerInterface* modelUpdateControllerInterface;
    ARAPlaybackControllerHostRef playbackControllerHostRef;
    const ARAPlaybackControllerInterface* playbackControllerInterface;
};

//==============================================================================
// Plug-in side: the document controller's table. Creation calls return null
// and the others false when the plug-in refuses (an unknown ref, properties it
// cannot take, a model edit outside an edit cycle).
struct ARADocumentControllerInterface
{
    ARASize structSize;

    void (*destroyDocumentController) (ARADocumentControllerRef controllerRef);

    // Edit cycles: every change of the model comes between these two.
    void (*beginEditing) (ARADocumentControllerRef controllerRef);
    void (*endEditing) (ARADocumentControllerRef controllerRef);
    void (*notifyModelUpdates) (ARADocumentControllerRef controllerRef);

    // Archives. Storing may happen at any time; restoring only inside an edit.
    ARABool (*restoreObjectsFromArchive) (ARADocumentControllerRef controllerRef,
                                          ARAArchiveReaderHostRef archiveReaderHostRef,
                                          const ARARestoreObjectsFilter* filter);
    ARABool (*storeObjectsToArchive) (ARADocumentControllerRef controllerRef,
                                      ARAArchiveWriterHostRef archiveWriterHostRef,
                                      const ARAStoreObjectsFilter* filter);

    void (*updateDocumentProperties) (ARADocumentControllerRef controllerRef,
                                      const ARADocumentProperties* properties);

    ARAMusicalContextRef (*createMusicalContext) (ARADocumentControllerRef controllerRef,
                                                  ARAMusicalContextHostRef hostRef,
                                                  const ARAMusicalContextProperties* properties);
    void (*updateMusicalContextProperties) (ARADocumentControllerRef controllerRef, ARAMusicalContextRef ref,
                                            const ARAMusicalContextProperties* properties);
    void (*updateMusicalContextContent) (ARADocumentControllerRef controllerRef, ARAMusicalContextRef ref,
                                         const ARAContentTimeRange* range, ARAContentUpdateFlags scopeFlags);
    void (*destroyMusicalContext) (ARADocumentControllerRef controllerRef, ARAMusicalContextRef ref);

    ARARegionSequenceRef (*createRegionSequence) (ARADocumentControllerRef controllerRef,
                                                  ARARegionSequenceHostRef hostRef,
                                                  const ARARegionSequenceProperties* properties);
    void (*updateRegionSequenceProperties) (ARADocumentControllerRef controllerRef, ARARegionSequenceRef ref,
                                            const ARARegionSequenceProperties* properties);
    void (*destroyRegionSequence) (ARADocumentControllerRef controllerRef, ARARegionSequenceRef ref);

    ARAAudioSourceRef (*createAudioSource) (ARADocumentControllerRef controllerRef, ARAAudioSourceHostRef hostRef,
                                            const ARAAudioSourceProperties* properties);
    void (*updateAudioSourceProperties) (ARADocumentControllerRef controllerRef, ARAAudioSourceRef ref,
                                         const ARAAudioSourceProperties* properties);
    void (*updateAudioSourceContent) (ARADocumentControllerRef controllerRef, ARAAudioSourceRef ref,
                                      const ARAContentTimeRange* range, ARAContentUpdateFlags scopeFlags);
    void (*enableAudioSourceSamplesAccess) (ARADocumentControllerRef controllerRef, ARAAudioSourceRef ref,
                                            ARABool enable);
    void (*destroyAudioSource) (ARADocumentControllerRef controllerRef, ARAAudioSourceRef ref);

    ARAAudioModificationRef (*createAudioModification) (ARADocumentControllerRef controllerRef,
                                                        ARAAudioSourceRef audioSourceRef,
                                                        ARAAudioModificationHostRef hostRef,
                                                        const ARAAudioModificationProperties* properties);
    ARAAudioModificationRef (*cloneAudioModification) (ARADocumentControllerRef controllerRef,
                                                       ARAAudioModificationRef sourceModificationRef,
                                                       ARAAudioModificationHostRef hostRef,
                                                       const ARAAudioModificationProperties* properties);
    void (*updateAudioModificationProperties) (ARADocumentControllerRef controllerRef, ARAAudioModificationRef ref,
                                               const ARAAudioModificationProperties* properties);
    void (*destroyAudioModification) (ARADocumentControllerRef controllerRef, ARAAudioModificationRef ref);

    ARAPlaybackRegionRef (*createPlaybackRegion) (ARADocumentControllerRef controllerRef,
                                                  ARAAudioModificationRef audioModificationRef,
                                                  ARAPlaybackRegionHostRef hostRef,
                                                  const ARAPlaybackRegionProperties* properties);
    void (*updatePlaybackRegionProperties) (ARADocumentControllerRef controllerRef, ARAPlaybackRegionRef ref,
                                            const ARAPlaybackRegionProperties* properties);
    void (*destroyPlaybackRegion) (ARADocumentControllerRef controllerRef, ARAPlaybackRegionRef ref);
};

struct ARADocumentControllerInstance
{
    ARASize structSize;
    ARADocumentControllerRef documentControllerRef;
    const ARADocumentControllerInterface* documentControllerInterface;
};

//==============================================================================
// The factory: what the plug-in tells a host about itself, and the entry that
// creates a document controller with its document (null when it cannot).
struct ARAFactory
{
    ARASize structSize;
    ARAAPIGeneration highestSupportedApiGeneration;
    ARAPersistentID factoryID;
    ARAUtf8String plugInName;
    ARAUtf8String manufacturerName;
    ARAUtf8String informationURL;
    ARAUtf8String version;
    ARAPersistentID documentArchiveID;
    ARASize compatibleDocumentArchiveIDsCount;
    const ARAPersistentID* compatibleDocumentArchiveIDs;
    ARASize analyzeableContentTypesCount;
    const ARAInt32* analyzeableContentTypes;
    ARAPlaybackTransformationFlags supportedPlaybackTransformationFlags;

    const ARADocumentControllerInstance* (*createDocumentControllerWithDocument) (
        const ARADocumentControllerHostInstance* hostInstance, const ARADocumentProperties* properties);
};

//==============================================================================
// Binding a plug-in instance to a document controller, in up to three roles.
using ARAPlugInInstanceRoleFlags = ARAInt32;
constexpr ARAPlugInInstanceRoleFlags kARAPlaybackRendererRole = 1 << 0;
constexpr ARAPlugInInstanceRoleFlags kARAEditorRendererRole = 1 << 1;
constexpr ARAPlugInInstanceRoleFlags kARAEditorViewRole = 1 << 2;

// The playback renderer plays the regions the host assigns it.
struct ARAPlaybackRendererInterface
{
    ARASize structSize;
    void (*addPlaybackRegion) (ARAPlaybackRendererRef rendererRef, ARAPlaybackRegionRef regionRef);
    void (*removePlaybackRegion) (ARAPlaybackRendererRef rendererRef, ARAPlaybackRegionRef regionRef);
};

// The editor renderer previews edits of the regions and region sequences it is given.
struct ARAEditorRendererInterface
{
    ARASize structSize;
    void (*addPlaybackRegion) (ARAEditorRendererRef rendererRef, ARAPlaybackRegionRef regionRef);
    void (*removePlaybackRegion) (ARAEditorRendererRef rendererRef, ARAPlaybackRegionRef regionRef);
    void (*addRegionSequence) (ARAEditorRendererRef rendererRef, ARARegionSequenceRef sequenceRef);
    void (*removeRegionSequence) (ARAEditorRendererRef rendererRef, ARARegionSequenceRef sequenceRef);
};

// What the host's user selected, and which region sequences the host hides.
struct ARAViewSelection
{
    ARASize structSize;
    ARASize playbackRegionRefsCount;
    const ARAPlaybackRegionRef* playbackRegionRefs;
    ARASize regionSequenceRefsCount;
    const ARARegionSequenceRef* regionSequenceRefs;
    const ARAContentTimeRange* timeRange; // may be null
};

struct ARAEditorViewInterface
{
    ARASize structSize;
    void (*notifySelection) (ARAEditorViewRef viewRef, const ARAViewSelection* selection);
    void (*notifyHideRegionSequences) (ARAEditorViewRef viewRef, ARASize regionSequenceRefsCount,
                                       const ARARegionSequenceRef regionSequenceRefs[]);
};

// What a bound instance hands back: a ref and a table per role it took (null
// for a role it was not given).
struct ARAPlugInExtensionInstance
{
    ARASize structSize;
    ARAPlaybackRendererRef playbackRendererRef;
    const ARAPlaybackRendererInterface* playbackRendererInterface;
    ARAEditorRendererRef editorRendererRef;
    const ARAEditorRendererInterface* editorRendererInterface;
    ARAEditorViewRef editorViewRef;
    const ARAEditorViewInterface* editorViewInterface;
};

//==============================================================================
// Whether a struct of the other side is present and at least as large as the
// layout this side knows (a newer, larger struct is fine).
template <typename Struct>
inline bool isCompleteStruct (const Struct* s) noexcept
{
    return s != nullptr && s->structSize >= sizeof (Struct);
}
} // namespace ara
