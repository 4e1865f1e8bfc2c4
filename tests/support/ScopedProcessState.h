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

// Makes this process's writes past `bytes` into any file fail, as on a full
// disc: SIGXFSZ is ignored so that the write reports the failure instead of
// ending the process. Both are restored at the end of the scope.
struct ScopedFileSizeLimit
{
    explicit ScopedFileSizeLimit (rlim_t bytes)
    {
        previousHandler = std::signal (SIGXFSZ, SIG_IGN);
        applied = getrlimit (RLIMIT_FSIZE, &previous) == 0;
        if (applied)
        {
            rlimit limited = previous;
            limited.rlim_cur = bytes;
            applied = setrlimit (RLIMIT_FSIZE, &limited) == 0;
        }
    }
    ~ScopedFileSizeLimit()
    {
        if (applied)
            setrlimit (RLIMIT_FSIZE, &previous);
        std::signal (SIGXFSZ, previousHandler);
    }
    ScopedFileSizeLimit (const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator= (const ScopedFileSizeLimit&) = delete;

    rlimit previous {};
    void (*previousHandler) (int) = SIG_DFL;
    bool applied = false;
};

// Limits the address space of this process (and so of a program it starts
// meanwhile) to `bytes`; restored at the end of the scope.
struct ScopedAddressSpaceLimit
{
    explicit ScopedAddressSpaceLimit (rlim_t bytes)
    {
        applied = getrlimit (RLIMIT_AS, &previous) == 0;
        if (applied)
        {
            rlimit limited = previous;
            limited.rlim_cur = bytes;
            applied = setrlimit (RLIMIT_AS, &limited) == 0;
        }
    }
    ~ScopedAddressSpaceLimit()
    {
        if (applied)
            setrlimit (RLIMIT_AS, &previous);
    }
    ScopedAddressSpaceLimit (const ScopedAddressSpaceLimit&) = delete;
    ScopedAddressSpaceLimit& operator= (const ScopedAddressSpaceLimit&) = delete;

    rlimit previous {};
    bool applied = false;
};

} // namespace testsupport
