// The standalone application as a user starts it: the built program run as a
// child process with its own home folder, checked by its output streams, exit
// codes and the files it leaves.
#include "StandaloneProcess.h"

#include "DisplayRequired.h"
#include "processor/LoudnessAudioProcessor.h"
#include "processor/PluginStateFile.h"

#include <gtest/gtest.h>

#include "OutsideBytes.h"
#include "ScopedProcessState.h"

#include <cstdlib>

namespace loudness_standalone_filter_app_test
{
namespace
{
// Compared with the whole of standard output in the help test, so each space and line break
// counts, the last newline included. A change to the application's help text has to be made here
// as well.
const std::string helpText =
    "Orlek Gainwright standalone CLI\n"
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
    "                       Where it goes (default: OrlekGainwright-param-traits.json).\n"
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

// Must differ from the processor's default target, or the state tests could not tell a restored
// state from a fresh one. -16.5 has an exact float representation, so no rounding stands in the
// way of comparing it with EXPECT_EQ after a round trip.
constexpr float changedTarget = -16.5f;

// Gives the absolute path. The expected messages are built with it even where the option named a
// relative file, so the tests also hold the application to printing full paths.
std::string pathOf (const juce::File& file) { return file.getFullPathName().toStdString(); }

// A state file of the product whose target loudness differs from the default.
juce::MemoryBlock changedState()
{
    // A processor of the test's own writes the state, so the file given to the application has the
    // product's real format and no stored fixture has to follow changes to it.
    LoudnessAudioProcessor processor;
    processor.engine.setFloat (FloatParam::targetLoudnessV2, changedTarget);
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    return state;
}

// Reads the target back by restoring the block into a new processor, the reverse of changedState.
// The tests thus compare the value a state leads to and not its bytes, which may differ for other
// reasons.
float targetOf (const juce::MemoryBlock& state)
{
    LoudnessAudioProcessor processor;
    processor.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    return processor.engine.floatValues[FloatParam::targetLoudnessV2];
}

// Asks a new processor and does not repeat the number, so the tests follow a changed default as
// long as it stays different from changedTarget.
float defaultTarget()
{
    LoudnessAudioProcessor processor;
    return processor.engine.floatValues[FloatParam::targetLoudnessV2];
}

// A missing file gives an empty block and no failure here, so a caller that needs the file has to
// check separately that it exists.
juce::MemoryBlock readFile (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    return data;
}

// The entries are read when the object is built, so open the file after the run whose settings are
// wanted. Changed values are written at the latest when the returned object is destroyed.
std::unique_ptr<juce::PropertiesFile> openSettings (const juce::File& file)
{
    return std::make_unique<juce::PropertiesFile> (file, juce::PropertiesFile::Options());
}

// A second of stereo silence, for capture runs.
void writeSilentWav (const juce::File& file)
{
    // 44100 samples at the 44100 Hz given to the writer make exactly one second.
    juce::AudioBuffer<float> silence (2, 44100);
    // A new AudioBuffer does not clear its samples, so without this line the file would hold
    // whatever was in memory.
    silence.clear();
    juce::WavAudioFormat format;
    // The writer takes over the output stream, and its destructor completes the WAV header. The
    // file is therefore whole once this function has returned, which has to be before the
    // application is started.
    const std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (new juce::FileOutputStream (file), 44100.0, 2, 16, {}, 0));
    ASSERT_NE (writer, nullptr);
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (silence, 0, silence.getNumSamples()));
}
} // namespace

