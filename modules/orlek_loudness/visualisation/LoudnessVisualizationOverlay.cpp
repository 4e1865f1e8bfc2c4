// The overlay of a frame, painted with juce::Graphics into the editor's overlay
// canvas after the threshold pass: the cached axis layer (redrawn only when one
// of its inputs changed), the hover highlight and crosshair the frame's hit
// tests left, the overlay paints queued during the frame, and the text bubbles
// the threshold pass published (status lines at the top centre, information
// lines below them, the mouse bubble beside what it describes). Also the one
// bubble layout every label of the panel goes through, the mouse hit test of
// the pane renderers and thresholds, and the bubble texts' ways in.
#include "visualisation/LoudnessVisualizationComponent.h"

#include "app/PluginCommandLine.h"
#include "engine/Loudness.h"
#include "look/PluginLookAndFeelManager.h"

#include <juce_opengl/juce_opengl.h>

#include <algorithm>
#include <bit>
#include <cmath>

namespace
{
using LoudnessCommon::infinity;

// Nearest integer, halves to even (the default rounding mode).
float roundEven (float v) noexcept { return std::nearbyint (v); }

// Position and size are rounded separately, so the right edge is the sum of two rounded values: x
// 1.4 with width 1.4 becomes 1 and 1, ending at 2, although 2.8 alone would round to 3.
juce::Rectangle<int> roundEven (juce::Rectangle<float> r) noexcept
{
    return { (int) roundEven (r.getX()), (int) roundEven (r.getY()), (int) roundEven (r.getWidth()),
             (int) roundEven (r.getHeight()) };
}

// The hue of `hue` with the saturation, brightness and alpha of `of`.
juce::Colour withHueOf (juce::Colour hue, juce::Colour of) noexcept
{
    return juce::Colour (hue.getHue(), of.getSaturation(), of.getBrightness(), of.getFloatAlpha());
}

// Keeps r inside area: no larger than it, left and top edges winning.
juce::Rectangle<float> clampInto (juce::Rectangle<float> r, const juce::Rectangle<float>& area) noexcept
{
    // The size is cut first because the position limits below use it: once r is no larger than
    // area, the right and bottom limits cannot fall left of or above the area's own origin.
    r.setSize (std::min (r.getWidth(), area.getWidth()), std::min (r.getHeight(), area.getHeight()));
    r.setX (std::max (area.getX(), std::min (r.getX(), area.getRight() - r.getWidth())));
    r.setY (std::max (area.getY(), std::min (r.getY(), area.getBottom() - r.getHeight())));
    return r;
}

// Rectangles that are apart or merely touch give 0, so a result above 0 means that they really
// cover each other.
float overlapArea (const juce::Rectangle<float>& a, const juce::Rectangle<float>& b) noexcept
{
    const auto i = a.getIntersection (b);
    return i.getWidth() * i.getHeight();
}
} // namespace

//==============================================================================
juce::Rectangle<float> LoudnessVisualizationComponent::vizToScreen (const juce::Rectangle<float>& r, bool) const noexcept
{
    // Render pixels count y from the bottom, component coordinates from the top, so the rectangle
    // is flipped as well as scaled. With a 1000 x 500 target on a 500 x 250 component, y 0 and
    // height 100 become (500 - 0 - 100) * 0.5 = 200 and height 50, the bottom strip. The unnamed
    // flag has no effect.
    const float renderWidth = renderBounds.getWidth(), renderHeight = renderBounds.getHeight();
    // Before a render size is known the scale would divide by zero; an empty rectangle is returned
    // instead.
    if (renderWidth <= 0.0f || renderHeight <= 0.0f)
        return {};
    const float sx = frameLayout.componentSize.x / renderWidth;
    const float sy = frameLayout.componentSize.y / renderHeight;
    return { r.getX() * sx, (renderHeight - r.getY() - r.getHeight()) * sy, r.getWidth() * sx, r.getHeight() * sy };
}

