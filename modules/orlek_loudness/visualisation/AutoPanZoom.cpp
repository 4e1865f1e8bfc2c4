/*
 * Steers a camera rectangle toward the areas that changed lately. notifyChange fills the list of
 * interests; update ages it, drops what has expired, asks getTarget for the framing and moves the
 * camera one spring step. Ageing comes before the framing, so an expired interest no longer pulls
 * at the camera in that step.
 */
#include "visualisation/AutoPanZoom.h"

#include <algorithm>
#include <cmath>

namespace
{
juce::Rectangle<float> padded (juce::Rectangle<float> r, float amount)
{
    // Moves each side outward: 100 x 50 at (30, 40) with amount 20 becomes 140 x 90 at (10, 20). A
    // negative amount shrinks, with the size held at zero or more.
    return { r.getX() - amount, r.getY() - amount, std::max (0.0f, r.getWidth() + 2.0f * amount),
             std::max (0.0f, r.getHeight() + 2.0f * amount) };
}

bool hasArea (juce::Rectangle<float> r)
{
    return r.getWidth() > 0.0f && r.getHeight() > 0.0f;
}
} // namespace

void AutoPanZoom::notifyChange (const char* name, juce::Rectangle<float> area)
{
    if (! enabled || name == nullptr || ! hasArea (area) || area.getX() < 0.0f || area.getY() < 0.0f)
        return;

    for (auto& interest : interests)
    {
        if (interest.name == name)
        {
            interest.bounds = area;
            interest.remaining = holdSeconds;
            return;
        }
    }

    interests.push_back ({ name, area, holdSeconds });
}

juce::Rectangle<float> AutoPanZoom::getTarget (juce::Rectangle<float> view, float aspect) const
{
    juce::Rectangle<float> target;

    if (! interests.empty())
    {
        auto united = interests.front().bounds;
        for (size_t i = 1; i < interests.size(); ++i)
        {
            const auto& bounds = interests[i].bounds;
            if (! hasArea (bounds))
                continue;
            united = hasArea (united) ? united.getUnion (bounds) : bounds;
        }
        united = padded (united, margin);

        // Limits the magnification. A view of 1280 x 720 at maxZoom 2 gives at least 640 x 360,
        // however small the interest; a maxZoom below 1 counts as 1.
        const float zoom = std::max (maxZoom, 1.0f);
        const float smallestWidth = std::max (view.getWidth() / zoom, minWidth);
        const float smallestHeight = std::max (view.getHeight() / zoom, 1.0f);
        target = juce::Rectangle<float> (std::max (united.getWidth(), smallestWidth),
                                         std::max (united.getHeight(), smallestHeight))
                     .withCentre (united.getCentre());
    }
    else
    {
        target = padded (view, viewPadding);
    }

    if (target.getWidth() > 0.0f && target.getHeight() > 0.0f && aspect > 0.0f)
    {
        // Only the side that is too short grows, so nothing framed is cut off: 640 x 360 at aspect
        // 1 becomes 640 x 640. Resizing keeps the top left corner, hence the new centring.
        const auto centre = target.getCentre();
        if (target.getWidth() / target.getHeight() > aspect)
            target.setHeight (target.getWidth() / aspect);
        else
            target.setWidth (target.getHeight() * aspect);
        target.setCentre (centre);
    }

    return target;
}

void AutoPanZoom::update (juce::Rectangle<float> view, float aspect)
{
    // A camera without size starts on the whole view instead of growing out of nothing.
    if (camera.getWidth() <= 0.0f || camera.getHeight() <= 0.0f)
        camera = padded (view, viewPadding);

    for (auto& interest : interests)
        interest.remaining -= timeStep;
    interests.erase (std::remove_if (interests.begin(), interests.end(),
                                     [] (const Interest& interest) { return interest.remaining <= 0.0; }),
                     interests.end());

    const auto target = getTarget (view, aspect);

    const float omega = juce::MathConstants<float>::twoPi * frequency;
    const float dt = (float) timeStep;
    const std::array<float, 4> current { camera.getX(), camera.getY(), camera.getWidth(), camera.getHeight() };
    const std::array<float, 4> goal { target.getX(), target.getY(), target.getWidth(), target.getHeight() };
    std::array<float, 4> next {};
    bool finite = true;

    for (size_t i = 0; i < 4; ++i)
    {
        // The new velocity already moves this step's position, which keeps the spring steady. At 1
        // Hz, a side at rest 100 pixels off its goal gains about 66 pixels per second and moves
        // 1.1 pixels in the first step.
        const float acceleration = -omega * omega * (current[i] - goal[i]) - 2.0f * damping * omega * velocity[i];
        velocity[i] += acceleration * dt;
        next[i] = current[i] + velocity[i] * dt;
        finite = finite && std::isfinite (next[i]);
    }

    if (! finite)
        return;

    // A side never shrinks below one pixel; there it stops.
    for (size_t i = 2; i < 4; ++i)
    {
        if (next[i] < 1.0f)
        {
            next[i] = 1.0f;
            velocity[i] = 0.0f;
        }
    }

    camera = { next[0], next[1], next[2], next[3] };
}
