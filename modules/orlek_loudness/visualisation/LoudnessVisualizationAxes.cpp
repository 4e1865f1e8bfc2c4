// The value axes of the panes: during the raster pass setupAxis reserves a
// label strip along a pane's bottom edge and one along its right edge (or one
// for the whole panel when the panes share their range) and queues a record of
// each; the overlay draws the queued records tick by tick into its cached axis
// layer, with a step chosen so that every strip's labels fit. The loudness
// direction's strip follows "showAxis" and "showAxisLines", the other one
// "showAltAxis" and "showAltAxisLines"; which edge is which follows the
// raster's orientation.
#include "visualisation/LoudnessVisualizationComponent.h"

#include "engine/Loudness.h"
#include "look/PluginLookAndFeelManager.h"
#include "look/PluginUiScale.h"
#include "settings/LoudnessSettingsStore.h"

#include <cmath>
#include <cstdio>

namespace
{
// The label and line switches of a strip under the current orientation.
struct StripSwitches
{
    bool label = false;
    bool lines = false;
};

// With an upright raster the side strip carries the loudness values and the bottom strip takes the
// alternative switches; with a horizontal raster the two swap. Setup and drawing both ask here, so
// they agree on which strip has labels.
StripSwitches switchesOf (const Loudness& engine, bool alongBottom)
{
    const bool horizontal = engine.intValues[IntParam::rasterOrientation] == RASTER_ORIENTATION_HORIZONTAL;
    // The loudness direction runs up the pane unless the raster lies on its side.
    const bool loudnessStrip = alongBottom == horizontal;
    return loudnessStrip ? StripSwitches { engine.getShowAxis(), engine.getShowAxisLines() }
                         : StripSwitches { engine.getShowAltAxis(), engine.getShowAltAxisLines() };
}

juce::Colour withAlphaFraction (juce::Colour c, float a) noexcept
{
    const int byte = a <= 0.0f ? 0 : a >= 1.0f ? 255 : (int) std::lround (a * 255.0f);
    return c.withAlpha ((juce::uint8) byte);
}

// Must stay in ascending order: getLoudnessIncrement returns the first step that fits, which is
// then the finest one.
constexpr float tickSteps[] { 0.1f, 0.5f, 1.0f, 2.0f, 3.0f, 6.0f, 12.0f, 18.0f, 24.0f, 30.0f, 36.0f, 48.0f };
} // namespace

//==============================================================================
void LoudnessVisualizationComponent::refreshAxisScaler()
{
    {
        // The settings lock covers just the comparison and the copy of the scale text; the font is
        // made and measured after it is released. A font scale of zero marks the font as stale and
        // is also what triggers the rebuild below.
        const LoudnessSettingsStore::Protected::Lock settings (LoudnessSettingsStore::settings);
        if (settings->scaleFactorAxis != axisScaleText || axisFontScale <= 0.0f)
        {
            axisScaleText = settings->scaleFactorAxis;
            axisFontScale = 0.0f;
        }
    }

    // The font is made again only when the scale changed; the manager's font
    // cache belongs to the message thread.
    if (axisFontScale <= 0.0f)
    {
        axisFontScale = PluginUiScale::getScaleFactor (axisScaleText);
        axisFont = PluginLookAndFeelManager::getFontNoCache (13.0f * axisFontScale);
        // Both widths are measured on a sample as wide as the labels are expected to get, in the
        // formats drawAxisTick prints: plain for the bottom strip, with a leading dash for the
        // side strip. A change to either format needs the matching sample changed too.
        tickLabelWidth = axisFont.getStringWidthFloat (" -140.00 ");
        axisMetrics.axisLabelWidth = axisFont.getStringWidthFloat (" - -140.00 ");
    }

    axisMetrics.axisLabelHeight = axisFont.getHeight() + 6.0f;
    // Two rows: the tick mark above, the number below.
    axisMetrics.axisStripHeight = 2.0f * axisMetrics.axisLabelHeight;
    auto* engine = getInterfaces().loudness;
    axisMetrics.axisLineAlpha = engine != nullptr && engine->getPreferDark() ? 0.06f : 0.09f;
}

