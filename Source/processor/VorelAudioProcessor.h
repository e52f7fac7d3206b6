#pragma once

#include "analysis/ImportRecords.h"
#include "processor/CellRecord.h"
#include "processor/ProcessingSettings.h"
#include "processor/SlotSettings.h"
#include "hosting/VirtualInstrumentHost.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// Export records (export/SampleExport.h, export/ExportOptions.h, export/PackageExportJob.h)
struct SampleExportSettings;
struct ExportSummary;
namespace vorel::exporting
{
struct Options;
struct ExportSnapshot;
struct ExportJobHooks;
} // namespace vorel::exporting

// The model and the audio engine: matrix, slots, capture, monitoring, previews and state.
class VorelAudioProcessor : public juce::AudioProcessor
{
public:
    VorelAudioProcessor();
    ~VorelAudioProcessor() override;

    //==============================================================================
    // juce::AudioProcessor
    const juce::String getName() const override { return "Vorel"; }
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    // Sessions and plumbing
    void newSession();
    std::unique_ptr<juce::XmlElement> createStateElement() const;
    int getChangeCounter() const noexcept { return changeCounter.load(); }
    int getPunchPassCount() const noexcept { return punchPassCount.load(); }

    //==============================================================================
    // Slot settings
    void setSlotInputChannel (int slot, int channel, bool stereo);
    void toggleSlotEnabled (int slot);
    void toggleSlotSolo (int slot, bool additive);
    void toggleSlotMute (int slot);
    void toggleSlotPolarity (int slot);
    bool isSlotPolarityInverted (int slot) const;
    int getRoutedSlotMask() const;
    void setActiveInputChannels (const juce::BigInteger& activeInputs);
    float getInputLevelDb (int channel) const;
    bool isLiveMonitorEnabled() const noexcept { return liveMonitorEnabled.load(); }
    void setLiveMonitorEnabled (bool enabled) noexcept { liveMonitorEnabled.store (enabled); }
    bool isDynamicsPreview() const noexcept { return dynamicsPreview.load(); }
    void setDynamicsPreview (bool enabled) noexcept { dynamicsPreview.store (enabled); }
    bool isDynamicsEditPending() const noexcept { return dynamicsEditPending; }
    bool slotHasSource (int slot) const;
    SlotSettings getSlotSettings (int slot) const;

    //==============================================================================
    // User-interface and preview settings
    int getUiScalePreset() const noexcept { return uiScalePreset; }
    void setUiScalePreset (int preset) noexcept { uiScalePreset = juce::jlimit (0, 2, preset); }
    int getPreviewBpm() const noexcept { return previewBpm; }
    void setPreviewBpm (int bpm) noexcept { previewBpm = juce::jlimit (40, 300, bpm); }
    int getPreviewDivision() const noexcept { return previewDivision; }
    int setPreviewDivision (int division) noexcept { return previewDivision = (division == 32 ? 32 : 16); }

    //==============================================================================
    // Processing settings (requested set; commitProcessingSettings copies it to the applied set)
    int getSampleStartOffsetMs() const noexcept { return requestedProcessing.sampleStartOffsetMs; }
    int getAppliedSampleStartOffsetMs() const noexcept { return appliedProcessing.sampleStartOffsetMs; }
    void setSampleStartOffsetMs (int ms) noexcept { requestedProcessing.sampleStartOffsetMs = juce::jlimit (-50, 20, ms); }
    int getSampleFadeOutMs() const noexcept { return clampFadeOutMs (requestedProcessing.slots[0].fadeOutMs); }
    void setSampleFadeOutMs (int ms);
    int getSampleFadeCurve() const noexcept { return sanitiseFadeCurve (requestedProcessing.slots[0].fadeCurve); }
    void setSampleFadeCurve (int curve);
    SlotTailSettings getSlotTailSettings (int slot, bool applied) const;
    void setSlotTailManual (int slot, bool manual);
    void setSlotTailEndMs (int slot, int ms);
    void setSlotFadeOutMs (int slot, int ms);
    void setSlotFadeCurve (int slot, int curve);
    int getSlotTailEndDisplayMs (int slot) const;
    bool isManualNoiseFloorEnabled() const noexcept { return requestedProcessing.manualNoiseFloorEnabled; }
    void setManualNoiseFloorEnabled (bool enabled);
    float getManualNoiseFloorDb() const noexcept { return requestedProcessing.manualNoiseFloorDb; }
    void setManualNoiseFloorDb (float db) noexcept { requestedProcessing.manualNoiseFloorDb = juce::jlimit (-96.0f, -10.0f, db); }
    int getAutoEndThresholdDb (bool applied) const noexcept { return (applied ? appliedProcessing : requestedProcessing).autoEndThresholdDb; }
    void setAutoEndThresholdDb (int db) noexcept { requestedProcessing.autoEndThresholdDb = juce::jlimit (0, 36, db); }
    int getAutoEndPadMs (bool applied) const noexcept { return (applied ? appliedProcessing : requestedProcessing).autoEndPadMs; }
    void setAutoEndPadMs (int ms) noexcept { requestedProcessing.autoEndPadMs = juce::jlimit (0, 1000, ms); }
    ProcessingSettings getProcessingSettings (bool applied) const;
    void commitProcessingSettings();
    bool hasPendingProcessingChanges() const;

