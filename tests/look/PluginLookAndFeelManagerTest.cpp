/*
 * Checks how PluginLookAndFeelManager turns four configured colours into an active palette and
 * passes it on to its look-and-feels and to components. Configured colours are set first;
 * refreshAll then either takes them over or derives a dark palette from them, and updates the
 * look-and-feels already built. Each look-and-feel counts its refreshes, and components store that
 * counter to tell whether they are up to date. A theme requested on another thread stays pending
 * until deliverPendingTheme is called, so the palette cannot change under a paint.
 */
#include "look/PluginLookAndFeelManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

namespace plugin_look_and_feel_manager_test
{
namespace
{
using Rgb = std::array<int, 3>;

Rgb rgb (juce::Colour c)
{
    // Drops the alpha, so a test that cares about opacity has to check it separately.
    return { c.getRed(), c.getGreen(), c.getBlue() };
}

// The default theme as the engine writes it.
void configureDefaultTheme (PluginLookAndFeelManager& manager)
{
    // The slots are 0 source, 1 normal, 2 target and 3 output. This sets the configured colours
    // only; tests that read active colours call refreshAll or applyTheme afterwards.
    manager.setConfiguredColour (0, 61, 104, 130);
    manager.setConfiguredColour (1, 241, 241, 241);
    manager.setConfiguredColour (2, 114, 137, 151);
    manager.setConfiguredColour (3, 74, 79, 84);
}

class CountingComponent : public juce::Component
{
public:
    // JUCE calls this when a look-and-feel change is sent to the component, so the count shows
    // whether setLookAndFeel sent one.
    void colourChanged() override { ++colourChanges; }
    int colourChanges = 0;
};
} // namespace

TEST (PluginLookAndFeelManager, PaletteIsConfiguredOrDerivedDark)
{
    struct Case
    {
        const char* name;
        // Only these two configured colours vary between the cases; target and output stay those
        // of the default theme.
        Rgb source, normal;
        bool preferDark;
        bool derived;
        std::array<Rgb, 4> active; // source, normal, target, output
    };
    // The derived palettes are the HSL colours (saturation, lightness) (0.687, 0.54),
    // (0.0175, 0.105), (0.213, 0.64) and (0.108, 0.68) in the source colour's hue
    // (0.5628 for (61, 104, 130), 0 for a grey).
    const std::array<Rgb, 4> blueDark { Rgb { 57, 158, 218 }, Rgb { 26, 27, 27 }, Rgb { 144, 168, 183 }, Rgb { 165, 176, 182 } };
    // A grey has hue 0, so its dark palette is a red one. Slot 0 with saturation 0.687 and
    // lightness 0.54 spreads the channels by 0.92 * 0.687 / 2 = 0.316 around 0.54: 0.856 * 255
    // gives 218 and 0.224 * 255 gives 57.
    const std::array<Rgb, 4> redDark { Rgb { 218, 57, 57 }, Rgb { 27, 26, 26 }, Rgb { 183, 144, 144 }, Rgb { 182, 165, 165 } };
    // A dark palette is derived only if dark is preferred and the normal colour's HSL lightness is
    // at least one half. (128, 127, 127) has (128 + 127) / 2 / 255 = 0.5 and is replaced; (127,
    // 127, 127) has 0.498, is dark enough already and stays with the other configured colours.
    const Case cases[] = {
        { "default light", { 61, 104, 130 }, { 241, 241, 241 }, false, false,
          { Rgb { 61, 104, 130 }, Rgb { 241, 241, 241 }, Rgb { 114, 137, 151 }, Rgb { 74, 79, 84 } } },
        { "default dark", { 61, 104, 130 }, { 241, 241, 241 }, true, true, blueDark },
        { "grey source", { 90, 90, 90 }, { 241, 241, 241 }, true, true, redDark },
        { "normal lightness exactly half", { 61, 104, 130 }, { 128, 127, 127 }, true, true, blueDark },
        { "normal already dark", { 61, 104, 130 }, { 127, 127, 127 }, true, false,
          { Rgb { 61, 104, 130 }, Rgb { 127, 127, 127 }, Rgb { 114, 137, 151 }, Rgb { 74, 79, 84 } } },
    };

    for (const auto& c : cases)
    {
        // A fresh manager for each case keeps the palette of one from reaching the next.
        PluginLookAndFeelManager manager;
        configureDefaultTheme (manager);
        manager.setConfiguredColour (0, (float) c.source[0], (float) c.source[1], (float) c.source[2]);
        manager.setConfiguredColour (1, (float) c.normal[0], (float) c.normal[1], (float) c.normal[2]);
        manager.refreshAll (c.preferDark);

        // The derived palette takes its hue from the configured source colour, not from the normal
        // colour that decides whether to derive.
        const float hue = manager.getConfiguredColour (0).getHue();
        if (c.source[0] == c.source[1] && c.source[1] == c.source[2])
        {
            EXPECT_EQ (hue, 0.0f) << c.name;
        }

        for (int slot = 0; slot < PluginLookAndFeelManager::numSlots; ++slot)
        {
            EXPECT_EQ (rgb (manager.getActiveColour (slot)), c.active[(size_t) slot]) << c.name << " slot " << slot;
            EXPECT_EQ (manager.getActiveColour (slot).getAlpha(), 255) << c.name;
        }
    }

    PluginLookAndFeelManager manager;
    configureDefaultTheme (manager);
    manager.refreshAll (false);
    EXPECT_EQ (rgb (manager.getActiveColour (0)), (Rgb { 61, 104, 130 }));
    EXPECT_EQ (rgb (manager.getActiveColour (3)), (Rgb { 74, 79, 84 }));
}

TEST (PluginLookAndFeelManager, ConfiguredColourKeepsTheLowEightBits)
{
    // Fractions are cut off and the low eight bits kept: 300 - 256 = 44, and -1 has all bits set,
    // which gives 255. A plain cast of NaN or 1e30 to int is undefined in C++, so their result of
    // 0 is pinned here.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::pair<float, int> cases[] = { { 0.0f, 0 }, { 255.9f, 255 }, { 300.0f, 44 }, { -1.0f, 255 },
                                            { nan, 0 },  { 1.0e30f, 0 } };

