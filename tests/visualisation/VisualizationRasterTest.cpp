// The raster pass over synthetic histories with a recording frame target: the
// frame's status and information lines, the guard meter's channel, the
// channel types of stereo histograms, the stream cache's expiry, and the two
// reads that must stay inside what the engine holds (a history ring shorter
// than the window, a snapshot with fewer bins than the histograms).
#include "AllocationCount.h"
#include "VisualizationFrameSupport.h"

#include "app/PluginCommandLine.h"
#include "app/PluginEdition.h"

#include <cmath>

namespace visualization_raster_test
{
using namespace vizframe;

namespace
{
// The default fixture has two channels: the guard meter test asserts it, and the stereo tests feed
// channels 0 and 1.
class RasterPass : public FrameFixture
{
};

class RasterPassThreeChannels : public FrameFixture
{
protected:
    RasterPassThreeChannels() : FrameFixture (3) {}
};

// Capture mode for one scope.
struct ScopedArguments
{
    // PluginCommandLine caches what it derives from the arguments, so each change is followed by a
    // reset; without it a frame could still act on the previous answer.
    explicit ScopedArguments (const juce::StringArray& arguments)
    {
        PluginCommandLine::setArguments (arguments);
        PluginCommandLine::resetCachedPredicates();
    }
    // Goes back to an empty argument list, not to the one found on entry, so scopes of this kind
    // do not nest. Being a destructor, it also runs when an ASSERT leaves the test early.
    ~ScopedArguments()
    {
        PluginCommandLine::setArguments ({});
        PluginCommandLine::resetCachedPredicates();
    }
};
} // namespace

TEST_F (RasterPass, TheFramesLines)
{
    struct Case
    {
        const char* name;
        // Brings the engine or the processor into the state under test. The frame follows at once,
        // and the loop below undoes the change, so a new kind of change here needs its own undo
        // there.
        std::function<void (Loudness&, LoudnessAudioProcessor&)> set;
        std::vector<juce::String> status;
        std::vector<juce::String> info;
        juce::StringArray arguments {};
    };

    const auto contextOf = [] (Loudness& e, int index)
    {
        e.paramContext.kind = LoudnessParams::ParamContext::floatParam;
        e.paramContext.index = index;
        // A minute ahead of the engine's own counter, so the context cannot run out before the
        // frame that has to print it.
        e.paramContext.endMs = e.getParamContextCounterMs() + 60000;
    };
    // Half a second held back by the engine, of which 24 000 samples are the block's.
    const auto buffered = [] (Loudness& e)
    {
        Loudness::Context::Lock context (e.context);
        context->latencySamples = 48000;
        context->mainFifoFill = 0;
        // The block size is taken off so that extraLatency plus one block makes 24000 at whatever
        // block size is set: half of the 48000 latency, hence the 50.00% of the buffering case.
        context->extraLatency = 24000 - e.getBlocksize();
    };

    // Status and information lines are compared as whole lists, so a case also fails on a surplus
    // line or on another order, such as "delta" before "bypassed".
    const std::vector<Case> cases {
        { "nothing", [] (Loudness&, LoudnessAudioProcessor&) {}, {}, {} },
        { "bypass type and bypass: once",
          [] (Loudness& e, LoudnessAudioProcessor&) { e.intValues[IntParam::outputType] = 1; e.boolValues[BoolParam::bypass] = true; },
          { "bypassed" }, {} },
        { "delta type and bypass: both",
          [] (Loudness& e, LoudnessAudioProcessor&) { e.intValues[IntParam::outputType] = 2; e.boolValues[BoolParam::bypass] = true; },
          { "bypassed", "delta" }, {} },
        { "vibe check attacking",
          [] (Loudness& e, LoudnessAudioProcessor&) { e.boolValues[BoolParam::vibeCheck] = true; },
          { "vibe check: attack phase" }, {} },
        { "detector EQ monitor mode 7",
          [] (Loudness& e, LoudnessAudioProcessor&) { e.intValues[IntParam::detectorEQMonitorMode] = 7; },
          { "detector EQ: Monitor Off" }, {} },
        { "detector EQ pre-EQ",
          [] (Loudness& e, LoudnessAudioProcessor&) { e.intValues[IntParam::detectorEQMonitorMode] = 2; },
          { "detector EQ: Pre-EQ" }, {} },
        { "thresholdDBFS under momentary prints thresholdLUFS",
          [contextOf] (Loudness& e, LoudnessAudioProcessor&)
          {
              e.boolValues[BoolParam::showParamContext] = true;
              // The two thresholds differ, so the printed -18.50 shows which one was read although
              // the context names the other.
              e.floatValues[FloatParam::thresholdLUFS] = -18.5f;
              e.floatValues[FloatParam::thresholdDBFS] = -3.0f;
              contextOf (e, FloatParam::thresholdDBFS);
          },
          {}, { "threshold [-18.50]\n" } },
        { "target tolerance context",
          [contextOf] (Loudness& e, LoudnessAudioProcessor&)
          {
              e.boolValues[BoolParam::showParamContext] = true;
              e.floatValues[FloatParam::targetLoudnessV2] = -23.0f;
              // The printed range is the full width, twice the tolerance: 2.0 on either side of
              // -23 gives 4.00. The context names distributionRange, yet the line is made from the
              // target and its tolerance.
              e.floatValues[FloatParam::targetTolerance] = 2.0f;
              contextOf (e, FloatParam::distributionRange);
          },
          {}, { "target [avg: -23.00, rng: 4.00]\n" } },
        { "context not shown", [contextOf] (Loudness& e, LoudnessAudioProcessor&) { contextOf (e, FloatParam::thresholdLUFS); }, {}, {} },
        { "buffering", [buffered] (Loudness& e, LoudnessAudioProcessor&) { buffered (e); }, {}, { "buffer 50.00% ...\n" } },
        { "buffering offline",
          [buffered] (Loudness& e, LoudnessAudioProcessor& p) { buffered (e); p.setNonRealtime (true); }, {}, {} },
        { "buffering in capture mode", [buffered] (Loudness& e, LoudnessAudioProcessor&) { buffered (e); }, {}, {}, { "--capture" } },
        { "caption", [this] (Loudness&, LoudnessAudioProcessor&) { viz->setCaptureText ("Take 3"); }, {}, { "Take 3" } },
    };

    // All cases share one fixture, so each must leave the engine as it found it; otherwise a line
    // of one case would turn up in the next.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto& e = engine();
        const auto floats = e.floatValues;
        const auto ints = e.intValues;
        const auto bools = e.boolValues;

        // Set before the case's changes and the frame, and undone at the end of the iteration, so
        // that "--capture" holds for one case.
        ScopedArguments arguments (c.arguments);
        c.set (e, processor);
        frame();
        EXPECT_EQ (viz->getStatusLines(), c.status);
        EXPECT_EQ (viz->getInfoLines(), c.info);
        // The published state has to carry the same lines as the component's own getters, hence
        // both are compared with the case.
        const auto published = viz->getBubbleState();
        EXPECT_EQ (published.publishedStatusLines, c.status);
        EXPECT_EQ (published.publishedInfoLines, c.info);

        e.floatValues = floats;
        e.intValues = ints;
        e.boolValues = bools;
        // The parameter context, the offline flag and the caption lie outside the three value
        // arrays and are put back one by one.
        e.paramContext.kind = LoudnessParams::ParamContext::none;
        e.paramContext.index = -1;
        processor.setNonRealtime (false);
        viz->setCaptureText ({});
        Loudness::Context::Lock context (e.context);
        // With a latency left at 48000 the caption case, which runs after the buffering ones,
        // would get a buffer line beside "Take 3".
        context->latencySamples = context->mainFifoFill = context->extraLatency = 0;
    }

