// The preset and theme manager windows on a settings file of their own: every
// list change is written and then read back by a second storage on the same
// file, as another instance would see it. The dialogs are answered as a user
// does, asynchronously.
#include "DisplayRequired.h"
#include "PresetSettingsFixture.h"

#include "look/PluginMaterialIcons.h"

#include <atomic>
#include <thread>

namespace loudness_preset_manager_test
{
namespace
{
// Builds the smallest entry these tests need: a name, the user flag and one float parameter. The
// flag matters as much as the name, since entries without it do not survive the store's re-read,
// as the export test below shows.
juce::var userEntry (const juce::String& name, double deltaX)
{
    // The raw pointer needs no delete: juce::var keeps DynamicObject by reference count, so the
    // var made from it at the end owns it. Copies of that var share this one object.
    auto* object = new juce::DynamicObject();
    object->setProperty ("name", name);
    object->setProperty ("user", true);
    auto* floats = new juce::DynamicObject();
    floats->setProperty ("deltaX", deltaX);
    object->setProperty ("parametersFloat", juce::var (floats));
    return juce::var (object);
}

// Keeps the list's order, so the tests can check positions with one comparison. A missing flag
// counts as false, which leaves built-in entries out, and a var that holds no array gives an empty
// result.
juce::StringArray userNamesOf (const juce::var& list)
{
    juce::StringArray names;
    if (const auto* entries = list.getArray())
        for (const auto& entry : *entries)
            if ((bool) entry.getProperty ("user", false))
                names.add (entry.getProperty ("name", {}).toString());
    return names;
}

// Returns the first match, so the second of two entries with one name cannot be reached this way.
// The returned var shares its object with the list instead of copying it; without a match it is
// void.
juce::var entryNamed (const juce::var& list, const juce::String& name)
{
    if (const auto* entries = list.getArray())
        for (const auto& entry : *entries)
            if (entry.getProperty ("name", {}).toString() == name)
                return entry;
    return {};
}

// Copies the selection into a plain array so it can be compared and printed. SparseSet hands out
// its values in ascending order, whatever order the rows were selected in.
juce::Array<int> selectedRowsOf (juce::ListBox& list)
{
    juce::Array<int> rows;
    const auto selected = list.getSelectedRows();
    for (int i = 0; i < selected.size(); ++i)
        rows.add (selected[i]);
    return rows;
}
} // namespace

class LoudnessPresetManagerTest : public PresetSettingsFixture
{
protected:
    // The reference belongs to the holder in the type's slot. Opening the same type again, closing
    // it or destroying the editor ends its life, so take a fresh one after any of these.
    LoudnessPresetManager& open (PresetType type)
    {
        standard().openPresetManager (type);
        auto* holder = standard().getPresetManager (type);
        EXPECT_NE (holder, nullptr);
        return *holder->getManager();
    }

    // The built-in list followed by user entries A, B and C (deltaX 1, 2, 3),
    // committed as the manager commits.
    void addUserEntries (LoudnessPresetManager& manager)
    {
        // This copies the array, so the additions below do not reach the engine's list until
        // setPresetsList and applyChanges hand them over. The entries themselves are still shared
        // objects, because copying a var copies the reference.
        auto list = *engine().getPresetsList().getArray();
        // Must be read before the new list is applied, or A, B and C would count as built in.
        builtInNames = namesOf (engine().getPresetsList());
        list.add (userEntry ("A", 1.0), userEntry ("B", 2.0), userEntry ("C", 3.0));
        manager.setPresetsList (list);
        manager.applyChanges();
        // A failed ASSERT in a helper returns from the helper alone; the calling test goes on and
        // reports its own failures after it.
        ASSERT_EQ (userNamesOf (readBackList (PRESET_TYPE_PRESETS)), juce::StringArray ({ "A", "B", "C" }));
    }

    // Turns a name into a row by subtracting the manager's row offset from the index in the
    // engine's list. The preset list hides its first entry, so with an offset of 1 an entry at
    // index 10 is row 9; the theme list hides none. The first of several equal names wins, and an
    // unknown name gives a negative row.
    int rowOf (LoudnessPresetManager& manager, const juce::String& name)
    {
        const auto names = namesOf (manager.getPresetType() == PRESET_TYPE_THEMES ? engine().getThemesList()
                                                                                  : engine().getPresetsList());
        return names.indexOf (name) - manager.getRowOffset();
    }

    // Types text (when given) into the open dialog and answers it with result.
    static void answer (LoudnessPresetManager& manager, int result, const juce::String* text = nullptr)
    {
        // The text goes in before the dialog is dismissed, because the code that handles the
        // answer runs afterwards and reads it. exitModalState returns at once, so the helper waits
        // until the window is really deleted, then pumps once more for whatever the answer has
        // posted.
        auto* dialog = manager.getOpenDialog();
        ASSERT_NE (dialog, nullptr);
        if (text != nullptr)
            dialog->getTextEditor ("text")->setText (*text);
        // Taken before the dismissal: a SafePointer turns null when its component is deleted,
        // while the raw pointer would go on holding the old address.
        juce::Component::SafePointer<juce::AlertWindow> old (dialog);
        dialog->exitModalState (result);
        ASSERT_TRUE (pumpUntil ([&] { return old == nullptr; }));
        pumpMessages();
    }

