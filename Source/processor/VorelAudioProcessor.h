#pragma once

#include "analysis/ProcessingChain.h"
#include "processor/CaptureRouting.h"
#include "analysis/ImportRecords.h"
#include "matrix/CellRecord.h"
#include "processor/DynamicsModel.h"
#include "processor/HitEvent.h"
#include "matrix/RetakeUndoEntry.h"
#include "session/SessionStatus.h"
#include "processor/VelocityTargetModel.h"
#include "processor/NoiseFloorLearningStatus.h"
#include "processor/RecordRange.h"
#include "processor/ProcessingSettings.h"
#include "processor/SlotSettings.h"
#include "processor/SharedFields.h"
#include "processor/SamplingPlan.h"
#include "processor/PreviewVoice.h"
#include "processor/CellProcessingEdit.h"
#include "analysis/AutoTrim.h"
#include "hosting/VirtualInstrumentHost.h"
#include "processor/MidiRenderClock.h"
#include "processor/VirtualSamplingStatus.h"
#include "processor/KeyDetectionSnapshot.h"
#include "engine/SpscFifo.h"
#include "engine/TakePool.h"
#include "jobs/Jobs.h"
#include "matrix/MatrixStore.h"
#include "session/Session.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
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

namespace vorel::project
{
class Directory;
}

// The model and the audio engine: matrix, slots, capture, monitoring, previews and state.
class VorelAudioProcessor : public juce::AudioProcessor
{
    // The matrix comes first: the references below point into it.
    vorel::MatrixStore matrixStore;
    std::vector<CellRecord>& cells;                           // under the matrix lock
    std::array<juce::int32, kMatrixPositions>& positionTable; // under the matrix lock
    int& nextSourceOrder;                                     // under the matrix lock
    vorel::Jobs jobs;
    vorel::Session session { *this };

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

    //==============================================================================
    // The components
    vorel::Session& getSession() noexcept { return session; }
    vorel::MatrixStore& getMatrixStore() noexcept { return matrixStore; }
    const vorel::MatrixStore& getMatrixStore() const noexcept { return matrixStore; }
    vorel::Jobs& getJobs() noexcept { return jobs; }

    //==============================================================================
    // Sessions and plumbing
    void newSession();
    std::unique_ptr<juce::XmlElement> createStateElement() const;
    int getChangeCounter() const noexcept { return matrixStore.getChangeCounter(); }
    int getTakeCommitCounter() const noexcept { return takeCommitCounter.load(); }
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
    // (fields the audio thread reads go through loadShared / storeShared)
    int getSampleStartOffsetMs() const noexcept { return loadShared (requestedProcessing.sampleStartOffsetMs); }
    int getAppliedSampleStartOffsetMs() const noexcept { return loadShared (appliedProcessing.sampleStartOffsetMs); }
    void setSampleStartOffsetMs (int ms) noexcept { storeShared (requestedProcessing.sampleStartOffsetMs, juce::jlimit (-50, 20, ms)); }
    int getSampleFadeOutMs() const noexcept { return clampFadeOutMs (loadShared (requestedProcessing.slots[0].fadeOutMs)); }
    void setSampleFadeOutMs (int ms);
    int getSampleFadeCurve() const noexcept { return sanitiseFadeCurve (loadShared (requestedProcessing.slots[0].fadeCurve)); }
    void setSampleFadeCurve (int curve);
    SlotTailSettings getSlotTailSettings (int slot, bool applied) const;
    void setSlotTailManual (int slot, bool manual);
    void setSlotTailEndMs (int slot, int ms);
    void setSlotFadeOutMs (int slot, int ms);
    void setSlotFadeCurve (int slot, int curve);
    int getSlotTailEndDisplayMs (int slot) const;
    bool isManualNoiseFloorEnabled() const noexcept { return loadShared (requestedProcessing.manualNoiseFloorEnabled); }
    void setManualNoiseFloorEnabled (bool enabled);
    float getManualNoiseFloorDb() const noexcept { return loadShared (requestedProcessing.manualNoiseFloorDb); }
    void setManualNoiseFloorDb (float db) noexcept { storeShared (requestedProcessing.manualNoiseFloorDb, juce::jlimit (-96.0f, -10.0f, db)); }
    int getAutoEndThresholdDb (bool applied) const noexcept { return loadShared ((applied ? appliedProcessing : requestedProcessing).autoEndThresholdDb); }
    void setAutoEndThresholdDb (int db) noexcept { storeShared (requestedProcessing.autoEndThresholdDb, juce::jlimit (0, 36, db)); }
    int getAutoEndPadMs (bool applied) const noexcept { return loadShared ((applied ? appliedProcessing : requestedProcessing).autoEndPadMs); }
    void setAutoEndPadMs (int ms) noexcept { storeShared (requestedProcessing.autoEndPadMs, juce::jlimit (0, 1000, ms)); }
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
    // A take is being recorded, or a finished take is still being committed.
    bool isTakeInProgress() const noexcept;
    bool isReviewing() const noexcept { return reviewing.load(); }
    bool stopped() const noexcept { return stoppedFlag.load(); }
    int retakeStart() const noexcept { return retakeStartIndex.load(); }
    int retakeNext() const noexcept { return retakeNextIndex.load(); }
    int retakeEnd() const noexcept { return retakeEndIndex.load(); }
    int lastRecording() const noexcept { return lastRecordingFlag.load(); }