// Queues the strips a pane needs and shrinks the pane, which is passed by reference, to the space
// left for the raster. The screen rectangle is taken before any shrinking, so both strips are
// measured from the original pane. In milk mode nothing is queued and the pane keeps its size.
void LoudnessVisualizationComponent::setupAxis (juce::Rectangle<float>& pane, MeasurementType type)
{
    auto* engine = getInterfaces().loudness;
    if (engine == nullptr || engine->getMilkMode())
        return;

    const auto s = vizToScreen (pane);
    const bool perPane = engine->getRangePerPanel();
    const auto bottom = switchesOf (*engine, true);
    const auto side = switchesOf (*engine, false);
    const float stripHeight = axisMetrics.axisStripHeight;
    const float labelWidth = axisMetrics.axisLabelWidth;
    const auto size = frameLayout.componentSize;

    const bool bottomWanted = type != MEASUREMENT_TYPE_NORMAL && (bottom.label || bottom.lines);
    // With a range per panel, each measurement pane gets a side strip of its own. With a shared
    // range, one strip is queued by the call for the NORMAL type and the other types skip it.
    const bool sideWanted = (side.label || side.lines)
                         && ((perPane && type != MEASUREMENT_TYPE_NORMAL) || (! perPane && type == MEASUREMENT_TYPE_NORMAL));

    if (bottomWanted)
    {
        Axis axis;
        axis.fullStrip = { s.getX(), s.getBottom() - stripHeight, s.getWidth(), stripHeight };
        // Leaves the corner to the pane's own side labels so the two strips do not overlap: a pane
        // 400 wide with 70 of side labels keeps 330 for the bottom ticks. The fullStrip rectangle
        // still spans the whole edge, as the background fill uses it.
        const float usable = perPane && side.label ? std::max (s.getWidth() - labelWidth, 0.0f) : s.getWidth();
        axis.area = { s.getX(), s.getY(), usable, s.getHeight() };
        axis.strip = { s.getX(), s.getBottom() - stripHeight, usable, stripHeight };
        axis.measurementType = type;
        axis.alongBottom = true;

        if (bottom.label && size.y > 0.0f)
        {
            // Converts the strip from screen pixels to the pane's render units: 40 pixels of a 400
            // pixel component with render bounds 2 high is 0.2. Render y grows upwards, so raising
            // the pane's y frees its bottom edge. Setting y leaves the height alone, hence the
            // second call. Strips with lines but no labels take no space, since the lines are
            // drawn over the pane.
            const float shift = std::min (stripHeight * renderBounds.getHeight() / size.y, pane.getHeight());
            pane.setY (pane.getY() + shift);
            pane.setHeight (std::max (pane.getHeight() - shift, 0.0f));
        }
        axes.push_back (axis);
    }

    if (sideWanted)
    {
        Axis axis;
        axis.fullStrip = { s.getRight() - labelWidth, s.getY(), labelWidth, s.getHeight() };
        const float usable = bottom.label ? std::max (s.getHeight() - stripHeight, 0.0f) : s.getHeight();
        axis.area = { s.getX(), s.getY(), s.getWidth(), usable };
        axis.strip = { s.getRight() - labelWidth, s.getY(), labelWidth, usable };
        axis.measurementType = type;
        axis.alongBottom = false;

        if (side.label && size.x > 0.0f)
            pane.setWidth (std::max (pane.getWidth() - labelWidth * renderBounds.getWidth() / size.x, 0.0f));
        axes.push_back (axis);
    }
}

// Chooses one tick step for all queued strips, sized by the one with the least room, so ticks stay
// comparable between panes. With no strips queued it returns negative infinity, which
// drawAxisLayer treats as nothing to draw.
float LoudnessVisualizationComponent::getLoudnessIncrement (juce::Range<float> range) const
{
    if (axes.empty())
        return -std::numeric_limits<float>::infinity();

    int room = std::numeric_limits<int>::max();
    for (const auto& axis : axes)
    {
        // How many labels fit: a bottom label takes its width plus 6 pixels, times one and a half
        // for spacing, while a side label takes one row. With labels 54 wide, a 600 pixel strip
        // gives 600 / 90, so 6. A range 72 long then gets a step of 12, the first with no more
        // than 6 intervals.
        const float fits = axis.alongBottom ? axis.strip.getWidth() / ((tickLabelWidth + 6.0f) * 1.5f)
                                            : axis.strip.getHeight() / axisMetrics.axisLabelHeight;
        room = std::min (room, std::max (1, std::isfinite (fits) ? (int) std::floor (fits) : 1));
    }

    const float length = range.getEnd() - range.getStart();
    for (const float step : tickSteps)
        if ((float) room >= length / step)
            return step;
    // Reached when even 48 gives too many intervals, such as a length of 72 with room for one, and
    // also when the length is infinite.
    return 60.0f;
}

