// Capture mode of the standalone application: one scripted, unattended run of
// the processor over an input file, without the normal window. The command line
// names the input, the outputs and the views, and automates parameters and
// special actions over the input's time; the run writes the processed audio as
// a WAV aligned with the input, a measurements CSV, video files through the
// external encoder and one screenshot, and ends the program with its exit code.
//
// Message thread only; the object lives on the stack of the capture handler.
#pragma once

#include "capture/PluginCapture.h"
#include "processor/LoudnessAudioProcessor.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

class LoudnessAudioProcessorEditor;
class LoudnessGuiStandard;

class LoudnessCapture : public LoudnessAudioProcessor,
                        public PluginCapture
{
public:
    // The capture handler: builds the capture, runs it and gives the exit code.
    static int runCaptureMode (const juce::StringArray& commandLine);

    explicit LoudnessCapture (const juce::StringArray& commandLine);
    ~LoudnessCapture() override;

    void captureSampleRateChanged (float sampleRate) override;

    // The whole run after construction: options, automation, preset, editor and
    // file processing. The process's exit code.
    int run();

    // Every option a capture run reads, with "--" (not the automation's).
    static juce::StringArray getOptionNames();

    // An error line when a special action could only fail once it fires (an
    // export without its file, an unknown capture view), so that the run
    // never ends with the rest of its output unleveled; empty when all can run.
    juce::String checkSpecialActions() const;

    // Whether the run asks for any file at all: the output, measurements,
    // video, a screenshot or an export.
    bool writesAnything() const;

    // Whether a range is of the limiter's ceiling, which the threshold link
    // keeps at the threshold for all of the range's time; and one line
    // naming the values of all such ranges (none when there are none).
    bool isCeilingFollowingThreshold (const PluginCaptureAutomation::Range& range) const;
    juce::StringArray describeCeilingsFollowingThreshold() const;

    // One automation pass with the product's special actions.
    bool processParameters (float time, bool specialsOn);

    // The product's special actions (all but loop, terminate and sampleRate).
    bool handleSpecialAction (PluginCaptureAutomation::Range& range, float time);

    // Keeps the first failed action's line as the run's error; false.
    bool failAction (const juce::String& error);

    // The page, leveling sub-page or limiter tab a "captureView" text selects,
    // or an error line (unknown or unavailable view).
    struct ViewSelection
    {
        int page = -1;
        int levelingPage = -1;
        int limiterTab = -1;
        bool presets = false;
        juce::String error;
    };
    static ViewSelection lookUpCaptureView (const juce::String& text);

    // Rewrites the measurements file from the engine's timeline once the
    // optimisation has finished; true when written.
    bool processTimeline();

    // The line for an input that readAudioFile did not read (ending in a line
    // break; roomError is the reader's refusal for noRoom), and the line for one
    // it read only in part (empty when it read it whole). subject names the
    // input at the line's start; file mode reads its files the same way.
    static juce::String describeReadFailure (PluginCaptureAudioFile::ReadResult result, const juce::String& path,
                                             const PluginCaptureAudioFile::InputInfo& info,
                                             const juce::String& roomError, const juce::String& subject = "Capture input");
    static juce::String describeCutShort (const PluginCaptureAudioFile::InputInfo& info, const juce::String& path,
                                          const juce::String& subject = "Capture input");

    // Reads the inputs, runs every block through the processor and writes the
    // output WAV. An error line when the run failed before its WAV, else empty.
    juce::String processCaptureFile();

    juce::String referencePath;
    juce::String measurementsPath;
    std::FILE* measurementsFile = nullptr; // writes a temporary file beside the target
    int measurementsRow = 0;
    juce::String measurementsError; // the first failure to write the measurements, ending in a line break
    bool exportMark = false;
    juce::String actionError; // a special action's failure that ends the run, ending in a line break
    juce::AudioProcessorEditor* editor = nullptr;

    // Where the engine's histories last started: the rebuilds seen by then,
    // the number of the first value recorded and the engine's block size.
    struct HistoryStart
    {
        std::uint64_t rebuilds = 0;
        std::int64_t firstValue = 0;
        int blockSize = 1;
    } historyStart;

private:
    // The editor of the run and its standard interface; null before the
    // editor exists, and for an editor without the product interface.
    LoudnessAudioProcessorEditor* getLoudnessEditor() const;
    LoudnessGuiStandard* getStandardInterface() const;

    // The special actions that act on the interface.
    void zoomVisualization (bool zoom);
    void showCaptureView (const ViewSelection& view);

    std::optional<PluginCaptureAudioFile::ProcessingInfo> prepareProcessing (const PluginCaptureAudioFile::InputInfo& input);
    void writeMeasurementsRow (const PluginCaptureAudioFile::BlockInfo& block);
    // The engine's latency when it was rebuilt since the last call (its delay
    // line, meters and histories started over), none otherwise.
    std::optional<int> takeRestart();
    void noteHistoryStart();
    void endProcessing();
    LoudnessWindowType getMeasurementsType() const;
    juce::File getMeasurementsTarget() const;
    bool openMeasurements();
    // keep: the rows written, when whole, become the file that replaces the
    // target at the end of the run; otherwise they are dropped.
    void closeMeasurements (bool keep);

    // Moves the whole output WAV (when there is one) and the whole
    // measurements file (when there is one) over their targets. An error line
    // when one of them could not replace its target, else empty.
    juce::String commitOutputs (const juce::File& outputTarget, std::unique_ptr<PluginCaptureTemporary> output);

    std::unique_ptr<PluginCaptureTemporary> measurementsTemporary; // being written
    std::unique_ptr<PluginCaptureTemporary> measurementsWhole;     // written whole, not yet over the target
};
