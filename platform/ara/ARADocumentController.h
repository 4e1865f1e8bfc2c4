// The plug-in's side of one ARA document: the document controller that the
// host's calls land on, and the specialisation through which a product makes
// its own model objects, renderers and archive. The controller checks every
// host call (refs it does not know, properties it cannot take, model edits
// outside an edit cycle), keeps the model's links, calls the objects'
// listeners in a fixed order and speaks to the host's audio access,
// archiving and model update interfaces for the plug-in.
//
// Order of a host's teardown of a playback region: its region sequence hears
// willRemovePlaybackRegionFromRegionSequence, then its audio modification
// willRemovePlaybackRegionFromAudioModification, then the region itself
// willDestroyPlaybackRegion; only then is it deleted. A region joins a region
// sequence (didAddPlaybackRegionToRegionSequence) whenever it gets one: when it
// is created with one, and when an update names a new one (after the old one
// heard willRemove...).
//
// Threads: every host call runs on the caller's thread and calls back on it.
// Sample reads and the host notifications below may be made from any thread;
// the model is changed only by the host's edits.
#pragma once

#include "ara/ARAModel.h"
#include "ara/ARAStreams.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace ara
{
class ARAPlaybackRenderer;
class ARAEditorRenderer;
class ARAEditorView;
class ARADocumentControllerSpecialisation;

// What a factory tells hosts about the plug-in.
struct ARAFactoryConfig
{
    ARAAPIGeneration highestSupportedApiGeneration = kARAAPIGeneration_2_0_Final;
    std::string factoryID;
    std::string plugInName;
    std::string manufacturerName;
    std::string informationURL;
    std::string version;
    std::string documentArchiveID;
    std::vector<std::string> compatibleDocumentArchiveIDs;
    std::vector<ARAInt32> analyzeableContentTypes;
    ARAPlaybackTransformationFlags supportedPlaybackTransformationFlags = kARAPlaybackTransformationNoChanges;
};

//==============================================================================
class ARADocumentController
{
public:
    using SpecialisationMaker = std::function<std::unique_ptr<ARADocumentControllerSpecialisation> (
        ARADocumentController&)>;

    // The factory entry's work: checks the host instance (audio access,
    // archiving and model updates complete) and the properties, builds a
    // controller, its specialisation and document, and returns the instance the
    // host drives. Null when anything is missing or a step fails: then nothing
    // is left behind and the host is never called.
    static const ARADocumentControllerInstance* create (const ARAFactory& factory,
                                                        const ARADocumentControllerHostInstance* hostInstance,
                                                        const ARADocumentProperties* properties,
                                                        const SpecialisationMaker& makeSpecialisation);

    // The live controller behind a ref, or null for a ref no live controller has.
    static ARADocumentController* fromRef (ARADocumentControllerRef ref);

    // How many controllers are alive in the process.
    static int getLiveControllerCount();

    ~ARADocumentController();

    ARADocumentController (const ARADocumentController&) = delete;
    ARADocumentController& operator= (const ARADocumentController&) = delete;

    const ARAFactory& getFactory() const noexcept { return factory; }
    ARADocument* getDocument() const noexcept { return document; }
    ARADocumentControllerSpecialisation& getSpecialisation() const noexcept { return *specialisation; }
    ARADocumentControllerRef getRef() noexcept { return reinterpret_cast<ARADocumentControllerRef> (this); }
    const ARADocumentControllerInstance* getInstance() const noexcept { return &instance; }

    // Between the host's beginEditing and endEditing.
    bool isHostEditingDocument() const noexcept { return editing; }

    //==============================================================================
    // The host's audio access. A reader is used by one thread at a time; each
    // call goes straight to the host on the calling thread.
    ARAAudioReaderHostRef createAudioReaderForSource (const ARAAudioSource& source, bool use64BitSamples) const;
    bool readAudioSamples (ARAAudioReaderHostRef reader, ARASamplePosition position, ARASampleCount count,
                           void* const buffers[]) const;
    void destroyAudioReader (ARAAudioReaderHostRef reader) const;

    // The host's model updates. Analysis progress and document data go out on
    // the calling thread; content changes wait, from any thread, for the
    // host's next notifyModelUpdates, where each object still alive is
    // reported once with the scopes of its reports merged.
    void notifyAudioSourceAnalysisProgress (const ARAAudioSource& source, ARAAnalysisProgressState state,
                                            float progress) const;
    void notifyAudioSourceContentChanged (const ARAAudioSource& source, ARAContentUpdateScopes scopes) const;
    void notifyAudioModificationContentChanged (const ARAAudioModification& modification,
                                                ARAContentUpdateScopes scopes) const;
    void notifyPlaybackRegionContentChanged (const ARAPlaybackRegion& region, ARAContentUpdateScopes scopes) const;
    void notifyDocumentDataChanged() const;

    // The host's archives (used by ARAInputStream and ARAOutputStream).
    ARASize getArchiveSize (ARAArchiveReaderHostRef archive) const;
    bool readBytesFromArchive (ARAArchiveReaderHostRef archive, ARASize position, ARASize length,
                               ARAByte* buffer) const;
    bool writeBytesToArchive (ARAArchiveWriterHostRef archive, ARASize position, ARASize length,
                              const ARAByte* buffer) const;
    void notifyDocumentArchivingProgress (float value) const;
    void notifyDocumentUnarchivingProgress (float value) const;

    //==============================================================================
    // Renderers and editor views made for bound plug-in instances register here,
    // so that a region the host destroys leaves them first.
    void registerPlaybackRenderer (ARAPlaybackRenderer* renderer);
    void unregisterPlaybackRenderer (ARAPlaybackRenderer* renderer);
    void registerEditorRenderer (ARAEditorRenderer* renderer);
    void unregisterEditorRenderer (ARAEditorRenderer* renderer);
    void registerEditorView (ARAEditorView* view);
    void unregisterEditorView (ARAEditorView* view);

    // The renderers registered now, in order of registration.
    const std::vector<ARAPlaybackRenderer*>& getPlaybackRenderers() const noexcept { return playbackRenderers; }
    const std::vector<ARAEditorRenderer*>& getEditorRenderers() const noexcept { return editorRenderers; }

    // Plug-in refs of model objects; null for an object this controller does not hold.
    ARAPlaybackRegion* getPlaybackRegion (ARAPlaybackRegionRef ref) const;
    ARARegionSequence* getRegionSequence (ARARegionSequenceRef ref) const;
    ARAAudioSource* getAudioSource (ARAAudioSourceRef ref) const;
    ARAAudioModification* getAudioModification (ARAAudioModificationRef ref) const;
    ARAMusicalContext* getMusicalContext (ARAMusicalContextRef ref) const;

    static ARAPlaybackRegionRef toRef (const ARAPlaybackRegion* region) noexcept
    {
        return reinterpret_cast<ARAPlaybackRegionRef> (const_cast<ARAPlaybackRegion*> (region));
    }
    static ARARegionSequenceRef toRef (const ARARegionSequence* sequence) noexcept
    {
        return reinterpret_cast<ARARegionSequenceRef> (const_cast<ARARegionSequence*> (sequence));
    }
    static ARAAudioSourceRef toRef (const ARAAudioSource* source) noexcept
    {
        return reinterpret_cast<ARAAudioSourceRef> (const_cast<ARAAudioSource*> (source));
    }
    static ARAAudioModificationRef toRef (const ARAAudioModification* modification) noexcept
    {
        return reinterpret_cast<ARAAudioModificationRef> (const_cast<ARAAudioModification*> (modification));
    }
    static ARAMusicalContextRef toRef (const ARAMusicalContext* context) noexcept
    {
        return reinterpret_cast<ARAMusicalContextRef> (const_cast<ARAMusicalContext*> (context));
    }

private:
    enum class Kind
    {
        musicalContext,
        regionSequence,
        audioSource,
        audioModification,
        playbackRegion
    };

    ARADocumentController (const ARAFactory& factory, const ARADocumentControllerHostInstance& hostInstance);

    static const ARADocumentControllerInterface* getInterface();
    static ARADocumentController* controllerFor (ARADocumentControllerRef ref);

    template <typename Object>
    Object* lookUp (const void* ref, Kind kind) const;
    void enter (const void* object, Kind kind);
    void leave (const void* object);

    // The host's calls (the table's entries forward here).
    void beginEditing();
    void endEditing();
    void notifyModelUpdates();
    bool restoreObjectsFromArchive (ARAArchiveReaderHostRef archive, const ARARestoreObjectsFilter* filter);
    bool storeObjectsToArchive (ARAArchiveWriterHostRef archive, const ARAStoreObjectsFilter* filter);
    void updateDocumentProperties (const ARADocumentProperties* properties);

    ARAMusicalContextRef createMusicalContext (ARAMusicalContextHostRef hostRef,
                                               const ARAMusicalContextProperties* properties);
    void updateMusicalContextProperties (ARAMusicalContextRef ref, const ARAMusicalContextProperties* properties);
    void updateMusicalContextContent (ARAMusicalContextRef ref, ARAContentUpdateFlags flags);
    void destroyMusicalContext (ARAMusicalContextRef ref);

    ARARegionSequenceRef createRegionSequence (ARARegionSequenceHostRef hostRef,
                                               const ARARegionSequenceProperties* properties);
    void updateRegionSequenceProperties (ARARegionSequenceRef ref, const ARARegionSequenceProperties* properties);
    void destroyRegionSequence (ARARegionSequenceRef ref);

    ARAAudioSourceRef createAudioSource (ARAAudioSourceHostRef hostRef, const ARAAudioSourceProperties* properties);
    void updateAudioSourceProperties (ARAAudioSourceRef ref, const ARAAudioSourceProperties* properties);
    void updateAudioSourceContent (ARAAudioSourceRef ref, ARAContentUpdateFlags flags);
    void enableAudioSourceSamplesAccess (ARAAudioSourceRef ref, bool enable);
    void destroyAudioSource (ARAAudioSourceRef ref);

    ARAAudioModificationRef createAudioModification (ARAAudioSourceRef sourceRef, ARAAudioModificationHostRef hostRef,
                                                     const ARAAudioModificationProperties* properties,
                                                     const ARAAudioModification* clonedFrom);
    ARAAudioModificationRef cloneAudioModification (ARAAudioModificationRef sourceModificationRef,
                                                    ARAAudioModificationHostRef hostRef,
                                                    const ARAAudioModificationProperties* properties);
    void updateAudioModificationProperties (ARAAudioModificationRef ref,
                                            const ARAAudioModificationProperties* properties);
    void destroyAudioModification (ARAAudioModificationRef ref);

    ARAPlaybackRegionRef createPlaybackRegion (ARAAudioModificationRef modificationRef, ARAPlaybackRegionHostRef hostRef,
                                               const ARAPlaybackRegionProperties* properties);
    void updatePlaybackRegionProperties (ARAPlaybackRegionRef ref, const ARAPlaybackRegionProperties* properties);
    void destroyPlaybackRegion (ARAPlaybackRegionRef ref);

    // The host's properties as the model keeps them; false when they cannot be taken.
    bool convert (const ARARegionSequenceProperties* in, RegionSequenceProperties& out) const;
    bool convert (const ARAPlaybackRegionProperties* in, PlaybackRegionProperties& out) const;

    void addRegionToSequence (ARAPlaybackRegion& region, ARARegionSequence* sequence);
    void removeRegionFromSequence (ARAPlaybackRegion& region);
    void deleteRegion (ARAPlaybackRegion* region);
    void deleteModification (ARAAudioModification* modification);
    void deleteSource (ARAAudioSource* source);
    void deleteSequence (ARARegionSequence* sequence);
    void deleteContext (ARAMusicalContext* context);

    // Wraps a host call: an exception never crosses back into the host.
    template <typename Result, typename Body>
    static Result guarded (ARADocumentControllerRef ref, Result failure, Body&& body) noexcept;

    const ARAFactory& factory;
    ARADocumentControllerHostInstance hostInstance;
    ARADocumentControllerInstance instance;
    std::unique_ptr<ARADocumentControllerSpecialisation> specialisation;
    ARADocument* document = nullptr;
    bool editing = false;

    mutable std::mutex objectsMutex; // guards objects (sample access may come from any thread)
    std::unordered_map<const void*, Kind> objects;

    // A content change waiting for notifyModelUpdates.
    struct PendingContentChange
    {
        Kind kind;
        const void* object;
        const void* hostRef;
        ARAContentUpdateFlags flags;
    };

    void queueContentChange (Kind kind, const void* object, const void* hostRef, ARAContentUpdateScopes scopes) const;
    void sendContentChanges();

    mutable std::mutex contentChangesMutex; // guards pendingContentChanges
    mutable std::vector<PendingContentChange> pendingContentChanges;

    std::vector<ARAPlaybackRenderer*> playbackRenderers;
    std::vector<ARAEditorRenderer*> editorRenderers;
    std::vector<ARAEditorView*> editorViews;
};

//==============================================================================
// The product's part: its objects, renderers and archive, and what it does
// around edits. Every hook has a default that makes the layer's own object (or
// stores and restores nothing).
class ARADocumentControllerSpecialisation
{
public:
    explicit ARADocumentControllerSpecialisation (ARADocumentController& controller) : documentController (controller) {}
    virtual ~ARADocumentControllerSpecialisation() = default;

    ARADocumentControllerSpecialisation (const ARADocumentControllerSpecialisation&) = delete;
    ARADocumentControllerSpecialisation& operator= (const ARADocumentControllerSpecialisation&) = delete;

    ARADocumentController& getDocumentController() const noexcept { return documentController; }
    ARADocument* getDocument() const noexcept { return documentController.getDocument(); }

    // Builds a factory whose controllers carry a Specialisation. The first call
    // builds it from config; every later call returns the same factory.
    template <typename Specialisation>
    static const ARAFactory* createARAFactory (const ARAFactoryConfig& config);

    // Creation hooks: the object is handed to the controller, which owns it.
    virtual ARADocument* doCreateDocument();
    virtual ARAMusicalContext* doCreateMusicalContext (ARADocument* document, ARAMusicalContextHostRef hostRef);
    virtual ARARegionSequence* doCreateRegionSequence (ARADocument* document, ARARegionSequenceHostRef hostRef);
    virtual ARAAudioSource* doCreateAudioSource (ARADocument* document, ARAAudioSourceHostRef hostRef);
    virtual ARAAudioModification* doCreateAudioModification (ARAAudioSource* audioSource,
                                                             ARAAudioModificationHostRef hostRef,
                                                             const ARAAudioModification* optionalModificationToClone);
    virtual ARAPlaybackRegion* doCreatePlaybackRegion (ARAAudioModification* modification,
                                                       ARAPlaybackRegionHostRef hostRef);
    virtual ARAPlaybackRenderer* doCreatePlaybackRenderer();
    virtual ARAEditorRenderer* doCreateEditorRenderer();
    virtual ARAEditorView* doCreateEditorView();

    // Archives: false reports a failed store or restore to the host.
    virtual bool doStoreObjectsToStream (ARAOutputStream& output, const StoreObjectsFilter* filter);
    virtual bool doRestoreObjectsFromStream (ARAInputStream& input, const RestoreObjectsFilter* filter);

    // Around every host edit: the first thing after beginEditing, the last
    // thing before endEditing returns.
    virtual void willBeginEditing (ARADocument*) {}
    virtual void didEndEditing (ARADocument*) {}

private:
    ARADocumentController& documentController;
};

//==============================================================================
namespace detail
{
// The storage of one built factory: the configuration's strings and lists,
// and the factory struct pointing into them.
struct ARAFactoryStorage
{
    explicit ARAFactoryStorage (const ARAFactoryConfig& config,
                                const ARADocumentControllerInstance* (*create) (
                                    const ARADocumentControllerHostInstance*, const ARADocumentProperties*));

    ARAFactoryConfig config;
    std::vector<ARAPersistentID> compatibleIDs;
    ARAFactory factory {};
};
} // namespace detail

template <typename Specialisation>
const ARAFactory* ARADocumentControllerSpecialisation::createARAFactory (const ARAFactoryConfig& config)
{
    struct Entry
    {
        static const detail::ARAFactoryStorage& storage (const ARAFactoryConfig* config)
        {
            // Built once, by the first call, and kept to the end of the program.
            static const detail::ARAFactoryStorage built (*config, &create);
            return built;
        }

        static const ARADocumentControllerInstance* create (const ARADocumentControllerHostInstance* hostInstance,
                                                            const ARADocumentProperties* properties)
        {
            return ARADocumentController::create (storage (nullptr).factory, hostInstance, properties,
                                                  [] (ARADocumentController& controller)
                                                  {
                                                      return std::unique_ptr<ARADocumentControllerSpecialisation> (
                                                          new Specialisation (controller));
                                                  });
        }
    };

    return &Entry::storage (&config).factory;
}
} // namespace ara
