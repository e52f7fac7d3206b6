// Minimal versions of operations whose full behaviour is built with the concern that owns them.
// Each is replaced by that concern's own file.
#include "processor/VorelAudioProcessor.h"


// Hit meter
void VorelAudioProcessor::detectIdleHits (const juce::AudioBuffer<float>&, int) {}



// Velocity target model (callers hold the matrix mutex)
void VorelAudioProcessor::recomputeTargetModel() { targetModelValid.store (true); }
void VorelAudioProcessor::setPunchColumn (int column)
{
    punchColumnHasTarget.store (column >= 0 && column < columns.load());
}
bool VorelAudioProcessor::isTargetColumnValid (int column) const { return column >= 0 && column < columns.load(); }

// Dynamics model
bool VorelAudioProcessor::dynamicsInitialised() const { return false; }
void VorelAudioProcessor::slotGainChangedForDynamics() {}

// Review and retake (callers hold the matrix mutex)
void VorelAudioProcessor::pushRetakeUndo (int, CellRecord&&) {}
void VorelAudioProcessor::pushRetakeUndoForNewTake (int) {}
void VorelAudioProcessor::clearRetakeUndoStack() {}

// Records beside the cells that clearing the matrix drops: Auto Trim undo, dynamics and retake
// undo (the caller holds the matrix mutex)
void VorelAudioProcessor::clearMatrixSideRecords() {}

// Stem import analysis
void VorelAudioProcessor::resetImportAnalysis() {}