    // Result 1 stands for the OK button; the tests that cancel call answer with 0.
    static void answerName (LoudnessPresetManager& manager, const juce::String& name)
    {
        answer (manager, 1, &name);
    }

    // Reads the engine's live value, which may differ from the stored entry; tests of what lasts
    // go through readBackList instead.
    float deltaX() { return engine().floatValues[FloatParam::deltaX]; }

    // Filled by addUserEntries and empty before it. It holds the full list including the hidden
    // "Full Reset" at index 0, so row r of the preset manager is builtInNames[r + 1] while r is a
    // built-in row.
    juce::StringArray builtInNames;
};

//==============================================================================
TEST_F (LoudnessPresetManagerTest, WindowsButtonsAndTheHiddenFullReset)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    auto& presets = open (PRESET_TYPE_PRESETS);
    auto* holder = standard().getPresetManager (PRESET_TYPE_PRESETS);
    EXPECT_EQ (holder->getName(), "Preset Manager");
    EXPECT_GE (presets.getWidth(), 800);
    EXPECT_GE (presets.getHeight(), 480);
    EXPECT_TRUE (holder->isAlwaysOnTop());

    // "Full Reset" is never shown: row 0 is the second entry.
    const auto list = engine().getPresetsList();
    ASSERT_EQ (list[0]["name"].toString(), "Full Reset");
    EXPECT_EQ (presets.getNumRows(), list.size() - 1);

    const std::pair<const char*, const char*> tooltips[] = {
        { "Load", "Load currently selected preset" },
        { "Edit", "Edit currently selected preset" },
        { "Save", "Save current settings to preset" },
        { "Delete", "Delete currently selected preset(s)" },
        { "Import", "Import preset(s) from external file" },
        { "Export", "Export currently selected preset(s) to external file" },
        { "Save as Default", "Save current settings as default" },
        { "Factory Reset", "Reset to factory set of presets" },
        { "Cancel", "Cancel preset edit" },
        { "Commit", "Commit preset edit" },
    };
    for (const auto& [key, tooltip] : tooltips)
    {
        auto* button = presets.findButton (key);
        ASSERT_NE (button, nullptr) << key;
        EXPECT_EQ (button->getTooltip(), tooltip) << key;
        // Cancel and Commit belong to editing and stay hidden until it starts. The keys are
        // wrapped in juce::String because comparing two const char pointers would compare
        // addresses, not text.
        EXPECT_EQ (button->isVisible(), juce::String (key) != "Cancel" && juce::String (key) != "Commit") << key;
    }
    EXPECT_EQ (presets.findButton ("moveUp")->getTooltip(), "Move currently selected preset(s) up");
    EXPECT_EQ (presets.findButton ("moveUp")->getButtonText(), getMaterialIcon ("<expand_more>"));
    EXPECT_EQ (presets.findButton ("moveDown")->getTooltip(), "Move currently selected preset(s) down");
    EXPECT_EQ (presets.findButton ("moveDown")->getButtonText(), getMaterialIcon ("<expand_less>"));

    // One window per type: opening again replaces it; the theme window is another.
    juce::Component::SafePointer<juce::Component> first (holder);
    // From here on holder and presets refer to a deleted window; the SafePointer is what can still
    // be asked. Its null value right after the call shows that the old window goes at once,
    // without a message loop turn.
    open (PRESET_TYPE_PRESETS);
    EXPECT_EQ (first, nullptr);
    auto& themes = open (PRESET_TYPE_THEMES);
    EXPECT_EQ (standard().getPresetManager (PRESET_TYPE_THEMES)->getName(), "Theme Manager");
    EXPECT_EQ (themes.getNumRows(), engine().getThemesList().size());
    EXPECT_NE (standard().getPresetManager (PRESET_TYPE_PRESETS), nullptr);

    // The interface's edit buttons open them.
    standard().closePresetManager (PRESET_TYPE_PRESETS);
    // Calls the handler directly, so no mouse event or message pump is needed before the slot is
    // checked. The slot was closed first, since a window left over from above would make the check
    // pass without the button.
    standard().m_presetManagerButton->onClick();
    EXPECT_NE (standard().getPresetManager (PRESET_TYPE_PRESETS), nullptr);
    standard().closePresetManager (PRESET_TYPE_THEMES);
    standard().getButton ("<edit>", "theme").onClick();
    EXPECT_NE (standard().getPresetManager (PRESET_TYPE_THEMES), nullptr);

