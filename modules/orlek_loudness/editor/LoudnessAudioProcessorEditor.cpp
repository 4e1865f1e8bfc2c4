#include "editor/LoudnessAudioProcessorEditor.h"

#include "LoudnessTest/LoudnessTest.h"
#include "app/PluginCommandLine.h"

LoudnessAudioProcessorEditor::LoudnessAudioProcessorEditor (LoudnessAudioProcessor& owner, int width, int height)
    : juce::AudioProcessorEditor (owner),
      loudnessProcessor (owner)
{
    if (isUnitTests())
    {
        // No OpenGL context: the test window is the whole editor.
        setLookAndFeel (loudnessProcessor.engine.lookAndFeelManagerInUse->getType (1));
        testGui = std::make_unique<PluginTestGui>();
        addAndMakeVisible (*testGui);
        setSize (testGui->getWidth(), testGui->getHeight());
        testGui->start ({ &LoudnessTest::queueAllTests });
    }
    else
    {
        genericEditor = std::make_unique<juce::GenericAudioProcessorEditor> (owner);
        addAndMakeVisible (*genericEditor);
        setSize (genericEditor->getWidth(), genericEditor->getHeight());
    }

    refreshScaleFactor (width, height);

    if (isCapture())
        captureFrames = std::make_unique<LoudnessCaptureFrames> (*this);

    loudnessProcessor.editors.add (this);
}

LoudnessAudioProcessorEditor::~LoudnessAudioProcessorEditor()
{
    loudnessProcessor.editors.remove (this);
    captureFrames.reset();
    testGui.reset();
    genericEditor.reset();
    setLookAndFeel (nullptr);
}

juce::Component* LoudnessAudioProcessorEditor::getContent() const noexcept
{
    return testGui != nullptr ? static_cast<juce::Component*> (testGui.get()) : genericEditor.get();
}

void LoudnessAudioProcessorEditor::resized()
{
    if (auto* content = getContent())
        content->setBounds (getLocalBounds());
}

void LoudnessAudioProcessorEditor::refreshScaleFactor (int width, int height)
{
    if (testGui != nullptr)
    {
        setResizable (true, false);
        setResizeLimits (minimumTestWidth, minimumTestHeight, 32768, 32768);
    }

    setSize (width > 0 ? width : getWidth(), height > 0 ? height : getHeight());
}

void LoudnessAudioProcessorEditor::postCommand (int command)
{
    postCommandMessage (command);
}

void LoudnessAudioProcessorEditor::handleCommandMessage (int commandId)
{
    // The generic editor follows the parameters by itself; what is left is to
    // let the processor post the next command.
    if (commandId == COMMAND_REFRESH_PARAMETERS || commandId == COMMAND_REFRESH_LAYOUT)
    {
        parametersRefreshPending.store (false);
        layoutRefreshPending.store (false);
    }
}
