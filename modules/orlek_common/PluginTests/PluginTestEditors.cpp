// "Common editor instances across threads": walkers on three threads must never
// see an instance of the editor registry after its removal has returned.
#include "PluginTests/PluginTest.h"

#include "PluginTests/PluginTests.h"
#include "processor/PluginEditorInstances.h"

#include <sched.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

void PluginTest::queueEditorTests (PluginTests* tests)
{
    tests->queueTest ("Orlek Common", "Common editor instances across threads", [] { runEditorInstancesTest(); });
}

void PluginTest::runEditorInstancesTest()
{
    constexpr int instanceCount = 20000;

    // A flag turns true once its instance's removal has returned.
    const auto removed = std::make_unique<std::atomic<bool>[]> (instanceCount);
    std::atomic<bool> anchor { false };
    PluginEditorInstances<std::atomic<bool>> registry;
    std::atomic<bool> stop { false };
    // 64 bits: on a loaded machine the walkers make billions of visits while the
    // case's own thread waits for the mutex, and a 32-bit count would wrap.
    std::atomic<std::int64_t> reached { 0 };
    std::atomic<std::int64_t> reachedAfterRemoval { 0 };

    registry.add (&anchor);

    std::vector<std::thread> walkers;

    for (int w = 0; w < 3; ++w)
    {
        walkers.emplace_back ([&]
        {
            while (! stop.load())
            {
                registry.forEach ([&] (std::atomic<bool>& instance)
                {
                    reached.fetch_add (1);

                    if (instance.load())
                        reachedAfterRemoval.fetch_add (1);
                });

                // The mutex is not fair: without a yield the walkers can keep the
                // case's thread from adding and removing for a long time.
                sched_yield();
            }
        });
    }

    for (int i = 0; i < instanceCount; ++i)
    {
        registry.add (&removed[(std::size_t) i]);
        sched_yield();
        registry.remove (&removed[(std::size_t) i]);
        removed[(std::size_t) i].store (true);
    }

    stop.store (true);

    for (auto& walker : walkers)
        walker.join();

    const auto text = "editor walks across threads: reached=" + std::to_string (reached.load())
                    + ", reached after removal=" + std::to_string (reachedAfterRemoval.load());

    PluginTest::expect (reached.load() > 0 && reachedAfterRemoval.load() == 0, text.c_str(),
                        "orlek_common/PluginTests/PluginTest", __LINE__, "runEditorInstancesTest");
}
