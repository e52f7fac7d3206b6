/*
 * Draws the selected cell's panel and turns presses, drags, wheel turns and typed numbers in it
 * into changes of that cell's draft. Painting lays out the tab and corner rectangles that later
 * pointer events are tested against, so hit testing follows the last paint. A press either acts at
 * once or sets dragMode; mouseDrag then pans the view or moves a marker, and mouseUp clears the
 * mode. The edited values and the visible time span both live in cellDrafts, while processingJobs
 * applies, cancels, trims and undoes.
 */
#include "editor/matrix/CellPanel.h"

#include "editor/matrix/MatrixGridPanel.h"

#include "editor/VorelAudioProcessorEditor.h"
#include "editor/matrix/DynamicsEditorPanel.h"
#include "editor/matrix/PunchTunerPanel.h"
#include "editor/matrix/RecordRangePanel.h"

#include <cmath>

namespace vorel::ui
{
namespace
{
// The empty test has to come before the growing: an unset rectangle at 0, 0 grown by 4 would
// become an 8 by 8 target around the origin.
bool containsGrown (juce::Rectangle<int> r, juce::Point<float> p, int margin)
{
    return ! r.isEmpty() && r.expanded (margin).toFloat().contains (p);
}

bool contains (juce::Rectangle<int> r, juce::Point<float> p) { return ! r.isEmpty() && r.toFloat().contains (p); }
} // namespace

// Members are built in their order of declaration, so cellDrafts must stay declared ahead of
// processingJobs, which is handed it here.
CellPanel::CellPanel (VorelAudioProcessorEditor& owner)
    : EditorPanel (owner), cellDrafts (owner.getSession(), owner.state()), waveform (owner), processingJobs (owner, cellDrafts)
{
    // The text field belongs to the editor; this panel supplies its reactions. Return and a loss
    // of focus may both arrive for one entry, and commitWaveformValueEdit ignores the second
    // because valueField is already 0.
    auto& field = editor.waveformValueEditor;
    field.onReturnKey = [this] { commitWaveformValueEdit(); };
    field.onFocusLost = [this] { commitWaveformValueEdit(); };
    field.onEscapeKey = [this] { cancelWaveformValueEdit(); };
}

// The margin of two units makes sure that strokes and smoothed pixels on the frame's edge are
// redrawn with the rest.
void CellPanel::repaintPanel()
{
    editor.repaintDesignArea (editor.getLayout().infoPanel.toFloat().expanded (2.0f));
}

void CellPanel::layoutChanged()
{
    // An open number field follows its box to the new scale or place at the next paint; close it instead of
    // leaving it over another control.
    cancelWaveformValueEdit();
}

//==============================================================================
void CellPanel::paint (juce::Graphics& g)
{
    // The hit areas are emptied before any early return, so a view that doesn't draw the waveform
    // buttons leaves no old ones behind for a press to land on.
    expandCornerArea = {};
    tabs = {};
    waveform.areas.clear();
    const auto panel = editor.getLayout().infoPanel;
    if (panel.isEmpty())
        return;

    const auto colour = VorelAudioProcessorEditor::getSlotColour (editor.state().selectedSlot);
    const bool retake = editor.recordRange().isRetakeModeActive();
    paintFrameAndTabs (g, panel, colour, retake);

    auto content = panel.reduced (7, 6);
    // These views reach two units lower than the plain waveform: the bottom moves from 6 to 4
    // units above the panel's edge.
    if (editor.state().cellPanelExpanded || dynamicsTab || retake)
        content.setBottom (panel.getBottom() - 4);
    // The 15 is the height of the tab strip in paintFrameAndTabs, plus a gap of 2. Both places
    // start from the same reduced panel, so change them together.
    content.removeFromTop (15 + 2);

    // The DYNAMICS view comes before the header lines and the retake test, so it takes the whole
    // content area even while a retake is set up.
    if (dynamicsTab)
    {
        editor.dynamicsEditor().paintInCellPanel (g, content);
        return;
    }
    content = paintHeaderLines (g, content, retake);
    if (retake)
    {
        editor.punchTuner().paintInCellPanel (g, content);
        return;
    }
    waveform.paint (g, content, cellDrafts, pointer);
}

// Besides drawing, this sets expandCornerArea and the two tab rectangles, which mouseMove and
// mouseDown rely on.
void CellPanel::paintFrameAndTabs (juce::Graphics& g, juce::Rectangle<int> panel, juce::Colour colour, bool retake)
{
    const auto frame = panel.toFloat().reduced (0.5f);
    g.setColour (juce::Colours::black.withAlpha (0.88f));
    g.fillRoundedRectangle (frame, 4.0f);
    g.setColour (colour);
    g.drawRoundedRectangle (frame, 4.0f, 1.0f);

    // The expand corner: a dotted triangle in the bottom-right corner.
    expandCornerArea = { panel.getRight() - 12, panel.getBottom() - 12, 12, 12 };
    {
        const auto box = expandCornerArea.reduced (2);
        juce::Path triangle;
        triangle.addTriangle ((float) box.getX(), (float) box.getBottom(), (float) box.getRight(), (float) box.getY(),
                              (float) box.getRight(), (float) box.getBottom());
        g.saveState();
        g.reduceClipRegion (panel.reduced (2));
        g.setColour (expandHover ? colour.brighter (0.28f).withAlpha (1.0f) : colour.withAlpha (0.82f));
        // Dots sit on every second unit and are kept where their centre lies in the triangle. The
        // 12 unit corner leaves an 8 unit triangle, which gives rows of 1, 2, 3 and 4 dots from
        // top to bottom.
        for (int y = expandCornerArea.getY() + 1; y < expandCornerArea.getBottom(); y += 2)
            for (int x = expandCornerArea.getX() + 1; x < expandCornerArea.getRight(); x += 2)
                if (triangle.contains ((float) x + 0.5f, (float) y + 0.5f))
                    g.fillRect (x, y, 1, 1);
        g.restoreState();
    }

    auto content = panel.reduced (7, 6);
    auto strip = content.removeFromTop (15);
    auto tabStrip = strip.withWidth (juce::jmin (200, strip.getWidth()));
    // The second tab takes the odd unit. A strip of 151 gives a half of 75, so after the side
    // margins the tabs are 73 and 74 wide.
    const int half = tabStrip.getWidth() / 2;
    tabs[0] = tabStrip.withWidth (half).reduced (1, 0);
    tabs[1] = tabStrip.withTrimmedLeft (half).reduced (1, 0);
    const juce::String captions[] = { retake ? "TUNER" : "WAVEFORM", "DYNAMICS" };
    for (int i = 0; i < 2; ++i)
    {
        // Index 1 is DYNAMICS, so comparing the two truth values marks tab 1 when dynamicsTab is
        // set and tab 0 when it isn't.
        const bool selected = (i == 1) == dynamicsTab;
        const auto r = tabs[(size_t) i].toFloat();
        g.setColour (colour.withAlpha (selected ? 0.25f : 0.08f));
        g.fillRoundedRectangle (r, 2.0f);
        const auto outline = colour.withAlpha (selected ? 0.95f : 0.45f);
        g.setColour (outline);
        g.drawRoundedRectangle (r.reduced (0.5f), 2.0f, 1.0f);
        g.setFont (juce::Font (11.0f));
        g.drawText (captions[i], tabs[(size_t) i], juce::Justification::centred, false);
    }

    auto& session = editor.getSession();
    if (editor.state().cellPanelExpanded && ! session.isReviewing())
    {
        const auto range = session.getRecordRange();
        // Range starts count from zero and ends are exclusive, so only the starts get 1 added:
        // velocity 0 to 4 reads V1-V4.
        const auto text = "RANGE  V" + juce::String (range.velocityStart + 1) + "-V" + juce::String (range.velocityEnd) + "  RR"
                          + juce::String (range.roundRobinStart + 1) + "-RR" + juce::String (range.roundRobinEnd);
        g.setColour (colour.withAlpha (0.9f));
        g.setFont (juce::Font (11.0f));
        g.drawText (text, strip.withTrimmedLeft (tabStrip.getWidth() + 8), juce::Justification::centredLeft, true);
    }
}

// Each line removes its own height as it is drawn, and the caller paints in what is returned. A
// review without retake uses 11 + 9 = 20 units, a review with retake 11, and a retake outside a
// review none.
juce::Rectangle<int> CellPanel::paintHeaderLines (juce::Graphics& g, juce::Rectangle<int> content, bool retake)
{
    // From the refresh's view: a paint takes no matrix lock (and leaves the input peak to the refresh).
    const auto& view = editor.matrixGrid().view();
    const auto colour = VorelAudioProcessorEditor::getSlotColour (editor.state().selectedSlot);
    const bool reviewing = view.reviewing;
    if (reviewing)
    {
        g.setColour (retake ? colour : juce::Colour (0xffd5bf7a));
        g.setFont (juce::Font (11.0f, juce::Font::bold));
        g.drawText ("RECORDINGS " + juce::String (view.filledCount()) + " / " + juce::String (view.columns * view.rows),
                    content.removeFromTop (11), juce::Justification::centredLeft, true);
    }
    if (! retake)
    {
        juce::String text;
        if (reviewing)
        {
            // The order ranks the states: a pending pause hides the armed text, and armed hides
            // the completed one.
            if (editor.recordRange().pausePending)
                text = "FINISHING HIT...";
            else if (view.armed)
                text = "RECORDING IN ORDER";
            else if (view.matrixComplete)
                text = "CHECK, THEN ACCEPT";
            else
                text = "PAUSED - REVIEW OR CONTINUE";
        }
        else
        {
            const auto& range = view.recordRange;
            // The ends are exclusive, so plain differences count the cells: 4 velocities by 3
            // round robins give 12 CELLS.
            text = juce::String ((range.velocityEnd - range.velocityStart) * (range.roundRobinEnd - range.roundRobinStart)) + " CELLS";
        }
        g.setColour (juce::Colour (0xff86c1d9).withAlpha (0.82f));
        g.setFont (juce::Font (11.0f));
        g.drawText (text, content.removeFromTop (9), juce::Justification::centredLeft, true);
    }
    return content;
}

//==============================================================================
bool CellPanel::mouseMove (juce::Point<float> p, const juce::MouseEvent&)
{
    pointer = p;
    int hovered = -1;
    // The loop stops at undoButton, so a button numbered after it would get no hover. The first
    // match wins and -1 means none.
    for (int i = 0; i <= undoButton && hovered < 0; ++i)
        if (contains (waveform.areas.buttons[(size_t) i], p))
            hovered = i;
    const bool corner = containsGrown (expandCornerArea, p, 4);
    // Moves within the same button cause no repaint.
    if (hovered != hoveredButton || corner != expandHover)
    {
        hoveredButton = hovered;
        expandHover = corner;
        repaintPanel();
    }
    return false;
}

void CellPanel::mouseExit()
{
    // The pointer goes back to its far-off starting value, so the next paint finds it over
    // nothing. A held apply button is let go here too, without waiting for the release.
    pointer = { -1000.0f, -1000.0f };
    hoveredButton = -1;
    expandHover = false;
    pressedApplyButton = 0;
    repaintPanel();
}

bool CellPanel::mouseDown (juce::Point<float> p, const juce::MouseEvent& e)
{
    const auto panel = editor.getLayout().infoPanel;
    if (! panel.toFloat().contains (p))
        return false;
    // The expand corner comes before everything; the tabs and the DYNAMICS view next.
    if (containsGrown (expandCornerArea, p, 4))
        return handleWaveformPanelClick (p, e.getNumberOfClicks());
    for (int i = 0; i < 2; ++i)
        if (contains (tabs[(size_t) i], p))
        {
            // Pressing a tab, even the one already shown, ends the dynamics preview and any drag,
            // and closes an open number field without applying it.
            dynamicsTab = i == 1;
            editor.getSession().setDynamicsPreview (false);
            dragMode = 0;
            cancelWaveformValueEdit();
            editor.repaint();
            return true;
        }
    if (dynamicsTab)
    {
        editor.dynamicsEditor().mouseDown (p, e);
        return true;
    }
    // The tuner gets the press first. What it refuses goes on to handleWaveformPanelClick, which
    // swallows it while retake mode is active.
    if (editor.recordRange().isRetakeModeActive() && editor.punchTuner().mouseDown (p, e))
        return true;
    return handleWaveformPanelClick (p, e.getNumberOfClicks());
}

// The panel and corner tests are repeated because this can also be called directly, not just
// through mouseDown.
bool CellPanel::handleWaveformPanelClick (juce::Point<float> p, int clicks)
{
    const auto panel = editor.getLayout().infoPanel;
    if (! panel.toFloat().contains (p))
        return false;
    auto& state = editor.state();

    if (containsGrown (expandCornerArea, p, 4))
    {
        state.cellPanelExpanded = ! state.cellPanelExpanded;
        // Expanding changes the layout, so the whole editor is laid out and redrawn rather than
        // this panel alone.
        editor.resized();
        editor.repaint();
        return true;
    }
    if (editor.recordRange().isRetakeModeActive())
        return true;

    // Brings the cached cell up to date before hasAudio is asked. Without a change in the session
    // or the selection this returns at once. A cell with no audio lets the press fall through.
    cellDrafts.refreshSelectedCellInfo (false);
    if (! cellDrafts.hasAudio())
        return false;

    const auto& a = waveform.areas;
    const auto hit = [&a, p] (int button) { return contains (a.buttons[(size_t) button], p); };
    for (int field = 0; field < 3; ++field)
        if (contains (a.valueFields[(size_t) field], p))
        {
            // The areas are indexed from 0, while the field numbers start at 1 because 0 stands
            // for no open field.
            beginWaveformValueEdit (field + 1);
            return true;
        }
    if (hit (autoTrimButton))
    {
        processingJobs.runAutoTrim (false);
        return true;
    }
    if (hit (undoButton))
    {
        // The press is used up even when there is nothing to undo, so it can't start a pan
        // underneath.
        if (canUndoAutoTrim())
            processingJobs.runAutoTrim (true);
        return true;
    }
    // CANCEL and the APPLY buttons count only while an edit is pending; otherwise a press there is
    // tested against the areas further down.
    const bool pending = cellDrafts.hasPendingEdit();
    if (pending && hit (cancelButton))
    {
        processingJobs.cancelSelectedCellEdits();
        editor.repaint();
        return true;
    }
    if (pending && (hit (applyCellButton) || hit (applyAllButton)))
    {
        const bool all = hit (applyAllButton);
        // Set before the work starts, and cleared by mouseUp or mouseExit. The edits are applied
        // on the press, not on the release.
        pressedApplyButton = all ? 2 : 1;
        repaintPanel();
        processingJobs.applyWaveformEdits (all);
        return true;
    }
    if (hit (overlayButton))
    {
        int populated = 0;
        for (const int count : cellDrafts.snapshot().channelCount)
            populated += count > 0 ? 1 : 0;
        // Overlay needs audio in at least two slots. With fewer, a press switches it off rather
        // than toggling it.
        cellDrafts.overlay = populated >= 2 && ! cellDrafts.overlay;
        repaintPanel();
        return true;
    }
    if (hit (polarityButton))
    {
        togglePolarity();
        return true;
    }
    if (hit (startViewButton) || hit (tailViewButton))
    {
        // View 1 is the start and 2 the tail; 0 stands for the whole content and 3 for a range
        // chosen by panning or zooming.
        cellDrafts.view = hit (startViewButton) ? 1 : 2;
        repaintPanel();
        return true;
    }
    // This comes before the handles and the pan, so a double click in the plot fits the view even
    // on top of a marker.
    if (hit (fitButton) || (clicks >= 2 && contains (a.waveformArea, p)))
    {
        cellDrafts.updateWaveformViewRange();
        repaintPanel();
        return true;
    }
    if (hit (manualButton) || hit (curveButton))
    {
        if (hit (manualButton) ? cellDrafts.toggleManual() : cellDrafts.cycleCurve())
        {
            cellDrafts.updateDraftChangeFlags();
            repaintPanel();
        }
        return true;
    }
    // The handles count with their margin even where it reaches past the plot's edge.
    if (containsGrown (a.handles[0], p, 4))
    {
        // The start marker moves only while the lead slot is selected. For other slots the press
        // is still used up, so it doesn't turn into a pan. Where handles overlap, start wins over
        // tail and tail over fade.
        if (state.selectedSlot == editor.getSession().getEffectiveLeadSlot())
            dragMode = 2;
        return true;
    }
    if (containsGrown (a.handles[1], p, 4))
    {
        // An automatic end is made manual before the drag begins. If there is no draft to change,
        // dragMode stays 0.
        if (cellDrafts.beginTailDrag())
            dragMode = 3;
        return true;
    }
    if (containsGrown (a.handles[2], p, 4))
    {
        dragMode = 4;
        return true;
    }
    if (contains (a.waveformArea, p))
    {
        dragMode = 1;
        // The position and range at the press are kept, and panTo works from them each time. Steps
        // therefore don't add up rounding, and returning to the press point restores the view.
        panPressX = p.x;
        panPressRange = { cellDrafts.viewStart, cellDrafts.viewEnd };
        return true;
    }
    return false;
}

// Polarity goes straight to the session, not through the draft, so neither APPLY nor CANCEL
// concerns it. The status text is read back after the toggle.
void CellPanel::togglePolarity()
{
    auto& session = editor.getSession();
    const int slot = editor.state().selectedSlot;
    if (slot < 0 || slot >= kNumSlots)
        return;
    session.toggleSlotPolarity (slot);
    editor.state().statusText = session.isSlotPolarityInverted (slot) ? "POLARITY INVERTED" : "POLARITY NORMAL";
    editor.refreshControlsAndStatus();
    editor.repaint();
}

bool CellPanel::mouseDrag (juce::Point<float> p, const juce::MouseEvent& e)
{
    // With no drag of its own, the panel offers the movement to the dynamics editor, and to the
    // tuner if that one declines.
    if (dragMode == 0)
        return editor.dynamicsEditor().mouseDrag (p, e) || editor.punchTuner().mouseDrag (p, e);
    if (cellDrafts.hasAudio() && waveform.areas.waveformArea.getWidth() > 0)
    {
        if (dragMode == 1)
            panTo (p.x);
        else
            dragMarker (p.x);
        repaintPanel();
    }
    return true;
}

void CellPanel::dragMarker (float x)
{
    const auto plot = waveform.areas.plot;
    const float width = plot.getWidth() < 2.0f ? 1.0f : plot.getWidth();
    // Turns x into a share of the plot and then into milliseconds: with 0 to 2 s shown across 400
    // units, x at 100 is 0.25, or 500 ms. The limit keeps a marker within the visible span.
    const double f = juce::jlimit (0.0, 1.0, (double) ((x - plot.getX()) / width));
    const int t = juce::roundToInt ((cellDrafts.viewStart + (cellDrafts.viewEnd - cellDrafts.viewStart) * f) * 1000.0);
    if (dragMode == 2)
    {
        // Checked again during the drag, since the selected or the lead slot may have changed
        // after the press.
        if (editor.state().selectedSlot == editor.getSession().getEffectiveLeadSlot())
            cellDrafts.setStartOffset (t);
    }
    else if (dragMode == 3)
        cellDrafts.dragTailEnd (t);
    else if (dragMode == 4)
        cellDrafts.dragFadeStart (t);
    cellDrafts.updateDraftChangeFlags();
}

void CellPanel::panTo (float x)
{
    const auto content = cellDrafts.contentRange();
    const double s = panPressRange.getLength();
    const double width = juce::jmax (1.0f, waveform.areas.plot.getWidth());
    // Dragging right shows earlier audio. With 1 to 2 s shown across 400 units, a move of 100
    // gives -0.25, so the view becomes 0.75 to 1.75 s.
    const double d = -(x - panPressX) * s / width;
    const double c0 = content.getStart(), c1 = content.getEnd();
    const double wanted = panPressRange.getStart() + d;
    // The start stays between the content's start and the last place where the span still fits. A
    // span longer than the content is pinned to the content's start.
    const double start = c0 > wanted ? c0 : juce::jmin (juce::jmax (c1 - s, c0), wanted);
    cellDrafts.viewStart = start;
    cellDrafts.viewEnd = start + s;
    // A span of 99.9 percent of the content counts as the whole view, so a rounding remainder
    // doesn't leave it marked as a chosen range.
    cellDrafts.view = s >= 0.999 * (c1 - c0) ? 0 : 3;
}

bool CellPanel::mouseUp (juce::Point<float>, const juce::MouseEvent& e)
{
    // Both panels are told of each release, whichever of them had the drag.
    editor.dynamicsEditor().mouseUp (e.position, e);
    editor.punchTuner().mouseUp (e.position, e);
    if (pressedApplyButton != 0)
    {
        pressedApplyButton = 0;
        repaintPanel();
    }
    dragMode = 0;
    return false;
}

bool CellPanel::mouseWheelMove (juce::Point<float> p, const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    if (editor.recordRange().isRetakeModeActive() || dynamicsTab || ! waveform.areas.plot.contains (p))
        return false;
    // Undoes the system's reversed scrolling, so the same wheel movement has the same effect under
    // either setting.
    const float dx = wheel.isReversed ? -wheel.deltaX : wheel.deltaX;
    const float dy = wheel.isReversed ? -wheel.deltaY : wheel.deltaY;
    // Vertical movement zooms and goes before horizontal. A step of 0.2 on a notched wheel gives
    // 0.5 and a factor of about 0.71, so the span shrinks. Inertial events are left out, or the
    // zoom would run on after the gesture.
    if (std::abs (dy) > 0.00001f && ! wheel.isInertial)
        return zoomWaveformAt (p, std::pow (2.0f, -juce::jlimit (-0.5f, 0.5f, dy * (wheel.isSmooth ? 10.0f : 2.5f))));
    if (std::abs (dx) > 0.00001f)
    {
        cellDrafts.refreshSelectedCellInfo (false);
        if (! cellDrafts.hasAudio())
            return false;
        const auto content = cellDrafts.contentRange();
        const double s = cellDrafts.viewEnd - cellDrafts.viewStart;
        cellDrafts.view = s >= 0.999 * content.getLength() ? 0 : 3;
        // A horizontal step moves the view by 0.7 of its span: with 1 s shown, 0.1 shifts it by
        // 0.07 s. The inner jmax keeps the upper limit from falling below the lower one.
        const double start = juce::jlimit (content.getStart(), juce::jmax (content.getStart(), content.getEnd() - s),
                                           cellDrafts.viewStart - s * dx * 0.7);
        cellDrafts.viewStart = start;
        cellDrafts.viewEnd = start + s;
        repaintPanel();
        return true;
    }
    return false;
}

bool CellPanel::zoomWaveformAt (juce::Point<float> p, float factor)
{
    const auto plot = waveform.areas.plot;
    if (editor.recordRange().isRetakeModeActive() || dynamicsTab || ! plot.contains (p))
        return false;
    cellDrafts.refreshSelectedCellInfo (false);
    if (! cellDrafts.hasAudio())
        return false;
    const auto content = cellDrafts.contentRange();
    const double length = juce::jmax (content.getLength(), 0.001);
    // In the whole view, or with an empty stored range, the zoom starts from the content's own
    // range.
    const bool stored = cellDrafts.view != 0 && cellDrafts.viewStart < cellDrafts.viewEnd;
    const double t0 = stored ? cellDrafts.viewStart : content.getStart(), t1 = stored ? cellDrafts.viewEnd : content.getEnd();
    const double a = juce::jlimit (0.0, 1.0, (double) ((p.x - plot.getX()) / juce::jmax (1.0f, plot.getWidth())));
    // The factor is held to 0.1 to 10 per call and the new span to between 2 ms and the whole
    // content. Shorter content lowers the minimum to its own length.
    const double n = juce::jlimit (juce::jmin (0.002, length), length, juce::jlimit (0.1, 10.0, (double) factor) * (t1 - t0));
    // Keeps the time under the pointer in place. With 0 to 4 s shown, the pointer at a quarter and
    // a factor of 0.5, the span is 2 s and the start 1 - 0.5 = 0.5, so 1 s stays at a quarter.
    const double start = juce::jlimit (content.getStart(), juce::jmax (content.getStart(), content.getEnd() - n), a * (t1 - t0) + t0 - a * n);
    cellDrafts.viewStart = start;
    cellDrafts.viewEnd = start + n;
    cellDrafts.view = n >= 0.999 * length ? 0 : 3;
    repaintPanel();
    return true;
}

//==============================================================================
void CellPanel::beginWaveformValueEdit (int field)
{
    if (field < 1 || field > 3 || ! cellDrafts.hasAudio())
        return;
    const int slot = editor.state().selectedSlot;
    // The start offset can be typed only while the lead slot is selected, the same rule as for
    // dragging its marker.
    if (field == 1 && slot != editor.getSession().getEffectiveLeadSlot())
        return;
    if (! cellDrafts.loadSelectedCellDraft (false))
        return;
    const auto box = waveform.areas.valueFields[(size_t) field - 1];
    if (box.getWidth() <= 0 || box.getHeight() <= 0)
        return;

    valueField = field;
    // The slot is remembered, so a tail or fade number still goes to the slot it was opened for if
    // the selection changes meanwhile.
    valueSlot = slot;
    const auto tail = cellDrafts.getSlotTailSettings();
    // An automatic tail shows the detected end, as the stored manual end isn't in use then.
    const int value = field == 1 ? cellDrafts.getStartOffsetMs()
                                 : (field == 2 ? (tail.tailManual ? tail.tailEndMs : cellDrafts.getDetectedTailEndMs()) : tail.fadeOutMs);

    auto& e = editor.waveformValueEditor;
    const float scale = editor.getScaleFactor();
    const auto colour = VorelAudioProcessorEditor::getSlotColour (slot);
    e.setBounds (editor.scaledBounds (box.withTrimmedTop (-1).withHeight (box.getHeight() + 2)));
    e.setFont (juce::Font (10.0f * scale));
    e.setInputRestrictions (6, field == 1 ? "-0123456789" : "0123456789");
    e.setColour (juce::TextEditor::outlineColourId, colour.withAlpha ((juce::uint8) 184));
    e.setColour (juce::TextEditor::focusedOutlineColourId, colour.withAlpha (1.0f));
    e.setText (juce::String (value), juce::dontSendNotification);
    e.setVisible (true);
    e.toFront (true);
    // Focus is taken after the field is visible, as a hidden component can't receive it. Selecting
    // the text last lets typing replace the old number.
    e.grabKeyboardFocus();
    e.selectAll();
}

void CellPanel::commitWaveformValueEdit()
{
    if (valueField == 0)
        return;
    auto& e = editor.waveformValueEditor;
    const auto text = e.getText().trim();
    // Field and slot are copied and cleared before the field is hidden. Hiding can take away the
    // focus and call this method again, and that call then stops at the test above.
    const int field = valueField, slot = valueSlot;
    valueField = 0;
    valueSlot = -1;
    e.setVisible (false);
    // An empty entry or a lone minus sign closes the field and changes nothing.
    if (text.isNotEmpty() && text != "-" && cellDrafts.loadSelectedCellDraft (false))
    {
        // The setters limit the number, so a start offset typed as 90 becomes 20. Typing a tail
        // end also makes the tail manual.
        const int v = text.getIntValue();
        if (field == 1)
            cellDrafts.setStartOffset (v);
        else if (field == 2)
            cellDrafts.setTailEndOfSlot (slot, v);
        else
            cellDrafts.setFadeOutOfSlot (slot, v);
        cellDrafts.updateDraftChangeFlags();
        cellDrafts.updateWaveformViewRange();
    }
    repaintPanel();
}

void CellPanel::cancelWaveformValueEdit()
{
    if (valueField == 0)
    {
        editor.waveformValueEditor.setVisible (false);
        return;
    }
    // Cleared before the field is hidden, so the focus loss this may cause commits nothing.
    valueField = 0;
    valueSlot = -1;
    editor.waveformValueEditor.setVisible (false);
    repaintPanel();
}

//==============================================================================
void CellPanel::selectCell (int column, int row)
{
    // The field closes while the old cell is still selected; a later commit would put its number
    // into the new cell's draft.
    cancelWaveformValueEdit();
    cellDrafts.selectCell (column, row);
    repaintPanel();
}

void CellPanel::resetCellEditingState()
{
    auto& state = editor.state();
    editor.getSession().clearCaptureCursor();
    state.selectedColumn = state.selectedRow = -1;
    auto& range = editor.recordRange();
    range.recStartArmed = false;
    range.recordingStopRequested = false;
    // The drafts are dropped without being stored first, since they belong to cells that are no
    // longer there.
    cellDrafts.resetAll();
    state.focusRequestPending = true;
}
} // namespace vorel::ui
