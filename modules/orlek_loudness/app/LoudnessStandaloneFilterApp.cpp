#include "app/LoudnessStandaloneFilterApp.h"

#include "app/PluginCommandLine.h"
#include "capture/LoudnessCapture.h"
#include "processor/LoudnessAudioProcessor.h"
#include "processor/PluginParameterTraits.h"

#include <cstdio>

juce::String LoudnessStandaloneFilterApp::getPublicCommandLineHelpText()
{
    return getApplicationName()
           + " standalone CLI\n"
             "\n"
             "Usage:\n"
             "  <standalone-app> [--help] [--resetParams] [--loadPreset=<path>] [--savePreset=<path>]\n"
             "\n"
             "Options:\n"
             "  --help               Show this help and exit.\n"
             "  --resetParams        Reset parameters after loading the remembered standalone state.\n"
             "  --loadPreset=<path>  Load a preset/state file before opening the window.\n"
             "  --savePreset=<path>  Save the resulting preset/state file and exit.\n"
             "\n"
             "Notes:\n"
             "  --loadPreset and --savePreset use the same file format as the standalone\n"
             "  app's \"Save current state...\" and \"Load a saved state...\" commands.\n";
}

bool LoudnessStandaloneFilterApp::runStandaloneCommandLineHandler (const juce::ArgumentList&, int& exitCode)
{
    if (! hasBoolParam ("--dump-param-traits"))
        return false;

    LoudnessAudioProcessor processor (PluginAudioProcessor::productIdentifier);
    exitCode = PluginParameterTraits::dump (processor, processor.getPluginParams(), getParam ("--dump-param-traits-path"))
                   ? 0
                   : 1;
    return true;
}

bool LoudnessStandaloneFilterApp::runStandaloneCaptureHandler (const juce::ArgumentList& arguments, int& exitCode)
{
    if (const auto& hook = getCaptureHook())
        return hook (*this, arguments, exitCode);

    exitCode = LoudnessCapture::runCaptureMode (getCommandLineParameterArray());
    return true;
}

juce::String LoudnessStandaloneFilterApp::applyPublicCommandLineOptions (const PublicCommandLineOptions& options)
{
    auto* processor = dynamic_cast<LoudnessAudioProcessor*> (getStandaloneProcessor());
    if (processor == nullptr)
        return "Failed to access the standalone processor.\n";

    auto* engine = processor->getInterfaces().loudness;
    if (engine == nullptr)
        return "Failed to access the loudness processor.\n";

    // After the remembered state, before any file: the file's values win.
    if (hasBoolParam ("--resetParams"))
        engine->resetParams (true, true, false);

    return PluginStandaloneFilterApp::applyPublicCommandLineOptions (options);
}

void LoudnessStandaloneFilterApp::configureStandaloneWindow (const juce::ArgumentList& arguments)
{
    if (isTest())
    {
        // The interface runs without audio reaching the processor; the device keeps running.
        if (auto* holder = getPluginHolder())
        {
            holder->stopPlaying();
            holder->getMuteInputValue().setValue (false);
        }

        if (auto* button = findOptionsButton())
            button->setVisible (false);
    }

    PluginStandaloneFilterApp::configureStandaloneWindow (arguments);
}

void LoudnessStandaloneFilterApp::afterShowWindow (const juce::ArgumentList&) {}
