// The block path announces "gainReduction" to the parameter listeners only after
// it has released the engine's locks, with the gain the meter shows.
#include "LoudnessBlockRunner.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <vector>

namespace loudness_gain_reduction_announcement_test
{
namespace
{
// Records each announced gain reduction and whether another thread could take
// each of the engine's locks at that moment (a listener that takes a lock of its
// own then cannot close a cycle with the block path).
struct LockProbe : PluginParamsListener
{
    explicit LockProbe (Loudness& e) : engine (e) {}

    void floatChanged (int index, float, float newValue, bool silent) override
    {
        if (index != FloatParam::gainReduction)
            return;

        values.push_back (newValue);
        flags.push_back (silent);
        const bool free = std::async (std::launch::async, [this]
        {
            Loudness::Context::Lock context (engine.context, std::try_to_lock);
            Loudness::TimelineProtector::Lock timeline (engine.timeline, std::try_to_lock);
            const bool history = engine.historyMutex.try_lock();
            if (history)
                engine.historyMutex.unlock();
            return context.ownsLock() && timeline.ownsLock() && history;
        }).get();
        lockedAnnouncements += free ? 0 : 1;
    }

    Loudness& engine;
    std::vector<float> values;
    std::vector<bool> flags;
    int lockedAnnouncements = 0;
};
} // namespace

TEST (LoudnessGainReductionAnnouncement, ListenersHearTheMetersGainAfterTheLocksAreReleased)
{
    struct Case
    {
        int channels;
        int hostBlock;
    };
    // One engine block per call, and calls of several blocks over two channels.
    for (const Case c : { Case { 1, 48 }, Case { 2, 512 } })
    {
        SCOPED_TRACE (testing::Message() << c.channels << " channels, host block " << c.hostBlock);
        constexpr double rate = 48000.0;

        LoudnessBlockRunner runner;
        runner.engine->setFloat (FloatParam::targetLoudnessV2, -20.0f);
        runner.prepare (rate, c.hostBlock, c.channels, c.channels);
        auto& engine = *runner.engine;
        LockProbe probe (engine);
        engine.listeners.attach (&probe);

        // Loud, then quiet noise: the leveler's gain keeps moving.
        const auto loud = testsignals::noise (c.channels, rate, 0.4, 0.5, 7);
        const auto quiet = testsignals::noise (c.channels, rate, 0.4, 0.02, 8);
        LoudnessBlockRunner::Planar signal ((std::size_t) c.channels);
        for (int ch = 0; ch < c.channels; ++ch)
        {
            signal[(std::size_t) ch] = testsignals::channelOf (loud, c.channels, ch);
            const auto tail = testsignals::channelOf (quiet, c.channels, ch);
            signal[(std::size_t) ch].insert (signal[(std::size_t) ch].end(), tail.begin(), tail.end());
        }

        // Call by call: what the listener heard last is the gain the engine reports.
        const int length = (int) signal[0].size();
        int calls = 0;
        for (int start = 0; start + c.hostBlock <= length; start += c.hostBlock, ++calls)
        {
            LoudnessBlockRunner::Planar block ((std::size_t) c.channels);
            for (int ch = 0; ch < c.channels; ++ch)
                block[(std::size_t) ch].assign (signal[(std::size_t) ch].begin() + start,
                                                signal[(std::size_t) ch].begin() + start + c.hostBlock);
            runner.run (block, c.hostBlock, start);

            const float reported = engine.getLatestGainDeltaDb();
            EXPECT_EQ (engine.floatValues[FloatParam::gainReduction], reported) << "call " << calls;
            if (! probe.values.empty())
            {
                EXPECT_EQ (probe.values.back(), reported) << "call " << calls;
            }
        }
        engine.listeners.detach (&probe);

        ASSERT_GT (probe.values.size(), 10u);
        EXPECT_EQ (probe.lockedAnnouncements, 0) << "of " << probe.values.size() << " announcements";
        for (const bool silent : probe.flags)
            EXPECT_FALSE (silent);

        // The gain moved over the run.
        const auto [lowest, highest] = std::minmax_element (probe.values.begin(), probe.values.end());
        EXPECT_GT (*highest - *lowest, 0.1f);
    }
}
} // namespace loudness_gain_reduction_announcement_test