    // The plug-in never shows the monitor line.
    PluginEdition::set (PluginEdition::plugin);
    // The same mode 2 gave "detector EQ: Pre-EQ" in the table above, so the empty list that
    // follows comes from the edition alone.
    engine().intValues[IntParam::detectorEQMonitorMode] = 2;
    frame();
    EXPECT_TRUE (viz->getStatusLines().empty());
    // The edition is not part of the fixture and would outlast this test. The check before it is
    // an EXPECT, which does not return, so this line is reached even when that check fails.
    PluginEdition::set (PluginEdition::application);
    engine().intValues[IntParam::detectorEQMonitorMode] = 0;
}

TEST_F (RasterPass, AnExpiredParameterContextIsClearedByTheNextFrame)
{
    auto& e = engine();
    // The display of contexts is off, so this also shows that the clearing does not depend on the
    // line being drawn.
    e.boolValues[BoolParam::showParamContext] = false;
    e.paramContext.kind = LoudnessParams::ParamContext::floatParam;
    e.paramContext.index = FloatParam::thresholdLUFS;
    // One millisecond behind the counter: already over when the frame looks at it.
    e.paramContext.endMs = e.getParamContextCounterMs() - 1;
    frame();
    EXPECT_EQ (e.paramContext.kind, LoudnessParams::ParamContext::none);
    EXPECT_EQ (e.paramContext.index, -1);
}

