/*
 * Manages the stored list of presets or of themes; presetType picks the document, list key and
 * file extension, and rowOffset hides the first entry of the presets list. Saving, deleting and
 * moving copy the stored list, change the copy, store it back and call applyChanges(), which syncs
 * the settings and refreshes the list box and the interface's selector. During an edit, the
 * engine's parameter changes are recorded in presetUnderEdit, under editMutex, until commit or
 * cancel. Actions that need an answer open a dialog or file chooser and continue in its callback,
 * once that has checked that the manager still exists.
 */
#include "editor/LoudnessPresetManager.h"

#include "editor/LoudnessAudioProcessorEditor.h"
#include "editor/LoudnessGuiStandard.h"
#include "engine/Loudness.h"
#include "look/PluginLookAndFeelManager.h"
#include "processor/LoudnessAudioProcessor.h"
#include "settings/LoudnessGlobals.h"
#include "settings/LoudnessPresetFiles.h"
#include "settings/LoudnessResourceStore.h"

#include <climits>
#include <map>

namespace
{
// Property names of a stored entry: its name, the flag that marks it as the user's own, and one
// object per parameter type, keyed by parameter id.
const juce::Identifier nameId { "name" };
const juce::Identifier userId { "user" };
const juce::Identifier parametersIntId { "parametersInt" };
const juce::Identifier parametersFloatId { "parametersFloat" };
const juce::Identifier parametersBoolId { "parametersBool" };

// Tells record() which of the three parameter objects, and which id table, an index belongs to.
enum RecordKind
{
    RECORD_INT,
    RECORD_FLOAT,
    RECORD_BOOL
};

const char* managerListKey (PresetType type) noexcept
{
    return type == PRESET_TYPE_THEMES ? LoudnessResourceStore::themesKey : LoudnessResourceStore::presetsKey;
}

// Returns a reference into the store, so the caller must hold the store's lock for as long as it
// uses it. Pair it with managerListKey() for the same type, since each document keeps its list
// under its own key.
juce::var& documentOf (LoudnessResourceStore& store, PresetType type) noexcept
{
    return type == PRESET_TYPE_THEMES ? store.themes : store.presets;
}

// Export and import start in the desktop folder, else in the home folder.
juce::File startFolder()
{
    const auto desktop = juce::File::getSpecialLocation (juce::File::userDesktopDirectory);
    return desktop.isDirectory() ? desktop : juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

// One button of the tab. The key is both the name the button is fetched by and its index in the
// maps built by resized().
struct ButtonSpec
{
    const char* key;
    const char* icon; // null: a text button showing the key
    const char* tooltip;
};

// In the order of the buttons' rows; the tooltips are the same in both modes.
constexpr ButtonSpec buttonSpecs[] {
    { "Cancel", nullptr, "Cancel preset edit" },
    { "Commit", nullptr, "Commit preset edit" },
    { "Load", nullptr, "Load currently selected preset" },
    { "Edit", nullptr, "Edit currently selected preset" },
    { "Save", nullptr, "Save current settings to preset" },
    { "Delete", nullptr, "Delete currently selected preset(s)" },
    { "moveUp", "<expand_more>", "Move currently selected preset(s) up" },
    { "moveDown", "<expand_less>", "Move currently selected preset(s) down" },
    { "Import", nullptr, "Import preset(s) from external file" },
    { "Export", nullptr, "Export currently selected preset(s) to external file" },
    { "Save as Default", nullptr, "Save current settings as default" },
    { "Factory Reset", nullptr, "Reset to factory set of presets" },
};
} // namespace

//==============================================================================
LoudnessPresetManager::LoudnessPresetManager (LoudnessAudioProcessor& owner, PresetType type)
    : LoudnessGuiTab (owner),
      presetType (type),
      rowOffset (type == PRESET_TYPE_PRESETS ? 1 : 0)
{
    // The id tables are filled once, so that record() and savePreset() can turn a parameter index
    // into a property name by a plain array access.
    for (int i = 0; i < FloatParam::count; ++i)
        floatIds[(size_t) i] = PluginParams::getFloatParamId (i);
    for (int i = 0; i < IntParam::count; ++i)
        intIds[(size_t) i] = PluginParams::getIntParamId (i);
    for (int i = 0; i < BoolParam::count; ++i)
        boolIds[(size_t) i] = PluginParams::getBoolParamId (i);
}

LoudnessPresetManager::~LoudnessPresetManager()
{
    // A dialog still waiting for an answer goes with the window.
    if (auto* open = dialog.getComponent())
        delete open;

    // The list box must not call back into a model that is being destroyed.
    getListBox ("presets", this).setModel (nullptr);

    if (auto* owningEditor = getInterfaces().editor)
        owningEditor->detachObserver (this);
    if (auto* engine = getInterfaces().loudness)
        engine->listeners.detach (this);

    // The listeners are detached by now; taking the lock also waits for a record() call that still
    // holds it before the copy is dropped.
    const std::lock_guard<std::mutex> lock (editMutex);
    presetUnderEdit = juce::var();
}

//==============================================================================
void LoudnessPresetManager::interfacesChanging()
{
    // Leaves the engine that is about to be replaced; interfacesChanged() attaches to its
    // successor. Without this pair the old engine would keep a pointer to this listener and the
    // new one would report no changes for an edit to record.
    if (auto* engine = getInterfaces().loudness)
        engine->listeners.detach (this);
}

void LoudnessPresetManager::interfacesChanged()
{
    if (auto* engine = getInterfaces().loudness)
        engine->listeners.attach (this);
}

void LoudnessPresetManager::managerAttached (LoudnessInterfaceManager*)
{
}

void LoudnessPresetManager::managerDetaching (LoudnessInterfaceManager*)
{
    if (auto* engine = getInterfaces().loudness)
        engine->listeners.detach (this);
}

//==============================================================================
juce::var LoudnessPresetManager::getStoredList() const
{
    LoudnessGlobals::ResourceStore::Lock store (LoudnessGlobals::getResources());
    // A juce::var shares its array and objects when copied, so the result is for reading only. Use
    // copyStoredList() to change the order or the members, and clone an entry before changing it.
    return documentOf (*store, presetType).getProperty (managerListKey (presetType), {});
}

// Gives the caller an array of its own, so entries can be added, removed or swapped without
// touching the store until setPresetsList(). The entries themselves are still the store's objects,
// not clones. A missing list, or a value that is no array, gives an empty array.
juce::Array<juce::var> LoudnessPresetManager::copyStoredList() const
{
    juce::Array<juce::var> copy;
    LoudnessGlobals::ResourceStore::Lock store (LoudnessGlobals::getResources());
    if (const auto* list = documentOf (*store, presetType).getProperty (managerListKey (presetType), {}).getArray())
        copy = *list;
    return copy;
}

void LoudnessPresetManager::setPresetsList (juce::var list) const
{
    LoudnessGlobals::ResourceStore::Lock store (LoudnessGlobals::getResources());
    LoudnessResourceStore::setResourceList (documentOf (*store, presetType), managerListKey (presetType), std::move (list));
}

// Compares names exactly, case included, against the built-in list of this type. Text that does
// not parse to such a list counts as having no names.
bool LoudnessPresetManager::isBuiltInName (const juce::String& name) const
{
    juce::String builtIn;
    {
        // Only the text is fetched under the lock; the slower parsing below runs after it is
        // released.
        LoudnessGlobals::ResourceStore::Lock store (LoudnessGlobals::getResources());
        builtIn = presetType == PRESET_TYPE_THEMES ? store->themesText : store->presetsText;
    }
    const auto document = juce::JSON::parse (builtIn);
    if (const auto* entries = document.getProperty (managerListKey (presetType), {}).getArray())
        for (const auto& entry : *entries)
            if (entry.getProperty (nameId, {}).toString() == name)
                return true;
    return false;
}

juce::ListBox& LoudnessPresetManager::getList()
{
    return getListBox ("presets", this);
}

// The lowest selected row, or -1 when nothing is selected. Load, edit, commit and save work on
// this single row even when several are selected.
int LoudnessPresetManager::getFirstSelectedRow()
{
    const auto rows = getList().getSelectedRows();
    return rows.isEmpty() ? -1 : rows[0];
}

juce::Array<int> LoudnessPresetManager::getSelectedRows()
{
    juce::Array<int> rows;
    const auto selected = getList().getSelectedRows();
    for (int i = 0; i < selected.size(); ++i)
        rows.add (selected[i]);
    rows.sort();
    return rows;
}

//==============================================================================
int LoudnessPresetManager::getNumRows()
{
    const auto list = getStoredList();
    // Rows and list positions differ by rowOffset: with an offset of 1, a list of 5 entries shows
    // 4 rows, and row 0 is position 1. An empty list would give -1, hence the lower limit of 0.
    return std::max (0, list.size() - rowOffset);
}

void LoudnessPresetManager::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    auto& look = getLookAndFeel();
    auto text = look.findColour (juce::ListBox::textColourId);
    auto background = look.findColour (juce::ListBox::backgroundColourId);
    // Odd rows are striped by moving background and text 3 percent towards each other. The new
    // background goes into a temporary first, because the text must be mixed with the untinted
    // background.
    if (row % 2 == 1)
    {
        const auto tintedBackground = background.interpolatedWith (text, 0.03f);
        text = text.interpolatedWith (background, 0.03f);
        background = tintedBackground;
    }

