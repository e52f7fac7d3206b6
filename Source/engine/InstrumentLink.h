#pragma once

#include "hosting/VirtualInstrumentHost.h"
#include "processor/MidiRenderClock.h"
#include "processor/SlotSettings.h"

#include <array>
#include <cmath>
#include <atomic>
#include <mutex>

namespace vorel
{
// Channels of the buffer the hosted instrument renders into.
inline constexpr int kInstrumentRenderChannels = 64;

// What the audio thread shares with the hosted instrument's side: the host it renders, the render
// clock, the lock an offline job holds for its whole run (the audio thread only tries it), the run
// flags and what the pre-run measured. Owned by the instrument side; the engine holds a reference.
struct InstrumentLink
{
    explicit InstrumentLink (VirtualInstrumentHost& h) : host (h)
    {
        for (auto& gain : noiseGain)
            gain.store (std::pow (10.0f, -4.8f));
    }

    VirtualInstrumentHost& host;
    MidiRenderClock clock;
    std::mutex mutex;              // held by an offline render or key detection for its whole run
    juce::SpinLock settingsLock;   // guards `settings`
    MidiSamplingSettings settings; // the run's sampling settings

    std::atomic<bool> samplingActive { false }, preRunActive { false }, samplingFinished { false };
    std::atomic<bool> busy { false }; // an offline job owns the instrument
    std::array<std::atomic<float>, kNumSlots> noiseGain {};
    std::atomic<int> silentMask { 0 }, audibleMask { 0 };
    std::atomic<int> onsetSamples { 0 }, longestNoteSamples { 0 }, spacingMs { 0 };

    JUCE_DECLARE_NON_COPYABLE (InstrumentLink)
};
} // namespace vorel
