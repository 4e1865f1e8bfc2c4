// The top-level interface: the strip's geometry, the A/B/C slots and the copy
// button, full view, and the reset command that brings the slot buttons and
// tab bars back.
#include "StandardInterfaceFixture.h"

#include "processor/LoudnessStateSlots.h"

namespace loudness_gui_test
{
namespace
{
// A click as the user makes it, delivered through the message loop.
void click (juce::Button* button)
{
    ASSERT_NE (button, nullptr);
    button->triggerClick();
    pumpMessages();
}

juce::String copyText (LoudnessGui& gui)
{
    return gui.getCopyButton()->getButtonText();
}

const juce::String aToB (juce::CharPointer_UTF8 ("A \xe2\x80\xba B"));
const juce::String bToA (juce::CharPointer_UTF8 ("A \xe2\x80\xb9 B"));
} // namespace

using LoudnessGuiStrip = StandardInterfaceFixture;

TEST_F (LoudnessGuiStrip, RowAtTheTopRightAndHiddenInFullView)
{
    auto& g = gui();
    ASSERT_EQ (g.getWidth(), 1024);

    const struct
    {
        juce::Component* component;
        int x, width, height;
    } row[] {
        { g.getLightDarkButton(), 609, 100, 18 },
        { g.getSlotButton (0), 717, 25, 18 },
        { g.getSlotButton (1), 746, 25, 18 },
        { g.getSlotButton (2), 775, 25, 18 },
        { g.getCopyButton(), 804, 50, 18 },
        { g.getLabel (MEASUREMENT_TYPE_SOURCE), 862, 50, 18 },
        { g.getLabel (MEASUREMENT_TYPE_TARGET), 916, 50, 18 },
        { g.getLabel (MEASUREMENT_TYPE_OUTPUT), 970, 50, 18 },
    };
    for (const auto& r : row)
    {
        ASSERT_NE (r.component, nullptr);
        EXPECT_EQ (r.component->getBounds(), juce::Rectangle<int> (r.x, 5, r.width, r.height)) << r.component->getName();
        EXPECT_EQ (r.component->getParentComponent(), &g);
        EXPECT_TRUE (r.component->isVisible());
    }

    // The light/dark button is the toggle of "preferDark".
    EXPECT_EQ (g.getLightDarkButton(), standard().m_components.buttons[BoolParam::preferDark].get());
    EXPECT_EQ (g.getLightDarkButton()->getTooltip(), "switch between light/dark mode");
    EXPECT_EQ (g.getLabel (MEASUREMENT_TYPE_SOURCE)->getText(), "Source");
    EXPECT_EQ (g.getLabel (MEASUREMENT_TYPE_SOURCE)->findColour (juce::Label::textColourId),
               engine().lookAndFeelManagerInUse->getActiveColour (MEASUREMENT_TYPE_SOURCE));

    // Full view hides the strip; leaving it shows the strip at the same places.
    standard().m_visualizationOnly = true;
    g.handleCommandMessage (1);
    for (const auto& r : row)
        EXPECT_FALSE (r.component->isVisible()) << r.component->getName();
    standard().m_visualizationOnly = false;
    g.handleCommandMessage (1);
    for (const auto& r : row)
    {
        EXPECT_TRUE (r.component->isVisible()) << r.component->getName();
        EXPECT_EQ (r.component->getX(), r.x);
    }

    // A wider editor moves the row so that it still ends at the right edge.
    editor->setSize (1300, 700);
    EXPECT_EQ (g.getLabel (MEASUREMENT_TYPE_OUTPUT)->getRight(), 1300 - 4);
    EXPECT_EQ (g.getLightDarkButton()->getX(), 609 + 1300 - 1024);
}

// A theme colour changed through its host parameter: the refresh that follows
// gives the label of that colour its new colour.
TEST_F (LoudnessGuiStrip, TheColourLabelsTakeAChangedThemeColour)
{
    auto& g = gui();
    auto* manager = engine().lookAndFeelManagerInUse;
    auto* label = g.getLabel (MEASUREMENT_TYPE_SOURCE);
    ASSERT_NE (label, nullptr);
    const auto before = manager->getActiveColour (MEASUREMENT_TYPE_SOURCE);
    ASSERT_EQ (label->findColour (juce::Label::textColourId), before);

    auto* red = processor.getFloatParameter (FloatParam::sourceR);
    ASSERT_NE (red, nullptr);
    const float newRed = before.getRed() < 128 ? 230.0f : 20.0f;
    red->setValueNotifyingHost (red->convertTo0to1 (newRed));
    ASSERT_TRUE (pumpUntil ([&] { return manager->getActiveColour (MEASUREMENT_TYPE_SOURCE) != before; }))
        << "the theme colour did not change";

    ASSERT_TRUE (pumpUntil ([&] { return label->findColour (juce::Label::textColourId) == manager->getActiveColour (MEASUREMENT_TYPE_SOURCE); }))
        << "the label kept " << label->findColour (juce::Label::textColourId).toDisplayString (true);
    EXPECT_EQ (g.getLabel (MEASUREMENT_TYPE_SOURCE), label) << "the label itself stays";
}

//==============================================================================
using LoudnessGuiSlots = StandardInterfaceFixture;

TEST_F (LoudnessGuiSlots, SwitchingToAnEmptySlotKeepsTheSettings)
{
    auto& g = gui();
    EXPECT_EQ (processor.getActiveState(), SLOT_A);
    EXPECT_TRUE (g.getSlotButton (0)->getToggleState());
    EXPECT_EQ (copyText (g), aToB);

    // B holds nothing (a reset fills every slot; this one is emptied again).
    processor.stateSlots[SLOT_B].hasState = false;
    engine().setFloat (FloatParam::targetLoudnessV2, -20.0f);
    click (g.getSlotButton (1));
    EXPECT_EQ (processor.getActiveState(), SLOT_B);
    EXPECT_TRUE (processor.stateSlots[SLOT_A].hasState);
    EXPECT_FLOAT_EQ (processor.stateSlots[SLOT_A].values.floatValues[FloatParam::targetLoudnessV2], -20.0f);
    EXPECT_FLOAT_EQ (engine().floatValues[FloatParam::targetLoudnessV2], -20.0f); // nothing loaded
    EXPECT_EQ (copyText (g), bToA);
    EXPECT_TRUE (g.getCopyButton()->isEnabled());
    EXPECT_FALSE (g.getSlotButton (0)->getToggleState());
    EXPECT_TRUE (g.getSlotButton (1)->getToggleState());

    // B's own settings; back to A brings A's.
    engine().setFloat (FloatParam::targetLoudnessV2, -30.0f);
    click (g.getSlotButton (0));
    EXPECT_FLOAT_EQ (engine().floatValues[FloatParam::targetLoudnessV2], -20.0f);
    EXPECT_FLOAT_EQ (processor.stateSlots[SLOT_B].values.floatValues[FloatParam::targetLoudnessV2], -30.0f);
    EXPECT_EQ (copyText (g), aToB);
}

TEST_F (LoudnessGuiSlots, SlotCDisablesTheCopyButtonAndKeepsItsText)
{
    auto& g = gui();
    click (g.getSlotButton (1));
    ASSERT_EQ (copyText (g), bToA);
    click (g.getSlotButton (2));
    EXPECT_EQ (processor.getActiveState(), SLOT_C);
    EXPECT_EQ (copyText (g), bToA);
    EXPECT_FALSE (g.getCopyButton()->isEnabled());

    // A copy click with C active does nothing.
    g.getCopyButton()->onClick();
    EXPECT_EQ (processor.getActiveState(), SLOT_C);
}

TEST_F (LoudnessGuiSlots, CopyingAToBSwitchesToAnExactCopy)
{
    auto& g = gui();

    // B holds settings of its own first.
    engine().setFloat (FloatParam::targetLoudnessV2, -30.0f);
    click (g.getSlotButton (1));
    engine().setFloat (FloatParam::targetLoudnessV2, -12.0f);
    engine().setBool (BoolParam::rangeAuto, true);
    click (g.getSlotButton (0));
    ASSERT_FLOAT_EQ (engine().floatValues[FloatParam::targetLoudnessV2], -30.0f);

    engine().setFloat (FloatParam::targetLoudnessV2, -25.0f);
    click (g.getCopyButton());
    EXPECT_EQ (processor.getActiveState(), SLOT_B);
    EXPECT_TRUE (g.getSlotButton (1)->getToggleState());
    EXPECT_EQ (copyText (g), bToA);
    EXPECT_FLOAT_EQ (engine().floatValues[FloatParam::targetLoudnessV2], -25.0f);

    const auto& a = processor.stateSlots[SLOT_A];
    const auto& b = processor.stateSlots[SLOT_B];
    EXPECT_TRUE (b.hasState);
    EXPECT_EQ (a.values.floatValues, b.values.floatValues);
    EXPECT_EQ (a.values.intValues, b.values.intValues);
    EXPECT_EQ (a.values.boolValues, b.values.boolValues);
}

TEST_F (LoudnessGuiSlots, AParameterResetShowsSlotAAndTheFirstTabs)
{
    auto& g = gui();
    auto& s = standard();
    click (g.getSlotButton (1));
    s.m_mainTabs->setCurrentTabIndex (3);
    s.m_limiterTabs->setCurrentTabIndex (1);
    s.m_gateTabs->setCurrentTabIndex (0);
    s.m_levelerTabs->setCurrentTabIndex (2);
    s.m_ballisticsTabs->setCurrentTabIndex (1);

    engine().resetParams (true, true, false);
    pumpMessages();

    EXPECT_EQ (processor.getActiveState(), SLOT_A);
    EXPECT_TRUE (g.getSlotButton (0)->getToggleState());
    EXPECT_FALSE (g.getSlotButton (1)->getToggleState());
    EXPECT_EQ (copyText (g), aToB);
    EXPECT_EQ (s.m_limiterTabs->getCurrentTabIndex(), 5);
    EXPECT_EQ (s.m_gateTabs->getCurrentTabIndex(), 1);
    EXPECT_EQ (s.m_levelerTabs->getCurrentTabIndex(), 0);
    EXPECT_EQ (s.m_ballisticsTabs->getCurrentTabIndex(), 0);
    EXPECT_EQ (s.m_limiterTabIndex, 5);
    EXPECT_EQ (s.m_levelerTabIndex, 0);
    EXPECT_EQ (s.m_mainTabs->getCurrentTabIndex(), 3);
}

TEST_F (LoudnessGuiStrip, ADoubleClickOnThePanelTogglesTheFullView)
{
    auto& s = standard();
    auto* panel = s.m_visualization.get();
    ASSERT_NE (panel, nullptr);
    const auto click = [panel] (juce::Point<float> position, juce::ModifierKeys mods)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods, 0.0f, 0.0f, 0.0f,
                                 0.0f, 0.0f, panel, panel, now, position, now, 2, false);
    };

    // The Leveling page's panel, before the full view.
    const auto paged = panel->getVizBounds();

    // Outside the panel's rectangle (on the strip's rows) nothing happens.
    s.mouseDoubleClick (click ({ 10.0f, 5.0f }, {}));
    EXPECT_FALSE (s.m_visualizationOnly);

    s.mouseDoubleClick (click ({ 300.0f, 300.0f }, {}));
    EXPECT_TRUE (s.m_visualizationOnly);
    pumpMessages();
    EXPECT_FALSE (gui().getSlotButton (0)->isVisible());
    EXPECT_EQ (panel->getVizBounds(), panel->getLocalBounds().toFloat());

    // A right-button double click does not leave it; a left one anywhere on the panel does.
    s.mouseDoubleClick (click ({ 10.0f, 5.0f }, juce::ModifierKeys::rightButtonModifier));
    EXPECT_TRUE (s.m_visualizationOnly);
    s.mouseDoubleClick (click ({ 10.0f, 5.0f }, {}));
    EXPECT_FALSE (s.m_visualizationOnly);
    pumpMessages();
    EXPECT_TRUE (gui().getSlotButton (0)->isVisible());
    EXPECT_EQ (panel->getVizBounds(), paged);
}
} // namespace loudness_gui_test
