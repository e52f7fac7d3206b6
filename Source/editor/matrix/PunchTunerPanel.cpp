/*
 * Draws the retake tuner and turns presses and drags on it into session commands. refreshStatus
 * caches the punch status; paintInCellPanel draws from that copy and stores the rectangle of each
 * control, which the mouse handlers and the hover help then test. The layout must therefore have
 * been painted before a press can hit anything. A level reaches the screen through tunerLevelToX,
 * which depends on levelBar and on the scale limits, so both are set before any marker is drawn. A
 * target drag freezes that scale, writes the new target to the session and reads the status back.
 */
#include "editor/matrix/PunchTunerPanel.h"

#include "editor/MeterStyle.h"
#include "editor/VorelAudioProcessorEditor.h"
#include "editor/matrix/DynamicsEditorPanel.h"
#include "editor/matrix/RecordRangePanel.h"

namespace vorel::ui
{
namespace
{
const juce::Colour light (0xfff1ead7), orange (0xffffaa55), red (0xffff4949);

bool inside (juce::Rectangle<float> r, juce::Point<float> p) { return ! r.isEmpty() && r.contains (p); }

juce::String oneDecimal (float v) { return formatOneDecimal ((double) v); }

// A box of the given width centred on x, kept inside the row.
juce::Rectangle<float> centredInRow (float x, float width, juce::Rectangle<float> row)
{
    width = juce::jmin (width, row.getWidth());
    // The inner maximum keeps the upper limit from dropping below the lower one. In a row from 0
    // to 100, a box 40 wide around 95 would start at 75 and is moved to 60.
    const float left = juce::jlimit (row.getX(), juce::jmax (row.getX(), row.getRight() - width), x - width / 2.0f);
    return { left, row.getY(), width, row.getHeight() };
}
} // namespace

// Accepts the limits in either order. For -24 and -18 the pad is 0.33, giving -24.33 to -17.67;
// below a distance of about 4.5 dB the minimum pad of 0.25 takes over, so even equal limits give a
// scale 0.5 wide.
juce::Range<float> PunchTunerPanel::scaleFor (float lower, float upper)
{
    const float lo = juce::jmin (lower, upper), hi = juce::jmax (lower, upper);
    const float pad = juce::jmax (0.25f, 0.055f * (hi - lo));
    return { lo - pad, hi + pad };
}

// Columns count from 0 but tags from 1, so the column's own number already names its lower
// neighbour: column 3 is shown as V4 and gets V3 here.
juce::String PunchTunerPanel::lowerTag (int column) { return column <= 0 ? juce::String ("LOW") : "V" + juce::String (column); }

juce::String PunchTunerPanel::upperTag (int column, int columns)
{
    // The upper neighbour is one column further and one more for counting from 1: column 3 of 6
    // gives V5, while column 5, the last, gives HIGH.
    return column + 1 < columns ? "V" + juce::String (column + 2) : juce::String ("HIGH");
}

juce::String PunchTunerPanel::suggestionText (const PunchStatus& p)
{
    // A pending dynamics edit takes precedence over an ordinary suggestion, so the text describes
    // the window being previewed.
    if (p.dynamicsEditPending)
        return p.editWindowValid ? "SUGGESTED PREVIEW " + oneDecimal (p.editTargetDb) + " +/-" + oneDecimal (p.editHalfWidth)
                                 : juce::String ("PREVIEW: NEIGHBOUR CONFLICT");
    if (p.suggested)
        return "SUGGESTED " + oneDecimal (p.suggestion) + " +/-" + oneDecimal ((p.highDb - p.lowDb) / 2.0f);
    return p.invalidWindow ? "RECORD BLOCKED" : "NO RECOMMENDATION";
}

// Works from x rounded to a whole unit. In a row from 10 to 210, x = 205.4 gives a left edge of
// 187, whose box would end at 223, so it moves back to 174. A row narrower than 36 shrinks the box
// to the row's width.
juce::Rectangle<float> PunchTunerPanel::valueLabelBox (float x, juce::Rectangle<float> row)
{
    const float width = juce::jmin (36.0f, row.getWidth());
    float left = (float) juce::roundToInt (x) - 18.0f;
    if (left < row.getX())
        left = row.getX();
    if (left + width > row.getRight())
        left = juce::jmax (row.getX(), row.getRight() - width);
    return { left, row.getY(), width, row.getHeight() };
}

float PunchTunerPanel::tunerLevelToX (float db) const
{
    // The minimum span prevents a division by zero. Levels outside the scale are clamped and land
    // on the bar's ends. With a scale of -30 to -18 and a bar 120 wide starting at 10, -24 dB lies
    // at 70.
    const float span = juce::jmax (0.0001f, scaleHigh - scaleLow);
    return levelBar.getX() + levelBar.getWidth() * (juce::jlimit (scaleLow, scaleHigh, db) - scaleLow) / span;
}

void PunchTunerPanel::clearAreas()
{
    // Each paint starts from empty areas, so a control that is not drawn this time cannot be
    // pressed at its old position.
    stopButton = applyButton = targetHandle = targetLabel = levelBar = suggestionLabel = frame = {};
    neighbourTags = {};
}

void PunchTunerPanel::paintTunerButton (juce::Graphics& g, juce::Rectangle<float> r, const juce::String& caption, bool enabled,
                                        juce::Colour colour)
{
    if (r.isEmpty())
        return;
    g.setColour (colour.withAlpha (enabled ? 0.25f : 0.08f));
    g.fillRoundedRectangle (r, 2.0f);
    const auto outline = colour.withAlpha (enabled ? 0.92f : 0.45f);
    g.setColour (outline);
    g.drawRoundedRectangle (r.reduced (0.5f), 2.0f, 1.0f);
    g.setFont (juce::Font (10.0f));
    g.drawText (caption, r, juce::Justification::centred, false);
}

void PunchTunerPanel::paintTunerValueLabel (juce::Graphics& g, float x, juce::Rectangle<float> row, const juce::String& text)
{
    g.drawText (text, valueLabelBox (x, row), juce::Justification::centred, false);
}

void PunchTunerPanel::refreshStatus()
{
    // Painting uses this copy, so after a command changes the session it has to be read again
    // before the repaint.
    status = editor.getSession().getPunchStatus();
}

void PunchTunerPanel::paintInCellPanel (juce::Graphics& g, juce::Rectangle<int> area)
{
    clearAreas();
    auto& dynamics = editor.dynamicsEditor();
    // These two areas belong to the dynamics panel but are set from here, so they are emptied
    // along with the tuner's own.
    dynamics.previewArea = dynamics.tunerApplyButton = {};
    auto& session = editor.getSession();
    auto& state = editor.state();
    const auto& punch = status;
    const auto& range = editor.recordRange();
    // Negative indices in the status mean there is no punch cell to show, and the start of the
    // record range stands in. Both indices count from 0; the header adds 1.
    int column = punch.column >= 0 ? punch.column : range.recStartColumn;
    int row = punch.row >= 0 ? punch.row : range.recStartRow;
    const auto colour = VorelAudioProcessorEditor::getSlotColour (state.selectedSlot);

    // The compact dynamics preview to the right while the expanded panel has room for it.
    auto tuner = area.toFloat();
    juce::Rectangle<int> preview;
    if (state.cellPanelExpanded && area.getWidth() > 380)
    {
        auto rest = area;
        // Splits what is left after a gap of 7: an area 387 wide gives 190 for the tuner and 190
        // for the preview.
        const auto left = rest.removeFromLeft ((area.getWidth() - 7) / 2);
        rest.removeFromLeft (7);
        preview = rest;
        tuner = left.toFloat();
        dynamics.previewArea = preview;
        dynamics.paintDynamicsPreview (g, preview);
    }

    frame = tuner.reduced (0.0f, 1.0f);
    // Takes over the preview's top and height so that the two frames line up.
    if (! preview.isEmpty())
        frame = frame.withY ((float) preview.getY()).withHeight ((float) preview.getHeight());
    g.setColour (colour.withAlpha (0.45f));
    g.drawRoundedRectangle (frame.reduced (0.5f), 2.0f, 1.0f);
    auto content = frame.reduced (5.0f, 4.0f);

    if (! preview.isEmpty())
    {
        // STOP and APPLY share the row of the preview's curve control, so this relies on the
        // dynamics panel having laid out its controls already.
        const auto buttonRow = dynamics.controls[DynamicsEditorPanel::curveControl];
        const auto half = content.getWidth() / 2.0f;
        stopButton = juce::Rectangle<float> (content.getX(), buttonRow.getY(), half, buttonRow.getHeight()).reduced (1.0f, 0.0f);
        applyButton = stopButton.withX (content.getX() + half);
        // Hands the button's place to the dynamics panel as well, in whole units.
        dynamics.tunerApplyButton = applyButton.toNearestInt();
        content.setBottom (juce::jmin (content.getBottom(), buttonRow.getY() - 2.0f));
        // 105 is the height of the full stack: rows of 12, 10, 10 and 12, two gaps of 3 and a bar
        // of 55. Moving the top down by half the surplus centres it: with a height of 125 it
        // starts 10 lower and leaves 10 below.
        if (content.getHeight() > 105.0f)
            content.setTop (content.getY() + (content.getHeight() - 105.0f) / 2.0f);
    }
    else
    {
        content.setBottom (frame.getBottom() - 2.0f);
        // Without the preview there is no APPLY, so STOP takes the full width at the bottom and
        // applyButton stays empty.
        stopButton = content.removeFromBottom (15.0f).reduced (1.0f, 0.0f);
        content.removeFromBottom (2.0f);
    }

    const auto header = content.removeFromTop (12.0f);
    const auto labelRow = content.removeFromTop (10.0f);
    content.removeFromTop (3.0f);
    // Keeps 25 for what follows the bar: a gap of 3, the suggestion row of 10 and the value row of
    // 12. With 60 left the bar gets 35; in a very low panel it still gets 8.
    const float barHeight = (float) juce::jlimit (8, 55, (int) content.getHeight() - 25);
    levelBar = content.removeFromTop (barHeight).reduced (2.0f, 1.0f);
    content.removeFromTop (3.0f);
    const auto suggestionRow = content.removeFromTop (10.0f);
    const auto valueRow = content.removeFromTop (12.0f);
    state.retakeLevelArea = levelBar.toNearestInt();

    g.setColour (colour.withAlpha (0.92f));
    g.setFont (juce::Font (11.0f));
    g.drawText ("PUNCH V" + juce::String (column + 1) + "/RR" + juce::String (row + 1) + "  SL" + juce::String (punch.leadSlot + 1) + " dBFS",
                header, juce::Justification::centred, false);

    // The scale follows the limits, except while the target is dragged.
    const bool previewActive = punch.dynamicsEditPending;
    // The drag's dB per unit was computed from the scale at the press. A scale that moved along
    // with the limits would let the handle drift away from the pointer.
    if (! targetDragActive)
    {
        const auto scale = previewActive ? scaleFor (punch.editLowDb, punch.editHighDb) : scaleFor (punch.lowerBound, punch.upperBound);
        scaleLow = scale.getStart();
        scaleHigh = scale.getEnd();
    }

    // The bar.
    const auto bar = levelBar;
    const float top = bar.getY(), mid = bar.getCentreY(), bottom = bar.getBottom();
    g.setColour (juce::Colours::black.withAlpha (0.92f));
    g.fillRect (bar);
    g.setColour (colour.withAlpha (0.16f));
    for (int i = 0; i <= 4; ++i)
        g.drawVerticalLine (juce::roundToInt (bar.getX() + bar.getWidth() * (float) i / 4.0f), top, bottom);
    g.drawHorizontalLine (juce::roundToInt (mid), bar.getX(), bar.getRight());
    g.setColour (colour.withAlpha (0.28f));
    g.drawRect (bar, 1.0f);

    const bool blocked = punch.invalidWindow;
    // With conflicting neighbours there is no window to draw, and the target handle and label stay
    // empty, so no drag can begin.
    if (blocked)
    {
        g.setColour (colour.withAlpha (0.94f));
        g.setFont (juce::Font (11.0f));
        g.drawText ("NEIGHBOUR RR CONFLICT", labelRow, juce::Justification::centred, false);
    }
    else
    {
        // The target band over the upper half, the suggested band over the lower half, the target line.
        const float x0 = tunerLevelToX (punch.lowDb), x1 = tunerLevelToX (punch.highDb);
        g.setColour (colour.withAlpha (0.55f));
        g.fillRect (juce::Rectangle<float> (x0, top, x1 - x0, mid - top));
        g.setColour (colour.withAlpha (0.94f));
        g.drawLine (x0, top, x0, mid, 1.0f);
        g.drawLine (x1, top, x1, mid, 1.0f);
        if (punch.suggested)
        {
            // The suggested band borrows the width of the current target window and only moves its
            // centre. It is dimmed during a preview so that the hatched window stands out.
            const float half = (punch.highDb - punch.lowDb) / 2.0f;
            const float s0 = tunerLevelToX (punch.suggestion - half), s1 = tunerLevelToX (punch.suggestion + half);
            g.setColour (colour.withAlpha (previewActive ? 0.08f : 0.25f));
            g.fillRect (juce::Rectangle<float> (s0, mid, s1 - s0, bottom - mid));
            g.setColour (colour.withAlpha (previewActive ? 0.2f : 0.65f));
            const float sx = tunerLevelToX (punch.suggestion);
            g.drawLine (sx, mid, sx, bottom, 1.2f);
        }
        const float tx = tunerLevelToX (punch.targetDb);
        g.setColour (light.withAlpha (punch.editable ? 0.9f : 0.45f));
        g.drawLine (tx, top - 3.0f, tx, mid, 1.2f);
        juce::Path triangle;
        triangle.addTriangle (tx - 3.0f, top - 3.0f, tx + 3.0f, top - 3.0f, tx, top + 2.0f);
        g.fillPath (triangle);
        // The grab area is wider than the line: 7 to each side, from 14 above the bar down to its
        // middle.
        targetHandle = { tx - 7.0f, top - 14.0f, 14.0f, bar.getHeight() / 2.0f + 14.0f };
        targetLabel = centredInRow (tx, 90.0f, labelRow);
        g.setColour (previewActive && punch.editTargetOutside ? orange : colour.withAlpha (0.94f));
        g.setFont (juce::Font (8.0f));
        g.drawText ((punch.editable ? "TARGET " : "FIXED ") + oneDecimal (punch.targetDb), targetLabel, juce::Justification::centred, false);
    }

    // The window a dynamics preview leaves, hatched over the lower half.
    if (previewActive && punch.editWindowValid)
    {
        // Drawn from the edit's own target and half width, not from the current window, so both
        // can be compared in one bar.
        const float w0 = tunerLevelToX (punch.editTargetDb - punch.editHalfWidth), w1 = tunerLevelToX (punch.editTargetDb + punch.editHalfWidth);
        const juce::Rectangle<float> window (w0, mid, w1 - w0, bottom - mid);
        g.setColour (colour.withAlpha (0.23f));
        g.fillRect (window);
        g.saveState();
        // The diagonals run past the window on both sides; the clip cuts them off, and the saved
        // state lifts it again for the drawing that follows.
        g.reduceClipRegion (window.getSmallestIntegerContainer());
        g.setColour (colour.withAlpha (0.5f));
        // Starts one window height too far left because each line leans right by that height;
        // otherwise the upper left corner would stay bare.
        for (float x = window.getX() - window.getHeight(); x < window.getRight(); x += 5.0f)
            g.drawLine (x, window.getBottom(), x + window.getHeight(), window.getY(), 0.6f);
        g.restoreState();
    }

    // Neighbour limits and their values; during a preview the preview limits dashed.
    g.setFont (juce::Font (blocked ? 11.0f : 8.0f));
    for (const float limit : { punch.lowerBound, punch.upperBound })
    {
        const float x = tunerLevelToX (limit);
        g.setColour (colour.withAlpha (previewActive ? 0.22f : 0.92f));
        g.drawLine (x, top, x, bottom, 1.0f);
        // Both pairs of limits write into the same value row, so during a preview the current
        // limits leave it to the preview's values.
        if (! previewActive)
            paintTunerValueLabel (g, x, valueRow, oneDecimal (limit));
    }
    if (previewActive)
    {
        const float dashes[] = { 2.5f, 2.0f };
        for (const float limit : { punch.editLowDb, punch.editHighDb })
        {
            const float x = tunerLevelToX (limit);
            // Red dashes mark a preview whose limits leave no valid window.
            g.setColour (punch.editWindowValid ? colour : red);
            g.drawDashedLine ({ x, top, x, bottom }, dashes, 2, 1.0f);
            paintTunerValueLabel (g, x, valueRow, oneDecimal (limit));
        }
    }

    // The layers on either side.
    const juce::String tags[2] = { lowerTag (column), upperTag (column, session.getColumnCount()) };
    // The same order as the tags, lower before upper, since the loop pairs them by index.
    const float limits[2] = { punch.lowerBound, punch.upperBound };
    for (int i = 0; i < 2; ++i)
    {
        const auto inner = bar.reduced (1.0f);
        auto box = juce::Rectangle<float> (20.0f, 12.0f).withCentre ({ tunerLevelToX (limits[i]), mid });
        // A limit near the end of the bar would push half of its tag outside, so the box is moved
        // back within the border.
        box.setX (juce::jlimit (inner.getX(), juce::jmax (inner.getX(), inner.getRight() - box.getWidth()), box.getX()));
        neighbourTags[(size_t) i] = box;
        g.setColour (juce::Colours::black.withAlpha (0.96f));
        g.fillRoundedRectangle (box, 2.0f);
        g.setColour (colour.withAlpha (0.82f));
        g.drawRoundedRectangle (box, 2.0f, 0.8f);
        g.setFont (juce::Font (8.0f));
        g.drawText (tags[i], box, juce::Justification::centred, false);
    }

    // The latest hit and the live level.
    if (state.hitHighlight > 0.0f)
    {
        const float x = tunerLevelToX (state.highlightedHitDb);
        // The line's opacity follows hitHighlight, so the mark fades as that value falls and is
        // not drawn at zero.
        g.setColour (light.withAlpha (0.95f * state.hitHighlight));
        g.drawLine (x, top + 2.0f, x, bottom - 2.0f, 2.0f);
    }
    // Until the marker is initialised, the smoothed level stands in. At -99 or below no dot is
    // drawn, since clamping would otherwise park it at the left end as if it were a real level.
    const float level = state.retakeMarker.initialised ? state.retakeMarker.current : state.retakeSmoothedDb;
    if (level > -99.0f)
    {
        g.setColour (light.withAlpha (0.9f));
        g.fillEllipse (juce::Rectangle<float> (5.0f, 5.0f).withCentre ({ tunerLevelToX (level), mid }));
    }

    // The suggestion under the bar.
    const float suggestionX = tunerLevelToX (previewActive && punch.editWindowValid ? punch.editTargetDb : punch.suggestion);
    suggestionLabel = centredInRow (suggestionX, 170.0f, suggestionRow);
    g.setColour (colour.withAlpha (0.62f));
    g.setFont (juce::Font (8.0f));
    g.drawText (suggestionText (punch), suggestionLabel, juce::Justification::centred, false);

    paintTunerButton (g, stopButton, "STOP", true, colour);
    if (! applyButton.isEmpty())
        paintTunerButton (g, applyButton, "APPLY", dynamics.snapshot().canApply, colour);
}

juce::String PunchTunerPanel::getRetakeHelpAt (juce::Point<float> p) const
{
    if (inside (stopButton, p))
        return "Stop replacement recording and keep completed takes.";
    if (inside (applyButton, p))
        return "Apply the displayed Dynamics balance and align TARGET to SUGGESTED.";
    // Tested before the bar, because the handle reaches into the bar's upper half and would
    // otherwise get the bar's help.
    if (inside (targetHandle, p) || inside (targetLabel, p))
        return "Drag to adjust TARGET. Double-click to return it to SUGGESTED.";
    if (inside (levelBar, p))
        return "Match your hit level to the target band for a consistent replacement take.";
    return {};
}

bool PunchTunerPanel::mouseDown (juce::Point<float> p, const juce::MouseEvent& e)
{
    auto& dynamics = editor.dynamicsEditor();
    if (inside (applyButton, p))
    {
        dynamics.applyFromTuner();
        return true;
    }
    if (inside (stopButton, p))
    {
        editor.recordRange().stopRecording();
        return true;
    }
    if (inside (targetHandle, p) || inside (targetLabel, p))
    {
        auto& session = editor.getSession();
        auto& state = editor.state();
        // Reads the session directly instead of using the painted copy, so the checks below see
        // the current state.
        const auto punch = session.getPunchStatus();
        // A refused press is still taken: it only changes the status text and starts no drag.
        if (! punch.columnHasTarget || ! punch.editable)
            state.statusText = "SELECT FULL COLUMN TO CHANGE TARGET";
        else if (session.isCaptureArmed() || session.isTakeInProgress())
            state.statusText = "PAUSE TO CHANGE TARGET";
        else if (e.getNumberOfClicks() >= 2)
        {
            // The message appears only if there is a suggestion and the session accepts it. The
            // first click of a double-click has already started a drag, which mouseUp ended.
            if (punch.suggested && session.setColumnTargetDb (punch.suggestion))
                state.statusText = "TARGET RESET TO SUGGESTED";
        }
        else
        {
            targetDragActive = true;
            // Pointer and target are remembered so that the target moves by the distance dragged
            // and does not jump to the pointer when pressed.
            dragStartX = p.x;
            dragStartDb = punch.targetDb;
            // A scale of 12 dB over a bar 120 wide gives 0.1 dB per unit. The lower limit of 1
            // guards against dividing by a bar without width.
            dragDbPerUnit = (scaleHigh - scaleLow) / juce::jmax (1.0f, levelBar.getWidth());
        }
        refreshStatus();
        editor.refreshControlsAndStatus();
        editor.repaint();
        return true;
    }
    // Whatever the tuner did not take goes to the compact preview, whose answer decides whether
    // the press counts as taken.
    return dynamics.handleCompactMouseDown (p);
}

bool PunchTunerPanel::mouseDrag (juce::Point<float> p, const juce::MouseEvent&)
{
    if (! targetDragActive)
        return false;
    // Computed from the start of the drag and not from the previous move, so rounding does not
    // build up: 30 units to the right at 0.1 dB each always mean 3 dB above the starting value.
    // The status is then read back, so the handle shows the target the session reports.
    editor.getSession().setColumnTargetDb (dragStartDb + (p.x - dragStartX) * dragDbPerUnit);
    refreshStatus();
    editor.repaint();
    return true;
}

bool PunchTunerPanel::mouseUp (juce::Point<float>, const juce::MouseEvent&)
{
    // Releases the scale, which the next paint fits to the limits again. The result is false even
    // after a drag, so the release is not claimed here.
    targetDragActive = false;
    return false;
}
} // namespace vorel::ui
