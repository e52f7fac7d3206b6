/*
 * Converts the editor's state record to and from its XML element and derives from that element the
 * text used to detect unsaved changes. The same visit functions serve saving and loading, with a
 * flag giving the direction, so attribute names cannot differ between the two. For a fingerprint
 * the written element is copied, stripped of selection, view and drafts without edits, and then
 * extended with counters and the processor's state. Two such texts are compared either exactly or
 * with the audio setup left out.
 */
#include "editor/EditorStateElement.h"

#include "editor/VorelAudioProcessorEditor.h"
#include "processor/SamplingPlan.h"
#include "project/ProjectDocument.h"
#include "project/XmlFieldArchiver.h"

namespace vorel::ui
{
using project::XmlFieldArchiver;

// The starting point for each draft that is read, and the content of positions without one. The
// offset of -5 is set in the request and in the edit so that both agree; the edit's comes after
// its reset, which would wipe it.
InfoCellProcessingDraft emptyProjectDraft()
{
    InfoCellProcessingDraft draft;
    draft.request.requestedOffsetMs = -5;
    draft.request.slots.fill (SlotTailSettings {});
    draft.edit = {};
    draft.edit.editOffset = -5;
    return draft;
}

// With reading set, the draft is filled from the element; otherwise the element is filled from the
// draft. Both parameters are therefore mutable, and callers holding const data pass a copy.
void visitDraftCell (juce::XmlElement& draftElement, InfoCellProcessingDraft& draft, bool reading)
{
    XmlFieldArchiver a (draftElement, reading);
    a.visit ("valid", draft.valid);
    a.visit ("offset", draft.request.requestedOffsetMs);
    for (int s = 0; s < kNumSlots; ++s)
    {
        auto& tail = draft.request.slots[(size_t) s];
        // No separator follows the slot number, so slot 0 gives "tail_0manual" and "tail_0end".
        // Existing projects hold these names.
        const auto prefix = "tail_" + juce::String (s);
        a.visit (prefix + "manual", tail.tailManual);
        a.visit (prefix + "end", tail.tailEndMs);
        a.visit (prefix + "fade", tail.fadeOutMs);
        a.visit (prefix + "curve", tail.fadeCurve);
    }
    auto& e = draft.edit;
    a.visit ("updateOffset", e.updateOffset);
    a.visit ("editOffset", e.editOffset);
    a.visit ("updateManual", e.updateManual);
    a.visit ("editManual", e.editManual);
    a.visit ("updateEnd", e.updateEnd);
    a.visit ("editEnd", e.editEnd);
    a.visit ("updateFade", e.updateFade);
    a.visit ("editFade", e.editFade);
    a.visit ("updateCurve", e.updateCurve);
    a.visit ("editCurve", e.editCurve);
}

namespace
{
// The attributes from "selectedColumn" to "exportMix", in their order.
void visitEditorFields (XmlFieldArchiver& a, EditorStateRecord& r)
{
    // These names are the file format. Several also appear in the removal list of
    // makeFingerprintElement, so a rename here must be repeated there, or the attribute starts to
    // count as an unsaved change.
    a.visit ("selectedColumn", r.selectedColumn);
    a.visit ("selectedRow", r.selectedRow);
    a.visit ("selectedSlot", r.selectedSlot);
    a.visit ("slotBank", r.slotBank);
    a.visit ("fromHere", r.fromHere);
    a.visit ("expanded", r.expanded);
    a.visit ("dynamicsTab", r.dynamicsTab);
    a.visit ("overlay", r.overlay);
    a.visit ("view", r.view);
    a.visit ("viewStart", r.viewStart);
    a.visit ("viewEnd", r.viewEnd);
    a.visit ("playbackMode", r.playbackMode);
    a.visit ("preset", r.preset);
    a.visit ("exportRate", r.exportSettings.sampleRate);
    a.visit ("exportBits", r.exportSettings.bitsPerSample);
    a.visit ("exportFormat", r.exportSettings.format);
    a.visit ("exportSlots", r.exportSettings.slotFiles);
    a.visit ("exportMix", r.exportSettings.mixFiles);
}

// The batch queue: always the idle state in use, stored with its request's defaults.
void writeBatchElement (juce::XmlElement& batch, const BatchQueueState& state)
{
    batch.addChildElement (SamplingPlan().writeXml().release());
    XmlFieldArchiver a (batch, false);
    // The archiver takes mutable references even when writing, hence the copy of the const state.
    auto copy = state;
    a.visit ("active", copy.active);
    a.visit ("reviewing", copy.reviewing);
    a.visit ("index", copy.index);
    a.visit ("saved", copy.saved);
    a.visit ("retry", copy.retry);
    a.visit ("name", copy.name);
    // Fresh arrays, not values of the state: the element always gets 128 empty names and 128
    // zeros.
    std::array<juce::String, 128> names;
    std::array<int, 128> floors {};
    a.visit ("names", names);
    a.visit ("floors", floors);
    batch.setAttribute ("destination", juce::String());
    // Each queued key becomes its own NOTE child, in queue order.
    for (const int key : state.keys)
        batch.createNewChildElement ("NOTE")->setAttribute ("value", key);
    MidiSamplingSettings requestSettings;
    project::archiveMidiSamplingSettings (batch, requestSettings, false, "midi_");
}

// Only the edit's update flags count; a draft can be valid and still change nothing.
bool draftUpdatesSomething (const InfoCellProcessingDraft& d) { return d.edit.hasAnyUpdate(); }
} // namespace

// The order of children and attributes matters beyond looks: fingerprints built from this element
// are compared as plain text, so the same state must always be written in the same order.
std::unique_ptr<juce::XmlElement> writeEditorStateElement (const EditorStateRecord& record, const EditorStateExtras& extras)
{
    auto element = std::make_unique<juce::XmlElement> ("EDITOR");
    auto fields = record;
    {
        XmlFieldArchiver a (*element, false);
        visitEditorFields (a, fields);
    }
    element->addChildElement (record.exportOptions.toXml().release());
    element->setAttribute ("punchPaused", record.punchPaused ? 1 : 0);
    element->setAttribute ("punchColumn", record.punchColumn);
    element->setAttribute ("punchRow", record.punchRow);
    // Adds a deep copy, because the parent deletes its children while the caller still owns the
    // original.
    if (extras.audioSetup != nullptr)
        element->addChildElement (new juce::XmlElement (*extras.audioSetup));
    for (int position = 0; position < kMatrixPositions; ++position)
    {
        // Only valid drafts are written, so the "cell" attribute is needed to tell which position
        // each belongs to.
        auto draft = record.drafts[(size_t) position];
        if (! draft.valid)
            continue;
        auto* d = element->createNewChildElement ("DRAFT");
        d->setAttribute ("cell", position);
        visitDraftCell (*d, draft, false);
    }
    writeBatchElement (*element->createNewChildElement ("BATCH"), extras.batch != nullptr ? *extras.batch : BatchQueueState {});
    auto midi = extras.midi;
    project::archiveMidiSamplingSettings (*element, midi, false, "midi_");
    return element;
}

// Gives the matrix position of a DRAFT, or -1 when it is unusable. " 12 " and "+12" give 12, while
// "3a" is refused, where a plain integer read would take the 3. The range is checked before the
// cast to int, so an oversized number cannot wrap into a valid position.
int draftElementPosition (const juce::XmlElement& draftElement)
{
    if (! draftElement.hasAttribute ("cell"))
        return -1;
    const auto text = draftElement.getStringAttribute ("cell").trim();
    if (text.isEmpty() || ! text.substring (text[0] == '-' || text[0] == '+' ? 1 : 0).containsOnly ("0123456789"))
        return -1;
    const auto position = project::parseInteger (text);
    return position >= 0 && position < kMatrixPositions ? (int) position : -1;
}

// Returns the values already limited to the given matrix. The BATCH element, the audio setup and
// the "midi_" attributes are not read here.
EditorStateRecord readEditorStateElement (const juce::XmlElement& element, int columns, int rows)
{
    EditorStateRecord r;
    // The archiver needs a mutable element, so the caller's const one is copied.
    juce::XmlElement copy (element);
    {
        XmlFieldArchiver a (copy, true);
        visitEditorFields (a, r);
    }
    r.selectedSlot = juce::jlimit (0, kNumSlots - 1, r.selectedSlot);
    r.slotBank = juce::jlimit (0, 1, r.slotBank);
    // -1 stands for no selection. With 8 columns the range is -1 to 7; with none, the inner jmax
    // keeps the upper bound at -1, so it never falls below the lower one.
    r.selectedColumn = juce::jlimit (-1, juce::jmax (-1, columns - 1), r.selectedColumn);
    r.selectedRow = juce::jlimit (-1, juce::jmax (-1, rows - 1), r.selectedRow);

    r.exportOptions = exporting::Options::fromXml (element.getChildByName ("EXPORT_PACKAGE"));

    r.drafts.fill (emptyProjectDraft());
    for (auto* child : copy.getChildWithTagNameIterator ("DRAFT"))
    {
        const int position = draftElementPosition (*child);
        if (position < 0)
            continue;
        // Starting from a fresh draft means that, of two elements for one cell, the later replaces
        // the earlier entirely instead of merging with it.
        auto draft = emptyProjectDraft();
        visitDraftCell (*child, draft, true);
        r.drafts[(size_t) position] = draft;
    }

    r.punchPaused = element.getBoolAttribute ("punchPaused", false);
    // A missing attribute must give -1, since the default of 0 would name the first column.
    r.punchColumn = element.hasAttribute ("punchColumn") ? element.getIntAttribute ("punchColumn") : -1;
    r.punchRow = element.hasAttribute ("punchRow") ? element.getIntAttribute ("punchRow") : -1;
    return r;
}

// Works on a copy, so the element to be saved keeps everything removed here.
std::unique_ptr<juce::XmlElement> makeFingerprintElement (const juce::XmlElement& editorState, const juce::XmlElement& processorState,
                                                          const FingerprintCounters& c)
{
    auto fingerprint = std::make_unique<juce::XmlElement> (editorState);
    // Selecting a cell or zooming should not make a project count as changed. The other fields,
    // such as "fromHere", "dynamicsTab" and "preset", stay and do count.
    for (auto* name : { "selectedColumn", "selectedRow", "selectedSlot", "slotBank", "expanded", "overlay", "view", "viewStart", "viewEnd" })
        fingerprint->removeAttribute (name);

    for (auto* child = fingerprint->getFirstChildElement(); child != nullptr;)
    {
        // Fetched first, because removing the child also deletes it.
        auto* next = child->getNextElement();
        // A DRAFT with an unusable position is left in and so still takes part in the comparison.
        if (child->hasTagName ("DRAFT") && draftElementPosition (*child) >= 0)
        {
            auto draft = emptyProjectDraft();
            juce::XmlElement copy (*child);
            visitDraftCell (copy, draft, true);
            if (! draftUpdatesSomething (draft))
                fingerprint->removeChildElement (child, true);
        }
        child = next;
    }

    // Changes that show in neither XML tree can still alter the text through these values.
    fingerprint->setAttribute ("samplesRevision", c.samplesRevision);
    fingerprint->setAttribute ("review", c.review ? 1 : 0);
    fingerprint->setAttribute ("stopped", c.stopped ? 1 : 0);
    fingerprint->setAttribute ("retake", c.retake);
    fingerprint->setAttribute ("source", c.source);
    for (int s = 0; s < kNumSlots; ++s)
        fingerprint->setAttribute ("route_" + juce::String (s), c.routes[(size_t) s]);
    fingerprint->setAttribute ("instrumentRevision", juce::String (c.instrumentRevision));
    fingerprint->addChildElement (new juce::XmlElement (processorState));
    return fingerprint;
}

juce::String fingerprintText (const juce::XmlElement& fingerprint)
{
    return fingerprint.toString();
}

// False when either text does not parse, so an empty baseline never matches. Only direct children
// of the root are dropped.
bool sameApartFromAudioSetup (const juce::String& fingerprintA, const juce::String& fingerprintB)
{
    auto a = juce::parseXML (fingerprintA);
    auto b = juce::parseXML (fingerprintB);
    if (a == nullptr || b == nullptr)
        return false;
    a->deleteAllChildElementsWithTagName ("AUDIO_SETUP");
    b->deleteAllChildElementsWithTagName ("AUDIO_SETUP");
    // The false argument makes attribute order count, as it does in the plain text comparison.
    return a->isEquivalentTo (b.get(), false);
}
} // namespace vorel::ui
