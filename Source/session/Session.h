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
#include "processor/CellProcessingEdit.h"
#include "analysis/AutoTrim.h"
#include "hosting/VirtualInstrumentHost.h"
#include "processor/MidiRenderClock.h"
#include "processor/VirtualSamplingStatus.h"
#include "processor/KeyDetectionSnapshot.h"
#include "engine/AudioEngine.h"
#include "jobs/Jobs.h"
#include "matrix/MatrixStore.h"
#include "session/SessionModes.h"
#include "session/InstrumentControl.h"
#include "session/StemImporter.h"
#include "session/ProjectFiles.h"
#include "matrix/MatrixSnapshot.h"
#include "support/Outcome.h"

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

namespace vorel
{
// The message thread's handle on the session: slot and processing settings, capture control
// (arming, pause, punch-in, review, retake, with the one owner of arming and of the target cell),
// the status snapshots and meters the editor reads, the velocity-target and dynamics models, and
// the long operations on the matrix that the job runner carries out. The audio thread never calls
// it: the session publishes the engine's settings and talks to it through its rings and atomics.
// The editor, setup and settings panels hold a Session& and read matrix snapshots.
class Session
{
    MatrixStore& matrixStore;
    AudioEngine& engine;
    Jobs& jobs;
    InstrumentLink& instrument;
    VirtualInstrumentHost& virtualInstrumentHost;
    const bool standalone;

public:
    Session (MatrixStore& store, AudioEngine& audioEngine, Jobs& jobRunner, InstrumentLink& link, bool runsStandalone);
    ~Session();

    MatrixStore& getMatrixStore() noexcept { return matrixStore; }
    // The hosted instrument: scan, load, routes, sampling runs, key detection.
    InstrumentControl& getInstrumentControl() noexcept { return instrumentControl; }
    const InstrumentControl& getInstrumentControl() const noexcept { return instrumentControl; }
    // Stem import: analysis, import, the rebuild of imported cells, what the last import left.
    StemImporter& getStemImporter() noexcept { return stemImporter; }
    const StemImporter& getStemImporter() const noexcept { return stemImporter; }
    // The project file: save, open, and the open project's bookkeeping.
    ProjectFiles& getProjectFiles() noexcept { return projectFiles; }
    const ProjectFiles& getProjectFiles() const noexcept { return projectFiles; }
    using OfflineImportAnalysis = ::OfflineImportAnalysis;
    using ImportHit = ::ImportHit;
    using StemOverview = ::StemOverview;
    using ImportProgressCallback = StemImporter::ImportProgressCallback;
    // What the engine reports (meters, the recorder's state, previews), read-only.
    const AudioEngine& getAudioEngine() const noexcept { return engine; }

    // Edits the matrix from outside the session's own operations (cells loaded or made elsewhere):
    // `edit` runs under the matrix lock; with `placeByRules` the table is rebuilt by the session's
    // rules. The filled count, the complete flag and the change counter follow.
    void editMatrix (const std::function<void (MatrixStore::Contents&)>& edit, bool placeByRules);
    int getRetakeUndoDepth() const;
    int getDynamicsUndoDepth() const;
    bool isPreservingAssignments() const noexcept { return preserveAssignments.load(); }

    //==============================================================================
    // Export (SessionExport.cpp, export/)
    // Both report what they wrote on success ("Exported 8 / 8 WAV files").
    Reported exportSamples (const juce::File& jobFolder, const juce::String& name, const SampleExportSettings& settings,
                            ExportSummary* summary, const juce::String& namingTemplate, std::function<bool()> isCancelled);
    Reported runPackageExportJob (const juce::File& destination, const vorel::exporting::Options& options,
                                  std::function<bool()> isCancelled, std::function<void (float, const juce::String&)> progress);
    vorel::exporting::ExportJobHooks makeExportJobHooks();
    bool hasUnexportedSamples() const noexcept { return unexportedChanges.load(); }
    // Copies the matrix for an export; fails with the message when cancelled or too large.
    Outcome<vorel::exporting::ExportSnapshot> takeExportSnapshot (bool forPackage, const std::function<bool()>& isCancelled);

