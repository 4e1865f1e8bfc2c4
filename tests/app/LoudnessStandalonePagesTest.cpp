// The standalone application's window with a programme playing, page by page,
// as a user sees it: the built program on a dummy JACK server of the test's
// own, a client playing a programme into it, the pages chosen by clicks of the
// X server's own pointer, and each page's picture taken from the X server.
// The Leveling page's picture is the README's (scripts/refresh-docs-picture.sh).
#include "StandaloneProcess.h"

#include "DisplayRequired.h"
#include "JackProbeClient.h"
#include "ScopedProcessState.h"
#include "ScreenPictures.h"
#include "TestTimeScale.h"
#include "ThemeOnScreen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <unistd.h>

namespace loudness_standalone_pages_test
{
namespace
{
// The page tabs along the top of the interface at 100 %: where a click
// chooses the page (the middle of its name), and the picture it leaves.
struct PageTab
{
    int x, y;
    const char* picture;
};

const PageTab pageTabs[] = {
    { 106, 14, "app-page-loudness.png" },      { 174, 14, "app-page-limiter.png" },
    { 258, 14, "app-page-visualization.png" }, { 335, 14, "app-page-theme.png" },
    { 396, 14, "app-page-settings.png" },      { 461, 14, "app-page-update.png" },
    { 516, 14, "app-page-about.png" },         { 34, 14, "app-page-leveling.png" },
};

// A click of the pointer at that point of the screen, as a hand makes it: the
// pointer comes to rest before the button goes down, and stays down a moment.
void clickAt (Display* display, juce::Point<int> onScreen)
{
    XTestFakeMotionEvent (display, -1, onScreen.x, onScreen.y, 0);
    XSync (display, False);
    std::this_thread::sleep_for (std::chrono::milliseconds (150));
    XTestFakeButtonEvent (display, 1, True, 0);
    XSync (display, False);
    std::this_thread::sleep_for (std::chrono::milliseconds (60));
    XTestFakeButtonEvent (display, 1, False, 0);
    XSync (display, False);
}

// The active page's name is underlined in the accent colour.
bool markedAsActive (const juce::Image& picture, const ThemeOnScreen& theme, juce::Rectangle<int> editor, const PageTab& tab)
{
    const juce::Rectangle<int> underTab (editor.getX() + tab.x - 20, editor.getY(), 40, 28);
    return xscreen::countNear (picture, underTab, theme.accent, ThemeOnScreen::accentTolerance) >= 20;
}
} // namespace

TEST (LoudnessStandalonePages, EveryPageDrawsItsThemeWithAProgrammePlaying)
{
    ASSERT_TRUE (testsupport::displayAvailable());
    const auto jackd = ChildProcess::findProgram ("jackd");
    if (jackd.empty())
        GTEST_SKIP() << "jackd is not installed (Debian jackd2): the test runs a dummy server of its own";

    const ThemeOnScreen theme;

    // A dummy JACK server of the test's own and the application on it. A
    // server busy with the clients that come and go while the application
    // looks for devices can refuse the application's own client; the pages
    // are what this test is about (the JACK test checks the device), so that
    // start is made once more, on a new server, before the test gives up.
    std::unique_ptr<ChildProcess> jack;
    std::unique_ptr<jack_probe::ProbeClient> probe;
    std::unique_ptr<StandaloneProcess> app;
    Window window = 0;
    std::string refused;
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        const std::string server = "orlek-pages-" + std::to_string (getpid()) + "-" + std::to_string (attempt);
        const testsupport::ScopedEnvironment serverName ("JACK_DEFAULT_SERVER", server);
        jack = std::make_unique<ChildProcess>();
        probe = jack_probe::startDummyServer (*jack, jackd, server, jack_probe::ProbeSignal::programme);
        ASSERT_NE (probe, nullptr) << "the dummy JACK server did not start:\n" << jack->output();

        app = std::make_unique<StandaloneProcess>();
        // The device input reaches the processor (no feedback-loop mute).
        app->getSettingsFile().getParentDirectory().createDirectory();
        {
            juce::PropertiesFile settings (app->getSettingsFile(), juce::PropertiesFile::Options());
            settings.setValue ("shouldMuteInput", false);
            ASSERT_TRUE (settings.save());
        }

        app->start ({});
        window = app->findShownWindow ("Orlek Gainwright", 30.0);
        ASSERT_NE (window, 0ul) << "the application showed no window";
        const bool connected = jack_probe::waitFor ([&]
                                                    {
                                                        return probe->connectToApp();
                                                    },
                                                    20.0 * testTimeScale());
        if (connected)
        {
            refused.clear();
            break;
        }

        const auto result = app->finish (true);
        refused = "the application's ports did not come up on the server; the application said:\n" + result.err
                + "\nthe server said:\n" + jack->output();
        probe.reset();
        jack->stop();
    }
    ASSERT_EQ (refused, "");

