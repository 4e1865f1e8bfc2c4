// The capture's own object in this process: numbers of the command line held
// within the int range before they become counts and positions, the view
// texts of the "captureView" action, and the options as the command line
// gives them.
#include "capture/LoudnessCapture.h"

#include "JuceTestEnvironment.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

namespace loudness_capture_actions_test
{
namespace
{
// The initialiser registers the environment before main runs the tests, and GoogleTest takes
// ownership of the object. The pointer itself is not used again.
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new JuceTestEnvironment());

constexpr int intMax = std::numeric_limits<int>::max();
constexpr int intMin = std::numeric_limits<int>::min();
// A float holds 2^31 exactly but not intMax, which would round up to this same value. It is
// therefore the first float above the int range, while its negative is exactly intMin and still
// inside.
const float twoTo31 = std::ldexp (1.0f, 31);

// A capture whose automation is read from the arguments, as its run does.
struct Capture : LoudnessCapture
{
    explicit Capture (const juce::StringArray& captureArguments) : LoudnessCapture (captureArguments)
    {
        // Adds the parameters and then scans the same arguments the base class was built with. The
        // values are applied only when a test calls processParameters.
        addAutomationParameters (*this, {});
        scanAutomationArguments (captureArguments);
    }
};

TEST (LoudnessCaptureNumbers, OutOfRangeValuesAreHeldWithinTheIntRange)
{
    struct Case
    {
        float value;
        int expected;
    };
    // A plain cast of an out-of-range float or of NaN to int is undefined in C++, so these rows
    // pin the results: the nearer limit, and 0 for NaN. Fractions are cut towards zero, so -2.9
    // gives -2 and not -3. 16777216 is 2^24, up to which a float holds every whole number, and
    // must come through unchanged.
    const Case cases[] = {
        { 1.0e20f, intMax },  { -1.0e20f, intMin }, { twoTo31, intMax },        { -twoTo31, intMin },
        { std::numeric_limits<float>::quiet_NaN(), 0 }, { 2.9f, 2 },  { -2.9f, -2 }, { 16777216.0f, 16777216 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (PluginCapture::truncateToInt (c.value), c.expected) << c.value;
}

// Feeds each text through two options, with a fresh capture for each so that neither sees the
// other's argument.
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
        // An assertion, because the count read next means nothing if the parameters were not
        // processed.
        ASSERT_TRUE (loop.processParameters (0.0f, true));
        EXPECT_EQ (loop.loopCount, c.expected);

        // The start position is rounded down to a whole engine block.
        Capture start (juce::StringArray (juce::String ("--startPlayback=") + c.value));
        const int block = start.engine.getBlocksize();
        // The block size is the divisor below, so zero has to end the test here.
        ASSERT_GT (block, 0);
        ASSERT_TRUE (start.processParameters (0.0f, true));
        // Integer division drops the remainder before multiplying back, so the product cannot
        // leave the int range. With a block of 512, for example, 3 becomes 0 and intMax becomes
        // 2147483136.
        EXPECT_EQ (start.filePlayback.seekRequest.load(), c.expected / block * block);
        EXPECT_TRUE (start.isNonRealtime());
    }
}
} // namespace

