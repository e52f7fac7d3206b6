#pragma once

#include "editor/EditorPanel.h"
#include "session/SessionStatus.h"

#include <array>

namespace vorel::ui
{
// The punch tuner view of the cell panel: the punch column's target window, the live hit level and its
// highlight. The cell panel paints it inside its own area.
class PunchTunerPanel : public EditorPanel
{
public:
    using EditorPanel::EditorPanel;

    // Draws the view into the cell panel's content area below its tabs, from the status of the last refresh.
    void paintInCellPanel (juce::Graphics&, juce::Rectangle<int>);
    // Reads the punch status again (the refresh and the tuner's own commands call it).
    void refreshStatus();
    const PunchStatus& punchStatus() const noexcept { return status; }

    // Presses inside the tuner (retake mode): STOP, the target handle or label, APPLY and the dynamics
    // preview. Returns whether the press was taken.
    bool mouseDown (juce::Point<float>, const juce::MouseEvent&) override;
    // A target drag moves the column target with the pointer.
    bool mouseDrag (juce::Point<float>, const juce::MouseEvent&) override;
    bool mouseUp (juce::Point<float>, const juce::MouseEvent&) override;

    // The hover hint of the tuner's controls and its bar from the last paint (empty elsewhere).
    juce::String getRetakeHelpAt (juce::Point<float>) const;

    // The bar's x of a level, inside the scale.
    float tunerLevelToX (float db) const;
    // The scale around a window: pad = max(0.25, 0.055 x (max - min)) on each side.
    static juce::Range<float> scaleFor (float lower, float upper);
    // The tag names at the column's lower and upper limits.
    static juce::String lowerTag (int column);
    static juce::String upperTag (int column, int columns);
    // The text under the bar.
    static juce::String suggestionText (const PunchStatus&);
    // The box of a value label: 36 wide around x, kept inside the row.
    static juce::Rectangle<float> valueLabelBox (float x, juce::Rectangle<float> row);

    // Hit areas of the last paint (empty when not drawn).
    juce::Rectangle<float> stopButton, applyButton, targetHandle, targetLabel, levelBar, suggestionLabel, frame;
    std::array<juce::Rectangle<float>, 2> neighbourTags {};
    // The scale of the bar, frozen while the target is dragged.
    float scaleLow = -30.0f, scaleHigh = -18.0f;
    bool targetDragActive = false;
    float dragStartX = 0.0f, dragStartDb = 0.0f, dragDbPerUnit = 0.0f;

private:
    PunchStatus status;

    void paintTunerButton (juce::Graphics&, juce::Rectangle<float>, const juce::String&, bool enabled, juce::Colour);
    void paintTunerValueLabel (juce::Graphics&, float x, juce::Rectangle<float> row, const juce::String& text);
    void clearAreas();
};
} // namespace vorel::ui