    //==============================================================================
    // Session counters and retake operations
    int countFilledPositions() const;
    bool findFirstEmptyPosition (int& column, int& row) const;
    void requestStop();
    void takePendingStop();
    void clearRetakeRange();
    void updateRetakeCursor();
    bool takeReviewStoppedNote() { return stoppedFlag.exchange (false); }
    bool isTakeInProgress() const noexcept { return takeInProgress.load(); }
    bool isReviewing() const noexcept { return reviewing.load(); }
    bool stopped() const noexcept { return stoppedFlag.load(); }
    int retakeStart() const noexcept { return retakeStartIndex.load(); }
    int retakeNext() const noexcept { return retakeNextIndex.load(); }
    int retakeEnd() const noexcept { return retakeEndIndex.load(); }
    bool lastRecording() const noexcept { return lastRecordingFlag.load(); }

    //==============================================================================
    // Capture session (minimal until the capture engine lands)
    void clearMatrix();
    bool setMatrixSize (int newColumns, int newRows);
    int getColumns() const noexcept { return columns.load(); }
    int getRows() const noexcept { return rows.load(); }
    bool hasRecordedAudio() const;
    bool slotHasAudio (int slot) const;
    int resolveLeadSlot (int requested) const;
    int getSourceMode() const noexcept { return sourceMode.load(); }
    void setArmed (bool shouldBeArmed);
    bool isArmed() const noexcept { return armed.load(); }

    //==============================================================================
    // Hosted instrument
    vorel::VirtualInstrumentHost& getVirtualInstrumentHost() noexcept { return virtualInstrumentHost; }
    void shutdownVirtualInstrument();

    //==============================================================================
    // Audio-thread helpers reached from several concerns
    void resetCaptureState();
    void resetNoiseFloors();
    void resetLevelHistory();
    void rebuildCellTable();
    bool isNoiseFloorReady() const;

    //==============================================================================
    // Stem import: analysis records and the layout refit (analysis/ImportRecords.h, analysis/ImportRefit.h)
    using OfflineImportAnalysis = ::OfflineImportAnalysis;
    using ImportHit = ::ImportHit;
    using StemOverview = ::StemOverview;
    static bool fitImportStructure (OfflineImportAnalysis& analysis, int columns, int rows);
    static bool refitImportAnalysis (OfflineImportAnalysis& analysis);

    //==============================================================================
    // Export (processor/ProcessorExport.cpp, export/)
    bool exportSamples (const juce::File& jobFolder, const juce::String& name, const SampleExportSettings& settings,
                        juce::String& message, ExportSummary* summary, const juce::String& namingTemplate,
                        std::function<bool()> isCancelled);
    bool runPackageExportJob (const juce::File& destination, const vorel::exporting::Options& options,
                              juce::String& message, std::function<bool()> isCancelled,
                              std::function<void (float, const juce::String&)> progress);
    vorel::exporting::ExportJobHooks makeExportJobHooks();
    bool hasUnexportedSamples() const noexcept { return unexportedChanges.load(); }
    // Copies the matrix for an export; false with the message when cancelled or too large.
    bool takeExportSnapshot (vorel::exporting::ExportSnapshot& snapshot, bool forPackage,
                             const std::function<bool()>& isCancelled, juce::String& message);
    bool isExportMatrixComplete() const;
    int exportLeadSlot() const;

protected:
    //==============================================================================
    // Slots and routing
    std::array<SlotSettings, kNumSlots> slots;
    std::array<std::atomic<juce::int32>, kMaxInputChannels> inputMap;
    std::atomic<int> activeInputCount { 0 };
    int requestedLeadSlot = 0;
    std::atomic<int> leadSlot { 0 };
    int selectedSlot = 0;