namespace
{
// Reads into a fresh options object, so whatever the arguments leave out keeps its default and
// nothing carries over from an earlier case.
PluginCaptureOptions readOptions (const juce::StringArray& arguments)
{
    PluginCaptureOptions options;
    options.read (juce::ArgumentList (juce::String(), arguments));
    return options;
}

TEST (PluginCaptureOptions, ViewOptionsSwitchTheNormalViewOffUnlessItIsAsked)
{
    struct Case
    {
        juce::StringArray arguments;
        std::array<bool, 5> views; // normal, 720p, landscape, square, vertical
    };
    // The normal view stays on by default and goes off once another view is asked for. "--normal"
    // keeps it on whether it comes last, as in the third row, or first, as in the fourth. The
    // misspelt case in the last row counts as no view at all.
    const Case cases[] = {
        { {}, { true, false, false, false, false } },
        { { "--720p", "--rda-square" }, { false, true, false, true, false } },
        { { "--720p", "--rda-square", "--normal" }, { true, true, false, true, false } },
        { { "--normal", "--rda-landscape", "--rda-vertical" }, { true, false, true, false, true } },
        { { "--720P" }, { true, false, false, false, false } }, // options are case-sensitive
    };

    for (const auto& c : cases)
    {
        const auto o = readOptions (c.arguments);
        const std::array<bool, 5> views { o.normal, o.view720p, o.landscape, o.square, o.vertical };
        EXPECT_EQ (views, c.views) << c.arguments.joinIntoString (" ");
    }
}

TEST (PluginCaptureOptions, BackgroundFrameCountIsACountOrZero)
{
    struct Case
    {
        const char* argument;
        int expected;
    };
    // Leading digits count and the rest is dropped, so "7x" gives 7. No digits, no value or a
    // negative number gives 0. 99999999999 is held at intMax; wrapped to 32 bits it would turn
    // into the plausible count 1215752191.
    const Case cases[] = {
        { nullptr, 0 },
        { "--backgroundFrameCount=12", 12 },
        { "--backgroundFrameCount=7x", 7 },
        { "--backgroundFrameCount=abc", 0 },
        { "--backgroundFrameCount=-3", 0 },
        { "--backgroundFrameCount", 0 },
        { "--backgroundFrameCount=99999999999", intMax },
        { "--backgroundFrameCount=-99999999999", 0 },
    };

    for (const auto& c : cases)
    {
        // A null argument stands for an empty command line, unlike the row that names the option
        // without a value. The message needs the same check, as a null char pointer must not be
        // streamed.
        const auto o = readOptions (c.argument != nullptr ? juce::StringArray (c.argument) : juce::StringArray());
        EXPECT_EQ (o.backgroundFrameCount, c.expected) << (c.argument != nullptr ? c.argument : "(absent)");
    }
}
} // namespace

