// The standalone application's window as a new user first sees it: the built
// program started with a fresh home folder, no saved state and no audio device,
// and the window's picture taken from the X server (what the display shows,
// not the program's own read-back), at the interface scales a user may have
// chosen in the shared settings.
#include "StandaloneProcess.h"

#include "DisplayRequired.h"
#include "ScopedProcessState.h"
#include "ScreenPictures.h"
#include "TestTimeScale.h"
#include "ThemeOnScreen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace loudness_standalone_first_start_test
{
namespace
{
struct FirstStartCase
{
    const char* scale;   // the shared settings' interface scale; null: none stored
    float factor;        // the scale the interface is drawn at
    const char* picture; // written to build/screens/
};

std::ostream& operator<< (std::ostream& out, const FirstStartCase& c) { return out << c.picture; }

class LoudnessStandaloneFirstStart : public ::testing::TestWithParam<FirstStartCase>
{
};
} // namespace

TEST_P (LoudnessStandaloneFirstStart, WindowDrawsItsThemeWithoutDeviceOrSavedState)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    // No JACK server by that name; the virtual display's machine has no sound card.
    const testsupport::ScopedEnvironment noServer ("JACK_DEFAULT_SERVER", "orlek-absent-" + std::to_string (getpid()));
    const ThemeOnScreen theme;

    StandaloneProcess app;
    if (GetParam().scale != nullptr)
    {
        const auto globals = app.home.getChildFile (".config/Orlek Gainwright/Orlek Gainwright.global.settings");
        ASSERT_TRUE (globals.getParentDirectory().createDirectory());
        juce::PropertiesFile::Options options;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        juce::PropertiesFile settings (globals, options);
        settings.setValue ("scaleFactor", GetParam().scale);
        ASSERT_TRUE (settings.save());
    }

    app.start ({});
    const auto window = app.findShownWindow ("Orlek Gainwright", 30.0);
    ASSERT_NE (window, 0ul) << "the application showed no window";

    Display* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);

    // The first frames take a moment (the OpenGL context comes up, the fonts
    // load): the picture is taken again until it shows the theme or the
    // program has had ample time.
    juce::Image picture;
    std::string missing;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double> (20.0 * testTimeScale());
    do
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (250));
        picture = xscreen::pictureOf (display, window);
        missing = theme.missingFrom (picture, GetParam().factor, ThemeOnScreen::pageLabels());
    } while (! missing.empty() && std::chrono::steady_clock::now() < deadline);

    // The first frames that show the theme can still be the OpenGL pane's
    // first, before it took the window's scale: the picture kept is one taken
    // once the window has settled, and it must show the theme as well.
    if (missing.empty())
    {
        std::this_thread::sleep_for (std::chrono::duration<double> (2.0 * testTimeScale()));
        picture = xscreen::pictureOf (display, window);
        missing = theme.missingFrom (picture, GetParam().factor, ThemeOnScreen::pageLabels());
    }
    XCloseDisplay (display);

    if (picture.isValid())
    {
        EXPECT_TRUE (screens::write (picture, GetParam().picture));
    }
    EXPECT_EQ (missing, "") << "the window on the screen lacks its theme";

    const auto result = app.finish (true);
    EXPECT_EQ (result.exitCode, 0) << result.err;
}

INSTANTIATE_TEST_SUITE_P (Scales, LoudnessStandaloneFirstStart,
                          ::testing::Values (FirstStartCase { nullptr, 1.0f, "app-first-start.png" },
                                             FirstStartCase { "150%", 1.5f, "app-first-start-150.png" }));
} // namespace loudness_standalone_first_start_test
