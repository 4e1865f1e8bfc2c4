// The meters and the side panes live: a steady stereo 1 kHz tone plays through
// the processor in real time while the editor's OpenGL context renders on the
// virtual display's Mesa renderer, with the transfer-function pane at the
// panel's right, the detector-EQ pane at its left, the peak meter beside the
// panel's right edge and the guard meter beside its left edge. The frame is
// read back from OpenGL with the widget layer over it and measured: where the
// meters sit, the transfer curve's and the equaliser curve's bar tops, the
// lit LEDs. It is written to build/screens/side-panes.png (light, 100 %) and,
// for a person to compare, side-panes-{dark,light-150,dark-150}.png.
#include "DisplayRequired.h"
#include "PanelWindow.h"
#include "RealTimePlayer.h"
#include "ScreenPictures.h"

#include "visualisation/LoudnessDetectorEQPane.h"
#include "visualisation/LoudnessGuardMeter.h"
#include "visualisation/LoudnessPeakMeter.h"

#include <cmath>

namespace side_panes_window_test
{
using namespace panelwindow;

namespace
{
int distance (juce::Colour a, juce::Colour b)
{
    return std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                       std::abs (a.getBlue() - b.getBlue()) });
}

// The row within [from, to] of column x whose colour is nearest to colour:
// where a curve's line crosses the column.
int nearestRow (const juce::Image& image, int x, int from, int to, juce::Colour colour)
{
    int best = -1, nearest = 1 << 20;
    for (int y = std::max (from, 0); y <= std::min (to, image.getHeight() - 1); ++y)
        if (const int d = distance (image.getPixelAt (x, y), colour); d < nearest)
        {
            nearest = d;
            best = y;
        }
    return best;
}

} // namespace

