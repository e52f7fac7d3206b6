#include "editor/matrix/CellAudition.h"

#include "editor/VorelAudioProcessorEditor.h"

namespace vorel::ui
{
bool CellAudition::hasPlayableCells() const
{
    return editor.getSession().hasRecordedAudio();
}

void CellAudition::startCellPlayback() {}

void CellAudition::stopCellPlayback (bool stopVoices)
{
    playbackActive = false;
    if (stopVoices)
        editor.getSession().stopAllPreviews();
}

void CellAudition::playNextCell() {}

juce::String CellAudition::getPlaybackModeName() const
{
    return playbackMode == velocityFirst ? "VV" : (playbackMode == roundRobinFirst ? "RR" : "RAND");
}

double CellAudition::stepMs (int bpm, int division)
{
    const double d = division == 32 ? 32.0 : 16.0;
    return 4.0 / d * 60000.0 / juce::jmax (1, bpm);
}

void CellAudition::tick (double now)
{
    if (! playbackActive || now < nextStepMs)
        return;
    playNextCell();
    auto& session = editor.getSession();
    const double step = stepMs (session.getPreviewBpm(), session.getPreviewDivision());
    nextStepMs += step;
    if (now - 2.0 * step > nextStepMs)
        nextStepMs = now + step;
}
} // namespace vorel::ui