    // A selected row swaps its two colours, here for the fill and below for the text.
    g.fillAll (selected ? text : background);

    const auto list = getStoredList();
    const int index = row + rowOffset;
    // A list box may ask for a row past the end of the list; such a row gets its background but no
    // text.
    if (juce::isPositiveAndBelow (index, list.size()))
    {
        g.setColour (selected ? background : text);
        if (auto* manager = getInterfaces().lookAndFeelManager)
            g.setFont (manager->getFancyFont (13.0f));
        g.drawText (list[index].getProperty (nameId, {}).toString(), juce::Rectangle<int> (2, 0, width - 4, height),
                    juce::Justification::centredLeft, true);
    }
}

void LoudnessPresetManager::listBoxItemDoubleClicked (int, const juce::MouseEvent&)
{
    loadPreset();
}

//==============================================================================
bool LoudnessPresetManager::isEditing() const
{
    const std::lock_guard<std::mutex> lock (editMutex);
    // Holding an object is what marks the edit mode; there is no separate flag. setEditing() with
    // an empty var therefore ends the edit.
    return presetUnderEdit.isObject();
}

juce::var LoudnessPresetManager::getPresetUnderEdit() const
{
    const std::lock_guard<std::mutex> lock (editMutex);
    // A deep copy, so the caller can read or change it without the lock while record() goes on
    // writing to the original.
    return presetUnderEdit.clone();
}

