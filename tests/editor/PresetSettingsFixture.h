// The standard interface with its engine synchronising to a settings file of
// its own in a temporary folder, so that what the preset browser and the
// manager windows write can be read back by a second storage on the same file,
// as another instance would. The product settings, the engine's storage and
// the lists are put back afterwards.
#pragma once

#include "StandardInterfaceFixture.h"

#include "editor/LoudnessPresetManager.h"
#include "editor/LoudnessPresetManagerHolder.h"
#include "settings/PluginGlobalsStorage.h"


class PresetSettingsFixture : public StandardInterfaceFixture
{
protected:
    void SetUp() override
    {
        {
            LoudnessSettingsStore::Protected::Lock settings (LoudnessSettingsStore::settings);
            savedSettings = *settings;
        }
        StandardInterfaceFixture::SetUp();

        folder = juce::File::createTempFile ("presets");
        ASSERT_TRUE (folder.createDirectory());
        file = folder.getChildFile ("Orlek Gainwright.global.settings");
        // The product's own lock name: its lock file stands beside the file, in the folder.
        lockName = PluginGlobalsStorage::getLockName();

        storage = std::make_unique<PluginGlobalsStorage> (file, lockName);
        previousStorage = engine().storage;
        engine().storage = storage.get();
        engine().syncGlobals (PluginGlobals::SYNC_INITIAL);
        standard().reloadPresetsCombobox();
        standard().reloadThemesCombobox();
    }

    void TearDown() override
    {
        if (editor != nullptr)
        {
            standard().closePresetManager (PRESET_TYPE_PRESETS);
            standard().closePresetManager (PRESET_TYPE_THEMES);
        }
        pumpMessages();
        engine().storage = previousStorage;
        storage.reset();
        folder.deleteRecursively();
        StandardInterfaceFixture::TearDown();

        LoudnessSettingsStore::Protected::Lock settings (LoudnessSettingsStore::settings);
        *settings = savedSettings;
    }

    // What another instance reads from the file: a second storage on it,
    // synchronised with SYNC_READ_WRITE (which loads the process's lists).
    // Made on the heap: ThreadSanitizer forgets the locks of freed heap memory,
    // but on a reused stack address the storage's mutex (never destroyed as a
    // lock) would pass for the next call's file lock and fake a lock cycle.
    template <typename Read>
    auto readBack (Read read)
    {
        const auto second = std::make_unique<PluginGlobalsStorage> (file, lockName);
        const auto other = std::make_unique<LoudnessGlobals> (*second);
        other->syncGlobals (PluginGlobals::SYNC_READ_WRITE);
        return read (*other);
    }

    juce::var readBackList (PresetType type)
    {
        return readBack ([type] (LoudnessGlobals& other)
        {
            return type == PRESET_TYPE_THEMES ? other.getThemesList() : other.getPresetsList();
        });
    }

    static juce::StringArray namesOf (const juce::var& list)
    {
        juce::StringArray names;
        if (const auto* entries = list.getArray())
            for (const auto& entry : *entries)
                names.add (entry.getProperty ("name", {}).toString());
        return names;
    }

    juce::File folder, file;
    juce::String lockName;
    std::unique_ptr<PluginGlobalsStorage> storage;
    PluginGlobalsStorage* previousStorage = nullptr;
    LoudnessSettingsStore::Settings savedSettings;
};