TEST_F (RasterPass, TheGuardMeterFollowsTheMostActiveChannel)
{
    // A channel's activity is the size of its gain movement, or, while its guard holds the gain
    // away from the target, the size of that distance. So -1.5 ties with 1.5 and the lower channel
    // wins, -2.0 beats 1.5, and a guard 3 dB off the target beats 1.5 although its channel's gain
    // stands at 0.
    struct Case
    {
        const char* name;
        float gain0, gain1;
        bool tail1;
        float guarded1; // channel 1's guarded target, its target being 0
        int channel;
        bool active;
    };
    const Case cases[] {
        { "equal activity: channel 0", 1.5f, -1.5f, false, 0.0f, 0, false },
        { "channel 1 moves more", 1.5f, -2.0f, false, 0.0f, 1, false },
        { "a guard holding 3 dB off the target", 1.5f, 0.0f, true, 3.0f, 1, true },
        { "a guard within 0.05 dB counts its gain", 1.5f, 0.0f, true, 0.04f, 0, false },
    };

    auto& e = engine();
    e.intValues[IntParam::guardMode] = GUARD_MODE_DUAL;
    // The tail percentile is the larger one here, so the state's lower percentile has to come from
    // the transient guard and its upper one from the tail guard.
    e.floatValues[FloatParam::tailPercentile] = 80.0f;
    e.floatValues[FloatParam::transientPercentile] = 20.0f;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        {
            // The lock's block closes before frame(), so the test does not hold historyMutex while
            // the frame is drawn.
            const std::lock_guard lock (e.historyMutex);
            auto& channels = e.history.getLevelerState().channels;
            // An ASSERT because the lines below index both channels; with fewer, they would read
            // past the end.
            ASSERT_EQ (channels.size(), 2u);
            channels[0].gainDeltaLatestDb = c.gain0;
            channels[1].gainDeltaLatestDb = c.gain1;
            channels[1].tailGuardActive = c.tail1;
            channels[1].gainDeltaTargetLatestDb = 0.0f;
            channels[1].guardedTargetGainDeltaDb = c.guarded1;
            channels[1].percentileHistory.set_capacity (4);
            // A marker to recognise channel 1's state by. Each case pushes the same value again,
            // so the newest entry is 42 however many cases have run.
            channels[1].percentileHistory.push_back (42.0f);
        }
        frame();
        const auto& state = guardMeter->last;
        EXPECT_EQ (state.channel, c.channel);
        EXPECT_EQ (state.guardActive, c.active);
        EXPECT_TRUE (state.anyGuard && state.tailEnabled && state.transientEnabled);
        // Both guards on: the percentiles in order.
        EXPECT_EQ (state.lowerPercentile, 20.0f);
        EXPECT_EQ (state.upperPercentile, 80.0f);
        // The state handed over must belong to the channel named beside it, not just carry its
        // number.
        EXPECT_EQ (state.channelState.gainDeltaLatestDb, c.channel == 0 ? c.gain0 : c.gain1);
        if (c.channel == 1)
        {
            EXPECT_EQ (state.channelState.percentileHistory.back(), 42.0f);
        }
    }

    // No channel at all.
    e.updatePlayback (48000.0, 512, 0, 0);
    frame();
    EXPECT_EQ (guardMeter->last.channel, -1);
    EXPECT_EQ (guardMeter->last.channelState.gainDeltaLatestDb, 0.0f);
    EXPECT_TRUE (guardMeter->last.channelState.percentileHistory.empty());
}