    PluginLookAndFeelManager manager;
    for (const auto& [value, expected] : cases)
    {
        manager.setConfiguredColour (2, value, 0.0f, 0.0f);
        EXPECT_EQ (manager.getConfiguredColour (2).getRed(), expected) << value;
        EXPECT_EQ (manager.getConfiguredColour (2).getAlpha(), 255);
    }
}

TEST (PluginLookAndFeelManager, LookAndFeelsAreBuiltOnceAndRefreshedWhenBuilt)
{
    PluginLookAndFeelManager manager;
    configureDefaultTheme (manager);

    // The first call builds the look-and-feel and refreshes it once, hence the counter of 1; later
    // calls return the same object.
    auto* normal = manager.getType (1);
    EXPECT_EQ (manager.getType (1), normal);
    EXPECT_EQ (normal->getChangeCounter(), 1);

    manager.refreshAll (false);
    EXPECT_EQ (normal->getChangeCounter(), 2);
    manager.refreshAll (false); // counts even when nothing changed
    EXPECT_EQ (normal->getChangeCounter(), 3);

    // A slot asked for later starts from the palette as it is now.
    auto* output = manager.getType (3);
    // The counter belongs to the look-and-feel, not to the manager: this one starts at 1 although
    // the manager has been refreshed twice.
    EXPECT_EQ (output->getChangeCounter(), 1);
    EXPECT_EQ (output->slotColour, manager.getActiveColour (3));
}

