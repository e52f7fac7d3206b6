/*
 * Runs the cell panel's long operations as background jobs and brings their results back into the
 * drafts and the status line. The work lambdas use the session and values captured beforehand,
 * while the completions reach the editor through a SafePointer, as it may be gone when a job ends.
 * On success a completion renews the working draft and the snapshot before the view range, which
 * is derived from both; after a failure the drafts stay as they were. Auto Trim stores the working
 * draft first, is refused while a pending edit blocks it, and otherwise takes a copy of the drafts
 * across the trim.
 */
#include "editor/matrix/CellProcessingJobs.h"

#include "editor/ChoiceDialogComponent.h"
#include "editor/VorelAudioProcessorEditor.h"
#include "editor/matrix/CellPanel.h"
#include "editor/matrix/CellProcessingDrafts.h"

namespace vorel::ui
{
namespace
{
using Drafts = std::array<InfoCellProcessingDraft, kMatrixPositions>;
using Plan = vorel::Session::AutoTrimPlan;

// The progress of one phase of a job mapped into a part of the bar.
OperationProgress scaled (const OperationProgress& progress, float from, float to)
{
    // The phase's own 0..1 fraction lands between from and to: with 0.5 and 1.0, a phase that is
    // half done reports 0.75. The progress function is captured by copy, so the returned one does
    // not depend on the argument's lifetime.
    return [progress, from, to] (float f, const juce::String& text) { progress (from + (to - from) * f, text); };
}
} // namespace

CellProcessingJobs::CellProcessingJobs (VorelAudioProcessorEditor& owner, CellProcessingDrafts& d) : editor (owner), drafts (d) {}

//==============================================================================
void CellProcessingJobs::applyWaveformEdits (bool allCells)
{
    // The flags come first, because hasPendingEdit() below reads what this call sets in the
    // working edit.
    drafts.updateDraftChangeFlags();
    if (! drafts.isWorkingValid() || ! drafts.hasPendingEdit() || editor.isJobRunning())
        return;

    // Edit and position are copied before the job starts, so a later change of selection or draft
    // cannot redirect it.
    const auto edit = drafts.workingDraft().edit;
    const int column = editor.state().selectedColumn, row = editor.state().selectedRow;
    auto* session = &editor.getSession();
    // Every cell of a large matrix takes a while: APPLY ALL can be stopped, and then nothing changes.
    auto cancel = allCells ? std::make_shared<std::atomic<bool>> (false) : nullptr;
    juce::Component::SafePointer<VorelAudioProcessorEditor> safe (&editor);

    editor.runBackgroundOperation (
        allCells ? "APPLYING TO ALL CELLS" : "APPLYING TO CELL",
        [session, edit, column, row, allCells, cancel] (const OperationProgress& progress) {
            // Only APPLY ALL passes this on. It reads the same flag that the job runner gets as
            // cancel below.
            const std::function<bool()> cancelled = [cancel] { return cancel != nullptr && cancel->load(); };
            return allCells ? session->applyCellProcessing (-1, -1, true, edit, progress, cancelled)
                            : session->applyCellProcessing (column, row, false, edit, progress);
        },
        [safe, allCells] (bool ok, const juce::String& message) {
            if (safe != nullptr)
                safe->cellPanel().jobs().onWaveformEditsApplied (allCells, ok, message);
        },
        false, cancel, "CANCELLING");
}

void CellProcessingJobs::onWaveformEditsApplied (bool allCells, bool ok, const juce::String& message)
{
    auto& s = editor.state();
    if (ok)
        s.statusText = allCells ? "PROCESSING APPLIED TO ALL CELLS" : "PROCESSING APPLIED TO CELL";
    else
        s.statusText = message.isNotEmpty() ? message : juce::String ("PROCESSING FAILED");
    if (ok)
    {
        // Applying to one cell leaves the pending drafts of the other positions alone; applying to
        // all makes every one of them obsolete.
        if (allCells)
            drafts.clearAllDrafts();
        drafts.loadSelectedCellDraft (true);
        drafts.refreshSelectedCellInfo (true);
        drafts.updateWaveformViewRange();
        s.slotSwitchProgress = 1.0f;
    }
    // Reset after a failure as well, or the apply button would be drawn as pressed again with the
    // next pending draft.
    editor.cellPanel().pressedApplyButton = 0;
    editor.refreshControlsAndStatus();
    editor.repaint();
}

void CellProcessingJobs::cancelSelectedCellEdits()
{
    if (editor.isJobRunning())
        return;
    editor.cellPanel().cancelWaveformValueEdit();
    // The reload is what discards the edits. Only the selected position is affected, and the
    // session is not touched.
    drafts.loadSelectedCellDraft (true);
    drafts.updateWaveformViewRange();
    editor.state().statusText = "CURRENT CELL WAVEFORM EDITS CANCELLED";
    editor.refreshControlsAndStatus();
    editor.repaint();
}

//==============================================================================
void CellProcessingJobs::applyProcessingSettings (std::function<void (bool, const juce::String&)> completion)
{
    auto* session = &editor.getSession();
    juce::Component::SafePointer<VorelAudioProcessorEditor> safe (&editor);
    editor.runBackgroundOperation (
        "APPLYING SETTINGS",
        [session] (const OperationProgress& progress) { return session->applyProcessingSettings (progress); },
        [safe, completion] (bool ok, const juce::String& message) {
            if (safe == nullptr)
                return;
            safe->cellPanel().jobs().onProcessingSettingsApplied (ok, message);
            // The caller's completion comes last, so it finds the panel already updated. It also
            // runs after a failure, but not when the editor is gone.
            if (completion)
                completion (ok, message);
        });
}

void CellProcessingJobs::onProcessingSettingsApplied (bool ok, const juce::String& message)
{
    auto& s = editor.state();
    s.statusText = ok ? juce::String ("PROCESSING APPLIED") : (message.isNotEmpty() ? message : juce::String ("PROCESSING FAILED"));
    if (ok)
    {
        editor.cellPanel().resetCellEditingState();
        auto& session = editor.getSession();
        // The sliders follow the session's column and row counts after the settings are applied.
        // dontSendNotification keeps this from being handled as a user's change.
        editor.velocitySlider.setValue (session.getColumnCount(), juce::dontSendNotification);
        editor.roundRobinSlider.setValue (session.getRowCount(), juce::dontSendNotification);
        drafts.refreshSelectedCellInfo (true);
        drafts.updateWaveformViewRange();
        s.slotSwitchProgress = 1.0f;
    }
    editor.refreshControlsAndStatus();
    editor.repaint();
}

//==============================================================================
bool CellProcessingJobs::isAutoTrimAvailable() const
{
    auto& session = editor.getSession();
    const auto sampling = session.getInstrumentControl().getVirtualSamplingStatus();
    const bool samplingBusy = editor.isVirtualSamplingActive() || sampling.running || sampling.preRunActive;
    // An open trim dialog counts as busy too, so a second Auto Trim cannot start behind it.
    return ! editor.isJobRunning() && editor.trimDialog == nullptr && ! session.isCaptureArmed() && ! session.isTakeInProgress()
           && ! session.isReviewing() && ! samplingBusy && session.hasRecordedAudio();
}

bool CellProcessingJobs::canUndoAutoTrim() const
{
    return editor.getSession().canUndoAutoTrim();
}

juce::String CellProcessingJobs::pendingEditsMessage (bool undo, int column, int row)
{
    // Positions count from 0 but are shown from 1: column 2, row 0 reads "V3 / RR1".
    juce::String text = "V" + juce::String (column + 1) + " / RR" + juce::String (row + 1);
    text << (undo ? " has unapplied edits. Apply or cancel them before Undo Auto Trim."
                  : " has an unapplied START OFFSET. Apply or cancel it before Auto Trim. Tail-only edits do not block Auto Trim.");
    text << " Use APPLY CELL / APPLY ALL to keep edits, or CANCEL in Waveform to discard this cell's edits. No edits have been changed.";
    return text;
}

juce::String CellProcessingJobs::firstLine (const juce::String& text)
{
    const int newline = text.indexOfChar ('\n');
    return newline < 0 ? text : text.substring (0, newline);
}

void CellProcessingJobs::runAutoTrim (bool undo)
{
    if (! isAutoTrimAvailable())
        return;
    // The copy of all drafts taken below holds stored drafts only, so without this the selected
    // cell's latest edits would be missing from it.
    drafts.storeSelectedCellDraft();

    if (const int blocking = drafts.findBlockingPosition (undo); blocking >= 0)
    {
        // The index runs along the columns first, row * kMaxColumns + column. If kMaxColumns were
        // 8, index 19 would be column 3, row 2.
        const int column = blocking % kMaxColumns, row = blocking / kMaxColumns;
        using Editor = VorelAudioProcessorEditor;
        auto dialog = std::make_unique<ChoiceDialogComponent> (
            pendingEditsTitle (undo), pendingEditsMessage (undo, column, row), "REVIEW EDITS", "BACK",
            editor.dialogAction (&Editor::trimDialog, [column, row] (Editor& e) { e.cellPanel().jobs().reviewBlockingEdits (column, row); }),
            editor.dialogAction (&Editor::trimDialog));
        // A new refusal replaces the one shown before.
        editor.closeDialog (&Editor::trimDialog);
        editor.showChoiceDialog (&Editor::trimDialog, std::move (dialog));
        return;
    }

    // Shared between the two lambdas: the work fills the plan, and the completion reads its shifts
    // once the job has ended.
    auto plan = std::make_shared<Plan>();
    auto before = std::make_shared<Drafts> (drafts.allDrafts());
    auto* session = &editor.getSession();
    juce::Component::SafePointer<VorelAudioProcessorEditor> safe (&editor);
    const auto completion = [safe, plan, before, undo] (bool ok, const juce::String& message) {
        if (safe == nullptr)
            return;
        auto& e = *safe;
        auto& d = e.cellPanel().drafts();
        e.state().statusText = message;
        if (ok)
        {
            // Any pending edit blocks an undo, so clearing the drafts here loses none that existed
            // when it started.
            if (undo)
                d.clearAllDrafts();
            else
                d.carryOverAfterTrim (*before, plan->shiftMs);
            // The working draft is dropped first, so that the load without reload picks up the
            // draft just carried over for this position instead of keeping the old one.
            d.invalidateWorking();
            d.loadSelectedCellDraft (false);
            d.updateDraftChangeFlags();
            d.refreshSelectedCellInfo (true);
            d.updateWaveformViewRange();
        }
        e.refreshControlsAndStatus();
        e.repaint();
    };

    if (undo)
    {
        editor.runBackgroundOperation (
            "UNDO AUTO TRIM", [session] (const OperationProgress&) { return session->undoAutoTrim(); },
            completion);
        return;
    }

    editor.runBackgroundOperation (
        "AUTO TRIM",
        [session, plan, before] (const OperationProgress& progress) -> vorel::Reported {
            // Planning fills the first half of the bar and applying the second. The checks in
            // between return before applyAutoTrim is called, so a refusal leaves the cells
            // untrimmed.
            auto planned = session->planAutoTrim (scaled (progress, 0.0f, 0.5f));
            *plan = planned.wasOk() ? std::move (planned).value() : Session::AutoTrimPlan {};
            if (planned.failed())
                return vorel::failure (planned.getErrorMessage());
            // Finding nothing to trim is reported as a success, with the summary's first line as
            // the status text.
            if (plan->proposalCount == 0)
                return vorel::reported (firstLine (plan->summary));
            if (CellProcessingDrafts::trimCrossesPendingTail (*before, plan->shiftMs))
                return vorel::failure ("AUTO TRIM WOULD CROSS A PENDING TAIL/FADE. ADJUST THE TAIL FIRST. NOTHING CHANGED.");
            auto applied = session->applyAutoTrim (*plan, scaled (progress, 0.5f, 1.0f));
            // The list of takes to look at is added only to a successful result, since value() is
            // read for it.
            if (applied.failed() || plan->reviewTakes.isEmpty())
                return applied;
            return vorel::reported (applied.value() + " REVIEW TAKES: " + plan->reviewTakes);
        },
        completion);
}

void CellProcessingJobs::reviewBlockingEdits (int column, int row)
{
    auto& panel = editor.cellPanel();
    panel.cancelWaveformValueEdit();
    // The current cell's edits must be stored before the selection moves, while they still belong
    // to the old position. The working draft is then dropped and loaded for the new one.
    drafts.storeSelectedCellDraft();
    editor.state().selectedColumn = column;
    editor.state().selectedRow = row;
    drafts.invalidateWorking();
    drafts.loadSelectedCellDraft (false);
    drafts.refreshSelectedCellInfo (true);
    drafts.updateWaveformViewRange();
    editor.repaint();
}
} // namespace vorel::ui
