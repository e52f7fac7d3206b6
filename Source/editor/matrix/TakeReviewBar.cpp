#include "editor/matrix/TakeReviewBar.h"

#include "editor/VorelAudioProcessorEditor.h"

namespace vorel::ui
{
bool TakeReviewBar::isReviewLayoutActive() const
{
    auto& session = editor.getSession();
    return session.isReviewing() && ! session.stopped() && session.getSourceMode() == vorel::SourceMode::liveInput;
}

bool TakeReviewBar::canAcceptReview() const
{
    auto& session = editor.getSession();
    return isReviewLayoutActive() && session.isMatrixComplete() && session.retakeNext() < 0 && ! session.isCaptureArmed()
           && ! session.isTakeInProgress();
}

void TakeReviewBar::updateReviewButtons()
{
    for (auto& button : editor.reviewButtons)
        button.setVisible (false);
}

void TakeReviewBar::refreshReviewStatus() {}

void TakeReviewBar::handleReviewAction (int) {}

void TakeReviewBar::paintTransportFace (juce::Graphics&) {}
} // namespace vorel::ui
