// The control pages in the product window on the virtual display, with a
// programme playing through the processor: the Leveling page's four leveler
// tabs, the Leveling, Loudness and Limiter pages light and dark (at 100 % and
// 150 %), and the dynamics and guard popups, each frame read back from OpenGL
// and written to build/screens/ for a person to look at beside the geometry
// checked here. The other five pages follow the same way.
#include "LoudnessGuiWindow.h"
#include "RealTimePlayer.h"
#include "ScreenPictures.h"

#include "DisplayRequired.h"
#include "LoudnessARATestBinding.h"

#include "app/PluginEdition.h"
#include "editor/LoudnessColourSwatch.h"
#include "engine/Loudness.h"
#include "visualisation/LoudnessVisualizationComponent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace loudness_gui_pages_screens_test
{
namespace
{
// A programme on the audio thread's road in real time: a 1 kHz tone whose
// level steps between -32 and -14 dBFS every 0.4 s, with a little noise.
std::unique_ptr<testsupport::RealTimePlayer> playProgramme (LoudnessAudioProcessor& processor)
{
    constexpr double sampleRate = 48000.0;
    return std::make_unique<testsupport::RealTimePlayer> (processor, sampleRate, 512, 2,
        [random = juce::Random (7)] (juce::AudioBuffer<float>& buffer, long long first) mutable
        {
            static constexpr float levels[] { -23.0f, -18.0f, -28.0f, -14.0f, -32.0f, -20.0f, -25.0f, -16.0f };
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                const auto n = first + i;
                const float level = levels[(size_t) (n / (long long) (0.4 * sampleRate)) % 8];
                const float gain = std::pow (10.0f, level / 20.0f);
                const float tone = (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (double) n / sampleRate);
                for (int channel = 0; channel < 2; ++channel)
                    buffer.setSample (channel, i, gain * (tone + 0.1f * (random.nextFloat() * 2.0f - 1.0f)));
            }
        });
}

void writeScreen (const juce::Image& image, const juce::String& name)
{
    EXPECT_TRUE (screens::write (image, name)) << name;
}

int distance (juce::Colour a, juce::Colour b)
{
    return std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                       std::abs (a.getBlue() - b.getBlue()) });
}

// The window with a programme playing for a few seconds before the first screen.
struct PagesWindow
{
    PagesWindow (bool dark, const char* scaleText) : w (dark, scaleText), factor (PluginUiScale::getScaleFactor (scaleText))
    {
        if (! w.ready)
            return;
        player = playProgramme (w.processor);
        pumpUntil ([this] { return player->secondsPlayed() >= 3.0; });
    }

    LoudnessGuiStandard& standard() { return w.gui().getStandard(); }
    Loudness& engine() { return w.processor.engine; }

    // The page and leveler tab, as clicks on their tabs leave them.
    void show (int page, int levelerTab = -1)
    {
        if (levelerTab >= 0)
            standard().m_levelerTabIndex = levelerTab;
        standard().m_mainTabIndex = page;
        standard().refreshLayout();
    }

    // A component's rectangle in the frame's pixels.
    juce::Rectangle<int> frameBoundsOf (juce::Component& component)
    {
        return (w.editor->getLocalArea (&component, component.getLocalBounds()).toFloat() * factor).toNearestInt();
    }

    // The largest difference from the colour at the rectangle's first pixel.
    static int inkIn (const juce::Image& picture, juce::Rectangle<int> area)
    {
        area = area.getIntersection (picture.getBounds());
        if (area.isEmpty())
            return 0;
        const auto background = picture.getPixelAt (area.getX(), area.getY());
        int most = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                most = std::max (most, distance (picture.getPixelAt (x, y), background));
        return most;
    }

    // The display's pointer on an empty spot between the page tabs and the strip.
    void parkPointer()
    {
        juce::Desktop::setMousePosition (w.editor->localPointToGlobal (juce::Point<int> (580, 20)));
        // The pointer stays while the pages change beneath it: the interface
        // hears of what is under it now, not at its last real move.
        juce::Desktop::getInstance().getMainMouseSource().triggerFakeMove();
    }

