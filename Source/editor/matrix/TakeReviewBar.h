#pragma once

#include "editor/EditorPanel.h"

namespace vorel::ui
{
// Take review: the review bar's six buttons (CONTINUE, RETAKE, ONE CELL, DELETE, UNDO, STOP), the review
// status, and the face of the large transport button.
class TakeReviewBar : public EditorPanel
{
public:
    using EditorPanel::EditorPanel;

    // Review on, not paused, live source: the left column shows the review rows.
    bool isReviewLayoutActive() const;
    // The review bar offers the accept action.
    // Review on, not halted, matrix complete, no retake pending, live source, capture off, no take running.
    bool canAcceptReview() const;
    void updateReviewButtons();
    void refreshReviewStatus();
    // Called by the review buttons' clicks with their index.
    void handleReviewAction (int index);
    // Draws the transport button's face in its design rectangle.
    void paintTransportFace (juce::Graphics&);
};
} // namespace vorel::ui
