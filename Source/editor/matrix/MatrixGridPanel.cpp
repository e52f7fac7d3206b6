/*
 * Draws the matrix of recorded cells and turns presses and drags on it into cell playback. Session
 * state is copied in one go into a view, and painting and hit testing work from that copy together
 * with the editor's live state, so the copy must be refreshed before a session change shows.
 * Drawing and pointer lookup share the same cell geometry and therefore agree on where a cell
 * lies. Cells at rest are copied from cached pictures, while animated ones are painted directly.
 * The retake range, selection, take numbers and recording markers then go on top, in that order.
 */
#include "editor/matrix/MatrixGridPanel.h"

#include "editor/EditorServices.h"
#include "editor/MeterStyle.h"
#include "editor/VorelAudioProcessorEditor.h"
#include "editor/matrix/CellAudition.h"
#include "editor/matrix/CellPanel.h"
#include "editor/matrix/RecordRangePanel.h"
#include "session/Session.h"

#include <cmath>

namespace vorel::ui
{
namespace
{
constexpr juce::uint32 markerColour = 0xffff4949;
constexpr juce::uint32 reviewRangeColour = 0xffe8bb70;

juce::Colour mix (juce::Colour a, juce::Colour b, float t) { return a.interpolatedWith (b, t); }

// (round x + inset, round y + inset, round w - 2 inset, round h - 2 inset); a side under 1 becomes 0.
juce::Rectangle<int> roundedInset (juce::Rectangle<float> r, int inset)
{
    auto side = [] (int v) { return v < 1 ? 0 : v; };
    return { juce::roundToInt (r.getX()) + inset, juce::roundToInt (r.getY()) + inset,
             side (juce::roundToInt (r.getWidth()) - 2 * inset), side (juce::roundToInt (r.getHeight()) - 2 * inset) };
}

// The origin moves by d even when the size is already down to zero, so a rectangle smaller than
// twice d becomes empty instead of turning negative.
juce::Rectangle<float> insetNonNegative (juce::Rectangle<float> r, float d)
{
    return { r.getX() + d, r.getY() + d, juce::jmax (0.0f, r.getWidth() - 2.0f * d), juce::jmax (0.0f, r.getHeight() - 2.0f * d) };
}

void dropShadow (juce::Graphics& g, juce::Colour colour, int radius, juce::Rectangle<float> r)
{
    if (r.isEmpty() || colour.getAlpha() == 0)
        return;
    juce::DropShadow (colour, radius, {}).drawForRectangle (g, r.getSmallestIntegerContainer());
}

juce::String markerText (bool pause, const char* literal)
{
    // The symbol is built from its code point because a plain char literal is read as ASCII by
    // juce::String. The literal brings its own leading space.
    return juce::String::charToString ((juce::juce_wchar) (pause ? 0x2161 : 0x25cf)) + literal;
}
} // namespace

//==============================================================================
MatrixView MatrixView::take (Session& session)
{
    // Gathers what the grid needs from the session. The two auto trim fields are not set here;
    // refreshView fills them in afterwards.
    MatrixView v;
    v.matrix = session.getMatrixSnapshot();
    v.columns = session.getColumnCount();
    v.rows = session.getRowCount();
    for (int slot = 0; slot < kNumSlots; ++slot)
    {
        const auto i = (size_t) slot;
        v.slots[i] = session.getSlotStatus (slot);
        v.polarityInverted[i] = session.isSlotPolarityInverted (slot);
        v.anySource = v.anySource || v.slots[i].hasSource;
    }
    if (v.matrix != nullptr)
    {
        // A slot counts as having audio as soon as one cell holds at least one channel for it.
        for (const auto& cell : v.matrix->cells)
            for (int slot = 0; slot < kNumSlots; ++slot)
                v.slotHasAudio[(size_t) slot] = v.slotHasAudio[(size_t) slot] || cell.slotChannelCounts[(size_t) slot] > 0;
        v.hasRecordedAudio = ! v.matrix->cells.empty() || v.matrix->countFilledPositions() > 0;
    }
    v.sourceMode = session.getSourceMode();
    v.recordRange = session.getRecordRange();
    v.armed = session.isCaptureArmed();
    v.matrixComplete = session.hasCompleteMatrix();
    v.reviewing = session.isReviewing();
    v.stopped = session.stopped();
    v.retakeStart = session.retakeStart();
    v.retakeEnd = session.retakeEnd();
    v.retakeNext = session.retakeNext();
    // The level history is copied only while armed, which is when the level ring is drawn;
    // otherwise the view keeps an empty default.
    if (v.armed)
        v.levelHistory = session.getLevelHistory();

    // Without a pending dynamics edit these fields keep their defaults. The names change on the
    // way: complete becomes dynamicsValid, blocked becomes dynamicsLocked and overlapsNeighbour
    // becomes outOfWindow.
    if (session.isDynamicsEditPending())
    {
        const auto e = session.getDynamicsEvaluation();
        v.dynamicsValid = e.complete;
        v.dynamicsLocked = e.blocked;
        v.dynamicsChanged = e.changed;
        v.proposedGainDb = e.gains;
        v.outOfWindow = e.overlapsNeighbour;
    }
    return v;
}

const CellRecord* MatrixView::cellAt (int column, int row) const noexcept
{
    // Checks against the current column and row counts, so callers may pass unchecked coordinates
    // such as -1 and get a null pointer. A missing snapshot gives the same result.
    if (matrix == nullptr || column < 0 || column >= columns || row < 0 || row >= rows)
        return nullptr;
    return matrix->cellAtPosition (matrixPosition (column, row));
}

bool MatrixView::cellHasSlot (const CellRecord* cell, int slot) const noexcept
{
    return cell != nullptr && slot >= 0 && slot < kNumSlots && cell->slotChannelCounts[(size_t) slot] > 0;
}

float MatrixView::cellSlotPeak (const CellRecord& cell, int slot) const noexcept
{
    const auto s = (size_t) juce::jlimit (0, kNumSlots - 1, slot);
    // The stored peak times the cell's dynamics gain and the slot's output gain. The floor of
    // -1000 dB replaces JUCE's default of -100 dB, below which a gain would become exactly zero. A
    // peak of 0.5 at +6 dB and -6 dB stays 0.5.
    return juce::Decibels::decibelsToGain (cell.dynamicsGainDb, -1000.0f) * juce::Decibels::decibelsToGain (slots[s].outputGainDb, -1000.0f)
           * cell.slotPeaks[s];
}

int MatrixView::filledCount() const noexcept
{
    int n = 0;
    for (int c = 0; c < columns; ++c)
        for (int r = 0; r < rows; ++r)
            n += cellAt (c, r) != nullptr ? 1 : 0;
    return n;
}

bool MatrixView::isFullRecordRange() const noexcept
{
    // The end values are exclusive, so a full range ends at the column and row counts. An end
    // beyond them, as after the matrix has shrunk, also counts as full.
    return recordRange.velocityStart == 0 && recordRange.roundRobinStart == 0 && recordRange.velocityEnd >= columns
           && recordRange.roundRobinEnd >= rows;
}

//==============================================================================
float MatrixGeometry::gap (float gridWidth) noexcept
{
    // The gap is 4 units at a grid width of 532 and scales with it, but stays at 1 or more: a
    // width of 266 gives 2, a width of 100 gives 1.
    return juce::jmax (1.0f, gridWidth / 532.0f * 4.0f);
}

juce::Rectangle<float> MatrixGeometry::cellBounds (juce::Rectangle<int> grid, int columns, int rows, int column, int row) noexcept
{
    // The gaps are subtracted first and the rest is shared equally, without rounding. A width of
    // 532 with 4 columns leaves (532 - 12) / 4 = 130 per cell, and column 2 starts at 268. The
    // vertical gap also comes from the width, so both directions match. Fewer than two columns or
    // rows take the full side, which also keeps a count of zero out of the division.
    const float w = (float) grid.getWidth(), h = (float) grid.getHeight();
    const float g = gap (w);
    const float cw = columns < 2 ? w : (w - (float) (columns - 1) * g) / (float) columns;
    const float ch = rows < 2 ? h : (h - (float) (rows - 1) * g) / (float) rows;
    return { (float) grid.getX() + (cw + g) * (float) column, (float) grid.getY() + (ch + g) * (float) row, cw, ch };
}

bool MatrixGeometry::findCellAt (juce::Rectangle<int> grid, int columns, int rows, juce::Point<float> p, int& column, int& row) noexcept
{
    // Both outputs are reset first, so a miss leaves -1 in them rather than an earlier result.
    column = row = -1;
    if (grid.isEmpty())
        return false;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
        {
            const auto b = cellBounds (grid, columns, rows, c, r);
            // The left and top edges belong to the cell, the right and bottom edges do not. A
            // point in a gap hits no cell.
            if (p.x >= b.getX() && p.y >= b.getY() && p.x < b.getRight() && p.y < b.getBottom())
            {
                column = c;
                row = r;
                return true;
            }
        }
    return false;
}

//==============================================================================
MatrixGridPanel::MatrixGridPanel (VorelAudioProcessorEditor& owner) : EditorPanel (owner) {}

void MatrixGridPanel::refreshView()
{
    // This assignment replaces the whole view, so the auto trim fields have to be set after it.
    current = MatrixView::take (editor.getSession());
    auto& cells = editor.cellPanel();
    current.autoTrimAvailable = cells.isAutoTrimAvailable();
    current.autoTrimUndoable = current.autoTrimAvailable && cells.canUndoAutoTrim();
}

juce::Rectangle<float> MatrixGridPanel::getCellBounds (int column, int row) const
{
    return MatrixGeometry::cellBounds (editor.getLayout().grid, current.columns, current.rows, column, row);
}

bool MatrixGridPanel::findCellAt (juce::Point<float> p, int& column, int& row) const
{
    return MatrixGeometry::findCellAt (editor.getLayout().grid, current.columns, current.rows, p, column, row);
}

juce::Colour MatrixGridPanel::cellBaseColour (int slot, float gainDb, float t)
{
    const auto s = VorelAudioProcessorEditor::getSlotColour (slot);
    // Goes from a lighter to a darker shade of the slot's colour as t runs from 0 to 1. A negative
    // gain then darkens it further, up to 62% black at -68 dB: -34 dB adds 31%. A gain above 0 dB
    // changes nothing.
    const auto a = mix (s, juce::Colours::white, 0.34f), b = mix (s, juce::Colours::black, 0.18f);
    auto base = mix (a, b, t);
    if (gainDb < 0.0f)
        base = mix (base, juce::Colours::black, 0.62f * juce::jlimit (0.0f, 1.0f, gainDb / -68.0f));
    return base;
}

juce::String MatrixGridPanel::formatCellLevel (float level)
{
    // Levels of a millionth or less skip the logarithm, which has no finite value at zero, and
    // show as -60 dB. The text is limited to -60 to +12 dB; 0.5 gives about -6.
    const float db = level > 0.000001f ? 20.0f * std::log10 (level) : -60.0f;
    return formatMeterDb (juce::jlimit (-60.0f, 12.0f, db));
}

float MatrixGridPanel::sweepWeight (int i, double elapsedMs)
{
    // Staggers the slot change across the cells: position i starts after i / 143 * 280 ms and
    // takes 150 ms, eased at both ends. Position 0 is half done at 75 ms, while position 143
    // starts at 280 ms and ends at 430 ms, the same figure paint uses for a finished sweep.
    const float u = juce::jlimit (0.0f, 1.0f, (float) ((elapsedMs - (double) i / 143.0 * 280.0) / 150.0));
    return u * u * (3.0f - 2.0f * u);
}

juce::Path MatrixGridPanel::waveformRingPath (juce::Rectangle<float> r, const std::array<float, kOverviewPoints>& minimum,
                                              const std::array<float, kOverviewPoints>& maximum, int columns, int rows)
{
    // Bends the cell's waveform into a closed ring, maxima on the outer edge and minima on the
    // inner one. Returns an empty path for a cell too small to show it or for a practically silent
    // waveform, which callers check for.
    juce::Path path;
    const float m = juce::jmin (juce::jmax (0.0f, r.getWidth() - 2.0f), juce::jmax (0.0f, r.getHeight() - 2.0f));
    if (m < 16.0f)
        return path;
    float largest = 0.0f;
    for (int i = 0; i < kOverviewPoints; ++i)
        largest = juce::jmax (largest, std::abs (minimum[(size_t) i]), std::abs (maximum[(size_t) i]));
    if (largest <= 0.0001f)
        return path;

    const int n = ringPointCount (m, columns, rows);
    const float cx = r.getX() + 1.0f + (r.getWidth() - 2.0f) / 2.0f, cy = r.getY() + 1.0f + (r.getHeight() - 2.0f) / 2.0f;
    const float base = 0.33f * m, amplitude = 0.17f * m;
    std::vector<float> low ((size_t) n), high ((size_t) n);
    for (int k = 0; k < n; ++k)
    {
        // Spreads the overview points over n angles. The 64-bit product cannot overflow, and the
        // lower bound of one point keeps a bucket from being empty when there are more angles than
        // points.
        const int a = (int) ((int64_t) kOverviewPoints * k / n);
        const int b = juce::jmin (kOverviewPoints, juce::jmax (a + 1, (int) ((int64_t) kOverviewPoints * (k + 1) / n)));
        // Starting from zero makes lo at most 0 and hi at least 0, so the inner edge cannot cross
        // the outer one.
        float lo = 0.0f, hi = 0.0f;
        for (int j = a; j < b; ++j)
        {
            lo = juce::jmin (lo, minimum[(size_t) j]);
            hi = juce::jmax (hi, maximum[(size_t) j]);
        }
        low[(size_t) k] = lo;
        high[(size_t) k] = hi;
    }
    auto point = [&] (int k, float v)
    {
        // The power of 0.55 lifts quiet parts: 0.1 is drawn as 0.28 of the amplitude. The sign is
        // put back afterwards because only the magnitude is raised to it. With m = 100 the radius
        // lies between 16 and 50, so the loudest peak just touches the inset edge.
        const float radius = juce::jmax (1.0f, base + (v > 0.0f ? 1.0f : (v < 0.0f ? -1.0f : 0.0f)) * std::pow (juce::jmin (std::abs (v), 1.0f), 0.55f) * amplitude);
        // The modulo joins the last point to the first, and the quarter turn back puts the start
        // at the top.
        const double angle = (double) (k % n) * juce::MathConstants<double>::twoPi / n - juce::MathConstants<double>::halfPi;
        return juce::Point<float> (cx + radius * (float) std::cos (angle), cy + radius * (float) std::sin (angle));
    };
    path.preallocateSpace (6 * (n + 1) * 2 + 8);
    path.startNewSubPath (point (0, high[0]));
    // The outer edge runs forward and the inner edge backward in one outline. Their opposite
    // directions cancel in the middle, so filling leaves the centre open. Both loops include n,
    // which closes the full turn.
    for (int k = 1; k <= n; ++k)
        path.lineTo (point (k, high[(size_t) (k % n)]));
    for (int k = n; k >= 0; --k)
        path.lineTo (point (k, low[(size_t) (k % n)]));
    path.closeSubPath();
    return path;
}

int MatrixGridPanel::ringPointCount (float m, int columns, int rows)
{
    // Larger cells and smaller matrices get more points. With 144 cells and m = 40 that is 80;
    // with 36 cells and m = 90 the root doubles it to 360. The count stays between 36 and 512, and
    // an empty matrix is treated as one cell.
    return juce::jlimit (36, 512, juce::roundToInt (std::sqrt (144.0 / juce::jmax (1, columns * rows)) * 2.0 * m));
}

juce::Path MatrixGridPanel::stateMarkerBrackets (juce::Rectangle<float> r)
{
    const float d = juce::jmin (r.getWidth(), r.getHeight());
    // For a short side of 100 the inset is 6.5 and the arms are 18 long. drawCellStateMarker uses
    // the same inset formula to place its text, so keep the two equal.
    const float inset = juce::jmax (3.0f, 0.065f * d), length = juce::jmax (4.0f, 0.18f * d);
    const auto b = r.reduced (inset);
    juce::Path p;
    const float x0 = b.getX(), y0 = b.getY(), x1 = b.getRight(), y1 = b.getBottom();
    p.startNewSubPath (x0, y0 + length); p.lineTo (x0, y0); p.lineTo (x0 + length, y0);
    p.startNewSubPath (x1 - length, y0); p.lineTo (x1, y0); p.lineTo (x1, y0 + length);
    p.startNewSubPath (x1, y1 - length); p.lineTo (x1, y1); p.lineTo (x1 - length, y1);
    p.startNewSubPath (x0 + length, y1); p.lineTo (x0, y1); p.lineTo (x0, y1 - length);
    return p;
}

//==============================================================================
struct MatrixGridPanel::CellPaint
{
    int column = 0, row = 0, position = 0;
    juce::Rectangle<float> bounds;
    const CellRecord* cell = nullptr;
    // The two slots are equal unless a sweep is running.
    int previousSlot = 0, selectedSlot = 0;
    // e is this cell's progress from the previous slot to the selected one, with 1 meaning done;
    // layer is the column's place from first (0) to last (1).
    float e = 1.0f, layer = 0.0f;
    bool sweeping = false;
    float overlay = 0.0f; // F, the dynamics overlay's smoothed fade
    bool overlayActive = false;
};

void MatrixGridPanel::advanceDynamicsOverlay (double now, bool active)
{
    // The projected texts belong to one slot, so a slot change drops them and starts the fade
    // again from zero.
    if (editor.state().selectedSlot != dynamicsOverlaySlot)
    {
        dynamicsOverlaySlot = editor.state().selectedSlot;
        dynamicsOverlayFade = 0.0f;
        dynamicsOverlayRising = false;
        for (auto& text : projectedLevelTexts)
            text.clear();
    }
    // The frame in which the overlay switches on or off does not move the fade, as the time since
    // the last paint may be long and would make it jump. After that a full fade takes 200 ms: a
    // frame 50 ms later moves it by 0.25.
    if (active == dynamicsOverlayRising && dynamicsOverlayLastPaintMs > 0.0)
    {
        const float step = (float) ((now - dynamicsOverlayLastPaintMs) / 200.0);
        dynamicsOverlayFade = juce::jlimit (0.0f, 1.0f, dynamicsOverlayFade + (active ? step : -step));
    }
    dynamicsOverlayRising = active;
    dynamicsOverlayLastPaintMs = now;
}

void MatrixGridPanel::paintCell (juce::Graphics& g, const CellPaint& p)
{
    // Paints one cell as a blend of the previous and the selected slot, weighted by e. It also
    // serves to fill the cached picture, so whatever it reads at rest must be part of CellKey or
    // of the content hash; otherwise a change would leave an old picture on screen.
    const auto& v = current;
    const auto& prev = v.slots[(size_t) p.previousSlot];
    const auto& sel = v.slots[(size_t) p.selectedSlot];
    const float e = p.e;
    // Until something is recorded the slot gains do not darken the cells.
    const float prevGain = v.hasRecordedAudio ? prev.outputGainDb : 0.0f, selGain = v.hasRecordedAudio ? sel.outputGainDb : 0.0f;
    const auto prevBase = cellBaseColour (p.previousSlot, prevGain, p.layer), selBase = cellBaseColour (p.selectedSlot, selGain, p.layer);
    const auto base = mix (prevBase, selBase, e);
    const bool prevHas = v.cellHasSlot (p.cell, p.previousSlot), selHas = v.cellHasSlot (p.cell, p.selectedSlot);
    // Runs from 0 to 1 with the blend, so a cell that has audio in just one of the two slots fades
    // in or out: audio in the previous slot alone gives 0.75 at e = 0.25.
    const float filled = (prevHas ? 1.0f : 0.0f) * (1.0f - e) + (selHas ? 1.0f : 0.0f) * e;
    const float gainShade = juce::jlimit (0.0f, 1.0f, (prevGain * (1.0f - e) + selGain * e) / -68.0f);
    const float prevActivity = prev.active ? 1.0f : 0.2f, selActivity = sel.active ? 1.0f : 0.2f;
    const float activity = prevActivity * (1.0f - e) + selActivity * e;
    const auto r = p.bounds;

    // The share of black is 0.83 for an empty cell and 0.74 for a filled one at 0 dB; strong
    // attenuation adds up to 0.1.
    const auto fill = mix (base, juce::Colours::black, juce::jlimit (0.18f, 0.92f, 0.83f - 0.09f * filled + 0.1f * gainShade))
                          .withAlpha (alphaByte (activity));
    g.setColour (fill);
    g.fillRect (r);

    auto ring = [&] (int slot, juce::Colour colour, float alpha)
    {
        // cellHasSlot also rejects a null cell, which is why p.cell can be dereferenced below.
        if (alpha <= 0.001f || ! v.cellHasSlot (p.cell, slot))
            return;
        const auto s = (size_t) slot;
        const auto path = waveformRingPath (r, p.cell->slotWaveformMinimum[s], p.cell->slotWaveformMaximum[s], v.columns, v.rows);
        if (path.isEmpty())
            return;
        const float m = juce::jmin (r.getWidth() - 2.0f, r.getHeight() - 2.0f);
        g.setColour (mix (colour, juce::Colours::white, 0.3f).withAlpha (alphaByte (0.42f * alpha)));
        g.fillPath (path);
        g.setColour (mix (colour, juce::Colours::white, 0.5f).withAlpha (alphaByte (0.42f * alpha)));
        g.strokePath (path, juce::PathStrokeType (juce::jlimit (0.45f, 1.25f, 0.008f * m)));
    };
    if (p.sweeping && e < 0.999f)
        ring (p.previousSlot, prevBase, (1.0f - e) * prevActivity);
    if (e > 0.001f)
        ring (p.selectedSlot, selBase, e * selActivity);

    g.setColour (base.withAlpha (alphaByte (juce::jlimit (0.3f, 1.0f, 0.74f + 0.18f * filled - 0.16f * gainShade) * activity)));
    g.drawRect (r, 1.0f);

    if (filled > 0.001f)
    {
        const float f = editor.state().cellFlash[(size_t) p.position];
        if (f > 0.001f)
        {
            const auto h = mix (fill, juce::Colours::white, 0.35f);
            const auto inner = insetNonNegative (r, 1.0f);
            dropShadow (g, h.withAlpha (alphaByte (0.8f * f * activity)), 4, inner);
            g.setColour (h.withAlpha (alphaByte (0.35f * f * activity)));
            g.fillRect (inner);
            g.setColour (h.withAlpha (alphaByte (0.92f * f * activity)));
            g.drawRect (insetNonNegative (r, 0.5f), 1.4f);
        }

        const bool dynamicsFlags = v.dynamicsValid && ! v.dynamicsLocked;
        auto& projected = projectedLevelTexts[(size_t) p.position];
        if (selHas && p.overlayActive)
        {
            // The cell's peak already contains its current dynamics gain, so only the difference
            // is applied. Going from -2 dB to a proposed -6 dB is -4 dB, a factor of 0.63. A
            // difference of -100 dB or less shows as silence.
            const float proposed = v.proposedGainDb[(size_t) p.position];
            const float difference = proposed - p.cell->dynamicsGainDb;
            const float level = difference <= -100.0f ? 0.0f : v.cellSlotPeak (*p.cell, p.selectedSlot) * std::pow (10.0f, 0.05f * difference);
            projected = formatCellLevel (level);
        }
        // The projected text is refreshed only while the overlay is active but kept afterwards, so
        // it can still be drawn while it fades out.
        const bool overlayLines = p.overlay > 0.0f && selHas && projected.isNotEmpty();
        const bool outOfWindow = dynamicsFlags && v.outOfWindow[(size_t) p.position];
        const auto textArea = roundedInset (r, 3);
        g.setFont (juce::Font (11.0f, juce::Font::bold));
        auto levelColour = [&] (juce::Colour slotBase, float alpha, float peak)
        {
            // A peak above full scale is red in either case. Being out of the window turns the
            // level red only when the second line is absent, since that line then carries the
            // warning colour itself.
            const bool red = peak > 1.0f || (outOfWindow && ! overlayLines);
            return (red ? juce::Colour (0xffff4f4f) : mix (slotBase, juce::Colours::white, 0.5f)).withAlpha (alphaByte (alpha));
        };
        if (prevHas && e < 0.999f)
        {
            const float peak = v.cellSlotPeak (*p.cell, p.previousSlot);
            g.setColour (levelColour (prevBase, 0.86f * activity * (1.0f - e), peak));
            g.drawFittedText (formatCellLevel (peak), textArea, juce::Justification::centred, 1, 0.64f);
        }
        if (selHas && e > 0.001f)
        {
            const float peak = v.cellSlotPeak (*p.cell, p.selectedSlot);
            const auto colour = levelColour (selBase, 0.86f * activity * e, peak);
            if (! overlayLines)
            {
                g.setColour (colour);
                g.drawFittedText (formatCellLevel (peak), textArea, juce::Justification::centred, 1, 0.64f);
            }
            else
            {
                const float F = p.overlay;
                const float h1 = juce::jmin (0.32f * r.getHeight(), 11.0f), h2 = 0.78f * h1;
                // Dividing by the scale factor keeps the distance between the lines at 3 units
                // after scaling.
                const float gap = 3.0f / editor.getScaleFactor();
                const auto centre = r.getCentre();
                const float blockTop = centre.y - (gap + h1 + h2) / 2.0f;
                // At F = 0 the first line stands centred like the ordinary level text; at F = 1 it
                // has moved to the top of the two-line block. The second line rises the last 4
                // units into place meanwhile, so the change shows no jump.
                const float top1 = centre.y - h1 / 2.0f + (blockTop - (centre.y - h1 / 2.0f)) * F;
                const float top2 = blockTop + h1 + gap + (1.0f - F) * 4.0f;
                auto drawLine = [&] (const juce::String& text, juce::Font font, float top, float height)
                {
                    const float maxWidth = r.getWidth() - 6.0f;
                    const float width = font.getStringWidthFloat (text);
                    // Text too wide for the cell is squeezed horizontally. A cell narrower than
                    // the margin is skipped, because the scale would be zero or negative.
                    if (width > maxWidth && maxWidth > 0.0f)
                        font.setHorizontalScale (maxWidth / width);
                    g.setFont (font);
                    g.drawText (text, juce::Rectangle<float> (r.getX(), top, r.getWidth(), height), juce::Justification::centred, false);
                };
                g.setColour (colour);
                drawLine (formatCellLevel (peak), juce::Font (h1, juce::Font::bold), top1, h1);
                g.setColour (juce::Colour (outOfWindow ? 0xffff4949 : 0xffffb34f).withAlpha (alphaByte (F)));
                drawLine (projected, juce::Font (h2), top2, h2);
            }
        }
    }

    if (p.cell != nullptr && p.cell->punchRecorded && (prevHas || selHas))
    {
        juce::Path triangle;
        triangle.addTriangle (r.getX() + 1.0f, r.getY() + 1.0f, r.getX() + 8.0f, r.getY() + 1.0f, r.getX() + 1.0f, r.getY() + 8.0f);
        g.setColour (juce::Colour (0xff5e0202));
        g.fillPath (triangle);
    }
}

bool MatrixGridPanel::CellKey::operator== (const CellKey& o) const noexcept
{
    // The floats are compared exactly: a needless repaint costs little, a missed one leaves a
    // wrong picture.
    return content == o.content && scale == o.scale && bounds == o.bounds && slot == o.slot && gainDb == o.gainDb && layer == o.layer
           && active == o.active && recorded == o.recorded && redLevel == o.redLevel && columns == o.columns && rows == o.rows;
}

juce::uint64 MatrixGridPanel::cellContent (const CellRecord* cell, int position, int slot)
{
    // Hashes are kept per snapshot and slot, so an unchanged matrix is hashed once per cell rather
    // than at each paint. This relies on a snapshot's contents staying fixed after it has been
    // handed out.
    if (current.matrix != hashedSnapshot || slot != hashedSlot)
    {
        hashedSnapshot = current.matrix;
        hashedSlot = slot;
        contentHashed.fill (false);
    }
    const auto i = (size_t) position;
    if (contentHashed[i])
        return contentHashes[i];
    // FNV-1a over what the cell shows for the slot.
    juce::uint64 h = 1469598103934665603ull;
    auto add = [&h] (const void* data, size_t size)
    {
        auto* bytes = static_cast<const juce::uint8*> (data);
        for (size_t k = 0; k < size; ++k)
            h = (h ^ bytes[k]) * 1099511628211ull;
    };
    // Whether there is a cell goes into the hash first, so an empty position also gets a hash of
    // its own.
    const bool present = cell != nullptr;
    add (&present, sizeof (present));
    if (present)
    {
        const auto s = (size_t) slot;
        add (&cell->sourceOrder, sizeof (cell->sourceOrder));
        add (&cell->dynamicsGainDb, sizeof (cell->dynamicsGainDb));
        add (&cell->punchRecorded, sizeof (cell->punchRecorded));
        add (&cell->slotChannelCounts[s], sizeof (cell->slotChannelCounts[s]));
        add (&cell->slotPeaks[s], sizeof (cell->slotPeaks[s]));
        add (cell->slotWaveformMinimum[s].data(), sizeof (float) * kOverviewPoints);
        add (cell->slotWaveformMaximum[s].data(), sizeof (float) * kOverviewPoints);
    }
    contentHashed[i] = true;
    contentHashes[i] = h;
    return h;
}

void MatrixGridPanel::paintCachedCell (juce::Graphics& g, const CellPaint& p)
{
    const auto& v = current;
    const float scale = editor.getScaleFactor();
    const auto& status = v.slots[(size_t) p.selectedSlot];
    CellKey key;
    key.content = cellContent (p.cell, p.position, p.selectedSlot);
    key.scale = scale;
    key.bounds = p.bounds;
    key.slot = p.selectedSlot;
    key.gainDb = v.hasRecordedAudio ? status.outputGainDb : 0.0f;
    key.layer = p.layer;
    key.active = status.active;
    key.recorded = v.hasRecordedAudio;
    // The same condition that paintCell uses for the red level text; change both together.
    key.redLevel = v.dynamicsValid && ! v.dynamicsLocked && v.outOfWindow[(size_t) p.position];
    key.columns = v.columns;
    key.rows = v.rows;

    auto& cached = cellCache[(size_t) p.position];
    if (! cached.image.isValid() || ! (cached.key == key))
    {
        cached.key = key;
        // The picture covers whole device pixels: the scaled bounds are rounded outwards, so no
        // edge of the cell is cut off.
        cached.area = (p.bounds * scale).getSmallestIntegerContainer();
        // The image has no alpha channel and is cleared to black, so the translucent colours of an
        // inactive slot are blended with black here, before the copy.
        cached.image = juce::Image (juce::Image::RGB, juce::jmax (1, cached.area.getWidth()), juce::jmax (1, cached.area.getHeight()), true);
        juce::Graphics cg (cached.image);
        // Scales to device pixels and then moves the cell's corner to the image's origin, so
        // paintCell can go on using grid coordinates. The transform at the end undoes both steps.
        cg.addTransform (juce::AffineTransform::scale (scale).translated ((float) -cached.area.getX(), (float) -cached.area.getY()));
        paintCell (cg, p);
    }
    juce::Graphics::ScopedSaveState save (g);
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality); // a whole-pixel copy
    g.setOpacity (1.0f);                                                // images take the current colour's alpha
    g.drawImageTransformed (cached.image, juce::AffineTransform::scale (1.0f / scale)
                                              .translated ((float) cached.area.getX() / scale, (float) cached.area.getY() / scale));
}

