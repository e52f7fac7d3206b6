// Minimal versions of operations whose full behaviour is built with the concern that owns them.
// Each is replaced by that concern's own file.
#include "processor/VorelAudioProcessor.h"

void VorelAudioProcessor::shutdownVirtualInstrument()
{
    virtualInstrumentHost.shutdown();
}

// Hit meter
void VorelAudioProcessor::detectIdleHits (const juce::AudioBuffer<float>&, int) {}


// Hosted instrument and its render clock
void VorelAudioProcessor::prepareInstrumentClock (double) {}
VorelAudioProcessor::InstrumentClockReport VorelAudioProcessor::renderInstrumentClock (int, juce::MidiBuffer&)
{
    return {};
}
void VorelAudioProcessor::trackInstrumentRenderBlock (juce::AudioBuffer<float>&, int, const InstrumentClockReport&) {}
void VorelAudioProcessor::captureInstrumentBlock (juce::AudioBuffer<float>&, int, const InstrumentClockReport&) {}
void VorelAudioProcessor::stopVirtualInstrument() {}
void VorelAudioProcessor::waitForVirtualInstrumentTask() {}
void VorelAudioProcessor::hideInstrumentEditor() {}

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
