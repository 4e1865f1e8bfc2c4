#include "PluginTests/PluginTestCrashHandler.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

std::atomic<PluginTestCrashHandler*> PluginTestCrashHandler::s_handlerInstance { nullptr };

namespace
{
// Constant-initialised, so reading it inside the signal handler runs no
// initialisation code and allocates nothing.
thread_local PluginTestCrashHandler::CrashContext tlsCrashContext {};

// Formatted copy into a fixed buffer, cut to its size less one; a failed copy
// leaves the buffer empty. Returns the length kept.
std::size_t copyInto (char* buffer, std::size_t size, const std::string& text)
{
    const int written = std::snprintf (buffer, size, "%s", text.c_str());

    if (written < 0)
    {
        buffer[0] = '\0';
        return 0;
    }

    return std::min (static_cast<std::size_t> (written), size - 1);
}

// Only async-signal-safe calls from here on.
bool writeAll (int fd, const char* data, std::size_t length) noexcept
{
    while (length > 0)
    {
        const ssize_t written = ::write (fd, data, length);

        if (written < 0)
        {
            if (errno == EINTR)
                continue;

            return false;
        }

        data += written;
        length -= static_cast<std::size_t> (written);
    }

    return true;
}

void writeFile (const char* path, int flags, const char* data, std::size_t length) noexcept
{
    const int fd = ::open (path, flags | O_WRONLY | O_CREAT | O_CLOEXEC, 0644);

    if (fd < 0)
        return;

    writeAll (fd, data, length);
    ::close (fd);
}
} // namespace

PluginTestCrashHandler::PluginTestCrashHandler()
{
    junitPath[0] = '\0';
    logPath[0] = '\0';
    s_handlerInstance.store (this);
}

PluginTestCrashHandler::~PluginTestCrashHandler()
{
    PluginTestCrashHandler* self = this;
    s_handlerInstance.compare_exchange_strong (self, nullptr);
}

void PluginTestCrashHandler::setPaths (const std::string& newJunitPath, const std::string& newLogPath)
{
    copyInto (junitPath, sizeof (junitPath), newJunitPath);
    copyInto (logPath, sizeof (logPath), newLogPath);
}

void PluginTestCrashHandler::installSignalHandlers()
{
    bool expected = false;

    if (! installed.compare_exchange_strong (expected, true))
        return;

    struct sigaction action {};
    action.sa_sigaction = &PluginTestCrashHandler::handlePluginTestCrash;
    sigemptyset (&action.sa_mask);
    // No SA_RESETHAND: the action would turn back to the default process-wide
    // on the first delivery, and a second thread faulting at that moment would
    // end the process before the report is written. The handler restores the
    // default itself before it raises the signal again.
    action.sa_flags = SA_SIGINFO;

    for (const int signalNumber : { SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV })
        sigaction (signalNumber, &action, nullptr);
}

PluginTestCrashHandler::CrashContext& PluginTestCrashHandler::getActiveCrashContext() noexcept
{
    return tlsCrashContext;
}

void PluginTestCrashHandler::arm (const std::string& crashLine, const std::string& crashJunitXml)
{
    auto& context = getActiveCrashContext();
    context.armed = false;
    context.crashLineLength = copyInto (context.crashLine, sizeof (context.crashLine), crashLine);
    context.crashJunitXmlLength = copyInto (context.crashJunitXml, sizeof (context.crashJunitXml), crashJunitXml);
    context.armed = true;
}

void PluginTestCrashHandler::disarm() noexcept
{
    auto& context = getActiveCrashContext();
    context.armed = false;
    context.crashLineLength = 0;
    context.crashJunitXmlLength = 0;
    context.crashJunitXml[0] = '\0';
}

void PluginTestCrashHandler::writeProgressMessage (const std::string& line)
{
    const std::lock_guard<std::mutex> lock (progressMutex);

    if (logPath[0] != '\0')
    {
        if (auto* file = std::fopen (logPath, "ab"))
        {
            const bool written = std::fwrite (line.data(), 1, line.size(), file) == line.size();
            const bool closed = std::fclose (file) == 0;

            if (written && closed)
                return;
        }
    }

    std::fwrite (line.data(), 1, line.size(), stdout);
    std::fflush (stdout);
}

void PluginTestCrashHandler::handlePluginTestCrash (int signalNumber, siginfo_t*, void*)
{
    auto* handler = s_handlerInstance.load();
    // Only the first signal claims the report; once written it stays written,
    // so a later signal neither writes nor waits.
    int previous = reportNone;

    if (handler != nullptr && handler->handled.compare_exchange_strong (previous, reportWriting))
    {
        const auto& context = getActiveCrashContext();
        const bool attributed = context.armed && context.crashLineLength != 0;
        const char* line = attributed ? context.crashLine : unattributedCrashLine;
        const std::size_t lineLength = attributed ? context.crashLineLength : std::strlen (unattributedCrashLine);

        if (handler->logPath[0] != '\0')
            writeFile (handler->logPath, O_APPEND, line, lineLength);
        else if (! writeAll (STDOUT_FILENO, line, lineLength))
            writeAll (STDERR_FILENO, line, lineLength);

        if (context.armed && context.crashJunitXmlLength != 0 && handler->junitPath[0] != '\0')
            writeFile (handler->junitPath, O_TRUNC, context.crashJunitXml, context.crashJunitXmlLength);

        handler->handled.store (reportWritten);
    }
    else if (handler != nullptr && previous == reportWriting)
    {
        // Another thread is writing the report: ending the process now would
        // cut it short, so wait for it (briefly, and without a lock).
        const timespec pause { 0, 1000000 };

        for (int i = 0; i < 2000 && handler->handled.load() == reportWriting; ++i)
            nanosleep (&pause, nullptr);
    }

    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset (&defaultAction.sa_mask);
    sigaction (signalNumber, &defaultAction, nullptr);
    raise (signalNumber);
}
