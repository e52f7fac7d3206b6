/*
 * Turns a project document into a list of archive members and rebuilds a checked document from a
 * staging folder. Saving makes one pass over the document that grows an XML tree and queues a
 * writer for each media file, then serialises the finished tree; the queued writers run later, so
 * the document must outlive them. Loading parses the XML first, decodes the sample audio in
 * parallel, and then checks everything in document order. A failed check throws, so the caller
 * gets a complete document or none. The archive functions serve both directions, which keeps field
 * names the same for reading and writing.
 */
#include "ProjectDocument.h"

#include "ProjectContainer.h"
#include "ProjectMedia.h"
#include "ProjectSampleElement.h"
#include "ProjectXmlText.h"
#include "XmlFieldArchiver.h"

#include "platform/AtomicFile.h"
#include "support/Parallel.h"

#include <cmath>
#include <exception>
#include <map>
#include <set>
#include <stdexcept>

namespace vorel::project
{
namespace
{
[[noreturn]] void fail (const juce::String& message) { throw std::runtime_error (message.toStdString()); }

const juce::Identifier rootTag ("VOREL_PROJECT");

// Builds an indexed attribute name, so base "cell" with index 5 gives "cell_5". Saving and loading
// must both go through this to find the same attribute.
juce::String key (const char* base, int index) { return juce::String (base) + "_" + juce::String (index); }

// Attributes read directly, as the C library's atoi and the framework read them.
int intAttribute (const juce::XmlElement& e, const juce::String& name, int missing)
{
    // The fallback applies only when the attribute is absent. One that is present but malformed
    // still goes to the parser, so range checks on the result remain the caller's job.
    return e.hasAttribute (name) ? parseInt32Saturated (e.getStringAttribute (name)) : missing;
}

double doubleAttribute (const juce::XmlElement& e, const juce::String& name, double missing)
{
    return e.hasAttribute (name) ? parseDouble (e.getStringAttribute (name)) : missing;
}

double finiteAttribute (const juce::XmlElement& e, const juce::String& name, double missing)
{
    // The negated test stops both NaN and the infinities here, because later comparisons against
    // NaN would all be false and could let it through.
    const auto value = doubleAttribute (e, name, missing);
    if (! std::isfinite (value))
        fail ("Invalid project number");
    return value;
}

void setDouble (juce::XmlElement& e, const juce::String& name, double value)
{
    // The number is stored as text from formatDouble, the counterpart of the parseDouble used by
    // doubleAttribute. Change the two together or saved values will no longer read back the same.
    e.setAttribute (name, formatDouble (value));
}

// getBoolAttribute reads "1" as true and "0" as false, and an absent flag reads as false unless
// the caller gives another default.
void setBool (juce::XmlElement& e, const juce::String& name, bool value) { e.setAttribute (name, value ? "1" : "0"); }

// Curves are stored as plain integers 0, 1 and 2; saved settings, slots and imports are all held
// to this one range when a project is opened.
bool isFadeCurve (int curve) { return curve >= 0 && curve <= 2; }

// The extension of a source copy: letters and digits only, so that every
// member name stays inside what the reader accepts.
juce::String sourceExtension (const juce::File& file)
{
    // getFileExtension includes the dot, which is dropped before filtering and put back at the
    // end. A file called "kick.wa-v" therefore yields ".wav". At most 16 characters are kept, and
    // a file with no extension yields an empty string.
    const auto extension = file.getFileExtension();
    if (extension.isEmpty())
        return {};
    juce::String kept;
    for (auto c : extension.substring (1))
        if (juce::CharacterFunctions::isLetterOrDigit (c) && c < 128 && kept.length() < 16)
            kept << juce::String::charToString (c);
    return "." + kept;
}

//==============================================================================
// Saving

// A save refuses what an open would refuse, naming the sample.
void checkSampleCanBeSaved (const CellRecord& cell, int index)
{
    // The index counts from zero but the message counts from one, so cell 0 is reported as "Sample
    // 1".
    const auto refuse = [index] (const char* why)
    {
        fail ("Sample " + juce::String (index + 1) + " cannot be saved: " + why);
    };
    // Written as a negated range so that a NaN rate, for which both comparisons are false, is
    // refused as well.
    if (! (cell.sampleRate >= 8000.0 && cell.sampleRate <= 768000.0))
        refuse ("its sample rate is outside 8000 to 768000 Hz");
    if (cell.sourceOrder < 0 || cell.sourceOrder > maxRecordingCounter)
        refuse ("its take number is out of range");
    if (cell.audio.getNumSamples() < 1 || cell.audio.getNumSamples() > maxProjectAudioFrames
        || cell.audio.getNumChannels() < 1 || cell.audio.getNumChannels() > maxProjectAudioChannels)
        refuse ("its audio is empty or too large");
    // An empty raw buffer is legal and means the sample has no raw take, so its limits are tested
    // only when it holds frames.
    if (cell.rawAudio.getNumSamples() > 0
        && (cell.rawAudio.getNumChannels() < 1 || cell.rawAudio.getNumChannels() > maxProjectAudioChannels
            || cell.rawAudio.getNumSamples() > maxProjectAudioFrames))
        refuse ("its raw take is too large");
}

// The velocity target model's fields in their stored order; the bounds only where the checkpoint has them.
void archivePunchModel (XmlFieldArchiver& a, VelocityTargetModel& m, bool withBounds)
{
    // The same calls read or write depending on how the archiver was built, so a field added here
    // is both saved and loaded. Fields that older checkpoints lack belong behind the bounds switch
    // below.
    a.visit ("current", m.current);
    a.visit ("target", m.target);
    a.visit ("minimum", m.minimum);
    a.visit ("maximum", m.maximum);
    a.visit ("suggestion", m.suggestion);
    a.visit ("valid", m.valid);
    a.visit ("editable", m.editable);
    a.visit ("suggested", m.suggested);
    a.visit ("uncertain", m.uncertain);
    if (! withBounds)
        return;
    a.visit ("lowerBound", m.lowerBound);
    a.visit ("upperBound", m.upperBound);
    a.visit ("halfWidth", m.halfWidth);
}

juce::XmlElement* addPunch (juce::XmlElement& root, const ProjectPunch& punch)
{
    auto* e = root.createNewChildElement ("PUNCH");
    // A value above 1 tells readPunch that the three bounds fields are present and must be
    // checked, so it has to agree with the bounds flag passed below.
    e->setAttribute ("targetModel", 4);
    setBool (*e, "active", punch.active);
    e->setAttribute ("column", punch.column);
    e->setAttribute ("row", punch.row);
    e->setAttribute ("index", punch.index);
    // archivePunchModel takes a mutable reference because it can also read, so the const punch is
    // copied first.
    auto model = punch.model;
    XmlFieldArchiver a (*e, false);
    archivePunchModel (a, model, true);
    return e;
}

void writeDynamics (juce::XmlElement& e, const DynamicsSettings& d)
{
    setBool (e, "adaptiveRr", d.adaptiveRr);
    setBool (e, "initialised", d.initialised);
    e.setAttribute ("curve", d.curve);
    setDouble (e, "low", d.low);
    setDouble (e, "high", d.high);
    setDouble (e, "amount", d.amount);
    setDouble (e, "tightness", d.tightness);
}

//==============================================================================
// Opening

DynamicsSettings readDynamics (const juce::XmlElement& e, bool applied, const char* message)
{
    DynamicsSettings d;
    d.adaptiveRr = e.getBoolAttribute ("adaptiveRr");
    d.initialised = e.getBoolAttribute ("initialised");
    d.curve = intAttribute (e, "curve", 0);
    // The fallbacks differ on purpose: the main settings fall back to -40 and -6, a valid range.
    // An applied block that lacks both values gets 0 and 0, which fails the low < high test below,
    // so it is rejected instead of being filled in.
    const auto low = doubleAttribute (e, "low", applied ? 0.0 : -40.0);
    const auto high = doubleAttribute (e, "high", applied ? 0.0 : -6.0);
    const auto amount = doubleAttribute (e, "amount", 0.0);
    const auto tightness = doubleAttribute (e, "tightness", 0.0);
    d.low = (float) low;
    d.high = (float) high;
    d.amount = (float) amount;
    d.tightness = (float) tightness;

    // Finiteness is tested on the narrowed floats, since those are the values the document keeps.
    const auto allFinite = std::isfinite (d.low) && std::isfinite (d.high) && std::isfinite (d.amount)
                           && std::isfinite (d.tightness);
    if (! allFinite || ! isFadeCurve (d.curve) || d.low < -100.0f || d.high > 24.0f || ! (d.low < d.high)
        || d.amount < 0.0f || d.amount > 1.0f || d.tightness < 0.0f || d.tightness > 1.0f)
        fail (message);
    return d;
}

class MemberResolver
{
public:
    explicit MemberResolver (const juce::File& folder) : staging (folder) {}