    //==============================================================================
    // Capture session
    void setCaptureArmed (bool arm);
    bool isCaptureArmed() const noexcept { return armed.load(); }
    void setArmed (bool shouldBeArmed) { setCaptureArmed (shouldBeArmed); }
    bool isArmed() const noexcept { return armed.load(); }
    void requestPause();
    void clearMatrix();
    void resetSession();
    void clearSlotAudio (int slot);
    void setMatrixSize (int newColumns, int newRows);
    bool resizeMatrix (int newColumns, int newRows);
    int getColumnCount() const noexcept { return matrixStore.getColumns(); }
    int getRowCount() const noexcept { return matrixStore.getRows(); }
    int getColumns() const noexcept { return matrixStore.getColumns(); }
    int getRows() const noexcept { return matrixStore.getRows(); }
    RecordRange getRecordRange() const;
    void setRecordRange (int velocityStart, int velocityEnd, int roundRobinStart, int roundRobinEnd);
    bool startPunchIn (int column, int row);
    bool selectCaptureCell (int column, int row);
    bool clearCaptureCursor();
    bool isPunchInActive() const noexcept { return punchMode.load() == 1; }
    void setRetriggerMs (int ms);
    int getRetriggerMs() const noexcept { return retriggerMs.load(); }
    int getEffectiveLeadSlot() const noexcept { return leadSlot.load(); }
    int resolveLeadSlot (int requested) const;
    void setLeadSlot (int slot);
    void setSlotName (int slot, const juce::String& name);
    void setSlotOutputGain (int slot, float gainDb);
    void setSelectedSlot (int slot);
    bool setSourceMode (int mode);
    int getSourceMode() const noexcept { return sourceMode.load(); }
    int getCaptureMode() const noexcept { return captureMode.load(); }
    bool hasCompleteMatrix() const noexcept { return matrixComplete.load(); }
    bool hasUnexportedChanges() const noexcept { return unexportedChanges.load(); }
    bool isStandalone() const;
    bool hasRecordedAudio() const;
    bool slotHasAudio (int slot) const;
    bool hasAutoImportRetrigger() const;
    int getImportRetriggerMs() const noexcept { return importRetriggerMs; }
    bool hasAutoInstrumentSpacing() const;
    int getInstrumentSpacingMs() const noexcept { return instrumentSpacingMs.load(); }
    bool canStartTake (int filled, const CaptureRouting& routing) const;

    //==============================================================================
    // Output mute (the MUTE OUTPUT setting; read and written by the settings, presets and projects)
    bool isOutputMuted() const noexcept { return outputMuted.load(); }
    void setOutputMuted (bool muted) noexcept { outputMuted.store (muted); }

    //==============================================================================
    // Hosted instrument
    vorel::VirtualInstrumentHost& getVirtualInstrumentHost() noexcept { return virtualInstrumentHost; }
    void shutdownVirtualInstrument();

    //==============================================================================
    // Virtual instrument control (ProcessorInstrument.cpp, ProcessorInstrumentCapture.cpp)
    using InstrumentCallback = std::function<void (bool ok, juce::String message)>;
    void scanForInstruments (InstrumentCallback callback);
    void loadInstrument (const juce::PluginDescription& description, InstrumentCallback callback);
    void unloadInstrument();
    void setSlotInstrumentOutput (int slot, int busIndex);
    void resetInstrumentRouting();
    void clearInstrumentRoutes() noexcept; // every slot unrouted, no audible mask or measured interval
    void hideInstrumentEditor();
    bool showInstrumentEditor (juce::String& error);
    bool isInstrumentLoaded() const noexcept { return virtualInstrumentHost.isLoaded(); }
    juce::String getInstrumentName() const { return virtualInstrumentHost.getLoadedName(); }
    std::vector<vorel::VirtualInstrumentHost::OutputBus> getInstrumentOutputs() const;
    vorel::NoteNameTable getInstrumentNoteNames (int channel) const { return virtualInstrumentHost.getNoteNames (channel); }
    int getSlotInstrumentOutput (int slot) const;
    vorel::MidiSamplingSettings getMidiSamplingSettings() const;
    void setMidiSamplingSettings (const vorel::MidiSamplingSettings& settings);
    bool auditionInstrumentNote (const vorel::MidiSamplingSettings& settings, juce::String& error);
    void stopVirtualInstrument();
    void waitForVirtualInstrumentTask();
    void pollVirtualInstrumentTask();
    void finishVirtualInstrumentTask();
    VirtualSamplingStatus getVirtualSamplingStatus() const;
    void setVirtualInstrumentError (const juce::String& text);
    void setVirtualInstrumentStatus (const juce::String& text);
    bool startOfflineRender (const vorel::MidiSamplingSettings& settings, juce::String& error);
    void prepareVirtualSampling (const vorel::MidiSamplingSettings& settings);
    // Offline render of the hosted instrument (ProcessorOfflineRender.cpp)
    bool startOfflineRenderTask (const vorel::MidiSamplingSettings& settings, bool autoMode, juce::String& error);
    // Ends the pre-run with its measures and starts the sampling run; without `mayWait` false,
    // changing nothing, when a lock it needs is busy.
    bool finishInstrumentPreRun (bool mayWait);
    int getInstrumentOnsetSamples() const noexcept { return instrumentOnsetSamples.load(); }
    int getInstrumentLongestNoteSamples() const noexcept { return instrumentLongestNoteSamples.load(); }
    int getInstrumentSilentMask() const noexcept { return instrumentSilentMask.load(); }
    int getInstrumentAudibleMask() const noexcept { return instrumentAudibleMask.load(); }