void LoudnessPresetManager::setEditing (juce::var copy)
{
    const std::lock_guard<std::mutex> lock (editMutex);
    presetUnderEdit = std::move (copy);
}

// Lays out the tab and also switches it between its two modes: editPreset(), cancelEdit() and
// applyChanges() call it directly to show the buttons that fit isEditing(). It must therefore run
// after the edit state has changed.
void LoudnessPresetManager::resized()
{
    auto& list = getList();
    list.setMultipleSelectionEnabled (true);

    auto& group = getGroup (presetType == PRESET_TYPE_THEMES ? "Themes" : "Presets");
    group.setBounds (getLocalBounds());

    const auto groupBounds = group.getBounds();
    // Leaves room for the group's frame and title: 8 pixels left, right and below, 16 above. A
    // group of 400 by 300 at the origin leaves 384 by 276 at (8, 16); a smaller group than the
    // frame needs gives a size of 0 rather than a negative one.
    const juce::Rectangle<int> content (groupBounds.getX() + 8, groupBounds.getY() + 16,
                                        std::max (groupBounds.getWidth() - 16, 0),
                                        std::max (groupBounds.getHeight() - 24, 0));

    const bool editing = isEditing();

    std::map<juce::String, juce::TextButton*> byKey;
    // The buttons of both modes are fetched each time, not just those laid out now, so that the
    // loop further down can hide the other mode's buttons.
    for (const auto& spec : buttonSpecs)
    {
        auto& button = spec.icon != nullptr ? getMaterialButton (spec.key, spec.icon) : getButton (spec.key);
        button.setTooltip (spec.tooltip);
        byKey[spec.key] = &button;
    }

    juce::FlexBox row;
    const auto add = [&row, &byKey] (const char* key, float width)
    {
        row.items.add (juce::FlexItem (*byKey[key]).withWidth (width));
    };
    const auto gap = [&row] { row.items.add (juce::FlexItem().withWidth (5.0f)); };

    if (editing)
    {
        add ("Cancel", 60.0f);
        gap();
        add ("Commit", 60.0f);
        gap();
    }
    else
    {
        for (const char* key : { "Load", "Edit", "Save", "Delete" })
        {
            add (key, 60.0f);
            gap();
        }
        add ("moveUp", 30.0f);
        gap();
        add ("moveDown", 30.0f);
        gap();
        add ("Import", 60.0f);
        gap();
        add ("Export", 60.0f);
        // The flexible item takes the width left over and pushes the last two buttons to the right
        // edge. The fixed widths and gaps add up to 700 pixels: 455 before this item and 245 after
        // it.
        row.items.add (juce::FlexItem().withFlex (1.0f));
        add ("Save as Default", 120.0f);
        gap();
        add ("Factory Reset", 120.0f);
    }

    juce::FlexBox column;
    column.flexDirection = juce::FlexBox::Direction::column;
    const juce::FlexItem::Margin margin (2.0f);
    column.items.add (juce::FlexItem (list).withFlex (1.0f).withMargin (margin));
    // The column refers to the row box instead of copying it, so the row must be complete and
    // alive until performLayout(). With its margins it takes 26 pixels of the height; the list
    // gets the rest.
    column.items.add (juce::FlexItem (row).withHeight (22.0f).withMargin (margin));
    column.performLayout (content);

    for (const auto& [key, button] : byKey)
        button->setVisible ((key == "Cancel" || key == "Commit") == editing);
    buttonsByKey = byKey;

    byKey["Cancel"]->onClick = [this] { cancelEdit(); };
    byKey["Commit"]->onClick = [this] { commitEdit(); };
    byKey["Load"]->onClick = [this] { loadPreset(); };
    byKey["Edit"]->onClick = [this] { editPreset(); };
    byKey["Save"]->onClick = [this] { savePresetAs(); };
    byKey["Delete"]->onClick = [this] { deletePresets(); };
    byKey["moveUp"]->onClick = [this] { movePresetsUp(); };
    byKey["moveDown"]->onClick = [this] { movePresetsDown(); };
    byKey["Import"]->onClick = [this] { importPresets(); };
    byKey["Export"]->onClick = [this] { exportPresets(); };
    byKey["Save as Default"]->onClick = [this] { saveAsDefault(); };
    byKey["Factory Reset"]->onClick = [this] { factoryReset(); };

    repaint();
}

