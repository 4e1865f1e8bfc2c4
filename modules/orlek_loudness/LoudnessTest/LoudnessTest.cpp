/*
 * Builds the engine fixture for the loudness cases and queues the suite in a fixed order.
 * queueAllTests is the way in: the plug-in edition is sent to LoudnessARATest, while the other
 * queues the null case, then, unless only that is wanted, the shared cases and the engine groups.
 * Cases queued through queueFixtureCase, like the null case, build their fixture when they run, so
 * a setting changed in one can't reach the next. The constructor therefore defines the starting
 * point for them all, and a changed default there can shift their results.
 */
#include "LoudnessTest/LoudnessTest.h"

#include "LoudnessTest/LoudnessARATest.h"
#include "app/PluginCommandLine.h"
#include "app/PluginEdition.h"
#include "engine/LoudnessLearn.h"
#include "measurement/LoudnessTypes.h"

LoudnessTest::LoudnessTest (int group)
    : groupNumber (group)
{
    constexpr bool silent = false;

    setInt (IntParam::dynamicsType, 0, silent);
    setInt (IntParam::distributionRangeType, 0, silent);
    // Must come before the attack and release times below, which are worked out from the current
    // rate.
    setCurrentSampleRate (44100.0f);
    setInt (IntParam::loudnessTypeV2, LOUDNESS_TYPE_MOMENTARY, silent);

    // The peak types keep their ranges in the dBFS parameters, the others in the
    // LUFS ones; the setters choose by type.
    for (const auto type : EnumLoudnessTypes)
    {
        setSourceMin (-70.0f, type);
        setSourceMax (0.0f, type);
        setTargetMin (-70.0f, type);
        setTargetMax (0.0f, type);
    }

    setFloat (FloatParam::distributionMin, -70.0f, silent);
    setFloat (FloatParam::distributionMax, 0.0f, silent);
    setFloat (FloatParam::blockSize, 1024.0f, silent);
    setInt (IntParam::blockSizeUnits, 0, silent);

    for (const auto enable : { BoolParam::enableMomentary, BoolParam::enableShortTerm, BoolParam::enableRMS,
                               BoolParam::enableTruePeak, BoolParam::enablePeak, BoolParam::enableIntegrated })
        setBool (enable, false, silent);

    // Attack and release of one sample at the fixture's rate.
    const float sampleRate = getCurrentSampleRate();
    setInt (IntParam::attackUnits, 0, silent);
    setFloat (FloatParam::attack, 1.0f, silent);
    // 1000 / 44100 is about 0.0227 ms, the length of one sample, so the value in milliseconds
    // agrees with the 1.0 set above. The release values follow the same rule.
    setFloat (FloatParam::attackMs, 1000.0f / sampleRate, silent);
    setInt (IntParam::releaseUnits, 0, silent);
    setFloat (FloatParam::release, 1.0f, silent);
    setFloat (FloatParam::releaseMs, 1000.0f / sampleRate, silent);

    setFloat (FloatParam::lookaheadMsV2, 0.0f, silent);
    setInt (IntParam::lookaheadModeV2, 1, silent); // Offset
    setPlaybackState (PLAYBACK_STATE_TIMELINE_REALTIME);
    setInt (IntParam::meterTypeV2, 7, silent); // the source meter
    setBool (BoolParam::learnSource, false, silent);
    setBool (BoolParam::learnTarget, false, silent);
    setInt (IntParam::limiterMode, 0, silent); // limiter off
    setFloat (FloatParam::rmsWindowMs, 300.0f, silent);
    setFloat (FloatParam::momentaryWindowMs, 400.0f, silent);
    setFloat (FloatParam::shortTermWindowMs, 3000.0f, silent);
    setInt (IntParam::timingModeV3, 1, silent); // "Focus (100ms)"
    setInt (IntParam::guardMode, 0, silent);    // "Disabled"
    setInt (IntParam::IIRContourTypeV2, 0, silent); // K-weighting

    // JUCE's format manager knows no formats until they are registered, and without them it can't
    // open a reader for an audio file.
    formatManager.registerBasicFormats();
}

