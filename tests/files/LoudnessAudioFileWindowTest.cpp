// The file tasks as a user meets them: no receiver and no "--test", so every
// task runs behind a shown progress window. Each failure must show its message
// in the window and end when the user presses Cancel, never blocking the
// message thread that runs the window. A watchdog ends the binary when a case
// does not return in a generous time: a hang detector, not a speed check.
#include "files/FileTestSupport.h"

#include "files/LoudnessAudioFile.h"
#include "files/LoudnessAudioFilePlaybackState.h"
#include "processor/LoudnessAudioProcessor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include "DisplayRequired.h"
#include "WindowTestEnvironment.h"
#include "ScopedProcessState.h"
#include "TestTimeScale.h"

namespace loudness_audio_file_window_test
{
namespace
{
// Ends the process when it is not disarmed in time.
class Watchdog
{
public:
    Watchdog (std::chrono::seconds limit, std::string what)
        : thread ([this, limit, what]
          {
              std::unique_lock<std::mutex> lock (mutex);
              if (! disarmed.wait_for (lock, limit, [this] { return done; }))
              {
                  std::fprintf (stderr, "HANG: %s did not return within %d s\n", what.c_str(), (int) limit.count());
                  std::fflush (stderr);
                  std::_Exit (3);
              }
          })
    {
    }

    ~Watchdog()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            done = true;
        }
        disarmed.notify_all();
        thread.join();
    }

private:
    std::mutex mutex;
    std::condition_variable disarmed;
    bool done = false;
    std::thread thread;
};

juce::Button* findButton (juce::Component& parent, const juce::String& text)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == text)
            return button;
        if (auto* found = findButton (*child, text))
            return found;
    }
    return nullptr;
}

// Plays the user: once the modal progress window shows an error, it remembers
// the window's text and presses Cancel.
struct CancelOnError : juce::Timer
{
    CancelOnError() { startTimer (20); }

    void timerCallback() override
    {
        auto* alert = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
        if (alert == nullptr)
            return;

        // The alert's description is its title, ". " and its message.
        const auto text = alert->getDescription();
        if (! text.contains (LoudnessAudioFile::errorPrefix))
            return;

        if (auto* cancel = findButton (*alert, "Cancel"))
        {
            shown.add (text.fromFirstOccurrenceOf (LoudnessAudioFile::errorPrefix, true, false));
            cancel->triggerClick();
        }
    }

    juce::StringArray shown;
};

struct WindowFixture : filetests::ProcessorFixture
{
    void SetUp() override
    {
        ProcessorFixture::SetUp();
        audioFile.fadeEnabled = false;
    }

    // Loads inline, then leaves the file to show its windows.
    void loadThenShowWindows (const juce::File& source)
    {
        ASSERT_TRUE (load (source));
        showWindows();
    }

    void showWindows()
    {
        filetests::setTestMode (false);
        audioFile.progressReceiver = nullptr;
    }

    void TearDown() override { filetests::setTestMode (false); }

    juce::File tone (const char* name, int length = 9600)
    {
        const auto file = folder.file (name);
        EXPECT_TRUE (filetests::writeFile (file, filetests::sine (2, 48000.0, 1000.0, 0.1f, length), 48000.0));
        return file;
    }

    bool exportTo (const juce::File& target)
    {
        const auto path = target.getFullPathName();
        return audioFile.exportFile (playback, &path, true);
    }
};

// A WAV whose data chunk holds four billion 8-bit samples: a file truly too
// long, not one whose header only claims so (sparse: the samples take no disc
// space).
juce::File writeHugeClaim (const juce::File& file)
{
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt (-1);
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1);       // PCM
    out.writeShort (1);       // mono
    out.writeInt (48000);     // rate
    out.writeInt (48000);     // bytes per second
    out.writeShort (1);       // block align
    out.writeShort (8);       // bits
    out.write ("data", 4);
    out.writeInt ((int) 0xfffffff0u);
    out.writeRepeatedByte (0x80, 64);
    file.replaceWithData (out.getData(), out.getDataSize());
    std::filesystem::resize_file (file.getFullPathName().toStdString(), 44 + (std::uintmax_t) 0xfffffff0u);
    return file;
}
} // namespace