//==============================================================================
void LoudnessPresetManager::record (int kind, int index, juce::var value)
{
    const std::lock_guard<std::mutex> lock (editMutex);
    if (! presetUnderEdit.isObject())
        return;

    switch (kind)
    {
        case RECORD_INT:
            getParamObj (presetUnderEdit, parametersIntId)->setProperty (intIds[(size_t) index], value);
            break;
        case RECORD_FLOAT:
            getParamObj (presetUnderEdit, parametersFloatId)->setProperty (floatIds[(size_t) index], value);
            break;
        default:
            getParamObj (presetUnderEdit, parametersBoolId)->setProperty (boolIds[(size_t) index], value);
            break;
    }
}

void LoudnessPresetManager::floatChanged (int index, float, float newValue, bool)
{
    // The index is used on an id table in record() without a further check, so one outside the
    // table is dropped here. The same holds for the int and bool versions.
    if (juce::isPositiveAndBelow (index, FloatParam::count))
        record (RECORD_FLOAT, index, (double) newValue);
}

void LoudnessPresetManager::intChanged (int index, int, int newValue, bool)
{
    if (juce::isPositiveAndBelow (index, IntParam::count))
        record (RECORD_INT, index, newValue);
}

void LoudnessPresetManager::boolChanged (int index, bool, bool newValue, bool)
{
    if (juce::isPositiveAndBelow (index, BoolParam::count))
        record (RECORD_BOOL, index, newValue);
}

// Finds the object stored under the key and creates it when it is absent, after first replacing a
// preset that is no object with an empty one. The preset owns the result, so the pointer is good
// only while the preset keeps that property.
juce::DynamicObject* LoudnessPresetManager::getParamObj (juce::var& preset, const juce::Identifier& key)
{
    if (preset.getDynamicObject() == nullptr)
        preset = juce::var (new juce::DynamicObject());

    auto* object = preset.getDynamicObject();
    if (auto* existing = object->getProperty (key).getDynamicObject())
        return existing;

    auto* made = new juce::DynamicObject();
    object->setProperty (key, juce::var (made));
    return made;
}

// Writes the engine's current values into the preset, leaving its other properties, such as the
// name, alone. Parameters the processor does not offer are skipped. With no engine or no processor
// the preset stays as it was passed in.
void LoudnessPresetManager::savePreset (juce::var& preset, bool forDefault) const
{
    auto* engine = getInterfaces().loudness;
    auto* owner = getInterfaces().processor;
    if (engine == nullptr || owner == nullptr)
        return;

    auto* ints = getParamObj (preset, parametersIntId);
    auto* floats = getParamObj (preset, parametersFloatId);
    auto* bools = getParamObj (preset, parametersBoolId);
    // Only the default theme is cut down to the float parameters from sourceR to outputB, both
    // included. A theme saved under a name takes the same full set of values as a preset.
    const bool colourOnly = forDefault && presetType == PRESET_TYPE_THEMES;

    if (! colourOnly)
        for (int i = 0; i < IntParam::count; ++i)
            if (owner->getIntParameter (i) != nullptr)
                ints->setProperty (intIds[(size_t) i], (int) engine->intValues[(size_t) i]);

    for (int i = 0; i < FloatParam::count; ++i)
    {
        // These two floats are left out of presets and themes alike, default or not.
        if (owner->getFloatParameter (i) == nullptr || i == FloatParam::gainReduction || i == FloatParam::gainChangeWrite)
            continue;
        if (colourOnly && (i < FloatParam::sourceR || i > FloatParam::outputB))
            continue;
        floats->setProperty (floatIds[(size_t) i], (double) engine->floatValues[(size_t) i]);
    }

    if (! colourOnly)
        for (int i = 0; i < BoolParam::count; ++i)
            if (owner->getBoolParameter (i) != nullptr)
                bools->setProperty (boolIds[(size_t) i], (bool) engine->boolValues[(size_t) i]);
}

