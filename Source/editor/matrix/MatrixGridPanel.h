#pragma once

#include "editor/EditorPanel.h"
#include "matrix/MatrixSnapshot.h"
#include "processor/DynamicsModel.h"
#include "processor/RecordRange.h"
#include "session/SessionModes.h"
#include "session/SessionStatus.h"

#include <array>
#include <memory>

namespace vorel
{
class Session;
}

namespace vorel::ui
{
// What the matrix area paints, taken once per refresh (and after each command that changes it): one matrix
// snapshot and the slot and recording state beside it. Painting reads only this, so a paint never waits for
// the matrix lock and never asks the session.
struct MatrixView
{
    std::shared_ptr<const MatrixSnapshot> matrix;
    int columns = 5, rows = 5;
    std::array<SlotStatus, kNumSlots> slots {};
    std::array<bool, kNumSlots> slotHasAudio {}, polarityInverted {};
    bool hasRecordedAudio = false;
    bool anySource = false;

    SourceMode sourceMode = SourceMode::liveInput;
    RecordRange recordRange;
    bool armed = false, matrixComplete = false, reviewing = false, stopped = false;
    int retakeStart = -1, retakeEnd = -1, retakeNext = -1;
    bool takeInProgress = false, nextTargetKnown = false;
    int nextColumn = -1, nextRow = -1, takeColumn = -1, takeRow = -1;
    LevelHistory levelHistory;
    // The automatic-trim commands of the cell panel can run, and can be undone.
    bool autoTrimAvailable = false, autoTrimUndoable = false;

    // The dynamics edit being previewed: valid, not locked, changed; per position the proposed gain and
    // whether the cell leaves its layer's window.
    bool dynamicsValid = false, dynamicsLocked = false, dynamicsChanged = false;
    std::array<float, kMatrixPositions> proposedGainDb {};
    std::array<bool, kMatrixPositions> outOfWindow {};

    // Reads everything above from the session.
    static MatrixView take (Session& session);

    // The cell at (column, row) inside the matrix, or null.
    const CellRecord* cellAt (int column, int row) const noexcept;
    // Whether that cell holds audio of the slot.
    bool cellHasSlot (const CellRecord* cell, int slot) const noexcept;
    // The level the matrix shows for one slot of a cell: its peak with the dynamics and output gains.
    float cellSlotPeak (const CellRecord& cell, int slot) const noexcept;
    int filledCount() const noexcept;
    bool isFullRecordRange() const noexcept;
};

// The one geometry rule of the matrix on screen (design units).
struct MatrixGeometry
{
    // max(1, width / 532 x 4), the gap between cells in both directions.
    static float gap (float gridWidth) noexcept;
    static juce::Rectangle<float> cellBounds (juce::Rectangle<int> grid, int columns, int rows, int column, int row) noexcept;
    // Rows from the top, columns from the left; left and top edges inside, right and bottom outside.
    static bool findCellAt (juce::Rectangle<int> grid, int columns, int rows, juce::Point<float> p, int& column, int& row) noexcept;
};

// The velocity-layer x round-robin grid in the layout's grid area: cells, tints, waveform rings, levels,
// selection, review and recording marks, and their hit tests.
class MatrixGridPanel : public EditorPanel
{
public:
    explicit MatrixGridPanel (VorelAudioProcessorEditor& owner);

    void paint (juce::Graphics&) override;
    bool mouseDown (juce::Point<float>, const juce::MouseEvent&) override;
    bool mouseDrag (juce::Point<float>, const juce::MouseEvent&) override;

    // Takes a fresh view of the session; the refresh and every command that changes the matrix call it.
    void refreshView();
    const MatrixView& view() const noexcept { return current; }

    // Cell geometry in the layout's grid at the current matrix size.
    juce::Rectangle<float> getCellBounds (int column, int row) const;
    bool findCellAt (juce::Point<float> p, int& column, int& row) const;

    //==============================================================================
    // The drawing rules, for the painter and for tests.
    // The slot colour mixed 34 % to white (quietest layer) .. 18 % to black (loudest), darkened by low gains.
    static juce::Colour cellBaseColour (int slot, float gainDb, float layerFraction);
    // The level in dB with one decimal, clamped to -60 .. +12.
    static juce::String formatCellLevel (float level);
    // The crossfade weight of the new slot at position index i, T ms after a slot change.
    static float sweepWeight (int positionIndex, double elapsedMs);
    // The ring-shaped overview of one slot of a cell inside r; empty when nothing is to be drawn.
    static juce::Path waveformRingPath (juce::Rectangle<float> r, const std::array<float, kOverviewPoints>& minimum,
                                        const std::array<float, kOverviewPoints>& maximum, int columns, int rows);
    // round(sqrt(144 / (C R)) x 2 m), 36 .. 512.
    static int ringPointCount (float m, int columns, int rows);
    // The four corner brackets of a state marker.
    static juce::Path stateMarkerBrackets (juce::Rectangle<float> r);

    // The dynamics overlay's fade (0..1 before the smoothstep) and its texts per position.
    float dynamicsOverlayFade = 0.0f;
    bool dynamicsOverlayRising = false;
    double dynamicsOverlayLastPaintMs = 0.0;
    int dynamicsOverlaySlot = -1;
    std::array<juce::String, kMatrixPositions> projectedLevelTexts;

private:
    struct CellPaint;
    // What a cell's picture depends on while no sweep, flash or dynamics overlay runs.
    struct CellKey
    {
        juce::uint64 content = 0;
        float scale = 0.0f;
        juce::Rectangle<float> bounds;
        int slot = -1;
        float gainDb = 0.0f, layer = 0.0f;
        bool active = false, recorded = false, redLevel = false;
        int columns = 0, rows = 0;
        bool operator== (const CellKey& o) const noexcept;
    };
    // A cell drawn once at device resolution over the black panel, then copied while its key holds.
    struct CachedCell
    {
        juce::Image image;
        juce::Rectangle<int> area;
        CellKey key;
    };
    void paintCell (juce::Graphics&, const CellPaint&);
    void paintCachedCell (juce::Graphics&, const CellPaint&);
    juce::uint64 cellContent (const CellRecord* cell, int position, int slot);
    void paintRecordingLevelRing (juce::Graphics&, juce::Rectangle<float> cell, float pulse);
    void drawCellStateMarker (juce::Graphics&, juce::Rectangle<float> r, const juce::String& text, bool filled, float pulse);
    void advanceDynamicsOverlay (double now, bool active);

    MatrixView current;
    std::array<CachedCell, kMatrixPositions> cellCache;
    // Content fingerprints of the selected slot's cells in one snapshot.
    std::array<juce::uint64, kMatrixPositions> contentHashes {};
    std::array<bool, kMatrixPositions> contentHashed {};
    // Held, not only compared: a freed snapshot's address can come back as the next one's.
    std::shared_ptr<const MatrixSnapshot> hashedSnapshot;
    int hashedSlot = -1;
};
} // namespace vorel::ui