    juce::Image capture (bool movePointer = true)
    {
        // Where the display's pointer happens to be does not count.
        if (movePointer)
            parkPointer();
        // Nor does a tooltip left over from where the pointer was before.
        if (auto* tips = standard().m_tooltipWindow.get())
            tips->hideTip();
        const auto nowhere = std::numeric_limits<float>::infinity();
        if (auto* viz = standard().m_visualization.get())
            viz->setMousePosition ({ nowhere, nowhere });
        EXPECT_TRUE (w.settle());
        return w.readFrame();
    }

    // The open popup menu's window: the modal child of the standard interface.
    juce::Component* findMenuWindow()
    {
        for (auto* child : standard().getChildren())
            if (child->isCurrentlyModal (false))
                return child;
        return nullptr;
    }

    LoudnessGuiWindow w;
    const float factor;
    std::unique_ptr<testsupport::RealTimePlayer> player;
};
} // namespace

TEST (LoudnessGuiPagesScreens, LevelingTabsWithAProgrammePlaying)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    PagesWindow p (false, "100%");
    ASSERT_TRUE (p.w.ready) << "no OpenGL context";
    auto& s = p.standard();
    const auto pages = s.getLevelerTabPages();
    const auto positionOf = [&pages] (int kind)
    {
        return (int) (std::find (pages.begin(), pages.end(), kind) - pages.begin());
    };

    const struct
    {
        int kind;
        const char* name;
        bool gate;
        const char* group;
    } tabs[] {
        { LoudnessGuiTabLevelerFeature::LEVELER_KIND_TARGET, "target", false, "Loudness" },
        { LoudnessGuiTabLevelerFeature::LEVELER_KIND_ATTACK_RELEASE, "ballistics-gate", true, "Ballistics" },
        { LoudnessGuiTabLevelerFeature::LEVELER_KIND_LOOKAHEAD, "lookahead", false, "Look-ahead" },
        { LoudnessGuiTabLevelerFeature::LEVELER_KIND_LOW_LEVEL, "lowlevel", false, "Low-Level threshold" },
    };
    for (const auto& tab : tabs)
    {
        SCOPED_TRACE (tab.name);
        if (tab.kind == LoudnessGuiTabLevelerFeature::LEVELER_KIND_LOW_LEVEL)
            p.engine().setInt (IntParam::lowLevelTypeV3, 2, false);
        s.m_ballisticsTabIndex = tab.gate ? 1 : 0;
        p.show (0, positionOf (tab.kind));
        const auto picture = p.capture();

        // The leveler tabs 32 px wide, the left column 209 px, the two mode groups 124 px.
        const auto tabsBounds = p.frameBoundsOf (*s.m_levelerTabs);
        EXPECT_EQ (tabsBounds.getWidth(), 32);
        const auto first = p.frameBoundsOf (s.getGroup (tab.group));
        EXPECT_EQ (first.getX() - 2, tabsBounds.getRight() + 2);
        EXPECT_EQ (p.frameBoundsOf (s.getGroup ("Visualization")).getX() - 2, tabsBounds.getRight() + 2 + 209);
        EXPECT_EQ (p.frameBoundsOf (s.getGroup ("Contour")).getWidth(), 124);
        EXPECT_EQ (p.frameBoundsOf (s.getGroup ("Limiter")).getWidth(), 124);

        // The group's caption and the controls are drawn: ink in the group and in the contour button.
        EXPECT_GT (PagesWindow::inkIn (picture, first.reduced (4)), 40);
        EXPECT_GT (PagesWindow::inkIn (picture, p.frameBoundsOf (*s.getContourButton()).reduced (3)), 40);
        if (tab.gate)
        {
            EXPECT_EQ (s.m_ballisticsTabs->getCurrentTabIndex(), 1);
            EXPECT_GT (PagesWindow::inkIn (picture, p.frameBoundsOf (*s.m_components.sliders[FloatParam::gateAttackMs])), 40);
        }
        writeScreen (picture, juce::String ("page-leveling-") + tab.name + ".png");
    }
}

