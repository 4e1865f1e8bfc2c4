/*
 * Launches the application with posix_spawnp inside a throw-away folder tree and watches it from
 * outside. start() builds the argument vector and an environment whose per-user folders point into
 * that tree, and sends output to files there; finish() polls for the end, kills at the deadline
 * and reads those files back. The process id links everything: it is positive only between a
 * successful start() and the finish() that collects the child, and signals, waiting and the window
 * search depend on it. Windows are found over a separate X connection by title, owner id and
 * visibility.
 */
#include "StandaloneProcess.h"
#include "TestTimeScale.h"

#include "XlibHeaders.h"

#include <chrono>
#include <fcntl.h>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace
{
// The sanitiser step's virtual display has no shared-memory extension, and the
// X library says so on the program's error output when the program asks for
// it. That line is the display's, not the program's: the tests that read the
// program's errors do not see it.
std::string withoutDisplayNotices (const std::string& text)
{
    // Only the start of the line is compared, because the display's name follows it and differs
    // between runs.
    static const std::string notice = "Xlib:  extension \"MIT-SHM\" missing on display";
    std::string kept;
    size_t start = 0;
    while (start < text.size())
    {
        const size_t end = text.find ('\n', start);
        // The newline belongs to its line, so a dropped line leaves no blank one. For "ab\ncd" the
        // first pass takes 0 to 3 and the second, finding no newline, 3 to 5.
        const size_t next = end == std::string::npos ? text.size() : end + 1;
        if (text.compare (start, notice.size(), notice) != 0)
            kept.append (text, start, next - start);
        start = next;
    }
    return kept;
}

// A property of the window as bytes; empty when it has none.
std::string windowProperty (Display* display, Window window, const char* propertyName)
{
    const Atom property = XInternAtom (display, propertyName, False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    std::string bytes;

    // The length counts 32-bit units, so at most 4096 bytes come back, ample for a title or a
    // process id.
    if (XGetWindowProperty (display, window, property, 0, 1024, False, AnyPropertyType, &type, &format, &count, &remaining, &data) == xRequestSucceeded
        && data != nullptr)
    {
        // 32-bit items come as longs.
        const auto itemSize = format == 32 ? sizeof (long) : static_cast<size_t> (format / 8);
        // A process id is one 32-bit item, so on a 64-bit system it gives 1 * 8 = 8 bytes, the
        // sizeof (long) that isShownWindowOf() expects.
        bytes.assign (reinterpret_cast<const char*> (data), count * itemSize);
        XFree (data);
    }

    return bytes;
}

// A shown window with this title (WM_NAME, which JUCE sets as UTF-8 text, so
// XFetchName cannot read it) that belongs to the process (_NET_WM_PID).
bool isShownWindowOf (Display* display, Window window, const char* title, pid_t pid)
{
    if (windowProperty (display, window, "WM_NAME") != title)
        return false;

    const auto owner = windowProperty (display, window, "_NET_WM_PID");
    // The size is tested before the cast, so a window without the property, which gives an empty
    // string, is never read as a number.
    if (owner.size() != sizeof (long) || *reinterpret_cast<const long*> (owner.data()) != static_cast<long> (pid))
        return false;

    XWindowAttributes attributes {};
    // IsViewable needs the window and all its ancestors to be mapped, so a window that exists but
    // is still hidden does not count.
    return XGetWindowAttributes (display, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

// Searches depth first and stops at the first match. The root is depth 0 and windows down to depth
// 4 are tested, which leaves room for frames that a window manager puts around the application's
// window.
Window findWindow (Display* display, Window window, const char* title, pid_t pid, int depth)
{
    if (isShownWindowOf (display, window, title, pid))
        return window;

    Window rootWindow = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    Window found = 0;

    if (depth < 4 && XQueryTree (display, window, &rootWindow, &parent, &children, &count) != 0)
    {
        for (unsigned int i = 0; i < count && found == 0; ++i)
            found = findWindow (display, children[i], title, pid, depth + 1);
        // Xlib allocates the child list for the caller, so it is released at every level, whether
        // or not a match was found.
        if (children != nullptr)
            XFree (children);
    }

    return found;
}
} // namespace

StandaloneProcess::StandaloneProcess()
{
    // The process id keeps tests that CTest runs side by side out of each
    // other's folders: a free name alone can be picked by two of them at once.
    root = juce::File::getSpecialLocation (juce::File::tempDirectory)
               .getNonexistentChildFile ("orlek-app-test-" + juce::String ((int) getpid()), "", false);
    home = root.getChildFile ("home");
    workingDirectory = root.getChildFile ("work");
    // Creating this also creates root above it, into which start() later puts the output files.
    home.createDirectory();
    workingDirectory.createDirectory();
}

StandaloneProcess::~StandaloneProcess()
{
    // A child still running is ended first, so that it no longer writes into the folders being
    // removed.
    if (pid > 0)
        finish (true, 10.0);
    // Whatever a case made there goes: the framework's own deletion passes
    // over device nodes and FIFOs, and would leave the folder behind.
    std::error_code ignored;
    // The overload with an error code does not throw when removal fails, which matters inside a
    // destructor.
    std::filesystem::remove_all (root.getFullPathName().toStdString(), ignored);
}

juce::File StandaloneProcess::getSettingsFile() const
{
    // The path lies under the folder that start() passes on as XDG_CONFIG_HOME, so a test can
    // write settings here before the start.
    return home.getChildFile (".config/Orlek Gainwright/Orlek Gainwright.settings");
}

void StandaloneProcess::start (const std::vector<std::string>& arguments)
{
    // With a launcher set, its program becomes argv[0] and the application's path is just one of
    // its arguments.
    std::vector<std::string> argumentStrings (launcher);
    argumentStrings.push_back (ORLEK_APP_PATH);
    argumentStrings.insert (argumentStrings.end(), arguments.begin(), arguments.end());

    // The caller's environment with every per-user folder inside the test's home.
    const auto homePath = home.getFullPathName().toStdString();
    const std::pair<const char*, std::string> overrides[] = {
        { "HOME", homePath },
        { "XDG_CONFIG_HOME", homePath + "/.config" },
        { "XDG_DATA_HOME", homePath + "/.local/share" },
        { "XDG_CACHE_HOME", homePath + "/.cache" },
        { "XDG_STATE_HOME", homePath + "/.local/state" },
    };

    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry)
    {
        const std::string text (*entry);
        bool replaced = false;
        // The "=" makes the whole name match: "HOME=/x" is replaced, while "HOMEPAGE=/x" is kept.
        for (const auto& [name, value] : overrides)
            replaced = replaced || text.rfind (std::string (name) + "=", 0) == 0;
        if (! replaced)
            environment.push_back (text);
    }
    for (const auto& [name, value] : overrides)
        environment.push_back (std::string (name) + "=" + value);

    // These hold pointers into the strings above, so both string vectors must be complete by now
    // and stay unchanged until the spawn. Each list ends with a null pointer, as exec requires.
    std::vector<char*> argv, envp;
    for (auto& a : argumentStrings)
        argv.push_back (a.data());
    argv.push_back (nullptr);
    for (auto& e : environment)
        envp.push_back (e.data());
    envp.push_back (nullptr);

    const auto outPath = root.getChildFile ("stdout").getFullPathName().toStdString();
    const auto errPath = root.getChildFile ("stderr").getFullPathName().toStdString();
    const auto workPath = workingDirectory.getFullPathName().toStdString();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    // O_TRUNC empties the file, so a second start() on the same object does not show the output of
    // the first.
    posix_spawn_file_actions_addopen (&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen (&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np (&actions, workPath.c_str());

    // After a failed spawn the id is -1, so finish() returns an empty result with exit code -1
    // instead of waiting.
    if (posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;

    posix_spawn_file_actions_destroy (&actions);
}

namespace
{
double scaled (double timeoutSeconds)
{
    return timeoutSeconds * testTimeScale();
}
} // namespace

bool StandaloneProcess::signal (int signalNumber) const
{
    // The id must be positive, because kill() with -1 would signal every process the user may
    // reach.
    return pid > 0 && kill (pid, signalNumber) == 0;
}

StandaloneProcess::Result StandaloneProcess::finish (bool terminate, double timeoutSeconds)
{
    Result result;
    if (pid <= 0)
        return result;

    if (terminate)
        kill (pid, SIGTERM);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double> (scaled (timeoutSeconds));
    int status = 0;

    for (;;)
    {
        // WNOHANG returns at once while the child runs, which lets the loop watch the deadline
        // between naps of 10 ms.
        if (waitpid (pid, &status, WNOHANG) == pid)
        {
            result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
            break;
        }

        if (std::chrono::steady_clock::now() > deadline)
        {
            kill (pid, SIGKILL);
            // The killed child is still collected, so no zombie remains; exitCode keeps its
            // initial -1.
            waitpid (pid, &status, 0);
            break;
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    // Once collected, the id may be reused by the system. Resetting it makes a later finish() or
    // the destructor do nothing.
    pid = -1;
    result.out = root.getChildFile ("stdout").loadFileAsString().toStdString();
    result.err = withoutDisplayNotices (root.getChildFile ("stderr").loadFileAsString().toStdString());
    return result;
}

StandaloneProcess::Result StandaloneProcess::run (const std::vector<std::string>& arguments, double timeoutSeconds)
{
    start (arguments);
    return finish (false, timeoutSeconds);
}

bool StandaloneProcess::waitForWindow (const char* title, double timeoutSeconds) const
{
    return findShownWindow (title, timeoutSeconds) != 0;
}

unsigned long StandaloneProcess::findShownWindow (const char* title, double timeoutSeconds) const
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return 0;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double> (scaled (timeoutSeconds));
    Window found = 0;

    while (found == 0 && std::chrono::steady_clock::now() < deadline)
    {
        // The whole tree is walked again on each pass, since the window may appear at any moment.
        // Without a started process the search runs to the deadline and gives 0.
        found = pid > 0 ? findWindow (display, DefaultRootWindow (display), title, pid, 0) : 0;
        if (found == 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    XCloseDisplay (display);
    return found;
}
