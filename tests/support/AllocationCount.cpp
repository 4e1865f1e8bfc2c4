/*
 * Routes operator new and the engine's page mappings through the same two steps when counting is
 * built in: a request whose size matches the armed one is refused, and others are counted while
 * counting is on. The test classes only set the thread-local state that these functions read, so
 * each thread counts and refuses for itself. Counters on one thread share that state, so starting
 * a second one resets the first.
 */
#include "AllocationCount.h"

#include "core/PluginPageMemory.h"

#include <cstdlib>
#include <dlfcn.h>
#include <new>

namespace
{
thread_local bool counting = false;
thread_local long allocations = 0;
thread_local std::size_t refusedSize = 0; // 0: none is refused
thread_local bool refused = false;
thread_local bool onlyLoadedCode = false;

// Whether the code at an address belongs to this program's own image.
bool inThisProgram (const void* address)
{
    // Looked up once, from this function's own address. If the lookup fails it stays null, and
    // every caller is then taken for loaded code.
    static const void* const programBase = []
    {
        Dl_info self {};
        return dladdr (reinterpret_cast<const void*> (&inThisProgram), &self) != 0 ? self.dli_fbase : nullptr;
    }();
    Dl_info info {};
    return programBase != nullptr && dladdr (address, &info) != 0 && info.dli_fbase == programBase;
}

// caller: the return address of operator new, the code that allocates.
[[maybe_unused]] void* countedAllocation (std::size_t size, const void* caller)
{
    if (refusedSize != 0 && size == refusedSize)
    {
        // Disarmed before the throw, so that a later request of the same size goes through.
        refusedSize = 0;
        refused = true;
        throw std::bad_alloc();
    }
    if (counting && ! (onlyLoadedCode && inThisProgram (caller)))
        ++allocations;
    // malloc(0) may return null, which would look like exhausted memory here.
    if (void* p = std::malloc (size > 0 ? size : 1))
        return p;
    throw std::bad_alloc();
}
// The engine's large blocks are mapped pages, not operator new: counted and
// refused alike.
[[maybe_unused]] void countedMapping (std::size_t size)
{
    if (refusedSize != 0 && size == refusedSize)
    {
        refusedSize = 0;
        refused = true;
        throw std::bad_alloc();
    }
    if (counting && ! (onlyLoadedCode && inThisProgram (__builtin_return_address (0))))
        ++allocations;
}

#if ORLEK_ALLOCATION_COUNT
// The comma expression installs the observer during static initialisation; the bool only gives it
// a place to run.
[[maybe_unused]] const bool mappingsCounted = (PluginPageMemory::mapObserver = &countedMapping, true);
#endif
} // namespace

namespace testsupport
{
AllocationCount::AllocationCount() { start(); }
AllocationCount::~AllocationCount() { stop(); }

void AllocationCount::start()
{
    allocations = 0;
    // Clears the filter as well, so countOnlyLoadedCode() has to follow start(), and follow it
    // again after a restart.
    onlyLoadedCode = false;
    counting = true;
}

void AllocationCount::stop()
{
    counting = false;
    onlyLoadedCode = false;
}

void AllocationCount::countOnlyLoadedCode() { onlyLoadedCode = true; }
long AllocationCount::count() const { return allocations; }

AllocationFailure::AllocationFailure (std::size_t size)
{
    refusedSize = size;
    refused = false;
}

AllocationFailure::~AllocationFailure() { refusedSize = 0; }
bool AllocationFailure::happened() const { return refused; }
} // namespace testsupport

#if ORLEK_ALLOCATION_COUNT
// The return address is taken here because one taken further in could point into this operator,
// and the filter would then treat every allocation as the program's own.
void* operator new (std::size_t size) { return countedAllocation (size, __builtin_return_address (0)); }
void* operator new[] (std::size_t size) { return countedAllocation (size, __builtin_return_address (0)); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
#endif
