/*
 * Checks the user interface scale on its whole way: a text becomes a factor and a stored
 * percentage, the percentage goes to and from the settings and a combo box, and a factor is
 * applied to an editor and its window. The stored percentage and JUCE's global scale factor are
 * shared by the whole process. Tests that change them therefore put them back at their end, so
 * that a later test does not start from a leftover scale.
 */
#include "look/PluginUiScale.h"
#include "processor/PluginAudioProcessor.h"

#include "DisplayRequired.h"
#include "WindowTestEnvironment.h"

#include <gtest/gtest.h>

namespace plugin_ui_scale_test
{
TEST (PluginUiScale, ScaleFactorOfATextAndTheStoredPercentage)
{
    struct Case
    {
        const char* text;
        float factor;
        const char* stored;
    };
    // Percentages from 70 to 150 count, with or without the sign or a blank before it; anything
    // else falls back to 100% and is not clamped, so "151%" gives 1.0. The factor keeps fractions
    // while the stored text is rounded: "112.6%" gives 1.126 but is stored as "113%".
    const Case cases[] = {
        { "70%", 0.7f, "70%" },    { "150 %", 1.5f, "150%" }, { "69%", 1.0f, "100%" }, { "151%", 1.0f, "100%" },
        { "120", 1.2f, "120%" },   { "", 1.0f, "100%" },      { "abc", 1.0f, "100%" }, { "nan%", 1.0f, "100%" },
        { "125 %", 1.25f, "125%" }, { "112.6%", 1.126f, "113%" },
    };

    for (const auto& c : cases)
    {
        EXPECT_FLOAT_EQ (PluginUiScale::getScaleFactor (c.text), c.factor) << c.text;
        PluginUiScale::setScaleFactorText (c.text);
        EXPECT_EQ (PluginUiScale::getScaleFactorText(), c.stored) << c.text;
    }

    PluginUiScale::setScaleFactorText ("100%");
}

TEST (PluginUiScale, SettingsKeyRoundTrip)
{
    juce::PropertySet file (false);
    EXPECT_FALSE (file.containsKey ("scaleFactor"));
    // Starts from a value other than the default, so that the 100% below must come from loading
    // and not from an earlier state.
    PluginUiScale::setScaleFactorText ("140%");
    PluginUiScale::loadSettings (file); // a missing key means 100%
    EXPECT_EQ (PluginUiScale::getScaleFactorText(), "100%");

    file.setValue ("scaleFactor", "90 %");
    PluginUiScale::loadSettings (file);
    // A second, empty set: the "90%" read from it must have gone through the stored percentage,
    // since the loaded set holds "90 %" with a blank.
    juce::PropertySet saved (false);
    PluginUiScale::saveSettings (saved);
    EXPECT_EQ (saved.getValue ("scaleFactor"), "90%");

    PluginUiScale::setScaleFactorText ("100%");
}

TEST (PluginUiScale, ComboBoxItemsAndChoices)
{
    juce::ComboBox box;
    // An item left from before must go; otherwise the count below would be one too high.
    box.addItem ("stale", 42);
    PluginUiScale::populateComboBox (box, "UI Scaling");

    ASSERT_EQ (box.getNumItems(), PluginUiScale::numItems);
    for (int i = 0; i < box.getNumItems(); ++i)
    {
        // Ids start at 1 because JUCE keeps 0 for no selection. The id is (percentage - 70) / 10 +
        // 1, so 130% has id 7.
        EXPECT_EQ (box.getItemId (i), i + 1);
        EXPECT_EQ (box.getItemText (i), juce::String (70 + 10 * i) + "% UI Scaling");
    }

    // A percentage between two items selects 100% (id 4) and not its neighbour: "125 %" is a valid
    // factor but has no item.
    const std::pair<const char*, int> items[] = { { "70%", 1 }, { "100%", 4 }, { "150 %", 9 }, { "125 %", 4 },
                                                  { "69%", 4 }, { "130", 7 },   { "", 4 } };
    for (const auto& [text, id] : items)
        EXPECT_EQ (PluginUiScale::getItemIdForText (text), id) << text;

    int calls = 0;
    PluginUiScale::bindComboBox (box, [&calls] { ++calls; });
    // The synchronous notification runs the callback inside this call, so the count can be read at
    // once. A count of exactly 1 also shows that binding does not call it.
    box.setSelectedId (7, juce::sendNotificationSync);
    EXPECT_EQ (PluginUiScale::getScaleFactorText(), "130%");
    EXPECT_EQ (calls, 1);

    PluginUiScale::setScaleFactorText ("100%");
}

TEST (PluginUiScale, ApplyToEditorSizesTheEditorInItsWindow)
{
    struct Editor : juce::AudioProcessorEditor
    {
        explicit Editor (juce::AudioProcessor& p) : juce::AudioProcessorEditor (p) { setSize (300, 200); }
    };

    PluginAudioProcessor processor;
    Editor editor (processor);
    // The false keeps the window off the desktop, so it gets no native window.
    juce::ResizableWindow window ("scale", false);
    window.setContentNonOwned (&editor, true);
    window.setBounds (100, 100, 300, 200);

    const float scale = juce::Desktop::getInstance().getGlobalScaleFactor();
    // Passes the factor already in force, so only the size may change.
    PluginUiScale::applyToEditor (editor, scale, 420, 260);

    EXPECT_EQ (juce::Desktop::getInstance().getGlobalScaleFactor(), scale);
    EXPECT_EQ (editor.getWidth(), 420);
    EXPECT_EQ (editor.getHeight(), 260);
    window.clearContentComponent();
}

TEST (PluginUiScale, AnotherScaleNudgesTheWindowAndScalesItOnTheDisplay)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    struct Editor : juce::AudioProcessorEditor
    {
        explicit Editor (juce::AudioProcessor& p) : juce::AudioProcessorEditor (p) { setSize (300, 200); }
    };