    // Key detection (ProcessorKeyDetection.cpp)
    bool startKeyDetection (int midiChannel, juce::String& error);
    KeyDetectionSnapshot getKeyDetectionSnapshot() const;
    void resetKeyDetection();
    bool cancelKeyDetection();

    //==============================================================================
    // Capture routing
    CaptureRouting buildLiveCaptureRouting() const;
    CaptureRouting buildInstrumentCaptureRouting() const;
    float getSlotCaptureGain (int slot) const;
    float getSlotNoiseReferenceGain (int slot) const;
    float measureFrameSignalToNoise (const float* frame, int frameChannels, const CaptureRouting& routing) const;

    //==============================================================================
    // Processing chain
    float slotNoiseFloorGain (const ProcessingSettings& settings, const float* slotNoiseGains, int slot) const;
    int detectSampleStart (const juce::AudioBuffer<float>& rawTake, int length, int liveSourceStartSearchSample,
                           const CaptureRouting& routing, double sampleRate, float leadNoiseFloorGain,
                           bool noiselessSource) const;
    juce::AudioBuffer<float> renderProcessedSample (const juce::AudioBuffer<float>& rawTake, int length,
                                                    int liveSourceStartSearchSample, const CaptureRouting& routing,
                                                    double sampleRate, float& peak, float& rms,
                                                    const ProcessingSettings& settings,
                                                    const float* slotNoiseGains = nullptr,
                                                    int* appliedOffsetSamples = nullptr,
                                                    int* slotAppliedEndSamples = nullptr,
                                                    int* slotAppliedFadeOutSamples = nullptr,
                                                    bool preserveAutomaticTailToBoundary = false,
                                                    int* sourceZeroStartSample = nullptr,
                                                    int* slotDetectedEndSamples = nullptr, bool noiselessSource = false,
                                                    int knownSourceZeroStartSample = -1) const;

    //==============================================================================
    // Audio callback
    void monitorInputs (juce::AudioBuffer<float>& buffer, int inputChannels, int outputChannels);
    bool isNoteHeld (int note) const noexcept
    {
        return note >= 0 && note < 128 && heldNotes[(size_t) note].load (std::memory_order_relaxed) != 0;
    }
    bool isAudioPrepared() const noexcept { return audioPrepared.load(); }
    double getCaptureSampleRate() const noexcept { return captureSampleRate.load(); }

    //==============================================================================
    // Capture engine and take commit
    // False while every take of the pool waits for its commit.
    bool startTake (int startIndex, const CaptureRouting* routing);
    void appendTakeSample (const float* frame, int frameChannels, float leadLevel, float frameLevel);
    // Hands the take to the take-commit job.
    void finishTake();
    // Take-commit job: renders a finished take and files it; true when a cell was stored.
    bool renderAndCommitTake (juce::AudioBuffer<float>& rawTake, const vorel::TakeInfo& take);
    // The cell a take goes to by the capture state of this moment (-1 none).
    void resolveTakeTarget (int& column, int& row) const;
    // Waits until every finished take has been committed (not on the take-commit thread).
    void settleTakeCommits();
    int getMissedTakeCount() const noexcept { return missedTakeCount.load(); }
    // (Audio thread) no take slot to record into until a commit hands one back.
    bool isTakePoolFull() const noexcept { return takeSlot < 0 && ! takePool.hasFreeSlot(); }
    // Ends any take without keeping it; from another thread while a block runs, the audio thread
    // carries it out at the start of its next block.
    void resetCaptureState();
    bool commitTakeToCell (juce::AudioBuffer<float>&& audio, float peak, float rms, double sampleRate,
                           const CaptureRouting& routing, int appliedOffsetSamples,
                           const std::array<int, kNumSlots>& slotAppliedEndSamples,
                           const std::array<int, kNumSlots>& slotDetectedEndSamples,
                           const std::array<int, kNumSlots>& slotAppliedFadeOutSamples,
                           const ProcessingSettings& settings, juce::AudioBuffer<float>* rawAudio,
                           int liveSourceStartSearchSample, int sourceZeroStartSample, bool virtualInstrumentSource);
    bool commitImportedHit (const juce::AudioBuffer<float>& rawAudio, int length, int startIndex, double sampleRate,
                            const CaptureRouting& routing, const float* slotNoiseGains,
                            const ProcessingSettings& settings, bool noiselessSource, bool virtualInstrumentSource);
    static void updateCellOverviews (CellRecord& cell);
    void rebuildCellTable();
    int getCellCount() const;
    int getRefusedTakeCount() const noexcept { return refusedTakeCount.load(); }
    int getFilledCellCount() const noexcept { return matrixStore.getFilledCellCount(); }

    //==============================================================================
    // Noise-floor learning and level history
    bool canLearnNoiseFloor() const;
    void requestNoiseFloorLearning (int slot);
    NoiseFloorLearningStatus getNoiseFloorLearningStatus (int slot) const;
    float getSlotNoiseFloorDb (int slot) const;
    bool isSlotNoiseFloorLearned (int slot) const;
    float getImportedNoiseFloorDb (int slot) const;
    bool hasImportedNoiseFloor (int slot) const;
    float getInstrumentNoiseFloorDb (int slot) const;
    bool hasInstrumentNoiseFloor (int slot) const;
    bool isNoiseFloorReady() const;
    void resetNoiseFloors();
    void resetLevelHistory();
    void updateLevelHistory (float level, int slot, bool fromPlayback) noexcept;

