/*
 * Stands in front of the C library's two blocking lock functions, so that a lock call passes
 * through noteLock before the real lock is taken. While a counter runs on the calling thread,
 * noteLock counts the calls that come from outside this program's image and keeps a raw stack for
 * each. Turning addresses into names is left to whoseLocks, which runs nm on the files it meets in
 * those stacks. The flag, count and stacks belong to the thread and not to the LockCount object,
 * so a new counter on the same thread starts the earlier one's figures afresh.
 */
#include "LockCount.h"

#include "ChildProcess.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <dlfcn.h>
#include <execinfo.h>
#include <map>
#include <memory>
#include <pthread.h>
#include <sstream>

#if ORLEK_ALLOCATION_COUNT
// The C library's own entries under their second names, which nothing else
// takes the place of.
extern "C" int orlekRealMutexLock (pthread_mutex_t*);
extern "C" int orlekRealRwlockWrlock (pthread_rwlock_t*);
// Bound to the C library's versioned symbol: calling pthread_mutex_lock by its plain name would
// come back to the replacement below and recurse without end.
__asm__ (".symver orlekRealMutexLock, __pthread_mutex_lock@GLIBC_2.2.5");
__asm__ (".symver orlekRealRwlockWrlock, __pthread_rwlock_wrlock@GLIBC_2.2.5");
#endif

namespace
{
constexpr int maximumFrames = 32;
// Locks past this number are still counted but leave no stack, so whoseLocks may return fewer
// entries than count().
constexpr std::size_t maximumStacks = 1024;

struct Stack
{
    int frames = 0;
    std::array<void*, maximumFrames> addresses {};
};

[[maybe_unused]] thread_local bool counting = false;
thread_local long locks = 0;
thread_local std::array<Stack, maximumStacks>* stacks = nullptr;

// Whether the code at an address belongs to this program's own image.
[[maybe_unused]] bool inThisProgram (const void* address)
{
    // This function's own address identifies the program's image. If the lookup fails the base
    // stays null, and every caller then passes for foreign code.
    static const void* const programBase = []
    {
        Dl_info self {};
        return dladdr (reinterpret_cast<const void*> (&inThisProgram), &self) != 0 ? self.dli_fbase : nullptr;
    }();
    Dl_info info {};
    return programBase != nullptr && dladdr (address, &info) != 0 && info.dli_fbase == programBase;
}

[[maybe_unused]] void noteLock (const void* caller)
{
    if (! counting)
        return;
    // dladdr and backtrace may lock and so re-enter here; with the flag down, those calls return
    // at once and are not counted.
    counting = false; // what follows may lock
    if (! inThisProgram (caller))
    {
        // The count before the increment is the slot: the first lock goes to slot 0, and lock 1025
        // finds no room.
        if (stacks != nullptr && static_cast<std::size_t> (locks) < maximumStacks)
        {
            auto& stack = (*stacks)[static_cast<std::size_t> (locks)];
            stack.frames = backtrace (stack.addresses.data(), maximumFrames);
        }
        ++locks;
    }
    counting = true;
}

// A loaded file's functions by their offset in it.
using Symbols = std::map<std::uintptr_t, std::string>;

// A file that nm cannot read is cached with an empty table, so it is not tried again. The returned
// reference stays valid because later insertions do not move a std::map's elements.
const Symbols& symbolsOf (const std::string& file)
{
    static std::map<std::string, Symbols> cache;
    if (const auto found = cache.find (file); found != cache.end())
        return found->second;

    Symbols symbols;
    ChildProcess nm;
    if (nm.start ({ ChildProcess::findProgram ("nm"), "-C", "--defined-only", file }) && nm.wait (120.0) == 0)
    {
        std::istringstream lines (nm.output());
        std::string line;
        while (std::getline (lines, line))
        {
            // "address type name"
            const auto firstSpace = line.find (' ');
            // In "0000000000001139 T foo" the first space is at 16, the type at 17, and the name
            // starts at 19.
            if (firstSpace == std::string::npos || firstSpace + 3 > line.size())
                continue;
            const char type = line[firstSpace + 1];
            // Only functions are kept: t and T are local and global code, w and W weak symbols,
            // such as inline functions and template instances.
            if (type != 't' && type != 'T' && type != 'W' && type != 'w')
                continue;
            symbols[std::stoull (line.substr (0, firstSpace), nullptr, 16)] = line.substr (firstSpace + 3);
        }
    }
    return cache.emplace (file, std::move (symbols)).first->second;
}

bool startsWith (const std::string& text, const char* prefix) { return text.rfind (prefix, 0) == 0; }

// A function's qualified name without a thunk's words or a template's return
// type: "void juce::X::f<float>(int)" is "juce::X::f<float>(int)".
std::string qualifiedName (std::string name)
{
    for (const char* thunk : { "non-virtual thunk to ", "virtual thunk to " })
        if (startsWith (name, thunk))
            name.erase (0, std::string (thunk).size());

    // Spaces inside template arguments do not count: in "std::map<int, long> ns::g()" only the
    // space at 19 lies at depth 0, which leaves "ns::g()".
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < name.size() && name[i] != '('; ++i)
    {
        if (name[i] == '<')
            ++depth;
        else if (name[i] == '>')
            --depth;
        else if (name[i] == ' ' && depth == 0)
            start = i + 1;
    }
    return name.substr (start);
}
} // namespace