TEST_F (RasterPass, StereoHistogramsGrowOutwardFromTheirCommonEdge)
{
    engine().intValues[IntParam::rasterType] = LOUDNESS_RASTER_HISTOGRAM_LOUDNESS;
    addValues (MEASUREMENT_TYPE_SOURCE, 0, { -20.0f, -20.0f, -21.0f });
    addValues (MEASUREMENT_TYPE_SOURCE, 1, { -30.0f, -31.0f });
    frame();

    ASSERT_EQ (target.strips.size(), 2u);
    // Finds the first bar that has a length. Each bucket takes four floats, with the bar's two
    // ends at offsets 1 and 2. Buckets at infinity show nothing, and equal ends are an empty bar.
    // If there is no bar, the zeros returned match neither 2.0 nor -1.0, so the checks below fail.
    const auto positiveBar = [] (const RecordingTarget::Strip& strip)
    {
        for (size_t k = 0; k + 3 < strip.values.size(); k += 4)
            if (std::isfinite (strip.values[k + 1]) && strip.values[k + 1] != strip.values[k + 2])
                return std::array<float, 2> { strip.values[k + 1], strip.values[k + 2] };
        return std::array<float, 2> { 0.0f, 0.0f };
    };

    // Channel 0 (left strip): type 1, bars from the far edge inward; channel 1: type 2, from the near edge.
    EXPECT_TRUE (target.strips[0].spec.unflipped);
    // Positions run from 0 to 1 across a strip, so an end at 2.0 lies beyond the far edge and one
    // at -1.0 beyond the near edge. The bar therefore reaches its edge whatever its length, and
    // the other end carries the value.
    EXPECT_EQ (positiveBar (target.strips[0])[0], 2.0f);
    EXPECT_FALSE (target.strips[1].spec.unflipped);
    EXPECT_EQ (positiveBar (target.strips[1])[1], -1.0f);
    // The right edge of the first strip is the left edge of the second: the common edge from which
    // both channels' bars grow.
    EXPECT_FLOAT_EQ (target.strips[0].spec.rect.getRight(), target.strips[1].spec.rect.getX());
}

TEST_F (RasterPassThreeChannels, ThreeChannelsHistogramsAreCentred)
{
    engine().intValues[IntParam::rasterType] = LOUDNESS_RASTER_HISTOGRAM_LOUDNESS;
    for (int c = 0; c < 3; ++c)
        addValues (MEASUREMENT_TYPE_SOURCE, c, { -20.0f, -25.0f });
    frame();

    ASSERT_EQ (target.strips.size(), 3u);
    for (const auto& strip : target.strips)
    {
        EXPECT_FALSE (strip.spec.unflipped);
        // A centred bar has its ends at (1 + a) / 2 and (1 - a) / 2, which add up to 1 for any
        // share a; an empty bar at 0.5 and 0.5 does too. Buckets at infinity are skipped, as they
        // have no such sum.
        for (size_t k = 0; k + 3 < strip.values.size(); k += 4)
        {
            if (std::isfinite (strip.values[k + 1]))
            {
                EXPECT_FLOAT_EQ (strip.values[k + 1] + strip.values[k + 2], 1.0f);
            }
        }
    }
}

