/*
 * Shows a rolling percentile with its recent trail and lets the user drag the two guard
 * thresholds. The render thread leaves a state in pending; applyPendingDisplayState swaps it out
 * on the message thread and adopts it only if the picture would change. resized() works out the
 * geometry that painting, hit testing and dragging share, and rowOf maps percentages to rows for
 * both drawing and pointer. The mouse handlers send new thresholds to the engine through
 * applyThresholdValue and leave the shown state alone.
 */
#include "visualisation/LoudnessGuardMeter.h"

#include "engine/Loudness.h"
#include "look/PluginLookAndFeelManager.h"
#include "processor/LoudnessAudioProcessor.h"

#include <algorithm>
#include <cmath>

namespace
{
using LoudnessCommon::infinity;

// How far a shown value may drift before the meter is drawn again.
constexpr float valueTolerance = 0.001f;
// In percent. On a panel 201 pixels high one percent is two rows, so a drift below 0.25 is less
// than half a row.
constexpr float percentileTolerance = 0.25f;
// On the scale of 0 to 1 that buildTraceBins gives its rows.
constexpr float recencyTolerance = 0.02f;

// How close (px) the pointer must be to a handle's row, and how far beyond the
// content the handles still take it.
constexpr float handleReach = 8.0f;

bool isFinite (juce::Point<float> p) noexcept
{
    // mouseExit stores infinity to say that no pointer is over the meter; this tells such a mark
    // from a real position.
    return std::isfinite (p.x) && std::isfinite (p.y);
}

bool isClose (float a, float b, float tolerance) noexcept
{
    // Equality comes first because two equal infinities subtract to a value that is not a number,
    // which would count as different.
    return a == b || std::abs (a - b) < tolerance;
}

int thresholdIndex (GuardMeter::DragTarget target) noexcept
{
    // Whatever is not the tail maps to the transient parameter, even no target at all, so callers
    // must rule out DRAG_TARGET_NONE first.
    return target == GuardMeter::DRAG_TARGET_TAIL ? (int) FloatParam::tailPercentile : (int) FloatParam::transientPercentile;
}

bool isTailMode (int mode) noexcept
{
    return mode == GUARD_MODE_TAIL || mode == GUARD_MODE_DUAL;
}

bool isTransientMode (int mode) noexcept
{
    return mode == GUARD_MODE_TRANSIENT || mode == GUARD_MODE_DUAL;
}

// The state into the other's storage: the percentile ring keeps its capacity,
// so a steady stream of frames allocates nothing.
void copyState (const GuardMeter::DisplayState& from, GuardMeter::DisplayState& to)
{
    // The copy goes field by field, so a member added to the state reaches the meter only once it
    // is copied here as well.
    const auto& a = from.channelState;
    auto& b = to.channelState;
    b.gainDeltaLatestDb = a.gainDeltaLatestDb;
    b.gainDeltaTargetLatestDb = a.gainDeltaTargetLatestDb;
    b.guardedTargetGainDeltaDb = a.guardedTargetGainDeltaDb;
    b.tailGuardActive = a.tailGuardActive;
    b.transientGuardActive = a.transientGuardActive;
    b.lowLevelActive = a.lowLevelActive;
    b.currentPercentile = a.currentPercentile;
    b.percentileValid = a.percentileValid;
    if (b.percentileHistory.capacity() != a.percentileHistory.capacity())
        b.percentileHistory.set_capacity (a.percentileHistory.capacity());
    b.percentileHistory.clear();
    for (const float p : a.percentileHistory)
        b.percentileHistory.push_back (p);

    to.channel = from.channel;
    to.guardActive = from.guardActive;
    to.anyGuard = from.anyGuard;
    to.tailEnabled = from.tailEnabled;
    to.transientEnabled = from.transientEnabled;
    to.lowerPercentile = from.lowerPercentile;
    to.upperPercentile = from.upperPercentile;
}
} // namespace

GuardMeter::GuardMeter (LoudnessVisualizationComponent& viz) : visualization (viz)
{
    // An opaque component promises JUCE that it covers its whole area, which is why paint begins
    // with a full fill on each of its paths.
    setOpaque (true);
    setComponentID (componentId);
    setTooltip (juce::StringArray { "Guard meter", "Vertical scale: rolling percentile",
                                    "Center ribbon: recent percentile history", "Bright bead: current percentile",
                                    "Top/bottom tints: guarded zones", "Drag an edge handle to adjust a threshold",
                                    "Double click a handle to reset it" }
                    .joinIntoString ("\n"));
}

