// The capture camera: what it frames, how long a change holds it, what it
// ignores, and that a step that would not be finite leaves it where it was.
#include "visualisation/AutoPanZoom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace auto_pan_zoom_test
{
namespace
{
// 1200 x 800 has the aspect 1.5 that most tests pass to update, so framing the whole view needs no
// widening.
const juce::Rectangle<float> view (0.0f, 0.0f, 1200.0f, 800.0f);

// The camera has to be enabled before the first notifyChange, as reports made while it is off are
// dropped.
AutoPanZoom enabledCamera()
{
    AutoPanZoom camera;
    camera.enabled = true;
    return camera;
}
} // namespace

TEST (AutoPanZoom, WithoutInterestsAFramedViewStaysStill)
{
    auto camera = enabledCamera();
    for (int i = 0; i < 200; ++i)
        camera.update (view, 1.5f);

    // Compared without a tolerance: even after 200 steps there may be no drift and no leftover
    // velocity.
    EXPECT_EQ (camera.camera, view);
    for (const float v : camera.velocity)
        EXPECT_EQ (v, 0.0f);
}

TEST (AutoPanZoom, AnInterestIsFramedWithItsMarginAtTheAspectAroundIt)
{
    auto camera = enabledCamera();
    camera.notifyChange ("targetLoudnessV2", { 300.0f, 200.0f, 10.0f, 10.0f });

    // 10 x 10 grows to 50 x 50, the smallest framing is 600 x 400, then the aspect widens it.
    const auto target = camera.getTarget (view, 16.0f / 9.0f);
    // 16/9 is wider than 600 / 400 = 1.5, so the height stays and the width becomes 400 * 16 / 9 =
    // 711.1. The centre stays that of the report: 300 + 10 / 2 = 305 and 200 + 10 / 2 = 205.
    EXPECT_NEAR (target.getWidth(), 711.1f, 0.05f);
    EXPECT_NEAR (target.getHeight(), 400.0f, 1.0e-3f);
    EXPECT_NEAR (target.getCentreX(), 305.0f, 1.0e-3f);
    EXPECT_NEAR (target.getCentreY(), 205.0f, 1.0e-3f);

    // The camera glides there: after a second it has covered most of the way.
    camera.update (view, 16.0f / 9.0f);
    for (int i = 0; i < 60; ++i)
        camera.update (view, 16.0f / 9.0f);
    // A quarter of the way may remain, on either side: 0.25 * 488.9 = 122.2, so a width from about
    // 589 to 833 passes. The centre has 353.6 to travel and must end within 88.4 of its target.
    EXPECT_LT (std::abs (camera.camera.getWidth() - 711.1f), 0.25f * (1200.0f - 711.1f));
    EXPECT_LT (camera.camera.getCentre().getDistanceFrom (target.getCentre()), 0.25f * view.getCentre().getDistanceFrom (target.getCentre()));
}

TEST (AutoPanZoom, ReportsWithoutAreaOutsideTheEditorOrWhileOffAreIgnored)
{
    struct Case
    {
        const char* what;
        juce::Rectangle<float> area;
        bool enabled;
    };
    // Each case has a single reason to be ignored, so a failure names the check that broke; the
    // last area would be accepted if the camera were on.
    const Case cases[] = {
        { "width 0", { 10.0f, 10.0f, 0.0f, 10.0f }, true },
        { "height 0", { 10.0f, 10.0f, 10.0f, 0.0f }, true },
        { "negative x", { -1.0f, 10.0f, 10.0f, 10.0f }, true },
        { "negative y", { 10.0f, -10000.0f, 90.0f, 22.0f }, true },
        { "camera off", { 10.0f, 10.0f, 10.0f, 10.0f }, false },
    };

    for (const auto& c : cases)
    {
        AutoPanZoom camera;
        camera.enabled = c.enabled;
        camera.notifyChange ("p", c.area);
        EXPECT_TRUE (camera.interests.empty()) << c.what;
    }
}

TEST (AutoPanZoom, AReportLivesOneHundredAndTwentyUpdatesAndARepeatRefreshesItInPlace)
{
    auto camera = enabledCamera();
    camera.notifyChange ("a", { 10.0f, 10.0f, 10.0f, 10.0f });
    camera.notifyChange ("b", { 50.0f, 10.0f, 10.0f, 10.0f });

    for (int i = 0; i < 120; ++i)
        camera.update (view, 1.5f);
    // Both reports outlast 120 updates. The next update is the 121st for "b", which drops out, but
    // only the first for "a" since its refresh.
    ASSERT_EQ (camera.interests.size(), 2u);

    camera.notifyChange ("a", { 20.0f, 20.0f, 10.0f, 10.0f });
    camera.update (view, 1.5f);
    ASSERT_EQ (camera.interests.size(), 1u);
    EXPECT_EQ (camera.interests[0].name, "a");
    EXPECT_EQ (camera.interests[0].bounds, juce::Rectangle<float> (20.0f, 20.0f, 10.0f, 10.0f));

    // Refreshed, it keeps its place among newer names.
    camera.notifyChange ("c", { 90.0f, 10.0f, 10.0f, 10.0f });
    // "a" is the older entry, so it stays at index 0 with "c" behind it. Removing and appending it
    // again would put it at index 1, and adding it twice would make three.
    camera.notifyChange ("a", { 30.0f, 30.0f, 10.0f, 10.0f });
    ASSERT_EQ (camera.interests.size(), 2u);
    EXPECT_EQ (camera.interests[0].name, "a");
}

TEST (AutoPanZoom, AStepThatIsNotFiniteKeepsTheCamera)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* what;
        float frequency;
        juce::Rectangle<float> nextView;
    };
    // The infinite frequency comes with a smaller view, which gives that step a distance to cover;
    // the NaN has to be caught even though the view does not change.
    const Case cases[] = {
        { "infinite view", 1.0f, { 0.0f, 0.0f, inf, 800.0f } },
        { "NaN frequency", nan, view },
        { "infinite frequency", inf, { 0.0f, 0.0f, 600.0f, 400.0f } },
    };

    for (const auto& c : cases)
    {
        auto camera = enabledCamera();
        // A first good update gives the camera a finite frame to keep. The bad frequency is set
        // only afterwards, so it affects just the step under test.
        camera.update (view, 1.5f);
        const auto before = camera.camera;
        camera.frequency = c.frequency;
        camera.update (c.nextView, 1.5f);
        // Equality also catches a NaN that got into the camera, since a NaN never equals the value
        // saved before.
        EXPECT_EQ (camera.camera, before) << c.what;
    }
}
} // namespace auto_pan_zoom_test
