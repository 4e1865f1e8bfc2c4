// The capture's own object in this process: numbers of the command line held
// within the int range before they become counts and positions, the view
// texts of the "captureView" action, and the options as the command line
// gives them.
#include "capture/LoudnessCapture.h"

#include "JuceTestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new JuceTestEnvironment());

constexpr int intMax = std::numeric_limits<int>::max();
constexpr int intMin = std::numeric_limits<int>::min();
const float twoTo31 = std::ldexp (1.0f, 31);

// A capture whose automation is read from the arguments, as its run does.
struct Capture : LoudnessCapture
{
    explicit Capture (const juce::StringArray& arguments) : LoudnessCapture (arguments)
    {
        addAutomationParameters (*this, {});
        scanAutomationArguments (arguments);
    }
};

TEST (LoudnessCaptureNumbers, OutOfRangeValuesAreHeldWithinTheIntRange)
{
    struct Case
    {
        float value;
        int expected;
    };
    const Case cases[] = {
        { 1.0e20f, intMax },  { -1.0e20f, intMin }, { twoTo31, intMax },        { -twoTo31, intMin },
        { std::numeric_limits<float>::quiet_NaN(), 0 }, { 2.9f, 2 },  { -2.9f, -2 }, { 16777216.0f, 16777216 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (PluginCapture::truncateToInt (c.value), c.expected) << c.value;
}

TEST (LoudnessCaptureNumbers, LoopCountAndStartPositionStayWithinTheIntRange)
{
    struct Case
    {
        const char* value;
        int expected;
    };
    const Case cases[] = { { "1e20", intMax }, { "-1e20", intMin }, { "2147483648", intMax }, { "3", 3 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        Capture loop (juce::StringArray (juce::String ("--loop=") + c.value));
        ASSERT_TRUE (loop.processParameters (0.0f, true));
        EXPECT_EQ (loop.loopCount, c.expected);

        // The start position is rounded down to a whole engine block.
        Capture start (juce::StringArray (juce::String ("--startPlayback=") + c.value));
        const int block = start.engine.getBlocksize();
        ASSERT_GT (block, 0);
        ASSERT_TRUE (start.processParameters (0.0f, true));
        EXPECT_EQ (start.filePlayback.seekRequest.load(), c.expected / block * block);
        EXPECT_TRUE (start.isNonRealtime());
    }
}
} // namespace