    //==============================================================================
    // Stem import: analysis records and the layout refit (analysis/ImportRecords.h, analysis/ImportRefit.h)
    using OfflineImportAnalysis = ::OfflineImportAnalysis;
    using ImportHit = ::ImportHit;
    using StemOverview = ::StemOverview;
    static bool fitImportStructure (OfflineImportAnalysis& analysis, int columns, int rows);
    static bool refitImportAnalysis (OfflineImportAnalysis& analysis);

    //==============================================================================
    // Stem import jobs (ProcessorImport.cpp, ProcessorApplySettings.cpp); run off the message thread
    using ImportProgressCallback = std::function<void (float, const juce::String&)>;
    bool analyzeStems (const juce::Array<juce::File>& files, unsigned int leadIndex, OfflineImportAnalysis& analysis, juce::String& message,
                       const ImportProgressCallback& progress, const std::function<bool()>& isCancelled = {});
    // isCancelled, when given, is asked between the steps of the work and before the matrix is replaced:
    // true ends the job with "Import cancelled" and leaves the matrix as it was.
    bool importStems (const juce::Array<juce::File>& files, unsigned int leadIndex, juce::String& message,
                      const ImportProgressCallback& progress, OfflineImportAnalysis* analysisOut, const OfflineImportAnalysis* reviewed,
                      const std::function<bool()>& isCancelled = {});
    bool applyProcessingSettings (juce::String& message, const ImportProgressCallback& progress = {});
    bool hasImportAnalysis() const;
    OfflineImportAnalysis getImportAnalysis() const;
    juce::Array<juce::File> getImportSourceFiles() const;
    int getImportNoiseMask() const noexcept { return importNoiseMask; }
    int getImportedSlotMask() const noexcept { return importedSlotMask.load(); }
    // Copies of the cells and of the position table, taken under the matrix mutex.
    std::vector<CellRecord> copyCellRecords() const;
    std::array<juce::int32, kMatrixPositions> copyPositionTable() const;
    size_t getCellCapacityForTests() const;

    //==============================================================================
    // Plug-in state (VOREL_STATE) and the sampling plan
    std::unique_ptr<juce::XmlElement> writeStateXml() const;
    bool readStateXml (const juce::XmlElement& state);
    // Applies a state as settings only (presets): a matrix that holds audio keeps its size, its record
    // range, its cells' positions and the processing they were rendered with. False, changing nothing,
    // while armed or while a take is in progress.
    bool applySettingsFromState (const juce::XmlElement& state);
    SamplingPlan getSamplingPlan() const;
    void setSamplingPlan (SamplingPlan plan);

    //==============================================================================
    // Preview playback
    bool previewCell (int column, int row, int slot);
    bool auditionImportHit (const OfflineImportAnalysis& analysis, int hitIndex);
    void stopAllPreviews();
    bool isPreviewPlaying() const;

    // Session status snapshots (message thread)
    SessionStatus getSessionStatus();
    SlotStatus getSlotStatus (int slot) const;
    PunchStatus getPunchStatus() const;
    CellInfo getCellInfo (int column, int row) const;
    CellInfo getCellSlotInfo (int slot, int column, int row) const;
    std::vector<WaveformOverview> getSlotWaveforms (int slot) const;
    LevelHistory getLevelHistory() const;
    CellSlotSnapshot getCellSnapshot (int slot, int column, int row) const;
    bool getCellProcessingRequest (int column, int row, CellProcessingRequest& out) const;
    float readSlotPeakDb (int slot);
    float readSlotHoldPeakDb (int slot);
    float readOverlaySlotPeakDb (int slot);

    //==============================================================================
    // Hit events: published by the audio thread, drained by the editor's poll
    void publishHitEvent (int hitNumber, float level) noexcept;
    bool popHitEvent (HitEvent& out) noexcept;
    int getLastHitNumber() const noexcept { return lastHitNumber.load(); }

    //==============================================================================
    // Review and retake of a recording pass
    bool acceptReview();
    bool startRetake (int column, int row, bool fromHere);
    bool retakeCell (int column, int row);
    bool canUndoRetake() const;
    bool undoRetake();

    //==============================================================================
    // Velocity target model
    bool setColumnTargetDb (float db);
    VelocityTargetModel getTargetModel() const;
    bool isTargetModelValid() const noexcept { return targetModelValid.load(); }
    // For the project reader: a stored model becomes the valid model of the present cursor.
    void restoreTargetModel (const VelocityTargetModel& model);

    //==============================================================================
    // Dynamics model
    DynamicsEvaluation getDynamicsEvaluation() const;
    DynamicsSettings getDynamicsSettings (bool applied) const;
    bool setDynamicsSettings (DynamicsSettings settings);
    bool applyDynamics();
    bool cancelDynamicsEdit();
    bool undoDynamics();
    bool resetDynamics();
    bool dynamicsUndoMatches() const;
    bool isMatrixComplete() const;
    // For the project reader: the stored current and applied settings; an edit is pending when they differ.
    void restoreDynamicsSettings (const DynamicsSettings& current, const DynamicsSettings& applied);

