// The transfer-function pane driven frame by frame: its columns and strip,
// the curve against the engine's own static curve, the hover text and its
// unit, and that it follows the parameters without touching the leveler state
// the audio thread levels with.
#include "VisualizationFrameSupport.h"

#include "look/PluginLookAndFeelManager.h"
#include "visualisation/LoudnessTransferPane.h"

#include <cmath>

namespace loudness_transfer_pane_test
{
using namespace vizframe;

namespace
{
class TransferPane : public FrameFixture
{
protected:
    TransferPane()
    {
        auto& e = engine();
        e.boolValues[BoolParam::showTransfer] = true;
        e.floatValues[FloatParam::loudnessMin] = -40.0f;
        e.floatValues[FloatParam::loudnessMax] = -10.0f;
        e.floatValues[FloatParam::bucketSize] = 4.0f;
        target.size = { 800, 400 };
        targetColour = viz->getInterfaces().lookAndFeelManager->getActiveColour (MEASUREMENT_TYPE_TARGET);
    }

    // The pane's strip of the last frame: the 150 px at the panel's right edge.
    const RecordingTarget::Strip* strip() const
    {
        for (const auto& s : target.strips)
            if (s.spec.innerRect == juce::Rectangle<float> (650.0f, 0.0f, 150.0f, 400.0f) && s.spec.colour == targetColour)
                return &s;
        return nullptr;
    }

    // The output loudness of column c, read back from its height on the widened range.
    static float outputOf (const RecordingTarget::Strip& s, int c) { return -43.0f + 36.0f * s.values[(size_t) c * 4 + 1]; }

    juce::String hoverAt (float x)
    {
        viz->setMousePosition ({ x, 200.0f });
        frame();
        const auto lines = viz->getBubbleState().publishedBubbleLines;
        return lines.empty() ? juce::String() : lines.front();
    }

