// The capture command line's automation: argument tokens, time stamps, the
// smoothstep ramp, ints and bools taken to the nearest integer, and the special
// actions the framework handles itself.
#include "capture/PluginCapture.h"
#include "params/PluginParams.h"
#include "processor/PluginAudioProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace plugin_capture_automation_test
{
namespace
{
using Automation = PluginCaptureAutomation;

// Each argument goes through addParameter with its kind and index given directly, so only the
// splitting into value, start, end and text is tested, not the lookup of names.
TEST (PluginCaptureAutomation, TokensGiveValueStartAndEnd)
{
    struct Case
    {
        const char* argument;
        int kind, index;
        bool added;
        // A missing start is 0, and a missing end equals the start: "-20,5" gives 5 and 5. In
        // "-20,1,0:01:30,99" the end is 0 * 3600 + 1 * 60 + 30 = 90 s, and the fourth token is
        // ignored.
        float value, start, end;
        // Filled for textBubble and captureView, where the quotes are dropped but the comma and
        // "=" inside them are kept. For --zoom=abc it stays empty and the value falls back to 0.
        const char* text;
    };
    // The "=" decides whether a range is made: "--targetLoudnessV2" alone adds nothing, while
    // "--targetLoudnessV2=" adds one with the value 0.
    const Case cases[] = {
        { "--targetLoudnessV2=-20", 0, 149, true, -20.0f, 0.0f, 0.0f, "" },
        { "--targetLoudnessV2=-20,5", 0, 149, true, -20.0f, 5.0f, 5.0f, "" },
        { "--targetLoudnessV2=-20,1,0:01:30,99", 0, 149, true, -20.0f, 1.0f, 90.0f, "" },
        { "--targetLoudnessV2", 0, 149, false, 0.0f, 0.0f, 0.0f, "" },
        { "--targetLoudnessV2=", 0, 149, true, 0.0f, 0.0f, 0.0f, "" },
        { "--textBubble='a=b, c',1,2", 3, 7, true, 0.0f, 1.0f, 2.0f, "a=b, c" },
        { "--captureView=Loudness", 3, 11, true, 0.0f, 0.0f, 0.0f, "Loudness" },
        { "--zoom=abc", 3, 1, true, 0.0f, 0.0f, 0.0f, "" },
    };

    for (const auto& c : cases)
    {
        Automation automation;
        EXPECT_EQ (automation.addParameter (c.argument, c.kind, c.index), c.added) << c.argument;
        if (! c.added)
        {
            EXPECT_TRUE (automation.ranges.empty());
            continue;
        }
        // An assertion that ends the test on failure, because the next line reads the first
        // element.
        ASSERT_EQ (automation.ranges.size(), 1u);
        const auto& r = automation.ranges[0];
        EXPECT_EQ (r.kind, c.kind);
        EXPECT_EQ (r.index, c.index);
        EXPECT_FLOAT_EQ (r.value, c.value) << c.argument;
        EXPECT_FLOAT_EQ (r.start, c.start) << c.argument;
        EXPECT_FLOAT_EQ (r.end, c.end) << c.argument;
        EXPECT_EQ (r.text, c.text) << c.argument;
        // Parsing has no parameter store to read from, so the value a ramp starts from is still
        // unset, and infinity marks that.
        EXPECT_TRUE (std::isinf (r.startValue));
    }
}

// Colons count only with all three fields, hours:minutes:seconds. "1:30" has two, so it reads as
// its leading number, 1 s and not 90 s; "1:00:00.5" is 3600 + 0.5 s. Text without a number gives
// 0.
TEST (PluginCaptureAutomation, TimestampsOfThreeFieldsOnly)
{
    EXPECT_FLOAT_EQ (Automation::parseTimestamp ("1:30"), 1.0f);
    EXPECT_FLOAT_EQ (Automation::parseTimestamp ("0:01:30"), 90.0f);
    EXPECT_FLOAT_EQ (Automation::parseTimestamp ("1:00:00.5"), 3600.5f);
    EXPECT_FLOAT_EQ (Automation::parseTimestamp ("12.25"), 12.25f);
    EXPECT_FLOAT_EQ (Automation::parseTimestamp ("x"), 0.0f);
}

// A capture over a plain parameter store with every parameter automatable.
struct CaptureOnStore : PluginCapture
{
    CaptureOnStore (const juce::StringArray& texts) : PluginCapture (texts)
    {
        // The parameters are added before the arguments are scanned, so that a name such as
        // --targetLoudnessV2 is known when it is met. Both calls sit in the constructor's body
        // because processor is a member, built only after the base class.
        addAutomationParameters (processor, {});
        scanAutomationArguments (texts);
    }

    // Runs one automation pass at the given time in seconds. The result is false when a terminate
    // action is due, otherwise true. With specials false, actions that are due are left waiting
    // for a later pass.
    bool pass (float time, bool specials = true)
    {
        return processAutomation (params, time, specials,
                                  [this] (Automation::Range& range, float)
                                  {
                                      // Only actions that the framework does not carry out itself
                                      // arrive here: zoom and reference do, loop and sampleRate do
                                      // not.
                                      handled.push_back (range.index);
                                      // Marks the range as finished through the reference. The
                                      // test of special actions relies on each action being
                                      // recorded once over several passes.
                                      range.kind = Automation::KIND_DONE;
                                      return true;
                                  });
    }

    // Records the notification, so a test can tell that the hook was called as well as the rate
    // stored.
    void captureSampleRateChanged (float rate) override { notifiedRate = rate; }

    // Must be declared before params, which is a reference taken from it; members are initialised
    // in the order of their declaration.
    PluginAudioProcessor processor;
    PluginParams& params = processor.getPluginParams();
    std::vector<int> handled;
    float notifiedRate = 0.0f;
};

// The ramp follows 3t² - 2t³ over its 60 s. At 75 s, t is 0.25, which gives 0.1875 - 0.03125 =
// 0.15625 of the 20 dB rise, so -26.875; at 90 s, t is 0.5 and the value is halfway, -20.
TEST (PluginCaptureAutomation, RampIsSmoothstepFromTheValueAtItsStart)
{
    CaptureOnStore capture ({ "--targetLoudnessV2=-10,60,120" });
    // Set before the first pass, since the ramp takes its starting point from the store and not
    // from the argument.
    capture.params.setFloat (FloatParam::targetLoudnessV2, -30.0f);
    ASSERT_EQ (capture.automation.automation.ranges.size(), 1u);

    // Each call runs a pass and changes the store and the range, so the times below must be asked
    // in ascending order.
    const auto at = [&capture] (float time)
    {
        capture.pass (time);
        return capture.params.floatValues[FloatParam::targetLoudnessV2];
    };

    EXPECT_FLOAT_EQ (at (30.0f), -30.0f); // not started yet
    EXPECT_FLOAT_EQ (at (60.0f), -30.0f);
    EXPECT_NEAR (at (75.0f), -30.0f + 20.0f * 0.15625f, 1e-4f);
    EXPECT_NEAR (at (90.0f), -20.0f, 1e-4f);
    EXPECT_FLOAT_EQ (at (120.0f), -10.0f);
    // At exactly its end time the range is still in the list, so the final value is written before
    // the range goes away.
    EXPECT_EQ (capture.automation.automation.ranges.size(), 1u);
    at (120.5f);
    EXPECT_TRUE (capture.automation.automation.ranges.empty()); // removed once its end has passed
}

// Halves go up: 0.5 becomes 1, while 0.49 and 0.4 become 0.
TEST (PluginCaptureAutomation, IntsAndBoolsTakeTheNearestInteger)
{
    struct Case
    {
        const char* argument;
        int kind, index, expected;
    };
    const Case cases[] = {
        { "--limiterMode=0.5", 1, IntParam::limiterMode, 1 },
        { "--limiterMode=0.49", 1, IntParam::limiterMode, 0 },
        { "--channelLink=0.5", 2, BoolParam::channelLink, 1 },
        { "--channelLink=0.4", 2, BoolParam::channelLink, 0 },
    };

    for (const auto& c : cases)
    {
        CaptureOnStore capture ({ c.argument });
        // Starts from the opposite of the expected value, so a pass that wrote nothing would fail
        // the test.
        if (c.kind == 1)
            capture.params.setInt (c.index, 1 - c.expected);
        else
            capture.params.setBool (c.index, c.expected == 0);

        capture.pass (0.0f);
        const int value = c.kind == 1 ? capture.params.intValues[(size_t) c.index].load()
                                      : (int) capture.params.boolValues[(size_t) c.index];
        EXPECT_EQ (value, c.expected) << c.argument;
    }
}

TEST (PluginCaptureAutomation, SpecialActionsByNameAndNumber)
{
    CaptureOnStore capture ({ "--zoom=1,1", "--special:10=1,2", "--loop=3", "--sampleRate=48000", "--unknown=1" });
    // Five arguments give four ranges: scanning skips --unknown=1 without failing. Refusing such
    // names is the work of checkArguments.
    ASSERT_EQ (capture.automation.automation.ranges.size(), 4u);

    EXPECT_TRUE (capture.pass (0.0f, false));
    EXPECT_TRUE (capture.handled.empty()); // specials off
    EXPECT_EQ (capture.loopCount, 1);

    // The same time again, now with specials on: loop and sampleRate, due since 0 s, were kept by
    // the earlier pass and take effect here.
    EXPECT_TRUE (capture.pass (0.0f));
    EXPECT_EQ (capture.loopCount, 3);
    EXPECT_FLOAT_EQ (capture.captureSampleRate, 48000.0f);
    EXPECT_FLOAT_EQ (capture.notifiedRate, 48000.0f);

    capture.pass (1.0f);
    capture.pass (2.0f);
    capture.pass (3.0f);
    // The order is that of the start times, zoom at 1 s and then number 10, the reference action,
    // at 2 s. The further pass at 3 s adds nothing.
    EXPECT_EQ (capture.handled, (std::vector<int> { Automation::SPECIAL_ZOOM, Automation::SPECIAL_REFERENCE }));
}

// The name and the number 6 must behave alike. The stop falls at the first pass whose time has
// reached 10 s; 9.9 s still continues.
TEST (PluginCaptureAutomation, TerminateStopsThePassAtItsTime)
{
    for (const char* argument : { "--terminate=1,10", "--special:6=1,10" })
    {
        CaptureOnStore capture ({ argument, "--targetLoudnessV2=-12,20" });
        EXPECT_TRUE (capture.pass (9.9f)) << argument;
        EXPECT_FALSE (capture.pass (10.0f)) << argument;
        EXPECT_EQ (capture.automation.automation.ranges.size(), 2u); // nothing removed by the stopped pass
    }
}
} // namespace

namespace
{
// The capture run's check of its command line: every argument that begins
// with "--" is an option, a parameter or an action, and values and times are
// numbers; what is taken but reads differently from how it looks is noted.
TEST (PluginCaptureAutomation, ArgumentsAreCheckedBeforeTheRun)
{
    struct Case
    {
        const char* argument;
        const char* error;  // the start of the error line; empty: none
        const char* notice; // the start of the notice; empty: none
    };
    // The check is stricter than the parser: --zoom=abc, which addParameter would take as 0, is an
    // error here. Spaces around a number are accepted, names are case-sensitive, and a plain word
    // such as in.wav passes unless it matches a known name lacking its dashes.
    const Case cases[] = {
        { "--targetLoudnessV2=-20,1,0:01:30", "", "" },
        { "--targetLoudnessV2= -2.5e1 ,1.5", "", "" },
        { "--inputPath=x.wav", "", "" },
        { "in.wav", "", "" },
        { "--textBubble='a=b, c',1,2", "", "" },
        { "--captureView=Loudness", "", "" },
        { "--terminate=inf,10", "Capture option --terminate=inf,10: an action's value must be finite\n", "" },
        { "--terminate=0,10", "Capture option --terminate=0,10: a terminate's value is 1", "" },
        { "--special:6=1,10", "", "" },
        { "--targetLoudnessV2=abc", "Capture option --targetLoudnessV2=abc: \"abc\" is not a number\n", "" },
        { "--targetLoudnessV2=", "Capture option --targetLoudnessV2=: \"\" is not a number", "" },
        { "--targetLoudnessV2=0x10", "Capture option --targetLoudnessV2=0x10: \"0x10\" is not a number", "" },
        { "--targetLoudnessV2=nan", "Capture option --targetLoudnessV2=nan: \"nan\" is not a number", "" },
        { "--targetLoudnessV2=-inf", "Capture option --targetLoudnessV2=-inf: a parameter's value must be finite", "" },
        { "--zoom=abc", "Capture option --zoom=abc: \"abc\" is not a number", "" },
        { "--targetLoudnessV2=-20,soon", "Capture option --targetLoudnessV2=-20,soon: \"soon\" is not a time", "" },
        { "--targetLoudnessV2=-20,1:2:3:4", "Capture option --targetLoudnessV2=-20,1:2:3:4: \"1:2:3:4\" is not a time", "" },
        { "--targetLoudnessV2", "Capture option --targetLoudnessV2 needs a value: --targetLoudnessV2=<value>", "" },
        { "--targetLoudnessV3=-20", "Unknown capture option: --targetLoudnessV3=-20 (nearest known: --targetLoudnessV2)\n", "" },
        { "--inputpath=x.wav", "Unknown capture option: --inputpath=x.wav (nearest known: --inputPath)\n", "" },
        { "--special:12=1", "Unknown capture option: --special:12=1 (nearest known: ", "" },
        { "--targetLoudnessV2=-20,1:30", "", "Capture option --targetLoudnessV2=-20,1:30: the time 1:30 reads as 1 s" },
        { "-targetLoudnessV2=-20", "Capture options begin with \"--\": -targetLoudnessV2=-20 (nearest known: --targetLoudnessV2)\n", "" },
        { "targetLoudnessV2=-20", "Capture options begin with \"--\": targetLoudnessV2=-20 (nearest known: --targetLoudnessV2)\n", "" },
        { "inputPath", "Capture options begin with \"--\": inputPath (nearest known: --inputPath)\n", "" },
        { "-", "Capture options begin with \"--\": - (nearest known: ", "" },
    };

    for (const auto& c : cases)
    {
        // Built without arguments: it only supplies the known parameters and actions, and the
        // argument under test goes straight to checkArguments.
        CaptureOnStore capture ({});
        juce::StringArray notices;
        const auto error = capture.checkArguments ({ c.argument }, { "--inputPath" }, notices);
        // Every string starts with the empty string, so the start alone would let an unexpected
        // error through; the second condition demands that an error appears exactly when one is
        // expected.
        EXPECT_TRUE (error.startsWith (c.error) && error.isEmpty() == (*c.error == 0)) << c.argument << ": " << error;
        EXPECT_TRUE (error.isEmpty() || error.endsWith ("\n")) << c.argument;
        EXPECT_EQ (notices.size(), *c.notice == 0 ? 0 : 1) << c.argument;
        // With no notices, indexing a juce::StringArray out of range gives an empty string, which
        // matches the empty expectation.
        EXPECT_TRUE (notices[0].startsWith (c.notice)) << c.argument << ": " << notices[0];
    }
}

// An option's value given twice is read from its first appearance, and a
// parameter set twice from one time takes the last value: each said in a line.
TEST (PluginCaptureAutomation, OptionsGivenTwiceAreSettledWithANotice)
{
    const juce::StringArray texts { "--inputPath=a.wav", "--targetLoudnessV2=-23", "--inputPath=b.wav",
                                    "--targetLoudnessV2=-16", "--targetLoudnessV2=-30,5", "--inputPath=c.wav" };
    CaptureOnStore capture (texts);
    juce::StringArray notices;
    EXPECT_EQ (capture.checkArguments (texts, { "--inputPath" }, notices), "");
    // Three appearances give a single notice, and the repeated parameter is not mentioned, as
    // settleRepeatedAutomation reports that one.
    EXPECT_EQ (notices, juce::StringArray ({ "Capture option --inputPath is given more than once; the first, --inputPath=a.wav, is used." }));

    // Only ranges of one parameter with the same start compete: -23 and -16 both start at 0 s, so
    // the earlier one is removed from the list.
    EXPECT_EQ (capture.settleRepeatedAutomation(),
               juce::StringArray ({ "Capture option --targetLoudnessV2=-23 is overridden by --targetLoudnessV2=-16 from 0 s; "
                                    "--targetLoudnessV2=-16 is used." }));
    std::vector<float> values;
    for (const auto& range : capture.automation.automation.ranges)
        values.push_back (range.value);
    EXPECT_EQ (values, (std::vector<float> { -16.0f, -30.0f })); // the one from 5 s stays

    capture.params.setFloat (FloatParam::targetLoudnessV2, -40.0f);
    capture.pass (0.0f);
    // A second pass at the same time shows that the value holds and is not replaced by the removed
    // -23.
    capture.pass (0.0f);
    EXPECT_FLOAT_EQ (capture.params.floatValues[FloatParam::targetLoudnessV2], -16.0f);
}

// Values outside a parameter's limits are brought inside them as setting the
// parameter would (a switch's inside 0 .. 1), and a choice's fraction to the
// nearest whole number, each with a line naming the value used.
TEST (PluginCaptureAutomation, ValuesOutsideTheLimitsAreLimitedWithANotice)
{
    CaptureOnStore capture ({ "--targetLoudnessV2=5", "--targetLoudnessV2=-30,1,2", "--limiterMode=9", "--limiterMode=1.6",
                              "--channelLink=7" });
    // Changes the ranges in place and reports in the order of the arguments. The -30 from 1 to 2 s
    // lies inside -60 .. 0, so five ranges give four notices.
    const auto notices = capture.limitAutomationValues (capture.params);
    EXPECT_EQ (notices, juce::StringArray ({ "Capture option --targetLoudnessV2: 5 is outside -60 .. 0; 0 is used.",
                                             "Capture option --limiterMode: 9 is outside 0 .. 2; 2 is used.",
                                             "Capture option --limiterMode: 1.6 is not a whole number; 2 is used.",
                                             "Capture option --channelLink: 7 is outside 0 .. 1; 1 is used." }));

    std::vector<float> values;
    for (const auto& range : capture.automation.automation.ranges)
        values.push_back (range.value);
    // Both limiterMode ranges remain although they start together: limiting changes values but
    // does not settle repeats.
    EXPECT_EQ (values, (std::vector<float> { 0.0f, -30.0f, 2.0f, 2.0f, 1.0f }));
}
} // namespace
} // namespace plugin_capture_automation_test
