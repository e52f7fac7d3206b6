#pragma once

// The "EDITOR" element of a project: the editor's part of the user's work (selection and view, its own
// sample-export settings, the preset name, the recording position, the package export options, the
// audio routing, the pending processing drafts, the batch queue and the MIDI sampling settings), and the
// unsaved-changes fingerprint built from it. Pure: records in, elements out, and back with range checks.

#include "editor/matrix/CellProcessingDrafts.h"
#include "export/ExportOptions.h"
#include "export/SampleExport.h"
#include "processor/CellProcessingEdit.h"
#include "processor/MidiSamplingSettings.h"
#include "session/SessionStatus.h"

#include <juce_core/juce_core.h>

#include <array>
#include <memory>

namespace vorel::ui
{
struct BatchQueueState;

// What a draft holds before a project's drafts are read: offset -5 ms, every slot automatic with a
// 1000 ms end, a 150 ms fade and the linear curve, nothing to update and an edited offset of -5.
InfoCellProcessingDraft emptyProjectDraft();

// Archives one draft's fields on a "DRAFT" element (the "cell" attribute is the caller's).
void visitDraftCell (juce::XmlElement& draftElement, InfoCellProcessingDraft& draft, bool reading);

// The editor values the element carries and reads back.
struct EditorStateRecord
{
    int selectedColumn = -1, selectedRow = -1; // -1 for none
    int selectedSlot = 0;
    int slotBank = 0; // 0 "SLOTS 1-5", 1 "SLOTS 6-10"
    bool fromHere = false, expanded = false, dynamicsTab = false, overlay = false;
    int view = 0;
    double viewStart = 0.0, viewEnd = 0.0;
    int playbackMode = 0; // 0 RAND, 1 VV, 2 RR
    juce::String preset { "DEFAULT" };
    SampleExportSettings exportSettings;
    exporting::Options exportOptions;
    // Recording paused at the rec-start cell (the writer stores it only outside review), and that cell.
    bool punchPaused = false;
    int punchColumn = -1, punchRow = -1;
    std::array<InfoCellProcessingDraft, kMatrixPositions> drafts {};
};

// What is stored but never read back.
struct EditorStateExtras
{
    const juce::XmlElement* audioSetup = nullptr; // "AUDIO_SETUP", left out when absent
    const BatchQueueState* batch = nullptr;       // the default queue when absent
    MidiSamplingSettings midi;                    // the processor's current sampling settings
};

std::unique_ptr<juce::XmlElement> writeEditorStateElement (const EditorStateRecord& record, const EditorStateExtras& extras);

// Reads the element back for a matrix of the given size: the selection is clamped to it, the slot to
// 0..9 and the bank to 0..1; every draft is the empty draft unless a "DRAFT" with a usable "cell" names
// it (the later of two wins). Throws std::runtime_error ("Invalid project number") for a non-finite
// number, before anything is returned.
EditorStateRecord readEditorStateElement (const juce::XmlElement& element, int columns, int rows);

// A "DRAFT" element's position: its "cell" attribute when it is an integer of 0..143, else -1.
int draftElementPosition (const juce::XmlElement& draftElement);

// The session values the fingerprint adds to the editor state.
struct FingerprintCounters
{
    int samplesRevision = 0;
    bool review = false, stopped = false;
    int retake = -1;
    int source = 0;
    std::array<int, kNumSlots> routes {};
    juce::int64 instrumentRevision = 0;
};

// The fingerprint element: the editor state without its pure view state ("selectedColumn",
// "selectedRow", "selectedSlot", "slotBank", "expanded", "overlay", "view", "viewStart", "viewEnd") and
// without drafts that update nothing, with the counters appended and the processor's "VOREL_STATE" last.
std::unique_ptr<juce::XmlElement> makeFingerprintElement (const juce::XmlElement& editorState, const juce::XmlElement& processorState,
                                                          const FingerprintCounters& counters);
// Its text: JUCE's standard form (declaration, 60-column wrap, CR LF).
juce::String fingerprintText (const juce::XmlElement& fingerprint);
// True when two fingerprint texts are the same once their "AUDIO_SETUP" (the device's own state) is left out.
bool sameApartFromAudioSetup (const juce::String& fingerprintA, const juce::String& fingerprintB);
} // namespace vorel::ui
