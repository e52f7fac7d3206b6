#pragma once

#include "editor/EditorPanel.h"
#include "editor/matrix/CellProcessingDrafts.h"
#include "editor/matrix/CellProcessingJobs.h"
#include "editor/matrix/CellWaveformView.h"

#include <array>

namespace vorel::ui
{
// The selected cell's panel in the layout's info-panel area: its two tabs (WAVEFORM, or TUNER while a
// retake is set up, and DYNAMICS), the header lines, the WAVEFORM view with its clicks, drags, typed
// numbers and view toggles, and the processing drafts of every matrix position with their application.
// The DYNAMICS and TUNER views are painted by their own panels inside this panel's content area.
class CellPanel : public EditorPanel
{
public:
    explicit CellPanel (VorelAudioProcessorEditor& owner);

    void paint (juce::Graphics&) override;
    bool mouseMove (juce::Point<float>, const juce::MouseEvent&) override;
    bool mouseDown (juce::Point<float>, const juce::MouseEvent&) override;
    bool mouseDrag (juce::Point<float>, const juce::MouseEvent&) override;
    bool mouseUp (juce::Point<float>, const juce::MouseEvent&) override;
    bool mouseWheelMove (juce::Point<float>, const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void mouseExit() override;
    void layoutChanged() override;

    // A press in the panel, in design units; false lets it fall through to other areas.
    bool handleWaveformPanelClick (juce::Point<float> p, int clicks);
    // Zooms the waveform around a point by a factor of the visible span (below 1 zooms in).
    bool zoomWaveformAt (juce::Point<float> p, float factor);

    // The WAVEFORM tab's inline number field: 1 start offset, 2 tail end, 3 fade-out.
    void beginWaveformValueEdit (int field);
    void commitWaveformValueEdit();
    // Closes the field without applying it.
    void cancelWaveformValueEdit();
    int getValueEntryField() const noexcept { return valueField; }

    // The selection moves (the matrix's click and keys call this): the field closes, the old cell's edits
    // are kept in its draft, the new cell's draft becomes the working one.
    void selectCell (int column, int row);
    // Forgets the selection and every draft; the matrix was replaced or cleared.
    void resetCellEditingState();

    // APPLY CELL / APPLY ALL, CANCEL, APPLYING SETTINGS, AUTO TRIM and UNDO.
    CellProcessingJobs& jobs() noexcept { return processingJobs; }
    bool isAutoTrimAvailable() const { return processingJobs.isAutoTrimAvailable(); }
    bool canUndoAutoTrim() const { return processingJobs.canUndoAutoTrim(); }

    CellProcessingDrafts& drafts() noexcept { return cellDrafts; }
    const CellProcessingDrafts& drafts() const noexcept { return cellDrafts; }
    const WaveformHitAreas& waveformAreas() const noexcept { return waveform.areas; }
    juce::Rectangle<int> expandCorner() const noexcept { return expandCornerArea; }
    const std::array<juce::Rectangle<int>, 2>& tabAreas() const noexcept { return tabs; }

    // Whether the DYNAMICS view is the one shown.
    bool isDynamicsViewShown() const { return dynamicsTab; }
    bool dynamicsTab = false;
    // 1 while APPLY CELL is held, 2 while APPLY ALL is held.
    int pressedApplyButton = 0;
    // 0 none, 1 pan, 2 start marker, 3 tail-end marker, 4 fade marker.
    int dragMode = 0;

private:
    void paintFrameAndTabs (juce::Graphics&, juce::Rectangle<int> panel, juce::Colour colour, bool retake);
    juce::Rectangle<int> paintHeaderLines (juce::Graphics&, juce::Rectangle<int> content, bool retake);
    void repaintPanel();
    void togglePolarity();
    void panTo (float x);
    void dragMarker (float x);

    CellProcessingDrafts cellDrafts;
    CellWaveformView waveform;
    CellProcessingJobs processingJobs;

    juce::Rectangle<int> expandCornerArea;
    std::array<juce::Rectangle<int>, 2> tabs {};
    juce::Point<float> pointer { -1000.0f, -1000.0f };
    int hoveredButton = -1;
    bool expandHover = false;
    int valueField = 0, valueSlot = -1;
    float panPressX = 0.0f;
    juce::Range<double> panPressRange;
};
} // namespace vorel::ui
