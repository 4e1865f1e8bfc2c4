// Teardown orders a host may choose: the whole document destroyed under a
// live, prepared instance, and a clip destroyed while instances still hold it
// in their renderers. Both build their model by hand, bind bare processors
// themselves and render nothing; all on the worker, no lock of their own.
#include "LoudnessTest/LoudnessARATest.h"
#include "LoudnessTest/LoudnessARATestRegionSequenceModel.h"

#include "ara/ARADocumentController.h"
#include "ara/LoudnessARADocument.h"
#include "ara/LoudnessARAPlaybackRegion.h"

#include <memory>

namespace
{
// Picks the document's own list for the mode and returns it by reference, so nothing is copied and
// the result reads the live state at the time of the call. A mode that is neither the track nor
// the clip one falls through to the source list. Without a document the answer is an empty list,
// which lets the same call be used before and after the document is destroyed.
const std::vector<LoudnessARATarget*>& targetsOf (const LoudnessAudioProcessor& processor, ARATargetMode mode)
{
    // Static because the function returns a reference: a plain local would be gone by the time the
    // caller asks for its size.
    static const std::vector<LoudnessARATarget*> none;
    const auto* document = processor.araDocument;
    if (document == nullptr)
        return none;
    return mode == ARA_TARGET_MODE_REGION_SEQUENCE ? document->trackTargets
           : mode == ARA_TARGET_MODE_PLAYBACK_REGION ? document->clipTargets
                                                      : document->sourceTargets;
}

constexpr ARATargetMode levels[] { ARA_TARGET_MODE_REGION_SEQUENCE, ARA_TARGET_MODE_PLAYBACK_REGION,
                                   ARA_TARGET_MODE_AUDIO_SOURCE };
} // namespace

// One processor takes all the roles and gets a source with one clip. The document is then
// destroyed while the processor is still bound and prepared. Afterwards the processor must still
// count as bound, but hold no document, no targets and no attached target, and show its own
// engine.
void LoudnessARATest::runARADocumentDestroyedFirstTest()
{
    constexpr const char* function = "runARADocumentDestroyedFirstTest";

    LoudnessARATestAudioSource hostSource;
    LoudnessARATestModel::openStereoFixture (m_formatManager, hostSource, function);

    // Declared after the instance, so that unwinding takes the document first.
    LoudnessAudioProcessor instance ("OrlekTest");
    // Held by pointer so that the document can be destroyed in the middle of the function, at a
    // chosen step, rather than at the end of the scope.
    auto document = std::make_unique<LoudnessARATestDocument> ("ARA Document Destroyed First Document");
    LoudnessARATestModel::expectController (*document, function);

    // Lives to the end of the scope, so on the normal path it goes after the document it was bound
    // to.
    const LoudnessARATestInstance binding (instance, *document, LoudnessARATestInstance::allRoles);
    LOUDNESS_ARA_TEST_EXPECT (binding.isBound() && instance.araDocument != nullptr,
                              "binding.isBound() && instance.getARADocument() != nullptr", function);

    LoudnessARATestModel::createSourceClipModel (*document, hostSource, "ARA Document Destroyed First",
                                                 "document-destroyed-first");
    LOUDNESS_ARA_TEST_EXPECT (document->playbackRegionRef != nullptr, "document->playbackRegionRef != nullptr",
                              function);

    binding.addToPlaybackRenderer (document->playbackRegionRef);
    // In JUCE, prepareToPlay does not itself store the rate and block size the processor reports,
    // so they are set first, with the same values.
    instance.setRateAndBufferSizeDetails (hostSource.sampleRate, 1024);
    instance.prepareToPlay (hostSource.sampleRate, 1024);

    // One source with one clip on one track gives exactly one target at each level. Without this
    // count the empty lists expected after the teardown would prove nothing, as they might never
    // have been filled.
    for (const auto mode : levels)
        LOUDNESS_ARA_TEST_EXPECT (targetsOf (instance, mode).size() == 1, "instance.getARATargets(mode).size() == 1",
                                  function);

    // The clip leaves the renderer, but the processor is not released: its resources are still
    // prepared when the document goes on the next line.
    binding.removeFromPlaybackRenderer (document->playbackRegionRef);
    document.reset();

    // Being bound and having a document are separate states. The binding stays for the processor's
    // life here, while the document pointer must be cleared, so the two checks expect opposite
    // answers.
    LOUDNESS_ARA_TEST_EXPECT (instance.isBoundToARA(), "instance.isARABound()", function);
    LOUDNESS_ARA_TEST_EXPECT (instance.araDocument == nullptr, "instance.getARADocument() == nullptr", function);
    for (const auto mode : levels)
        LOUDNESS_ARA_TEST_EXPECT (targetsOf (instance, mode).empty(), "instance.getARATargets(mode).empty()",
                                  function);
    LOUDNESS_ARA_TEST_EXPECT (instance.findRenderedARAClip() == nullptr && instance.attachedTarget == nullptr,
                              "instance.findRenderedARAClip() == nullptr && instance.getARATargetAttached() == nullptr",
                              function);
    LOUDNESS_ARA_TEST_EXPECT (instance.showsOwnEngine(), "instance.getLoudness() == &instance.getLoudnessDefault()",
                              function);
    // The pointer is tested before it is followed; once the document is gone the right side is not
    // evaluated and the result is false.
    const bool taskRunning = instance.araDocument != nullptr && instance.araDocument->isEditorTaskThreadRunning();
    LOUDNESS_ARA_TEST_EXPECT (! taskRunning, "! instance.isARATargetTaskRunning()", function);

    // Called last on purpose of the order under test: the release runs with no document behind the
    // processor.
    instance.releaseResources();
}

