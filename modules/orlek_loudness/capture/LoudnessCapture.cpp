#include "capture/LoudnessCapture.h"

#include "app/PluginCommandLine.h"
#include "app/PluginDisplayCheck.h"
#include "capture/PluginCaptureSignals.h"
#include "capture/PluginCaptureTarget.h"
#include "editor/LoudnessAudioProcessorEditor.h"
#include "editor/LoudnessGui.h"
#include "files/LoudnessAudioFile.h"
#include "measurement/LoudnessEbur128.h"

#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <dlfcn.h>
#include <limits>
#include <string>
#include <system_error>
#include <tuple>
#include <unistd.h>

namespace
{
// Whether the run's output files are in place, for the line said when the
// display goes away.
std::atomic<bool> outputsWritten { false };

// Called by the X library when the connection to the display breaks (the
// display's server ended). The library ends the process with exit code 1 after
// it, and without a word of its own: this says why, and what became of the
// outputs. It may run on any thread that talks to the display, so it writes
// its line straight to the descriptor and ends the process at once, as the
// library would.
extern "C" int onDisplayLost (void*)
{
    const char* display = std::getenv ("DISPLAY");
    const std::string line = std::string ("Capture lost the connection to the display")
                           + (display != nullptr && *display != 0 ? std::string (" ") + display : std::string())
                           + (outputsWritten.load() ? "; its output files were written before.\n"
                                                    : "; its output files were not replaced.\n");
    [[maybe_unused]] const auto written = ::write (STDERR_FILENO, line.data(), line.size());
    std::fflush (stdout);
    std::_Exit (1);
}

// The framework loads the X library itself and installs a handler that says
// nothing; this one takes its place for the capture run. Without the library
// (no display at all) there is nothing to watch.
void reportDisplayLoss()
{
    using Handler = int (*) (void*);
    using SetHandler = Handler (*) (Handler);
    if (void* library = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD))
    {
        if (auto* set = reinterpret_cast<SetHandler> (::dlsym (library, "XSetIOErrorHandler")))
            set (&onDisplayLost);
        ::dlclose (library); // drops only this reference: the framework keeps it loaded
    }
}

void errorLine (const juce::String& text)
{
    std::fputs (text.toRawUTF8(), stderr);
    if (! text.endsWith ("\n"))
        std::fputc ('\n', stderr);
    std::fflush (stderr);
}

// The sample rates the engine's filters and meters are made for: the ones the
// "sampleRate" action is held to as well, whose top is the loudness core's.
constexpr double lowestSampleRate = PluginCaptureAutomation::minimumSampleRate;
constexpr double highestSampleRate = PluginCaptureAutomation::maximumSampleRate;
constexpr double shortTermWindowSeconds = 3.0;
static_assert (highestSampleRate == (double) EBUR128_MAX_RATE);

// A rate in hertz for a line: whole hertz as they are, others to the millihertz.
juce::String hertz (double rate)
{
    const bool whole = std::isfinite (rate) && rate == std::floor (rate) && std::abs (rate) < 1.0e15;
    return whole ? juce::String ((juce::int64) rate) : juce::String (rate, 3);
}

// The lines on how a file was read: its reader's notices, and one for the
// samples read as silence.
void reportSilencedSamples (const PluginCaptureAudioFile::InputInfo& input, const std::string& path)
{
    for (const auto& notice : input.notices)
        errorLine (notice);

    if (input.silencedSamples > 0)
        errorLine ("Capture input holds " + juce::String (input.silencedSamples) + " NaN, infinite or larger than +"
                   + juce::String (juce::roundToInt (juce::Decibels::gainToDecibels (
                       PluginCaptureAudioFile::largestSample)))
                   + " dBFS samples: " + juce::String (path) + "; they are leveled as silence.");
}

// dB or LUFS as a linear value; no value as 0.
double linear (float value)
{
    return std::isfinite (value) ? std::pow (10.0, (double) value / 20.0) : 0.0;
}

// One measurements row, "%d,%f,%f,%f,%f,%f\n" as the C library prints it:
// std::to_chars with a precision writes exactly what printf does, without
// printf's cost per call, which over a row a millisecond was a tenth of a run.
void writeRow (std::FILE* file, int n, const std::array<double, 5>& values)
{
    char text[5 * 352 + 16]; // %f of the largest double has 309 digits before the point
    char* end = text + sizeof (text);
    char* p = std::to_chars (text, end, n).ptr;
    for (const double v : values)
    {
        *p++ = ',';
        p = std::to_chars (p, end, v, std::chars_format::fixed, 6).ptr;
    }
    *p++ = '\n';
    std::fwrite (text, 1, (std::size_t) (p - text), file);
}

// The memory a run holds for an input of frames in channels: its samples,
// which the output takes the place of, the working room of the meters, the
// look-ahead and the timelines (measured at about 36 MiB a channel; 40 are
// counted), and the rest of the process: its threads, the editor and the
// writers.
std::int64_t estimateRunMemory (std::int64_t frames, int channels)
{
    constexpr std::int64_t mib = 1 << 20;
    return std::max<std::int64_t> (frames, 0) * channels * (std::int64_t) sizeof (float) + channels * 40 * mib + 256 * mib;
}

// A length in frames as hours:minutes:seconds.
juce::String formatLength (std::int64_t frames, double sampleRate)
{
    const auto seconds = sampleRate > 0.0 ? (std::int64_t) std::ceil ((double) frames / sampleRate) : 0;
    return juce::String (seconds / 3600) + ":" + juce::String ((seconds / 60) % 60).paddedLeft ('0', 2) + ":"
         + juce::String (seconds % 60).paddedLeft ('0', 2);
}

// The line for an input of more channels than the engine measures, as many as
// its loudness core takes (a file of many more is refused while it is read).
juce::String tooManyChannels (int channels, const std::string& path, const juce::String& subject = "Capture input")
{
    return subject + " has " + juce::String (channels) + " channels, more than the "
         + juce::String ((int) EBUR128_MAX_CHANNELS) + " the leveler measures: " + juce::String (path) + "\n";
}

// Bytes in MiB or GiB, with one decimal.
juce::String formatBytes (std::int64_t bytes)
{
    const double mib = (double) bytes / (1 << 20);
    return mib < 1024.0 ? juce::String (mib, 1) + " MiB" : juce::String (mib / 1024.0, 1) + " GiB";
}

