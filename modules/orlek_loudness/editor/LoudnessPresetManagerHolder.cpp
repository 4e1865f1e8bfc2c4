/*
 * Builds the floating window around one LoudnessPresetManager and ties its life to the editor that
 * opened it. The constructor attaches the manager to the editor's interface set before it takes
 * the manager's look from there, then hands the manager over as owned content and fixes the size
 * limits. The destructor and the close button undo this: the window normally goes away through the
 * slot in the standard interface.
 */
#include "editor/LoudnessPresetManagerHolder.h"

#include "editor/LoudnessAudioProcessorEditor.h"
#include "editor/LoudnessGui.h"
#include "editor/LoudnessGuiStandard.h"
#include "editor/LoudnessPresetManager.h"
#include "engine/Loudness.h"
#include "look/PluginLookAndFeelManager.h"
#include "processor/LoudnessAudioProcessor.h"

#include <climits>

namespace
{
juce::Colour windowBackground()
{
    auto& look = juce::LookAndFeel::getDefaultLookAndFeel();
    return look.isColourSpecified (juce::ResizableWindow::backgroundColourId)
               ? look.findColour (juce::ResizableWindow::backgroundColourId)
               : juce::Colours::black;
}

void applyNormalLook (juce::Component& component, PluginLookAndFeelManager* manager)
{
    if (manager == nullptr)
        return;
    auto* look = manager->getType (MEASUREMENT_TYPE_NORMAL);
    PluginLookAndFeelManager::setLookAndFeel (&component, look, MEASUREMENT_TYPE_NORMAL,
                                              look != nullptr ? look->getChangeCounter() : 0);
}
} // namespace

LoudnessPresetManagerHolder::LoudnessPresetManagerHolder (LoudnessAudioProcessor* processor,
                                                          LoudnessAudioProcessorEditor* owningEditor, PresetType type)
    : juce::DocumentWindow (type == PRESET_TYPE_THEMES ? "Theme Manager" : "Preset Manager", windowBackground(),
                            juce::DocumentWindow::closeButton, true),
      presetType (type),
      editor (owningEditor)
{
    constexpr int width = LoudnessPresetManager::minimumWidth;
    constexpr int height = LoudnessPresetManager::minimumHeight;

    setUsingNativeTitleBar (false);
    setResizable (true, false);
    setResizeLimits (width, height, INT_MAX, INT_MAX);
    centreWithSize (width, height);

    // A plain pointer until setContentOwned below takes ownership; from then on the member only
    // refers to the content.
    manager = new LoudnessPresetManager (*processor, type);
    // Attaching hands the manager the interface set and makes it a parameter
    // listener of the engine.
    if (editor != nullptr)
        editor->attachObserver (manager);
    manager->getList().updateContent();
    manager->setSize (width, height);
    applyNormalLook (*manager, manager->getInterfaces().lookAndFeelManager);

    setContentOwned (manager, true);
    const auto border = getContentComponentBorder();
    setSize (width + border.getLeftAndRight(), height + border.getTopAndBottom());
    // The earlier limits covered the bare content size. They are raised to include border and
    // title bar, so the content itself cannot shrink below 800 x 480.
    setResizeLimits (getWidth(), getHeight(), INT_MAX, INT_MAX);

    applyNormalLook (*this, processor != nullptr ? processor->engine.lookAndFeelManagerInUse : nullptr);
    setAlwaysOnTop (true);
    setVisible (true);

    tooltipWindow = std::make_unique<juce::TooltipWindow> (this);
}

LoudnessPresetManagerHolder::~LoudnessPresetManagerHolder()
{
    tooltipWindow.reset();
    // Deletes the manager while the window is still whole; the pointer is cleared afterwards
    // because it would dangle.
    clearContentComponent();
    manager = nullptr;
}

void LoudnessPresetManagerHolder::closeButtonPressed()
{
    // The slot owns this window: emptying it deletes the window.
    if (editor != nullptr)
        if (auto* gui = editor->getGui())
        {
            // This object is gone when the call returns, so no member may be touched after it.
            gui->getStandard().closePresetManager (presetType);
            return;
        }
    // Without an editor or interface there is no slot to empty, so the window deletes itself.
    delete this;
}