//==============================================================================
void GuardMeter::setPendingGuardState (const DisplayState& state)
{
    // Render thread, under the engine's locks: only a copy crosses to the message thread.
    PluginProtector<PendingDisplayState, true, std::mutex>::Lock lock (pending);
    // A state that was not collected yet is simply overwritten; the meter needs the newest one,
    // not each one.
    copyState (state, lock->state);
    lock->fresh = true;
}

void GuardMeter::applyPendingDisplayState()
{
    {
        PluginProtector<PendingDisplayState, true, std::mutex>::Lock lock (pending);
        if (! lock->fresh)
            return;
        // Swapping keeps the lock short and hands the old ring back to the writer, whose next copy
        // can reuse its storage.
        std::swap (lock->state, incoming);
        lock->fresh = false;
    }

    // The comparison is against what is on screen, not against the previous frame. A slow drift
    // therefore adds up until it passes a tolerance and is drawn, instead of being dismissed frame
    // by frame.
    buildTraceBins (incoming, geometry.binCount, incomingBins);
    if (isEquivalent (incoming, incomingBins))
        return;

    // State and bins change together, so the bins on screen belong to the state on screen.
    std::swap (shown, incoming);
    std::swap (bins, incomingBins);

    if (shown.anyGuard)
    {
        // The thresholds can move under a resting pointer, so the hover, the cursor and the
        // bubble's number are worked out again without a mouse event.
        if (dragging || isFinite (lastPosition))
            updateInteractionState (lastPosition);
        else
            hoverTarget = DRAG_TARGET_NONE;
    }
    else
    {
        // Without a guard there are no handles to hover, so the highlight, the resize cursor and
        // the bubble go with them.
        hoverTarget = DRAG_TARGET_NONE;
        setMouseCursor (juce::MouseCursor::NormalCursor);
        clearExternalBubble();
    }
    requestRepaint();
}

bool GuardMeter::isEquivalent (const DisplayState& next, const std::vector<TraceBin>& nextBins) const
{
    const auto& a = next.channelState;
    const auto& b = shown.channelState;
    // Switches and flags must match exactly, since each of them can change the picture at once.
    // gainDeltaLatestDb is not compared, as paint does not use it; a value newly drawn in paint
    // needs its own test in this method.
    if (next.channel != shown.channel || next.anyGuard != shown.anyGuard || next.tailEnabled != shown.tailEnabled
        || next.transientEnabled != shown.transientEnabled || next.guardActive != shown.guardActive
        || a.tailGuardActive != b.tailGuardActive || a.transientGuardActive != b.transientGuardActive
        || a.lowLevelActive != b.lowLevelActive || a.percentileValid != b.percentileValid)
        return false;

    if (! isClose (a.gainDeltaTargetLatestDb, b.gainDeltaTargetLatestDb, valueTolerance)
        || ! isClose (a.guardedTargetGainDeltaDb, b.guardedTargetGainDeltaDb, valueTolerance)
        || ! isClose (next.lowerPercentile, shown.lowerPercentile, valueTolerance)
        || ! isClose (next.upperPercentile, shown.upperPercentile, valueTolerance))
        return false;

    // Validity already matched above, so one flag speaks for both states; the number behind an
    // invalid percentile is ignored.
    if (a.percentileValid && ! isClose (a.currentPercentile, b.currentPercentile, percentileTolerance))
        return false;

    // The sizes must agree before the loop uses one index for both lists.
    if (nextBins.size() != bins.size())
        return false;
    for (size_t i = 0; i < bins.size(); ++i)
    {
        if (nextBins[i].valid != bins[i].valid)
            return false;
        if (bins[i].valid && ! isClose (nextBins[i].recency, bins[i].recency, recencyTolerance))
            return false;
    }
    return true;
}

void GuardMeter::buildTraceBins (const DisplayState& state, int binCount, std::vector<TraceBin>& out) const
{
    out.assign ((size_t) std::max (binCount, 0), TraceBin {});

    const auto& history = state.channelState.percentileHistory;
    if (! state.anyGuard || history.empty() || binCount <= 0)
        return;

    // Consecutive finite samples light every row between them, so the trail is
    // connected; a gap (not a number) breaks it.
    const size_t n = history.size();
    // -1 means that there is no sample to connect to, as at the start and after a gap.
    int previous = -1;
    for (size_t i = 0; i < n; ++i)
    {
        const float e = history[i];
        if (! std::isfinite (e))
        {
            previous = -1;
            continue;
        }

        // Rounds to the nearest row, with bin 0 at the bottom: of 201 bins, 25 % takes bin 50 and
        // 100 % takes bin 200. The clamp keeps values outside 0 to 100 from indexing past either
        // end.
        const int bin = (int) ((float) (binCount - 1) * 0.01f * std::clamp (e, 0.0f, 100.0f) + 0.5f);
        // Age as a share, oldest first: five samples get 0, 0.25, 0.5, 0.75 and 1. A lone sample
        // gets 0, which paint leaves undrawn.
        const float recency = n < 2 ? 0.0f : (float) i / (float) (n - 1);
        // A step from bin 10 to bin 14 lights 10 through 14, and a step down does the same with
        // the ends exchanged.
        const int from = previous >= 0 ? std::min (previous, bin) : bin;
        const int to = previous >= 0 ? std::max (previous, bin) : bin;
        for (int b = from; b <= to; ++b)
        {
            auto& slot = out[(size_t) b];
            // A row crossed several times keeps its most recent visit.
            slot.recency = std::max (slot.recency, recency);
            slot.valid = true;
        }
        previous = bin;
    }
}