// The value with absolute number n of the first channel, or minus infinity
// when it is not held any more or not recorded yet.
float historyValue (LoudnessHistoryChannels& history, std::int64_t n)
{
    if (! history.hasChannel (0))
        return -std::numeric_limits<float>::infinity();

    const auto& channel = history.channels[0];
    const auto held = (std::int64_t) channel.values.size();
    if (n < 0 || n >= channel.sampleCount || channel.sampleCount - n > held)
        return -std::numeric_limits<float>::infinity();

    return channel.values[(size_t) (held - (channel.sampleCount - n))];
}
} // namespace

//==============================================================================
int LoudnessCapture::runCaptureMode (const juce::StringArray& commandLine)
{
    // Caught for the whole run, so that a run asked to stop still drops its
    // temporary files and ends with the signal's code and one line.
    const PluginCaptureSignals signals;
    // A run without video shows nothing on a screen: it is made without a
    // display before anything (the capture window first) would connect to one.
    // Only in the application, whose process is the run's alone: a process
    // that runs captures among other work (a benchmark) keeps its display.
    if (juce::JUCEApplicationBase::isStandaloneApp()
        && juce::ArgumentList (juce::String(), commandLine).containsOption ("--novideo"))
        PluginDisplayCheck::makeDesktopWithoutDisplay();

    // The engine's workers are threads of their own: where none can be
    // started (this user's processes and threads are at their limit) the run
    // cannot level, and ends with one line. The capture's objects are gone
    // by then, its temporary files with them, and no file was replaced.
    try
    {
        LoudnessCapture capture (commandLine);
        return capture.run();
    }
    catch (const std::system_error& e)
    {
        const bool atLimit = e.code() == std::errc::resource_unavailable_try_again;
        errorLine ("Capture could not start a thread (" + juce::String (e.code().message())
                   + (atLimit ? ": this user's processes and threads are at their limit" : "")
                   + "); no file was written or replaced.");
        return 1;
    }
}

LoudnessCapture::LoudnessCapture (const juce::StringArray& commandLineToUse)
    : LoudnessAudioProcessor ("OrlekQuellmark"),
      PluginCapture (commandLineToUse)
{
    // The input is read in every format a file can be loaded in.
    LoudnessAudioFile::registerFormats (inputFile.formatManager);

    // Every block runs on this thread, not on an audio thread.
    engine.prefaultMeters = false;
}

// The window part goes first (with the editor), then the processor part. A
// measurements file still open here belongs to a run that did not end its
// processing: the target keeps what it held.
LoudnessCapture::~LoudnessCapture()
{
    closeMeasurements (false);
}

void LoudnessCapture::captureSampleRateChanged (float sampleRate)
{
    engine.setCurrentSampleRate (sampleRate);
}

juce::File LoudnessCapture::getMeasurementsTarget() const
{
    return PluginCaptureOptions::fileOf (measurementsPath);
}

// The rows go to a temporary file in the target's folder. Closed complete, it
// waits there until the run's other output is whole too, and only then
// replaces the target (commitOutputs): a failed or interrupted run never leaves
// a half-written file, nor a new file beside an old one, in place of the last
// good ones.
bool LoudnessCapture::openMeasurements()
{
    closeMeasurements (false);
    measurementsRow = 0;

    const auto target = getMeasurementsTarget();
    measurementsTemporary = PluginCaptureTarget::resolve (target).makeTemporary();
    // Test seam: ORLEK_TEST_MEASUREMENTS_DISK_FULL=1 sends the rows to
    // /dev/full, a device that is always full, so that a test sees this writer
    // meet a full disk while the output WAV is written as usual (a file size
    // limit would always stop the larger WAV first).
    const char* diskFull = std::getenv ("ORLEK_TEST_MEASUREMENTS_DISK_FULL");
    const auto path = diskFull != nullptr && std::string (diskFull) == "1"
                        ? juce::String ("/dev/full")
                        : measurementsTemporary->getFile().getFullPathName();
    measurementsFile = std::fopen (path.toRawUTF8(), "wt");
    if (measurementsFile == nullptr)
    {
        measurementsTemporary.reset();
        if (measurementsError.isEmpty())
            measurementsError = PluginCaptureAudioFile::describeOpenFailure ("Capture measurements", "written",
                                                                             target.getFullPathName())
                              + "\n";
        return false;
    }

    // A row a block: written in large pieces.
    std::setvbuf (measurementsFile, nullptr, _IOFBF, 1 << 16);
    return true;
}

void LoudnessCapture::closeMeasurements (bool keep)
{
    if (measurementsFile == nullptr)
        return;

    // On the disk before it counts as whole: a full disk shows here.
    const bool written = std::fflush (measurementsFile) == 0 && std::ferror (measurementsFile) == 0
                      && ::fsync (::fileno (measurementsFile)) == 0;
    const bool closed = std::fclose (measurementsFile) == 0;
    measurementsFile = nullptr;

    if (keep && written && closed)
    {
        measurementsWhole = std::move (measurementsTemporary); // a later whole file takes its place
        return;
    }

    if (keep && measurementsError.isEmpty())
        measurementsError = "Capture measurements could not be written: " + getMeasurementsTarget().getFullPathName() + "\n";

    measurementsTemporary.reset(); // deletes the temporary file
}

juce::String LoudnessCapture::commitOutputs (const juce::File& outputTarget, std::unique_ptr<PluginCaptureTemporary> output)
{
    std::vector<PluginCaptureTarget::Commit> commits;
    if (output != nullptr)
        commits.push_back ({ outputTarget, output.get(), "Capture output" });
    if (measurementsWhole != nullptr)
        commits.push_back ({ getMeasurementsTarget(), measurementsWhole.get(), "Capture measurements" });

    const auto error = PluginCaptureTarget::commit (commits);
    measurementsWhole.reset();
    return error;
}

juce::StringArray LoudnessCapture::getOptionNames()
{
    auto names = PluginCaptureOptions::getOptionNames();
    // The product's own, and the application's flags a capture run also reads.
    names.addArray ({ "--referencePath", "--measurementsPath", "--nolimiting", "--capturePreset", "--test", "--unit-tests" });
    return names;
}