TEST (SidePanesWindow, MetersBesideThePanelAndBothCurvesDrawnWhileAToneplays)
{
    ASSERT_TRUE (testsupport::displayAvailable());

    for (const bool dark : { false, true })
        for (const auto* scaleText : { "100%", "150%" })
        {
            SCOPED_TRACE (juce::String (dark ? "dark " : "light ") + scaleText);
            PanelWindow panel (dark, scaleText);
            auto& e = panel.processor.engine;
            e.setInt (IntParam::rasterType, LOUDNESS_RASTER_HISTORY_LOUDNESS, false);
            e.setBool (BoolParam::rangeAuto, false, false);
            e.setFloat (FloatParam::loudnessMin, -70.0f, false);
            e.setFloat (FloatParam::loudnessMax, 0.0f, false);
            e.setInt (IntParam::layoutSourceMode, 2, false);
            e.setInt (IntParam::layoutTargetMode, 0, false);
            e.setInt (IntParam::layoutOutputMode, 2, false);
            e.setFloat (FloatParam::historyLengthSecs, 2.0f, false);
            e.setBool (BoolParam::showThresholds, false, false);
            for (const int axis : { BoolParam::showAxis, BoolParam::showAxisLines, BoolParam::showAltAxis, BoolParam::showAltAxisLines })
                e.setBool (axis, false, false);
            e.setBool (BoolParam::showTransfer, true, false);
            e.setBool (BoolParam::showDetectorEQ, true, false);
            e.setBool (BoolParam::showPeakMeter, true, false);
            e.setInt (IntParam::guardMode, 3, false);
            // A dead zone of 2 LU around -20, and an equaliser with a cut below 100 Hz, a bell at
            // 2 kHz and a trim of +3 dB.
            e.setInt (IntParam::toleranceMode, TOLERANCE_MODE_DEAD_ZONE, false);
            e.setFloat (FloatParam::targetLoudnessV2, -20.0f, false);
            e.setFloat (FloatParam::targetTolerance, 2.0f, false);
            e.setBool (BoolParam::detectorEQHighPassEnabled, true, false);
            e.setFloat (FloatParam::detectorEQHighPassFreq, 100.0f, false);
            e.setInt (IntParam::detectorEQHighPassSlope, DETECTOR_EQ_SLOPE_24_DB_OCT, false);
            e.setBool (BoolParam::detectorEQMidBandEnabled, true, false);
            e.setInt (IntParam::detectorEQMidBandShape, DETECTOR_EQ_MID_BAND_SHAPE_BELL, false);
            e.setFloat (FloatParam::detectorEQMidBandFreq, 2000.0f, false);
            e.setFloat (FloatParam::detectorEQMidBandGain, 9.0f, false);
            e.setFloat (FloatParam::detectorEQMidBandQ, 0.3f, false);
            e.setBool (BoolParam::detectorEQLowPassEnabled, false, false);
            e.setFloat (FloatParam::detectorEQMix, 100.0f, false);
            e.setFloat (FloatParam::detectorEQTrim, 3.0f, false);
            e.setInt (IntParam::fftScaleTypeV2, 1, false);

            ASSERT_TRUE (pumpUntil ([&] { return panel.editor->getFullSetupCount() > 0; })) << "no OpenGL context";
            ASSERT_TRUE (panel.editor->isOpenGLSupported());
            ASSERT_TRUE (panel.waitForFrames (5));
            panel.layOut();
            ASSERT_TRUE (panel.waitForFrames (3));
            auto& viz = *panel.tab->visualization;
            viz.setMousePosition ({ std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity() });

            // The meters in the panel's slots: the peak meter 20 px wide at its right,
            // the guard meter 40 px wide at its left, both as high as the panel plus 3 px.
            const auto vizBounds = viz.getVizBounds();
            auto* peak = dynamic_cast<PeakGRMeter*> (viz.getPeakMeter());
            auto* guard = dynamic_cast<GuardMeter*> (viz.getGuardMeter());
            ASSERT_NE (peak, nullptr);
            ASSERT_NE (guard, nullptr);
            EXPECT_TRUE (peak->isVisible());
            EXPECT_TRUE (guard->isVisible());
            EXPECT_EQ (peak->getParentComponent(), panel.tab);
            EXPECT_EQ (peak->getWidth(), 20);
            EXPECT_EQ (peak->getX(), juce::roundToInt (vizBounds.getRight()));
            EXPECT_EQ (guard->getWidth(), 40);
            EXPECT_EQ (guard->getRight(), juce::roundToInt (vizBounds.getX()));
            EXPECT_EQ (peak->getY(), juce::roundToInt (vizBounds.getY()) - 2);
            EXPECT_EQ (peak->getHeight(), juce::roundToInt (vizBounds.getHeight()) + 3);
            EXPECT_EQ (guard->getBounds().getVerticalRange(), peak->getBounds().getVerticalRange());

            {
                testsupport::RealTimePlayer tone (panel.processor, 48000.0, 512, 2,
                                                  testsupport::sineFill (48000.0, 1000.0, std::pow (10.0f, -23.0f / 20.0f)));
                pumpUntil ([&] { return tone.secondsPlayed() >= 1.5; });
                panel.waitForFrames (4);
                pumpFor (100);

                const float factor = PluginUiScale::getScaleFactor (scaleText);
                const auto picture = panel.capture();
                const auto name = juce::String ("side-panes") + (dark ? "-dark" : (factor > 1.0f ? "-light" : ""))
                                + (factor > 1.0f ? "-150" : "") + ".png";
                ASSERT_TRUE (screens::write (picture, name)) << name;

                auto& looks = *e.lookAndFeelManagerInUse;
                const auto source = looks.getActiveColour (MEASUREMENT_TYPE_SOURCE);
                const auto targetColour = looks.getActiveColour (MEASUREMENT_TYPE_TARGET);
                const auto panelRect = (vizBounds * factor).toNearestInt();
                const int bottom = panelRect.getBottom() - 1;

                // The transfer pane, the panel's right 150 render pixels: each column's bar
                // rises to its output on the panel's scale (-77 to 7 over its height).
                // Checked where the curve is level (the line joining two buckets' values
                // is steep elsewhere, and a pixel's rounding would move the crossing).
                const auto transfer = panelRect.withLeft (panelRect.getRight() - 150);
                const int columns = (int) std::ceil (150.0f / e.floatValues[FloatParam::bucketSize]);
                // A strip's buckets spread over its quad, which reaches 1.5 columns past the
                // pane; the curve passes bucket c's value at the start of its slot.
                const float slot = (150.0f + 1.5f * 150.0f / (float) columns) / (float) columns;
                const auto vertexX = [slot] (int paneX, int c) { return paneX + juce::roundToInt ((float) c * slot); };
                const auto outputOf = [&] (int c)
                {
                    const float x = -77.0f + 84.0f / (float) columns * (float) c;
                    return e.compressLoudness (x, x) + e.floatValues[FloatParam::outputGainV2];
                };
                int checked = 0;
                for (int c = 1; c + 1 < columns - 1; ++c)
                {
                    const float out = outputOf (c);
                    if (std::abs (outputOf (c - 1) - out) > 0.2f || std::abs (outputOf (c + 1) - out) > 0.2f)
                        continue;
                    const int expected = bottom - juce::roundToInt ((out + 77.0f) / 84.0f * (float) panelRect.getHeight());
                    const int px = vertexX (transfer.getX(), c);
                    // The curve is the line along the bars' tops, in the full target colour.
                    EXPECT_NEAR (nearestRow (picture, px, panelRect.getY() + 2, bottom - 2, targetColour), expected, 3)
                        << "transfer column " << c << " (=> " << out << ") at x " << px;
                    ++checked;
                }
                EXPECT_GE (checked, 10);

                // The detector-EQ pane, the panel's left 150: bars from the 0 dB line (the
                // middle) to the curve, checked where it is level.
                const auto detector = panelRect.withWidth (150);
                LoudnessDetectorEQ eq;
                eq.initialize (1, 48000.0, 0);
                eq.setParams (e.getDetectorEQParams());
                const auto levelOf = [&] (int c)
                {
                    const double f = LoudnessDetectorEQPane::columnFrequency (1, c, columns, 23520.0);
                    return std::clamp (LoudnessDetectorEQPane::responseDb (eq, f), -48.0, 48.0);
                };
                const int middle = bottom - juce::roundToInt (0.5f * (float) panelRect.getHeight());
                checked = 0;
                for (int c = 1; c + 1 < columns - 1; ++c)
                {
                    const double level = levelOf (c);
                    if (std::abs (level) < 2.0 || std::abs (level) > 46.0 || std::abs (levelOf (c - 1) - level) > 0.5
                        || std::abs (levelOf (c + 1) - level) > 0.5)
                        continue;
                    ++checked;
                    const int expected = bottom - juce::roundToInt ((float) ((level + 48.0) / 96.0) * (float) panelRect.getHeight());
                    const int px = vertexX (detector.getX(), c);
                    const int row = level > 0.0 ? nearestRow (picture, px, panelRect.getY() + 2, middle - 4, source)
                                                : nearestRow (picture, px, middle + 4, bottom - 2, source);
                    EXPECT_NEAR (row, expected, 3) << "detector column " << c << " at " << level << " dB";
                }
                EXPECT_GE (checked, 3);
                EXPECT_LT (levelOf (1), -20.0) << "the high-pass cuts the lowest columns";

                // The peak meter: the tone's LEDs lit from the bottom, the top one dark.
                const auto scaled = [factor] (juce::Component& c) { return (c.getBounds().toFloat() * factor).toNearestInt(); };
                const auto meterRect = scaled (*peak);
                const auto ledRow = [&] (int i) { return meterRect.getY() + juce::roundToInt ((12.0f + 4.0f * (float) i + 1.0f) * factor); };
                const int leds = (peak->getHeight() - 12) / 4;
                const int cx = meterRect.getCentreX() - juce::roundToInt (2.0f * factor);
                EXPECT_LE (distance (picture.getPixelAt (cx, ledRow (leds - 1)), source), 24) << "the lowest LED is lit";
                EXPECT_GT (distance (picture.getPixelAt (cx, ledRow (0)), source), 24) << "0 dBFS is not reached";
                EXPECT_FALSE (std::isinf (peak->getShownReadings().outputPeak));

                // The guard meter is painted in the normal colour around its panel.
                const auto guardRect = scaled (*guard);
                EXPECT_LE (distance (picture.getPixelAt (guardRect.getX() + 1, guardRect.getY() + 1),
                                     looks.getActiveColour (MEASUREMENT_TYPE_NORMAL)), 2);
                EXPECT_TRUE (guard->getDisplayState().anyGuard);
            }
        }
}
} // namespace side_panes_window_test
