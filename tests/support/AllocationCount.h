// Counts the allocations the calling thread makes while a counter is running,
// so that tests and benchmarks can show a block path allocates nothing.
// Linking this file replaces the global operator new and delete of the binary
// (with malloc and free), which is why it lives in the support library only.
#pragma once

namespace testsupport
{
class AllocationCount
{
public:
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