int LoudnessCapture::run()
{
    outputsWritten = false;
    reportDisplayLoss();

    if (const auto error = PluginCaptureOptions::checkUtf8 (PluginCaptureOptions::getProcessArguments());
        error.isNotEmpty())
    {
        errorLine (error);
        return 1;
    }

    options.read (arguments);

    const auto name = juce::String (PluginCaptureOptions::getStringOption (arguments, "--captureName"));
    if (const auto error = PluginCaptureOptions::checkCaptureName (name); error.isNotEmpty())
    {
        errorLine (error);
        return 1;
    }

    captureSampleRate = 44100.0f;
    loopCount = 1;
    engine.setCurrentSampleRate (captureSampleRate);
    engine.setPlaybackState (PLAYBACK_STATE_TIMELINE_OFFLINE);

    addAutomationParameters (*this, {});

    juce::StringArray notices;
    auto valueOptions = PluginCaptureOptions::getValueOptionUsages();
    valueOptions.addArray ({ "--referencePath=<file>", "--measurementsPath=<file>", "--capturePreset=<name>" });
    if (const auto error = checkArguments (commandLine, getOptionNames(), notices, valueOptions); error.isNotEmpty())
    {
        errorLine (error);
        return 1;
    }

    referencePath = PluginCaptureOptions::getStringOption (arguments, "--referencePath");
    measurementsPath = PluginCaptureOptions::getStringOption (arguments, "--measurementsPath");

    // Every file of the run, as the command line names it.
    const std::vector<PluginCaptureOptions::NamedFile> files {
        { "--inputPath", juce::String (options.inputPath), false },
        { "--sidechainPath", juce::String (options.sidechainPath), false },
        { "--outputPath", juce::String (options.outputPath), true },
        { "--measurementsPath", measurementsPath, true },
        { "--exportPath", juce::String (options.exportPath), true } };

    // Before any name is resolved: without a working directory a relative
    // name would be taken from "/".
    auto named = files;
    named.push_back ({ "--backgroundDir", juce::String (options.backgroundDirectory), false });
    // The screenshot and the written video frames go below the working
    // directory (the frames below $ORLEK_TEMP_RUN when that names a whole path).
    if (options.screenshot)
        named.push_back ({ "--screenshot", "agents/Gainwright.png", true });
    if (options.video && options.videoWrite)
        if (const auto base = PluginCaptureVideo::getBaseDirectoryName(); ! base.startsWithChar ('/'))
            named.push_back ({ "ORLEK_TEMP_RUN (the video frames' folder)", base.isEmpty() ? "\"\"" : base, true });
    if (const auto error = PluginCaptureOptions::checkWorkingDirectory (named); error.isNotEmpty())
    {
        errorLine (error);
        return 1;
    }

    for (const auto& [option, path] : { std::pair { "--outputPath", options.outputPath },
                                        std::pair { "--measurementsPath", measurementsPath.toStdString() },
                                        std::pair { "--exportPath", options.exportPath } })
        if (const auto error = PluginCaptureOptions::checkWrittenPath (option, path); error.isNotEmpty())
        {
            errorLine (error);
            return 1;
        }

    // A file written over another of the run's files would destroy it (the
    // source audio, or the other output): refused before anything is written.
    if (const auto error = PluginCaptureOptions::checkDistinctFiles (files); error.isNotEmpty())
    {
        errorLine (error);
        return 1;
    }

    // Capture writes WAV and CSV text: a name that says otherwise would
    // mislead whatever opens the file by its name.
    for (const auto& [option, path, audio] : { std::tuple { "--outputPath", options.outputPath, true },
                                               std::tuple { "--measurementsPath", measurementsPath.toStdString(), false },
                                               std::tuple { "--exportPath", options.exportPath, true } })
        if (const auto error = PluginCaptureOptions::checkWrittenFormat (option, path, audio); error.isNotEmpty())
        {
            errorLine (error);
            return 1;
        }

    scanAutomationArguments (commandLine);
    if (const auto error = checkSpecialActions(); error.isNotEmpty())
    {
        errorLine (error);
        return 1;
    }
    if (const auto error = settleLoopCount (notices); error.isNotEmpty())
    {
        errorLine (error);
        return 1;
    }
    notices.addArray (settleRepeatedAutomation());

    // A run that writes nothing would level the whole input for nothing (a
    // run without an input is told that first, when it comes to read it).
    if (! options.inputPath.empty() && ! writesAnything())
    {
        errorLine ("Capture would write nothing: name the leveled output with --outputPath=<file> (or ask for "
                   "--measurementsPath=<file>, video, --screenshot or --export)");
        return 1;
    }

    captureVideo.backgroundDirectory = options.backgroundDirectory;
    captureVideo.backgroundFrameCount = options.backgroundFrameCount;
    captureVideo.video = options.video;
    captureVideo.videoWrite = options.videoWrite;
    captureVideo.views = { options.normal, options.view720p, options.landscape, options.square, options.vertical };
    captureVideo.screenshot = options.screenshot;

    // The video's frames are drawn in a window on the display; without one the
    // framework would dereference a screen it never found.
    if (options.video)
    {
        if (const auto missing = PluginDisplayCheck::describeMissing(); missing.isNotEmpty())
        {
            errorLine ("Capture needs a display for its video: " + missing + "; --novideo captures without video.");
            return 1;
        }

        addToDesktop();
    }

    engine.resetParams (true, true, true);
    engine.setInt (IntParam::limiterMode,
                   getIntParameter (IntParam::limiterMode) != nullptr && ! arguments.containsOption ("--nolimiting") ? 1 : 0);

    if (arguments.containsOption ("--capturePreset"))
    {
        const auto presetName = PluginCaptureOptions::getStringOption (arguments, "--capturePreset");
        auto& presets = static_cast<LoudnessPresets<PRESET_TYPE_PRESETS>&> (engine);
        const auto preset = presets.findPreset (presetName);
        if (preset.isVoid())
        {
            std::fprintf (stderr, "Capture preset not found: %s\n", presetName.c_str());
            std::fflush (stderr);
            return 1;
        }
        presets.resetForPresetLoad (preset);
        presets.loadPreset (preset, true);

        // An option given with the preset wins over what the preset holds.
        if (arguments.containsOption ("--nolimiting"))
            engine.setInt (IntParam::limiterMode, 0);
    }

    // Said once the preset is in: it may set the threshold link.
    const auto ceilingFollowsThreshold = [this] (const PluginCaptureAutomation::Range& range)
    { return isCeilingFollowingThreshold (range); };
    notices.addArray (limitAutomationValues (engine, ceilingFollowsThreshold));
    notices.addArray (describeCeilingsFollowingThreshold());
    for (const auto& notice : notices)
        errorLine (notice);

    processParameters (0.0f, false);

    // The editor whose frames are recorded, in a window kept off the screen.
    editor = createEditorIfNeeded();
    if (editor == nullptr)
        return 0;

    const int editorWidth = editor->getWidth(), editorHeight = editor->getHeight();
    constexpr int unlimited = std::numeric_limits<int>::max();
    setResizable (true, false);
    setResizeLimits (editorWidth, editorHeight, unlimited, unlimited);
    setBounds (50, 50, editorWidth, editorHeight);
    setContentOwned (editor, false);
    const auto border = getContentComponentBorder();
    setBounds (50, 50, editorWidth + border.getLeftAndRight(), editorHeight + border.getTopAndBottom());
    // Shown (off the screen) only for the video's frames.
    setVisible (options.video);
    setTopLeftPosition (-getWidth(), -getHeight());

    const bool mini = engine.boolValues[BoolParam::miniMode];
    setResizeLimits (editorWidth, editorHeight, mini ? editorWidth : unlimited, mini ? editorHeight : unlimited);

    const auto error = processCaptureFile();
    outputsWritten = error.isEmpty();

    closeWindow();
    editor = nullptr;

    // The encoders end with the run; their failures were reported as they happened.
    captureVideo.closeWriters();

    // A stop asked for by a signal is the outcome, whatever failed after it
    // (a read or a write it cut short): exit code 128 plus the signal's number,
    // as a shell gives a program the signal ended.
    if (const int signal = PluginCaptureSignals::received(); signal != 0)
    {
        errorLine ("Capture stopped by " + PluginCaptureSignals::getName (signal)
                   + (outputsWritten ? " after its files were written." : "; no file was written or replaced."));
        return 128 + signal;
    }

    if (error.isNotEmpty())
    {
        errorLine (error);
        return 1;
    }

    return 0;
}