    // The close button empties the slot.
    standard().getPresetManager (PRESET_TYPE_THEMES)->closeButtonPressed();
    EXPECT_EQ (standard().getPresetManager (PRESET_TYPE_THEMES), nullptr);
}

TEST_F (LoudnessPresetManagerTest, TheEditorTakesOpenWindowsWithItAndTheirDialogs)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    auto& presets = open (PRESET_TYPE_PRESETS);
    open (PRESET_TYPE_THEMES);
    presets.savePresetAs();
    juce::Component::SafePointer<juce::AlertWindow> dialog (presets.getOpenDialog());
    ASSERT_NE (dialog, nullptr);

    // Asks the engine's own listener list whether it still holds an address, by visiting each
    // listener and comparing pointers. The wanted object is never dereferenced, so the question
    // can also be put after the manager has been deleted.
    const auto listening = [this] (const PluginParamsListener* wanted)
    {
        bool found = false;
        engine().listeners.notify ([&] (PluginParamsListener& l) { found = found || &l == wanted; });
        return found;
    };
    // Addresses are collected while both windows exist, and each is first seen to be registered.
    // Without that check the later EXPECT_FALSE would also pass for a manager that had never
    // listened.
    const PluginParamsListener* managers[] { &presets, standard().getPresetManager (PRESET_TYPE_THEMES)->getManager() };
    for (auto* manager : managers)
        ASSERT_TRUE (listening (manager));

    // Destroys the editor while two windows and a modal dialog are open. The pump after it lets
    // deferred deletions run before the dialog pointer is checked.
    editor.reset();
    pumpMessages();
    EXPECT_EQ (dialog, nullptr);
    for (auto* manager : managers)
        EXPECT_FALSE (listening (manager));
    // No expectation follows: the change is sent to whatever is still registered, and a listener
    // left behind by a deleted window would be called here.
    engine().setFloat (FloatParam::deltaX, 3.0f);
}

TEST_F (LoudnessPresetManagerTest, SaveInsertsAfterTheSelectedUserRowOrAppends)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    auto& manager = open (PRESET_TYPE_PRESETS);
    addUserEntries (manager);
    auto& list = manager.getList();
    // 5 differs from the stored 1, 2 and 3, so finding it in the new entry shows that saving takes
    // the engine's current value and not a copy of the selected entry.
    engine().setFloat (FloatParam::deltaX, 5.0f);

    // After row r of A: inserted at r + 1 and selected there.
    const int rowA = rowOf (manager, "A");
    list.selectRow (rowA);
    manager.savePresetAs();
    auto* dialog = manager.getOpenDialog();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getName(), "Enter preset name");
    EXPECT_EQ (dialog->getProperties()["message"].toString(), "Please enter the new preset name:");
    // With a row selected its name is proposed; without a selection, further down, the field
    // starts empty.
    EXPECT_EQ (dialog->getTextEditorContents ("text"), "A");
    ASSERT_EQ (dialog->getNumButtons(), 2);
    answerName (manager, "New");
    auto stored = readBackList (PRESET_TYPE_PRESETS);
    EXPECT_EQ (userNamesOf (stored), juce::StringArray ({ "A", "New", "B", "C" }));
    // The row is checked against the position before the save: A stays at rowA, "New" takes rowA +
    // 1, and B and C each move down by one.
    EXPECT_EQ (selectedRowsOf (list), juce::Array<int> ({ rowA + 1 }));
    EXPECT_DOUBLE_EQ ((double) entryNamed (stored, "New")["parametersFloat"]["deltaX"], 5.0);

    // Without a selection: appended and the last row selected; Return answers OK.
    list.deselectAllRows();
    manager.savePresetAs();
    dialog = manager.getOpenDialog();
    EXPECT_EQ (dialog->getTextEditorContents ("text"), "");
    dialog->getTextEditor ("text")->setText ("Last");
    {
        juce::Component::SafePointer<juce::AlertWindow> old (dialog);
        // Component declares keyPressed public, and the virtual call still reaches the dialog's
        // own handler. That tests the keyboard route, which the answer helper skips by ending the
        // modal state itself.
        EXPECT_TRUE (static_cast<juce::Component*> (dialog)->keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
        ASSERT_TRUE (pumpUntil ([&] { return old == nullptr; }));
        pumpMessages();
    }
    EXPECT_EQ (userNamesOf (readBackList (PRESET_TYPE_PRESETS)), juce::StringArray ({ "A", "New", "B", "C", "Last" }));
    EXPECT_EQ (selectedRowsOf (list), juce::Array<int> ({ manager.getNumRows() - 1 }));

    // Escape (or Cancel) saves nothing.
    manager.savePresetAs();
    dialog = manager.getOpenDialog();
    dialog->getTextEditor ("text")->setText ("Escaped");
    {
        juce::Component::SafePointer<juce::AlertWindow> old (dialog);
        EXPECT_TRUE (static_cast<juce::Component*> (dialog)->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
        ASSERT_TRUE (pumpUntil ([&] { return old == nullptr; }));
        pumpMessages();
    }
    manager.savePresetAs();
    answer (manager, 0);
    EXPECT_EQ (userNamesOf (readBackList (PRESET_TYPE_PRESETS)), juce::StringArray ({ "A", "New", "B", "C", "Last" }));
}

// The typed name, not the selected row, decides which entry is overwritten. C is selected and "B"
// is typed, so B changes in place, the list keeps its three user entries and the selection stays
// on C.
TEST_F (LoudnessPresetManagerTest, SaveOverAUserNameReplacesTheWholeEntry)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    auto& manager = open (PRESET_TYPE_PRESETS);
    addUserEntries (manager);
    {
        auto list = *engine().getPresetsList().getArray();
        // The list ends in A, B, C, so size - 2 is B. The extra property is a marker: a save that
        // merged the new values into the old entry would keep it, while a replacement drops it.
        list.getReference (list.size() - 2).getDynamicObject()->setProperty ("category", "Mine");
        manager.setPresetsList (list);
        manager.applyChanges();
    }

    engine().setFloat (FloatParam::deltaX, 6.0f);
    const int rowC = rowOf (manager, "C");
    manager.getList().selectRow (rowC);
    manager.savePresetAs();
    answerName (manager, "B");

    const auto stored = readBackList (PRESET_TYPE_PRESETS);
    EXPECT_EQ (userNamesOf (stored), juce::StringArray ({ "A", "B", "C" }));
    const auto b = entryNamed (stored, "B");
    EXPECT_FALSE (b.hasProperty ("category"));
    EXPECT_TRUE ((bool) b["user"]);
    EXPECT_DOUBLE_EQ ((double) b["parametersFloat"]["deltaX"], 6.0);
    EXPECT_EQ (selectedRowsOf (manager.getList()), juce::Array<int> ({ rowC }));
}