void LoudnessPresetManager::applyDefaultChanges()
{
    // The default entry changed under the selector: it matches afresh.
    if (auto* gui = getInterfaces().guiStandard)
    {
        if (presetType == PRESET_TYPE_THEMES)
            gui->m_themeSelectionChanged = true;
        else
            gui->m_presetSelectionChanged = true;
        // The flag has to be set before this call, so that the refresh sees a changed selection
        // although the selected id is the same as before.
        gui->refreshParameters();
    }
    applyChanges();
}

// The common last step after the stored list has changed. The order matters: the list just stored
// is written out before the second sync reads back, and the list box and the selector are
// refreshed last, so that they show the merged result.
void LoudnessPresetManager::applyChanges()
{
    if (auto* engine = getInterfaces().loudness)
    {
        engine->syncGlobals (PluginGlobals::SYNC_WRITE);
        // Re-reading merges the stored lists with the built-in ones.
        engine->syncGlobals (PluginGlobals::SYNC_READ_WRITE);
    }

    // The list box asks getNumRows() again here; callers that select a new row do so only after
    // this, when the box knows that the row exists.
    getList().updateContent();
    getList().repaint();

    if (auto* gui = getInterfaces().guiStandard)
    {
        if (presetType == PRESET_TYPE_THEMES)
            gui->reloadThemesCombobox();
        else
            gui->reloadPresetsCombobox();
    }
    resized();
}

//==============================================================================
void LoudnessPresetManager::loadPreset()
{
    auto* gui = getInterfaces().guiStandard;
    const int row = getFirstSelectedRow();
    if (gui == nullptr || row < 0)
        return;
    const int index = row + rowOffset;

    // The selector's ids are list positions + 1, so the entry at the chosen
    // position loads even when another entry has the same name.
    if (presetType == PRESET_TYPE_THEMES)
    {
        auto* selector = gui->m_themeComboBox.get();
        if (selector == nullptr)
            return;
        // Row 2 of the themes is position 2 and id 3. An id the selector does not have selects
        // nothing (0). No notification is sent, so the changed flag is set by hand before the
        // refresh.
        selector->setSelectedId (selector->indexOfItemId (index + 1) >= 0 ? index + 1 : 0, juce::dontSendNotification);
        gui->m_themeSelectionChanged = true;
        gui->refreshParameters();
        return;
    }

    // Presets have an offset of 1, so row 0 is position 1 and id 2.
    gui->selectPresetId (index + 1);
}

void LoudnessPresetManager::editPreset()
{
    const int row = getFirstSelectedRow();
    if (row < 0)
        return;

    // The load's own changes come before the copy exists and are not recorded.
    loadPreset();
    const auto list = getStoredList();
    const int index = row + rowOffset;
    if (! juce::isPositiveAndBelow (index, list.size()))
        return;

    // The entry is cloned because the list shares its objects with the store; recorded changes
    // would otherwise reach the stored entry at once, and cancelEdit() would have nothing to go
    // back to.
    auto copy = list[index].clone();
    // An edit needs an object, as isEditing() tests for one; an entry of another kind is edited as
    // an empty object.
    if (! copy.isObject())
        copy = juce::var (new juce::DynamicObject());
    setEditing (std::move (copy));
    // Cancel and commit look the entry up again through the selected row, so the selection is
    // locked for the duration of the edit.
    getList().setEnabled (false);
    resized();
}

void LoudnessPresetManager::cancelEdit()
{
    // Applying the stored entry again undoes the edit's changes in the engine.
    loadPreset();
    // Ended only after the reload: changes the load causes may still be recorded, but they go into
    // a copy that is thrown away here. resized() follows, because it reads the mode.
    setEditing ({});
    resized();
    getList().setEnabled (true);
}