bool LoudnessCapture::writesAnything() const
{
    using A = PluginCaptureAutomation;
    const bool exports = std::any_of (automation.automation.ranges.begin(), automation.automation.ranges.end(),
                                      [] (const A::Range& range)
                                      { return range.kind == A::KIND_SPECIAL && range.index == A::SPECIAL_EXPORT; });
    return ! options.outputPath.empty() || measurementsPath.isNotEmpty() || (options.video && options.videoWrite)
        || options.screenshot || exports;
}

juce::String LoudnessCapture::checkSpecialActions() const
{
    using A = PluginCaptureAutomation;
    for (const auto& range : automation.automation.ranges)
    {
        if (range.kind != A::KIND_SPECIAL)
            continue;
        if (range.index == A::SPECIAL_EXPORT && options.exportPath.empty())
            return "Capture option --export needs the file to export to: --exportPath=<file>\n";
        // The export replaces its file by a rename, which would put a file in
        // the place of a device or FIFO.
        if (range.index == A::SPECIAL_EXPORT)
            if (const auto target = PluginCaptureTarget::resolve (PluginCaptureOptions::fileOf (juce::String (options.exportPath)));
                target.stream || target.refusal.isNotEmpty())
                return "Capture --exportPath=" + juce::String (options.exportPath)
                     + " is not a regular file; the export writes files only.\n";
        // Only a loaded file is exported.
        if (range.index == A::SPECIAL_EXPORT
            && std::none_of (automation.automation.ranges.begin(), automation.automation.ranges.end(),
                             [&range] (const A::Range& load)
                             { return load.kind == A::KIND_SPECIAL && load.index == A::SPECIAL_LOAD && load.start <= range.start; }))
            return "Capture option --export needs the input loaded before it: --load=1,<time> at or before the export's time\n";
        if (range.index == A::SPECIAL_CAPTURE_VIEW)
            if (const auto view = lookUpCaptureView (juce::String (range.text)); view.error.isNotEmpty())
                return view.error;
    }
    return {};
}

// While the threshold link is on the engine copies the limiter's threshold
// into its ceiling before every block, so a ceiling range decides nothing
// when the link stays on from the run's start to the range's end: no range of
// the link turns it off by then.
bool LoudnessCapture::isCeilingFollowingThreshold (const PluginCaptureAutomation::Range& range) const
{
    using A = PluginCaptureAutomation;
    if (range.kind != A::KIND_FLOAT || range.index != FloatParam::limiterCeiling || ! engine.getThresholdLink())
        return false;

    return std::none_of (automation.automation.ranges.begin(), automation.automation.ranges.end(),
                         [&range] (const A::Range& link)
                         {
                             return link.kind == A::KIND_BOOL && link.index == BoolParam::thresholdLink
                                 && link.start <= range.end && ! (link.value >= 0.5f); // off, held in 0 .. 1 or not
                         });
}

juce::StringArray LoudnessCapture::describeCeilingsFollowingThreshold() const
{
    using A = PluginCaptureAutomation;
    const auto& ranges = automation.automation.ranges;
    const auto isThreshold = [] (const A::Range& r) { return r.kind == A::KIND_FLOAT && r.index == FloatParam::limiterThreshold; };

    // Whether the threshold holds the ceiling's value as given all through
    // the ceiling's range: then the ceiling is what was asked for after all.
    const auto thresholdIsTheCeiling = [&] (const A::Range& ceiling)
    {
        const auto given = ceiling.valueText.empty() ? std::optional<double> (ceiling.value)
                                                     : A::parseNumber (juce::String (ceiling.valueText));
        if (! given.has_value())
            return false;
        const float wanted = (float) *given;

        // By the ceiling's start the last of the threshold's ranges begun by
        // then decides (every pass applies them in their order); the ones
        // that begin later, before the ceiling's end, change it on the way.
        float atStart = engine.floatValues[FloatParam::limiterThreshold];
        for (const auto& r : ranges)
        {
            if (! isThreshold (r) || r.start > ceiling.end)
                continue;
            if (r.start <= ceiling.start && r.end <= ceiling.start)
                atStart = r.value;
            else if (r.value != wanted)
                return false; // a ramp under way, or a later value of its own
        }
        return atStart == wanted;
    };

    juce::StringArray given;
    for (const auto& range : ranges)
        if (isCeilingFollowingThreshold (range) && ! thresholdIsTheCeiling (range))
            given.addIfNotAlreadyThere (juce::String (range.valueText));

    if (given.isEmpty())
        return {};
    return { "Capture option --limiterCeiling: the ceiling follows the limiter's threshold while thresholdLink is on, "
             "so " + given.joinIntoString (", ") + (given.size() == 1 ? " is" : " are")
             + " not used; --thresholdLink=0 sets the ceiling apart." };
}

