/*
 * Fills the batch export's dialog from the stored folder and pattern, arranges it in four rows,
 * and writes both texts back on confirmation. show() builds the dialog and gives it to a modal
 * window. A button ends that modal state through close(), and the result number comes back in the
 * modal callback, where 1 counts as confirmed. Browsing changes only the text on screen until OK
 * is pressed, while Reset writes the default pattern into the settings at once.
 */
#include "files/LoudnessAudioFileExportDialog.h"

#include "engine/Loudness.h"
#include "settings/LoudnessSettingsStore.h"

namespace
{
// With this pattern the batch export turns an input "take.flac" into "take-optimized.wav", since
// getBatchTarget() drops the input's extension and appends ".wav".
constexpr const char* defaultPattern = "%filename%-optimized";
}

LoudnessAudioFileExportDialog::LoudnessAudioFileExportDialog()
{
    // Copied out under the lock, so that the settings are not held while the editors are being
    // filled.
    juce::String directory, pattern;
    {
        LoudnessSettingsStore::Protected::Lock lock (LoudnessSettingsStore::settings);
        directory = lock->exportDirectory;
        pattern = lock->exportPattern;
    }

    // The folder can be changed only through the browse button; the pattern stays free to type.
    directoryEditor.setReadOnly (true);
    directoryEditor.setText (directory, false);
    patternEditor.setText (pattern, false);

    for (auto* child : std::initializer_list<juce::Component*> { &directoryLabel, &patternLabel, &directoryEditor,
                                                                  &patternEditor, &noteLabel, &browseButton,
                                                                  &resetButton, &confirmButton, &cancelButton })
        addAndMakeVisible (child);

    for (auto* button : { &browseButton, &resetButton, &confirmButton, &cancelButton })
        button->addListener (this);

    setSize (width, height);
}

LoudnessAudioFileExportDialog::~LoudnessAudioFileExportDialog() = default;

void LoudnessAudioFileExportDialog::resized()
{
    using Item = juce::FlexItem;
    // In the default 600 by 140 window the area is 580 by 120. The side columns and gaps take 256
    // of the width, leaving 324 for the editors; rows and gaps take 104 of the height, leaving 16
    // above the buttons.
    constexpr float rowHeight = 22.0f;
    constexpr float side = 120.0f;
    constexpr float gap = 8.0f;

    const auto row = [] (std::initializer_list<Item> items)
    {
        juce::FlexBox box;
        box.flexDirection = juce::FlexBox::Direction::row;
        for (const auto& item : items)
            box.items.add (item);
        return box;
    };

    // The column's items refer to these row boxes rather than copying them, so the four must stay
    // named locals until performLayout() has run.
    auto first = row ({ Item (directoryLabel).withWidth (side), Item().withWidth (gap),
                        Item (directoryEditor).withFlex (1.0f), Item().withWidth (gap), Item (browseButton).withWidth (side) });
    auto second = row ({ Item (patternLabel).withWidth (side), Item().withWidth (gap),
                         Item (patternEditor).withFlex (1.0f), Item().withWidth (gap), Item (resetButton).withWidth (side) });
    // Empty items of the side width keep the note aligned under the editors.
    auto third = row ({ Item().withWidth (side), Item().withWidth (gap), Item (noteLabel).withFlex (1.0f),
                        Item().withWidth (gap), Item().withWidth (side) });
    auto fourth = row ({ Item().withFlex (1.0f), Item (confirmButton).withWidth (side), Item().withWidth (gap),
                         Item (cancelButton).withWidth (side) });

    juce::FlexBox column;
    column.flexDirection = juce::FlexBox::Direction::column;
    column.items.add (Item (first).withHeight (rowHeight), Item().withHeight (gap), Item (second).withHeight (rowHeight),
                      Item().withHeight (gap), Item (third).withHeight (rowHeight), Item().withFlex (1.0f),
                      Item (fourth).withHeight (rowHeight));

    auto area = getLocalBounds().reduced (10);
    column.performLayout (area.withSize (std::max (0, area.getWidth()), std::max (0, area.getHeight())));
}

void LoudnessAudioFileExportDialog::buttonClicked (juce::Button* button)
{
    if (button == &browseButton)
    {
        // The answer arrives later in the callback; a dismissed chooser gives no results and
        // leaves the folder shown before.
        chooser.launchAsync ("Select export directory...", juce::File::getSpecialLocation (juce::File::userHomeDirectory),
                             "*", juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                             [this] (const juce::FileChooser& done)
                             {
                                 if (done.getResults().isEmpty())
                                     return;
                                 directoryEditor.setText (done.getResult().getFullPathName(), true);
                             });
    }
    else if (button == &resetButton)
    {
        juce::String pattern;
        {
            LoudnessSettingsStore::Protected::Lock lock (LoudnessSettingsStore::settings);
            lock->exportPattern = defaultPattern;
            pattern = lock->exportPattern;
        }
        patternEditor.setText (pattern, true);
    }
    else if (button == &confirmButton)
    {
        {
            LoudnessSettingsStore::Protected::Lock lock (LoudnessSettingsStore::settings);
            lock->exportDirectory = directoryEditor.getText();
        }
        {
            LoudnessSettingsStore::Protected::Lock lock (LoudnessSettingsStore::settings);
            lock->exportPattern = patternEditor.getText();
        }
        // Closed only after both values are stored, because the modal callback leads to the batch
        // export, which reads them from the settings.
        close (1);
    }
    else if (button == &cancelButton)
    {
        close (0);
    }
}

// Ends the modal state of the enclosing window with the given result; outside a dialog window it
// does nothing.
void LoudnessAudioFileExportDialog::close (int result)
{
    if (auto* window = findParentComponentOfClass<juce::DialogWindow>())
        window->exitModalState (result);
}

void LoudnessAudioFileExportDialog::show (Loudness& engine, juce::Component* editor, std::function<void (bool)> done)
{
    auto dialog = std::make_unique<LoudnessAudioFileExportDialog>();
    dialog->setLookAndFeel (engine.lookAndFeelManagerInUse->getType (1));

    juce::DialogWindow::LaunchOptions options;
    options.dialogTitle = "Batch Export";
    // Read after the look and feel is set, so the window matches it, and before release() below
    // empties the pointer.
    options.dialogBackgroundColour = dialog->findColour (juce::ResizableWindow::backgroundColourId);
    options.content.setOwned (dialog.release());
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = false;
    options.resizable = false;
    options.componentToCentreAround = editor != nullptr ? editor->findParentComponentOfClass<juce::DocumentWindow>() : nullptr;

    // The final argument makes JUCE delete the window once it is dismissed, and the dialog it owns
    // goes with it. Any result other than 1 reaches done as false.
    options.create()->enterModalState (true, juce::ModalCallbackFunction::create ([done] (int result)
                                                                               { done (result == 1); }),
                                       true);
}