    // User-interface settings
    int uiScalePreset = 0;
    int previewBpm = 120;
    int previewDivision = 16;

    // Processing settings: requested by the user, applied to the cells in the matrix
    ProcessingSettings requestedProcessing;
    ProcessingSettings appliedProcessing;
    int sampleFadeOutMs = 150;
    int sampleFadeCurve = 0;

    // Dynamics
    bool dynamicsEditPending = false;
    std::atomic<bool> dynamicsPreview { false };

    // Capture flags
    std::atomic<bool> armed { false };
    std::atomic<bool> matrixComplete { false };
    std::atomic<bool> takeInProgress { false };
    std::atomic<bool> rearmed { false };
    std::atomic<bool> pauseRequested { false };
    std::atomic<int> takeColumn { -1 };
    std::atomic<int> takeRow { -1 };

    // Output
    std::atomic<bool> outputMuted { false };
    std::atomic<bool> liveMonitorEnabled { false };

    // Matrix size
    std::atomic<int> columns { 5 };
    std::atomic<int> rows { 5 };

    // Punch-in and capture cursor
    std::atomic<int> punchPassCount { 0 };
    std::atomic<int> punchMode { 0 };

    // Take counts
    std::atomic<int> retriggerMs { 70 };

    // Meters
    std::atomic<float> overallPeak { 0.0f };
    std::array<std::atomic<float>, kNumSlots> slotPeaks {};
    std::array<std::atomic<float>, kNumSlots> slotHeldPeaks {};
    std::array<std::atomic<float>, kMaxInputChannels> inputLevelsDb {};

    // Noise floors
    std::array<std::atomic<float>, kNumSlots> noiseFloorDb {};
    std::array<std::atomic<bool>, kNumSlots> noiseFloorLearned {};
    std::array<float, kNumSlots> importNoiseFloorDb {};
    int importNoiseMask = 0;

    // Edit flags
    std::atomic<bool> unexportedChanges { false };

    // Modes
    std::atomic<int> captureMode { 0 };
    std::atomic<int> sourceMode { 0 };

    // Review
    std::atomic<bool> lastRecordingFlag { false };
    std::atomic<bool> reviewing { false };
    std::atomic<bool> stoppedFlag { false };
    std::atomic<bool> stopRequested { false };
    std::atomic<int> retakePosition { -1 };
    std::atomic<int> retakeTarget { -1 };
    std::atomic<int> retakeStartIndex { -1 };
    std::atomic<int> retakeNextIndex { -1 };
    std::atomic<int> retakeEndIndex { -1 };
    bool preserveAssignments = false;

    // Import slots
    std::atomic<int> importedSlotMask { 0 };
    int importRetriggerMs = 0;

    // Change counter
    std::atomic<int> changeCounter { 1 };

    // Matrix: cells and the table from position to cell, guarded by matrixMutex
    mutable std::mutex matrixMutex;
    std::vector<CellRecord> cells;
    std::array<juce::int32, kMatrixPositions> positionTable {};
    int filledCellCount = 0;

    // Hosted instrument
    vorel::VirtualInstrumentHost virtualInstrumentHost;
    std::mutex instrumentMutex;
    std::array<std::atomic<int>, kNumSlots> slotInstrumentChannelCount {};

    // Stem import: the snapshot of the last import and the held reviewed analysis, guarded by
    // importAnalysisMutex; rebuildingImportedSamples is set while imported cells are rebuilt
    mutable std::mutex importAnalysisMutex;
    juce::Array<juce::File> importSourceFiles;
    int importLeadIndex = -1;
    int importOffsetMs = -5;
    int importFadeMs = 150;
    int importFadeCurve = 0;
    bool importNoiseEnabled = false;
    float importNoiseDb = -60.0f;
    bool importProcessingValid = false;
    OfflineImportAnalysis importAnalysis;
    bool importAnalysisValid = false;
    std::atomic<bool> rebuildingImportedSamples { false };

private:
    void resetSlotForNewSession (int slot);
    void inputRoutingChanged (int slot, bool checkLearning);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VorelAudioProcessor)
};