namespace
{
// Sets the framework's application factory for a scope, as the standalone
// application has it (inside a host there is none).
struct ApplicationFactoryScope
{
    explicit ApplicationFactoryScope (bool standalone)
        : saved (juce::JUCEApplicationBase::createInstance)
    {
        // JUCE takes the process for a standalone application when this pointer is set, so a
        // factory that creates nothing is enough. The previous value was saved before this line
        // and returns when the scope ends.
        juce::JUCEApplicationBase::createInstance = standalone ? &noApplication : nullptr;
    }
    ~ApplicationFactoryScope() { juce::JUCEApplicationBase::createInstance = saved; }
    static juce::JUCEApplicationBase* noApplication() { return nullptr; }
    juce::JUCEApplicationBase::CreateInstanceFunction saved;
};

TEST (LoudnessCaptureViews, EveryViewTextSelectsItsPageSubPageOrTab)
{
    struct Case
    {
        const char* text;
        int page, levelingPage, limiterTab;
        bool presets;
    };
    // -1 marks what a text leaves unselected. Case and surrounding spaces are ignored, and
    // hyphenated spellings match the plain ones. "limiting" and "limiter" are different views: the
    // first is on page 0, the second is page 2 with its own tabs.
    const Case cases[] = {
        { "dynamics", 0, -1, -1, false },       { "meters", 0, -1, -1, false },
        { "compression", 0, -1, -1, false },    { "optimization", 0, -1, -1, false },
        { "leveling", 0, -1, -1, false },       { "limiting", 0, -1, -1, false },
        { "sync", 0, -1, -1, false },           { "spectrum", 0, -1, -1, false },
        { "contour", 0, -1, -1, false },        { "truegain", 0, -1, -1, false },
        { "equalizer", 0, -1, -1, false },      { "lfosynth", 0, -1, -1, false },
        { "limiting.ballistics", 0, -1, -1, false }, { "limiting.compensation", 0, -1, -1, false },
        { "  LoudNess ", 1, -1, -1, false },    { "limiter", 2, -1, -1, false },
        { "visualization", 3, -1, -1, false },  { "theme", 4, -1, -1, false },
        { "settings", 5, -1, -1, false },       { "update", 6, -1, -1, false },
        { "presets", -1, -1, -1, true },
        { "leveling.target", 0, 0, -1, false }, { "leveling.ballistics", 0, 1, -1, false },
        { "leveling.lookahead", 0, 2, -1, false }, { "Leveling.Look-Ahead", 0, 2, -1, false },
        { "limiter.momentary", 2, -1, 2, false }, { "limiter.shortterm", 2, -1, 1, false },
        { "limiter.short-term", 2, -1, 1, false }, { "limiter.rms", 2, -1, 3, false },
        { "limiter.truepeak", 2, -1, 5, false }, { "Limiter.True-Peak", 2, -1, 5, false },
        { "limiter.peak", 2, -1, 4, false },    { "limiter.integrated", 2, -1, 0, false },
    };

    for (const auto& c : cases)
    {
        const auto s = LoudnessCapture::lookUpCaptureView (c.text);
        EXPECT_EQ (s.error, "") << c.text;
        EXPECT_EQ (s.page, c.page) << c.text;
        EXPECT_EQ (s.levelingPage, c.levelingPage) << c.text;
        EXPECT_EQ (s.limiterTab, c.limiterTab) << c.text;
        EXPECT_EQ (s.presets, c.presets) << c.text;
    }
}

TEST (LoudnessCaptureViews, SidechainAndLowLevelDependOnTheApplicationObject)
{
    struct Case
    {
        bool standalone;
        const char* text;
        int levelingPage; // -1: refused
    };
    // Hosted, the sidechain page takes index 3 and low level follows at 4. Standalone has no
    // sidechain page, so low level moves up to 3 and asking for the sidechain is refused.
    const Case cases[] = {
        { true, "leveling.lowlevel", 3 },  { true, "leveling.Low-Level", 3 }, { true, " leveling.sidechain", -1 },
        { false, "leveling.lowlevel", 4 }, { false, "leveling.low-level", 4 }, { false, "leveling.sidechain", 3 },
    };

    for (const auto& c : cases)
    {
        // Has to exist before the lookup, whose result depends on the factory pointer, and lasts
        // until the end of this iteration.
        const ApplicationFactoryScope application (c.standalone);
        const auto s = LoudnessCapture::lookUpCaptureView (c.text);
        const auto trace = juce::String (c.text) + (c.standalone ? " (standalone)" : " (hosted)");
        EXPECT_EQ (s.levelingPage, c.levelingPage) << trace;
        EXPECT_EQ (s.page, c.levelingPage >= 0 ? 0 : -1) << trace;
        // The refusal quotes the text as given, including the leading space of "
        // leveling.sidechain".
        EXPECT_EQ (s.error, c.levelingPage >= 0 ? juce::String() : "Capture view is unavailable: " + juce::String (c.text) + "\n")
            << trace;
    }
}

TEST (LoudnessCaptureViews, TextsOutsideTheTableAreUnknownWithTheTextUnchanged)
{
    for (const char* text : { "Nowhere", " leveling.Nowhere ", "limiter.", "limiter.peak.x", "" })
    {
        const auto s = LoudnessCapture::lookUpCaptureView (text);
        EXPECT_EQ (s.error, "Unknown capture view: " + juce::String (text) + "\n") << text;
        // A known first part selects nothing by itself: " leveling.Nowhere " and "limiter.peak.x"
        // must leave the page at -1 too, not fall back to the page they begin with.
        EXPECT_EQ (s.page, -1) << text;
        EXPECT_EQ (s.levelingPage, -1) << text;
        EXPECT_EQ (s.limiterTab, -1) << text;
        EXPECT_FALSE (s.presets) << text;
    }
}
} // namespace
} // namespace loudness_capture_actions_test
