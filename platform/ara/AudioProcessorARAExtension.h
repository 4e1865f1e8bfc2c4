// The ARA side of one plug-in instance: a host binds it once to a document
// controller in up to three roles (playback renderer, editor renderer, editor
// view); the instance then owns the renderers and the view the controller's
// specialisation made for it, and hands the host their refs and tables. An
// audio processor derives from it next to juce::AudioProcessor.
//
// Threads: binding and the renderers' preparation on the message thread; the
// block helpers on the audio thread.
#pragma once

#include "ara/ARADocumentController.h"
#include "ara/ARARenderers.h"

#include <memory>

namespace ara
{
class AudioProcessorARAExtension
{
public:
    AudioProcessorARAExtension() = default;
    virtual ~AudioProcessorARAExtension();

    AudioProcessorARAExtension (const AudioProcessorARAExtension&) = delete;
    AudioProcessorARAExtension& operator= (const AudioProcessorARAExtension&) = delete;

    // Binds the instance to a live controller. assignedRoles must lie within
    // knownRoles. Null when the instance is bound already, the controller ref
    // is unknown or the roles do not fit; then nothing changes.
    const ARAPlugInExtensionInstance* bindToARA (ARADocumentControllerRef controllerRef,
                                                 ARAPlugInInstanceRoleFlags knownRoles,
                                                 ARAPlugInInstanceRoleFlags assignedRoles);

    bool isBoundToARA() const noexcept { return documentController != nullptr; }

    // The instance's ARA part as its editor asks for it; never null, bound or not.
    AudioProcessorARAExtension* getARAClientExtensions() noexcept { return this; }
    ARADocumentController* getDocumentController() const noexcept { return documentController; }

    template <typename Renderer = ARAPlaybackRenderer>
    Renderer* getPlaybackRenderer() const noexcept
    {
        return dynamic_cast<Renderer*> (playbackRenderer.get());
    }
    template <typename Renderer = ARAEditorRenderer>
    Renderer* getEditorRenderer() const noexcept
    {
        return dynamic_cast<Renderer*> (editorRenderer.get());
    }
    template <typename View = ARAEditorView>
    View* getEditorView() const noexcept
    {
        return dynamic_cast<View*> (editorView.get());
    }

protected:
    // After a bind succeeded, on the binding thread.
    virtual void didBindToARA() {}

    // Both renderers, when present.
    void prepareToPlayForARA (double sampleRate, int samplesPerBlock, int numChannels,
                              juce::AudioProcessor::ProcessingPrecision precision, bool alwaysNonRealtime);
    void releaseResourcesForARA();

    // The playback renderer's block, then the editor renderer's; false when
    // unbound or a renderer failed.
    bool processBlockForARA (juce::AudioBuffer<float>& buffer, juce::AudioProcessor::Realtime realtime,
                             const juce::AudioPlayHead::PositionInfo& position);

private:
    ARADocumentController* documentController = nullptr;
    std::unique_ptr<ARAPlaybackRenderer> playbackRenderer;
    std::unique_ptr<ARAEditorRenderer> editorRenderer;
    std::unique_ptr<ARAEditorView> editorView;
    ARAPlugInExtensionInstance instance {};
};
} // namespace ara
