#pragma once

// "project.xml" and its members: what a project file holds besides the
// container, written into a staging folder and read back with every check.

#include "analysis/ImportRecords.h"
#include "matrix/CellRecord.h"
#include "processor/DynamicsModel.h"
#include "processor/MidiSamplingSettings.h"
#include "processor/VelocityTargetModel.h"
#include "project/ProjectContainer.h"
#include "session/SessionModes.h"

#include <juce_core/juce_core.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace vorel::project
{

inline constexpr int projectFormatVersion = 3;
inline constexpr int maxProjectSamples = 144;
inline constexpr int maxProjectSources = 10;
inline constexpr int maxProjectHits = 1000000;
inline constexpr int maxRecordingCounter = 999999999;

// "manifest.json": one line, no white space, no line end.
juce::String projectManifestText();

// The import-rendering settings kept beside the analysis.
struct ImportRenderSettings
{
    bool valid = false;
    bool processingValid = false;
    int lead = -1;
    int offset = 0;
    int fade = 0;
    int curve = 0;
    bool noiseEnabled = false;
    float noise = -80.0f;
};

// The punch-in checkpoint and the velocity target model ("PUNCH").
struct ProjectPunch
{
    int targetModel = 4;
    bool active = false;
    int column = -1;
    int row = -1;
    int index = -1;
    VelocityTargetModel model;
};

// Everything the document carries, as the processor hands it over to be saved
// or receives it after a checked open.
struct ProjectDocument
{
    ProjectDocument();

    // Root attributes.
    SourceMode sourceMode = SourceMode::liveInput;
    CaptureMode captureMode = CaptureMode::live;
    bool review = false;
    bool stopped = false;
    int retakeStart = -1;
    int retakeNext = -1;
    int retakeEnd = -1;
    int lastRecording = 0;
    bool preserveAssignments = false;
    int importedSlotMask = 0;
    int offlineRetrigger = 0;
    int noiseMask = 0;
    std::array<float, kNumSlots> offlineNoise {};
    int nextSourceOrder = 0;
    std::array<int, kNumSlots> routes {};

    // "VOREL_STATE" as the processor writes it, and the values read from it here.
    std::unique_ptr<juce::XmlElement> state;
    int columns = 0;
    int rows = 0;
    int velocityStart = 0, velocityEnd = 0, roundRobinStart = 0, roundRobinEnd = 0;

    // "EDITOR": given to a save; its text is kept after an open.
    std::unique_ptr<juce::XmlElement> editor;
    juce::String editorText;

    bool hasPunch = false;
    ProjectPunch punch;

    DynamicsSettings dynamics;
    DynamicsSettings appliedDynamics;
    bool dynamicsPending = false;

    // Cells in list order and the table from matrix position to cell.
    std::vector<CellRecord> cells;
    std::array<int, kMatrixPositions> positionTable {};
    int placedPositions = 0;

    // The import: settings, the analysis, and the source files (copied when saving,
    // the extracted copies after an open; the analysis's own list matches them).
    ImportRenderSettings import;
    OfflineImportAnalysis analysis;
    juce::Array<juce::File> sourceFiles;

    bool hasMidi = true;
    vorel::MidiSamplingSettings midi;
};

// Reads or writes the "MIDI" attributes.
void archiveMidiSamplingSettings (juce::XmlElement& element, vorel::MidiSamplingSettings& settings, bool reading,
                                  const juce::String& prefix = {});
// The archiver attributes of "IMPORT", from "leadFileIndex" to "leadLengthSamples".
void archiveImportAnalysis (juce::XmlElement& element, OfflineImportAnalysis& analysis, bool reading);
// One "HIT".
void archiveImportHit (juce::XmlElement& element, ImportHit& hit, bool reading);

// Writes "project.xml", the media, the source copies and "manifest.json" into
// the staging folder. Throws with the message of the failing step.
void stageProjectDocument (const ProjectDocument& document, const juce::File& stagingFolder);

// The members of the project file for the document (project.xml, manifest.json, the media and the
// copies of the sources), written straight into the archive by writeProjectArchive. The writers
// refer to the document, which must outlive them. Throws the document's saving failures.
std::vector<ArchiveMember> projectDocumentMembers (const ProjectDocument& document);

using DocumentProgress = std::function<void (float fraction, const juce::String& text)>;

// What an open starts from where the file leaves values out.
struct DocumentDefaults
{
    vorel::MidiSamplingSettings midi;
    VelocityTargetModel punchModel;
};

// Reads and checks an extracted project: every rule of the document, every
// sample's audio. Nothing outside the returned record changes. Throws.
ProjectDocument loadProjectDocument (const juce::File& stagingFolder, const DocumentDefaults& defaults,
                                     const DocumentProgress& progress);

// The folder's descendant named by a member name, or an invalid File when the
// name is empty, leaves the folder or names no file.
juce::File resolveProjectMember (const juce::File& stagingFolder, const juce::String& memberName);

} // namespace vorel::project