    //==============================================================================
    // Automatic trim and cell re-processing jobs (progress: fraction 0..1 and an upper-case text)
    using JobProgressCallback = std::function<void (float, const juce::String&)>;
    struct AutoTrimPlan
    {
        int changeCounter = 0;
        std::vector<int> proposedStarts;              // per cell in storage order, -1 none
        std::array<double, kMatrixPositions> shiftMs {}; // per matrix position
        int proposalCount = 0;
        juce::String summary;
        juce::String reviewTakes;
    };
    bool planAutoTrim (AutoTrimPlan& plan, juce::String& message, const JobProgressCallback& progress = {});
    bool applyAutoTrim (const AutoTrimPlan& plan, juce::String& message, const JobProgressCallback& progress = {});
    bool canUndoAutoTrim() const;
    bool undoAutoTrim (juce::String& message);
    // isCancelled, when given, is asked before each cell and before the cells are replaced: true ends the
    // job with "Apply cancelled. No cells were changed." and changes nothing.
    bool applyCellProcessing (int column, int row, bool allCells, const CellProcessingEdit& edit, juce::String& message,
                              const JobProgressCallback& progress = {}, const std::function<bool()>& isCancelled = {});
    // The capture routing a cell was rendered with, for rendering it again.
    static CaptureRouting routingFromCell (const CellRecord& cell);

    //==============================================================================
    // Cell processing from the cell panel: the edit goes unchanged to applyCellProcessing
    bool applyCellProcessingToCell (int column, int row, const CellProcessingEdit& edit, juce::String& error,
                                    const JobProgressCallback& progress = {});
    bool applyCellProcessingToAll (const CellProcessingEdit& edit, juce::String& error,
                                   const JobProgressCallback& progress = {});

protected:
    //==============================================================================
    // Slots and routing
    // Scalar fields are read by the audio thread: loadShared / storeShared (SharedFields.h). Names are
    // written and read under matrixMutex (the take commit copies them there).
    std::array<SlotSettings, kNumSlots> slots;
    std::array<std::atomic<juce::int32>, kMaxInputChannels> inputMap;
    std::atomic<int> activeInputCount { 0 };
    std::atomic<int> requestedLeadSlot { 0 };
    std::atomic<int> leadSlot { 0 };
    std::atomic<int> selectedSlot { 0 };

    // User-interface settings
    std::atomic<int> uiScalePreset { 0 };
    std::atomic<int> previewBpm { 120 };
    std::atomic<int> previewDivision { 16 };

    // Processing settings: requested by the user, applied to the cells in the matrix. The audio thread
    // reads them (and commits the applied set when a first take starts): access through SharedFields.h.
    ProcessingSettings requestedProcessing;
    ProcessingSettings appliedProcessing;
    std::atomic<int> sampleFadeOutMs { 150 };
    std::atomic<int> sampleFadeCurve { 0 };

    // Dynamics
    std::atomic<bool> dynamicsEditPending { false };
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


    // Punch-in and capture cursor
    std::atomic<int> punchPassCount { 0 };
    std::atomic<int> punchMode { 0 };

    // Take counts
    std::atomic<int> retriggerMs { 70 };

    // Meters
    std::atomic<float> overallPeak { 0.0f };
    std::array<std::atomic<float>, kNumSlots> slotPeaks {};
    std::array<std::atomic<float>, kNumSlots> slotHeldPeaks {};
    std::array<std::atomic<float>, kNumSlots> overlaySlotPeaks {}; // the setup overlay's own read-and-reset meters
    std::array<std::atomic<float>, kMaxInputChannels> inputLevelsDb {};

    // Noise floors
    std::array<std::atomic<float>, kNumSlots> noiseFloorDb {};
    std::array<std::atomic<bool>, kNumSlots> noiseFloorLearned {};
    std::array<std::atomic<float>, kNumSlots> importNoiseFloorDb {}; // written by import jobs
    std::atomic<int> importNoiseMask { 0 };

    // Edit flags
    std::atomic<bool> unexportedChanges { false };

    // Modes
    std::atomic<int> captureMode { 0 };
    std::atomic<int> sourceMode { 0 };

    // Review
    std::atomic<int> lastRecordingFlag { 0 }; // take number of the latest take of the pass
    std::atomic<bool> reviewing { false };
    std::atomic<bool> stoppedFlag { false };
    std::atomic<bool> stopRequested { false };
    std::atomic<int> retakePosition { -1 };
    std::atomic<int> retakeTarget { -1 };
    std::atomic<int> retakeStartIndex { -1 };
    std::atomic<int> retakeNextIndex { -1 };
    std::atomic<int> retakeEndIndex { -1 };
    std::atomic<bool> preserveAssignments { false };

    // Import slots
    std::atomic<int> importedSlotMask { 0 };
    std::atomic<int> importRetriggerMs { 0 };


    // Hosted instrument
    vorel::VirtualInstrumentHost virtualInstrumentHost;
    std::mutex instrumentMutex; // held by an offline job for its whole run; the audio thread only tries it
    std::array<std::atomic<int>, kNumSlots> slotInstrumentChannelCount {};

    // Virtual instrument control: the render clock, the background task, texts and routes
    MidiRenderClock instrumentClock;
    std::mutex taskMutex;
    std::future<void> virtualTask;
    mutable std::mutex statusMutex;
    juce::String virtualInstrumentError, virtualInstrumentStatus;
    std::mutex bounceMutex;
    juce::String bounceFolder;
    mutable std::mutex planMutex;
    vorel::MidiSamplingSettings midiSamplingSettings;
    juce::SpinLock renderSettingsLock;
    vorel::MidiSamplingSettings renderSettings;
    std::atomic<bool> cancelRequested { false }, offlineModeEntered { false }, taskDone { false },
        keyDetectionRunning { false }, restoreStatePending { false }, instrumentStateSaved { false };
    juce::MemoryBlock savedInstrumentState;
    std::array<std::atomic<int>, kNumSlots> instrumentRouteBus {};
    std::atomic<int> instrumentSilentMask { 0 };
    std::atomic<int> instrumentOnsetSamples { 0 };
    std::atomic<int> instrumentLongestNoteSamples { 0 };
    // Pre-run measurement (audio thread, or the offline job holding instrumentMutex)
    bool preRunNoteActive = false;
    bool preRunFinishPending = false; // the audio thread found the clock busy at the pre-run's end
    int preRunNoteSample = 0, preRunFirstAudible = -1, preRunLastAudible = -1;
    int preRunEarliestStart = 0, preRunLongestNote = 0;
    std::array<float, kNumSlots> preRunMinRms {}, preRunMaxPeak {};
    void resetPreRunMeasurement() noexcept;
    void closePreRunNote() noexcept;