// The reader is dropped first and the formats are cleared last, so no reader held here outlives
// the registration of its format.
LoudnessTest::~LoudnessTest()
{
    m_reader.reset();
    averageMeasurements = {};
    externalInput.clear();
    externalOutput.clear();
    for (auto* buffer : { &inputBuffer, &outputBuffer, &lookaheadBuffer })
        buffer->setSize (0, 0);
    formatManager.clearFormats();
}

LoudnessTest::AverageMeasurements::~AverageMeasurements() = default;

// The counterpart of queueARACase for the engine fixture. The group number is copied into the
// closure and reaches the fixture when the case runs; the body is stored until then, so it must
// not refer to locals of its caller.
void LoudnessTest::queueFixtureCase (PluginTests* tests, std::string group, std::string name, int groupNumber,
                                     std::function<void (LoudnessTest&)> body)
{
    tests->queueTest (std::move (group), std::move (name), [groupNumber, body = std::move (body)]
    {
        LoudnessTest fixture (groupNumber);
        body (fixture);
    });
}

//==============================================================================
void LoudnessTest::queueAllTests (PluginTests* tests)
{
    // One library serves both deliverables: the plug-in has a suite of its own.
    if (PluginEdition::isPlugin())
    {
        // The plug-in suite queues the null and shared cases itself, so going on from here would
        // queue them twice.
        LoudnessARATest::queueAllPluginTests (tests);
        return;
    }

    startNullTests (tests);

    if (isNullTest())
        return;

    // Without the qualifier this would call the present method again, without end.
    PluginTest::queueAllTests (tests);

    // The engine groups, in the suite's order.
    startLookaheadBudgetTests (tests);
    startPassthroughTests (tests);
    startCompressionCurveTests (tests);
    startAtmosTests (tests);
    startAttackInstantTests (tests);
    startAttackMsTests (tests);
    startAttackBeatsTests (tests);
    startAttackLookaheadTests (tests);
    startReleaseInstantTests (tests);
    startReleaseMsTests (tests);
    startReleaseBeatsTests (tests);
    startReleaseLookaheadTests (tests);
    startLevelerGateBallisticsTests (tests);
    startRateTests (tests);
    startGuardModeTests (tests);
    startLookaheadTests (tests);
    startTruePeakLimitingTests (tests);
    startEburTests (tests);
    startLoudnessMeterTests (tests);
    startLoudnessTimelineTests (tests);
    startBlocksizeTests (tests);
    startBlocksizeMsTests (tests);
    startBlocksizeBeatsTests (tests);
    startRampProcessorTests (tests);
    startLatencyTests (tests);
    startDiscontinuityTests (tests);
    startAudioProcessorStateTests (tests);
}

// Goes to the queue directly, because runNullTest builds its own fixture with GROUP_NULL.
void LoudnessTest::startNullTests (PluginTests* tests)
{
    tests->queueTest ("Null test", "Null", [] { runNullTest(); });
}

void LoudnessTest::runNullTest()
{
    LoudnessTest fixture (GROUP_NULL);

    // Guards the history while its state is read. Declared after the fixture, the lock is released
    // before the fixture and its mutex are destroyed.
    const std::lock_guard lock (fixture.historyMutex);
    const auto& levelerState = LoudnessLearn::getChannelState (fixture.history.getLevelerState(), 0);

    // Exact comparison with zero is right here: no audio has been processed, so the values are
    // still the initial ones and carry no rounding. Only channel 0 is looked at.
    PLUGIN_TEST_EXPECT (levelerState.gainDeltaLatestDb == 0.0f);
    PLUGIN_TEST_EXPECT (levelerState.gainDeltaTargetLatestDb == 0.0f);
    PLUGIN_TEST_EXPECT (!levelerState.lowLevelActive);
}
