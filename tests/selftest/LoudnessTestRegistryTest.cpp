// The application's suite as the registry queues it: every (group, case) name
// in order, listed without running a single engine case.
#include "SelfTestSupport.h"

#include "LoudnessTest/LoudnessTest.h"

#include <algorithm>
#include <string>
#include <vector>

namespace loudness_test_registry_test
{
using namespace selftest;

namespace
{
// Lists the suite under the application edition, which it does not set itself: the plug-in
// listings put that edition back when they end. The folder is declared first so that it outlives
// the arguments naming a file in it, and the arguments must be in place before the lister starts.
std::vector<std::string> listSuite()
{
    const TempFolder folder;
    const ScopedArguments scoped (juce::StringArray { "--test-junit-path=" + juce::String (folder.path ("out.xml")) });
    SuiteLister lister;
    lister.start ({ &LoudnessTest::queueAllTests });
    return lister.names;
}

// Always two decimals, so 32.0 becomes "32.00" and -70.0 becomes "-70.00", as in the pass-through
// names.
std::string fixed2 (double value)
{
    return juce::String (value, 2).toStdString();
}

// The position is the timing mode's number, which the guard mode names below use as an index, so
// the order must not change.
const char* const timingModeNames[] = { "Tight (25ms)", "Focus (100ms)", "Present (400ms)", "Deep (3000ms)",
                                        "Traditional (300ms)" };

// The whole suite: the null case, the common cases, then the engine groups.
std::vector<std::string> expectedSuite()
{
    std::vector<std::string> names;
    const auto add = [&names] (const std::string& group, const std::string& name) { names.push_back (group + " :: " + name); };

    // Timing modes 0 to 4, each linked then unlinked.
    const auto addTimingPairs = [&] (const std::string& group, const std::string& prefix)
    {
        for (const auto* timingMode : timingModeNames)
            for (const auto* link : { "linked", "unlinked" })
                add (group, prefix + timingMode + ", channelLink: " + link + ")");
    };

    // Ten names for each call, types 0 to 9, as in "Attack-instant (loudnessTypeActive: 0)".
    const auto addInstantTypes = [&] (const std::string& group, const std::string& prefix)
    {
        for (int type = 0; type < 10; ++type)
            add (group, prefix + std::to_string (type) + ")");
    };

    // Names are appended strictly in queue order from here to the end, so moving a block changes
    // what the test expects.
    add ("Null test", "Null");

    add ("SQLite test", "SQLite");
    for (const auto* name : { "Common parameter reset exclusions", "Common registered parameter reset coverage",
                              "Common audio processor state", "Common running statistics", "Common plugin window pool",
                              "Common ramp crossfade", "Common update feed parsing", "Common settings file sync",
                              "Common editor instances across threads" })
        add ("Orlek Common", name);

    add ("Look-ahead budget test", "LookaheadBudget-base");

    // 2 * 2 * 12 = 48 names, with the loudness type changing fastest. The types are not in numeric
    // order: 10 follows 1 and 11 follows 6, and the list has to keep that. The first is
    // "Pass-through (blockSize: 32.00, threshold: 20.00, ratio: 1.00, loudnessType: 0)".
    for (const double blockSize : { 32.0, 16384.0 })
        for (const double threshold : { 20.0, -70.0 })
            for (const int type : { 0, 1, 10, 2, 3, 4, 5, 6, 11, 7, 8, 9 })
                add ("Pass-through", "Pass-through (blockSize: " + fixed2 (blockSize) + ", threshold: " + fixed2 (threshold)
                                         + ", ratio: 1.00, loudnessType: " + std::to_string (type) + ")");

    for (const auto* name : { "Sidechain companion", "Compression-curve (leveler core)", "Tolerance: Adaptive centering",
                              "Tolerance: learn history window", "Tolerance: analysis learns in processing's lock order" })
        add ("Compression curve test", name);

    // Only three of the five timing modes, so addTimingPairs does not fit here.
    for (const auto* timingMode : { "Focus (100ms)", "Deep (3000ms)", "Traditional (300ms)" })
        for (const auto* link : { "linked", "unlinked" })
            add ("Atmos test", std::string ("Atmos (timingMode: ") + timingMode + ", channelLink: " + link + ")");

    addInstantTypes ("Attack test (instant)", "Attack-instant (loudnessTypeActive: ");
    addTimingPairs ("Attack test (traditional)", "Attack-ms (timingMode: ");
    add ("Attack test (beats)", "Attack-beats");
    add ("Attack test (lookahead)", "Attack-lookahead");
    addInstantTypes ("Release test (instant)", "Release-instant (loudnessTypeActive: ");
    addTimingPairs ("Release test (traditional)", "Release-ms (timingMode: ");
    add ("Release test (beats)", "Release-beats");
    add ("Release test (lookahead)", "Release-lookahead");
    add ("Leveler gate ballistics", "Leveler-gate-ballistics");
    addTimingPairs ("Rate test", "Rate (timingMode: ");

    // Three modes by four timing modes give 12 names. Index 2, "Present (400ms)", is left out. The
    // seven percentile cases follow in the same group.
    for (const auto* guardMode : { "Tail Guard", "Transient Guard", "Dual Guard" })
        for (const int timingMode : { 0, 1, 3, 4 })
            add ("Guard mode", std::string ("GuardMode (mode: ") + guardMode + ", timingMode: " + timingModeNames[timingMode] + ")");
    for (const auto* name : { "tail clamp", "transient clamp", "dual ordering", "immediate release", "tail suppression",
                              "fast histogram lifecycle", "threshold changes preserve history" })
        add ("Guard mode", std::string ("GuardMode (Percentile ") + name + ")");

    // 3 * 3 * 2 = 18 names, with the trigger changing fastest; the four low-latency ones come
    // after them in the same group.
    for (const int blocks : { 3, 5, 7 })
        for (const auto* mode : { "OFF", "Peak", "Floor" })
            for (const int trigger : { 0, 1 })
                add ("Look-ahead (ms)", "Lookahead (lookaheadBlocks: " + std::to_string (blocks) + ", Lookahead-mode: " + mode
                                            + ", trigger: " + std::to_string (trigger) + ", negativeLookahead: false)");
    for (const auto* mode : { "Offset", "Avg" })
        for (const auto* blockSizeMs : { "1", "10" })
            add ("Look-ahead (ms)", std::string ("Low-latency prediction (Lookahead-mode: ") + mode + ", blockSizeMs: " + blockSizeMs + ")");

    add ("True Peak Limiting", "True peak ceiling across block boundaries (blockSizeMs: 1)");
    add ("True Peak Limiting", "True peak ceiling across block boundaries (blockSizeMs: 5)");
    add ("True Peak Limiting", "Limiter lookahead follows the lookahead budget");
    add ("EBUR128 Library", "Ebur128Test");
    add ("LoudnessMeter", "LoudnessChannelLayoutTest");
    add ("LoudnessMeter", "LoudnessMeterTest");
    add ("LoudnessTimeline", "LoudnessTimeline");
    add ("Blocksize test", "Blocksize-base");
    add ("Blocksize test (ms)", "Blocksize-ms");
    add ("Blocksize test (beats)", "Blocksize-beats");
    // The sizes are in queue order, not sorted, and are printed as whole numbers, unlike those of
    // the pass-through names.
    for (const int blockSize : { 44, 32, 16384 })
        add ("RampProcessor", "RampProcessorTest (blockSize: " + std::to_string (blockSize) + ")");
    add ("Latency", "Latency");
    add ("Latency", "Playback stream length follows the latency");
    for (const auto* name : { "Discontinuity", "Startup bypass", "Startup bypass (delayed signal)", "Streams with contexts of their own" })
        add ("Discontinuity", name);
    add ("AudioProcessorState", "AudioProcessorState");
    return names;
}
} // namespace

TEST (LoudnessTestRegistryTest, ExpectedSuiteHolds187Cases)
{
    // Checks the expected list itself, without queueing anything, so a slip in one of the loops
    // shows up here apart from a change in the registry. Adding or removing a case means changing
    // this number too. The largest blocks are the 48 pass-through names and the 50 from the five
    // calls to addTimingPairs and addInstantTypes for attack, release and rate.
    EXPECT_EQ (expectedSuite().size(), 187u);
}

// The application's suite queues exactly the list above, in its order.
TEST (LoudnessTestRegistryTest, QueuesTheWholeSuiteInOrder)
{
    const auto listed = listSuite();
    EXPECT_EQ (listed, expectedSuite());
    // Still called after a mismatch, as EXPECT_EQ does not stop the test.
    writeListingIfAsked ("application-suite.txt", listed);
}
} // namespace loudness_test_registry_test