TEST_F (WindowFixture, EveryFailureShowsItsMessageAndEndsOnCancel)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    const auto source = tone ("tone.wav");
    const auto noise = folder.file ("noise.wav");
    ASSERT_TRUE (noise.replaceWithText ("this is not audio"));
    const auto huge = writeHugeClaim (folder.file ("huge.wav"));
    const auto busyFolder = folder.file ("busy.wav");
    ASSERT_TRUE (busyFolder.getChildFile ("keep").create().wasOk());

    struct Case
    {
        const char* what;
        std::function<bool()> run;
        juce::String message; // the shown text begins with it
    };

    const Case cases[] = {
        { "load of an unreadable file", [&] { return audioFile.loadFiles (playback, { noise.getFullPathName() }, true); },
          "Error: Failed to read file (unsupported file type?)" },
        { "load of a file too long", [&] { return audioFile.loadFiles (playback, { huge.getFullPathName() }, true); },
          "Error: The file is too long" },
        { "export without a name", [&] { loadThenShowWindows (source); return audioFile.exportFile (playback, nullptr, false); },
          "Error: Failed to open file for writing\n\nNo file name was given." },
        { "export into a folder that cannot be made",
          [&] { loadThenShowWindows (source); return exportTo (source.getChildFile ("out.wav")); },
          "Error: Failed to open file for writing\n\n" },
        { "export over a folder that cannot be replaced",
          [&] { loadThenShowWindows (source); return exportTo (busyFolder); },
          "Error: Failed to write file\n\n" + busyFolder.getFullPathName() },
        { "batch export over its own input",
          [&]
          {
              loadThenShowWindows (source);
              return audioFile.exportBatch (playback, folder.root, "%filename%");
          },
          "Error: The export would overwrite its own input:\n\n" + source.getFullPathName() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        filetests::setTestMode (false);
        audioFile.progressReceiver = nullptr;
        audioFile.fileList.clear();

        CancelOnError user;
        bool result = true;
        {
            const Watchdog watchdog (std::chrono::seconds (120), c.what);
            result = c.run();
        }

        EXPECT_FALSE (result);
        ASSERT_EQ (user.shown.size(), 1);
        EXPECT_TRUE (user.shown[0].startsWith (c.message)) << user.shown[0];
        EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);
    }
}

TEST_F (WindowFixture, AWriteThatFailsShowsItsMessageAndEndsOnCancel)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    loadThenShowWindows (tone ("tone.wav", 96000));
    const auto target = folder.file ("big.wav");

    CancelOnError user;
    bool result = true;
    {
        // Writes beyond 64 KiB fail.
        const testsupport::ScopedFileSizeLimit limit (65536);
        ASSERT_TRUE (limit.applied);
        const Watchdog watchdog (std::chrono::seconds (120), "export whose write fails");
        result = exportTo (target);
    }

    EXPECT_FALSE (result);
    EXPECT_EQ (user.shown, juce::StringArray ("Error: Failed to write file\n\n" + target.getFullPathName()));
    EXPECT_FALSE (target.exists());
}

// A cut file loads as far as it holds, and the line that says so stays in
// view once the progress window has gone: in a box of its own, with one OK.
TEST_F (WindowFixture, ACutFileLoadsAndSaysSoInABoxOfItsOwn)
{
    ASSERT_TRUE (testsupport::displayAvailable());
    const auto source = tone ("cut.wav", 48000 * 4);
    std::filesystem::resize_file (source.getFullPathName().toStdString(), (std::uintmax_t) source.getSize() / 2);

    showWindows();
    bool loaded = false;
    {
        const Watchdog watchdog (std::chrono::seconds (120), "load of a cut file");
        loaded = audioFile.loadFiles (playback, { source.getFullPathName() }, true);
    }
    ASSERT_TRUE (loaded);

    const auto shownBox = [] { return dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent()); };
    ASSERT_TRUE (WindowTestEnvironment::pumpUntil ([&] { return shownBox() != nullptr; }));
    auto* box = shownBox();
    EXPECT_TRUE (box->getDescription().contains ("The file is cut short: " + source.getFullPathName() + " holds "))
        << box->getDescription();
    EXPECT_EQ (findButton (*box, "Cancel"), nullptr);
    auto* ok = findButton (*box, "OK");
    ASSERT_NE (ok, nullptr);
    ok->triggerClick();
    EXPECT_TRUE (WindowTestEnvironment::pumpUntil ([&] { return shownBox() == nullptr; }));
    EXPECT_LT (audioFile.getLength(), 48000 * 4);
}