TEST_F (RasterPass, ResamplingsNoFrameUsesGo)
{
    auto& e = engine();
    e.intValues[IntParam::rasterType] = LOUDNESS_RASTER_HISTORY_LOUDNESS;
    e.intValues[IntParam::layoutSourceMode] = LAYOUT_SOURCE_OVER_TARGET;
    addValues (MEASUREMENT_TYPE_SOURCE, 0, { -20.0f });
    frame();
    EXPECT_EQ (viz->getCachedHistoryCount(), 4u); // two channels, source and target

    // Two channels of one signal are left. The two target entries go after a single frame that did
    // not use them.
    e.intValues[IntParam::layoutSourceMode] = LAYOUT_SOURCE_ONLY;
    frame();
    EXPECT_EQ (viz->getCachedHistoryCount(), 2u);

    // Without a raster no entry is used, so the cache empties and no strip is drawn.
    e.intValues[IntParam::rasterType] = LOUDNESS_RASTER_NONE;
    frame();
    EXPECT_EQ (viz->getCachedHistoryCount(), 0u);
    EXPECT_TRUE (target.strips.empty());
}

TEST_F (RasterPass, AHistoryRingShorterThanItsWindowIsReadOnlyAsFarAsItHolds)
{
    // The window is 1000 entries, the ring (made afresh, not padded) holds 10:
    // a rebuild reads the ten and counts the rest as gaps, and no exception
    // leaves the frame.
    setHistoryLength (1000);
    engine().intValues[IntParam::rasterType] = LOUDNESS_RASTER_HISTORY_LOUDNESS;
    {
        const std::lock_guard lock (engine().historyMutex);
        auto& source = engine().history.getMeasurementHistory (MEASUREMENT_TYPE_SOURCE, LOUDNESS_TYPE_MOMENTARY);
        // Two channels with a window of 1000, but the entries come one by one from addSample, so
        // the ring's size and its window differ.
        source.initialize (2, 1000);
        for (int i = 0; i < 10; ++i)
            source.addSample (0, -20.0f - (float) i);
        // Makes sure of the premise: a ring padded to 1000 entries would let the test pass without
        // reading past a short one.
        ASSERT_EQ (source.channels[0].values.size(), 10u);
    }

    EXPECT_NO_THROW (frame());
    ASSERT_FALSE (target.strips.empty());
    const auto& values = target.strips[0].values;
    int shown = 0;
    // Offset 1 is the bar's top. A top at minus infinity fails the comparison, so buckets without
    // a value are not counted.
    for (size_t k = 1; k < values.size(); k += 4)
        shown += values[k] > -1.0f ? 1 : 0;
    EXPECT_GT (shown, 0);
}

