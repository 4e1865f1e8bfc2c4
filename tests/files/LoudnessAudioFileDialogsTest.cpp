// The interactive exports: the save dialog for a single file and the batch
// dialog for a list answer after the call has returned, and the caller hears
// the export's result through its callback, once, whatever the user chose.
#include "files/FileTestSupport.h"

#include "DisplayRequired.h"
#include "WindowTestEnvironment.h"
#include "files/LoudnessAudioFile.h"
#include "files/LoudnessAudioFileExportDialog.h"
#include "files/LoudnessAudioFilePlaybackState.h"
#include "settings/LoudnessSettingsStore.h"

#include <gtest/gtest.h>

#include <optional>

namespace loudness_audio_file_dialogs_test
{
namespace
{
using filetests::findChild;

// Pumps the message loop until the component currently modal is a Kind. The cast gives null for no
// modal component and for one of another type, so the wait goes on past both; callers check for
// null in case none appeared.
template <typename Kind>
Kind* waitForModal()
{
    Kind* modal = nullptr;
    WindowTestEnvironment::pumpUntil ([&modal]
    {
        modal = dynamic_cast<Kind*> (juce::Component::getCurrentlyModalComponent());
        return modal != nullptr;
    });
    return modal;
}

// Runs an interactive export in three steps: startInteractive() opens the dialog, waitForModal()
// finds it for the test to answer, and answered() pumps until the callback has filled results.
struct DialogFixture : filetests::ProcessorFixture
{
    void SetUp() override
    {
        ProcessorFixture::SetUp();
        // A dialog run by a desktop program is no component of this process, so waitForModal()
        // could not find it. Skipping in SetUp also keeps the test body from running.
        if (juce::FileChooser::isPlatformDialogAvailable())
            GTEST_SKIP() << "a desktop file dialog program is installed; these cases drive the framework's own dialog";
        audioFile.fadeEnabled = false;
    }

    juce::File tone (const char* name, double rate)
    {
        const auto file = folder.file (name);
        // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
        // returning void. 4800 samples are 0.1 s at 48000 Hz.
        EXPECT_TRUE (filetests::writeFile (file, filetests::sine (2, rate, 1000.0, 0.1f, 4800), rate));
        return file;
    }

    // Starts an interactive export; the result arrives in results.
    bool startInteractive()
    {
        // The null path is what makes the export ask the user. The value returned here is not the
        // user's answer, which the callback appends later; the callback holds this fixture, so a
        // test waits for it before ending.
        return audioFile.exportFile (playback, nullptr, true, [this] (bool result) { results.push_back (result); });
    }

    // True as soon as results holds anything, so results must be cleared before a further export
    // or this returns at once with the old answer.
    bool answered() { return WindowTestEnvironment::pumpUntil ([this] { return ! results.empty(); }); }

    // A list rather than one flag: comparing it with a one-element vector also catches a callback
    // that has come twice.
    std::vector<bool> results;
};

void storeExportSettings (const juce::String& directory, const juce::String& pattern)
{
    LoudnessSettingsStore::Protected::Lock lock (LoudnessSettingsStore::settings);
    lock->exportDirectory = directory;
    lock->exportPattern = pattern;
}
} // namespace

TEST_F (DialogFixture, SaveDialogHandsOnTheExportsResult)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    ASSERT_TRUE (load (tone ("tone.wav", 48000.0)));
    const auto target = folder.file ("chosen.wav");

    // Cancelled: false, nothing written.
    EXPECT_FALSE (startInteractive());
    auto* box = waitForModal<juce::FileChooserDialogBox>();
    ASSERT_NE (box, nullptr);
    EXPECT_TRUE (results.empty()); // nothing is known before the user answers
    // 0 dismisses the box as cancelled, 1 further down as confirmed. The callback comes through
    // the message loop, hence the pumping in answered().
    box->exitModalState (0);
    ASSERT_TRUE (answered());
    EXPECT_EQ (results, std::vector<bool> { false });

    // A file chosen: the export's true, the file written and listed.
    results.clear();
    EXPECT_FALSE (startInteractive());
    box = waitForModal<juce::FileChooserDialogBox>();
    ASSERT_NE (box, nullptr);
    auto* browser = findChild<juce::FileBrowserComponent> (*box);
    ASSERT_NE (browser, nullptr);
    // A full path, so the folder the browser happens to show does not matter.
    browser->setFileName (target.getFullPathName());
    box->exitModalState (1);
    ASSERT_TRUE (answered());
    EXPECT_EQ (results, std::vector<bool> { true });
    EXPECT_TRUE (target.existsAsFile());
    EXPECT_EQ (audioFile.exportedFiles, juce::StringArray (target.getFullPathName()));

    // A file the export cannot write: false.
    results.clear();
    startInteractive();
    box = waitForModal<juce::FileChooserDialogBox>();
    ASSERT_NE (box, nullptr);
    // The target was written as a plain file by the case before, so no file can be created below
    // it. This case depends on that order.
    findChild<juce::FileBrowserComponent> (*box)->setFileName (target.getChildFile ("below-a-file.wav").getFullPathName());
    box->exitModalState (1);
    ASSERT_TRUE (answered());
    EXPECT_EQ (results, std::vector<bool> { false });
}

TEST_F (DialogFixture, BatchDialogHandsOnTheBatchsResult)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    const auto first = tone ("first.wav", 48000.0);
    const auto second = tone ("second.wav", 44100.0);
    const auto out = folder.file ("out");
    storeExportSettings (out.getFullPathName(), "%filename%-optimized");

    const auto confirmBatch = [this] (bool confirm)
    {
        results.clear();
        EXPECT_FALSE (startInteractive());
        auto* window = waitForModal<juce::DialogWindow>();
        EXPECT_NE (window, nullptr);
        if (window == nullptr)
            return;
        auto* dialog = dynamic_cast<LoudnessAudioFileExportDialog*> (window->getContentComponent());
        EXPECT_NE (dialog, nullptr);
        // triggerClick() only posts the click; it is handled while answered() pumps.
        if (dialog != nullptr)
            (confirm ? dialog->confirmButton : dialog->cancelButton).triggerClick();
        EXPECT_TRUE (answered());
    };

    // An empty list still opens the dialog; confirming it exports nothing.
    audioFile.fileList.clear();
    confirmBatch (true);
    EXPECT_EQ (results, std::vector<bool> { true });
    EXPECT_TRUE (audioFile.exportedFiles.isEmpty());

    ASSERT_TRUE (audioFile.loadFiles (playback, { first.getFullPathName(), second.getFullPathName() }, true));
    confirmBatch (false);
    EXPECT_EQ (results, std::vector<bool> { false });
    EXPECT_FALSE (out.exists());

    confirmBatch (true);
    EXPECT_EQ (results, std::vector<bool> { true });
    // The stored pattern gives the names: %filename% becomes "first", so the result is
    // "first-optimized.wav" in the stored folder. Comparing whole arrays also fixes the order,
    // that of the loaded list.
    const juce::StringArray expected { out.getChildFile ("first-optimized.wav").getFullPathName(),
                                       out.getChildFile ("second-optimized.wav").getFullPathName() };
    EXPECT_EQ (audioFile.exportedFiles, expected);
}
} // namespace loudness_audio_file_dialogs_test