// Without a loaded file there is nothing to optimise: false at once, no window
// and no word to a receiver.
TEST_F (WindowFixture, OptimizeWithoutAFileShowsNothing)
{
    ASSERT_EQ (audioFile.getState(), AUDIO_FILE_STATE_NONE);

    // Remembers any window that becomes modal (and closes it, so that a wrong
    // window could not hang the case).
    struct ModalWatch : juce::Timer
    {
        ModalWatch() { startTimer (10); }
        void timerCallback() override
        {
            if (auto* modal = juce::Component::getCurrentlyModalComponent())
            {
                ++seen;
                if (auto* cancel = findButton (*modal, "Cancel"))
                    cancel->triggerClick();
            }
        }
        int seen = 0;
    };

    showWindows();
    ModalWatch watch;
    {
        const Watchdog watchdog (std::chrono::seconds (120), "optimise without a file");
        EXPECT_FALSE (audioFile.optimize (playback));
    }
    EXPECT_EQ (watch.seen, 0);

    filetests::setTestMode (true);
    audioFile.progressReceiver = &receiver.receiver;
    EXPECT_FALSE (audioFile.optimize (playback));
    EXPECT_TRUE (receiver.statuses.isEmpty());
    EXPECT_TRUE (receiver.progress.empty());
}

// Cancel in the middle of every stage of every long task. The window gives a
// worker that has not ended after Cancel ten seconds, holding the message
// thread meanwhile, and then kills it: each stage must notice Cancel soon. The
// bound is a correctness bound well inside those ten seconds (scaled for the
// sanitised build), not a speed check.
TEST_F (WindowFixture, CancelEndsEveryStageOfEveryTaskPromptly)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    // Long enough that each stage runs for a while on a fast machine.
    const auto source = tone ("long.wav", 48000 * 600);
    const auto target = folder.file ("out.wav");

    // Presses Cancel once the modal progress window has shown a stage's status
    // for a moment, and remembers when.
    struct CancelInStage : juce::Timer
    {
        explicit CancelInStage (juce::String stageStatus) : status (std::move (stageStatus)) { startTimer (5); }

        void timerCallback() override
        {
            if (pressedAt > 0.0)
                return;
            auto* alert = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
            if (alert == nullptr || ! alert->getDescription().contains (status))
                return;
            const double now = juce::Time::getMillisecondCounterHiRes();
            if (seenAt <= 0.0)
                seenAt = now;
            if (now - seenAt < 20.0)
                return;
            if (auto* cancel = findButton (*alert, "Cancel"))
            {
                pressedAt = juce::Time::getMillisecondCounterHiRes();
                cancel->triggerClick();
            }
        }

        juce::String status;
        double seenAt = 0.0;
        double pressedAt = 0.0;
    };

    struct Case
    {
        const char* stage;           // the status the window shows meanwhile
        std::function<void()> setUp; // what runs before, inline
        std::function<bool()> run;
    };
    const auto loadLong = [&] { return audioFile.loadFiles (playback, { source.getFullPathName() }, true); };
    const auto loadInline = [&] { filetests::setTestMode (true); ASSERT_TRUE (loadLong()); };
    const Case cases[] = {
        { "reading audio samples ...", {}, loadLong },
        { "analyzing loudness ...", {}, loadLong },
        { "optimizing loudness ...", loadInline, [&] { return audioFile.optimize (playback); } },
        { "measuring export compensation ...", [&] { loadInline(); processor.engine.setCompensationLearn (true); },
          [&] { return exportTo (target); } },
        { "applying loudness optimization ...", [&] { loadInline(); processor.engine.setCompensationLearn (false); },
          [&] { return exportTo (target); } },
        { "saving audio samples ...", [&] { loadInline(); processor.engine.setCompensationLearn (false); },
          [&] { return exportTo (target); } },
    };

    const double bound = 2000.0 * testTimeScale();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stage);
        if (c.setUp)
            c.setUp();
        showWindows();

        CancelInStage user (c.stage);
        bool result = true;
        {
            // The task runs every stage before the one cancelled in full (the
            // last one renders the whole file first): scaled like the bound.
            const Watchdog watchdog (std::chrono::seconds ((long) (120 * testTimeScale())), c.stage);
            result = c.run();
        }
        const double returnedAt = juce::Time::getMillisecondCounterHiRes();

        EXPECT_FALSE (result);
        ASSERT_GT (user.pressedAt, 0.0) << "the stage ended before Cancel could be pressed in it";
        EXPECT_LT (returnedAt - user.pressedAt, bound) << "ms from Cancel to the task's end";
        EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);
    }
}
} // namespace loudness_audio_file_window_test
