// A processor with its editor and so the standard interface, built as the
// editor builds it (no window is needed for the widgets). The preset and theme
// lists a test replaces are the built-in ones again afterwards.
#pragma once

#include "EditorTestSupport.h"

#include "editor/LoudnessGui.h"
#include "settings/LoudnessResourceStore.h"
#include "settings/LoudnessSettingsStore.h"

#include <gtest/gtest.h>

class StandardInterfaceFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        editor = createEditor (processor);
        pumpMessages();
    }

    void TearDown() override
    {
        editor.reset();
        LoudnessGlobals::ResourceStore::Lock store (LoudnessGlobals::getResources());
        store->load (juce::PropertySet());
    }

    LoudnessGui& gui() { return *editor->getGui(); }
    LoudnessGuiStandard& standard() { return editor->getGui()->getStandard(); }
    Loudness& engine() { return processor.engine; }

    // Replaces the shared presets list by a JSON array.
    static void setPresets (const juce::String& json)
    {
        LoudnessGlobals::ResourceStore::Lock store (LoudnessGlobals::getResources());
        LoudnessResourceStore::setResourceList (store->presets, LoudnessResourceStore::presetsKey, juce::JSON::parse (json));
    }

    // Replaces a global-preset type's list of this engine by a JSON array.
    void setGlobalPresets (GlobalPresetType type, const juce::String& json)
    {
        auto* list = new juce::DynamicObject();
        list->setProperty (LoudnessGlobals::globalPresetTypeNames[(size_t) type], juce::JSON::parse (json));
        engine().globalPresets[(size_t) type].list = juce::var (list);
    }

    // The id of the item showing text, 0 when there is none.
    static int idOf (const juce::ComboBox& box, const juce::String& text)
    {
        for (int i = 0; i < box.getNumItems(); ++i)
            if (box.getItemText (i) == text)
                return box.getItemId (i);
        return 0;
    }

    LoudnessAudioProcessor processor;
    std::unique_ptr<LoudnessAudioProcessorEditor> editor;
};
