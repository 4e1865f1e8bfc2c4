// The case "Compression-curve (leveler core)": one engine goes through the
// leveler's static curve, its low-level functions, the tolerance-mode targets
// and the global correction's configuration and learn states, then through
// processed-audio scenarios (LoudnessTestCompressionScenarios.cpp). Every
// section starts from the state the one before it left.
#include "LoudnessTest/LoudnessTest.h"

#include "measurement/LoudnessTypes.h"
#include "processor/LoudnessAudioProcessor.h"

#include <cmath>
#include <string>

// Checks the leveler's arithmetic by setting parameters on one fixture and comparing the results
// with numbers worked out by hand. runCompressionCurveTest fixes the order of the sections.
// checkLowLevelFunctions hands on a reference to the engine's learn context, checkToleranceTargets
// writes a learned window into it and returns a corrected loudness, and
// checkGlobalCorrectionStates expects that same loudness when the correction comes from a
// parameter. The last section here processes silent blocks to see what the output meter measures.
// This macro uses the condition's source text as the check's text, so renaming a variable inside a
// condition changes that text.
#define CURVE_EXPECT(condition) LOUDNESS_TEST_EXPECT_REPOSITORY (condition, #condition, "runCompressionCurveTest")

namespace
{
using LoudnessCommon::minusInfinity;

// "-14.0f": how the curve rows write their numbers in their check texts.
std::string floatLiteral (float value)
{
    // One decimal place is enough for the whole numbers in the table; a row with -15.25 would get
    // a text that differs from its value.
    return juce::String (value, 1).toStdString() + "f";
}

float mix (float a, float b, float t)
{
    // t is not clamped: 0 gives a, 1 gives b, and values beyond them extrapolate.
    return a + (b - a) * t;
}

// Nothing learned, one channel: the state the tolerance checks write their
// learned windows into.
void resetToOneChannel (LearnContext& learnContext)
{
    learnContext.reset();
    // Comes after the reset so that the channel count holds whatever the reset does.
    learnContext.leveler.resizeChannels (1);
}
} // namespace

void LoudnessTest::runCompressionCurveTest (LoudnessWindowType)
{
    // The sections cannot be reordered freely: the tolerance checks, for instance, never set the
    // main target and rely on the -14 that the curve rows leave behind.
    checkStaticCompressionCurve();
    // Refers to the object inside the engine's context, so what the tolerance checks write there
    // is still in place when the global correction is checked.
    auto& learnContext = checkLowLevelFunctions();
    const float correctedTargetLoudness = checkToleranceTargets (learnContext);

    // Stays alive until the whole test has ended.
    const auto hostProcessor = std::make_unique<LoudnessAudioProcessor> ("OrlekTest");
    checkGlobalCorrectionStates (*hostProcessor, correctedTargetLoudness);
    checkIntegratedCorrectionMeasurement();

    checkCompensationLearnScenarios();
    checkSidechainKeyScenarios();
    checkStereoMonoKeyAndThresholdPositions();
    checkLowLevelScenarios();
}

