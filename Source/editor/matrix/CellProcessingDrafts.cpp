/*
 * Holds the processing edits that are not yet applied: one draft for each matrix position, a
 * working copy for the selected cell, and a cached snapshot with the visible time span. The
 * setters go through edit(), which loads the working copy, changes it and then works out afresh
 * which values differ from the cell's own in the session. Moving the selection writes the working
 * copy back to its position before another is loaded. After an auto trim the drafts are rebuilt
 * from the cells' new settings, with the pending tail, fade and curve edits carried over.
 */
#include "editor/matrix/CellProcessingDrafts.h"

#include "editor/VorelAudioProcessorEditor.h"
#include "session/Session.h"

#include <cmath>

namespace vorel::ui
{
namespace
{
// Guards each index into the drafts array; selectedIndex gives -1 when no cell is selected, which
// fails here.
bool isPosition (int index) { return index >= 0 && index < kMatrixPositions; }

SlotTailSettings sanitised (SlotTailSettings t)
{
    t.tailEndMs = clampTailEndMs (t.tailEndMs);
    t.fadeOutMs = clampFadeOutMs (t.fadeOutMs);
    t.fadeCurve = sanitiseFadeCurve (t.fadeCurve);
    return t;
}

// Adds the offset to the end in samples and converts the sum: 480 + 47520 at 48000 Hz is 1000 ms
// before the limits apply.
int endFromOnsetMs (int offsetSamples, int endSamples, double rate)
{
    return clampTailEndMs (juce::roundToInt ((double) (offsetSamples + endSamples) * 1000.0 / rate));
}
} // namespace

CellProcessingDrafts::CellProcessingDrafts (Session& s, EditorState& st) : session (s), state (st) {}

int CellProcessingDrafts::selectedIndex() const
{
    if (state.selectedColumn < 0 || state.selectedRow < 0)
        return -1;
    return matrixPosition (state.selectedColumn, state.selectedRow);
}

//==============================================================================
void CellProcessingDrafts::refreshSelectedCellInfo (bool force)
{
    const int counter = session.getChangeCounter();
    const int slot = state.selectedSlot, column = state.selectedColumn, row = state.selectedRow;
    // Counter, slot and cell together are the cache's key. While none has changed the snapshot is
    // kept, which makes it cheap to call this on each press or wheel step.
    if (! force && counter == keyCounter && slot == keySlot && column == keyColumn && row == keyRow)
        return;

    // Must be read before the cache is replaced. It tells audio that has just appeared, which gets
    // a fitted view, from a change that should leave the user's zoom alone.
    const bool hadAudio = hasAudio();
    // With no cell selected the panel shows none: the session would stand in another cell, which the
    // panel would then show as if selected while its edits reach no cell.
    const bool selected = column >= 0 && row >= 0;
    cache = selected ? session.getCellSnapshot (slot, column, row) : CellSlotSnapshot {};
    keyCounter = counter;
    keySlot = slot;
    keyColumn = column;
    keyRow = row;

    int populated = 0;
    for (const int count : cache.channelCount)
        populated += count > 0 ? 1 : 0;
    // With one slot or none there is nothing to lay over. Without a selection the setting is left
    // as it was.
    if (populated <= 1 && selected)
        overlay = false;

    if (! hasAudio())
    {
        view = 0;
        viewStart = viewEnd = 0.0;
    }
    else if (! hadAudio)
    {
        updateWaveformViewRange();
    }
}

int CellProcessingDrafts::getDetectedTailEndMs() const
{
    // Without audio there is no end to measure, so a fixed 1000 ms stands in.
    if (! hasAudio())
        return 1000;
    return endFromOnsetMs (cache.appliedOffsetSamples, cache.slotEnd, cache.sampleRate);
}

int CellProcessingDrafts::autoTailEndMs (const CellSlotSnapshot& snap, int slot) const
{
    const auto s = (size_t) slot;
    // The result -1 means that no automatic end is known, and callers must test for it. Writing
    // the rate test this way round also refuses a rate that is not a number.
    if (! snap.hasAudio || ! (snap.sampleRate > 0.0) || snap.channelCount[s] <= 0)
        return -1;
    // An applied end of 0 means none is set, so the audio's full length counts.
    const int end = snap.appliedEnds[s] > 0 ? snap.appliedEnds[s] : snap.audio.getNumSamples();
    return endFromOnsetMs (snap.appliedOffsetSamples, end, snap.sampleRate);
}

SlotTailSettings CellProcessingDrafts::getSlotTailSettings() const
{
    const int slot = state.selectedSlot;
    // The working draft goes before the session's settings, so the panel shows edits that are not
    // yet applied.
    if (working.valid && slot >= 0 && slot < kNumSlots)
        return working.request.slots[(size_t) slot];
    return sanitised (session.getSlotTailSettings (juce::jlimit (0, kNumSlots - 1, slot), true));
}

int CellProcessingDrafts::getStartOffsetMs() const
{
    return working.valid ? working.request.requestedOffsetMs : session.getAppliedSampleStartOffsetMs();
}

juce::Range<double> CellProcessingDrafts::contentRange() const
{
    if (! hasAudio())
        return {};
    const double r = cache.sampleRate;
    // The earliest of the raw start, the applied offset and the draft's offset is used, so a start
    // marker moved earlier still lies inside the range.
    const double start = juce::jmin ((double) cache.rawStartOffset / r, (double) cache.appliedOffsetSamples / r,
                                     getStartOffsetMs() / 1000.0);
    double end = juce::jmax (0.0, (double) (cache.slotEnd + cache.appliedOffsetSamples) / r);
    const auto tail = getSlotTailSettings();
    // A manual end past the audio widens the range: audio ending at 1.2 s with a tail of 1500 ms
    // gives an end of 1.5 s. A shorter manual end doesn't narrow it.
    if (tail.tailManual)
        end = juce::jmax (end, tail.tailEndMs / 1000.0);
    return { start, juce::jmax (start, end) };
}

void CellProcessingDrafts::updateWaveformViewRange()
{
    view = 0;
    const auto range = contentRange();
    viewStart = range.getStart();
    viewEnd = range.getEnd();
}

//==============================================================================
bool CellProcessingDrafts::loadSelectedCellDraft (bool reload)
{
    // A valid working copy is kept as it is. Anyone changing the selection must therefore
    // invalidate it first, or the old cell's values would pass for the new cell's.
    if (! reload && working.valid)
        return true;
    if (state.selectedColumn < 0 || state.selectedRow < 0)
        return false;
    const int index = selectedIndex();
    // The stored draft comes before the session's values, which brings back edits made on an
    // earlier visit. A reload skips it and so drops that cell's pending edits.
    if (! reload && isPosition (index) && drafts[(size_t) index].valid)
    {
        working = drafts[(size_t) index];
        working.valid = true;
        return true;
    }
    CellProcessingRequest request;
    if (! session.getCellProcessingRequest (state.selectedColumn, state.selectedRow, request))
    {
        working.valid = false;
        return false;
    }
    // A fresh draft starts with the cell's own values and no update flags, and is stored at its
    // position as well.
    working = { true, request, {} };
    if (isPosition (index))
        drafts[(size_t) index] = working;
    return true;
}

void CellProcessingDrafts::storeSelectedCellDraft()
{
    // The flags are renewed first so that the stored edit fits its request. Both steps use the
    // selection in state, so call this before the selection moves.
    updateDraftChangeFlags();
    const int index = selectedIndex();
    if (working.valid && isPosition (index))
        drafts[(size_t) index] = { true, working.request, working.edit };
}

void CellProcessingDrafts::updateDraftChangeFlags()
{
    CellProcessingRequest cell;
    if (! working.valid || ! session.getCellProcessingRequest (state.selectedColumn, state.selectedRow, cell))
        return;

    // The automatic ends come from the cached cell while it is the selected one and current.
    const bool cacheCurrent = keyColumn == state.selectedColumn && keyRow == state.selectedRow
                              && keyCounter == session.getChangeCounter() && cache.column == state.selectedColumn
                              && cache.row == state.selectedRow;

    auto& e = working.edit;
    const auto& w = working.request;
    // The edit is rebuilt from nothing by comparison, so going back to the cell's own value clears
    // the flag: a fade taken from 200 to 300 and back to 200 is no longer pending.
    e = {};
    e.editOffset = w.requestedOffsetMs;
    e.updateOffset = w.requestedOffsetMs != cell.requestedOffsetMs;
    for (int i = 0; i < kNumSlots; ++i)
    {
        const auto s = (size_t) i;
        const auto& ws = w.slots[s];
        const auto& cs = cell.slots[s];
        e.editManual[s] = ws.tailManual;
        e.editEnd[s] = ws.tailEndMs;
        e.editFade[s] = ws.fadeOutMs;
        e.editCurve[s] = ws.fadeCurve;

        bool autoMatch = false;
        // Switching to manual at exactly the automatic end changes nothing, so it isn't flagged.
        // With an automatic end of 840, a manual 840 sets no tail flag, while 900 sets both the
        // manual and the end flag.
        if (ws.tailManual && ! cs.tailManual)
        {
            const int automatic = cacheCurrent ? autoTailEndMs (cache, i)
                                               : autoTailEndMs (session.getCellSnapshot (i, state.selectedColumn, state.selectedRow), i);
            autoMatch = automatic >= 0 && ws.tailEndMs == automatic;
        }
        e.updateManual[s] = ws.tailManual != cs.tailManual && ! autoMatch;
        // An end counts only for a manual tail. Going back to automatic sets the manual flag
        // alone.
        e.updateEnd[s] = ws.tailManual && ! autoMatch && (! cs.tailManual || ws.tailEndMs != cs.tailEndMs);
        e.updateFade[s] = ws.fadeOutMs != cs.fadeOutMs;
        e.updateCurve[s] = ws.fadeCurve != cs.fadeCurve;
    }
}

// Touches the working copy only; the draft stored for the position stays and can be loaded again.
void CellProcessingDrafts::invalidateWorking()
{
    working.valid = false;
    working.edit = {};
}

void CellProcessingDrafts::selectCell (int column, int row)
{
    // The old cell's edits are stored while state still names that cell; after the next two lines
    // they would land at the new position.
    storeSelectedCellDraft();
    state.selectedColumn = column;
    state.selectedRow = row;
    invalidateWorking();

    if (session.getCellInfo (column, row).hasSample)
    {
        // The mode is saved because the refresh may reset it. A chosen range belongs to the old
        // cell's time axis and is replaced by a fitted one, while whole, start and tail carry over
        // to the new cell.
        const int mode = view;
        loadSelectedCellDraft (false);
        refreshSelectedCellInfo (true);
        if (mode == 3)
            updateWaveformViewRange();
        else if (hasAudio())
            view = mode;
    }
    else
    {
        // The key is filled in along with the empty cache, so the next unforced refresh takes this
        // cell as current and doesn't fetch it.
        cache = {};
        cache.column = column;
        cache.row = row;
        keyCounter = session.getChangeCounter();
        keySlot = state.selectedSlot;
        keyColumn = column;
        keyRow = row;
        view = 0;
        viewStart = viewEnd = 0.0;
    }
}

void CellProcessingDrafts::resetAll()
{
    invalidateWorking();
    drafts.fill ({});
    // A slot of -1 matches no real slot, so the next refresh with a valid slot fetches again.
    keySlot = keyColumn = keyRow = -1;
    keyCounter = -1;
}

// Writes the stored draft alone; the working copy isn't changed, even when the index is the
// selected cell's.
void CellProcessingDrafts::setDraft (int index, const InfoCellProcessingDraft& draft)
{
    if (isPosition (index))
        drafts[(size_t) index] = draft;
}

void CellProcessingDrafts::loadDraftsFromProcessorSettings()
{
    const auto requested = session.getProcessingSettings (false);
    const int columns = session.getColumnCount(), rows = session.getRowCount();
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column)
        {
            // Lays the session's requested settings over each cell's own and flags what differs. A
            // position whose cell gives no request is skipped and keeps its draft.
            auto& d = drafts[(size_t) matrixPosition (column, row)];
            CellProcessingRequest cell;
            if (! session.getCellProcessingRequest (column, row, cell))
                continue;
            d.valid = true;
            d.request = cell;
            d.edit = {};
            d.edit.updateOffset = cell.requestedOffsetMs != requested.sampleStartOffsetMs;
            d.request.requestedOffsetMs = d.edit.editOffset = requested.sampleStartOffsetMs;
            for (int i = 0; i < kNumSlots; ++i)
            {
                const auto s = (size_t) i;
                // The requested values are limited before they are compared, so a flag speaks of
                // the value that will be stored in the draft.
                const auto t = sanitised (requested.slots[s]);
                const auto& c = cell.slots[s];
                d.edit.updateManual[s] = t.tailManual != c.tailManual;
                d.edit.updateEnd[s] = t.tailEndMs != c.tailEndMs;
                d.edit.updateFade[s] = t.fadeOutMs != c.fadeOutMs;
                d.edit.updateCurve[s] = t.fadeCurve != c.fadeCurve;
                d.edit.editManual[s] = t.tailManual;
                d.edit.editEnd[s] = t.tailEndMs;
                d.edit.editFade[s] = t.fadeOutMs;
                d.edit.editCurve[s] = t.fadeCurve;
                d.request.slots[s] = t;
            }
        }
    // Without this the load below would keep the old working copy rather than pick up the draft
    // just written.
    invalidateWorking();
    loadSelectedCellDraft (false);
    refreshSelectedCellInfo (true);
}