// Takes area and bounds in render pixels measured from the bottom, but leaves highlightBounds and
// crosshair in render pixels measured from the top, which is why the overlay only scales them. A
// miss changes none of the marks, so they keep what an earlier hit left. When several calls hit in
// one frame, the last one decides the marks.
bool LoudnessVisualizationComponent::hitTest (const juce::Rectangle<float>& area, HitTestType type, bool notify,
                                              const juce::Rectangle<float>& bounds)
{
    const auto mouse = getMousePosition();
    // During a threshold drag only callers that ask for notification are tested; everything else
    // is treated as missed, so panes do not move the marks meanwhile.
    if (! std::isfinite (mouse.x) || ! std::isfinite (mouse.y) || isCapture() || (isThresholdDragging() && ! notify))
        return false;

    const auto size = frameLayout.componentSize;
    if (size.x <= 0.0f || size.y <= 0.0f)
        return false;

    // The mouse in render pixels, measured from the top.
    const float mx = mouse.x * renderBounds.getWidth() / size.x;
    const float my = mouse.y * renderBounds.getHeight() / size.y;
    const float flip = renderBounds.getHeight();

    // Without usable bounds the pane laid out at the moment counts, so such a call has to come
    // while paneBounds still holds the caller's own pane.
    const auto b = bounds.getWidth() > 0.0f && bounds.getHeight() > 0.0f ? bounds : paneBounds;
    const float bt = flip - (b.getY() + b.getHeight());
    // Left and top edges belong to the pane, right and bottom ones do not, so a mouse on the
    // border of two adjacent panes hits just one of them.
    if (! (b.getX() <= mx && mx < b.getRight() && bt <= my && my < bt + b.getHeight()))
        return false;

    const float ax = area.getX(), aw = area.getWidth(), ah = area.getHeight();
    const float at = flip - (area.getY() + ah);
    bool hit = false;

    switch (type)
    {
        // A row is marked over the pane's full width at the area's height, a column over the full
        // height at the area's width. The mouse must be inside the area in both directions.
        case HIT_TEST_ROWS:
        case HIT_TEST_COLUMNS:
            hit = ax <= mx && mx < ax + aw && at <= my && my < at + ah;
            if (hit)
            {
                highlightBounds = type == HIT_TEST_ROWS
                                    ? juce::Rectangle<float> (b.getX(), at, b.getWidth(), std::max (ah, 0.0f))
                                    : juce::Rectangle<float> (ax, bt, std::max (aw, 0.0f), b.getHeight());
                // Two infinite coordinates switch the crosshair off, so a crosshair left by an
                // earlier band hit does not stay beside the new highlight.
                crosshair = { infinity, infinity };
            }
            break;

        // Only the vertical position is tested, and both edges count, so even a band of zero
        // height can be hit. The vertical crosshair line is pinned to the area's right edge; the
        // infinite y lets the horizontal one follow the mouse.
        case HIT_TEST_HORIZONTAL_BAND:
            hit = at <= my && my <= at + ah;
            if (hit)
            {
                highlightBounds = { b.getX(), bt, b.getWidth(), b.getHeight() };
                crosshair = { ax + aw, infinity };
            }
            break;

        // The counterpart for the other direction: only x is tested, the horizontal crosshair line
        // is pinned to the area's top edge and the vertical one follows the mouse.
        case HIT_TEST_VERTICAL_BAND:
            hit = ax <= mx && mx <= ax + aw;
            if (hit)
            {
                highlightBounds = { b.getX(), bt, b.getWidth(), b.getHeight() };
                crosshair = { infinity, at };
            }
            break;
    }

    if (! hit)
        return false;

    // Without a look-and-feel manager the previous highlight colour stays in use.
    if (auto* manager = getInterfaces().lookAndFeelManager)
        highlightColour = manager->getActiveColour (MEASUREMENT_TYPE_OUTPUT).getARGB();
    // The callback runs last, so it already finds the highlight, crosshair and colour of this hit.
    if (notify && hitCallback)
        hitCallback();
    return true;
}

void LoudnessVisualizationComponent::queueMouseBubbleText (const juce::String& text)
{
    // Only trailing white space goes, so indentation survives. Blank text and a line already
    // queued are dropped, which lets several panes report the same text without repeating it in
    // the bubble.
    const auto line = text.trimEnd();
    if (line.isNotEmpty() && std::find (queuedBubbleLines.begin(), queuedBubbleLines.end(), line) == queuedBubbleLines.end())
        queuedBubbleLines.push_back (line);
}