TEST (LoudnessGuiPagesScreens, LevelingLoudnessAndLimiterLightAndDark)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    for (const bool dark : { false, true })
        for (const auto* scaleText : { "100%", "150%" })
        {
            SCOPED_TRACE (juce::String (dark ? "dark " : "light ") + scaleText);
            PagesWindow p (dark, scaleText);
            ASSERT_TRUE (p.w.ready) << "no OpenGL context";
            auto& s = p.standard();
            const auto suffix = juce::String (dark ? "dark" : "light") + (juce::String (scaleText) == "150%" ? "-150" : "");

            // Leveling.
            p.show (0, 0);
            auto picture = p.capture();
            EXPECT_EQ (picture.getWidth(), juce::roundToInt (1024 * p.factor));
            EXPECT_EQ (p.frameBoundsOf (*s.m_levelerTabs).getWidth(), juce::roundToInt (32 * p.factor));
            EXPECT_EQ (p.frameBoundsOf (s.getGroup ("Contour")).getWidth(), juce::roundToInt (124 * p.factor));
            EXPECT_GT (PagesWindow::inkIn (picture, p.frameBoundsOf (*s.getLimiterModeButton()).reduced (3)), 40);

            // The meters in the panel's group, inside its 12 px inset: the peak meter 20 px at the
            // right, the guard meter 40 px at the left, and drawn.
            auto* viz = s.m_visualization.get();
            ASSERT_NE (viz, nullptr);
            ASSERT_NE (viz->getPeakMeter(), nullptr);
            ASSERT_NE (viz->getGuardMeter(), nullptr);
            const auto panelGroup = p.frameBoundsOf (s.getGroup ("Visualization"));
            const auto peak = p.frameBoundsOf (*viz->getPeakMeter());
            const auto guard = p.frameBoundsOf (*viz->getGuardMeter());
            EXPECT_NEAR (peak.getWidth(), 20 * p.factor, 1.0);
            EXPECT_NEAR (peak.getRight(), panelGroup.getRight() - 12 * p.factor, 1.0);
            EXPECT_NEAR (guard.getWidth(), 40 * p.factor, 1.0);
            EXPECT_NEAR (guard.getX(), panelGroup.getX() + 12 * p.factor, 1.0);
            EXPECT_GT (PagesWindow::inkIn (picture, peak), 40);
            EXPECT_GT (PagesWindow::inkIn (picture, guard), 40);
            writeScreen (picture, "page-leveling-" + suffix + ".png");

            // Loudness: the detector EQ and the adaptive window under the panel.
            p.show (1);
            picture = p.capture();
            EXPECT_EQ (s.getCurrentPageId(), LoudnessGuiTab::PAGE_LOUDNESS);
            EXPECT_GT (PagesWindow::inkIn (picture, p.frameBoundsOf (*s.getLabel ("Monitor", "detectorEQ"))), 40);
            EXPECT_GT (PagesWindow::inkIn (picture, p.frameBoundsOf (*s.m_components.comboBoxes[IntParam::adaptiveType])), 40);
            writeScreen (picture, "page-loudness-" + suffix + ".png");

            // Limiter: labels 130 px, the mode combo 250 px.
            p.show (2);
            picture = p.capture();
            auto* label = s.getLabel ("Limiter threshold");
            EXPECT_EQ (p.frameBoundsOf (*label).getWidth(), juce::roundToInt (130 * p.factor));
            EXPECT_EQ (p.frameBoundsOf (*s.m_components.comboBoxes[IntParam::limiterMode]).getWidth(), juce::roundToInt (250 * p.factor));
            EXPECT_GT (PagesWindow::inkIn (picture, p.frameBoundsOf (*label)), 40);
            EXPECT_GT (PagesWindow::inkIn (picture, p.frameBoundsOf (*s.m_components.sliders[FloatParam::limiterCeiling])), 40);
            writeScreen (picture, "page-limiter-" + suffix + ".png");
        }
}

