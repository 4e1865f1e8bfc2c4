// Counts the allocations the calling thread makes while a counter is running,
// so that tests and benchmarks can show a block path allocates nothing.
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
};
} // namespace testsupport
