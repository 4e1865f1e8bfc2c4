#include "processor/PluginFloatParameter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace plugin_float_parameter_test
{
namespace
{
std::unique_ptr<PluginFloatParameter> makeParameter()
{
    return std::make_unique<PluginFloatParameter> (juce::ParameterID { "lookahead", 1 }, "Look-ahead",
                                 juce::NormalisableRange<float> (0.0f, 100.0f, 0.5f), 50.0f);
}
} // namespace

TEST (PluginFloatParameter, SelectsOnlyKeptRangesAndLeavesTheBuiltOneAsItWas)
{
    auto owned = makeParameter();
    auto& parameter = *owned;
    // The host's side of it.
    auto& host = static_cast<juce::AudioProcessorParameter&> (parameter);

    // An unknown range is refused and nothing moves.
    EXPECT_FALSE (parameter.selectRange (0.0f, 200.0f));
    EXPECT_EQ (parameter.getNormalisableRange().end, 100.0f);
    EXPECT_FLOAT_EQ (host.getValue(), 0.5f);

    // Kept ranges keep the built one's step; the plain value stays, its position follows.
    for (int i = 1; i <= 20; ++i)
        parameter.keepRange (0.0f, 100.0f * static_cast<float> (i));
    parameter.keepRange (0.0f, 200.0f); // kept once already
    for (int i = 20; i >= 1; --i)
    {
        const float end = 100.0f * static_cast<float> (i);
        ASSERT_TRUE (parameter.selectRange (0.0f, end)) << end;
        EXPECT_EQ (parameter.getNormalisableRange().end, end);
        EXPECT_EQ (parameter.getNormalisableRange().interval, 0.5f);
        EXPECT_FLOAT_EQ (host.getValue(), 50.0f / end) << end;
    }

    // The host's conversions follow the selection; the member keeps the built range.
    ASSERT_TRUE (parameter.selectRange (0.0f, 400.0f));
    host.setValue (0.5f);
    EXPECT_EQ (parameter.get(), 200.0f);
    EXPECT_EQ (parameter.range.end, 100.0f);
    ASSERT_TRUE (parameter.selectRange (0.0f, 100.0f));
    EXPECT_EQ (parameter.getNormalisableRange().end, 100.0f);
}

// Under the thread sanitiser a range written in place, while another thread
// converts through it, is reported.
TEST (PluginFloatParameter, ReadersOnOtherThreadsSeeOneWholeRangeWhileItMoves)
{
    auto owned = makeParameter();
    auto& parameter = *owned;
    std::atomic<bool> running { true };
    std::atomic<int> torn { 0 };
    std::atomic<int> reads { 0 };

    std::thread reader ([&]
    {
        while (running.load())
        {
            const auto& range = parameter.getNormalisableRange();
            const float end = range.convertFrom0to1 (1.0f);
            if (range.start != 0.0f || end != range.end || std::fmod (end, 100.0f) != 0.0f)
                ++torn;
            ++reads;
        }
    });

    // Moves until the reader has read through many moves.
    for (int round = 0; round < 2000 || reads.load() < 20000; ++round)
    {
        const float end = 100.0f * static_cast<float> (1 + round % 40);
        parameter.keepRange (0.0f, end);
        ASSERT_TRUE (parameter.selectRange (0.0f, end));
    }

    running = false;
    reader.join();
    EXPECT_EQ (torn.load(), 0);
}
} // namespace plugin_float_parameter_test
