// The peak and gain-reduction meter painted into a software image: its LED
// column, the hold bar and its reset by a click, the ceiling line, the gain
// strip, and the tolerance below which an adoption does not repaint.
#include "ControlTabHarness.h"

#include "look/PluginLookAndFeelManager.h"
#include "visualisation/LoudnessPeakMeter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace loudness_peak_meter_test
{
namespace
{
using Viz = LoudnessVisualizationComponent;
constexpr float inf = std::numeric_limits<float>::infinity();

int distance (juce::Colour a, juce::Colour b)
{
    return std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                       std::abs (a.getBlue() - b.getBlue()) });
}

class PeakMeterTest : public ::testing::Test
{
protected:
    PeakMeterTest() : editor (dynamic_cast<LoudnessAudioProcessorEditor*> (processor.createEditor()))
    {
        engine().updatePlayback (48000.0, 512, 2, 2);
        viz = std::make_unique<Viz> (editor.get());
        viz->stopTimer();
        meter = dynamic_cast<PeakGRMeter*> (viz->getPeakMeter());
        meter->setSize (20, 172);

        auto& looks = *viz->getInterfaces().lookAndFeelManager;
        source = looks.getActiveColour (MEASUREMENT_TYPE_SOURCE);
        normal = looks.getActiveColour (MEASUREMENT_TYPE_NORMAL);
        output = looks.getActiveColour (MEASUREMENT_TYPE_OUTPUT);
        const float b = (float) std::max ({ source.getRed(), source.getGreen(), source.getBlue() }) / 255.0f;
        orange = juce::Colours::orange.withBrightness (b);
        yellow = juce::Colours::yellow.withBrightness (b);
        red = juce::Colours::red.withBrightness (b);
        unlit = normal.interpolatedWith (output, 0.5f);
        frameColour = output.interpolatedWith (normal, 0.9f);
    }

    Loudness& engine() { return processor.engine; }

    void show (Viz::MeterReadings readings)
    {
        meter->setPendingReadings (readings);
        meter->applyPendingDisplayState();
    }

    juce::Image paint()
    {
        juce::Image image (juce::Image::ARGB, meter->getWidth(), meter->getHeight(), true, juce::SoftwareImageType());
        juce::Graphics g (image);
        meter->paint (g);
        return image;
    }

    LoudnessAudioProcessor processor;
    std::unique_ptr<LoudnessAudioProcessorEditor> editor;
    std::unique_ptr<Viz> viz;
    PeakGRMeter* meter = nullptr;
    juce::Colour source, normal, output, orange, yellow, red, unlit, frameColour;
};
} // namespace

TEST_F (PeakMeterTest, IsBuiltByThePanelWithItsIdAndTooltip)
{
    ASSERT_NE (meter, nullptr);
    EXPECT_EQ (meter->getComponentID(), "PeakGRMeter");
    EXPECT_TRUE (meter->isOpaque());
    EXPECT_TRUE (meter->getTooltip().startsWith ("Peak / gain reduction meter\nMain LEDs: output peak\n"));
    EXPECT_TRUE (meter->getTooltip().endsWith ("\nBright output line when shown: limiter ceiling"));

    // A new meter: every LED unlit, no hold, no ceiling line, no strip.
    const auto image = paint();
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ (image.getPixelAt (10, 12 + 4 * i), unlit) << "LED " << i;
    EXPECT_EQ (image.getPixelAt (10, 4), normal);
    EXPECT_EQ (image.getPixelAt (18, 40), frameColour);
}