    ASSERT_TRUE (jack_probe::waitFor ([&] { return probe->loudestHeard() > 0.01f; }, 30.0 * testTimeScale()))
        << "the programme did not come back from the application";

    // A history's worth of programme on the Leveling page: its picture is the
    // one the README shows.
    std::this_thread::sleep_for (std::chrono::duration<double> (8.0));

    Display* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);

    // The pointer off the window, so that no hover read-out covers the history.
    const auto area = xscreen::areaOf (display, window);
    XTestFakeMotionEvent (display, -1, area.getRight() + 20, area.getBottom() + 20, 0);
    XSync (display, False);
    std::this_thread::sleep_for (std::chrono::milliseconds (500));

    // A window kept waiting by a loaded machine shows its page later: the
    // picture is taken again until it shows the theme, within a generous bound.
    juce::Image picture;
    std::string missingAtStart;
    const auto shownBy = std::chrono::steady_clock::now() + std::chrono::duration<double> (180.0 * testTimeScale());
    for (;;)
    {
        picture = xscreen::pictureOf (display, window);
        missingAtStart = theme.missingFrom (picture, 1.0f, ThemeOnScreen::pageLabels());
        if (missingAtStart.empty() || std::chrono::steady_clock::now() >= shownBy)
            break;
        std::this_thread::sleep_for (std::chrono::milliseconds (250));
    }
    EXPECT_EQ (missingAtStart, "") << "the Leveling page";
    EXPECT_TRUE (screens::write (picture, "app-leveling-playing.png"));

    // Every page in turn, and back to the first: the picture is taken again
    // until the page has changed it and shows the theme.
    for (const auto& tab : pageTabs)
    {
        SCOPED_TRACE (tab.picture);
        const auto editor = ThemeOnScreen::editorIn (area, 1.0f);
        const auto tabOnScreen = editor.getPosition() + juce::Point<int> (tab.x, tab.y);
        clickAt (display, tabOnScreen);

        // On a loaded machine a click can come while the window is still busy
        // with the last page, and the display can keep the window's events
        // waiting for many seconds; a user clicks again, and so does the test,
        // whenever the page has not changed for a while, until it shows the
        // theme or a bound far beyond any loaded machine's wait has passed.
        std::string missing;
        const auto start = std::chrono::steady_clock::now();
        const auto deadline = start + std::chrono::duration<double> (180.0 * testTimeScale());
        const auto clickAgainAfter = std::chrono::duration<double> (10.0 * testTimeScale());
        auto lastClick = start;
        int clicks = 1;
        do
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (250));
            if (std::chrono::steady_clock::now() > lastClick + clickAgainAfter)
            {
                clickAt (display, tabOnScreen);
                lastClick = std::chrono::steady_clock::now();
                ++clicks;
            }
            picture = xscreen::pictureOf (display, window);
            missing = markedAsActive (picture, theme, editor.translated (-area.getX(), -area.getY()), tab)
                        ? theme.missingFrom (picture, 1.0f, ThemeOnScreen::pageLabels())
                        : "the clicked page is not marked as the active one";
        } while (! missing.empty() && std::chrono::steady_clock::now() < deadline);

        if (picture.isValid())
        {
            EXPECT_TRUE (screens::write (picture, tab.picture));
        }
        EXPECT_EQ (missing, "") << "after " << clicks << " clicks";
        std::fprintf (stderr, "%s: %d clicks, %.1f s\n", tab.picture, clicks, std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
    }
    XCloseDisplay (display);

    const auto result = app->finish (true);
    EXPECT_EQ (result.exitCode, 0) << result.err;
    probe.reset();
    jack->stop();
}
} // namespace loudness_standalone_pages_test