void LoudnessPresetManager::commitEdit()
{
    const int row = getFirstSelectedRow();
    if (row < 0)
        return;

    const auto edited = getPresetUnderEdit();
    const auto name = edited.getProperty (nameId, {}).toString();

    // The reload keeps only user entries whose names no built-in entry has, so
    // an edited built-in entry is kept as a user entry under a name of its own.
    if (! (bool) edited.getProperty (userId, false) || isBuiltInName (name))
    {
        // The edit stays open while the dialog waits. If the user cancels it, nothing has changed
        // and editing simply goes on.
        juce::Component::SafePointer<LoudnessPresetManager> self (this);
        askForName (name, "Please enter the new preset name:", [self, row] (const juce::String& chosen)
        {
            if (self != nullptr)
                self->commitUnderName (row, chosen);
        });
        return;
    }

    auto list = copyStoredList();
    const int index = row + rowOffset;
    if (juce::isPositiveAndBelow (index, list.size()))
        list.set (index, edited);
    setPresetsList (list);
    getList().setEnabled (true);
    // The edit must be over before applyChanges(), whose closing resized() would otherwise still
    // show the Cancel and Commit buttons.
    setEditing ({});
    applyChanges();
}

void LoudnessPresetManager::commitUnderName (int row, const juce::String& name)
{
    // The answer comes later, so the edit may have ended in the meantime; there is then no copy to
    // store.
    if (! isEditing())
        return;

    // Taken now and not when the question was asked, so changes recorded while the dialog was open
    // are included.
    auto edited = getPresetUnderEdit();
    if (auto* object = edited.getDynamicObject())
    {
        object->setProperty (nameId, name);
        object->setProperty (userId, true);
    }

    getList().setEnabled (true);
    setEditing ({});
    placeEntry (row, std::move (edited));
}

void LoudnessPresetManager::savePresetAs()
{
    const int row = getFirstSelectedRow();
    const auto list = getStoredList();
    // The selected entry's name is proposed, so confirming it unchanged overwrites that entry,
    // unless the name is a built-in one. With no selection the proposal is empty and row -1 makes
    // placeEntry() append.
    const auto proposed = row >= 0 ? list[row + rowOffset].getProperty (nameId, {}).toString() : juce::String();

    juce::Component::SafePointer<LoudnessPresetManager> self (this);
    askForName (proposed, "Please enter the new preset name:", [self, row] (const juce::String& name)
    {
        if (self != nullptr)
            self->saveUnderName (row, name);
    });
}

void LoudnessPresetManager::saveUnderName (int row, const juce::String& name)
{
    auto* entry = new juce::DynamicObject();
    entry->setProperty (nameId, name);
    // Marks the entry as the user's own, which it needs in order to be kept when the lists are
    // read again.
    entry->setProperty (userId, true);
    juce::var preset (entry);
    savePreset (preset, false);
    placeEntry (row, std::move (preset));
}

// Stores a finished entry: the first visible entry of the same name is replaced where it stands;
// otherwise the new one goes below the given row, or to the end when row is negative.
void LoudnessPresetManager::placeEntry (int row, juce::var entry)
{
    const auto name = entry.getProperty (nameId, {}).toString();
    auto list = copyStoredList();
    auto& box = getList();

    // The search starts behind the hidden first entry, so a new entry that happens to have its
    // name does not replace it.
    for (int i = rowOffset; i < list.size(); ++i)
        if (list.getReference (i).getProperty (nameId, {}).toString() == name)
        {
            list.set (i, entry);
            setPresetsList (list);
            applyChanges();
            return;
        }

    if (row < 0)
    {
        list.add (entry);
        setPresetsList (list);
        applyChanges();
        const int last = getNumRows() - 1;
        box.selectRow (last);
        box.scrollToEnsureRowIsOnscreen (last);
        return;
    }

    // With an offset of 1 and row 2 selected, the entry goes to position 4, which is shown as row
    // 3, the row selected below. The limit covers a list that has become shorter since the row was
    // chosen.
    list.insert (std::min (row + rowOffset + 1, list.size()), entry);
    setPresetsList (list);
    applyChanges();
    box.selectRow (row + 1);
    box.scrollToEnsureRowIsOnscreen (row + 1);
}

void LoudnessPresetManager::deletePresets()
{
    const auto list = copyStoredList();
    const auto selected = getList().getSelectedRows();

    juce::Array<juce::var> kept;
    // The hidden leading entry has no row and so cannot be selected, but it must be carried over
    // or it would be lost with the deletion.
    for (int i = 0; i < std::min (rowOffset, list.size()); ++i)
        kept.add (list.getReference (i));
    for (int row = 0; row + rowOffset < list.size(); ++row)
        if (! selected.contains (row))
            kept.add (list.getReference (row + rowOffset));

    setPresetsList (kept);
    applyChanges();
    // The selection is held as row numbers, which after the deletion would point at the entries
    // that moved up.
    getList().deselectAllRows();
}