// Holds the engine's list across a save, a move and a commit, and checks after each that the held
// copy still shows the old state.
TEST_F (LoudnessPresetManagerTest, AListChangeLeavesTheListOtherInstancesHoldAlone)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    // Another instance holds the store's list while it reads it; a change is
    // made on a copy and handed back, never written into that array.
    auto& manager = open (PRESET_TYPE_PRESETS);
    addUserEntries (manager);
    juce::var held;
    juce::StringArray before;
    // Copying the var shares the array behind it, so a change written in place would show up in
    // held. The names are copied out as strings and stay fixed for the comparison. It is called
    // again before each operation, because the one before has put a new list in the store.
    const auto hold = [&]
    {
        held = engine().getPresetsList();
        before = namesOf (held);
    };

    hold();
    manager.getList().deselectAllRows();
    manager.savePresetAs();
    answerName (manager, "Another");
    EXPECT_EQ (namesOf (held), before) << "Save";

    hold();
    manager.getList().selectRow (rowOf (manager, "B"));
    manager.movePresetsUp();
    EXPECT_EQ (namesOf (held), before) << "move";

    hold();
    manager.getList().selectRow (rowOf (manager, "A"));
    manager.editPreset();
    engine().setFloat (FloatParam::deltaX, 4.0f);
    manager.commitEdit();
    // Goes one level deeper than the name checks: a copied array still shares its entry objects,
    // so a commit that wrote 4 into A's own object would be visible here. The held entry must
    // still say 1.
    EXPECT_EQ (entryNamed (held, "A")["parametersFloat"]["deltaX"], juce::var (1.0)) << "Commit";
}

TEST_F (LoudnessPresetManagerTest, MovesKeepTheMovedRowsSelected)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    auto& manager = open (PRESET_TYPE_PRESETS);
    addUserEntries (manager);
    auto& list = manager.getList();
    const int rowA = rowOf (manager, "A");

    list.selectRow (rowA + 1);
    // The arguments after the row are "don't scroll" and "deselect others first"; false for the
    // second adds this row to the selection instead of replacing it.
    list.selectRow (rowA + 2, true, false);
    manager.movePresetsUp();
    EXPECT_EQ (userNamesOf (readBackList (PRESET_TYPE_PRESETS)), juce::StringArray ({ "B", "C", "A" }));
    EXPECT_EQ (selectedRowsOf (list), juce::Array<int> ({ rowA, rowA + 1 }));

    // Nothing is selected again between the two moves. The second works on B and C because the
    // selection followed them to rowA and rowA + 1, so moving down restores A, B, C.
    manager.movePresetsDown();
    EXPECT_EQ (userNamesOf (readBackList (PRESET_TYPE_PRESETS)), juce::StringArray ({ "A", "B", "C" }));
    EXPECT_EQ (selectedRowsOf (list), juce::Array<int> ({ rowA + 1, rowA + 2 }));

    // The last row never moves down, row 0 never up.
    list.selectRow (manager.getNumRows() - 1);
    manager.movePresetsDown();
    EXPECT_EQ (userNamesOf (readBackList (PRESET_TYPE_PRESETS)), juce::StringArray ({ "A", "B", "C" }));
    EXPECT_EQ (namesOf (engine().getPresetsList())[0], "Full Reset");
}