//==============================================================================
template <typename Edit>
bool CellProcessingDrafts::edit (Edit&& change)
{
    if (! loadSelectedCellDraft (false))
        return false;
    // The flags set in the change are normally recomputed by the next line. They stand only if the
    // session can't give the cell's values to compare with.
    change (working.request, working.edit);
    updateDraftChangeFlags();
    return true;
}

bool CellProcessingDrafts::setStartOffset (int ms)
{
    return edit ([ms] (CellProcessingRequest& r, CellProcessingEdit& e) {
        // The offset is held to -50 to 20 ms, so 35 becomes 20. It belongs to the cell as a whole
        // and not to a slot.
        const int v = juce::jlimit (-50, 20, ms);
        r.requestedOffsetMs = v;
        e.updateOffset = true;
        e.editOffset = v;
    });
}

bool CellProcessingDrafts::setTailEndOfSlot (int slot, int ms)
{
    if (slot < 0 || slot >= kNumSlots)
        return false;
    return edit ([slot, ms] (CellProcessingRequest& r, CellProcessingEdit& e) {
        const auto s = (size_t) slot;
        const int v = clampTailEndMs (ms);
        // Setting an end turns the tail manual, since an automatic tail would ignore the number.
        r.slots[s].tailManual = true;
        r.slots[s].tailEndMs = v;
        e.updateEnd[s] = e.updateManual[s] = e.editManual[s] = true;
        e.editEnd[s] = v;
    });
}

