#include "editor/matrix/RecordRangePanel.h"

#include "editor/VorelAudioProcessorEditor.h"

namespace vorel::ui
{
void RecordRangePanel::paint (juce::Graphics&) {}

bool RecordRangePanel::isFullRecordRange() const
{
    auto& session = editor.getSession();
    const auto range = session.getRecordRange();
    return range.velocityStart <= 0 && range.roundRobinStart <= 0 && range.velocityEnd >= session.getColumnCount()
           && range.roundRobinEnd >= session.getRowCount();
}

void RecordRangePanel::handleRecordingStopped() {}

void RecordRangePanel::finishRetake() {}

void RecordRangePanel::fixUpRecStart()
{
    auto& session = editor.getSession();
    if (session.getSourceMode() != vorel::SourceMode::liveInput || ! session.hasRecordedAudio() || isFullRecordRange())
        return;
    const auto range = session.getRecordRange();
    recStartColumn = range.velocityStart;
    recStartRow = range.roundRobinStart;
    session.selectCaptureCell (recStartColumn, recStartRow);
}
} // namespace vorel::ui