TEST (LoudnessGuiPagesScreens, DynamicsAndGuardPopups)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    PagesWindow p (false, "100%");
    ASSERT_TRUE (p.w.ready) << "no OpenGL context";
    auto& s = p.standard();

    // The dynamics menu at its button in the TARGET footer.
    p.show (0, 0);
    p.capture();
    auto& dynamics = s.getButton ("<settings>", "levelerDyn");
    // The menu opens asynchronously; on a display that other tests' windows
    // share, it can be dismissed when one of them takes the focus, and is then
    // opened again.
    juce::Image picture;
    const auto openMenu = [&]
    {
        for (int attempt = 0; attempt < 8; ++attempt)
        {
            // A menu closes while another program's window has the focus: take it back first.
            p.w.window->toFront (true);
            pumpUntil ([&] { return juce::Process::isForegroundProcess(); });
            dynamics.onClick();
            if (! pumpUntil ([&] { return p.findMenuWindow() != nullptr; }))
                continue;
            picture = p.capture();
            if (auto* menu = p.findMenuWindow())
                return menu;
        }
        return static_cast<juce::Component*> (nullptr);
    };
    auto* menu = openMenu();
    ASSERT_NE (menu, nullptr) << "no menu";
    const auto below = p.frameBoundsOf (dynamics);
    // The menu opens over or beside the button, inside the window; its items are ink.
    EXPECT_GT (PagesWindow::inkIn (picture, below.withSizeKeepingCentre (220, 140).translated (60, -60)), 40);

    // The pointer over "Ballistics type" opens its submenu, ticked at the current type.
    // The menu reads the pointer from its own timer, which a slow run can leave
    // behind a single move: the pointer moves again, a few pixels to and fro
    // over the item, until the submenu is there; a menu that closed meanwhile
    // is opened again, as above.
    const int windows = s.getNumChildComponents();
    const auto submenuShown = [&] { return s.getNumChildComponents() > windows; };
    for (int attempt = 0; attempt < 8 && menu != nullptr && ! submenuShown(); ++attempt)
    {
        const auto item = menu->getScreenBounds().getTopLeft() + juce::Point<int> (50, 12);
        int moves = 0;
        auto nextMove = juce::Time::getMillisecondCounter();
        pumpUntil ([&]
        {
            if (submenuShown() || p.findMenuWindow() == nullptr)
                return true;
            if (juce::Time::getMillisecondCounter() >= nextMove)
            {
                juce::Desktop::setMousePosition (item + juce::Point<int> (moves++ % 2 == 0 ? 0 : 4, 0));
                nextMove = juce::Time::getMillisecondCounter() + 250;
            }
            return false;
        });
        if (! submenuShown() && p.findMenuWindow() == nullptr)
            menu = openMenu();
    }
    ASSERT_NE (menu, nullptr) << "no menu";
    EXPECT_TRUE (submenuShown()) << "no submenu";
    const auto menuBounds = p.frameBoundsOf (*menu);
    picture = p.capture (false);
    EXPECT_GT (PagesWindow::inkIn (picture, menuBounds.reduced (4)), 40);
    writeScreen (picture, "popup-dynamics.png");
    juce::PopupMenu::dismissAllActiveMenus();
    p.capture();

    // The guard popup with both guards: four labels and four sliders.
    p.engine().setInt (IntParam::guardMode, 3, false);
    p.show (0, 0);
    p.capture();
    auto& tune = s.getButton ("<tune>", "guardMode");
    auto* window = s.m_components.sliders[FloatParam::guardWindowMs].get();
    // Like the menu, the popup closes when another program's window takes the focus.
    const auto popupShown = [&] { return window->getParentComponent() != &s && window->isShowing(); };
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        p.w.window->toFront (true);
        pumpUntil ([&] { return juce::Process::isForegroundProcess(); });
        tune.onClick();
        if (! pumpUntil (popupShown))
            continue;
        picture = p.capture();
        if (popupShown())
            break;
    }
    ASSERT_NE (window->getParentComponent(), &s);
    EXPECT_TRUE (window->isShowing());
    const auto sliderBounds = p.frameBoundsOf (*window);
    EXPECT_EQ (sliderBounds.getHeight(), 26);
    EXPECT_GT (PagesWindow::inkIn (picture, sliderBounds), 40);
    EXPECT_GT (PagesWindow::inkIn (picture, p.frameBoundsOf (*s.getLabel ("Tail Percentile"))), 40);
    writeScreen (picture, "popup-guard.png");
    juce::PopupMenu::dismissAllActiveMenus();
    p.capture();
    EXPECT_EQ (window->getParentComponent(), &s);
}

