/*
 * Opens the plugin's editor on a live processor and checks how it answers parameter changes, keys,
 * resizes, file drops, scale settings and restored states. The tests build the processor before
 * the editor, so locals are destroyed in the order the editor needs. Refreshes, file loads and
 * report boxes arrive through the message loop, so a test acts, pumps messages, and only then
 * looks at the result. The edition, the command-line arguments and the scale text are shared by
 * the whole process, so a test that changes one puts it back.
 */
#include "DisplayRequired.h"
#include "EditorTestSupport.h"

#include "app/PluginEdition.h"
#include "look/PluginUiScale.h"
#include "app/PluginCommandLine.h"
#include "files/FileTestSupport.h"
#include "processor/PluginStateFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>
#include <utility>
#include <vector>

namespace loudness_audio_processor_editor_test
{
namespace
{
// Declare this before the editor: locals are destroyed in reverse order, so the editor is gone by
// the time the scale text goes back.
class ScopedScaleText
{
public:
    // The member is initialised before the body runs, so it holds the text from before the change.
    explicit ScopedScaleText (const juce::String& text) : previous (PluginUiScale::getScaleFactorText())
    {
        PluginUiScale::setScaleFactorText (text);
    }
    ~ScopedScaleText()
    {
        PluginUiScale::setScaleFactorText (previous);
        // The desktop singleton keeps its own scale factor for the whole process. It is set to 1
        // here whatever it was before, not to a remembered value.
        juce::Desktop::getInstance().setGlobalScaleFactor (1.0f);
    }

private:
    juce::String previous;
};
} // namespace

TEST (LoudnessAudioProcessorEditor, TenParameterChangesMakeOneContentRefresh)
{
    LoudnessAudioProcessor processor;
    auto editor = createEditor (processor);
    // The editor owns the counter from the next line on. This raw pointer stays usable only while
    // the counter remains the editor's content.
    auto* counter = new RefreshCounter();
    editor->replaceContent (std::unique_ptr<juce::Component> (counter));
    pumpMessages();
    // Opening the editor and swapping its content may have queued refreshes of their own. They
    // were pumped out above, and zeroing here keeps them out of the count.
    counter->counts = { 0, 0 };

    auto* target = processor.getFloatParameter (FloatParam::targetLoudnessV2);
    ASSERT_NE (target, nullptr);
    // Ten different values, -30 to -21, are set with no pumping in between, so the refreshes they
    // ask for are all pending together and must merge into one.
    for (int i = 0; i < 10; ++i)
        target->setValueNotifyingHost (target->convertTo0to1 (-30.0f + (float) i));
    pumpMessages();

    EXPECT_EQ (counter->counts[LoudnessAudioProcessor::EditorLink::COMMAND_REFRESH_PARAMETERS], 1);
    EXPECT_EQ (counter->counts[LoudnessAudioProcessor::EditorLink::COMMAND_REFRESH_LAYOUT], 0);

    // A layout change with parameter changes around it: one layout refresh, no separate parameter refresh.
    counter->counts = { 0, 0 };
    // -20 differs from the loop's last value of -21, so this is a real change and not a repeat of
    // the current value.
    target->setValueNotifyingHost (target->convertTo0to1 (-20.0f));
    processor.layoutChanged();
    // These weaker requests come after the layout change and must neither replace the pending
    // layout refresh nor add a second one.
    for (int i = 0; i < 5; ++i)
        editor->requestRefresh (false);
    pumpMessages();

    EXPECT_EQ (counter->counts[LoudnessAudioProcessor::EditorLink::COMMAND_REFRESH_LAYOUT], 1);
    EXPECT_EQ (counter->counts[LoudnessAudioProcessor::EditorLink::COMMAND_REFRESH_PARAMETERS], 0);
}

TEST (LoudnessAudioProcessorEditor, CommandKeysToggleTheSnapshotParameters)
{
    // Put back on the last line. The checks in this test are all EXPECT, which do not leave the
    // function, so a failed one still reaches that line.
    const PluginEdition::Kind previousEdition = PluginEdition::get();
    LoudnessAudioProcessor processor;
    auto editor = createEditor (processor);
    auto& engine = processor.engine;

    using Mods = juce::ModifierKeys;
    // JUCE maps this modifier to Command on macOS and to Ctrl on other desktop systems.
    const int command = Mods::commandModifier;
    const struct
    {
        int key;
        int modifiers;
        bool consumed;
        std::function<bool()> read; // the parameter the key toggles, or none
    } cases[] {
        { '2', command, true, [&] { return engine.getSnapshotEnable (MEASUREMENT_TYPE_TARGET); } },
        { juce::KeyPress::numberPad1, command, true, [&] { return engine.getSnapshotEnable (MEASUREMENT_TYPE_SOURCE); } },
        { '3', command | Mods::altModifier, true, [&] { return engine.getSnapshotFill (MEASUREMENT_TYPE_OUTPUT); } },
        { '1', command | Mods::shiftModifier, true, [&] { return engine.getSnapshotShow (MEASUREMENT_TYPE_SOURCE); } },
        { '1', command | Mods::shiftModifier | Mods::altModifier, false, {} },
        { '2', 0, false, {} },
        { '4', command, false, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::KeyPress (c.key, c.modifiers, 0).getTextDescription().toStdString());
        // For a key with no reader this value is only a placeholder; such a key is checked by its
        // return value alone.
        const bool before = c.read ? c.read() : false;

        EXPECT_EQ (editor->keyPressed (juce::KeyPress (c.key, c.modifiers, 0)), c.consumed);
        if (c.read)
        {
            EXPECT_NE (c.read(), before);
            // The second press must bring the old value back, so each case leaves the engine as it
            // found it and the order of the cases does not matter.
            editor->keyPressed (juce::KeyPress (c.key, c.modifiers, 0));
            EXPECT_EQ (c.read(), before);
        }
    }

    // Undo and redo are the standalone application's; a host keeps its own.
    PluginEdition::set (PluginEdition::plugin);
    // Returning false leaves the key unconsumed, so it can travel on to the host.
    EXPECT_FALSE (editor->keyPressed (juce::KeyPress ('z', command, 0)));
    PluginEdition::set (PluginEdition::application);
    // With an empty history there is nothing to undo or redo, which shows that the application
    // consumes these keys even when they have no effect.
    processor.getUndoManager().clearUndoHistory();
    EXPECT_TRUE (editor->keyPressed (juce::KeyPress ('z', command, 0)));
    EXPECT_TRUE (editor->keyPressed (juce::KeyPress ('Y', command, 0)));
    EXPECT_TRUE (editor->keyPressed (juce::KeyPress ('Z', command | Mods::shiftModifier, 0)));
    PluginEdition::set (previousEdition);
}

TEST (LoudnessAudioProcessorEditor, OpensAtTheDefaultSizeAndCannotShrinkBelowIt)
{
    LoudnessAudioProcessor processor;
    const ScopedScaleText scale ("100%");
    auto editor = createEditor (processor);

    EXPECT_EQ (editor->getWidth(), 1024);
    EXPECT_EQ (editor->getHeight(), 576);
    // ASSERT rather than EXPECT, because the next two lines dereference the constrainer.
    ASSERT_NE (editor->getConstrainer(), nullptr);
    EXPECT_EQ (editor->getConstrainer()->getMinimumWidth(), 1024);
    EXPECT_EQ (editor->getConstrainer()->getMinimumHeight(), 576);
    EXPECT_EQ (editor->getContent()->getBounds(), editor->getLocalBounds());
}

// The size a resize leaves in the saved state: the new size, except in mini
// mode and with "--test", which keep the size remembered before.
TEST (LoudnessAudioProcessorEditor, ResizingIsRememberedOutsideMiniModeAndTestMode)
{
    ASSERT_TRUE (testsupport::displayAvailable());
    LoudnessAudioProcessor processor;
    const ScopedScaleText scale ("100%");
    auto editor = createEditor (processor);
    // Declared after the editor, so it is destroyed first and never holds a deleted content
    // component. It does not own the editor.
    juce::DocumentWindow window ("Size", juce::Colours::black, 0);
    // With a native title bar the window component has no border of its own, so the content is
    // exactly as large as the window. The bounds check in the loop relies on this.
    window.setUsingNativeTitleBar (true);
    window.setContentNonOwned (editor.get(), false);
    window.setResizable (true, false);
    window.setSize (editor->getWidth(), editor->getHeight());
    window.setVisible (true);

    // Reads the size the way a host would get it, from the saved state. A state that cannot be
    // parsed gives 0 x 0, which matches none of the cases.
    const auto storedSize = [&processor]
    {
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
        return xml != nullptr ? std::pair (xml->getIntAttribute ("editorWidth"), xml->getIntAttribute ("editorHeight"))
                              : std::pair (0, 0);
    };

    // The order matters, since each case starts from the size the one before left. 1200 x 700 is
    // stored first, survives the resizes to 1300 x 800 and 1100 x 650, and is replaced only by
    // 1150 x 660.
    const struct
    {
        const char* name;
        bool miniMode, testMode;
        int width, height;
        std::pair<int, int> stored;
    } cases[] {
        { "normal", false, false, 1200, 700, { 1200, 700 } },
        { "mini mode", true, false, 1300, 800, { 1200, 700 } },
        { "test mode", false, true, 1100, 650, { 1200, 700 } },
        { "normal again", false, false, 1150, 660, { 1150, 660 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        processor.engine.setBool (BoolParam::miniMode, c.miniMode);
        PluginCommandLine::setArguments (c.testMode ? juce::StringArray ("--test") : juce::StringArray());
        // The answers drawn from the arguments are cached, so new arguments count only after this
        // reset.
        PluginCommandLine::resetCachedPredicates();
        // Lets the mode switch finish first, so that a resize it causes is not mistaken for the
        // user's drag.
        pumpMessages();

        // The user drags the window's border.
        window.setSize (c.width, c.height);
        // The editor follows the window in every mode; only what is remembered differs.
        EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (c.width, c.height));
        EXPECT_EQ (storedSize(), c.stored);
    }
    PluginCommandLine::setArguments ({});
    PluginCommandLine::resetCachedPredicates();
}

// Files dropped on the editor are loaded through the message loop, each once.
TEST (LoudnessAudioProcessorEditor, DroppedFilesAreLoadedOnceOnTheMessageThread)
{
    // The load's progress window goes on the screen.
    ASSERT_TRUE (testsupport::displayAvailable());

    LoudnessAudioProcessor processor;
    auto editor = createEditor (processor);
    filetests::ScratchFolder folder;
    const auto file = folder.file ("dropped.wav");
    ASSERT_TRUE (filetests::writeFile (file, filetests::sine (2, 48000.0, 1000.0, 0.25f, 48000), 48000.0));

    // The windowing system is not asked to deliver drops.
    EXPECT_FALSE (editor->isInterestedInFileDrag ({ file.getFullPathName() }));

    // The same path twice, once in other letters: one file.
    editor->filesDropped ({ file.getFullPathName(), file.getFullPathName().toUpperCase() }, 10, 10);
    // Nothing has been pumped since the drop, so a state other than 0 would mean that the load ran
    // inside the call.
    EXPECT_EQ (processor.getAudioFileState(), 0) << "loaded inside the drop";
    ASSERT_TRUE (pumpUntil ([&] { return processor.getAudioFileState() >= AUDIO_FILE_STATE_READY; }));
    // Exactly one entry may remain. Where file names ignore case, juce::File's comparison does
    // too, so there this does not tell which spelling was kept.
    EXPECT_EQ (processor.audioFileModel.fileList, std::vector<juce::File> { file });
}

TEST (LoudnessAudioProcessorEditor, ScaleSettingRescalesAndReturnsToTheDefaultSize)
{
    // The processor loads the settings file; the scale is set after it.
    LoudnessAudioProcessor processor;
    const ScopedScaleText scale ("120%");
    auto editor = createEditor (processor);
    EXPECT_FLOAT_EQ (editor->getScaleFactor(), 1.2f);

    // Moves away from the default size, so that the return to 1024 x 576 below can be seen.
    editor->setSize (1300, 700);
    PluginUiScale::setScaleFactorText ("100%");
    editor->refreshScaleFactor (-1, -1);
    EXPECT_FLOAT_EQ (editor->getScaleFactor(), 1.0f);
    EXPECT_EQ (editor->getBounds().getWidth(), 1024);
    EXPECT_EQ (editor->getBounds().getHeight(), 576);

    // The same setting again changes nothing.
    editor->setSize (1300, 700);
    // The size is reset by a change of the scale setting, not by the call itself, so a user's 1300
    // x 700 survives a repeated refresh.
    editor->refreshScaleFactor (-1, -1);
    EXPECT_EQ (editor->getWidth(), 1300);
}

TEST (LoudnessAudioProcessorEditor, EditorOpenFlagFollowsTheLastEditor)
{
    LoudnessAudioProcessor processor;
    auto first = createEditor (processor);
    auto second = createEditor (processor);
    EXPECT_TRUE (processor.engine.editorOpen.load());
    // The editor opened last is the one recorded.
    EXPECT_EQ (processor.engine.lastEditor.load(), second.get());

    first.reset();
    // Closing one of two editors must not clear the flag, since the other still needs it.
    EXPECT_TRUE (processor.engine.editorOpen.load());
    second.reset();
    EXPECT_FALSE (processor.engine.editorOpen.load());
    // The pointer must be cleared along with the flag, or it would be left pointing at a deleted
    // editor.
    EXPECT_EQ (processor.engine.lastEditor.load(), nullptr);
    EXPECT_EQ (processor.editors.size(), 0);
}

TEST (LoudnessAudioProcessorEditor, PublishesItsInterfaceSet)
{
    LoudnessAudioProcessor processor;
    auto editor = createEditor (processor);
    const auto& set = editor->getInterfaces();

    // These checks compare addresses: the set has to point at the processor's and the editor's own
    // objects, not at copies.
    EXPECT_EQ (set.loudness, &processor.engine);
    EXPECT_EQ (set.lookAndFeelManager, processor.engine.lookAndFeelManagerInUse);
    EXPECT_EQ (set.processor, &processor);
    EXPECT_EQ (set.audioFile, &processor.audioFileModel);
    EXPECT_EQ (set.editor, editor.get());
    ASSERT_NE (editor->getGui(), nullptr);
    EXPECT_EQ (set.guiStandard, &editor->getGui()->getStandard());
    EXPECT_EQ (set.guiComponents, &editor->getGui()->getStandard().m_components);
    EXPECT_EQ (set.guiRanges, &editor->getGui()->getStandard().m_ranges);

    // Another content takes the interface's place and its parts leave the set.
    editor->replaceContent (std::make_unique<juce::Component>());
    EXPECT_EQ (editor->getGui(), nullptr);
    // The old interface's parts went away with it, so a pointer left in the set would dangle.
    EXPECT_EQ (editor->getInterfaces().guiStandard, nullptr);

    // The windowing system is not to deliver drops to the editor.
    EXPECT_FALSE (editor->isInterestedInFileDrag ({ "/tmp/a.wav" }));
}

//==============================================================================
namespace
{
juce::MemoryBlock stateOf (juce::AudioProcessor& processor)
{
    juce::MemoryBlock data;
    processor.getStateInformation (data);
    return data;
}

// The processor's saved state with a damaged snapshot set, which a restore applies without it.
juce::MemoryBlock stateWithDamagedSnapshots (juce::AudioProcessor& processor)
{
    // Starts from a good saved state and appends one bad element, so the rest of the state can
    // still be restored. The channel count is a word where a number belongs.
    const auto data = stateOf (processor);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (data.getData(), (int) data.getSize());
    auto tree = juce::ValueTree::fromXml (*xml);
    juce::ValueTree snapshots ("Snapshots");
    snapshots.setProperty ("channelCount", "two", nullptr);
    snapshots.appendChild (juce::ValueTree ("Target"), nullptr);
    tree.appendChild (snapshots, nullptr);

    juce::MemoryBlock damaged;
    // Wraps the XML in JUCE's binary form again, the form in which getXmlFromBinary can read it
    // back.
    juce::AudioProcessor::copyXmlToBinary (*tree.createXml(), damaged);
    return damaged;
}

void restore (juce::AudioProcessor& processor, const juce::MemoryBlock& state)
{
    processor.setStateInformation (state.getData(), (int) state.getSize());
}

// The message boxes on screen.
std::vector<juce::AlertWindow*> openAlerts()
{
    // The pointers are not owned and are good only until the box closes; ask again after pumping
    // messages.
    std::vector<juce::AlertWindow*> alerts;
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (juce::TopLevelWindow::getTopLevelWindow (i)))
            alerts.push_back (alert);
    return alerts;
}

void dismiss (juce::AlertWindow& alert)
{
    // Leaving the modal state does not delete the box at once. The safe pointer turns null when
    // the box is deleted, so waiting for that keeps a closing box out of a later count.
    juce::Component::SafePointer<juce::AlertWindow> open (&alert);
    alert.exitModalState (0);
    EXPECT_TRUE (pumpUntil ([&open] { return open == nullptr; }));
}
} // namespace

// A host restores on its own thread a state of which a part cannot be taken:
// nothing is shown on that thread; the message thread shows the report once in
// a box over the editor, however many editors are open, and a later editor does
// not show it again. A clean restore shows nothing.
TEST (LoudnessAudioProcessorEditor, WhatARestoreLeftOutIsShownOnceOnTheMessageThread)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    LoudnessAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    const auto clean = stateOf (processor);
    const auto damaged = stateWithDamagedSnapshots (processor);