    //==============================================================================
    // Sessions and plumbing
    void newSession();
    std::unique_ptr<juce::XmlElement> createStateElement() const;
    int getChangeCounter() const noexcept { return matrixStore.getChangeCounter(); }
    int getTakeCommitCounter() const { const Operation operation (*this); return takeCommitCounter.load(); }
    int getPunchPassCount() const { const Operation operation (*this); return punchPassCount.load(); }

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
    bool isLiveMonitorEnabled() const noexcept { return liveMonitorEnabled.load(); }
    void setLiveMonitorEnabled (bool enabled) { const Operation operation (*this); liveMonitorEnabled.store (enabled); }
    bool isDynamicsPreview() const noexcept { return dynamicsPreview.load(); }
    void setDynamicsPreview (bool enabled) { const Operation operation (*this); dynamicsPreview.store (enabled); }
    bool isDynamicsEditPending() const { const Operation operation (*this); return dynamicsEditPending; }
    bool slotHasSource (int slot) const;
    SlotSettings getSlotSettings (int slot) const;
    // Every field of a slot at once (presets, stored sessions).
    void setSlotSettings (int slot, const SlotSettings& settings);

    //==============================================================================
    // User-interface and preview settings
    int getUiScalePreset() const noexcept { return uiScalePreset; }
    void setUiScalePreset (int preset) { const Operation operation (*this); uiScalePreset = juce::jlimit (0, 2, preset); }
    int getPreviewBpm() const noexcept { return previewBpm; }
    void setPreviewBpm (int bpm) { const Operation operation (*this); previewBpm = juce::jlimit (40, 300, bpm); }
    int getPreviewDivision() const noexcept { return previewDivision; }
    int setPreviewDivision (int division) { const Operation operation (*this); return previewDivision = (division == 32 ? 32 : 16); }

    //==============================================================================
    // Processing settings (requested set; commitProcessingSettings copies it to the applied set)
    // (fields the audio thread reads go through loadShared / storeShared)
    int getSampleStartOffsetMs() const noexcept { return loadShared (requestedProcessing.sampleStartOffsetMs); }
    int getAppliedSampleStartOffsetMs() const noexcept { return loadShared (appliedProcessing.sampleStartOffsetMs); }
    void setSampleStartOffsetMs (int ms) { const Operation operation (*this); storeShared (requestedProcessing.sampleStartOffsetMs, juce::jlimit (-50, 20, ms)); }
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
    void setManualNoiseFloorDb (float db) { const Operation operation (*this); storeShared (requestedProcessing.manualNoiseFloorDb, juce::jlimit (-96.0f, -10.0f, db)); }
    int getAutoEndThresholdDb (bool applied) const noexcept { return loadShared ((applied ? appliedProcessing : requestedProcessing).autoEndThresholdDb); }
    void setAutoEndThresholdDb (int db) { const Operation operation (*this); storeShared (requestedProcessing.autoEndThresholdDb, juce::jlimit (0, 36, db)); }
    int getAutoEndPadMs (bool applied) const noexcept { return loadShared ((applied ? appliedProcessing : requestedProcessing).autoEndPadMs); }
    void setAutoEndPadMs (int ms) { const Operation operation (*this); storeShared (requestedProcessing.autoEndPadMs, juce::jlimit (0, 1000, ms)); }
    ProcessingSettings getProcessingSettings (bool applied) const;
    void commitProcessingSettings();
    bool hasPendingProcessingChanges() const;

    //==============================================================================
    // Session counters and retake operations
    // Read from the matrix snapshot.
    int countFilledPositions() const;
    bool findFirstEmptyPosition (int& column, int& row) const;
    void requestStop();
    void takePendingStop();
    void clearRetakeRange();
    void updateRetakeCursor (const MatrixStore::Contents& matrix);
    bool takeReviewStoppedNote() { const Operation operation (*this); return stoppedFlag.exchange (false); }
    // A take is being recorded, or a finished take is still being committed.
    bool isTakeInProgress() const noexcept;
    bool isReviewing() const { const Operation operation (*this); return reviewing.load(); }
    bool stopped() const { const Operation operation (*this); return stoppedFlag.load(); }
    int retakeStart() const { const Operation operation (*this); return retakeStartIndex.load(); }
    int retakeNext() const { const Operation operation (*this); return retakeNextIndex.load(); }
    int retakeEnd() const { const Operation operation (*this); return retakeEndIndex.load(); }
    int lastRecording() const { const Operation operation (*this); return lastRecordingFlag.load(); }