    // Each member may be named once: two samples never share one file.
    juce::File resolve (const juce::String& name)
    {
        // A name that is unsafe, does not resolve or was already handed out ends in the same
        // error. The set is keyed by full path, and insert reports false for a path seen before.
        // One resolver must serve the whole load for this to hold.
        const auto file = resolveProjectMember (staging, name);
        if (file == juce::File() || ! used.insert (file.getFullPathName()).second)
            fail ("Missing project media");
        return file;
    }

private:
    juce::File staging;
    std::set<juce::String> used;
};

void readPunch (const juce::XmlElement& source, ProjectDocument& doc)
{
    auto& punch = doc.punch;
    auto& m = punch.model;
    // The archiver needs a mutable element even when it reads, so it works on a copy of the const
    // source.
    juce::XmlElement e (source);
    XmlFieldArchiver a (e, true);
    // Must be read before the model, because it decides whether the bounds are read at all. For a
    // value of 1 or less the bounds keep what the caller put in the model beforehand.
    punch.targetModel = intAttribute (e, "targetModel", 0);
    archivePunchModel (a, m, punch.targetModel > 1);
    if (punch.targetModel > 1)
    {
        for (int c = 0; c < doc.columns; ++c)
        {
            const auto i = (size_t) c;
            if (! m.valid[i])
                continue;
            // The corridor must lie inside its bounds and be symmetric around the target. With
            // target 0.5 and halfWidth 0.1, minimum 0.4 and maximum 0.6 pass, while a maximum of
            // 0.65 misses by 0.05 and fails. The small tolerances absorb float rounding.
            const auto ok = m.halfWidth[i] >= 0.0f && m.lowerBound[i] <= m.minimum[i] + 0.0001f
                            && m.maximum[i] <= m.upperBound[i] + 0.0001f
                            && std::abs (m.target[i] - m.minimum[i] - m.halfWidth[i]) < 0.01f
                            && std::abs (m.maximum[i] - m.target[i] - m.halfWidth[i]) < 0.01f;
            if (! ok)
                fail ("Invalid Punch bounds");
        }
    }

    a.visit ("active", punch.active);
    punch.column = intAttribute (e, "column", -1);
    punch.row = intAttribute (e, "row", -1);
    punch.index = intAttribute (e, "index", -1);

    // A checkpoint is accepted only when every position of the active matrix is filled and the
    // project is not in review. The count of placed positions comes from the MATRIX step, so that
    // step has to run before this function.
    const auto positions = doc.columns * doc.rows;
    if (punch.column < 0 || punch.column >= doc.columns || punch.row < 0 || punch.row >= doc.rows || punch.index < 0
        || punch.index >= positions || doc.placedPositions != positions || doc.review)
        fail ("Invalid Punch checkpoint");

    // Both ranges are half-open and must be non-empty. The index counts rows first, then columns:
    // with vs = 2, rs = 1 and re = 4, column 3 and row 2 give (3 - 2) * 3 + (2 - 1) = 4. A stored
    // index that disagrees with its column and row is refused.
    const auto vs = doc.velocityStart, ve = doc.velocityEnd, rs = doc.roundRobinStart, re = doc.roundRobinEnd;
    if (! (0 <= vs && vs < ve && ve <= doc.columns && 0 <= rs && rs < re && re <= doc.rows && vs <= punch.column
           && punch.column < ve && rs <= punch.row && punch.row < re
           && (juce::int64) punch.index == (juce::int64) (punch.column - vs) * (re - rs) + (punch.row - rs)))
        fail ("Invalid Punch position");

    // Unlike the bounds test, this runs for every targetModel. The negated form also rejects a NaN
    // in a valid column.
    for (int c = 0; c < doc.columns; ++c)
    {
        const auto i = (size_t) c;
        if (m.valid[i] && ! (m.minimum[i] <= m.target[i] && m.target[i] <= m.maximum[i]))
            fail ("Invalid Punch corridor");
    }
}

void checkSampleValues (const CellRecord& cell)
{
    // The checks gather into one flag, so any bad value gives the same message. A
    // sourceZeroStartSample of -1 is accepted; lower values are not.
    bool ok = cell.sourceLeadSlot >= 0 && cell.sourceLeadSlot < kNumSlots && isFadeCurve (cell.requestedFadeCurve)
              && cell.liveSourceStartSearchSample >= 0 && cell.sourceZeroStartSample >= -1
              && cell.appliedFadeOutSamples >= 0;
    for (size_t s = 0; s < kNumSlots; ++s)
        ok = ok && isFadeCurve (cell.requestedSlotFadeCurve[s]) && cell.slotAppliedEndSamples[s] >= 0
             && cell.slotDetectedEndSamples[s] >= 0 && cell.slotAppliedFadeOutSamples[s] >= 0;
    // The start can only be compared with the raw take when there is one; without it, just the
    // lower limit above applies.
    if (cell.rawAudio.getNumSamples() > 0)
        ok = ok && cell.sourceZeroStartSample < cell.rawAudio.getNumSamples();
    if (! ok)
        fail ("Invalid sample metadata");
}

void checkImportValues (const ProjectDocument& doc)
{
    const auto& a = doc.analysis;
    // With no sources the limit becomes 1, so index 0 still passes for a project that imported
    // nothing. With three sources, 0 to 2 pass. The lead of the import settings may also be -1,
    // but leadFileIndex may not.
    const auto sources = doc.sourceFiles.size();
    const auto indexOk = [sources] (int index) { return index >= 0 && index < std::max (sources, 1); };
    bool ok = (doc.import.lead == -1 || indexOk (doc.import.lead)) && isFadeCurve (doc.import.curve)
              && indexOk (a.leadFileIndex)
              && a.velocityColumns >= 0 && a.velocityColumns <= kMaxColumns && a.roundRobinRows >= 0
              && a.roundRobinRows <= kMaxRows && a.automaticRetriggerMs >= 0 && a.rawCandidateCount >= 0
              && (a.sampleRate == 0.0 || (a.sampleRate >= 8000.0 && a.sampleRate <= 768000.0))
              && a.leadLengthSamples >= 0;
    // Hits are held to the largest possible matrix, not to the columns and rows this project uses.
    for (const auto& hit : a.hits)
        ok = ok && hit.sourceSample >= 0 && hit.velocityColumn >= 0 && hit.velocityColumn < kMaxColumns
             && hit.roundRobinRow >= 0 && hit.roundRobinRow < kMaxRows;
    if (! ok)
        fail ("Invalid source metadata");
}
} // namespace

//==============================================================================
juce::String projectManifestText()
{
    // The version here is a literal, separate from the projectFormatVersion written on the XML
    // root. loadProjectDocument takes its version from the XML and does not read this text.
    return "{\"format\":\"vorel\",\"version\":3,\"product\":\"vorel\",\"state\":\"project.xml\",\"undo\":false}";
}

ProjectDocument::ProjectDocument()
{
    // These starting values match the loader's fallbacks for absent attributes. The -1 entries of
    // positionTable matter most: the loader writes only the occupied positions and relies on the
    // rest already being empty.
    offlineNoise.fill (-80.0f);
    routes.fill (-1);
    positionTable.fill (-1);
}

juce::File resolveProjectMember (const juce::File& stagingFolder, const juce::String& memberName)
{
    // An unsafe name and an entry that fails the ownership test both come back as an invalid File,
    // so callers have a single result to test.
    const auto file = memberFile (stagingFolder, memberName);
    if (file == juce::File() || ! platform::isOwnEntry (file, false))
        return {};
    return file;
}

void archiveMidiSamplingSettings (juce::XmlElement& element, vorel::MidiSamplingSettings& s, bool reading,
                                  const juce::String& prefix)
{
    // The prefix goes in front of every attribute name, which lets the settings share an element
    // with other attributes. Reading must use the same prefix as writing.
    XmlFieldArchiver a (element, reading);
    a.visit (prefix + "midiNote", s.midiNote);
    a.visit (prefix + "midiNotes", s.midiNotes);
    a.visit (prefix + "midiNoteCount", s.midiNoteCount);
    a.visit (prefix + "midiChannel", s.midiChannel);
    a.visit (prefix + "minimumVelocity", s.minimumVelocity);
    a.visit (prefix + "maximumVelocity", s.maximumVelocity);
    a.visit (prefix + "velocityLayers", s.velocityLayers);
    a.visit (prefix + "customVelocityMap", s.customVelocityMap);
    a.visit (prefix + "velocityPoints", s.velocityPoints);
    a.visit (prefix + "repetitions", s.repetitions);
    a.visit (prefix + "noteLengthMs", s.noteLengthMs);
    a.visit (prefix + "triggerIntervalMs", s.triggerIntervalMs);
    a.visit (prefix + "monitor", s.monitor);
    a.visit (prefix + "autoPreRun", s.autoPreRun);
    // The enum travels as an integer held in a local. It is converted back only when reading, so a
    // write leaves the settings as they were.
    int renderMode = toInt (s.renderMode);
    a.visit (prefix + "renderMode", renderMode);
    if (reading)
        s.renderMode = instrumentRenderModeFromInt (renderMode);
}

void archiveImportAnalysis (juce::XmlElement& element, OfflineImportAnalysis& analysis, bool reading)
{
    // Covers only the single values of the analysis. Its hits and source files are stored as child
    // elements, which the callers write and read themselves.
    XmlFieldArchiver a (element, reading);
    a.visit ("leadFileIndex", analysis.leadFileIndex);
    a.visit ("velocityColumns", analysis.velocityColumns);
    a.visit ("roundRobinRows", analysis.roundRobinRows);
    a.visit ("rawCandidateCount", analysis.rawCandidateCount);
    a.visit ("automaticRetriggerMs", analysis.automaticRetriggerMs);
    a.visit ("layoutConfidence", analysis.layoutConfidence);
    a.visit ("velocityImpactMinimum", analysis.velocityImpactMinimum);
    a.visit ("velocityImpactMaximum", analysis.velocityImpactMaximum);
    a.visit ("velocityNormalizationGainDb", analysis.velocityNormalizationGainDb);
    a.visit ("normalizeVelocityLayers", analysis.normalizeVelocityLayers);
    a.visit ("midiScheduleAuthoritative", analysis.midiScheduleAuthoritative);
    a.visit ("normalizationTargetDb", analysis.normalizationTargetDb);
    a.visit ("normalizationAmount", analysis.normalizationAmount);
    a.visit ("leadNoiseFloorGain", analysis.leadNoiseFloorGain);
    a.visit ("sampleRate", analysis.sampleRate);
    // A local of type juce::int64 gives the archiver the exact type it is asked to visit.
    // Assigning it back is what stores the value on a read; on a write it changes nothing.
    juce::int64 length = analysis.leadLengthSamples;
    a.visit ("leadLengthSamples", length);
    analysis.leadLengthSamples = length;
}

void archiveImportHit (juce::XmlElement& element, ImportHit& hit, bool reading)
{
    XmlFieldArchiver a (element, reading);
    // Passed through a juce::int64 local for the same reason as the lead length above.
    juce::int64 sourceSample = hit.sourceSample;
    a.visit ("sourceSample", sourceSample);
    hit.sourceSample = sourceSample;
    a.visit ("timeSeconds", hit.timeSeconds);
    a.visit ("peakDb", hit.peakDb);
    a.visit ("dynamicsDb", hit.dynamicsDb);
    a.visit ("linkedPeakDb", hit.linkedPeakDb);
    a.visit ("attackMass80Db", hit.attackMass80Db);
    a.visit ("impactScore", hit.impactScore);
    a.visit ("velocityColumn", hit.velocityColumn);
    a.visit ("roundRobinRow", hit.roundRobinRow);
    a.visit ("included", hit.included);
    a.visit ("excludedByUser", hit.excludedByUser);
    a.visit ("automaticExtra", hit.automaticExtra);
    a.visit ("manualAssignment", hit.manualAssignment);
}

//==============================================================================
std::vector<ArchiveMember> projectDocumentMembers (const ProjectDocument& doc)
{
    // The settings element is mandatory because an open refuses a project without one. The editor
    // element is optional and is replaced by an empty EDITOR below.
    if (doc.state == nullptr)
        fail ("Cannot write project state");
    const auto sampleCount = (int) doc.cells.size();
    if (sampleCount > maxProjectSamples)
        fail ("Too many project samples");
    // All samples are checked before any XML or member is built, so a refusal costs nothing and
    // names the first sample at fault.
    for (int i = 0; i < sampleCount; ++i)
        checkSampleCanBeSaved (doc.cells[(size_t) i], i);
    if (doc.nextSourceOrder < 0 || doc.nextSourceOrder > maxRecordingCounter)
        fail ("The recording counter is out of range; project was not saved");

    juce::XmlElement root (rootTag);
    root.setAttribute ("version", projectFormatVersion);
    root.setAttribute ("product", "vorel");
    // addChildElement takes ownership of the element it is given, so the root receives deep copies
    // and the document keeps its own.
    root.addChildElement (new juce::XmlElement (*doc.state));
    root.addChildElement (doc.editor != nullptr ? new juce::XmlElement (*doc.editor) : new juce::XmlElement ("EDITOR"));

    root.setAttribute ("sourceMode", toInt (doc.sourceMode));
    root.setAttribute ("captureMode", toInt (doc.captureMode));
    setBool (root, "review", doc.review);
    setBool (root, "stopped", doc.stopped);
    root.setAttribute ("retakeStart", doc.retakeStart);
    root.setAttribute ("retakeNext", doc.retakeNext);
    root.setAttribute ("retakeEnd", doc.retakeEnd);
    root.setAttribute ("lastRecording", doc.lastRecording);
    setBool (root, "preserveAssignments", doc.preserveAssignments);
    root.setAttribute ("importedSlotMask", doc.importedSlotMask);
    root.setAttribute ("offlineRetrigger", doc.offlineRetrigger);
    root.setAttribute ("noiseMask", doc.noiseMask);
    for (int s = 0; s < kNumSlots; ++s)
        setDouble (root, key ("offlineNoise", s), doc.offlineNoise[(size_t) s]);
    root.setAttribute ("nextSourceOrder", doc.nextSourceOrder);

    // The element is left out when there is no checkpoint; on loading, its presence alone sets
    // hasPunch.
    if (doc.hasPunch)
        addPunch (root, doc.punch);

    auto* dynamics = root.createNewChildElement ("DYNAMICS");
    writeDynamics (*dynamics, doc.dynamics);
    // The applied settings are nested inside DYNAMICS with the same attribute names, so they must
    // stay in their own child element or they would overwrite the main ones.
    writeDynamics (*dynamics->createNewChildElement ("APPLIED"), doc.appliedDynamics);
    setBool (*dynamics, "pending", doc.dynamicsPending);

    auto* matrix = root.createNewChildElement ("MATRIX");
    // Every position of the largest matrix is written, including -1 for empty ones, so the
    // numbering does not depend on the project's current columns and rows.
    for (int p = 0; p < kMatrixPositions; ++p)
        matrix->setAttribute (key ("cell", p), doc.positionTable[(size_t) p]);

    std::vector<ArchiveMember> members;
    // The size is fixed now, but the samples are encoded only when the writer runs. The buffer is
    // captured by reference to avoid copying the audio, so the document must stay alive and
    // unchanged until then. The rate is captured by value.
    const auto addAudio = [&members] (const juce::String& name, const juce::AudioBuffer<float>& audio, double rate)
    {
        members.push_back ({ name, projectWavSize (audio), [&audio, rate] (juce::OutputStream& out)
                             {
                                 if (! writeProjectWav (out, audio, rate))
                                     fail ("Project media read/write failed");
                             } });
    };

    for (int i = 0; i < sampleCount; ++i)
    {
        // The archiver only reads the cell when it writes.
        auto& cell = const_cast<CellRecord&> (doc.cells[(size_t) i]);
        auto* sample = root.createNewChildElement ("SAMPLE");
        archiveSampleMetadata (*sample, cell, false);
        // The number is the cell's index, the same one the MATRIX attributes refer to. Sample 3 is
        // stored as "media/3.wav" and its raw take as "media/3-raw.wav". SAMPLE elements must
        // therefore stay in cell order.
        const auto audioName = "media/" + juce::String (i) + ".wav";
        sample->setAttribute ("audio", audioName);
        addAudio (audioName, cell.audio, cell.sampleRate);
        // The "raw" attribute is written only with a raw take; its absence is how the loader knows
        // there is none.
        if (cell.rawAudio.getNumSamples() > 0)
        {
            const auto rawName = "media/" + juce::String (i) + "-raw.wav";
            sample->setAttribute ("raw", rawName);
            addAudio (rawName, cell.rawAudio, cell.sampleRate);
        }
    }

    auto* import = root.createNewChildElement ("IMPORT");
    setBool (*import, "valid", doc.import.valid);
    setBool (*import, "processingValid", doc.import.processingValid);
    import->setAttribute ("lead", doc.import.lead);
    import->setAttribute ("offset", doc.import.offset);
    import->setAttribute ("fade", doc.import.fade);
    import->setAttribute ("curve", doc.import.curve);
    setBool (*import, "noiseEnabled", doc.import.noiseEnabled);
    setDouble (*import, "noise", doc.import.noise);
    {
        // The archive functions take mutable references, so the analysis and each hit are written
        // from copies of the const document.
        auto analysis = doc.analysis;
        archiveImportAnalysis (*import, analysis, false);
        for (auto hit : analysis.hits)
            archiveImportHit (*import->createNewChildElement ("HIT"), hit, false);
    }

    for (int k = 0; k < doc.sourceFiles.size(); ++k)
    {
        const auto& source = doc.sourceFiles.getReference (k);
        const auto memberName = "sources/" + juce::String (k) + sourceExtension (source);
        // An empty File entry gets size -1 and is refused together with missing files, so every
        // SOURCE element has a member behind it and source indices stay in step.
        const auto size = source == juce::File() ? (juce::int64) -1 : source.getSize();
        if (source == juce::File() || ! source.existsAsFile() || size < 0)
            fail ("An imported source is missing or unreadable; project was not saved");
        // The source path and size are captured by value and the file is opened only when its turn
        // comes. Exactly the recorded number of bytes is copied, so a source that has become
        // shorter since then makes the save fail instead of producing a member of the wrong size.
        members.push_back ({ memberName, (std::uint64_t) size, [source, size] (juce::OutputStream& out)
                             {
                                 juce::FileInputStream in (source);
                                 if (! in.openedOk())
                                     fail ("An imported source is missing or unreadable; project was not saved");
                                 copyWithCrc32 (in, out, size, {});
                             } });
        auto* element = import->createNewChildElement ("SOURCE");
        // The loader follows "path", which points at the copy inside the project. "name" records
        // the file name the source had when it was saved.
        element->setAttribute ("path", memberName);
        element->setAttribute ("name", source.getFileName());
    }

    {
        auto midi = doc.midi;
        archiveMidiSamplingSettings (*root.createNewChildElement ("MIDI"), midi, false);
    }

    for (int s = 0; s < kNumSlots; ++s)
        root.setAttribute (key ("route", s), doc.routes[(size_t) s]);

    // The text buffers are locals of this function, so each writer shares ownership of its block
    // and keeps it alive until the bytes are out.
    const auto addText = [&members] (const juce::String& name, std::shared_ptr<const juce::MemoryBlock> bytes)
    {
        members.push_back ({ name, (std::uint64_t) bytes->getSize(), [bytes] (juce::OutputStream& out)
                             {
                                 if (! out.write (bytes->getData(), bytes->getSize()))
                                     fail ("Project media read/write failed");
                             } });
    };
    {
        // Serialised only now because samples, sources and routes kept adding to the tree until
        // this point; anything set on the root after this would be lost. Being last in the list
        // does no harm, as the archive writer sorts members into its own order.
        juce::MemoryOutputStream xml;
        root.writeTo (xml);
        addText ("project.xml", std::make_shared<const juce::MemoryBlock> (xml.getData(), xml.getDataSize()));
    }
    {
        const auto manifest = projectManifestText().toStdString();
        addText ("manifest.json", std::make_shared<const juce::MemoryBlock> (manifest.data(), manifest.size()));
    }
    return members;
}

void stageProjectDocument (const ProjectDocument& doc, const juce::File& staging)
{
    // Building the list first means a document that cannot be saved is refused before anything
    // appears in the staging folder.
    auto members = projectDocumentMembers (doc);
    // Both folders are created even when the project has no samples or sources to put in them.
    if (! memberFile (staging, "media").createDirectory())
        fail ("Cannot stage project media");
    if (! memberFile (staging, "sources").createDirectory())
        fail ("Cannot collect sources");
    for (auto& member : members)
    {
        const auto file = memberFile (staging, member.name);
        if (! file.getParentDirectory().createDirectory())
            fail ("Cannot stage project media");
        // FileOutputStream appends to a file that already exists, so the staging folder must not
        // yet hold a member of this name.
        juce::FileOutputStream out (file, 65536);
        if (! out.openedOk())
            fail ("Cannot stage project media");
        member.write (out);
        // The stream is buffered, so a full disk may show up only on the flush. The status is
        // therefore read after it.
        out.flush();
        if (out.getStatus().failed())
            fail ("Cannot stage project media");
    }
}

//==============================================================================
ProjectDocument loadProjectDocument (const juce::File& staging, const DocumentDefaults& defaults,
                                     const DocumentProgress& progress)
{
    const auto report = [&] (float fraction, const juce::String& text)
    {
        if (progress)
            progress (fraction, text);
    };

    report (0.2f, "READING SETTINGS");
    auto root = parseProjectXmlFile (memberFile (staging, "project.xml"));
    if (root == nullptr || ! root->hasTagName (rootTag.toString()))
        fail ("Unsupported project format or version");
    // An absent version reads as 0 and is refused along with versions newer than this code writes.
    const auto version = intAttribute (*root, "version", 0);
    if (version < 1 || version > projectFormatVersion || root->getStringAttribute ("product") != "vorel")
        fail ("Unsupported project format or version");
    // DYNAMICS is required from version 3 on. Versions 1 and 2 may lack it and receive fixed
    // settings at the end of this function.
    if (version > 2 && root->getChildByName ("DYNAMICS") == nullptr)
        fail ("Missing Dynamics settings");

    ProjectDocument doc;
    // An out-of-range source mode is clamped, so 7 loads as 2. The capture mode below is treated
    // more strictly: it must survive a round trip through its enum or the project is refused.
    doc.sourceMode = sourceModeFromInt (juce::jlimit (0, 2, intAttribute (*root, "sourceMode", 0)));
    const int storedCaptureMode = intAttribute (*root, "captureMode", 0);
    doc.captureMode = captureModeFromInt (storedCaptureMode);
    if (toInt (doc.captureMode) != storedCaptureMode) // a value that names no mode
        fail ("Unsupported project format or version");
    doc.review = root->getBoolAttribute ("review");
    doc.stopped = root->getBoolAttribute ("stopped");
    doc.retakeStart = intAttribute (*root, "retakeStart", -1);
    doc.retakeNext = intAttribute (*root, "retakeNext", -1);
    doc.retakeEnd = intAttribute (*root, "retakeEnd", -1);
    doc.lastRecording = intAttribute (*root, "lastRecording", 0);
    doc.preserveAssignments = root->getBoolAttribute ("preserveAssignments");
    doc.importedSlotMask = intAttribute (*root, "importedSlotMask", 0);
    doc.offlineRetrigger = intAttribute (*root, "offlineRetrigger", 0);
    doc.noiseMask = intAttribute (*root, "noiseMask", 0);
    for (int s = 0; s < kNumSlots; ++s)
    {
        doc.offlineNoise[(size_t) s] = (float) finiteAttribute (*root, key ("offlineNoise", s), -80.0);
        doc.routes[(size_t) s] = intAttribute (*root, key ("route", s), -1);
        if (doc.routes[(size_t) s] < -1)
            fail ("Unsupported project format or version");
    }
    doc.nextSourceOrder = intAttribute (*root, "nextSourceOrder", 0);

    // A state without a schemaVersion is accepted; one that states a version above 5 is not.
    const auto* state = root->getChildByName ("VOREL_STATE");
    if (state == nullptr || (state->hasAttribute ("schemaVersion") && intAttribute (*state, "schemaVersion", 0) > 5))
        fail ("Unsupported project settings version");
    // The matrix size comes from the settings element, not the root. The capacity, placement,
    // retake and Punch checks further down all depend on it, so it is validated first.
    doc.columns = intAttribute (*state, "columns", 0);
    doc.rows = intAttribute (*state, "rows", 0);
    if (doc.columns < 1 || doc.columns > kMaxColumns || doc.rows < 1 || doc.rows > kMaxRows)
        fail ("Invalid project matrix");
    // Absent limits default to the whole matrix. Their order and extent are tested in readPunch,
    // when the project holds a checkpoint.
    doc.velocityStart = intAttribute (*state, "clampVelocityStart", 0);
    doc.velocityEnd = intAttribute (*state, "clampVelocityEnd", doc.columns);
    doc.roundRobinStart = intAttribute (*state, "clampRoundRobinStart", 0);
    doc.roundRobinEnd = intAttribute (*state, "clampRoundRobinEnd", doc.rows);
    // The parsed tree is destroyed when this function returns, so the document keeps a copy of its
    // own.
    doc.state = std::make_unique<juce::XmlElement> (*state);

    // Samples.
    const auto* import = root->getChildByName ("IMPORT");
    // Worked out before the samples because their metadata reader needs it as a fallback. A
    // missing IMPORT is tolerated here and refused further down.
    const auto virtualWhenMissing = doc.sourceMode == SourceMode::virtualInstrument
                                    || (import != nullptr
                                        && parseInteger (import->getStringAttribute ("midiScheduleAuthoritative")) != 0);
    int sampleTotal = 0;
    for (auto* counted : root->getChildWithTagNameIterator ("SAMPLE"))
        sampleTotal += counted != nullptr ? 1 : 0;
    report (0.3f, "RESTORING SAMPLES");

    // The media of the samples are decoded ahead on the compute threads; the checks below then take
    // each decoded buffer (or the decoder's failure) in document order, as if they decoded it there.
    std::map<juce::String, std::pair<juce::AudioBuffer<float>, std::exception_ptr>> decoded;
    {
        std::vector<juce::File> files;
        for (auto* sample : root->getChildWithTagNameIterator ("SAMPLE"))
        {
            // A sample has at most two files, so reaching this limit with another sample to come
            // means there are too many samples. Collecting stops here and the loop below reports
            // the error.
            if ((int) files.size() >= 2 * maxProjectSamples)
                break;
            for (const char* attribute : { "audio", "raw" })
                if (sample->hasAttribute (attribute))
                {
                    const auto file = resolveProjectMember (staging, sample->getStringAttribute (attribute));
                    // Names that do not resolve are skipped, leaving the resolver below to report
                    // them. emplace returns false for a path already listed, so each file is
                    // decoded once and no two threads share a map entry.
                    if (file != juce::File() && decoded.emplace (file.getFullPathName(), std::pair<juce::AudioBuffer<float>, std::exception_ptr> {}).second)
                        files.push_back (file);
                }
        }
        support::parallelFor ((int) files.size(), [&] (int i)
        {
            auto& result = decoded.at (files[(size_t) i].getFullPathName()); // the map does not change here
            // A failure is stored beside its buffer instead of leaving the worker. The error the
            // user sees then depends on document order and not on which thread finished first.
            try
            {
                result.first = readProjectAudio (files[(size_t) i]);
            }
            catch (...)
            {
                result.second = std::current_exception();
            }
        });
    }
    const auto decodedAudio = [&decoded] (const juce::File& file)
    {
        const auto found = decoded.find (file.getFullPathName());
        // A file that was not decoded ahead is decoded on the spot, so the early stop above
        // affects speed only.
        if (found == decoded.end())
            return readProjectAudio (file);
        // The entry is moved out before it is erased, since erasing destroys it. Removing it
        // straight away keeps the map from holding audio that a cell already owns.
        auto result = std::move (found->second);
        decoded.erase (found);
        if (result.second != nullptr)
            std::rethrow_exception (result.second);
        // The buffer is a member of a local object, which a plain return would copy; the explicit
        // move avoids duplicating the audio.
        return std::move (result.first);
    };

    // Shared by the samples and the import sources below, so a source cannot name a file that a
    // sample already uses.
    MemberResolver members (staging);
    int largestOrder = -1;
    for (auto* sample : root->getChildWithTagNameIterator ("SAMPLE"))
    {
        if ((int) doc.cells.size() >= maxProjectSamples)
            fail ("Too many project samples");

        CellRecord cell;
        archiveSampleMetadata (*sample, cell, true, virtualWhenMissing);
        if (! (cell.sampleRate >= 8000.0 && cell.sampleRate <= 768000.0) || cell.sourceOrder < 0
            || cell.sourceOrder > maxRecordingCounter)
            fail ("Invalid sample metadata");

        // "audio" is required: without it the resolver gets an empty name and reports missing
        // media. "raw" is optional and is looked up only when present.
        cell.audio = decodedAudio (members.resolve (sample->getStringAttribute ("audio")));
        if (sample->hasAttribute ("raw"))
            cell.rawAudio = decodedAudio (members.resolve (sample->getStringAttribute ("raw")));

        // Without a raw take the length is 0, so only a negative anchor passes. With 1000 raw
        // frames, 999 is the last valid anchor.
        if (cell.autoTrimZeroStartSample >= cell.rawAudio.getNumSamples())
            fail ("Auto Trim anchor outside raw audio");

        for (size_t s = 0; s < kNumSlots; ++s)
        {
            const auto count = cell.slotChannelCounts[s];
            const auto start = cell.slotChannelStarts[s];
            // A count of 0 marks an unused slot, whose start is ignored. Otherwise the channels
            // must exist: with stereo audio, start 1 and count 2 reach 3 and are refused. The sum
            // is taken in 64 bits so a huge start cannot wrap past the test.
            if (count < 0 || count > 2
                || (count > 0 && (start < 0 || (juce::int64) start + count > cell.audio.getNumChannels())))
                fail ("Invalid sample routing");
        }
        checkSampleValues (cell);

        largestOrder = std::max (largestOrder, cell.sourceOrder);
        doc.cells.push_back (std::move (cell));
        const auto k = (int) doc.cells.size();
        // Samples take the progress from 0.3 to 0.9, so the fifth of ten reports 0.6.
        report (0.3f + 0.6f * (float) k / (float) std::max (sampleTotal, 1),
                "RESTORING SAMPLES " + juce::String (k) + "/" + juce::String (sampleTotal));
    }

    const auto sampleCount = (int) doc.cells.size();
    const auto positions = doc.columns * doc.rows;
    if (sampleCount > positions)
        fail ("Project exceeds matrix capacity");
    // The next recording must come after every stored one, whatever the file says. If the largest
    // order is 7 and the stored counter 5, the counter becomes 8; with no samples, -1 + 1 leaves
    // the stored value in charge.
    const auto counter = std::max (largestOrder + 1, doc.nextSourceOrder);
    if (counter > maxRecordingCounter)
        fail ("Invalid recording counter");
    doc.nextSourceOrder = counter;

    const auto* matrix = root->getChildByName ("MATRIX");
    if (matrix == nullptr)
        fail ("Missing project matrix");
    std::vector<bool> placed ((size_t) sampleCount, false);
    for (int p = 0; p < kMatrixPositions; ++p)
    {
        const auto v = intAttribute (*matrix, key ("cell", p), -1);
        if (v < -1 || v >= sampleCount)
            fail ("Invalid matrix reference");
        if (v < 0)
            continue;
        // Positions are numbered with a fixed row length of kMaxColumns, so the remainder is the
        // column and the quotient the row, whatever size the project uses. A sample may sit in one
        // position at most, and samples without a position are allowed.
        if (p % kMaxColumns >= doc.columns || p / kMaxColumns >= doc.rows || placed[(size_t) v])
            fail ("Invalid matrix assignment");
        placed[(size_t) v] = true;
        doc.positionTable[(size_t) p] = v;
        ++doc.placedPositions;
        // Samples are pinned to their stored position only when a project in review is also set to
        // keep its assignments.
        if (doc.review && doc.preserveAssignments)
            doc.cells[(size_t) v].fixedPosition = p;
    }

    // A retakeNext of -1 means no retake is in progress, and the other two values are not checked.
    // Otherwise the range is half-open, may end at the last position of the active matrix and is
    // valid only in review.
    if (doc.retakeNext != -1
        && ! (doc.retakeStart >= 0 && doc.retakeStart <= doc.retakeNext && doc.retakeNext < doc.retakeEnd
              && doc.retakeEnd <= positions && doc.review))
        fail ("Invalid saved retake range");

    // Import.
    if (import == nullptr)
        fail ("Missing source metadata");
    doc.import.valid = import->getBoolAttribute ("valid");
    doc.import.processingValid = import->getBoolAttribute ("processingValid");
    doc.import.lead = intAttribute (*import, "lead", -1);
    doc.import.offset = intAttribute (*import, "offset", 0);
    doc.import.fade = intAttribute (*import, "fade", 0);
    doc.import.curve = intAttribute (*import, "curve", 0);
    doc.import.noiseEnabled = import->getBoolAttribute ("noiseEnabled");
    doc.import.noise = (float) finiteAttribute (*import, "noise", -80.0);
    {
        juce::XmlElement copy (*import);
        archiveImportAnalysis (copy, doc.analysis, true);
    }
    // These lists are rebuilt from the SOURCE and HIT elements below. Starting them empty keeps
    // the three source lists the same length, with one index naming the same file in each.
    doc.analysis.hits.clear();
    doc.analysis.sourceFiles.clear();
    doc.analysis.sourceFileSizes.clear();
    doc.analysis.sourceModificationTimes.clear();

    for (auto* source : import->getChildWithTagNameIterator ("SOURCE"))
    {
        if (doc.sourceFiles.size() >= maxProjectSources)
            fail ("Too many source files");
        const auto file = members.resolve (source->getStringAttribute ("path"));
        doc.sourceFiles.add (file);
        doc.analysis.sourceFiles.add (file);
        // Size and modification time are taken from the staged copy, the file that the loaded
        // document now refers to.
        doc.analysis.sourceFileSizes.push_back (file.getSize());
        doc.analysis.sourceModificationTimes.push_back (platform::modificationTimeMs (file));
    }

    for (auto* hitElement : import->getChildWithTagNameIterator ("HIT"))
    {
        if ((int) doc.analysis.hits.size() >= maxProjectHits)
            fail ("Too many source hits");
        ImportHit hit;
        archiveImportHit (*hitElement, hit, true);
        doc.analysis.hits.push_back (hit);
    }
    // Has to wait until sources and hits are loaded, because the lead indices are checked against
    // the number of sources.
    checkImportValues (doc);

    // MIDI sampling settings over the current ones.
    doc.midi = defaults.midi;
    if (auto* midi = root->getChildByName ("MIDI"))
    {
        juce::XmlElement copy (*midi);
        archiveMidiSamplingSettings (copy, doc.midi, true);
    }

    if (const auto* editor = root->getChildByName ("EDITOR"))
    {
        doc.editor = std::make_unique<juce::XmlElement> (*editor);
        doc.editorText = editor->toString();
    }

    if (const auto* punch = root->getChildByName ("PUNCH"))
    {
        doc.hasPunch = true;
        // Set before reading so that fields an older checkpoint does not carry, such as the
        // bounds, hold the defaults. readPunch also relies on the matrix, the clamp limits and the
        // review flag loaded above.
        doc.punch.model = defaults.punchModel;
        readPunch (*punch, doc);
    }

    if (const auto* dynamics = root->getChildByName ("DYNAMICS"))
    {
        doc.dynamics = readDynamics (*dynamics, false, "Invalid dynamics settings");
        if (const auto* applied = dynamics->getChildByName ("APPLIED"))
        {
            doc.appliedDynamics = readDynamics (*applied, true, "Invalid applied dynamics settings");
            doc.dynamicsPending = dynamics->getBoolAttribute ("pending");
        }
        else
        {
            // Without an APPLIED block the settings count as already applied, so nothing is left
            // pending.
            doc.appliedDynamics = doc.dynamics;
            doc.dynamicsPending = false;
        }
    }
    else
    {
        // Reached only by versions 1 and 2, as later ones were refused above. Every field is set
        // explicitly, so these projects keep loading the same way if the defaults of
        // DynamicsSettings change.
        DynamicsSettings legacy;
        legacy.adaptiveRr = false;
        legacy.initialised = false;
        legacy.curve = 0;
        legacy.low = -40.0f;
        legacy.high = -6.0f;
        legacy.amount = 0.0f;
        legacy.tightness = 0.0f;
        doc.dynamics = legacy;
        doc.appliedDynamics = legacy;
    }

    return doc;
}

} // namespace vorel::project
