// The content of the "Preset Manager" and "Theme Manager" windows: the stored
// presets list (without its first entry, "Full Reset") or themes list, and a
// row of buttons under it to load, edit (record every parameter change into a
// copy, then commit or cancel), save the current values as a new or replacing
// entry, delete, move, import and export entries, save the current settings as
// the default and restore the built-in list. Every list change is written to
// the settings file at once and read back, so other instances of either
// deliverable see it at their next synchronisation.
//
// Threads. The window, its dialogs and all its operations run on the message
// thread. Parameter changes are recorded on whatever thread made them (the
// host's in a plug-in), so the copy under edit is guarded by editMutex. The
// store's lists are shared by every instance of the process: they are never
// changed in place, only copied, changed and handed back under the store's mutex.
//
// Dialogs ("Enter preset name", "Save as default?") and file choosers are
// asynchronous: a plug-in must not run a modal loop inside its host.
#pragma once

#include "pages/LoudnessGuiTab.h"
#include "params/PluginParamIds.h"
#include "params/PluginParamsListener.h"
#include "settings/LoudnessPresets.h"
#include "ui/PluginFileChooser.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <map>
#include <mutex>

class LoudnessAudioProcessor;

class LoudnessPresetManager : public LoudnessGuiTab,
                              public PluginParamsListener,
                              public juce::ListBoxModel
{
public:
    LoudnessPresetManager (LoudnessAudioProcessor& processor, PresetType type);
    ~LoudnessPresetManager() override;

    //==============================================================================
    // Interface set: the manager listens to the engine's parameters while attached.
    void interfacesChanging() override;
    void interfacesChanged() override;
    void managerAttached (LoudnessInterfaceManager* manager) override;
    void managerDetaching (LoudnessInterfaceManager* manager) override;

    //==============================================================================
    // The list: row r shows entry r + rowOffset.
    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;
    void listBoxItemDoubleClicked (int row, const juce::MouseEvent& event) override;

    // Lays the window out and shows the buttons of the current state.
    void resized() override;

    // Recording into the copy under edit (any thread).
    void floatChanged (int index, float oldValue, float newValue, bool silent) override;
    void intChanged (int index, int oldValue, int newValue, bool silent) override;
    void boolChanged (int index, bool oldValue, bool newValue, bool silent) override;

    //==============================================================================
    // The buttons' operations.

    // Applies the first selected entry through the standard interface's selector.
    void loadPreset();
    void editPreset();
    void cancelEdit();
    // A built-in entry is stored as a user entry under a name asked for.
    void commitEdit();
    // Asks for a name, then saves the current values under it.
    void savePresetAs();
    void deletePresets();
    void movePresetsUp();
    void movePresetsDown();
    // Ask, then save the current values as the one default preset.
    void saveAsDefault();
    void factoryReset();
    // The file choosers; the chosen file goes to exportToFile / importFromFile.
    void exportPresets();
    void importPresets();

    // What the dialogs lead to once they are answered.
    void saveUnderName (int row, const juce::String& name);
    void storeDefault();
    // The entries of the rows (ascending whatever their order) into the file.
    bool exportToFile (const juce::File& file, juce::Array<int> rows);
    bool importFromFile (const juce::File& file);

    //==============================================================================
    // Writes the current values of every registered parameter into the preset's
    // three parameter objects (a theme's default: the twelve colour components only).
    void savePreset (juce::var& preset, bool forDefault) const;

    // The object under the key, made (replacing whatever was there) when missing;
    // a preset that is no object becomes an empty one first.
    static juce::DynamicObject* getParamObj (juce::var& preset, const juce::Identifier& key);

    // Hands the list to the resource store under its mutex.
    void setPresetsList (juce::var list) const;

    // Writes the changed list to the settings file, reads the lists back and
    // refreshes the list box, the interface's selector and the layout.
    void applyChanges();
    // applyChanges after the default entry changed (save as default, factory
    // reset): the interface's selector is told to match afresh first.
    void applyDefaultChanges();

    //==============================================================================
    PresetType getPresetType() const noexcept { return presetType; }
    int getRowOffset() const noexcept { return rowOffset; }
    bool isEditing() const;
    // A copy of the entry under edit (void while browsing).
    juce::var getPresetUnderEdit() const;
    juce::ListBox& getList();
    // The dialog waiting for an answer, or null.
    juce::AlertWindow* getOpenDialog() const noexcept { return dialog.getComponent(); }
    PluginFileChooser& getFileChooser() noexcept { return fileChooser; }
    // A button of the row by its key ("Load", ..., "moveUp"), as the last layout
    // left it; null before the first layout.
    juce::TextButton* findButton (const juce::String& key) const;

    // Whether a list entry of that name comes with the program (the reload
    // drops user entries of such a name).
    bool isBuiltInName (const juce::String& name) const;

    static constexpr int minimumWidth = 800;
    static constexpr int minimumHeight = 480;

private:
    // The managed list as the store holds it now (shared, never changed here).
    juce::var getStoredList() const;
    juce::Array<juce::var> copyStoredList() const;
    int getFirstSelectedRow();
    juce::Array<int> getSelectedRows();
    void setEditing (juce::var copy);
    void record (int kind, int index, juce::var value);

    // The name dialog; onName gets the text typed when OK (or Return) answers it.
    void askForName (const juce::String& proposed, const juce::String& message,
                     std::function<void (const juce::String&)> onName);
    void askToConfirm (const juce::String& title, const juce::String& message, std::function<void()> onOk);
    // A name for a built-in entry under edit, stored as a user entry.
    void commitUnderName (int row, const juce::String& name);
    // Puts entry into list: over the first entry of its name at or after
    // rowOffset, else after row (appended without one); selects as Save does.
    void placeEntry (int row, juce::var entry);

    const PresetType presetType;
    const int rowOffset;

    mutable std::mutex editMutex;
    juce::var presetUnderEdit; // guarded by editMutex

    // The parameter ids as identifiers, made once, so that recording from a
    // host thread does not go through the string pool.
    std::array<juce::Identifier, FloatParam::count> floatIds;
    std::array<juce::Identifier, IntParam::count> intIds;
    std::array<juce::Identifier, BoolParam::count> boolIds;

    std::map<juce::String, juce::TextButton*> buttonsByKey;
    PluginFileChooser fileChooser;
    juce::Component::SafePointer<juce::AlertWindow> dialog;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessPresetManager)
};
