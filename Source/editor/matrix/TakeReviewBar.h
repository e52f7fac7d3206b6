#pragma once

#include "editor/EditorPanel.h"

#include <array>

namespace vorel::ui
{
// What the review buttons and the transport face depend on, read once from the session and the editor.
struct ReviewInputs
{
    bool reviewing = false, stopped = false, liveSource = true;
    bool armed = false, takeInProgress = false, matrixComplete = false, hasAudio = false;
    bool retakePending = false; // the processor has a retake position
    bool selectedCellHasSample = false, canUndoRetake = false;
    bool pausePending = false, punchPaused = false, recStartArmed = false;
    bool fullRecordRange = true, playbackActive = false, jobRunning = false;
};

// The six review buttons as one state: visibility, captions, colours, enabled flags.
struct ReviewButtonStates
{
    enum Index
    {
        first = 0, // PAUSE, ACCEPT & DISTRIBUTE or CONTINUE
        retake = 1,
        scope = 2,
        remove = 3,
        undo = 4,
        stop = 5
    };
    bool visible = false;    // the review bar replaces the transport, reset and playback-mode buttons
    bool acceptShown = false; // button 0 offers ACCEPT & DISTRIBUTE (and the bar has four rows)
    bool busy = false;        // capture armed or a take in progress: button 0 pauses
    std::array<juce::String, 6> captions;
    std::array<bool, 6> enabled {};
    juce::uint32 firstColour = 0;

    static ReviewButtonStates compute (const ReviewInputs&, bool fromHere);
};

// The transport button's face: which look it shows and its accent.
struct TransportFace
{
    enum Look
    {
        play,        // idle: the green triangle
        stopSquare,  // idle while a listen pass runs
        recordDot,   // a recording role, not armed: the red dot
        pausedBars,  // a paused punch: two red bars
        pulsingPause // armed: the pulsing pause bars
    };
    Look look = play;
    bool greenAccent = true;

    static TransportFace compute (const ReviewInputs&);
};

// Take review: the review bar's six buttons (CONTINUE, RETAKE, ONE CELL, DELETE, UNDO, STOP), the review
// status, and the face of the large transport button.
class TakeReviewBar : public EditorPanel
{
public:
    using EditorPanel::EditorPanel;

    // Review on, not halted, live source: the left column shows the review rows.
    bool isReviewLayoutActive() const;
    // The review bar offers the accept action.
    // Review on, not halted, matrix complete, no retake pending, live source, capture off, no take running.
    bool canAcceptReview() const;
    // Everything the button states and the face read, now; the face (painted) skips the cell queries,
    // which wait for the matrix.
    ReviewInputs readInputs (bool withCellQueries = true) const;
    void updateReviewButtons();
    // Selects the newest take, loads its draft and writes "REVIEW n / capacity" (or "MATRIX READY").
    void refreshReviewStatus();
    // Called by the review buttons' clicks with their index.
    void handleReviewAction (int index);
    // Draws the transport button's face in its design rectangle.
    void paintTransportFace (juce::Graphics&);

    static constexpr const char* acceptTooltip = "Accept and distribute permanently. Review history will be cleared.";
    static constexpr const char* continueTooltip = "Pause after the current tail, or resume the unfinished recording operation.";

private:
    void refreshAfterAction();
};
} // namespace vorel::ui