//==============================================================================
void LoudnessTest::checkStaticCompressionCurve()
{
    // The knee is not set here. The first rows with a threshold of -30 use keys of -20 and -40, so
    // they hold for a knee of up to 10 dB.
    setFloat (FloatParam::targetLoudnessV2, -14.0f, false);
    setFloat (FloatParam::targetTolerance, 6.0f, false);
    setFloat (FloatParam::secondaryLoudness, -24.0f, false);
    setFloat (FloatParam::secondaryTolerance, 0.0f, false);
    setInt (IntParam::toleranceMode, TOLERANCE_MODE_DEAD_ZONE, false);
    setInt (IntParam::sidechainModeV2, SIDECHAIN_MODE_DISABLED, false);

    // Each row first changes its parameters in order; the rest keep their values.
    struct Change
    {
        // Tells whether index is an IntParam or a FloatParam and so which setter applies the
        // change.
        bool isInt;
        int index;
        // Carries modes as well; they are cast back to int when applied.
        float value;
    };

    struct CurveRow
    {
        std::vector<Change> changes;
        float key;
        float loudness;
        // The resulting loudness, not a gain: -30 in and -20 out means 10 dB of boost.
        float expected;
    };

    const auto mode = [] (int sidechainMode) { return Change { true, IntParam::sidechainModeV2, (float) sidechainMode }; };
    const auto knee = [] (float value) { return Change { false, FloatParam::sidechainKnee, value }; };

    // Order matters, since a row without changes reuses the mode, threshold and knee of the rows
    // above. Direct mode reads the curve at the key: key -30 with loudness -10 gives -20, where
    // the disabled mode gives -10. With threshold -30 and knee 10, key -35 is (-35 + 40) / 10 =
    // 0.5 of the way in, so -30 becomes -25. Engage and disengage agree there because 1 - 0.5 is
    // 0.5 as well. In the target modes the same half lies between -14 and -24, at -19.
    const CurveRow rows[] = {
        // "Dead Zone" on the main loudness: the band -20 ... -8.
        { {}, -14.0f, -14.0f, -14.0f },
        { {}, -10.0f, -10.0f, -10.0f },
        { {}, -30.0f, -30.0f, -20.0f },
        { {}, -4.0f, -4.0f, -8.0f },
        { { mode (SIDECHAIN_MODE_DISABLED) }, -30.0f, -10.0f, -10.0f },
        { { mode (SIDECHAIN_MODE_DIRECT) }, -30.0f, -10.0f, -20.0f },
        // A key at or above the threshold engages fully, at or below threshold - knee not at all.
        { { { false, FloatParam::sidechainThreshold, -30.0f }, mode (SIDECHAIN_MODE_ENGAGE) }, -20.0f, -30.0f, -20.0f },
        { {}, -40.0f, -30.0f, -30.0f },
        { { mode (SIDECHAIN_MODE_DISENGAGE) }, -20.0f, -30.0f, -30.0f },
        { {}, -40.0f, -30.0f, -20.0f },
        // Half-way through a 10 dB knee: half of +10.
        { { knee (10.0f), mode (SIDECHAIN_MODE_ENGAGE) }, -35.0f, -30.0f, -25.0f },
        { { mode (SIDECHAIN_MODE_DISENGAGE) }, -35.0f, -30.0f, -25.0f },
        { { mode (SIDECHAIN_MODE_DIRECT) }, -30.0f, -10.0f, -20.0f },
        // The target modes blend between -14 and -24 instead of between gain and none.
        { { { false, FloatParam::targetLoudnessV2, -14.0f }, { false, FloatParam::targetTolerance, 0.0f },
            { false, FloatParam::secondaryLoudness, -24.0f }, { false, FloatParam::secondaryTolerance, 0.0f }, knee (0.0f),
            mode (SIDECHAIN_MODE_ENGAGE_TARGET) },
          -20.0f, -30.0f, -14.0f },
        { {}, -40.0f, -30.0f, -24.0f },
        { { mode (SIDECHAIN_MODE_DISENGAGE_TARGET) }, -20.0f, -30.0f, -24.0f },
        { {}, -40.0f, -30.0f, -14.0f },
        { { knee (10.0f), mode (SIDECHAIN_MODE_ENGAGE_TARGET) }, -35.0f, -30.0f, -19.0f },
        { { mode (SIDECHAIN_MODE_DISENGAGE_TARGET) }, -35.0f, -30.0f, -19.0f },
    };

    for (const auto& row : rows)
    {
        // All changes of a row go in before the curve is evaluated, so a row never sees half of
        // its settings.
        for (const auto& change : row.changes)
        {
            if (change.isInt)
                setInt (change.index, (int) change.value, false);
            else
                setFloat (change.index, change.value, false);
        }

        const float result = Loudness::compressLoudness (row.key, row.loudness);
        // Built at run time because one check serves every row; a failure then shows the numbers
        // of its own row.
        const auto text = "LoudnessParams::equalUI(Loudness::compressLoudness(" + floatLiteral (row.key) + ", "
                        + floatLiteral (row.loudness) + "), " + floatLiteral (row.expected) + ")";
        LOUDNESS_TEST_EXPECT_REPOSITORY (LoudnessParams::equalUI (result, row.expected), text.c_str(), "runCompressionCurveTest");
    }
}