bool CellProcessingDrafts::setFadeOutOfSlot (int slot, int ms)
{
    if (slot < 0 || slot >= kNumSlots)
        return false;
    return edit ([slot, ms] (CellProcessingRequest& r, CellProcessingEdit& e) {
        const auto s = (size_t) slot;
        const int v = clampFadeOutMs (ms);
        r.slots[s].fadeOutMs = v;
        e.updateFade[s] = true;
        e.editFade[s] = v;
    });
}

// The selected slot is passed on unlimited, so an invalid one is refused with false, unlike in the
// drag and toggle methods, which limit it.
bool CellProcessingDrafts::setTailEnd (int ms) { return setTailEndOfSlot (state.selectedSlot, ms); }

bool CellProcessingDrafts::setFadeOut (int ms) { return setFadeOutOfSlot (state.selectedSlot, ms); }

bool CellProcessingDrafts::toggleManual()
{
    const int slot = juce::jlimit (0, kNumSlots - 1, state.selectedSlot);
    const int detected = getDetectedTailEndMs();
    return edit ([slot, detected] (CellProcessingRequest& r, CellProcessingEdit& e) {
        const auto s = (size_t) slot;
        auto& t = r.slots[s];
        // Switching on starts from the detected end, so the marker begins where the audio now
        // ends. A manual end kept from earlier is overwritten.
        if (! t.tailManual)
            t.tailEndMs = detected;
        t.tailManual = ! t.tailManual;
        e.updateManual[s] = true;
        e.editManual[s] = t.tailManual;
        if (t.tailManual)
        {
            e.updateEnd[s] = true;
            e.editEnd[s] = t.tailEndMs;
        }
    });
}

