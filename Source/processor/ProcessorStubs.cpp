// Minimal versions of operations whose full behaviour is built with the concern that owns them.
// Each is replaced by that concern's own file.
#include "processor/VorelAudioProcessor.h"

std::unique_ptr<juce::XmlElement> VorelAudioProcessor::createStateElement() const
{
    return std::make_unique<juce::XmlElement> ("VOREL_STATE");
}

void VorelAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (auto xml = createStateElement())
        copyXmlToBinary (*xml, destData);
}

void VorelAudioProcessor::setStateInformation (const void*, int) {}

void VorelAudioProcessor::shutdownVirtualInstrument()
{
    virtualInstrumentHost.shutdown();
}

// Hit meter
void VorelAudioProcessor::detectIdleHits (const juce::AudioBuffer<float>&, int) {}

// Preview playback
void VorelAudioProcessor::preparePreviewRate (double) {}
void VorelAudioProcessor::stopAllPreviews() {}
void VorelAudioProcessor::mixPreviewVoices (juce::AudioBuffer<float>&, int) {}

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
