// A small program for the self-test runner's tests, started by them as a child
// process. With "--driver-suite=product" (the default) it does what the
// application does under "--unit-tests": a window showing the product
// processor's editor, which runs the application's suite. Any other value runs
// one synthetic suite in the test window: passes and failures, crashes of
// several kinds, a crash outside any case. "--driver-edition=plugin" runs it as
// the plug-in edition's self-test program.
#include "PluginTests/PluginTest.h"
#include "PluginTests/PluginTestCrashHandler.h"
#include "PluginTests/PluginTestGui.h"
#include "app/PluginCommandLine.h"
#include "app/PluginEdition.h"
#include "processor/LoudnessAudioProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <csignal>
#include <latch>
#include <stdexcept>
#include <thread>

namespace
{
// The test window with its runner's lock in reach, so that a case can crash
// while another thread holds it.
class DriverRunner : public PluginTestGuiStandard
{
public:
    std::mutex& getRunnerMutex() noexcept { return mutex; }
};

void queueSyntheticSuite (const juce::String& name, PluginTests* tests)
{
    if (name == "mixed")
    {
        tests->queueTest ("Runner", "pass", [] {});
        tests->queueTest ("Runner", "expect failure", [] { PLUGIN_TEST_EXPECT (1 + 1 == 3); });
        tests->queueTest ("Runner", "runtime error", [] { throw std::runtime_error ("expected a value"); });
        tests->queueTest ("Duplicate", "same", [] {});
        tests->queueTest ("Duplicate", "same", [] {});
    }
    else if (name == "pass")
    {
        tests->queueTest ("Runner", "pass", [] {});
    }
    else if (name == "segv")
    {
        tests->queueTest ("Crash", "segmentation fault", [] { std::raise (SIGSEGV); });
    }
    else if (name == "throw-other")
    {
        tests->queueTest ("Crash", "non-standard exception", [] { throw 42; });
    }
    else if (name == "unattributed")
    {
        // On the message thread, between cases.
        std::raise (SIGSEGV);
    }
    else if (name == "segv-twice")
    {
        // Two workers fault at the same moment; only one report may be written.
        static std::latch bothRunning (2);
        for (const auto* subtest : { "first fault", "second fault" })
            tests->queueTest ("Crash", subtest, []
            {
                bothRunning.arrive_and_wait();
                std::raise (SIGSEGV);
            });
    }
    else if (name == "segv-after-report")
    {
        // A first crash has been reported (through a signal whose default
        // action returns), then a real fault follows: it must end the process
        // at once. The moment of the fault, on the steady clock, goes to a file
        // for the test to measure against.
        tests->queueTest ("Crash", "fault after the report", []
        {
            PluginTestCrashHandler::handlePluginTestCrash (SIGURG, nullptr, nullptr);
            const auto now = std::chrono::steady_clock::now().time_since_epoch();
            juce::File::getCurrentWorkingDirectory().getChildFile ("fault-time")
                .replaceWithText (juce::String ((juce::int64) std::chrono::duration_cast<std::chrono::microseconds> (now).count()));
            std::raise (SIGSEGV);
        });
    }
    else if (name == "segv-locked")
    {
        // The handler must write its report while the runner's lock is held elsewhere.
        auto* runner = dynamic_cast<DriverRunner*> (tests);
        tests->queueTest ("Crash", "fault under the runner lock", [runner]
        {
            std::latch locked (1);
            std::thread holder ([runner, &locked]
            {
                runner->getRunnerMutex().lock();
                locked.count_down();
                std::this_thread::sleep_for (std::chrono::hours (1));
            });
            holder.detach();
            locked.wait();
            std::raise (SIGSEGV);
        });
    }
}

class SelfTestDriverApplication : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Orlek Gainwright self-test driver"; }
    const juce::String getApplicationVersion() override { return "6.1.6"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override
    {
        // "--driver-edition=plugin" runs the suite as the plug-in edition's own
        // self-test program does: the options handed over, not read by a host.
        if (getParam ("--driver-edition") == "plugin")
        {
            PluginEdition::set (PluginEdition::plugin);
            PluginCommandLine::setPluginSelfTestArguments (getCommandLineParameterArray());
        }
        else
        {
            PluginEdition::set (PluginEdition::application);
        }
        window = std::make_unique<juce::DocumentWindow> ("Self-test driver", juce::Colours::black, 0);

        const auto suite = getParam ("--driver-suite");

        if (suite.isEmpty() || suite == "product")
        {
            processor = std::make_unique<LoudnessAudioProcessor>();
            editor.reset (processor->createEditorIfNeeded());
            window->setContentNonOwned (editor.get(), true);
        }
        else
        {
            runner = std::make_unique<DriverRunner>();
            runner->setSize (1280, 720);
            window->setContentNonOwned (runner.get(), true);
            runner->start ({ [suite] (PluginTests* tests) { queueSyntheticSuite (suite, tests); } });
        }

        window->setVisible (true);
    }

    void shutdown() override
    {
        window.reset();
        editor.reset();
        runner.reset();
        processor.reset();
    }

private:
    std::unique_ptr<LoudnessAudioProcessor> processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<DriverRunner> runner;
    std::unique_ptr<juce::DocumentWindow> window;
};
} // namespace

START_JUCE_APPLICATION (SelfTestDriverApplication)