TEST_F (LoudnessPresetManagerTest, DeleteAndOperationsWithNothingSelected)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    auto& manager = open (PRESET_TYPE_PRESETS);
    addUserEntries (manager);
    auto& list = manager.getList();

    // Nothing selected: each writes the list back unchanged.
    for (auto operation : { &LoudnessPresetManager::deletePresets, &LoudnessPresetManager::movePresetsUp,
                            &LoudnessPresetManager::movePresetsDown })
    {
        list.deselectAllRows();
        // With the file gone, its presence afterwards can only come from the operation's own
        // write. Otherwise an operation that did nothing would pass, since the old file already
        // holds the expected list.
        ASSERT_TRUE (file.deleteFile());
        (manager.*operation)();
        EXPECT_TRUE (file.existsAsFile());
        auto expected = builtInNames;
        expected.addArray (juce::StringArray ({ "A", "B", "C" }));
        EXPECT_EQ (namesOf (readBackList (PRESET_TYPE_PRESETS)), expected);
    }

    list.selectRow (rowOf (manager, "B"));
    manager.deletePresets();
    EXPECT_EQ (userNamesOf (readBackList (PRESET_TYPE_PRESETS)), juce::StringArray ({ "A", "C" }));
    EXPECT_EQ (list.getNumSelectedRows(), 0);

    // Deleting every row keeps the hidden first entry; built-in entries come back at the re-read.
    list.selectRangeOfRows (0, manager.getNumRows() - 1);
    manager.deletePresets();
    EXPECT_EQ (namesOf (readBackList (PRESET_TYPE_PRESETS)), builtInNames);
}

TEST_F (LoudnessPresetManagerTest, ABuiltInNameIsRefusedAndAskedForAgain)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    auto& manager = open (PRESET_TYPE_PRESETS);
    addUserEntries (manager);

    manager.getList().deselectAllRows();
    manager.savePresetAs();
    // "Full Reset" has no row in the window, yet its name is still taken: the refusal covers the
    // whole built-in list, not just the visible part.
    answerName (manager, "Full Reset");

    // Asked again with a message, the typed name proposed; nothing stored yet.
    ASSERT_TRUE (pumpUntil ([&] { return manager.getOpenDialog() != nullptr; }));
    EXPECT_EQ (manager.getOpenDialog()->getProperties()["message"].toString(), "\"Full Reset\" is the name of a factory preset. Please enter another name:");
    EXPECT_EQ (manager.getOpenDialog()->getTextEditorContents ("text"), "Full Reset");
    EXPECT_EQ (userNamesOf (readBackList (PRESET_TYPE_PRESETS)), juce::StringArray ({ "A", "B", "C" }));

    answerName (manager, "Mine");
    EXPECT_EQ (userNamesOf (readBackList (PRESET_TYPE_PRESETS)), juce::StringArray ({ "A", "B", "C", "Mine" }));
}

TEST_F (LoudnessPresetManagerTest, CommitOfABuiltInEntryStoresAUserEntryUnderANewName)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    auto& manager = open (PRESET_TYPE_PRESETS);
    addUserEntries (manager);
    const auto builtIn = builtInNames[1]; // row 0
    manager.getList().selectRow (0);
    manager.editPreset();
    ASSERT_TRUE (manager.isEditing());
    engine().setFloat (FloatParam::deltaX, 8.0f);

    // A built-in entry cannot be overwritten, so this commit opens the name dialog and editing
    // goes on until a name is accepted. For a user entry commitEdit finishes without a question,
    // as the next test shows.
    manager.commitEdit();
    ASSERT_NE (manager.getOpenDialog(), nullptr);
    EXPECT_EQ (manager.getOpenDialog()->getTextEditorContents ("text"), builtIn);

    // Cancelled: still editing, nothing stored.
    answer (manager, 0);
    EXPECT_TRUE (manager.isEditing());

    manager.commitEdit();
    answerName (manager, "Edited");
    EXPECT_FALSE (manager.isEditing());
    EXPECT_TRUE (manager.getList().isEnabled());

    const auto stored = readBackList (PRESET_TYPE_PRESETS);
    // The new entry lands ahead of A, near the built-in row it came from, and not at the end of
    // the list. The built-in entry itself keeps index 1, which is row 0.
    EXPECT_EQ (userNamesOf (stored), juce::StringArray ({ "Edited", "A", "B", "C" }));
    EXPECT_DOUBLE_EQ ((double) entryNamed (stored, "Edited")["parametersFloat"]["deltaX"], 8.0);
    EXPECT_EQ (namesOf (stored)[1], builtIn);
}

