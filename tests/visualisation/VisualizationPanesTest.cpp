// The history and histogram panes through the raster pass, with a recording
// frame target: bucket counts and geometry, incremental resampling against a
// rebuild, the source band, history-peak lines, the range smoothing step, the
// regrouping of histogram bins into bars, bar lengths, snapshots and hover texts.
#include "VisualizationFrameSupport.h"

#include "app/PluginCommandLine.h"

#include <cmath>
#include <random>

namespace visualization_panes_test
{
using namespace vizframe;

namespace
{
using Rect = juce::Rectangle<float>;
constexpr float inf = std::numeric_limits<float>::infinity();

class OneChannel : public FrameFixture
{
protected:
    OneChannel() : FrameFixture (1) {}
};

class HistoryPanes : public OneChannel
{
protected:
    HistoryPanes() { engine().intValues[IntParam::rasterType] = LOUDNESS_RASTER_HISTORY_LOUDNESS; }
};

class HistogramPanes : public OneChannel
{
protected:
    HistogramPanes()
    {
        auto& e = engine();
        e.intValues[IntParam::rasterType] = LOUDNESS_RASTER_HISTOGRAM_LOUDNESS;
        // Displayed -40 to -10: the pane maps -43 to -7.
        e.floatValues[FloatParam::loudnessMin] = -40.0f;
        e.floatValues[FloatParam::loudnessMax] = -10.0f;
        e.floatValues[FloatParam::bucketSize] = 4.0f;
    }
};

// The bars' tops of a strip's values (one per bucket).
std::vector<float> topsOf (const std::vector<float>& values)
{
    std::vector<float> tops;
    for (size_t k = 1; k < values.size(); k += 4)
        tops.push_back (values[k]);
    return tops;
}
} // namespace

TEST_F (HistoryPanes, BucketsSpanThePaneAndOneMoreAtEachEnd)
{
    // 300 px, buckets of 4 px, a window of 1000 entries: 75 buckets over the
    // pane, 77 over the 308 px it is widened to.
    setHistoryLength (1000);
    engine().floatValues[FloatParam::bucketSize] = 4.0f;
    setPanel (300, 200);
    addValues (MEASUREMENT_TYPE_SOURCE, 0, { -20.0f, -21.0f });
    frame();

    ASSERT_EQ (target.strips.size(), 1u);
    const auto& spec = target.strips[0].spec;
    EXPECT_EQ (spec.bucketCount, 77.0f);
    EXPECT_EQ (spec.rect, (Rect { -4.0f, 0.0f, 308.0f, 200.0f }));
    EXPECT_EQ (spec.innerRect, (Rect { 0.0f, 0.0f, 300.0f, 200.0f }));
    EXPECT_FALSE (spec.rotated);
    EXPECT_TRUE (spec.newestDot);
    EXPECT_EQ (target.strips[0].values.size(), 77u * 4u);

    // A pane longer than window x bucket size: one entry per bucket, wider bars.
    setHistoryLength (50);
    addValues (MEASUREMENT_TYPE_SOURCE, 0, { -20.0f });
    frame();
    EXPECT_EQ (target.strips[0].spec.bucketCount, 50.0f);
}

TEST_F (HistoryPanes, IncrementalUpdatesEqualARebuild)
{
    setHistoryLength (1000);
    std::mt19937 random (7);
    std::uniform_real_distribution<float> loudness (-60.0f, -5.0f);
    std::uniform_int_distribution<int> batch (0, 40);
    std::bernoulli_distribution gap (0.05);

    std::vector<float> drawn; // the incremental component's last upload
    for (int f = 0; f < 400; ++f)
    {
        if (f == 150)
        {
            // A restart: the rings start over.
            const std::lock_guard lock (engine().historyMutex);
            engine().history.resetMeasurementHistory (true, false);
        }

        std::vector<float> values ((size_t) batch (random));
        for (auto& v : values)
            v = gap (random) ? -inf : loudness (random);
        {
            const std::lock_guard lock (engine().historyMutex);
            for (const float v : values)
                engine().history.updateLoudness (0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_SOURCE, v);
        }
        frame();
        ASSERT_EQ (target.strips.size(), 1u);
        if (! target.strips[0].values.empty())
            drawn = target.strips[0].values;

        if (f % 50 != 49)
            continue;

        // A component that sees the history for the first time rebuilds every bucket.
        SCOPED_TRACE (f);
        RecordingTarget fresh;
        fresh.size = target.size;
        Viz rebuilt (editor.get());
        rebuilt.stopTimer();
        rebuilt.setFrameTarget (&fresh);
        rebuilt.setBounds (viz->getBounds());
        rebuilt.setVizBounds (viz->getVizBounds());
        rebuilt.drawRasterFX (0, 0);
        ASSERT_EQ (fresh.strips.size(), 1u);

        const auto a = topsOf (drawn), b = topsOf (fresh.strips[0].values);
        ASSERT_EQ (a.size(), b.size());
        // The oldest bucket may hold entries the ring no longer has.
        for (size_t i = 1; i < a.size(); ++i)
            ASSERT_FLOAT_EQ (a[i], b[i]) << "bucket " << i;
    }
}

TEST_F (HistoryPanes, DeltaBarsGrowFromTheMiddleAndPeakLinesMarkTheExtremes)
{
    auto& e = engine();
    e.boolValues[BoolParam::showHistoryPeak] = true;
    addValues (MEASUREMENT_TYPE_SOURCE, 0, { -30.0f, -10.0f });
    frame();
    ASSERT_EQ (target.strips.size(), 2u); // the row and its largest value
    EXPECT_TRUE (target.strips[1].spec.noFill);

    e.intValues[IntParam::rasterType] = LOUDNESS_RASTER_HISTORY_DELTA;
    e.intValues[IntParam::layoutTargetMode] = 2;
    {
        const std::lock_guard lock (e.historyMutex);
        for (const float d : { 3.0f, -2.0f })
            e.history.updateLoudnessDelta (0, LOUDNESS_TYPE_MOMENTARY, d, d);
    }
    frame();
    // No source pane in a delta raster; the target row with its largest and smallest delta.
    ASSERT_EQ (target.strips.size(), 3u);
    const auto& values = target.strips[0].values;
    for (size_t k = 0; k < values.size(); k += 4)
        EXPECT_EQ (values[k + 2], 0.5f) << "bucket " << k / 4;
    EXPECT_FALSE (target.strips[0].spec.newestDot);

    // Lines at +3 and -2 of the delta range -70 to 70 (mapped -84 to 84).
    const auto centreOf = [] (const RecordingTarget::Strip& s) { return (s.values[1] + s.values[2]) / 2.0f; };
    EXPECT_NEAR (centreOf (target.strips[1]), (3.0f + 84.0f) / 168.0f, 1.0e-4f);
    EXPECT_NEAR (centreOf (target.strips[2]), (-2.0f + 84.0f) / 168.0f, 1.0e-4f);
}

TEST_F (HistoryPanes, TheSourceBandIsWhatTheLeveleresGainBringsIntoTheTarget)
{
    // Dead zone -24 +- 2 and a target gain of +4 dB: inputs from -30 to -26.
    auto& e = engine();
    e.intValues[IntParam::toleranceMode] = TOLERANCE_MODE_DEAD_ZONE;
    e.intValues[IntParam::dynamicsType] = 0;
    e.floatValues[FloatParam::targetLoudnessV2] = -24.0f;
    e.floatValues[FloatParam::targetTolerance] = 2.0f;
    {
        const std::lock_guard lock (e.historyMutex);
        e.history.getLevelerState().channels.at (0).gainDeltaTargetLatestDb = 4.0f;
    }

    LoudnessRenderContext context (e.history, e.snapshots);
    const Rect pane { 10.0f, 0.0f, 100.0f, 200.0f };
    const auto band = viz->getSourceBandDrawSpec (context, 0, MEASUREMENT_TYPE_SOURCE, pane, { -40.0f, -20.0f }, false);
    EXPECT_TRUE (band.on);
    EXPECT_FALSE (band.acrossX);
    EXPECT_FLOAT_EQ (band.lo, 100.0f); // -30: half way up
    EXPECT_FLOAT_EQ (band.hi, 140.0f); // -26
    EXPECT_EQ (band.colour.getAlpha(), 0x38);

    // Only source rows of loudness rasters have one.
    EXPECT_FALSE (viz->getSourceBandDrawSpec (context, 0, MEASUREMENT_TYPE_TARGET, pane, { -40.0f, -20.0f }, false).on);
    context.delta = true;
    EXPECT_FALSE (viz->getSourceBandDrawSpec (context, 0, MEASUREMENT_TYPE_SOURCE, pane, { -40.0f, -20.0f }, false).on);
}

TEST_F (HistoryPanes, RangesFollowTheDataWithHysteresis)
{
    auto& e = engine();
    Viz::ValueRange displayed, goal;

    // Set by hand, a range is capped at 0 (70 for deltas).
    viz->updateLoudnessRanges (5.0f, 8.0f, displayed, goal, false);
    EXPECT_EQ (displayed, (Viz::ValueRange { 0.0f, 0.0f }));
    viz->updateLoudnessRanges (5.0f, 8.0f, displayed, goal, true);
    EXPECT_EQ (displayed, (Viz::ValueRange { 5.0f, 8.0f }));
    viz->updateLoudnessRanges (-90.0f, -10.0f, displayed, goal, false);
    EXPECT_EQ (displayed, (Viz::ValueRange { -70.0f, -10.0f }));

    // Automatic: the goal stays for moves within a tick step and a tenth, follows larger ones.
    e.boolValues[BoolParam::rangeAuto] = true;
    e.boolValues[BoolParam::showAxis] = true;
    frame(); // a side strip of about 20 labels: a 30 LU range ticks every 2
    viz->setSnapRanges (true);
    displayed = goal = {};
    viz->updateLoudnessRanges (-40.0f, -10.0f, displayed, goal, false);
    EXPECT_EQ (goal, (Viz::ValueRange { -40.0f, -10.0f }));
    viz->updateLoudnessRanges (-40.5f, -9.5f, displayed, goal, false);
    EXPECT_EQ (goal, (Viz::ValueRange { -40.0f, -10.0f }));
    EXPECT_EQ (displayed, goal);
    viz->updateLoudnessRanges (-50.0f, -10.0f, displayed, goal, false);
    EXPECT_EQ (goal, (Viz::ValueRange { -50.0f, -10.0f }));

    // Nothing to measure: an empty wanted range leaves the clamped remains.
    displayed = goal = {};
    viz->updateLoudnessRanges (inf, -inf, displayed, goal, false);
    EXPECT_EQ (displayed, (Viz::ValueRange { -70.0f, -70.0f }));
}

TEST_F (HistogramPanes, BinsRegroupIntoBarsOverTheMappedRange)
{
    // A 400 px pane in 4 px bars: 100 bars over -43 ... -7, that is bins 2700
    // to 6300 of the histograms (from -70 in 0.01 steps), 36.01 bins a bar.
    setPanel (200, 400);
    addValues (MEASUREMENT_TYPE_SOURCE, 0, { -43.005f, -42.995f, -6.995f, -6.985f });
    frame();

    ASSERT_EQ (viz->getResampledHistoryCount(), 1);
    const auto& bars = viz->getResampledHistories()[0].binValues;
    ASSERT_EQ (bars.size(), 100u);
    EXPECT_NEAR (1.0f / bars[0], 36.01f, 1.0e-3f);  // bin 2700 whole, bin 2699 not
    EXPECT_NEAR (1.0f / bars[99], 36.01f, 1.0e-3f); // bin 6300 whole, bin 6301 not
    for (size_t k = 1; k < 99; ++k)
        EXPECT_EQ (bars[k], 0.0f) << "bar " << k;

    // Bars 0 and 99 are the largest: their length is the strip's width over 1.1,
    // centred; their empty neighbours sit on the middle line, the others show nothing.
    const auto& strip = target.strips.at (0);
    EXPECT_TRUE (strip.spec.rotated);
    EXPECT_NEAR (strip.values[1], (1.0f + 1.0f / 1.1f) / 2.0f, 1.0e-6f);
    EXPECT_NEAR (strip.values[2], (1.0f - 1.0f / 1.1f) / 2.0f, 1.0e-6f);
    EXPECT_EQ (strip.values[4 + 1], 0.5f);
    EXPECT_EQ (strip.values[8 + 1], -inf);
}

TEST_F (HistogramPanes, HoveringABarNamesItsValues)
{
    setPanel (800, 400);
    addValues (MEASUREMENT_TYPE_SOURCE, 0, { -24.995f, -24.995f, -20.0f });

    // Bar 50 spans render rows 200 to 204 from the bottom: component row 198.
    viz->setMousePosition ({ 400.0f, 198.0f });
    frame();
    EXPECT_EQ (viz->getBubbleState().publishedBubbleLines,
               (std::vector<juce::String> { "source: [-25.00 LUFS, -24.64 LUFS)" }));
    EXPECT_EQ (viz->getHighlightBounds(), (Rect { 0.0f, 196.0f, 800.0f, 4.0f }));

    // With a channel layout the channel's name comes first.
    engine().channelLayout = juce::AudioChannelSet::mono();
    frame();
    EXPECT_EQ (viz->getBubbleState().publishedBubbleLines,
               (std::vector<juce::String> { "centre source: [-25.00 LUFS, -24.64 LUFS)" }));

    // While a threshold is dragged the panes keep quiet.
    viz->setThresholdDragging (true);
    frame();
    EXPECT_TRUE (viz->getBubbleState().publishedBubbleLines.empty());
}

TEST_F (HistogramPanes, ASnapshotGoesUnderTheLiveHistogram)
{
    auto& e = engine();
    addValues (MEASUREMENT_TYPE_SOURCE, 0, { -20.0f, -21.0f });
    e.setSnapshotEnable (MEASUREMENT_TYPE_SOURCE, true); // arms the channels: the next frame captures
    e.setSnapshotShow (MEASUREMENT_TYPE_SOURCE, true);
    e.intValues[IntParam::toleranceMode] = TOLERANCE_MODE_DEAD_ZONE;
    frame();
    frame();

    for (const bool fill : { false, true })
    {
        SCOPED_TRACE (fill);
        e.setSnapshotFill (MEASUREMENT_TYPE_SOURCE, fill);
        frame();
        ASSERT_EQ (target.strips.size(), 2u);
        const auto& snapshot = target.strips[0].spec;
        const auto& live = target.strips[1].spec;
        EXPECT_EQ (snapshot.noFill, ! fill);
        EXPECT_EQ (snapshot.colour.getAlpha(), fill ? 0xA6 : 0xCC);
        EXPECT_EQ (snapshot.bandOn, fill && live.bandOn);
        EXPECT_FALSE (live.noFill);
        EXPECT_EQ (live.colour.getAlpha(), 0xFF);
    }
}

TEST_F (HistogramPanes, ASnapshotAndTheLiveHistogramShareOneScale)
{
    // A snapshot of ten values, then a live histogram of one in the same bar.
    auto& e = engine();
    setPanel (200, 400);
    addValues (MEASUREMENT_TYPE_SOURCE, 0, { -20.0f, -20.0f, -20.0f, -20.0f, -20.0f, -20.0f, -20.0f, -20.0f, -20.0f, -20.0f });
    e.setSnapshotEnable (MEASUREMENT_TYPE_SOURCE, true);
    e.setSnapshotShow (MEASUREMENT_TYPE_SOURCE, true);
    e.setSnapshotFill (MEASUREMENT_TYPE_SOURCE, true);
    frame();
    frame();
    {
        const std::lock_guard lock (e.historyMutex);
        e.history.resetMeasurementHistory (false, true);
    }
    addValues (MEASUREMENT_TYPE_SOURCE, 0, { -20.0f });
    frame();

    // A centred strip's bar of share a of the scale reaches (1 + a) / 2.
    ASSERT_EQ (target.strips.size(), 2u);
    const auto tallest = [] (const std::vector<float>& values)
    {
        float share = 0.0f;
        for (const float top : topsOf (values))
            share = std::max (share, 2.0f * top - 1.0f);
        return share;
    };
    EXPECT_NEAR (tallest (target.strips[0].values), 1.0f / 1.1f, 1.0e-5f);
    EXPECT_NEAR (tallest (target.strips[1].values), 0.1f / 1.1f, 1.0e-5f);
}

TEST_F (HistoryPanes, DisplayedRangesWidenWithinThirtyMillisecondsAndShrinkWithinThreeHundred)
{
    // In capture mode the frames' clock is the audio processed, so time is set here.
    PluginCommandLine::setArguments ({ "--capture" });
    PluginCommandLine::resetCachedPredicates();
    auto& e = engine();
    e.boolValues[BoolParam::rangeAuto] = true;
    e.processedSamples = 480000;
    const auto frameAfter = [&] (double seconds)
    {
        e.processedSamples += (std::uint64_t) (seconds * e.getCurrentSampleRate());
        frame();
        return viz->getDisplayedLoudnessRange (MEASUREMENT_TYPE_SOURCE);
    };
    const auto fill = [&] (float lo, float hi)
    {
        {
            const std::lock_guard lock (e.historyMutex);
            e.history.resetMeasurementHistory (true, true);
        }
        for (int i = 0; i < 400; ++i)
            addValues (MEASUREMENT_TYPE_SOURCE, 0, { lo + (hi - lo) * (float) i / 399.0f });
    };

    fill (-31.0f, -29.0f);
    viz->setSnapRanges (true);
    const auto narrow = frameAfter (0.1);
    viz->setSnapRanges (false);
    EXPECT_NEAR (narrow.start, -31.5f, 0.3f);

    // Widening: 100 ms later the start went most of the way down.
    fill (-55.0f, -29.0f);
    const auto wide = frameAfter (0.1);
    const auto settled = frameAfter (2.0);
    EXPECT_GT ((narrow.start - wide.start) / (narrow.start - settled.start), 0.9f);

    // Shrinking: 100 ms later it has come back less than half way; after a second, most of the way.
    fill (-31.0f, -29.0f);
    const auto shrinking = frameAfter (0.1);
    const float shrunk = (shrinking.start - settled.start) / (narrow.start - settled.start);
    EXPECT_GT (shrunk, 0.1f);
    EXPECT_LT (shrunk, 0.5f);
    const auto later = frameAfter (0.9);
    EXPECT_GT ((later.start - settled.start) / (narrow.start - settled.start), 0.9f);

    PluginCommandLine::setArguments ({});
    PluginCommandLine::resetCachedPredicates();
}
} // namespace visualization_panes_test