// Two processors share one document and hold the same clip, one as playback renderer, the other as
// editor renderer and view. A listener records what both renderers hold at the moment the clip's
// going is announced, and the track instance is then prepared again to show that nothing of the
// clip comes back.
void LoudnessARATest::runARAClipDestroyedInRendererTest()
{
    constexpr const char* function = "runARAClipDestroyedInRendererTest";

    LoudnessARATestAudioSource hostSource;
    LoudnessARATestModel::openStereoFixture (m_formatManager, hostSource, function);

    // Both processors are declared before the document and so outlive it; the listener further
    // down is declared after it and is removed while the document still exists.
    LoudnessAudioProcessor trackInstance ("OrlekTest");
    LoudnessAudioProcessor editorInstance ("OrlekTest");
    LoudnessARATestDocument document ("ARA Clip Destroyed In Renderer Document");
    LoudnessARATestModel::expectController (document, function);

    const LoudnessARATestInstance track (trackInstance, document, ara::kARAPlaybackRendererRole);
    // Built only once the track instance is bound, hence the pointer: it stays null otherwise, and
    // the check below tests it before following it.
    std::unique_ptr<LoudnessARATestInstance> editor;
    if (track.isBound())
        editor = std::make_unique<LoudnessARATestInstance> (editorInstance, document,
                                                            ara::kARAEditorRendererRole | ara::kARAEditorViewRole);
    LOUDNESS_ARA_TEST_EXPECT (track.isBound() && editor != nullptr && editor->isBound(),
                              "track.isBound() && editor != nullptr && editor->isBound()", function);

    LoudnessARATestModel::createSourceClipModel (document, hostSource, "ARA Clip Destroyed In Renderer",
                                                 "clip-destroyed-in-renderer");
    LOUDNESS_ARA_TEST_EXPECT (document.playbackRegionRef != nullptr, "document.playbackRegionRef != nullptr", function);

    auto* controller = ara::ARADocumentController::fromRef (document.documentControllerRef);
    // Kept for comparing identity only. It dangles once the host destroys the region, so it must
    // not be used after that edit.
    auto* clip = dynamic_cast<LoudnessARATarget*> (controller->getPlaybackRegion (document.playbackRegionRef));

    track.addToPlaybackRenderer (document.playbackRegionRef);
    editor->addToEditorRenderer (document.playbackRegionRef);

    trackInstance.setRateAndBufferSizeDetails (hostSource.sampleRate, 1024);
    trackInstance.prepareToPlay (hostSource.sampleRate, 1024);
    // The null test comes first because a failed cast would otherwise compare equal to a processor
    // that found no clip.
    LOUDNESS_ARA_TEST_EXPECT (clip != nullptr && trackInstance.findRenderedARAClip() == clip
                                  && trackInstance.attachedTarget == clip,
                              "trackInstance.findRenderedARAClip() == clip && trackInstance.getARATargetAttached() == clip",
                              function);
    trackInstance.releaseResources();

    // The document's listeners hear the clip go only once no renderer holds it.
    struct RenderersWhenGoing : LoudnessARADocumentListener
    {
        LoudnessAudioProcessor& track;
        LoudnessAudioProcessor& editor;
        // Both flags start false, so a callback that never comes fails the check just as one that
        // finds a renderer still holding the clip.
        bool heard = false;
        bool empty = false;

        RenderersWhenGoing (LoudnessAudioProcessor& t, LoudnessAudioProcessor& e) : track (t), editor (e)
        {
            if (track.araDocument != nullptr)
                track.araDocument->addDocumentListener (this);
        }
        ~RenderersWhenGoing() override
        {
            if (track.araDocument != nullptr)
                track.araDocument->removeDocumentListener (this);
        }
        void araPlaybackRegionWillBeDestroyed (LoudnessARAPlaybackRegion*) override
        {
            heard = true;
            // Sampled inside the callback because the order matters: the checks after the edit see
            // the final state and could not tell whether the renderers were emptied before or
            // after the announcement.
            empty = track.getPlaybackRenderer()->getPlaybackRegions().empty()
                    && editor.getEditorRenderer()->getPlaybackRegions().empty();
        }
    } going (trackInstance, editorInstance);

    // The host destroys the clip without taking it out of either renderer first.
    document.interfaceStruct->beginEditing (document.documentControllerRef);
    // Destruction runs from the clip up to the source, each object before the one it depends on,
    // all within one edit. Each ref is nulled once its object is gone, so the document keeps no
    // dead ref.
    document.interfaceStruct->destroyPlaybackRegion (document.documentControllerRef, document.playbackRegionRef);
    document.playbackRegionRef = nullptr;
    document.interfaceStruct->destroyAudioModification (document.documentControllerRef, document.audioModificationRef);
    document.audioModificationRef = nullptr;
    document.interfaceStruct->destroyAudioSource (document.documentControllerRef, document.audioSourceRef);
    document.audioSourceRef = nullptr;
    document.interfaceStruct->endEditing (document.documentControllerRef);

    LOUDNESS_ARA_TEST_EXPECT (going.heard && going.empty, "both renderers empty when the clip's going is heard",
                              function);
    LOUDNESS_ARA_TEST_EXPECT (trackInstance.getPlaybackRenderer()->getPlaybackRegions().empty()
                                  && editorInstance.getEditorRenderer()->getPlaybackRegions().empty(),
                              "trackRenderer->getPlaybackRegions().empty() && editorRenderer->getPlaybackRegions().empty()",
                              function);

    // Asked twice: straight after the edit, and again after a fresh prepareToPlay, which must not
    // attach the destroyed clip once more.
    const auto expectNoClip = [&]
    {
        LOUDNESS_ARA_TEST_EXPECT (trackInstance.findRenderedARAClip() == nullptr
                                      && trackInstance.attachedTarget == nullptr,
                                  "trackInstance.findRenderedARAClip() == nullptr && trackInstance.getARATargetAttached() == nullptr",
                                  function);
    };
    expectNoClip();
    LOUDNESS_ARA_TEST_EXPECT (trackInstance.showsOwnEngine(),
                              "trackInstance.getLoudness() == &trackInstance.getLoudnessDefault()", function);

    trackInstance.prepareToPlay (hostSource.sampleRate, 1024);
    expectNoClip();
    trackInstance.releaseResources();
}