TEST_F (LoudnessPresetManagerTest, EditCommitCancelAndClosingWhileEditing)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    auto& manager = open (PRESET_TYPE_PRESETS);
    addUserEntries (manager);
    const int rowB = rowOf (manager, "B");
    manager.getList().selectRow (rowB);

    // Only Cancel and Commit while editing; the list is locked.
    manager.editPreset();
    // Starting an edit loads the entry: B was stored with deltaX 2, and the engine now has it.
    EXPECT_FLOAT_EQ (deltaX(), 2.0f);
    for (const char* key : { "Cancel", "Commit" })
        EXPECT_TRUE (manager.findButton (key)->isVisible()) << key;
    for (const char* key : { "Load", "Edit", "Save", "Delete", "moveUp", "moveDown", "Import", "Export",
                             "Save as Default", "Factory Reset" })
        EXPECT_FALSE (manager.findButton (key)->isVisible()) << key;
    EXPECT_FALSE (manager.getList().isEnabled());

    engine().setFloat (FloatParam::deltaX, 9.0f);
    // Flipping the value guarantees a real change whatever it was before. B was stored without any
    // bool parameters, so the key in the recorded entry must come from this change.
    engine().setBool (BoolParam::channelLink, ! engine().boolValues[BoolParam::channelLink]);
    const auto recorded = manager.getPresetUnderEdit();
    EXPECT_DOUBLE_EQ ((double) recorded["parametersFloat"]["deltaX"], 9.0);
    EXPECT_TRUE (recorded["parametersBool"].hasProperty ("channelLink"));

    // Cancel applies the stored entry again.
    manager.cancelEdit();
    EXPECT_FALSE (manager.isEditing());
    EXPECT_FLOAT_EQ (deltaX(), 2.0f);

    // Commit of a user entry lasts.
    manager.editPreset();
    engine().setFloat (FloatParam::deltaX, 4.0f);
    manager.commitEdit();
    EXPECT_FALSE (manager.isEditing());
    EXPECT_DOUBLE_EQ ((double) entryNamed (readBackList (PRESET_TYPE_PRESETS), "B")["parametersFloat"]["deltaX"], 4.0);

    // Closing while editing: the engine keeps the edited value, the stored entry its own.
    manager.getList().selectRow (rowOf (manager, "A"));
    manager.editPreset();
    engine().setFloat (FloatParam::deltaX, 7.0f);
    // manager is a dangling reference after this line; what follows asks the engine and the file.
    // Closing is neither a commit nor a cancel: the engine stays at 7 and the file keeps A's 1.
    standard().closePresetManager (PRESET_TYPE_PRESETS);
    EXPECT_FLOAT_EQ (deltaX(), 7.0f);
    EXPECT_DOUBLE_EQ ((double) entryNamed (readBackList (PRESET_TYPE_PRESETS), "A")["parametersFloat"]["deltaX"], 1.0);
}

TEST_F (LoudnessPresetManagerTest, LoadTakesTheEntryAtTheChosenPosition)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    // Two user themes of one name: the second row loads the second.
    auto& themes = open (PRESET_TYPE_THEMES);
    auto list = *engine().getThemesList().getArray();
    // Taken before the twins are added, so it is the index of the first one. The theme list hides
    // no entry, so this index is also its row.
    const int first = list.size();
    for (const double red : { 10.0, 20.0 })
    {
        auto twin = userEntry ("Twin", 0.0);
        // The index operator returns a var that shares the nested object, so the property set on
        // it ends up in twin.
        twin["parametersFloat"].getDynamicObject()->setProperty ("sourceR", red);
        list.add (twin);
    }
    themes.setPresetsList (list);
    themes.applyChanges();

    // The second twin is loaded first. A search by name would stop at the first one and give 10
    // here instead of 20.
    themes.getList().selectRow (first + 1);
    themes.loadPreset();
    EXPECT_FLOAT_EQ (engine().floatValues[FloatParam::sourceR], 20.0f);
    themes.getList().selectRow (first);
    themes.loadPreset();
    EXPECT_FLOAT_EQ (engine().floatValues[FloatParam::sourceR], 10.0f);

    // And two user presets of one name.
    auto& presets = open (PRESET_TYPE_PRESETS);
    auto presetList = *engine().getPresetsList().getArray();
    presetList.add (userEntry ("Twin", 1.0), userEntry ("Twin", 2.0));
    presets.setPresetsList (presetList);
    presets.applyChanges();
    presets.getList().selectRow (presets.getNumRows() - 1);
    presets.loadPreset();
    EXPECT_FLOAT_EQ (deltaX(), 2.0f);
}

