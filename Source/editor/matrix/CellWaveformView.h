#pragma once

#include "session/SessionStatus.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <vector>

class VorelAudioProcessorEditor;

namespace vorel::ui
{
class CellProcessingDrafts;

// The buttons of the WAVEFORM view by their index in the button table; 5 and 15 are separators and 12
// and 13 the START and TAIL labels.
enum WaveformButton
{
    overlayButton = 0,
    polarityButton,
    startViewButton,
    tailViewButton,
    fitButton,
    separatorA,
    manualButton,
    curveButton,
    applyCellButton,
    applyAllButton,
    autoTrimButton,
    undoButton,
    startLabel,
    tailLabel,
    cancelButton,
    separatorB,
    waveformButtonCount
};

// What a paint of the WAVEFORM view leaves behind for the pointer: every rectangle it drew. Anything not
// drawn stays empty and can never be hit.
struct WaveformHitAreas
{
    juce::Rectangle<int> waveformArea;
    juce::Rectangle<float> plot;
    std::array<juce::Rectangle<int>, waveformButtonCount> buttons {};
    // OFFSET, END, FADE
    std::array<juce::Rectangle<int>, 3> valueFields {};
    // start offset, tail end, fade start
    std::array<juce::Rectangle<int>, 3> handles {};

    void clear() { *this = {}; }
};

// The times the view shows, in seconds from the cell's onset.
struct WaveformTimes
{
    double audioStart = 0.0, appliedStart = 0.0, appliedEnd = 0.0, appliedFade = 0.0;
    double padStart = 0.0;
    bool padShown = false;
    double workingStart = 0.0, workingEnd = 0.0, workingFade = 0.0;
    bool workingManual = false;
    int workingCurve = 0, appliedCurve = 0;
    bool endPending = false, fadePending = false, draftPending = false;

    double fullStart() const { return juce::jmin (audioStart, appliedStart, workingStart); }
    double fullEnd() const { return juce::jmax (0.0, appliedEnd, workingEnd); }
    double fadeEnd() const { return (endPending || fadePending) ? workingEnd : appliedEnd; }
    double fadeStart() const { return (endPending || fadePending) ? fadeEnd() - workingFade : appliedEnd - appliedFade; }
    int fadeCurve() const { return fadePending ? workingCurve : appliedCurve; }
};

// The selected cell's WAVEFORM view: its layout, the waveform of the selected slot (and the overlaid
// other slots), markers, ruler, value row and editing buttons.
class CellWaveformView
{
public:
    explicit CellWaveformView (VorelAudioProcessorEditor& owner) : editor (owner) {}

    // Draws into the content area left below the tabs and header lines; the view range is written back
    // to the drafts' viewStart and viewEnd.
    void paint (juce::Graphics&, juce::Rectangle<int> content, CellProcessingDrafts& drafts, juce::Point<float> pointer);

    WaveformHitAreas areas;

    //==============================================================================
    // The rules of the view, shared with the pointer handling and tests.
    static WaveformTimes timesFor (const CellSlotSnapshot& snap, const CellProcessingDrafts& drafts);
    // The range a view mode shows; the stored range is used by the free view only.
    static juce::Range<double> viewRangeFor (int view, juce::Range<double> stored, const WaveformTimes& times);
    // Widths of a row of buttons: shrunk in proportion to fit, each at least 1, never past the row.
    static std::vector<juce::Rectangle<int>> layoutButtonRow (juce::Rectangle<int> row, const std::vector<int>& indices, int gap);
    static constexpr std::array<int, waveformButtonCount> preferredWidths { 43, 18, 14, 14, 22, 7, 30, 44, 48, 44, 52, 32, 34, 29, 42, 7 };
    // Gain of a fade at position p (0 at its start, 1 at its end) for curve 0 linear, 1 smooth, 2 exponential.
    static float fadeCurveGain (int curve, float p);
    static float timeToX (double t, juce::Rectangle<float> plot, juce::Range<double> view);
    // "412 ms" below a second, "1.25 s" from there.
    static juce::String formatLength (double seconds);
    // What the view says instead of a waveform: that the selected cell (or, with none selected, every cell)
    // holds no sample of the slot, or that no cell is selected while some do.
    static juce::String emptyViewText (bool cellSelected, bool slotRecorded, int slot);
    static juce::String curveCaption (int curve);
    // The three texts of the expanded value row.
    static std::array<juce::String, 3> valueTexts (const WaveformTimes& times);

private:
    void paintWaveforms (juce::Graphics&, const CellSlotSnapshot& snap, const WaveformTimes& times, juce::Range<double> view,
                         juce::Rectangle<float> plot, bool overlay);
    void paintButtons (juce::Graphics&, juce::Rectangle<int> buttonArea, bool expanded, const CellSlotSnapshot& snap,
                       const WaveformTimes& times, const CellProcessingDrafts& drafts, juce::Point<float> pointer);

    VorelAudioProcessorEditor& editor;
};

// A panel button: fill and outline in the colour, stronger when highlighted or hovered.
void paintPanelButton (juce::Graphics&, juce::Rectangle<int> area, const juce::String& caption, juce::Colour colour,
                       bool highlighted, bool hovered, bool enabled);
} // namespace vorel::ui