TEST (PluginLookAndFeelManager, LightAndDarkDerivedColours)
{
    PluginLookAndFeelManager manager;
    configureDefaultTheme (manager);
    manager.refreshAll (false);

    auto* light = manager.getType (1);
    EXPECT_TRUE (light->light);
    // In the light theme the chassis is brighter than the normal colour: its distance from white
    // falls from 14 to 7.
    EXPECT_EQ (rgb (light->chassisColour), (Rgb { 248, 248, 248 }));
    EXPECT_EQ (manager.getChassisColour(), light->chassisColour);
    // The light focus colour is the source colour at about 92 percent, 130 becoming 120, although
    // this look-and-feel belongs to the normal slot.
    EXPECT_EQ (rgb (light->focusColour), (Rgb { 56, 96, 120 }));
    EXPECT_EQ (rgb (light->findColour (juce::Slider::thumbColourId)), (Rgb { 241, 241, 241 }));

    manager.refreshAll (true);
    auto* source = manager.getType (0);
    // The pointer named light now leads to a dark look-and-feel, because refreshAll updated the
    // existing object in place. The source slot is built only after the change and must follow the
    // same rules.
    for (auto* lookAndFeel : { light, source })
    {
        EXPECT_FALSE (lookAndFeel->light);
        EXPECT_EQ (lookAndFeel->fieldColour, lookAndFeel->chassisColour);
        EXPECT_EQ (lookAndFeel->recessColour, lookAndFeel->chassisColour);
        EXPECT_EQ (lookAndFeel->edgeColour, lookAndFeel->chassisColour);
        EXPECT_EQ (lookAndFeel->fieldOnColour, manager.getActiveColour (3));
        EXPECT_EQ (lookAndFeel->popupEdgeColour, manager.getActiveColour (3));
        EXPECT_EQ (lookAndFeel->focusColour, lookAndFeel->slotColour);
    }
    // In the dark theme the focus colour and the slider thumb follow the look-and-feel's own slot,
    // while the ink is the same for both slots.
    EXPECT_EQ (light->focusColour, manager.getActiveColour (1));
    EXPECT_EQ (source->findColour (juce::Slider::thumbColourId), manager.getActiveColour (0));
    EXPECT_EQ (source->inkColour, light->inkColour);
    EXPECT_EQ (manager.getChassisColour(), manager.getActiveColour (1)); // dark: not brightened
}

TEST (PluginLookAndFeelManager, SetLookAndFeelRespectsInheritanceAndCounters)
{
    PluginLookAndFeelManager manager;
    configureDefaultTheme (manager);
    auto* lookAndFeel = manager.getType (1);

    juce::Component parent;
    CountingComponent child;
    parent.addChildComponent (child);

    // The last two arguments are the slot and the refresh counter, stored as properties on the
    // component. The child inherits from its parent and gets this look-and-feel without being
    // given one.
    PluginLookAndFeelManager::setLookAndFeel (&parent, lookAndFeel, 1, lookAndFeel->getChangeCounter());
    EXPECT_EQ (&parent.getLookAndFeel(), lookAndFeel);
    EXPECT_EQ ((int) parent.getProperties()["lookAndFeelKey"], 1);

    // Inherited already: nothing is set on the child and no key is stored.
    const int before = child.colourChanges;
    PluginLookAndFeelManager::setLookAndFeel (&child, lookAndFeel, 1, 0);
    EXPECT_FALSE (child.getProperties().contains ("lookAndFeelKey"));
    EXPECT_EQ (child.colourChanges, before); // stored counter 0 (missing) equals 0

    // The counter 5 differs from the stored 0, so the child is told of the change and stores 5,
    // even though its look-and-feel is still the inherited one.
    PluginLookAndFeelManager::setLookAndFeel (&child, lookAndFeel, 1, 5);
    EXPECT_EQ (child.colourChanges, before + 1);
    EXPECT_EQ ((int) child.getProperties()["lookAndFeelChangeCounter"], 5);

    // Away from its parent the child falls back to another look-and-feel, which proves that none
    // was set on it directly.
    parent.removeChildComponent (&child);
    EXPECT_NE (&child.getLookAndFeel(), lookAndFeel);
    PluginLookAndFeelManager::setLookAndFeel (static_cast<juce::Component*> (nullptr), lookAndFeel, 1, 0); // ignored

    // A component without a key gets the normal slot back after a theme change.
    juce::Component plain;
    manager.refreshLookAndFeelTree (&plain);
    EXPECT_EQ (&plain.getLookAndFeel(), lookAndFeel);
    EXPECT_EQ ((int) plain.getProperties()["lookAndFeelKey"], 1);
    EXPECT_EQ ((int) plain.getProperties()["lookAndFeelChangeCounter"], lookAndFeel->getChangeCounter());

    // Both components let go of the look-and-feel before the manager is destroyed.
    plain.setLookAndFeel (nullptr);
    parent.setLookAndFeel (nullptr);
}

TEST (PluginLookAndFeelManager, DestroyingTheManagerClearsTheDesktopDefault)
{
    {
        // The inner block ends the manager's life before the last check. The desktop default is
        // shared by the whole process and would otherwise still refer to a look-and-feel of a
        // manager that is gone.
        PluginLookAndFeelManager manager;
        juce::Desktop::getInstance().setDefaultLookAndFeel (manager.getType (3));
        EXPECT_EQ (&juce::Desktop::getInstance().getDefaultLookAndFeel(), manager.getType (3));
    }

    // JUCE falls back to a look-and-feel of its own, so the cast gives null.
    EXPECT_EQ (dynamic_cast<PluginLookAndFeel*> (&juce::Desktop::getInstance().getDefaultLookAndFeel()), nullptr);
}

