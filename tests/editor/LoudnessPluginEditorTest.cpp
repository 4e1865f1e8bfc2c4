// The plug-in edition's editor as a host opens it: asked for through
// createEditorIfNeeded and put in the host's window, it holds the product
// interface with its OpenGL visualisation.
#include "DisplayRequired.h"
#include "EditorTestSupport.h"

#include "app/PluginEdition.h"
#include "editor/LoudnessGui.h"

#include <gtest/gtest.h>

namespace loudness_plugin_editor_test
{
namespace
{
// Searches depth first: the root itself is tested before its children, the first match ends the
// search, and nullptr means that the whole subtree lacks the id. The recursion is needed because
// the visualisation sits below the editor's direct children.
juce::Component* findById (juce::Component& root, const juce::String& id)
{
    if (root.getComponentID() == id)
        return &root;
    for (auto* child : root.getChildren())
        if (auto* found = findById (*child, id))
            return found;
    return nullptr;
}
} // namespace

TEST (LoudnessPluginEditor, TheHostedEditorHoldsTheInterfaceAndItsVisualisation)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    const auto previous = PluginEdition::get();
    // The edition is global state, so it is switched before the processor exists. The inner block
    // makes the processor and the window go away before the previous edition is put back.
    PluginEdition::set (PluginEdition::plugin);
    {
        LoudnessAudioProcessor processor;
        std::unique_ptr<juce::AudioProcessorEditor> hosted (processor.createEditorIfNeeded());
        auto* editor = dynamic_cast<LoudnessAudioProcessorEditor*> (hosted.get());
        ASSERT_NE (editor, nullptr);

        juce::DocumentWindow window ("Host", juce::Colours::black, 0);
        window.setUsingNativeTitleBar (true);
        // The window only borrows the editor, which stays owned by `hosted`; the second argument
        // sizes the window to the editor.
        window.setContentNonOwned (editor, true);
        window.setVisible (true);
        pumpMessages();

        EXPECT_EQ (editor->getWidth(), 1024);
        EXPECT_EQ (editor->getHeight(), 576);
        ASSERT_NE (editor->getGui(), nullptr);
        EXPECT_EQ (editor->getContent(), editor->getGui());
        auto& standard = editor->getGui()->getStandard();
        EXPECT_FALSE (standard.m_levelerTabs->getTabNames().contains ("SIDECHAIN"));

        auto* visualisation = findById (*editor, "LoudnessVisualizationComponent");
        ASSERT_NE (visualisation, nullptr);
        EXPECT_EQ (visualisation->getParentComponent(), &standard);
        EXPECT_TRUE (visualisation->isVisible());
        EXPECT_EQ (visualisation->getBounds(), standard.getLocalBounds());
        window.setVisible (false);
        // The editor has to be destroyed before the processor it was created from.
        hosted.reset();
    }
    PluginEdition::set (previous);
}
} // namespace loudness_plugin_editor_test