bool CellProcessingDrafts::beginTailDrag()
{
    if (! loadSelectedCellDraft (false))
        return false;
    // An automatic tail is switched to manual first. One that is already manual keeps its end and
    // just has its flags renewed.
    if (! getSlotTailSettings().tailManual)
        return toggleManual();
    updateDraftChangeFlags();
    return true;
}

bool CellProcessingDrafts::cycleCurve()
{
    const int slot = juce::jlimit (0, kNumSlots - 1, state.selectedSlot);
    return edit ([slot] (CellProcessingRequest& r, CellProcessingEdit& e) {
        const auto s = (size_t) slot;
        auto& t = r.slots[s];
        // Steps 0, 1, 2 and back to 0. The value is brought into range before the step, so an odd
        // one can't lead out of the cycle.
        t.fadeCurve = (sanitiseFadeCurve (t.fadeCurve) + 1) % 3;
        e.updateCurve[s] = true;
        e.editCurve[s] = t.fadeCurve;
    });
}

bool CellProcessingDrafts::dragTailEnd (int ms)
{
    const int slot = juce::jlimit (0, kNumSlots - 1, state.selectedSlot);
    return edit ([slot, ms] (CellProcessingRequest& r, CellProcessingEdit& e) {
        const auto s = (size_t) slot;
        auto& t = r.slots[s];
        const int v = clampTailEndMs (ms);
        t.tailManual = true;
        t.tailEndMs = v;
        // The fade may not be longer than the tail: with a fade of 300, dragging the end to 120
        // cuts it to 120, but not below 10. Dragging the end out again doesn't bring the 300 back.
        if (v < t.fadeOutMs)
            t.fadeOutMs = juce::jmax (v, 10);
        e.updateManual[s] = e.editManual[s] = e.updateEnd[s] = e.updateFade[s] = true;
        e.editEnd[s] = v;
        e.editFade[s] = t.fadeOutMs;
    });
}