TEST_F (RasterPass, ASnapshotWithFewerBinsThanTheHistogramsIsReadOnlyToItsCount)
{
    auto& e = engine();
    e.intValues[IntParam::rasterType] = LOUDNESS_RASTER_HISTOGRAM_LOUDNESS;
    // The pane adds a tenth of the range at each end: 70 gives 7, hence the -77 to 7 used below.
    e.floatValues[FloatParam::loudnessMin] = -70.0f;
    e.floatValues[FloatParam::loudnessMax] = 0.0f;
    e.setSnapshotEnable (MEASUREMENT_TYPE_SOURCE, true);
    e.setSnapshotShow (MEASUREMENT_TYPE_SOURCE, true);
    e.setSnapshotFill (MEASUREMENT_TYPE_SOURCE, true);

    // A snapshot of 100 bins (an imported file's), each counting 1: -70 to -69.
    {
        // Snapshots have a mutex of their own, apart from the historyMutex that guards the
        // measurements.
        const std::lock_guard<std::mutex> lock (e.snapshotMutex);
        e.snapshots.initialize (2);
        // Size and pointer passed below come from this one vector, so the count handed over is
        // what the pointer holds.
        const std::vector<int> counts (100, 1);
        for (int channel : { 0, 1 })
            e.snapshots.updateSnapshotDynamics (MEASUREMENT_TYPE_SOURCE, channel, (int) counts.size(), counts.data(), false);
    }
    frame();

    // The snapshot's strip comes first. E runs from -77 to 7, so the 100 bars of
    // the 400 px pane start at bin -700 and are 84.01 bins apart: bars 8 and 9
    // cover the snapshot's bins, bar 10 (from bin 140) is its empty neighbour,
    // and every bar after it covers bins the snapshot does not have.
    ASSERT_GE (target.strips.size(), 1u);
    const auto& values = target.strips[0].values;
    // 100 bars of four floats. An ASSERT, since the checks below index up to bar 99.
    ASSERT_EQ (values.size(), 400u);
    // Bar 8 runs from bin -700 + 8 x 84.01 = -27.9 to 56.1, and bar 9 on to 140.1, so together
    // they take in bins 0 to 99. In a stereo pair the first channel's bars end beyond the far
    // edge, hence a top above 1.
    EXPECT_TRUE (std::isfinite (values[8 * 4 + 1]) && values[8 * 4 + 1] > 1.0f);
    EXPECT_TRUE (std::isfinite (values[9 * 4 + 1]) && values[9 * 4 + 1] > 1.0f);
    for (size_t k = 11; k < 100; ++k)
        EXPECT_EQ (values[k * 4 + 1], -std::numeric_limits<float>::infinity()) << "bar " << k;
}

TEST_F (RasterPass, SteadyFramesWithHistoriesPlayingAllocateNothing)
{
    // Two channels, three panes, axes on, values arriving between the frames.
    auto& e = engine();
    e.boolValues[BoolParam::showAxis] = true;
    e.boolValues[BoolParam::showAxisLines] = true;
    e.boolValues[BoolParam::rangeAuto] = true;
    e.boolValues[BoolParam::showHistoryPeak] = true;
    e.intValues[IntParam::layoutTargetMode] = 2;
    e.intValues[IntParam::layoutOutputMode] = 2;
    setHistoryLength (2000);

    for (const int raster : { LOUDNESS_RASTER_HISTORY_LOUDNESS, LOUDNESS_RASTER_HISTOGRAM_LOUDNESS,
                              LOUDNESS_RASTER_COMBINED_LOUDNESS, LOUDNESS_RASTER_HISTORY_DELTA })
    {
        SCOPED_TRACE (raster);
        e.intValues[IntParam::rasterType] = raster;
        // Climbs from -30 in steps of 0.37 and starts over once above -10, which is 56 values or
        // seven calls of play. The lambda holds it by reference, so the ramp goes on from frame to
        // frame and the automatic ranges get changing data.
        float v = -30.0f;
        const auto play = [&]
        {
            const std::lock_guard lock (e.historyMutex);
            for (int i = 0; i < 8; ++i, v = v > -10.0f ? -30.0f : v + 0.37f)
                for (int c = 0; c < 2; ++c)
                    for (const auto m : { MEASUREMENT_TYPE_SOURCE, MEASUREMENT_TYPE_TARGET, MEASUREMENT_TYPE_OUTPUT })
                    {
                        e.history.updateLoudness (c, LOUDNESS_TYPE_MOMENTARY, m, v);
                        e.history.updateLoudnessDelta (c, LOUDNESS_TYPE_MOMENTARY, 1.0f, -1.0f);
                    }
        };

        // The first frames find their storage.
        for (int i = 0; i < 5; ++i)
        {
            play();
            frame();
        }
        // The recorders must not allocate while the count runs: the strips get room in advance,
        // and the target and the guard meter stop keeping copies of what they are handed.
        target.strips.reserve (64);
        target.keepValues = false;
        guardMeter->keep = false;

        long allocations = 0;
        for (int i = 0; i < 50; ++i)
        {
            play();
            // New values and the target's reset stay outside the count, which covers just the two
            // drawing calls. That is why the frame is spelled out here instead of calling frame().
            target.beginFrame();
            testsupport::AllocationCount count;
            viz->drawRasterFX (0, 0);
            viz->drawThresholds();
            // Stopped before the total and the ASSERT, so that the test's own work is not counted.
            count.stop();
            allocations += count.count();
            // A frame that drew nothing would allocate nothing either and prove little.
            ASSERT_FALSE (target.strips.empty());
        }
        EXPECT_EQ (allocations, 0);
        // Five warm-up frames and fifty counted ones: the meter gets one state per frame. The
        // counter goes back to zero so that the next raster arrives at 55 as well.
        EXPECT_EQ (guardMeter->handed, 55);
        guardMeter->handed = 0;
        target.keepValues = true;
        guardMeter->keep = true;
    }
}