// Runs the program with help alone and then with help among options that would each do something
// else, and expects the same output from both.
TEST (LoudnessStandaloneFilterApp, HelpPrintsOnlyTheHelpTextAndTouchesNothing)
{
    // In the second case help is neither first nor last, so its precedence cannot come from its
    // position. Acting on any neighbour would show: the missing preset as an error, the dump and
    // out.state as new files.
    const std::vector<std::vector<std::string>> cases {
        { "--help" },
        { "--resetParams", "--help", "--dump-param-traits", "--loadPreset=missing", "--savePreset=out.state", "--capture" },
    };

    for (const auto& arguments : cases)
    {
        StandaloneProcess app;
        const auto result = app.run (arguments);

        EXPECT_EQ (result.exitCode, 0);
        EXPECT_EQ (result.out, helpText);
        EXPECT_EQ (result.err, "");
        EXPECT_FALSE (app.getSettingsFile().exists());
        // Counts files and folders of any name, so it covers out.state and the default traits file
        // without naming them.
        EXPECT_EQ (app.workingDirectory.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    }
}

// Each case is a whole run that ends without a window. Which check of the error stream applies is
// chosen below from writtenFile, then the case's name, then namedFolder; a case with none of these
// must match errPrefix in full.
TEST (LoudnessStandaloneFilterApp, ParameterTraitsDumpAndCaptureEndTheRun)
{
    struct Case
    {
        // Printed with a failure, and also compared below to pick out the uncreatable folder, so
        // renaming that case means changing the comparison too.
        const char* name;
        std::vector<std::string> arguments;
        const char* writtenFile; // relative to the working directory; null: nothing written
        int exitCode;
        const char* errPrefix;   // followed by the path of writtenFile or of the blocked folder
        const char* namedFolder = nullptr; // the folder the path names, which stays as it was
    };
    // The path option stands before the dump option in one case and after it in others, so the
    // order of the two must not matter.
    const Case cases[] = {
        { "default file", { "--dump-param-traits" }, "OrlekGainwright-param-traits.json", 0, "Wrote parameter traits to file: " },
        { "given path in a new folder", { "--dump-param-traits-path=out/sub/t.json", "--dump-param-traits" }, "out/sub/t.json", 0,
          "Wrote parameter traits to file: " },
        { "uncreatable folder", { "--dump-param-traits", "--dump-param-traits-path=blocker/t.json" }, nullptr, 1,
          "Failed to create parameter trait output directory: " },
        // A folder is never replaced by the file, empty or not.
        { "empty folder", { "--dump-param-traits", "--dump-param-traits-path=empty" }, nullptr, 1,
          "Parameter traits are not written: ", "empty" },
        { "folder with a file", { "--dump-param-traits", "--dump-param-traits-path=full" }, nullptr, 1,
          "Parameter traits are not written: ", "full" },
        // Without video, so that no display is needed to reach the missing input.
        { "capture without an input", { "--capture", "--novideo", "--captureName=x" }, nullptr, 1,
          "Capture needs an input file: --inputPath=<file>\n" },
    };

    for (const auto& c : cases)
    {
        StandaloneProcess app;
        // An ordinary file under the name that one case uses as a folder: blocker/t.json can be
        // written only if blocker is a folder, and it cannot become one while this file is there.
        const auto blocker = app.workingDirectory.getChildFile ("blocker");
        ASSERT_TRUE (blocker.replaceWithText ("a file where a folder is asked for"));
        const auto empty = app.workingDirectory.getChildFile ("empty");
        const auto kept = app.workingDirectory.getChildFile ("full/kept.txt");
        // The order matters: create() also makes the parent folder "full", which has to exist
        // before the text can be written into it.
        ASSERT_TRUE (empty.createDirectory().wasOk() && kept.create().wasOk() && kept.replaceWithText ("kept"));

        const auto result = app.run (c.arguments);

        EXPECT_EQ (result.exitCode, c.exitCode) << c.name;
        EXPECT_EQ (result.out, "") << c.name;

        if (c.writtenFile != nullptr)
        {
            const auto file = app.workingDirectory.getChildFile (c.writtenFile);
            // For the second case the expected text is the prefix, the working directory's full
            // path with /out/sub/t.json, and a newline, with nothing before or after it.
            EXPECT_EQ (result.err, c.errPrefix + pathOf (file) + "\n") << c.name;
            // Parsing gives a void value for missing, empty or broken text, so this one check also
            // covers a file that was announced but not written properly.
            EXPECT_TRUE (juce::JSON::parse (file.loadFileAsString()).isObject()) << c.name;
        }
        else if (std::string (c.name) == "uncreatable folder")
        {
            // rfind with position 0 can match only at the start, so this is a prefix test. The
            // path expected is that of the folder that could not be made, not of t.json, and
            // further text after that line is allowed.
            EXPECT_EQ (result.err.rfind (c.errPrefix + pathOf (blocker) + "\n", 0), 0u) << result.err;
            EXPECT_EQ (blocker.loadFileAsString(), "a file where a folder is asked for");
        }
        else if (c.namedFolder != nullptr)
        {
            const auto folder = app.workingDirectory.getChildFile (c.namedFolder);
            EXPECT_EQ (result.err, c.errPrefix + pathOf (folder) + " is a folder; name a file.\n") << c.name;
            // Both folders are checked in both cases, whichever of them the option named.
            EXPECT_TRUE (empty.isDirectory());
            EXPECT_EQ (kept.loadFileAsString(), "kept");
        }
        else
        {
            // Here errPrefix is the complete message with its newline, since no path follows it.
            EXPECT_EQ (result.err, c.errPrefix) << c.name;
        }

        EXPECT_FALSE (app.getSettingsFile().exists()) << c.name;
    }
}

// Tries the window and both kinds of capture against a display that does not answer. Only capture
// without video may succeed.
TEST (LoudnessStandaloneFilterApp, WithoutADisplayTheWindowAndVideoCaptureSaySoAndEndTheRun)
{
    // A display number no server here listens on. (Not an unset DISPLAY: the
    // framework then tries ":0", which another program's server may hold.)
    const std::string display = ":64999";
    // The part of the message that the window and the video capture have in common; each run adds
    // its own words before and after it.
    const std::string missing = "no X server answers at DISPLAY " + display;
    struct Run
    {
        std::vector<std::string> arguments;
        int exitCode;
        const char* errBefore; // followed by what is missing; null: no error
        const char* errAfter;
    };
    // The second run names a preset that does not exist, yet the display message is expected, so
    // the display has to be checked before the preset file is looked for.
    const Run runs[] = {
        { {}, 1, "No display to open the window on: ", ".\n" },
        { { "--loadPreset=missing.state" }, 1, "No display to open the window on: ", ".\n" },
        { { "--capture", "--inputPath=in.wav", "--outputPath=out.wav" }, 1, "Capture needs a display for its video: ",
          "; --novideo captures without video.\n" },
        { { "--capture", "--novideo", "--inputPath=in.wav", "--outputPath=out.wav" }, 0, nullptr, nullptr },
    };

    for (const auto& r : runs)
    {
        // Made from the arguments to label failures; it stays empty for the first run, which has
        // none.
        std::string name;
        for (const auto& argument : r.arguments)
            name += argument + " ";
        StandaloneProcess app;
        // Written for each run, so that a failed capture is due to the display and not to a
        // missing input.
        writeSilentWav (app.workingDirectory.getChildFile ("in.wav"));
        // Declared outside the inner block because the checks need it after the changed DISPLAY
        // has gone out of scope.
        StandaloneProcess::Result result;
        {
            // Has to be set before the application starts, as a child process receives its
            // environment at that moment.
            const testsupport::ScopedEnvironment displayVariable ("DISPLAY", display);
            result = app.run (r.arguments);
        }

        EXPECT_EQ (result.exitCode, r.exitCode) << name;
        EXPECT_EQ (result.out, "") << name;
        // The third run, for example, must print "Capture needs a display for its video: no X
        // server answers at DISPLAY :64999; --novideo captures without video." and a newline. A
        // null errBefore means that the stream must be empty.
        EXPECT_EQ (result.err, r.errBefore != nullptr ? r.errBefore + missing + r.errAfter : std::string()) << name;
        EXPECT_FALSE (app.getSettingsFile().exists()) << name;
        // Capture without video still runs headless.
        EXPECT_EQ (app.workingDirectory.getChildFile ("out.wav").existsAsFile(), r.exitCode == 0) << name;
    }
}

TEST (LoudnessStandaloneFilterApp, StateFileOptionsAndTheirErrors)
{
    // The state options build the window.
    ASSERT_TRUE (testsupport::displayAvailable());

    // holdsChanged is looked at only when saved is true; in the failing cases it has no effect.
    struct Case
    {
        const char* name;
        std::vector<std::string> arguments;
        int exitCode;
        const char* errPrefix;  // followed by the path named in errPath; empty: no error
        const char* errPath;    // relative to the working directory
        bool saved;             // out.state written
        bool holdsChanged;      // out.state holds the changed target (else the default)
        const char* errLineBefore = nullptr; // the start of the processor's own line about the state
    };
    // CWD in an argument is replaced below by the working directory's full path. The upper-case
    // SAVEPRESET must be ignored, a reset must not undo a preset loaded in the same run, and a
    // load option without a path must leave the default target.
    const Case cases[] = {
        { "missing file", { "--loadPreset=missing.state", "--savePreset=out.state" }, 1, "State file does not exist: ", "missing.state", false, false },
        { "not binary XML", { "--loadPreset=text.state", "--savePreset=out.state" }, 1,
          "Preset file is not a valid standalone state file: ", "text.state", false, false },
        { "a state JUCE's reader hangs on", { "--loadPreset=hostile.state", "--savePreset=out.state" }, 1,
          "Preset file is not a valid standalone state file: ", "hostile.state", false, false },
        { "another product", { "--loadPreset=other.state", "--savePreset=out.state" }, 1,
          "Preset file is not compatible with this standalone app: ", "other.state", false, false },
        { "a state the processor refuses", { "--loadPreset=refused.state", "--savePreset=out.state" }, 1,
          "State file is not a state of this processor: ", "refused.state", false, false, "The saved state was not restored: " },
        { "a folder", { "--loadPreset=folder" }, 1, "State file does not exist: ", "folder", false, false },
        { "saving into a missing folder", { "--savePreset=nowhere/out.state" }, 1, "State file directory does not exist: ", "nowhere", false, false },
        { "saving over a folder", { "--savePreset=folder" }, 1, "Failed to write state file: ", "folder", false, false },
        { "load then save", { "--loadPreset=changed.state", "--savePreset=out.state" }, 0, "", "", true, true },
        { "absolute and case-sensitive", { "--SAVEPRESET=ignored.state", "--loadPreset=CWD/changed.state", "--savePreset=CWD/out.state" }, 0, "", "", true, true },
        { "reset before the load", { "--resetParams", "--loadPreset=changed.state", "--savePreset=out.state" }, 0, "", "", true, true },
        { "values without a value are ignored", { "--loadPreset", "--loadPreset=", "--savePreset=out.state" }, 0, "", "", true, false },
    };

    const auto changed = changedState();
    juce::MemoryBlock otherProduct;
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("OtherProduct"), otherProduct);

    for (const auto& c : cases)
    {
        // A new working directory for each case, so an out.state left by one cannot satisfy the
        // next.
        StandaloneProcess app;
        const auto& work = app.workingDirectory;
        ASSERT_TRUE (work.getChildFile ("changed.state").replaceWithData (changed.getData(), changed.getSize()));
        ASSERT_TRUE (work.getChildFile ("other.state").replaceWithData (otherProduct.getData(), otherProduct.getSize()));
        // The right tag, but as plain text without the binary header that JUCE puts before a
        // state's XML.
        ASSERT_TRUE (work.getChildFile ("text.state").replaceWithText ("<OrlekGainwright/>"));
        const auto hostile = outsidebytes::stateBlock ("<OrlekGainwright><?x?>v</OrlekGainwright>");
        ASSERT_TRUE (work.getChildFile ("hostile.state").replaceWithData (hostile.data(), hostile.size()));
        // Well-formed and of this product, but its binary value is no binary data.
        const auto refused = outsidebytes::stateBlock ("<OrlekGainwright base64:x=\"garbage\"/>");
        ASSERT_TRUE (work.getChildFile ("refused.state").replaceWithData (refused.data(), refused.size()));
        ASSERT_TRUE (work.getChildFile ("folder").createDirectory().wasOk());

        // A copy, because the cases are const and the folder's path is known only once this case's
        // process object exists.
        auto arguments = c.arguments;
        for (auto& argument : arguments)
            argument = juce::String (argument).replace ("CWD", work.getFullPathName()).toStdString();

        const auto result = app.run (arguments);

        EXPECT_EQ (result.exitCode, c.exitCode) << c.name;
        EXPECT_EQ (result.out, "") << c.name;
        // An empty errPrefix stands for no output at all, not even a newline. For the missing
        // folder, the path is that of "nowhere" itself and not of the file asked for in it.
        const auto expectedErr = std::string (c.errPrefix).empty() ? std::string()
                                                                   : c.errPrefix + pathOf (work.getChildFile (c.errPath)) + "\n";
        auto err = result.err;
        // The processor's line must come first. It is checked by its start only and then cut off
        // with its newline, so the rest can be compared exactly. Without a newline nothing is
        // left, and the comparison below fails.
        if (c.errLineBefore != nullptr)
        {
            EXPECT_EQ (err.rfind (c.errLineBefore, 0), 0u) << c.name << ": " << err;
            const auto lineEnd = err.find ('\n');
            err = lineEnd == std::string::npos ? std::string() : err.substr (lineEnd + 1);
        }
        EXPECT_EQ (err, expectedErr) << c.name;

        const auto out = work.getChildFile ("out.state");
        // Checked in both directions: a failed run must not leave an output file behind.
        EXPECT_EQ (out.existsAsFile(), c.saved) << c.name;
        if (c.saved)
        {
            EXPECT_EQ (targetOf (readFile (out)), c.holdsChanged ? changedTarget : defaultTarget()) << c.name;
        }

        // Matters most for the case that saves over the folder, which must fail without replacing
        // it.
        EXPECT_TRUE (work.getChildFile ("folder").isDirectory()) << c.name;
        EXPECT_FALSE (work.getChildFile ("ignored.state").exists()) << c.name;

        // The run ended through the normal shutdown: the window and holder that
        // were built for the options stored their entries as they went, but a run
        // ended by the command line never stores the processor state.
        const auto settings = openSettings (app.getSettingsFile());
        EXPECT_TRUE (settings->containsKey ("windowX")) << c.name;
        EXPECT_TRUE (settings->containsKey ("audioSetup")) << c.name;
        EXPECT_FALSE (settings->containsKey ("filterState")) << c.name;
    }
}

