#include "AllocationCount.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local bool counting = false;
thread_local long allocations = 0;

[[maybe_unused]] void* countedAllocation (std::size_t size)
{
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
} // namespace testsupport

#if ORLEK_ALLOCATION_COUNT
void* operator new (std::size_t size) { return countedAllocation (size); }
void* operator new[] (std::size_t size) { return countedAllocation (size); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
#endif
