#pragma once

#include "processor/SlotSettings.h"
#include "support/Outcome.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <functional>
#include <vector>

// Settings of one call of VorelAudioProcessor::exportSamples.
struct SampleExportSettings
{
    double sampleRate = 0.0;  // 0 or less keeps each cell's own rate
    int bitsPerSample = 24;   // 16, 24 or 32; anything else is 24
    int format = 0;           // 0 WAV, 1 AIFF, 2 DKI, 3 DKM
    bool slotFiles = true;
    bool mixFiles = false;
    bool mixInJobFolder = false;
    bool discardDkmMicSettings = false;
};

// What one call of exportSamples produced.
struct ExportSummary
{
    int written = 0;
    int attempted = 0;
    int cellsRendered = 0;
    int slotFilesWritten = 0;
    int mixFilesWritten = 0;
    float mixGainReductionDb = 0.0f;
    juce::String failureCause;  // the system's reason for the first audio file not written, when it gave one
};

// One cell of the export snapshot.
struct ExportCellSource
{
    juce::AudioBuffer<float> audio;  // processed audio of all slots, dynamics gain applied
    std::array<int, kNumSlots> slotChannelStarts {};
    std::array<int, kNumSlots> slotChannelCounts {};
    std::array<int, kNumSlots> slotAppliedEndSamples {};
    std::array<bool, kNumSlots> mixIncluded {};
    std::array<float, kNumSlots> mixGains {};
    double sampleRate = 0.0;
    int velocityLayer = 0;
    int roundRobin = 0;
};

namespace vorel::exporting
{
using CancelCheck = std::function<bool()>;

// The copy of the matrix that an export works on, cells in export order (layer by layer, then round robin).
struct ExportSnapshot
{
    std::array<SlotSettings, kNumSlots> slots;
    int velocityLayers = 1;
    int roundRobins = 1;
    std::vector<ExportCellSource> cells;
    bool fileImportMode = false;  // names say "OFFLINE"
    int leadSlot = 0;
    int changeCounter = 0;        // the matrix's change counter when its cells were taken
};

// Mixed-down cell: mono or stereo, each counted slot scaled by its mix gain.
juce::AudioBuffer<float> renderMixBuffer (const ExportCellSource& cell);

// Shared gain that brings the loudest sample to -0.1 dBFS when it lies above; 1 otherwise.
float sharedHeadroomGain (float peak) noexcept;

// Largest absolute sample; a cleared buffer counts 0.
float bufferPeak (const juce::AudioBuffer<float>& buffer) noexcept;

// The cell's slot audio as it goes into a slot file or mix: the first L samples of a slot's channels.
int audibleLength (const ExportCellSource& cell, int slot) noexcept;

struct AudioWriterContext
{
    bool aiff = false;
    int bitsPerSample = 24;
    juce::WavAudioFormat wavFormat;
    juce::AiffAudioFormat aiffFormat;
    juce::String firstFailureCause;  // strerror of the first file that failed, set by writeAudioFile
};

// Writes all channels and samples to a file that it creates exclusively; true when every sample was written.
bool writeAudioFile (AudioWriterContext& context, const juce::File& target, const juce::AudioBuffer<float>& buffer,
                     double sampleRate);

struct ExportNamingState
{
    juce::String extension;
    juce::StringArray usedKeys;
};

// A file in the folder whose name (base + "_NN" when needed) is used neither in this call nor on disk.
juce::File makeUniqueExportPath (ExportNamingState& state, const juce::File& folder, const juce::String& key,
                                 const juce::String& baseName);

// The audio-file branch of exportSamples (formats 0 and 1), after the snapshot and the job folder.
// Reports "Exported 8 / 8 WAV files"; the same count is the failure when a file was not written.
Reported writeSampleFiles (const ExportSnapshot& snapshot,
                           const juce::File& jobFolder,
                           const juce::String& name,
                           const SampleExportSettings& settings,
                           const juce::String& namingTemplate,
                           ExportSummary* summary,
                           const CancelCheck& isCancelled);
} // namespace vorel::exporting