void LoudnessVisualizationComponent::setExternalMouseBubble (const juce::String& text, juce::Point<float> position,
                                                             juce::Rectangle<float> bounds)
{
    const auto trimmed = text.trim();
    // Text, position and bounds change under one lock, so a reader holding it never sees the text
    // of one call with the position of another.
    PluginProtector<TextBubbleSharedState, true, std::mutex>::Lock state (bubbleState);
    // Blank text or a position that is not finite withdraws the bubble: the branch below resets
    // all three fields together.
    if (trimmed.isNotEmpty() && std::isfinite (position.x) && std::isfinite (position.y))
    {
        state->externalText = trimmed;
        state->externalPosition = position;
        state->externalBounds = bounds;
    }
    else
    {
        state->externalText = juce::String();
        state->externalPosition = { infinity, infinity };
        state->externalBounds = {};
    }
}

//==============================================================================
LoudnessVisualizationComponent::TextBubbleLayout
LoudnessVisualizationComponent::layoutTextBubble (const juce::Rectangle<float>& area, const juce::String& text, float x,
                                                  float y, TextBubblePosition position, bool background,
                                                  bool constrain, bool multiline, const juce::Rectangle<float>& avoid) const
{
    // Works with two sizes: the placement size (wp, hp) positions the bubble against its anchor,
    // the box size is what gets drawn. They are equal with a background; without one the placement
    // is tighter.
    TextBubbleLayout bubble;
    auto& lines = bubble.lines;
    if (multiline)
    {
        // Trailing empty lines would only make the box taller, so they are removed, down to a
        // single line at the least.
        lines.addLines (text);
        while (lines.size() > 1 && lines[lines.size() - 1].isEmpty())
            lines.remove (lines.size() - 1);
    }
    else
    {
        lines.add (text);
    }
    // Empty multiline text yields no lines at all; one empty line is put in so that lines[0]
    // exists for the drawing code.
    if (lines.isEmpty())
        lines.add (text);

    float widest = 0.0f;
    for (const auto& line : lines)
        widest = std::max (widest, axisFont.getStringWidthFloat (line));

    const float lh = axisFont.getHeight();
    const int n = lines.size();
    const float gap = n >= 2 ? 2.0f : 0.0f;
    // Three lines of height 12 take 3 * 12 + 2 * 2 = 40, and the box below becomes 49 high.
    const float textHeight = (float) n * lh + (float) (std::max (n, 1) - 1) * gap;
    // The text is drawn 5 px in from the left and top, which leaves 5 px at the right and 4 px at
    // the bottom.
    const float boxWidth = widest + 10.0f, boxHeight = textHeight + 9.0f;
    const float wp = background ? boxWidth : widest + 6.0f;
    const float hp = background ? boxHeight : textHeight + 6.0f;
    bubble.placementWidth = wp;
    bubble.lineHeight = lh;
    bubble.gap = gap;

    // An infinite anchor means there is no place for the bubble. It comes back with drawn still
    // false, but the placement width is already set for callers that only need the measure.
    if (std::isinf (x) || std::isinf (y))
        return bubble;
    const float aw = area.getWidth(), ah = area.getHeight();
    float left = x, bottom = y;
    // Positions 1, 5 and 8 centre the bubble horizontally and expect x to be the area's right
    // edge: with x 800, area width 600 and bubble width 100, left is 800 - 300 - 50 = 450, so the
    // centre is 500, the middle of 200 to 800.
    switch (position)
    {
        case 0:  left = x;                      bottom = y + hp; break;
        case 1:  left = x - aw / 2 - wp / 2;    bottom = y + hp; break;
        case 2:  left = x - wp / 2;             bottom = y + hp; break;
        case 3:  left = x - wp;                 bottom = y - hp; break;
        case 4:  left = x;                      bottom = y - hp / 2; break;
        case 5:  left = x - aw / 2 - wp / 2;    bottom = y + ah / 2 - hp / 2; break;
        case 6:  left = x - wp;                 bottom = y + lh / 2 + 6; break;
        // Leaves half a bubble's height free below a bubble at position 1 with the same anchor:
        // for height 20 that one covers y to y + 20, this one y + 30 to y + 50.
        case 8:  left = x - aw / 2 - wp / 2;    bottom = y + 2.5f * hp; break;
        case 9:  left = x - wp;                 bottom = y; break;
        case 10: left = x - wp / 2;             bottom = y - 10; break;
        default: left = x;                      bottom = y; break;
    }

    // The box hangs upwards from its rounded bottom edge, so its top follows from the bottom and
    // the height rather than from y directly.
    juce::Rectangle<float> box (roundEven (left), roundEven (bottom) - boxHeight, boxWidth, boxHeight);
    if (constrain)
        box = clampInto (box, area);

    // Only the mouse bubble's position moves out of the way of what it describes; for the other
    // positions avoid is ignored.
    if (position == 10 && ! avoid.isEmpty())
    {
        // The avoided rectangle grows by 12 px on each side and is then cut to the area, since
        // parts outside it cannot be covered by a constrained box.
        const auto v = avoid.expanded (12.0f).getIntersection (area);
        if (! v.isEmpty() && overlapArea (v, box) > 0.0f)
        {
            const auto placed = box;
            // The original place, then right, left, below and above. Each alternative changes one
            // coordinate only, so the bubble stays level with or in line with its anchor, and
            // keeps 12 px from the enlarged rectangle.
            std::array<juce::Rectangle<float>, 5> candidates {
                placed,
                placed.withX (v.getRight() + 12.0f),
                placed.withX (v.getX() - 12.0f - placed.getWidth()),
                placed.withY (v.getBottom() + 12.0f),
                placed.withY (v.getY() - 12.0f - placed.getHeight()),
            };

            const auto centre = placed.getCentre();
            auto best = candidates[0];
            bool bestOverlaps = true;
            float bestArea = infinity, bestDistance = infinity;
            for (auto candidate : candidates)
            {
                // Clamping comes before measuring because it can push a candidate back over the
                // avoided rectangle: a box 100 wide wanted at x 802 in an area ending at 800 lands
                // at 700.
                if (constrain)
                    candidate = clampInto (candidate, area);
                const float overlap = overlapArea (candidate, v);
                const bool overlaps = overlap > 0.0f;
                const float distance = candidate.getCentre().getDistanceSquaredFrom (centre);
                // No overlap beats any overlap, then the smaller overlap wins, then the smaller
                // distance from the original centre. A full tie keeps the earlier candidate. Among
                // free candidates the overlap is 0 throughout, so distance decides.
                const bool better = (overlaps != bestOverlaps) ? ! overlaps
                                  : overlap != bestArea       ? overlap < bestArea
                                                              : distance < bestDistance;
                if (better)
                {
                    best = candidate;
                    bestOverlaps = overlaps;
                    bestArea = overlap;
                    bestDistance = distance;
                }
            }
            box = best;
        }
    }

    // Whole pixels keep the one-pixel outline and the text sharp.
    bubble.box = roundEven (box).toFloat();
    bubble.drawn = true;
    return bubble;
}

