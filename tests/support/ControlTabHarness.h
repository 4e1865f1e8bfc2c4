// A main page set for the control tab's tests: a LoudnessGuiTab that owns
// what the standard interface would lend it (one slider per float in the
// product's style and text box, one toggle
// per bool, the bit-depth, zoom and range-preset combo boxes, the velocity
// toggle, the range sliders and, on request, the visualisation) and attaches
// itself and its ranges to an interface manager in the standard interface's
// order: the ranges, their host ranges, then setup().
#pragma once

#include "editor/LoudnessAudioProcessorEditor.h"
#include "editor/LoudnessGuiComponents.h"
#include "engine/Loudness.h"
#include "look/PluginUiScale.h"
#include "pages/LoudnessGuiRanges.h"
#include "pages/LoudnessGuiTab.h"
#include "processor/LoudnessAudioProcessor.h"
#include "visualisation/LoudnessVisualizationComponent.h"

#include <array>
#include <memory>

class ControlTabHarness : public LoudnessGuiTab
{
public:
    explicit ControlTabHarness (LoudnessAudioProcessor& audioProcessor) : LoudnessGuiTab (audioProcessor), ranges (*this)
    {
        // Each slider in the product's style, with its text box (the range ends' 100 px among them).
        for (size_t i = 0; i < sliders.size(); ++i)
        {
            const auto style = LoudnessGuiComponents::getSliderStyle ((int) i);
            sliders[i] = std::make_unique<juce::Slider> (style.style, style.textBox);
            sliders[i]->setTextBoxStyle (style.textBox, false, style.textBoxWidth, style.textBoxHeight);
            if (style.textboxOnly)
                sliders[i]->getProperties().set ("textboxOnly", true);
            addAndMakeVisible (*sliders[i]);
        }
        for (size_t i = 0; i < toggles.size(); ++i)
        {
            toggles[i] = std::make_unique<juce::ToggleButton> (PluginParams::getBoolParamLabel ((int) i));
            addAndMakeVisible (*toggles[i]);
        }

        bitsPerPixel.addItem ("8-Bit Int", 1);
        bitsPerPixel.addItem ("16-Bit Float", 2);
        bitsPerPixel.addItem ("32-Bit Float", 3);
        PluginUiScale::populateComboBox (uiScale, "UI Scaling");
        PluginUiScale::populateComboBox (axisScale, "Axis Scaling");
        targetRanges.setTextWhenNothingSelected ("Target ranges ..");
        visualRanges.setTextWhenNothingSelected ("Visual ranges ..");
        // Fetched once: every fetch sets the registry button's caption to the icon again.
        analyzeAll = &getMaterialButton ("analyzeAll", "<layers_clear>", "");

        for (auto* c : { static_cast<juce::Component*> (&uiScale), static_cast<juce::Component*> (&axisScale),
                         static_cast<juce::Component*> (&velocity), static_cast<juce::Component*> (&targetRanges),
                         static_cast<juce::Component*> (&visualRanges) })
            addAndMakeVisible (*c);
    }

    ~ControlTabHarness() override
    {
        visualization.reset();
        if (manager != nullptr)
        {
            manager->detachObserver (&ranges);
            manager->detachObserver (this);
        }
    }

    // Attaches as the standard interface does; setup() runs at the end.
    void attach (LoudnessInterfaceManager& interfaceManager)
    {
        manager = &interfaceManager;
        interfaceManager.attachObserver (this);
        interfaceManager.attachObserver (&ranges);
        if (auto* owner = getInterfaces().processor)
            ranges.applyHostRanges (*owner);
        if (auto* looks = getInterfaces().lookAndFeelManager)
        {
            ranges.applyLookAndFeels (*looks);
            // Every slider keeps the source slot, as in the standard interface. Taking
            // it builds the text box again, themed: the one made before the slider had
            // a parent holds the framework's default colours.
            for (auto& slider : sliders)
                applySlot (*slider, MEASUREMENT_TYPE_SOURCE);
        }
        setup();
        pushParameters();
    }

    // The engine's float values into the sliders and range sliders, with the
    // host ranges, as the standard interface's construction does.
    void pushParameters()
    {
        auto* engine = getInterfaces().loudness;
        auto* owner = getInterfaces().processor;
        if (engine == nullptr)
            return;
        for (int i = 0; i < FloatParam::count; ++i)
        {
            const float value = engine->floatValues[(size_t) i];
            if (auto* parameter = owner != nullptr ? owner->getFloatParameter (i) : nullptr)
            {
                const auto& range = parameter->getNormalisableRange();
                sliders[(size_t) i]->setNormalisableRange ({ range.start, range.end, 0.01 });
            }
            sliders[(size_t) i]->setValue (value, juce::dontSendNotification);
            ranges.notifyFloatParam (i, value);
        }
    }

    // The visualisation built with the editor, covering the whole tab.
    void addVisualization()
    {
        visualization = std::make_unique<LoudnessVisualizationComponent> (getInterfaces().editor);
        visualization->addToInterface (*this);
    }

    juce::Slider* getFloatSlider (int index) override
    {
        return index >= 0 && index < (int) sliders.size() ? sliders[(size_t) index].get() : nullptr;
    }

    juce::ToggleButton* getBoolToggle (int index) override
    {
        return index >= 0 && index < (int) toggles.size() ? toggles[(size_t) index].get() : nullptr;
    }

    MainPageWidgets getMainPageWidgets() override
    {
        MainPageWidgets widgets;
        widgets.bitsPerPixel = &bitsPerPixel;
        widgets.uiScale = &uiScale;
        widgets.axisScale = &axisScale;
        widgets.velocity = &velocity;
        widgets.targetRanges = &targetRanges;
        widgets.visualRanges = &visualRanges;
        widgets.analyzeAll = analyzeAll;
        widgets.limiterTabIndex = &limiterTabIndex;
        widgets.ranges = &ranges;
        widgets.visualization = visualization.get();
        return widgets;
    }

    void refreshLayout() override { ++layoutRefreshes; }

    // What refreshLayout does before a page builder: every child but the
    // visualisation out of sight, the pool from its first box.
    void parkEverything()
    {
        for (auto* child : getChildren())
            if (child->getComponentID() != LoudnessVisualizationComponent::componentId)
                child->setTopLeftPosition (child->getPosition() - juce::Point<int> (10000, 10000));
        getFlexBoxCache().reset();
    }

    std::array<std::unique_ptr<juce::Slider>, FloatParam::count> sliders;
    std::array<std::unique_ptr<juce::ToggleButton>, BoolParam::count> toggles;
    juce::ComboBox bitsPerPixel, uiScale, axisScale, targetRanges, visualRanges;
    juce::ToggleButton velocity { "Velocity sensitive knobs" };
    juce::Button* analyzeAll = nullptr;
    int limiterTabIndex = -1;
    int layoutRefreshes = 0;
    LoudnessGuiRanges ranges;
    std::unique_ptr<LoudnessVisualizationComponent> visualization;

private:
    LoudnessInterfaceManager* manager = nullptr;
};