bool LoudnessCapture::processParameters (float time, bool specialsOn)
{
    return processAutomation (engine, time, specialsOn,
                              [this] (PluginCaptureAutomation::Range& range, float t) { return handleSpecialAction (range, t); });
}

//==============================================================================
bool LoudnessCapture::failAction (const juce::String& error)
{
    // The first failure is the run's outcome; the blocks stop here.
    if (actionError.isEmpty())
        actionError = error.upToFirstOccurrenceOf ("\n", false, false).trimEnd() + "\n";
    return false;
}

bool LoudnessCapture::handleSpecialAction (PluginCaptureAutomation::Range& range, float time)
{
    using A = PluginCaptureAutomation;

    if (range.index != A::SPECIAL_TEXT_BUBBLE)
        range.kind = A::KIND_DONE;

    switch (range.index)
    {
        case A::SPECIAL_ZOOM:
            zoomVisualization (range.value > 0.5f);
            return true;

        case A::SPECIAL_LOAD:
            loadAudioFiles ({ juce::String (options.inputPath) });
            exportMark = false;
            if (getAudioFileState() < AUDIO_FILE_STATE_READY)
                return failAction ("Capture --load failed: " + audioFileModel.getLastError());
            return true;

        case A::SPECIAL_OPTIMIZE:
            if (audioFileModel.optimize (filePlayback))
                exportMark = false;
            return true;

        case A::SPECIAL_EXPORT:
        {
            // Whole, so that a name beginning with "~" stays in the working directory.
            const auto path = PluginCaptureOptions::fileOf (juce::String (options.exportPath)).getFullPathName();
            if (! audioFileModel.exportFile (filePlayback, &path, true))
                return failAction ("Capture --export failed: " + audioFileModel.getLastError());
            exportMark = processTimeline();
            return true;
        }

        case A::SPECIAL_START_PLAYBACK:
            audioFileModel.startPlayback (filePlayback, truncateToInt (range.value));
            return true;

        case A::SPECIAL_TEXT_BUBBLE:
        {
            const float span = range.end - range.start;
            const float x = span > 0.0f ? (time - range.start) / span : 1.0f;
            // Sent in every pass of the range: the empty text in the pass at
            // or after its end takes the bubble away again.
            if (auto* loudnessEditor = getLoudnessEditor())
                loudnessEditor->setCaptureText (x < 1.0f && span > 0.0f ? range.text : std::string());
            return true;
        }

        case A::SPECIAL_AUTO_PAN_ZOOM:
            // The cameras of the recorded outputs follow the changes, or stop.
            if (auto* loudnessEditor = getLoudnessEditor())
                for (int type = 0; type < CAPTURE_TYPE_COUNT; ++type)
                    loudnessEditor->cameras[(size_t) type].enabled
                        = captureVideo.views[(size_t) type] && range.value > 0.5f;
            return true;

        case A::SPECIAL_REFERENCE:
            if (referencePath.isNotEmpty())
            {
                engine.referenceDistributions[1].clear();
                exportMark = false;
            }
            return true;

        case A::SPECIAL_CAPTURE_VIEW:
        {
            auto selection = lookUpCaptureView (juce::String (range.text));
            if (selection.error.isNotEmpty())
            {
                errorLine (selection.error);
                return false;
            }
            showCaptureView (selection);
            return true;
        }

        default:
            return true;
    }
}

LoudnessAudioProcessorEditor* LoudnessCapture::getLoudnessEditor() const
{
    return dynamic_cast<LoudnessAudioProcessorEditor*> (editor);
}

LoudnessGuiStandard* LoudnessCapture::getStandardInterface() const
{
    auto* loudnessEditor = getLoudnessEditor();
    auto* gui = loudnessEditor != nullptr ? loudnessEditor->getGui() : nullptr;
    return gui != nullptr ? &gui->getStandard() : nullptr;
}

void LoudnessCapture::zoomVisualization (bool zoom)
{
    if (auto* standard = getStandardInterface())
        standard->setVisualizationOnly (zoom);
}

// A page is laid out before its sub-page or tab is chosen, so that the page's
// own bar exists and shows the choice.
void LoudnessCapture::showCaptureView (const ViewSelection& view)
{
    auto* standard = getStandardInterface();
    if (standard == nullptr)
        return;

    if (view.presets)
    {
        standard->showPresetBrowser();
        return;
    }

    standard->m_mainTabIndex = view.page;
    standard->refreshLayout();

    if (view.levelingPage >= 0 || view.limiterTab >= 0)
    {
        if (view.levelingPage >= 0)
            standard->m_levelerTabIndex = view.levelingPage;
        else
            standard->m_limiterTabIndex = view.limiterTab;
        standard->refreshLayout();
    }
}

