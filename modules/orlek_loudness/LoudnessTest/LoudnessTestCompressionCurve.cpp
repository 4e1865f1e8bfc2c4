// The group "Compression curve test": how the leveler reads its inputs and its
// tolerance band (the leveler core and the analysis's lock order have files of
// their own). The sidechain's companion trace records the other input, the
// three tolerance modes shape the target gain change as designed, and the
// history's windows follow the history length and the guard window.
#include "LoudnessTest/LoudnessTest.h"

#include "engine/Gainwright.h"
#include "engine/LoudnessLearnTypes.h"
#include "records/LoudnessHistory.h"

#include <cmath>
#include <functional>
#include <mutex>

namespace
{
constexpr const char* compressionCurveGroup = "Compression curve test";
} // namespace

// Each row pairs a display name with a body that receives its fixture as an argument and captures
// nothing, so the table can be built before a fixture exists. The leveler-core body also needs a
// loudness type, which its lambda fixes to LOUDNESS_TYPE_MOMENTARY. The names are string literals
// and stay valid after this method returns, although the table itself does not.
void LoudnessTest::startCompressionCurveTests (PluginTests* tests)
{
    // The group's cases in their order, each on a fresh fixture.
    const std::pair<const char*, std::function<void (LoudnessTest&)>> cases[] = {
        { "Sidechain companion", [] (LoudnessTest& test) { test.runSidechainCompanionTest(); } },
        { "Compression-curve (leveler core)",
          [] (LoudnessTest& test) { test.runCompressionCurveTest (LOUDNESS_TYPE_MOMENTARY); } },
        { "Tolerance: Adaptive centering", [] (LoudnessTest& test) { test.runAdaptiveToleranceTest(); } },
        { "Tolerance: learn history window", [] (LoudnessTest& test) { test.runToleranceLearnHistoryTest(); } },
        { "Tolerance: analysis learns in processing's lock order",
          [] (LoudnessTest& test) { test.runToleranceAnalysisLockOrderTest(); } },
    };

    for (const auto& [name, body] : cases)
        queueFixtureCase (tests, compressionCurveGroup, name, GROUP_COMPRESSION_CURVE, body);
}

