// The progress window: inline under "--test" and with a receiver (whose sinks
// hear the task in order), a shown window whose Cancel ends the wait with
// false while the task is still running, and a shown window whose bar follows
// the progress its task reports from the worker thread (the sanitiser step
// checks that the bar, read on the message thread, shares nothing unguarded
// with the worker).
#include "app/PluginCommandLine.h"
#include "ui/PluginProgressWindow.h"

#include "DisplayRequired.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace plugin_progress_window_test
{
namespace
{
void setArguments (const juce::StringArray& arguments)
{
    PluginCommandLine::setArguments (arguments);
    PluginCommandLine::resetCachedPredicates();
}

juce::Button* findCancel (juce::Component& parent)
{
    for (auto* child : parent.getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == "Cancel")
            return button;
    return nullptr;
}

// The value the window's progress bar shows (through its accessibility value,
// while the window is on screen); -1 when there is no bar to read.
double shownProgress (const PluginProgressWindow& window)
{
    auto* alert = window.getAlertWindow();
    if (alert == nullptr)
        return -1.0;
    for (auto* child : alert->getChildren())
        if (auto* bar = dynamic_cast<juce::ProgressBar*> (child))
            if (auto* handler = bar->getAccessibilityHandler(); handler != nullptr && handler->getValueInterface() != nullptr)
                return handler->getValueInterface()->getCurrentValue();
    return -1.0;
}

// Presses Cancel once the task runs, from the message loop the wait pumps;
// when given pressed, sets it as the button handles the press (on the message
// thread, before the window's own reaction to it).
struct CancelPresser : juce::Timer, juce::Button::Listener
{
    CancelPresser (PluginProgressWindow& w, std::atomic<bool>& s, std::atomic<bool>* p = nullptr)
        : window (w), started (s), pressed (p)
    {
        startTimer (20);
    }
    ~CancelPresser() override
    {
        if (cancel != nullptr)
            cancel->removeListener (this);
    }
    void buttonClicked (juce::Button*) override
    {
        if (pressed != nullptr)
            *pressed = true;
    }
    void timerCallback() override
    {
        auto* alert = window.getAlertWindow();
        if (started && alert != nullptr && alert->isCurrentlyModal())
            if ((cancel = findCancel (*alert)) != nullptr)
            {
                stopTimer();
                cancel->addListener (this);
                cancel->triggerClick();
            }
    }

    PluginProgressWindow& window;
    std::atomic<bool>& started;
    std::atomic<bool>* pressed;
    juce::Button* cancel = nullptr;
};

struct ArgumentsScope
{
    explicit ArgumentsScope (const juce::StringArray& arguments) { setArguments (arguments); }
    ~ArgumentsScope() { setArguments ({}); }
};
} // namespace

TEST (PluginProgressWindow, RunsInlineUnderTestAndCaptureModes)
{
    for (const auto& flag : { "--test", "--capture", "--captureName=x" })
    {
        const ArgumentsScope arguments ({ flag });
        PluginProgressWindow window ("loading audio source ...", nullptr);
        EXPECT_FALSE (window.hasWindow()) << flag;

        const auto caller = std::this_thread::get_id();
        EXPECT_TRUE (window.runThread ([&] { return std::this_thread::get_id() == caller; })) << flag;
        EXPECT_FALSE (window.runThread ([] { return false; })) << flag;
        EXPECT_FALSE (window.shouldStop());
    }
}

TEST (PluginProgressWindow, ReceiverHearsStatusAndProgressInOrderWithoutAWindow)
{
    const ArgumentsScope arguments ({});
    juce::StringArray statuses;
    std::vector<double> progress;
    bool stop = false;
    const PluginProgressWindow::Receiver receiver { [&] { return stop; },
                                                    [&] (double value) { progress.push_back (value); },
                                                    [&] (const juce::String& text) { statuses.add (text); } };

    PluginProgressWindow window ("saving audio file ...", &receiver);
    EXPECT_FALSE (window.hasWindow());

    const bool result = window.runThread ([&]
    {
        window.setStatusMessage ("first");
        window.setProgress (0.25);
        window.setStatusMessage ("second");
        stop = true;
        return ! window.shouldStop();
    });

    EXPECT_FALSE (result);
    EXPECT_EQ (statuses, juce::StringArray ("first", "second"));
    EXPECT_EQ (progress, std::vector<double> { 0.25 });
}

TEST (PluginProgressWindow, CancelEndsTheWaitWithFalse)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    const ArgumentsScope arguments ({});
    PluginProgressWindow window ("optimizing audio file ...", nullptr);
    ASSERT_TRUE (window.hasWindow());

    std::atomic<bool> started { false };
    std::atomic<bool> sawCancel { false };

    const CancelPresser presser (window, started);

    const bool result = window.runThread ([&]
    {
        started = true;
        // The task would succeed if it were left to finish.
        for (int i = 0; i < 1000 && ! window.shouldStop(); ++i)
            juce::Thread::sleep (10);
        sawCancel = window.shouldStop();
        return true;
    });

    EXPECT_FALSE (result);
    EXPECT_TRUE (sawCancel);
}

// A task that ends just after Cancel was pressed, before the framework's own
// check of the window (every 100 ms) has seen the press: the press still
// counts, so a cancelled task never reports success.
TEST (PluginProgressWindow, CancelCountsWhenTheTaskEndsRightAfterThePress)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    const ArgumentsScope arguments ({});
    PluginProgressWindow window ("optimizing audio file ...", nullptr);
    ASSERT_TRUE (window.hasWindow());

    std::atomic<bool> started { false };
    std::atomic<bool> pressed { false };

    const CancelPresser presser (window, started, &pressed);

    const bool result = window.runThread ([&]
    {
        started = true;
        for (int i = 0; i < 1000 && ! pressed; ++i)
            juce::Thread::sleep (10);
        return true;
    });

    EXPECT_TRUE (pressed);
    EXPECT_FALSE (result) << "a task cancelled by the user reported success";
}

TEST (PluginProgressWindow, TheBarFollowsTheProgressTheTaskReports)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    const ArgumentsScope arguments ({});
    PluginProgressWindow window ("analysing audio file ...", nullptr);
    ASSERT_TRUE (window.hasWindow());

    // Reads the bar on the message thread, which the wait pumps, as the
    // window's own timers do.
    struct Reader : juce::Timer
    {
        PluginProgressWindow& window;
        std::atomic<double> shown { -1.0 };
        explicit Reader (PluginProgressWindow& w) : window (w) { startTimer (5); }
        void timerCallback() override { shown = shownProgress (window); }
    } reader (window);

    // Each step waits (a minute at most, a bound only a hang reaches) until the bar shows it.
    const auto shows = [&] (double fraction)
    {
        window.setProgress (fraction);
        for (int i = 0; i < 6000 && reader.shown.load() != fraction; ++i)
            juce::Thread::sleep (10);
        return reader.shown.load() == fraction;
    };

    std::vector<double> reached;
    const bool result = window.runThread ([&]
    {
        for (const double fraction : { 0.25, 0.5, 0.75 })
            if (shows (fraction))
                reached.push_back (fraction);
        return true;
    });

    EXPECT_TRUE (result);
    EXPECT_EQ (reached, (std::vector<double> { 0.25, 0.5, 0.75 }));
}
} // namespace plugin_progress_window_test
