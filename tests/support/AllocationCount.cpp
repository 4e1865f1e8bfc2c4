#include "AllocationCount.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local bool counting = false;
thread_local long allocations = 0;
thread_local std::size_t refusedSize = 0; // 0: none is refused
thread_local bool refused = false;

[[maybe_unused]] void* countedAllocation (std::size_t size)
{
    if (refusedSize != 0 && size == refusedSize)
    {
        refusedSize = 0;
        refused = true;
        throw std::bad_alloc();
    }
    if (counting)
        ++allocations;
    if (void* p = std::malloc (size > 0 ? size : 1))
        return p;
    throw std::bad_alloc();
}
} // namespace

namespace testsupport
{
AllocationCount::AllocationCount() { start(); }
AllocationCount::~AllocationCount() { stop(); }

void AllocationCount::start()
{
    allocations = 0;
    counting = true;
}

void AllocationCount::stop() { counting = false; }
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
void* operator new (std::size_t size) { return countedAllocation (size); }
void* operator new[] (std::size_t size) { return countedAllocation (size); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
#endif
