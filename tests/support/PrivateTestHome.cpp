// Compiled into every test program: the process makes a fresh folder of its
// own and points HOME and the XDG folders into it before any test runs, under
// the tests' home CTest names (ORLEK_TEST_HOME), or under the temporary folder
// when a program is started by hand. So no test touches a real user's files
// or reads what an earlier run left there, and tests running side by side
// never read a settings file another one is writing (an interface scale left
// by one window test would size the next one's window). Programs a test
// starts inherit it.
//
// When CTest hands the process a virtual display of its own (the "displays"
// resource, see scripts/ctest-displays.sh), DISPLAY is pointed at it before the
// framework connects, so no other test's window takes this one's focus.
//
// The software OpenGL driver runs without rasteriser threads (LP_NUM_THREADS=0
// unless the caller chose a value), however the program is started: plain
// ctest, by hand, or as a child of another test. The driver's rasteriser
// thread has a use-after-free race with the render thread that crashes a
// program on a busy machine (scripts/software-opengl.sh says more).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <stdlib.h>

namespace
{
void useAllocatedDisplay()
{
    // CTest passes "id:d<number>,slots:1" for the first resource group.
    const char* allocation = std::getenv ("CTEST_RESOURCE_GROUP_0_DISPLAYS");
    if (allocation == nullptr)
        return;
    const std::string text (allocation);
    const auto id = text.find ("id:d");
    if (id == std::string::npos)
        return;
    const auto start = id + 4;
    auto end = start;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9')
        ++end;
    if (end == start)
        return;
    std::string display (":");
    display.append (text, start, end - start);
    setenv ("DISPLAY", display.c_str(), 1);
    unsetenv ("XAUTHORITY");
}

struct PrivateTestHome
{
    static constexpr const char* givenHomeVariable = "ORLEK_GIVEN_TEST_HOME";

    PrivateTestHome()
    {
        useAllocatedDisplay();
        // Read when the first OpenGL context is made, long after this.
        setenv ("LP_NUM_THREADS", "0", 0);

        // A test program that a test started keeps the home it was given.
        if (const char* given = std::getenv (givenHomeVariable); given != nullptr && *given != 0)
            return;

        const char* testHome = std::getenv ("ORLEK_TEST_HOME");
        const bool byHand = testHome == nullptr || *testHome == 0;
        std::error_code noTemporaryFolder;
        const auto base = byHand ? std::filesystem::temp_directory_path (noTemporaryFolder).string() : std::string (testHome);
        std::string pattern = base + (byHand ? "/orlek-test-home-XXXXXX" : "/process-XXXXXX");
        if (noTemporaryFolder || mkdtemp (pattern.data()) == nullptr)
        {
            std::fprintf (stderr, "Cannot make a home folder for the test under %s\n", base.c_str());
            std::abort();
        }

        folder = pattern;
        setenv ("HOME", folder.c_str(), 1);
        setenv ("XDG_CONFIG_HOME", (folder + "/.config").c_str(), 1);
        setenv ("XDG_DATA_HOME", (folder + "/.local/share").c_str(), 1);
        setenv ("XDG_CACHE_HOME", (folder + "/.cache").c_str(), 1);
        setenv ("XDG_STATE_HOME", (folder + "/.local/state").c_str(), 1);
        // A test program started by this one keeps this folder.
        setenv (givenHomeVariable, folder.c_str(), 1);
        unsetenv ("ORLEK_TEST_HOME");
    }

    ~PrivateTestHome()
    {
        if (folder.empty())
            return;
        std::error_code ignored;
        std::filesystem::remove_all (folder, ignored);
    }

    std::string folder;
};

const PrivateTestHome privateTestHome;
} // namespace