void LoudnessPresetManager::movePresetsUp()
{
    auto list = copyStoredList();
    auto& box = getList();
    const int rows = std::max (0, list.size() - rowOffset);

    // Runs from the top, so that an entry moved to row - 1 is not met again and moves just one
    // step. With A B C D and rows 2 and 3 selected, C passes B, then D passes B, giving A C D B.
    // Starting at row 1 keeps the hidden entry out of the swaps.
    for (int row = 1; row < rows; ++row)
        if (box.isRowSelected (row))
        {
            box.deselectRow (row);
            box.selectRow (row - 1, true, false);
            list.swap (row + rowOffset, row - 1 + rowOffset);
        }

    setPresetsList (list);
    applyChanges();
}

void LoudnessPresetManager::movePresetsDown()
{
    auto list = copyStoredList();
    auto& box = getList();
    const int rows = std::max (0, list.size() - rowOffset);

    // Runs from the bottom for the same reason: the row just moved to lies behind the loop. It
    // starts at the last row but one, because the last has nothing below it to swap with.
    for (int row = rows - 2; row >= 0; --row)
        if (box.isRowSelected (row))
        {
            box.deselectRow (row);
            box.selectRow (row + 1, true, false);
            list.swap (row + rowOffset, row + 1 + rowOffset);
        }

    setPresetsList (list);
    applyChanges();
}

void LoudnessPresetManager::saveAsDefault()
{
    juce::Component::SafePointer<LoudnessPresetManager> self (this);
    askToConfirm ("Save as default?",
                  "Save the current settings as the default for all instances? You can always restore the original "
                  "defaults using the Factory Reset button.",
                  [self]
                  {
                      if (self != nullptr)
                          self->storeDefault();
                  });
}

// Builds an entry called "default" from the current values and hands it to the engine. Unlike
// saveUnderName() it sets no user flag and does not go through placeEntry().
void LoudnessPresetManager::storeDefault()
{
    auto* engine = getInterfaces().loudness;
    if (engine == nullptr)
        return;

    auto* entry = new juce::DynamicObject();
    entry->setProperty (nameId, "default");
    juce::var preset (entry);
    savePreset (preset, true);
    engine->setDefaultPreset (preset);
    engine->syncGlobals (PluginGlobals::SYNC_WRITE);

    applyDefaultChanges();
}

void LoudnessPresetManager::factoryReset()
{
    auto* engine = getInterfaces().loudness;
    if (engine != nullptr)
        engine->factoryResetDefaultPreset();

    {
        LoudnessGlobals::ResourceStore::Lock store (LoudnessGlobals::getResources());
        const auto builtIn = juce::JSON::parse (presetType == PRESET_TYPE_THEMES ? store->themesText : store->presetsText);
        const auto list = builtIn.getProperty (managerListKey (presetType), {});
        // The stored list is replaced only when the built-in text really yields one; otherwise it
        // stays as it is.
        if (list.isArray())
        {
            LoudnessResourceStore::setResourceList (documentOf (*store, presetType), managerListKey (presetType), list);
            // Entries the file held that could not be read would otherwise be
            // written back after the list.
            (presetType == PRESET_TYPE_THEMES ? store->unreadThemes : store->unreadPresets).clear();
        }
    }

    // Called after the block has released the store's lock, because refreshing the list box reads
    // the stored list and takes that lock again.
    applyDefaultChanges();
}

//==============================================================================
void LoudnessPresetManager::exportPresets()
{
    // The rows are copied into the callback, so a selection changed while the chooser is open does
    // not alter which rows are exported.
    auto rows = getSelectedRows();
    if (rows.isEmpty())
        return;

    juce::Component::SafePointer<LoudnessPresetManager> self (this);
    const auto chooserFlags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                       | juce::FileBrowserComponent::warnAboutOverwriting;
    fileChooser.launchAsync ("Select a file to export", startFolder(),
                             presetType == PRESET_TYPE_THEMES ? "*.theme" : "*.preset", chooserFlags,
                             [self, rows] (const juce::FileChooser& chooser)
                             {
                                 const auto file = chooser.getResult();
                                 // An empty file means that the chooser was cancelled.
                                 if (self != nullptr && file != juce::File())
                                     self->exportToFile (file, rows);
                             });
}

bool LoudnessPresetManager::exportToFile (const juce::File& file, juce::Array<int> rows)
{
    juce::Array<int> positions;
    // Rows become list positions here; the file functions know nothing of the hidden entry.
    for (int row : rows)
        positions.add (row + rowOffset);
    return LoudnessPresetFiles::exportEntries (LoudnessPresetFiles::getStoreEntries (presetType, positions), file);
}

