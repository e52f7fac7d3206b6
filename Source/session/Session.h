#pragma once

#include "processor/DynamicsModel.h"
#include "processor/HitEvent.h"
#include "processor/NoiseFloorLearningStatus.h"
#include "processor/ProcessingSettings.h"
#include "processor/RecordRange.h"
#include "processor/SlotSettings.h"
#include "processor/VelocityTargetModel.h"
#include "session/SessionModes.h"
#include "session/SessionStatus.h"
#include "matrix/MatrixSnapshot.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

class VorelAudioProcessor;

namespace vorel
{
// The message thread's handle on the session: slot and processing settings, capture control
// (arming, pause, punch-in, review, retake), the status snapshots and meters the editor reads, the
// hit events, and the velocity-target and dynamics models. The editor, setup and settings panels
// hold a Session& and read matrix snapshots; they never reach into the engine.
class Session
{
public:
    explicit Session (VorelAudioProcessor& owner);

    //==============================================================================
    // Status snapshots and meters (message thread)
    SessionStatus getSessionStatus();
    SlotStatus getSlotStatus (int slot) const;
    PunchStatus getPunchStatus() const;
    CellInfo getCellInfo (int column, int row) const;
    CellInfo getCellSlotInfo (int slot, int column, int row) const;
    std::vector<WaveformOverview> getSlotWaveforms (int slot) const;
    LevelHistory getLevelHistory() const;
    CellSlotSnapshot getCellSnapshot (int slot, int column, int row) const;
    // The matrix as it was after the last finished write; reading it takes no lock.
    std::shared_ptr<const MatrixSnapshot> getMatrixSnapshot() const;
    bool getCellProcessingRequest (int column, int row, CellProcessingRequest& out) const;
    // Read and reset: the editor's meters, the hold meters, and the setup overlay's own meters.
    float readSlotPeakDb (int slot);
    float readSlotHoldPeakDb (int slot);
    float readOverlaySlotPeakDb (int slot);
    float getInputLevelDb (int channel) const;
    bool isNoteHeld (int note) const noexcept;

    // Hit events published by the audio thread; the editor is the single consumer.
    bool popHitEvent (HitEvent& out) noexcept;
    int getLastHitNumber() const noexcept;

    int getChangeCounter() const noexcept;
    int getTakeCommitCounter() const noexcept;
    int getPunchPassCount() const noexcept;
    int getRefusedTakeCount() const noexcept;
    int getFilledCellCount() const noexcept;
    int getCellCount() const;
    int countFilledPositions() const;

    //==============================================================================
    // Slots
    SlotSettings getSlotSettings (int slot) const;
    void setSlotInputChannel (int slot, int channel, bool stereo);
    void toggleSlotEnabled (int slot);
    void toggleSlotSolo (int slot, bool additive);
    void toggleSlotMute (int slot);
    void toggleSlotPolarity (int slot);
    bool isSlotPolarityInverted (int slot) const;
    void setSlotName (int slot, const juce::String& name);
    void setSlotOutputGain (int slot, float gainDb);
    void setSelectedSlot (int slot);
    void setLeadSlot (int slot);
    int getEffectiveLeadSlot() const noexcept;
    int resolveLeadSlot (int requested) const;
    int getRoutedSlotMask() const;
    void setActiveInputChannels (const juce::BigInteger& activeInputs);
    bool slotHasSource (int slot) const;
    bool slotHasAudio (int slot) const;
    bool hasRecordedAudio() const;
    int getImportedSlotMask() const noexcept;

    // Output and monitoring
    bool isOutputMuted() const noexcept;
    void setOutputMuted (bool muted) noexcept;
    bool isLiveMonitorEnabled() const noexcept;
    void setLiveMonitorEnabled (bool enabled) noexcept;

    // Interface and preview settings kept in the plug-in state
    int getUiScalePreset() const noexcept;
    void setUiScalePreset (int preset) noexcept;
    int getPreviewBpm() const noexcept;
    void setPreviewBpm (int bpm) noexcept;
    int getPreviewDivision() const noexcept;
    int setPreviewDivision (int division) noexcept;