//==============================================================================
void GuardMeter::resized()
{
    auto& g = geometry;
    // Starting from an empty geometry means that a component too small for a panel keeps none of
    // the old sizes; paint and the hit test both check for the empty panel.
    g = Geometry();

    const float aw = (float) std::max (getWidth() - 8, 0);
    const float ah = (float) std::max (getHeight() - 10, 0);
    g.content = { 4.0f, 5.0f, aw, ah };
    // The panel lies 1.5 pixels inside the content. A component of 28 x 210 has a content of 20 x
    // 200 and a panel of 17 x 197 at (5.5, 6.5).
    if (aw >= 8.0f && ah >= 16.0f)
        g.panel = { 5.5f, 6.5f, std::max (aw - 3.0f, 0.0f), std::max (ah - 3.0f, 0.0f) };

    const auto& panel = g.panel;
    // Whole pixels for the row arithmetic. Halves round away from zero, so the panel at (5.5, 6.5)
    // starts at pixel (6, 7).
    g.panelPixels = { (int) std::round (panel.getX()), (int) std::round (panel.getY()),
                      (int) std::round (panel.getWidth()), (int) std::round (panel.getHeight()) };

    if (g.panelPixels.getWidth() > 0 && g.panelPixels.getHeight() > 0)
    {
        const float pw = panel.getWidth(), ph = panel.getHeight();
        // Comes out as 0.18 of the panel width plus 2, but at least 4.5: a panel 17 wide gets
        // columns of 5.06.
        g.columnWidth = 0.18f * pw + 2.0f < 4.5f ? 4.5f : std::min (std::max (0.33f * pw, 4.5f), 0.18f * pw + 2.0f);
        g.gap = std::min (0.08f * pw + 0.5f, 2.5f);

        // The ribbon runs between the handle columns, or narrow in the middle when they leave no room.
        float tx = panel.getX() + g.columnWidth + g.gap;
        float tw = std::max (pw - 2.0f * (g.columnWidth + g.gap), 0.0f);
        // A panel 17 wide has a gap of 1.86 and only about 3.2 pixels left between the columns, so
        // the ribbon becomes 5.78 wide and is centred over their inner edges.
        if (tw < 5.0f)
        {
            tw = std::max (0.34f * pw, 4.0f);
            tx = panel.getX() + pw / 2.0f - tw / 2.0f;
        }
        g.trace = { tx, panel.getY() + 1.0f, tw, std::max (ph - 2.0f, 0.0f) };
        g.tracePixels = { (int) std::round (g.trace.getX()), (int) std::round (g.trace.getY()),
                          (int) std::round (g.trace.getWidth()), (int) std::round (g.trace.getHeight()) };

        g.track = { g.trace.getX() - 1.0f, g.trace.getY() + 2.0f, std::max (g.trace.getWidth() + 2.0f, 0.0f),
                    std::max (std::max (g.trace.getHeight() - 2.0f, 0.0f) - 2.0f, 0.0f) };
        g.bandWidth = std::clamp (0.1f * pw + 0.5f, 2.0f, 4.0f);
        g.cornerRadius = 0.34f * std::min (aw, ah);
        // One bin for each pixel row of the ribbon: a panel 197 high has a ribbon of 195 rows and
        // as many bins.
        g.binCount = std::max ((int) std::round (g.trace.getHeight()), 0);

        g.panelPath.addRoundedRectangle (panel, std::max (g.cornerRadius - 1.5f, 2.0f));

        const auto& pixels = g.panelPixels;
        // The last row inside the panel, not the one after it. Together with the height less one
        // in the scale below, this puts 0 % on the last row and 100 % on the first.
        g.bottom = pixels.getY() + pixels.getHeight() - 1;
        g.pixelsPerPercent = pixels.getHeight() >= 2 ? (float) (pixels.getHeight() - 1) * 0.01f : 0.0f;

        g.inset = std::min (0.1f * g.trace.getWidth(), 1.5f);
        g.beadRadius = std::clamp (0.085f * aw + 1.2f, 2.5f, 4.0f);
        g.handleLength = std::clamp (g.columnWidth + 1.5f, 5.0f, 9.0f);
        g.handleHalfHeight = std::clamp (0.12f * aw + 2.5f, 4.0f, 7.0f);
    }

    // The number of bins follows the height, so the trail is rebuilt from the state already shown;
    // incomingBins serves as scratch space here too.
    buildTraceBins (shown, g.binCount, incomingBins);
    const bool changed = incomingBins.size() != bins.size()
                      || ! std::equal (bins.begin(), bins.end(), incomingBins.begin(),
                                       [] (const TraceBin& a, const TraceBin& b)
                                       { return a.valid == b.valid && a.recency == b.recency; });
    std::swap (bins, incomingBins);
    if (changed)
        requestRepaint();

    // The handles moved with the new geometry, perhaps under a resting pointer.
    updateInteractionState (lastPosition);
}