LoudnessCapture::ViewSelection LoudnessCapture::lookUpCaptureView (const juce::String& original)
{
    ViewSelection s;
    const auto text = original.trim().toLowerCase();

    static const char* const levelingViews[] = { "dynamics", "meters",      "compression", "optimization", "leveling",
                                                 "limiting", "sync",        "spectrum",    "contour",      "truegain",
                                                 "equalizer", "lfosynth",   "limiting.ballistics", "limiting.compensation" };
    static const char* const pages[] = { "loudness", "limiter", "visualization", "theme", "settings", "update" };

    for (const auto* name : levelingViews)
        if (text == name)
        {
            s.page = 0;
            return s;
        }

    for (int i = 0; i < (int) std::size (pages); ++i)
        if (text == pages[i])
        {
            s.page = i + 1;
            return s;
        }

    if (text == "presets")
    {
        s.presets = true;
        return s;
    }

    const auto prefix = text.upToFirstOccurrenceOf (".", false, false);
    const auto rest = text.fromFirstOccurrenceOf (".", false, false);

    if (prefix == "leveling" && text.containsChar ('.'))
    {
        // The standalone application (it has an application object) has no
        // sidechain page; its low-level page takes that place.
        const bool standalone = juce::JUCEApplicationBase::isStandaloneApp();
        s.page = 0;
        if (rest == "target") s.levelingPage = 0;
        else if (rest == "ballistics") s.levelingPage = 1;
        else if (rest == "lookahead" || rest == "look-ahead") s.levelingPage = 2;
        else if (rest == "lowlevel" || rest == "low-level") s.levelingPage = standalone ? 3 : 4;
        else if (rest == "sidechain" && ! standalone) s.levelingPage = 3;
        else if (rest == "sidechain")
        {
            s = {};
            s.error = "Capture view is unavailable: " + original + "\n";
            return s;
        }
        if (s.levelingPage >= 0)
            return s;
    }
    else if (prefix == "limiter" && text.containsChar ('.'))
    {
        s.page = 2;
        if (rest == "momentary") s.limiterTab = 2;
        else if (rest == "shortterm" || rest == "short-term") s.limiterTab = 1;
        else if (rest == "rms") s.limiterTab = 3;
        else if (rest == "truepeak" || rest == "true-peak") s.limiterTab = 5;
        else if (rest == "peak") s.limiterTab = 4;
        else if (rest == "integrated") s.limiterTab = 0;
        if (s.limiterTab >= 0)
            return s;
    }

    s = {};
    s.error = "Unknown capture view: " + original + "\n";
    return s;
}

//==============================================================================
LoudnessWindowType LoudnessCapture::getMeasurementsType() const
{
    return currentLoudnessType (engine.boolValues[BoolParam::channelLink], engine.intValues[IntParam::timingModeV3]);
}

void LoudnessCapture::writeMeasurementsRow (const PluginCaptureAudioFile::BlockInfo& block)
{
    if (measurementsPath.isEmpty() || engine.getOptimizationState() > OPTIMIZATION_STATE_OPTIMIZING)
        return;

    if (measurementsFile == nullptr && ! openMeasurements())
        return;

    const auto type = getMeasurementsType();
    const int n = measurementsRow;
    // The engine's block that measured the first sample of this output block.
    const auto recorded = historyStart.firstValue
                        + std::max<std::int64_t> (block.position - block.startedAt, 0) / historyStart.blockSize;
    float values[3];
    {
        const std::lock_guard lock (engine.historyMutex);
        engine.history.disperse();
        const MeasurementType signals[3] = { MEASUREMENT_TYPE_SOURCE, MEASUREMENT_TYPE_TARGET, MEASUREMENT_TYPE_OUTPUT };
        for (int i = 0; i < 3; ++i)
            values[i] = historyValue (engine.history.getMeasurementHistory (signals[i], type), recorded);
    }

    const auto unlinked = perChannelLoudnessType (type);
    float meters[2] = { -std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() };
    const int slots[2] = { LoudnessContext::METER_SLOT_SOURCE, LoudnessContext::METER_SLOT_OUTPUT };
    for (int i = 0; i < 2; ++i)
    {
        Loudness::Context::Lock lock (engine.context);
        if (const auto* meter = lock->meters[(size_t) slots[i]].get(); meter != nullptr && meter->getChannelCount() > 0)
            meters[i] = meter->getMeasurement (0, unlinked, false);
    }

    ++measurementsRow;
    writeRow (measurementsFile, n, { linear (values[0]), linear (values[1]), linear (values[2]), linear (meters[0]),
                                     linear (meters[1]) });
}

bool LoudnessCapture::processTimeline()
{
    if (measurementsPath.isEmpty() || engine.getOptimizationState() < OPTIMIZATION_STATE_FINISHED)
        return false;

    closeMeasurements (true);
    if (! openMeasurements())
        return false;

    const auto type = getMeasurementsType();
    {
        Loudness::TimelineProtector::Lock lock (engine.timeline);
        const auto& timeline = lock->timeline;
        for (int i = 0; i < timeline.getBlockCount(); ++i)
        {
            const auto* m = timeline.getMeasurement (i, type, 0);
            const auto value = [m] (MeasurementType t)
            { return m != nullptr ? linear (m->getMeasurement (t)) : 0.0; };
            writeRow (measurementsFile, i, { value (MEASUREMENT_TYPE_SOURCE), value (MEASUREMENT_TYPE_TARGET),
                                             value (MEASUREMENT_TYPE_OUTPUT), 0.0, 0.0 });
        }
    }

    closeMeasurements (true);
    return measurementsError.isEmpty();
}

void LoudnessCapture::endProcessing()
{
    if (! exportMark)
        processTimeline();
    // A run that stopped before its first row was due (a "terminate" within
    // the leveler's latency) still has its measurements: the rows there are,
    // none, so that an old file never stays beside the new WAV as if it were
    // this run's.
    if (measurementsPath.isNotEmpty() && measurementsFile == nullptr && measurementsWhole == nullptr
        && measurementsError.isEmpty())
        openMeasurements();
    closeMeasurements (true);
}

std::optional<int> LoudnessCapture::takeRestart()
{
    if (engine.getContextRebuildCount() == historyStart.rebuilds)
        return std::nullopt;

    noteHistoryStart();
    return engine.getOutputDelaySamples();
}

void LoudnessCapture::noteHistoryStart()
{
    historyStart.rebuilds = engine.getContextRebuildCount();
    historyStart.blockSize = std::max (engine.getBlocksize(), 1);
    {
        const std::lock_guard lock (engine.historyMutex);
        engine.history.disperse();
        auto& history = engine.history.getMeasurementHistory (MEASUREMENT_TYPE_SOURCE, getMeasurementsType());
        historyStart.firstValue = history.hasChannel (0) ? history.channels[0].sampleCount : 0;
    }
}

