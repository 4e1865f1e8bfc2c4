#include "settings/PluginSettingsLock.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr int settingsLockRetryMs = 10;

juce::String describeErrno (int error)
{
    return juce::String::fromUTF8 (std::strerror (error));
}
} // namespace

PluginSettingsLock::PluginSettingsLock (const juce::File& lockFile) : file (lockFile)
{
}

PluginSettingsLock::~PluginSettingsLock()
{
    const std::lock_guard<std::mutex> guard (mutex);
    closeDescriptor();
}

bool PluginSettingsLock::enter (int timeoutMs)
{
    const std::lock_guard<std::mutex> guard (mutex);

    if (depth > 0)
    {
        ++depth;
        return true;
    }

    const auto deadline = juce::Time::getMillisecondCounterHiRes() + juce::jmax (0, timeoutMs);
    bool busy = false;

    // A folder being made or a file being replaced may come right a moment
    // later, so every kind of failure is tried again until the time is up.
    for (;;)
    {
        problem = tryOnce (busy);

        if (problem.isEmpty())
        {
            depth = 1;
            return true;
        }

        if (juce::Time::getMillisecondCounterHiRes() >= deadline)
            break;

        juce::Thread::sleep (settingsLockRetryMs);
    }

    closeDescriptor();

    if (busy)
        problem = "it is held elsewhere and was not released within " + juce::String (juce::jmax (0, timeoutMs)) + " ms";

    return false;
}

void PluginSettingsLock::exit()
{
    const std::lock_guard<std::mutex> guard (mutex);
    jassert (depth > 0);

    if (depth > 0 && --depth == 0)
        closeDescriptor(); // closing the only descriptor of this open file releases the flock
}

juce::String PluginSettingsLock::getProblem() const
{
    const std::lock_guard<std::mutex> guard (mutex);
    return problem;
}

juce::String PluginSettingsLock::tryOnce (bool& busy)
{
    busy = false;

    if (descriptor < 0)
    {
        const auto folder = file.getParentDirectory();

        if (! folder.isDirectory())
            if (const auto made = folder.createDirectory(); made.failed())
                return "its folder cannot be made: " + made.getErrorMessage();

        // Non-blocking, so that a FIFO or device put at the path cannot hold the
        // open; never through a link, so the lock is this file and no other.
        const int fd = ::open (file.getFullPathName().toRawUTF8(),
                               O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);

        if (fd < 0)
            return "it cannot be opened: " + describeErrno (errno);

        struct stat status {};

        if (::fstat (fd, &status) != 0 || ! S_ISREG (status.st_mode))
        {
            ::close (fd);
            return "it is not a plain file";
        }

        descriptor = fd;
    }

    for (;;)
    {
        if (::flock (descriptor, LOCK_EX | LOCK_NB) == 0)
            return {};

        const int error = errno;

        if (error == EINTR)
            continue;

        if (error == EWOULDBLOCK)
        {
            busy = true;
            return "it is held elsewhere";
        }

        closeDescriptor();
        return "it cannot be locked: " + describeErrno (error);
    }
}

void PluginSettingsLock::closeDescriptor()
{
    if (descriptor >= 0)
    {
        ::close (descriptor);
        descriptor = -1;
    }
}
