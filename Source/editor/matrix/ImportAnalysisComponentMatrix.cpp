// The import review's matrix preview: the layers x round robins grid with each included hit in its cell,
// selection by cell and by box, dragging a selection to other cells (the hits in the way fill the cells it
// left), undo of those moves, conflicts, and the tiles' glide.
#include "editor/matrix/ImportAnalysisComponent.h"

#include "editor/MeterStyle.h"

#include <cmath>

namespace vorel::ui
{
namespace
{
constexpr juce::uint32 ember = colours::ember;
constexpr juce::uint32 conflictOrange = 0xffd86a3a;
constexpr juce::uint32 peakTextColour = 0xebf1ead7;
// Each committed drag stores one snapshot of all hits, so this cap bounds the memory held by
// assignmentHistory; the 33rd move pushes out the oldest snapshot.
constexpr size_t maximumUndoSteps = 32;

// Measuring in previewCellLabelsFit and drawing in the paint methods share this font, so the
// decision whether a label fits agrees with the text that is painted.
juce::Font previewFont (float s) { return juce::Font (11.0f * s, juce::Font::bold); }
} // namespace

// The hue falls linearly from 0.53 for the first layer to 0.08 for the last. With 4 layers the
// hues are 0.53, 0.38, 0.23 and 0.08. A single layer takes the midpoint, 0.305, which also avoids
// dividing by zero, and a layer outside the range is clamped to the nearest end.
juce::Colour ImportAnalysisComponent::getLayerColour (int layer, int layers)
{
    const float t = layers < 2 ? 0.5f : (float) juce::jlimit (0, layers - 1, layer) / (float) (layers - 1);
    return juce::Colour::fromHSV (0.53f - 0.45f * t, 0.82f, 0.86f, 1.0f);
}

// The layer is passed in rather than read from the hit, because a tile in motion shows the value
// it would have in the layer it is passing over. A peak of -12.3 dB over a layer with 4 dB of gain
// reads "-8.3". A layer without a gain entry shows the plain peak.
juce::String ImportAnalysisComponent::formatPreviewPeak (const ImportHit& hit, int layer) const
{
    float db = hit.peakDb;
    if (analysis.normalizeVelocityLayers && juce::isPositiveAndBelow (layer, (int) analysis.velocityNormalizationGainDb.size()))
        db += analysis.velocityNormalizationGainDb[(size_t) layer];
    return juce::String (db, 1);
}

//==============================================================================
// Geometry

juce::Rectangle<float> ImportAnalysisComponent::getGridRect() const { return gridRectFor (layout); }

// The margins leave room for what is painted around the cells: 33 design pixels above for the
// title and the V headers, 15 on the left for the row numbers, 7 on the right and below. At s = 1
// a 300 x 200 matrix area gives a 278 x 160 grid. An area smaller than its margins gives an empty
// grid, not a negative size.
juce::Rectangle<float> ImportAnalysisComponent::gridRectFor (const Layout& layout)
{
    const auto m = layout.matrixArea.toFloat();
    const float s = layout.s;
    return { m.getX() + 15.0f * s, m.getY() + 33.0f * s, juce::jmax (0.0f, juce::jmax (0.0f, m.getWidth() - 15.0f * s) - 7.0f * s),
             juce::jmax (0.0f, juce::jmax (0.0f, m.getHeight() - 33.0f * s) - 7.0f * s) };
}

// The cell is not range checked, so (-1, -1) yields a rectangle up and left of the grid; callers
// test for a valid cell first. The floor of 1 on the counts keeps the division defined while the
// matrix has no columns or rows.
juce::Rectangle<float> ImportAnalysisComponent::getCellRect (Cell cell) const
{
    const auto grid = getGridRect();
    const float cw = grid.getWidth() / (float) juce::jmax (1, analysis.velocityColumns);
    const float ch = grid.getHeight() / (float) juce::jmax (1, analysis.roundRobinRows);
    return { grid.getX() + (float) cell.x * cw, grid.getY() + (float) cell.y * ch, cw, ch };
}

// With clamp off, a point outside the grid gives (-1, -1); with clamp on it is pulled to the
// nearest edge cell, which lets a box selection continue while the pointer is outside. A matrix
// without columns or rows gives (-1, -1) in both modes.
ImportAnalysisComponent::Cell ImportAnalysisComponent::findPreviewCellAt (juce::Point<float> p, bool clamp) const
{
    const int layers = analysis.velocityColumns, roundRobins = analysis.roundRobinRows;
    const auto grid = getGridRect();
    if (layers <= 0 || roundRobins <= 0 || ! (clamp || grid.contains (p)))
        return { -1, -1 };
    // The right and bottom edges belong to no cell, so the point is limited to the largest float
    // below them. The jmax calls below keep the lower limit from exceeding the upper one when the
    // grid is empty.
    const auto below = [] (float edge) { return std::nextafter (edge, -std::numeric_limits<float>::infinity()); };
    const float x = juce::jlimit (grid.getX(), juce::jmax (grid.getX(), below (grid.getRight())), p.x);
    const float y = juce::jlimit (grid.getY(), juce::jmax (grid.getY(), below (grid.getBottom())), p.y);
    // Example: with 4 layers on a 400 pixel wide grid, a point 215 pixels from the left edge gives
    // 215 * 4 / 400 = 2.15, so column 2. The outer limit catches rounding that would reach column
    // 4.
    const int column = juce::jlimit (0, layers - 1, (int) std::floor ((x - grid.getX()) * (float) layers / juce::jmax (grid.getWidth(), 1.0f)));
    const int row = juce::jlimit (0, roundRobins - 1, (int) std::floor ((y - grid.getY()) * (float) roundRobins / juce::jmax (grid.getHeight(), 1.0f)));
    return { column, row };
}

// If several included hits share the cell, the one with the lowest index is returned, so a press
// on a conflicted cell picks that hit. Excluded hits keep a cell of their own but are passed over
// here.
int ImportAnalysisComponent::findIncludedHitInCell (Cell cell) const
{
    for (int i = 0; i < (int) analysis.hits.size(); ++i)
        if (analysis.hits[(size_t) i].included && cellOf (i) == cell)
            return i;
    return -1;
}

bool ImportAnalysisComponent::hasCellConflict() const
{
    const int layers = analysis.velocityColumns, roundRobins = analysis.roundRobinRows;
    // The counters cover a matrix of up to 12 x 12 cells with a fixed stride of 12, whatever the
    // current size: column 3, row 2 is counter 27. Excluded hits and hits outside the current grid
    // do not count, so they cause no conflict.
    std::array<int, 144> counts {};
    for (const auto& h : analysis.hits)
    {
        if (! h.included || ! juce::isPositiveAndBelow (h.velocityColumn, juce::jmin (layers, 12))
            || ! juce::isPositiveAndBelow (h.roundRobinRow, juce::jmin (roundRobins, 12)))
            continue;
        if (++counts[(size_t) (h.velocityColumn + 12 * h.roundRobinRow)] > 1)
            return true;
    }
    return false;
}

//==============================================================================
// Selection by cell

void ImportAnalysisComponent::selectHitsInCellBlock (Cell a, Cell b, bool additive, const std::vector<int>* saved)
{
    // A box drag calls this again for each move past the threshold, so it starts from the
    // selection saved at the press. Hits the box no longer covers drop out again instead of piling
    // up. Without a saved selection, additive decides whether the present one is kept.
    if (saved != nullptr)
        selectedHits = *saved;
    else if (! additive)
        selectedHits.clear();
    const int c0 = juce::jmin (a.x, b.x), c1 = juce::jmax (a.x, b.x), r0 = juce::jmin (a.y, b.y), r1 = juce::jmax (a.y, b.y);
    for (int i = 0; i < (int) analysis.hits.size(); ++i)
    {
        const auto& h = analysis.hits[(size_t) i];
        if (h.included && h.velocityColumn >= c0 && h.velocityColumn <= c1 && h.roundRobinRow >= r0 && h.roundRobinRow <= r1)
        {
            appendToSelection (i);
            // The focus ends on the covered hit with the highest index. A block that covers no hit
            // leaves the focus where it was, unless the selection is now empty.
            focusedHit = i;
        }
    }
    if (selectedHits.empty())
        focusedHit = -1;
}

// A press arms one of two gestures for dragMatrix and releaseMatrix: a box when the cell is empty,
// or a cell drag when the pressed hit is selected after the modifiers have been applied. A press
// outside the grid arms neither and leaves the selection alone.
void ImportAnalysisComponent::pressMatrix (juce::Point<float> p, juce::ModifierKeys mods)
{
    clearNotice();
    const bool command = mods.isCommandDown() || mods.isCtrlDown();
    const auto cell = findPreviewCellAt (p, false);
    if (cell.x >= 0)
    {
        const int h = findIncludedHitInCell (cell);
        if (h < 0)
        {
            // An empty cell starts a box.
            if (! command)
            {
                selectedHits.clear();
                focusedHit = -1;
                // Without Command or Ctrl the box grows from an empty saved selection; with either
                // key it grows from the hits selected now, which selectHitsInCellBlock puts back
                // on each update.
                boxSavedSelection.clear();
            }
            else
            {
                boxSavedSelection = selectedHits;
            }
            boxStartCell = boxCurrentCell = cell;
            boxAdditive = command;
            boxPressPoint = p;
            boxPressed = true;
            boxActive = false;
        }
        else
        {
            // Shift selects the block between the anchor's cell and this one, and Command toggles
            // the hit. A plain press on a hit that is already selected changes nothing here, which
            // is what allows a group to be dragged by one of its members. The anchor then moves to
            // the pressed hit, so the next Shift press starts from there.
            if (mods.isShiftDown() && isValidHit (selectionAnchor))
                selectHitsInCellBlock (cellOf (selectionAnchor), cell, command, nullptr);
            else if (command)
                toggleInSelection (h);
            else if (! isSelected (h))
            {
                selectedHits = { h };
                focusedHit = selectionAnchor = h;
            }

            // A Command press that has just deselected the hit fails this test, so no drag starts
            // from it. The pressed hit itself survives the filter below because
            // findIncludedHitInCell returned it; one excluded hit left in the selection would make
            // proposeCellDragAssignment refuse the whole move.
            if (isSelected (h))
            {
                // Only included hits move with the selection.
                selectedHits.erase (std::remove_if (selectedHits.begin(), selectedHits.end(),
                                                    [this] (int i) { return ! isValidHit (i) || ! analysis.hits[(size_t) i].included; }),
                                    selectedHits.end());
                cellPressPoint = p;
                selectionAnchor = focusedHit = pressedHit = h;
                pressedCell = targetCell = cell;
                cellPressed = true;
                cellDragging = false;
                // A click with a modifier edits the selection, so it does not play the hit.
                // dragMatrix clears the flag once the press turns into a drag.
                auditionOnRelease = ! (mods.isShiftDown() || command);
            }
        }
    }
    updateControls();
    repaint();
}

void ImportAnalysisComponent::dragMatrix (juce::Point<float> p)
{
    const float s = layout.s;
    if (boxPressed)
    {
        // Until the pointer has moved 4 design pixels the press still counts as a click; at s =
        // 1.5 that is 6 component pixels. Once active, the box stays active even if the pointer
        // returns to its start.
        if (! boxActive && p.getDistanceFrom (boxPressPoint) < 4.0f * s)
            return;
        boxActive = true;
        boxCurrentCell = findPreviewCellAt (p, true);
        selectHitsInCellBlock (boxStartCell, boxCurrentCell, boxAdditive, &boxSavedSelection);
        updateControls();
        repaintMatrixArea();
        return;
    }
    if (! cellPressed)
        return;

    bool first = false;
    if (! cellDragging)
    {
        if (p.getDistanceFrom (cellPressPoint) < 4.0f * s)
            return;
        cellDragging = first = true;
        auditionOnRelease = false;
    }
    const auto target = findPreviewCellAt (p, false);
    // The proposal is rebuilt when the pointer enters another cell, not on each mouse move. The
    // first pass needs the extra flag because targetCell was set to the pressed cell, so a small
    // first movement would otherwise leave the preview unprepared.
    if (first || target != targetCell)
    {
        targetCell = target;
        updateCellDragPreview();
    }

    // The selected tiles follow the pointer.
    const auto grid = getGridRect();
    const auto travel = p - cellPressPoint;
    // Pointer travel is converted from pixels to cells, the unit of animatedCellPositions. On a
    // 400 pixel wide grid with 4 layers, 50 pixels to the right shift the tiles by 4 * 50 / 400 =
    // 0.5 columns.
    const juce::Point<float> shift ((float) analysis.velocityColumns * travel.x / juce::jmax (grid.getWidth(), 1.0f),
                                    (float) analysis.roundRobinRows * travel.y / juce::jmax (grid.getHeight(), 1.0f));
    // The loop below indexes the positions by hit number, so there must be one for each hit before
    // it runs.
    if (animatedCellPositions.size() != analysis.hits.size())
        syncCellAnimation (true);
    for (int h : selectedHits)
        if (isValidHit (h))
            animatedCellPositions[(size_t) h] = cellOf (h).toFloat() + shift;
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    repaintMatrixArea();
}

// A box needs nothing applied here, since dragMatrix has already updated the selection. For a cell
// drag the order matters: the commit reads proposedCells and dropValid, so both are cleared after
// it.
void ImportAnalysisComponent::releaseMatrix (juce::Point<float> p)
{
    if (boxPressed)
    {
        boxPressed = boxActive = boxAdditive = false;
        boxSavedSelection.clear();
        repaintMatrixArea();
        return;
    }
    if (! cellPressed)
        return;
    if (cellDragging)
    {
        // The proposal is worked out again for the release point, which may lie in another cell
        // than the last drag event. A release on the starting cell gives a zero offset, which
        // counts as invalid: the tiles glide back and no undo step is stored.
        targetCell = findPreviewCellAt (p, false);
        updateCellDragPreview();
        if (dropValid)
            commitCellDrag();
        else
            syncCellAnimation (false);
    }
    else if (auditionOnRelease && auditionEnabled)
    {
        auditionFocusedHit();
    }
    cellPressed = cellDragging = false;
    auditionOnRelease = false;
    dropValid = false;
    proposedCells.clear();
    setMouseCursor (juce::MouseCursor::NormalCursor);
    updateControls();
    repaint();
}

// The hits' cells are written in commitCellDrag alone, so dropping a drag needs no restoring of
// the analysis. Clearing the flags and gliding the tiles back to their unchanged cells is enough.
void ImportAnalysisComponent::cancelCellDrag()
{
    cellPressed = cellDragging = false;
    dropValid = false;
    proposedCells.clear();
    syncCellAnimation (false);
    setMouseCursor (juce::MouseCursor::NormalCursor);
    repaint();
}

//==============================================================================
// Moving hits between cells

bool ImportAnalysisComponent::proposeCellDragAssignment (Cell offset, std::vector<Cell>& proposal) const
{
    const int n = (int) analysis.hits.size();
    const int layers = analysis.velocityColumns, roundRobins = analysis.roundRobinRows;
    proposal.resize ((size_t) n);
    for (int i = 0; i < n; ++i)
        proposal[(size_t) i] = cellOf (i);
    if (offset == Cell() || selectedHits.empty() || hasCellConflict())
        return false;

    std::vector<int> sources, destinations;
    for (int h : selectedHits)
    {
        if (! isValidHit (h) || ! analysis.hits[(size_t) h].included)
            return false;
        const auto to = cellOf (h) + offset;
        if (! juce::isPositiveAndBelow (to.x, layers) || ! juce::isPositiveAndBelow (to.y, roundRobins))
            return false;
        // Cells are numbered row by row with the current column count as stride, unlike the fixed
        // stride of 12 used for counting and hovering. With 4 layers, column 1 of row 2 is 1 + 2 *
        // 4 = 9.
        sources.push_back (cellOf (h).x + cellOf (h).y * layers);
        destinations.push_back (to.x + to.y * layers);
        proposal[(size_t) h] = to;
    }

    // A source cell that another selected hit moves into is not free. If hits in cells 0 and 1
    // move one column right, the destinations are 1 and 2, so cell 0 alone is vacated and a hit
    // standing in cell 2 goes there.
    std::vector<int> vacated;
    for (int index : sources)
        if (std::find (destinations.begin(), destinations.end(), index) == destinations.end())
            vacated.push_back (index);
    std::sort (vacated.begin(), vacated.end());
    vacated.erase (std::unique (vacated.begin(), vacated.end()), vacated.end());

    std::vector<std::pair<int, int>> displaced; // (cell index, hit)
    for (int i = 0; i < n; ++i)
    {
        const auto& h = analysis.hits[(size_t) i];
        if (! h.included || isSelected (i))
            continue;
        const int index = h.velocityColumn + h.roundRobinRow * layers;
        if (std::find (destinations.begin(), destinations.end(), index) != destinations.end())
            displaced.emplace_back (index, i);
    }
    // Both lists are sorted by cell number and paired in order, so the result does not depend on
    // the order in which the hits were selected, and displaced hits keep their relative order.
    // Each needs its own vacated cell; too few means refusal.
    std::sort (displaced.begin(), displaced.end());
    if (displaced.size() > vacated.size())
        return false;
    for (size_t k = 0; k < displaced.size(); ++k)
        proposal[(size_t) displaced[k].second] = { vacated[k] % layers, vacated[k] / layers };
    return true;
}

void ImportAnalysisComponent::updateCellDragPreview()
{
    // Outside the grid the proposal is not recomputed and proposedCells may hold an older one, so
    // it is read below only while dropValid is true. Otherwise the targets fall back to the hits'
    // present cells, and displaced tiles return.
    dropValid = targetCell.x >= 0 && proposeCellDragAssignment (targetCell - pressedCell, proposedCells);
    animationTargets.resize (analysis.hits.size());
    for (size_t i = 0; i < analysis.hits.size(); ++i)
    {
        const auto cell = dropValid ? proposedCells[i] : cellOf ((int) i);
        animationTargets[i] = cell.toFloat();
    }
    startAnimationTimer();
    repaintMatrixArea();
}

// Call with a valid proposal in proposedCells. The snapshot is taken before the first change and
// covers all hits, moved or not, so undo can restore them by index.
void ImportAnalysisComponent::commitCellDrag()
{
    AssignmentSnapshot snapshot;
    for (int i = 0; i < (int) analysis.hits.size(); ++i)
    {
        snapshot.cells.push_back (cellOf (i));
        snapshot.manual.push_back (analysis.hits[(size_t) i].manualAssignment);
    }
    assignmentHistory.push_back (std::move (snapshot));
    if (assignmentHistory.size() > maximumUndoSteps)
        assignmentHistory.erase (assignmentHistory.begin());

    for (size_t i = 0; i < analysis.hits.size() && i < proposedCells.size(); ++i)
    {
        auto& h = analysis.hits[i];
        // Hits that stay in place keep their manual flag as it was; those that move, including
        // displaced ones, are marked as manually assigned.
        if (h.included && proposedCells[i] != cellOf ((int) i))
        {
            h.velocityColumn = proposedCells[i].x;
            h.roundRobinRow = proposedCells[i].y;
            h.manualAssignment = true;
        }
    }
    // The gains are held per velocity layer, so they are recomputed once the hits may have changed
    // layers. The peak labels read them on the next paint.
    analysis.updateNormalizationGains();
    syncCellAnimation (false);
}

void ImportAnalysisComponent::undoCellAssignment()
{
    if (assignmentHistory.empty())
        return;
    clearNotice();
    // The snapshot is moved out before the entry is popped, since a reference to it would dangle.
    // It restores cells and manual flags, not the selection or which hits are included.
    const auto snapshot = std::move (assignmentHistory.back());
    assignmentHistory.pop_back();
    for (size_t i = 0; i < snapshot.cells.size() && i < analysis.hits.size(); ++i)
    {
        auto& h = analysis.hits[i];
        h.velocityColumn = snapshot.cells[i].x;
        h.roundRobinRow = snapshot.cells[i].y;
        h.manualAssignment = snapshot.manual[i];
    }
    analysis.updateNormalizationGains();
    syncCellAnimation (false);
    updateControls();
    repaint();
}

// Takes the targets from the hits' current cells, so it is called after these have changed.
// Without snap the displayed positions are left alone and the tiles glide from where they are, a
// released tile from under the pointer. A hit outside the 12 x 12 range gets the target (-1, -1).
void ImportAnalysisComponent::syncCellAnimation (bool snap)
{
    if (snap)
        animatingCells = false;
    const size_t n = analysis.hits.size();
    animationTargets.resize (n);
    for (size_t i = 0; i < n; ++i)
    {
        const auto& h = analysis.hits[i];
        const bool valid = juce::isPositiveAndBelow (h.velocityColumn, 12) && juce::isPositiveAndBelow (h.roundRobinRow, 12);
        animationTargets[i] = valid ? juce::Point<float> ((float) h.velocityColumn, (float) h.roundRobinRow) : juce::Point<float> (-1.0f, -1.0f);
    }
    // After a change in the number of hits the old positions no longer correspond by index, so
    // there is nothing to glide from and the tiles jump to their targets.
    if (animatedCellPositions.size() != n)
    {
        animatedCellPositions.resize (n);
        snap = true;
    }
    if (snap)
    {
        animatedCellPositions = animationTargets;
        repaintMatrixArea();
        return;
    }
    animatingCells = true;
    startAnimationTimer();
}

//==============================================================================
// Hover

bool ImportAnalysisComponent::previewCellLabelsFit() const
{
    const int layers = analysis.velocityColumns, roundRobins = analysis.roundRobinRows;
    if (layers <= 0 || roundRobins <= 0)
        return false;
    const float s = layout.s;
    const auto font = previewFont (s);
    const auto grid = getGridRect();
    const float cw = grid.getWidth() / (float) layers, ch = grid.getHeight() / (float) roundRobins;
    const float T = peakTextWidth (font);
    const int inset = juce::jmax (1, juce::roundToInt (2.0f * s));
    const int across = juce::jmax (0, juce::roundToInt (cw - 2.0f * s) - 2 * inset);
    const int down = juce::jmax (0, juce::roundToInt (ch - 2.0f * s) - 2);
    return across >= (int) std::ceil (2.0f * s + T) && down >= (int) std::ceil (font.getHeight());
}

float ImportAnalysisComponent::peakTextWidth (const juce::Font& font) const
{
    float widest = 0.0f;
    for (const auto& h : analysis.hits)
        if (h.included && juce::isPositiveAndBelow (h.velocityColumn, analysis.velocityColumns)
            && juce::isPositiveAndBelow (h.roundRobinRow, analysis.roundRobinRows))
            widest = juce::jmax (widest, font.getStringWidthFloat (formatPreviewPeak (h, h.velocityColumn)));
    return widest;
}

void ImportAnalysisComponent::updateHover (juce::Point<float> p)
{
    int hovered = -1;
    const auto cell = findPreviewCellAt (p, false);
    const int h = cell.x >= 0 ? findIncludedHitInCell (cell) : -1;
    // A cell is marked as hovered only when the labels do not fit, because its enlarged label
    // would otherwise repeat a readable one. The index uses the same stride of 12 as
    // cellHoverGlow.
    if (h >= 0 && ! previewCellLabelsFit())
        hovered = cell.x + 12 * cell.y;
    if (hovered != hoveredCell)
    {
        hoveredCell = hovered;
        startAnimationTimer();
    }
    if (! cellDragging)
        setMouseCursor (h >= 0 && isSelected (h) ? juce::MouseCursor::DraggingHandCursor : juce::MouseCursor::NormalCursor);
}

//==============================================================================
// Drawing

void ImportAnalysisComponent::paintMatrixPreview (juce::Graphics& g, juce::Rectangle<int> area, float s)
{
    const auto M = area.toFloat();
    const int layers = analysis.velocityColumns, roundRobins = analysis.roundRobinRows;
    auto r = [s] (float design) { return juce::roundToInt (design * s); };

    // 1 - 2. Panel and title
    g.setColour (juce::Colours::black.withAlpha (0.34f));
    g.fillRoundedRectangle (M, 4.0f * s);
    g.setColour (juce::Colour (0x57a83902));
    g.drawRoundedRectangle (M, 4.0f * s, juce::jmax (0.6f, 0.7f * s));
    const auto font = previewFont (s);
    g.setFont (font);
    g.setColour (juce::Colour (ember).withAlpha (0.94f));
    g.drawFittedText ("DETECTED MATRIX PREVIEW",
                      { area.getX() + r (8), area.getY(), juce::jmax (0, area.getWidth() - 2 * r (8)), juce::jmin (area.getHeight(), r (17)) },
                      juce::Justification::centredLeft, 1, 0.92f);
    if (layers <= 0 || roundRobins <= 0)
        return;

    // The grid comes from the stored layout while the panel is drawn from the area argument, so
    // the two line up when the caller passes layout.matrixArea.
    const auto grid = getGridRect();
    const float cw = grid.getWidth() / (float) layers, ch = grid.getHeight() / (float) roundRobins;
    const auto drawnRect = [&] (Cell c) {
        auto rect = getCellRect (c).reduced (s);
        return rect.withSize (juce::jmax (0.0f, rect.getWidth()), juce::jmax (0.0f, rect.getHeight()));
    };

    // 3 - 4. Headers
    for (int c = 0; c < layers; ++c)
    {
        g.setColour (getLayerColour (c, layers).withAlpha (0.9f));
        g.drawFittedText ("V" + juce::String (c + 1),
                          { juce::roundToInt (grid.getX() + (float) c * cw), juce::roundToInt (grid.getY() - 17.0f * s), juce::roundToInt (cw),
                            juce::roundToInt (16.0f * s) },
                          juce::Justification::centred, 1, 0.94f);
    }
    g.setColour (juce::Colour (ember).withAlpha ((juce::uint8) 173));
    for (int row = 0; row < roundRobins; ++row)
        g.drawFittedText (juce::String (row + 1),
                          { juce::roundToInt (grid.getX() - 14.0f * s), juce::roundToInt (grid.getY() + (float) row * ch), juce::roundToInt (12.0f * s),
                            juce::roundToInt (ch) },
                          juce::Justification::centredRight, 1, 0.92f);

    const bool labelsFit = previewCellLabelsFit();
    const int textInset = juce::jmax (1, r (2));
    // A grid at rest is drawn cell by cell, which allows conflicts to be shown. During a drag or
    // glide the hits have fractional positions, so empty cells are drawn first and the hits as
    // separate tiles over them.
    if (! cellDragging && ! animatingCells)
    {
        // 5. The static grid
        std::array<int, 144> counts {}, firstHit {};
        std::array<bool, 144> selected {};
        firstHit.fill (-1);
        for (int i = 0; i < (int) analysis.hits.size(); ++i)
        {
            const auto& h = analysis.hits[(size_t) i];
            if (! h.included || ! juce::isPositiveAndBelow (h.velocityColumn, layers) || ! juce::isPositiveAndBelow (h.roundRobinRow, roundRobins))
                continue;
            const auto index = (size_t) (h.velocityColumn + 12 * h.roundRobinRow);
            if (counts[index]++ == 0)
                firstHit[index] = i;
            selected[index] = selected[index] || isSelected (i);
        }
        for (int row = 0; row < roundRobins; ++row)
            for (int c = 0; c < layers; ++c)
            {
                const auto index = (size_t) (c + 12 * row);
                const int n = counts[index];
                const auto rect = drawnRect ({ c, row });
                const auto colour = getLayerColour (c, layers);
                g.setColour (colour.withAlpha (n == 0 ? 0.025f : 0.2f));
                g.fillRect (rect);
                // A conflict outranks the selection in colour, while the thicker line still marks
                // a conflicted cell as selected. A cell with several hits gets no label, as no
                // single peak would describe it.
                const auto outline = n > 1 ? juce::Colour (conflictOrange) : (selected[index] ? juce::Colour (colours::cream) : colour);
                g.setColour (outline.withAlpha (n == 0 ? 0.22f : 0.92f));
                g.drawRect (rect, selected[index] ? 1.4f * s : 0.6f * s);
                if (labelsFit && n == 1)
                {
                    g.setColour (juce::Colour (peakTextColour));
                    g.drawText (formatPreviewPeak (analysis.hits[(size_t) firstHit[index]], c),
                                rect.reduced ((float) textInset, 1.0f), juce::Justification::centred, false);
                }
            }

        // 6. The grown label of a hovered cell when the labels do not fit
        if (! labelsFit)
            for (int row = 0; row < roundRobins; ++row)
                for (int c = 0; c < layers; ++c)
                {
                    const auto index = (size_t) (c + 12 * row);
                    const float glow = cellHoverGlow[index];
                    if (counts[index] != 1 || glow <= 0.001f)
                        continue;
                    const auto rect = drawnRect ({ c, row });
                    const auto text = formatPreviewPeak (analysis.hits[(size_t) firstHit[index]], c);
                    const float fullW = juce::jmin (grid.getWidth(), juce::jmax (8.0f * s + font.getStringWidthFloat (text), 1.65f * rect.getWidth()));
                    const float fullH = juce::jmin (grid.getHeight(), juce::jmax (6.0f * s + font.getHeight(), 1.65f * rect.getHeight()));
                    // The label grows from the cell's size at glow 0 to its full size at glow 1. A
                    // 20 pixel wide cell with 30 pixels of text at s = 1 has a full width of
                    // max(38, 33) = 38, so at glow 0.5 the box is 29 wide. It is then shifted to
                    // stay inside the grid.
                    auto box = juce::Rectangle<float> (rect.getWidth() + (fullW - rect.getWidth()) * glow,
                                                       rect.getHeight() + (fullH - rect.getHeight()) * glow)
                                   .withCentre (rect.getCentre());
                    box = box.withX (juce::jlimit (grid.getX(), juce::jmax (grid.getX(), grid.getRight() - box.getWidth()), box.getX()))
                              .withY (juce::jlimit (grid.getY(), juce::jmax (grid.getY(), grid.getBottom() - box.getHeight()), box.getY()));
                    g.setColour (juce::Colours::black.withAlpha (0.92f * glow));
                    g.fillRoundedRectangle (box, 2.0f * s);
                    g.setColour (getLayerColour (c, layers).withAlpha (0.98f * glow));
                    g.drawRoundedRectangle (box, 2.0f * s, 1.2f * s);
                    if (glow > 0.3f)
                    {
                        // The text fades in over the last 70 percent of the glow, when the box has
                        // gained some size: at 0.65 it has half its opacity.
                        g.setColour (juce::Colour (peakTextColour).withMultipliedAlpha (juce::jlimit (0.0f, 1.0f, (glow - 0.3f) / 0.7f)));
                        g.drawFittedText (text, box.reduced ((float) textInset, 0.0f).toNearestInt(), juce::Justification::centred, 1, 1.0f);
                    }
                }
    }
    else
    {
        // 7. The moving grid
        juce::Graphics::ScopedSaveState save (g);
        // Dragged tiles can reach past the grid, so they are clipped to it; the saved state lifts
        // the clip again before the box selection is drawn.
        g.reduceClipRegion (grid.toNearestInt());
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 245));
        g.fillRect (grid);
        for (int row = 0; row < roundRobins; ++row)
            for (int c = 0; c < layers; ++c)
            {
                const auto rect = drawnRect ({ c, row });
                const auto colour = getLayerColour (c, layers);
                g.setColour (colour.withAlpha ((juce::uint8) 6));
                g.fillRect (rect);
                g.setColour (colour.withAlpha ((juce::uint8) 56));
                g.drawRect (rect, 0.6f * s);
            }
        for (int i = 0; i < (int) analysis.hits.size(); ++i)
            if (! isSelected (i))
                paintHitTile (g, i, s);
        // Selected tiles are painted last so that they pass over the ones they displace.
        for (int i : selectedHits)
            paintHitTile (g, i, s);
        if (cellDragging && targetCell.x >= 0)
        {
            g.setColour (juce::Colour (dropValid ? colours::cream : conflictOrange).withAlpha ((juce::uint8) 240));
            g.drawRoundedRectangle (getCellRect (targetCell).reduced (2.0f * s), 2.0f * s, 1.5f * s);
        }
    }

    // 8. Box selection
    if (boxActive && boxStartCell.x >= 0 && boxCurrentCell.x >= 0)
    {
        const Cell first { juce::jmin (boxStartCell.x, boxCurrentCell.x), juce::jmin (boxStartCell.y, boxCurrentCell.y) };
        const Cell last { juce::jmax (boxStartCell.x, boxCurrentCell.x), juce::jmax (boxStartCell.y, boxCurrentCell.y) };
        const auto a = drawnRect (first), b = drawnRect (last);
        // The box runs from the first cell's drawn corner to the last cell's drawn edge. Three
        // columns of 100 pixels at s = 1 make it 3 * 100 - 2 = 298 wide.
        const juce::Rectangle<float> box (a.getX(), a.getY(), (float) (last.x - first.x + 1) * cw - 2.0f * s,
                                          (float) (last.y - first.y + 1) * ch - 2.0f * s);
        juce::ignoreUnused (b);
        g.setColour (juce::Colour (0x1aa83902));
        g.fillRect (box);
        g.setColour (juce::Colour (0xc7f6f1e2));
        g.drawRect (box, juce::jmax (0.8f, s));
    }
}