int GuardMeter::rowOf (float percent) const noexcept
{
    const auto& g = geometry;
    const int top = g.panelPixels.getY();
    // With 197 rows from 7 to 203, one percent is 1.96 rows: 50 % lands on row 105 and 100 % on
    // row 7. Rows count downward, hence the subtraction.
    const int row = g.bottom - (int) (std::clamp (percent, 0.0f, 100.0f) * g.pixelsPerPercent + 0.5f);
    // std::clamp needs its upper bound to be no less than the lower one, which the inner maximum
    // ensures.
    return std::clamp (row, top, std::max (g.bottom, top));
}

//==============================================================================
void GuardMeter::refreshPalette()
{
    auto* manager = visualization.getInterfaces().lookAndFeelManager;
    if (manager == nullptr)
        return;

    std::array<juce::Colour, 4> active;
    for (int i = 0; i < 4; ++i)
        active[(size_t) i] = manager->getActiveColour (i);
    // The mixed colours depend on these four alone, so they are made again only when one of them
    // changes. Without a manager the last palette stays in use.
    if (palette.made && active == palette.active)
        return;

    const auto c0 = active[0], c1 = active[1], c2 = active[2], c3 = active[3];
    palette.active = active;
    palette.made = true;
    // withAlpha takes 0 to 255 as juce::uint8 and 0 to 1 as float; the cast chooses the first,
    // here and wherever a whole number is given.
    palette.accent = c2.interpolatedWith (c3, 0.22f).withAlpha ((juce::uint8) 0xF5);
    palette.panel = c1.interpolatedWith (c3, 0.08f).withAlpha ((juce::uint8) 0xF7);
    palette.outline = c3.interpolatedWith (c1, 0.62f);
    palette.ring = palette.accent.interpolatedWith (c3, 0.30f);
    palette.midline = c1.contrasting (0.38f).withAlpha ((juce::uint8) 0x3D);
    palette.bead = c0.interpolatedWith (c3, 0.45f).withAlpha ((juce::uint8) 0xF5);
    palette.trail = c3.interpolatedWith (c0, 0.35f).withAlpha ((juce::uint8) 0xBD);
}

