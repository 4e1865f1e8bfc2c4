/*
 * Exercises the measurement history through a HistoryRig: tests set parameters, call reset so that
 * lengths and storage are derived from them, feed values in, and then compare rings, histograms
 * and peaks. The recurring rule is that a ring and its histogram move together, so a value that
 * expires from the ring also leaves its bucket unless histogram hold is on. The same checks run
 * over deltas, the sidechain companion and the guard and learn windows. With the rig's defaults
 * one second is 100 blocks, which is where most expected sizes come from.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "LoudnessHistoryTestSupport.h"

namespace loudness_history_test
{
using namespace historytest;

namespace
{
// Minus infinity stands for an unknown tempo, which still yields a beat length. A tempo of 0 is a
// separate case that yields none.
constexpr float noTempo = -std::numeric_limits<float>::infinity();
} // namespace

TEST (LoudnessHistory, LengthsFollowTheUnitsInWholeBlocks)
{
    struct Case
    {
        const char* name;
        // Units 0, 1, 2 and 3 select samples, seconds, minutes and beats. The row with 7 shows
        // that an unknown value falls back to the seconds field.
        int units;
        float samples, secs, mins, beatsNum, beatsDen, bpm, guardMs;
        // Expected sizes in blocks. One second is 48000 / 480 = 100, and four beats at 120 BPM
        // last 2 s, giving 200. Fractions are dropped: 4 x 468.75 ms is 1875 ms or 187.5 blocks,
        // hence 187. Lengths below one block, including zero and negative ones, end at 1, so a
        // ring is never empty. The step is 2 except in the rows whose history is a single block.
        int history, guard, step;
    };
    // 48 kHz, 480-sample blocks throughout.
    const Case cases[] = {
        { "1 s", 1, 0, 1.0f, 0, 0, 1, noTempo, 1000.0f, 100, 100, 2 },
        { "shorter than a block", 0, 100.0f, 0, 0, 0, 1, noTempo, 1.0f, 1, 1, 1 },
        { "beats without tempo", 3, 0, 0, 0, 4.0f, 1.0f, noTempo, 1000.0f, 187, 100, 2 },   // 4 x 468.75 ms
        { "beats at 120 BPM", 3, 0, 0, 0, 4.0f, 1.0f, 120.0f, 1000.0f, 200, 100, 2 },
        { "half a minute", 2, 0, 0, 0.5f, 0, 1, noTempo, 2500.0f, 3000, 250, 2 },
        { "unknown units are seconds", 7, 0, 2.0f, 0, 0, 1, noTempo, 1000.0f, 200, 100, 2 },
        { "negative length", 1, 0, -3.0f, 0, 0, 1, noTempo, -5.0f, 1, 1, 1 },
        { "tempo 0 is no length", 3, 0, 0, 0, 4.0f, 1.0f, 0.0f, 1000.0f, 1, 100, 1 },
    };

    for (const auto& k : cases)
    {
        HistoryRig rig;
        rig.params.setInt (IntParam::historyLengthUnitsV2, k.units, true);
        rig.params.setFloat (FloatParam::historyLength, k.samples, true);
        rig.params.setFloat (FloatParam::historyLengthSecs, k.secs, true);
        rig.params.setFloat (FloatParam::historyLengthMins, k.mins, true);
        rig.params.setFloat (FloatParam::historyLengthBeatsNum, k.beatsNum, true);
        rig.params.setFloat (FloatParam::historyLengthBeatsDen, k.beatsDen, true);
        rig.params.setFloat (FloatParam::guardWindowMs, k.guardMs, true);
        rig.params.setLatencyBpm (k.bpm);
        // The reset comes after every parameter is set, so the counts read below belong to this
        // row.
        rig.reset();

        EXPECT_EQ (rig.history.getHistoryCount(), k.history) << k.name;
        EXPECT_EQ (rig.history.getGuardHistoryCount(), k.guard) << k.name;
        EXPECT_EQ (rig.history.getHistoryStep(), k.step) << k.name;
        // The leveler state carries the guard length as well and has to agree with the history's
        // own count.
        EXPECT_EQ (rig.history.getLevelerState().guardHistoryCount, k.guard) << k.name;
    }
}

TEST (LoudnessHistory, FullResetFillsEveryRingWithNoValueAndEmptiesTheQueues)
{
    HistoryRig rig (2);
    rig.reset();
    // One pending task in each queue gives the second reset something to discard.
    rig.history.getLoudnessDispersal().enqueue (0.0, UpdateLoudnessTask { 0, 0, -20.0f, 0, -inf }, false);
    rig.history.getDeltaDispersal().enqueue (0.0, UpdateLoudnessDeltaTask { 0, 0, 1.0f, 2.0f }, false);
    // Doubling the block to 960 samples turns one second into 50 blocks. The sizes of 50 below
    // therefore prove that the second reset resized the rings left at 100 by the first.
    rig.params.setFloat (FloatParam::blockSize, 960.0f, true);
    rig.reset();

    EXPECT_EQ (rig.history.getHistoryCount(), 50);
    for (int m = 0; m < MEASUREMENT_TYPE_COUNT; ++m)
        for (int t = 0; t < LOUDNESS_TYPE_COUNT; ++t)
        {
            auto& h = rig.history.getMeasurementHistory ((MeasurementType) m, (LoudnessWindowType) t);
            ASSERT_EQ (h.getChannelCount(), 2);
            for (const auto& c : h.channels)
            {
                ASSERT_EQ (c.values.size(), 50u);
                EXPECT_EQ (c.values.back(), -inf);
            }
        }
    EXPECT_EQ (rig.history.getTargetDeltaHistory().channels[1].values.size(), 50u);
    EXPECT_EQ (rig.history.getLoudnessHistograms().getChannelCount(), 2);
    EXPECT_EQ (rig.history.getDeltaHistograms().getBucketCount(), 14002);
    EXPECT_EQ (rig.history.getPeakHistoryChannelCount(), 2);
    EXPECT_EQ (rig.history.getPeakHistory().windowLength, 50u);
    EXPECT_TRUE (rig.history.getLoudnessDispersal().empty());
    EXPECT_TRUE (rig.history.getDeltaDispersal().empty());
    // The queue moves on by one block at a time, so its advance must follow the new block size.
    EXPECT_EQ (rig.history.getLoudnessDispersal().getBlockAdvance(), 960.0);
    EXPECT_EQ (rig.history.getLevelerState().channels.size(), 2u);
    // The percentile history has room for the whole history length up front.
    EXPECT_EQ (rig.history.getLevelerState().channels[0].percentileHistory.capacity(), 50u);
}

TEST (LoudnessHistory, HistogramHoldKeepsWhatTheRingForgetsExceptForNormal)
{
    struct Case
    {
        bool hold;
        MeasurementType measurement;
        // Values still counted after 150 went through a ring of 100. It is 150 when the histogram
        // holds on to expired values and 100 when they leave with the ring.
        std::int64_t counted;
    };
    // The second row is the exception: hold is on, yet the normal signal still loses its 50
    // expired values.
    const Case cases[] = {
        { true, MEASUREMENT_TYPE_SOURCE, 150 },
        { true, MEASUREMENT_TYPE_NORMAL, 100 },
        { true, MEASUREMENT_TYPE_OUTPUT, 150 },
        { false, MEASUREMENT_TYPE_SOURCE, 100 },
    };

    for (const auto& k : cases)
    {
        HistoryRig rig;
        rig.params.setBool (BoolParam::histogramHold, k.hold, true);
        rig.reset();
        ASSERT_EQ (rig.history.getHistoryCount(), 100);

        // The values climb from -50.0 to -35.1, so expiry has to take counts out of many different
        // buckets.
        for (int i = 0; i < 150; ++i)
            rig.history.updateLoudness (0, LOUDNESS_TYPE_SHORT_TERM, k.measurement, -50.0f + (float) i * 0.1f);

        const auto& ring = rig.history.getMeasurementHistory (k.measurement, LOUDNESS_TYPE_SHORT_TERM).channels[0];
        EXPECT_EQ (ring.values.size(), 100u);
        // sampleCount runs over everything ever added, so it goes on past the ring's size.
        EXPECT_EQ (ring.sampleCount, 150);
        EXPECT_EQ (total (rig.history.getLoudnessHistograms(), 0, LOUDNESS_TYPE_SHORT_TERM, k.measurement), k.counted)
            << "hold " << k.hold << " signal " << k.measurement;
    }
}

TEST (LoudnessHistory, TrimmingExpiresOldValuesFromTheirBuckets)
{
    HistoryRig rig;
    rig.reset();
    for (int i = 0; i < 100; ++i)
        rig.history.updateLoudness (0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_SOURCE, -30.0f);

    rig.params.setFloat (FloatParam::historyLengthSecs, 0.5f, true);
    // Half a second is 50 blocks. Passing false twice keeps the recorded values and the histogram
    // counts, so the surplus has to be expired from both rather than cleared.
    rig.reset (false, false);

    // The reference is still used after the later reset, which works because that call does not
    // rebuild the channel list.
    const auto& ring = rig.history.getMeasurementHistory (MEASUREMENT_TYPE_SOURCE, LOUDNESS_TYPE_MOMENTARY).channels[0];
    ASSERT_EQ (ring.values.size(), 50u);
    // Expiry leaves room for one append; the resize pads that place with no value.
    EXPECT_EQ (ring.values.front(), -inf);
    EXPECT_EQ (ring.values.back(), -30.0f);
    // Of the 50 places one is padding, and no value is not counted in a bucket, which leaves 49.
    EXPECT_EQ (total (rig.history.getLoudnessHistograms(), 0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_SOURCE), 49);

    // A channel count that grew without a rebuild must not reach past the histories.
    rig.channelCount = 3;
    rig.reset (false, false);
    EXPECT_EQ (ring.values.size(), 50u);
}

TEST (LoudnessHistory, DeltasExpireTogetherAndLeaveTheirBuckets)
{
    HistoryRig rig;
    rig.reset();
    // The target delta cycles through the 20 values from -10 to 9 while the output delta stays at
    // 3, so expiry meets both scattered and repeated buckets.
    for (int i = 0; i < 150; ++i)
        rig.history.updateLoudnessDelta (0, LOUDNESS_TYPE_MOMENTARY, (float) (i % 20) - 10.0f, 3.0f);

    EXPECT_EQ (rig.history.getTargetDeltaHistory().channels[0].values.size(), 100u);
    EXPECT_EQ (rig.history.getOutputDeltaHistory().channels[0].values.size(), 100u);
    const auto& h = rig.history.getDeltaHistograms();
    // Both deltas share one histogram set and are told apart by signal. The source entry, which
    // nothing feeds, must stay at 0.
    EXPECT_EQ (total (h, 0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_TARGET), 100);
    EXPECT_EQ (total (h, 0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_OUTPUT), 100);
    EXPECT_EQ (total (h, 0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_SOURCE), 0);
}

TEST (LoudnessHistory, CompanionExistsOnlyWithShowCompanionAndSidechain)
{
    struct Case
    {
        bool show;
        int sidechainMode;
        bool linked;
        bool exists;
    };
    // Modes 1 and 5 count as having a sidechain and mode 0 does not. The last row has a sidechain
    // but the display is off, so both conditions are needed.
    const Case cases[] = {
        { true, 1, false, true }, { true, 5, true, true }, { true, 0, false, false }, { false, 1, false, false },
    };

    for (const auto& k : cases)
    {
        HistoryRig rig (2);
        rig.params.setBool (BoolParam::showCompanion, k.show, true);
        rig.params.setInt (IntParam::sidechainModeV2, k.sidechainMode, true);
        rig.params.setBool (BoolParam::channelLink, k.linked, true);
        rig.reset();

        auto* companion = rig.history.getCompanion();
        ASSERT_EQ (companion != nullptr, k.exists);
        if (companion == nullptr)
            continue;

        // Only the momentary type that matches the channel link setting gets storage. The other
        // one has no channels at all.
        const auto type = k.linked ? LOUDNESS_TYPE_MOMENTARY_LINKED : LOUDNESS_TYPE_MOMENTARY;
        const auto other = k.linked ? LOUDNESS_TYPE_MOMENTARY : LOUDNESS_TYPE_MOMENTARY_LINKED;
        EXPECT_EQ (companion->channels[(size_t) type].channels[1].values.size(), 100u);
        EXPECT_EQ (companion->channels[(size_t) other].getChannelCount(), 0);

        rig.history.updateCompanionLoudness (1, type, -23.0f);
        // This type has no storage, so the value must be dropped. The total of 0 below confirms
        // it.
        rig.history.updateCompanionLoudness (1, other, -23.0f);
        EXPECT_EQ (companion->channels[(size_t) type].channels[1].values.back(), -23.0f);
        // Companion values are filed under the source signal in the companion's own histograms.
        EXPECT_EQ (total (companion->histograms, 1, type, MEASUREMENT_TYPE_SOURCE), 1);
        EXPECT_EQ (total (companion->histograms, 1, other, MEASUREMENT_TYPE_SOURCE), 0);

        // The companion goes away with the sidechain.
        rig.params.setInt (IntParam::sidechainModeV2, 0, true);
        rig.history.resetCompanionHistory (false);
        // The pointer fetched earlier must not be used past this point, since the companion is
        // gone.
        EXPECT_EQ (rig.history.getCompanion(), nullptr);
    }
}

TEST (LoudnessHistory, PeakHoldResetLeavesTheCompanion)
{
    HistoryRig rig;
    rig.params.setBool (BoolParam::showCompanion, true, true);
    rig.params.setInt (IntParam::sidechainModeV2, 1, true);
    rig.reset();

    // Every signal gets a value first, so that each one has a peak to clear.
    for (int m = 0; m < MEASUREMENT_TYPE_COUNT; ++m)
        rig.history.updateLoudness (0, LOUDNESS_TYPE_MOMENTARY, (MeasurementType) m, -18.0f);
    rig.history.updateCompanionLoudness (0, LOUDNESS_TYPE_MOMENTARY, -24.0f);
    rig.history.updateLoudnessDelta (0, LOUDNESS_TYPE_MOMENTARY, 2.0f, -1.0f);

    rig.history.resetLoudnessPeakHold();

    for (int m = 0; m < MEASUREMENT_TYPE_COUNT; ++m)
    {
        const auto& c = rig.history.getMeasurementHistory ((MeasurementType) m, LOUDNESS_TYPE_MOMENTARY).channels[0];
        // A cleared maximum is minus infinity and a cleared minimum plus infinity, so the next
        // real value replaces both. The recorded values themselves stay.
        EXPECT_EQ (c.peakMax, -inf);
        EXPECT_EQ (c.peakMin, inf);
        EXPECT_EQ (c.values.back(), -18.0f);
    }
    EXPECT_EQ (rig.history.getTargetDeltaHistory().channels[0].peakMax, -inf);
    EXPECT_EQ (rig.history.getOutputDeltaHistory().channels[0].peakMin, inf);

    const auto& companion = rig.history.getCompanion()->channels[LOUDNESS_TYPE_MOMENTARY].channels[0];
    // The companion saw a single value, so its maximum and minimum are both -24, untouched by the
    // reset.
    EXPECT_EQ (companion.peakMax, -24.0f);
    EXPECT_EQ (companion.peakMin, -24.0f);
}

TEST (LoudnessHistory, RollingWindowsFollowTheLeveledTypeAndTheirLengths)
{
    HistoryRig rig (2);
    rig.params.setFloat (FloatParam::guardWindowMs, 500.0f, true);
    rig.params.setInt (IntParam::timingModeV3, 3, true); // short-term
    rig.reset();

    auto& windows = rig.history.getRollingWindows();
    EXPECT_EQ (windows.guardWindow.windowType, LOUDNESS_TYPE_SHORT_TERM);
    // A guard of 500 ms is 50 blocks, while the learn window has the full history length of 100.
    EXPECT_EQ (windows.guardWindow.length, 50);
    EXPECT_EQ (windows.learnWindow.length, 100);
    EXPECT_EQ (windows.learnWindow.channels.channels[1].values.size(), 100u);
    // Comparing addresses shows that the getter returns the window's own histograms and not a
    // copy.
    EXPECT_EQ (&rig.history.getGuardHistograms(), &windows.guardWindow.histograms);

    // A value for another type restarts the window for that type.
    auto& learn = windows.learnWindow;
    // The first RMS value switches the window away from short-term. Of the 130 values added, 30
    // then expire, leaving 100 in both the ring and the histogram.
    for (int i = 0; i < 130; ++i)
        rig.history.updateRollingWindowLoudness (learn, 100, 1, LOUDNESS_TYPE_RMS, -40.0f + (float) (i % 7));
    EXPECT_EQ (learn.windowType, LOUDNESS_TYPE_RMS);
    EXPECT_EQ (learn.channels.channels[1].values.size(), 100u);
    EXPECT_EQ (total (learn.histograms, 1, LOUDNESS_TYPE_RMS, MEASUREMENT_TYPE_NORMAL), 100);
    // The switch also gives up the storage of the former type, so its old counts cannot mix with
    // the new ones.
    EXPECT_FALSE (learn.histograms.isStored (LOUDNESS_TYPE_SHORT_TERM, MEASUREMENT_TYPE_NORMAL));

    // Another context's windows are brought to the history's lengths when attached.
    LoudnessHistory::RollingWindows stream;
    // The guard window arrives longer than the history wants and the learn window has never been
    // sized, so attaching has to shorten one and set up the other.
    stream.guardWindow.channels.initialize (2, 80);
    stream.guardWindow.length = 80;
    for (int i = 0; i < 80; ++i)
        stream.guardWindow.channels.addSample (0, -30.0f);

    rig.history.setStreamRollingWindows (stream);
    EXPECT_EQ (&rig.history.getRollingWindows(), &stream);
    EXPECT_EQ (stream.guardWindow.length, 50);
    EXPECT_EQ (stream.learnWindow.length, 100);
    EXPECT_EQ (stream.guardWindow.channels.channels[0].values.size(), 50u);

    // The history refers to the attached windows by address. stream is declared after the rig and
    // is destroyed first, so switching back leaves the history with windows that live as long as
    // it does.
    rig.history.setRollingWindows (rig.windows);
    EXPECT_EQ (&rig.history.getLearnHistograms(), &rig.windows.learnWindow.histograms);
}

TEST (LoudnessHistory, UpdatesOutsideTheHistoriesAreIgnored)
{
    HistoryRig rig;
    rig.reset();

    // Each of the first four calls has one argument out of range: channel 5 or -1 on a single
    // channel, window type 12, or signal 4.
    rig.history.updateLoudness (5, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_SOURCE, -20.0f);
    rig.history.updateLoudness (0, (LoudnessWindowType) 12, MEASUREMENT_TYPE_SOURCE, -20.0f);
    rig.history.updateLoudness (0, LOUDNESS_TYPE_MOMENTARY, (MeasurementType) 4, -20.0f);
    rig.history.updateLoudnessDelta (-1, LOUDNESS_TYPE_MOMENTARY, 1.0f, 1.0f);
    rig.history.updateCompanionLoudness (0, LOUDNESS_TYPE_MOMENTARY, -20.0f); // no companion

    // An out-of-range channel clamped into range would land on channel 0, so the zeros here rule
    // that out.
    EXPECT_EQ (rig.history.getMeasurementHistory (MEASUREMENT_TYPE_SOURCE, LOUDNESS_TYPE_MOMENTARY).channels[0].sampleCount, 0);
    EXPECT_EQ (total (rig.history.getLoudnessHistograms(), 0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_SOURCE), 0);
}
} // namespace loudness_history_test
