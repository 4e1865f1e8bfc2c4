// Counts the blocking lock acquisitions (pthread mutexes, exclusive
// read-write locks) that the calling thread makes while a counter runs, in the
// code of a plug-in the test hosts: each one is a point where the thread may
// wait for another. Tries that may fail (try_lock) are not counted, nor shared
// acquisitions of read-write locks, whose holders never exclude each other.
// Each counted lock keeps its call stack, so that a test can tell whose code
// took it (see whoseLocks).
// Linking this file puts its own pthread_mutex_lock and pthread_rwlock_wrlock
// in front of the C library's for the whole program; it counts nothing of this
// program's own code, only of code loaded beside it. A program that counts
// must put those two in its dynamic symbol table (linker option
// --export-dynamic-symbol), or a loaded plug-in does not reach them. Under
// ThreadSanitizer, whose runtime owns these functions, nothing is counted.
#pragma once

#include "AllocationCount.h"

#include <string>
#include <vector>

namespace testsupport
{
class LockCount
{
public:
    static constexpr bool available = ORLEK_ALLOCATION_COUNT != 0;
    static constexpr const char* unavailableReason =
        "locks are not counted under ThreadSanitizer, whose runtime owns the lock functions";

    // Starts counting at zero.
    LockCount();
    ~LockCount();

    LockCount (const LockCount&) = delete;
    LockCount& operator= (const LockCount&) = delete;

    void stop();
    long count() const;

    // For every counted lock, in order, the function that took it: the
    // innermost caller on its stack that is neither the framework's ("juce::")
    // nor the standard library's ("std::", "__"), named as the loaded code's
    // symbol table names it; or empty when, before any such caller, the stack
    // passes through one of the framework functions given (the lock is theirs
    // then) or leaves the loaded code. Call after stop, on the counting thread.
    std::vector<std::string> whoseLocks (const std::vector<std::string>& frameworkOwners) const;
};
} // namespace testsupport