    juce::Colour targetColour;
};
} // namespace

TEST_F (TransferPane, ColumnsOfTheBucketSizeInOneStripAtTheRightEdge)
{
    frame();
    ASSERT_EQ (viz->getDisplayedPaneLoudnessRange (MEASUREMENT_TYPE_NORMAL), (Viz::ValueRange { -40.0f, -10.0f }));
    const auto* s = strip();
    ASSERT_NE (s, nullptr);

    // 150 px at 4 px per bucket: 38 columns of 3.95 px; the quad reaches 1.5 columns past the pane.
    EXPECT_EQ (s->spec.bucketCount, 38.0f);
    EXPECT_EQ (s->spec.rect, juce::Rectangle<float> (650.0f, 0.0f, 150.0f + 1.5f * 150.0f / 38.0f, 400.0f));
    EXPECT_NEAR (s->spec.rect.getWidth(), 155.9f, 0.05f);
    EXPECT_TRUE (s->spec.outerRect.isEmpty());
    EXPECT_EQ (s->spec.bucketOffset, 0.0f);
    EXPECT_TRUE (s->spec.upload);
    EXPECT_FALSE (s->spec.rotated || s->spec.unflipped || s->spec.noFill || s->spec.dotted || s->spec.newestDot || s->spec.bandOn);
    EXPECT_EQ (s->spec.thickness, 1.0f);
    ASSERT_EQ (s->values.size(), 38u * 4);
    for (int c = 0; c < 38; ++c)
    {
        EXPECT_EQ (s->values[(size_t) c * 4], (float) c);
        EXPECT_EQ (s->values[(size_t) c * 4 + 2], 0.0f);
        EXPECT_EQ (s->values[(size_t) c * 4 + 3], 1.0f);
    }

    // Horizontal: the same strip, rotated.
    engine().intValues[IntParam::rasterOrientation] = RASTER_ORIENTATION_HORIZONTAL;
    frame();
    ASSERT_NE (strip(), nullptr);
    EXPECT_TRUE (strip()->spec.rotated);

    // Other bucket sizes: N = ceil (150 / size).
    for (const auto& [size, columns] : { std::pair { 1.0f, 150.0f }, std::pair { 7.0f, 22.0f }, std::pair { 64.0f, 3.0f } })
    {
        engine().floatValues[FloatParam::bucketSize] = size;
        frame();
        ASSERT_NE (strip(), nullptr);
        EXPECT_EQ (strip()->spec.bucketCount, columns) << size;
    }
}

TEST_F (TransferPane, EachColumnIsItsInputPlusTheLevelersGainAndTheOutputGain)
{
    auto& e = engine();
    struct Case
    {
        const char* what;
        int toleranceMode;
        float target, tolerance, outputGain;
    } cases[] {
        { "dead zone", TOLERANCE_MODE_DEAD_ZONE, -23.0f, 2.0f, 0.0f },
        { "dead zone, output gain", TOLERANCE_MODE_DEAD_ZONE, -18.0f, 0.5f, 3.5f },
        { "no leveling (full range)", TOLERANCE_MODE_DEAD_ZONE, -35.0f, 35.0f, -2.0f },
        { "LRA scaling with a learned window", TOLERANCE_MODE_LRA_SCALING, -20.0f, 3.0f, 0.0f },
        { "adaptive with a learned window", TOLERANCE_MODE_ADAPTIVE, -20.0f, 3.0f, 1.0f },
    };

    // What the leveler learned, in the processing context as the audio thread keeps it.
    {
        Loudness::Context::Lock context (e.context);
        auto& leveler = context->learnContext.get().leveler;
        leveler.resizeChannels (2);
        leveler.lraStates[0] = { -26.0f, 8.0f };
        leveler.lraState = { -25.0f, 9.0f };
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        e.intValues[IntParam::toleranceMode] = c.toleranceMode;
        e.floatValues[FloatParam::targetLoudnessV2] = c.target;
        e.floatValues[FloatParam::targetTolerance] = c.tolerance;
        e.floatValues[FloatParam::outputGainV2] = c.outputGain;
        frame();
        const auto* s = strip();
        ASSERT_NE (s, nullptr);

        // The engine's own static curve (its context's learned windows) as the reference.
        int levelled = 0;
        for (int col = 0; col < 38; ++col)
        {
            const float x = -43.0f + 36.0f / 38.0f * (float) col;
            const float expected = e.compressLoudness (x, x) + c.outputGain;
            EXPECT_NEAR (outputOf (*s, col), expected, 2.0e-4f) << "column " << col << " at " << x;
            levelled += std::abs (expected - c.outputGain - x) > 0.01f ? 1 : 0;
        }
        if (std::string (c.what).find ("full range") != std::string::npos)
            EXPECT_EQ (levelled, 0);
        else
            EXPECT_GT (levelled, 10);
    }
}

TEST_F (TransferPane, TheHoverTextGivesInputAndOutputInTheLevelersUnit)
{
    auto& e = engine();
    e.floatValues[FloatParam::targetLoudnessV2] = -23.0f;
    e.floatValues[FloatParam::targetTolerance] = 0.0f;

    // Column 0 evaluates the range's start widened by a tenth: -43.
    const auto column0 = hoverAt (651.0f);
    EXPECT_TRUE (column0.startsWith ("transfer function: -43.00 LUFS => ")) << column0;
    EXPECT_TRUE (column0.endsWith (" LUFS")) << column0;

    struct Case
    {
        int timingMode;
        bool link;
        const char* unit;
    } cases[] {
        { 2, false, " LUFS" }, { 3, false, " LUFS" }, { 3, true, " LUFS" }, { 4, false, " dBFS" }, { 4, true, " dBFS" },
    };
    for (const auto& c : cases)
    {
        e.intValues[IntParam::timingModeV3] = c.timingMode;
        e.boolValues[BoolParam::channelLink] = c.link;
        const auto text = hoverAt (700.0f);
        EXPECT_TRUE (text.startsWith ("transfer function: ")) << text;
        EXPECT_EQ (text.upToFirstOccurrenceOf (" => ", false, false).endsWith (c.unit), true) << text;
        EXPECT_TRUE (text.endsWith (c.unit)) << c.timingMode << (c.link ? " linked: " : ": ") << text;
    }
    EXPECT_STREQ (LoudnessTransferPane::unitOf (LOUDNESS_TYPE_TRUE_PEAK), " dBTP");
    EXPECT_STREQ (LoudnessTransferPane::unitOf (LOUDNESS_TYPE_PEAK_LINKED), " dBFS");
    EXPECT_STREQ (LoudnessTransferPane::unitOf (LOUDNESS_TYPE_SHORT_TERM_LINKED), " LUFS");

    // Any height within a column's x range hits it, even far above the curve.
    viz->setMousePosition ({ 651.0f, 2.0f });
    frame();
    ASSERT_FALSE (viz->getBubbleState().publishedBubbleLines.empty());

    // In milk mode the curve is drawn but no text shown.
    e.boolValues[BoolParam::milkMode] = true;
    EXPECT_TRUE (hoverAt (700.0f).isEmpty());
    EXPECT_NE (strip(), nullptr);
}

TEST_F (TransferPane, TheCurveFollowsTheParametersWithoutTouchingTheAudioThreadsLevelerState)
{
    auto& e = engine();
    e.floatValues[FloatParam::targetLoudnessV2] = -23.0f;
    e.floatValues[FloatParam::targetTolerance] = 1.0f;
    // The audio thread's last refresh of its per-block state.
    e.updateProcessState();
    const auto before = e.getProcessState().targetConfig;
    ASSERT_EQ (before.primary.targetLoudness, -23.0f);

    // A change that no block has taken up yet: the next frame draws it.
    e.floatValues[FloatParam::targetLoudnessV2] = -16.0f;
    e.floatValues[FloatParam::targetTolerance] = 0.0f;
    frame();
    const auto* s = strip();
    ASSERT_NE (s, nullptr);

    // The render thread wrote nothing the audio thread reads.
    const auto after = e.getProcessState().targetConfig;
    EXPECT_EQ (after.primary.targetLoudness, -23.0f);
    EXPECT_EQ (after.primary.targetTolerance, 1.0f);

    // Every column is levelled to the new target.
    for (int col = 0; col < 38; ++col)
        EXPECT_NEAR (outputOf (*s, col), -16.0f, 1.0e-4f) << col;
}

TEST_F (TransferPane, ItsSlotIsReusedFromFrameToFrame)
{
    frame();
    const int slots = viz->getResampledHistoryCount();
    ASSERT_GE (slots, 1);
    const float* values = strip() != nullptr ? viz->getResampledHistories()[(size_t) slots - 1].values.data() : nullptr;
    ASSERT_NE (values, nullptr);
    frame();
    EXPECT_EQ (viz->getResampledHistoryCount(), slots);
    EXPECT_EQ (viz->getResampledHistories()[(size_t) slots - 1].values.data(), values);
}
} // namespace loudness_transfer_pane_test
