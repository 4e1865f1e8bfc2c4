#pragma once

#include <algorithm>
#include <csignal>
#include <cstdio>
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

// SIGXFSZ ignored for the scope.
struct ScopedIgnoredFileSizeSignal
{
    ScopedIgnoredFileSizeSignal() : previousHandler (std::signal (SIGXFSZ, SIG_IGN)) {}
    ~ScopedIgnoredFileSizeSignal() { std::signal (SIGXFSZ, previousHandler); }
    ScopedIgnoredFileSizeSignal (const ScopedIgnoredFileSizeSignal&) = delete;
    ScopedIgnoredFileSizeSignal& operator= (const ScopedIgnoredFileSizeSignal&) = delete;

    void (*previousHandler) (int) = SIG_DFL;
};

// Makes this process's writes past `bytes` into any file fail, as on a full
// disc: SIGXFSZ is ignored so that the write reports the failure instead of
// ending the process. Both are restored at the end of the scope; the signal
// is ignored before the limit is lowered, and until it is restored.
struct ScopedFileSizeLimit : ScopedIgnoredFileSizeSignal, ScopedResourceLimit
{
    explicit ScopedFileSizeLimit (rlim_t bytes) : ScopedResourceLimit (RLIMIT_FSIZE, bytes) {}
};

// Limits the address space of this process (and of a program it starts meanwhile) to `bytes`.
struct ScopedAddressSpaceLimit : ScopedResourceLimit
{
    explicit ScopedAddressSpaceLimit (rlim_t bytes) : ScopedResourceLimit (RLIMIT_AS, bytes) {}
};

// Lets this process map at most `bytes` more than it has mapped now, so that
// a larger allocation fails (std::bad_alloc) instead of taking the machine's
// memory. Restored at the end of the scope.
struct ScopedAddressSpaceHeadroom
{
    explicit ScopedAddressSpaceHeadroom (rlim_t bytes)
    {
        rlim_t mapped = 0;
        if (std::FILE* status = std::fopen ("/proc/self/status", "r"))
        {
            char line[256];
            unsigned long long kib = 0;
            while (std::fgets (line, sizeof (line), status) != nullptr)
                if (std::sscanf (line, "VmSize: %llu kB", &kib) == 1)
                    mapped = (rlim_t) kib * 1024;
            std::fclose (status);
        }
        applied = mapped > 0 && getrlimit (RLIMIT_AS, &previous) == 0;
        if (applied)
        {
            rlimit limited = previous;
            limited.rlim_cur = std::min (previous.rlim_max, mapped + bytes);
            applied = setrlimit (RLIMIT_AS, &limited) == 0;
        }
    }
    ~ScopedAddressSpaceHeadroom()
    {
        if (applied)
            setrlimit (RLIMIT_AS, &previous);
    }
    ScopedAddressSpaceHeadroom (const ScopedAddressSpaceHeadroom&) = delete;
    ScopedAddressSpaceHeadroom& operator= (const ScopedAddressSpaceHeadroom&) = delete;

    rlimit previous {};
    bool applied = false;
};

} // namespace testsupport