//==============================================================================
void LoudnessTest::runSidechainCompanionTest()
{
    constexpr double rate = 48000.0;
    constexpr int blockCount = 300;

    // The mode, the companion switch and the block length are set before getBlocksize() is asked
    // and before playback and latency are prepared, because the steps below work with the block
    // size B that results from them.
    setInt (IntParam::sidechainModeV2, SIDECHAIN_MODE_DIRECT, false);
    setShowCompanion (true);
    setCurrentSampleRate ((float) rate);
    setInt (IntParam::blockSizeUnits, 1, false);
    setFloat (FloatParam::blockSizeMs, 10.0f, false);
    const int B = getBlocksize();

    updatePlayback (rate, B, 1, 1);
    setLatencyBpm (getRealtimeBpm());
    {
        // updateLatencyWithLockedContext is handed the lock itself, so the caller has to hold the
        // context. The inner scope gives the lock back before the processing loop, which passes
        // the context on to processBlockImpl.
        Context::Lock lock (context);
        updateLatencyWithLockedContext (lock, 1, 1, rate, true);
    }

    // A 1 kHz tone at -20 dBFS on the main input and the same tone 20 dB lower on
    // the sidechain, its phase running on across blocks.
    juce::AudioBuffer<float> input (1, B);
    juce::AudioBuffer<float> sidechain (1, B);
    juce::AudioBuffer<float> output (1, B);
    for (int b = 0; b < blockCount; ++b)
    {
        for (int j = 0; j < B; ++j)
        {
            // The sample index counts from the start of the run, not from the start of the block,
            // so the sine has no phase jump where two blocks meet. At 48 kHz the 1 kHz tone
            // repeats after 48 samples.
            const double n = (double) b * B + j;
            const auto s = (float) std::sin (n * 2.0 * juce::MathConstants<double>::pi * 1000.0 / rate);
            input.setSample (0, j, 0.1f * s);
            sidechain.setSample (0, j, 0.01f * s);
        }
        output.clear();
        processBlockImpl<float> (context, true, 1, 1, input, sidechain, output, (std::int64_t) b * B, false);
    }

    const auto type = getCurrentLoudnessType();

    // Held to the end of the method, because the ring pointers taken below point into the history
    // and are read until the last check.
    const std::lock_guard historyLock (historyMutex);
    auto* lockedHistory = &history;
    lockedHistory->disperse();

    // Gives null when the rings have no channel 0, so that an absent channel shows up as a failed
    // expectation instead of an invalid index.
    const auto firstRing = [] (LoudnessHistoryChannels& rings)
    { return rings.hasChannel (0) ? &rings.channels[0].values : nullptr; };

    const auto* sourceSamples = firstRing (lockedHistory->getMeasurementHistory (MEASUREMENT_TYPE_SOURCE, type));
    // Stays null in three cases: there is no companion, the companion's layout does not store this
    // type, or its rings have no channel 0. The expectation on companionSamples reports all three
    // alike.
    const LoudnessHistoryChannels::Ring* companionSamples = nullptr;
    if (auto* companion = lockedHistory->getCompanion(); companion != nullptr && companion->layout.storesType (type))
        companionSamples = firstRing (companion->channels[(size_t) type]);

    // Both pointers are dereferenced with back() right after these two checks, so the checks have
    // to come first.
    LOUDNESS_TEST_EXPECT (sourceSamples != nullptr && ! sourceSamples->empty(),
                          "sourceSamples != nullptr && !sourceSamples->empty()", "runSidechainCompanionTest");
    LOUDNESS_TEST_EXPECT (companionSamples != nullptr && ! companionSamples->empty(),
                          "companionSamples != nullptr && !companionSamples->empty()", "runSidechainCompanionTest");

    const float sourceLoudness = sourceSamples->back();
    const float companionLoudness = companionSamples->back();
    // Silence would read as minus infinity, and the difference of two such values is not a number.
    // Checking for finite values first names that cause instead of leaving it to the comparison of
    // levels.
    LOUDNESS_TEST_EXPECT (std::isfinite (sourceLoudness) && std::isfinite (companionLoudness),
                          "std::isfinite(sourceLoudness) && std::isfinite(companionLoudness)",
                          "runSidechainCompanionTest");
    // The amplitudes 0.1 and 0.01 differ by a factor of 10, which is 20 dB. Both inputs carry the
    // same frequency, so a weighting by frequency shifts both readings equally and drops out of
    // the difference.
    LOUDNESS_TEST_EXPECT (std::abs (sourceLoudness - companionLoudness - 20.0f) < 1.0f,
                          "std::abs(sourceLoudness - companionLoudness - 20.0f) < 1.0f", "runSidechainCompanionTest");
}

