#pragma once

#include "processor/CellProcessingEdit.h"
#include "session/SessionStatus.h"

#include <array>

namespace vorel
{
class Session;
}

namespace vorel::ui
{
struct EditorState;

// One matrix position's pending, not yet applied processing edits.
struct InfoCellProcessingDraft
{
    bool valid = false;
    CellProcessingRequest request;
    CellProcessingEdit edit;
};

// The cell panel's editing state: a draft for every matrix position, the working draft of the selected
// cell, the cached snapshot of the selected cell and slot (taken again only when the selection or the
// session's change counter moves), and the waveform view range. Edits reach the session only when
// applied; everything here runs on the message thread.
class CellProcessingDrafts
{
public:
    CellProcessingDrafts (Session& session, EditorState& state);

    // The selected-cell cache.
    void refreshSelectedCellInfo (bool force);
    const CellSlotSnapshot& snapshot() const noexcept { return cache; }
    bool hasAudio() const noexcept { return cache.hasAudio && cache.sampleRate > 0.0; }
    // The selected slot's automatic tail end, measured from the onset, 20..5000 ms (1000 without audio).
    int getDetectedTailEndMs() const;
    // The working draft's values when it is valid, else the applied ones.
    SlotTailSettings getSlotTailSettings() const;
    int getStartOffsetMs() const;

    // Content range of the cached cell in seconds: the earliest of raw, applied and working start; the
    // latest of 0, the applied end and a manual working end.
    juce::Range<double> contentRange() const;
    // View mode 0 (fit) over the content range; 0..0 without audio.
    void updateWaveformViewRange();

    bool loadSelectedCellDraft (bool reload);
    void storeSelectedCellDraft();
    void updateDraftChangeFlags();
    // The selection moves to another position: the old cell's working draft is stored first.
    void selectCell (int column, int row);
    // Forgets every draft, the working draft and the cache key.
    void resetAll();
    void clearAllDrafts() { drafts.fill ({}); }
    // After a preset: every filled position's draft compares the session's requested settings with its cell's.
    void loadDraftsFromProcessorSettings();

    // Edit operations on the working draft of the selected slot (false when the draft cannot be loaded).
    bool setStartOffset (int ms);
    bool setTailEnd (int ms);
    bool setFadeOut (int ms);
    bool toggleManual();
    bool cycleCurve();
    bool dragTailEnd (int ms);
    bool dragFadeStart (int ms);
    // A tail drag on an automatic slot starts from a manual end at the automatic value.
    bool beginTailDrag();
    // Typed values go to the slot the entry was opened for.
    bool setTailEndOfSlot (int slot, int ms);
    bool setFadeOutOfSlot (int slot, int ms);

    bool isWorkingValid() const noexcept { return working.valid; }
    bool hasPendingEdit() const noexcept { return working.edit.hasAnyUpdate(); }
    const InfoCellProcessingDraft& workingDraft() const noexcept { return working; }
    void invalidateWorking();
    const std::array<InfoCellProcessingDraft, kMatrixPositions>& allDrafts() const noexcept { return drafts; }
    // For the project reader and tests.
    void setDraft (int index, const InfoCellProcessingDraft& draft);

    // The position whose draft keeps Auto Trim (a pending start offset) or its undo (any pending edit)
    // from running: the selected cell's when its working draft blocks, else the first in index order; -1 none.
    int findBlockingPosition (bool undo) const;
    // After a successful Auto Trim: the drafts taken before it come back on the trimmed cells, manual ends
    // moved by each position's planned shift; start offsets cannot be pending (they block the trim).
    void carryOverAfterTrim (const std::array<InfoCellProcessingDraft, kMatrixPositions>& before,
                             const std::array<double, kMatrixPositions>& shiftMs);
    // Whether a planned trim would push a pending manual tail out of 20..5000 ms or onto its fade.
    static bool trimCrossesPendingTail (const std::array<InfoCellProcessingDraft, kMatrixPositions>& before,
                                        const std::array<double, kMatrixPositions>& shiftMs);

    // Waveform view: 0 FIT, 1 START, 2 TAIL, 3 free range.
    int view = 0;
    double viewStart = 0.0, viewEnd = 0.0;
    bool overlay = false;

private:
    int selectedIndex() const;
    int autoTailEndMs (const CellSlotSnapshot& snap, int slot) const;
    // Loads the draft and runs the edit, then recomputes the flags.
    template <typename Edit> bool edit (Edit&& change);

    Session& session;
    EditorState& state;
    std::array<InfoCellProcessingDraft, kMatrixPositions> drafts {};
    InfoCellProcessingDraft working;
    CellSlotSnapshot cache;
    int keyCounter = -1, keySlot = -1, keyColumn = -1, keyRow = -1;
};
} // namespace vorel::ui
