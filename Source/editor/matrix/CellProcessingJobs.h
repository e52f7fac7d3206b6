#pragma once

#include <juce_core/juce_core.h>

#include <functional>

class VorelAudioProcessorEditor;

namespace vorel::ui
{
class CellProcessingDrafts;

// The background work of the cell panel, each through the editor's one job runner: APPLY CELL and APPLY ALL
// of the working draft, CANCEL of the selected cell's edits, APPLYING SETTINGS for the settings panel, and
// AUTO TRIM with its undo, refused with a dialog that leads to the cell whose edits stand in the way.
class CellProcessingJobs
{
public:
    CellProcessingJobs (VorelAudioProcessorEditor& owner, CellProcessingDrafts& drafts);

    // APPLY CELL (false) or APPLY ALL (true); nothing without a pending change or while a job runs.
    void applyWaveformEdits (bool allCells);
    void cancelSelectedCellEdits();
    // Commits the session's requested processing settings and renders the matrix again; the completion,
    // when given, runs after the editor's own.
    void applyProcessingSettings (std::function<void (bool, const juce::String&)> completion = {});
    // AUTO TRIM (false) or UNDO AUTO TRIM (true).
    void runAutoTrim (bool undo);

    // Nothing runs or records, no dialog of the trim is open and the matrix holds audio.
    bool isAutoTrimAvailable() const;
    bool canUndoAutoTrim() const;

    // What the completions show.
    static juce::String pendingEditsTitle (bool undo) { return undo ? "PENDING WAVEFORM EDITS" : "PENDING START OFFSET"; }
    static juce::String pendingEditsMessage (bool undo, int column, int row);
    // The first line of a plan's summary.
    static juce::String firstLine (const juce::String& text);

private:
    void onWaveformEditsApplied (bool allCells, bool ok, const juce::String& message);
    void onProcessingSettingsApplied (bool ok, const juce::String& message);
    void reviewBlockingEdits (int column, int row);

    VorelAudioProcessorEditor& editor;
    CellProcessingDrafts& drafts;
};
} // namespace vorel::ui