//==============================================================================
void LoudnessTest::runAdaptiveToleranceTest()
{
// The condition is turned into text as it is written, spacing included, so reformatting a
// condition also changes the text passed with it. The function name is a literal and has to be
// kept in step by hand.
#define TOLERANCE_EXPECT(condition) LOUDNESS_TEST_EXPECT (condition, #condition, "runAdaptiveToleranceTest")
    const float targetCenter = -14.0f;
    const float toleranceRadius = 6.0f; // the band -20 ... -8 LUFS
    const float errorToCenterInsideBand = 5.0f;

    // The learn context alone, for one channel: nothing else uses this engine.
    Context::Lock lock (context);
    // The channel is created and the context reset before the reference to lraStates[0] is taken,
    // so neither step can invalidate it. The tests below write range and loudness through this
    // reference, which is why the context lock stays held for the whole method.
    auto& learnContext = lock->learnContext.get();
    learnContext.leveler.resizeChannels (1);
    learnContext.reset();
    auto& lraState = learnContext.leveler.lraStates[0];

    // Returns the gain change in dB for channel 0 at the given level, with the band built from the
    // centre and radius above. It works on learnContext by reference, so lraState has to be set
    // before each call that depends on it.
    const auto delta = [&] (float level, ToleranceMode mode)
    {
        const Gainwright::TargetRangeConfig band { mode, targetCenter, toleranceRadius };
        return Gainwright::calculateTargetGainDeltaDb (learnContext, level, 0.0f, band, 0);
    };

    // Inside the band the adaptive mode pulls toward the centre, less when the
    // learned range is wide; the dead zone leaves the loudness alone.
    lraState.range = 0.0f;
    // At -19 the distance to the centre is -14 - (-19) = 5 dB. The adaptive gain must be
    // noticeable yet stay below those 5 dB, so it pulls toward the centre without reaching it.
    const float deltaAdaptiveStable = delta (-19.0f, TOLERANCE_MODE_ADAPTIVE);
    TOLERANCE_EXPECT (deltaAdaptiveStable > LOUDNESS_INC_UI);
    TOLERANCE_EXPECT (deltaAdaptiveStable < errorToCenterInsideBand);

    lraState.range = 12.0f;
    const float deltaAdaptiveDynamic = delta (-19.0f, TOLERANCE_MODE_ADAPTIVE);
    TOLERANCE_EXPECT (deltaAdaptiveDynamic > 0.0f);
    TOLERANCE_EXPECT (deltaAdaptiveDynamic < deltaAdaptiveStable);

    const float deltaDeadZone = delta (-19.0f, TOLERANCE_MODE_DEAD_ZONE);
    TOLERANCE_EXPECT (deltaAdaptiveStable > deltaDeadZone);

    // Just beyond the edge the adaptive output lands inside the band, below the
    // centre; the dead zone only reaches the edge.
    lraState.range = 0.0f;
    // -21 lies 1 dB under the lower edge of -20. For the output to land between -20 and -14, the
    // adaptive gain has to be more than 1 dB and less than 7 dB.
    const float deltaAdaptiveNearEdge = delta (-21.0f, TOLERANCE_MODE_ADAPTIVE);
    const float outputAdaptiveNearEdge = -21.0f + deltaAdaptiveNearEdge;
    TOLERANCE_EXPECT (outputAdaptiveNearEdge > targetCenter - toleranceRadius);
    TOLERANCE_EXPECT (outputAdaptiveNearEdge < targetCenter);
    const float deltaDeadZoneNearEdge = delta (-21.0f, TOLERANCE_MODE_DEAD_ZONE);
    TOLERANCE_EXPECT (deltaAdaptiveNearEdge > deltaDeadZoneNearEdge);

    // Twice the radius away the adaptive mode lands exactly on the centre.
    const float deltaAdaptiveOutside = delta (-26.0f, TOLERANCE_MODE_ADAPTIVE);
    // -26 is 12 dB under the centre, twice the radius of 6, so the expected gain is the full 12
    // dB.
    const float outputAdaptiveOutside = -26.0f + deltaAdaptiveOutside;
    TOLERANCE_EXPECT (LoudnessParams::equalUI(outputAdaptiveOutside, targetCenter));
    const float deltaDeadZoneOutside = delta (-26.0f, TOLERANCE_MODE_DEAD_ZONE);
    TOLERANCE_EXPECT (deltaAdaptiveOutside > deltaDeadZoneOutside);

    // The learned window -26 ... -14 LUFS maps linearly onto the band.
    lraState.loudness = -20.0f;
    // The window is loudness plus and minus half the range: -20 - 6 = -26 and -20 + 6 = -14. It is
    // 12 dB wide like the band, so the mapping has slope 1 and simply adds 6 dB.
    lraState.range = 12.0f;
    const auto outputLraScaling = [&] (float level) { return level + delta (level, TOLERANCE_MODE_LRA_SCALING); };
    const float outputLraScalingNearEdge = outputLraScaling (-21.0f);
    const float outputLraScalingOutside = outputLraScaling (-26.0f);
    const float outputLraScalingUpperInside = outputLraScaling (-17.0f);
    // -21 becomes -15 and -17 becomes -11. The window's lower end -26 becomes the band's lower
    // edge -20. For -13, adding 6 dB would give -7, which is past the band, so the expected result
    // is the upper edge -8.
    const float outputLraScalingUpperOutside = outputLraScaling (-13.0f);
    TOLERANCE_EXPECT (LoudnessParams::equalUI(outputLraScalingNearEdge, -15.0f));
    TOLERANCE_EXPECT (LoudnessParams::equalUI(outputLraScalingOutside, targetCenter - toleranceRadius));
    TOLERANCE_EXPECT (LoudnessParams::equalUI(outputLraScalingUpperInside, -11.0f));
    TOLERANCE_EXPECT (LoudnessParams::equalUI(outputLraScalingUpperOutside, targetCenter + toleranceRadius));
#undef TOLERANCE_EXPECT
}

