// Minimal versions of operations whose full behaviour is built with the concern that owns them.
// Each is replaced by that concern's own file.
#include "processor/VorelAudioProcessor.h"

void VorelAudioProcessor::prepareToPlay (double, int) {}

void VorelAudioProcessor::releaseResources() {}

void VorelAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    buffer.clear();
}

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

void VorelAudioProcessor::clearMatrix()
{
    {
        std::lock_guard<std::mutex> lock (matrixMutex);
        cells.clear();
        rebuildCellTable();
    }
    matrixComplete.store (false);
    ++changeCounter;
}

bool VorelAudioProcessor::setMatrixSize (int newColumns, int newRows)
{
    columns.store (juce::jlimit (1, kMaxColumns, newColumns));
    rows.store (juce::jlimit (1, kMaxRows, newRows));
    {
        std::lock_guard<std::mutex> lock (matrixMutex);
        rebuildCellTable();
    }
    ++changeCounter;
    return true;
}

bool VorelAudioProcessor::hasRecordedAudio() const
{
    std::lock_guard<std::mutex> lock (matrixMutex);
    return ! cells.empty();
}

bool VorelAudioProcessor::slotHasAudio (int slot) const
{
    if (slot < 0 || slot >= kNumSlots)
        return false;
    std::lock_guard<std::mutex> lock (matrixMutex);
    for (const auto& c : cells)
        if (c.slotChannelCounts[(size_t) slot] > 0)
            return true;
    return false;
}

int VorelAudioProcessor::resolveLeadSlot (int requested) const
{
    return juce::jlimit (0, kNumSlots - 1, requested);
}

void VorelAudioProcessor::setArmed (bool shouldBeArmed)
{
    armed.store (shouldBeArmed);
}

void VorelAudioProcessor::resetCaptureState()
{
    takeInProgress.store (false);
}

void VorelAudioProcessor::resetNoiseFloors()
{
    for (int i = 0; i < kNumSlots; ++i)
    {
        noiseFloorDb[(size_t) i].store (-80.0f);
        noiseFloorLearned[(size_t) i].store (false);
    }
}

void VorelAudioProcessor::resetLevelHistory() {}

void VorelAudioProcessor::rebuildCellTable()
{
    positionTable.fill (-1);
    filledCellCount = 0;
    const int c = columns.load(), r = rows.load();
    int next = 0;
    for (int col = 0; col < c && next < (int) cells.size(); ++col)
        for (int rw = 0; rw < r && next < (int) cells.size(); ++rw)
        {
            positionTable[(size_t) matrixPosition (col, rw)] = next++;
            ++filledCellCount;
        }
}

bool VorelAudioProcessor::isNoiseFloorReady() const { return true; }

void VorelAudioProcessor::shutdownVirtualInstrument()
{
    virtualInstrumentHost.shutdown();
}