TEST_F (PeakMeterTest, FortyLedsOfOneDecibelOrangeDownToMinusSix)
{
    // A LED is lit when the peak reaches its level: from the bottom (-39 dB) up.
    struct Case
    {
        float peak;
        int firstLit; // 40: none
    } cases[] { { 0.0f, 0 }, { -6.0f, 6 }, { -20.5f, 21 }, { -39.0f, 39 }, { -40.5f, 40 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("peak " + juce::String (c.peak));
        show ({ c.peak, -inf, -inf, 0.0f, 0.0f });
        const auto image = paint();
        for (int i = 0; i < 40; ++i)
        {
            const int y = 12 + 4 * i;
            const auto expected = i < c.firstLit ? unlit : i <= 6 ? orange : source;
            // Each LED: two rows lit (or unlit) from x 4 to 15, then two rows of background.
            EXPECT_EQ (image.getPixelAt (4, y), expected) << "LED " << i;
            EXPECT_EQ (image.getPixelAt (15, y + 1), expected) << "LED " << i;
            if (i < 39)
            {
                EXPECT_EQ (image.getPixelAt (10, y + 2), normal) << "gap after LED " << i;
            }
            EXPECT_EQ (image.getPixelAt (3, y), normal) << "LED " << i << " starts at x 4";
            EXPECT_EQ (image.getPixelAt (16, y), normal) << "LED " << i << " ends at x 15";
        }
        // Nothing of the column above row 12 or below row 169.
        EXPECT_EQ (image.getPixelAt (10, 11), normal);
        EXPECT_EQ (image.getPixelAt (10, 170), frameColour);
    }
}

TEST_F (PeakMeterTest, AHeldPeakAboveFullScaleShowsTheRedBarUntilAClick)
{
    const auto holdShown = [this]
    {
        const auto image = paint();
        return image.getPixelAt (4, 2) == red && image.getPixelAt (15, 7) == red;
    };

    show ({ -3.0f, -0.5f, -inf, 0.0f, 0.0f });
    EXPECT_FALSE (holdShown());
    EXPECT_EQ (meter->getShownReadings().peakHold, -inf);

    // The engine holds +0.2 dBFS in its trackers and publishes it.
    {
        const std::lock_guard lock (engine().historyMutex);
        auto& peaks = engine().history.getPeakHistory();
        ASSERT_GT (peaks.channels.size(), 0u);
        peaks.addSample (0.2f, 0);
    }
    engine().heldOutputPeakDb = 0.2f;
    engine().latestOutputPeakDb = -3.0f;
    viz->tick();
    EXPECT_TRUE (holdShown());
    EXPECT_EQ (paint().getPixelAt (10, 8), normal) << "the bar is 6 px high";

    // Any click clears the engine's trackers; the next reading carries the cleared hold.
    meter->mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { 5.0f, 5.0f },
                                        juce::ModifierKeys::rightButtonModifier, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, meter,
                                        meter, juce::Time::getCurrentTime(), { 5.0f, 5.0f }, juce::Time::getCurrentTime(),
                                        1, false));
    {
        const std::lock_guard lock (engine().historyMutex);
        EXPECT_EQ (engine().history.getPeakHistory().getExtremum (0, -inf), -inf);
    }
    EXPECT_EQ (engine().heldOutputPeakDb.load(), -inf);
    viz->tick();
    EXPECT_FALSE (holdShown());
}

TEST_F (PeakMeterTest, TheCeilingLineAndTheDarkenedLevelsAboveIt)
{
    show ({ 0.0f, -inf, -1.0f, 0.0f, 0.0f });
    const auto image = paint();
    const auto line = output.brighter (0.2f);
    const auto darkened = [] (juce::Colour c) { return c.overlaidWith (juce::Colours::black.withAlpha ((juce::uint8) 0x66)); };

    // -1 dB on a 40-LED scale: y = 12 + 4 = 16, the line 2 px thick over rows 15 and 16.
    EXPECT_LE (distance (image.getPixelAt (10, 15), line), 1);
    EXPECT_LE (distance (image.getPixelAt (10, 16), line), 1);
    EXPECT_LE (distance (image.getPixelAt (4, 16), line), 1);
    EXPECT_LE (distance (image.getPixelAt (15, 16), line), 1);
    // Rows 12 to 14 are darkened: LED 0 lit in orange and the gap below it.
    EXPECT_LE (distance (image.getPixelAt (10, 12), darkened (orange)), 1);
    EXPECT_LE (distance (image.getPixelAt (10, 13), darkened (orange)), 1);
    EXPECT_LE (distance (image.getPixelAt (10, 14), darkened (normal)), 1);
    // Below the line the LEDs are as they are.
    EXPECT_EQ (image.getPixelAt (10, 17), orange);
    EXPECT_EQ (image.getPixelAt (10, 11), normal);

    // Without a limiter (minus infinity) or below the scale there is no line.
    for (const float ceiling : { -inf, -40.0f })
    {
        show ({ 0.0f, -inf, ceiling, 0.0f, 0.0f });
        const auto plain = paint();
        EXPECT_EQ (plain.getPixelAt (10, 12), orange);
        EXPECT_EQ (plain.getPixelAt (10, 14), normal);
    }
}

