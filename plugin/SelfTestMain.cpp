// The plug-in edition's self-test program: the plug-in's processor and its
// editor in a window of their own, with no host. A host never gives the
// plug-in options, so the program hands over its own command line; the editor
// then takes its self-test branch under "--unit-tests" and runs the plug-in's
// suite with the runner's JUnit report, crash handler and auto-close, as the
// application does with its own.
//
//   OrlekGainwrightPluginSelfTest --unit-tests [--test-auto-close] [--test-junit-path=PATH] ...
#include "app/PluginCommandLine.h"
#include "app/PluginEdition.h"
#include "processor/LoudnessAudioProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace
{
class PluginSelfTestApplication : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Orlek Gainwright plug-in self-test"; }
    const juce::String getApplicationVersion() override { return "6.1.6"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override
    {
        // The plug-in edition from before the first processor exists, as the
        // plug-in's own entries mark it.
        PluginEdition::set (PluginEdition::plugin);
        PluginCommandLine::setPluginSelfTestArguments (getCommandLineParameterArray());

        processor = std::make_unique<LoudnessAudioProcessor> (PluginAudioProcessor::productIdentifier);
        editor.reset (processor->createEditorIfNeeded());

        window = std::make_unique<juce::DocumentWindow> (getApplicationName(), juce::Colours::black, 0);
        window->setContentNonOwned (editor.get(), true);
        window->setVisible (true);
    }

    void shutdown() override
    {
        window.reset();
        editor.reset();
        processor.reset();
    }

private:
    std::unique_ptr<LoudnessAudioProcessor> processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<juce::DocumentWindow> window;
};
} // namespace

START_JUCE_APPLICATION (PluginSelfTestApplication)
