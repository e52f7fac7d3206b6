#pragma once

#include "setup/SamplingPlanEditor.h"

// The setup overlay's keys of the interface settings file ("virtualInstrument...").
namespace vorel::setup
{
StoredSetup readStoredSetup();

struct SetupToStore
{
    vorel::MidiSamplingSettings settings; // what START or OK hands on
    int samplingMode = 1;
    int batchStart = 0, batchEnd = 127;
    juce::String batchFolder;      // written only when not empty
    juce::String selectedPlugin;   // identifier string; written only when not empty
};
void writeStoredSetup (const SetupToStore& setup);

// "virtualInstrumentComputerKeyboardOctave" (default 6, 0..9).
int readComputerKeyboardOctave();
void writeComputerKeyboardOctave (int octave);
// "virtualInstrumentSelectedPlugin", empty when absent.
juce::String readSelectedPlugin();
} // namespace vorel::setup
