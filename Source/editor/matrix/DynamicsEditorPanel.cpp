/*
 * Draws the level curve of the velocity layers with their round-robin spreads and turns clicks and
 * drags on it into dynamics settings for the session. Painting and panel help read a cached
 * evaluation, while the pointer handlers fetch a fresh one, write settings back and then refresh
 * the cache. Each paint leaves behind the control and handle rectangles and the graph axes that
 * hit tests and drags read, so nothing can be hit before it has been painted. The full panel and
 * the compact preview share the graph painter and those rectangles, so the latest paint decides
 * what the pointer finds.
 */
#include "editor/matrix/DynamicsEditorPanel.h"

#include "editor/VorelAudioProcessorEditor.h"
#include "editor/matrix/CellPanel.h"
#include "editor/matrix/PunchTunerPanel.h"
#include "editor/matrix/RecordRangePanel.h"

#include <cmath>

namespace vorel::ui
{
namespace
{
const juce::Colour gold (0xffd2b47c), darkGold (0xff786044), light (0xfff1ead7), conflictRed (0xffff4949);

// Gold at half brightness marks the levels in force now, so they stay distinct from the full gold
// of the proposed ones.
juce::Colour currentLevelColour() { return gold.withBrightness (gold.getBrightness() * 0.5f); }

// An empty rectangle stands for something that was not drawn, so it never matches a pointer
// position.
bool inside (juce::Rectangle<float> r, juce::Point<float> p) { return ! r.isEmpty() && r.contains (p); }

// The share of a grid cell less its 1-unit inset at the left and top and 1 more at the right and bottom.
juce::Rectangle<float> insetCell (juce::Rectangle<float> share)
{
    // The clamp to zero turns a share thinner than 2 units into an empty rectangle, which is then
    // neither painted nor hit.
    return { share.getX() + 1.0f, share.getY() + 1.0f, juce::jmax (0.0f, share.getWidth() - 2.0f), juce::jmax (0.0f, share.getHeight() - 2.0f) };
}

// The largest distance of a layer's lowest or highest take from its centre, before and after gains.
float largestSpread (const DynamicsEvaluation& e)
{
    float a = 0.0f;
    // The loop is bounded by kMaxColumns as well as by the column count, because the per-layer
    // arrays are indexed directly.
    for (int i = 0; i < juce::jmin (e.columns, kMaxColumns); ++i)
    {
        const auto l = (size_t) i;
        a = std::max ({ a, std::abs (e.medianLevel[l] - e.minLevel[l]), std::abs (e.maxLevel[l] - e.medianLevel[l]),
                        std::abs (e.currentMedian[l] - e.currentMin[l]), std::abs (e.currentMax[l] - e.currentMedian[l]) });
    }
    return a;
}

juce::String percent (float value) { return juce::String (juce::roundToInt (value * 100.0f)) + "%"; }

// A vertical spread mark with its caps: from y up by `up` and down by `down` pixels.
juce::Line<float> paintSpread (juce::Graphics& g, float x, float y, float up, float down, juce::Colour colour)
{
    const juce::Line<float> line (x, y - up, x, y + down);
    g.setColour (colour);
    g.drawLine (line, 1.0f);
    g.drawLine (x - 3.0f, y - up, x + 3.0f, y - up, 0.8f);
    // A mark of almost no length gets one cap only, since the second would be drawn on top of the
    // first.
    if (line.getLength() > 0.1f)
        g.drawLine (x - 3.0f, y + down, x + 3.0f, y + down, 0.8f);
    return line;
}
} // namespace

//==============================================================================
float DynamicsAxes::levelToY (float db) const noexcept
{
    // The scale runs from -60 dB at the plot's bottom to the axis top, and levels beyond either
    // end are pinned to it. With top 10 the span is 70, so -25 dB lies exactly halfway up. The
    // lower bound on the span prevents a division by zero if top were -60.
    const float span = juce::jmax (0.001f, top + 60.0f);
    return plot.getBottom() - plot.getHeight() * (juce::jlimit (-60.0f, top, db) + 60.0f) / span;
}

// Inverse of levelToY. A pointer above or below the plot is first clamped to its edge, so a drag
// that leaves the graph stays at the axis top or at -60 dB.
float DynamicsAxes::yToLevel (float y) const noexcept
{
    const float h = juce::jmax (0.001f, plot.getHeight());
    const float clampedY = juce::jlimit (plot.getY(), plot.getBottom(), y);
    return -60.0f + (plot.getBottom() - clampedY) / h * (top + 60.0f);
}

//==============================================================================
juce::String DynamicsEditorPanel::curveName (int curve)
{
    return curve == 1 ? "EXP" : (curve == 2 ? "LOG" : "LINEAR");
}

// The amount caption also begins with CURVE but ends in a percentage, such as CURVE 40% for 0.4,
// while the shape button shows a curve name. The cancel button's text follows the same test that
// mouseDown uses to choose between cancelling and undoing.
juce::String DynamicsEditorPanel::controlCaption (int control, const DynamicsEvaluation& e, bool compact)
{
    const auto& s = e.settings;
    switch (control)
    {
        case curveControl: return "CURVE " + curveName (s.curve);
        case previewControl: return "PREVIEW";
        case amountControl: return "CURVE " + percent (s.amount);
        case tightnessControl:
            // The compact form leaves out whether the reduction is adaptive or linear.
            if (compact)
                return "RR " + percent (s.tightness);
            return (s.adaptiveRr ? "RR ADAPT " : "RR LINEAR ") + percent (s.tightness);
        case applyControl: return "APPLY";
        case cancelControl: return e.editPending ? "CANCEL" : "UNDO";
        case resetControl: return "RESET";
        default: return {};
    }
}

// Picks the half range of the round-robin scale as twice the largest spread rounded up, and never
// below 4 dB. A spread of 2.3 gives 2 * 3 = 6. The tiny subtraction keeps a whole number with
// rounding noise from jumping a step, so 2.000001 still gives 4. A whisker therefore takes at most
// about a quarter of the plot height.
float DynamicsEditorPanel::roundRobinRange (const DynamicsEvaluation& e)
{
    const float a = largestSpread (e);
    return 2.0f * std::ceil (juce::jmax (a, 2.0f) - 0.000005f);
}

// Chooses the top of the dBFS axis so that a whisker drawn upwards from the highest level still
// fits in the plot. The result is a multiple of 10 and never below 0, because the search for the
// highest level starts at 0.
float DynamicsEditorPanel::levelAxisTop (const DynamicsEvaluation& e, float rrRange)
{
    const float a = largestSpread (e);
    // k is the share of the plot height that the longest whisker takes. The range may be held from
    // before a drag while the spread grows, so the cap at 0.25 keeps the divisor below at 0.5 or
    // more.
    const float k = juce::jmin (0.25f, a / (2.0f * juce::jmax (0.001f, rrRange)));
    float b = 0.0f, c = -60.0f;
    for (int i = 0; i < juce::jmin (e.columns, kMaxColumns); ++i)
        for (const float v : { e.currentMedian[(size_t) i], e.newMedian[(size_t) i], e.targetLevel[(size_t) i] })
        {
            b = juce::jmax (b, v);
            c = juce::jmin (c, v);
        }
    // Adds headroom of share k above the highest level. With levels between -60 and 0, a spread of
    // 1 and a range of 4, k is 0.125 and t is 60 * 0.125 / 0.75 = 10, which gives a top of 10.
    // With a spread of 2, k is 0.25 and the top becomes 30.
    const float t = b + (b - c) * k / (1.0f - 2.0f * k);
    return 10.0f * std::ceil (t / 10.0f);
}

// Chooses which layers get a name so that the names do not collide. The first and last are always
// named, and those between at a fixed step, provided they keep a full step from the last one.
std::vector<int> DynamicsEditorPanel::namedLayers (int n, float spacing)
{
    std::vector<int> named;
    // A name needs 18 units of width. With 8 layers 10 units apart the step is 2, so indices 0, 2,
    // 4 and 7 are named; 6 is dropped for being too close to 7.
    const int k = juce::jmax (1, (int) std::ceil (18.0f / juce::jmax (1.0f, spacing)));
    for (int i = 0; i < n; ++i)
        if (i == n - 1 || (i % k == 0 && (i == 0 || i <= n - k - 1)))
            named.push_back (i);
    return named;
}

// Tells whether the layer's proposed range comes closer than 0.1 dB to that of the layer below or
// above. If the lower layer peaks at -20.0, a minimum of -19.9 here passes and -19.95 counts as an
// overlap. The 0.0001 absorbs rounding at the exact limit. Both layers of a colliding pair report
// it, so both turn red.
bool DynamicsEditorPanel::layerOverlaps (const DynamicsEvaluation& e, int i)
{
    const auto l = (size_t) i;
    if (i > 0 && e.newMax[l - 1] + 0.1f > e.newMin[l] + 0.0001f)
        return true;
    return i + 1 < e.columns && e.newMax[l] + 0.1f > e.newMin[l + 1] + 0.0001f;
}

// Lays the controls out in four rows when wide, where each slider has its own row, and in three
// when narrow, where the sliders share one. The result is indexed by the control constants.
std::array<juce::Rectangle<float>, 7> DynamicsEditorPanel::layOutPanelControls (juce::Rectangle<float> area, bool wide)
{
    std::array<juce::Rectangle<float>, 7> r {};
    const float W = area.getWidth(), H = area.getHeight();
    // Rows are between 13 and 20 units high. The narrow panel's 39 units give three rows of 13,
    // and a wide column of 200 units stops at 20 per row.
    const float rowHeight = juce::jmin (20.0f, juce::jmax (13.0f, wide ? H / 4.0f : H / 3.0f));
    auto rest = area;
    // Taking no more than the remaining height lets the later rows shrink to nothing in a short
    // area, so those controls become empty and cannot be hit instead of spilling over the edge.
    auto row1 = rest.removeFromTop (juce::jmin (H, rowHeight));
    r[curveControl] = insetCell (row1.withWidth (W / 2.0f));
    r[previewControl] = insetCell (row1.withTrimmedLeft (W / 2.0f));
    if (wide)
    {
        r[amountControl] = insetCell (rest.removeFromTop (juce::jmin (rest.getHeight(), rowHeight)));
        r[tightnessControl] = insetCell (rest.removeFromTop (juce::jmin (rest.getHeight(), rowHeight)));
    }
    else
    {
        const auto row2 = rest.removeFromTop (juce::jmin (rest.getHeight(), rowHeight));
        r[amountControl] = insetCell (row2.withWidth (W / 2.0f));
        r[tightnessControl] = insetCell (row2.withTrimmedLeft (W / 2.0f));
    }
    const auto last = rest.removeFromTop (juce::jmin (rest.getHeight(), rowHeight));
    // The last row takes three consecutive control indices from applyControl on, so the order of
    // those constants matters here.
    for (int i = 0; i < 3; ++i)
        r[(size_t) (applyControl + i)] = insetCell (last.withX (last.getX() + W * (float) i / 3.0f).withWidth (W / 3.0f));
    return r;
}

// Joins the points with cubic segments that never rise above or fall below the two points they
// connect. A plain spline could swing past a layer and suggest a level that is not there. No
// points give an empty path and a single point gives a bare start.
juce::Path DynamicsEditorPanel::smoothCurve (const std::vector<juce::Point<float>>& pts)
{
    juce::Path path;
    const size_t n = pts.size();
    if (n == 0)
        return path;
    path.startNewSubPath (pts[0]);
    if (n == 1)
        return path;
    std::vector<float> d (n - 1), m (n);
    for (size_t i = 0; i + 1 < n; ++i)
    {
        const float dx = pts[i + 1].x - pts[i].x;
        // Two points at nearly the same x get slope 0 instead of a division by almost zero.
        d[i] = std::abs (dx) > 1.0e-6f ? (pts[i + 1].y - pts[i].y) / dx : 0.0f;
    }
    // The end points have one neighbour only and take the slope of their single segment.
    m[0] = d[0];
    m[n - 1] = d[n - 2];
    for (size_t i = 1; i + 1 < n; ++i)
    {
        const float p = d[i - 1], q = d[i];
        // Inner points take the harmonic mean of the slopes on both sides, which stays near the
        // flatter one: slopes 2 and 6 give 24 / 8 = 3. At a peak, a dip or a flat stretch the
        // tangent is 0, which prevents overshoot. The sign test also guarantees that p + q is not
        // zero.
        m[i] = (p * q > 0.0f) ? 2.0f * p * q / (p + q) : 0.0f;
    }
    for (size_t i = 0; i + 1 < n; ++i)
    {
        // A cubic Bezier segment matches the given end slopes when its control points lie a third
        // of the x distance from each end, moved along the tangent.
        const float h = (pts[i + 1].x - pts[i].x) / 3.0f;
        path.cubicTo (pts[i].x + h, pts[i].y + m[i] * h, pts[i + 1].x - h, pts[i + 1].y - m[i + 1] * h, pts[i + 1].x, pts[i + 1].y);
    }
    return path;
}

//==============================================================================
bool DynamicsEditorPanel::isLockedNow() const
{
    // An armed capture locks the panel unless a punch-in is active; a take in progress or a review
    // locks it in either case.
    auto& session = editor.getSession();
    return (session.isCaptureArmed() && ! session.isPunchInActive()) || session.isTakeInProgress() || session.isReviewing();
}

// Refreshes the cached evaluation that painting and panel help read, but only if the session's
// change counter or the lock state differs from the last fetch. The handlers that change settings
// call it before they repaint, so that the new values are drawn.
void DynamicsEditorPanel::snapshotDynamics()
{
    auto& session = editor.getSession();
    const int counter = session.getChangeCounter();
    const bool locked = isLockedNow();
    if (hasSnapshot && counter == snapshotCounter && locked == snapshotLocked)
        return;
    evaluation = session.getDynamicsEvaluation();
    snapshotCounter = counter;
    snapshotLocked = locked;
    hasSnapshot = true;
}

void DynamicsEditorPanel::repaintPanel()
{
    // The area is enlarged by 2 units on each side so that edges drawn at the panel's border are
    // refreshed too.
    editor.repaintDesignArea (editor.getLayout().infoPanel.toFloat().expanded (2.0f));
}

//==============================================================================
void DynamicsEditorPanel::paintDynamicsGraph (juce::Graphics& g, juce::Rectangle<int> area, bool compact)
{
    const auto& e = evaluation;
    const auto slot = VorelAudioProcessorEditor::getSlotColour (editor.state().selectedSlot);
    const auto rect = area.toFloat();
    g.setColour (slot.withAlpha (0.45f));
    g.drawRoundedRectangle (rect.reduced (0.5f), 2.0f, 1.0f);
    auto inner = rect.withTrimmedLeft (7.0f).withTrimmedRight (7.0f).withTrimmedTop (3.0f).withTrimmedBottom (3.0f);
    g.setColour (light.withAlpha (0.8f));
    g.setFont (juce::Font (11.0f));
    if (compact)
        g.drawText ("DYNAMICS", inner.removeFromTop (12.0f), juce::Justification::centred, false);

    // The handles are cleared before the early return below, so an incomplete matrix leaves no old
    // handle to grab. At least two columns are needed because the layer spacing divides by n - 1.
    handles = {};
    if (! e.complete || e.columns < 2)
    {
        g.setColour (light.withAlpha (0.8f));
        g.drawFittedText ("COMPLETE MATRIX REQUIRED", inner.toNearestInt(), juce::Justification::centred, 2);
        return;
    }

    const int n = juce::jmin (e.columns, kMaxColumns);
    g.setFont (juce::Font (8.5f));
    g.setColour (gold);
    auto header = inner.removeFromTop (10.0f);
    g.drawText ("VV dBFS", header, juce::Justification::centredLeft, false);
    g.drawText (juce::String (juce::CharPointer_UTF8 ("RR \xce\x94 dB")), header, juce::Justification::centredRight, false);
    inner.removeFromTop (3.0f);
    // Leaves room for the labels: 22 units on each side and 10 below for the layer names. The
    // level labels start 29 units left of the plot, which is this margin plus the 7 units trimmed
    // from the frame.
    auto plot = inner.reduced (22.0f, 0.0f);
    plot.removeFromBottom (10.0f);

    // Axes: kept while a handle (top) or any drag (round-robin range) runs.
    if (dragMode == noDrag)
        axes.rrRange = roundRobinRange (e);
    // A handle drag converts the pointer's y through these axes. If the top were refitted to the
    // level being dragged, the scale would move under the pointer and the handle would run away
    // from it.
    if (dragMode != lowHandleDrag && dragMode != highHandleDrag)
    {
        axes.top = levelAxisTop (e, axes.rrRange);
        axes.plot = plot;
    }
    else
    {
        // Draws into the plot held since the drag began, so the picture agrees with the axes that
        // yToLevel uses.
        plot = axes.plot;
    }
    axes.zeroY = plot.getCentreY();
    // Whiskers have their own scale, separate from the dBFS axis: the plot height covers the range
    // once up and once down. At a height of 160 and a range of 4, one dB of spread is 20 units
    // long.
    axes.pixelsPerDb = plot.getHeight() / (2.0f * juce::jmax (0.001f, axes.rrRange));
    const auto layerX = [&plot, n] (int i) { return plot.getX() + plot.getWidth() * (float) i / (float) (n - 1); };

    // Grid: the dBFS labels left, the round-robin labels right, the top and bottom lines and the RR scale.
    const float levels[3] = { axes.top, std::round ((axes.top - 60.0f) / 2.0f), -60.0f };
    const float deltas[3] = { axes.rrRange, 0.0f, -axes.rrRange };
    const float ys[3] = { plot.getY(), plot.getCentreY(), plot.getBottom() };
    g.setFont (juce::Font (8.5f));
    for (int i = 0; i < 3; ++i)
    {
        g.setColour (gold.withAlpha (0.8f));
        g.drawText (juce::String (juce::roundToInt (levels[i])), juce::Rectangle<float> (plot.getX() - 29.0f, ys[i] - 5.0f, 20.0f, 10.0f),
                    juce::Justification::centredRight, false);
        const int d = juce::roundToInt (deltas[i]);
        g.drawText ((d > 0 ? "+" : "") + juce::String (d), juce::Rectangle<float> (plot.getRight() + 8.0f, ys[i] - 5.0f, 14.0f, 10.0f),
                    juce::Justification::centredLeft, false);
    }
    g.setColour (gold.withAlpha (0.16f));
    g.fillRect (plot.getX(), plot.getY(), plot.getWidth(), 1.0f);
    g.fillRect (plot.getX(), plot.getBottom() - 1.0f, plot.getWidth(), 1.0f);
    g.setColour (gold.withAlpha (0.5f));
    const float scaleX = plot.getRight() + 5.0f;
    g.drawLine (scaleX, plot.getY(), scaleX, plot.getBottom(), 0.6f);
    for (const float y : ys)
        g.drawLine (scaleX - 2.0f, y, scaleX + 2.0f, y, 0.6f);

    // Layer names.
    const float spacing = plot.getWidth() / (float) (n - 1);
    for (const int i : namedLayers (n, spacing))
    {
        g.setColour (layerOverlaps (e, i) ? conflictRed : gold.withAlpha (0.6f));
        g.drawText ("V" + juce::String (i + 1), juce::Rectangle<float> (layerX (i) - 10.0f, plot.getBottom() + 0.0f, 20.0f, 10.0f),
                    juce::Justification::centred, false);
    }

    // Spread marks, curves and points.
    std::vector<juce::Point<float>> target, current, proposed;
    // Each whisker is placed by its median on the dBFS axis but sized on the round-robin scale, so
    // its ends cannot be read against the labels on the left.
    for (int i = 0; i < n; ++i)
    {
        const auto l = (size_t) i;
        const float x = layerX (i);
        paintSpread (g, x, axes.levelToY (e.currentMedian[l]), (e.currentMax[l] - e.currentMedian[l]) * axes.pixelsPerDb,
                     (e.currentMedian[l] - e.currentMin[l]) * axes.pixelsPerDb, currentLevelColour());
        paintSpread (g, x, axes.levelToY (e.newMedian[l]), (e.newMax[l] - e.newMedian[l]) * axes.pixelsPerDb,
                     (e.newMedian[l] - e.newMin[l]) * axes.pixelsPerDb, layerOverlaps (e, i) ? conflictRed : gold);
        target.push_back ({ x, axes.levelToY (e.targetLevel[l]) });
        current.push_back ({ x, axes.levelToY (e.currentMedian[l]) });
        proposed.push_back ({ x, axes.levelToY (e.newMedian[l]) });
    }
    {
        juce::Path dashed;
        const float dashes[] = { 4.0f, 3.0f };
        // The dashed stroke is produced as an outline, 4 units on and 3 off, which is why it is
        // filled below and not stroked.
        juce::PathStrokeType (0.7f).createDashedStroke (dashed, smoothCurve (target), dashes, 2);
        g.setColour (darkGold);
        g.fillPath (dashed);
    }
    g.setColour (currentLevelColour());
    g.strokePath (smoothCurve (current), juce::PathStrokeType (0.75f));
    g.setColour (gold);
    g.strokePath (smoothCurve (proposed), juce::PathStrokeType (0.9f));
    for (int i = 0; i < n; ++i)
    {
        g.setColour (currentLevelColour());
        g.fillEllipse (juce::Rectangle<float> (4.0f, 4.0f).withCentre (current[(size_t) i]));
        g.setColour (gold);
        g.drawEllipse (juce::Rectangle<float> (4.0f, 4.0f).withCentre (proposed[(size_t) i]), 0.75f);
    }

    // The punch column's window in the compact preview.
    if (compact)
    {
        const auto& punch = editor.punchTuner().punchStatus();
        // The column is checked against the drawn layers before it indexes the medians, and a
        // window marked invalid is not shown.
        if (punch.columnHasTarget && punch.column >= 0 && punch.column < n && ! punch.invalidWindow)
        {
            // While a dynamics edit is pending, the window and the suggested level come from the
            // pending values, so they match the proposed curve and not the applied one.
            const bool preview = punch.dynamicsEditPending;
            const float lo = preview ? punch.editLowDb : punch.lowerBound, hi = preview ? punch.editHighDb : punch.upperBound;
            const float x = layerX (punch.column);
            const float y0 = axes.levelToY (hi), y1 = axes.levelToY (lo);
            g.setColour (light.withAlpha (0.4f));
            g.drawRect (juce::Rectangle<float> (x - 5.0f, juce::jmin (y0, y1), 10.0f, std::abs (y1 - y0)), 1.0f);
            if (punch.suggested)
            {
                const float level = preview ? punch.editTargetDb : punch.suggestion;
                g.fillEllipse (juce::Rectangle<float> (5.0f, 5.0f).withCentre ({ x, axes.levelToY (level) }));
                // The label appears once the suggested level is more than 0.05 dB away from the
                // layer's proposed median.
                if (std::abs (level - e.newMedian[(size_t) punch.column]) > 0.05f)
                {
                    g.setFont (juce::Font (8.5f));
                    g.drawText ("NEIGHBOUR LIMIT", rect.withTrimmedTop (13.0f).withHeight (12.0f), juce::Justification::centred, false);
                }
            }
        }
    }

    // The low and high handles.
    const juce::Point<float> lowCentre (layerX (0), axes.levelToY (e.settings.low)), highCentre (layerX (n - 1), axes.levelToY (e.settings.high));
    g.setColour (darkGold.withAlpha (e.blocked ? 0.6f : 1.0f));
    for (const auto& centre : { lowCentre, highCentre })
        g.drawRect (juce::Rectangle<float> (6.0f, 6.0f).withCentre (centre), 1.0f);
    // The hit areas are 14 units wide around squares drawn at 6, which makes them easier to grab.
    // They are recorded while editing is blocked too; the press handlers make that check.
    handles[0] = juce::Rectangle<float> (14.0f, 14.0f).withCentre (lowCentre);
    handles[1] = juce::Rectangle<float> (14.0f, 14.0f).withCentre (highCentre);
}

// Paints one control from the rectangle stored in controls, so the layout must be filled in first.
// A control with an empty rectangle is skipped.
void DynamicsEditorPanel::paintControl (juce::Graphics& g, int control, bool enabled, float fillAlpha, juce::Colour colour,
                                        float fontHeight, bool fit)
{
    const auto r = controls[(size_t) control];
    if (r.isEmpty())
        return;
    if (fillAlpha > 0.0f)
    {
        g.setColour (colour.withAlpha (fillAlpha));
        g.fillRoundedRectangle (r, 2.0f);
    }
    if (control == amountControl || control == tightnessControl)
    {
        // The two sliders show their value as a bar inside the outline: a control 82 units wide at
        // 0.5 gets a bar of 40.
        const float value = control == amountControl ? evaluation.settings.amount : evaluation.settings.tightness;
        g.setColour (colour.withAlpha (64.0f / 255.0f));
        g.fillRoundedRectangle (r.getX() + 1.0f, r.getY() + 1.0f, (r.getWidth() - 2.0f) * juce::jlimit (0.0f, 1.0f, value),
                                r.getHeight() - 2.0f, 1.0f);
    }
    const auto outline = colour.withAlpha (enabled ? 0.95f : 0.45f);
    g.setColour (outline);
    g.drawRoundedRectangle (r.reduced (0.5f), 2.0f, 1.0f);
    g.setFont (juce::Font (fontHeight));
    // The compact form is recognised by its traces: the preview sets previewGraph and leaves the
    // PREVIEW button without a rectangle. Both painters reset these members for this reason.
    const bool compact = ! previewGraph.isEmpty() && controls[previewControl].isEmpty();
    const auto caption = controlCaption (control, evaluation, compact);
    if (fit)
        g.drawFittedText (caption, r.toNearestInt(), juce::Justification::centred, 1);
    else
        g.drawText (caption, r, juce::Justification::centred, false);
}

// Paints the full panel from the cached evaluation and replaces all seven control rectangles.
void DynamicsEditorPanel::paintDynamicsPanel (juce::Graphics& g, juce::Rectangle<int> area)
{
    previewGraph = {};
    panelArea = area;
    const auto layout = layOutPanel (area);
    paintDynamicsGraph (g, layout.graph, false);

    const auto& e = evaluation;
    const auto colour = VorelAudioProcessorEditor::getSlotColour (editor.state().selectedSlot);
    controls = layOutPanelControls (layout.controls.toFloat(), layout.wide);
    const bool usable = e.complete && ! e.blocked;
    const bool previewOn = editor.getSession().isDynamicsPreview();
    for (int c = 0; c < 7; ++c)
    {
        // This flag only affects the look. mouseDown makes its own checks on a fresh evaluation,
        // so a change to the rules here must be matched there.
        bool enabled = usable;
        if (c == previewControl)
            enabled = usable && ! e.clipping;
        else if (c == applyControl)
            enabled = usable && e.canApply;
        else if (c == cancelControl)
            enabled = usable && (e.editPending || e.undoAvailable);
        const bool slider = c == amountControl || c == tightnessControl;
        // The fill of PREVIEW shows whether preview is on, not whether it can be pressed. Sliders
        // keep a faint fill because their value bar is painted over it.
        const float fill = c == previewControl ? (previewOn ? 0.25f : 0.0f) : (slider ? 0.08f : (enabled ? 0.25f : 0.08f));
        paintControl (g, c, enabled, fill, colour, slider ? 9.0f : 10.0f, ! slider);
    }

    // Why APPLY is unavailable, or that it waits: the evaluation's status under the graph (narrow) or under
    // the control column (wide).
    statusArea = layout.wide ? juce::Rectangle<float> ((float) layout.controls.getX(), controls[resetControl].getBottom() + 3.0f,
                                                       (float) layout.controls.getWidth(),
                                                       (float) layout.controls.getBottom() - controls[resetControl].getBottom() - 3.0f)
                             : layout.status.toFloat();
    // Less than 9 units cannot hold one line of the status text, so the area is dropped.
    if (statusArea.getHeight() < 9.0f)
        statusArea = {};
    if (statusArea.isEmpty() || ! panelStatusShown (e))
        return;
    g.setColour (e.overlap || e.clipping ? conflictRed : colour.withAlpha (0.7f));
    g.setFont (juce::Font (9.0f));
    g.drawFittedText (e.statusText, statusArea.toNearestInt(), layout.wide ? juce::Justification::centredTop : juce::Justification::centred,
                      juce::jmax (1, (int) (statusArea.getHeight() / 9.0f)), 0.85f);
}

DynamicsEditorPanel::PanelLayout DynamicsEditorPanel::layOutPanel (juce::Rectangle<int> area)
{
    // Above 320 units the controls form a column of up to 180 on the right, with a gap of 7: a
    // width of 400 leaves 213 for the graph. Otherwise the parts are stacked, and a height of 200
    // gives 39 for controls, 19 for status and 139 for the graph after a gap of 3.
    PanelLayout l;
    l.wide = area.getWidth() > 320;
    auto rest = area;
    if (l.wide)
    {
        l.controls = rest.removeFromRight (juce::jmin (rest.getWidth(), 180));
        l.graph = rest.withTrimmedRight (7);
    }
    else
    {
        // Two lines of status text between the graph and the controls, kept while empty so the graph
        // does not move when a warning comes or goes.
        l.controls = rest.removeFromBottom (juce::jmin (rest.getHeight(), 39));
        l.status = rest.removeFromBottom (juce::jmin (rest.getHeight(), 19));
        l.graph = rest.withTrimmedBottom (3);
    }
    return l;
}

// Without a complete matrix the status stays hidden, because the graph already shows its own
// message in that case.
bool DynamicsEditorPanel::panelStatusShown (const DynamicsEvaluation& e)
{
    return e.complete && (e.overlap || e.clipping || e.editPending || e.blocked);
}

void DynamicsEditorPanel::paintDynamicsPreview (juce::Graphics& g, juce::Rectangle<int> area)
{
    // Only four controls are laid out here, so clearing first leaves PREVIEW, APPLY and CANCEL
    // empty and out of reach of hits left by the full panel.
    controls = {};
    handles = {};
    statusArea = {};
    const int h = area.getHeight();
    // The row height is an eighth of the area, held between 14 and 19: a height of 100 gives 14,
    // 136 gives 17 and 200 gives 19. The block below takes two such rows and one spare unit.
    const int d = h / 8 <= 13 ? 14 : (h / 8 <= 19 ? h / 8 : 19);
    auto rest = area;
    const auto block = rest.removeFromBottom (juce::jmin (h, 2 * d + 1));
    rest.removeFromBottom (1);
    const auto statusRow = rest.removeFromBottom (juce::jmin (9, rest.getHeight()));
    previewGraph = rest.toFloat();
    paintDynamicsGraph (g, rest, true);

    const auto& e = evaluation;
    const auto colour = VorelAudioProcessorEditor::getSlotColour (editor.state().selectedSlot);
    auto rows = block.toFloat();
    const float W = rows.getWidth();
    const auto row1 = rows.removeFromTop (juce::jmin ((float) d, rows.getHeight()));
    const auto row2 = rows.removeFromTop (juce::jmin ((float) d, rows.getHeight()));
    controls[curveControl] = insetCell (row1.withWidth (W / 2.0f));
    controls[resetControl] = insetCell (row1.withTrimmedLeft (W / 2.0f));
    controls[amountControl] = insetCell (row2.withWidth (W / 2.0f));
    controls[tightnessControl] = insetCell (row2.withTrimmedLeft (W / 2.0f));
    const bool usable = e.complete && ! e.blocked;
    for (const int c : { (int) curveControl, (int) resetControl, (int) amountControl, (int) tightnessControl })
    {
        const bool slider = c == amountControl || c == tightnessControl;
        paintControl (g, c, usable, usable && ! slider ? 0.25f : 0.08f, colour, slider ? 9.0f : 10.0f, ! slider);
    }

    // The status row: quiet while the model is applied and sound.
    if (e.complete && ! e.blocked && ! e.overlap && ! e.clipping && ! e.changed && ! e.editPending)
        return;
    // A block takes precedence over the rest. The notice about the moving target appears only when
    // there is no overlap or clipping, so it cannot hide a red warning.
    juce::String text;
    if (e.blocked)
        text = "FINISH CURRENT HIT TO EDIT";
    else
    {
        const auto& punch = editor.punchTuner().punchStatus();
        if (e.editPending && ! e.overlap && ! e.clipping && punch.editable && punch.editTargetOutside)
            text = "TARGET WILL MOVE TO SUGGESTED ON APPLY";
        else
            text = e.statusText;
    }
    g.setColour (e.overlap || e.clipping ? conflictRed : colour.withAlpha (178.0f / 255.0f));
    g.setFont (juce::Font (8.5f));
    g.drawText (text, statusRow, juce::Justification::centred, true);
}

//==============================================================================
juce::String DynamicsEditorPanel::getPreviewHelpAt (juce::Point<float> p) const
{
    if (! inside (previewArea.toFloat(), p))
        return {};
    if (inside (controls[curveControl], p))
        return "Choose the velocity curve shape.";
    if (inside (controls[amountControl], p))
        return "Blend velocity layers toward the curve.";
    if (inside (controls[tightnessControl], p))
        return "Reduce level differences between round robins.";
    if (inside (controls[resetControl], p))
        return "Reset applied Dynamics gains and controls using the existing Reset action.";
    return "Dynamics preview for the Punch tuner. Use the DYNAMICS tab for detailed editing.";
}

// Looks at the controls first, then the handles, and falls back to a general text, so a control
// wins where the two overlap. Outside the panel the text is empty.
juce::String DynamicsEditorPanel::getPanelHelpAt (juce::Point<float> p) const
{
    if (! inside (panelArea.toFloat(), p))
        return {};
    const auto& e = evaluation;
    for (int c = 0; c < 7; ++c)
    {
        if (! inside (controls[(size_t) c], p))
            continue;
        // The lock replaces the help of the controls only; handles and graph keep their usual
        // text.
        if (isLockedNow())
            return "Pause recording before changing Dynamics.";
        switch (c)
        {
            case curveControl: return "Choose the shape of the velocity-level curve: Linear, Log or Exp.";
            case previewControl:
                return e.clipping ? "Lower the proposed level or slot gain to remove clipping before previewing."
                                  : "Hear proposed level changes, including overlapping layers. Unfilled means current playback. Clipping blocks preview.";
            case amountControl: return "Move velocity-layer levels toward the target curve. At 0%, their original centres stay unchanged.";
            case tightnessControl:
                return e.settings.adaptiveRr ? "Reduce level differences between takes in each column. Wide spreads shrink faster; 100% aligns all takes."
                                             : "Reduce round-robin level differences evenly. At 100%, every take reaches its column centre.";
            case applyControl:
                if (e.overlap || e.clipping)
                    return "Resolve the red level warning below the graph to enable Apply.";
                return e.changed ? "Apply the proposed gains to this range across slots. Resolve the red warning first if APPLY is unavailable."
                                 : "Apply becomes available when the proposed gains differ from the current gains.";
            case cancelControl:
                return e.editPending || e.undoAvailable
                           ? "Cancel pending Dynamics changes, or undo the last applied gain and settings when no preview is pending."
                           : "There is no applied Dynamics gain change to undo yet.";
            default: return "Remove applied Dynamics gains and restore default Dynamics controls. Source audio stays unchanged.";
        }
    }
    if (inside (handles[0], p))
        return "Drag to set the target level of the quietest velocity layer.";
    if (inside (handles[1], p))
        return "Drag to set the target level of the loudest velocity layer.";
    return "Points show layer levels; whiskers show round-robin spread. Red marks overlapping layers or another level warning.";
}

//==============================================================================
bool DynamicsEditorPanel::startHandleOrSliderDrag (juce::Point<float> p, const DynamicsEvaluation& e, bool compactControls)
{
    // Handles are tested before sliders, and the low one wins if both cover the pointer. The press
    // only sets the mode, so the level does not jump until the pointer moves.
    if (inside (handles[0], p) || inside (handles[1], p))
    {
        dragMode = inside (handles[0], p) ? lowHandleDrag : highHandleDrag;
        return true;
    }
    juce::ignoreUnused (e, compactControls);
    for (const int c : { (int) amountControl, (int) tightnessControl })
        if (inside (controls[(size_t) c], p))
        {
            // A slider takes the pressed position at once. The mode has to be set first, because
            // handleDynamicsDrag returns without effect when there is none.
            dragMode = c == amountControl ? amountDrag : tightnessDrag;
            handleDynamicsDrag (p);
            return true;
        }
    return false;
}

bool DynamicsEditorPanel::mouseDown (juce::Point<float> p, const juce::MouseEvent&)
{
    auto& session = editor.getSession();
    const auto panel = editor.getLayout().infoPanel;
    // A press near the expand corner, with a margin of 4 units, is refused so that it does not
    // also act on the panel.
    if (! panel.toFloat().contains (p) || editor.cellPanel().expandCorner().expanded (4).toFloat().contains (p))
        return false;
    // Decisions use a fresh evaluation, since the cached one may be older than the session's
    // state. A press that starts a drag ends the condition below, so it cannot also trigger a
    // button.
    const auto e = session.getDynamicsEvaluation();
    if (e.complete && ! e.blocked && ! startHandleOrSliderDrag (p, e, false))
    {
        auto settings = e.settings;
        if (inside (controls[curveControl], p))
        {
            // Steps through LINEAR, EXP and LOG, with index 2 wrapping back to 0.
            settings.curve = (settings.curve + 1) % 3;
            session.setDynamicsSettings (settings);
        }
        else if (inside (controls[previewControl], p))
        {
            // Preview can always be switched off, but clipping prevents switching it on.
            if (session.isDynamicsPreview())
                session.setDynamicsPreview (false);
            else if (! e.clipping)
                session.setDynamicsPreview (true);
        }
        else if (inside (controls[applyControl], p))
            session.applyDynamics();
        else if (inside (controls[cancelControl], p))
        {
            // A pending edit is discarded first; only without one does the button undo the last
            // applied change.
            if (e.editPending)
                session.cancelDynamicsEdit();
            else
                session.undoDynamics();
        }
        else if (inside (controls[resetControl], p))
            session.resetDynamics();
    }
    // Runs for blocked presses too, and the press counts as handled anywhere in the panel.
    snapshotDynamics();
    editor.repaint();
    return true;
}

// The preview's counterpart of mouseDown, offering only the curve, the sliders and RESET. Applying
// goes through applyFromTuner.
bool DynamicsEditorPanel::handleCompactMouseDown (juce::Point<float> p)
{
    if (! inside (previewArea.toFloat(), p))
        return false;
    auto& session = editor.getSession();
    const auto e = session.getDynamicsEvaluation();
    if (e.complete && ! e.blocked && ! startHandleOrSliderDrag (p, e, true))
    {
        if (inside (controls[curveControl], p))
        {
            auto settings = e.settings;
            settings.curve = (settings.curve + 1) % 3;
            session.setDynamicsSettings (settings);
        }
        else if (inside (controls[resetControl], p))
            session.resetDynamics();
    }
    snapshotDynamics();
    // The compact graph draws the punch window from the tuner's status, so that status has to be
    // renewed before the repaint.
    editor.punchTuner().refreshStatus();
    repaintPanel();
    return true;
}

void DynamicsEditorPanel::applyFromTuner()
{
    editor.getSession().applyDynamics();
    snapshotDynamics();
    editor.punchTuner().refreshStatus();
    repaintPanel();
}

// Turns the pointer position into a setting according to the running drag and sends it to the
// session on each move. Handles use the y position and sliders the x position.
void DynamicsEditorPanel::handleDynamicsDrag (juce::Point<float> p)
{
    if (dragMode == noDrag)
        return;
    auto& session = editor.getSession();
    const auto e = session.getDynamicsEvaluation();
    // The drag mode is kept when editing is blocked, so the same drag can continue once the block
    // ends.
    if (! e.complete || e.blocked)
        return;
    auto settings = e.settings;
    if (dragMode == lowHandleDrag || dragMode == highHandleDrag)
    {
        const float value = axes.yToLevel (p.y);
        // The two ends stay at least 0.1 dB apart and never cross: with high at -6, dragging low
        // up to -3 stores -6.1. The other end is not pushed along.
        if (dragMode == lowHandleDrag)
            settings.low = juce::jmin (settings.high - 0.1f, value);
        else
            settings.high = juce::jmax (settings.low + 0.1f, value);
    }
    else
    {
        const auto control = controls[(size_t) (dragMode == amountDrag ? amountControl : tightnessControl)];
        // The value is the pointer's position across the control, clamped at both ends. For a
        // control at x 10 and 80 wide, a pointer at 30 gives 0.25.
        const float value = juce::jlimit (0.0f, 1.0f, (p.x - control.getX()) / juce::jmax (1.0f, control.getWidth()));
        if (dragMode == amountDrag)
            settings.amount = value;
        else
        {
            settings.tightness = value;
            // Moving this slider also switches to the adaptive reduction, so its caption changes
            // from RR LINEAR to RR ADAPT.
            settings.adaptiveRr = true;
        }
    }
    session.setDynamicsSettings (settings);
    snapshotDynamics();
    repaintPanel();
}

// A running drag keeps receiving moves outside the panel, because only the mode is checked here.
bool DynamicsEditorPanel::mouseDrag (juce::Point<float> p, const juce::MouseEvent&)
{
    if (dragMode == noDrag)
        return false;
    handleDynamicsDrag (p);
    return true;
}

bool DynamicsEditorPanel::mouseUp (juce::Point<float>, const juce::MouseEvent&)
{
    // Ending the drag releases the held axes, so the next paint fits the scale and the round-robin
    // range to the new levels.
    dragMode = noDrag;
    return false;
}
} // namespace vorel::ui
