// The framework half of a capture run: the capture window (a document window
// kept off the screen that holds the editor whose frames are recorded), the
// options, the input reader and the automation with the three special actions
// the framework handles itself ("loop", "terminate", "sampleRate"). A product
// derives from it together with its processor and adds the run.
#pragma once

#include "capture/PluginCaptureAudioFile.h"
#include "capture/PluginCaptureOptions.h"
#include "capture/PluginCaptureParameters.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class PluginParams;
class PluginAudioParameterState;

class PluginCapture : public juce::DocumentWindow
{
public:
    using ActionHandler = std::function<bool (PluginCaptureAutomation::Range& range, float time)>;
    using ParameterFilter = std::function<bool (const juce::String& id)>;

    explicit PluginCapture (const juce::StringArray& commandLine);
    ~PluginCapture() override;

    void activeWindowStatusChanged() override;

    // Hides the window, deletes its content (the editor) and takes it off the desktop.
    void closeWindow();

    virtual void captureSampleRateChanged (float sampleRate);

    // The automatable parameters: those the processor registers with the host.
    void addAutomationParameters (const PluginAudioParameterState& hostParameters, const ParameterFilter& filter);

    // Turns the command line's automation and special-action arguments into ranges.
    void scanAutomationArguments (const juce::StringArray& commandLine);

    // Checks the command line before the run starts, so that nothing the user
    // asked for is silently dropped or misread: every argument that begins with
    // "--" must be one of optionNames (the run's own options), an automatable
    // parameter's id or a special action, and an automation value or time must
    // be a number (values of "textBubble" and "captureView" are texts). The
    // first fault as one error line that names the argument (an unknown one,
    // or one written like an option without its "--": with one dash, with a
    // "=" or as a known name, with the nearest known name);
    // empty when there is none. Arguments that are taken but may not mean what
    // was meant add a line to notices: among them an option of optionNames
    // given a value more than once (its first value is used). The options of
    // valueOptionUsages ("--outputPath=<file>": the name and what it takes)
    // need a value: without "=" or with nothing after it they are refused. An automation argument is
    // refused for a second "=" or a fourth field outside quotes, a time beyond
    // the float's range and a range that ends before it starts.
    juce::String checkArguments (const juce::StringArray& commandLine, const juce::StringArray& optionNames,
                                 juce::StringArray& notices, const juce::StringArray& valueOptionUsages = {}) const;

    // Drops every parameter range that a later one of the same parameter (or
    // another version of its id, "targetLoudness" beside "targetLoudnessV2")
    // starting at the same time overrides, so that the later one is the value
    // used whatever the parameters' carrying over of old versions does; one
    // line for each range dropped, naming the value used.
    juce::StringArray settleRepeatedAutomation();

    // Brings every parameter range's value inside its parameter's limits in
    // params, as setting it would (a bool's inside 0 .. 1), and every
    // "sampleRate" action's inside the rates the engine processes; one line
    // for each value changed, naming the value used, except for the ranges
    // unused accepts: no value of theirs is ever applied, which the caller says.
    using RangeFilter = std::function<bool (const PluginCaptureAutomation::Range& range)>;
    juce::StringArray limitAutomationValues (const PluginParams& params, const RangeFilter& unused = {});

    // The repeat count of the input from the "loop" actions: the input is
    // read, repeats and all, before the first block, so a loop counts only
    // from 0 s and as a whole number of times from 1 on. An error line (ending
    // in a line break) for a loop that cannot be taken (a later start, no
    // count of 1 or more), else empty with loopCount set (the last loop
    // decides) and a line in notices for a fraction, taken to the nearest.
    juce::String settleLoopCount (juce::StringArray& notices);

    // Drops every range that starts at or after the end of the input, which
    // is seconds long: no block of the input is processed with it. One line
    // for each, naming its option and time.
    juce::StringArray dropRangesAfterTheInput (double seconds);

    // One automation pass on the store at time; false asks to stop processing.
    bool processAutomation (PluginParams& params, float time, bool specialsOn, const ActionHandler& handler);

    // A command-line value truncated to an int, held within the int's range
    // (NaN gives 0): a plain cast of a value outside it is undefined.
    static int truncateToInt (float value) noexcept;

    juce::StringArray commandLine;
    juce::ArgumentList arguments;
    PluginCaptureOptions options;
    PluginCaptureAudioFile inputFile;
    PluginCaptureParameters automation;
    float captureSampleRate = 44100.0f;
    int loopCount = 1;
};
