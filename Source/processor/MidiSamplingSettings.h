#pragma once

#include "session/SessionModes.h"

namespace vorel
{
// How a hosted instrument is sampled: one recipe of notes, velocities and timing.
struct MidiSamplingSettings
{
    int midiNote = 36;
    int midiNotes[12] { 36, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
    int midiNoteCount = 1;
    int midiChannel = 1;
    int minimumVelocity = 1;
    int maximumVelocity = 127;
    int velocityLayers = 5;
    bool customVelocityMap = false;
    int velocityPoints[12] {};
    int repetitions = 5;
    int noteLengthMs = 100;
    int triggerIntervalMs = 1800;
    bool monitor = true;
    bool autoPreRun = true;
    InstrumentRenderMode renderMode = InstrumentRenderMode::automaticOffline;
};

bool operator== (const MidiSamplingSettings& a, const MidiSamplingSettings& b) noexcept;
inline bool operator!= (const MidiSamplingSettings& a, const MidiSamplingSettings& b) noexcept { return ! (a == b); }

// Clamps and normalises every field into its valid range.
MidiSamplingSettings sanitiseMidiSamplingSettings (MidiSamplingSettings settings);
} // namespace vorel