void MatrixGridPanel::paintRecordingLevelRing (juce::Graphics& g, juce::Rectangle<float> cell, float pulse)
{
    g.setColour (juce::Colour (markerColour).withAlpha (alphaByte (0.055f + 0.035f * pulse)));
    g.fillRect (insetNonNegative (cell, 1.0f));

    const auto& history = current.levelHistory;
    const int slot = editor.state().selectedSlot;
    const int n = juce::jlimit (0, LevelHistory::size, history.count);
    // Levels measured for another slot are not shown, and fewer than two values make no shape. The
    // faint pulse over the cell has already been drawn by then.
    if (! history.hasData || history.slot != slot || n < 2)
        return;
    std::array<float, LevelHistory::size> values {};
    const int size = LevelHistory::size;
    // Finds the oldest value in the circular buffer. With the last value at index 4 and three
    // stored, it is index 2; adding the size keeps the index from going negative when the values
    // wrap. In a full buffer it is the entry after the last one.
    const int oldest = n > size - 1 ? (history.lastIndex + 1) % size : (history.lastIndex - n + 1 + size) % size;
    for (int k = 0; k < n; ++k)
        values[(size_t) k] = history.levels[(size_t) ((oldest + k) % size)];

    auto sorted = values;
    // Sorts just the n values in use; the zeros behind them would shift the percentile.
    std::sort (sorted.begin(), sorted.begin() + n);
    const float largest = sorted[(size_t) (n - 1)];
    // Scales to the 97th percentile, so a lone spike does not flatten the rest, but to no less
    // than 18% of the largest value. With 21 values the index is round (20 * 0.97) = 19, the
    // second largest. The small floor avoids dividing by zero in silence, and values above the
    // scale are clamped when drawn.
    const float scale = juce::jmax (0.000001f, juce::jmax (0.18f * largest, sorted[(size_t) juce::roundToInt ((float) (n - 1) * 0.97f)]));

    const float M = juce::jmin (cell.getWidth(), cell.getHeight());
    const float base = 0.245f * M, amplitude = 0.58f * 0.125f * M;
    const auto centre = cell.getCentre();
    auto at = [&] (int k, float radius)
    {
        // One value takes 1/192 of a turn, starting at the top, so the ring closes further as the
        // history grows.
        const double angle = (double) k * juce::MathConstants<double>::twoPi / 192.0 - juce::MathConstants<double>::halfPi;
        return juce::Point<float> (centre.x + radius * (float) std::cos (angle), centre.y + radius * (float) std::sin (angle));
    };
    auto offset = [&] (int k) { return amplitude * juce::jlimit (0.0f, 1.0f, values[(size_t) k] / scale); };

    juce::Path shape;
    // Runs out along the outer edge and back along the inner one, giving a band as thick on both
    // sides of the base circle as the level demands.
    shape.startNewSubPath (at (0, base + offset (0)));
    for (int k = 1; k < n; ++k)
        shape.lineTo (at (k, base + offset (k)));
    for (int k = n - 1; k >= 0; --k)
        shape.lineTo (at (k, base - offset (k)));
    shape.closeSubPath();
    const auto red = juce::Colour (markerColour);
    g.setColour (mix (red, juce::Colours::white, 0.42f).withAlpha ((juce::uint8) 0xa3));
    g.fillPath (shape);
    g.setColour (mix (red, juce::Colours::white, 0.65f).withAlpha ((juce::uint8) 0xd1));
    g.strokePath (shape, juce::PathStrokeType (juce::jlimit (0.55f, 1.35f, 0.009f * M)));

    // Marks the newest value, at the end of the outer edge.
    const auto dot = at (n - 1, base + offset (n - 1));
    g.setColour (juce::Colours::white.withAlpha (alphaByte (0.72f + 0.2f * pulse)));
    g.fillEllipse (dot.x - 1.25f, dot.y - 1.25f, 2.5f, 2.5f);
}

