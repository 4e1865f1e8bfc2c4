// Runs one long task (loading, analysing, optimising or exporting an audio
// file) either on a worker thread behind a progress window with a Cancel
// button, or inline on the calling thread: inline when a progress receiver is
// given (which then hears progress and status instead of a window) and in the
// command-line capture and test modes. Tasks report progress and check for a
// cancel request themselves, through shouldStop and setProgress.
//
// Threads: built and run on the message thread when it shows a window; inline
// it may run on any thread. The task runs on the window's worker thread.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class PluginProgressWindow
{
public:
    // What a caller that runs a task without a window supplies; all three are set.
    struct Receiver
    {
        std::function<bool()> shouldStop;                    // true: the task is to stop
        std::function<void (double)> setProgress;            // 0 to 1
        std::function<void (const juce::String&)> setStatus; // the status line
    };

    PluginProgressWindow (const char* title, const Receiver* receiver);
    ~PluginProgressWindow();

    PluginProgressWindow (const PluginProgressWindow&) = delete;
    PluginProgressWindow& operator= (const PluginProgressWindow&) = delete;

    // Runs the task (replacing any earlier one) and returns its result; with a
    // window, false when Cancel ended the wait before the task returned.
    bool runThread (std::function<bool()> task);

    // The status line: to the receiver, else to the window, else nowhere.
    void setStatusMessage (const juce::String& text);

    // What a task asks and tells while it runs.
    bool shouldStop() const;
    void setProgress (double fraction);

    bool hasWindow() const noexcept { return window != nullptr; }
    const Receiver* getReceiver() const noexcept { return receiver; }

    // True on the window's worker thread while it runs a task.
    bool isWorkerThread() const;

    // The window's component (null inline), for styling and tests.
    juce::AlertWindow* getAlertWindow() const;

private:
    class Window;

    std::unique_ptr<Window> window;
    const Receiver* receiver;
    std::function<bool()> task;
    bool result = false;
};