void GuardMeter::paint (juce::Graphics& g)
{
    const auto& geo = geometry;
    refreshPalette();
    if (! palette.made)
    {
        g.fillAll (juce::Colours::black);
        return;
    }

    const auto c1 = palette.active[1];
    g.fillAll (c1);
    if (getWidth() < 3 || getHeight() < 3 || geo.panelPixels.isEmpty())
        return;

    const auto& cs = shown.channelState;
    // A guard counts as active only while it is also enabled; the highlighted ring needs the
    // overall guardActive flag on top of that.
    const bool tailActive = shown.tailEnabled && cs.tailGuardActive;
    const bool transActive = shown.transientEnabled && cs.transientGuardActive;
    const bool acting = (tailActive || transActive) && shown.guardActive;
    // How hard the guard holds the gain off its target, 0 to 1.
    const float t = std::sqrt (std::min (std::abs (cs.guardedTargetGainDeltaDb - cs.gainDeltaTargetLatestDb) / 3.0f, 1.0f));

    const auto& content = geo.content;
    const auto& panel = geo.panel;
    const float r0 = geo.cornerRadius;

    g.setColour (palette.panel);
    g.fillRoundedRectangle (content, r0);
    // Half a pixel in and one pixel smaller, because the stroke is centred on its path: a
    // one-pixel line then stays within the content.
    const juce::Rectangle<float> outline (4.5f, 5.5f, content.getWidth() - 1.0f, content.getHeight() - 1.0f);
    if (acting)
    {
        // A target held off by 0.75 dB gives t = 0.5 and an opacity of 0.89; from 3 dB on, t stays
        // at 1 and the opacity at 0.96.
        g.setColour (palette.ring.withAlpha (std::clamp (0.14f * t + 0.82f, 0.0f, 1.0f)));
        g.drawRoundedRectangle (outline, std::max (r0 - 0.5f, 2.0f), 1.5f);
    }
    else
    {
        g.setColour (palette.outline.withAlpha ((juce::uint8) 0x94));
        g.drawRoundedRectangle (outline, std::max (r0 - 0.5f, 2.0f), 1.0f);
    }

    {
        // The enclosing braces end the clip, since the handles drawn later reach out past the
        // panel.
        const juce::Graphics::ScopedSaveState clip (g);
        g.reduceClipRegion (geo.panelPath);

        const auto c3 = palette.active[3];
        g.setColour (c3.interpolatedWith (c1, 0.82f).withAlpha ((juce::uint8) 0x33));
        g.fillRoundedRectangle (geo.track, std::min (0.48f * geo.track.getWidth(), 8.0f));

        const int top = geo.panelPixels.getY();
        if (shown.tailEnabled)
        {
            const int y = rowOf (shown.lowerPercentile);
            // From the threshold's row down to the bottom row, both included, hence the added one:
            // with rows 7 to 203 a threshold of 10 % starts at row 183 and covers 21 rows.
            const juce::Rectangle<float> zone (panel.getX(), (float) y, panel.getWidth(), (float) (geo.bottom - y + 1));
            g.setColour (palette.accent.darker (0.12f).withAlpha (tailActive ? 0.18f * t + 0.16f : 0.07f));
            g.fillRect (zone);
            if (tailActive && geo.bandWidth > 0.0f)
            {
                g.setColour (palette.accent.withAlpha (0.3f * t + 0.4f));
                g.fillRect (zone.withWidth (geo.bandWidth));
            }
        }
        if (shown.transientEnabled)
        {
            const int y = rowOf (shown.upperPercentile);
            // The mirror image, from the top row down to the threshold: 90 % lies on row 27 and
            // again covers 21 rows.
            const juce::Rectangle<float> zone (panel.getX(), (float) top, panel.getWidth(), (float) (y - top + 1));
            g.setColour (palette.accent.brighter (0.05f).withAlpha (transActive ? 0.18f * t + 0.16f : 0.07f));
            g.fillRect (zone);
            if (transActive && geo.bandWidth > 0.0f)
            {
                g.setColour (palette.accent.withAlpha (0.3f * t + 0.4f));
                // The bright band runs along the right edge, the side of the transient handle; the
                // tail's band runs along the left.
                g.fillRect (zone.withLeft (panel.getRight() - geo.bandWidth));
            }
        }

        const float midFrom = panel.getX() + 0.35f * geo.columnWidth;
        const float midTo = panel.getRight() - 0.35f * geo.columnWidth;
        if (midTo > midFrom)
        {
            g.setColour (palette.midline);
            g.fillRect (juce::Rectangle<float> (midFrom, (float) rowOf (50.0f), midTo - midFrom, 1.0f));
        }

        // The ribbon: one row per bin from the trace's bottom row up, wider and
        // brighter the more recent.
        const float tw = (float) geo.tracePixels.getWidth();
        const float centre = geo.trace.getCentreX();
        const int traceBottom = geo.tracePixels.getBottom() - 1;
        for (size_t i = 0; i < bins.size(); ++i)
        {
            const float v = bins[i].recency;
            if (! bins[i].valid || ! (v > 0.0f))
                continue;
            // With a ribbon 6 pixels wide, a recency of 0.5 gives a row 4.05 wide with an alpha of
            // 23 out of 255, while the newest sample gets the full 6 and 189. The cube lets older
            // rows fade much faster than they narrow.
            const float width = 0.35f * tw + 0.65f * tw * v;
            g.setColour (palette.trail.withAlpha ((juce::uint8) (int) (v * v * v * (float) 0xBD)));
            g.fillRect (juce::Rectangle<float> (centre - width / 2.0f, (float) (traceBottom - (int) i), width, 1.0f));
        }

        // During a drag the held handle keeps the guide line, wherever the pointer has gone.
        const auto shownTarget = dragging ? dragTarget : hoverTarget;
        if (shownTarget != DRAG_TARGET_NONE)
        {
            g.setColour (palette.accent.withAlpha ((juce::uint8) (dragging ? 0x47 : 0x29)));
            g.fillRect (juce::Rectangle<float> (panel.getX() + 2.0f, (float) rowOf (currentThreshold (shownTarget)),
                                                panel.getWidth() - 4.0f, 1.0f));
        }

        if (cs.percentileValid)
        {
            const auto y = (float) rowOf (cs.currentPercentile);
            const float r = geo.beadRadius;
            g.setColour (palette.bead.withAlpha ((juce::uint8) 0x85));
            g.fillRect (juce::Rectangle<float> (geo.trace.getX() + geo.inset, y,
                                                geo.trace.getWidth() - 2.0f * geo.inset, 1.0f));
            // Half a pixel down is the middle of the one-pixel row, so the bead sits centred on
            // its line. The halo is painted first, then the bead, then its rim.
            const juce::Point<float> at (centre, y + 0.5f);
            g.setColour (palette.bead.withAlpha ((juce::uint8) 0x38));
            g.fillEllipse (juce::Rectangle<float> (2.0f * (r + 1.0f), 2.0f * (r + 1.0f)).withCentre (at));
            const auto bead = juce::Rectangle<float> (2.0f * r, 2.0f * r).withCentre (at);
            g.setColour (palette.bead);
            g.fillEllipse (bead);
            g.setColour (c1.withAlpha ((juce::uint8) 0xE6));
            g.drawEllipse (bead, 1.0f);
        }
    }

    // The handles over everything, outside the panel's clip.
    const auto drawHandle = [&] (DragTarget which, float percent, bool active)
    {
        const bool hovered = hoverTarget == which || (dragging && dragTarget == which);
        const float thickness = hovered ? 3.0f : 2.0f;
        const float y = (float) rowOf (percent) + 0.5f;
        const float hl = geo.handleLength, hh = geo.handleHalfHeight;

        juce::Rectangle<float> bar;
        juce::Path triangle;
        if (which == DRAG_TARGET_TAIL)
        {
            // The bar starts at the content's edge, outside the panel, and ends where the triangle
            // has its base; the triangle's tip points outward to the left. The transient handle
            // mirrors this on the right.
            const float from = content.getX() + 1.25f, to = panel.getX() + hl;
            bar = { from, y - thickness / 2.0f, to - from, thickness };
            triangle.addTriangle (panel.getX() + 1.25f, y, panel.getX() + hl, y - hh, panel.getX() + hl, y + hh);
        }
        else
        {
            const float to = content.getRight() - 1.25f, from = to - hl;
            bar = { from, y - thickness / 2.0f, to - from, thickness };
            triangle.addTriangle (panel.getRight() - 1.25f, y, from, y - hh, from, y + hh);
        }

        // A slightly larger, fainter bar lies beneath as a glow. Once the guard acts, the glow
        // strengthens with t from 0.28 to 0.5.
        g.setColour (palette.accent.withAlpha (active ? std::clamp (0.22f * t + 0.28f, 0.0f, 1.0f) : hovered ? 0.16f : 0.08f));
        g.fillRoundedRectangle (bar.expanded (0.5f, 1.0f), 1.2f);
        g.setColour (palette.accent.withAlpha ((juce::uint8) (active ? 235 : hovered ? 194 : 117)));
        g.fillRoundedRectangle (bar, 1.0f);
        g.fillPath (triangle);
    };

    if (shown.tailEnabled)
        drawHandle (DRAG_TARGET_TAIL, shown.lowerPercentile, tailActive);
    if (shown.transientEnabled)
        drawHandle (DRAG_TARGET_TRANSIENT, shown.upperPercentile, transActive);
}