// Puts a state into the settings file before the first start, as an earlier session would have
// left it, and reads what the application made of it from the file it saves.
TEST (LoudnessStandaloneFilterApp, RememberedStateIsRestoredAndResetOnRequest)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    struct Case
    {
        std::vector<std::string> arguments;
        bool holdsChanged;
    };
    const Case cases[] = {
        { { "--savePreset=out.state" }, true },
        { { "--resetParams", "--savePreset=out.state" }, false },
    };

    for (const auto& c : cases)
    {
        StandaloneProcess app;
        const auto changed = changedState();
        // The settings file's folder may not exist yet, as the application has not run in this
        // home.
        app.getSettingsFile().getParentDirectory().createDirectory();
        // The temporary object is destroyed at the end of this statement, and its destructor
        // writes the file. Kept in a variable, it could still hold the change unsaved when the
        // application starts.
        openSettings (app.getSettingsFile())->setValue ("filterState", changed.toBase64Encoding());

        const auto result = app.run (c.arguments);
        EXPECT_EQ (result.exitCode, 0) << result.err;
        EXPECT_EQ (targetOf (readFile (app.workingDirectory.getChildFile ("out.state"))),
                   c.holdsChanged ? changedTarget : defaultTarget());
    }
}

// Unlike the runs ended by the command line, this one is left open and then ended from outside,
// and only such a quit may store filterState. One process object serves both starts, so the second
// finds the first one's settings.
TEST (LoudnessStandaloneFilterApp, WindowStartsWithoutAudioDeviceAndQuitStoresTheState)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    StandaloneProcess app;
    const auto changed = changedState();
    ASSERT_TRUE (app.workingDirectory.getChildFile ("changed.state").replaceWithData (changed.getData(), changed.getSize()));

    // The loaded state is what quitting remembers.
    app.start ({ "--loadPreset=changed.state", "--test" });
    // The window has to be up before the run is ended, or the quit would not be tested on a
    // running application.
    ASSERT_TRUE (app.waitForWindow ("Orlek Gainwright", 30.0));
    const auto first = app.finish (true);
    EXPECT_EQ (first.exitCode, 0) << first.err;

    {
        // Opened only after the application has ended, and dropped with this block before the
        // second start uses the same file.
        const auto settings = openSettings (app.getSettingsFile());
        EXPECT_TRUE (settings->containsKey ("filterState"));
        EXPECT_TRUE (settings->containsKey ("windowX"));
        EXPECT_TRUE (settings->containsKey ("windowY"));
        EXPECT_TRUE (settings->containsKey ("audioSetup"));
        // The fallback is true, so a missing entry fails here just as a stored true does.
        EXPECT_FALSE (settings->getBoolValue ("shouldMuteInput", true)); // test mode switched the mute off
    }

    // A second start restores it.
    const auto second = app.run ({ "--savePreset=out.state" });
    EXPECT_EQ (second.exitCode, 0) << second.err;
    // The second start names no preset, so the changed target can have come only from the stored
    // state.
    EXPECT_EQ (targetOf (readFile (app.workingDirectory.getChildFile ("out.state"))), changedTarget);
}

TEST (LoudnessStandaloneFilterApp, SelfTestsEndTheRunWithTheirResult)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    // The editor runs the built-in tests in the window; their result is the exit
    // code. The engine groups read fixture files this folder does not have.
    StandaloneProcess app;
    // run() returns only with an exit code, so the window has to close by itself when the tests
    // are done. The substring keeps the run to tests that need no fixture files.
    const auto result = app.run ({ "--unit-tests", "--test-auto-close", "--test-substr=reset" });
    EXPECT_EQ (result.exitCode, 0) << result.err;
    // An exit code of 0 alone would not show that the suite ran at all. Only the start of the
    // summary is matched, so the number of tests may change.
    EXPECT_NE (result.out.find ("TEST SUMMARY tests="), std::string::npos);
}
} // namespace loudness_standalone_filter_app_test