    auto editor = createEditor (processor);
    // The second editor is there to show that the number of open editors does not multiply the
    // boxes.
    auto other = createEditor (processor);
    // Gives this editor a window of its own, so it has a place on the screen against which the
    // box's position can be measured.
    editor->addToDesktop (0);
    editor->setVisible (true);
    pumpMessages();
    ASSERT_TRUE (openAlerts().empty());

    restore (processor, clean);
    pumpMessages();
    EXPECT_TRUE (openAlerts().empty()) << "a clean restore";

    std::thread host ([&] { restore (processor, damaged); });
    // The message thread waits here without dispatching, so the restore is complete but nothing it
    // posted has run when the next checks look.
    host.join();
    const auto notTaken = processor.getLastRestoreReport().notTaken;
    ASSERT_FALSE (notTaken.isEmpty());
    EXPECT_TRUE (openAlerts().empty()) << "shown before the message thread ran";

    pumpMessages();
    const auto alerts = openAlerts();
    // Must stop the test on failure, since front() on an empty vector is undefined.
    ASSERT_EQ (alerts.size(), 1u);
    auto& alert = *alerts.front();
    EXPECT_EQ (alert.getName(), LoudnessAudioProcessorEditor::restoreReportTitle);
    EXPECT_TRUE (alert.getDescription().contains (notTaken[0])) << alert.getDescription();
    EXPECT_TRUE (alert.isCurrentlyModal());
    // Two pixels of slack allow for rounding when the two centres are worked out.
    EXPECT_LE (alert.getBounds().getCentre().getDistanceFrom (editor->getScreenBounds().getCentre()), 2) << "over the editor";