// Draws in bubbleColour, which the caller has to set beforehand. The returned width lets the
// caller place the next bubble, and it is returned even if nothing was drawn.
float LoudnessVisualizationComponent::drawTextBubble (const juce::Rectangle<float>& area, juce::Graphics& g,
                                                      const juce::String& text, float x, float y,
                                                      TextBubblePosition position, bool background, bool constrain,
                                                      bool multiline, const juce::Rectangle<float>& avoid)
{
    const auto bubble = layoutTextBubble (area, text, x, y, position, background, constrain, multiline, avoid);
    if (! bubble.drawn)
        return bubble.placementWidth;

    const auto& lines = bubble.lines;
    const int n = lines.size();
    const float lh = bubble.lineHeight, gap = bubble.gap;
    const auto drawn = bubble.box;
    if (background)
    {
        juce::Colour fill;
        if (auto* manager = getInterfaces().lookAndFeelManager)
            fill = manager->getActiveColour (MEASUREMENT_TYPE_NORMAL);
        // Takes 5 percent off the fill's own alpha: 255 * 0.95 = 242.25 becomes 242. Without a
        // manager the fill is JUCE's default colour, which is fully transparent.
        g.setColour (fill.withAlpha ((juce::uint8) std::min (255, (int) std::lround (fill.getAlpha() * 0.95f))));
        g.fillRoundedRectangle (drawn, 8.0f);
        g.setColour (bubbleColour);
        g.drawRoundedRectangle (drawn, 8.0f, 1.0f);
    }

    g.setColour (bubbleColour);
    g.setFont (axisFont);
    if (n == 1)
    {
        g.drawText (lines[0], roundEven (juce::Rectangle<float> (drawn.getX() + 5, drawn.getY() + 5, drawn.getWidth(), drawn.getHeight())),
                    juce::Justification::topLeft, true);
    }
    else
    {
        // The row pitch is the line height plus the gap, the same figures the layout used for the
        // box height.
        for (int i = 0; i < n; ++i)
            g.drawText (lines[i],
                        roundEven (juce::Rectangle<float> (drawn.getX() + 5, drawn.getY() + 5 + (float) i * (lh + gap),
                                                           drawn.getWidth(), lh + gap)),
                        juce::Justification::topLeft, true);
    }

    return bubble.placementWidth;
}