void ImportAnalysisComponent::paintHitTile (juce::Graphics& g, int hit, float s)
{
    if (! isValidHit (hit) || ! analysis.hits[(size_t) hit].included || (size_t) hit >= animatedCellPositions.size())
        return;
    const int layers = analysis.velocityColumns;
    const auto pos = animatedCellPositions[(size_t) hit];
    const auto grid = getGridRect();
    const float cw = grid.getWidth() / (float) juce::jmax (1, layers), ch = grid.getHeight() / (float) juce::jmax (1, analysis.roundRobinRows);
    // The nearest column sets the tile's colour and the gain in its label, so both change halfway
    // between two cells: position 1.6 already counts as layer 2. The clamp covers tiles dragged
    // past the edges.
    const int layer = juce::jlimit (0, juce::jmax (0, layers - 1), juce::roundToInt (pos.x));
    const auto colour = getLayerColour (layer, layers);
    const juce::Rectangle<float> rect (grid.getX() + pos.x * cw + s, grid.getY() + pos.y * ch + s, juce::jmax (0.0f, cw - 2.0f * s),
                                       juce::jmax (0.0f, ch - 2.0f * s));
    const bool selected = isSelected (hit);
    if (selected)
    {
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 158));
        g.fillRoundedRectangle (rect.expanded (1.5f * s).translated (0.0f, 2.0f * s), 2.0f * s);
    }
    g.setColour (colour.withAlpha (selected ? 0.34f : 0.22f));
    g.fillRoundedRectangle (rect, 1.5f * s);
    const float alpha = (cellDragging && ! dropValid) ? 0.52f : 0.98f;
    g.setColour ((selected ? juce::Colour (colours::cream) : colour).withAlpha (alpha));
    g.drawRoundedRectangle (rect, 1.5f * s, selected ? 1.5f * s : 0.8f * s);
    g.setColour (juce::Colour (peakTextColour));
    g.setFont (previewFont (s));
    g.drawText (formatPreviewPeak (analysis.hits[(size_t) hit], layer), rect.reduced ((float) juce::jmax (1, juce::roundToInt (2.0f * s)), 1.0f),
                juce::Justification::centred, false);
}
} // namespace vorel::ui
