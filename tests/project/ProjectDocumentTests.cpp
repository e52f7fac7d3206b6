/*
 * Checks that a project document survives being staged to a folder, packed into an archive,
 * extracted and loaded, and that damaged or oversized documents are refused with an exact message.
 * A builder fills a document with distinctive values and a comparer checks two documents field by
 * field. The fixture stages a document as project.xml plus media, lets a test edit the XML in
 * between, and turns the loader's exception into a string, with an empty string meaning success.
 * Most refusal tests therefore start from a document known to open and change one detail of it.
 * Several edits find elements by child index, so they depend on the element order that the
 * round-trip test pins down.
 */
#include "CellTestUtils.h"
#include "ProjectTestUtils.h"

#include "project/ProjectContainer.h"
#include "project/ProjectDocument.h"
#include "project/ProjectMedia.h"

#include <gtest/gtest.h>

using namespace vorel::project;
using namespace vorel::project::testing;

namespace
{
// The clamp ranges span the whole matrix, from 0 up to the column and row counts, so the end
// values are exclusive. A test that needs a narrower record range overwrites these attributes
// afterwards.
std::unique_ptr<juce::XmlElement> stateElement (int columns, int rows)
{
    auto state = std::make_unique<juce::XmlElement> ("VOREL_STATE");
    state->setAttribute ("schemaVersion", 5);
    state->setAttribute ("columns", columns);
    state->setAttribute ("rows", rows);
    state->setAttribute ("clampVelocityStart", 0);
    state->setAttribute ("clampVelocityEnd", columns);
    state->setAttribute ("clampRoundRobinStart", 0);
    state->setAttribute ("clampRoundRobinEnd", rows);
    state->createNewChildElement ("SLOTS")->createNewChildElement ("SLOT")->setAttribute ("name", "KICK IN");
    return state;
}

// A session with something unusual in every record.
ProjectDocument makeDocument (const juce::File& sourceFolder, int cellCount = 3, int columns = 3, int rows = 2)
{
    ProjectDocument doc;
    doc.state = stateElement (columns, rows);
    doc.editor = std::make_unique<juce::XmlElement> ("EDITOR");
    doc.editor->setAttribute ("selectedColumn", 2);
    doc.editor->createNewChildElement ("INSTRUMENT");
    doc.sourceMode = vorel::SourceMode::fileImport;
    doc.captureMode = vorel::CaptureMode::imported;
    doc.review = true;
    doc.stopped = true;
    // The next retake has to stay below the end: 1 of 0..2 opens, while the rules test shows that
    // 2 is refused. The range also needs review to be on, so a test that clears review must reset
    // all three fields to -1.
    doc.retakeStart = 0;
    doc.retakeNext = 1;
    doc.retakeEnd = 2;
    doc.lastRecording = 3;
    doc.preserveAssignments = true;
    doc.importedSlotMask = 0b11;
    doc.offlineRetrigger = 85;
    doc.noiseMask = 0b10;
    // This has more digits than a float holds, so what is stored is the nearest float. The
    // comparison later goes through sameBits, so the text in project.xml must carry enough digits
    // to give that same float back.
    doc.offlineNoise[1] = -61.123456789f;
    // The counter does not have to exceed the take numbers of the cells. With twelve cells the
    // last take number is 11 * 7 = 77, and such a document still opens with 40 here.
    doc.nextSourceOrder = 40;
    doc.routes[0] = 0;
    doc.routes[1] = 3;

    for (int i = 0; i < cellCount; ++i)
    {
        // The second cell gets no raw audio (last argument 0), which is why no 1-raw.wav is
        // expected among the staged files. The lengths 100, 101 and 102 differ, so mixed-up
        // samples would show.
        auto cell = makeTestCell ((std::uint32_t) (i + 1), 2, 100 + i, i == 1 ? 0 : 250);
        cell.sourceZeroStartSample = 100;
        // An anchor is accepted only together with raw audio, so cells without one carry -1. Cell
        // 2 has raw audio and takes a real anchor; giving the same value to cell 1 is one of the
        // refused cases.
        cell.autoTrimZeroStartSample = i == 2 ? 100 : -1;
        cell.sourceOrder = i * 7;
        doc.cells.push_back (std::move (cell));
        // The table uses a fixed row stride of kMaxColumns, whatever the width of the matrix. In a
        // 3-column matrix with a stride of 12, sample 2 sits at entry 2 and sample 3 starts the
        // second row at entry 12, not at entry 3.
        doc.positionTable[(size_t) ((i % columns) + kMaxColumns * (i / columns))] = i;
    }

    doc.dynamics = { true, false, 2, -48.5f, -3.25f, 0.75f, 0.5f };
    doc.appliedDynamics = { true, true, 1, -40.0f, -6.0f, 0.25f, 0.125f };
    doc.dynamicsPending = true;

    // The lead index 1 is the last valid one, because two source files are added below; a lead of
    // 2 is refused on opening.
    doc.import = { true, true, 1, -7, 120, 2, true, -55.5f };
    auto& a = doc.analysis;
    a.leadFileIndex = 1;
    a.velocityColumns = 3;
    a.roundRobinRows = 2;
    a.rawCandidateCount = 17;
    a.automaticRetriggerMs = 95;
    a.layoutConfidence = 0.8125f;
    // All twelve column entries are filled although the matrix is narrower, so the round trip also
    // covers columns that are not in use.
    for (size_t c = 0; c < 12; ++c)
    {
        a.velocityImpactMinimum[c] = (float) c * 1.5f;
        a.velocityImpactMaximum[c] = (float) c * 1.5f + 0.1f;
        // For column 0 this yields negative zero. A plain == would accept positive zero in its
        // place, which is one reason the float fields are compared with sameBits.
        a.velocityNormalizationGainDb[c] = -0.1f * (float) c;
    }
    a.normalizeVelocityLayers = true;
    a.midiScheduleAuthoritative = false;
    a.normalizationTargetDb = -1.5f;
    a.normalizationAmount = 0.6f;
    a.leadNoiseFloorGain = 0.00031f;
    a.sampleRate = 48000.0;
    // Too large for 32 bits, as are the hit positions below for a signed 32-bit integer, so a
    // narrowing conversion anywhere on the way to the file and back would change the value.
    a.leadLengthSamples = 5000000000LL;
    for (int h = 0; h < 5; ++h)
    {
        ImportHit hit;
        hit.sourceSample = 3000000000LL + h * 4800;
        // Agrees with the sample position at 48 kHz: 3000000000 / 48000 = 62500 seconds, and each
        // step of 4800 samples adds 0.1 seconds.
        hit.timeSeconds = 62500.0 + h * 0.1;
        hit.peakDb = -6.0f - (float) h;
        hit.dynamicsDb = -9.5f;
        hit.linkedPeakDb = -4.25f;
        // Minus 6.666... has no finite decimal form, so a writer that rounds to a few digits would
        // be caught.
        hit.attackMass80Db = -20.0f / 3.0f;
        hit.impactScore = 77.7f;
        hit.velocityColumn = h % 3;
        hit.roundRobinRow = h % 2;
        // Each flag is set on a different hit: 3 is excluded by the user, 4 is an automatic extra
        // and 2 is assigned by hand. Hit 3 is also the one not included. Flags swapped in the file
        // would therefore fail the comparison.
        hit.included = h != 3;
        hit.excludedByUser = h == 3;
        hit.automaticExtra = h == 4;
        hit.manualAssignment = h == 2;
        a.hits.push_back (hit);
    }

    sourceFolder.createDirectory();
    for (int k = 0; k < 2; ++k)
    {
        // The colon in the second extension is there to be dropped: the staged member is called
        // 1.weirdext, while the original name is kept in the XML.
        const auto file = sourceFolder.getChildFile ("stem " + juce::String (k) + (k == 0 ? ".wav" : ".weird:ext"));
        juce::AudioBuffer<float> audio (1, 64);
        audio.clear();
        // The single non-zero sample sits at a different place in each file, so the two sources
        // differ in content and a swapped copy can be told apart.
        audio.setSample (0, k, 0.5f);
        stageAudioAsWav (file, audio, 48000.0);
        doc.sourceFiles.add (file);
    }

    doc.midi.midiNote = 38;
    doc.midi.midiNotes[3] = 41;
    doc.midi.midiNoteCount = 4;
    doc.midi.velocityPoints[11] = 127;
    doc.midi.customVelocityMap = true;
    doc.midi.renderMode = vorel::InstrumentRenderMode::realTime;
    return doc;
}

// Leaves out what loading changes on purpose: source paths, which then point into the opened
// folder, and the editor state, which is checked as text. Punch data is not compared here either,
// so tests that need these check them on their own. A new document field has to be added here, or
// its loss would go unnoticed.
void expectSameDocument (const ProjectDocument& a, const ProjectDocument& b)
{
    EXPECT_EQ (a.sourceMode, b.sourceMode);
    EXPECT_EQ (a.captureMode, b.captureMode);
    EXPECT_EQ (a.review, b.review);
    EXPECT_EQ (a.stopped, b.stopped);
    EXPECT_EQ (a.retakeStart, b.retakeStart);
    EXPECT_EQ (a.retakeNext, b.retakeNext);
    EXPECT_EQ (a.retakeEnd, b.retakeEnd);
    EXPECT_EQ (a.lastRecording, b.lastRecording);
    EXPECT_EQ (a.preserveAssignments, b.preserveAssignments);
    EXPECT_EQ (a.importedSlotMask, b.importedSlotMask);
    EXPECT_EQ (a.offlineRetrigger, b.offlineRetrigger);
    EXPECT_EQ (a.noiseMask, b.noiseMask);
    EXPECT_TRUE (sameBits (a.offlineNoise, b.offlineNoise));
    EXPECT_EQ (a.nextSourceOrder, b.nextSourceOrder);
    EXPECT_EQ (a.routes, b.routes);
    // With false as the second argument, the order of attributes counts as well as their values.
    EXPECT_TRUE (a.state->isEquivalentTo (b.state.get(), false));
    EXPECT_EQ (a.positionTable, b.positionTable);
    // A size mismatch ends this helper before the loop can index past the shorter vector. It
    // returns only from the helper, so the calling test carries on.
    ASSERT_EQ (a.cells.size(), b.cells.size());
    for (size_t i = 0; i < a.cells.size(); ++i)
        expectSameCell (a.cells[i], b.cells[i]);
    EXPECT_EQ (a.dynamics, b.dynamics);
    EXPECT_EQ (a.appliedDynamics, b.appliedDynamics);
    EXPECT_EQ (a.dynamicsPending, b.dynamicsPending);
    EXPECT_EQ (a.import.valid, b.import.valid);
    EXPECT_EQ (a.import.processingValid, b.import.processingValid);
    EXPECT_EQ (a.import.lead, b.import.lead);
    EXPECT_EQ (a.import.offset, b.import.offset);
    EXPECT_EQ (a.import.fade, b.import.fade);
    EXPECT_EQ (a.import.curve, b.import.curve);
    EXPECT_EQ (a.import.noiseEnabled, b.import.noiseEnabled);
    EXPECT_TRUE (sameBits (a.import.noise, b.import.noise));

    const auto& x = a.analysis;
    const auto& y = b.analysis;
    EXPECT_EQ (x.leadFileIndex, y.leadFileIndex);
    EXPECT_EQ (x.velocityColumns, y.velocityColumns);
    EXPECT_EQ (x.roundRobinRows, y.roundRobinRows);
    EXPECT_EQ (x.rawCandidateCount, y.rawCandidateCount);
    EXPECT_EQ (x.automaticRetriggerMs, y.automaticRetriggerMs);
    EXPECT_TRUE (sameBits (x.layoutConfidence, y.layoutConfidence));
    EXPECT_TRUE (sameBits (x.velocityImpactMinimum, y.velocityImpactMinimum));
    EXPECT_TRUE (sameBits (x.velocityImpactMaximum, y.velocityImpactMaximum));
    EXPECT_TRUE (sameBits (x.velocityNormalizationGainDb, y.velocityNormalizationGainDb));
    EXPECT_EQ (x.normalizeVelocityLayers, y.normalizeVelocityLayers);
    EXPECT_EQ (x.midiScheduleAuthoritative, y.midiScheduleAuthoritative);
    EXPECT_TRUE (sameBits (x.normalizationTargetDb, y.normalizationTargetDb));
    EXPECT_TRUE (sameBits (x.normalizationAmount, y.normalizationAmount));
    EXPECT_TRUE (sameBits (x.leadNoiseFloorGain, y.leadNoiseFloorGain));
    EXPECT_TRUE (sameBits (x.sampleRate, y.sampleRate));
    EXPECT_EQ (x.leadLengthSamples, y.leadLengthSamples);
    ASSERT_EQ (x.hits.size(), y.hits.size());
    for (size_t h = 0; h < x.hits.size(); ++h)
    {
        const auto& p = x.hits[h];
        const auto& q = y.hits[h];
        EXPECT_EQ (p.sourceSample, q.sourceSample);
        EXPECT_TRUE (sameBits (p.timeSeconds, q.timeSeconds));
        EXPECT_TRUE (sameBits (p.peakDb, q.peakDb));
        EXPECT_TRUE (sameBits (p.dynamicsDb, q.dynamicsDb));
        EXPECT_TRUE (sameBits (p.linkedPeakDb, q.linkedPeakDb));
        EXPECT_TRUE (sameBits (p.attackMass80Db, q.attackMass80Db));
        EXPECT_TRUE (sameBits (p.impactScore, q.impactScore));
        EXPECT_EQ (p.velocityColumn, q.velocityColumn);
        EXPECT_EQ (p.roundRobinRow, q.roundRobinRow);
        EXPECT_EQ (p.included, q.included);
        EXPECT_EQ (p.excludedByUser, q.excludedByUser);
        EXPECT_EQ (p.automaticExtra, q.automaticExtra);
        EXPECT_EQ (p.manualAssignment, q.manualAssignment);
    }
    EXPECT_TRUE (a.midi == b.midi);
}

// Stages a document, lets the test change its project.xml, and reads it back.
class DocumentRules : public ::testing::Test
{
protected:
    // Each call gets a fresh folder, staging1, staging2 and so on, so files from an earlier
    // document cannot leak into the next one. One refused case names staging1 literally, so the
    // numbering matters. If staging throws, the exception passes through to the caller, and the
    // tests of saving catch it there.
    juce::File stage (const ProjectDocument& doc)
    {
        const auto staging = scratch / ("staging" + juce::String (++stagings));
        staging.createDirectory();
        stageProjectDocument (doc, staging);
        return staging;
    }