//==============================================================================
std::optional<PluginCaptureAudioFile::ProcessingInfo>
LoudnessCapture::prepareProcessing (const PluginCaptureAudioFile::InputInfo& input)
{
    captureVideo.totalFrameCount = PluginCaptureVideo::computeTotalFrameCount (input.length, input.sampleRate);

    engine.updateChannelSet (input.layout);
    engine.updatePlayback (input.sampleRate, engine.getBlocksize(), input.channels, input.channels);
    engine.setLatencyBpm (engine.getRealtimeBpm());
    {
        Loudness::Context::Lock lock (engine.context);
        engine.updateLatencyWithLockedContext (lock, input.channels, input.channels, input.sampleRate, false);
    }

    // The output's own delay (what the processor reports to a host), so that
    // output sample k is the processed input sample k.
    // A parameter that changes during the run may rebuild the engine: then
    // the last seconds before the change are measured again, the longest
    // window the measurements show.
    using A = PluginCaptureAutomation;
    const auto& ranges = automation.automation.ranges;
    const bool changes = std::any_of (ranges.begin(), ranges.end(), [] (const A::Range& r) { return r.end > 0.0f; });
    const int warmUp = changes ? (int) std::ceil (shortTermWindowSeconds * input.sampleRate) : 0;
    return PluginCaptureAudioFile::ProcessingInfo { engine.getOutputDelaySamples(), engine.getBlocksize(), warmUp };
}

juce::String LoudnessCapture::describeReadFailure (PluginCaptureAudioFile::ReadResult result, const juce::String& path,
                                                   const PluginCaptureAudioFile::InputInfo& info,
                                                   const juce::String& roomError, const juce::String& subject)
{
    using Read = PluginCaptureAudioFile::ReadResult;
    switch (result)
    {
        case Read::ok: return {};
        case Read::unsupportedDepth:
            return subject + " has " + juce::String (info.bitsPerSample) + "-bit samples in "
                 + juce::String (info.frameBytes) + "-byte frames, which cannot be read: " + juce::String (path)
                 + "\n";
        case Read::tooLong:
        {
            // The limit in whole seconds at the file's rate, not beyond it.
            const double rate = info.sampleRate;
            const auto limitFrames = rate > 0.0 ? (std::int64_t) (std::floor ((double) PluginCaptureAudioFile::mostFrames / rate) * rate) : 0;
            return subject + " is " + juce::String (info.declaredFrames) + " frames long, more than the "
                 + juce::String (PluginCaptureAudioFile::mostFrames) + " frames (" + formatLength (limitFrames, rate) + " at " + hertz (rate)
                 + " Hz) a run holds: " + juce::String (path) + "\n";
        }
        case Read::tooManyChannels: return tooManyChannels (info.channels, path.toStdString(), subject);
        case Read::unsupportedIntegerDepth:
            return subject + " has " + juce::String (info.bitsPerSample)
                 + "-bit integer samples, deeper than the 32 bits integer samples are read at: " + juce::String (path)
                 + "\n";
        case Read::headerMismatch:
        {
            const int frameBytes = info.channels * ((info.bitsPerSample + 7) / 8);
            const auto given = info.headerProblem.isNotEmpty()
                                 ? info.headerProblem
                                 : juce::String (info.channels) + " channels of " + juce::String (info.bitsPerSample)
                                       + "-bit samples make " + juce::String (frameBytes) + "-byte frames, but it gives "
                                       + juce::String (info.frameBytes) + "-byte frames";
            return subject + "'s header does not add up: " + given + ", so it is not leveled: " + juce::String (path)
                 + "\n";
        }
        case Read::failed: return subject + " could not be read completely: " + juce::String (path) + "\n";
        case Read::noRoom: return roomError + ": " + juce::String (path) + "\n";
        case Read::unsupportedFloatDepth:
            return subject + " is tagged float but holds " + juce::String (info.bitsPerSample)
                 + "-bit samples; float samples must be 32 or 64 bits: " + juce::String (path) + "\n";
        case Read::unsupportedFormat:
            return subject + " is " + (info.formatName.isEmpty() ? juce::String ("in no format that is read")
                                                                     : info.formatName + ", a format that is not read")
                 + " (the formats read are " + PluginCaptureAudioFile::formatsRead + "): " + juce::String (path) + "\n";
        case Read::unreadOgg: return subject + " is " + info.formatName + ": " + juce::String (path) + "\n";
        case Read::damaged:
            return subject + " is damaged: "
                 + (info.damage.isNotEmpty() ? info.damage
                                             : "its audio does not decode from frame " + juce::String (info.damagedAt) + " on")
                 + ", so it is not leveled: " + juce::String (path) + "\n";
        case Read::changed:
            return subject + " changed while it was read, so it is not leveled: " + juce::String (path) + "\n";
        case Read::stopped: return "Capture stopped by a signal.\n"; // run() says which
        case Read::unreadable: break;
    }
    return PluginCaptureAudioFile::describeOpenFailure (subject, "read", path) + "\n";
}

juce::String LoudnessCapture::describeCutShort (const PluginCaptureAudioFile::InputInfo& info, const juce::String& path,
                                                const juce::String& subject)
{
    if (info.endsBeforeItsLastPage)
        return subject + " is cut short: " + path + " ends before its last page; only the "
             + juce::String (info.fileFrames) + " frames it holds are leveled.";
    if (info.fileFrames < info.declaredFrames)
        return subject + " is cut short: " + path + " holds " + juce::String (info.fileFrames) + " of the "
             + juce::String (info.declaredFrames) + " frames its header declares; only those are leveled.";
    return {};
}

