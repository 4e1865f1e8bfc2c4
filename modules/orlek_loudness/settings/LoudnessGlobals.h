// The product's part of the per-user settings: which keys the settings file
// holds and access to them. Every engine is a LoudnessGlobals sharing the
// process's PluginGlobalsStorage. The sixteen product settings
// (LoudnessSettingsStore) and the resource store (presets, themes, default
// preset, migration lists) are process-wide; per engine it keeps only the global
// preset lists (source, target, visual, reference and target SPL) and the
// custom-visual-range flag used by their matching.
#pragma once

#include "core/PluginProtector.h"
#include "interface/LoudnessInterfaceObserver.h"
#include "settings/PluginGlobals.h"

#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <mutex>

class LoudnessResourceStore;

enum GlobalPresetType : int
{
    GLOBAL_PRESET_TYPE_SOURCE = 0,
    GLOBAL_PRESET_TYPE_TARGET = 1,
    GLOBAL_PRESET_TYPE_VISUAL = 2,
    GLOBAL_PRESET_TYPE_REFERENCE_SPL = 3,
    GLOBAL_PRESET_TYPE_TARGET_SPL = 4,
    GLOBAL_PRESET_TYPE_COUNT = 5
};

class LoudnessGlobals : public PluginGlobals, public LoudnessInterfaceObserver
{
public:
    using ResourceStore = PluginProtector<LoudnessResourceStore, true, std::mutex>;

    // One global preset list: the built-in JSON text and the parsed object whose
    // property named after the type holds the array of entries.
    struct GlobalPresetSlot
    {
        juce::String defaultText;
        juce::var list;
    };

    // The list key of each type; both SPL kinds share "spl".
    static constexpr std::array<const char*, GLOBAL_PRESET_TYPE_COUNT> globalPresetTypeNames {
        "source", "target", "visual", "spl", "spl"
    };

    // Does not synchronise: the engine calls syncGlobals (SYNC_INITIAL) once its
    // parameters and histories exist.
    explicit LoudnessGlobals (PluginGlobalsStorage& storage = PluginGlobalsStorage::getShared());
    ~LoudnessGlobals() override;

    void loadProductGlobals (juce::PropertiesFile& properties) override;
    void saveProductGlobals (juce::PropertySet& properties) override;

    // The process's resource store, built on first use.
    static ResourceStore& getResources();

    // The store's own arrays (a change made through them changes the store's
    // list); void when the store holds none.
    juce::var getPresetsList() const;
    juce::var getThemesList() const;

    // Makes the preset the store's default; the caller synchronises.
    void setDefaultPreset (juce::var preset);

    // Clears the default preset, then synchronises (SYNC_WRITE).
    void factoryResetDefaultPreset();

    // Replace a legacy numeric key by the current id at that position of the
    // kind's migration list; a key outside the list stays as it is.
    void getParamMigrationInt (juce::String& key) const;
    void getParamMigrationFloat (juce::String& key) const;
    void getParamMigrationBool (juce::String& key) const;

    // The built-in list text of a type: empty "source" and "spl" lists, the
    // shipped delivery targets and visual ranges.
    static juce::String getBuiltInGlobalPresetText (GlobalPresetType type);

    // Position (from 1) of the first entry of this engine's list of that type that
    // matches the current parameters, 0 when none does; may set customVisualRange.
    // Defined with the global presets; message thread only.
    int findMatchingGlobalPreset (GlobalPresetType type);

    const GlobalPresetSlot& getGlobalPresets (GlobalPresetType type) const;

    std::array<GlobalPresetSlot, GLOBAL_PRESET_TYPE_COUNT> globalPresets;
    bool customVisualRange = false;
};
