// The product's editor: what the processor hands to the host or to the
// standalone window. Under "--unit-tests" its only content is the self-test
// window, which runs the application's suite and owns the runner; otherwise
// it shows the framework's generic editor of the registered parameters until
// the product interface takes its place. It registers itself with the
// processor's live editors, whose refresh commands it receives.
#pragma once

#include "PluginTests/PluginTestGui.h"
#include "capture/LoudnessCaptureFrames.h"
#include "processor/LoudnessAudioProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class LoudnessAudioProcessorEditor : public juce::AudioProcessorEditor,
                                     public LoudnessAudioProcessor::EditorLink
{
public:
    // The self-test window's smallest size.
    static constexpr int minimumTestWidth = 240;
    static constexpr int minimumTestHeight = 120;

    // width and height -1 keep the content's own size.
    explicit LoudnessAudioProcessorEditor (LoudnessAudioProcessor& owner, int width = -1, int height = -1);
    // In self-test mode waits for every queued case first (the test window's destructor).
    ~LoudnessAudioProcessorEditor() override;

    void resized() override;
    void handleCommandMessage (int commandId) override;
    void postCommand (int command) override;

    // Sizes the editor: -1 keeps the current width or height. In self-test mode
    // the editor becomes resizable down to minimumTestWidth x minimumTestHeight.
    void refreshScaleFactor (int width, int height);

    // Capture mode: the frames of the capture views (software renders of the editor).
    bool canCaptureFrames() const override { return captureFrames != nullptr; }
    bool captureFrame() override { return captureFrames != nullptr && captureFrames->render(); }
    juce::Image getCaptureImage (int captureType) override
    {
        return captureFrames != nullptr ? captureFrames->getImage (captureType) : juce::Image();
    }

    // The self-test window; null outside self-test mode.
    PluginTestGui* getTestGui() noexcept { return testGui.get(); }

private:
    juce::Component* getContent() const noexcept;

    LoudnessAudioProcessor& loudnessProcessor;
    std::unique_ptr<PluginTestGui> testGui;
    std::unique_ptr<juce::GenericAudioProcessorEditor> genericEditor;
    std::unique_ptr<LoudnessCaptureFrames> captureFrames;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessAudioProcessorEditor)
};