//==============================================================================
void LoudnessTest::runToleranceLearnHistoryTest()
{
#define HISTORY_EXPECT(condition) LOUDNESS_TEST_EXPECT (condition, #condition, "runToleranceLearnHistoryTest")
    using std::isinf;
    constexpr double rate = 48000.0;

    setCurrentSampleRate ((float) rate);
    setInt (IntParam::blockSizeUnits, 1, false);
    setFloat (FloatParam::blockSizeMs, 10.0f, false);
    setInt (IntParam::historyLengthUnitsV2, 1, false); // seconds
    setFloat (FloatParam::historyLengthSecs, 1.0f, false);
    setFloat (FloatParam::guardWindowMs, 1000.0f, false);
    updatePlayback (rate, 480, 1, 1);
    setLatencyBpm (getRealtimeBpm());
    {
        Context::Lock lock (context);
        updateLatencyWithLockedContext (lock, 1, 1, rate, true);
    }

    // Looks the ring up afresh in the history it is given. Each locked section calls it again, so
    // no pointer is carried over a change of the history length.
    const auto momentaryRing = [] (LoudnessHistory& lockedHistory) -> LoudnessHistoryChannels::Ring*
    {
        auto& rings = lockedHistory.getMeasurementHistory (MEASUREMENT_TYPE_NORMAL, LOUDNESS_TYPE_MOMENTARY);
        return rings.hasChannel (0) ? &rings.channels[0].values : nullptr;
    };

    {
        const std::lock_guard historyLock (historyMutex);
        auto* lockedHistory = &history;
        auto& learnWindow = lockedHistory->getRollingWindows().learnWindow;

        // One second of 10 ms blocks in each window.
        const int visualizationHistoryCount = lockedHistory->getHistoryCount();
        const int guardHistoryCount = lockedHistory->getGuardHistoryCount();
        HISTORY_EXPECT (visualizationHistoryCount == 100);
        HISTORY_EXPECT (guardHistoryCount == 100);
        HISTORY_EXPECT (&lockedHistory->getLearnHistograms() != &lockedHistory->getLoudnessHistograms());

        auto* visualizationSamples = momentaryRing (*lockedHistory);
        HISTORY_EXPECT (visualizationSamples != nullptr);
        // The ring has its full length of 100 before a sample is added, and its entries start out
        // infinite. An empty history is therefore recognised by its values and not by its size.
        HISTORY_EXPECT (visualizationSamples && static_cast<int>(visualizationSamples->size()) == visualizationHistoryCount);
        HISTORY_EXPECT (visualizationSamples && isinf(visualizationSamples->at(visualizationHistoryCount - 1)));

        // A sample as the engine records one moves the ring by one.
        LoudnessHistory::addHistorySample (
            lockedHistory->getMeasurementHistory (MEASUREMENT_TYPE_NORMAL, LOUDNESS_TYPE_MOMENTARY),
            lockedHistory->getLoudnessHistograms(), 0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_NORMAL, -18.0f,
            visualizationHistoryCount, false);
        // The newest sample sits at the end: the infinity from index 99 has moved to index 98, and
        // -18 has taken index 99. The learn histograms must still count nothing, since this sample
        // went to the visualisation's histograms.
        HISTORY_EXPECT (visualizationSamples && isinf(visualizationSamples->at(visualizationHistoryCount - 2)));
        HISTORY_EXPECT (visualizationSamples && LoudnessParams::equalUI(visualizationSamples->at(visualizationHistoryCount - 1), -18.0f));
        HISTORY_EXPECT (lockedHistory->getLearnHistograms().getHistogramTotal(0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_NORMAL) == 0);

        const auto visualizationHistogramTotal =
            lockedHistory->getLoudnessHistograms().getHistogramTotal (0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_NORMAL);

        // The learn window keeps exactly the history count and leaves the
        // visualisation's histograms alone.
        for (int i = 0; i < visualizationHistoryCount + 24; ++i)
            lockedHistory->updateRollingWindowLoudness (learnWindow, visualizationHistoryCount, 0, LOUDNESS_TYPE_MOMENTARY,
                                                        -24.0f + (float) (i % 12));
        // 124 values go in, running through -24 to -13 again and again, and 100 must remain. The
        // window therefore has to take the oldest values out of its histograms as new ones arrive.
        HISTORY_EXPECT (lockedHistory->getLearnHistograms().getHistogramTotal(0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_NORMAL) == visualizationHistoryCount);
        HISTORY_EXPECT (lockedHistory->getLoudnessHistograms().getHistogramTotal(0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_NORMAL) == visualizationHistogramTotal);

        // Histograms and channel values are emptied together, so that the counts keep matching the
        // stored values when the window is filled again in the next section.
        learnWindow.histograms.clear (0, LOUDNESS_TYPE_ALL, MEASUREMENT_TYPE_NORMAL);
        learnWindow.channels.clear();
        HISTORY_EXPECT (lockedHistory->getLearnHistograms().getHistogramTotal(0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_NORMAL) == 0);
    }

    // Half the history length halves the visualisation history and the learn
    // window; the guard window keeps its own length.
    setFloat (FloatParam::historyLengthSecs, 0.5f, false);
    // The new length is followed by updatePlayback before the counts are read. 0.5 s of 10 ms
    // blocks gives 50, while the guard window is still 1000 ms long and keeps 100.
    updatePlayback (rate, 480, 1, 1);
    {
        const std::lock_guard historyLock (historyMutex);
        auto* lockedHistory = &history;
        HISTORY_EXPECT (lockedHistory->getHistoryCount() == 50);
        HISTORY_EXPECT (lockedHistory->getGuardHistoryCount() == 100);

        auto* visualizationSamples = momentaryRing (*lockedHistory);
        HISTORY_EXPECT (visualizationSamples != nullptr);
        HISTORY_EXPECT (visualizationSamples && static_cast<int>(visualizationSamples->size()) == lockedHistory->getHistoryCount());

        // 80 updates exceed the new count of 50 by 30, so the total shows the shorter limit at
        // work and not just the number of updates.
        for (int i = 0; i < 80; ++i)
            lockedHistory->updateRollingWindowLoudness (lockedHistory->getRollingWindows().learnWindow,
                                                        lockedHistory->getHistoryCount(), 0, LOUDNESS_TYPE_MOMENTARY,
                                                        -20.0f);
        HISTORY_EXPECT (lockedHistory->getLearnHistograms().getHistogramTotal(0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_NORMAL) == 50);
    }

    // A guard window of 250 ms holds 25 blocks of 10 ms.
    setFloat (FloatParam::guardWindowMs, 250.0f, false);
    updatePlayback (rate, 480, 1, 1);
    {
        const std::lock_guard historyLock (historyMutex);
        auto* lockedHistory = &history;
        HISTORY_EXPECT (lockedHistory->getHistoryCount() == 50);
        HISTORY_EXPECT (lockedHistory->getGuardHistoryCount() == 25);
    }
#undef HISTORY_EXPECT
}