    //==============================================================================
    // Capture session
    void setCaptureArmed (bool arm);
    bool isCaptureArmed() const noexcept { return engine.isArmed(); }
    void setArmed (bool shouldBeArmed) { setCaptureArmed (shouldBeArmed); }
    bool isArmed() const noexcept { return engine.isArmed(); }
    bool isPauseRequested() const noexcept { return engine.isPauseRequested(); }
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
    bool isPunchInActive() const { const Operation operation (*this); return punchMode.load() == PunchMode::punchIn; }
    PunchMode getPunchMode() const { const Operation operation (*this); return punchMode.load(); }
    void setRetriggerMs (int ms);
    int getRetriggerMs() const noexcept { return retriggerMs.load(); }
    int getEffectiveLeadSlot() const noexcept { return leadSlot.load(); }
    int resolveLeadSlot (int requested) const;
    void setLeadSlot (int slot);
    void setSlotName (int slot, const juce::String& name);
    void setSlotOutputGain (int slot, float gainDb);
    void setSelectedSlot (int slot);
    bool setSourceMode (SourceMode mode);
    SourceMode getSourceMode() const noexcept { return sourceMode.load(); }
    CaptureMode getCaptureMode() const;
    bool hasCompleteMatrix() const { const Operation operation (*this); return matrixComplete.load(); }
    bool hasUnexportedChanges() const noexcept { return unexportedChanges.load(); }
    bool isStandalone() const;
    bool hasRecordedAudio() const;
    bool slotHasAudio (int slot) const;

    //==============================================================================
    // Output mute (the MUTE OUTPUT setting; read and written by the settings, presets and projects)
    bool isOutputMuted() const noexcept { return outputMuted.load(); }
    void setOutputMuted (bool muted) { const Operation operation (*this); outputMuted.store (muted); }

    //==============================================================================

    //==============================================================================
    // Capture routing
    CaptureRouting buildLiveCaptureRouting() const;
    CaptureRouting buildInstrumentCaptureRouting() const;
    float getSlotCaptureGain (int slot) const;
    float getSlotNoiseReferenceGain (int slot) const;
    // The settings the engine reads, as they are now.
    EngineSettings makeEngineSettings() const;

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
    // The audio side, as the session sees it
    bool isNoteHeld (int note) const noexcept { return engine.isNoteHeld (note); }
    bool isAudioPrepared() const noexcept { return engine.isPrepared(); }
    double getCaptureSampleRate() const noexcept { return engine.getSampleRate(); }

    //==============================================================================
    // Take commit
    // Take-commit job: renders a finished take and files it; true when a cell was stored.
    bool renderAndCommitTake (juce::AudioBuffer<float>& rawTake, const vorel::TakeInfo& take);
    // The cell a take goes to by the capture state of this moment (-1 none).
    void resolveTakeTarget (int& column, int& row) const;
    // Waits until every finished take has been committed (not on the take-commit thread).
    void settleTakeCommits();
    // Hits that found every take of the pool still committing and could not wait any longer.
    int getMissedTakeCount() const noexcept { return engine.getMissedTakeCount(); }
    // Takes the engine handed over; runs on the take-commit lane.
    void drainTakeCommits();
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
    void rebuildCellTable (MatrixStore::Contents& matrix);
    int getCellCount() const;
    int getRefusedTakeCount() const { const Operation operation (*this); return refusedTakeCount.load(); }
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
    void resetLevelHistory() { engine.resetLevelHistory(); }

    //==============================================================================
    // Reports what it rebuilt on success.
    Reported applyProcessingSettings (const ImportProgressCallback& progress = {});
    int getImportNoiseMask() const noexcept { return importNoiseMask; }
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
    // The matrix as it was after the last finished write; reading it takes no lock.
    std::shared_ptr<const MatrixSnapshot> getMatrixSnapshot() const { return matrixStore.snapshot(); }
    bool getCellProcessingRequest (int column, int row, CellProcessingRequest& out) const;
    float readSlotPeakDb (int slot);
    float readSlotHoldPeakDb (int slot);
    float readOverlaySlotPeakDb (int slot);
    float getInputLevelDb (int channel) const { return engine.getInputLevelDb (channel); }

