/*
 * Runs a document on behalf of an audio host. Calls arrive through a C function table, are matched
 * to a live controller and become changes to a tree of sources, modifications, regions, sequences
 * and contexts. Refs are resolved through a process-wide registry and a map of objects per
 * controller. Creating, updating and destroying objects needs an open edit cycle; host structs are
 * converted before the model is touched, and listeners are told around each change. The
 * specialisation makes the objects, while the controller links and deletes them. Content changes
 * wait in a queue until notifyModelUpdates.
 */
#include "ara/ARADocumentController.h"

#include "ara/ARARenderers.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ara
{
namespace
{
// Every live controller of the process, so that a ref the host passes can be
// checked before it is used.
std::mutex& registryMutex()
{
    // A function-local static is built on first use, so the mutex exists even if a controller is
    // created while other globals are still being initialised.
    static std::mutex mutex;
    return mutex;
}

// Callers hold registryMutex for as long as they use the returned reference. The list does not own
// its controllers: create adds one and the destructor takes it out.
std::vector<ARADocumentController*>& registry()
{
    static std::vector<ARADocumentController*> controllers;
    return controllers;
}

// Keeps "no text" apart from "empty text": a null pointer gives nullopt, while "" gives a set but
// empty string. The characters are copied, so the result does not depend on the host's buffer
// after the call.
std::optional<std::string> optionalString (const char* text)
{
    if (text == nullptr)
        return std::nullopt;
    return std::string (text);
}

// Copies the colour out of the host's struct, so the model holds a value and no pointer into host
// memory.
std::optional<ARAColor> optionalColor (const ARAColor* color)
{
    if (color == nullptr)
        return std::nullopt;
    return *color;
}

// Drops each entry equal to item and closes the gaps, keeping the order of the rest. The object
// itself is not deleted, and an item that is not in the list leaves it unchanged, so callers need
// not check membership first.
template <typename T>
void erase (std::vector<T*>& list, const T* item)
{
    list.erase (std::remove (list.begin(), list.end(), item), list.end());
}

bool finite (double value) noexcept
{
    return std::isfinite (value);
}

// The host's source properties as the model keeps them; false for a source
// without a persistent ID, a rate that is not positive and finite, no
// channels or a negative length.
bool convertSource (const ARAAudioSourceProperties* in, AudioSourceProperties& out)
{
    // The struct check comes first because the fields behind it are read only once it has passed;
    // the || stops at the first failure.
    if (! isCompleteStruct (in) || in->persistentID == nullptr)
        return false;
    // The finite test also turns away NaN and infinity. A source of zero samples is accepted:
    // 44100 Hz, 1 channel and 0 samples passes, while 0 Hz or 0 channels does not.
    if (! (finite (in->sampleRate) && in->sampleRate > 0.0) || in->channelCount < 1 || in->sampleCount < 0)
        return false;

    // From here nothing is rejected, so a false return has left out untouched.
    out.name = optionalString (in->name);
    out.persistentID = in->persistentID;
    out.sampleCount = in->sampleCount;
    out.sampleRate = in->sampleRate;
    out.channelCount = in->channelCount;
    // ARABool is an integer type at the C boundary; comparing with kARAFalse makes any non-zero
    // value true.
    out.merits64BitSamples = in->merits64BitSamples != kARAFalse;
    return true;
}

// A persistent ID is required here as for a source, whereas a missing name is allowed and becomes
// nullopt.
bool convertModification (const ARAAudioModificationProperties* in, AudioModificationProperties& out)
{
    if (! isCompleteStruct (in) || in->persistentID == nullptr)
        return false;

    out.name = optionalString (in->name);
    out.persistentID = in->persistentID;
    return true;
}

// Contexts have no persistent ID to check, so a complete struct is enough. Name and colour may
// both be absent.
bool convertContext (const ARAMusicalContextProperties* in, MusicalContextProperties& out)
{
    if (! isCompleteStruct (in))
        return false;

    out.name = optionalString (in->name);
    out.orderIndex = in->orderIndex;
    out.color = optionalColor (in->color);
    return true;
}
} // namespace

//==============================================================================
namespace detail
{
// Fills the C factory struct with pointers into config's strings and vectors instead of copies.
// They hold as long as config stays alive and unmodified; changing one of those strings later
// could leave the factory pointing at freed memory.
ARAFactoryStorage::ARAFactoryStorage (const ARAFactoryConfig& configIn,
                                      const ARADocumentControllerInstance* (*create) (
                                          const ARADocumentControllerHostInstance*, const ARADocumentProperties*))
    : config (configIn)
{
    // The loop variable must be a reference: c_str() of a copied string would dangle as soon as
    // the iteration ends. The array is completed before its data() is published below, since a
    // later push_back could move it.
    for (const auto& id : config.compatibleDocumentArchiveIDs)
        compatibleIDs.push_back (id.c_str());

    factory.structSize = sizeof (ARAFactory);
    factory.highestSupportedApiGeneration = config.highestSupportedApiGeneration;
    factory.factoryID = config.factoryID.c_str();
    factory.plugInName = config.plugInName.c_str();
    factory.manufacturerName = config.manufacturerName.c_str();
    factory.informationURL = config.informationURL.c_str();
    factory.version = config.version.c_str();
    factory.documentArchiveID = config.documentArchiveID.c_str();
    factory.compatibleDocumentArchiveIDsCount = compatibleIDs.size();
    // An empty list is published as count 0 with a null pointer, because data() of an empty vector
    // need not be null. The content types below follow the same rule.
    factory.compatibleDocumentArchiveIDs = compatibleIDs.empty() ? nullptr : compatibleIDs.data();
    factory.analyzeableContentTypesCount = config.analyzeableContentTypes.size();
    factory.analyzeableContentTypes =
        config.analyzeableContentTypes.empty() ? nullptr : config.analyzeableContentTypes.data();
    factory.supportedPlaybackTransformationFlags = config.supportedPlaybackTransformationFlags;
    factory.createDocumentControllerWithDocument = create;
}
} // namespace detail

//==============================================================================
// Default hooks: the layer's own objects.
ARADocument* ARADocumentControllerSpecialisation::doCreateDocument()
{
    // The controller takes ownership of what this hook returns and deletes it in its destructor,
    // so an override has to return an object made with new. The same holds for the hooks for
    // contexts, sequences, sources, modifications and regions, whose objects go through the delete
    // methods.
    return new ARADocument (&documentController);
}

ARAMusicalContext* ARADocumentControllerSpecialisation::doCreateMusicalContext (ARADocument* document,
                                                                                ARAMusicalContextHostRef hostRef)
{
    // The hook only constructs. Properties, the link into the document and the ref lookup are set
    // up by createMusicalContext after it returns, so a constructor cannot rely on them yet. The
    // other model objects are made in the same two steps.
    return new ARAMusicalContext (document, hostRef);
}

ARARegionSequence* ARADocumentControllerSpecialisation::doCreateRegionSequence (ARADocument* document,
                                                                                ARARegionSequenceHostRef hostRef)
{
    return new ARARegionSequence (document, hostRef);
}

ARAAudioSource* ARADocumentControllerSpecialisation::doCreateAudioSource (ARADocument* document,
                                                                          ARAAudioSourceHostRef hostRef)
{
    return new ARAAudioSource (document, hostRef);
}

ARAAudioModification* ARADocumentControllerSpecialisation::doCreateAudioModification (
    ARAAudioSource* audioSource, ARAAudioModificationHostRef hostRef,
    const ARAAudioModification* optionalModificationToClone)
{
    // The last argument is null for a fresh modification and points to the original when the call
    // comes from cloneAudioModification, so an override can copy its own state from it.
    return new ARAAudioModification (audioSource, hostRef, optionalModificationToClone);
}

ARAPlaybackRegion* ARADocumentControllerSpecialisation::doCreatePlaybackRegion (ARAAudioModification* modification,
                                                                                ARAPlaybackRegionHostRef hostRef)
{
    return new ARAPlaybackRegion (modification, hostRef);
}

ARAPlaybackRenderer* ARADocumentControllerSpecialisation::doCreatePlaybackRenderer()
{
    return new ARAPlaybackRenderer (&documentController);
}

ARAEditorRenderer* ARADocumentControllerSpecialisation::doCreateEditorRenderer()
{
    return new ARAEditorRenderer (&documentController);
}

ARAEditorView* ARADocumentControllerSpecialisation::doCreateEditorView()
{
    return new ARAEditorView (&documentController);
}

bool ARADocumentControllerSpecialisation::doStoreObjectsToStream (ARAOutputStream&, const StoreObjectsFilter*)
{
    // The default writes nothing and reports success, so a plug-in with no state of its own can
    // still be stored.
    return true;
}

bool ARADocumentControllerSpecialisation::doRestoreObjectsFromStream (ARAInputStream&, const RestoreObjectsFilter*)
{
    // Counterpart of the default store: no byte is read, whatever the archive holds, and the
    // restore counts as successful.
    return true;
}

//==============================================================================
ARADocumentController::ARADocumentController (const ARAFactory& factoryIn,
                                              const ARADocumentControllerHostInstance& hostInstanceIn)
    : factory (factoryIn), hostInstance (hostInstanceIn)
{
    // The instance struct is a member, and the host is given its address. It carries the ref the
    // host passes back on each call and the function table that all controllers share.
    instance.structSize = sizeof (ARADocumentControllerInstance);
    instance.documentControllerRef = getRef();
    instance.documentControllerInterface = getInterface();
}

// Builds a controller, its specialisation and its document, and returns null if any step fails or
// throws. Until release() the unique_ptr owns the half-built controller, so each early return also
// destroys what was made so far. After success the host holds the instance and ends it through the
// table's destroy entry.
const ARADocumentControllerInstance* ARADocumentController::create (
    const ARAFactory& factory, const ARADocumentControllerHostInstance* hostInstance,
    const ARADocumentProperties* properties, const SpecialisationMaker& makeSpecialisation)
{
    if (! isCompleteStruct (hostInstance) || ! isCompleteStruct (properties))
        return nullptr;

    // These three host interfaces are called later without a null check, so a host lacking one of
    // them is turned away here.
    if (! isCompleteStruct (hostInstance->audioAccessControllerInterface)
        || ! isCompleteStruct (hostInstance->archivingControllerInterface)
        || ! isCompleteStruct (hostInstance->modelUpdateControllerInterface))
        return nullptr;

    try
    {
        std::unique_ptr<ARADocumentController> controller (new ARADocumentController (factory, *hostInstance));
        // The specialisation has to exist before the document, because its hook creates the
        // document.
        controller->specialisation = makeSpecialisation (*controller);
        if (controller->specialisation == nullptr)
            return nullptr;

        controller->document = controller->specialisation->doCreateDocument();
        if (controller->document == nullptr)
            return nullptr;

        controller->document->name = optionalString (properties->name);

        {
            // The controller is registered last, when it is fully usable; from here on
            // controllerFor accepts its ref. The inner scope frees the mutex before anything can
            // destroy the controller, whose destructor locks the same non-recursive mutex.
            const std::lock_guard<std::mutex> lock (registryMutex());
            registry().push_back (controller.get());
        }

        // release() hands ownership over without deleting; the returned address lies inside the
        // controller and is valid for as long as it lives.
        return &controller.release()->instance;
    }
    catch (...)
    {
        // An exception from a hook or an allocation must not travel into the host's C code, so it
        // becomes a plain null.
        return nullptr;
    }
}

// Takes the model apart in dependency order, then cuts the renderers and views loose. It also runs
// for a controller that create gave up on, so the document may be null and the registry may not
// contain it.
ARADocumentController::~ARADocumentController()
{
    {
        // Leaving the registry first means that a table call made during the teardown, for example
        // by a listener, no longer finds this controller and gets its failure value.
        const std::lock_guard<std::mutex> lock (registryMutex());
        erase (registry(), this);
    }

    if (document != nullptr)
    {
        // Whatever the host left behind goes children first, each with its
        // usual notifications, before the document itself.
        for (auto* source : std::vector<ARAAudioSource*> (document->audioSources.rbegin(), document->audioSources.rend()))
        {
            // The loops walk reversed copies because each delete method erases its object from the
            // live list, which would invalidate iterators into it. With regions A, B, C the order
            // of deletion is C, B, A.
            for (auto* modification : std::vector<ARAAudioModification*> (source->audioModifications.rbegin(),
                                                                          source->audioModifications.rend()))
            {
                for (auto* region : std::vector<ARAPlaybackRegion*> (modification->playbackRegions.rbegin(),
                                                                     modification->playbackRegions.rend()))
                    deleteRegion (region);
                deleteModification (modification);
            }
            deleteSource (source);
        }

        // Sequences go after all regions, since deleteRegion still reaches into the region's
        // sequence, and before the contexts, since deleteSequence reaches into the sequence's
        // context.
        for (auto* sequence : std::vector<ARARegionSequence*> (document->regionSequences.rbegin(),
                                                                document->regionSequences.rend()))
            deleteSequence (sequence);

        for (auto* context : std::vector<ARAMusicalContext*> (document->musicalContexts.rbegin(),
                                                               document->musicalContexts.rend()))
            deleteContext (context);

        // The document is still intact but already empty when its listeners hear of its end.
        document->listeners.call ([this] (ARADocumentListener& l) { l.willDestroyDocument (document); });
        delete document;
        document = nullptr;
    }

    // Renderers and views of instances that are still bound lose their controller.
    for (auto* renderer : playbackRenderers)
    {
        // Renderers and views are not owned here, so they are detached and not deleted. The null
        // controller pointer is what tells them it is gone; the lists are emptied so that no
        // pointer to a deleted region or sequence is left.
        renderer->documentController = nullptr;
        renderer->playbackRegions.clear();
    }
    for (auto* renderer : editorRenderers)
    {
        renderer->documentController = nullptr;
        renderer->playbackRegions.clear();
        renderer->regionSequences.clear();
    }
    for (auto* view : editorViews)
    {
        view->documentController = nullptr;
        view->selection = {};
        view->hidden.clear();
    }

    // The specialisation goes last, because the model objects its hooks created are destroyed
    // above and may still need it.
    specialisation.reset();
}

ARADocumentController* ARADocumentController::fromRef (ARADocumentControllerRef ref)
{
    return controllerFor (ref);
}

// The ref is cast but not dereferenced before its address is found among the live controllers. A
// null, stale or foreign ref therefore gives null instead of an access to memory that is not a
// controller.
ARADocumentController* ARADocumentController::controllerFor (ARADocumentControllerRef ref)
{
    const std::lock_guard<std::mutex> lock (registryMutex());
    auto* candidate = reinterpret_cast<ARADocumentController*> (ref);
    const auto& live = registry();
    return std::find (live.begin(), live.end(), candidate) != live.end() ? candidate : nullptr;
}

// Counts controllers from the end of a successful create to the start of their destructor.
int ARADocumentController::getLiveControllerCount()
{
    const std::lock_guard<std::mutex> lock (registryMutex());
    return (int) registry().size();
}

//==============================================================================
template <typename Object>
Object* ARADocumentController::lookUp (const void* ref, Kind kind) const
{
    // Resolves a ref by looking its address up in the map of this controller's objects. Null is a
    // normal input, used for an absent sequence or context, and gives null.
    if (ref == nullptr)
        return nullptr;

    const std::lock_guard<std::mutex> lock (objectsMutex);
    // The kind must match as well as the address: a region ref passed where a source is expected
    // is found in the map but still refused. Without that test the cast below would treat one type
    // as another.
    const auto found = objects.find (ref);
    if (found == objects.end() || found->second != kind)
        return nullptr;
    return static_cast<Object*> (const_cast<void*> (ref));
}

// Makes an object's ref resolvable. The create methods call it after the object is linked into the
// model and before listeners hear of it, so a listener can already use the ref.
void ARADocumentController::enter (const void* object, Kind kind)
{
    const std::lock_guard<std::mutex> lock (objectsMutex);
    objects[object] = kind;
}

// Called just before the delete, so that the ref stops resolving and queued content changes for
// the object are skipped by sendContentChanges.
void ARADocumentController::leave (const void* object)
{
    const std::lock_guard<std::mutex> lock (objectsMutex);
    objects.erase (object);
}

ARAPlaybackRegion* ARADocumentController::getPlaybackRegion (ARAPlaybackRegionRef ref) const
{
    return lookUp<ARAPlaybackRegion> (ref, Kind::playbackRegion);
}

ARARegionSequence* ARADocumentController::getRegionSequence (ARARegionSequenceRef ref) const
{
    return lookUp<ARARegionSequence> (ref, Kind::regionSequence);
}

ARAAudioSource* ARADocumentController::getAudioSource (ARAAudioSourceRef ref) const
{
    return lookUp<ARAAudioSource> (ref, Kind::audioSource);
}

ARAAudioModification* ARADocumentController::getAudioModification (ARAAudioModificationRef ref) const
{
    return lookUp<ARAAudioModification> (ref, Kind::audioModification);
}

ARAMusicalContext* ARADocumentController::getMusicalContext (ARAMusicalContextRef ref) const
{
    return lookUp<ARAMusicalContext> (ref, Kind::musicalContext);
}

//==============================================================================
// Host access
ARAAudioReaderHostRef ARADocumentController::createAudioReaderForSource (const ARAAudioSource& source,
                                                                         bool use64BitSamples) const
{
    const auto* access = hostInstance.audioAccessControllerInterface;
    // The host identifies the source by its own host ref, not by our pointer. What it returns is
    // passed on unchecked; readAudioSamples and destroyAudioReader both accept a null reader.
    return access->createAudioReaderForSource (hostInstance.audioAccessControllerHostRef, source.getHostRef(),
                                               use64BitSamples ? kARATrue : kARAFalse);
}

bool ARADocumentController::readAudioSamples (ARAAudioReaderHostRef reader, ARASamplePosition position,
                                              ARASampleCount count, void* const buffers[]) const
{
    // A null reader, null buffers or a negative count fails without asking the host. A count of 0
    // is passed on.
    if (reader == nullptr || buffers == nullptr || count < 0)
        return false;

    const auto* access = hostInstance.audioAccessControllerInterface;
    return access->readAudioSamples (hostInstance.audioAccessControllerHostRef, reader, position, count, buffers)
           != kARAFalse;
}

void ARADocumentController::destroyAudioReader (ARAAudioReaderHostRef reader) const
{
    // Null is ignored, so a caller can destroy its reader without checking whether creating it
    // succeeded.
    if (reader == nullptr)
        return;

    const auto* access = hostInstance.audioAccessControllerInterface;
    access->destroyAudioReader (hostInstance.audioAccessControllerHostRef, reader);
}

// Goes to the host at once, unlike content changes, which are queued. The progress is limited to
// 0..1, so 1.2 arrives as 1.0.
void ARADocumentController::notifyAudioSourceAnalysisProgress (const ARAAudioSource& source,
                                                               ARAAnalysisProgressState state, float progress) const
{
    const auto* updates = hostInstance.modelUpdateControllerInterface;
    updates->notifyAudioSourceAnalysisProgress (hostInstance.modelUpdateControllerHostRef, source.getHostRef(), state,
                                                std::clamp (progress, 0.0f, 1.0f));
}

// The three content notifications only record the change; the host hears of it during the next
// notifyModelUpdates. Each passes the object's address as identity together with the host ref that
// the later call needs.
void ARADocumentController::notifyAudioSourceContentChanged (const ARAAudioSource& source,
                                                             ARAContentUpdateScopes scopes) const
{
    queueContentChange (Kind::audioSource, &source, source.getHostRef(), scopes);
}

void ARADocumentController::notifyAudioModificationContentChanged (const ARAAudioModification& modification,
                                                                   ARAContentUpdateScopes scopes) const
{
    queueContentChange (Kind::audioModification, &modification, modification.getHostRef(), scopes);
}

void ARADocumentController::notifyPlaybackRegionContentChanged (const ARAPlaybackRegion& region,
                                                                ARAContentUpdateScopes scopes) const
{
    queueContentChange (Kind::playbackRegion, &region, region.getHostRef(), scopes);
}

// Merges reports for the same object, so the host gets one call per object and round. The mutex
// guards the queue alone and no outside code is called under it.
void ARADocumentController::queueContentChange (Kind kind, const void* object, const void* hostRef,
                                                ARAContentUpdateScopes scopes) const
{
    const std::lock_guard<std::mutex> lock (contentChangesMutex);
    for (auto& pending : pendingContentChanges)
    {
        // The object's address is the key. Kind and host ref were stored with the first report and
        // are not updated by later ones.
        if (pending.object == object)
        {
            // A flag set means "this did not change": it stays only when every report says so.
            pending.flags &= scopes.toFlags();
            // As an example with made-up bits, a first report of 0110 and a second of 0011 leave
            // 0010: only what both call unchanged is still reported as unchanged.
            return;
        }
    }
    pendingContentChanges.push_back ({ kind, object, hostRef, scopes.toFlags() });
}

void ARADocumentController::sendContentChanges()
{
    std::vector<PendingContentChange> changes;
    {
        const std::lock_guard<std::mutex> lock (contentChangesMutex);
        // Swapping empties the queue in one short step, and the host is then called without the
        // lock. A change reported from inside one of those calls goes into the fresh queue and
        // waits for the next round instead of deadlocking.
        changes.swap (pendingContentChanges);
    }

    const auto* updates = hostInstance.modelUpdateControllerInterface;
    const auto host = hostInstance.modelUpdateControllerHostRef;
    for (const auto& change : changes)
    {
        {
            // An object destroyed since its report is not reported.
            const std::lock_guard<std::mutex> lock (objectsMutex);
            // The address is used only as a key here, because the object behind it may be gone.
            // The lock ends with this block, so the host callback below can lead back into lookUp.
            if (objects.find (change.object) == objects.end())
                continue;
        }

        switch (change.kind)
        {
            case Kind::audioSource:
                // The null argument stands where a time range would go: the queue keeps no ranges,
                // so none is sent. The const_cast is needed because the queue stores the host ref
                // as a const pointer; nothing is written through it.
                updates->notifyAudioSourceContentChanged (
                    host, reinterpret_cast<ARAAudioSourceHostRef> (const_cast<void*> (change.hostRef)), nullptr,
                    change.flags);
                break;
            case Kind::audioModification:
                updates->notifyAudioModificationContentChanged (
                    host, reinterpret_cast<ARAAudioModificationHostRef> (const_cast<void*> (change.hostRef)), nullptr,
                    change.flags);
                break;
            case Kind::playbackRegion:
                updates->notifyPlaybackRegionContentChanged (
                    host, reinterpret_cast<ARAPlaybackRegionHostRef> (const_cast<void*> (change.hostRef)), nullptr,
                    change.flags);
                break;
            // Only sources, modifications and regions are queued by the methods above; other kinds
            // have no content notification to send.
            default:
                break;
        }
    }
}

// Sent immediately and tied to no particular object, so neither the queue nor notifyModelUpdates
// is involved.
void ARADocumentController::notifyDocumentDataChanged() const
{
    const auto* updates = hostInstance.modelUpdateControllerInterface;
    updates->notifyDocumentDataChanged (hostInstance.modelUpdateControllerHostRef);
}

ARASize ARADocumentController::getArchiveSize (ARAArchiveReaderHostRef archive) const
{
    const auto* archiving = hostInstance.archivingControllerInterface;
    return archiving->getArchiveSize (hostInstance.archivingControllerHostRef, archive);
}

// Passes position and length straight to the host and turns its ARABool into a bool. No bounds are
// checked here, so callers keep the range within getArchiveSize.
bool ARADocumentController::readBytesFromArchive (ARAArchiveReaderHostRef archive, ARASize position, ARASize length,
                                                  ARAByte* buffer) const
{
    const auto* archiving = hostInstance.archivingControllerInterface;
    return archiving->readBytesFromArchive (hostInstance.archivingControllerHostRef, archive, position, length, buffer)
           != kARAFalse;
}

// The position is given explicitly on each call, so the caller keeps track of how far it has
// written.
bool ARADocumentController::writeBytesToArchive (ARAArchiveWriterHostRef archive, ARASize position, ARASize length,
                                                 const ARAByte* buffer) const
{
    const auto* archiving = hostInstance.archivingControllerInterface;
    return archiving->writeBytesToArchive (hostInstance.archivingControllerHostRef, archive, position, length, buffer)
           != kARAFalse;
}

// Values outside 0..1 are clamped before the host sees them, as for analysis progress.
void ARADocumentController::notifyDocumentArchivingProgress (float value) const
{
    const auto* archiving = hostInstance.archivingControllerInterface;
    archiving->notifyDocumentArchivingProgress (hostInstance.archivingControllerHostRef, std::clamp (value, 0.0f, 1.0f));
}

void ARADocumentController::notifyDocumentUnarchivingProgress (float value) const
{
    const auto* archiving = hostInstance.archivingControllerInterface;
    archiving->notifyDocumentUnarchivingProgress (hostInstance.archivingControllerHostRef,
                                                  std::clamp (value, 0.0f, 1.0f));
}

//==============================================================================
void ARADocumentController::registerPlaybackRenderer (ARAPlaybackRenderer* renderer)
{
    playbackRenderers.push_back (renderer);
}

// An unknown renderer is ignored, and one registered twice is removed completely.
void ARADocumentController::unregisterPlaybackRenderer (ARAPlaybackRenderer* renderer)
{
    erase (playbackRenderers, renderer);
}

void ARADocumentController::registerEditorRenderer (ARAEditorRenderer* renderer)
{
    editorRenderers.push_back (renderer);
}

void ARADocumentController::unregisterEditorRenderer (ARAEditorRenderer* renderer)
{
    erase (editorRenderers, renderer);
}

void ARADocumentController::registerEditorView (ARAEditorView* view)
{
    editorViews.push_back (view);
}

void ARADocumentController::unregisterEditorView (ARAEditorView* view)
{
    erase (editorViews, view);
}

//==============================================================================
// Edit cycles and archives
void ARADocumentController::beginEditing()
{
    // Cycles do not nest: a second begin is ignored, and a single endEditing closes the cycle
    // however often it was begun.
    if (editing)
        return;

    // The flag is set before anyone is told, so the hook and the listeners already run inside an
    // open cycle. The specialisation hears of it before the listeners.
    editing = true;
    specialisation->willBeginEditing (document);
    document->listeners.call ([this] (ARADocumentListener& l) { l.willBeginEditing (document); });
}

void ARADocumentController::endEditing()
{
    if (! editing)
        return;

    // Mirror image of beginEditing: the flag falls first, so edits attempted from these callbacks
    // are refused, and the specialisation is told last, after the listeners.
    editing = false;
    document->listeners.call ([this] (ARADocumentListener& l) { l.didEndEditing (document); });
    specialisation->didEndEditing (document);
}

// Sends the queued content changes between two listener calls. Changes that a listener reports in
// willNotifyModelUpdates still go out in this round; those from didNotifyModelUpdates wait for the
// next. No edit cycle is required.
void ARADocumentController::notifyModelUpdates()
{
    document->listeners.call ([this] (ARADocumentListener& l) { l.willNotifyModelUpdates (document); });
    sendContentChanges();
    document->listeners.call ([this] (ARADocumentListener& l) { l.didNotifyModelUpdates (document); });
}

// Null is a valid filter; one that is present but incomplete is refused. Storing does not need an
// edit cycle, unlike restoring.
bool ARADocumentController::storeObjectsToArchive (ARAArchiveWriterHostRef archive, const ARAStoreObjectsFilter* filter)
{
    if (filter != nullptr && ! isCompleteStruct (filter))
        return false;

    ARAOutputStream output (*this, archive);
    const StoreObjectsFilter covered (*this, filter);
    const bool stored = specialisation->doStoreObjectsToStream (output, &covered);
    // Two conditions must hold: the hook reports success and the stream has not recorded a
    // failure. A hook that overlooks a failed write therefore still yields false.
    return stored && ! output.failed;
}

bool ARADocumentController::restoreObjectsFromArchive (ARAArchiveReaderHostRef archive,
                                                       const ARARestoreObjectsFilter* filter)
{
    // A restore changes the model, so it belongs inside an edit cycle.
    if (! editing || (filter != nullptr && ! isCompleteStruct (filter)))
        return false;

    // Only archives this plug-in (or a version it reads) wrote.
    const auto* archiving = hostInstance.archivingControllerInterface;
    // The archive's ID is asked for before any data is read, so an unknown format never reaches
    // the specialisation.
    const char* archiveID = archiving->getDocumentArchiveID (hostInstance.archivingControllerHostRef, archive);
    if (archiveID == nullptr)
        return false;

    // The current ID is compared first, then the compatible ones until one matches. With a current
    // ID "v3" and compatible "v1" and "v2", an archive "v2" is accepted at i = 1 and "v4" is
    // refused. The comparison is exact, including case.
    bool known = std::strcmp (archiveID, factory.documentArchiveID) == 0;
    for (ARASize i = 0; ! known && i < factory.compatibleDocumentArchiveIDsCount; ++i)
        known = std::strcmp (archiveID, factory.compatibleDocumentArchiveIDs[i]) == 0;
    if (! known)
        return false;

    ARAInputStream input (*this, archive);
    const RestoreObjectsFilter covered (*this, filter);
    // Unlike storing, the result is the hook's own answer; the state of the input stream is not
    // consulted afterwards.
    return specialisation->doRestoreObjectsFromStream (input, &covered);
}

void ARADocumentController::updateDocumentProperties (const ARADocumentProperties* properties)
{
    if (! editing || ! isCompleteStruct (properties))
        return;

    // The new name is converted once and handed to willUpdateDocumentProperties while the document
    // still has the old one, so a listener can compare the two. The other property updates keep
    // this order too.
    const auto name = optionalString (properties->name);
    document->listeners.call ([this, &name] (ARADocumentListener& l) { l.willUpdateDocumentProperties (document, name); });
    document->name = name;
    document->listeners.call ([this] (ARADocumentListener& l) { l.didUpdateDocumentProperties (document); });
}

//==============================================================================
// Musical contexts
ARAMusicalContextRef ARADocumentController::createMusicalContext (ARAMusicalContextHostRef hostRef,
                                                                  const ARAMusicalContextProperties* properties)
{
    // Conversion comes before the hook, so bad properties create nothing. The order afterwards
    // matters as well: properties, document list, ref lookup, then the listeners, who thus see a
    // complete and resolvable object. The other create methods follow the same pattern.
    MusicalContextProperties converted;
    if (! editing || ! convertContext (properties, converted))
        return nullptr;

    auto* context = specialisation->doCreateMusicalContext (document, hostRef);
    if (context == nullptr)
        return nullptr;

    context->properties = std::move (converted);
    document->musicalContexts.push_back (context);
    enter (context, Kind::musicalContext);
    document->listeners.call ([this, context] (ARADocumentListener& l)
                              { l.didAddMusicalContextToDocument (document, context); });
    return toRef (context);
}

// An unresolved ref, a closed cycle or unusable properties leave the context as it was, and no
// listener is called. Properties are replaced as a whole: a name missing from the struct clears
// the old one.
void ARADocumentController::updateMusicalContextProperties (ARAMusicalContextRef ref,
                                                            const ARAMusicalContextProperties* properties)
{
    auto* context = getMusicalContext (ref);
    MusicalContextProperties converted;
    if (! editing || context == nullptr || ! convertContext (properties, converted))
        return;

    // Listeners receive the converted values by reference before they are moved into the context;
    // after the move that local must not be read.
    context->listeners.call ([context, &converted] (ARAMusicalContextListener& l)
                             { l.willUpdateMusicalContextProperties (context, converted); });
    context->properties = std::move (converted);
    context->listeners.call ([context] (ARAMusicalContextListener& l) { l.didUpdateMusicalContextProperties (context); });
}

// The model stores no musical content, so nothing changes here; listeners are told which scopes
// are affected and can fetch what they need.
void ARADocumentController::updateMusicalContextContent (ARAMusicalContextRef ref, ARAContentUpdateFlags flags)
{
    auto* context = getMusicalContext (ref);
    if (! editing || context == nullptr)
        return;

    context->listeners.call ([context, flags] (ARAMusicalContextListener& l)
                             { l.didUpdateMusicalContextContent (context, ARAContentUpdateScopes (flags)); });
}

// Refused while a region sequence still belongs to the context, since the sequence would be left
// with a dangling pointer. The host has to destroy or move the dependants first.
void ARADocumentController::destroyMusicalContext (ARAMusicalContextRef ref)
{
    auto* context = getMusicalContext (ref);
    if (! editing || context == nullptr || ! context->regionSequences.empty())
        return;

    // A region that still names the context keeps it alive too.
    for (auto* source : document->audioSources)
        for (auto* modification : source->audioModifications)
            for (auto* region : modification->playbackRegions)
                if (region->properties.musicalContext == context)
                    return;

    deleteContext (context);
}

// Shared by the destroy call and the destructor, which is why it checks no edit cycle. Both groups
// of listeners are told while the context is still linked and resolvable; the unlinking and the
// delete follow.
void ARADocumentController::deleteContext (ARAMusicalContext* context)
{
    document->listeners.call ([this, context] (ARADocumentListener& l)
                              { l.willRemoveMusicalContextFromDocument (document, context); });
    context->listeners.call ([context] (ARAMusicalContextListener& l) { l.willDestroyMusicalContext (context); });
    erase (document->musicalContexts, context);
    leave (context);
    delete context;
}

//==============================================================================
// Region sequences
bool ARADocumentController::convert (const ARARegionSequenceProperties* in, RegionSequenceProperties& out) const
{
    // A sequence must have a context: a null or unknown ref fails the conversion. Other code
    // relies on this, as createRegionSequence uses the context pointer without checking it.
    if (! isCompleteStruct (in))
        return false;

    auto* context = getMusicalContext (in->musicalContextRef);
    if (context == nullptr)
        return false;

    out.name = optionalString (in->name);
    out.orderIndex = in->orderIndex;
    out.musicalContext = context;
    out.color = optionalColor (in->color);
    return true;
}

// Links the sequence in two places, the document's list and its context's list. Both links must be
// undone on deletion, and the context's list is what keeps destroyMusicalContext from removing a
// context in use.
ARARegionSequenceRef ARADocumentController::createRegionSequence (ARARegionSequenceHostRef hostRef,
                                                                  const ARARegionSequenceProperties* properties)
{
    RegionSequenceProperties converted;
    if (! editing || ! convert (properties, converted))
        return nullptr;

    auto* sequence = specialisation->doCreateRegionSequence (document, hostRef);
    if (sequence == nullptr)
        return nullptr;

    sequence->properties = std::move (converted);
    document->regionSequences.push_back (sequence);
    sequence->properties.musicalContext->regionSequences.push_back (sequence);
    enter (sequence, Kind::regionSequence);
    document->listeners.call ([this, sequence] (ARADocumentListener& l)
                              { l.didAddRegionSequenceToDocument (document, sequence); });
    return toRef (sequence);
}

void ARADocumentController::updateRegionSequenceProperties (ARARegionSequenceRef ref,
                                                            const ARARegionSequenceProperties* properties)
{
    auto* sequence = getRegionSequence (ref);
    RegionSequenceProperties converted;
    if (! editing || sequence == nullptr || ! convert (properties, converted))
        return;

    sequence->listeners.call ([sequence, &converted] (ARARegionSequenceListener& l)
                              { l.willUpdateRegionSequenceProperties (sequence, converted); });

    // This has to happen before the properties are overwritten, because the old context is known
    // only from them. The sequence goes to the end of the new context's list; if the context stays
    // the same, its place is kept.
    if (converted.musicalContext != sequence->properties.musicalContext)
    {
        erase (sequence->properties.musicalContext->regionSequences, sequence);
        converted.musicalContext->regionSequences.push_back (sequence);
    }

    sequence->properties = std::move (converted);
    sequence->listeners.call ([sequence] (ARARegionSequenceListener& l) { l.didUpdateRegionSequenceProperties (sequence); });
}

void ARADocumentController::destroyRegionSequence (ARARegionSequenceRef ref)
{
    auto* sequence = getRegionSequence (ref);
    // Regions hold a pointer to their sequence, so a sequence that still has regions is not
    // destroyed.
    if (! editing || sequence == nullptr || ! sequence->playbackRegions.empty())
        return;

    deleteSequence (sequence);
}

void ARADocumentController::deleteSequence (ARARegionSequence* sequence)
{
    document->listeners.call ([this, sequence] (ARADocumentListener& l)
                              { l.willRemoveRegionSequenceFromDocument (document, sequence); });
    sequence->listeners.call ([sequence] (ARARegionSequenceListener& l) { l.willDestroyRegionSequence (sequence); });

    // Renderers and views keep their own lists of sequences, both selected and hidden ones; each
    // must forget the pointer before the object is deleted.
    for (auto* renderer : editorRenderers)
        erase (renderer->regionSequences, sequence);
    for (auto* view : editorViews)
    {
        erase (view->selection.regionSequences, sequence);
        erase (view->hidden, sequence);
    }

    if (sequence->properties.musicalContext != nullptr)
        erase (sequence->properties.musicalContext->regionSequences, sequence);
    erase (document->regionSequences, sequence);
    leave (sequence);
    delete sequence;
}

//==============================================================================
// Audio sources
ARAAudioSourceRef ARADocumentController::createAudioSource (ARAAudioSourceHostRef hostRef,
                                                            const ARAAudioSourceProperties* properties)
{
    AudioSourceProperties converted;
    if (! editing || ! convertSource (properties, converted))
        return nullptr;

    auto* source = specialisation->doCreateAudioSource (document, hostRef);
    if (source == nullptr)
        return nullptr;

    source->properties = std::move (converted);
    document->audioSources.push_back (source);
    enter (source, Kind::audioSource);
    document->listeners.call ([this, source] (ARADocumentListener& l) { l.didAddAudioSourceToDocument (document, source); });
    return toRef (source);
}

void ARADocumentController::updateAudioSourceProperties (ARAAudioSourceRef ref,
                                                         const ARAAudioSourceProperties* properties)
{
    // Resolved before the checks, but a null source is caught before it is used: the conditions
    // run from left to right and the conversion comes last.
    auto* source = getAudioSource (ref);
    AudioSourceProperties converted;
    if (! editing || source == nullptr || ! convertSource (properties, converted))
        return;

    // The format may change only while the plug-in cannot read the samples: a
    // reader in the middle of a read would otherwise see two formats.
    const auto& current = source->properties;
    // Name, persistent ID and the 64-bit hint are left out of the comparison, so they can change
    // while samples are accessible. Going from 44100 to 48000 Hz with access enabled drops the
    // whole update, including a new name sent with it.
    const bool formatChanges = converted.sampleCount != current.sampleCount
                               || converted.sampleRate != current.sampleRate
                               || converted.channelCount != current.channelCount;
    if (formatChanges && source->sampleAccessEnabled)
        return;

    source->listeners.call ([source, &converted] (ARAAudioSourceListener& l)
                            { l.willUpdateAudioSourceProperties (source, converted); });
    source->properties = std::move (converted);
    source->listeners.call ([source] (ARAAudioSourceListener& l) { l.didUpdateAudioSourceProperties (source); });
}

void ARADocumentController::updateAudioSourceContent (ARAAudioSourceRef ref, ARAContentUpdateFlags flags)
{
    auto* source = getAudioSource (ref);
    if (! editing || source == nullptr)
        return;

    // The flags are passed to the listeners in a scopes object; the source's properties and its
    // sample access stay as they are.
    source->listeners.call ([source, flags] (ARAAudioSourceListener& l)
                            { l.didUpdateAudioSourceContent (source, ARAContentUpdateScopes (flags)); });
}

// Needs no edit cycle, unlike the property updates. Asking for the state the source already has
// does nothing, so listeners see real switches only.
void ARADocumentController::enableAudioSourceSamplesAccess (ARAAudioSourceRef ref, bool enable)
{
    auto* source = getAudioSource (ref);
    if (source == nullptr || source->sampleAccessEnabled == enable)
        return;

    // The flag changes between the two calls. When access is being withdrawn, listeners thus get
    // the chance to stop reading while it is still enabled, and the second call confirms the new
    // state.
    source->listeners.call ([source, enable] (ARAAudioSourceListener& l)
                            { l.willEnableAudioSourceSamplesAccess (source, enable); });
    source->sampleAccessEnabled = enable;
    source->listeners.call ([source, enable] (ARAAudioSourceListener& l)
                            { l.didEnableAudioSourceSamplesAccess (source, enable); });
}

void ARADocumentController::destroyAudioSource (ARAAudioSourceRef ref)
{
    auto* source = getAudioSource (ref);
    // Modifications point back to their source, so they have to be destroyed first.
    if (! editing || source == nullptr || ! source->audioModifications.empty())
        return;

    deleteSource (source);
}

// Notifies, unlinks, unregisters and deletes, in that order. It expects a source without
// modifications; both the destroy call and the destructor make sure of that.
void ARADocumentController::deleteSource (ARAAudioSource* source)
{
    document->listeners.call ([this, source] (ARADocumentListener& l)
                              { l.willRemoveAudioSourceFromDocument (document, source); });
    source->listeners.call ([source] (ARAAudioSourceListener& l) { l.willDestroyAudioSource (source); });
    erase (document->audioSources, source);
    leave (source);
    delete source;
}

//==============================================================================
// Audio modifications
ARAAudioModificationRef ARADocumentController::createAudioModification (
    ARAAudioSourceRef sourceRef, ARAAudioModificationHostRef hostRef, const ARAAudioModificationProperties* properties,
    const ARAAudioModification* clonedFrom)
{
    // The modification belongs to exactly this source for its whole life; no method here moves it
    // to another.
    auto* source = getAudioSource (sourceRef);
    AudioModificationProperties converted;
    if (! editing || source == nullptr || ! convertModification (properties, converted))
        return nullptr;

    // clonedFrom is only handed to the hook. The new object's name and persistent ID come from the
    // host's properties, in a clone as well.
    auto* modification = specialisation->doCreateAudioModification (source, hostRef, clonedFrom);
    if (modification == nullptr)
        return nullptr;

    modification->properties = std::move (converted);
    source->audioModifications.push_back (modification);
    enter (modification, Kind::audioModification);
    // The source's listeners are told, not the document's, because a modification is a child of
    // its source.
    source->listeners.call ([source, modification] (ARAAudioSourceListener& l)
                            { l.didAddAudioModificationToAudioSource (source, modification); });
    return toRef (modification);
}

ARAAudioModificationRef ARADocumentController::cloneAudioModification (
    ARAAudioModificationRef sourceModificationRef, ARAAudioModificationHostRef hostRef,
    const ARAAudioModificationProperties* properties)
{
    // The clone is placed under the same source as the original. The edit cycle and the properties
    // are checked by createAudioModification, so only the original ref needs a check here.
    const auto* original = getAudioModification (sourceModificationRef);
    if (original == nullptr)
        return nullptr;

    return createAudioModification (toRef (original->audioSource), hostRef, properties, original);
}

void ARADocumentController::updateAudioModificationProperties (ARAAudioModificationRef ref,
                                                               const ARAAudioModificationProperties* properties)
{
    auto* modification = getAudioModification (ref);
    AudioModificationProperties converted;
    if (! editing || modification == nullptr || ! convertModification (properties, converted))
        return;

    modification->listeners.call ([modification, &converted] (ARAAudioModificationListener& l)
                                  { l.willUpdateAudioModificationProperties (modification, converted); });
    modification->properties = std::move (converted);
    modification->listeners.call ([modification] (ARAAudioModificationListener& l)
                                  { l.didUpdateAudioModificationProperties (modification); });
}

void ARADocumentController::destroyAudioModification (ARAAudioModificationRef ref)
{
    auto* modification = getAudioModification (ref);
    // Playback regions point to their modification, so one that still has regions is kept.
    if (! editing || modification == nullptr || ! modification->playbackRegions.empty())
        return;

    deleteModification (modification);
}

void ARADocumentController::deleteModification (ARAAudioModification* modification)
{
    // The parent pointer is copied first because it is needed again for unlinking. The source's
    // listeners hear of the removal before the modification's own listeners hear of its end.
    auto* source = modification->audioSource;
    source->listeners.call ([source, modification] (ARAAudioSourceListener& l)
                            { l.willRemoveAudioModificationFromAudioSource (source, modification); });
    modification->listeners.call ([modification] (ARAAudioModificationListener& l)
                                  { l.willDestroyAudioModification (modification); });
    erase (source->audioModifications, modification);
    leave (modification);
    delete modification;
}

//==============================================================================
// Playback regions
bool ARADocumentController::convert (const ARAPlaybackRegionProperties* in, PlaybackRegionProperties& out) const
{
    if (! isCompleteStruct (in))
        return false;

    // One NaN or infinite time rejects the whole struct. Negative values pass this test; only
    // finiteness is checked.
    if (! (finite (in->startInModificationTime) && finite (in->durationInModificationTime)
           && finite (in->startInPlaybackTime) && finite (in->durationInPlaybackTime)))
        return false;

    auto* sequence = getRegionSequence (in->regionSequenceRef);
    // A missing sequence is allowed, an unknown one is not: a null ref gives a region without a
    // sequence, while a non-null ref that does not resolve fails the conversion. The context below
    // is treated the same way.
    if (in->regionSequenceRef != nullptr && sequence == nullptr)
        return false;

    auto* context = getMusicalContext (in->musicalContextRef);
    if (in->musicalContextRef != nullptr && context == nullptr)
        return false;

    out.transformationFlags = in->transformationFlags;
    out.startInModificationTime = in->startInModificationTime;
    out.durationInModificationTime = in->durationInModificationTime;
    out.startInPlaybackTime = in->startInPlaybackTime;
    out.durationInPlaybackTime = in->durationInPlaybackTime;
    out.musicalContext = context;
    out.regionSequence = sequence;
    out.name = optionalString (in->name);
    out.color = optionalColor (in->color);
    return true;
}

// The join sets the region's pointer and the sequence's list together, then notifies, so a
// listener finds both sides in agreement. With a null sequence the region stays outside any.
void ARADocumentController::addRegionToSequence (ARAPlaybackRegion& region, ARARegionSequence* sequence)
{
    if (sequence == nullptr)
        return;

    region.properties.regionSequence = sequence;
    sequence->playbackRegions.push_back (&region);
    sequence->listeners.call ([sequence, &region] (ARARegionSequenceListener& l)
                              { l.didAddPlaybackRegionToRegionSequence (sequence, &region); });
}

void ARADocumentController::removeRegionFromSequence (ARAPlaybackRegion& region)
{
    auto* sequence = region.properties.regionSequence;
    if (sequence == nullptr)
        return;

    // The reverse order of joining: listeners are told while the region is still a member, then
    // both sides of the link are cleared.
    sequence->listeners.call ([sequence, &region] (ARARegionSequenceListener& l)
                              { l.willRemovePlaybackRegionFromRegionSequence (sequence, &region); });
    erase (sequence->playbackRegions, &region);
    region.properties.regionSequence = nullptr;
}

ARAPlaybackRegionRef ARADocumentController::createPlaybackRegion (ARAAudioModificationRef modificationRef,
                                                                  ARAPlaybackRegionHostRef hostRef,
                                                                  const ARAPlaybackRegionProperties* properties)
{
    auto* modification = getAudioModification (modificationRef);
    PlaybackRegionProperties converted;
    if (! editing || modification == nullptr || ! convert (properties, converted))
        return nullptr;

    auto* region = specialisation->doCreatePlaybackRegion (modification, hostRef);
    if (region == nullptr)
        return nullptr;

    auto* sequence = converted.regionSequence;
    // The region must not claim a sequence whose list does not contain it yet. Listeners of the
    // modification therefore first see it without a sequence; addRegionToSequence then sets the
    // pointer and the list entry in one go.
    converted.regionSequence = nullptr; // joined below
    region->properties = std::move (converted);
    modification->playbackRegions.push_back (region);
    enter (region, Kind::playbackRegion);
    modification->listeners.call ([modification, region] (ARAAudioModificationListener& l)
                                  { l.didAddPlaybackRegionToAudioModification (modification, region); });
    addRegionToSequence (*region, sequence);
    return toRef (region);
}

// Changes the properties and, if needed, moves the region between sequences. Listeners get the
// wanted sequence in converted first, then the leave and join calls of the two sequences, and last
// the confirmation.
void ARADocumentController::updatePlaybackRegionProperties (ARAPlaybackRegionRef ref,
                                                            const ARAPlaybackRegionProperties* properties)
{
    auto* region = getPlaybackRegion (ref);
    PlaybackRegionProperties converted;
    if (! editing || region == nullptr || ! convert (properties, converted))
        return;

    region->listeners.call ([region, &converted] (ARAPlaybackRegionListener& l)
                            { l.willUpdatePlaybackRegionProperties (region, converted); });

    auto* newSequence = converted.regionSequence;
    // Also true when either side is null, so a region can enter a sequence from none or leave its
    // sequence for none.
    const bool moves = newSequence != region->properties.regionSequence;
    if (moves)
        removeRegionFromSequence (*region);

    // Takes over the current link, not the requested one: null after a removal, or the unchanged
    // sequence if the region stays. A move from A to B thus writes the new times with no sequence
    // set, and the join below then puts in B.
    converted.regionSequence = region->properties.regionSequence;
    region->properties = std::move (converted);

    if (moves)
        addRegionToSequence (*region, newSequence);

    region->listeners.call ([region] (ARAPlaybackRegionListener& l) { l.didUpdatePlaybackRegionProperties (region); });
}

void ARADocumentController::destroyPlaybackRegion (ARAPlaybackRegionRef ref)
{
    auto* region = getPlaybackRegion (ref);
    if (! editing || region == nullptr)
        return;

    deleteRegion (region);
}

// Removes every pointer to the region before deleting it: its sequence, the renderers, the views'
// selections, its modification and the ref lookup. Any new place that stores region pointers needs
// its entry here.
void ARADocumentController::deleteRegion (ARAPlaybackRegion* region)
{
    // The sequence is left first, while the region still has its modification and properties, so
    // the sequence's listeners can query it fully. In willDestroyPlaybackRegion the sequence
    // pointer is already null.
    removeRegionFromSequence (*region);

    auto* modification = region->audioModification;
    modification->listeners.call ([modification, region] (ARAAudioModificationListener& l)
                                  { l.willRemovePlaybackRegionFromAudioModification (modification, region); });
    region->listeners.call ([region] (ARAPlaybackRegionListener& l) { l.willDestroyPlaybackRegion (region); });

    for (auto* renderer : playbackRenderers)
        erase (renderer->playbackRegions, region);
    for (auto* renderer : editorRenderers)
        erase (renderer->playbackRegions, region);
    for (auto* view : editorViews)
        erase (view->selection.playbackRegions, region);

    erase (modification->playbackRegions, region);
    leave (region);
    delete region;
}

//==============================================================================
// The C table: each entry checks its controller ref and keeps exceptions on
// this side of the boundary.
template <typename Result, typename Body>
Result ARADocumentController::guarded (ARADocumentControllerRef ref, Result failure, Body&& body) noexcept
{
    // A C caller cannot handle a C++ exception, and as the function is noexcept, one that escaped
    // would end the process. The body's steps up to the throw are not rolled back.
    try
    {
        if (auto* controller = controllerFor (ref))
            return body (*controller);
    }
    catch (...)
    {
    }

    // Reached for an unknown controller and for an exception alike; the host cannot tell the two
    // apart. It gets null for a create call and kARAFalse for an archive call.
    return failure;
}

// Returns one static table for all controllers; each call finds its object through the ref.
// Entries are matched to the struct's members by position, so they must stay in the declared
// order. The outer lambdas capture nothing, which is what lets them convert to C function
// pointers.
const ARADocumentControllerInterface* ARADocumentController::getInterface()
{
    using C = ARADocumentController;
    using Ref = ARADocumentControllerRef;

    // A void entry runs through guarded with a dummy result.
    static const ARADocumentControllerInterface table {
        sizeof (ARADocumentControllerInterface),

        [] (Ref ref)
        {
            // Destroying the same controller a second time does nothing, because the destructor
            // has removed it from the registry. controllerFor has released the registry mutex by
            // now, so the destructor can lock it again.
            if (auto* controller = controllerFor (ref))
            {
                try
                {
                    delete controller;
                }
                catch (...)
                {
                }
            }
        },

        [] (Ref ref) { guarded (ref, 0, [] (C& c) { c.beginEditing(); return 0; }); },
        [] (Ref ref) { guarded (ref, 0, [] (C& c) { c.endEditing(); return 0; }); },
        [] (Ref ref) { guarded (ref, 0, [] (C& c) { c.notifyModelUpdates(); return 0; }); },

        [] (Ref ref, ARAArchiveReaderHostRef archive, const ARARestoreObjectsFilter* filter) -> ARABool
        {
            // The bool is mapped to the ARA constants explicitly, which gives the body the same
            // kind of value as the failure argument.
            return guarded (ref, kARAFalse, [&] (C& c) { return c.restoreObjectsFromArchive (archive, filter) ? kARATrue : kARAFalse; });
        },
        [] (Ref ref, ARAArchiveWriterHostRef archive, const ARAStoreObjectsFilter* filter) -> ARABool
        {
            return guarded (ref, kARAFalse, [&] (C& c) { return c.storeObjectsToArchive (archive, filter) ? kARATrue : kARAFalse; });
        },
        [] (Ref ref, const ARADocumentProperties* properties)
        { guarded (ref, 0, [&] (C& c) { c.updateDocumentProperties (properties); return 0; }); },

        [] (Ref ref, ARAMusicalContextHostRef hostRef, const ARAMusicalContextProperties* properties)
        {
            // An empty ref serves as the failure value, so the host sees null whether the
            // controller was unknown, the properties were refused or the hook threw.
            return guarded (ref, ARAMusicalContextRef {}, [&] (C& c) { return c.createMusicalContext (hostRef, properties); });
        },
        [] (Ref ref, ARAMusicalContextRef object, const ARAMusicalContextProperties* properties)
        { guarded (ref, 0, [&] (C& c) { c.updateMusicalContextProperties (object, properties); return 0; }); },
        [] (Ref ref, ARAMusicalContextRef object, const ARAContentTimeRange*, ARAContentUpdateFlags flags)
        { guarded (ref, 0, [&] (C& c) { c.updateMusicalContextContent (object, flags); return 0; }); },
        [] (Ref ref, ARAMusicalContextRef object)
        { guarded (ref, 0, [&] (C& c) { c.destroyMusicalContext (object); return 0; }); },

        [] (Ref ref, ARARegionSequenceHostRef hostRef, const ARARegionSequenceProperties* properties)
        {
            return guarded (ref, ARARegionSequenceRef {}, [&] (C& c) { return c.createRegionSequence (hostRef, properties); });
        },
        [] (Ref ref, ARARegionSequenceRef object, const ARARegionSequenceProperties* properties)
        { guarded (ref, 0, [&] (C& c) { c.updateRegionSequenceProperties (object, properties); return 0; }); },
        [] (Ref ref, ARARegionSequenceRef object)
        { guarded (ref, 0, [&] (C& c) { c.destroyRegionSequence (object); return 0; }); },

        [] (Ref ref, ARAAudioSourceHostRef hostRef, const ARAAudioSourceProperties* properties)
        {
            return guarded (ref, ARAAudioSourceRef {}, [&] (C& c) { return c.createAudioSource (hostRef, properties); });
        },
        [] (Ref ref, ARAAudioSourceRef object, const ARAAudioSourceProperties* properties)
        { guarded (ref, 0, [&] (C& c) { c.updateAudioSourceProperties (object, properties); return 0; }); },
        [] (Ref ref, ARAAudioSourceRef object, const ARAContentTimeRange*, ARAContentUpdateFlags flags)
        { guarded (ref, 0, [&] (C& c) { c.updateAudioSourceContent (object, flags); return 0; }); },
        [] (Ref ref, ARAAudioSourceRef object, ARABool enable)
        { guarded (ref, 0, [&] (C& c) { c.enableAudioSourceSamplesAccess (object, enable != kARAFalse); return 0; }); },
        [] (Ref ref, ARAAudioSourceRef object)
        { guarded (ref, 0, [&] (C& c) { c.destroyAudioSource (object); return 0; }); },

        [] (Ref ref, ARAAudioSourceRef source, ARAAudioModificationHostRef hostRef,
            const ARAAudioModificationProperties* properties)
        {
            // The null last argument marks a new modification, as opposed to the clone entry
            // below. The result is the ref the host must use in later calls.
            return guarded (ref, ARAAudioModificationRef {},
                            [&] (C& c) { return c.createAudioModification (source, hostRef, properties, nullptr); });
        },
        [] (Ref ref, ARAAudioModificationRef original, ARAAudioModificationHostRef hostRef,
            const ARAAudioModificationProperties* properties)
        {
            return guarded (ref, ARAAudioModificationRef {},
                            [&] (C& c) { return c.cloneAudioModification (original, hostRef, properties); });
        },
        [] (Ref ref, ARAAudioModificationRef object, const ARAAudioModificationProperties* properties)
        { guarded (ref, 0, [&] (C& c) { c.updateAudioModificationProperties (object, properties); return 0; }); },
        [] (Ref ref, ARAAudioModificationRef object)
        { guarded (ref, 0, [&] (C& c) { c.destroyAudioModification (object); return 0; }); },

        [] (Ref ref, ARAAudioModificationRef modification, ARAPlaybackRegionHostRef hostRef,
            const ARAPlaybackRegionProperties* properties)
        {
            // The body captures by reference, which is fine because guarded runs it before this
            // entry returns and does not store it.
            return guarded (ref, ARAPlaybackRegionRef {},
                            [&] (C& c) { return c.createPlaybackRegion (modification, hostRef, properties); });
        },
        [] (Ref ref, ARAPlaybackRegionRef object, const ARAPlaybackRegionProperties* properties)
        { guarded (ref, 0, [&] (C& c) { c.updatePlaybackRegionProperties (object, properties); return 0; }); },
        [] (Ref ref, ARAPlaybackRegionRef object)
        { guarded (ref, 0, [&] (C& c) { c.destroyPlaybackRegion (object); return 0; }); },
    };

    return &table;
}
} // namespace ara
