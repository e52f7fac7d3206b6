#pragma once

#include "editor/EditorPanel.h"
#include "processor/DynamicsModel.h"

#include <array>

namespace vorel::ui
{
// The graph's axes as last painted: kept for drags, and frozen while a handle is dragged.
struct DynamicsAxes
{
    juce::Rectangle<float> plot;
    float top = 0.0f;       // dBFS at the plot's top; the bottom is always -60
    float rrRange = 4.0f;   // R: the plot's half height in round-robin dB
    float zeroY = 0.0f, pixelsPerDb = 1.0f;

    float levelToY (float db) const noexcept;
    float yToLevel (float y) const noexcept;
    float deltaToY (float db) const noexcept { return zeroY - db * pixelsPerDb; }
};

// The cell panel's DYNAMICS view: the per-layer level graph, its handles and the dynamics commands; and
// the compact preview that the punch tuner shows beside itself. The cell panel paints the view inside its
// own area; the model is the session's.
class DynamicsEditorPanel : public EditorPanel
{
public:
    using EditorPanel::EditorPanel;

    enum Control
    {
        curveControl = 0,
        previewControl,
        amountControl,
        tightnessControl,
        applyControl,
        cancelControl,
        resetControl
    };
    enum DragMode
    {
        noDrag = 0,
        lowHandleDrag,
        highHandleDrag,
        amountDrag,
        tightnessDrag
    };

    // Draws the view into the cell panel's content area below its tabs.
    void paintInCellPanel (juce::Graphics& g, juce::Rectangle<int> area) { paintDynamicsPanel (g, area); }
    void paintDynamicsPanel (juce::Graphics&, juce::Rectangle<int>);
    void paintDynamicsPreview (juce::Graphics&, juce::Rectangle<int>);
    void paintDynamicsGraph (juce::Graphics&, juce::Rectangle<int>, bool compact);

    // Presses on the DYNAMICS tab's content (the cell panel has handled its tabs and corner).
    bool mouseDown (juce::Point<float>, const juce::MouseEvent&) override;
    // A press on the compact preview beside the tuner; consumed when it lies inside it.
    bool handleCompactMouseDown (juce::Point<float>);
    // The tuner's APPLY button.
    void applyFromTuner();
    bool mouseDrag (juce::Point<float>, const juce::MouseEvent&) override;
    bool mouseUp (juce::Point<float>, const juce::MouseEvent&) override;
    void handleDynamicsDrag (juce::Point<float>);

    // Takes the session's evaluation again when its change counter or the locked state moved. The refresh
    // and the commands call it, never the paint, which must not wait for the matrix.
    void snapshotDynamics();
    const DynamicsEvaluation& snapshot() const noexcept { return evaluation; }
    // Whether edits are refused now: armed outside a punch-in, a take in progress, or reviewing.
    bool isLockedNow() const;

    // Hover hints from the areas of the last paint: the compact preview beside the tuner, and the DYNAMICS
    // tab (empty outside them).
    juce::String getPreviewHelpAt (juce::Point<float>) const;
    juce::String getPanelHelpAt (juce::Point<float>) const;

    //==============================================================================
    // Drawing rules, for the painter and for tests.
    static juce::String curveName (int curve);
    static juce::String controlCaption (int control, const DynamicsEvaluation&, bool compact);
    // The dB range R of the round-robin axis: 2 x ceil(max(a, 2)), a the largest spread around a centre.
    static float roundRobinRange (const DynamicsEvaluation&);
    // 10 x ceil(t / 10): the dBFS axis top that leaves room for the spreads.
    static float levelAxisTop (const DynamicsEvaluation&, float rrRange);
    // Which of n layers get a name at a spacing of s units between them.
    static std::vector<int> namedLayers (int n, float spacing);
    // The layer's proposed range crosses a neighbour's (with 0.1 dB to spare).
    static bool layerOverlaps (const DynamicsEvaluation&, int layer);
    // The DYNAMICS tab's graph, status and control areas: the controls in a column at the right when wide,
    // else under the graph with a status row between them.
    struct PanelLayout
    {
        bool wide = false;
        juce::Rectangle<int> graph, status, controls;
    };
    static PanelLayout layOutPanel (juce::Rectangle<int> area);
    // The tab says why APPLY is unavailable or that changes wait: overlap, clipping, a pending edit, locked.
    static bool panelStatusShown (const DynamicsEvaluation&);
    // The control grid of the DYNAMICS tab inside its control area.
    static std::array<juce::Rectangle<float>, 7> layOutPanelControls (juce::Rectangle<float> area, bool wide);
    // Cubic segments through the points; slopes by the harmonic mean of same-signed neighbours.
    static juce::Path smoothCurve (const std::vector<juce::Point<float>>& points);

    int dragMode = noDrag;
    DynamicsAxes axes;
    std::array<juce::Rectangle<float>, 7> controls {};
    std::array<juce::Rectangle<float>, 2> handles {};
    juce::Rectangle<float> previewGraph;
    // Where the DYNAMICS tab writes the evaluation's status (empty in the compact preview).
    juce::Rectangle<float> statusArea;
    // The DYNAMICS tab's area as last painted.
    juce::Rectangle<int> panelArea;
    // The rectangle the tuner gave the compact preview, and its APPLY button.
    juce::Rectangle<int> previewArea, tunerApplyButton;

private:
    void paintControl (juce::Graphics&, int control, bool enabled, float fillAlpha, juce::Colour colour, float fontHeight, bool fit);
    bool startHandleOrSliderDrag (juce::Point<float>, const DynamicsEvaluation&, bool compactControls);
    void repaintPanel();

    DynamicsEvaluation evaluation;
    int snapshotCounter = -1;
    bool snapshotLocked = false, hasSnapshot = false;
};
} // namespace vorel::ui
