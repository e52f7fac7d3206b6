#pragma once

class VorelAudioProcessorEditor;

#include "processor/RecordRange.h"

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <utility>
#include <vector>

namespace vorel::ui
{
// Listening to the matrix: a click selects a cell and plays it, the arrow keys walk the selection over the
// filled cells, Space replays it, and a listen pass plays one cell after another at the preview tempo in
// RAND, VV or RR order. The selection itself is the editor state's selectedColumn / selectedRow.
class CellAudition
{
public:
    enum PlaybackMode
    {
        random = 0,
        velocityFirst = 1,
        roundRobinFirst = 2
    };
    using Cell = std::pair<int, int>; // column, row

    explicit CellAudition (VorelAudioProcessorEditor& owner) : editor (owner) {}

    // The cell under a design point, then playCell; a miss clears the playing cell and returns false.
    bool playCellAt (juce::Point<float> design, bool select);
    // Selects (with select) and plays a cell with the selected slot; returns whether it was handled.
    bool playCell (int column, int row, bool select);
    // Arrow-key step from the selected filled cell to the next filled one in that direction (no wrap);
    // without a filled selection, the first filled cell in reading order.
    void moveCellSelection (int dx, int dy);

    // The cells of a pass: in review every filled cell column by column; otherwise the filled cells of the
    // record range in the mode's order (RAND: one random filled row per column).
    static std::vector<Cell> buildPlaybackList (int mode, int columns, int rows, const RecordRange& range, bool reviewing,
                                                const std::function<bool (int, int)>& filled, juce::Random& random);
    void buildPlaybackList();
    void startCellPlayback();
    // Stops the pass; with stopVoices every preview voice stops too.
    void stopCellPlayback (bool stopVoices);
    void playNextCell();
    void cyclePlaybackMode();
    juce::String getPlaybackModeName() const;
    static juce::String playbackModeName (int mode);

    // No pass, job, overlay, dialog or inline editor in the way, and a matrix of at least 1 x 1.
    bool canAuditionCells() const;
    // canAuditionCells and at least one cell holds a sample.
    bool hasPlayableCells() const;

    // The audition clock: the step in ms at the preview tempo and division.
    static double stepMs (int bpm, int division);
    // Runs due steps; a stall longer than two steps resynchronises instead of catching up.
    void tick (double nowMs);

    std::vector<Cell> playList;
    int playIndex = 0;
    bool playbackActive = false;
    double nextStepMs = 0.0;
    int playingColumn = -1, playingRow = -1;
    int playbackMode = random;

private:
    void setStatus (const juce::String& text);

    VorelAudioProcessorEditor& editor;
};
} // namespace vorel::ui
