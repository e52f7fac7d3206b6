#pragma once

#include "editor/EditorPanel.h"

namespace vorel::ui
{
// Record range, rec start, punch-in and retake: the range handles over the grid, their drags, and the
// recording state that the timer and the transport follow.
class RecordRangePanel : public EditorPanel
{
public:
    using EditorPanel::EditorPanel;

    void paint (juce::Graphics&) override;

    // The range covers the whole matrix.
    bool isFullRecordRange() const;
    // Acts once the processor has stopped after a pause.
    void handleRecordingStopped();
    // After a committed take outside a punch-in.
    void finishRetake();
    bool isRetakeModeActive() const { return false; }
    // Recording commands of the transport, the keys and the recording cell.
    void requestRecordingPause() {}
    void continueRecording() {}
    void showRecordRangeDialog() {}
    bool setRecStartToSelectedCell() { return false; }
    bool handleRecordingCellClick (juce::Point<float>) { return false; }
    // Record-range fix-up at construction: a partial range of a recorded live matrix starts at its first cell.
    void fixUpRecStart();

    int recStartColumn = -1, recStartRow = -1;
    bool recStartArmed = false, punchPaused = false, pausePending = false, rangeCaptureActive = false,
         recordingStopRequested = false;
    int draggedRangeHandle = 0; // 1..4 while a range handle is dragged
    float velocityHandleGlow = 0.0f, roundRobinHandleGlow = 0.0f;
    bool velocityHandleActive = false, roundRobinHandleActive = false; // dragged or hovered
};
} // namespace vorel::ui