void LoudnessPresetManager::importPresets()
{
    juce::Component::SafePointer<LoudnessPresetManager> self (this);
    const auto chooserFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
    fileChooser.launchAsync ("Select a file to import", startFolder(),
                             presetType == PRESET_TYPE_THEMES ? "*.theme" : "*.preset", chooserFlags,
                             [self] (const juce::FileChooser& chooser)
                             {
                                 const auto file = chooser.getResult();
                                 if (self != nullptr && file != juce::File())
                                     self->importFromFile (file);
                             });
}

bool LoudnessPresetManager::importFromFile (const juce::File& file)
{
    if (! LoudnessPresetFiles::importIntoStore (presetType, file))
        return false;
    // Only a successful import is synced and shown; a failed one returns false without refreshing
    // anything.
    applyChanges();
    return true;
}

//==============================================================================
void LoudnessPresetManager::askForName (const juce::String& proposed, const juce::String& message,
                                        std::function<void (const juce::String&)> onName)
{
    // There is one dialog at a time: a question still open is deleted, and its callback is not
    // meant to act any more.
    if (auto* open = dialog.getComponent())
        delete open;

    auto* window = new juce::AlertWindow ("Enter preset name", message, juce::MessageBoxIconType::NoIcon, this);
    window->getProperties().set ("message", message); // the window keeps no readable copy
    window->addTextEditor ("text", proposed, "Name:");
    window->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey));
    window->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    if (auto* manager = getInterfaces().lookAndFeelManager)
        PluginLookAndFeelManager::applySlot (window, manager, MEASUREMENT_TYPE_NORMAL);
    // Only a weak reference. The window deletes itself when dismissed, as the last argument of
    // enterModalState() asks, and the reference then becomes null.
    dialog = window;

    juce::Component::SafePointer<LoudnessPresetManager> self (this);
    juce::Component::SafePointer<juce::AlertWindow> safeWindow (window);
    window->enterModalState (true, juce::ModalCallbackFunction::create ([self, safeWindow, proposed, onName] (int result)
    {
        // The window is deleted only after this callback.
        if (self == nullptr || safeWindow == nullptr || result == 0)
            return;

        const auto name = safeWindow->getTextEditorContents ("text");
        if (self->isBuiltInName (name))
        {
            // Under that name the entry would vanish at the next reload.
            const auto again = "\"" + name + "\" is the name of a factory "
                               + (self->presetType == PRESET_TYPE_THEMES ? juce::String ("theme") : juce::String ("preset"))
                               + ". Please enter another name:";
            // The question is repeated from a later message, because askForName() deletes the open
            // dialog, and that is the very window whose callback is running now.
            juce::MessageManager::callAsync ([self, name, again, onName]
            {
                if (self != nullptr)
                    self->askForName (name, again, onName);
            });
            return;
        }
        onName (name);
    }), true);

    // The field can take the focus only once the window is showing, so this comes after
    // enterModalState(). Select-all is set first, so that gaining the focus marks the proposed
    // name and typing replaces it.
    if (auto* field = window->getTextEditor ("text"))
    {
        field->setSelectAllWhenFocused (true);
        field->grabKeyboardFocus();
    }
}

void LoudnessPresetManager::askToConfirm (const juce::String& title, const juce::String& message,
                                          std::function<void()> onOk)
{
    if (auto* open = dialog.getComponent())
        delete open;

    auto* window = new juce::AlertWindow (title, message, juce::MessageBoxIconType::NoIcon, this);
    window->getProperties().set ("message", message);
    window->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey));
    window->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    if (auto* manager = getInterfaces().lookAndFeelManager)
        PluginLookAndFeelManager::applySlot (window, manager, MEASUREMENT_TYPE_NORMAL);
    dialog = window;

    juce::Component::SafePointer<LoudnessPresetManager> self (this);
    // The result is the number given to the button: 1 for OK, 0 for Cancel. Only a result other
    // than 0 runs the action.
    window->enterModalState (true, juce::ModalCallbackFunction::create ([self, onOk] (int result)
    {
        if (self != nullptr && result != 0)
            onOk();
    }), true);
}

// Looks in the map left by the last resized(), whichever mode is showing. Returns null for an
// unknown key, and for every key before the first layout.
juce::TextButton* LoudnessPresetManager::findButton (const juce::String& key) const
{
    const auto found = buttonsByKey.find (key);
    return found != buttonsByKey.end() ? found->second : nullptr;
}