//==============================================================================
void LoudnessVisualizationComponent::drawOverlay()
{
    if (ownerEditor == nullptr || juce::OpenGLContext::getCurrentContext() == nullptr)
        return;
    auto* manager = getInterfaces().lookAndFeelManager;
    if (manager == nullptr)
        return;

    // Sets renderBounds to the whole target and covers it with a single quad for the overlay
    // program. It needs a current OpenGL context; the overload taking a Graphics paints the
    // content.
    const auto size = frameTarget->getRenderSize();
    renderBounds = { 0.0f, 0.0f, (float) size.x, (float) size.y };
    auto& vertices = ownerEditor->vertexBuffer;
    vertices.reset (false);
    vertices.addQuad (renderBounds, manager->getActiveColour (MEASUREMENT_TYPE_SOURCE), 0, 0.0f, 0.0f);
    ownerEditor->drawVertexBuffer (LoudnessAudioProcessorEditor::PROGRAM_OVERLAY);
}

// Combines the inputs of the axis layer into one value; as long as it stays equal, the cached
// image is reused. Whatever drawAxisLayer newly comes to depend on must be added here too, or the
// image stays stale when it changes.
std::uint64_t LoudnessVisualizationComponent::computeAxisLayerKey() const
{
    std::uint64_t seed = 0;
    // The shifted seed makes the order count, so 800 by 600 gives a different key from 600 by 800.
    const auto add = [&seed] (std::uint64_t h) { seed ^= h + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2); };
    // 0.0 and -0.0 compare equal but differ in their bits; both are added as 0 so that a change of
    // sign alone causes no redraw.
    const auto addFloat = [&add] (float v) { add (v == 0.0f ? 0 : (std::uint64_t) std::bit_cast<std::uint32_t> (v)); };
    const auto addRect = [&addFloat] (const juce::Rectangle<float>& r)
    {
        addFloat (r.getX());
        addFloat (r.getY());
        addFloat (r.getWidth());
        addFloat (r.getHeight());
    };

    auto* engine = getInterfaces().loudness;
    auto* manager = getInterfaces().lookAndFeelManager;
    const auto size = frameTarget->getRenderSize();
    add ((std::uint64_t) size.x);
    add ((std::uint64_t) size.y);
    addRect (frameLayout.vizBounds);
    addFloat (axisMetrics.axisLabelHeight);
    addFloat (axisMetrics.axisLabelWidth);
    addFloat (axisMetrics.axisStripHeight);
    addFloat (axisMetrics.axisLineAlpha);
    for (int slot : { MEASUREMENT_TYPE_NORMAL, MEASUREMENT_TYPE_SOURCE, MEASUREMENT_TYPE_TARGET, MEASUREMENT_TYPE_OUTPUT })
        add (manager != nullptr ? manager->getActiveColour (slot).getARGB() : 0);

    if (engine != nullptr)
    {
        // A horizontal raster swaps the roles of the main and alternative axis. If only one flag
        // of a pair is set, changing the orientation therefore changes the key.
        const bool horizontal = engine->intValues[IntParam::rasterOrientation] == RASTER_ORIENTATION_HORIZONTAL;
        add (horizontal ? engine->getShowAltAxis() : engine->getShowAxis());
        add (horizontal ? engine->getShowAxis() : engine->getShowAltAxis());
        add (horizontal ? engine->getShowAltAxisLines() : engine->getShowAxisLines());
        add (horizontal ? engine->getShowAxisLines() : engine->getShowAltAxisLines());
        add ((std::uint64_t) engine->intValues[IntParam::fftScaleTypeV2]);
        add (engine->getPreferDark());
    }
    // Part of the key because the layer is filled with the chassis colour when OpenGL is not
    // supported.
    add (frameTarget->isOpenGLSupported());
    add (axes.size());

    for (const auto& axis : axes)
    {
        addRect (axis.area);
        addRect (axis.fullStrip);
        addRect (axis.strip);
        add ((std::uint64_t) axis.measurementType);
        add (axis.alongBottom);

        // The ranges decide the ticks and their labels, so scrolling or zooming an axis also
        // forces a redraw.
        const auto tickRange = axisTickRange (axis);
        addFloat (tickRange.getStart());
        addFloat (tickRange.getEnd());
        const auto shown = axisShownRange (axis);
        addFloat (shown.getStart());
        addFloat (shown.getEnd());
        addFloat (getLoudnessIncrement (tickRange));
    }
    return seed;
}

