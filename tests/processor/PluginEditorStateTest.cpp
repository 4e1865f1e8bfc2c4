/*
 * Checks the editor size kept in PluginEditorState: its defaults, loading from the editorWidth and
 * editorHeight properties of a tree, and saving them back.
 */
#include "processor/PluginEditorState.h"

#include <gtest/gtest.h>

namespace plugin_editor_state_test
{
TEST (PluginEditorState, StartsAt1024By576)
{
    const PluginEditorState state;
    EXPECT_EQ (state.width, 1024);
    EXPECT_EQ (state.height, 576);
}

// Width and height are judged separately: with 0 and 700 the width stays 1024 while the height
// becomes 700. Negative sizes are taken as they are.
TEST (PluginEditorState, LoadTakesEveryValueButZeroOrMissing)
{
    const struct
    {
        juce::var width, height;
        int expectedWidth, expectedHeight;
    } cases[] = {
        { {}, {}, 1024, 576 },
        { 0, 700, 1024, 700 },
        { 800, 0, 800, 576 },
        { -5, 2000, -5, 2000 },
    };

    for (const auto& c : cases)
    {
        juce::ValueTree tree ("OrlekGainwright");
        // A void value leaves the property out altogether, which is a different case from a stored
        // 0.
        if (! c.width.isVoid())
            tree.setProperty ("editorWidth", c.width, nullptr);
        if (! c.height.isVoid())
            tree.setProperty ("editorHeight", c.height, nullptr);

        PluginEditorState state;
        state.loadState (tree);
        EXPECT_EQ (state.width, c.expectedWidth);
        EXPECT_EQ (state.height, c.expectedHeight);
    }
}

TEST (PluginEditorState, SaveAndLoadRoundTrip)
{
    PluginEditorState saved;
    saved.width = 1440;
    saved.height = 810;

    juce::ValueTree tree ("OrlekGainwright");
    saved.saveState (tree, nullptr);
    // The size must be stored as an integer, not as text.
    EXPECT_TRUE (tree["editorWidth"].isInt());
    EXPECT_EQ (static_cast<int> (tree["editorHeight"]), 810);

    PluginEditorState loaded;
    loaded.loadState (tree);
    EXPECT_EQ (loaded.width, 1440);
    EXPECT_EQ (loaded.height, 810);
}
} // namespace plugin_editor_state_test