bool CellProcessingDrafts::dragFadeStart (int ms)
{
    const int slot = juce::jlimit (0, kNumSlots - 1, state.selectedSlot);
    const int detected = getDetectedTailEndMs();
    return edit ([slot, ms, detected] (CellProcessingRequest& r, CellProcessingEdit& e) {
        const auto s = (size_t) slot;
        auto& t = r.slots[s];
        const int end = t.tailManual ? t.tailEndMs : detected;
        // The marker's distance from the end is the fade: an end of 1000 and a marker at 700 give
        // 300. At 995 the 5 is raised to 10, and a marker before 0 is held to the full 1000.
        int fade = end - ms;
        if (fade <= 9)
            fade = 10;
        fade = juce::jmin (fade, juce::jmin (end, 5000));
        t.fadeOutMs = fade;
        e.updateFade[s] = true;
        e.editFade[s] = fade;
    });
}

//==============================================================================
int CellProcessingDrafts::findBlockingPosition (bool undo) const
{
    // A trim is blocked by a pending start offset alone, an undo by any pending update. The
    // working copy is asked first, since its latest edits may not be in the array yet.
    const auto blocks = [undo] (const InfoCellProcessingDraft& d) { return d.valid && (undo ? d.edit.hasAnyUpdate() : d.edit.updateOffset); };
    if (blocks (working) && isPosition (selectedIndex()))
        return selectedIndex();
    for (int i = 0; i < kMatrixPositions; ++i)
        if (blocks (drafts[(size_t) i]))
            return i;
    return -1;
}

