/*
 * Runs the learn functions on a whole engine, so that its locks, reset counter, published learn
 * copy and process state take part. One test steps the learning under the locks while a parameter
 * reset is pending and after it. The other follows a compensation change from the switch on
 * another thread, through the process state refresh and a metered block, to the value stored in
 * the parameter.
 */
#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <mutex>
#include <thread>

#include "engine/Loudness.h"
#include "engine/LoudnessLearn.h"
#include "settings/PluginGlobalsStorage.h"

namespace loudness_learn_engine_test
{
namespace
{
// The storage is declared first because the engine is built on it: it exists before the engine and
// is destroyed after it.
struct LearnEngine : ::testing::Test
{
    PluginGlobalsStorage storage { juce::File(), "Orlek-settings-learn-test" };
    Loudness engine { storage };
};
} // namespace

TEST_F (LearnEngine, LearningWaitsForParameterResetsAndResetsThePublishedCopy)
{
    // In this mode the windows are learned without the source and target flags, so the step below
    // can pass false for both.
    engine.setInt (IntParam::toleranceMode, TOLERANCE_MODE_LRA_SCALING, true);
    // Marks the copy, so that a reset of it becomes visible.
    engine.learnCopy.learned = true;

    const auto learnStep = [this]
    {
        // The context lock is taken before the history mutex and both are held for the step. The
        // result is read before they are released.
        Loudness::Context::Lock context (engine.context);
        std::scoped_lock history (engine.historyMutex);
        LoudnessLearn::performLearn (engine, engine.history, false, false, *context, true);
        return context->learnContext.learned;
    };

    // A counter rather than a flag, so that overlapping resets can each add and remove their own
    // share.
    engine.paramResetDepth.fetch_add (1);
    EXPECT_FALSE (learnStep());
    EXPECT_TRUE (engine.learnCopy.learned); // untouched

    engine.paramResetDepth.fetch_sub (1);
    EXPECT_TRUE (learnStep());
    EXPECT_FALSE (engine.learnCopy.learned); // the first step after a reset resets the copy too
}

TEST_F (LearnEngine, CompensationReactionsAreSeenByTheNextBlock)
{
    engine.setFloat (FloatParam::targetLoudnessV2, -16.0f, true);
    engine.setBool (BoolParam::channelLink, false, true);
    engine.setInt (IntParam::timingModeV3, TIMING_MODE_TIGHT, true);
    engine.setInt (IntParam::compensationMode, COMPENSATION_MODE_AVERAGE, true);
    engine.setBool (BoolParam::compensationLearn, true, true);

    // The reaction runs on another thread, without the context lock.
    std::thread messageThread ([this] { LoudnessLearn::handleCompensationLearnChange (engine, true); });
    // Joining orders the other thread's writes before the refresh below.
    messageThread.join();

    // The refresh carries the new learn settings into the process state that the block reads.
    engine.updateProcessState();
    const auto& state = engine.getProcessState();
    EXPECT_TRUE (state.globalCorrectionConfig.learnEnabled);
    EXPECT_EQ (state.globalCorrectionLearnState.resetCount, 1);

    // A block learns +4 dB from an output average of -20 LUFS.
    LoudnessMeter meter;
    meter.perChannel.resize (1);
    // The average is sum over count, -200 / 10 = -20 LUFS, and -16 - (-20) = 4 dB.
    meter.perChannel[0].sum[LOUDNESS_ALGORITHM_MOMENTARY] = -200.0f;
    meter.perChannel[0].count[LOUDNESS_ALGORITHM_MOMENTARY] = 10.0f;
    EXPECT_TRUE (LoudnessLearn::updateGlobalCorrectionGainDeltaDb (engine, meter, 1, false));
    EXPECT_FLOAT_EQ (engine.getProcessState().targetConfig.globalCorrectionGainDeltaDb, 4.0f);

    // Switching learning off commits the learned value into the parameter.
    engine.setBool (BoolParam::compensationLearn, false, true);
    LoudnessLearn::handleCompensationLearnChange (engine, false);
    EXPECT_FLOAT_EQ (engine.floatValues[FloatParam::compensationGainDeltaDb], 4.0f);
    EXPECT_FALSE (engine.getProcessState().globalCorrectionLearnState.learnEnabled);
}
} // namespace loudness_learn_engine_test
