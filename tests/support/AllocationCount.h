// Counts the allocations the calling thread makes while a counter is running,
// so that tests and benchmarks can show a block path allocates nothing; and
// makes one chosen allocation fail, so that a test can see a constructor's
// step throw std::bad_alloc as it would when memory runs out.
// Linking this file replaces the global operator new and delete of the binary
// (with malloc and free), which is why it lives in the support library only.
// A ThreadSanitizer build keeps the sanitiser's own operator new: there nothing
// is counted, and the tests that count skip with unavailableReason.
#pragma once

#if defined(__SANITIZE_THREAD__)
 #define ORLEK_ALLOCATION_COUNT 0
#elif defined(__has_feature)
 #if __has_feature(thread_sanitizer)
  #define ORLEK_ALLOCATION_COUNT 0
 #endif
#endif
#ifndef ORLEK_ALLOCATION_COUNT
 #define ORLEK_ALLOCATION_COUNT 1
#endif

#include <cstddef>

namespace testsupport
{
class AllocationCount
{
public:
    static constexpr bool available = ORLEK_ALLOCATION_COUNT != 0;
    static constexpr const char* unavailableReason =
        "allocations are not counted under ThreadSanitizer, whose runtime owns operator new";

    // Starts counting at zero.
    AllocationCount();
    ~AllocationCount();

    AllocationCount (const AllocationCount&) = delete;
    AllocationCount& operator= (const AllocationCount&) = delete;

    void start();
    void stop();
    long count() const;

    // From here on, allocations that this program's own code makes directly
    // are not counted, only those of code loaded beside it (a plug-in a test
    // hosts, and the libraries it calls): a host's own first-block set-up is
    // the host's, not the plug-in's.
    void countOnlyLoadedCode();
};

// While alive, the calling thread's next allocation of exactly size bytes
// throws std::bad_alloc, once; the size of the object a step makes picks the
// step. Unavailable where allocations are not counted (see above).
class AllocationFailure
{
public:
    explicit AllocationFailure (std::size_t size);
    ~AllocationFailure();

    AllocationFailure (const AllocationFailure&) = delete;
    AllocationFailure& operator= (const AllocationFailure&) = delete;

    // Whether the allocation was refused.
    bool happened() const;
};
} // namespace testsupport
