/*
 * Turns the state of a take review into six buttons that stand in for the transport controls,
 * carries out their clicks and paints the face of the transport button. Session, record-range and
 * playback state are first gathered into a ReviewInputs, from which two compute functions derive
 * the buttons and the face without touching the editor. updateReviewButtons applies the first
 * result and paintTransportFace draws the second. A click goes through handleReviewAction, which
 * checks the live state again, acts on the session, updates the shared range flags and then
 * refreshes the editor, so the next reading shows the outcome.
 */
#include "editor/matrix/TakeReviewBar.h"

#include "editor/EditorServices.h"
#include "editor/VorelAudioProcessorEditor.h"
#include "editor/matrix/CellAudition.h"
#include "editor/matrix/CellPanel.h"
#include "editor/matrix/MatrixGridPanel.h"
#include "editor/matrix/NoiseFloorPanel.h"
#include "editor/matrix/RecordRangePanel.h"

#include <cmath>

namespace vorel::ui
{
namespace
{
// The busy colour marks the first button while recording, the STOP button at all times, and a
// tinge of the pulsing pause sign.
constexpr juce::uint32 busyColour = 0xffffb34f, restColour = 0xffe8bb70;
constexpr juce::uint32 red = 0xff962828, green = 0xff45a34a;

// Indexed by button number, so the order must match the captions and the areas in
// updateReviewButtons. The first entry is empty because that button's tip depends on whether it
// accepts or continues.
const char* const tooltips[6] = {
    nullptr,
    "Replace the selected take, or record from it to the end when FROM HERE is selected.",
    "Click to switch RETAKE between one cell and all cells from the selection to the end, down columns.",
    "Delete only the selected recording. Cancels an unfinished retake range.",
    "Undo the last captured hit, replacement or deletion. Cancels an unfinished retake range.",
    "Finish the current hit and return to the original controls. Recordings and undo history are kept.",
};

// Text and face get the same colour in both toggle states, so switching a button on does not
// change its colours.
void setAllColours (juce::Button& b, juce::Colour c)
{
    b.setColour (juce::TextButton::buttonColourId, c);
    b.setColour (juce::TextButton::buttonOnColourId, c);
    b.setColour (juce::TextButton::textColourOffId, c);
    b.setColour (juce::TextButton::textColourOnId, c);
}
} // namespace

//==============================================================================
ReviewButtonStates ReviewButtonStates::compute (const ReviewInputs& in, bool fromHere)
{
    ReviewButtonStates s;
    // The same three conditions as isReviewLayoutActive, here taken from the gathered inputs.
    s.visible = in.reviewing && ! in.stopped && in.liveSource;
    s.busy = in.armed || in.takeInProgress;
    // This rule also stands in TransportFace::compute and in canAcceptReview. The three must
    // agree, or the button would read ACCEPT while a click goes on recording.
    s.acceptShown = s.visible && in.matrixComplete && ! in.retakePending && ! in.armed && ! in.takeInProgress;

    // One button has three roles, with busy ahead of accept and accept ahead of continue. A
    // complete matrix with a retake still pending reads CONTINUE. The signs are UTF-8 bytes and
    // need CharPointer_UTF8, since a plain char string is taken as ASCII.
    s.captions[first] = s.busy ? juce::String (juce::CharPointer_UTF8 ("\xe2\x85\xa1 PAUSE"))
                               : s.acceptShown ? juce::String ("ACCEPT & DISTRIBUTE")
                                               : juce::String (juce::CharPointer_UTF8 ("\xe2\x96\xb6 CONTINUE"));
    s.captions[retake] = "RETAKE";
    s.captions[scope] = fromHere ? "FROM HERE" : "ONE CELL";
    s.captions[remove] = "DELETE";
    s.captions[undo] = "UNDO";
    s.captions[stop] = juce::String (juce::CharPointer_UTF8 ("\xe2\x96\xa0 STOP"));
    s.firstColour = s.busy ? busyColour : restColour;

    if (s.visible && ! in.jobRunning)
    {
        const bool idle = ! in.armed && ! in.takeInProgress;
        // While armed the button pauses, and when idle it accepts or continues. In between,
        // disarmed with a take still running, it is off. A pending pause turns it off too, so the
        // request is not made twice.
        s.enabled[first] = ! in.pausePending && (in.armed || ! in.takeInProgress);
        s.enabled[retake] = idle && in.selectedCellHasSample;
        s.enabled[scope] = idle;
        s.enabled[remove] = idle && in.selectedCellHasSample;
        s.enabled[undo] = idle && in.canUndoRetake;
        // STOP stays available during a take, unlike the four buttons above, until a pause is
        // pending.
        s.enabled[stop] = ! in.pausePending;
    }
    return s;
}

TransportFace TransportFace::compute (const ReviewInputs& in)
{
    TransportFace f;
    // Playback alone is enough. Otherwise there must be a complete matrix over the full record
    // range with nothing armed, pending, paused or stopped, which is when the button offers to
    // play.
    const bool idle = in.playbackActive
                      || (! in.armed && ! in.pausePending && ! in.punchPaused && ! in.recStartArmed && ! in.stopped && in.hasAudio
                          && in.matrixComplete && in.fullRecordRange);
    const bool accept = in.reviewing && ! in.stopped && in.liveSource && in.matrixComplete && ! in.retakePending && ! in.armed
                        && ! in.takeInProgress;
    // An acceptable review turns the accent green, but the shape below still follows idle, armed
    // and paused.
    f.greenAccent = idle || accept;
    // Order matters: playback shows the stop square even when capture is armed, and armed wins
    // over a paused punch.
    if (idle)
        f.look = in.playbackActive ? stopSquare : play;
    else if (in.armed)
        f.look = pulsingPause;
    else
        f.look = in.punchPaused ? pausedBars : recordDot;
    return f;
}

//==============================================================================
bool TakeReviewBar::isReviewLayoutActive() const
{
    auto& session = editor.getSession();
    return session.isReviewing() && ! session.stopped() && session.getSourceMode() == vorel::SourceMode::liveInput;
}

bool TakeReviewBar::canAcceptReview() const
{
    // A negative retakeNext means that no cell is waiting to be retaken, and readInputs reads it
    // the same way.
    auto& session = editor.getSession();
    return isReviewLayoutActive() && session.hasCompleteMatrix() && session.retakeNext() < 0 && ! session.isCaptureArmed()
           && ! session.isTakeInProgress();
}

// Painting passes false to skip the two cell queries, whose results TransportFace::compute does
// not use.
ReviewInputs TakeReviewBar::readInputs (bool withCellQueries) const
{
    auto& session = editor.getSession();
    const auto& state = editor.state();
    const auto& range = editor.recordRange();
    ReviewInputs in;
    in.reviewing = session.isReviewing();
    in.stopped = session.stopped();
    in.liveSource = session.getSourceMode() == vorel::SourceMode::liveInput;
    in.armed = session.isCaptureArmed();
    in.takeInProgress = session.isTakeInProgress();
    in.matrixComplete = session.hasCompleteMatrix();
    in.hasAudio = editor.matrixGrid().view().hasRecordedAudio;
    in.retakePending = session.retakeNext() >= 0;
    in.pausePending = range.pausePending;
    in.punchPaused = range.punchPaused;
    in.recStartArmed = range.recStartArmed;
    in.fullRecordRange = range.isFullRecordRange();
    in.playbackActive = editor.audition().playbackActive;
    in.jobRunning = editor.isJobRunning();
    // Both answers matter only for buttons that are enabled while a review is idle, so they are
    // not asked for at other times.
    if (withCellQueries && in.reviewing && ! in.armed && ! in.takeInProgress)
    {
        in.selectedCellHasSample = session.getCellInfo (state.selectedColumn, state.selectedRow).hasSample;
        in.canUndoRetake = session.canUndoRetake();
    }
    return in;
}

void TakeReviewBar::updateReviewButtons()
{
    auto& buttons = editor.reviewButtons;
    const auto in = readInputs();
    const auto s = ReviewButtonStates::compute (in, editor.state().fromHere);

    for (int i = 0; i < 6; ++i)
        buttons[(size_t) i].setVisible (s.visible);
    // The bar and these three controls share the same place, so one group is hidden whenever the
    // other shows.
    for (juce::Component* c : std::initializer_list<juce::Component*> { &editor.transportButton, &editor.resetButton,
                                                                         &editor.playbackModeButton })
        c->setVisible (! s.visible);

    // The rows of the left column's value boxes hold the bar; it takes a fourth row while ACCEPT shows.
    const auto& layout = editor.getLayout();
    const auto r1 = layout.retriggerBox, r2 = layout.velocityBox, r3 = layout.roundRobinBox;
    // One row's height, taken from the distance between the first two boxes. It is zero without
    // ACCEPT, so nothing moves.
    const int down = s.acceptShown ? r2.getY() - r1.getY() : 0;
    // In button order: CONTINUE sits on the right of the first row and STOP, the last entry, on
    // its left. RETAKE and its scope fill the second row, DELETE and UNDO the third.
    std::array<juce::Rectangle<int>, 6> areas { r1.translated (77, 0), r2, r2.translated (77, 0), r3, r3.translated (77, 0), r1 };
    if (s.acceptShown)
    {
        // ACCEPT takes the whole first row and STOP the whole second. The four buttons between
        // them in the array move down by one row, to the third and fourth.
        areas[0] = r1.withWidth (150);
        areas[5] = r2.withWidth (150);
        for (int i = 1; i <= 4; ++i)
            areas[(size_t) i] = areas[(size_t) i].translated (0, down);
    }

    for (int i = 0; i < 6; ++i)
    {
        auto& b = buttons[(size_t) i];
        editor.setScaledBounds (b, areas[(size_t) i]);
        // Caption and tip are written only when they differ, which saves repaints when nothing has
        // changed.
        if (b.getButtonText() != s.captions[(size_t) i])
        {
            b.setButtonText (s.captions[(size_t) i]);
            b.repaint();
        }
        b.setEnabled (s.enabled[(size_t) i]);
        const juce::String tip = i == 0 ? juce::String (s.acceptShown ? acceptTooltip : continueTooltip) : juce::String (tooltips[i]);
        if (b.getTooltip() != tip)
        {
            b.setTooltip (tip);
            // The help text is a copy of the tooltip, so both have to change together.
            b.getProperties().set ("helpText", tip);
        }
    }
    setAllColours (buttons[0], juce::Colour (s.firstColour));
    setAllColours (buttons[5], juce::Colour (busyColour));
    buttons[0].getProperties().set ("borderUsesButtonColour", true);
    buttons[5].getProperties().set ("borderUsesButtonColour", true);
}

void TakeReviewBar::refreshReviewStatus()
{
    auto& session = editor.getSession();
    auto& state = editor.state();
    auto& drafts = editor.cellPanel().drafts();

    drafts.resetAll();
    // No cell is selected unless a review with at least one filled position follows below.
    state.selectedColumn = state.selectedRow = -1;

    const auto status = session.getSessionStatus();
    const int n = status.filledPositions;
    // Held at 1 or more because it divides below.
    const int rows = juce::jmax (1, status.rows);
    if (session.isReviewing() && n > 0)
    {
        // Positions fill down the columns. With 4 rows and 6 filled, (6 - 1) / 4 gives column 1
        // and 5 % 4 gives row 1. This is the fallback when no cell carries the latest take number.
        state.selectedColumn = (n - 1) / rows;
        state.selectedRow = (n - 1) % rows;
        const int latest = session.lastRecording();
        for (int row = 0; row < status.rows; ++row)
            for (int column = 0; column < status.columns; ++column)
            {
                const auto info = session.getCellInfo (column, row);
                // After a retake the newest recording may lie anywhere in the matrix, so the cell
                // with the latest take number replaces the position worked out above.
                if (info.hasSample && latest > 0 && info.takeNumber == latest)
                {
                    state.selectedColumn = column;
                    state.selectedRow = row;
                }
            }
        // Loaded after the search, when the selection is final.
        drafts.loadSelectedCellDraft (true);
    }
    drafts.refreshSelectedCellInfo (true);
    state.statusText = session.isReviewing() ? "REVIEW " + juce::String (n) + " / " + juce::String (status.columns * status.rows)
                                             : juce::String ("MATRIX READY");
}

void TakeReviewBar::refreshAfterAction()
{
    editor.refreshControlsAndStatus();
    editor.resized();
    editor.repaint();
}

void TakeReviewBar::handleReviewAction (int action)
{
    auto& session = editor.getSession();
    auto& state = editor.state();
    auto& range = editor.recordRange();
    // The state may have changed since the buttons were last updated, so the conditions for
    // showing and enabling them are tested again.
    if (! session.isReviewing() || session.stopped() || session.getSourceMode() != vorel::SourceMode::liveInput || editor.isJobRunning())
        return;

    // STOP comes before the busy checks because it has to work in the middle of a take.
    if (action == ReviewButtonStates::stop)
    {
        editor.audition().stopCellPlayback (true);
        session.requestStop();
        // Read after the stop request: if capture is still armed or a hit is still sounding out,
        // the pause stays pending, and the first button and STOP remain off until it ends.
        range.pausePending = session.isCaptureArmed() || session.isTakeInProgress();
        range.recStartArmed = range.punchPaused = false;
        state.reviewTakeBusy = range.pausePending;
        refreshAfterAction();
        return;
    }
    // While armed the first button means PAUSE. From here on the other actions need an idle
    // session.
    if (action == ReviewButtonStates::first && session.isCaptureArmed())
    {
        range.requestRecordingPause();
        return;
    }
    if (session.isCaptureArmed() || session.isTakeInProgress())
        return;

    editor.audition().stopCellPlayback (true);
    bool success = false, accepted = false;
    switch (action)
    {
        case ReviewButtonStates::scope:
            // Changes only what the next RETAKE will cover. The session is not involved, so the
            // common refresh below is skipped.
            state.fromHere = ! state.fromHere;
            updateReviewButtons();
            editor.repaint();
            return;
        case ReviewButtonStates::retake:
            // RETAKE and CONTINUE lead to recording and need the noise floor first. DELETE, UNDO
            // and ACCEPT do without it.
            if (! editor.noiseFloorPanel().requireNoiseFloor())
                return;
            success = session.startRetake (state.selectedColumn, state.selectedRow, state.fromHere);
            break;
        case ReviewButtonStates::remove:
            success = session.retakeCell (state.selectedColumn, state.selectedRow);
            break;
        case ReviewButtonStates::undo:
            success = session.undoRetake();
            break;
        case ReviewButtonStates::first:
            // The same test that decides the caption, made on the live session. If it fails, the
            // click falls through to arming capture.
            if (canAcceptReview())
            {
                success = accepted = session.acceptReview();
                break;
            }
            if (! editor.noiseFloorPanel().requireNoiseFloor())
                return;
            session.setCaptureArmed (true);
            // Read back from the session, since the request to arm may not have been granted.
            success = session.isCaptureArmed();
            break;
        default:
            return;
    }
    // A refused action leaves the selection, the drafts and the range flags as they were. The
    // editor is refreshed either way.
    if (success)
    {
        state.reviewTakeBusy = session.isCaptureArmed();
        range.recStartArmed = range.pausePending = false;
        refreshReviewStatus();
    }
    refreshAfterAction();
    // Runs last, after the accepted matrix has been shown, and for ACCEPT alone.
    if (accepted)
        editor.cellPanel().jobs().runAutoTrim (false);
}

//==============================================================================
void TakeReviewBar::paintTransportFace (juce::Graphics& g)
{
    const auto& button = editor.transportButton;
    const auto b = editor.toLogicalRect (button);
    if (b.getWidth() <= 0.0f || b.getHeight() <= 0.0f)
        return;
    const auto in = readInputs (false);
    const auto face = TransportFace::compute (in);
    const bool disabled = ! button.isEnabled() || (button.getParentComponent() != nullptr && ! button.getParentComponent()->isEnabled());
    const float t = disabled ? 0.3f : 1.0f;
    const auto accent = juce::Colour (face.greenAccent ? green : red);

    // The half-pixel inset puts the one-pixel outline on whole pixels at scale 1, and the size is
    // held at zero or above.
    const juce::Rectangle<float> frame (b.getX() + 0.5f, b.getY() + 0.5f, juce::jmax (0.0f, b.getWidth() - 1.0f),
                                        juce::jmax (0.0f, b.getHeight() - 1.0f));
    g.setColour (juce::Colours::black);
    g.fillRoundedRectangle (frame, 3.0f);
    if (button.getToggleState())
    {
        g.setColour (accent.withAlpha (0.12f * t));
        g.fillRoundedRectangle (frame, 3.0f);
    }
    g.setColour (accent.withAlpha (t));
    g.drawRoundedRectangle (frame, 3.0f, 1.0f);

    const auto c = b.getCentre();
    switch (face.look)
    {
        case TransportFace::pulsingPause:
        {
            // Swings between 0 and 1 about every 628 ms, the 2 pi of the sine divided by 0.01 per
            // millisecond. At the top the shadow reaches a radius of 12 and an alpha of 0.72, and
            // at the bottom 5 and 0.34.
            const float k = 0.5f + 0.5f * (float) std::sin (nowMs() * 0.01);
            juce::Path bars;
            bars.addRoundedRectangle (c.x - 8.0f, c.y - 8.0f, 5.0f, 16.0f, 1.0f);
            bars.addRoundedRectangle (c.x + 3.0f, c.y - 8.0f, 5.0f, 16.0f, 1.0f);
            juce::DropShadow (juce::Colour (red).withAlpha (0.34f + 0.38f * k), juce::roundToInt (5.0f + 7.0f * k), {}).drawForPath (g, bars);
            g.setColour (juce::Colour (red).interpolatedWith (juce::Colour (busyColour), 0.18f * k).withAlpha (t));
            g.fillPath (bars);
            break;
        }
        case TransportFace::pausedBars:
            g.setColour (juce::Colour (red).withAlpha (t));
            g.fillRect (c.x - 7.0f, c.y - 9.0f, 5.0f, 18.0f);
            g.fillRect (c.x + 2.0f, c.y - 9.0f, 5.0f, 18.0f);
            break;
        case TransportFace::recordDot:
            g.setColour (juce::Colour (red).withAlpha (t));
            g.fillEllipse (c.x - 9.0f, c.y - 9.0f, 18.0f, 18.0f);
            break;
        case TransportFace::stopSquare:
            // The stop square and the play triangle occur only when the face is idle, so their
            // accent is green. The recording shapes are drawn in red whatever the accent.
            g.setColour (accent.withAlpha (t));
            g.fillRoundedRectangle (c.x - 8.0f, c.y - 8.0f, 16.0f, 16.0f, 2.0f);
            break;
        case TransportFace::play:
        {
            juce::Path triangle;
            triangle.addTriangle (c.x - 6.0f, c.y - 9.0f, c.x + 9.0f, c.y, c.x - 6.0f, c.y + 9.0f);
            g.setColour (accent.withAlpha (t));
            g.fillPath (triangle);
            break;
        }
    }

    // The record-range brackets while a restricted range waits.
    const float glow = editor.state().transportGlow;
    if (glow > 0.0f)
    {
        // The frame closes in as the glow rises, from nearly 23 wide when faint to 20 at full
        // glow.
        const float side = 20.0f + 3.0f * (1.0f - glow), half = side / 2.0f, leg = 4.5f;
        juce::Path brackets;
        for (const auto& [sx, sy] : { std::pair { -1.0f, -1.0f }, std::pair { 1.0f, -1.0f }, std::pair { 1.0f, 1.0f }, std::pair { -1.0f, 1.0f } })
        {
            // The signs pick one of four corners, and both legs run back towards the middle. At
            // full glow the top left corner lies at -10, -10 from the centre, with legs ending at
            // -5.5, -10 and -10, -5.5.
            const juce::Point<float> corner (c.x + sx * half, c.y + sy * half);
            brackets.startNewSubPath (corner.x - sx * leg, corner.y);
            brackets.lineTo (corner);
            brackets.lineTo (corner.x, corner.y - sy * leg);
        }
        g.setColour (juce::Colour (red).withAlpha (t * glow));
        g.strokePath (brackets, juce::PathStrokeType (1.5f));
    }
}
} // namespace vorel::ui
