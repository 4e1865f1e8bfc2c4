// The remembered size of a processor's editor window, saved with the state as
// "editorWidth" and "editorHeight". PluginAudioProcessor carries it as a base;
// the editor reports its size through updateEditorSize and is made resizable
// through configureResizableEditor.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>

class PluginEditorState
{
public:
    static constexpr std::int32_t defaultWidth = 1024;
    static constexpr std::int32_t defaultHeight = 576;

    static inline const juce::Identifier widthKey { "editorWidth" };
    static inline const juce::Identifier heightKey { "editorHeight" };

    // Reads both keys as ints; a missing key (or 0) keeps the current value, any
    // other value, negative ones included, is taken.
    void loadState (const juce::ValueTree& tree);

    // Writes both keys as ints, without undo, notifying every listener of the tree
    // except the excluded one.
    void saveState (juce::ValueTree& tree, juce::ValueTree::Listener* excludedListener) const;

    // Makes the editor resizable by the host; the resize corner only outside the
    // standalone application. Without a custom constrainer the limits become the
    // given minimum (never negative) up to the largest int.
    static void configureResizableEditor (juce::AudioProcessorEditor& editor, int minimumWidth, int minimumHeight);

    // Remembers the editor's size unless its window is full screen or not on the desktop.
    void updateEditorSize (juce::AudioProcessorEditor& editor);

    std::int32_t width = defaultWidth;
    std::int32_t height = defaultHeight;
};
