#include "ui/PluginProgressWindow.h"

#include "app/PluginCommandLine.h"

#include <atomic>

namespace juce
{
// The framework's own message pump: one system message, or none when the queue
// is empty. Used in place of the modal loop this build of the framework lacks.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

class PluginProgressWindow::Window : public juce::ThreadWithProgressWindow
{
public:
    Window (PluginProgressWindow& ownerIn, const juce::String& title)
        : juce::ThreadWithProgressWindow (title, true, true, 10000, TRANS ("Cancel")), owner (ownerIn)
    {
        setStatusMessage ("initializing ...");

        // The framework tells the worker of Cancel only at its next 100 ms
        // tick, and counts a worker that ended before that tick as finished, so
        // a task could end in success after the user had cancelled it. The
        // button tells the worker at once, and the press counts whenever the
        // worker ends.
        if (auto* cancel = findCancelButton (*getAlertWindow()))
        {
            cancel->onClick = [this, closeAlert = cancel->onClick]
            {
                cancelPressed = true;
                signalThreadShouldExit();
                if (closeAlert)
                    closeAlert();
            };
        }
    }

    void run() override
    {
        owner.result = owner.task();
        finished = true;
    }

    void threadComplete (bool userPressedCancel) override
    {
        cancelled = userPressedCancel;
        completed = true;
    }

    // The framework's progress value is a plain double that the bar's timer
    // reads on the message thread: the task publishes its progress here, and
    // the message thread's wait copies it across.
    void showProgress() { juce::ThreadWithProgressWindow::setProgress (progress.load()); }

    std::atomic<double> progress { 0.0 };
    std::atomic<bool> finished { false };
    std::atomic<bool> cancelled { false };
    std::atomic<bool> completed { false };
    std::atomic<bool> cancelPressed { false };

private:
    static juce::Button* findCancelButton (juce::Component& parent)
    {
        for (auto* child : parent.getChildren())
            if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == TRANS ("Cancel"))
                return button;
        return nullptr;
    }

    PluginProgressWindow& owner;
};

PluginProgressWindow::PluginProgressWindow (const char* title, const Receiver* receiverIn) : receiver (receiverIn)
{
    if (receiver == nullptr && ! isCapture() && ! isTest())
        window = std::make_unique<Window> (*this, juce::String (title));
}

PluginProgressWindow::~PluginProgressWindow()
{
    if (window != nullptr)
        window->stopThread (-1);
}

bool PluginProgressWindow::runThread (std::function<bool()> newTask)
{
    jassert (newTask != nullptr);
    task = std::move (newTask);

    if (window == nullptr)
    {
        result = task();
        return result;
    }

    // A cancelled wait keeps the result of the previous run (false at first).
    const bool previous = result;
    window->finished = false;
    window->cancelled = false;
    window->completed = false;
    window->cancelPressed = false;
    window->launchThread();

    // The window's modal wait: pump the message queue until the worker has
    // ended and the window has gone, whether it finished or was cancelled.
    while (! window->completed)
    {
        window->showProgress();
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (5);
    }
    window->showProgress();

    // Cancel stops the wait: whatever the task returned afterwards does not count.
    if (window->cancelled || window->cancelPressed || ! window->finished)
        result = previous;

    return result;
}

void PluginProgressWindow::setStatusMessage (const juce::String& text)
{
    if (receiver != nullptr)
        receiver->setStatus (text);
    else if (window != nullptr)
        window->setStatusMessage (text);
}

bool PluginProgressWindow::shouldStop() const
{
    if (receiver != nullptr)
        return receiver->shouldStop();

    if (window != nullptr)
        return window->threadShouldExit();

    return false;
}

void PluginProgressWindow::setProgress (double fraction)
{
    if (receiver != nullptr)
        receiver->setProgress (fraction);
    else if (window != nullptr)
        window->progress = fraction;
}

bool PluginProgressWindow::isWorkerThread() const
{
    return window != nullptr && juce::Thread::getCurrentThread() == window.get();
}

juce::AlertWindow* PluginProgressWindow::getAlertWindow() const
{
    return window != nullptr ? window->getAlertWindow() : nullptr;
}