//==============================================================================
juce::Range<float> LoudnessVisualizationComponent::axisTickRange (const Axis& axis) const noexcept
{
    auto* engine = getInterfaces().loudness;
    if (engine == nullptr)
        return {};
    const int index = engine->getRangePerPanel() ? (int) axis.measurementType : (int) MEASUREMENT_TYPE_NORMAL;
    const bool delta = isDeltaRasterType (engine->intValues[IntParam::rasterType]);
    return widenValueRange (delta ? displayedPaneDeltaRanges[(size_t) index] : displayedPaneLoudnessRanges[(size_t) index]);
}

juce::Range<float> LoudnessVisualizationComponent::axisShownRange (const Axis& axis) const noexcept
{
    auto* engine = getInterfaces().loudness;
    if (engine == nullptr)
        return {};
    const int index = engine->getRangePerPanel() ? (int) axis.measurementType : (int) MEASUREMENT_TYPE_NORMAL;
    const bool delta = isDeltaRasterType (engine->intValues[IntParam::rasterType]);
    const auto r = delta ? displayedPaneDeltaRanges[(size_t) index] : displayedPaneLoudnessRanges[(size_t) index];
    // Rounds outwards to hundredths, so -23.456 to -5.123 becomes -23.46 to -5.12 and the ends
    // stay inside. This unwidened range decides which ticks are tried; axisTickRange decides where
    // they land.
    const float start = std::floor (r.start * 100.0f) / 100.0f;
    const float end = std::ceil (r.end * 100.0f) / 100.0f;
    return { std::min (start, end), std::max (start, end) };
}

void LoudnessVisualizationComponent::drawAxisLayer (juce::Graphics& g)
{
    auto* engine = getInterfaces().loudness;
    auto* manager = getInterfaces().lookAndFeelManager;
    if (engine == nullptr || manager == nullptr)
        return;

    for (const auto& axis : axes)
    {
        if (axis.area.getWidth() <= 0.0f || axis.area.getHeight() <= 0.0f || axis.strip.getWidth() <= 0.0f
            || axis.strip.getHeight() <= 0.0f)
            continue;

        if (switchesOf (*engine, axis.alongBottom).label)
        {
            g.setColour (manager->getActiveColour (MEASUREMENT_TYPE_NORMAL));
            g.fillRect (axis.fullStrip);
        }

        const auto tickRange = axisTickRange (axis);
        const auto shown = axisShownRange (axis);
        const float inc = getLoudnessIncrement (tickRange);
        // A range that never settled (no frame yet) has no ticks.
        if (! std::isfinite (inc) || inc <= 0.0f || ! std::isfinite (shown.getStart()) || ! std::isfinite (shown.getEnd()))
            continue;

        // Widens to whole multiples of the step so that ticks fall on round values: -23.46 to
        // -5.12 with a step of 6 tries -24, -18, -12, -6 and 0. Those that land outside the
        // widened range are dropped in drawAxisTick.
        const float first = std::floor (shown.getStart() / inc) * inc;
        const float last = std::ceil (shown.getEnd() / inc) * inc;
        if (last < first)
            continue;

        const float anchorX = axis.strip.getRight() - 3.0f;
        // Ticks are counted in integers and each value is computed from the first, so that
        // rounding errors of steps such as 0.1 do not add up along the strip.
        const int count = (int) std::lround ((last - first) / inc);
        for (int k = 0; k <= count; ++k)
            drawAxisTick (g, axis, axis.area, tickRange, anchorX, first + (float) k * inc, true);
    }
}

