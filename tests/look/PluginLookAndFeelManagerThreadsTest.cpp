// Engines, and so their look-and-feel managers, made and destroyed on a worker
// thread (as a host's threads or the self-test pool do) while the message thread
// delivers the themes they post. The ThreadSanitizer build (scripts/tsan.sh)
// reports a delivery that touches a manager being destroyed.
#include "engine/Loudness.h"
#include "look/PluginLookAndFeelManager.h"
#include "settings/PluginGlobalsStorage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace plugin_look_and_feel_manager_threads_test
{
TEST (PluginLookAndFeelManagerThreads, EnginesGoOnAWorkerWhileTheirThemesAreDelivered)
{
    PluginGlobalsStorage storage { juce::File(), "Orlek-settings-look-threads-test" };
    constexpr int engines = 12;
    std::atomic<int> delivered { 0 };
    std::atomic<bool> finished { false };

    std::thread worker ([&]
    {
        for (int i = 0; i < engines; ++i)
        {
            auto engine = std::make_unique<Loudness> (storage);
            const auto& manager = *engine->lookAndFeelManagerInUse;

            // A dark normal colour of its own, which the palette takes as configured.
            const float red = (float) (10 + i), green = 20.0f, blue = 30.0f;
            engine->setFloat (FloatParam::normalR, red);
            engine->setFloat (FloatParam::normalG, green);
            engine->setFloat (FloatParam::normalB, blue);
            const auto wanted = PluginLookAndFeelManager::makeConfiguredColour (red, green, blue);

            // The message thread applies it.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
            while (manager.getActiveColour (MEASUREMENT_TYPE_NORMAL) != wanted && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            delivered += manager.getActiveColour (MEASUREMENT_TYPE_NORMAL) == wanted ? 1 : 0;

            // More changes are on their way, or being delivered, when the engine goes.
            for (int k = 0; k < 8; ++k)
            {
                engine->setFloat (FloatParam::sourceR, (float) (k * 30));
                engine->setBool (BoolParam::preferDark, k % 2 == 0);
            }
            engine.reset();
        }
        finished = true;
    });

    while (! finished.load())
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::yield();
    worker.join();

    // What is still queued reaches no manager.
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }

    EXPECT_EQ (delivered.load(), engines);
}
} // namespace plugin_look_and_feel_manager_threads_test