//==============================================================================
LearnContext& LoudnessTest::checkLowLevelFunctions()
{
    // Threshold -30 and knee 10: the blend is 0 above -30, reaches 1 at -40 and is 0.5 at -35.
    Gainwright::LowLevelConfig lowLevelConfig { LOW_LEVEL_TYPE_GATE, -30.0f, 10.0f };

    CURVE_EXPECT (LoudnessParams::equalUI (Gainwright::getLowLevelBlendAmount (lowLevelConfig, -45.0f, false), 1.0f));
    // Fully gated, the incoming gain of 10 is gone and the result is the gain that takes -45 down
    // to LOUDNESS_MIN. The std::min keeps that gain from turning positive for a loudness already
    // below the floor.
    CURVE_EXPECT (LoudnessParams::equalUI (Gainwright::applyLowLevelTargetGainDeltaDb (10.0f, -45.0f, lowLevelConfig, false),
                                           std::min (LOUDNESS_MIN, -45.0f) + 45.0f));
    // At -35 the blend is 0.5, so the result is the midpoint between the incoming 10 dB and the
    // full gate's gain.
    CURVE_EXPECT (LoudnessParams::equalUI (Gainwright::applyLowLevelTargetGainDeltaDb (10.0f, -35.0f, lowLevelConfig, false),
                                           mix (10.0f, std::min (LOUDNESS_MIN, -35.0f) + 35.0f, 0.5f)));

    // The learn context is edited without its lock from here on: no block is processed.
    LearnContext* learnContextPointer = nullptr;
    {
        // The inner braces release the lock as soon as the address is known. A pointer carries it
        // out, because a reference would have to be bound where it is declared.
        Context::Lock lock (context);
        learnContextPointer = &lock->learnContext.get();
    }
    auto& learnContext = *learnContextPointer;
    // Clears anything learned earlier, so that the gains below follow from the arguments alone.
    resetToOneChannel (learnContext);

    const Gainwright::TargetRangeConfig secondaryTargetConfig { TOLERANCE_MODE_DEAD_ZONE, -24.0f, 0.0f };
    // The same threshold and knee now blend towards a second target instead of towards the floor.
    lowLevelConfig.type = LOW_LEVEL_TYPE_TARGET;

    CURVE_EXPECT (LoudnessParams::equalUI (Gainwright::getLowLevelBlendAmount (lowLevelConfig, -20.0f, false), 0.0f));
    CURVE_EXPECT (LoudnessParams::equalUI (Gainwright::getLowLevelBlendAmount (lowLevelConfig, -35.0f, false), 0.5f));
    CURVE_EXPECT (LoudnessParams::equalUI (Gainwright::getLowLevelBlendAmount (lowLevelConfig, -45.0f, false), 1.0f));

    // A gain of 21 takes -35 to -14, while the secondary target of -24 needs only 11. Half of each
    // gives 16.
    CURVE_EXPECT (LoudnessParams::equalUI (Gainwright::applyLowLevelTargetGainDeltaDb (learnContext, 21.0f, -35.0f, 0.0f,
                                                                                       secondaryTargetConfig, lowLevelConfig, 0, false),
                                           16.0f));
    // Below the knee the secondary target takes over completely: -24 + 45 = 21, and nothing
    // remains of the incoming 31.
    CURVE_EXPECT (LoudnessParams::equalUI (Gainwright::applyLowLevelTargetGainDeltaDb (learnContext, 31.0f, -45.0f, 0.0f,
                                                                                       secondaryTargetConfig, lowLevelConfig, 0, false),
                                           21.0f));
    // Not a reference to a local: it points into the context, so it outlives this call.
    return learnContext;
}

