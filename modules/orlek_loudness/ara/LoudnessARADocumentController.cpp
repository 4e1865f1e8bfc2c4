/*
 * Builds the plug-in's ARA factory, creates the plug-in's own classes for the renderers and model
 * objects the host asks for, and brackets host edits with the edit lock. willBeginEditing takes
 * the write lock and didEndEditing gives it back, so the two must come in pairs. After the
 * release, restored track states are handed out first, then the modifications rebuild, then the
 * tracks.
 */
#include "ara/LoudnessARADocumentController.h"

#include "ara/LoudnessARAAudioModification.h"
#include "ara/LoudnessARAAudioSource.h"
#include "ara/LoudnessARADocument.h"
#include "ara/LoudnessARAPlaybackRegion.h"
#include "ara/LoudnessARARegionSequence.h"
#include "ara/LoudnessARARenderers.h"

#include "ara/ARARenderers.h"

const ara::ARAFactory* createARAFactory()
{
    ara::ARAFactoryConfig config;
    config.highestSupportedApiGeneration = ara::kARAAPIGeneration_2_0_Final;
    config.factoryID = LoudnessARADocumentController::factoryID;
    config.plugInName = LoudnessARADocumentController::plugInName;
    config.manufacturerName = LoudnessARADocumentController::manufacturerName;
    config.informationURL = LoudnessARADocumentController::informationURL;
    config.version = LoudnessARADocumentController::version;
    config.documentArchiveID = LoudnessARADocumentController::documentArchiveID;
    // With no transformation flags set, the host is told that the plug-in offers neither
    // time-stretching nor content-based fades.
    config.supportedPlaybackTransformationFlags = ara::kARAPlaybackTransformationNoChanges;

    return ara::ARADocumentControllerSpecialisation::createARAFactory<LoudnessARADocumentController> (config);
}

const ara::ARAFactory* getARAFactory (std::uint32_t magic, std::int32_t& error)
{
    // Only 0xA1A2F1C7 gets the factory; another value sets error to -10879 and returns null. The
    // caller's error is written on both paths.
    if (magic != araFactoryRequestMagic)
    {
        error = araInvalidPropertyError;
        return nullptr;
    }
    error = 0;
    return createARAFactory();
}

LoudnessARADocumentController::LoudnessARADocumentController (ara::ARADocumentController& controller)
    : ara::ARADocumentControllerSpecialisation (controller)
{
}

LoudnessARADocumentController::~LoudnessARADocumentController() = default;

LoudnessARADocument* LoudnessARADocumentController::getLoudnessDocument() const noexcept
{
    // The unchecked cast relies on doCreateDocument creating nothing but LoudnessARADocument; a
    // null document stays null.
    return static_cast<LoudnessARADocument*> (getDocument());
}

ara::ARAPlaybackRenderer* LoudnessARADocumentController::doCreatePlaybackRenderer()
{
    return new LoudnessARAPlaybackRenderer (&getDocumentController());
}

ara::ARAEditorRenderer* LoudnessARADocumentController::doCreateEditorRenderer()
{
    return new LoudnessARAEditorRenderer (&getDocumentController());
}

ara::ARADocument* LoudnessARADocumentController::doCreateDocument()
{
    return new LoudnessARADocument (&getDocumentController());
}

ara::ARARegionSequence* LoudnessARADocumentController::doCreateRegionSequence (ara::ARADocument* document,
                                                                               ara::ARARegionSequenceHostRef hostRef)
{
    return new LoudnessARARegionSequence (document, hostRef);
}

ara::ARAAudioSource* LoudnessARADocumentController::doCreateAudioSource (ara::ARADocument* document,
                                                                         ara::ARAAudioSourceHostRef hostRef)
{
    return new LoudnessARAAudioSource (document, hostRef);
}

ara::ARAAudioModification* LoudnessARADocumentController::doCreateAudioModification (
    ara::ARAAudioSource* audioSource, ara::ARAAudioModificationHostRef hostRef,
    const ara::ARAAudioModification* optionalModificationToClone)
{
    return new LoudnessARAAudioModification (audioSource, hostRef, optionalModificationToClone);
}

ara::ARAPlaybackRegion* LoudnessARADocumentController::doCreatePlaybackRegion (ara::ARAAudioModification* modification,
                                                                               ara::ARAPlaybackRegionHostRef hostRef)
{
    auto* region = new LoudnessARAPlaybackRegion (modification, hostRef);
    // The region listens to its own model events. It is registered once fully constructed, so no
    // callback from here reaches a half-built object.
    region->addListener (region);
    return region;
}

void LoudnessARADocumentController::willBeginEditing (ara::ARADocument*)
{
    // The lock outlives this function, so a scope guard cannot hold it; didEndEditing has to
    // follow on the same thread, which owns the write lock.
    editLock.enterWrite();
}

void LoudnessARADocumentController::didEndEditing (ara::ARADocument*)
{
    editLock.exitWrite();

    // Comes before the rebuilds so that they start from the restored states, and before the null
    // check, so it is called even without a document.
    applyRestoredRegionSequenceStates();

    auto* document = getLoudnessDocument();
    if (document == nullptr)
        return;

    // Copies: a rebuild may change the lists.
    for (auto* modification : std::vector<LoudnessARAAudioModification*> (document->audioModifications))
        if (modification != nullptr)
            modification->rebuildForEditedSpan();

    // Copied only after the modifications have rebuilt, so changes they made to the track list are
    // included. The copy protects the iteration, not the lifetime of the tracks.
    for (auto* track : std::vector<LoudnessARARegionSequence*> (document->regionSequences))
        if (track != nullptr)
            track->rebuildForEditedPlacement();
}

