// The product window as the display shows it, light and dark at 100 % and
// 150 %: the OpenGL frame read back from the window and written to
// build/screens/main-{light,dark}-{100,150}.png for a reader to look at. The
// window opens on the control tab's Leveling page.
#include "DisplayRequired.h"
#include "LoudnessGuiWindow.h"
#include "ScreenPictures.h"

#include <gtest/gtest.h>

#include <map>

namespace loudness_gui_screens_test
{
namespace
{
int distance (juce::Colour a, juce::Colour b)
{
    return std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                       std::abs (a.getBlue() - b.getBlue()) });
}
} // namespace

TEST (LoudnessGuiScreens, MainWindowLightAndDarkAtOneHundredAndOneHundredFiftyPercent)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    ASSERT_TRUE (screens::folder().createDirectory());

    for (const bool dark : { false, true })
        for (const auto* scaleText : { "100%", "150%" })
        {
            SCOPED_TRACE (juce::String (dark ? "dark " : "light ") + scaleText);
            LoudnessGuiWindow w (dark, scaleText);
            ASSERT_TRUE (w.ready) << "no OpenGL context";
            ASSERT_TRUE (w.settle());

            const float factor = PluginUiScale::getScaleFactor (scaleText);
            const auto picture = w.readFrame();
            ASSERT_EQ (picture.getWidth(), juce::roundToInt (1024 * factor));
            ASSERT_EQ (picture.getHeight(), juce::roundToInt (576 * factor));

            // The strip at the scale: every control draws inside its scaled
            // rectangle, nothing lies left of it in the strip's rows, and each
            // colour label's text is drawn in its theme colour.
            auto& gui = w.gui();
            const auto stripBackground = picture.getPixelAt ((int) (300 * factor), (int) (14 * factor));
            const auto inkIn = [&] (juce::Rectangle<int> area)
            {
                int most = 0;
                for (int y = area.getY(); y < area.getBottom(); ++y)
                    for (int x = area.getX(); x < area.getRight(); ++x)
                        most = std::max (most, distance (picture.getPixelAt (x, y), stripBackground));
                return most;
            };
            const auto scaled = [factor] (juce::Component& c) { return (c.getBounds().toFloat() * factor).toNearestInt(); };

            juce::Component* strip[] { gui.getLightDarkButton(), gui.getSlotButton (0), gui.getSlotButton (1),
                                       gui.getSlotButton (2), gui.getCopyButton(), gui.getLabel (MEASUREMENT_TYPE_SOURCE),
                                       gui.getLabel (MEASUREMENT_TYPE_TARGET), gui.getLabel (MEASUREMENT_TYPE_OUTPUT) };
            for (auto* component : strip)
            {
                ASSERT_NE (component, nullptr);
                EXPECT_GT (inkIn (scaled (*component)), 40) << component->getName();
            }
            const int left = scaled (*gui.getLightDarkButton()).getX();
            EXPECT_EQ (left, juce::roundToInt (609 * factor));
            // Between the control tab's page tabs and the strip nothing is drawn in the strip's rows.
            auto& pageTabs = gui.getStandard().m_mainTabs->getTabbedButtonBar();
            auto* lastTab = pageTabs.getTabButton (pageTabs.getNumTabs() - 1);
            ASSERT_NE (lastTab, nullptr);
            const int tabsRight = juce::roundToInt ((float) w.editor->getLocalArea (lastTab, lastTab->getLocalBounds()).getRight() * factor);
            EXPECT_LT (tabsRight, left - 40);
            EXPECT_LE (inkIn ({ tabsRight + 1, (int) (5 * factor), left - tabsRight - 2, (int) (18 * factor) }), 12);

            for (const int type : { MEASUREMENT_TYPE_SOURCE, MEASUREMENT_TYPE_TARGET, MEASUREMENT_TYPE_OUTPUT })
            {
                const auto colour = w.manager().getActiveColour (type);
                const auto area = scaled (*gui.getLabel (type));
                int nearest = 255;
                for (int y = area.getY(); y < area.getBottom(); ++y)
                    for (int x = area.getX(); x < area.getRight(); ++x)
                        nearest = std::min (nearest, distance (picture.getPixelAt (x, y), colour));
                EXPECT_LE (nearest, 2) << type << " " << colour.toDisplayString (false);
            }

            // Most of the window is the theme's chassis, the panel showing faintly through it.
            std::map<juce::uint32, int> counts;
            for (int y = 0; y < picture.getHeight(); y += 3)
                for (int x = 0; x < picture.getWidth(); x += 3)
                    ++counts[picture.getPixelAt (x, y).getARGB()];
            const auto commonest = std::max_element (counts.begin(), counts.end(),
                                                     [] (auto& a, auto& b) { return a.second < b.second; });
            const auto chassis = w.manager().getChassisColour();
            EXPECT_LE (distance (juce::Colour (commonest->first), chassis), 4)
                << juce::Colour (commonest->first).toDisplayString (false) << " " << chassis.toDisplayString (false);
            EXPECT_EQ (chassis.getBrightness() < 0.5f, dark);

            const auto name = juce::String ("main-") + (dark ? "dark-" : "light-")
                            + juce::String (juce::roundToInt (factor * 100)) + ".png";
            ASSERT_TRUE (screens::write (picture, name)) << name;
        }
}
} // namespace loudness_gui_screens_test
