// The "EDITOR" element of a project: its range checks on reading, the drafts, and the unsaved-changes
// fingerprint built from it.
#include "editor/EditorStateElement.h"
#include "editor/VorelAudioProcessorEditor.h"

#include <gtest/gtest.h>

using namespace vorel::ui;

namespace
{
// A malformed text fails the test but still returns null, because EXPECT_NE does not stop it. The
// callers dereference the result at once, so the text they pass must be well-formed XML.
std::unique_ptr<juce::XmlElement> parse (const juce::String& text)
{
    auto xml = juce::parseXML (text);
    EXPECT_NE (xml, nullptr) << text;
    return xml;
}

// Writes the record to an element and turns that into fingerprint text with a bare state element
// and default counters. Two results can therefore differ only through the record or the extras.
juce::String fingerprintOf (const EditorStateRecord& r, const EditorStateExtras& extras = {})
{
    const juce::XmlElement state ("VOREL_STATE");
    return fingerprintText (*makeFingerprintElement (*writeEditorStateElement (r, extras), state, {}));
}
} // namespace

// Each case pairs stored attributes with the matrix size given at the read, so one stored
// selection can be tried against a smaller matrix than it was saved for.
TEST (EditorStateElement, SelectionSlotAndBankAreClampedToTheOpenedMatrix)
{
    struct Case
    {
        const char* attributes;
        int columns, rows;
        // The values expected after the read, in the order the checks below compare them.
        int column, row, slot, bank;
    };
    // The upper limit of a cell follows the matrix: column 5 of 2 columns becomes 1, and column 11
    // of 1 becomes 0. The lower limit is -1, so -7 becomes -1 and a stored -1 stays. Slots stay
    // within 0 to 9 (12 becomes 9, -4 becomes 0) and banks within 0 to 1, whatever the matrix
    // size.
    const Case cases[] = {
        { R"(selectedColumn="5" selectedRow="4")", 2, 2, 1, 1, 0, 0 },
        { R"(selectedColumn="-7" selectedRow="-1" selectedSlot="12" slotBank="3")", 5, 5, -1, -1, 9, 1 },
        { R"(selectedColumn="3" selectedRow="2" selectedSlot="-4" slotBank="-1")", 12, 12, 3, 2, 0, 0 },
        { R"()", 5, 5, 0, 0, 0, 0 }, // missing attributes read as 0
        { R"(selectedColumn="11" selectedRow="11" selectedSlot="7" slotBank="1")", 1, 1, 0, 0, 7, 1 },
    };
    for (const auto& c : cases)
    {
        // The attributes are pasted into a single empty tag, so an empty string gives an element
        // with no attributes.
        const auto r = readEditorStateElement (*parse (juce::String ("<EDITOR ") + c.attributes + "/>"), c.columns, c.rows);
        EXPECT_EQ (r.selectedColumn, c.column) << c.attributes;
        EXPECT_EQ (r.selectedRow, c.row) << c.attributes;
        EXPECT_EQ (r.selectedSlot, c.slot) << c.attributes;
        EXPECT_EQ (r.slotBank, c.bank) << c.attributes;
    }

    // As stored: view, playback mode and export values are not clamped.
    const auto r = readEditorStateElement (*parse (R"(<EDITOR view="9" playbackMode="7" exportFormat="5" exportBits="13" exportRate="96000.5"
                                                   viewStart="-0.25" viewEnd="1e300" preset="MY KIT" fromHere="2" expanded="1"/>)"), 5, 5);
    EXPECT_EQ (r.view, 9);
    EXPECT_EQ (r.playbackMode, 7);
    EXPECT_EQ (r.exportSettings.format, 5);
    EXPECT_EQ (r.exportSettings.bitsPerSample, 13);
    EXPECT_EQ (r.exportSettings.sampleRate, 96000.5);
    EXPECT_EQ (r.viewStart, -0.25);
    // Very large but still finite, so it passes. Only values that are not finite stop a read, as
    // the drafts test below shows.
    EXPECT_EQ (r.viewEnd, 1e300);
    EXPECT_EQ (r.preset, "MY KIT");
    EXPECT_TRUE (r.fromHere) << "any non-zero integer is true";
    EXPECT_TRUE (r.expanded);
}

TEST (EditorStateElement, DraftsPunchAndNumbersThatCannotBeRead)
{
    // Unusable positions are skipped; a missing "offset" reads as 0, not the empty draft's -5; the later wins.
    const auto r = readEditorStateElement (*parse (R"(<EDITOR>
        <DRAFT cell="144" valid="1" offset="3"/>
        <DRAFT cell="-1" valid="1" offset="3"/>
        <DRAFT valid="1" offset="3"/>
        <DRAFT cell="x7" valid="1" offset="3"/>
        <DRAFT cell="7" valid="1" tail_3manual="1" tail_3end="640" updateEnd_3="1" editEnd_3="640"/>
        <DRAFT cell="9" valid="1" offset="2"/>
        <DRAFT cell="9" valid="1" offset="-9"/>
      </EDITOR>)"), 12, 12);
    const auto empty = emptyProjectDraft();
    // Checks that the four unusable elements left no trace. A missing cell or "x7" taken as 0
    // would turn position 0 valid and fail here, and 144 is one past the last cell of a 12 x 12
    // matrix.
    for (int i = 0; i < kMatrixPositions; ++i)
        if (i != 7 && i != 9)
        {
            EXPECT_FALSE (r.drafts[(size_t) i].valid) << i;
            // A position without a usable element holds the empty draft, whose numbers are not
            // zero: offset -5, tail end 1000 and fade 150.
            EXPECT_EQ (r.drafts[(size_t) i].request.requestedOffsetMs, -5) << i;
            EXPECT_EQ (r.drafts[(size_t) i].request.slots[4].tailEndMs, 1000) << i;
            EXPECT_EQ (r.drafts[(size_t) i].request.slots[4].fadeOutMs, 150) << i;
            EXPECT_EQ (r.drafts[(size_t) i].edit.editOffset, -5) << i;
        }
    const auto& seven = r.drafts[7];
    EXPECT_TRUE (seven.valid);
    EXPECT_EQ (seven.request.requestedOffsetMs, 0);
    // The slot index sits inside the attribute name: tail_3manual and tail_3end go to slots[3],
    // updateEnd_3 and editEnd_3 to entry 3 of the edit arrays.
    EXPECT_TRUE (seven.request.slots[3].tailManual);
    EXPECT_EQ (seven.request.slots[3].tailEndMs, 640);
    EXPECT_EQ (seven.request.slots[2].tailEndMs, 0) << "a read draft takes every field from the element";
    EXPECT_TRUE (seven.edit.updateEnd[3]);
    EXPECT_EQ (seven.edit.editEnd[3], 640);
    // Cell 9 appears twice, with offsets 2 and -9. The second element replaces the first.
    EXPECT_EQ (r.drafts[9].request.requestedOffsetMs, -9);
    // Pins the empty draft's own offset, so the 0 read for cell 7 cannot have come from the
    // defaults.
    EXPECT_EQ (empty.edit.editOffset, -5);

    // Punch attributes: missing ones give no rec-start cell.
    const auto none = readEditorStateElement (*parse ("<EDITOR/>"), 5, 5);
    EXPECT_FALSE (none.punchPaused);
    // Unlike the selected cell, which reads as 0 when its attributes are missing, the punch cell
    // reads as -1, so cell 0 is never taken for a stored one.
    EXPECT_EQ (none.punchColumn, -1);
    EXPECT_EQ (none.punchRow, -1);
    const auto punched = readEditorStateElement (*parse (R"(<EDITOR punchPaused="1" punchColumn="3" punchRow="2"/>)"), 5, 5);
    EXPECT_TRUE (punched.punchPaused);
    EXPECT_EQ (punched.punchColumn, 3);
    EXPECT_EQ (punched.punchRow, 2);

    // A number that is not finite stops the whole read with the archiver's message.
    for (const char* bad : { R"(<EDITOR viewStart="inf"/>)", R"(<EDITOR viewEnd="nan"/>)", R"(<EDITOR exportRate="1e999"/>)" })
    {
        try
        {
            // The result is dropped because only the exception matters. The next line is reached
            // only when nothing was thrown, and it lets the loop go on to the other texts.
            readEditorStateElement (*parse (bad), 5, 5);
            ADD_FAILURE() << bad;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ (e.what(), "Invalid project number") << bad;
        }
    }
}

// Fills a record, checks the written element attribute by attribute and child by child, then reads
// that same element back. The order is compared as well as the content, so moving a field in the
// writer fails here.
TEST (EditorStateElement, WrittenInItsOrderAndReadBack)
{
    EditorStateRecord r;
    r.selectedColumn = 2;
    r.selectedRow = 1;
    r.selectedSlot = 6;
    r.slotBank = 1;
    r.fromHere = true;
    r.dynamicsTab = true;
    r.view = 3;
    r.viewStart = 0.125;
    // The sum is not the double nearest to 0.3, so it survives only if the attribute text carries
    // 17 significant digits, as the check for 0.30000000000000004 below demands.
    r.viewEnd = 0.1 + 0.2;
    r.playbackMode = 2;
    r.preset = "ROOM <A>";
    r.exportSettings.format = 1;
    r.exportSettings.sampleRate = 44100.0;
    r.exportOptions.instrument = "Snare";
    r.exportOptions.formats = 5;
    r.punchPaused = true;
    r.punchColumn = 2;
    r.punchRow = 3;
    // Gives every position the empty draft first, so that position 14 is the only one that differs
    // and the only valid one.
    r.drafts.fill (emptyProjectDraft());
    auto& d = r.drafts[14];
    d.valid = true;
    d.request.requestedOffsetMs = -11;
    // Index 9 is the last slot, so the numbered attributes must run to the end for this edit to be
    // found again.
    d.edit.updateFade[9] = true;
    d.edit.editFade[9] = 480;

    BatchQueueState batch;
    batch.active = true; // never read back
    batch.keys = { 36, 38 };
    EditorStateExtras extras;
    const juce::XmlElement setup ("AUDIO_SETUP");
    // The extras hold plain pointers, so the setup and the batch have to live at least until the
    // element has been written.
    extras.audioSetup = &setup;
    extras.batch = &batch;
    extras.midi.midiNote = 40;
    const auto element = writeEditorStateElement (r, extras);

    juce::StringArray names;
    for (int i = 0; i < element->getNumAttributes(); ++i)
        names.add (element->getAttributeName (i));
    // The names are cut at the first midi_ attribute, so this list covers just the attributes
    // ahead of the MIDI ones. A new attribute in front of them has to be added here at its place.
    EXPECT_EQ (names.joinIntoString (",").upToFirstOccurrenceOf (",midi_", false, false),
               "selectedColumn,selectedRow,selectedSlot,slotBank,fromHere,expanded,dynamicsTab,overlay,view,viewStart,viewEnd,"
               "playbackMode,preset,exportRate,exportBits,exportFormat,exportSlots,exportMix,punchPaused,punchColumn,punchRow");
    EXPECT_EQ (element->getStringAttribute ("midi_midiNote"), "40");
    // Array entries are written with their index as a suffix, and an entry left unset is still
    // written, as 0.
    EXPECT_EQ (element->getStringAttribute ("midi_midiNotes_11"), "0");
    EXPECT_EQ (element->getStringAttribute ("viewEnd"), "0.30000000000000004");

    juce::StringArray children;
    for (auto* c : element->getChildIterator())
        children.add (c->getTagName());
    // One DRAFT for the whole matrix: positions whose draft is not valid are not written.
    EXPECT_EQ (children.joinIntoString (","), "EXPORT_PACKAGE,AUDIO_SETUP,DRAFT,BATCH");
    const auto* draft = element->getChildByName ("DRAFT");
    EXPECT_EQ (draft->getAttributeName (0), "cell");
    EXPECT_EQ (draft->getStringAttribute ("cell"), "14");
    // Attribute 3 is the first slot field, so cell and two more attributes come ahead of the
    // slots.
    EXPECT_EQ (draft->getAttributeName (3), "tail_0manual");
    EXPECT_EQ (draft->getStringAttribute ("editFade_9"), "480");
    const auto* b = element->getChildByName ("BATCH");
    EXPECT_EQ (b->getFirstChildElement()->getTagName(), "SAMPLING_PLAN");
    EXPECT_EQ (b->getStringAttribute ("active"), "1");
    EXPECT_EQ (b->getNumChildElements(), 3) << "the plan and one NOTE per key";
    // The numbered lists are written up to index 127, although only two keys are queued.
    EXPECT_TRUE (b->hasAttribute ("names_127") && b->hasAttribute ("floors_127") && b->hasAttribute ("destination"));

    // Read with a 12 x 12 matrix, which leaves column 2 and row 1 untouched by the clamping.
    const auto back = readEditorStateElement (*element, 12, 12);
    EXPECT_EQ (back.selectedColumn, 2);
    EXPECT_EQ (back.selectedSlot, 6);
    EXPECT_EQ (back.slotBank, 1);
    EXPECT_EQ (back.viewEnd, 0.1 + 0.2) << "doubles come back exactly";
    EXPECT_EQ (back.preset, "ROOM <A>");
    EXPECT_EQ (back.exportSettings.format, 1);
    EXPECT_EQ (back.exportOptions, r.exportOptions);
    EXPECT_TRUE (back.punchPaused);
    EXPECT_EQ (back.punchRow, 3);
    EXPECT_TRUE (back.drafts[14].valid);
    EXPECT_EQ (back.drafts[14].request.requestedOffsetMs, -11);
    EXPECT_EQ (back.drafts[14].edit.editFade[9], 480);
    EXPECT_FALSE (back.drafts[15].valid);
}

// Applies one change at a time to a base record and asks whether the fingerprint text differs from
// the base's. A field that wrongly counts would report unsaved changes after mere browsing; one
// that wrongly doesn't would hide a real edit.
TEST (EditorStateElement, TheFingerprintIgnoresViewStateAndCountsEverythingElse)
{
    EditorStateRecord base;
    base.drafts.fill (emptyProjectDraft());
    const auto reference = fingerprintOf (base);
    EXPECT_TRUE (reference.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    // A closing tag rather than a self-closed element: the root is EDITOR and has children. The
    // trim takes off any line end after it.
    EXPECT_TRUE (reference.trimEnd().endsWith ("</EDITOR>"));

    struct Change
    {
        const char* what;
        std::function<void (EditorStateRecord&)> apply;
        // True when the change has to alter the fingerprint, false when it must leave the text
        // identical.
        bool counts;
    };
    // The two draft rows belong together. A valid draft with offset 9 but no update flag changes
    // nothing, while a valid draft with updateFade[2] set does, so the flag decides and not the
    // draft's presence.
    const Change changes[] = {
        { "another cell", [] (auto& r) { r.selectedColumn = 3; r.selectedRow = 2; }, false },
        { "another slot and bank", [] (auto& r) { r.selectedSlot = 7; r.slotBank = 1; }, false },
        { "the panel expanded", [] (auto& r) { r.expanded = true; }, false },
        { "waveform view and zoom", [] (auto& r) { r.view = 2; r.viewStart = 0.1; r.viewEnd = 0.4; r.overlay = true; }, false },
        { "a draft that updates nothing", [] (auto& r) { r.drafts[4].valid = true; r.drafts[4].request.requestedOffsetMs = 9; }, false },
        { "playback mode", [] (auto& r) { r.playbackMode = 1; }, true },
        { "preset name", [] (auto& r) { r.preset = "KIT"; }, true },
        { "export format", [] (auto& r) { r.exportSettings.format = 1; }, true },
        { "FROM HERE", [] (auto& r) { r.fromHere = true; }, true },
        { "DYNAMICS tab", [] (auto& r) { r.dynamicsTab = true; }, true },
        { "a package export option", [] (auto& r) { r.exportOptions.mixed = true; }, true },
        { "the rec-start cell", [] (auto& r) { r.punchColumn = 1; }, true },
        { "a draft with one changed fade", [] (auto& r) { r.drafts[4].valid = true; r.drafts[4].edit.updateFade[2] = true; }, true },
    };
    for (const auto& c : changes)
    {
        // A fresh copy for each row keeps the changes from adding up.
        auto r = base;
        c.apply (r);
        EXPECT_EQ (fingerprintOf (r) != reference, c.counts) << c.what;
    }

    // The counters, the routing and the processor's state all count.
    const juce::XmlElement state ("VOREL_STATE");
    const auto element = writeEditorStateElement (base, {});
    const auto plain = fingerprintText (*makeFingerprintElement (*element, state, {}));
    FingerprintCounters counters;
    counters.samplesRevision = 1;
    EXPECT_NE (fingerprintText (*makeFingerprintElement (*element, state, counters)), plain);
    // Cleared so that the samples counter of the previous check does not take part in the next
    // one.
    counters = {};
    // A value beyond 32 bits: 2 to the power of 40 is 1099511627776, and an int on the way would
    // lose it.
    counters.instrumentRevision = 1LL << 40;
    const auto withInstrument = makeFingerprintElement (*element, state, counters);
    EXPECT_EQ (withInstrument->getStringAttribute ("instrumentRevision"), "1099511627776");
    // The processor's state is appended as the last child, after the children of the editor
    // element.
    EXPECT_EQ (withInstrument->getChildElement (withInstrument->getNumChildElements() - 1)->getTagName(), "VOREL_STATE");
    juce::XmlElement otherState ("VOREL_STATE");
    otherState.setAttribute ("retriggerMs", 80);
    EXPECT_NE (fingerprintText (*makeFingerprintElement (*element, otherState, {})), plain);
    EditorStateExtras extras;
    juce::XmlElement routing ("AUDIO_SETUP");
    routing.setAttribute ("inputDevice", "system");
    extras.audioSetup = &routing;
    EXPECT_NE (fingerprintOf (base, extras), reference);
}