void MatrixGridPanel::drawCellStateMarker (juce::Graphics& g, juce::Rectangle<float> r, const juce::String& text, bool filled, float a)
{
    const auto colour = juce::Colour (markerColour);
    const float d = juce::jmin (r.getWidth(), r.getHeight());
    const float inset = juce::jmax (3.0f, 0.065f * d);
    const float t = juce::jlimit (1.1f, filled ? 1.85f : 1.55f, (filled ? 0.024f : 0.016f) * d);
    const auto brackets = stateMarkerBrackets (r);

    const float D = 2.0f * juce::jlimit (5.0f, 20.0f, 2.0f * a + 0.055f * d);
    // Builds a glow from eight strokes, widest and faintest first. They overlap, so the colour
    // gathers towards the line: the widest has 0.24 of the base strength, the narrowest 0.91.
    for (int n = 8; n >= 1; --n)
    {
        g.setColour (colour.withAlpha (alphaByte ((1.0f - (float) n * 0.125f * 0.76f) * (0.045f + 0.035f * a))));
        g.strokePath (brackets, juce::PathStrokeType (D * (float) n / 8.0f + t, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
    g.setColour ((filled ? mix (colour, juce::Colours::white, 0.16f * a) : colour).withAlpha (alphaByte (filled ? 0.98f : 0.88f)));
    g.strokePath (brackets, juce::PathStrokeType (t));
    if (filled)
    {
        g.setColour (colour.withAlpha (alphaByte (0.055f + 0.055f * a)));
        g.fillRect (insetNonNegative (r, 1.0f));
        g.setColour (colour.withAlpha (alphaByte (0.76f + 0.2f * a)));
        g.drawRect (insetNonNegative (r, 0.35f * t), t);
    }
    // The text is left out on cells too small for it and while a range handle is being dragged.
    if (r.getWidth() >= 72.0f && r.getHeight() >= 42.0f && editor.recordRange().draggedRangeHandle == 0)
    {
        const float height = juce::jlimit (11.0f, 14.0f, 0.13f * r.getHeight());
        const int in = juce::roundToInt (inset + 2.0f);
        const auto area = r.toNearestInt();
        g.setFont (juce::Font (height, juce::Font::bold));
        g.setColour (colour.withAlpha ((juce::uint8) 0xf5));
        g.drawFittedText (text, area.getX() + in, area.getY() + in, juce::jmax (0, area.getWidth() - 2 * in),
                          juce::jmin (juce::roundToInt (height + 5.0f), juce::jmax (0, area.getHeight() - in)), juce::Justification::centred, 1,
                          0.62f);
    }
}

void MatrixGridPanel::paint (juce::Graphics& g)
{
    const auto grid = editor.getLayout().grid;
    if (grid.getWidth() <= 0 || grid.getHeight() <= 0)
        return;
    const auto& v = current;
    const int C = v.columns, R = v.rows;

    // Without a source in some slot the grid shows plain empty cells and ends here, without
    // overlays, markers or selection.
    if (! v.anySource)
    {
        for (int r = 0; r < R; ++r)
            for (int c = 0; c < C; ++c)
            {
                const auto b = MatrixGeometry::cellBounds (grid, C, R, c, r);
                g.setColour (juce::Colour (0xff08090b));
                g.fillRect (b);
                g.setColour (juce::Colour (0x6b2b2d31));
                g.drawRect (b, 1.0f);
            }
        return;
    }

    const auto& s = editor.state();
    const double now = nowMs();
    // Clamped because both are used as array indices for the slots.
    const int selected = juce::jlimit (0, kNumSlots - 1, s.selectedSlot);
    const int previous = juce::jlimit (0, kNumSlots - 1, s.previousSlot);
    const bool sweeping = s.slotSwitchProgress < 1.0f && previous != selected;
    // At rest the elapsed time is set to the length of a complete sweep.
    const double elapsed = sweeping ? now - s.slotSwitchStartMs : 430.0;

    const bool overlayActive = v.dynamicsValid && ! v.dynamicsLocked && v.dynamicsChanged && ! sweeping;
    // Has to run once per paint and before the cells are drawn, as it measures the time since the
    // last call and may clear the projected texts.
    advanceDynamicsOverlay (now, overlayActive);
    const float fade = dynamicsOverlayFade;
    const float F = fade * fade * (3.0f - 2.0f * fade);

    CellPaint p;
    p.previousSlot = sweeping ? previous : selected;
    p.selectedSlot = selected;
    p.sweeping = sweeping;
    p.overlay = F;
    p.overlayActive = overlayActive;
    for (int r = 0; r < R; ++r)
        for (int c = 0; c < C; ++c)
        {
            p.column = c;
            p.row = r;
            p.position = matrixPosition (c, r);
            p.bounds = MatrixGeometry::cellBounds (grid, C, R, c, r);
            p.cell = v.cellAt (c, r);
            p.e = sweeping ? sweepWeight (p.position, elapsed) : 1.0f;
            p.layer = C < 2 ? 0.0f : (float) c / (float) (C - 1);
            // Cells at rest are copied from their cached picture; a sweep, a flash or the overlay draws live.
            const bool live = sweeping || overlayActive || F > 0.0f || s.cellFlash[(size_t) p.position] > 0.001f;
            if (live)
                paintCell (g, p);
            else
                paintCachedCell (g, p);
        }

    auto inMatrix = [&] (int c, int r) { return c >= 0 && c < C && r >= 0 && r < R; };
    auto cellRect = [&] (int c, int r) { return MatrixGeometry::cellBounds (grid, C, R, c, r); };

    // Review: the retake range.
    if (v.sourceMode == SourceMode::liveInput && v.reviewing && ! v.stopped)
    {
        // A running retake supplies its own range and next position. Otherwise, with fromHere set,
        // the range goes from the selected cell to the end of the matrix and has no current
        // position.
        int start = -1, end = -1, position = -1;
        if (v.retakeStart >= 0)
        {
            start = v.retakeStart;
            end = v.retakeEnd;
            position = v.retakeNext;
        }
        else if (s.fromHere && inMatrix (s.selectedColumn, s.selectedRow))
        {
            // Positions here count down a column before moving to the next. With 4 rows, column 2
            // and row 1 give 9, and the loop gets them back as 9 / 4 = 2 and 9 % 4 = 1.
            start = s.selectedColumn * R + s.selectedRow;
            end = C * R;
        }
        const auto colour = juce::Colour (reviewRangeColour);
        // The end is exclusive and capped at the matrix size. The test of start inside the
        // condition makes the loop do nothing when no range was set.
        for (int j = juce::jmax (0, start); start >= 0 && j < juce::jmin (end, C * R); ++j)
        {
            const auto b = cellRect (j / R, j % R);
            const bool atPosition = j == position;
            g.setColour (colour.withAlpha (atPosition ? 0.24f : 0.1f));
            g.fillRect (b);
            const bool strong = j == start || atPosition;
            g.setColour (colour.withAlpha (strong ? 0.95f : 0.55f));
            g.drawRect (insetNonNegative (b, 1.0f), strong ? 2.0f : 1.0f);
        }
    }

    // Selection
    if (inMatrix (s.selectedColumn, s.selectedRow))
    {
        const auto b = cellRect (s.selectedColumn, s.selectedRow);
        const auto cream = juce::Colour (colours::cream);
        dropShadow (g, cream.withAlpha (0.32f), 4, insetNonNegative (b, 0.5f));
        g.setColour (cream.withAlpha (0.96f));
        g.drawRect (insetNonNegative (b, 0.45f), 1.35f);
        g.setColour (cream.withAlpha (0.58f));
        g.drawRect (insetNonNegative (b, 1.65f), 0.8f);
    }

    // Take numbers while reviewing
    if (v.reviewing)
    {
        g.setFont (juce::Font (11.0f));
        for (int r = 0; r < R; ++r)
            for (int c = 0; c < C; ++c)
                if (const auto* cell = v.cellAt (c, r))
                {
                    const auto b = cellRect (c, r);
                    const juce::Rectangle<int> box (juce::roundToInt (b.getX()) + 3, juce::roundToInt (b.getY()) + 3,
                                                    juce::jmax (0, juce::roundToInt (b.getWidth()) - 6),
                                                    juce::jmin (15, juce::jmax (0, juce::roundToInt (b.getHeight()) - 6)));
                    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0xb2));
                    g.fillRect (box);
                    g.setColour (juce::Colours::white);
                    // sourceOrder counts from zero, the label from one.
                    g.drawText ("#" + juce::String (cell->sourceOrder + 1), box, juce::Justification::centred, true);
                }
    }

    const auto& range = editor.recordRange();
    const bool selectedActive = v.slots[(size_t) selected].active;
    const auto& rr = v.recordRange;
    auto inRecordRange = [&] (int c, int r)
    { return c >= rr.velocityStart && c < rr.velocityEnd && r >= rr.roundRobinStart && r < rr.roundRobinEnd; };

    if (! v.reviewing && ! v.armed)
    {
        // A paused punch is marked in any case. A start marker needs a complete matrix and either
        // an armed start or a range that covers just part of it; its cell must also lie inside the
        // record range.
        const bool show = range.punchPaused || (v.matrixComplete && (range.recStartArmed || ! v.isFullRecordRange()));
        if (show && inMatrix (range.recStartColumn, range.recStartRow) && inRecordRange (range.recStartColumn, range.recStartRow))
            drawCellStateMarker (g, cellRect (range.recStartColumn, range.recStartRow),
                                 range.punchPaused ? markerText (true, " REC PAUSED") : markerText (false, " REC START"), false,
                                 range.punchPaused ? 0.35f : 0.0f);
    }

    if (v.armed)
    {
        // The next target and the running take are drawn only if the selected slot is active. The
        // take comes second, so its marker lies on top should both be the same cell.
        if (s.nextTargetKnown && selectedActive && inMatrix (s.nextColumn, s.nextRow))
            drawCellStateMarker (g, cellRect (s.nextColumn, s.nextRow),
                                 range.pausePending ? markerText (true, " PAUSE PENDING") : markerText (false, " REC START"), false,
                                 range.pausePending ? 0.5f : 0.15f);

        if (s.takeInProgress && selectedActive && inMatrix (s.takeColumn, s.takeRow))
        {
            // A sine with a period of about 1.5 s (2 pi / 0.0042 ms), moved into 0 to 1 and eased;
            // the ring and the marker share it and so pulse together.
            const float wave = juce::jlimit (0.0f, 1.0f, (float) (std::sin (now * 0.0042) * 0.5 + 0.5));
            const float pulse = wave * wave * (3.0f - 2.0f * wave);
            const auto b = cellRect (s.takeColumn, s.takeRow);
            paintRecordingLevelRing (g, b, pulse);
            drawCellStateMarker (g, b, range.pausePending ? markerText (true, " PAUSE PENDING") : markerText (false, " RECORDING"), true, pulse);
        }
        g.setColour (juce::Colour (0xe68f2f2f));
        // Drawn just outside the grid while armed, so the frame covers no cell.
        g.drawRect (grid.toFloat().expanded (2.0f), 2.0f);
    }
}

//==============================================================================
bool MatrixGridPanel::mouseDown (juce::Point<float> p, const juce::MouseEvent&)
{
    return editor.audition().playCellAt (p, true);
}

bool MatrixGridPanel::mouseDrag (juce::Point<float> p, const juce::MouseEvent& e)
{
    if (! e.mods.isLeftButtonDown())
        return false;
    // Once there is recorded audio and the record range covers part of the matrix, a drag does not
    // play cells. A press still does, since mouseDown has no such test.
    if (current.hasRecordedAudio && ! current.isFullRecordRange())
        return false;
    // The flag tells playCellAt whether the call comes from a press (true) or from a drag (false).
    editor.audition().playCellAt (p, false);
    return true;
}
} // namespace vorel::ui
