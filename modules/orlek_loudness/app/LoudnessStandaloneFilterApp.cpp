/*
 * Fills in the product's part of the standalone start-up: the help text, two handlers that can
 * replace the normal start, and additions to the option and window steps of the base class. A
 * handler returns false to decline; when it returns true, exitCode holds the outcome. Problems
 * with the options come back as text instead. The option and window steps do their own work first
 * and then hand over to the base class, so a parameter reset comes before preset files and the
 * test mode is in place before the general window set-up.
 */
#include "app/LoudnessStandaloneFilterApp.h"

#include "app/PluginCommandLine.h"
#include "capture/LoudnessCapture.h"
#include "processor/LoudnessAudioProcessor.h"
#include "processor/PluginParameterTraits.h"

#include <cstdio>

// Builds one string around two values known at run time, the application name and the default name
// of the parameter dump. The options appear here as plain text, so renaming one in a handler below
// does not change the help, and both places have to be edited together.
juce::String LoudnessStandaloneFilterApp::getPublicCommandLineHelpText()
{
    return getApplicationName()
           + " standalone CLI\n"
             "\n"
             "Usage:\n"
             "  <standalone-app> [--help] [--resetParams] [--loadPreset=<path>] [--savePreset=<path>]\n"
             "  <standalone-app> --capture --inputPath=<file> [capture options] [--<parameter id>=<value> ...]\n"
             "  <standalone-app> --dump-param-traits [--dump-param-traits-path=<path>]\n"
             "\n"
             "Options:\n"
             "  --help               Show this help and exit.\n"
             "  --resetParams        Reset parameters after loading the remembered standalone state.\n"
             "  --loadPreset=<path>  Load a preset/state file before opening the window.\n"
             "  --savePreset=<path>  Save the resulting preset/state file and exit.\n"
             "  --dump-param-traits  Write the parameter list (ids, names with units, ranges, defaults)\n"
             "                       as JSON and exit.\n"
             "  --dump-param-traits-path=<path>\n"
             "                       Where it goes (default: " + juce::String (PluginParameterTraits::defaultFileName) + ").\n"
             "  --test               Open the window with the processor detached from audio.\n"
             "\n"
             "Capture mode: levels a file without the window, then exits (1 on an error).\n"
             "  --capture            Run capture mode (--captureName=<name> also names its videos).\n"
             "  --inputPath=<file>   The input: WAV, AIFF, FLAC, Ogg Vorbis or Opus.\n"
             "  --outputPath=<file>  The leveled audio, 32-bit float WAV as long as the input.\n"
             "  --measurementsPath=<file>\n"
             "                       Loudness per engine block as CSV: n,source,target,output,meter1,meter2.\n"
             "  --novideo            Record no video (--novideo-write: step frames, encode none).\n"
             "  --screenshot         Save the first frame as agents/Gainwright.png.\n"
             "  --normal, --720p, --rda-landscape, --rda-square, --rda-vertical\n"
             "                       The views recorded (normal alone by default).\n"
             "  --capturePreset=<name>\n"
             "                       Apply a built-in preset first.\n"
             "  --nolimiting         Level without the limiter.\n"
             "  --exportPath=<file>, --referencePath=<file>, --sidechainPath=<file>,\n"
             "  --backgroundDir=<folder>, --backgroundFrameCount=<n>\n"
             "                       For the export and reference actions, the sidechain and the\n"
             "                       video background.\n"
             "  --<parameter id>=<value>[,<start>[,<end>]]\n"
             "                       Set a parameter by its id to a plain value in its own unit\n"
             "                       (--targetLoudnessV2=-23 aims at -23 LUFS); with times (seconds\n"
             "                       or h:m:s of the input) from start, ramped until end. The ids,\n"
             "                       units and ranges are in the list --dump-param-traits writes;\n"
             "                       a value outside its range is used at the range's end.\n"
             "  --<action>=<value>[,<start>[,<end>]]\n"
             "                       Special actions: loop, zoom, load, optimize, export,\n"
             "                       startPlayback, terminate, textBubble, sampleRate, autoPanZoom,\n"
             "                       reference, captureView.\n"
             "  An unknown option, or a value or time that is not a number, ends capture mode\n"
             "  with exit code 1 before anything is written.\n"
             "\n"
             "Notes:\n"
             "  --loadPreset and --savePreset use the same file format as the standalone\n"
             "  app's \"Save current state...\" and \"Load a saved state...\" commands.\n";
}

// Handles the parameter dump. The argument list is unused because the options are looked up with
// hasBoolParam and getParam. Returning false means that no dump was requested and leaves exitCode
// untouched.
bool LoudnessStandaloneFilterApp::runStandaloneCommandLineHandler (const juce::ArgumentList&, int& exitCode)
{
    if (! hasBoolParam ("--dump-param-traits"))
        return false;

    // The dump works on a processor made just for it, which is destroyed on return, so the
    // application's own processor is not involved.
    LoudnessAudioProcessor processor (PluginAudioProcessor::productIdentifier);
    // A failed dump still counts as handled: the function returns true and reports the failure
    // through exit code 1.
    exitCode = PluginParameterTraits::dump (processor, processor.getPluginParams(), getParam ("--dump-param-traits-path"))
                   ? 0
                   : 1;
    return true;
}

// Runs capture mode, either through an installed hook or through LoudnessCapture.
bool LoudnessStandaloneFilterApp::runStandaloneCaptureHandler (const juce::ArgumentList& arguments, int& exitCode)
{
    // An installed hook takes over completely: its return value and the exit code it sets are
    // passed on, and the built-in capture does not run after it, even if the hook returns false.
    if (const auto& hook = getCaptureHook())
        return hook (*this, arguments, exitCode);

    // The built-in capture always counts as handled, so an error shows in exitCode and not in the
    // return value.
    exitCode = LoudnessCapture::runCaptureMode (getCommandLineParameterArray());
    return true;
}

// Returns the error text if the processor or its engine cannot be reached, otherwise the result of
// the base class. Both are looked up even without "--resetParams", so a missing engine also keeps
// the base class from applying its options.
juce::String LoudnessStandaloneFilterApp::applyPublicCommandLineOptions (const PublicCommandLineOptions& options)
{
    // The cast gives null both when there is no processor and when it is of another type.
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

// Prepares the test mode if it was requested, then runs the general window set-up in either case.
void LoudnessStandaloneFilterApp::configureStandaloneWindow (const juce::ArgumentList& arguments)
{
    if (isTest())
    {
        // The interface runs without audio reaching the processor; the device keeps running.
        if (auto* holder = getPluginHolder())
        {
            // Playback stops before the input is unmuted, so the unmuted input has no processor to
            // run through.
            holder->stopPlaying();
            holder->getMuteInputValue().setValue (false);
        }

        // The button may be missing, in which case there is nothing to hide.
        if (auto* button = findOptionsButton())
            button->setVisible (false);
    }

    PluginStandaloneFilterApp::configureStandaloneWindow (arguments);
}

// Does nothing and does not call the base class, so a step added to the base version would not run
// for this application.
void LoudnessStandaloneFilterApp::afterShowWindow (const juce::ArgumentList&) {}
