#include "core/PluginProtector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <shared_mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace plugin_protector_test
{
namespace
{
using SharedVector = PluginProtector<std::vector<int>, true, std::shared_mutex>;

// Only protectors over a shared mutex offer shared locks, and a protector is
// neither copied nor moved: settled when the program is compiled.
using Plain = PluginProtector<int>;
static_assert (! std::is_constructible_v<Plain::SharedLock, const Plain&>);
static_assert (std::is_constructible_v<SharedVector::SharedLock, const SharedVector&>);
static_assert (! std::is_copy_constructible_v<SharedVector>);
static_assert (! std::is_move_constructible_v<SharedVector>);

// Whether another thread gets the exclusive lock within the wait. The thread
// tries until the wait is over, so it always ends and is joined; it reports only
// once it has let go, so the protector (on the caller's stack) is never touched
// after the caller has returned.
bool exclusiveLockTakenElsewhere (SharedVector& protector, std::chrono::milliseconds wait)
{
    bool taken = false;
    std::thread other ([&protector, &taken, until = std::chrono::steady_clock::now() + wait] {
        for (;;)
        {
            {
                SharedVector::Lock lock (protector, std::try_to_lock);
                if (lock.ownsLock())
                    break;
            }
            if (std::chrono::steady_clock::now() >= until)
                return;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        taken = true;
    });
    other.join();
    return taken;
}
} // namespace

TEST (PluginProtector, ConstructorArgumentsReachTheValue)
{
    PluginProtector<std::vector<int>> protector (3, 7);
    PluginProtector<std::vector<int>>::Lock lock (protector);
    ASSERT_EQ (lock->size(), 3u);
    EXPECT_EQ ((*lock)[2], 7);
}

TEST (PluginProtector, LockReleasedEarlyStaysReleasedAndRetakenLockIsReleasedAtItsEnd)
{
    SharedVector protector;
    {
        SharedVector::Lock lock (protector);
        lock->push_back (1);
        lock.unlock();
        EXPECT_FALSE (lock.ownsLock());
        EXPECT_TRUE (exclusiveLockTakenElsewhere (protector, std::chrono::seconds (10)));
        lock.lock();
        EXPECT_TRUE (lock.ownsLock());
        EXPECT_EQ (lock->size(), 1u);
    }
    EXPECT_TRUE (exclusiveLockTakenElsewhere (protector, std::chrono::seconds (10)));

    {
        // Released early and not taken again: its end releases nothing more.
        SharedVector::Lock first (protector);
        first.unlock();
        SharedVector::Lock second (protector);
        EXPECT_TRUE (second.ownsLock());
    }
    EXPECT_TRUE (exclusiveLockTakenElsewhere (protector, std::chrono::seconds (10)));
}

TEST (PluginProtector, TryLockTakesOnlyAFreeMutex)
{
    PluginProtector<int> protector (5);
    {
        PluginProtector<int>::Lock held (protector);
        const bool takenElsewhere = std::async (std::launch::async, [&protector] {
            PluginProtector<int>::Lock tried (protector, std::try_to_lock);
            return tried.ownsLock();
        }).get();
        EXPECT_FALSE (takenElsewhere);
    }

    PluginProtector<int>::Lock tried (protector, std::try_to_lock);
    ASSERT_TRUE (tried.ownsLock());
    EXPECT_EQ (*tried, 5);
}

TEST (PluginProtector, SharedLocksCoexistAndAnExclusiveLockWaitsForAll)
{
    SharedVector protector (1, 5);
    std::promise<void> releaseReaders;
    std::shared_future<void> release = releaseReaders.get_future().share();
    std::atomic<int> readersHolding { 0 };

    auto reader = [&] {
        SharedVector::SharedLock lock (protector);
        const int seen = (*lock)[0];
        ++readersHolding;
        release.wait();
        return seen;
    };

    auto first = std::async (std::launch::async, reader);
    auto second = std::async (std::launch::async, reader);

    while (readersHolding.load() < 2) // both shared holds at once
        std::this_thread::yield();

    std::atomic<bool> writerHolds { false };
    auto writer = std::async (std::launch::async, [&] {
        SharedVector::Lock lock (protector);
        writerHolds = true;
        (*lock)[0] = 6;
    });

    EXPECT_NE (writer.wait_for (std::chrono::milliseconds (100)), std::future_status::ready);
    EXPECT_FALSE (writerHolds.load());

    releaseReaders.set_value();
    EXPECT_EQ (first.get(), 5);
    EXPECT_EQ (second.get(), 5);
    writer.get();
    EXPECT_TRUE (writerHolds.load());

    SharedVector::SharedLock lock (protector);
    EXPECT_EQ ((*lock)[0], 6);
}

} // namespace plugin_protector_test