    //==============================================================================
    // Hit events: published by the audio thread, drained by the editor's poll
    bool popHitEvent (HitEvent& out) noexcept { return engine.popHitEvent (out); }
    int getLastHitNumber() const noexcept { return engine.getLastHitNumber(); }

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
    // For the project reader: the review and capture mode a stored session was in.
    void restoreReviewState (bool review, CaptureMode mode);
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
    // The plan's summary is the text the analysis reports.
    Outcome<AutoTrimPlan> planAutoTrim (const JobProgressCallback& progress = {});
    Reported applyAutoTrim (const AutoTrimPlan& plan, const JobProgressCallback& progress = {});
    bool canUndoAutoTrim() const;
    Reported undoAutoTrim();
    // isCancelled, when given, is asked before each cell and before the cells are replaced: true ends the
    // job with "Apply cancelled. No cells were changed." and changes nothing.
    Reported applyCellProcessing (int column, int row, bool allCells, const CellProcessingEdit& edit,
                                  const JobProgressCallback& progress = {}, const std::function<bool()>& isCancelled = {});
    // The capture routing a cell was rendered with, for rendering it again.
    static CaptureRouting routingFromCell (const CellRecord& cell);

    //==============================================================================
    // Cell processing from the cell panel: the edit goes unchanged to applyCellProcessing
    Reported applyCellProcessingToCell (int column, int row, const CellProcessingEdit& edit,
                                        const JobProgressCallback& progress = {});
    Reported applyCellProcessingToAll (const CellProcessingEdit& edit, const JobProgressCallback& progress = {});

private:
    //==============================================================================
    // Slots and routing. Scalar fields through SharedFields.h (jobs and the message thread both set
    // them); names under the matrix lock (the take commit copies them there).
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

    // Processing settings: requested by the user, applied to the cells in the matrix.
    ProcessingSettings requestedProcessing;
    ProcessingSettings appliedProcessing;
    std::atomic<int> sampleFadeOutMs { 150 };
    std::atomic<int> sampleFadeCurve { 0 };

    // Dynamics
    std::atomic<bool> dynamicsEditPending { false };
    std::atomic<bool> dynamicsPreview { false };

    // Capture flags
    std::atomic<bool> matrixComplete { false };
    std::atomic<int> takeColumn { -1 }; // the cell of the take being committed
    std::atomic<int> takeRow { -1 };

    // Output
    std::atomic<bool> outputMuted { false };
    std::atomic<bool> liveMonitorEnabled { false };

    // Punch-in and capture cursor
    std::atomic<int> punchPassCount { 0 };
    std::atomic<PunchMode> punchMode { PunchMode::none };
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
    std::atomic<int> retriggerMs { 70 };
    std::atomic<int> refusedTakeCount { 0 };
    std::atomic<int> takeCommitCounter { 0 };

    // Noise floors: the engine learns them, the session keeps and publishes them.
    std::array<std::atomic<float>, kNumSlots> noiseFloorDb {};
    std::array<std::atomic<bool>, kNumSlots> noiseFloorLearned {};
    std::array<std::atomic<float>, kNumSlots> importNoiseFloorDb {}; // written by import jobs
    std::atomic<int> importNoiseMask { 0 };

    // Edit flags
    std::atomic<bool> unexportedChanges { false };

    // Modes
    std::atomic<CaptureMode> captureMode { CaptureMode::live };
    std::atomic<SourceMode> sourceMode { SourceMode::liveInput };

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



    //==============================================================================
    // Settings the engine reads: published after every change, the events it sends read back.
    std::mutex publishMutex;
    std::unique_ptr<EngineSettings> published;
    std::mutex engineEventMutex;
    void publishEngineSettings();
    void takeEngineEvents();
    void applyEngineEvent (const EngineEvent& event);
    struct Operation
    {
        explicit Operation (const Session& session);
        ~Operation();
        Session& session;
        static thread_local int depth;
    };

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
    SlotAudioState slotAudioState (int slot) const noexcept;
    ManualNoiseFloor processingNoiseFloor (bool applied) const noexcept;
    vorel::chain::NoiseFloorSources noiseFloorSources() const noexcept;