    // Notes every position and size the window is given.
    struct RecordingWindow : juce::ResizableWindow
    {
        RecordingWindow() : juce::ResizableWindow ("scale", false) {}
        void moved() override { bounds.push_back (getBounds()); }
        void resized() override
        {
            // The base class lays out the content here; without this call the editor would not
            // follow the window.
            juce::ResizableWindow::resized();
            bounds.push_back (getBounds());
        }
        std::vector<juce::Rectangle<int>> bounds;
    };

    PluginAudioProcessor processor;
    Editor editor (processor);
    RecordingWindow window;
    window.setContentNonOwned (&editor, true);
    window.setTopLeftPosition (100, 100);
    window.addToDesktop (0);
    window.setVisible (true);
    ASSERT_TRUE (WindowTestEnvironment::pumpUntil ([&] { return window.getPeer() != nullptr && window.isShowing(); }));

    // A connection of the test's own, so that the size comes from the X server and not from what
    // JUCE believes it to be.
    auto* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    const auto onDisplay = [&]
    {
        XWindowAttributes attributes {};
        XGetWindowAttributes (display, (::Window) (juce::pointer_sized_uint) window.getPeer()->getNativeHandle(), &attributes);
        return juce::Point<int> (attributes.width, attributes.height);
    };

    const float start = juce::Desktop::getInstance().getGlobalScaleFactor();
    // The factor in force before each round. From a start of 1, the first round moves x from 100
    // to about 67 (100 * 1 / 1.5), and the second back to about 100. The checks allow 1 for
    // rounding.
    float previous = start;
    for (const float scale : { 1.5f, 1.0f })
    {
        SCOPED_TRACE (scale);
        const auto before = window.getBounds();
        // Drops what the setup or the previous round recorded, so that the steps below belong to
        // this call alone.
        window.bounds.clear();
        PluginUiScale::applyToEditor (editor, scale, 420, 260);
        EXPECT_FLOAT_EQ (juce::Desktop::getInstance().getGlobalScaleFactor(), scale);

        // The window keeps its place on the display, so its bounds in the new scale
        // are the old ones times previous / scale; then it is nudged out by 50 and
        // back, and finally fits the editor's new size.
        std::vector<juce::Rectangle<int>> steps;
        // A change of both place and size reports the same bounds twice, once from moved and once
        // from resized, so equal neighbours are merged.
        for (const auto& b : window.bounds)
            if (steps.empty() || steps.back() != b)
                steps.push_back (b);
        ASSERT_EQ (steps.size(), 4u);
        const auto rescaled = steps[0];
        EXPECT_NEAR (rescaled.getWidth(), (float) before.getWidth() * previous / scale, 1.0f);
        EXPECT_NEAR (rescaled.getX(), (float) before.getX() * previous / scale, 1.0f);
        EXPECT_EQ (steps[1], rescaled.expanded (50));
        EXPECT_EQ (steps[2], rescaled);
        EXPECT_EQ (steps[3], window.getBounds());
        EXPECT_EQ (window.getBounds().getPosition(), rescaled.getPosition());
        // Takes the editor's own position on both sides, so only the size is compared.
        EXPECT_EQ (editor.getBounds(), editor.getBounds().withSize (420, 260));
        EXPECT_EQ (window.getContentComponentBorder().addedTo (editor.getBounds()).getWidth(), window.getWidth());

        // On the display the window takes its size times the scale.
        const juce::Point<int> expected (juce::roundToInt ((float) window.getWidth() * scale), juce::roundToInt ((float) window.getHeight() * scale));
        // The X server resizes the window in its own time, so events are pumped until the sizes
        // agree.
        EXPECT_TRUE (WindowTestEnvironment::pumpUntil ([&] { return onDisplay() == expected; }))
            << onDisplay().toString() << " for " << expected.toString();
        previous = scale;
    }

    XCloseDisplay (display);
    juce::Desktop::getInstance().setGlobalScaleFactor (start);
    // The window does not own the editor, so it lets go of it before both are destroyed.
    window.clearContentComponent();
}
} // namespace plugin_ui_scale_test
