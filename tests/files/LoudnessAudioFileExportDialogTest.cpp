// The batch export dialog: the settings it shows, the reset that stores the
// default pattern at once, confirm storing both fields and cancel storing
// nothing, and its fixed layout.
#include "files/LoudnessAudioFileExportDialog.h"
#include "settings/LoudnessSettingsStore.h"

#include "WindowTestEnvironment.h"

#include <gtest/gtest.h>

namespace loudness_audio_file_export_dialog_test
{
namespace
{
// Overwrites both fields in the store all these tests share. Nothing puts the old values back, so
// each test begins by storing its own.
void storeSettings (const juce::String& directory, const juce::String& pattern)
{
    LoudnessSettingsStore::Protected::Lock lock (LoudnessSettingsStore::settings);
    lock->exportDirectory = directory;
    lock->exportPattern = pattern;
}

// The pair is built while the lock is still held, so both fields come from the same moment.
std::pair<juce::String, juce::String> storedSettings()
{
    LoudnessSettingsStore::Protected::Lock lock (LoudnessSettingsStore::settings);
    return { lock->exportDirectory, lock->exportPattern };
}

// Holds the dialog in a dialog window, as the batch export does.
struct DialogHost
{
    DialogHost()
    {
        // The window only borrows the dialog, which stays a member of this host, and takes its
        // size from it.
        window.setContentNonOwned (&dialog, true);
        window.enterModalState (false, juce::ModalCallbackFunction::create ([this] (int r) { result = r; }));
    }

    // Takes the borrowed content out first; then the window, declared after the dialog, is
    // destroyed before it.
    ~DialogHost() { window.clearContentComponent(); }

    LoudnessAudioFileExportDialog dialog;
    juce::DialogWindow window { "Batch Export", juce::Colours::black, true, false };
    // -1 stands for not yet answered. The tests see 0 for cancel and 1 for confirm, so waiting for
    // anything but -1 covers both.
    int result = -1;
};

} // namespace

TEST (LoudnessAudioFileExportDialog, ShowsTheSettingsAndLaysOutItsRows)
{
    storeSettings ({}, "%filename%-x");
    LoudnessAudioFileExportDialog dialog;

    EXPECT_EQ (dialog.getWidth(), 600);
    EXPECT_EQ (dialog.getHeight(), 140);
    EXPECT_EQ (dialog.directoryEditor.getText(), "");
    EXPECT_TRUE (dialog.directoryEditor.isReadOnly());
    EXPECT_EQ (dialog.patternEditor.getText(), "%filename%-x");
    // In the 600 by 140 dialog the editor spans x 138 to 462; the cancel button starts 8 further
    // on at 470 and ends at 590 and y 130, leaving 10 at the right and bottom.
    EXPECT_EQ (dialog.directoryEditor.getBounds(), juce::Rectangle<int> (138, 10, 324, 22));
    EXPECT_EQ (dialog.noteLabel.getBounds(), juce::Rectangle<int> (138, 70, 324, 22));
    EXPECT_EQ (dialog.cancelButton.getBounds(), juce::Rectangle<int> (470, 108, 120, 22));
}

TEST (LoudnessAudioFileExportDialog, ConfirmStoresBothFieldsAndCancelStoresNothing)
{
    storeSettings ("/music", "%filename%-x");
    {
        DialogHost host;
        // The edit makes the check below meaningful: had cancel stored the fields, the pattern
        // would read "out/%filename%".
        host.dialog.patternEditor.setText ("out/%filename%", false);
        host.dialog.cancelButton.triggerClick();
        EXPECT_TRUE (WindowTestEnvironment::pumpUntil ([&] { return host.result != -1; }));
        EXPECT_EQ (host.result, 0);
    }
    EXPECT_EQ (storedSettings(), std::make_pair (juce::String ("/music"), juce::String ("%filename%-x")));

    {
        DialogHost host;
        // A pattern without the placeholder is accepted and stored as typed, while the untouched
        // directory keeps its value.
        host.dialog.patternEditor.setText ("no-placeholder", false);
        host.dialog.confirmButton.triggerClick();
        EXPECT_TRUE (WindowTestEnvironment::pumpUntil ([&] { return host.result != -1; }));
        EXPECT_EQ (host.result, 1);
    }
    EXPECT_EQ (storedSettings(), std::make_pair (juce::String ("/music"), juce::String ("no-placeholder")));
}

TEST (LoudnessAudioFileExportDialog, ResetStoresTheDefaultPatternEvenWhenCancelled)
{
    // Differs from the default, so the wait below can only end once the reset has changed the
    // editor.
    storeSettings ("", "custom");
    DialogHost host;
    host.dialog.resetButton.triggerClick();
    EXPECT_TRUE (WindowTestEnvironment::pumpUntil ([&] { return host.dialog.patternEditor.getText() == "%filename%-optimized"; }))
        << host.dialog.patternEditor.getText();

    host.dialog.cancelButton.triggerClick();
    EXPECT_TRUE (WindowTestEnvironment::pumpUntil ([&] { return host.result != -1; }));
    EXPECT_EQ (storedSettings().second, "%filename%-optimized");
}
} // namespace loudness_audio_file_export_dialog_test