    // The box as it stands: its message carries ink below the title.
    const auto picture = alert.createComponentSnapshot (alert.getLocalBounds());
    EXPECT_TRUE (screens::write (picture, "restore-report.png"));
    // A pixel near the left edge at half height serves as the background colour.
    const auto background = picture.getPixelAt (2, picture.getHeight() / 2);
    int ink = 0;
    // Only the middle half of the height is counted: in a picture 200 pixels high, rows 50 to 149.
    // This leaves out the top quarter with the title and the bottom quarter.
    for (int y = picture.getHeight() / 4; y < picture.getHeight() * 3 / 4; ++y)
        for (int x = 0; x < picture.getWidth(); ++x)
            ink += picture.getPixelAt (x, y) != background ? 1 : 0;
    EXPECT_GT (ink, 200);

    dismiss (alert);
    other.reset();
    // The new editor shares the processor whose report was already shown, so what has been shown
    // must be remembered beyond a single editor.
    auto later = createEditor (processor);
    pumpMessages();
    EXPECT_TRUE (openAlerts().empty()) << "shown twice";
}

// A restore made while no editor is open is shown by the next editor; one whose
// report the application already showed from its state file is not.
TEST (LoudnessAudioProcessorEditor, TheNextEditorShowsWhatNoEditorHasShown)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    LoudnessAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    const auto damaged = stateWithDamagedSnapshots (processor);

    // No editor exists yet, so the report has to wait with the processor until one opens.
    restore (processor, damaged);
    {
        // The block closes this editor before the second half, which again has to start with none
        // open.
        auto editor = createEditor (processor);
        pumpMessages();
        const auto alerts = openAlerts();
        ASSERT_EQ (alerts.size(), 1u);
        EXPECT_EQ (alerts.front()->getName(), LoudnessAudioProcessorEditor::restoreReportTitle);
        dismiss (*alerts.front());
    }

    const juce::TemporaryFile file;
    ASSERT_TRUE (PluginStateFile::writeStateFile (file.getFile(), damaged).wasOk());
    juce::StringArray notTaken;
    // The same damaged bytes are restored, but through the state file, which hands the list to the
    // caller. That route is what counts the report as already shown.
    ASSERT_TRUE (PluginStateFile::loadProcessorState (processor, file.getFile(), &notTaken).wasOk());
    // Proves that something was left out this time too, so the silence below is not that of a
    // clean restore.
    EXPECT_FALSE (notTaken.isEmpty());

    auto editor = createEditor (processor);
    pumpMessages();
    EXPECT_TRUE (openAlerts().empty()) << "the application showed it already";
}
} // namespace loudness_audio_processor_editor_test
