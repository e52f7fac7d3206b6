// The editor's part of a project: the "EDITOR" element built from the live editor and applied back, and the
// unsaved-changes fingerprint compared against the one taken when the session last matched its file.
#include "editor/EditorStateElement.h"
#include "editor/VorelAudioProcessorEditor.h"
#include "editor/matrix/CellAudition.h"
#include "editor/matrix/CellPanel.h"
#include "editor/matrix/RecordRangePanel.h"
#include "editor/matrix/SlotStripPanel.h"
#include "settings/AudioSetupXml.h"

using namespace vorel::ui;

// Copies the live editor values into one record and lets writeEditorStateElement turn it into XML.
// It is not a pure read: the selected cell's draft is stored first, so that allDrafts() further
// down is read after that store. computeStateFingerprint calls this too, so a check for unsaved
// changes also stores the draft.
std::unique_ptr<juce::XmlElement> VorelAudioProcessorEditor::visitEditorState()
{
    auto& drafts = cellPanel().drafts();
    drafts.storeSelectedCellDraft();

    const auto& s = editorState;
    const auto& range = recordRange();
    EditorStateRecord r;
    r.selectedColumn = s.selectedColumn;
    r.selectedRow = s.selectedRow;
    r.selectedSlot = s.selectedSlot;
    r.slotBank = s.slotBank;
    r.fromHere = s.fromHere;
    r.expanded = s.cellPanelExpanded;
    r.dynamicsTab = cellPanel().dynamicsTab;
    r.overlay = drafts.overlay;
    r.view = drafts.view;
    r.viewStart = drafts.viewStart;
    r.viewEnd = drafts.viewEnd;
    r.playbackMode = audition().playbackMode;
    r.preset = presets.currentPresetName;
    r.exportSettings = s.exportSettings;
    r.exportOptions = s.exportOptions;
    // A pause is saved only outside review. During review the flag goes out as false, while the
    // start column and row are still written.
    r.punchPaused = range.punchPaused && ! session.isReviewing();
    r.punchColumn = range.recStartColumn;
    r.punchRow = range.recStartRow;
    r.drafts = drafts.allDrafts();

    std::unique_ptr<juce::XmlElement> audioSetup;
    // Without a standalone device manager the pointer stays null, and the element gets no audio
    // setup child.
    if (vorel::settings::standaloneDeviceManager() != nullptr)
        audioSetup = vorel::settings::createAudioSetupXml (session, audioRouting->pendingRoutes());

    // The extras only borrow the audio setup and the batch state. Both outlive the call, and the
    // writer copies what it needs.
    EditorStateExtras extras;
    extras.audioSetup = audioSetup.get();
    extras.batch = &s.batchState;
    extras.midi = session.getInstrumentControl().getMidiSamplingSettings();
    return writeEditorStateElement (r, extras);
}

