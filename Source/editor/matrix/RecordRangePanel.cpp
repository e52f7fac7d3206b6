#include "editor/matrix/RecordRangePanel.h"

#include "editor/VorelAudioProcessorEditor.h"

namespace vorel::ui
{
void RecordRangePanel::paint (juce::Graphics&) {}

bool RecordRangePanel::isFullRecordRange() const
{
    auto& processor = editor.getProcessor();
    const auto range = processor.getRecordRange();
    return range.velocityStart <= 0 && range.roundRobinStart <= 0 && range.velocityEnd >= processor.getColumnCount()
           && range.roundRobinEnd >= processor.getRowCount();
}

void RecordRangePanel::handleRecordingStopped() {}

void RecordRangePanel::finishRetake() {}

void RecordRangePanel::fixUpRecStart()
{
    auto& processor = editor.getProcessor();
    if (processor.getSourceMode() != 0 || ! processor.hasRecordedAudio() || isFullRecordRange())
        return;
    const auto range = processor.getRecordRange();
    recStartColumn = range.velocityStart;
    recStartRow = range.roundRobinStart;
    processor.selectCaptureCell (recStartColumn, recStartRow);
}
} // namespace vorel::ui