// A preset without a name, which the selector leaves out, takes no other's
// place: the entry after it loads by its own position, and it loads nothing.
TEST_F (LoudnessPresetManagerTest, ANamelessEntryLeavesTheOthersLoadable)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    auto& presets = open (PRESET_TYPE_PRESETS);
    auto list = *engine().getPresetsList().getArray();
    list.add (userEntry ("", 1.0), userEntry ("Last", 2.0));
    presets.setPresetsList (list);
    presets.applyChanges();
    // 9 is neither entry's value, so it shows whether a load happened: it stays for the nameless
    // row and turns into 2 for the row after it.
    engine().setFloat (FloatParam::deltaX, 9.0f);

    presets.getList().selectRow (presets.getNumRows() - 2);
    presets.loadPreset();
    EXPECT_FLOAT_EQ (deltaX(), 9.0f);
    presets.getList().selectRow (presets.getNumRows() - 1);
    presets.loadPreset();
    EXPECT_FLOAT_EQ (deltaX(), 2.0f);
    EXPECT_EQ (standard().m_presetBrowserButton->getButtonText(), "Last");
}

TEST_F (LoudnessPresetManagerTest, ThemeSaveAsDefaultStoresTheColoursOnly)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    auto& manager = open (PRESET_TYPE_THEMES);
    manager.saveAsDefault();
    auto* dialog = manager.getOpenDialog();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getName(), "Save as default?");
    EXPECT_EQ (dialog->getProperties()["message"].toString(), "Save the current settings as the default for all instances? You can always "
                                     "restore the original defaults using the Factory Reset button.");
    answer (manager, 1);

    // The clone is made while the lock is held, so the result can be examined after the lock is
    // released without sharing an object with the store.
    const auto stored = readBack ([] (LoudnessGlobals&)
    {
        LoudnessGlobals::ResourceStore::Lock store (LoudnessGlobals::getResources());
        return store->defaultPreset.clone();
    });
    ASSERT_TRUE (stored.isObject());
    EXPECT_EQ (stored["name"].toString(), "default");

    juce::StringArray keys;
    for (const auto& property : stored["parametersFloat"].getDynamicObject()->getProperties())
        keys.add (property.name.toString());
    juce::StringArray expected;
    // Both ends count, so these are 12 ids. They are compared as an ordered list, which fails for
    // a missing, an extra or a misplaced key. The int and bool groups must exist as objects but
    // stay empty.
    for (int i = 50; i <= 61; ++i)
        expected.add (PluginParams::getFloatParamId (i));
    EXPECT_EQ (keys, expected);
    EXPECT_EQ (stored["parametersInt"].getDynamicObject()->getProperties().size(), 0);
    EXPECT_EQ (stored["parametersBool"].getDynamicObject()->getProperties().size(), 0);

    // The preset manager's default holds every registered parameter but the two outputs.
    auto& presets = open (PRESET_TYPE_PRESETS);
    presets.saveAsDefault();
    answer (presets, 1);
    const auto full = readBack ([] (LoudnessGlobals&)
    {
        LoudnessGlobals::ResourceStore::Lock store (LoudnessGlobals::getResources());
        return store->defaultPreset.clone();
    });
    // 12 is the number of floats in the theme default above, so a preset default that stored just
    // the colours would fail here.
    EXPECT_GT (full["parametersFloat"].getDynamicObject()->getProperties().size(), 12);
    EXPECT_FALSE (full["parametersFloat"].hasProperty ("gainReduction"));
    EXPECT_FALSE (full["parametersFloat"].hasProperty ("gainChangeWrite"));
}

TEST_F (LoudnessPresetManagerTest, FactoryResetLeavesExactlyTheBuiltInList)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    auto& manager = open (PRESET_TYPE_PRESETS);
    addUserEntries (manager);
    manager.factoryReset();
    EXPECT_EQ (namesOf (readBackList (PRESET_TYPE_PRESETS)), builtInNames);
    const auto stored = readBack ([] (LoudnessGlobals&)
    {
        LoudnessGlobals::ResourceStore::Lock store (LoudnessGlobals::getResources());
        return store->defaultPreset;
    });
    // Factory reset also drops the stored default, not just the user entries; a void var means
    // that none is left.
    EXPECT_TRUE (stored.isVoid());
}