bool CellProcessingDrafts::trimCrossesPendingTail (const std::array<InfoCellProcessingDraft, kMatrixPositions>& before,
                                                   const std::array<double, kMatrixPositions>& shiftMs)
{
    for (int i = 0; i < kMatrixPositions; ++i)
    {
        const auto& d = before[(size_t) i];
        const double shift = shiftMs[(size_t) i];
        if (! d.valid || shift == 0.0)
            continue;
        for (const auto& t : d.request.slots)
        {
            if (! t.tailManual)
                continue;
            // Tests each manual end, edited or not, at its place after the shift. An end of 400
            // with a fade of 380 and a shift of -30 lands at 370, which the fade would outrun, so
            // the answer is true.
            const double end = t.tailEndMs + shift;
            if (end < 20.0 || end > 5000.0 || t.fadeOutMs >= end)
                return true;
        }
    }
    return false;
}

void CellProcessingDrafts::carryOverAfterTrim (const std::array<InfoCellProcessingDraft, kMatrixPositions>& before,
                                               const std::array<double, kMatrixPositions>& shiftMs)
{
    // The array is wiped before the old drafts are read, so before must be a copy and never the
    // drafts array itself.
    drafts.fill ({});
    for (int i = 0; i < kMatrixPositions; ++i)
    {
        const auto& old = before[(size_t) i];
        if (! old.valid)
            continue;
        auto& d = drafts[(size_t) i];
        // Turns the position back into column and row, with kMaxColumns positions to a row. If the
        // cell gives no request, its draft stays invalid.
        if (! session.getCellProcessingRequest (i % kMaxColumns, i / kMaxColumns, d.request))
            continue;
        d.valid = true;
        d.edit = old.edit;
        // The start offset is taken from the cell as it stands after the trim, and a pending
        // change of it isn't carried over.
        d.edit.editOffset = d.request.requestedOffsetMs;
        d.edit.updateOffset = false;
        for (int slot = 0; slot < kNumSlots; ++slot)
        {
            const auto s = (size_t) slot;
            const auto& was = old.request.slots[s];
            auto& now = d.request.slots[s];
            // A manual end moves with the audio: 800 with a shift of -12.4 is 787.6 and becomes
            // 788. A tail the user had switched back to automatic stays automatic.
            if (was.tailManual)
            {
                now.tailManual = true;
                // The cell's own manual end moves by the same shift, rounded the same way.
                now.tailEndMs = (int) std::nearbyint (was.tailEndMs + shiftMs[(size_t) i]);
                d.edit.editEnd[s] = now.tailEndMs;
            }
            else if (old.edit.updateManual[s])
            {
                now.tailManual = false;
            }
            // Fade and curve are taken over only where they had been edited; elsewhere the cell's
            // present values stay.
            if (old.edit.updateFade[s])
                now.fadeOutMs = old.edit.editFade[s];
            if (old.edit.updateCurve[s])
                now.fadeCurve = old.edit.editCurve[s];
        }
    }
}
} // namespace vorel::ui
