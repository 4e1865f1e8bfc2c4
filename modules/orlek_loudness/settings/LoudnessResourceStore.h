// The process-wide lists that every engine works with: the built-in presets,
// themes, shaders and parameter-migration table (embedded documents) with the
// user's presets and themes from the settings file merged in, and the user's
// default preset. One instance per process, reached only through
// LoudnessGlobals::getResources() and its mutex; LoudnessGlobals loads and saves
// it with the product settings, the preset loader and matcher read it, and the
// preset and theme managers replace its lists.
//
// Every member except the constructors and setResourceList must be used with the
// store's mutex held. Lists are replaced as a whole (setResourceList) rather than
// edited in place, so a reader holding the mutex never sees a half-made change.
#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <string>
#include <vector>

class LoudnessResourceStore
{
public:
    // Copies the four embedded documents and reads the factory default preset
    // name from the presets document.
    LoudnessResourceStore();

    // The same with other built-in documents (tests, tools).
    LoudnessResourceStore (juce::String presetsText, juce::String themesText,
                           juce::String shadersText, juce::String paramsMigrationText);

    // Sets defaultPreset, presets, themes, shaders and paramsMigration, in this
    // order, each to the merge of the settings value of its key with the built-in
    // document, then prepares the migration lists. User entries are validated
    // here: a malformed one is skipped with a message on standard error.
    void load (const juce::PropertySet& properties);

    // Writes defaultPreset, presets, themes and paramsMigration (never shaders)
    // as one-line JSON; a void value as empty text. User entries that load left
    // out as unreadable are written back after the lists (and the default preset
    // while none replaced it), so the file keeps them.
    void save (juce::PropertySet& properties) const;

    // Fills the three migration lists from paramsMigration["paramsMigration"].
    void prepareParamsMigration();

    // Makes target an object if it is not one and sets its property name to list.
    static void setResourceList (juce::var& target, const char* name, juce::var list);

    // The merge of one key: the user's text (empty when missing) with the
    // built-in text. Built-in entries come first; user entries follow when they
    // carry "user": true and a name no built-in entry has. messages, when given,
    // receives one line per user entry that was skipped as malformed (and per
    // entry that lost values); unread, when given, receives those entries as the
    // file holds them.
    static juce::var mergeResource (const juce::String& key, const juce::String& userText,
                                    const juce::String& builtInText, juce::StringArray* messages = nullptr,
                                    juce::Array<juce::var>* unread = nullptr);

    // The migration list of a kind (0 int, 1 float, 2 bool).
    const std::vector<juce::String>& getMigrationList (int kind) const noexcept;

    // Replaces a legacy key by the entry of the kind's migration list at the
    // decimal position its text starts with; a position outside the list leaves
    // the key unchanged.
    void migrateKey (int kind, juce::String& key) const;

    // The document keys and the array property of each list.
    static constexpr const char* presetsKey = "presets";
    static constexpr const char* themesKey = "themes";
    static constexpr const char* shadersKey = "shaders";
    static constexpr const char* paramsMigrationKey = "paramsMigration";
    static constexpr const char* defaultPresetKey = "defaultPreset";

    juce::String presetsText;
    juce::String themesText;
    juce::String shadersText;
    juce::String paramsMigrationText;
    juce::String factoryDefaultPresetName;

    juce::var defaultPreset;   // void when the user has none
    juce::var unreadDefaultPreset; // the file's default preset while it fails validation and none replaced it
    juce::var presets;         // {"presets": [ ... ]}
    juce::var themes;          // {"themes": [ ... ]}
    juce::var shaders;         // {"shaders": { ... }}
    juce::var paramsMigration; // {"paramsMigration": {"parametersInt": [...], ...}}

    // The user entries of the file that load could not take, kept for save.
    juce::Array<juce::var> unreadPresets;
    juce::Array<juce::var> unreadThemes;

    std::vector<juce::String> parametersInt;
    std::vector<juce::String> parametersFloat;
    std::vector<juce::String> parametersBool;
};