// Returns an empty text on success and also when the stored text is not XML, which changes
// nothing. When the reader throws, its message is returned. The record is read whole before the
// first field is assigned, so a failed read leaves selection, drafts and export settings as they
// were.
juce::String VorelAudioProcessorEditor::applyEditorState()
{
    const auto xml = juce::parseXML (session.getProjectFiles().getEditorStateText());
    if (xml == nullptr)
        return {};

    // Runs before the read, so the controls follow the session even when the editor element is
    // refused.
    syncControlsFromProcessor();
    EditorStateRecord r;
    try
    {
        // The session's matrix size bounds the restored selection, so the session must already
        // hold the project's columns and rows.
        r = readEditorStateElement (*xml, session.getColumnCount(), session.getRowCount());
    }
    catch (const std::exception& e)
    {
        return e.what();
    }

    auto& s = editorState;
    s.selectedColumn = r.selectedColumn;
    s.selectedRow = r.selectedRow;
    s.selectedSlot = r.selectedSlot;
    s.previousSlot = r.selectedSlot;
    s.slotBank = r.slotBank;
    s.fromHere = r.fromHere;
    s.cellPanelExpanded = r.expanded;
    // Copied field by field because these five are what visitEditorFields reads; assigning the
    // whole struct would also overwrite whatever else it holds with defaults.
    s.exportSettings.sampleRate = r.exportSettings.sampleRate;
    s.exportSettings.bitsPerSample = r.exportSettings.bitsPerSample;
    s.exportSettings.format = r.exportSettings.format;
    s.exportSettings.slotFiles = r.exportSettings.slotFiles;
    s.exportSettings.mixFiles = r.exportSettings.mixFiles;
    s.exportOptions = r.exportOptions;
    audition().playbackMode = r.playbackMode;
    presets.currentPresetName = r.preset;

    auto& cell = cellPanel();
    cell.dynamicsTab = r.dynamicsTab;
    auto& drafts = cell.drafts();
    drafts.overlay = r.overlay;
    drafts.view = r.view;
    drafts.viewStart = r.viewStart;
    drafts.viewEnd = r.viewEnd;
    drafts.invalidateWorking();
    // Every position is set, including those without a DRAFT element, which hold the empty draft.
    // Otherwise drafts of the project open before would remain.
    for (int position = 0; position < kMatrixPositions; ++position)
        drafts.setDraft (position, r.drafts[(size_t) position]);

    // The recording position; a punch-in the project reader restored wins.
    auto& range = recordRange();
    range.punchPaused = r.punchPaused;
    range.recStartColumn = r.punchColumn;
    range.recStartRow = r.punchRow;
    range.recStartArmed = r.punchPaused;
    range.pausePending = false;
    range.recordingStopRequested = false;
    const auto punch = session.getPunchStatus();
    // With a saved column of 2 and an active punch at column 4, recording starts at 4 and is
    // paused. A punch that only has a target is not paused but marked as stop requested; both
    // cases arm the start.
    if (punch.column >= 0 && (punch.active || punch.columnHasTarget))
    {
        range.recStartColumn = punch.column;
        range.recStartRow = punch.row;
        range.punchPaused = punch.active;
        range.recordingStopRequested = ! punch.active;
        range.recStartArmed = true;
    }

    // The queue starts idle: readEditorStateElement takes nothing from the BATCH element.
    s.batchState = {};
    session.setSelectedSlot (r.selectedSlot);
    slotBankButtons[0].setToggleState (r.slotBank == 0, juce::dontSendNotification);
    slotBankButtons[1].setToggleState (r.slotBank == 1, juce::dontSendNotification);

    // Needs the selection and the complete draft list in place, so it comes after both.
    drafts.loadSelectedCellDraft (false);
    drafts.refreshSelectedCellInfo (true);
    refreshControlsAndStatus();
    resized();
    repaint();
    return {};
}

// Values are pushed without notification, so the listeners of the sliders and the button do not
// take them for user input.
void VorelAudioProcessorEditor::syncControlsFromProcessor()
{
    velocitySlider.setValue (session.getColumnCount(), juce::dontSendNotification);
    roundRobinSlider.setValue (session.getRowCount(), juce::dontSendNotification);
    retriggerSlider.setValue (session.getRetriggerMs(), juce::dontSendNotification);
    transportButton.setToggleState (session.isCaptureArmed(), juce::dontSendNotification);
    ensureUiScaleFits();
    slotStrip().refreshSlotNameEditor();
}

// Joins three sources into one text: the editor element, the session's own XML and counters or
// flags read directly from the session. The text serves only for comparison with another one made
// here.
juce::String VorelAudioProcessorEditor::computeStateFingerprint()
{
    const auto element = visitEditorState();
    const auto state = session.writeStateXml();
    FingerprintCounters c;
    c.samplesRevision = session.getChangeCounter();
    c.review = session.isReviewing();
    c.stopped = session.stopped();
    c.retake = session.retakeNext();
    c.source = vorel::toInt (session.getSourceMode());
    for (int slot = 0; slot < kNumSlots; ++slot)
        c.routes[(size_t) slot] = session.getInstrumentControl().getSlotInstrumentOutput (slot);
    c.instrumentRevision = session.getInstrumentControl().getVirtualInstrumentHost().getChangeCount();
    return fingerprintText (*makeFingerprintElement (*element, *state, c));
}

// Makes the present state the baseline of the two comparisons below. Call it once loading or
// saving has finished, since later changes count as unsaved.
void VorelAudioProcessorEditor::takeSavedFingerprint()
{
    deviceChangedByUser = false;
    savedAtLastRoutingCheck = true;
    session.getProjectFiles().setSavedFingerprint (computeStateFingerprint());
}

// False when there is no baseline and when nothing differs at all. The cheap text comparison comes
// first, so both texts are parsed only when they differ.
bool VorelAudioProcessorEditor::differsFromSavedOnlyInAudioSetup()
{
    const auto saved = session.getProjectFiles().getSavedFingerprint();
    const auto now = computeStateFingerprint();
    return saved.isNotEmpty() && now != saved && vorel::ui::sameApartFromAudioSetup (now, saved);
}

// Without a baseline the answer is false, and the fingerprint is not even computed.
bool VorelAudioProcessorEditor::hasUnsavedChanges()
{
    const auto saved = session.getProjectFiles().getSavedFingerprint();
    return saved.isNotEmpty() && computeStateFingerprint() != saved;
}
