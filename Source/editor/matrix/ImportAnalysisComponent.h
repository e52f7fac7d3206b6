#pragma once

#include "analysis/ImportRecords.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <vector>

class VorelAudioProcessorEditor;

namespace vorel::ui
{
// The review of an analysed stem import, laid over the whole editor: the lead stem's waveform with the
// detected hits, the matrix preview the hits will fill, the review controls and the focused hit's details.
// It works on its own copy of the analysis and never touches the matrix; CONFIRM IMPORT hands the copy to
// the editor, which imports it. Three files: this one (members, layout, controls, keys, timer),
// ImportAnalysisComponentWaveform.cpp (the waveform view) and ImportAnalysisComponentMatrix.cpp (the preview).
//
// Geometry is in component pixels; design sizes are multiplied by s = clamp(width / 700, 1, 2).
class ImportAnalysisComponent : public juce::Component,
                                private juce::Timer
{
public:
    using Analysis = OfflineImportAnalysis;
    using Cell = juce::Point<int>; // (column, row); (-1, -1) for none

    ImportAnalysisComponent (VorelAudioProcessorEditor& owner, Analysis reviewed);
    ~ImportAnalysisComponent() override;

    const Analysis& getAnalysis() const noexcept { return analysis; }

    //==============================================================================
    // The review's rules, also used by the editor and the tests.
    void updateControls();
    void toggleExcludeSelectedHits();
    void refit();
    void changeLayout (int deltaLayers, int deltaRoundRobins);
    void fitWholeRecording();
    void setAuditionEnabled (bool enabled);
    void setNormalizationAmountPercent (double value);
    void setNormalizationTargetDb (double value);
    bool isConfirmEnabled() const;
    // A refusal of the editor (another job runs) shown in the summary line until the next action.
    void showNotice (const juce::String& text);
    juce::String getNotice() const { return notice; }
    // The hover-help text for a point of the component.
    juce::String getHoverHelpText (juce::Point<float> position) const;

    int getFocusedHit() const noexcept { return focusedHit; }
    const std::vector<int>& getSelectedHits() const noexcept { return selectedHits; }
    bool isAuditionEnabled() const noexcept { return auditionEnabled; }
    juce::String getSummaryText() const;
    juce::String getWarningText() const;
    // The focused hit's detail lines (empty without a focused hit; the third only with normalisation).
    juce::StringArray getDetailLines() const;

    //==============================================================================
    // Layout. All rectangles in component pixels.
    struct Layout
    {
        float s = 1.0f;
        juce::Rectangle<int> content, waveformArea, matrixArea, controlsArea, infoArea;
        juce::Rectangle<int> headerTitle, headerSummary;
        std::array<juce::Rectangle<int>, 4> iconButtons;   // ZOOM-, ZOOM+, FIT, AUDITION
        std::array<juce::Rectangle<int>, 6> reviewButtons; // EXCLUDE/RESTORE, AUTO, VEL-, VEL+, RR-, RR+
        juce::Rectangle<int> amountKnob, targetKnob, cancelButton, confirmButton;
    };
    static Layout computeLayout (int width, int height);
    // The waveform rectangle inside the layout's waveform area, and the preview's grid inside its matrix area.
    static juce::Rectangle<float> waveformRectFor (const Layout&);
    static juce::Rectangle<float> gridRectFor (const Layout&);
    static float scaleFor (int width) { return juce::jlimit (1.0f, 2.0f, (float) width / 700.0f); }
    const Layout& getLayout() const noexcept { return layout; }

    //==============================================================================
    // The waveform view (ImportAnalysisComponentWaveform.cpp)
    double getViewStart() const noexcept { return viewStart; }
    double getViewEnd() const noexcept { return viewEnd; }
    double getDuration() const;
    double getMinimumVisibleSpan() const;
    void zoomWaveformView (double factor, double anchorSeconds);
    // The waveform rectangle inside `waveformArea`, and the time to x mapping over it.
    juce::Rectangle<float> getWaveformRect() const;
    float timeToX (double seconds) const;
    double xToTime (float x) const;
    // The hit whose stretch holds the time (the earliest hit before every onset), -1 without hits.
    int findHitAtTime (double seconds) const;
    void pressWaveform (juce::Point<float> position, juce::ModifierKeys modifiers);
    void dragWaveform (juce::Point<float> position);
    void releaseWaveform();
    // Wheel and pinch inside the waveform; false when the point lies outside it.
    bool wheelWaveform (juce::Point<float> position, float deltaX, float deltaY, bool shift);
    bool magnifyWaveform (juce::Point<float> position, float scaleFactor);
    void auditionFocusedHit();
    bool isAuditionRunning() const noexcept { return auditionRunning; }

    //==============================================================================
    // The matrix preview (ImportAnalysisComponentMatrix.cpp)
    juce::Rectangle<float> getGridRect() const;
    juce::Rectangle<float> getCellRect (Cell cell) const; // the cell's full rectangle, before the inset
    Cell findPreviewCellAt (juce::Point<float> position, bool clamp) const;
    int findIncludedHitInCell (Cell cell) const;
    void selectHitsInCellBlock (Cell a, Cell b, bool additive, const std::vector<int>* savedSelection);
    bool hasCellConflict() const;
    bool proposeCellDragAssignment (Cell offset, std::vector<Cell>& proposal) const;
    void pressMatrix (juce::Point<float> position, juce::ModifierKeys modifiers);
    void dragMatrix (juce::Point<float> position);
    void releaseMatrix (juce::Point<float> position);
    void cancelCellDrag();
    void undoCellAssignment();
    bool isCellDragInProgress() const noexcept { return cellDragging; }
    bool isDropValid() const noexcept { return dropValid; }
    size_t getUndoDepth() const noexcept { return assignmentHistory.size(); }
    bool previewCellLabelsFit() const;
    static juce::Colour getLayerColour (int layer, int layers);
    juce::String formatPreviewPeak (const ImportHit& hit, int layer) const;
    // Runs the preview animation to its end at once (what the 16 ms timer would do over time).
    void finishAnimation();
    bool isAnimating() const noexcept { return isTimerRunning(); }

    //==============================================================================
    // juce::Component
    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void mouseMagnify (const juce::MouseEvent&, float scaleFactor) override;
    bool keyPressed (const juce::KeyPress&) override;

    // The knobs' look: a dark disc, the value arc and the value's text.
    class ImportAnalysisKnobLookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float position, float startAngle,
                               float endAngle, juce::Slider&) override;
    };

    juce::TextButton excludeButton { "EXCLUDE\nSELECTED" }, autoButton { "AUTO" }, velocityLessButton { "VEL-" },
        velocityMoreButton { "VEL+" }, roundRobinLessButton { "RR-" }, roundRobinMoreButton { "RR+" }, zoomOutButton { "ZOOM-" },
        zoomInButton { "ZOOM+" }, fitButton { "FIT" }, auditionButton { "AUDITION" };
    juce::Slider amountKnob, targetKnob;
    juce::TextButton cancelButton { "CANCEL" }, confirmButton { "CONFIRM IMPORT" };

