/*
 * Forwards the session's calls to the VorelAudioProcessor it was built with, so status reads, slot
 * and processing settings, capture control, retakes, noise floors, dynamics and previews are
 * reached through one object. The methods here hold no values, check no arguments and take no
 * locks, so any range check, locking or required order has to come from the processor. Results and
 * out parameters pass straight back. Two things differ from plain forwarding: the matrix snapshot
 * is fetched from the processor's matrix store, and the source and capture modes are converted
 * between enums and the processor's ints.
 */
#include "session/Session.h"

#include "processor/VorelAudioProcessor.h"

namespace vorel
{
// Binds the reference and calls nothing on the processor, so construction does not depend on the
// processor's state. The processor must outlive the session, because the methods below use the
// reference without a check.
Session::Session (VorelAudioProcessor& owner) : processor (owner) {}

// Unlike the status getters after it, this one is not const, so code that holds only a const
// Session& cannot call it.
SessionStatus Session::getSessionStatus ()
{
    return processor.getSessionStatus ();
}

// The const covers the Session alone: a reference member does not pass constness on, so the
// compiler would accept a forwarded call that changes the processor.
SlotStatus Session::getSlotStatus (int slot) const
{
    return processor.getSlotStatus (slot);
}

PunchStatus Session::getPunchStatus () const
{
    return processor.getPunchStatus ();
}

CellInfo Session::getCellInfo (int column, int row) const
{
    return processor.getCellInfo (column, row);
}

// The slot comes first here and in getCellSnapshot, before column and row. All three are ints, so
// swapped arguments compile without a warning and ask for another cell.
CellInfo Session::getCellSlotInfo (int slot, int column, int row) const
{
    return processor.getCellSlotInfo (slot, column, row);
}

// The vector is returned by value, so the caller owns it and may keep it across later calls.
std::vector<WaveformOverview> Session::getSlotWaveforms (int slot) const
{
    return processor.getSlotWaveforms (slot);
}

LevelHistory Session::getLevelHistory () const
{
    return processor.getLevelHistory ();
}

CellSlotSnapshot Session::getCellSnapshot (int slot, int column, int row) const
{
    return processor.getCellSnapshot (slot, column, row);
}

// `out` goes to the processor by reference and is neither cleared nor filled here, so callers
// should read it only after a true result.
bool Session::getCellProcessingRequest (int column, int row, CellProcessingRequest& out) const
{
    return processor.getCellProcessingRequest (column, row, out);
}

float Session::readSlotPeakDb (int slot)
{
    return processor.readSlotPeakDb (slot);
}

float Session::readSlotHoldPeakDb (int slot)
{
    return processor.readSlotHoldPeakDb (slot);
}

float Session::readOverlaySlotPeakDb (int slot)
{
    return processor.readOverlaySlotPeakDb (slot);
}

float Session::getInputLevelDb (int channel) const
{
    return processor.getInputLevelDb (channel);
}

// With noexcept on the forwarding method, an exception leaving the processor's call ends the
// program through std::terminate instead of reaching the caller. The same holds for the other
// noexcept methods here, so keep throwing work out of the processor methods behind them.
bool Session::isNoteHeld (int note) const noexcept
{
    return processor.isNoteHeld (note);
}

// Hands over one event for each call, so a poll repeats it until it returns false. An event taken
// by one caller is gone for the next, which is why a single poll should do the draining.
bool Session::popHitEvent (HitEvent& out) noexcept
{
    return processor.popHitEvent (out);
}

int Session::getLastHitNumber () const noexcept
{
    return processor.getLastHitNumber ();
}

// The shared_ptr keeps this snapshot alive even after a newer one is published, and its contents
// are const. Two calls may return different snapshots, so code that compares several cells should
// fetch one pointer and use it throughout.
std::shared_ptr<const MatrixSnapshot> Session::getMatrixSnapshot() const
{
    return processor.getMatrixStore().snapshot();
}

// The counters from here to getFilledCellCount are fetched one call at a time, so values read one
// after another can belong to different moments when a take is committed in between.
int Session::getChangeCounter () const noexcept
{
    return processor.getChangeCounter ();
}

int Session::getTakeCommitCounter () const noexcept
{
    return processor.getTakeCommitCounter ();
}

int Session::getPunchPassCount () const noexcept
{
    return processor.getPunchPassCount ();
}

int Session::getRefusedTakeCount () const noexcept
{
    return processor.getRefusedTakeCount ();
}

int Session::getFilledCellCount () const noexcept
{
    return processor.getFilledCellCount ();
}

int Session::getCellCount () const
{
    return processor.getCellCount ();
}

int Session::countFilledPositions () const
{
    return processor.countFilledPositions ();
}

SlotSettings Session::getSlotSettings (int slot) const
{
    return processor.getSlotSettings (slot);
}

void Session::setSlotInputChannel (int slot, int channel, bool stereo)
{
    processor.setSlotInputChannel (slot, channel, stereo);
}

// The slot toggles for enabled, mute, solo and polarity take no target state, so a caller that
// needs a definite one must read the current state first.
void Session::toggleSlotEnabled (int slot)
{
    processor.toggleSlotEnabled (slot);
}

void Session::toggleSlotSolo (int slot, bool additive)
{
    processor.toggleSlotSolo (slot, additive);
}

void Session::toggleSlotMute (int slot)
{
    processor.toggleSlotMute (slot);
}

void Session::toggleSlotPolarity (int slot)
{
    processor.toggleSlotPolarity (slot);
}

bool Session::isSlotPolarityInverted (int slot) const
{
    return processor.isSlotPolarityInverted (slot);
}

void Session::setSlotName (int slot, const juce::String& name)
{
    processor.setSlotName (slot, name);
}

void Session::setSlotOutputGain (int slot, float gainDb)
{
    processor.setSlotOutputGain (slot, gainDb);
}

void Session::setSelectedSlot (int slot)
{
    processor.setSelectedSlot (slot);
}

void Session::setLeadSlot (int slot)
{
    processor.setLeadSlot (slot);
}

// The lead in effect is kept apart from the requested one, so ask here instead of remembering the
// slot last passed to setLeadSlot.
int Session::getEffectiveLeadSlot () const noexcept
{
    return processor.getEffectiveLeadSlot ();
}

int Session::resolveLeadSlot (int requested) const
{
    return processor.resolveLeadSlot (requested);
}

int Session::getRoutedSlotMask () const
{
    return processor.getRoutedSlotMask ();
}

// The BigInteger serves as a bit set, in the form JUCE audio devices use to report their active
// channels: bits 0 and 3 set, value 9, stand for channels 0 and 3.
void Session::setActiveInputChannels (const juce::BigInteger& activeInputs)
{
    processor.setActiveInputChannels (activeInputs);
}

bool Session::slotHasSource (int slot) const
{
    return processor.slotHasSource (slot);
}

bool Session::slotHasAudio (int slot) const
{
    return processor.slotHasAudio (slot);
}

bool Session::hasRecordedAudio () const
{
    return processor.hasRecordedAudio ();
}

int Session::getImportedSlotMask () const noexcept
{
    return processor.getImportedSlotMask ();
}

bool Session::isOutputMuted () const noexcept
{
    return processor.isOutputMuted ();
}

void Session::setOutputMuted (bool muted) noexcept
{
    processor.setOutputMuted (muted);
}

bool Session::isLiveMonitorEnabled () const noexcept
{
    return processor.isLiveMonitorEnabled ();
}

void Session::setLiveMonitorEnabled (bool enabled) noexcept
{
    processor.setLiveMonitorEnabled (enabled);
}

int Session::getUiScalePreset () const noexcept
{
    return processor.getUiScalePreset ();
}

void Session::setUiScalePreset (int preset) noexcept
{
    processor.setUiScalePreset (preset);
}

int Session::getPreviewBpm () const noexcept
{
    return processor.getPreviewBpm ();
}

void Session::setPreviewBpm (int bpm) noexcept
{
    processor.setPreviewBpm (bpm);
}

int Session::getPreviewDivision () const noexcept
{
    return processor.getPreviewDivision ();
}

// Unlike the setters around it, this one returns the processor's answer, so the caller can show
// that division instead of assuming its request was taken as given.
int Session::setPreviewDivision (int division) noexcept
{
    return processor.setPreviewDivision (division);
}

// False selects the requested set, which the user edits; true selects the applied set, which
// belongs to the cells in the matrix. Passing the wrong flag still gives plausible numbers, so
// check it at each call.
ProcessingSettings Session::getProcessingSettings (bool applied) const
{
    return processor.getProcessingSettings (applied);
}

// Commits the requested set as a whole; there is no commit for a single field, so every edit still
// pending goes with it.
void Session::commitProcessingSettings ()
{
    processor.commitProcessingSettings ();
}

bool Session::hasPendingProcessingChanges () const
{
    return processor.hasPendingProcessingChanges ();
}

int Session::getSampleStartOffsetMs () const noexcept
{
    return processor.getSampleStartOffsetMs ();
}

// The start offset has two getters where the auto-end values have one with an `applied` flag: this
// one reads the applied set, getSampleStartOffsetMs the requested one.
int Session::getAppliedSampleStartOffsetMs () const noexcept
{
    return processor.getAppliedSampleStartOffsetMs ();
}

void Session::setSampleStartOffsetMs (int ms) noexcept
{
    processor.setSampleStartOffsetMs (ms);
}

// Takes no slot, so it cannot describe slots that differ: with 100 ms on one slot and 200 ms on
// another it still returns a single number. Use getSlotTailSettings for a particular slot.
int Session::getSampleFadeOutMs () const noexcept
{
    return processor.getSampleFadeOutMs ();
}

void Session::setSampleFadeOutMs (int ms)
{
    processor.setSampleFadeOutMs (ms);
}

int Session::getSampleFadeCurve () const noexcept
{
    return processor.getSampleFadeCurve ();
}

void Session::setSampleFadeCurve (int curve)
{
    processor.setSampleFadeCurve (curve);
}

SlotTailSettings Session::getSlotTailSettings (int slot, bool applied) const
{
    return processor.getSlotTailSettings (slot, applied);
}

void Session::setSlotTailManual (int slot, bool manual)
{
    processor.setSlotTailManual (slot, manual);
}

void Session::setSlotTailEndMs (int slot, int ms)
{
    processor.setSlotTailEndMs (slot, ms);
}

void Session::setSlotFadeOutMs (int slot, int ms)
{
    processor.setSlotFadeOutMs (slot, ms);
}

void Session::setSlotFadeCurve (int slot, int curve)
{
    processor.setSlotFadeCurve (slot, curve);
}

int Session::getSlotTailEndDisplayMs (int slot) const
{
    return processor.getSlotTailEndDisplayMs (slot);
}

bool Session::isManualNoiseFloorEnabled () const noexcept
{
    return processor.isManualNoiseFloorEnabled ();
}

void Session::setManualNoiseFloorEnabled (bool enabled)
{
    processor.setManualNoiseFloorEnabled (enabled);
}

float Session::getManualNoiseFloorDb () const noexcept
{
    return processor.getManualNoiseFloorDb ();
}

void Session::setManualNoiseFloorDb (float db) noexcept
{
    processor.setManualNoiseFloorDb (db);
}

// For example, after setAutoEndThresholdDb (12) without a commit, false reads 12 while true still
// reads the earlier value.
int Session::getAutoEndThresholdDb (bool applied) const noexcept
{
    return processor.getAutoEndThresholdDb (applied);
}

void Session::setAutoEndThresholdDb (int db) noexcept
{
    processor.setAutoEndThresholdDb (db);
}

int Session::getAutoEndPadMs (bool applied) const noexcept
{
    return processor.getAutoEndPadMs (applied);
}

void Session::setAutoEndPadMs (int ms) noexcept
{
    processor.setAutoEndPadMs (ms);
}

void Session::newSession ()
{
    processor.newSession ();
}

// Returns nothing, so a caller that must know whether the session ended up armed has to ask
// isCaptureArmed afterwards.
void Session::setCaptureArmed (bool arm)
{
    processor.setCaptureArmed (arm);
}

bool Session::isCaptureArmed () const noexcept
{
    return processor.isCaptureArmed ();
}

void Session::requestPause ()
{
    processor.requestPause ();
}

// This is a request, and its return does not mean that capture has ended. Poll isTakeInProgress
// before relying on that, since a finished take may still be committing.
void Session::requestStop ()
{
    processor.requestStop ();
}

bool Session::isTakeInProgress () const noexcept
{
    return processor.isTakeInProgress ();
}

void Session::clearMatrix ()
{
    processor.clearMatrix ();
}

void Session::resetSession ()
{
    processor.resetSession ();
}

void Session::clearSlotAudio (int slot)
{
    processor.clearSlotAudio (slot);
}

void Session::setMatrixSize (int columns, int rows)
{
    processor.setMatrixSize (columns, rows);
}

// Unlike setMatrixSize, this returns a result, so use it where the caller has to react to the
// outcome.
bool Session::resizeMatrix (int columns, int rows)
{
    return processor.resizeMatrix (columns, rows);
}

int Session::getColumnCount () const noexcept
{
    return processor.getColumnCount ();
}

int Session::getRowCount () const noexcept
{
    return processor.getRowCount ();
}

RecordRange Session::getRecordRange () const
{
    return processor.getRecordRange ();
}

// Passes both ends of both ranges at once. To change one end, read getRecordRange first and hand
// the other three values back, keeping the velocity pair ahead of the round-robin pair.
void Session::setRecordRange (int velocityStart, int velocityEnd, int roundRobinStart, int roundRobinEnd)
{
    processor.setRecordRange (velocityStart, velocityEnd, roundRobinStart, roundRobinEnd);
}

bool Session::startPunchIn (int column, int row)
{
    return processor.startPunchIn (column, row);
}

bool Session::selectCaptureCell (int column, int row)
{
    return processor.selectCaptureCell (column, row);
}

bool Session::clearCaptureCursor ()
{
    return processor.clearCaptureCursor ();
}

bool Session::isPunchInActive () const noexcept
{
    return processor.isPunchInActive ();
}

bool Session::setSourceMode (SourceMode mode)
{
    // The processor takes the mode as an int. toInt and sourceModeFromInt must stay exact
    // inverses, or getSourceMode would report a different mode from the one set here; a new mode
    // needs both.
    return processor.setSourceMode (toInt (mode));
}

SourceMode Session::getSourceMode () const noexcept
{
    return sourceModeFromInt (processor.getSourceMode());
}

CaptureMode Session::getCaptureMode () const noexcept
{
    // Runs inside a noexcept method, so captureModeFromInt must turn whatever int the processor
    // holds into a mode without throwing.
    return captureModeFromInt (processor.getCaptureMode());
}

void Session::setRetriggerMs (int ms)
{
    processor.setRetriggerMs (ms);
}

int Session::getRetriggerMs () const noexcept
{
    return processor.getRetriggerMs ();
}

bool Session::hasCompleteMatrix () const noexcept
{
    return processor.hasCompleteMatrix ();
}

bool Session::hasUnexportedChanges () const noexcept
{
    return processor.hasUnexportedChanges ();
}

bool Session::isStandalone () const
{
    return processor.isStandalone ();
}

bool Session::hasAutoImportRetrigger () const
{
    return processor.hasAutoImportRetrigger ();
}

int Session::getImportRetriggerMs () const noexcept
{
    return processor.getImportRetriggerMs ();
}

bool Session::hasAutoInstrumentSpacing () const
{
    return processor.hasAutoInstrumentSpacing ();
}

int Session::getInstrumentSpacingMs () const noexcept
{
    return processor.getInstrumentSpacingMs ();
}

bool Session::isReviewing () const noexcept
{
    return processor.isReviewing ();
}

bool Session::stopped () const noexcept
{
    return processor.stopped ();
}

// Reads the stopped note and clears it in one step, so one caller gets true for a stop and the
// next gets false. stopped() reads the same note and leaves it set.
bool Session::takeReviewStoppedNote ()
{
    return processor.takeReviewStoppedNote ();
}

// The retake bounds are single position indices, not column and row pairs; -1 is their value when
// no retake range has been set.
int Session::retakeStart () const noexcept
{
    return processor.retakeStart ();
}

int Session::retakeNext () const noexcept
{
    return processor.retakeNext ();
}

int Session::retakeEnd () const noexcept
{
    return processor.retakeEnd ();
}

int Session::lastRecording () const noexcept
{
    return processor.lastRecording ();
}

bool Session::acceptReview ()
{
    return processor.acceptReview ();
}

bool Session::startRetake (int column, int row, bool fromHere)
{
    return processor.startRetake (column, row, fromHere);
}

bool Session::retakeCell (int column, int row)
{
    return processor.retakeCell (column, row);
}

bool Session::canUndoRetake () const
{
    return processor.canUndoRetake ();
}

// Check this result even after canUndoRetake returned true: they are separate calls, and the
// session can change between them.
bool Session::undoRetake ()
{
    return processor.undoRetake ();
}

bool Session::canLearnNoiseFloor () const
{
    return processor.canLearnNoiseFloor ();
}

// Starts nothing the caller can wait on; progress for the slot is read through
// getNoiseFloorLearningStatus.
void Session::requestNoiseFloorLearning (int slot)
{
    processor.requestNoiseFloorLearning (slot);
}

NoiseFloorLearningStatus Session::getNoiseFloorLearningStatus (int slot) const
{
    return processor.getNoiseFloorLearningStatus (slot);
}

// A float alone cannot say that no floor exists. Pair this with isSlotNoiseFloorLearned, and the
// imported and instrument floors with their own has... methods, before treating the dB value as
// measured.
float Session::getSlotNoiseFloorDb (int slot) const
{
    return processor.getSlotNoiseFloorDb (slot);
}

bool Session::isSlotNoiseFloorLearned (int slot) const
{
    return processor.isSlotNoiseFloorLearned (slot);
}

float Session::getImportedNoiseFloorDb (int slot) const
{
    return processor.getImportedNoiseFloorDb (slot);
}

bool Session::hasImportedNoiseFloor (int slot) const
{
    return processor.hasImportedNoiseFloor (slot);
}

int Session::getImportNoiseMask () const noexcept
{
    return processor.getImportNoiseMask ();
}

float Session::getInstrumentNoiseFloorDb (int slot) const
{
    return processor.getInstrumentNoiseFloorDb (slot);
}

bool Session::hasInstrumentNoiseFloor (int slot) const
{
    return processor.hasInstrumentNoiseFloor (slot);
}

bool Session::isNoiseFloorReady () const
{
    return processor.isNoiseFloorReady ();
}

void Session::resetNoiseFloors ()
{
    processor.resetNoiseFloors ();
}

// Takes no column, so where the target goes depends on state the processor already holds, not on
// this call.
bool Session::setColumnTargetDb (float db)
{
    return processor.setColumnTargetDb (db);
}

// Returns a model whether or not it is usable, so ask isTargetModelValid as well.
VelocityTargetModel Session::getTargetModel () const
{
    return processor.getTargetModel ();
}

bool Session::isTargetModelValid () const noexcept
{
    return processor.isTargetModelValid ();
}

DynamicsEvaluation Session::getDynamicsEvaluation () const
{
    return processor.getDynamicsEvaluation ();
}

DynamicsSettings Session::getDynamicsSettings (bool applied) const
{
    return processor.getDynamicsSettings (applied);
}

// The settings arrive by value, so changes the processor makes to them do not show in the caller's
// object; read them back with getDynamicsSettings. An edit stays pending until applyDynamics keeps
// it or cancelDynamicsEdit drops it.
bool Session::setDynamicsSettings (DynamicsSettings settings)
{
    return processor.setDynamicsSettings (settings);
}

bool Session::applyDynamics ()
{
    return processor.applyDynamics ();
}

bool Session::cancelDynamicsEdit ()
{
    return processor.cancelDynamicsEdit ();
}

bool Session::undoDynamics ()
{
    return processor.undoDynamics ();
}

bool Session::resetDynamics ()
{
    return processor.resetDynamics ();
}

bool Session::dynamicsUndoMatches () const
{
    return processor.dynamicsUndoMatches ();
}

// Calls a different processor method from hasCompleteMatrix, so do not swap one for the other
// without comparing what both read.
bool Session::isMatrixComplete () const
{
    return processor.isMatrixComplete ();
}

bool Session::isDynamicsEditPending () const noexcept
{
    return processor.isDynamicsEditPending ();
}

bool Session::isDynamicsPreview () const noexcept
{
    return processor.isDynamicsPreview ();
}

void Session::setDynamicsPreview (bool enabled) noexcept
{
    processor.setDynamicsPreview (enabled);
}

// Here the slot comes last, the reverse of getCellSlotInfo and getCellSnapshot, so arguments
// copied from those calls would compile and pick the wrong cell.
bool Session::previewCell (int column, int row, int slot)
{
    return processor.previewCell (column, row, slot);
}

void Session::stopAllPreviews ()
{
    processor.stopAllPreviews ();
}

bool Session::isPreviewPlaying () const
{
    return processor.isPreviewPlaying ();
}

} // namespace vorel