// A combined raster splits its pane in two along the orientation's axis: the
// histogram in one half, the history in the other, neither wider than its half,
// and both the pane's whole length along the value axis.
TEST_F (RasterPass, ACombinedRasterSplitsItsPaneIntoHistogramAndHistory)
{
    auto& e = engine();
    addValues (MEASUREMENT_TYPE_SOURCE, 0, { -20.0f, -25.0f, -30.0f });
    for (const int orientation : { RASTER_ORIENTATION_VERTICAL, RASTER_ORIENTATION_HORIZONTAL })
    {
        SCOPED_TRACE (orientation);
        const bool horizontal = orientation == RASTER_ORIENTATION_HORIZONTAL;
        e.intValues[IntParam::rasterOrientation] = orientation;

        // The pane the histogram alone fills, and the strips of each raster alone.
        e.intValues[IntParam::rasterType] = LOUDNESS_RASTER_HISTOGRAM_LOUDNESS;
        frame();
        ASSERT_FALSE (target.strips.empty());
        // The union of the histogram's strips stands for the pane, since a strip covers just one
        // channel's part of it.
        auto pane = target.strips.front().spec.rect;
        for (const auto& strip : target.strips)
            pane = pane.getUnion (strip.spec.rect);
        const auto histogramStrips = target.strips.size();
        e.intValues[IntParam::rasterType] = LOUDNESS_RASTER_HISTORY_LOUDNESS;
        frame();
        const auto historyStrips = target.strips.size();
        ASSERT_GT (historyStrips, 0u);

        // Combined: each raster's strips in a half of their own.
        e.intValues[IntParam::rasterType] = LOUDNESS_RASTER_COMBINED_LOUDNESS;
        frame();
        // The split runs across the value axis: left and right halves when vertical, top and
        // bottom halves when horizontal.
        const float middle = horizontal ? pane.getCentreY() : pane.getCentreX();
        std::size_t before = 0, after = 0;
        for (const auto& strip : target.strips)
        {
            const auto& r = strip.spec.rect;
            // Compared exactly, and along the value axis alone. Across it a history strip may
            // reach a bucket past its pane at each end, so its edges say little about the half it
            // is in.
            EXPECT_TRUE (horizontal ? r.getX() == pane.getX() && r.getRight() == pane.getRight()
                                    : r.getY() == pane.getY() && r.getBottom() == pane.getBottom())
                << r.toString() << " across a pane of " << pane.toString();
        }
        // A strip is assigned by its centre, which stays in its half even where the rectangle is
        // widened by those buckets.
        for (const auto& strip : target.strips)
            (((horizontal ? strip.spec.rect.getCentreY() : strip.spec.rect.getCentreX()) < middle) ? before : after) += 1;
        EXPECT_EQ (before + after, histogramStrips + historyStrips);
        // Either order of the halves passes; what counts is that the strips of the two rasters are
        // not mixed.
        EXPECT_TRUE ((before == histogramStrips && after == historyStrips) || (before == historyStrips && after == histogramStrips))
            << before << " and " << after << " strips in the halves, " << histogramStrips << " of the histogram, "
            << historyStrips << " of the history";
    }
}