juce::String LoudnessCapture::processCaptureFile()
{
    using Read = PluginCaptureAudioFile::ReadResult;
    auto& file = inputFile;

    exportMark = false;
    actionError = {};
    file.sidechainInput = {};
    file.sidechainSamples.setSize (0, 0);

    if (options.inputPath.empty())
        return "Capture needs an input file: --inputPath=<file>\n";

    file.checkRoom = [] (std::int64_t frames, int channels, double sampleRate) -> juce::String
    {
        const auto needed = estimateRunMemory (frames, channels);
        const auto available = PluginCaptureAudioFile::getAvailableMemory();
        if (! available.has_value() || needed <= *available)
            return {};
        return "Capture input of " + formatLength (frames, sampleRate) + " in " + juce::String (channels)
             + " channels needs about " + formatBytes (needed) + " of memory, more than this machine can give";
    };

    // A signal stops the reading of a long input too, not only the blocks.
    file.stopRequested = [] { return PluginCaptureSignals::received() != 0; };

    if (const auto r = file.readAudioFile (options.inputPath, loopCount, file.mainInput, file.mainSamples); r != Read::ok)
        return describeReadFailure (r, juce::String (options.inputPath), file.mainInput, file.roomError);

    if (file.mainInput.channels > (int) EBUR128_MAX_CHANNELS)
        return tooManyChannels (file.mainInput.channels, options.inputPath);

    // The engine's filters and meters are made for these rates.
    if (const double rate = file.mainInput.sampleRate; ! (rate >= lowestSampleRate && rate <= highestSampleRate))
        return "Capture input has a sample rate of " + hertz (rate) + " Hz, outside the " + hertz (lowestSampleRate)
             + " to " + hertz (highestSampleRate) + " Hz the leveler handles: " + juce::String (options.inputPath) + "\n";

    if (const auto line = describeCutShort (file.mainInput, juce::String (options.inputPath)); line.isNotEmpty())
        errorLine (line);

    reportSilencedSamples (file.mainInput, options.inputPath);

    if (file.mainInput.length <= 0)
        return "Capture input holds no audio: " + juce::String (options.inputPath) + "\n";

    if (! options.sidechainPath.empty())
    {
        if (const auto r = file.readAudioFile (options.sidechainPath, loopCount, file.sidechainInput, file.sidechainSamples);
            r != Read::ok)
            return describeReadFailure (r, juce::String (options.sidechainPath), file.sidechainInput, file.roomError);

        if (file.sidechainInput.sampleRate != file.mainInput.sampleRate)
            return "Capture main and sidechain files must have the same sample rate.\n";

        reportSilencedSamples (file.sidechainInput, options.sidechainPath);

        if (getBusCount (true) < 2)
            return "Capture sidechain needs a sidechain input, which this edition does not have.\n";
    }

    // Ranges the run never reaches (the input, repeats and all, ends first).
    for (const auto& notice : dropRangesAfterTheInput ((double) file.mainInput.length / file.mainInput.sampleRate))
        errorLine (notice);

    juce::File target;
    if (! options.outputPath.empty())
    {
        target = PluginCaptureOptions::fileOf (juce::String (options.outputPath));
        if (const auto error = PluginCaptureAudioFile::checkOutputTarget (target); error.isNotEmpty())
            return error + "\n";
    }

    // Checked before any block, so that a run never ends with its measurements lost.
    measurementsError = {};
    if (measurementsPath.isNotEmpty())
        if (const auto error = PluginCaptureAudioFile::checkWritableTarget (getMeasurementsTarget(), "Capture measurements");
            error.isNotEmpty())
            return error + "\n";

    const auto& main = file.mainInput;
    const auto processing = prepareProcessing (main);
    if (! processing || main.channels <= 0 || processing->latency < 0 || processing->blockSize <= 0
        || ! (main.sampleRate > 0.0))
        return "Capture input cannot be processed: " + juce::String (options.inputPath) + "\n";

    if (main.length + processing->latency + processing->blockSize > std::numeric_limits<int>::max())
        return "Capture input is too long: " + juce::String (options.inputPath) + "\n";

    setPlayConfigDetails (main.channels, main.channels, main.sampleRate, processing->blockSize);

    // Past the framework's named layouts its canonical set is discrete
    // channels, whose types carry no speaker position and so would take no
    // part in the measurement: there the file's own named layout (a WAV's
    // channel mask) is used, and discrete channels reach the engine with no
    // layout, each measured as a channel of its own.
    bool discreteChannels = false;
    if (getChannelLayoutOfBus (true, 0).isDiscreteLayout())
    {
        if (main.layout.has_value() && ! main.layout->isDiscreteLayout() && main.layout->size() == main.channels)
        {
            auto layout = getBusesLayout();
            layout.inputBuses.getReference (0) = *main.layout;
            layout.outputBuses.getReference (0) = *main.layout;
            discreteChannels = ! setBusesLayout (layout);
        }
        else
        {
            discreteChannels = true;
        }
    }

    int sidechainOffset = main.channels;
    if (file.sidechainInput.channels > 0)
    {
        auto layout = getBusesLayout();
        layout.inputBuses.getReference (1) = file.sidechainInput.layout.value_or (
            juce::AudioChannelSet::canonicalChannelSet (file.sidechainInput.channels));
        if (! setBusesLayout (layout))
            return "Capture sidechain layout refused: " + juce::String (options.sidechainPath) + "\n";
        sidechainOffset = getChannelCountOfBus (true, 0);
    }

    prepareToPlay (main.sampleRate, processing->blockSize);
    if (discreteChannels)
        engine.updateChannelSet (std::nullopt);

    const int blockChannels = std::max (getTotalNumInputChannels(), getTotalNumOutputChannels());
    juce::MidiBuffer midi;

    PluginCaptureAudioFile::Loop loop;
    loop.before = [this] (const PluginCaptureAudioFile::BlockInfo& block)
    { return PluginCaptureSignals::received() == 0 && processParameters (block.time, true); };
    // Offline with the block's position: the engine runs its offline timeline all through.
    loop.process = [this, &midi] (juce::AudioBuffer<float>& block, const PluginCaptureAudioFile::BlockInfo& info)
    {
        captureSamplesFedAgain += (std::uint64_t) info.fedBefore;
        processBlockImpl (block, midi, info.position, false, true);
    };
    loop.written = [this] (const PluginCaptureAudioFile::BlockInfo& block) { writeMeasurementsRow (block); };
    // A change of the look-ahead or block size during the run rebuilds the
    // engine: the loop then feeds it again so that nothing is lost.
    loop.restarted = [this] { return takeRestart(); };
    noteHistoryStart();

    PluginCaptureAudioFile::runBlocks (file.mainSamples,
                                       file.sidechainInput.channels > 0 ? &file.sidechainSamples : nullptr,
                                       sidechainOffset, blockChannels, main.sampleRate, *processing, loop);

    // Stopped by a signal: the rows written so far are dropped with the rest.
    if (PluginCaptureSignals::received() != 0)
        return "Capture stopped by a signal.\n"; // run() says which

    endProcessing();

    if (actionError.isNotEmpty())
        return actionError;

    if (measurementsError.isNotEmpty())
        return measurementsError;

    std::unique_ptr<PluginCaptureTemporary> output;
    if (! options.outputPath.empty())
        if (const auto error = PluginCaptureAudioFile::writeOutputBeside (target, file.mainSamples, 0, (int) main.length,
                                                                          main.sampleRate, output, main.channelMask);
            error.isNotEmpty())
            return error + "\n";

    if (PluginCaptureSignals::received() != 0)
        return "Capture stopped by a signal.\n"; // run() says which

    // Both are whole: they replace the old files now, never one without the other.
    return commitOutputs (target, std::move (output));
}