#if ORLEK_ALLOCATION_COUNT
// The return address must be read here, where it still points into the code that asked for the
// lock; inside noteLock it would point at this function.
extern "C" int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    noteLock (__builtin_return_address (0));
    return orlekRealMutexLock (mutex);
}

extern "C" int pthread_rwlock_wrlock (pthread_rwlock_t* lock)
{
    noteLock (__builtin_return_address (0));
    return orlekRealRwlockWrlock (lock);
}
#endif

namespace testsupport
{
LockCount::LockCount()
{
    // On the heap: every thread of the program, the plug-in's too, carries
    // this file's thread-local storage in its stack's space.
    static thread_local std::unique_ptr<std::array<Stack, maximumStacks>> storage;
    if (storage == nullptr)
        storage = std::make_unique<std::array<Stack, maximumStacks>>();
    stacks = storage.get();
    // The first stack walk loads the unwinder: not while counting.
    std::array<void*, 4> warm {};
    backtrace (warm.data(), static_cast<int> (warm.size()));
    locks = 0;
    // Raised last, so that locks taken by the allocation and the warm-up walk above stay out of
    // the count.
    counting = true;
}

LockCount::~LockCount() { stop(); }
void LockCount::stop() { counting = false; }
long LockCount::count() const { return locks; }

std::vector<std::string> LockCount::whoseLocks (const std::vector<std::string>& frameworkOwners) const
{
    std::vector<std::string> owners;
    const auto kept = std::min (static_cast<std::size_t> (locks), maximumStacks);
    for (std::size_t k = 0; k < kept; ++k)
    {
        const auto& stack = (*stacks)[k];
        std::string owner;
        // Frame 0 is noteLock, frame 1 the lock function.
        for (int f = 2; f < stack.frames; ++f)
        {
            // A return address: the call is just before it.
            const auto* address = static_cast<const char*> (stack.addresses[static_cast<std::size_t> (f)]) - 1;
            Dl_info info {};
            if (dladdr (address, &info) == 0 || info.dli_fname == nullptr || inThisProgram (address))
                break;
            const auto& symbols = symbolsOf (info.dli_fname);
            const auto offset = static_cast<std::uintptr_t> (address - static_cast<const char*> (info.dli_fbase));
            // With functions at 0x1000 and 0x1200, offset 0x1150 finds 0x1200, and one step back
            // gives the function at 0x1000 that holds it.
            auto found = symbols.upper_bound (offset);
            if (found == symbols.begin())
                break;
            const std::string name = qualifiedName ((--found)->second);
            // Tested before the skip below, which would otherwise pass over a given "juce::"
            // function as plain framework code.
            if (std::any_of (frameworkOwners.begin(), frameworkOwners.end(),
                             [&] (const std::string& frameworkOwner) { return startsWith (name, frameworkOwner.c_str()); }))
                break;
            if (startsWith (name, "juce::") || startsWith (name, "std::") || startsWith (name, "__") || name.empty())
                continue;
            owner = name;
            break;
        }
        // Pushed even when empty, so that entry k stays the k-th counted lock.
        owners.push_back (owner);
    }
    return owners;
}
} // namespace testsupport