    // Key detection: the snapshot, and the run's own render state (task thread only)
    mutable std::mutex keyDetectionMutex;
    KeyDetectionSnapshot keyDetection;
    struct KeyProbeState;
    void runKeyDetection (int channel);

    // Offline render: the task thread's bounce of the routed outputs and their import
    struct OfflineBounce;
    void runOfflineRender (vorel::MidiSamplingSettings settings, bool autoMode);

    //==============================================================================
    // Audio callback, capture engine, take commit, session and noise floors
    struct SlotAudioState
    {
        bool enabled = false, solo = false, muted = false, stereo = false, polarityInverted = false;
        int inputChannel = -1;
        float outputGainDb = 0.0f;
    };
    struct ManualNoiseFloor
    {
        bool enabled = false;
        float db = -60.0f;
    };
    // Reads of settings that the message thread writes, as single atomic loads.
    SlotAudioState slotAudioState (int slot) const noexcept;
    ManualNoiseFloor processingNoiseFloor (bool applied) const noexcept;
    vorel::chain::NoiseFloorSources noiseFloorSources() const noexcept;
    int deviceChannelFor (int slotChannel, int inputs) const noexcept;
    static void raiseMeter (std::atomic<float>& meter, float value) noexcept;

    void readHeldNotes (const juce::MidiBuffer& midi) noexcept;
    void meterInputs (const juce::AudioBuffer<float>& buffer, int inputs) noexcept;
    void meterIdleInputs (const juce::AudioBuffer<float>& buffer, int inputs) noexcept;
    void meterIdleInstrument (int numSamples, bool rendered) noexcept;
    bool runInstrumentPath (int numSamples, juce::MidiBuffer& midi);
    void captureLiveBlock (const juce::AudioBuffer<float>& buffer, int inputs);
    void writePreRoll (const float* frame, int frameChannels) noexcept;
    void clearTakeTrackers() noexcept;

    enum : int { kResetCapture = 1, kResetNoiseLearning = 2 };
    void requestAudioReset (int what);
    void runPendingResets() noexcept;
    void performCaptureReset() noexcept;
    void performNoiseLearningReset() noexcept;

    void beginRequestedLearning() noexcept;
    void accumulateLearningSample (int slot, float level) noexcept;
    void storeLearningWindow (int slot) noexcept;
    void finishNoiseFloorLearning() noexcept;
    void clearLearningAccumulators() noexcept;
    void learnNoiseFloorBlock (const juce::AudioBuffer<float>& buffer, int inputs) noexcept;
    void updateLevelFromInputs (const juce::AudioBuffer<float>& buffer, int inputs) noexcept;

    void clearCaptureCursorFields() noexcept;
    void clearReviewState() noexcept;
    void resetRecordRangeToMatrix() noexcept;
    void setRecordRangeValues (RecordRange range) noexcept;
    RecordRange clampedRecordRange() const noexcept;
    bool isSlotUsableAsLead (int slot) const;

    // Rates and lengths, set by prepareToPlay
    std::atomic<double> captureSampleRate { 44100.0 };
    std::atomic<bool> audioPrepared { false };
    int captureChannelCount = 2;
    int maxTakeSamples = 0;
    int preRollSamples = 1;
    int minTakeSamples = 1;
    float snrSmoothingCoefficient = 0.9995f;
    std::atomic<int> playbackMeterLengthSamples { 1 };
    std::atomic<int> previewFadeInSamples { 1 };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> monitorGain;
    std::array<std::atomic<juce::uint8>, 128> heldNotes {};
    static constexpr int kInstrumentRenderChannels = 64;
    juce::AudioBuffer<float> instrumentRenderBuffer;
    juce::MidiBuffer instrumentMidi;

    // Punch-in and capture cursor
    std::atomic<int> recordVelocityStart { 0 }, recordVelocityEnd { 5 }, recordRoundRobinStart { 0 },
        recordRoundRobinEnd { 5 };
    std::atomic<int> captureCursorIndex { 0 };
    std::atomic<int> captureCursorColumn { -1 };
    std::atomic<int> captureCursorRow { -1 };
    std::atomic<int> punchRejectedCount { 0 };
    std::atomic<int> punchHitCount { 0 };
    std::atomic<int> lastPunchVerdict { 0 };
    std::atomic<float> lastPunchHitDb { -100.0f };
    std::atomic<bool> punchColumnHasTarget { false };
    std::atomic<float> punchTargetDb { -24.0f };
    std::atomic<float> punchLowDb { -30.0f };
    std::atomic<float> punchHighDb { -18.0f };
    std::atomic<bool> targetModelValid { false };

    // Take counts
    std::atomic<int> refusedTakeCount { 0 };
    std::atomic<int> takeCommitCounter { 0 };