TEST_F (PeakMeterTest, TheStripShowsTheLimitersShareFromTheTopAndTheRestOfTheGainChange)
{
    const auto column = [this] (const juce::Image& image, int from, int to, juce::Colour colour)
    {
        for (int y = from; y <= to; ++y)
            for (const int x : { 18, 19 })
                if (image.getPixelAt (x, y) != colour)
                    return testing::AssertionFailure() << "(" << x << ", " << y << ") is " << image.getPixelAt (x, y).toDisplayString (false);
        return testing::AssertionSuccess();
    };

    // 3 dB of limiter reduction and a -9 dB gain change: 12 px of orange from
    // row 2, 24 px of yellow right below it (the other 6 dB), then the frame.
    show ({ -10.0f, -inf, -inf, -9.0f, 3.0f });
    auto image = paint();
    EXPECT_TRUE (column (image, 2, 13, orange));
    EXPECT_TRUE (column (image, 14, 37, yellow));
    EXPECT_TRUE (column (image, 38, 169, frameColour));

    // A boost of 4 dB rises 16 px from 4 px above the bottom.
    show ({ -10.0f, -inf, -inf, 4.0f, 0.0f });
    image = paint();
    EXPECT_TRUE (column (image, 2, 151, frameColour));
    EXPECT_TRUE (column (image, 152, 167, yellow));
    EXPECT_TRUE (column (image, 168, 171, frameColour));

    // A cut beyond the scale stops at the scale's height below the orange part.
    show ({ -10.0f, -inf, -inf, -60.0f, 10.0f });
    image = paint();
    EXPECT_TRUE (column (image, 2, 41, orange));
    EXPECT_TRUE (column (image, 42, 161, yellow));
    EXPECT_TRUE (column (image, 162, 171, frameColour));
}

TEST_F (PeakMeterTest, ALowMeterShowsOnlyTheFrameHoldCeilingAndStrip)
{
    meter->setSize (20, 15);
    show ({ 0.0f, 0.5f, -inf, 0.0f, 0.0f });
    const auto image = paint();
    EXPECT_EQ (image.getPixelAt (10, 4), red);
    EXPECT_EQ (image.getPixelAt (10, 12), normal) << "no LED below 16 px";
}

TEST_F (PeakMeterTest, ReadingsCloserThanAHundredthOfADecibelDoNotRepaint)
{
    show ({ -12.0f, -inf, -1.0f, -3.0f, 1.0f });
    const int first = meter->getRepaintRequests();
    EXPECT_EQ (first, 1);

    // A pending state is taken once; without a fresh one nothing happens.
    meter->applyPendingDisplayState();
    EXPECT_EQ (meter->getRepaintRequests(), first);

    struct Case
    {
        Viz::MeterReadings readings;
        bool repaints;
    } cases[] {
        { { -12.009f, -inf, -1.0f, -3.0f, 1.0f }, false },
        { { -12.0f, -0.3f, -1.0f, -3.0f, 1.0f }, false }, // a hold at or below 0 is no hold
        { { -12.0f, -inf, -1.005f, -3.005f, 1.005f }, false },
        { { -12.02f, -inf, -1.0f, -3.0f, 1.0f }, true },
        { { -12.0f, 0.1f, -1.0f, -3.0f, 1.0f }, true },
        { { -12.0f, -inf, -inf, -3.0f, 1.0f }, true },
        { { -12.0f, -inf, -1.0f, -3.0f, 1.02f }, true },
    };
    for (const auto& c : cases)
    {
        show ({ -12.0f, -inf, -1.0f, -3.0f, 1.0f });
        const int before = meter->getRepaintRequests();
        show (c.readings);
        EXPECT_EQ (meter->getRepaintRequests() - before, c.repaints ? 1 : 0)
            << c.readings.outputPeak << " " << c.readings.peakHold << " " << c.readings.limiterCeiling << " "
            << c.readings.gainDelta << " " << c.readings.limiterGainReduction;
    }
}
} // namespace loudness_peak_meter_test
