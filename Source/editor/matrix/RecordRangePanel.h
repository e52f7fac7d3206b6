#pragma once

#include "editor/EditorPanel.h"
#include "processor/RecordRange.h"

namespace vorel::ui
{
// Record range, rec start, punch-in and retake: the range handles over the grid, their drags, and the
// recording state that the timer and the transport follow.
class RecordRangePanel : public EditorPanel
{
public:
    using EditorPanel::EditorPanel;

    enum Handle
    {
        noHandle = 0,
        velocityStartHandle,
        velocityEndHandle,
        roundRobinStartHandle,
        roundRobinEndHandle
    };

    // The overlay on the grid: the covered cells outside the range, the edge markers and FULL RANGE.
    void paint (juce::Graphics&) override;
    // FULL RANGE and the range handles (the editor asks only outside review).
    bool mouseDown (juce::Point<float>, const juce::MouseEvent&) override;
    // A held handle follows the pointer.
    bool mouseDrag (juce::Point<float>, const juce::MouseEvent&) override;
    // The hover flags of the two edges.
    bool mouseMove (juce::Point<float>, const juce::MouseEvent&) override;
    void mouseExit() override;

    // Queries
    // The range covers the whole matrix.
    bool isFullRecordRange() const;
    // Live source, not reviewing, matrix complete, and a restricted range, a rec start, a pause or a punch-in.
    bool isRetakeModeActive() const;
    bool hitTestFullRangeButton (juce::Point<float>) const;
    // The handle under the point, or noHandle.
    int hitTestRecordRangeHandle (juce::Point<float>) const;

    // Commands
    void resetRecordRangeToFull();
    void updateRecordRangeHandleHover (juce::Point<float>);
    void dragRecordRangeHandle (juce::Point<float>);
    bool setRecStartToSelectedCell();
    void showRecordRangeDialog();
    void closeRecordRangeDialog();
    void startPunchRecording();
    void requestRecordingPause();
    void continueRecording();
    void stopRecording();
    // Ends a retake: full range, no rec start, nothing paused.
    void finishRetake();
    // Acts once the processor has stopped after a pause.
    void handleRecordingStopped();
    // After the matrix size changed while paused.
    void refreshPausedRecordingPosition();
    // A click on the marked cell pauses or continues; false lets the click select and audition the cell.
    bool handleRecordingCellClick (juce::Point<float>);
    // Record-range fix-up at construction: a partial range of a recorded live matrix starts at its first cell.
    void fixUpRecStart();

    //==============================================================================
    // The pure rules, for the painter and for tests.
    struct EdgeLines
    {
        float velocityY = 0.0f, roundRobinX = 0.0f; // yv and xr
    };
    static EdgeLines edgeLinesFor (juce::Rectangle<int> grid);
    // Which handle a point picks, given the range's extent and the two edge lines.
    static int pickHandle (juce::Point<float>, juce::Rectangle<float> extent, EdgeLines);
    // The nearest of boundaries[0..n] to v (the first of equal distances).
    static int nearestBoundary (const std::vector<float>& boundaries, float v);
    // "V03 RR01" for column 2, row 0.
    static juce::String cellName (int column, int row);

    int recStartColumn = -1, recStartRow = -1;
    bool recStartArmed = false, punchPaused = false, pausePending = false, rangeCaptureActive = false,
         recordingStopRequested = false;
    int draggedRangeHandle = noHandle; // 1..4 while a range handle is dragged
    float velocityHandleGlow = 0.0f, roundRobinHandleGlow = 0.0f;
    bool velocityHandleActive = false, roundRobinHandleActive = false; // dragged or hovered

private:
    bool handlesAvailable() const;
    juce::Rectangle<float> rangeExtent (const RecordRange&) const;
    void moveRecStartInside (const RecordRange&);
    void clearRecordingFlags();
    void repaintGrid (float margin);
    void refreshAndRepaint();
    // The next cell in fill order after the filled positions, or false when the matrix is full.
    bool nextUnfilledCell (int& column, int& row) const;
};
} // namespace vorel::ui