//==============================================================================
GuardMeter::DragTarget GuardMeter::getDragTargetForPosition (juce::Point<float> p) const
{
    const auto& g = geometry;
    // Handles at 0 or 100 % sit at the ends of the panel, so the area reaches further above and
    // below than it does sideways.
    if (g.panelPixels.isEmpty() || ! g.content.expanded (2.0f, handleReach).contains (p))
        return DRAG_TARGET_NONE;

    auto* engine = visualization.getInterfaces().loudness;
    auto* processor = visualization.getInterfaces().processor;
    // Infinity stands for a handle that cannot be taken, because the mode leaves its guard off or
    // its parameter does not exist; it then fails the reach test below without a special case.
    float dT = infinity, dX = infinity;
    if (engine != nullptr && processor != nullptr)
    {
        const int mode = engine->intValues[IntParam::guardMode];
        if (isTailMode (mode) && processor->getFloatParameter (FloatParam::tailPercentile) != nullptr)
            dT = std::abs (p.y - (float) rowOf (currentThreshold (DRAG_TARGET_TAIL)));
        if (isTransientMode (mode) && processor->getFloatParameter (FloatParam::transientPercentile) != nullptr)
            dX = std::abs (p.y - (float) rowOf (currentThreshold (DRAG_TARGET_TRANSIENT)));
    }

    const bool nearT = dT <= handleReach, nearX = dX <= handleReach;
    if (! nearT && ! nearX)
        return DRAG_TARGET_NONE;

    const auto& content = g.content;
    const bool inRows = p.y >= g.panel.getY() - handleReach && p.y < g.panel.getBottom() + handleReach;
    // Each handle has its own edge column, widened by a few pixels. In a content under 13 pixels
    // wide the two columns overlap, which is why the tail's test below also looks at the
    // transient.
    const bool tailZone = inRows && p.x >= content.getX() - 1.0f && p.x < content.getX() + g.columnWidth + 2.0f;
    const bool transientZone = inRows && p.x >= content.getRight() - g.columnWidth - 2.0f && p.x < content.getRight() + 1.0f;

    // The tail has the first claim in its column and yields only where the columns overlap and the
    // transient is nearer by more than half a pixel.
    if (tailZone && nearT)
        return nearX && transientZone && dT > dX + 0.5f ? DRAG_TARGET_TRANSIENT : DRAG_TARGET_TAIL;
    if (transientZone && nearX)
        return DRAG_TARGET_TRANSIENT;
    // With a single handle in reach, its row can be taken anywhere across the meter, even in the
    // other handle's column.
    if (nearT != nearX)
        return nearT ? DRAG_TARGET_TAIL : DRAG_TARGET_TRANSIENT;

    // Both near, outside the edge columns: the nearer, or by the side of the centre.
    if (dT + 0.5f < dX)
        return DRAG_TARGET_TAIL;
    if (dX + 0.5f < dT)
        return DRAG_TARGET_TRANSIENT;
    return p.x < g.panel.getCentreX() ? DRAG_TARGET_TAIL : DRAG_TARGET_TRANSIENT;
}