    //==============================================================================
    // Processing settings: the requested set; commitProcessingSettings makes it the applied set
    ProcessingSettings getProcessingSettings (bool applied) const;
    void commitProcessingSettings();
    bool hasPendingProcessingChanges() const;
    int getSampleStartOffsetMs() const noexcept;
    int getAppliedSampleStartOffsetMs() const noexcept;
    void setSampleStartOffsetMs (int ms) noexcept;
    int getSampleFadeOutMs() const noexcept;
    void setSampleFadeOutMs (int ms);
    int getSampleFadeCurve() const noexcept;
    void setSampleFadeCurve (int curve);
    SlotTailSettings getSlotTailSettings (int slot, bool applied) const;
    void setSlotTailManual (int slot, bool manual);
    void setSlotTailEndMs (int slot, int ms);
    void setSlotFadeOutMs (int slot, int ms);
    void setSlotFadeCurve (int slot, int curve);
    int getSlotTailEndDisplayMs (int slot) const;
    bool isManualNoiseFloorEnabled() const noexcept;
    void setManualNoiseFloorEnabled (bool enabled);
    float getManualNoiseFloorDb() const noexcept;
    void setManualNoiseFloorDb (float db) noexcept;
    int getAutoEndThresholdDb (bool applied) const noexcept;
    void setAutoEndThresholdDb (int db) noexcept;
    int getAutoEndPadMs (bool applied) const noexcept;
    void setAutoEndPadMs (int ms) noexcept;

    //==============================================================================
    // Capture control
    void newSession();
    void setCaptureArmed (bool arm);
    bool isCaptureArmed() const noexcept;
    void requestPause();
    void requestStop();
    bool isTakeInProgress() const noexcept;
    void clearMatrix();
    void resetSession();
    void clearSlotAudio (int slot);
    void setMatrixSize (int columns, int rows);
    bool resizeMatrix (int columns, int rows);
    int getColumnCount() const noexcept;
    int getRowCount() const noexcept;
    RecordRange getRecordRange() const;
    void setRecordRange (int velocityStart, int velocityEnd, int roundRobinStart, int roundRobinEnd);
    bool startPunchIn (int column, int row);
    bool selectCaptureCell (int column, int row);
    bool clearCaptureCursor();
    bool isPunchInActive() const noexcept;
    bool setSourceMode (SourceMode mode);
    SourceMode getSourceMode() const noexcept;
    CaptureMode getCaptureMode() const noexcept;
    void setRetriggerMs (int ms);
    int getRetriggerMs() const noexcept;
    bool hasCompleteMatrix() const noexcept;
    bool hasUnexportedChanges() const noexcept;
    bool isStandalone() const;
    bool hasAutoImportRetrigger() const;
    int getImportRetriggerMs() const noexcept;
    bool hasAutoInstrumentSpacing() const;
    int getInstrumentSpacingMs() const noexcept;

    // Review and retake of a recording pass
    bool isReviewing() const noexcept;
    bool stopped() const noexcept;
    bool takeReviewStoppedNote();
    int retakeStart() const noexcept;
    int retakeNext() const noexcept;
    int retakeEnd() const noexcept;
    int lastRecording() const noexcept;
    bool acceptReview();
    bool startRetake (int column, int row, bool fromHere);
    bool retakeCell (int column, int row);
    bool canUndoRetake() const;
    bool undoRetake();

    //==============================================================================
    // Noise floors
    bool canLearnNoiseFloor() const;
    void requestNoiseFloorLearning (int slot);
    NoiseFloorLearningStatus getNoiseFloorLearningStatus (int slot) const;
    float getSlotNoiseFloorDb (int slot) const;
    bool isSlotNoiseFloorLearned (int slot) const;
    float getImportedNoiseFloorDb (int slot) const;
    bool hasImportedNoiseFloor (int slot) const;
    int getImportNoiseMask() const noexcept;
    float getInstrumentNoiseFloorDb (int slot) const;
    bool hasInstrumentNoiseFloor (int slot) const;
    bool isNoiseFloorReady() const;
    void resetNoiseFloors();

    //==============================================================================
    // Velocity target model
    bool setColumnTargetDb (float db);
    VelocityTargetModel getTargetModel() const;
    bool isTargetModelValid() const noexcept;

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
    bool isDynamicsEditPending() const noexcept;
    bool isDynamicsPreview() const noexcept;
    void setDynamicsPreview (bool enabled) noexcept;

    //==============================================================================
    // Previews
    bool previewCell (int column, int row, int slot);
    void stopAllPreviews();
    bool isPreviewPlaying() const;

private:
    VorelAudioProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE (Session)
};
} // namespace vorel