bool LoudnessVisualizationComponent::hasOverlayPaint()
{
    return ! takeLayout().vizBounds.isEmpty() || ! overlayPaints.empty();
}

// True if a paint would show nothing but the axis layer. The conditions follow those of the
// painting method: hover marks count only with a finite mouse position outside a capture, and a
// new kind of overlay content needs a test here as well.
bool LoudnessVisualizationComponent::isOverlayPlain() const
{
    if (! overlayPaints.empty() || ! frameTarget->isOpenGLSupported())
        return false;
    const auto mouse = getMousePosition();
    const bool marks = std::isfinite (mouse.x) && std::isfinite (mouse.y) && ! isCapture()
                    && (! highlightBounds.isEmpty() || std::isfinite (crosshair.x) || std::isfinite (crosshair.y));
    if (marks)
        return false;
    PluginProtector<TextBubbleSharedState, true, std::mutex>::Lock state (bubbleState);
    return state->publishedStatusLines.empty() && state->publishedInfoLines.empty() && state->publishedBubbleLines.empty();
}

bool LoudnessVisualizationComponent::isOverlayUnchanged()
{
    // The previous paint must have been plain too: if it showed a bubble that has gone since, a
    // repaint is needed to remove it.
    if (! overlayWasPlain || ! overlayImageValid)
        return false;
    // The fresh layout is compared directly because the key is computed from frameLayout, which
    // this method does not update, and does not contain the component size.
    const auto current = takeLayout();
    if (current.vizBounds != paintedLayout.vizBounds || current.componentSize != paintedLayout.componentSize)
        return false;
    return isOverlayPlain() && computeAxisLayerKey() == overlayImageKey;
}