    // Capture engine (the audio thread's own state; see captureStateMutex)
    std::mutex captureStateMutex;
    std::atomic<int> pendingAudioResets { 0 };
    std::atomic<std::thread::id> captureStateOwner {};
    bool capturing = false;
    int takeLength = 0;
    int preRollWritePosition = 0;
    int takeStartIndex = 0;
    CaptureRouting takeRouting;
    ProcessingSettings takeSettings;
    float smoothedSignalToNoise = 0.0f;
    int belowThresholdRun = 0;
    bool releaseStarted = false;
    int releaseRemaining = 0;
    juce::AudioBuffer<float> preRollBuffer;
    vorel::TakePool takePool;
    int takeSlot = -1;              // the pool slot the recorder holds
    juce::uint32 recordingEpoch = 0;
    int triggerWaitFrames = -1;     // frames since a hit found the pool full, -1 none
    std::atomic<int> missedTakeCount { 0 };
    // Raised by every capture reset and by a commit that ends the capture: a finished take of an
    // older epoch is not committed.
    std::atomic<juce::uint32> captureEpoch { 0 };
    void drainTakeCommits();
    void endCaptureAfterCommit() noexcept;
    void commitPooledTake (int slot);

    // Noise-floor learning
    static constexpr int kNoiseLearnMaxWindows = 128;
    std::atomic<int> noiseLearnRequest { -1 };
    std::atomic<int> noiseLearnSlot { -1 };
    std::atomic<int> noiseLearnMask { 0 };
    std::atomic<int> noiseLearnRemaining { 0 };
    std::atomic<int> noiseLearnLengthSamples { 1 };
    std::atomic<int> noiseLearnWindowLength { 1 };
    std::array<double, kNumSlots> noiseLearnSumSquares {};
    std::array<int, kNumSlots> noiseLearnWindowSamples {};
    std::array<int, kNumSlots> noiseLearnWindowCount {};
    std::array<std::array<float, kNoiseLearnMaxWindows>, kNumSlots> noiseLearnWindowLevels {};

    // Level history (written by the audio thread, copied by the message thread without a lock)
    static constexpr int kLevelHistorySize = 192;
    std::array<std::atomic<float>, kLevelHistorySize> levelHistory {};
    std::atomic<int> levelHistoryWriteIndex { 0 };
    std::atomic<int> levelHistoryLastIndex { -1 };
    std::atomic<int> levelHistoryCount { 0 };
    std::atomic<int> levelHistorySlot { 0 };
    std::atomic<bool> levelHistoryActive { false };
    std::atomic<bool> levelHistoryFromPlayback { false };
    std::atomic<int> playbackMeterCountdown { 0 };
    std::atomic<int> levelHistoryStep { 1 };
    std::atomic<int> levelHistoryCountdown { 1 };
    std::atomic<float> levelHistoryRunningMax { 0.0f };

    // Instrument state read by the audio callback
    std::atomic<bool> instrumentMonitoring { true };
    std::atomic<bool> instrumentSamplingActive { false };
    std::atomic<bool> instrumentPreRunActive { false };
    std::atomic<bool> instrumentSamplingFinished { false };
    std::atomic<bool> instrumentBusy { false };
    std::array<std::atomic<int>, kNumSlots> slotInstrumentChannel {};
    std::array<std::atomic<float>, kNumSlots> instrumentNoiseGain {};
    std::atomic<int> instrumentAudibleMask { 0 };
    std::atomic<int> instrumentSpacingMs { 0 };

    //==============================================================================
    // Hooks into concerns built elsewhere (minimal versions in ProcessorStubs.cpp until they land)
    struct InstrumentClockReport
    {
        bool allNotesOff = false, runEnded = false, preRunFinished = false;
        MidiRenderClock::BlockResult clock; // the block's note-on events in time order
    };
    void detectIdleHits (const juce::AudioBuffer<float>& buffer, int inputs);
    void preparePreviewRate (double rate);
    void mixPreviewVoices (juce::AudioBuffer<float>& buffer, int outputs);
    void prepareInstrumentClock (double rate);
    InstrumentClockReport renderInstrumentClock (int numSamples, juce::MidiBuffer& out);
    void trackInstrumentRenderBlock (juce::AudioBuffer<float>& buffer, int numSamples, const InstrumentClockReport& report);
    void captureInstrumentBlock (juce::AudioBuffer<float>& buffer, int numSamples, const InstrumentClockReport& report);
    void recomputeTargetModel();
    void setPunchColumn (int column);
    bool isTargetColumnValid (int column) const;
    bool dynamicsInitialised() const;
    void slotGainChangedForDynamics();
    void pushRetakeUndo (int sourceOrder, CellRecord&& replaced);
    void pushRetakeUndoForNewTake (int sourceOrder);
    void clearRetakeUndoStack();
    void clearMatrixSideRecords();
    void resetImportAnalysis();

    friend struct ProcessorTestAccess;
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
    struct ImportBuildInput;
    bool buildCellsFromStems (ImportBuildInput& input, juce::String& message, const ImportProgressCallback& progress);
    bool rebuildImportedSamples (juce::String& message, const ImportProgressCallback& progress);
    // The user's dynamics work, kept across a rebuild that brings the same hits back.
    struct RebuildDynamicsCopy
    {
        DynamicsSettings current;
        DynamicsSettings applied;
        bool editPending = false;
        bool initialised = false;
    };
    RebuildDynamicsCopy keepDynamicsForRebuild() const;
    void restoreDynamicsAfterRebuild (const RebuildDynamicsCopy& copy);