//==============================================================================
float LoudnessTest::checkToleranceTargets (LearnContext& learnContext)
{
    // Undoes what the last curve rows left behind: a 10 dB knee, a target mode on the sidechain
    // and a tolerance of 0.
    setFloat (FloatParam::sidechainKnee, 0.0f, false);
    setInt (IntParam::sidechainModeV2, SIDECHAIN_MODE_DISABLED, false);
    setFloat (FloatParam::targetTolerance, 6.0f, false);
    resetToOneChannel (learnContext);

    setInt (IntParam::sidechainModeV2, SIDECHAIN_MODE_DISABLED, false);
    setInt (IntParam::toleranceMode, TOLERANCE_MODE_LRA_SCALING, false);

    // The learned window -24 ... -16 maps onto the band -20 ... -8.
    auto& lraStates = learnContext.leveler.lraStates;
    // The centre is -20 and the range 8, so 4 dB either side of the centre stretch to the
    // tolerance of 6, a factor of 1.5.
    if (! lraStates.empty())
        lraStates[0] = { -20.0f, 8.0f };

    CURVE_EXPECT (LoudnessParams::equalUI (Loudness::compressLoudness (-24.0f, -24.0f, nullptr, 0.0f, 0), -20.0f));
    CURVE_EXPECT (LoudnessParams::equalUI (Loudness::compressLoudness (-20.0f, -20.0f, nullptr, 0.0f, 0), -14.0f));
    // 2 dB above the centre becomes 3 dB above the target: -14 + 2 * 1.5 = -11.
    CURVE_EXPECT (LoudnessParams::equalUI (Loudness::compressLoudness (-18.0f, -18.0f, nullptr, 0.0f, 0), -11.0f));
    CURVE_EXPECT (LoudnessParams::equalUI (Loudness::compressLoudness (-16.0f, -16.0f, nullptr, 0.0f, 0), -8.0f));

    setInt (IntParam::toleranceMode, TOLERANCE_MODE_ADAPTIVE, false);
    // Keeps the learned centre of -20 but takes its width away, so the adaptive mode has only the
    // centre and the tolerance to work from.
    if (! lraStates.empty())
        lraStates[0].range = 0.0f;

    // Only bounds are checked for the adaptive mode: -19 has to be raised, yet must stay short of
    // the full target of -14.
    const float adaptiveTarget = Loudness::compressLoudness (-19.0f, -19.0f, nullptr, 0.0f, 0);
    CURVE_EXPECT (adaptiveTarget > -19.0f);
    CURVE_EXPECT (adaptiveTarget < -14.0f);

    // Just below the centre the result must lie strictly inside the band, above its lower edge of
    // -20 and still below the target.
    const float adaptiveNearEdgeTarget = Loudness::compressLoudness (-21.0f, -21.0f, nullptr, 0.0f, 0);
    CURVE_EXPECT (adaptiveNearEdgeTarget > -20.0f);
    CURVE_EXPECT (adaptiveNearEdgeTarget < -14.0f);

    // -26 lies 6 dB below the centre, as far as the tolerance reaches, and is expected to land on
    // the target itself. LRA scaling stops the same input at -20 further down.
    const float adaptiveOutsideTarget = Loudness::compressLoudness (-26.0f, -26.0f, nullptr, 0.0f, 0);
    CURVE_EXPECT (LoudnessParams::equalUI (adaptiveOutsideTarget, -14.0f));

    setInt (IntParam::toleranceMode, TOLERANCE_MODE_LRA_SCALING, false);
    // Brings back the range of 8 that the adaptive checks had set to 0. This window also stays in
    // place for the global correction check that follows.
    if (! lraStates.empty())
        lraStates[0] = { -20.0f, 8.0f };

    const float lraScalingNearEdgeTarget = Loudness::compressLoudness (-21.0f, -21.0f, nullptr, 0.0f, 0);
    // 1 dB below the centre becomes 1.5 dB below the target: -14 - 1.5 = -15.5.
    CURVE_EXPECT (LoudnessParams::equalUI (lraScalingNearEdgeTarget, -15.5f));

    const float lraScalingOutsideTarget = Loudness::compressLoudness (-26.0f, -26.0f, nullptr, 0.0f, 0);
    // Scaling alone would give -14 - 6 * 1.5 = -23, so the result is held at the lower edge of the
    // band, -20.
    CURVE_EXPECT (LoudnessParams::equalUI (lraScalingOutsideTarget, -20.0f));

    // A target configuration built by hand; its global correction adds 1:1.
    Gainwright::TargetConfig rollingTargetConfig;
    rollingTargetConfig.sidechainMode = SIDECHAIN_MODE_DISABLED;
    // The same target, tolerance and mode as the parameters hold now, so both ways of computing a
    // target can be compared later.
    rollingTargetConfig.primary = { TOLERANCE_MODE_LRA_SCALING, -14.0f, 6.0f };
    rollingTargetConfig.secondary = { TOLERANCE_MODE_DEAD_ZONE, 0.0f, 0.0f };
    rollingTargetConfig.sidechainThreshold = 0.0f;
    rollingTargetConfig.sidechainKnee = 0.0f;
    rollingTargetConfig.globalCorrectionGainDeltaDb = 0.0f;

    // Captures the configuration by reference, so a correction set after this point takes effect
    // at the next call. The loudness is fixed at -20, the learned centre.
    const auto resolve = [&] (float* detectorLoudness)
    {
        return Gainwright::getResolvedTargetGainDeltaDb (learnContext, -20.0f, -20.0f, 0.0f, rollingTargetConfig, 0,
                                                         detectorLoudness);
    };

    // If resolve did not write the detector loudness, the sum below would stay at minus infinity
    // and the check would fail.
    float detectorLoudness = minusInfinity;
    const float rollingTargetGainDeltaDb = resolve (nullptr);
    // The comma operator makes the first call for its output argument only and then yields the
    // loudness it wrote. Adding the gain gives -20 + 6 = -14.
    const float rollingTargetLoudness = (resolve (&detectorLoudness), detectorLoudness) + resolve (nullptr);
    CURVE_EXPECT (LoudnessParams::equalUI (rollingTargetGainDeltaDb, 6.0f));
    CURVE_EXPECT (LoudnessParams::equalUI (rollingTargetLoudness, -14.0f));

    rollingTargetConfig.globalCorrectionGainDeltaDb = 1.5f;
    const float correctedTargetGainDeltaDb = resolve (nullptr);
    // The gain is now 6 + 1.5 = 7.5, so the corrected loudness is -20 + 7.5 = -12.5.
    const float correctedTargetLoudness = (resolve (&detectorLoudness), detectorLoudness) + resolve (nullptr);
    CURVE_EXPECT (LoudnessParams::equalUI (correctedTargetGainDeltaDb, rollingTargetGainDeltaDb + 1.5f));
    CURVE_EXPECT (LoudnessParams::equalUI (correctedTargetLoudness, rollingTargetLoudness + 1.5f));

    return correctedTargetLoudness;
}