void LoudnessVisualizationComponent::drawOverlay (juce::Graphics& g)
{
    // Cleared first, so a paint that returns early for an empty panel cannot be taken for a plain
    // one later.
    overlayWasPlain = false;
    frameLayout = takeLayout();
    const auto viz = frameLayout.vizBounds;
    if (viz.getWidth() <= 0.0f || viz.getHeight() <= 0.0f)
        return;

    auto* manager = getInterfaces().lookAndFeelManager;
    auto* engine = getInterfaces().loudness;
    const auto colourOf = [manager] (int slot) { return manager != nullptr ? manager->getActiveColour (slot) : juce::Colours::white; };
    const bool glSupported = frameTarget->isOpenGLSupported();
    const auto clip = roundEven (viz);

    // Restores the caller's clip region on every way out, including the early return below.
    const juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (clip);
    refreshAxisScaler();

    // The axis layer, the component's size. A software image: a second OpenGL
    // graphics context opened while the editor's is painting breaks the
    // editor's; the OpenGL renderer keeps the layer's texture and uploads it
    // again only after a redraw.
    const int width = std::max (1, (int) frameLayout.componentSize.x);
    const int height = std::max (1, (int) frameLayout.componentSize.y);
    if (! (overlayImage.isValid() && overlayImage.getWidth() == width && overlayImage.getHeight() == height))
    {
        overlayImage = juce::Image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
        // A new image is blank, yet the key could still match since it leaves out the component's
        // size; clearing the flag forces the redraw.
        overlayImageValid = false;
    }

    const auto key = computeAxisLayerKey();
    if (! overlayImageValid || key != overlayImageKey)
    {
        // The image is transparent where nothing is drawn, so old lines and labels would show
        // through without this.
        overlayImage.clear (overlayImage.getBounds());
        {
            // The inner block ends this Graphics before the image is drawn into the editor's.
            juce::Graphics layer (overlayImage);
            layer.reduceClipRegion (clip);
            bubbleColour = colourOf (MEASUREMENT_TYPE_OUTPUT);
            drawAxisLayer (layer);
            if (! glSupported && manager != nullptr)
                layer.fillAll (manager->getChassisColour());
        }
        overlayImageKey = key;
        overlayImageValid = true;
        // A mere count that orders no other memory access, so relaxed is enough.
        axisLayerRedraws.fetch_add (1, std::memory_order_relaxed);
    }

    if (! g.isClipEmpty())
        g.drawImageAt (overlayImage, 0, 0);
    paintedLayout = frameLayout;
    // Asked before this method takes the bubble lock further down, because isOverlayPlain locks
    // the same state itself.
    overlayWasPlain = isOverlayPlain();

    // Set again because the layer code above, which also sets it, is skipped when the cached image
    // is reused.
    bubbleColour = colourOf (MEASUREMENT_TYPE_OUTPUT);

    // Hover marks.
    const auto mouse = getMousePosition();
    if (std::isfinite (mouse.x) && std::isfinite (mouse.y) && ! isCapture())
    {
        // Converts the marks from render pixels to component units; the lower limit of 1 prevents
        // a division by zero.
        const float sx = frameLayout.componentSize.x / std::max (renderBounds.getWidth(), 1.0f);
        const float sy = frameLayout.componentSize.y / std::max (renderBounds.getHeight(), 1.0f);
        const juce::Rectangle<float> h (highlightBounds.getX() * sx, highlightBounds.getY() * sy,
                                        highlightBounds.getWidth() * sx, highlightBounds.getHeight() * sy);
        const juce::Colour colour (highlightColour);

        if (std::isfinite (crosshair.x) || std::isfinite (crosshair.y))
        {
            // A coordinate that is not finite follows the mouse, which is already in component
            // units and so is not scaled.
            const float cx = roundEven (std::isfinite (crosshair.x) ? crosshair.x * sx : mouse.x);
            const float cy = roundEven (std::isfinite (crosshair.y) ? crosshair.y * sy : mouse.y);
            // Each crosshair line is a centre pixel at about 40 percent (0x66 of 255) with a
            // neighbour at about 10 percent (0x1a) on either side, which softens its edge.
            for (const auto& [offset, alpha] : { std::pair { 0.0f, 0x66 }, std::pair { -1.0f, 0x1a }, std::pair { 1.0f, 0x1a } })
            {
                g.setColour (colour.withAlpha ((juce::uint8) alpha));
                if (h.getHeight() > 0.0f)
                    g.fillRect (cx + offset, h.getY(), 1.0f, h.getHeight());
                if (h.getWidth() > 0.0f)
                    g.fillRect (h.getX(), cy + offset, h.getWidth(), 1.0f);
            }
        }

        if (h.getWidth() > 0.0f && h.getHeight() > 0.0f)
        {
            g.setColour (colour.withAlpha ((juce::uint8) 0x66));
            g.drawRect (h, 1.0f);
            g.setColour (colour.withAlpha ((juce::uint8) 0x1a));
            // The faint inner frame lies one pixel inside the outer one, so it is 2 px smaller
            // each way and limited to 0 for tiny highlights.
            g.drawRect (h.getX() + 1.0f, h.getY() + 1.0f, std::max (h.getWidth() - 2.0f, 0.0f),
                        std::max (h.getHeight() - 2.0f, 0.0f), 1.0f);
        }
    }

    // Queued paints go over the hover marks and under the bubbles. They are not removed here.
    for (auto& paint : overlayPaints)
        paint (g);

    // The bubbles' area: the panel less the value axis's label strip, inset by 8.
    float reservedWidth = 0.0f, reservedHeight = 0.0f;
    if (engine != nullptr && engine->getShowAxis())
    {
        if (engine->intValues[IntParam::rasterOrientation] == RASTER_ORIENTATION_HORIZONTAL)
            reservedHeight = std::min (axisMetrics.axisStripHeight, viz.getHeight());
        else
            reservedWidth = std::min (axisMetrics.axisLabelWidth, viz.getWidth());
    }
    // A panel 600 wide with a 40 px label strip leaves 600 - 40 - 16 = 544 for the bubbles; very
    // small panels give 0 instead of a negative size.
    const juce::Rectangle<float> area (viz.getX() + 8.0f, viz.getY() + 8.0f,
                                       std::max (viz.getWidth() - reservedWidth - 16.0f, 0.0f),
                                       std::max (viz.getHeight() - reservedHeight - 16.0f, 0.0f));

    // Fills over everything painted so far and shows only the message in the middle; the return
    // keeps the usual bubbles away.
    if (! glSupported)
    {
        if (manager != nullptr)
            g.fillAll (manager->getChassisColour());
        bubbleColour = withHueOf (juce::Colours::red, colourOf (MEASUREMENT_TYPE_OUTPUT));
        drawTextBubble (area, g, incompatibleOpenGLText, area.getRight(), area.getY() + 12.0f, 5, true, true, false, {});
        return;
    }

    // Held to the end of the method, so lines, position and bounds come from the same published
    // state while they are drawn.
    PluginProtector<TextBubbleSharedState, true, std::mutex>::Lock state (bubbleState);
    // One running offset per bubble position, indexed 0 to 10.
    std::array<float, 11> offsets {};
    const auto output = colourOf (MEASUREMENT_TYPE_OUTPUT);
    // Despite the name, x is the area's right edge: positions 1 and 8 subtract half the area's
    // width themselves.
    const juce::Point<float> topCentre (area.getRight(), area.getY() + 12.0f);

    const auto drawList = [&] (const std::vector<juce::String>& lines, juce::Colour colour, int position,
                               juce::Point<float> anchor, bool multiline, const juce::Rectangle<float>& avoid)
    {
        for (const auto& line : lines)
        {
            bubbleColour = colour;
            if (std::isinf (anchor.x) || std::isinf (anchor.y))
                continue;
            const float w = drawTextBubble (area, g, line, anchor.x - offsets[(size_t) position], anchor.y, position,
                                            true, true, multiline, avoid);
            // Each further line at a position moves its anchor left by the width just drawn plus
            // 12: after a bubble 100 wide, the next is anchored 112 px further left.
            offsets[(size_t) position] += w + 12.0f;
        }
    };

    drawList (state->publishedStatusLines, withHueOf (juce::Colours::orange, output), 1, topCentre, false, {});
    drawList (state->publishedInfoLines, output, 8, topCentre, false, {});

    auto anchor = state->publishedBubblePosition;
    // Without a published position the bubble goes to the mouse. In a capture, or with no mouse,
    // the anchor becomes infinite and drawList skips the lines.
    if (! (std::isfinite (anchor.x) && std::isfinite (anchor.y)))
        anchor = ! isCapture() && std::isfinite (mouse.x) && std::isfinite (mouse.y) ? mouse
                                                                                      : juce::Point<float> (infinity, infinity);
    drawList (state->publishedBubbleLines, output, 10, anchor, true, state->publishedBubbleBounds);
}