    //==============================================================================
    // Sampling plan, guarded by samplingPlanMutex
    mutable std::mutex samplingPlanMutex;
    SamplingPlan samplingPlan;

    //==============================================================================
    // Preview playback: the audio thread owns the voices and the main playback; buffers come in
    // with the commands and go back through the released ring to be freed on the message thread.
    std::atomic<double> previewSampleRate { 44100.0 };
    std::mutex previewCommandMutex; // serialises the threads that send commands
    vorel::SpscFifo<PreviewCommand, 64> previewCommands;
    vorel::SpscFifo<juce::AudioBuffer<float>*, 256> previewReleased;
    std::atomic<juce::uint32> previewCommandsSent { 0 }, previewCommandsApplied { 0 };
    std::atomic<bool> previewLastCommandStarts { false }, previewPlaying { false };
    juce::AudioBuffer<float>* playbackBuffer = nullptr;      // audio thread
    juce::AudioBuffer<float>* playbackLevelBuffer = nullptr; // audio thread
    std::atomic<juce::int32> playbackPosition { -1 };
    std::atomic<juce::int32> playbackSlot { -1 };
    std::atomic<juce::int32> playbackLength { 0 };
    std::array<PreviewVoice, kPreviewVoiceCount> previewVoices;
    bool sendPreviewCommand (const PreviewCommand& command);
    void freeReleasedPreviews();
    void applyPreviewCommands() noexcept;
    void releasePreviewBuffer (juce::AudioBuffer<float>*& buffer) noexcept;
    void publishPreviewState() noexcept;

    bool startPlayback (juce::AudioBuffer<float>&& mix, juce::AudioBuffer<float>&& level, int meterSlot,
                        double expectedRate, bool keepRunningInVoice);
    float previewGainDbForCell (int column, int row, float storedGainDb) const;
    friend struct PreviewTestAccess;

    // Status snapshots, hit meter and events, review, target and dynamics models
    HitMeterState hitMeter;                       // audio thread only
    HitEventRing hitEvents;
    std::atomic<int> lastHitNumber { 0 };
    std::vector<RetakeUndoEntry> retakeUndoStack; // guarded by matrixMutex
    VelocityTargetModel targetModel;              // guarded by matrixMutex
    DynamicsSettings dynamicsSettings;            // guarded by matrixMutex, with the three below
    DynamicsSettings appliedDynamicsSettings;
    std::vector<DynamicsGainSnapshot> dynamicsGainUndo;
    std::vector<DynamicsSettings> dynamicsSettingsUndo;

    void resetHitMeter (int slot) noexcept;
    const CellRecord* cellAtPosition (int column, int row) const noexcept; // caller holds matrixMutex
    void fillCellPositions (std::array<const CellRecord*, kMatrixPositions>& cellAt) const;
    float leadGainDb (int lead) const;
    DynamicsEvaluation evaluateDynamics (const DynamicsSettings* settings) const; // caller holds matrixMutex
    bool dynamicsUndoMatchesLocked() const;
    void refreshTargetModelAfterGainChange();
    void endDynamicsEdit() noexcept;   // no edit pending, no preview
    void publishDynamicsGains();       // after cell gains changed: target model, export flag, change counter
    void clearDynamicsState();
    bool reviewEditAllowed() const noexcept;
    int findCellBySourceOrder (int sourceOrder) const noexcept;
    bool canUndoRetakeLocked() const;

    friend struct ModelsTestAccess;

    //==============================================================================
    // Automatic trim undo (guarded by matrixMutex): the last trim, valid while the counter is unchanged
    std::vector<AutoTrimUndoEntry> autoTrimUndoEntries;
    int autoTrimUndoChangeCounter = 0;
    bool isCaptureBusyForTrim() const noexcept;
    bool canUndoAutoTrimLocked() const noexcept;

    //==============================================================================
    // Project file: saving, opening and the open project's bookkeeping
    // (Source/project/ProcessorProject.cpp)
public:
    // Saves the whole session; the target is replaced only after the new file verified.
    bool writeProject (const juce::File& target, const juce::XmlElement& editorState, juce::String& error);
    // Opens a project as a whole, or changes nothing and says why.
    bool readProject (const juce::File& file, juce::String& error,
                      const std::function<void (float, const juce::String&)>& progress);
    juce::File getProjectFile() const;
    void setProjectFile (const juce::File& file);
    juce::String getEditorStateText() const;
    void setEditorStateText (const juce::String& text);
    juce::String getSavedFingerprint() const;
    void setSavedFingerprint (const juce::String& fingerprint);
    std::shared_ptr<vorel::project::Directory> getProjectDirectory() const;
    void releaseProjectDirectory();
    // Routes each slot to its bus by the routing rule of setSlotInstrumentOutput; a bus the loaded
    // instrument does not list stays remembered, without channels, until one that lists it is loaded.
    void restoreInstrumentRoutes (const std::array<int, kNumSlots>& buses);

private:
    mutable std::mutex projectMutex; // guards the four below
    juce::File projectFile;
    juce::String editorStateText;
    juce::String savedFingerprint;
    std::shared_ptr<vorel::project::Directory> projectDirectory;

private:
    // Slot records: scalar fields through SharedFields.h, names under matrixMutex.
    SlotSettings slotSettingsLocked (int slot) const; // caller holds matrixMutex
    void storeSlotSettings (int slot, const SlotSettings& settings); // takes matrixMutex for the name

    void resetSlotForNewSession (int slot);
    void inputRoutingChanged (int slot, bool checkLearning);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VorelAudioProcessor)
};
