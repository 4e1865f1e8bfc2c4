// The engine fixture in its test defaults, and the application's suite as the
// registry queues it.
#include "SelfTestSupport.h"

#include "LoudnessTest/LoudnessARATest.h"
#include "LoudnessTest/LoudnessTest.h"
#include "measurement/LoudnessTypes.h"

#include <cmath>
#include <functional>
#include <stdexcept>

namespace loudness_test_test
{
using namespace selftest;

// The values are compared with EXPECT_EQ where a stored constant is expected and with
// EXPECT_FLOAT_EQ where the expectation is itself a rounded division.
TEST (LoudnessTestTest, FreshFixtureHoldsTheTestDefaults)
{
    // A const fixture limits the test to reads, so no check can disturb the values that a later
    // one looks at.
    const LoudnessTest fixture (LoudnessTest::GROUP_NULL);

    EXPECT_EQ (fixture.getCurrentSampleRate(), 44100.0f);
    EXPECT_EQ (fixture.floatValues[FloatParam::blockSize], 1024.0f);
    EXPECT_EQ (fixture.intValues[IntParam::blockSizeUnits], 0);
    for (const auto enable : { BoolParam::enableMomentary, BoolParam::enableShortTerm, BoolParam::enableRMS,
                               BoolParam::enableTruePeak, BoolParam::enablePeak, BoolParam::enableIntegrated })
        EXPECT_FALSE (fixture.boolValues[enable]) << enable;

    EXPECT_EQ (fixture.floatValues[FloatParam::attack], 1.0f);
    // 1000 / 44100 is about 0.0227 ms, the length of one sample at the rate checked above. A
    // change of the default rate therefore has to change this expectation and the release one too.
    EXPECT_FLOAT_EQ (fixture.floatValues[FloatParam::attackMs], 1000.0f / 44100.0f);
    EXPECT_EQ (fixture.floatValues[FloatParam::release], 1.0f);
    EXPECT_FLOAT_EQ (fixture.floatValues[FloatParam::releaseMs], 1000.0f / 44100.0f);
    EXPECT_EQ (fixture.floatValues[FloatParam::lookaheadMsV2], 0.0f);
    EXPECT_EQ (fixture.intValues[IntParam::lookaheadModeV2], 1);
    EXPECT_EQ (fixture.intValues[IntParam::timingModeV3], 1);
    EXPECT_EQ (fixture.getPlaybackState(), PLAYBACK_STATE_TIMELINE_REALTIME);

    // The lower bounds share -70 and the upper bounds in the next loop share 0. The streamed index
    // tells which parameter broke the rule.
    for (const auto index : { FloatParam::sourceMinLUFS, FloatParam::targetMinLUFS, FloatParam::sourceMinDBFS,
                              FloatParam::targetMinDBFS, FloatParam::distributionMin })
        EXPECT_EQ (fixture.floatValues[index], -70.0f) << index;
    for (const auto index : { FloatParam::sourceMaxLUFS, FloatParam::targetMaxLUFS, FloatParam::sourceMaxDBFS,
                              FloatParam::targetMaxDBFS, FloatParam::distributionMax })
        EXPECT_EQ (fixture.floatValues[index], 0.0f) << index;

    EXPECT_FALSE (fixture.jumpOnReset());
    EXPECT_FALSE (fixture.jumpOnDiscontinuity());
    EXPECT_EQ (fixture.formatManager.getNumKnownFormats() > 0, true);
}

// Each case fails a check on purpose and looks for the source path in the detail text that the
// check leaves behind.
TEST (LoudnessTestTest, AFailedCheckReportsTheSourceItsCaseNames)
{
    // A silent render fails the ARA fixtures' sounding check, which reports
    // through the ARA cases' own check.
    juce::AudioBuffer<float> silent (2, 1024);
    // A new AudioBuffer holds undefined samples, so without this call the render might not be
    // silent and the ARA case might not throw.
    silent.clear();

    struct Case
    {
        const char* label;
        std::function<void()> failingCheck;
        // The path carries no file extension. It is searched for between the "File: " label and a
        // line feed, so the whole line has to match: the engine path without "modules/" cannot
        // pass for the one with it.
        std::string file;
    };
    const Case cases[] = {
        { "engine case", [] { LOUDNESS_TEST_EXPECT (false, "engine", "runLoudnessMeterTest"); },
          "orlek_loudness/LoudnessTest/LoudnessTest" },
        { "compression-curve case", [] { LOUDNESS_TEST_EXPECT_REPOSITORY (false, "curve", "runCompressionCurveTest"); },
          "modules/orlek_loudness/LoudnessTest/LoudnessTest" },
        { "ARA case", [&silent] { LoudnessARATest::expectRenderSounds (silent, 1024, "silence"); },
          "modules/orlek_loudness/LoudnessARATest/LoudnessARATest" },
    };
    for (const auto& c : cases)
    {
        // The detail outlives the exception that goes with it. Without clearing, a check that
        // threw but recorded nothing would be judged by the text of the case before it.
        PluginTest::lastErrorDetails().clear();
        EXPECT_THROW (c.failingCheck(), std::runtime_error) << c.label;
        const auto& details = PluginTest::lastErrorDetails();
        EXPECT_NE (details.find ("\n  File: " + c.file + "\n"), std::string::npos) << c.label << ": " << details;
    }
}

// Each row starts the registry with its own arguments, compares the recorded names with the
// expected list, then requires that whatever ran has passed.
TEST (LoudnessTestTest, RegistryFiltersByCaseNameAndQueuesOnlyTheNullCaseUnderNullUnitTests)
{
    struct Case
    {
        juce::StringArray arguments;
        // The whole list is compared, so order and repeats count as well as the names. "Orlek"
        // selects no filtered case because it occurs only in a group name, and "common" selects
        // none because the case names spell it with a capital.
        std::vector<std::string> queued;
    };
    // The filter is matched against case names only, case-sensitively; the
    // SQLite case runs at once and is never filtered.
    const Case cases[] = {
        { { "--test-substr=reset" },
          { "SQLite test :: SQLite", "Orlek Common :: Common parameter reset exclusions",
            "Orlek Common :: Common registered parameter reset coverage" } },
        { { "--test-substr=Orlek" }, { "SQLite test :: SQLite" } },
        { { "--test-substr=common" }, { "SQLite test :: SQLite" } },
        // The engine groups are filtered out: they read fixture files this test does not have.
        { { "--test-substr=Null" }, { "Null test :: Null", "SQLite test :: SQLite" } },
        { { "--null-unit-tests" }, { "Null test :: Null" } },
    };

    for (const auto& c : cases)
    {
        // A folder for each row keeps one run's report apart from the next. It is declared before
        // the arguments and the runner and so is destroyed after them.
        const TempFolder folder;
        auto arguments = c.arguments;
        arguments.add ("--test-junit-path=" + juce::String (folder.path ("out.xml")));
        const ScopedArguments scoped (arguments);

        QueueRecorder runner;
        runner.start ({ &LoudnessTest::queueAllTests });
        // The results may be read only once the run has ended; a wait of 60 seconds without an end
        // leaves the test here.
        ASSERT_TRUE (runner.done.wait (60000));

        EXPECT_EQ (runner.names, c.queued);
        // Results are grouped by test and then by subtest, so a failure message can name both.
        for (const auto& [test, subtests] : runner.getResults())
            for (const auto& [subtest, result] : subtests)
                EXPECT_TRUE (result.passed) << test << " :: " << subtest << ": " << result.message;
    }
}

TEST (LoudnessTestTest, ReadFileOfAMissingFileFailsAndKeepsTheResults)
{
    LoudnessTest fixture (LoudnessTest::GROUP_PASSTHROUGH);
    // A recognisable value is stored before the failing call, so that the check at the end can
    // tell kept results from cleared ones.
    fixture.externalInput[LOUDNESS_TYPE_MOMENTARY_LINKED][0] = -20.0f;
    fixture.externalOutput[LOUDNESS_TYPE_MOMENTARY_LINKED][0] = -20.0f;

    EXPECT_FALSE (fixture.readFile ({ "test/no-such-fixture.wav", false, 1, 0.0f, 0, true, 0.0f, false, true, true }));
    // The failed call must leave no reader and no samples behind, so a later step cannot work on a
    // half-loaded file.
    EXPECT_EQ (fixture.m_reader, nullptr);
    EXPECT_EQ (fixture.inputBuffer.getNumSamples(), 0);
    EXPECT_EQ (fixture.externalInput[LOUDNESS_TYPE_MOMENTARY_LINKED][0], -20.0f);
}

// The steps build on one fixture: equal by default, then apart by the smallest possible amount,
// then equal again while another type differs.
TEST (LoudnessTestTest, UnchangedComparesTheCurrentTypeExactly)
{
    LoudnessTest fixture (LoudnessTest::GROUP_PASSTHROUGH);
    ASSERT_EQ (fixture.getCurrentLoudnessType(), LOUDNESS_TYPE_MOMENTARY_LINKED);

    // Nothing evaluated reads 0 on both sides.
    EXPECT_TRUE (fixture.unchanged());

    fixture.externalInput[LOUDNESS_TYPE_MOMENTARY_LINKED][0] = -20.0f;
    // nextafter gives the neighbouring float towards zero. Near 20 floats lie about 0.0000019
    // apart, so even a very small tolerance in the comparison would make the next check fail.
    fixture.externalOutput[LOUDNESS_TYPE_MOMENTARY_LINKED][0] = std::nextafter (-20.0f, 0.0f);
    EXPECT_FALSE (fixture.unchanged());

    fixture.externalOutput[LOUDNESS_TYPE_MOMENTARY_LINKED][0] = -20.0f;
    fixture.externalOutput[LOUDNESS_TYPE_MOMENTARY][0] = 3.0f; // another type is not compared
    EXPECT_TRUE (fixture.unchanged());
}

// The file is written, then read back through JUCE's own readers, so header and samples are judged
// independently of the code that wrote them.
TEST (LoudnessTestTest, FileCheckFixtureWritesTheBufferInItsLayout)
{
    using CS = juce::AudioChannelSet;
    struct Case
    {
        // A default-constructed set is disabled and names no speakers. That row checks the plain
        // two-channel file, and the layout comparison below is skipped for it.
        CS layout;
        int channels;
    };
    const Case cases[] = { { CS {}, 2 }, { CS::create5point1(), 6 } };

    for (const auto& c : cases)
    {
        const TempFolder folder;
        const juce::File file (folder.path ("fixture.wav"));
        juce::AudioBuffer<float> buffer (c.channels, 480);
        // Each channel gets its own frequency, so swapped channels show up. At sample 41 channel 0
        // holds 0.5 * sin (0.41), about 0.199, and channel 1 holds 0.5 * sin (0.82), about 0.366.
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (ch, i, 0.5f * std::sin (0.01f * (float) (i * (ch + 1))));

        ASSERT_TRUE (LoudnessTest::writeFileCheckFixture (file, buffer, 48000, false, c.layout));

        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        // createReaderFor hands over ownership and returns null when no registered format can read
        // the file, hence the check before the first use.
        const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ ((int) reader->numChannels, c.channels);
        EXPECT_EQ (reader->bitsPerSample, 24u);
        EXPECT_EQ (reader->sampleRate, 48000.0);
        EXPECT_EQ (reader->lengthInSamples, 480);
        if (! c.layout.isDisabled())
        {
            EXPECT_EQ (reader->getChannelLayout(), c.layout);
        }

        juce::AudioBuffer<float> readBack (c.channels, 480);
        reader->read (&readBack, 0, 480, 0, true, true);
        // One step of 24-bit audio is about 0.00000012, so the tolerance allows roughly eight
        // steps of rounding. The stride of 41 samples takes twelve positions from 0 to 451 in each
        // channel.
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < 480; i += 41)
                EXPECT_NEAR (readBack.getSample (ch, i), buffer.getSample (ch, i), 1.0e-6f);
    }

    // A file that cannot be created is no fixture.
    juce::AudioBuffer<float> buffer (1, 16);
    // The buffer itself is valid, so the refusal below can come only from the path: ordinary
    // folders and files cannot be created under /proc.
    buffer.clear();
    EXPECT_FALSE (LoudnessTest::writeFileCheckFixture (juce::File ("/proc/no-such-folder/fixture.wav"), buffer, 48000, false, {}));
}
} // namespace loudness_test_test