    // Returns the message of the exception, or an empty string when the document opens. The result
    // is moved into out only after a successful load, so after a refusal out still holds what an
    // earlier load left there.
    std::string load (const juce::File& staging, ProjectDocument* out = nullptr)
    {
        return thrownMessage ([&] {
            auto doc = loadProjectDocument (staging, {}, {});
            if (out != nullptr)
                *out = std::move (doc);
        });
    }

    // The staged document after `change`, read back.
    std::string loadChanged (const ProjectDocument& doc, const std::function<void (juce::XmlElement&)>& change,
                             ProjectDocument* out = nullptr)
    {
        // Only project.xml is rewritten; the media and source files stay as staged. That allows an
        // edit to point at a member that is missing or already used by another sample.
        const auto staging = stage (doc);
        const auto xml = staging.getChildFile ("project.xml");
        auto root = juce::parseXML (xml);
        change (*root);
        root->writeTo (xml);
        return load (staging, out);
    }

    ScratchFolder scratch;
    int stagings = 0;
};
} // namespace

TEST_F (DocumentRules, EveryRecordRoundTripsThroughAnArchive)
{
    const auto doc = makeDocument (scratch / "sources");
    const auto staging = stage (doc);

    // Compared as exact bytes, so a change of key order or spacing in the manifest fails too.
    EXPECT_EQ (readBytes (staging.getChildFile ("manifest.json")),
               "{\"format\":\"vorel\",\"version\":3,\"product\":\"vorel\",\"state\":\"project.xml\",\"undo\":false}");
    EXPECT_EQ (listTree (staging),
               (std::vector<std::string> { "manifest.json", "media", "media/0-raw.wav", "media/0.wav", "media/1.wav",
                                           "media/2-raw.wav", "media/2.wav", "project.xml", "sources", "sources/0.wav",
                                           "sources/1.weirdext" }));
    const auto xml = readBytes (staging.getChildFile ("project.xml"));
    // Searching backwards from position 0 can match only at the start, so this is a starts-with
    // test. It pins the declaration and its CRLF line end.
    EXPECT_EQ (xml.rfind ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n", 0), 0u);

    auto root = juce::parseXML (staging.getChildFile ("project.xml"));
    ASSERT_NE (root, nullptr);
    juce::StringArray children;
    for (auto* child : root->getChildIterator())
        children.add (child->getTagName());
    // Other tests rely on this order. The first SAMPLE is child 4, so sample i is child 4 + i, and
    // inserting a new element before the samples would make those tests edit the wrong one.
    EXPECT_EQ (children.joinIntoString (","), "VOREL_STATE,EDITOR,DYNAMICS,MATRIX,SAMPLE,SAMPLE,SAMPLE,IMPORT,MIDI");
    EXPECT_EQ (root->getAttributeName (0), "version");
    EXPECT_EQ (root->getAttributeName (1), "product");
    EXPECT_EQ (root->getAttributeName (root->getNumAttributes() - 1), "route_9");
    EXPECT_EQ (root->getChildByName ("SAMPLE")->getStringAttribute ("audio"), "media/0.wav");
    EXPECT_FALSE (root->getChildElement (5)->hasAttribute ("raw"));
    auto* import = root->getChildByName ("IMPORT");
    // The five hits take children 0 to 4 of IMPORT, so the two sources follow as 5 and 6.
    EXPECT_EQ (import->getChildElement (5)->getTagName(), "SOURCE");
    EXPECT_EQ (import->getChildElement (6)->getStringAttribute ("name"), "stem 1.weird:ext");

    // Through the container and back.
    const auto archive = scratch / "session.vorel";
    writeProjectArchive (staging, archive);
    std::string output;
    // An independent reader checks the archive before our own code opens it, so an error shared by
    // our writer and reader cannot hide. The test needs the unzip command on the machine.
    ASSERT_EQ (runCommand ("unzip -t " + quoted (archive), &output), 0) << output;
    const auto extracted = scratch / "extracted";
    extracted.createDirectory();
    readProjectArchive (archive, extracted, false, {});

    std::vector<juce::String> texts;
    ProjectDocument back = loadProjectDocument (extracted, {}, [&] (float, const juce::String& t) { texts.push_back (t); });
    expectSameDocument (doc, back);
    // Fixes the text and order of the progress reports: one for settings, one when the samples
    // begin, then one per sample with a count starting at 1.
    EXPECT_EQ (texts, (std::vector<juce::String> { "READING SETTINGS", "RESTORING SAMPLES", "RESTORING SAMPLES 1/3",
                                                   "RESTORING SAMPLES 2/3", "RESTORING SAMPLES 3/3" }));

    // Sources now point at the extracted copies, with their sizes and times.
    ASSERT_EQ (back.sourceFiles.size(), 2);
    EXPECT_EQ (back.sourceFiles[1], extracted.getChildFile ("sources/1.weirdext"));
    EXPECT_EQ (readBytes (back.sourceFiles[0]), readBytes (doc.sourceFiles[0]));
    EXPECT_EQ (back.analysis.sourceFiles.size(), 2);
    EXPECT_EQ (back.analysis.sourceFileSizes[0], doc.sourceFiles[0].getSize());
    EXPECT_GT (back.analysis.sourceModificationTimes[1], 0);

    // Review with preserved assignments: placed samples remember their positions.
    EXPECT_EQ (back.cells[2].fixedPosition, 2);
    EXPECT_EQ (back.placedPositions, 3);
    EXPECT_TRUE (back.editorText.startsWith ("<?xml"));
    EXPECT_TRUE (back.editorText.contains ("selectedColumn=\"2\""));
    EXPECT_FALSE (back.hasPunch);
}

// The render mode is stored as its number; numbers that name no mode read as automatic offline.
TEST (StoredRenderMode, ReadsAndWritesTheStoredNumber)
{
    using Mode = vorel::InstrumentRenderMode;
    const struct
    {
        const char* stored;
        Mode mode;
        const char* written;
    } cases[] = {
        { "0", Mode::automaticOffline, "0" }, { "1", Mode::offline, "1" }, { "2", Mode::realTime, "2" },
        { "7", Mode::automaticOffline, "0" }, { "-1", Mode::automaticOffline, "0" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stored);
        juce::XmlElement stored ("MIDI");
        stored.setAttribute ("renderMode", c.stored);
        vorel::MidiSamplingSettings s;
        // Starts from a mode that most cases do not expect, so a reader that left the setting
        // alone for an unknown number would fail.
        s.renderMode = Mode::realTime;
        // The last argument picks the direction: true reads the element into the settings, false
        // writes the settings to the element. Writing back an unknown number gives the mode it was
        // read as, so 7 becomes 0.
        archiveMidiSamplingSettings (stored, s, true);
        EXPECT_EQ (s.renderMode, c.mode);

        juce::XmlElement written ("MIDI");
        archiveMidiSamplingSettings (written, s, false);
        EXPECT_EQ (written.getStringAttribute ("renderMode"), c.written);
    }
}

TEST_F (DocumentRules, EmptySessionIsAValidProject)
{
    ProjectDocument doc;
    doc.state = stateElement (5, 5);
    const auto staging = stage (doc);
    // Both folders are created even when there is nothing to put in them.
    EXPECT_EQ (listTree (staging), (std::vector<std::string> { "manifest.json", "media", "project.xml", "sources" }));

    auto root = juce::parseXML (staging.getChildFile ("project.xml"));
    auto* matrix = root->getChildByName ("MATRIX");
    // The table is written in full, 12 * 12 = 144 entries, although this matrix is only 5 x 5.
    // Free entries hold -1.
    ASSERT_EQ (matrix->getNumAttributes(), 144);
    for (int p = 0; p < 144; ++p)
        EXPECT_EQ (matrix->getStringAttribute ("cell_" + juce::String (p)), "-1");
    // IMPORT is written even without an import, marked as not valid, because a document lacking
    // the element is refused on opening.
    auto* import = root->getChildByName ("IMPORT");
    EXPECT_EQ (import->getStringAttribute ("valid"), "0");
    EXPECT_EQ (import->getNumChildElements(), 0);

    ProjectDocument back;
    EXPECT_EQ (load (staging, &back), "");
    EXPECT_TRUE (back.cells.empty());
    EXPECT_EQ (back.columns, 5);
}

TEST_F (DocumentRules, SavingRefusesWhatOpeningWouldRefuse)
{
    auto doc = makeDocument (scratch / "sources");
    // The messages count samples from 1, so cell 1 is reported as sample 2. The document is
    // rebuilt before each attempt, so only one fault is present at a time.
    doc.cells[1].sampleRate = 0.0;
    EXPECT_EQ (thrownMessage ([&] { stage (doc); }),
               "Sample 2 cannot be saved: its sample rate is outside 8000 to 768000 Hz");

    doc = makeDocument (scratch / "sources");
    doc.cells[0].audio.setSize (2, 0);
    EXPECT_EQ (thrownMessage ([&] { stage (doc); }), "Sample 1 cannot be saved: its audio is empty or too large");

    doc = makeDocument (scratch / "sources");
    doc.cells[2].sourceOrder = -1;
    EXPECT_EQ (thrownMessage ([&] { stage (doc); }), "Sample 3 cannot be saved: its take number is out of range");

    doc = makeDocument (scratch / "sources");
    doc.sourceFiles.set (1, scratch / "sources/vanished.wav");
    EXPECT_EQ (thrownMessage ([&] { stage (doc); }), "An imported source is missing or unreadable; project was not saved");
}

TEST_F (DocumentRules, DocumentRulesAndTheirMessages)
{
    const auto doc = makeDocument (scratch / "sources");
    const auto set = [] (const char* tag, const char* name, const juce::String& value)
    {
        // The returned function runs later, after the arguments of this call are gone, so it has
        // to capture by value. For a tag that occurs several times, the first element is the one
        // changed.
        return [=] (juce::XmlElement& root)
        {
            auto* e = juce::String (tag) == "ROOT" ? &root : root.getChildByName (tag);
            e->setAttribute (name, value);
        };
    };
    const auto remove = [] (const char* tag, const char* name)
    {
        return [=] (juce::XmlElement& root)
        {
            auto* e = juce::String (tag) == "ROOT" ? &root : root.getChildByName (tag);
            e->removeAttribute (name);
        };
    };
    const auto removeChild = [] (const char* tag)
    {
        return [=] (juce::XmlElement& root) { root.removeChildElement (root.getChildByName (tag), true); };
    };
    const auto sample = [] (int i, const char* name, const juce::String& value)
    {
        // Skips the four children that come before the samples: state, editor, dynamics and
        // matrix.
        return [=] (juce::XmlElement& root) { root.getChildElement (4 + i)->setAttribute (name, value); };
    };

    // One edit with the complete message it must produce. The label only names the case when an
    // expectation fails.
    struct Case
    {
        const char* label;
        std::function<void (juce::XmlElement&)> change;
        std::string message;
    };
    // Some messages also show which check comes first. Entry 5 set to sample 3 lies outside the
    // 3-column matrix and names a sample that does not exist, and the bad reference is what gets
    // reported. With one column and two rows there is room for 2 samples, so 3 samples exceed the
    // capacity before their placement matters. A slot starting at channel 1 with 2 channels would
    // need 3, but the sample has 2. The path into staging1 names a file that exists by then, so it
    // is refused for leaving the folder.
    const std::vector<Case> cases {
        { "version 4", set ("ROOT", "version", "4"), "Unsupported project format or version" },
        { "version 0", set ("ROOT", "version", "0"), "Unsupported project format or version" },
        { "other product", set ("ROOT", "product", "Vorel"), "Unsupported project format or version" },
        { "other root", [] (auto& r) { r.setTagName ("OTHER_PROJECT"); }, "Unsupported project format or version" },
        { "v3 without dynamics", removeChild ("DYNAMICS"), "Missing Dynamics settings" },
        { "schema 6", set ("VOREL_STATE", "schemaVersion", "6"), "Unsupported project settings version" },
        { "no state", removeChild ("VOREL_STATE"), "Unsupported project settings version" },
        { "columns 13", set ("VOREL_STATE", "columns", "13"), "Invalid project matrix" },
        { "rows missing", remove ("VOREL_STATE", "rows"), "Invalid project matrix" },
        { "7999 Hz", sample (0, "sampleRate", "7999"), "Invalid sample metadata" },
        { "negative take", sample (0, "sourceOrder", "-1"), "Invalid sample metadata" },
        { "lead slot 10", sample (0, "sourceLeadSlot", "10"), "Invalid sample metadata" },
        { "fade curve 3", sample (1, "requestedSlotFadeCurve_4", "3"), "Invalid sample metadata" },
        { "zero start past raw", sample (0, "sourceZeroStartSample", "250"), "Invalid sample metadata" },
        { "audio leaves folder", sample (0, "audio", "../staging1/media/0.wav"), "Missing project media" },
        { "absolute audio", sample (0, "audio", (scratch / "sources/stem 0.wav").getFullPathName()), "Missing project media" },
        { "empty raw", sample (0, "raw", ""), "Missing project media" },
        { "absent member", sample (0, "audio", "media/9.wav"), "Missing project media" },
        { "audio is a folder", sample (0, "audio", "media"), "Missing project media" },
        { "shared audio", sample (1, "audio", "media/0.wav"), "Missing project media" },
        { "raw as audio of another", sample (1, "audio", "media/0-raw.wav"), "Missing project media" },
        { "anchor without raw", sample (1, "autoTrimZeroStartSample", "100"), "Auto Trim anchor outside raw audio" },
        { "routing past channels", [] (auto& r) { auto* s = r.getChildElement (4); s->setAttribute ("slotChannelStarts_0", 1); s->setAttribute ("slotChannelCounts_0", 2); }, "Invalid sample routing" },
        { "three channels", sample (0, "slotChannelCounts_0", "3"), "Invalid sample routing" },
        { "capacity", [] (auto& r) { r.getChildByName ("VOREL_STATE")->setAttribute ("columns", 1); }, "Project exceeds matrix capacity" },
        { "counter", sample (2, "sourceOrder", "999999999"), "Invalid recording counter" },
        { "no matrix", removeChild ("MATRIX"), "Missing project matrix" },
        { "cell -2", set ("MATRIX", "cell_0", "-2"), "Invalid matrix reference" },
        { "cell past samples", set ("MATRIX", "cell_5", "3"), "Invalid matrix reference" },
        { "cell outside matrix", set ("MATRIX", "cell_3", "1"), "Invalid matrix assignment" },
        { "sample placed twice", set ("MATRIX", "cell_12", "0"), "Invalid matrix assignment" },
        { "retake outside review", set ("ROOT", "review", "0"), "Invalid saved retake range" },
        { "retake past end", set ("ROOT", "retakeNext", "2"), "Invalid saved retake range" },
        { "no import", removeChild ("IMPORT"), "Missing source metadata" },
        { "hit column 12", [] (auto& r) { r.getChildByName ("IMPORT")->getChildElement (0)->setAttribute ("velocityColumn", 12); }, "Invalid source metadata" },
        { "hit before start", [] (auto& r) { r.getChildByName ("IMPORT")->getChildElement (2)->setAttribute ("sourceSample", -5); }, "Invalid source metadata" },
        { "lead past sources", set ("IMPORT", "lead", "2"), "Invalid source metadata" },
        { "nan hit time", [] (auto& r) { r.getChildByName ("IMPORT")->getChildElement (1)->setAttribute ("timeSeconds", "nan"); }, "Invalid project number" },
        { "source leaves folder", [] (auto& r) { r.getChildByName ("IMPORT")->getChildElement (5)->setAttribute ("path", "../x.wav"); }, "Missing project media" },
        { "infinite noise", set ("ROOT", "offlineNoise_3", "inf"), "Invalid project number" },
        { "capture mode 2", set ("ROOT", "captureMode", "2"), "Unsupported project format or version" },
        { "route -2", set ("ROOT", "route_4", "-2"), "Unsupported project format or version" },
        { "dynamics low = high", [] (auto& r) { auto* d = r.getChildByName ("DYNAMICS"); d->setAttribute ("low", -6); d->setAttribute ("high", -6); }, "Invalid dynamics settings" },
        { "dynamics curve 3", set ("DYNAMICS", "curve", "3"), "Invalid dynamics settings" },
        { "dynamics amount 1.5", set ("DYNAMICS", "amount", "1.5"), "Invalid dynamics settings" },
        { "dynamics nan", set ("DYNAMICS", "tightness", "nan"), "Invalid dynamics settings" },
        { "applied without levels", [] (auto& r) { auto* a = r.getChildByName ("DYNAMICS")->getChildByName ("APPLIED"); a->removeAttribute ("low"); a->removeAttribute ("high"); }, "Invalid applied dynamics settings" },
        { "applied high 25", [] (auto& r) { r.getChildByName ("DYNAMICS")->getChildByName ("APPLIED")->setAttribute ("high", 25); }, "Invalid applied dynamics settings" },
    };
    // Every case stages the document anew, so edits do not add up from one case to the next.
    for (const auto& c : cases)
        EXPECT_EQ (loadChanged (doc, c.change), c.message) << c.label;

    // What is accepted, and what missing attributes read as.
    ProjectDocument back;
    EXPECT_EQ (loadChanged (doc, [] (auto& r) {
                   r.getChildByName ("VOREL_STATE")->removeAttribute ("schemaVersion");
                   r.removeAttribute ("offlineNoise_4");
                   r.removeAttribute ("route_2");
                   r.removeAttribute ("route_1");
               }, &back),
               "");
    EXPECT_EQ (back.offlineNoise[4], -80.0f);
    EXPECT_EQ (back.routes[2], -1);
    // The document was saved with route 1 set to 3, so -1 here can only be the default for a
    // missing attribute.
    EXPECT_EQ (back.routes[1], -1);
    EXPECT_EQ (back.routes[0], 0);

    // Version 2 without dynamics: the defaults; a sample without the instrument flag follows the source mode.
    EXPECT_EQ (loadChanged (doc, [] (auto& r) {
                   r.setAttribute ("version", 2);
                   r.setAttribute ("sourceMode", 2);
                   r.removeChildElement (r.getChildByName ("DYNAMICS"), true);
                   // Removing DYNAMICS has moved the later children up by one, so the first sample
                   // is now child 3 instead of 4. The flag ends up absent, and with source mode 2
                   // it must then read as true.
                   r.getChildElement (3)->setAttribute ("virtualInstrumentSource", "0");
                   r.getChildElement (3)->removeAttribute ("virtualInstrumentSource");
               }, &back),
               "");
    EXPECT_EQ (back.dynamics, (DynamicsSettings { false, false, 0, -40.0f, -6.0f, 0.0f, 0.0f }));
    // Without stored dynamics, the applied settings start out equal to the current ones.
    EXPECT_EQ (back.appliedDynamics, back.dynamics);
    EXPECT_TRUE (back.cells[0].virtualInstrumentSource);

    // Source mode is clamped, not refused; a retake range inside review opens.
    EXPECT_EQ (loadChanged (doc, set ("ROOT", "sourceMode", "7"), &back), "");
    EXPECT_EQ (back.sourceMode, vorel::SourceMode::virtualInstrument);
}

TEST_F (DocumentRules, SampleAndSourceLimits)
{
    // 145 samples, each with its own media member.
    auto doc = makeDocument (scratch / "sources", 0, 12, 12);
    for (int i = 0; i < 145; ++i)
    {
        auto cell = makeTestCell ((std::uint32_t) i, 1, 4, 0);
        cell.sourceOrder = i;
        // These cells have no raw audio, and an anchor without raw audio is refused, which would
        // hide the limit being tested.
        cell.autoTrimZeroStartSample = -1;
        doc.cells.push_back (std::move (cell));
    }
    EXPECT_EQ (thrownMessage ([&] { stage (doc); }), "Too many project samples");
    // 144 equals the 12 x 12 entries of the largest matrix and is the highest count accepted. None
    // of these samples is placed, which does not stop the project from opening.
    doc.cells.resize (144);
    const auto staging = stage (doc);
    ProjectDocument back;
    EXPECT_EQ (load (staging, &back), "");
    EXPECT_EQ (back.cells.size(), 144u);

    auto root = juce::parseXML (staging.getChildFile ("project.xml"));
    auto extra = std::make_unique<juce::XmlElement> (*root->getChildByName ("SAMPLE"));
    // Saving cannot produce 145 samples, so the extra one is added to the staged files by hand. It
    // gets its own audio member because two samples sharing one are refused with a different
    // message.
    stageAudioAsWav (staging.getChildFile ("media/144.wav"), back.cells[0].audio, 48000.0);
    extra->setAttribute ("audio", "media/144.wav");
    // The XML tree takes ownership of the element, hence the release. Index 4 puts the copy in
    // front of the existing samples.
    root->insertChildElement (extra.release(), 4);
    root->writeTo (staging.getChildFile ("project.xml"));
    EXPECT_EQ (load (staging), "Too many project samples");

    // Eleven sources.
    auto withSources = makeDocument (scratch / "sources");
    const auto eleven = stage (withSources);
    root = juce::parseXML (eleven.getChildFile ("project.xml"));
    auto* import = root->getChildByName ("IMPORT");
    // Two sources are already there, and indexes 2 to 10 add nine more, which makes eleven.
    for (int k = 2; k < 11; ++k)
    {
        // The files really exist, so the refusal cannot come from missing media.
        writeBytes (eleven.getChildFile ("sources/" + juce::String (k) + ".wav"), "x");
        import->createNewChildElement ("SOURCE")->setAttribute ("path", "sources/" + juce::String (k) + ".wav");
    }
    root->writeTo (eleven.getChildFile ("project.xml"));
    EXPECT_EQ (load (eleven), "Too many source files");
}

TEST_F (DocumentRules, PunchRules)
{
    // A 3 x 4 matrix, fully placed, with the record range 1..3 x 0..4.
    auto doc = makeDocument (scratch / "sources", 12, 3, 4);
    // A Punch checkpoint is refused during review, and a retake range is refused outside it, so
    // both are cleared together.
    doc.review = false;
    doc.retakeStart = doc.retakeNext = doc.retakeEnd = -1;
    doc.state->setAttribute ("clampVelocityStart", 1);
    doc.state->setAttribute ("clampVelocityEnd", 3);
    doc.hasPunch = true;
    doc.punch.active = true;
    doc.punch.column = 2;
    doc.punch.row = 1;
    // The index has to agree with the column and row: for column 2, row 1 the value 5 opens, while
    // 4 is refused.
    doc.punch.index = 5;
    for (size_t c = 0; c < 3; ++c)
    {
        auto& m = doc.punch.model;
        m.valid[c] = true;
        // The targets are -30, -24 and -18. Column 0 then has a corridor of -31.5 to -28.5 inside
        // bounds of -33.5 to -26.5. The refused cases break this nesting: a lower bound of -20
        // lies above the minimum of column 0, and a target of -17.9 is off the centre of -19.5 to
        // -16.5 in column 2.
        m.target[c] = -30.0f + 6.0f * (float) c;
        m.halfWidth[c] = 1.5f;
        m.minimum[c] = m.target[c] - 1.5f;
        m.maximum[c] = m.target[c] + 1.5f;
        m.lowerBound[c] = m.minimum[c] - 2.0f;
        m.upperBound[c] = m.maximum[c] + 2.0f;
        m.current[c] = m.target[c] + 0.25f;
        m.suggestion[c] = m.target[c] - 0.125f;
        m.editable[c] = c != 1;
        m.suggested[c] = true;
        m.uncertain[c] = c == 2;
    }

    ProjectDocument back;
    // The empty edit still parses and rewrites the XML, which shows that the unchanged document
    // opens. Without that, the refusals below would prove nothing.
    ASSERT_EQ (loadChanged (doc, [] (auto&) {}, &back), "");
    ASSERT_TRUE (back.hasPunch);
    // The test never sets this number, so it comes from saving and loading. It decides which
    // checks apply when the project opens.
    EXPECT_EQ (back.punch.targetModel, 4);
    EXPECT_TRUE (back.punch.active);
    EXPECT_EQ (back.punch.index, 5);
    EXPECT_TRUE (sameBits (back.punch.model.target, doc.punch.model.target));
    EXPECT_TRUE (sameBits (back.punch.model.upperBound, doc.punch.model.upperBound));
    EXPECT_EQ (back.punch.model.uncertain, doc.punch.model.uncertain);

    const auto punch = [] (const char* name, const juce::String& value)
    {
        return [=] (juce::XmlElement& root) { root.getChildByName ("PUNCH")->setAttribute (name, value); };
    };
    const std::pair<const char*, std::pair<std::function<void (juce::XmlElement&)>, std::string>> cases[] {
        { "index 4", { punch ("index", "4"), "Invalid Punch position" } },
        { "column outside range", { [] (auto& r) { auto* p = r.getChildByName ("PUNCH"); p->setAttribute ("column", 0); p->setAttribute ("index", 1); }, "Invalid Punch position" } },
        { "column 3", { punch ("column", "3"), "Invalid Punch checkpoint" } },
        { "not fully placed", { [] (auto& r) { r.getChildByName ("MATRIX")->setAttribute ("cell_0", -1); }, "Invalid Punch checkpoint" } },
        { "in review", { [] (auto& r) { r.setAttribute ("review", 1); }, "Invalid Punch checkpoint" } },
        { "negative half width", { punch ("halfWidth_1", "-1"), "Invalid Punch bounds" } },
        { "below lower bound", { punch ("lowerBound_0", "-20"), "Invalid Punch bounds" } },
        { "off-centre target", { punch ("target_2", "-17.9"), "Invalid Punch bounds" } },
        { "bounds nan", { punch ("upperBound_2", "nan"), "Invalid project number" } },
    };
    for (const auto& [label, c] : cases)
        EXPECT_EQ (loadChanged (doc, c.first), c.second) << label;

    // Older target models carry no bounds: only the corridor is checked.
    EXPECT_EQ (loadChanged (doc, [] (auto& r) {
                   auto* p = r.getChildByName ("PUNCH");
                   // Under model 1 the negative half width is ignored, but a target of -10 lies
                   // above the column's maximum of -22.5 and is refused. The last check keeps the
                   // half width and leaves the target at -24, and the project opens.
                   p->setAttribute ("targetModel", 1);
                   p->setAttribute ("halfWidth_1", -1);
                   p->setAttribute ("target_1", -10);
               }),
               "Invalid Punch corridor");
    EXPECT_EQ (loadChanged (doc, [] (auto& r) { auto* p = r.getChildByName ("PUNCH"); p->setAttribute ("targetModel", 1); p->setAttribute ("halfWidth_1", -1); }), "");
}
