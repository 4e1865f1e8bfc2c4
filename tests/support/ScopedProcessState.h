#pragma once

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>

#include <sys/resource.h>

namespace testsupport
{

// Sets an environment variable for the scope; a program started meanwhile
// inherits it, and the old value (or its absence) comes back afterwards.
struct ScopedEnvironment
{
    ScopedEnvironment (const char* n, const std::string& value) : name (n)
    {
        if (const char* old = std::getenv (n))
            saved = old;
        setenv (n, value.c_str(), 1);
    }
    ~ScopedEnvironment()
    {
        if (saved)
            setenv (name, saved->c_str(), 1);
        else
            unsetenv (name);
    }
    ScopedEnvironment (const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator= (const ScopedEnvironment&) = delete;

    const char* name;
    std::optional<std::string> saved;
};

// Lowers one of this process's resource limits (and so a program's it starts
// meanwhile) to `value`; restored at the end of the scope.
struct ScopedResourceLimit
{
    ScopedResourceLimit (int resourceToUse, rlim_t value) : resource (resourceToUse)
    {
        applied = getrlimit (resource, &previous) == 0;
        if (applied)
        {
            rlimit limited = previous;
            limited.rlim_cur = value;
            applied = setrlimit (resource, &limited) == 0;
        }
    }
    ~ScopedResourceLimit()
    {
        if (applied)
            setrlimit (resource, &previous);
    }
    ScopedResourceLimit (const ScopedResourceLimit&) = delete;
    ScopedResourceLimit& operator= (const ScopedResourceLimit&) = delete;

    int resource;
    rlimit previous {};
    bool applied = false;
};

// Makes this process's writes past `bytes` into any file fail, as on a full
// disc: SIGXFSZ is ignored so that the write reports the failure instead of
// ending the process. Both are restored at the end of the scope.
// SIGXFSZ ignored for the scope.
struct ScopedIgnoredFileSizeSignal
{
    ScopedIgnoredFileSizeSignal() : previousHandler (std::signal (SIGXFSZ, SIG_IGN)) {}
    ~ScopedIgnoredFileSizeSignal() { std::signal (SIGXFSZ, previousHandler); }
    ScopedIgnoredFileSizeSignal (const ScopedIgnoredFileSizeSignal&) = delete;
    ScopedIgnoredFileSizeSignal& operator= (const ScopedIgnoredFileSizeSignal&) = delete;

    void (*previousHandler) (int) = SIG_DFL;
};

// The signal is ignored before the limit is lowered, and until it is restored.
struct ScopedFileSizeLimit : ScopedIgnoredFileSizeSignal, ScopedResourceLimit
{
    explicit ScopedFileSizeLimit (rlim_t bytes) : ScopedResourceLimit (RLIMIT_FSIZE, bytes) {}
};

// Limits the address space of this process (and of a program it starts meanwhile) to `bytes`.
struct ScopedAddressSpaceLimit : ScopedResourceLimit
{
    explicit ScopedAddressSpaceLimit (rlim_t bytes) : ScopedResourceLimit (RLIMIT_AS, bytes) {}
};

} // namespace testsupport