float GuardMeter::currentThreshold (DragTarget target) const
{
    // As the handles are drawn: with both guards on, the guard takes the lower
    // of the two thresholds for the tail, whichever parameter holds it.
    if (auto* engine = visualization.getInterfaces().loudness)
    {
        const float tail = engine->floatValues[FloatParam::tailPercentile];
        const float transient = engine->floatValues[FloatParam::transientPercentile];
        // With the tail parameter at 80 and the transient at 30, the tail handle reports 30 and
        // the transient handle 80. Without the exchange, a handle would be hit tested on a row
        // where it is not drawn.
        const bool crossed = engine->intValues[IntParam::guardMode] == GUARD_MODE_DUAL && tail > transient;
        return (target == DRAG_TARGET_TAIL) != crossed ? tail : transient;
    }
    return target == DRAG_TARGET_TAIL ? shown.lowerPercentile : shown.upperPercentile;
}

void GuardMeter::updateInteractionState (juce::Point<float> p)
{
    // A drag holds on to its target even when the pointer leaves the row or the meter. A position
    // that is not finite skips the hit test.
    const auto target = dragging ? dragTarget : (! isFinite (p) ? DRAG_TARGET_NONE : getDragTargetForPosition (p));
    hoverTarget = target;
    setMouseCursor (target != DRAG_TARGET_NONE ? juce::MouseCursor::UpDownResizeCursor : juce::MouseCursor::NormalCursor);

    if (target == DRAG_TARGET_NONE)
    {
        clearExternalBubble();
        return;
    }

    const auto text = juce::String (target == DRAG_TARGET_TAIL ? "tail threshold: " : "transient threshold: ")
                    + juce::String (currentThreshold (target), 2) + "%";
    // The panel draws the bubble, so the meter's bounds and the pointer are converted to the
    // panel's coordinates.
    const auto bounds = visualization.getLocalArea (this, getLocalBounds().toFloat());
    const auto at = visualization.getLocalPoint (this, p);
    visualization.setExternalMouseBubble (text, { std::round (at.x), std::round (at.y) }, bounds);
    showingBubble = true;
}

void GuardMeter::clearExternalBubble()
{
    // The panel's bubble is shared with the threshold bands: only the meter's own is taken down.
    if (! showingBubble)
        return;
    visualization.setExternalMouseBubble ({}, { infinity, infinity }, {});
    showingBubble = false;
}

