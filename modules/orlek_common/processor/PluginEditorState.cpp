/*
 * Carries an editor's size between the saved tree, the two fields and the live window. Loading and
 * saving move the fields from and to the tree, while updateEditorSize refreshes them from the
 * editor, so a save writes the last size taken.
 */
#include "processor/PluginEditorState.h"

#include <algorithm>
#include <limits>

void PluginEditorState::loadState (const juce::ValueTree& tree)
{
    const int loadedWidth = tree.getProperty (widthKey, 0);
    const int loadedHeight = tree.getProperty (heightKey, 0);

    // Each dimension is judged alone: a tree with width 800 and no height gives 800 by the current
    // height.
    if (loadedWidth != 0)
        width = loadedWidth;
    if (loadedHeight != 0)
        height = loadedHeight;
}

void PluginEditorState::saveState (juce::ValueTree& tree, juce::ValueTree::Listener* excludedListener) const
{
    tree.setPropertyExcludingListener (excludedListener, widthKey, static_cast<int> (width), nullptr);
    tree.setPropertyExcludingListener (excludedListener, heightKey, static_cast<int> (height), nullptr);
}

void PluginEditorState::configureResizableEditor (juce::AudioProcessorEditor& editor, int minimumWidth, int minimumHeight)
{
    // The standalone application's window has its own resize border.
    editor.setResizable (true, ! juce::JUCEApplicationBase::isStandaloneApp());

    // The framework ignores new limits when the editor brought its own constrainer.
    constexpr int largest = std::numeric_limits<int>::max();
    editor.setResizeLimits (std::max (0, minimumWidth), std::max (0, minimumHeight), largest, largest);
}

void PluginEditorState::updateEditorSize (juce::AudioProcessorEditor& editor)
{
    juce::Component* window = &editor;
    while (window != nullptr && ! window->isOnDesktop())
        window = window->getParentComponent();

    if (window == nullptr)
        return;

    auto* peer = window->getPeer();
    // A full-screen size would overwrite the windowed size worth remembering.
    if (peer == nullptr || peer->isFullScreen())
        return;

    // Measured on the editor, not the window, which may add a title bar and borders.
    width = editor.getWidth();
    height = editor.getHeight();
}