TEST (PluginLookAndFeelManager, ThemeFromAnotherThreadWaitsForTheMessageThread)
{
    PluginLookAndFeelManager manager;
    configureDefaultTheme (manager);
    manager.refreshAll (false);
    auto* lookAndFeel = manager.getType (1);
    const int counter = lookAndFeel->getChangeCounter();

    std::array<juce::Colour, PluginLookAndFeelManager::numSlots> dark { juce::Colour (10, 20, 30), juce::Colour (20, 20, 20),
                                                                         juce::Colour (40, 50, 60), juce::Colour (70, 80, 90) };

    // A host thread changes the theme twice: the palette that painting reads stays put.
    std::thread host ([&] {
        // The second request names no colours and must keep those of the first while changing only
        // the dark preference.
        manager.applyTheme (dark, false);
        manager.applyTheme (std::nullopt, true);
    });
    // Joining first makes sure both requests have been made, so the checks below show that they
    // wait and not merely that they are late.
    host.join();
    EXPECT_EQ (rgb (manager.getActiveColour (1)), (Rgb { 241, 241, 241 }));
    EXPECT_EQ (lookAndFeel->getChangeCounter(), counter);

    // Delivered on the message thread, the latest request with the colours it kept.
    manager.deliverPendingTheme();
    EXPECT_EQ (manager.getConfiguredColour (3), dark[3]);
    EXPECT_EQ (rgb (manager.getActiveColour (1)), (Rgb { 20, 20, 20 })); // already dark: used as configured
    // Two requests end in a single refresh, so the counter rises by one.
    EXPECT_EQ (lookAndFeel->getChangeCounter(), counter + 1);

    // On the message thread it applies at once.
    configureDefaultTheme (manager);
    // No deliverPendingTheme follows: the check below sees the new palette straight away.
    manager.applyTheme (manager.configuredColours, false);
    EXPECT_EQ (rgb (manager.getActiveColour (1)), (Rgb { 241, 241, 241 }));
}

TEST (PluginLookAndFeelManager, LightOrDarkByTheChassisLargestChannel)
{
    struct Case
    {
        Rgb normal;
        bool light;
    };
    // The largest channel decides, and 128 is the first light value. (128, 0, 0) counts as light
    // although its HSL lightness is only about 0.25, so this rule is not the one that decides
    // whether a dark palette is derived.
    const Case cases[] = { { { 128, 0, 0 }, true }, { { 127, 127, 127 }, false }, { { 0, 0, 128 }, true }, { { 241, 241, 241 }, true } };

    for (const auto& c : cases)
    {
        PluginLookAndFeelManager manager;
        configureDefaultTheme (manager);
        manager.setConfiguredColour (1, (float) c.normal[0], (float) c.normal[1], (float) c.normal[2]);
        manager.refreshAll (false);
        auto* lookAndFeel = manager.getType (1);

        EXPECT_EQ (lookAndFeel->light, c.light) << c.normal[0];
        // Colours that differ by mode: button text when on, highlighted text, scroll-bar thumb.
        const auto chassis = lookAndFeel->chassisColour;
        EXPECT_EQ (lookAndFeel->findColour (juce::TextButton::textColourOnId), c.light ? lookAndFeel->inkColour : chassis);
        EXPECT_EQ (lookAndFeel->findColour (juce::TextEditor::highlightedTextColourId), c.light ? juce::Colours::white : chassis);
        EXPECT_EQ (lookAndFeel->findColour (juce::ScrollBar::thumbColourId),
                   c.light ? lookAndFeel->inkColour.withAlpha ((juce::uint8) 0x75) : lookAndFeel->inkColour);
        // These last two colours follow the same rule in both modes.
        EXPECT_EQ (lookAndFeel->findColour (juce::ResizableWindow::backgroundColourId), chassis);
        EXPECT_EQ (lookAndFeel->findColour (juce::TableHeaderComponent::textColourId), lookAndFeel->inkColour.withAlpha ((juce::uint8) 0xD6));
    }
}
} // namespace plugin_look_and_feel_manager_test