//==============================================================================
void LoudnessTest::checkGlobalCorrectionStates (LoudnessAudioProcessor& hostProcessor, float correctedTargetLoudness)
{
    GainwrightFeature& levelerFeature = *this;

    // Stored value, learn switch and mode are all set explicitly, so the defaults checked below do
    // not depend on earlier sections.
    setFloat (FloatParam::compensationGainDeltaDb, 0.0f, false);
    setCompensationLearn (false);
    setInt (IntParam::compensationMode, COMPENSATION_MODE_AVERAGE, false);
    // Each step below follows the same order: change parameters, update the process state, then
    // read it.
    levelerFeature.updateProcessState();

    // These are copies, so later updates leave them as they were.
    const auto defaultGlobalCorrectionConfig = levelerFeature.getProcessState().globalCorrectionConfig;
    const auto defaultGlobalCorrectionLearnState = levelerFeature.getProcessState().globalCorrectionLearnState;
    CURVE_EXPECT (defaultGlobalCorrectionConfig.compensationMode == COMPENSATION_MODE_AVERAGE);
    CURVE_EXPECT (defaultGlobalCorrectionConfig.measurementSource == MEASUREMENT_SOURCE_OUTPUT_AVERAGE);
    CURVE_EXPECT (defaultGlobalCorrectionConfig.measurementLoudnessType == getCurrentLoudnessType());
    CURVE_EXPECT (defaultGlobalCorrectionConfig.accumulatedMeasurementBasis == MEASUREMENT_BASIS_LUFS);
    CURVE_EXPECT (! defaultGlobalCorrectionConfig.learnEnabled);
    CURVE_EXPECT (! defaultGlobalCorrectionConfig.requiresIntegratedMeasurement);
    CURVE_EXPECT (LoudnessParams::equalUI (levelerFeature.getProcessState().targetConfig.globalCorrectionGainDeltaDb, 0.0f));
    CURVE_EXPECT (defaultGlobalCorrectionLearnState.compensationMode == COMPENSATION_MODE_AVERAGE);
    CURVE_EXPECT (! defaultGlobalCorrectionLearnState.learnEnabled);
    CURVE_EXPECT (LoudnessParams::equalUI (defaultGlobalCorrectionLearnState.liveGainDeltaDb, 0.0f));
    // The base for the counts that follow: starting to learn makes it 1, freezing leaves it at 1,
    // starting again makes it 2 and a change of mode while learning makes it 3.
    CURVE_EXPECT (defaultGlobalCorrectionLearnState.resetCount == 0);

    // The host sees the mode and the stored compensation as ordinary parameters,
    // the learn switch as a meta parameter.
    CURVE_EXPECT (hostProcessor.getIntParameter (IntParam::compensationMode) != nullptr);
    CURVE_EXPECT (hostProcessor.getFloatParameter (FloatParam::compensationGainDeltaDb) != nullptr);
    CURVE_EXPECT (hostProcessor.getBoolParameter (BoolParam::compensationLearn) != nullptr);
    CURVE_EXPECT (! hostProcessor.getIntParameter (IntParam::compensationMode)->isMetaParameter());
    CURVE_EXPECT (! hostProcessor.getFloatParameter (FloatParam::compensationGainDeltaDb)->isMetaParameter());
    CURVE_EXPECT (hostProcessor.getBoolParameter (BoolParam::compensationLearn)->isMetaParameter());
    const auto compensationRange = hostProcessor.getFloatParameter (FloatParam::compensationGainDeltaDb)->getNormalisableRange();
    // Compares the range the host is offered with the engine's own limits, so changing only one of
    // them fails here.
    CURVE_EXPECT (LoudnessParams::equalUI (compensationRange.start, COMPENSATION_GAIN_MIN));
    CURVE_EXPECT (LoudnessParams::equalUI (compensationRange.end, COMPENSATION_GAIN_MAX));

    setFloat (FloatParam::compensationGainDeltaDb, 1.5f, false);
    levelerFeature.updateProcessState();
    // With learning off, the stored compensation goes straight into the target configuration.
    CURVE_EXPECT (LoudnessParams::equalUI (levelerFeature.getProcessState().targetConfig.globalCorrectionGainDeltaDb, 1.5f));
    // The parameters must give the same -12.5 as the configuration built by hand. This relies on
    // LRA scaling, the tolerance of 6 and the learned centre of -20 still being in place.
    CURVE_EXPECT (LoudnessParams::equalUI (Loudness::compressLoudness (-20.0f, -20.0f, nullptr, 0.0f, 0), correctedTargetLoudness));

    // Started: learning begins from 0, not from the stored value, which it leaves alone.
    setFloat (FloatParam::compensationGainDeltaDb, 0.0f, false);
    // A stored value other than 0 makes it possible to tell it apart from the live gain, which has
    // to start at 0.
    setFloat (FloatParam::compensationGainDeltaDb, 2.5f, false);
    setInt (IntParam::compensationMode, COMPENSATION_MODE_AVERAGE, false);
    setCompensationLearn (true);
    levelerFeature.updateProcessState();
    const auto startedGlobalCorrectionLearnState = levelerFeature.getProcessState().globalCorrectionLearnState;
    CURVE_EXPECT (startedGlobalCorrectionLearnState.compensationMode == COMPENSATION_MODE_AVERAGE);
    CURVE_EXPECT (startedGlobalCorrectionLearnState.learnEnabled);
    CURVE_EXPECT (LoudnessParams::equalUI (startedGlobalCorrectionLearnState.liveGainDeltaDb, 0.0f));
    CURVE_EXPECT (startedGlobalCorrectionLearnState.resetCount == 1);
    CURVE_EXPECT (LoudnessParams::equalUI (getCompensationGainDeltaDb(), 2.5f));
    // While learning, the target follows the live gain of 0 and not the stored 2.5.
    CURVE_EXPECT (LoudnessParams::equalUI (levelerFeature.getProcessState().targetConfig.globalCorrectionGainDeltaDb, 0.0f));

    // Frozen: the live value replaces the stored one.
    setCompensationLearn (false);
    // The freeze is checked after this update. No audio has run since learning began, so the live
    // gain is still 0 and that 0 overwrites the stored 2.5.
    levelerFeature.updateProcessState();
    const auto frozenGlobalCorrectionLearnState = levelerFeature.getProcessState().globalCorrectionLearnState;
    CURVE_EXPECT (frozenGlobalCorrectionLearnState.compensationMode == COMPENSATION_MODE_AVERAGE);
    CURVE_EXPECT (! frozenGlobalCorrectionLearnState.learnEnabled);
    CURVE_EXPECT (LoudnessParams::equalUI (frozenGlobalCorrectionLearnState.liveGainDeltaDb, 0.0f));
    CURVE_EXPECT (frozenGlobalCorrectionLearnState.resetCount == 1);
    CURVE_EXPECT (LoudnessParams::equalUI (getCompensationGainDeltaDb(), 0.0f));

    // Differs from both the 2.5 used before and the frozen 0, so a leftover from either would
    // show.
    setFloat (FloatParam::compensationGainDeltaDb, 2.75f, false);
    setCompensationLearn (true);
    levelerFeature.updateProcessState();
    const auto restartedGlobalCorrectionLearnState = levelerFeature.getProcessState().globalCorrectionLearnState;
    CURVE_EXPECT (restartedGlobalCorrectionLearnState.compensationMode == COMPENSATION_MODE_AVERAGE);
    CURVE_EXPECT (restartedGlobalCorrectionLearnState.learnEnabled);
    CURVE_EXPECT (LoudnessParams::equalUI (restartedGlobalCorrectionLearnState.liveGainDeltaDb, 0.0f));
    CURVE_EXPECT (restartedGlobalCorrectionLearnState.resetCount == 2);
    CURVE_EXPECT (LoudnessParams::equalUI (getCompensationGainDeltaDb(), 2.75f));

    // A change of mode while learning starts afresh.
    setInt (IntParam::compensationMode, COMPENSATION_MODE_INTEGRATED, false);
    levelerFeature.updateProcessState();
    const auto modeRestartedGlobalCorrectionLearnState = levelerFeature.getProcessState().globalCorrectionLearnState;
    CURVE_EXPECT (modeRestartedGlobalCorrectionLearnState.compensationMode == COMPENSATION_MODE_INTEGRATED);
    CURVE_EXPECT (modeRestartedGlobalCorrectionLearnState.learnEnabled);
    CURVE_EXPECT (LoudnessParams::equalUI (modeRestartedGlobalCorrectionLearnState.liveGainDeltaDb, 0.0f));
    CURVE_EXPECT (modeRestartedGlobalCorrectionLearnState.resetCount == 3);
    // Still 2.75, because a restart only clears the live gain; the stored value is replaced when
    // learning is switched off.
    CURVE_EXPECT (LoudnessParams::equalUI (getCompensationGainDeltaDb(), 2.75f));
}