// The Visualization, Theme, Settings, Update and About pages light and dark
// at 100 % and 150 %, with the programme playing under the three that show
// the visualisation; the Update and About pages draw none.
TEST (LoudnessGuiPagesScreens, VisualizationThemeSettingsUpdateAndAbout)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    const auto scaled = [] (const PagesWindow& p, int size) { return juce::roundToInt ((float) size * p.factor); };

    for (const bool dark : { false, true })
        for (const auto* scaleText : { "100%", "150%" })
        {
            SCOPED_TRACE (juce::String (dark ? "dark " : "light ") + scaleText);
            PagesWindow p (dark, scaleText);
            ASSERT_TRUE (p.w.ready) << "no OpenGL context";
            auto& s = p.standard();
            const auto suffix = juce::String (dark ? "dark" : "light") + (juce::String (scaleText) == "150%" ? "-150" : "-100");

            // Visualization: 130 px labels, the unit box 160 px, the switches drawn.
            p.show (3);
            auto picture = p.capture();
            EXPECT_EQ (s.getCurrentPageId(), LoudnessGuiTab::PAGE_VISUALIZATION);
            EXPECT_EQ (p.frameBoundsOf (*s.getLabel ("Bucket size")).getWidth(), scaled (p, 130));
            EXPECT_EQ (p.frameBoundsOf (*s.m_components.comboBoxes[IntParam::historyLengthUnitsV2]).getWidth(), scaled (p, 160));
            EXPECT_GT (PagesWindow::inkIn (picture, p.frameBoundsOf (*s.getLabel ("Shader params"))), 40);
            EXPECT_GT (PagesWindow::inkIn (picture, p.frameBoundsOf (*s.m_components.buttons[BoolParam::breath])), 40);
            writeScreen (picture, "page-visualization-" + suffix + ".png");

            // Theme: the swatches show their colours, the texture rows their buttons.
            p.show (4);
            picture = p.capture();
            EXPECT_EQ (p.frameBoundsOf (*s.m_sourceColorPicker).getWidth(), scaled (p, 24));
            for (auto* swatch : { s.m_sourceColorPicker.get(), s.m_targetColorPicker.get(), s.m_outputColorPicker.get() })
            {
                const auto centre = p.frameBoundsOf (*swatch).getCentre();
                const auto expected = dynamic_cast<LoudnessColourSwatch&> (*swatch).getSwatchColour();
                EXPECT_LE (distance (picture.getPixelAt (centre.x, centre.y), expected), 3) << swatch->getName();
            }
            EXPECT_GE (p.frameBoundsOf (s.getGroup ("Colors")).getHeight(), scaled (p, 169) - 1);
            EXPECT_GT (PagesWindow::inkIn (picture, p.frameBoundsOf (*s.getLabel ("Target G"))), 40);
            EXPECT_GT (PagesWindow::inkIn (picture, p.frameBoundsOf (*s.getLabel ("Background texture"))), 40);
            writeScreen (picture, "page-theme-" + suffix + ".png");

            // Settings: Discard and Apply 160 px at the right end.
            p.show (5);
            picture = p.capture();
            const auto apply = p.frameBoundsOf (*s.m_applyButton);
            EXPECT_EQ (apply.getWidth(), scaled (p, 160));
            EXPECT_NEAR (apply.getRight(), p.frameBoundsOf (s.getGroup ("Latency")).getRight() - scaled (p, 12), 1);
            EXPECT_GT (PagesWindow::inkIn (picture, apply.reduced (3)), 40);
            EXPECT_GT (PagesWindow::inkIn (picture, p.frameBoundsOf (*s.getLabel ("Blocksize"))), 40);
            writeScreen (picture, "page-settings-" + suffix + ".png");

            // Update: the logo, the button and the table's header.
            p.show (6);
            picture = p.capture();
            EXPECT_EQ (p.w.editor->vizRect, (std::array<float, 4> {}));
            auto& table = *s.getUpdateTable();
            EXPECT_GT (PagesWindow::inkIn (picture, p.frameBoundsOf (table.getHeader())), 40);
            EXPECT_GT (PagesWindow::inkIn (picture, p.frameBoundsOf (*s.getLogo())), 40);
            writeScreen (picture, "page-update-" + suffix + ".png");

            // About: the description and the pictures.
            p.show (7);
            picture = p.capture();
            EXPECT_GT (PagesWindow::inkIn (picture, p.frameBoundsOf (*s.getLabel ("About:Description"))), 40);
            EXPECT_GT (PagesWindow::inkIn (picture, p.frameBoundsOf (*s.getBadge())), 40);
            writeScreen (picture, "page-about-" + suffix + ".png");
        }
}

