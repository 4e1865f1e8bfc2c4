// Shared set-up of the preset tests: a parameter store at its defaults with a
// presets and a themes instance bound to it, the process's resource store loaded
// from an empty settings file and the load settings of a fresh user account;
// everything is put back after each test.
#pragma once

#include "engine/LoudnessParams.h"
#include "settings/LoudnessGlobals.h"
#include "settings/LoudnessPresets.h"
#include "settings/LoudnessResourceStore.h"
#include "settings/LoudnessSettingsStore.h"

#include <gtest/gtest.h>

// Float, int and bool changes share one counter, and the arguments are ignored, so a change counts
// whatever its last flag says. A test that needs the index or the value has to read the store.
struct CountingListener : PluginParamsListener
{
    int changes = 0;
    int presetsLoaded = 0;

    void floatChanged (int, float, float, bool) override { ++changes; }
    void intChanged (int, int, int, bool) override { ++changes; }
    void boolChanged (int, bool, bool, bool) override { ++changes; }
    void presetLoaded() override { ++presetsLoaded; }
};

class PresetsTestFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        params.resetParams (true, true, true);

        // Both instances receive the same access, so the themes instance also gets the pointer to
        // the presets instance.
        LoudnessPresetEngine access;
        access.params = &params;
        access.presets = &presets;
        presets.bindEngine (access);
        themes.bindEngine (access);

        {
            // The copy has to be taken before setLoadSettings overwrites the three flags. The
            // inner block gives the lock back before setLoadSettings takes it for itself.
            LoudnessSettingsStore::Protected::Lock settings (LoudnessSettingsStore::settings);
            savedSettings = *settings;
        }
        setLoadSettings (true, false, true);
        reloadStore();
        // Attached last, so the reset and the binding above are not counted and a test starts with
        // both counters at zero.
        params.listeners.attach (&listener);
    }

    // Only the settings return to their earlier values. The resource store has no saved copy and
    // is loaded again from an empty property set, so entries a test put there do not stay for the
    // next one.
    void TearDown() override
    {
        params.listeners.detach (&listener);
        {
            LoudnessSettingsStore::Protected::Lock settings (LoudnessSettingsStore::settings);
            *settings = savedSettings;
        }
        reloadStore();
    }

    static void setLoadSettings (bool visuals, bool ranges, bool resetOnLoad)
    {
        LoudnessSettingsStore::Protected::Lock settings (LoudnessSettingsStore::settings);
        settings->loadPresetVisuals = visuals;
        settings->loadPresetRanges = ranges;
        settings->resetOnPresetLoad = resetOnLoad;
    }

    static void reloadStore (const juce::PropertySet& properties = {})
    {
        LoudnessGlobals::ResourceStore::Lock store (LoudnessGlobals::getResources());
        store->load (properties);
    }

    // Replaces the store's presets or themes list by the entries of a JSON array.
    static void setList (PresetType type, const juce::String& json)
    {
        // The list goes under the same property name that getList reads. Text that is not valid
        // JSON parses to a void var, not to an empty array.
        LoudnessGlobals::ResourceStore::Lock store (LoudnessGlobals::getResources());
        auto& target = type == PRESET_TYPE_THEMES ? store->themes : store->presets;
        LoudnessResourceStore::setResourceList (target, type == PRESET_TYPE_THEMES ? "themes" : "presets", juce::JSON::parse (json));
    }

    // Returns a deep copy, so the caller can go through it after the lock is released without
    // sharing the array with the store. A document without the property gives a void var.
    static juce::var getList (PresetType type)
    {
        LoudnessGlobals::ResourceStore::Lock store (LoudnessGlobals::getResources());
        const auto& document = type == PRESET_TYPE_THEMES ? store->themes : store->presets;
        return document.getProperty (type == PRESET_TYPE_THEMES ? "themes" : "presets", {}).clone();
    }

    // Keeps the order of the list. An entry without a name adds an empty string, so positions
    // still match, and a value that is not an array gives no names.
    static juce::StringArray namesOf (const juce::var& list)
    {
        juce::StringArray names;
        if (auto* entries = list.getArray())
            for (const auto& entry : *entries)
                names.add (entry.getProperty ("name", {}).toString());
        return names;
    }

    LoudnessParams params;
    LoudnessPresets<PRESET_TYPE_PRESETS> presets;
    LoudnessPresets<PRESET_TYPE_THEMES> themes;
    CountingListener listener;
    LoudnessSettingsStore::Settings savedSettings;
};