private:
    struct AssignmentSnapshot
    {
        std::vector<Cell> cells;
        std::vector<bool> manual;
    };

    void timerCallback() override;
    std::vector<juce::Button*> allButtons();
    bool isValidHit (int index) const noexcept { return index >= 0 && index < (int) analysis.hits.size(); }
    bool isSelected (int index) const;
    void appendToSelection (int index);
    void removeFromSelection (int index);
    // Command-click: added (and focused, the anchor) or removed (the focus goes to the last one left).
    void toggleInSelection (int index);
    void clearNotice();
    int countIncluded() const;
    const StemOverview* leadOverview() const;
    Cell cellOf (int hit) const;

    void paintWaveformView (juce::Graphics&, juce::Rectangle<int> area, float s);
    void paintFocusedRuler (juce::Graphics&, juce::Rectangle<float> wave, float s);
    void rebuildColumnCache (int columns);
    void paintMatrixPreview (juce::Graphics&, juce::Rectangle<int> area, float s);
    void paintHitTile (juce::Graphics&, int hit, float s);
    void paintDetails (juce::Graphics&);
    void updateCellDragPreview();
    void commitCellDrag();
    void syncCellAnimation (bool snap);
    void startAnimationTimer();
    void updateHover (juce::Point<float> position);
    void repaintMatrixArea();
    float peakTextWidth (const juce::Font&) const;
    void startPendingAudition();

    VorelAudioProcessorEditor& editor;
    Analysis analysis;

    int focusedHit = -1;
    std::vector<int> selectedHits;
    int selectionAnchor = 0;
    bool auditionOnRelease = false;
    bool auditionEnabled = false;
    juce::String notice;
    std::shared_ptr<const Analysis> pendingAudition;
    int pendingAuditionHit = -1;
    bool auditionRunning = false;

    // Waveform press
    std::vector<int> waveSavedSelection;
    juce::Point<float> wavePressPoint, waveCurrentPoint;
    bool wavePressed = false, waveBoxActive = false, waveAdditive = false, waveMoved = false;

    // Cell press and drag
    int pressedHit = -1;
    Cell pressedCell { -1, -1 }, targetCell { -1, -1 };
    juce::Point<float> cellPressPoint;
    bool cellPressed = false, cellDragging = false, animatingCells = false, dropValid = false;
    double lastAnimationTime = 0.0;

    // Cell box selection
    Cell boxStartCell { -1, -1 }, boxCurrentCell { -1, -1 };
    juce::Point<float> boxPressPoint;
    bool boxPressed = false, boxActive = false, boxAdditive = false;
    std::vector<int> boxSavedSelection;

    std::vector<Cell> proposedCells;
    std::vector<juce::Point<float>> animatedCellPositions, animationTargets;
    std::vector<AssignmentSnapshot> assignmentHistory;
    int hoveredCell = -1;
    std::array<float, 144> cellHoverGlow {};

    double viewStart = 0.0, viewEnd = 0.001;
    double cachedViewStart = -1.0, cachedViewEnd = -1.0;
    int cachedColumns = 0;
    std::vector<float> columnMinimum, columnMaximum;
    std::vector<int> columnOwner;

    Layout layout;
    ImportAnalysisKnobLookAndFeel knobLook;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImportAnalysisComponent)
};
} // namespace vorel::ui