//==============================================================================
void LoudnessTest::checkIntegratedCorrectionMeasurement()
{
    GainwrightFeature& levelerFeature = *this;

    // One block of silence at 48 kHz, mono, as main input, key and output at once.
    // It runs as a block without a running timeline, as from a host without a
    // play head: a real-time timeline measures every loudness type on every
    // meter, so only there does the output meter's set show what the global
    // correction asks for. The playback state is restored afterwards.
    const auto processSilentBlock = [this]
    {
        const auto playbackState = getPlaybackState();
        setPlaybackState (PLAYBACK_STATE_NO_TIMELINE);
        // Restores the state on every way out of the lambda, and holds its own copy of the old
        // value.
        const auto restore = juce::ScopeGuard { [this, playbackState] { setPlaybackState (playbackState); } };

        const int blockSize = getBlocksize();
        juce::AudioBuffer<float> buffer (1, blockSize);
        // A newly allocated AudioBuffer has undefined contents, so silence has to be written.
        buffer.clear();

        setCurrentSampleRate (48000.0f);
        updatePlayback (48000.0, blockSize, 1, 1);
        setLatencyBpm (getRealtimeBpm());
        {
            // The lock is held only for the latency update; processBlockImpl gets the context
            // itself and runs after the lock is released.
            Context::Lock lock (context);
            updateLatencyWithLockedContext (lock, 1, 1, 48000.0, true);
        }
        processBlockImpl (context, true, 1, 1, buffer, buffer, buffer, 0, false);
    };

    const auto outputMeterHasIntegratedMeasurement = [this]
    {
        // The loudness type serves as a bit index into the meter's typeMask, and either the linked
        // or the unlinked integrated type is enough.
        constexpr unsigned integratedTypes = (1u << LOUDNESS_TYPE_INTEGRATED) | (1u << LOUDNESS_TYPE_INTEGRATED_LINKED);
        Context::Lock lock (context);
        const auto& meter = lock->meters[LoudnessContext::METER_SLOT_OUTPUT];
        // A missing meter counts as not measuring, so only the final check, which expects true,
        // also proves that the meter exists.
        return meter != nullptr && (meter->typeMask & integratedTypes) != 0;
    };

    setShowStats (false);
    setInt (IntParam::timingModeV3, TIMING_MODE_PRESENT, false);
    // Matches the single channel of the buffer that processSilentBlock passes.
    updateChannelSet (juce::AudioChannelSet::mono());

    // The integrated mode on its own, with learning off, must not make the output meter measure
    // integrated loudness.
    setCompensationLearn (false);
    setInt (IntParam::compensationMode, COMPENSATION_MODE_INTEGRATED, false);
    levelerFeature.updateProcessState();
    processSilentBlock();
    CURVE_EXPECT (! outputMeterHasIntegratedMeasurement());

    // The opposite half: learning is on but in average mode, which works from the current loudness
    // type and needs no integrated measurement either.
    setCompensationLearn (true);
    setInt (IntParam::compensationMode, COMPENSATION_MODE_AVERAGE, false);
    levelerFeature.updateProcessState();
    const auto averageGlobalCorrectionConfig = levelerFeature.getProcessState().globalCorrectionConfig;
    CURVE_EXPECT (averageGlobalCorrectionConfig.measurementSource == MEASUREMENT_SOURCE_OUTPUT_AVERAGE);
    CURVE_EXPECT (averageGlobalCorrectionConfig.measurementLoudnessType == getCurrentLoudnessType());
    CURVE_EXPECT (! averageGlobalCorrectionConfig.requiresIntegratedMeasurement);
    // The configuration alone does not show what is measured; the meter's mask is read after a
    // block has run with it.
    processSilentBlock();
    CURVE_EXPECT (! outputMeterHasIntegratedMeasurement());

    // Only now are both conditions met, learning and the integrated mode, so the request must
    // appear.
    setInt (IntParam::compensationMode, COMPENSATION_MODE_INTEGRATED, false);
    levelerFeature.updateProcessState();
    // The integrated type follows the current one: a linked type leads to the linked integrated
    // measurement, an unlinked type to the unlinked one.
    const auto expectedIntegratedLoudnessType = isLinkedLoudnessType (getCurrentLoudnessType()) ? LOUDNESS_TYPE_INTEGRATED_LINKED
                                                                                                : LOUDNESS_TYPE_INTEGRATED;
    const auto integratedGlobalCorrectionConfig = levelerFeature.getProcessState().globalCorrectionConfig;
    CURVE_EXPECT (integratedGlobalCorrectionConfig.measurementSource == MEASUREMENT_SOURCE_OUTPUT_INTEGRATED);
    CURVE_EXPECT (integratedGlobalCorrectionConfig.measurementLoudnessType == expectedIntegratedLoudnessType);
    CURVE_EXPECT (integratedGlobalCorrectionConfig.accumulatedMeasurementBasis == MEASUREMENT_BASIS_LUFS);
    CURVE_EXPECT (integratedGlobalCorrectionConfig.learnEnabled);
    CURVE_EXPECT (integratedGlobalCorrectionConfig.requiresIntegratedMeasurement);
    processSilentBlock();
    // Also shows that the probe can return true, which gives the two negative checks above their
    // weight.
    CURVE_EXPECT (outputMeterHasIntegratedMeasurement());
}