    void clearCaptureCursorFields() noexcept;
    void clearReviewState() noexcept;
    void resetRecordRangeToMatrix() noexcept;
    void setRecordRangeValues (RecordRange range) noexcept;
    RecordRange clampedRecordRange() const noexcept;
    bool isSlotUsableAsLead (int slot) const;
    void commitPooledTake (int slot);
    void endCaptureAfterCommit() noexcept;
    void armEngine (bool arm) noexcept;

    //==============================================================================
    void recomputeTargetModel (const MatrixStore::Contents& matrix);
    void setPunchColumn (int column);
    bool isTargetColumnValid (int column) const;
    bool dynamicsInitialised() const;
    void slotGainChangedForDynamics (const MatrixStore::Contents& matrix);
    void pushRetakeUndo (int sourceOrder, CellRecord&& replaced);
    void pushRetakeUndoForNewTake (int sourceOrder);
    void clearRetakeUndoStack();
    void clearMatrixSideRecords();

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

    // Sampling plan, guarded by samplingPlanMutex
    mutable std::mutex samplingPlanMutex;
    SamplingPlan samplingPlan;

    float previewGainDbForCell (int column, int row, float storedGainDb) const;

    // Review, target and dynamics models, guarded by the matrix lock
    std::vector<RetakeUndoEntry> retakeUndoStack;
    VelocityTargetModel targetModel;
    DynamicsSettings dynamicsSettings; // with the three below
    DynamicsSettings appliedDynamicsSettings;
    std::vector<DynamicsGainSnapshot> dynamicsGainUndo;
    std::vector<DynamicsSettings> dynamicsSettingsUndo;

    // The helpers given the matrix's contents are called under the caller's Writer or Reader.
    static int countFilledPositions (const MatrixStore::Contents& matrix) noexcept;
    bool findFirstEmptyPosition (const MatrixStore::Contents& matrix, int& column, int& row) const;
    void fillCellPositions (const MatrixStore::Contents& matrix,
                            std::array<const CellRecord*, kMatrixPositions>& cellAt) const;
    float leadGainDb (int lead) const;
    DynamicsEvaluation evaluateDynamics (const MatrixStore::Contents& matrix, const DynamicsSettings* settings) const;
    bool dynamicsUndoMatchesLocked (const MatrixStore::Contents& matrix) const;
    void refreshTargetModelAfterGainChange (const MatrixStore::Contents& matrix);
    void endDynamicsEdit() noexcept;   // no edit pending, no preview
    void publishDynamicsGains (const MatrixStore::Contents& matrix); // after cell gains changed: target model, export flag, change counter
    void clearDynamicsState();
    bool reviewEditAllowed() const noexcept;
    static int findCellBySourceOrder (const MatrixStore::Contents& matrix, int sourceOrder) noexcept;
    bool canUndoRetakeLocked (const MatrixStore::Contents& matrix) const;

    // Automatic trim undo (under the matrix lock): the last trim, valid while the counter is unchanged
    std::vector<AutoTrimUndoEntry> autoTrimUndoEntries;
    int autoTrimUndoChangeCounter = 0;
    bool isCaptureBusyForTrim() const noexcept;
    bool canUndoAutoTrimLocked() const noexcept;

private:
    // Slot records: scalar fields through SharedFields.h, names under matrixMutex.
    SlotSettings slotSettingsLocked (int slot) const; // caller holds matrixMutex
    void storeSlotSettings (int slot, const SlotSettings& settings); // takes matrixMutex for the name

    void resetSlotForNewSession (int slot);
    void inputRoutingChanged (int slot, bool checkLearning);

    friend class InstrumentControl;
    friend class StemImporter;
    friend class ProjectFiles;
    ProjectFiles projectFiles { *this };
    StemImporter stemImporter { *this };
    // Last: it is shut down before the state it uses goes.
    InstrumentControl instrumentControl { *this, instrument };

    JUCE_DECLARE_NON_COPYABLE (Session)
};
} // namespace vorel