// The plug-in's Settings and About pages, the failed check's row, and a
// colour picker's selector (a window of its own, painted in software).
TEST (LoudnessGuiPagesScreens, PlugInPagesFailedCheckAndColourPicker)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    // Declared first, so that the host's document outlives the processor.
    std::optional<LoudnessARATestBinding> binding;
    PagesWindow p (false, "100%");
    ASSERT_TRUE (p.w.ready) << "no OpenGL context";
    auto& s = p.standard();

    // The plug-in's pages, in a host that bound it to ARA (bound while no
    // block runs; a bound instance no longer plays the programme anyway).
    p.player.reset();
    binding.emplace (p.w.processor);
    ASSERT_TRUE (binding->isBound());
    PluginEdition::set (PluginEdition::plugin);
    p.show (5);
    auto picture = p.capture();
    EXPECT_GT (PagesWindow::inkIn (picture, p.frameBoundsOf (*s.m_components.buttons[BoolParam::hostBPM])), 40);
    EXPECT_GT (PagesWindow::inkIn (picture, p.frameBoundsOf (*s.m_components.buttons[BoolParam::delayCompensation])), 40);
    writeScreen (picture, "page-settings-plugin.png");
    p.show (7);
    picture = p.capture();
    EXPECT_FALSE (s.getBadge()->isShowing() && s.getBadge()->getY() > 0);
    writeScreen (picture, "page-about-plugin.png");
    PluginEdition::set (PluginEdition::application);

    // A check that fails leaves the one failure row.
    s.setUpdateCheckLauncher ([] (juce::Component*, std::function<void (const PluginUpdateStatus&)> finished) { finished ({}); });
    p.show (6);
    p.capture();
    s.runUpdateCheck();
    picture = p.capture();
    auto& table = *s.getUpdateTable();
    ASSERT_EQ (table.getNumRows(), 1);
    const auto firstRow = p.frameBoundsOf (table).withTrimmedTop (table.getHeaderHeight() + 1).withHeight (table.getRowHeight());
    EXPECT_GT (PagesWindow::inkIn (picture, firstRow.withWidth (200)), 40);
    writeScreen (picture, "update-failed.png");

    // The target colour's selector next to its swatch.
    p.show (4);
    p.capture();
    s.m_targetColorPicker->triggerClick();
    pumpMessages();
    auto* selector = s.getOpenColourSelector();
    ASSERT_NE (selector, nullptr);
    auto* box = selector->findParentComponentOfClass<juce::CallOutBox>();
    ASSERT_NE (box, nullptr);
    EXPECT_TRUE (pumpUntil ([box] { return box->isShowing(); }));
    const auto shot = box->createComponentSnapshot (box->getLocalBounds(), true, 1.0f);
    EXPECT_GT (PagesWindow::inkIn (shot, shot.getBounds().reduced (30)), 40);
    writeScreen (shot, "colour-picker.png");
    box->dismiss();
    pumpMessages();
}
} // namespace loudness_gui_pages_screens_test