void LoudnessVisualizationComponent::drawAxisTick (juce::Graphics& g, const Axis& axis,
                                                   const juce::Rectangle<float>& area, juce::Range<float> tickRange,
                                                   float sideLabelX, float value, bool label)
{
    auto* engine = getInterfaces().loudness;
    auto* manager = getInterfaces().lookAndFeelManager;
    if (engine == nullptr || manager == nullptr)
        return;

    const float length = tickRange.getEnd() - tickRange.getStart();
    if (! std::isfinite (length) || length <= 0.0f)
        return;
    float t = (value - tickRange.getStart()) / length;
    // The small tolerance keeps a tick that rounding has pushed just past an end; the clamp below
    // then puts it exactly on the edge.
    if (t < -0.0001f || t > 1.0001f)
        return;
    t = juce::jlimit (0.0f, 1.0f, t);

    const auto switches = switchesOf (*engine, axis.alongBottom);
    const float a = engine->getPreferDark() ? 0.06f : 0.09f;
    const auto normal = manager->getActiveColour (MEASUREMENT_TYPE_NORMAL);
    const auto output = manager->getActiveColour (MEASUREMENT_TYPE_OUTPUT);
    const auto target = manager->getActiveColour (MEASUREMENT_TYPE_TARGET);
    char text[32] {};

    if (axis.alongBottom)
    {
        const float x = area.getX() + area.getWidth() * t;
        if (label && switches.label)
        {
            std::snprintf (text, sizeof (text), " %1.02f ", (double) value);
            const juce::String labelText (text);
            const float w = axisFont.getStringWidthFloat (labelText);
            const float top = area.getBottom() - axisMetrics.axisStripHeight;
            drawTextBubble (area, g, "'", x, top, 2, false, true, false, {});

            const auto& strip = axis.strip;
            // The number is treated as centred on its tick and left out if it would stick out of
            // the strip, while its tick mark stays. The tick at the very end of the range is
            // exempt, so the upper limit is still labelled.
            const bool fits = x - (w + 6.0f) / 2.0f >= strip.getX() && x + (w + 6.0f) / 2.0f <= strip.getRight();
            if (fits || juce::approximatelyEqual (t, 1.0f))
                drawTextBubble (strip, g, labelText, x, top + axisFont.getHeight() + 6.0f, 2, false, true, false, {});
        }
        if (switches.lines)
        {
            // Lines stop where the label strip begins; without labels they run the full height.
            const float inset = switches.label ? axisMetrics.axisStripHeight : 0.0f;
            const float height = std::max (area.getHeight() - inset, 0.0f);
            // Each line is three adjacent one pixel stripes in the normal, output and target
            // colours, the first at twice the alpha of the others.
            g.setColour (withAlphaFraction (normal, 2.0f * a));
            g.fillRect (x - 1.0f, area.getY(), 1.0f, height);
            g.setColour (withAlphaFraction (output, a));
            g.fillRect (x, area.getY(), 1.0f, height);
            g.setColour (withAlphaFraction (target, a));
            g.fillRect (x + 1.0f, area.getY(), 1.0f, height);
        }
    }
    else
    {
        // Screen y grows downwards, so the fraction is flipped: t of 0.25 in an area 200 high lies
        // 150 below its top.
        const float y = area.getY() + (1.0f - t) * area.getHeight();
        if (label && switches.label)
        {
            // Padding to seven characters, the length of -140.00, gives shorter numbers the same
            // character count.
            std::snprintf (text, sizeof (text), " - %7.02f ", (double) value);
            drawTextBubble (area, g, juce::String (text), sideLabelX, y, 6, false, true, false, {});
        }
        if (switches.lines)
        {
            const float inset = switches.label ? axisMetrics.axisLabelWidth : 0.0f;
            const float width = std::max (area.getWidth() - inset, 0.0f);
            g.setColour (withAlphaFraction (normal, 2.0f * a));
            g.fillRect (area.getX(), y - 1.0f, width, 1.0f);
            g.setColour (withAlphaFraction (output, a));
            g.fillRect (area.getX(), y, width, 1.0f);
            g.setColour (withAlphaFraction (target, a));
            g.fillRect (area.getX(), y + 1.0f, width, 1.0f);
        }
    }
}