void GuardMeter::applyThresholdValue (DragTarget target, float value)
{
    auto* engine = visualization.getInterfaces().loudness;
    auto* processor = visualization.getInterfaces().processor;
    if (target == DRAG_TARGET_NONE || engine == nullptr || processor == nullptr)
        return;

    const int index = thresholdIndex (target);
    auto* parameter = processor->getFloatParameter (index);
    if (parameter == nullptr)
        return;

    const auto& range = parameter->getNormalisableRange();
    // Limited once before snapping and again after it, so that a snapped value outside the range
    // does not get through.
    float v = juce::jlimit (range.start, range.end, value);
    v = juce::jlimit (range.start, range.end, range.snapToLegalValue (v));

    // With both guards on the tail stays at or below the transient: the held
    // handle stops at the other one, and a pair crossed elsewhere (a host, a
    // preset) is first put in order as it is drawn, so that each handle keeps
    // moving the threshold it shows.
    if (engine->intValues[IntParam::guardMode] == GUARD_MODE_DUAL)
    {
        const auto other = target == DRAG_TARGET_TAIL ? DRAG_TARGET_TRANSIENT : DRAG_TARGET_TAIL;
        // Read before anything is written, since it depends on both parameters. With the tail at
        // 80 and the transient at 30, dragging the tail handle from its shown 30 to 20 first sets
        // the transient to 80 and then the tail to 20.
        const float otherValue = currentThreshold (other);
        v = target == DRAG_TARGET_TAIL ? std::min (v, otherValue) : std::max (v, otherValue);
        const int otherIndex = thresholdIndex (other);
        if (engine->floatValues[(size_t) otherIndex] != otherValue)
            engine->setFloat (otherIndex, otherValue, false);
    }
    engine->setFloat (index, v, false);
}

void GuardMeter::requestRepaint()
{
    // Counts the redraws asked for by a new state or a new size; a drag calls repaint() directly
    // and is not counted.
    ++repaintRequests;
    repaint();
}

//==============================================================================
void GuardMeter::mouseMove (const juce::MouseEvent& event)
{
    // Kept so that a new state or size can repeat the hit test without waiting for the next mouse
    // event.
    lastPosition = event.position;
    updateInteractionState (lastPosition);
}

void GuardMeter::mouseExit (const juce::MouseEvent&)
{
    // A drag goes on outside the component, so leaving must not wipe out its position.
    if (dragging)
        return;
    lastPosition = { infinity, infinity };
    updateInteractionState (lastPosition);
}

void GuardMeter::mouseDown (const juce::MouseEvent& event)
{
    lastPosition = event.position;
    if (event.mods.isLeftButtonDown())
    {
        const auto target = getDragTargetForPosition (event.position);
        if (target != DRAG_TARGET_NONE)
        {
            dragging = true;
            dragTarget = target;
            dragStart = event.position;
            // The drag is measured from this value and the press position, not from the last step,
            // so the threshold does not jump when the handle is taken off its centre and rounding
            // does not add up. On a panel 200 high, 30 pixels up from a value of 10 gives 25.
            dragStartValue = currentThreshold (target);
        }
    }
    updateInteractionState (lastPosition);
}

void GuardMeter::mouseDrag (const juce::MouseEvent& event)
{
    lastPosition = event.position;
    const float height = geometry.panel.getHeight();
    // The height divides in the conversion below, so an empty panel must not get that far.
    if (dragging && dragTarget != DRAG_TARGET_NONE && ! geometry.panelPixels.isEmpty() && height > 0.0f)
    {
        // The value follows the pointer at 100 % per panel height.
        applyThresholdValue (dragTarget, (dragStart.y - event.position.y) * (100.0f / height) + dragStartValue);
        updateInteractionState (lastPosition);
        repaint();
    }
}

void GuardMeter::mouseUp (const juce::MouseEvent& event)
{
    lastPosition = event.position;
    // Ended before the update below, which would otherwise keep the held target instead of testing
    // what lies under the pointer.
    dragging = false;
    dragTarget = DRAG_TARGET_NONE;
    updateInteractionState (lastPosition);
}

void GuardMeter::mouseDoubleClick (const juce::MouseEvent& event)
{
    lastPosition = event.position;
    if (! event.mods.isLeftButtonDown())
        return;

    const auto target = getDragTargetForPosition (event.position);
    if (target == DRAG_TARGET_NONE)
        return;

    // Clears the drag state, so that the update below tests the pointer afresh and later movement
    // is not measured from an old start value.
    dragging = false;
    dragTarget = DRAG_TARGET_NONE;
    // The default comes normalised from 0 to 1 and has to be converted to the parameter's own
    // range. It passes through applyThresholdValue like a drag, so with both guards on the reset
    // too stops at the other threshold.
    if (auto* processor = visualization.getInterfaces().processor)
        if (auto* parameter = processor->getFloatParameter (thresholdIndex (target)))
            applyThresholdValue (target, parameter->getNormalisableRange().convertFrom0to1 (
                                             static_cast<const juce::AudioProcessorParameter&> (*parameter).getDefaultValue()));
    updateInteractionState (lastPosition);
}
