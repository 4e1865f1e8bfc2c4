// The control pages as the product builds them: a processor with its editor,
// whose standard interface lays the current page out; helpers to switch page,
// lay out again, tell placed widgets from parked ones and find a widget's
// rectangle in the standard interface.
#pragma once

#include "PagesTestSupport.h"

#include "LoudnessARATestBinding.h"

#include "app/PluginEdition.h"
#include "editor/LoudnessGui.h"
#include "editor/LoudnessGuiStandard.h"

#include <gtest/gtest.h>

class StandardPages : public ::testing::Test
{
protected:
    void SetUp() override
    {
        editor.reset (dynamic_cast<LoudnessAudioProcessorEditor*> (processor.createEditor()));
        ASSERT_NE (editor, nullptr);
        pumpMessages();
    }

    void TearDown() override
    {
        editor.reset();
        PluginEdition::set (PluginEdition::application);
        juce::ModifierKeys::currentModifiers = {};
    }

    LoudnessGuiStandard& standard() { return editor->getGui()->getStandard(); }
    Loudness& engine() { return processor.engine; }

    // Page 0 Leveling, 1 Loudness, 2 Limiter ...
    void showPage (int page)
    {
        standard().m_mainTabIndex = page;
        layOut();
    }

    // The plug-in edition lays its pages out only while a host has bound it to
    // ARA: the first layout in that edition binds the processor.
    void layOut()
    {
        if (PluginEdition::isPlugin() && araBinding == nullptr)
            araBinding = std::make_unique<LoudnessARATestBinding> (processor);
        pumpMessages();
        standard().refreshLayout();
    }

    // A parked widget lies 10000 px up and to the left; one never laid out has no size.
    static bool placed (const juce::Component* component)
    {
        return component != nullptr && component->getX() > -5000 && component->getY() > -5000 && ! component->getBounds().isEmpty();
    }

    juce::Rectangle<int> boundsOf (juce::Component& component)
    {
        return standard().getLocalArea (&component, component.getLocalBounds());
    }

    juce::Slider* slider (int floatIndex) { return standard().m_components.sliders[(size_t) floatIndex].get(); }
    juce::ComboBox* combo (int intIndex) { return standard().m_components.comboBoxes[(size_t) intIndex].get(); }
    juce::ToggleButton* toggle (int boolIndex) { return standard().m_components.buttons[(size_t) boolIndex].get(); }
    juce::GroupComponent& group (const char* title, const char* key = "") { return standard().getGroup (title, key); }

    // The text a slider shows for its current value.
    static juce::String textOf (juce::Slider& s) { return s.getTextFromValue (s.getValue()); }

    LoudnessAudioProcessor processor;
    std::unique_ptr<LoudnessAudioProcessorEditor> editor;
    std::unique_ptr<LoudnessARATestBinding> araBinding;
};
