/*
 * Builds the renderers and the editor view a host asks for, publishes them in one instance struct
 * and forwards audio calls to them. A successful bindToARA comes first: it fills the owning
 * pointers, the struct and the controller pointer that isBoundToARA tests. Prepare, block and
 * release calls then go to whichever renderers exist, playback before editor.
 */
#include "ara/AudioProcessorARAExtension.h"

namespace ara
{
AudioProcessorARAExtension::~AudioProcessorARAExtension() = default;

const ARAPlugInExtensionInstance* AudioProcessorARAExtension::bindToARA (ARADocumentControllerRef controllerRef,
                                                                        ARAPlugInInstanceRoleFlags knownRoles,
                                                                        ARAPlugInInstanceRoleFlags assignedRoles)
{
    // The mask keeps the assigned roles that are not known: known 011 and assigned 110 leave 100,
    // so the bind is refused.
    if (isBoundToARA() || (assignedRoles & ~knownRoles) != 0)
        return nullptr;

    auto* controller = ARADocumentController::fromRef (controllerRef);
    if (controller == nullptr)
        return nullptr;

    // Everything is built in locals first. If a creation call throws, the unique_ptrs free what
    // was already made, the members stay untouched and the instance can still be bound later.
    try
    {
        auto& specialisation = controller->getSpecialisation();
        std::unique_ptr<ARAPlaybackRenderer> playback;
        std::unique_ptr<ARAEditorRenderer> editor;
        std::unique_ptr<ARAEditorView> view;

        if ((assignedRoles & kARAPlaybackRendererRole) != 0)
            playback.reset (specialisation.doCreatePlaybackRenderer());
        if ((assignedRoles & kARAEditorRendererRole) != 0)
            editor.reset (specialisation.doCreateEditorRenderer());
        if ((assignedRoles & kARAEditorViewRole) != 0)
            view.reset (specialisation.doCreateEditorView());

        // Starts zeroed, so a role that was not assigned, or for which no object was made, keeps a
        // null ref and interface.
        ARAPlugInExtensionInstance made {};
        made.structSize = sizeof (ARAPlugInExtensionInstance);
        if (playback != nullptr)
        {
            made.playbackRendererRef = playback->getRef();
            made.playbackRendererInterface = ARAPlaybackRenderer::getInterface();
        }
        if (editor != nullptr)
        {
            made.editorRendererRef = editor->getRef();
            made.editorRendererInterface = ARAEditorRenderer::getInterface();
        }
        if (view != nullptr)
        {
            made.editorViewRef = view->getRef();
            made.editorViewInterface = ARAEditorView::getInterface();
        }

        // Moving a unique_ptr does not move the object it owns, so refs taken from the locals
        // still belong to the same objects.
        playbackRenderer = std::move (playback);
        editorRenderer = std::move (editor);
        editorView = std::move (view);
        instance = made;
        documentController = controller;
    }
    catch (...)
    {
        return nullptr;
    }

    // Runs once all members are set, so an override can already use the getters.
    didBindToARA();
    // Points into this object, so it is valid only as long as the extension lives.
    return &instance;
}

void AudioProcessorARAExtension::prepareToPlayForARA (double sampleRate, int samplesPerBlock, int numChannels,
                                                      juce::AudioProcessor::ProcessingPrecision precision,
                                                      bool alwaysNonRealtime)
{
    if (playbackRenderer != nullptr)
        playbackRenderer->prepareToPlay (sampleRate, samplesPerBlock, numChannels, precision, alwaysNonRealtime);
    if (editorRenderer != nullptr)
        editorRenderer->prepareToPlay (sampleRate, samplesPerBlock, numChannels, precision, alwaysNonRealtime);
}

void AudioProcessorARAExtension::releaseResourcesForARA()
{
    if (playbackRenderer != nullptr)
        playbackRenderer->releaseResources();
    if (editorRenderer != nullptr)
        editorRenderer->releaseResources();
}

bool AudioProcessorARAExtension::processBlockForARA (juce::AudioBuffer<float>& buffer,
                                                     juce::AudioProcessor::Realtime realtime,
                                                     const juce::AudioPlayHead::PositionInfo& position)
{
    // The buffer is left as it came when nothing is bound.
    if (! isBoundToARA())
        return false;

    bool rendered = true;
    if (playbackRenderer != nullptr)
        rendered = playbackRenderer->processBlock (buffer, realtime, position);
    else
        buffer.clear();

    // The call stands before && rendered, so the editor renderer runs even when the playback
    // renderer failed; the other order would skip it.
    if (editorRenderer != nullptr)
        rendered = editorRenderer->processBlock (buffer, realtime, position) && rendered;

    return rendered;
}
} // namespace ara