// A pane "over" another signal draws that signal first and its own on top,
// in every row of the pane.
TEST_F (RasterPass, AnOverLayoutDrawsTheOtherSignalUnderThePanesOwn)
{
    auto& e = engine();
    e.intValues[IntParam::rasterType] = LOUDNESS_RASTER_HISTORY_LOUDNESS;
    for (const auto m : { MEASUREMENT_TYPE_SOURCE, MEASUREMENT_TYPE_TARGET, MEASUREMENT_TYPE_OUTPUT })
        for (int c = 0; c < 2; ++c)
            addValues (m, c, { -20.0f, -22.0f });
    auto* manager = viz->getInterfaces().lookAndFeelManager;
    // The manager is dereferenced for each strip below, so a null one has to end the test here.
    ASSERT_NE (manager, nullptr);

    struct Case
    {
        int param;
        int mode;
        MeasurementType under, own;
    };
    const Case cases[] {
        { IntParam::layoutSourceMode, LAYOUT_SOURCE_OVER_TARGET, MEASUREMENT_TYPE_TARGET, MEASUREMENT_TYPE_SOURCE },
        { IntParam::layoutSourceMode, LAYOUT_SOURCE_OVER_OUTPUT, MEASUREMENT_TYPE_OUTPUT, MEASUREMENT_TYPE_SOURCE },
        { IntParam::layoutTargetMode, LAYOUT_TARGET_OVER_SOURCE, MEASUREMENT_TYPE_SOURCE, MEASUREMENT_TYPE_TARGET },
        { IntParam::layoutTargetMode, LAYOUT_TARGET_OVER_OUTPUT, MEASUREMENT_TYPE_OUTPUT, MEASUREMENT_TYPE_TARGET },
        { IntParam::layoutOutputMode, LAYOUT_OUTPUT_OVER_SOURCE, MEASUREMENT_TYPE_SOURCE, MEASUREMENT_TYPE_OUTPUT },
        { IntParam::layoutOutputMode, LAYOUT_OUTPUT_OVER_TARGET, MEASUREMENT_TYPE_TARGET, MEASUREMENT_TYPE_OUTPUT },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.param) + " mode " + std::to_string (c.mode));
        // The other two layouts are set to 0, which leaves one pane: two channels of two layers,
        // the four strips expected below.
        for (const auto param : { IntParam::layoutSourceMode, IntParam::layoutTargetMode, IntParam::layoutOutputMode })
            e.intValues[param] = param == c.param ? c.mode : 0;
        frame();

        // Strips are told apart by colour. One with a colour of no signal would be left out and
        // one whose colour two signals share would be entered twice; either way the size check
        // fails.
        std::vector<MeasurementType> order;
        for (const auto& strip : target.strips)
            for (const auto m : { MEASUREMENT_TYPE_SOURCE, MEASUREMENT_TYPE_TARGET, MEASUREMENT_TYPE_OUTPUT })
                if (strip.spec.colour == manager->getActiveColour (m))
                    order.push_back (m);
        ASSERT_EQ (order.size(), 4u) << "two rows of two layers";
        // The layers alternate row by row: each channel's lower signal comes directly before its
        // own one, not both lower ones first.
        EXPECT_EQ (order, (std::vector<MeasurementType> { c.under, c.own, c.under, c.own }));
    }
}
} // namespace visualization_raster_test