//==============================================================================
TEST_F (LoudnessPresetManagerTest, ExportAndImportFiles)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    auto& manager = open (PRESET_TYPE_PRESETS);
    addUserEntries (manager);
    const auto presetFile = folder.getChildFile ("some.preset");
    const auto names = namesOf (engine().getPresetsList());

    // Rows 3 and 1, written in row order.
    ASSERT_TRUE (manager.exportToFile (presetFile, { 3, 1 }));
    // Rows sit one below their list index, so rows 3 and 1 are names[4] and names[2]. The file has
    // them in row order although they were passed the other way round.
    EXPECT_EQ (namesOf (juce::JSON::parse (presetFile)), juce::StringArray (names[2], names[4]));

    // Exported built-ins carry no user flag: imported, they vanish at the re-read.
    ASSERT_TRUE (manager.importFromFile (presetFile));
    EXPECT_EQ (namesOf (readBackList (PRESET_TYPE_PRESETS)), names);

    // A user entry imported twice gives two copies.
    const int rowB = rowOf (manager, "B");
    ASSERT_TRUE (manager.exportToFile (presetFile, { rowB }));
    ASSERT_TRUE (manager.importFromFile (presetFile));
    ASSERT_TRUE (manager.importFromFile (presetFile));
    EXPECT_EQ (userNamesOf (readBackList (PRESET_TYPE_PRESETS)), juce::StringArray ({ "A", "B", "C", "B", "B" }));

    // A top-level object is refused with the message and changes nothing.
    ASSERT_TRUE (presetFile.replaceWithText (R"({"presets": [{"name": "X", "user": true}]})"));
    const auto settingsBefore = file.loadFileAsString();
    // Capturing must start before the call and end with GetCapturedStderr, which also gives stderr
    // back. The file's text is compared as a whole, so even a rewrite with different content would
    // be noticed.
    testing::internal::CaptureStderr();
    EXPECT_FALSE (manager.importFromFile (presetFile));
    EXPECT_EQ (testing::internal::GetCapturedStderr(), "Failed to parse JSON data\n");
    EXPECT_EQ (file.loadFileAsString(), settingsBefore);
    EXPECT_EQ (userNamesOf (engine().getPresetsList()), juce::StringArray ({ "A", "B", "C", "B", "B" }));

    // The buttons open the asynchronous choosers; without a selection Export opens none.
    manager.getList().deselectAllRows();
    // Has to come before importPresets: both use the same chooser holder, and a null chooser
    // proves nothing once one has been opened.
    manager.exportPresets();
    EXPECT_EQ (manager.getFileChooser().getChooser(), nullptr);
    manager.importPresets();
    EXPECT_NE (manager.getFileChooser().getChooser(), nullptr);
}

//==============================================================================
// Written for ThreadSanitizer: the thread is joined and nothing is timed.
TEST_F (LoudnessPresetManagerTest, AnEditRecordedFromAThreadWhileCommitAndCancelRun)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    auto& manager = open (PRESET_TYPE_PRESETS);
    addUserEntries (manager);
    manager.getList().selectRow (rowOf (manager, "A"));

    // The two atomics are the thread's link with the test body: stop ends its loop, and changes
    // counts finished notifications, so the test can wait for progress without any sleep.
    std::atomic<bool> stop { false };
    std::atomic<int> changes { 0 };
    std::thread host ([&]
    {
        // A host's automation thread: the engine's notifications of a moving
        // parameter, to every listener as setFloat sends them. The value itself
        // is left alone: the values are plain memory that other threads read
        // whole by design, which is not what this test is about.
        for (int i = 0; ! stop.load(); ++i)
        {
            const auto value = (float) (100 + i % 50);
            // The value runs from 100 to 149 and repeats, while the other number passed is one
            // higher and can reach 150. The range check at the end therefore expects the third
            // argument to be the one that is recorded.
            engine().listeners.notify ([value] (PluginParamsListener& listener)
                                       { listener.floatChanged (FloatParam::deltaX, value + 1.0f, value, false); });
            changes.fetch_add (1);
        }
    });

    for (int round = 0; round < 8; ++round)
    {
        manager.editPreset();
        // EXPECT and not ASSERT while the thread runs: an early return would destroy a joinable
        // std::thread, which terminates the whole test program.
        EXPECT_TRUE (manager.isEditing());
        // At least one whole notification lands inside the edit.
        const int seen = changes.load();
        while (changes.load() < seen + 2)
            std::this_thread::yield();
        pumpMessages();
        // Even rounds commit and odd rounds cancel, so both paths race with the thread four times.
        // Round 7 cancels, so the value left in the file is the one committed in round 6.
        if (round % 2 == 0)
            manager.commitEdit();
        else
            manager.cancelEdit();
        EXPECT_FALSE (manager.isEditing());
    }

    // The flag has to be set before the join, or the loop would never end. After the join no
    // notification can arrive, so the checks below read a settled state.
    stop.store (true);
    host.join();
    pumpMessages();
    EXPECT_GT (changes.load(), 0);

    // The committed entry is still A, with a value the thread sent (A's own was 1).
    const auto a = entryNamed (readBackList (PRESET_TYPE_PRESETS), "A");
    EXPECT_TRUE ((bool) a["user"]);
    const double recorded = a["parametersFloat"]["deltaX"];
    EXPECT_GE (recorded, 100.0);
    EXPECT_LT (recorded, 150.0);
}
} // namespace loudness_preset_manager_test
